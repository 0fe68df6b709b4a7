"""Times whole-process image conversions: ours against ImageMagick, libvips
and Pillow at their default settings, on the same files in the same run.

For each input and output format every converter runs once to warm the page
cache, then RUNS times; we report the median wall time, the median CPU time
(user and system: steadier than wall time on a busy machine), the peak
resident memory of the process (from wait4), and the size of what it wrote. Targets:
ours at least 3x faster than the fastest peer, PNG no larger than
ImageMagick's, peak memory at most 2.5x the raw image.

Usage: run_bench.py CONVERTER FOLDER RUNS  (FOLDER holds screen-*.bmp)
"""
import glob
import os
import statistics
import struct
import subprocess
import sys
import time

PILLOW = "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[2])"


def converters(ours):
    return [
        ("dictkit", lambda src, dst: [ours, src, dst]),
        ("convert", lambda src, dst: ["convert", src, dst]),
        ("vips", lambda src, dst: ["vips", "copy", src, dst]),
        ("Pillow", lambda src, dst: ["/usr/bin/python3", "-c", PILLOW, src, dst]),
    ]


def run_once(command):
    """Wall seconds, peak RSS in bytes and CPU seconds of one whole process."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    stderr = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if status != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {stderr.strip()}")
    return elapsed, usage.ru_maxrss * 1024, usage.ru_utime + usage.ru_stime


def raw_bytes(bmp):
    with open(bmp, "rb") as f:
        header = f.read(30)
    width, height = struct.unpack("<ii", header[18:26])
    bits = struct.unpack("<H", header[28:30])[0]
    return width * abs(height) * bits // 8, f"{width}x{abs(height)} {bits}-bit"


def main():
    ours, folder, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    files = sorted(glob.glob(os.path.join(folder, "screen-*.bmp")))
    if not files:
        sys.exit("no screen-*.bmp in " + folder)
    out = os.path.join(folder, "out")
    os.makedirs(out, exist_ok=True)
    failures = []
    print(f"{runs} runs each after one warm-up; times are medians of whole processes\n")
    print("| input | to | converter | median ms | CPU ms | peak MB | peak / raw | output KB | fastest peer / ours |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|")
    for bmp in files:
        raw, label = raw_bytes(bmp)
        for fmt in ("png", "jpg"):
            results = {}
            for name, command in converters(ours):
                dst = os.path.join(out, f"{name}.{fmt}")
                run_once(command(bmp, dst))
                samples = [run_once(command(bmp, dst)) for _ in range(runs)]
                results[name] = (
                    statistics.median(s[0] for s in samples),
                    max(s[1] for s in samples),
                    os.path.getsize(dst),
                    statistics.median(s[2] for s in samples),
                )
            fastest_peer = min(v[0] for k, v in results.items() if k != "dictkit")
            for name, (seconds, peak, size, cpu) in results.items():
                ratio = f"{fastest_peer / seconds:.1f}x" if name == "dictkit" else ""
                print(f"| {label} | {fmt.upper()} | {name} | {seconds * 1000:.1f} | {cpu * 1000:.0f} | "
                      f"{peak / 2**20:.1f} | {peak / raw:.2f} | {size / 1024:.0f} | {ratio} |")
            seconds, peak, size, _ = results["dictkit"]
            if fastest_peer / seconds < 3:
                failures.append(f"{label} {fmt}: {fastest_peer / seconds:.1f}x the fastest peer, target 3x")
            if peak > 2.5 * raw:
                failures.append(f"{label} {fmt}: peak memory {peak / raw:.2f}x the raw image, target 2.5x")
            if fmt == "png" and size > results["convert"][2]:
                failures.append(f"{label} png: {size} bytes, ImageMagick {results['convert'][2]}")
    print()
    print("targets met" if not failures else "targets missed:\n  " + "\n  ".join(failures))


if __name__ == "__main__":
    main()
