#!/usr/bin/env python3
"""The recorder's cost as whole processes, side by side in one run.

On a private, headless PulseAudio (started here as tests/common/pulseserver.h
starts it, with its voice: a FIFO source written in real time, 5 ms at a
time, as a sound card delivers; a null sink as the output) and a private
Xvfb:
- CPU per minute of recording and of playback of the terminal recorder
  (`dictkit record --no-window`, keys on its input), of the recorder window
  (`dictkit record`, driven by the simulated hand control's script) and of
  `parecord` / `paplay`, on a 2-minute and a 2-hour dictation. The 2-hour one
  is made by importing its audio (`dictkit file import-wav`), not recorded in
  real time; each stretch is measured over STRETCH seconds after a start of
  WARM seconds and given per minute. Recording is into the file at its start
  (Overwrite), playback from where that recording ended.
- Wake-ups per second of a stopped recorder, every thread, after recording
  and after playing, counted from 3 s after the stop (the output stays open
  a moment after playback, the window's level meter holds its peak as long).
- Stop, undo and redo in the window on the 2-hour file (bench_windowedits).
Usage: run_recorder.py DICTKIT BENCH_WINDOWEDITS [STRETCH]
"""
import fcntl
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

WARM = 2.0     # seconds between the start of a stretch and its measurement
QUIET = 5.0    # seconds the wake-ups of a stopped recorder are counted
LINGER = 3.0   # from a stop to counting: the output closes 2 s after the last
               # sound, the window's level meter lets its peak go 1.5 s after it
RATE = 16000


