"""Counts the system calls of one button press in an strace log of
bench_devicepress --mark-presses: the calls between each pair of marks,
divided by the number of presses, in all and by kind.

Usage: count_syscalls.py TRACE
"""
import collections
import re
import sys

MARK = re.compile(r'write\(-1, "dictkit-presses (begin|end) (event=\d+ log=\d+ queued=\d+ presses=(\d+))"')
CALL = re.compile(r"^\d+\s+([a-z_0-9]+)\(")
EVENTS = {"8": "assignable (REDO)", "4": "Record"}


def main():
    cases = []
    current = None
    with open(sys.argv[1], errors="replace") as trace:
        for line in trace:
            mark = MARK.search(line)
            if mark:
                if mark.group(1) == "begin":
                    current = (mark.group(2), int(mark.group(3)), collections.Counter())
                else:
                    cases.append(current)
                    current = None
                continue
            if current is not None:
                call = CALL.match(line)
                if call:
                    current[2][call.group(1)] += 1
    print("\n| press | detailed log | delivery | system calls per press | by kind |")
    print("|---|---|---|--:|---|")
    for label, presses, calls in cases:
        fields = dict(part.split("=") for part in label.split())
        kinds = ", ".join(f"{name} {count / presses:g}" for name, count in calls.most_common())
        print(f"| {EVENTS.get(fields['event'], fields['event'])} | {'on' if fields['log'] == '1' else 'off'} "
              f"| {'queued' if fields['queued'] == '1' else 'direct'} | {sum(calls.values()) / presses:g} | {kinds} |")


if __name__ == "__main__":
    main()
