"""Times whole-process image conversions: ours against ImageMagick, libvips
and Pillow at their default settings, on the same files in the same run.

For each input and output format every converter runs once to warm the page
cache, then RUNS times; we report the median wall time, the median CPU time
(user and system: steadier than wall time on a busy machine), the peak
resident memory of the process, and the size of what it wrote. Targets:
ours at least 3x faster than the fastest peer at 1920x1080, PNG never larger
than ImageMagick's, peak memory at most 2.5x the raw image (the BMP's pixel
bytes). Memory is counted above the converter's own start-up footprint (its
peak converting a 1x1 image): a process's libraries are not the image's
cost, and below 64 KiB of pixels page granularity makes a ratio meaningless,
so tiny images are exempt from that target.

Usage: run_bench.py CONVERTER FOLDER RUNS  (FOLDER holds screen-*.bmp)
Environment: DICTKIT=path also times `dictkit image convert` (the program
users type); BASELINE=path times an earlier build of CONVERTER beside it.
"""
import glob
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

# JPEG has no alpha and no palette: Pillow refuses those modes unless told.
PILLOW = ("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
          "if sys.argv[2].endswith('.jpg') and im.mode not in ('RGB', 'L'):\n    im = im.convert('RGB')\n"
          "im.save(sys.argv[2])")
PEERS = ("convert", "vips", "Pillow")


def converters(ours):
    extra = []
    if os.environ.get("BASELINE"):
        extra.append(("before", lambda src, dst: [os.environ["BASELINE"], src, dst]))
    if os.environ.get("DICTKIT"):
        extra.append(("dictkit image", lambda src, dst: [os.environ["DICTKIT"], "image", "convert", src, dst]))
    return [
        ("dictkit", lambda src, dst: [ours, src, dst]),
        *extra,
        ("convert", lambda src, dst: ["convert", src, dst]),
        ("vips", lambda src, dst: ["vips", "copy", src, dst]),
        ("Pillow", lambda src, dst: ["/usr/bin/python3", "-c", PILLOW, src, dst]),
    ]


def run_once(command):
    """Wall seconds, peak RSS in bytes and CPU seconds of one whole process.

    The peak comes from GNU time, not from our own wait4: a child forked from
    this Python process carries Python's resident pages up to its exec, and
    the kernel counts them into the child's peak."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        process = subprocess.run(["/usr/bin/time", "-q", "-f", "%M %U %S", "-o", report.name, *command],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if process.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} failed: {process.stderr.decode(errors='replace').strip()}")
        peak_kb, user, system = report.read().split()[-3:]
    return elapsed, int(peak_kb) * 1024, float(user) + float(system)


def raw_bytes(bmp):
    with open(bmp, "rb") as f:
        header = f.read(30)
    width, height = struct.unpack("<ii", header[18:26])
    bits = struct.unpack("<H", header[28:30])[0]
    kind = os.path.basename(bmp)[:-4].split("-", 2)[2]
    return width * abs(height) * bits // 8, f"{width}x{abs(height)} {kind}", width == 1920


def write_one_pixel(path):
    """A 1x1 24-bit BMP: what a converter costs with next to no image."""
    header = struct.pack("<2sIHHI", b"BM", 58, 0, 0, 54) + struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 24, 0, 4, 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(header + bytes([40, 80, 120, 0]))


def main():
    ours, folder, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    files = sorted(glob.glob(os.path.join(folder, "screen-*.bmp")),
                   key=lambda f: (os.path.getsize(f), f))
    if not files:
        sys.exit("no screen-*.bmp in " + folder)
    out = os.path.join(folder, "out")
    os.makedirs(out, exist_ok=True)
    failures = []
    tiny = os.path.join(folder, "one-pixel.bmp")
    write_one_pixel(tiny)
    footprint = {}
    for fmt in ("png", "jpg"):
        for name, command in converters(ours):
            dst = os.path.join(out, f"{name}-tiny.{fmt}")
            footprint[name, fmt] = statistics.median(run_once(command(tiny, dst))[1] for _ in range(3))
    print(f"{runs} runs each after one warm-up; times are medians of whole processes; "
          f"load average before: {os.getloadavg()[0]:.2f}\n")
    print("| input | to | converter | median ms | CPU ms | peak MB | (peak - start-up) / raw | output bytes | fastest peer / ours |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|")
    for bmp in files:
        raw, label, timed = raw_bytes(bmp)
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
            fastest_peer = min(v[0] for k, v in results.items() if k in PEERS)
            for name, (seconds, peak, size, cpu) in results.items():
                ratio = f"{fastest_peer / seconds:.1f}x" if name not in PEERS else ""
                above = max(0, peak - footprint[name, fmt])
                print(f"| {label} | {fmt.upper()} | {name} | {seconds * 1000:.1f} | {cpu * 1000:.0f} | "
                      f"{peak / 2**20:.1f} | {above / raw:.2f} | {size} | {ratio} |")
            seconds, peak, size, _ = results["dictkit"]
            if timed and fastest_peer / seconds < 3:
                failures.append(f"{label} {fmt}: {fastest_peer / seconds:.1f}x the fastest peer, target 3x")
            above = peak - footprint["dictkit", fmt]
            if raw >= 65536 and above > 2.5 * raw:
                failures.append(f"{label} {fmt}: peak memory {above / raw:.2f}x the raw image above start-up, target 2.5x")
            if fmt == "png" and size > results["convert"][2]:
                failures.append(f"{label} png: {size} bytes, ImageMagick {results['convert'][2]}")
    print()
    print("targets met" if not failures else "targets missed:\n  " + "\n  ".join(failures))


if __name__ == "__main__":
    main()