def cpu_seconds(pid):
    """Time on a CPU of every thread of the process, in nanoseconds as the
    scheduler counts it (finer than the clock ticks of /proc/PID/stat; a
    thread that ends takes its share along, and none ends while measured)."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


def switches(pid):
    """Voluntary context switches of every thread: {id: (name, count)}."""
    found = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                status = f.read()
        except OSError:
            continue
        name = count = None
        for line in status.splitlines():
            if line.startswith("Name:"):
                name = line.split(None, 1)[1]
            elif line.startswith("voluntary_ctxt_switches:"):
                count = int(line.split()[1])
        found[tid] = (name, count)
    return found


def wakeups_per_second(pid, seconds):
    before = switches(pid)
    time.sleep(seconds)
    after = switches(pid)
    woken = {f"{after[t][0]}": after[t][1] - before.get(t, (None, 0))[1] for t in after}
    total = sum(woken.values())
    busiest = max(woken.items(), key=lambda kv: kv[1]) if woken else ("-", 0)
    return total / seconds, busiest


def cpu_per_minute(pid, seconds):
    start = cpu_seconds(pid)
    time.sleep(seconds)
    return (cpu_seconds(pid) - start) / seconds * 60


class Bench:
    def __init__(self, dictkit, windowedits, stretch):
        self.dictkit = dictkit
        self.windowedits = windowedits
        self.stretch = stretch
        self.dir = tempfile.mkdtemp(prefix="dictkit-bench-recorder-")
        self.processes = []
        self.env = dict(os.environ)
        self.quiet = threading.Event()

    # ---- servers

    def start_pulse(self):
        d = self.dir
        for name in ("runtime", "state", "config", "home"):
            os.makedirs(f"{d}/pulse/{name}")
        env = dict(os.environ, PULSE_RUNTIME_PATH=f"{d}/pulse/runtime", XDG_RUNTIME_DIR=f"{d}/pulse/runtime",
                   PULSE_STATE_PATH=f"{d}/pulse/state", XDG_CONFIG_HOME=f"{d}/pulse/config", HOME=f"{d}/pulse/home")
        env.pop("PULSE_SERVER", None)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        socket = f"{d}/pulse/native"
        server = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "-n", "--use-pid-file=no", "--exit-idle-time=-1", "--disable-shm=yes",
             "--realtime=no", "--high-priority=no", "--log-target=stderr",
             "-L", "module-null-sink sink_name=bench_speaker",
             "-L", f"module-pipe-source source_name=bench_voice file={d}/voice format=s16le rate={RATE} channels=1",
             "-L", f"module-native-protocol-unix auth-anonymous=1 socket={socket}"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(server)
        deadline = time.monotonic() + 15
        while not os.path.exists(socket):
            if time.monotonic() > deadline or server.poll() is not None:
                sys.exit("PulseAudio did not start")
            time.sleep(0.05)
        with open(f"{d}/pulse/client.conf", "w") as f:
            f.write("autospawn = no\n")
        self.env.update(PULSE_SERVER=f"unix:{socket}", PULSE_CLIENTCONFIG=f"{d}/pulse/client.conf")
        self.env.pop("SDL_AUDIODRIVER", None)
        self.pactl("set-default-source", "bench_voice")
        self.pactl("set-default-sink", "bench_speaker")
        self.voice = threading.Thread(target=self.speak, args=(f"{d}/voice",), daemon=True)
        self.voice.start()

    def speak(self, fifo):
        """A tone into the FIFO at the pace it is heard; what nobody
        recorded is taken back out, as sound nobody heard is gone."""
        fd = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        piece = b"".join(struct.pack("<h", int(3000 * math.sin(2 * math.pi * 440 * i / RATE))) for i in range(RATE // 200))
        due = time.monotonic()
        while not self.quiet.is_set():
            due += 0.005
            time.sleep(max(0.0, due - time.monotonic()))
            unread = struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]
            try:
                if unread > 2 * len(piece):
                    os.read(fd, unread)
                os.write(fd, piece)
            except BlockingIOError:
                pass  # the server read it meanwhile, or has not yet
        os.close(fd)

    def start_xvfb(self):
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.processes.append(xvfb)
        number = b""
        while not number.endswith(b"\n"):
            got = os.read(read, 16)
            if not got:
                sys.exit("Xvfb did not start")
            number += got
        os.close(read)
        self.display = ":" + number.decode().strip()

    def pactl(self, *arguments):
        return subprocess.run(["pactl", *arguments], env=self.env, capture_output=True, text=True).stdout

    def streams(self, kind):
        return len(self.pactl("list", kind, "short").strip().splitlines())

    def wait_streams(self, kind, count, timeout=30):
        deadline = time.monotonic() + timeout
        while self.streams(kind) != count:
            if time.monotonic() > deadline:
                raise RuntimeError(f"{kind}: never {count}")
            time.sleep(0.05)

    # ---- the dictations

    def make_files(self):
        """A 2-minute and a 2-hour dictation of a voice-like tone, and WAV
        files of the same audio for paplay."""
        second = bytearray()
        for i in range(RATE):
            # A 300 Hz tone that swells and fades four times a second.
            level = 6000 * (0.5 + 0.5 * math.sin(2 * math.pi * 4 * i / RATE))
            second += struct.pack("<h", int(level * math.sin(2 * math.pi * 300 * i / RATE)))
        self.files = {}
        for label, seconds in (("2 min", 120), ("2 h", 7200)):
            wav = f"{self.dir}/{seconds}.wav"
            with open(wav, "wb") as f:
                size = seconds * len(second)
                f.write(b"RIFF" + struct.pack("<I", 36 + size) + b"WAVEfmt " +
                        struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16) + b"data" + struct.pack("<I", size))
                for _ in range(seconds):
                    f.write(second)
            mkf = f"{self.dir}/{seconds}.mkf"
            for command in (["file", "create", mkf], ["file", "import-wav", mkf, wav]):
                subprocess.run([self.dictkit, *command], env=self.dictkit_env(), check=True, stdout=subprocess.DEVNULL)
            self.files[label] = (mkf, wav)

    def dictkit_env(self, display=False):
        home = f"{self.dir}/home"
        env = dict(self.env, HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
                   XDG_CACHE_HOME=f"{home}/.cache")
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if display:
            env["DISPLAY"] = self.display
            env.pop("QT_QPA_PLATFORM", None)
        else:
            env.pop("DISPLAY", None)
        return env

    def copy_of(self, label):
        mkf = self.files[label][0]
        copy = f"{self.dir}/run.mkf"
        shutil.copyfile(mkf, copy)
        return copy

    # ---- the runs

    def measure_recorder(self, process, start_recording, stop_recording, start_playing, stop_playing):
        """Recording, the quiet after it, playback and the quiet after it."""
        figures = {}
        start_recording()
        self.wait_streams("source-outputs", 1)
        time.sleep(WARM)
        figures["record"] = cpu_per_minute(process.pid, self.stretch)
        stop_recording()
        self.wait_streams("source-outputs", 0)
        time.sleep(LINGER)
        figures["quiet after recording"] = wakeups_per_second(process.pid, QUIET)
        start_playing()
        self.wait_streams("sink-inputs", 1)
        began = time.monotonic()
        time.sleep(WARM)
        figures["play"] = cpu_per_minute(process.pid, self.stretch)
        stop_playing(began)
        time.sleep(LINGER)
        figures["output closed"] = self.streams("sink-inputs") == 0
        figures["quiet after playing"] = wakeups_per_second(process.pid, QUIET)
        return figures

    def terminal(self, label):
        process = subprocess.Popen([self.dictkit, "record", "--no-window", self.copy_of(label)], stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.dictkit_env())

        def keys(text):
            process.stdin.write(text.encode())
            process.stdin.flush()

        time.sleep(2)
        # Stop pauses a recording in record ready; again, it is stopped.
        figures = self.measure_recorder(process, lambda: keys("r"), lambda: keys("  "), lambda: keys("p"),
                                        lambda began: keys("p"))
        keys("q")
        process.stdin.close()
        process.wait(60)
        return figures

    def window(self, label):
        # The hand control: Record held (recording until released), later
        # Play and Stop. The waits leave room for everything measured in
        # between.
        settle = 15 if label == "2 h" else 5
        stretch_ms = int((WARM + self.stretch + 3) * 1000)
        quiet_ms = int((1 + QUIET + 3) * 1000)
        script = f"{self.dir}/window.script"
        with open(script, "w") as f:
            f.write(f"connect 9400/00\nwait {settle * 1000}\npress 4\nwait {stretch_ms}\npress 5\n"
                    f"wait {quiet_ms}\npress 2\nwait {stretch_ms}\npress 0\nwait {int((LINGER + QUIET + 3) * 1000)}\n")
        process = subprocess.Popen([self.dictkit, "record", "--simulate", script, self.copy_of(label)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.dictkit_env(display=True))
        nothing = lambda: None
        # The script stops playback a stretch after it began.
        stopped = lambda began: time.sleep(max(0.0, began + stretch_ms / 1000 + 0.5 - time.monotonic()))
        figures = self.measure_recorder(process, nothing, nothing, nothing, stopped)
        process.wait(120)
        return figures

    def peers(self, label):
        figures = {}
        out = f"{self.dir}/parecord.wav"
        process = subprocess.Popen(["parecord", f"--rate={RATE}", "--channels=1", "--format=s16le", "--file-format=wav", out],
                                   env=self.env)
        self.wait_streams("source-outputs", 1)
        time.sleep(WARM)
        figures["record"] = cpu_per_minute(process.pid, self.stretch)
        process.send_signal(signal.SIGINT)
        process.wait(30)
        self.wait_streams("source-outputs", 0)
        # The same with the recorder's capture latency (its device buffer
        # of 16 ms, which bounds how soon a take's end is in the file).
        process = subprocess.Popen(["parecord", "--latency-msec=16", f"--rate={RATE}", "--channels=1", "--format=s16le",
                                    "--file-format=wav", out], env=self.env)
        self.wait_streams("source-outputs", 1)
        time.sleep(WARM)
        figures["record at 16 ms"] = cpu_per_minute(process.pid, self.stretch)
        process.send_signal(signal.SIGINT)
        process.wait(30)
        process = subprocess.Popen(["paplay", self.files[label][1]], env=self.env)
        self.wait_streams("sink-inputs", 1)
        time.sleep(WARM)
        figures["play"] = cpu_per_minute(process.pid, self.stretch)
        process.kill()
        process.wait(30)
        return figures

    def edits(self):
        run = subprocess.run([self.windowedits, self.copy_of("2 h"), "5"], env=self.dictkit_env(display=True),
                             capture_output=True, text=True, timeout=600)
        words = run.stdout.split()
        if run.returncode != 0 or len(words) != 9:
            return None, run.stderr
        return {words[i]: (float(words[i + 1]), float(words[i + 2])) for i in (0, 3, 6)}, ""

    def close(self):
        self.quiet.set()
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def ratio(a, b):
    return f"{a / b:.2f}x" if b > 0 else "-"


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    stretch = float(sys.argv[3]) if len(sys.argv) > 3 else 20.0
    bench = Bench(sys.argv[1], sys.argv[2], stretch)
    try:
        bench.start_pulse()
        bench.start_xvfb()
        bench.make_files()
        results = {}
        for label in ("2 min", "2 h"):
            results[("peers", label)] = bench.peers(label)
            results[("terminal", label)] = bench.terminal(label)
            results[("window", label)] = bench.window(label)
        edits, why = bench.edits()
    finally:
        bench.close()

    def cell(value):
        return f"{value:5.2f} ({value / 60 * 100:4.1f} %)"

    print(f"\nCPU per minute of audio: CPU seconds (every thread, user and system) per minute of recording or "
          f"playback, measured over {stretch:.0f} s after the first {WARM:.0f} s, and % of one core")
    print(f"{'':34} {'recording':^31} {'playback':^31}")
    print(f"{'':34} {'2 min':>15} {'2 h':>15} {'2 min':>15} {'2 h':>15}")
    names = {"peers": "parecord / paplay", "terminal": "dictkit record --no-window", "window": "dictkit record (window, Xvfb)"}
    for who in ("peers", "terminal", "window"):
        row = f"{names[who]:34}"
        for what in ("record", "play"):
            for label in ("2 min", "2 h"):
                row += f" {cell(results[(who, label)][what]):>15}"
        print(row)
    row = f"{'parecord --latency-msec=16':34}"
    for label in ("2 min", "2 h"):
        row += f" {cell(results[('peers', label)]['record at 16 ms']):>15}"
    print(row)
    print("(parecord writes a new file either way: its two columns are two runs of the same)")
    print(f"\n{'ratios (target)':34} {'recording 2 min / 2 h':>31} {'playback 2 min / 2 h':>31}")
    for title, a, b in (("terminal / parecord (3x), paplay", "terminal", "peers"),
                        ("window / terminal (1.5x)", "window", "terminal")):
        cells = [ratio(results[(a, label)][what], results[(b, label)][what]) for what in ("record", "play") for label in ("2 min", "2 h")]
        print(f"{title:34} {cells[0]:>15} {cells[1]:>15} {cells[2]:>15} {cells[3]:>15}")
    cells = [ratio(results[("terminal", label)]["record"], results[("peers", label)]["record at 16 ms"]) for label in ("2 min", "2 h")]
    print(f"{'terminal / parecord at 16 ms':34} {cells[0]:>15} {cells[1]:>15}")
    for who in ("terminal", "window"):
        cells = [ratio(results[(who, "2 h")][what], results[(who, "2 min")][what]) for what in ("record", "play")]
        print(f"{who + ' 2 h / 2 min (1.2x)':34} {cells[0]:>31} {cells[1]:>31}")

    print(f"\nwake-ups per second when stopped (target 0; every thread, counted over {QUIET:.0f} s; "
          "the busiest thread in brackets)")
    for who in ("terminal", "window"):
        for label in ("2 min", "2 h"):
            figures = results[(who, label)]
            cells = []
            for after in ("quiet after recording", "quiet after playing"):
                rate, (thread, count) = figures[after]
                cells.append(f"{after.split(' ', 1)[1]}: {rate:5.2f}" + (f" [{thread} {count}]" if count else ""))
            closed = "" if figures["output closed"] else "  (output still open!)"
            print(f"  {names[who]:30} {label:>6}  " + "   ".join(cells) + closed)

    print("\nthe window on the 2-hour file, from the action to the window painted (target < 50 ms), median / worst of 5")
    if edits is None:
        print(f"  failed: {why.strip()[-400:]}")
    else:
        for what in ("stop", "undo", "redo"):
            print(f"  {what:5} {edits[what][0]:7.1f} ms {edits[what][1]:7.1f} ms")
    print("  (stop: both presses, Recording -> Record ready -> Stopped)")


if __name__ == "__main__":
    main()
