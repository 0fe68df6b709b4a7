"""Times the start-up of dictkit's commands against their floors.

Each program runs once to warm the page cache, then RUNS times, the programs
in turn within each round. Reported: the median wall time, the median CPU
time (user and system, steadier on a busy machine), the median of minor page
faults (what loading libraries mostly costs) and the shared libraries the
process loaded (from the dynamic loader's own report). Targets: `--help`,
`buttons` and `file info` within 1.25x of the minimal Qt Core program,
`image convert` of a 16x16 BMP no slower than ImageMagick's convert.

Usage: run_startup.py DICTKIT QTCORE_MINIMAL RUNS
"""
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time


def bmp_16x16(path):
    width = height = 16
    row = b"".join(bytes((x * 16 % 256, 255 - x * 16 % 256, 128)) for x in range(width))
    pixels = row * height
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def run_once(command, env):
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    stderr = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if status != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {stderr.strip()}")
    return elapsed * 1000, (usage.ru_utime + usage.ru_stime) * 1000, usage.ru_minflt


def libraries(command, env):
    """The shared objects the dynamic loader mapped for the whole run."""
    traced = dict(env, LD_DEBUG="files")
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=traced)
    names = set()
    for line in result.stderr.decode(errors="replace").splitlines():
        if "generating link map" in line and "file=" in line:
            names.add(line.split("file=", 1)[1].split()[0])
    return len(names)


def main():
    dictkit, qtcore, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    work = tempfile.mkdtemp(prefix="dictkit-startup.")
    env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_DATA_HOME=os.path.join(work, "data"), XDG_CACHE_HOME=os.path.join(work, "cache"))
    env.pop("LD_DEBUG", None)
    bmp = os.path.join(work, "small.bmp")
    bmp_16x16(bmp)
    memo = os.path.join(work, "memo.mkf")
    for setup in (["assign", "REDO Button", "Insert Blank Marker"], ["option", "REDO Button", "1", "on"],
                  ["urgent", "REDO Button", "3"], ["custom", "add-keys", "Ctrl+F5"],
                  ["custom", "add-program", "Editor", "/bin/true"],
                  ["file", "create", memo], ["file", "set", memo, "Author", "Anna"]):
        subprocess.run([dictkit] + setup, check=True, stdout=subprocess.DEVNULL, env=env)

    programs = {
        "Qt Core minimal": [qtcore],
        "dictkit --help": [dictkit, "--help"],
        "dictkit buttons": [dictkit, "buttons"],
        "dictkit file info": [dictkit, "file", "info", memo],
        "ImageMagick convert 16x16 BMP -> PNG": ["convert", bmp, os.path.join(work, "magick.png")],
        "dictkit image convert 16x16 BMP -> PNG": [dictkit, "image", "convert", bmp, os.path.join(work, "ours.png")],
    }
    samples = {name: [] for name in programs}
    for name, command in programs.items():
        run_once(command, env)
    for _ in range(runs):
        for name, command in programs.items():
            samples[name].append(run_once(command, env))
    medians = {name: tuple(statistics.median(s[i] for s in values) for i in range(3))
               for name, values in samples.items()}
    floors = {"dictkit --help": "Qt Core minimal", "dictkit buttons": "Qt Core minimal",
              "dictkit file info": "Qt Core minimal",
              "dictkit image convert 16x16 BMP -> PNG": "ImageMagick convert 16x16 BMP -> PNG"}
    targets = {"Qt Core minimal": 1.25, "ImageMagick convert 16x16 BMP -> PNG": 1.0}

    load = open("/proc/loadavg").read().split()[:3]
    print(f"{runs} runs each after one warm-up, interleaved; medians of whole processes; load average {' '.join(load)}\n")
    print("| program | median ms | CPU ms | page faults | libraries | against | ratio (wall) | ratio (CPU) | target |")
    print("|---|--:|--:|--:|--:|---|--:|--:|--:|")
    missed = []
    for name, command in programs.items():
        wall, cpu, faults = medians[name]
        row = f"| {name} | {wall:.1f} | {cpu:.1f} | {faults:.0f} | {libraries(command, env)} |"
        floor = floors.get(name)
        if floor:
            ratio, cpu_ratio = wall / medians[floor][0], cpu / medians[floor][1]
            target = targets[floor]
            row += f" {floor} | {ratio:.2f} | {cpu_ratio:.2f} | <= {target} |"
            if ratio > target:
                missed.append(f"{name}: {ratio:.2f}x {floor} (target <= {target})")
        else:
            row += " | | | |"
        print(row)
    print()
    print("\n".join("missed: " + m for m in missed) if missed else "every target met")
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
