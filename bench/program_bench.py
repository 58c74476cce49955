#!/usr/bin/env python3
"""Whole-program benchmarks of build/korvane in real windows (the sdl back
end) on an X server: run it under one, e.g. `make bench-program`, which
starts a private Xvfb.

    program_bench.py KORVANE modes   [--seconds 60]  CPU and peak RSS per mode, demo source
    program_bench.py KORVANE startup [--runs 10]     exec to the first picture and first frame
    program_bench.py KORVANE cava    [--seconds 30]  side by side with cava, same signal, both at once
    program_bench.py KORVANE idle    [--seconds 30]  minimized, no block arriving; the bare wake floor
    program_bench.py KORVANE latency [--seconds 30]  last sample of a block to its picture
    program_bench.py KORVANE desktop [--seconds 30]  with its X server, against cava in an xterm with its own, at once
    program_bench.py KORVANE fullscreen [--seconds 15]  with its X server, windowed at scale 1 and 2 and full screen
    program_bench.py KORVANE click   [--seconds 30]  a click played into the sound server to its pixels, and cava's
    program_bench.py KORVANE streams [--seconds 15] [--writers REGEX] [--lag-only]
                                                     blocks a second from live writers, beside a file,
                                                     and the lag from a byte to its picture
    program_bench.py KORVANE server  [--seconds 20]  capture from the sound server's monitor, beside a file
    program_bench.py KORVANE scale   [--seconds 12] [--mode M]  each scale and full screen, beside a floor
    program_bench.py KORVANE all                     every one of them

CPU is utime + stime from /proc/PID/stat and, exactly, the scheduler's
run time from /proc/PID/task/*/schedstat, taken over the steady part of the
run (from 2 s after the start to 1 s before the end, so that start-up and
release are not in it), as a percentage of one core; the whole run's figure
(from wait4) is printed too.  Peak RSS is VmHWM from /proc/PID/status just
before the end.  Start-up and latency come from WINSHIM_BENCH's timestamps
(winshim/core/bench_hooks.h), CLOCK_MONOTONIC, against the monotonic time
this launcher reads just before it execs the program.  Beside the CPU,
each run prints its measured frame rate (blocks shown over the steady
part) and its wakes per frame: voluntary context switches per presented
frame from /proc/PID/task/*/status, for the process and for each thread.

`desktop` and `click` start X servers of their own (Xvfb, one for each
program, so that each server's CPU is that program's alone); `click` also
starts the private PulseAudio of tests/pulse/.

Figures are printed, never judged: these machines are noisy, compare
within one run.
"""

import argparse
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

MODES = ["Oscilloscope", "Korvane", "Folding", "Sting", "Bar"]
RATE = 11025
TICKS = os.sysconf("SC_CLK_TCK")
STEADY_FROM = 2.0  # seconds after the start
STEADY_BEFORE_END = 1.0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line; 3 is the first after ")".
    return (int(fields[11]) + int(fields[12])) / TICKS


def run_ns(pid):
    """Time on a CPU in nanoseconds, every thread, from the scheduler's own
    accounting (/proc/PID/task/*/schedstat): exact, where utime and stime
    are sampled at the kernel's tick and overcharge a process that wakes
    on timer boundaries."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that just ended
    return total


def switches(pid):
    """Voluntary context switches (the thread went to sleep: each is a wake
    later) per thread, {name/tid: count}, from /proc/PID/task/*/status."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        out[f"{name}/{tid}"] = int(line.split()[1])
        except OSError:
            pass  # a thread that just ended
    return out


def blocks_drawn(stamps):
    """Blocks drawn so far, whether or not their picture changed a pixel:
    the latency and unchanged lines WINSHIM_BENCH has written."""
    try:
        with open(stamps) as f:
            return sum(1 for line in f if line.startswith(("latency ", "unchanged ")))
    except OSError:
        return 0


def presented(stamps):
    """Blocks shown so far: the latency lines WINSHIM_BENCH has written."""
    try:
        with open(stamps) as f:
            return sum(1 for line in f if line.startswith("latency "))
    except OSError:
        return 0


class Wakes:
    """Frames per second and voluntary context switches per presented frame
    over the steady part, for the whole process and per thread."""

    def __init__(self, frames, seconds, before, after):
        self.frames, self.seconds = frames, seconds
        self.per_thread = {k: after[k] - before.get(k, 0) for k in after}

    def fps(self):
        return self.frames / self.seconds if self.seconds > 0 else 0.0

    def __str__(self):
        total = sum(self.per_thread.values())
        if self.frames == 0:
            return f"0 frames, {total / self.seconds:7.1f} wakes/s"
        names = [k.split("/")[0] for k in self.per_thread]

        def label(k):  # the thread's name, and its id where two share it
            name = k.split("/")[0]
            return name if names.count(name) == 1 else k

        threads = "  ".join(f"{label(k)} {v / self.frames:.2f}"
                            for k, v in sorted(self.per_thread.items(), key=lambda kv: -kv[1]) if v)
        return (f"{self.fps():6.2f} frames/s  wakes/frame {total / self.frames:5.2f} "
                f"({threads})")


def peak_rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class Cpu:
    """Percent of one core: from utime + stime (/proc/PID/stat) and from schedstat."""

    def __init__(self, stat, sched):
        self.stat, self.sched = stat, sched

    def __str__(self):
        return f"{self.stat:6.3f} % (stat)  {self.sched:6.3f} % (schedstat)"


class Run:
    """One process, exec'd at a known monotonic time, measured while it runs."""

    def __init__(self, argv, env, stdout=subprocess.DEVNULL, stdin=None):
        self.exec_ns = time.monotonic_ns()
        self.proc = subprocess.Popen(argv, env=env, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE)
        self.start = time.monotonic()

    def measure(self, seconds, stamps=None, steady_from=STEADY_FROM):
        """CPU % of one core over the steady part (utime + stime, and the
        scheduler's exact figure), and peak RSS in kB, of a run of `seconds`;
        with `stamps` (its WINSHIM_BENCH file) also its Wakes."""
        self.sleep_until(steady_from)
        pid = self.proc.pid
        s0, f0 = switches(pid), presented(stamps) if stamps else 0
        c0, n0, t0 = cpu_seconds(pid), run_ns(pid), time.monotonic()
        self.sleep_until(seconds - STEADY_BEFORE_END)
        c1, n1, t1 = cpu_seconds(pid), run_ns(pid), time.monotonic()
        s1, f1 = switches(pid), presented(stamps) if stamps else 0
        cpu = Cpu(100.0 * (c1 - c0) / (t1 - t0), 100.0 * (n1 - n0) / 1e9 / (t1 - t0))
        self.wakes = Wakes(f1 - f0, t1 - t0, s0, s1)
        return cpu, peak_rss_kb(pid)

    def sleep_until(self, at):
        delay = self.start + at - time.monotonic()
        if delay > 0:
            time.sleep(delay)

    def finish(self, timeout=30):
        """Exit status, whole-run CPU seconds and max RSS (kB) from wait4."""
        deadline = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid:
                self.proc.returncode = os.waitstatus_to_exitcode(status)
                err = self.proc.stderr.read().decode(errors="replace").strip()
                return self.proc.returncode, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, err
            if time.monotonic() > deadline:
                self.proc.kill()
                timeout = 5
                deadline = time.monotonic() + 5
            time.sleep(0.02)


def korvane_env(work, wavein, script_text, extra=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("WINSHIM_")}
    script = os.path.join(work, "bench.script")
    with open(script, "w") as f:
        f.write(script_text)
    env.update({"WINSHIM_VIDEO": "sdl", "WINSHIM_WAVEIN": wavein, "WINSHIM_SCRIPT": script})
    env.update(extra or {})
    return env


def whole_run(korvane, work, wavein, script_text, seconds, extra=None, stdin=None, on_start=None,
              steady_from=STEADY_FROM):
    """Steady CPU, whole-run CPU, peak RSS (VmHWM), max RSS (wait4) and the
    steady part's Wakes (from `steady_from` s after the start).  `stdin`:
    the program's standard input (as Popen takes it); `on_start(run)` is
    called once it runs."""
    stamps = os.path.join(work, "whole-run-stamps.txt")
    env = korvane_env(work, wavein, script_text, dict(extra or {}, WINSHIM_BENCH=stamps))
    run = Run([korvane], env, stdin=stdin)
    if on_start:
        on_start(run)
    steady, rss = run.measure(seconds, stamps, steady_from)
    status, cpu, maxrss, err = run.finish()
    whole = 100.0 * cpu / (time.monotonic() - run.start)
    if status != 0:
        print(f"  (korvane ended with status {status}: {err})")
    return steady, whole, rss, maxrss, run.wakes


# ---- the signal: a tone and noise, the same for Korvane and cava

def tone_and_noise(channels, seconds=10):
    """16-bit samples, interleaved: 440 Hz (and 660 Hz on the right) at half
    scale plus uniform noise at a tenth, fixed seed."""
    rng = random.Random(1234)
    out = []
    for i in range(RATE * seconds):
        for c in range(channels):
            f = 440.0 if c == 0 else 660.0
            v = 0.5 * math.sin(2 * math.pi * f * i / RATE) + 0.1 * (2 * rng.random() - 1)
            out.append(int(max(-1.0, min(1.0, v)) * 32767))
    return out


def write_wav(path, samples, channels):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack(f"<{len(samples)}h", *samples))


# ---- the benchmarks

def bench_modes(korvane, work, args):
    print(f"== Whole program, demo source, sdl back end, {args.seconds} s per mode "
          f"(steady CPU from {STEADY_FROM:.0f} s to {STEADY_BEFORE_END:.0f} s before the end)")
    for mode in MODES:
        script = f"menu Mode/{mode}\nwait {args.seconds * 1000}\n"
        steady, whole, rss, maxrss, wakes = whole_run(korvane, work, "demo", script, args.seconds)
        print(f"mode {mode:<12} cpu {steady} of one core   whole run {whole:6.3f} %   "
              f"peak RSS {rss / 1024:5.1f} MB (VmHWM)")
        print(f"mode {mode:<12} {wakes}")


def read_bench(path):
    lines = {}
    with open(path) as f:
        for line in f:
            k, v = line.split()[:2]
            lines.setdefault(k, []).append(int(v))
    return lines


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(math.ceil(p / 100.0 * len(s))) - 1)]


def bench_startup(korvane, work, args):
    print(f"== Start-up, exec to the first picture and to the first frame drawn from a block, "
          f"{args.runs} runs (demo source, sdl back end)")
    present, frame = [], []
    for i in range(args.runs):
        stamps = os.path.join(work, f"startup-{i}.txt")
        env = korvane_env(work, "demo", "wait 400\n", {"WINSHIM_BENCH": stamps})
        run = Run([korvane], env)
        status, _, _, err = run.finish()
        got = read_bench(stamps)
        if status != 0 or "first-frame" not in got:
            print(f"  run {i}: status {status}, no first frame: {err}")
            continue
        present.append((got["first-present"][0] - run.exec_ns) / 1e6)
        frame.append((got["first-frame"][0] - run.exec_ns) / 1e6)
    if frame:
        print(f"startup first picture  median {sorted(present)[len(present) // 2]:6.1f} ms   max {max(present):6.1f} ms")
        print(f"startup first frame    median {sorted(frame)[len(frame) // 2]:6.1f} ms   max {max(frame):6.1f} ms")


def cava_config(path, fifo, channels, framerate, terminal=False):
    """cava reading the FIFO: raw output to /dev/null with 32 bars, or, with
    `terminal`, as its users run it: ncurses in the terminal, its own bars
    (the frequencies only within what 11025 Hz carries, which cava insists
    on)."""
    layout = "mono" if channels == 1 else "stereo"
    general = [f"framerate = {framerate}"] + ([] if terminal else ["bars = 32"])
    output = ["method = ncurses", f"channels = {layout}"] if terminal else [
        "method = raw", f"channels = {layout}", "raw_target = /dev/null", "data_format = binary"]
    lines = (["[general]"] + general + ["lower_cutoff_freq = 50", "higher_cutoff_freq = 5000",
             "[input]", "method = fifo", f"source = {fifo}", f"sample_rate = {RATE}", "sample_bits = 16",
             "[output]"] + output)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def cava_input(work, name, samples, channels, framerate, terminal=False):
    """What cava reads in WORK: (the samples as the stereo frames its FIFO
    carries, mono being the same sample twice; a new FIFO NAME-CHANNELS.fifo;
    its configuration NAME-CHANNELS.conf, as cava_config writes it)."""
    stereo = samples if channels == 2 else [s for s in samples for _ in range(2)]
    fifo = os.path.join(work, f"{name}-{channels}.fifo")
    if os.path.exists(fifo):
        os.unlink(fifo)
    os.mkfifo(fifo)
    config = os.path.join(work, f"{name}-{channels}.conf")
    cava_config(config, fifo, channels, framerate, terminal)
    return stereo, fifo, config


def feed(fifo, samples, stop):
    """Writes the stereo samples into the FIFO in real time, looping."""
    frame_bytes = 4
    chunk = RATE // 100  # 10 ms of frames
    data = struct.pack(f"<{len(samples)}h", *samples)
    frames = len(data) // frame_bytes
    try:
        with open(fifo, "wb", buffering=0) as f:
            start, sent = time.monotonic(), 0
            while not stop.is_set():
                at = sent % frames
                piece = data[at * frame_bytes:min(frames, at + chunk) * frame_bytes]
                f.write(piece)
                sent += len(piece) // frame_bytes
                delay = start + sent / RATE - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
    except (BrokenPipeError, OSError):
        pass


def at_once(first, second):
    """Runs second() on a thread of its own while first() runs here: the
    two programs measured over the same seconds, so that what the machine
    does meanwhile (other load, the host of this VM) weighs on both alike.
    Returns (first's result, second's result)."""
    out = {}
    thread = threading.Thread(target=lambda: out.update(second=second()), daemon=True)
    thread.start()
    got = first()
    thread.join()
    return got, out.get("second")


def bench_cava(korvane, work, args):
    cava = shutil.which("cava")
    if not cava:
        print("== cava is not installed (tools/deps.sh --bench installs it); side-by-side run skipped")
        return
    print(f"== Side by side with cava, the same tone and noise for {args.seconds} s, both at the same time "
          f"(Korvane: file: source, sdl back end; cava: FIFO input, raw output to /dev/null)")
    for channels, fps, caps in ((1, 21.53, "channels=1"), (2, 43.07, "channels=2")):
        samples = tone_and_noise(channels)
        wav = os.path.join(work, f"tone-{channels}.wav")
        write_wav(wav, samples, channels)
        script = f"wait {args.seconds * 1000}\n"
        cava_fps = int(round(fps))
        stereo, fifo, config = cava_input(work, "cava", samples, channels, cava_fps)
        stop = threading.Event()
        feeder = threading.Thread(target=feed, args=(fifo, stereo, stop), daemon=True)
        feeder.start()
        run = Run([cava, "-p", config], dict(os.environ), stdout=subprocess.DEVNULL)
        (k_steady, k_whole, k_rss, _, k_wakes), (c_steady, c_rss) = at_once(
            lambda: whole_run(korvane, work, "file:" + wav, script, args.seconds, {"WINSHIM_WAVEIN_CAPS": caps}),
            lambda: run.measure(args.seconds))
        run.proc.terminate()
        status, cpu, _, err = run.finish()
        stop.set()
        feeder.join(timeout=2)
        name = "mono  " if channels == 1 else "stereo"
        ratio = k_steady.sched / c_steady.sched if c_steady.sched > 0 else float("nan")
        print(f"{name} korvane cpu {k_steady} ({k_wakes.fps():.2f} frames/s, block rate {fps})  "
              f"peak RSS {k_rss / 1024:5.1f} MB")
        print(f"{name} korvane {k_wakes}")
        print(f"{name} cava    cpu {c_steady} ({cava_fps} frames/s)  peak RSS {c_rss / 1024:5.1f} MB")
        print(f"{name} cava    {run.wakes}")
        print(f"{name} ratio korvane/cava {ratio:5.2f} (schedstat)")
        if err and "error" in err.lower():
            print(f"  cava said: {err[:200]}")


def bench_idle(korvane, work, args):
    # A window manager iconifies the window the script minimizes; on a bare
    # X server nothing does, and the window stays shown.
    wm = shutil.which("openbox")
    print(f"== Idle, {args.seconds} s each (sdl back end, "
          f"{'under openbox' if wm else 'no window manager: minimized stays shown'})")
    empty = os.path.join(work, "empty.raw")
    open(empty, "wb").close()
    cases = (
        ("minimized, no block arriving", "blocks:" + empty, "minimize\n"),
        ("shown, no block arriving    ", "blocks:" + empty, ""),
        ("minimized, demo source      ", "demo", "minimize\n"),
    )
    manager = subprocess.Popen([wm, "--sm-disable"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL) if wm else None
    time.sleep(0.5 if wm else 0)
    try:
        for name, wavein, first in cases:
            script = f"{first}wait {args.seconds * 1000}\n"
            steady, whole, rss, _, wakes = whole_run(korvane, work, wavein, script, args.seconds)
            print(f"idle {name} cpu {steady} of one core   whole run {whole:6.3f} %   "
                  f"peak RSS {rss / 1024:5.1f} MB   {wakes}")
    finally:
        if manager:
            stop(manager)
    # The floor under these: a bare loop waking as often as the timer
    # would every 10 ms, and as often as an idle shown window does.
    wake = os.path.join(os.path.dirname(korvane), "bench", "bench_wake")
    if os.path.exists(wake):
        out = subprocess.run([wake, "--benchmark_filter=BM_PollTimeout"], capture_output=True, text=True).stdout
        for ms in (10, 110):
            found = re.search(rf"BM_PollTimeout/{ms}/.*?([0-9.]+ % of one core at [0-9.]+ wakes/s)", out)
            if found:
                print(f"idle floor: a bare {ms} ms poll() loop doing nothing, {found.group(1)}")


def bench_latency(korvane, work, args):
    print(f"== Latency, a block's last sample to its picture handed to the display, {args.seconds} s "
          f"per case (file: source, tone and noise, sdl back end)")
    for channels, mode in ((1, "Oscilloscope"), (2, "Oscilloscope"), (2, "Korvane")):
        wav = os.path.join(work, f"tone-{channels}.wav")
        if not os.path.exists(wav):
            write_wav(wav, tone_and_noise(channels), channels)
        stamps = os.path.join(work, f"latency-{channels}-{mode}.txt")
        script = f"menu Mode/{mode}\nwait {args.seconds * 1000}\n"
        env = korvane_env(work, "file:" + wav, script,
                          {"WINSHIM_BENCH": stamps, "WINSHIM_WAVEIN_CAPS": f"channels={channels}"})
        status, _, _, err = Run([korvane], env).finish(timeout=args.seconds + 30)
        got = read_bench(stamps)
        lat = [v / 1000.0 for v in got.get("latency", [])][5:]  # the first few are start-up's
        unchanged = len(got.get("unchanged", []))
        if status != 0 or not lat:
            print(f"  {mode} {channels} ch: status {status}, no latency lines: {err}")
            continue
        print(f"latency {mode:<12} {'mono  ' if channels == 1 else 'stereo'} median {percentile(lat, 50):5.2f} ms   "
              f"p99 {percentile(lat, 99):5.2f} ms   max {max(lat):5.2f} ms   ({len(lat)} blocks shown, "
              f"{unchanged} changed no pixel)")


# ---- private X servers, and the CPU of a group of processes

def start_xvfb(screen="1280x1024"):
    """A private Xvfb on a free display, its screen WIDTHxHEIGHT: (its Popen, ":N")."""
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{screen}x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    got = b""
    while not got.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        got += chunk
    os.close(r)
    if not got.strip():
        proc.kill()
        proc.wait()
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + got.decode().strip()


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def children(pid):
    """The processes `pid` started, from /proc/PID/task/*/children."""
    out = []
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                out += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return out


def group_cpu(pids, start, seconds, stamps=None):
    """Each process's and the group's run time (schedstat) over the steady
    part, as % of one core, and the frames per second shown meanwhile (from
    `stamps`, a WINSHIM_BENCH file): ({name: %}, total %, frames/s)."""
    def at(when):
        delay = start + when - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        return ({name: run_ns(pid) for name, pid in pids.items()}, presented(stamps) if stamps else 0,
                time.monotonic())

    n0, f0, t0 = at(STEADY_FROM)
    n1, f1, t1 = at(seconds - STEADY_BEFORE_END)
    each = {name: 100.0 * (n1[name] - n0[name]) / 1e9 / (t1 - t0) for name in pids}
    return each, sum(each.values()), (f1 - f0) / (t1 - t0)


def group_line(each, total):
    return f"{total:6.3f} % of one core (" + "  ".join(f"{k} {v:6.3f} %" for k, v in each.items()) + ")"


def bench_desktop(korvane, work, args):
    if not shutil.which("cava") or not shutil.which("xterm") or not shutil.which("Xvfb"):
        print("== cava, xterm or Xvfb is not installed; whole-desktop run skipped")
        return
    print(f"== The whole desktop, the same tone and noise for {args.seconds} s, both at the same time: Korvane "
          f"(file: source, sdl back end) plus its X server, against cava (FIFO input, ncurses) in an 80x24 xterm "
          f"plus the xterm plus its X server; each on a private Xvfb of its own, run time from schedstat")
    for channels, fps, caps in ((1, 21.53, "channels=1"), (2, 43.07, "channels=2")):
        name = "mono  " if channels == 1 else "stereo"
        samples = tone_and_noise(channels)
        wav = os.path.join(work, f"tone-{channels}.wav")
        write_wav(wav, samples, channels)

        def korvane_side():
            xvfb, display = start_xvfb()
            try:
                stamps = os.path.join(work, f"desktop-{channels}.txt")
                env = korvane_env(work, "file:" + wav, f"wait {args.seconds * 1000}\n",
                                  {"WINSHIM_WAVEIN_CAPS": caps, "WINSHIM_BENCH": stamps, "DISPLAY": display})
                run = Run([korvane], env)
                got = group_cpu({"korvane": run.proc.pid, "Xvfb": xvfb.pid}, run.start, args.seconds, stamps)
                run.finish()
                return got
            finally:
                stop(xvfb)

        def cava_side():
            stereo, fifo, config = cava_input(work, "desktop", samples, channels, int(round(fps)), terminal=True)
            xvfb, display = start_xvfb()
            stop_feed = threading.Event()
            feeder = threading.Thread(target=feed, args=(fifo, stereo, stop_feed), daemon=True)
            feeder.start()
            xterm = None
            try:
                env = dict(os.environ, DISPLAY=display)
                start = time.monotonic()
                xterm = subprocess.Popen(["xterm", "-geometry", "80x24", "-e", shutil.which("cava"), "-p", config],
                                         env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                cava = []
                while not cava and time.monotonic() < start + STEADY_FROM:
                    time.sleep(0.05)
                    cava = children(xterm.pid)
                if not cava:
                    return None
                return group_cpu({"cava": cava[0], "xterm": xterm.pid, "Xvfb": xvfb.pid}, start, args.seconds)
            finally:
                if xterm:
                    stop(xterm)
                stop_feed.set()
                feeder.join(timeout=2)
                stop(xvfb)

        (k_each, k_total, k_fps), cava_got = at_once(korvane_side, cava_side)
        if cava_got is None:
            print(f"{name} cava did not start in the xterm")
            continue
        c_each, c_total, _ = cava_got
        seconds = args.seconds - STEADY_FROM - STEADY_BEFORE_END
        print(f"{name} desktop korvane + X server  {group_line(k_each, k_total)}  ({k_fps:.2f} frames/s, "
              f"block rate {fps})")
        print(f"{name} desktop cava + xterm + X server  {group_line(c_each, c_total)}  ({int(round(fps))} frames/s)")
        ratio = k_total / c_total if c_total > 0 else float("nan")
        print(f"{name} desktop ratio {ratio:5.2f} (schedstat, {seconds:.0f} s steady)")


def bench_fullscreen(korvane, work, args):
    print(f"== Windowed at scale 1 and 2, and filling the screen, demo source (stereo), {args.seconds} s each: "
          f"Korvane plus its X server, a private 1280x1024 Xvfb for each run, run time from schedstat "
          f"(full screen is scale 2 there, centred on black)")
    for name, options in (("scale 1", ["--scale=1"]), ("scale 2", ["--scale=2"]), ("full screen", ["--fullscreen"])):
        xvfb, display = start_xvfb()
        try:
            stamps = os.path.join(work, "fullscreen-stamps.txt")
            env = korvane_env(work, "demo", f"wait {args.seconds * 1000}\n",
                              {"WINSHIM_BENCH": stamps, "DISPLAY": display, "XDG_CONFIG_HOME": work})
            run = Run([korvane, "--no-settings"] + options, env)
            run.sleep_until(STEADY_FROM)
            before = switches(run.proc.pid)
            each, total, fps = group_cpu({"korvane": run.proc.pid, "Xvfb": xvfb.pid}, run.start, args.seconds, stamps)
            after = switches(run.proc.pid)
            frames = fps * (args.seconds - STEADY_FROM - STEADY_BEFORE_END)
            wakes = Wakes(frames, args.seconds - STEADY_FROM - STEADY_BEFORE_END, before, after)
            rss = peak_rss_kb(run.proc.pid)
            status, _, _, err = run.finish()
            if status != 0:
                print(f"  (korvane ended with status {status}: {err})")
        finally:
            stop(xvfb)
        print(f"{name:<12} korvane + X server  {group_line(each, total)}   peak RSS {rss / 1024:5.1f} MB")
        print(f"{name:<12} {wakes}")


# ---- a click into the sound server to its pixels on the X server

class DamageWatch:
    """The moments (monotonic ns) the X server at `display` changed any
    pixel on its screen, from DAMAGE events on the root window (libX11 and
    libXdamage through ctypes), read by a thread of its own."""

    def __init__(self, display):
        import ctypes
        x11 = ctypes.CDLL("libX11.so.6")
        damage = ctypes.CDLL("libXdamage.so.1")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for f in ("XDefaultRootWindow", "XConnectionNumber", "XPending", "XNextEvent", "XCloseDisplay", "XFlush"):
            getattr(x11, f).argtypes = [ctypes.c_void_p] + ([ctypes.c_void_p] if f == "XNextEvent" else [])
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                 ctypes.POINTER(ctypes.c_int)]
        damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        damage.XDamageCreate.restype = ctypes.c_ulong
        self.x11, self.ctypes = x11, ctypes
        self.dpy = x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open {display}")
        base, err = ctypes.c_int(), ctypes.c_int()
        if not damage.XDamageQueryExtension(self.dpy, ctypes.byref(base), ctypes.byref(err)):
            raise RuntimeError("the X server has no DAMAGE")
        self.notify = base.value  # XDamageNotify is the extension's first event
        damage.XDamageCreate(self.dpy, x11.XDefaultRootWindow(self.dpy), 0)  # every rectangle drawn
        x11.XFlush(self.dpy)
        self.times = []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        import select
        fd = self.x11.XConnectionNumber(self.dpy)
        event = self.ctypes.create_string_buffer(192)
        while not self.done.is_set():
            ready, _, _ = select.select([fd], [], [], 0.2)
            now = time.monotonic_ns()
            got = False
            while self.x11.XPending(self.dpy):
                self.x11.XNextEvent(self.dpy, event)
                got = got or int.from_bytes(event.raw[:4], "little") == self.notify
            if got:
                self.times.append(now)

    def close(self):
        self.done.set()
        self.thread.join(timeout=2)
        self.x11.XCloseDisplay(self.dpy)


class Clicker:
    """Silence played into the private server's null sink through pacat, in
    real time, with a click (10 ms of a full-scale 1 kHz tone) every
    `every` seconds; `clicks` are the moments (monotonic ns) each click was
    written."""

    def __init__(self, env, channels, every, first):
        self.proc = subprocess.Popen(["pacat", "--playback", "--raw", "--format=s16le", f"--rate={RATE}",
                                      f"--channels={channels}", "--latency-msec=10", "-d", "korvane_null"],
                                     env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        chunk = RATE // 100
        self.silence = b"\0" * (chunk * 2 * channels)
        tone = [int(32000 * math.sin(2 * math.pi * 1000 * i / RATE)) for i in range(chunk)]
        self.click = struct.pack(f"<{chunk * channels}h", *[v for v in tone for _ in range(channels)])
        self.chunk, self.every, self.first = chunk, every, first
        self.clicks = []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._play, daemon=True)
        self.thread.start()

    def _play(self):
        rng = random.Random(99)
        start, sent = time.monotonic(), 0
        next_click = self.first
        try:
            while not self.done.is_set():
                now = time.monotonic() - start
                if now >= next_click:
                    self.proc.stdin.write(self.click)
                    self.proc.stdin.flush()
                    self.clicks.append(time.monotonic_ns())
                    # Away from any fixed phase of the blocks and frames.
                    next_click += self.every + rng.uniform(0, 0.05)
                else:
                    self.proc.stdin.write(self.silence)
                    self.proc.stdin.flush()
                sent += self.chunk
                delay = start + sent / RATE - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
        except (BrokenPipeError, OSError):
            pass

    def close(self):
        self.done.set()
        self.thread.join(timeout=2)
        stop(self.proc)


def click_latencies(clicks, damages, end_ns, within_ns=1_000_000_000):
    """Per click, ms to the first change of a pixel after it (None: none
    within `within_ns`); clicks later than `within_ns` before the watch
    ended at `end_ns` are left out."""
    out = []
    for c in clicks:
        if c > end_ns - within_ns:
            continue
        after = [d for d in damages if d >= c]
        out.append((after[0] - c) / 1e6 if after and after[0] - c < within_ns else None)
    return out


def start_pulse(work):
    """The private PulseAudio of tests/pulse/ in `work`: its directory and
    the environment its clients need."""
    here = os.path.dirname(os.path.abspath(__file__))
    folder = tempfile.mkdtemp(prefix="korvane-pulse.", dir="/tmp")
    out = subprocess.run([os.path.join(here, "..", "tests", "pulse", "start.sh"), folder], capture_output=True,
                         text=True)
    if out.returncode != 0:
        raise RuntimeError(out.stderr.strip())
    env = dict(os.environ)
    for line in out.stdout.splitlines():
        if "=" in line and not line.startswith("export"):
            k, v = line.split("=", 1)
            env[k] = v
    return folder, env


def stop_pulse(folder):
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run([os.path.join(here, "..", "tests", "pulse", "stop.sh"), folder], capture_output=True)


def latency_line(name, lat, block_ms):
    got = [v for v in lat if v is not None]
    missed = len(lat) - len(got)
    if not got:
        return f"{name} no click reached the screen ({len(lat)} played)"
    return (f"{name} median {percentile(got, 50):6.1f} ms   p99 {percentile(got, 99):6.1f} ms   "
            f"max {max(got):6.1f} ms   ({len(got)} clicks, {missed} not seen within 1 s; "
            f"a block is {block_ms:.1f} ms)")


def bench_click(korvane, work, args):
    for tool in ("cava", "xterm", "Xvfb", "pacat", "pulseaudio"):
        if not shutil.which(tool):
            print(f"== {tool} is not installed; click latency skipped")
            return
    every, settle = 2.0, 3.0
    # Korvane's spectrum mode, not its Oscilloscope: the trace shows only the
    # first half of a block's frames, and a click in the other half would
    # change no pixel.
    print(f"== A click (10 ms of 1 kHz, full scale) played into the private PulseAudio's null sink every "
          f"{every:.0f} s, from its write into pacat (10 ms latency asked) to the first pixel it changes on the "
          f"program's own Xvfb (DAMAGE); Korvane (monitor, its spectrum mode, which reads the whole block, sdl back end; korvane through the server's protocol, korvane-sdl through SDL's capture) and cava (pulse input "
          f"from the same monitor, ncurses in an 80x24 xterm), {args.seconds} s each")
    folder, penv = start_pulse(work)
    try:
        for channels, fps in ((1, 21.53), (2, 43.07)):
            name = "mono  " if channels == 1 else "stereo"
            block_ms = 1000.0 * (512 // channels) / RATE
            for program in ("korvane", "korvane-sdl", "cava"):
                xvfb, display = start_xvfb()
                procs, watch, clicker = [], None, None
                stamps = os.path.join(work, f"click-{channels}.txt")
                drawn = []
                try:
                    env = dict(penv, DISPLAY=display)
                    if program.startswith("korvane"):
                        # korvane: the server's protocol itself; korvane-sdl:
                        # SDL's capture, which SDL_AUDIODRIVER chooses.
                        extra = {"SDL_AUDIODRIVER": "pulseaudio"} if program == "korvane-sdl" else {}
                        env = {k: v for k, v in env.items() if k != "SDL_AUDIODRIVER"}
                        env = korvane_env(work, "monitor", f"menu Mode/Korvane\nwait {(args.seconds + 10) * 1000}\n",
                                          dict(env, WINSHIM_WAVEIN_CAPS=f"channels={channels}",
                                               WINSHIM_BENCH=stamps, **extra))
                        procs.append(subprocess.Popen([korvane], env=env, stdout=subprocess.DEVNULL,
                                                      stderr=subprocess.DEVNULL))
                    else:
                        config = os.path.join(work, f"click-{channels}.conf")
                        with open(config, "w") as f:
                            f.write(f"""[general]
framerate = {int(round(fps))}
lower_cutoff_freq = 50
higher_cutoff_freq = 5000
[input]
method = pulse
source = korvane_null.monitor
[output]
method = ncurses
channels = {"mono" if channels == 1 else "stereo"}
""")
                        procs.append(subprocess.Popen(["xterm", "-geometry", "80x24", "-e", shutil.which("cava"),
                                                       "-p", config], env=env, stdout=subprocess.DEVNULL,
                                                      stderr=subprocess.DEVNULL))
                    time.sleep(settle)
                    watch = DamageWatch(display)
                    clicker = Clicker(penv, channels, every, 0.5)
                    # The program itself: Korvane, or cava inside its xterm.
                    pid = procs[0].pid if program != "cava" else (children(procs[0].pid) or [procs[0].pid])[0]
                    drawn.append((blocks_drawn(stamps), time.monotonic()))
                    n0, s0 = run_ns(pid), switches(pid)
                    time.sleep(max(1.0, args.seconds - settle))
                    end_ns = time.monotonic_ns()
                    drawn.append((blocks_drawn(stamps), time.monotonic()))
                    n1, s1 = run_ns(pid), switches(pid)
                finally:
                    if clicker:
                        clicker.close()
                    for p in procs:
                        stop(p)
                    if watch:
                        watch.close()
                    stop(xvfb)
                label = f"click {name} {program:<11}"
                print(latency_line(label, click_latencies(clicker.clicks, watch.times, end_ns), block_ms))
                if len(drawn) == 2:
                    seconds = drawn[1][1] - drawn[0][1]
                    # Clicks included: both programs draw them alike.
                    print(f"{label} live from the monitor, cpu {100.0 * (n1 - n0) / 1e9 / seconds:6.3f} % (schedstat)")
                    if program != "cava":
                        wakes = Wakes(drawn[1][0] - drawn[0][0], seconds, s0, s1)
                        print(f"{label} live from the monitor {wakes.fps():6.2f} blocks drawn/s "
                              f"(block rate {fps})  {wakes}")
                sys.stdout.flush()
    finally:
        stop_pulse(folder)


def feed_bursts(fifo, data, burst_ms, stop):
    """Writes raw stereo 16-bit `data` into the FIFO, looping: `burst_ms` of
    frames at a time once they have played (0: as fast as the pipe takes
    them, as an untimed player does)."""
    frame_bytes = 4
    chunk = max(1, RATE * burst_ms // 1000) if burst_ms else len(data) // frame_bytes
    frames = len(data) // frame_bytes
    try:
        with open(fifo, "wb", buffering=0) as f:
            start, sent = time.monotonic(), 0
            while not stop.is_set():
                at = sent % frames
                piece = data[at * frame_bytes:min(frames, at + chunk) * frame_bytes]
                if burst_ms:
                    delay = start + (sent + len(piece) // frame_bytes) / RATE - time.monotonic()
                    if delay > 0:
                        time.sleep(delay)
                f.write(piece)
                sent += len(piece) // frame_bytes
    except (BrokenPipeError, OSError):
        pass


class Relay:
    """Copies a writer's stream into the program's standard input as it
    comes, noting when each piece went in: (CLOCK_MONOTONIC ns just after
    the write, bytes so far).  A pipe between two pipes: the writer is held
    back as the program's own pipe would hold it, a piece later."""

    def __init__(self, source, sink):
        self.source, self.sink = source, sink  # a path (a FIFO, opened here) or a descriptor
        self.marks, self.head = [], b""
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            src = os.open(self.source, os.O_RDONLY) if isinstance(self.source, str) else self.source
            total = 0
            while True:
                piece = os.read(src, 65536)
                if not piece:
                    break
                if len(self.head) < 65536:
                    self.head += piece[:65536]
                view = memoryview(piece)
                while view:
                    view = view[os.write(self.sink, view):]
                total += len(piece)
                self.marks.append((time.monotonic_ns(), total))
        except OSError:
            pass  # the program or the writer ended

    def data_start(self, wav):
        """Where the sound begins: after a WAV stream's header."""
        if not wav:
            return 0
        at = self.head.find(b"data", 12)
        return at + 8 if at >= 0 else 44


def shown_times(stamps):
    """When each block was drawn, in order (the last field of WINSHIM_BENCH's
    latency and unchanged lines)."""
    try:
        with open(stamps) as f:
            return [int(line.split()[2]) for line in f if line.startswith(("latency ", "unchanged "))]
    except OSError:
        return []


def stream_lags(marks, start, shown, bytes_per_s, block_frames=256):
    """(when shown, lag in ms) for each block: from the moment the last byte
    of the writer's sound it records went into the program's pipe to the
    moment it was drawn.  Block k ends at the stream's (k + 1) blocks of
    sound at the opened 11025 Hz; a byte lost on the way would make the
    lags below read too high, never too low."""
    out, i = [], 0
    for k, at in enumerate(shown):
        end = start + (k + 1) * block_frames * bytes_per_s / RATE
        while i < len(marks) and marks[i][1] < end:
            i += 1
        if i == len(marks):
            break
        out.append((at, (at - marks[i][0]) / 1e6))
    return out


def burst_ms(marks, bytes_per_s):
    """The writer's usual burst, in ms of sound: the median of what came
    together (pieces the relay read less than 2 ms apart count as one)."""
    bursts, last_at, last_total = [], None, 0
    for at, total in marks:
        if last_at is not None and at - last_at < 2_000_000:
            bursts[-1] += total - last_total
        else:
            bursts.append(total - last_total)
        last_at, last_total = at, total
    return 1000.0 * percentile(bursts, 50) / bytes_per_s if bursts else 0.0


class StreamWriter:
    """A live writer as users run it: `argv` (a shell line) writing to
    standard output ("-" in `into`) or into a FIFO at a path (`into`, made
    by the bench unless `makes_fifo`), its sound raw or WAV at `rate` Hz,
    16-bit, `channels`.  `setup(work)` prepares what it needs and returns
    the shell line, or None when it cannot run here (a line says why)."""

    def __init__(self, name, setup, rate=44100, channels=2, wav=False, into="-", makes_fifo=False, feed=None,
                 real_time=True, settle=STEADY_FROM):
        self.name, self.setup, self.rate, self.channels, self.wav = name, setup, rate, channels, wav
        self.into, self.makes_fifo, self.feed, self.real_time = into, makes_fifo, feed, real_time
        self.settle = settle  # seconds from the start to the steady part

    def bytes_per_s(self):
        return self.rate * self.channels * 2

    def wavein(self, path):
        if self.wav:
            return f"file:{path}"
        return f"pcm:{path}@{self.rate}:16:{self.channels}"


def sox_tone(path, rate, seconds):
    """A 440/660 Hz tone at half scale, stereo 16-bit WAV, by sox."""
    subprocess.run(["sox", "-q", "-n", "-r", str(rate), "-c", "2", "-b", "16", path, "synth", str(seconds),
                    "sine", "440", "sine", "660", "vol", "0.5"], check=True)


class Mpd:
    """A private mpd whose only output is the README's `fifo` one, playing
    a tone in a loop; talked to over its own socket."""

    def __init__(self, work, fifo, tone):
        self.work, self.fifo, self.tone = work, fifo, tone
        self.sock = os.path.join(work, "mpd.sock")
        self.conf = os.path.join(work, "mpd.conf")
        with open(self.conf, "w") as f:
            f.write(f"""bind_to_address "{self.sock}"
zeroconf_enabled "no"
log_file "{work}/mpd.log"
audio_output {{
    type    "fifo"
    name    "Korvane"
    path    "{fifo}"
    format  "44100:16:2"
}}
""")
        self.proc = None

    def start(self):
        import socket
        self.proc = subprocess.Popen(["mpd", "--no-daemon", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                s = socket.socket(socket.AF_UNIX)
                s.connect(self.sock)
                break
            except OSError:
                time.sleep(0.05)
        else:
            raise RuntimeError("mpd did not start")
        f = s.makefile("rw")
        f.readline()  # OK MPD version
        for command in (f'add "file://{self.tone}"', "repeat 1", "play"):
            f.write(command + "\n")
            f.flush()
            reply = f.readline()
            if not reply.startswith("OK"):
                raise RuntimeError(f"mpd: {command}: {reply.strip()}")
        s.close()

    def stop(self):
        if self.proc:
            stop(self.proc)
            self.proc = None


def stream_writers(work, seconds):
    """Every writer, those whose tools are missing left out with a line."""
    total = seconds + 10
    have = {t: shutil.which(t) is not None for t in ("sox", "ffmpeg", "gst-launch-1.0", "mpd", "mpv", "parec",
                                                      "pacat", "pulseaudio")}
    tone = os.path.join(work, "tone-44100.wav")
    if have["sox"]:
        sox_tone(tone, 44100, total + 5)
    out = [StreamWriter(f"raw bursts of {ms} ms", None, rate=RATE, into="fifo", feed=ms) for ms in (5, 20, 50, 100)]
    out.append(StreamWriter("raw all at once (untimed)", None, rate=RATE, into="fifo", feed=0, real_time=False))
    missing = []

    def need(tools, writer):
        gone = [t for t in tools if not have[t]]
        if gone:
            missing.append(f"{writer.name}: {', '.join(gone)} not installed")
        else:
            out.append(writer)

    need(["sox"], StreamWriter("sox WAV stream (untimed)", lambda w: (
        f"sox -q -n -t wav -r {RATE} -e signed -b 16 -c 2 - synth {total} sine 440"), rate=RATE, wav=True,
        real_time=False))
    need(["ffmpeg"], StreamWriter("ffmpeg -re WAV stream", lambda w: (
        f"ffmpeg -nostdin -loglevel error -re -f lavfi -i sine=frequency=440:sample_rate=44100:duration={total} "
        f"-ac 2 -f wav -"), wav=True))
    need(["gst-launch-1.0"], StreamWriter("gst-launch live WAV stream", lambda w: (
        "gst-launch-1.0 -q audiotestsrc is-live=true freq=440 ! audio/x-raw,format=S16LE,rate=44100,channels=2 "
        "! wavenc ! fdsink fd=1"), wav=True))
    need(["gst-launch-1.0", "sox"], StreamWriter("gst-launch file WAV (untimed)", lambda w: (
        f"gst-launch-1.0 -q filesrc location={tone} ! wavparse ! audioconvert ! wavenc ! fdsink fd=1"), wav=True,
        real_time=False))
    need(["mpd", "sox"], StreamWriter("mpd fifo output", "mpd", into="fifo", makes_fifo=True))
    need(["mpv", "sox"], StreamWriter("mpv --ao=pcm (untimed)", lambda w: (
        f"mpv --no-config --really-quiet --no-video --loop-file=inf --ao=pcm --ao-pcm-file={w} "
        f"--ao-pcm-waveheader=no --audio-samplerate=44100 --audio-format=s16 --audio-channels=stereo {tone}"),
        into="fifo", real_time=False))
    # parec's default buffering hands over 2 s at a time, the first after
    # 2 s: its steady part starts once its second has come.
    need(["parec", "pacat", "pulseaudio", "sox"], StreamWriter("parec of a monitor", "parec", settle=5.0))
    return out, missing, tone


class StreamRun:
    """One writer running: started into `target` (a descriptor for standard
    output, or the FIFO's path), stopped by close()."""

    def __init__(self, writer, work, target, tone, data, pulse_env):
        self.procs, self.stop_feed, self.mpd, self.feeder = [], threading.Event(), None, None
        if writer.feed is not None:
            self.feeder = threading.Thread(target=feed_bursts, args=(target, data, writer.feed, self.stop_feed),
                                           daemon=True)
            self.feeder.start()
        elif writer.setup == "mpd":
            self.mpd = Mpd(work, target, tone)
            self.mpd.start()
        elif writer.setup == "parec":
            env = pulse_env
            self.procs.append(subprocess.Popen(["pacat", "--playback", "-d", "korvane_null", "--file-format=wav",
                                                tone], env=env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))
            self.procs.append(subprocess.Popen(["parec", "-d", "korvane_null.monitor", "--raw", "--format=s16le",
                                                "--rate=44100", "--channels=2"], env=env, stdout=target,
                                               stderr=subprocess.DEVNULL))
        else:
            line = writer.setup(target if isinstance(target, str) else "-")
            self.procs.append(subprocess.Popen(f"exec {line}", shell=True, stdout=target if not isinstance(
                target, str) else subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def close(self):
        self.stop_feed.set()
        if self.mpd:
            self.mpd.stop()
        for p in self.procs:
            stop(p)
        if self.feeder:
            self.feeder.join(timeout=2)


def fresh_fifo(path):
    if os.path.lexists(path):
        os.unlink(path)
    os.mkfifo(path)


def bench_streams(korvane, work, args):
    """Blocks a second from live writers, as users run them, each against a
    file of the same kind of tone in the same run; then each again through
    a relay that notes when each byte came, for the lag from a byte to its
    picture; then mpd stopped and started again."""
    print(f"== Live streams, stereo (block rate 43.07, a block 23.2 ms), {args.seconds} s each, beside a file: "
          f"source at the same time (frames/s from the steady part)")
    samples = tone_and_noise(2)
    wav = os.path.join(work, "streams-tone.wav")
    write_wav(wav, samples, 2)
    data = struct.pack(f"<{len(samples)}h", *samples)
    script = f"wait {args.seconds * 1000}\n"
    caps = {"WINSHIM_WAVEIN_CAPS": "channels=2"}
    beside = os.path.join(work, "file-side")
    os.makedirs(beside, exist_ok=True)
    writers, missing, tone = stream_writers(work, args.seconds)
    for line in missing:
        print(f"stream skipped: {line}")
    if args.writers:
        writers = [w for w in writers if re.search(args.writers, w.name)]
    pulse_folder, pulse_env = None, None
    if any(w.setup == "parec" for w in writers):
        pulse_folder, pulse_env = start_pulse(work)
    fifo = os.path.join(work, "stream.fifo")
    try:
        for w in writers:
            if args.lag_only:
                print(f"stream {w.name}")
                stream_lag(korvane, work, w, fifo, tone, data, pulse_env, args.seconds, caps)
                sys.stdout.flush()
                continue
            # As users run it: the program reads the writer's pipe or FIFO.
            if w.into == "fifo":
                if not w.makes_fifo:
                    fresh_fifo(fifo)
                elif os.path.lexists(fifo):
                    os.unlink(fifo)
                stdin, wavein = None, w.wavein(fifo)
                running = StreamRun(w, work, fifo, tone, data, pulse_env)
                if w.makes_fifo:
                    deadline = time.monotonic() + 5
                    while not os.path.exists(fifo) and time.monotonic() < deadline:
                        time.sleep(0.02)
            else:
                r, wfd = os.pipe()
                running = StreamRun(w, work, wfd, tone, data, pulse_env)
                os.close(wfd)
                stdin, wavein = r, w.wavein("-")
            try:
                (s_steady, _, _, _, s_wakes), (f_steady, _, _, _, f_wakes) = at_once(
                    lambda: whole_run(korvane, work, wavein, script, args.seconds, caps, stdin=stdin,
                                      on_start=lambda run: stdin is not None and os.close(stdin),
                                      steady_from=w.settle),
                    lambda: whole_run(korvane, beside, "file:" + wav, script, args.seconds, caps,
                                      steady_from=w.settle))
            finally:
                running.close()
            print(f"stream {w.name:<30} {s_wakes.fps():6.2f} frames/s  cpu {s_steady}")
            print(f"  file beside it                {f_wakes.fps():6.2f} frames/s  cpu {f_steady}")
            print(f"  stream {s_wakes}")
            sys.stdout.flush()
            stream_lag(korvane, work, w, fifo, tone, data, pulse_env, args.seconds, caps)
            sys.stdout.flush()
        if any(w.setup == "mpd" for w in writers):
            mpd_restart(korvane, work, fifo, tone, caps)
    finally:
        if pulse_folder:
            stop_pulse(pulse_folder)


def stream_lag(korvane, work, w, fifo, tone, data, pulse_env, seconds, caps):
    """The writer again, through a Relay into the program's standard input:
    the lag from a byte to its picture over the steady part, its median
    and 99th percentile, and the median of each third of the run (a lag
    that grows shows as thirds that climb)."""
    into_program_r, into_program_w = os.pipe()
    if w.into == "fifo":
        if not w.makes_fifo:
            fresh_fifo(fifo)
        elif os.path.lexists(fifo):
            os.unlink(fifo)
        running = StreamRun(w, work, fifo, tone, data, pulse_env)
        if w.makes_fifo:
            deadline = time.monotonic() + 5
            while not os.path.exists(fifo) and time.monotonic() < deadline:
                time.sleep(0.02)
        relay = Relay(fifo, into_program_w)
    else:
        r, wfd = os.pipe()
        running = StreamRun(w, work, wfd, tone, data, pulse_env)
        os.close(wfd)
        relay = Relay(r, into_program_w)
    stamps = os.path.join(work, "whole-run-stamps.txt")
    wavein = f"file:-" if w.wav else f"pcm:-@{w.rate}:16:{w.channels}"
    try:
        steady, _, _, _, wakes = whole_run(korvane, work, wavein, f"wait {seconds * 1000}\n", seconds, caps,
                                           stdin=into_program_r,
                                           on_start=lambda run: os.close(into_program_r), steady_from=w.settle)
    finally:
        running.close()
        os.close(into_program_w)
    relay.thread.join(timeout=5)
    shown = shown_times(stamps)
    lags = stream_lags(relay.marks, relay.data_start(w.wav), shown, w.bytes_per_s())
    if not lags:
        print(f"  lag: no block drawn ({len(shown)} shown, {len(relay.marks)} pieces relayed)")
        return
    t0 = lags[0][0]
    # The steady part, as for the CPU: from the writer's settling time after
    # the first picture to 1 s before the end.
    steady_lags = [ms for at, ms in lags if at - t0 >= w.settle * 1e9]
    steady_lags = steady_lags[:max(1, len(steady_lags) - int(43 * STEADY_BEFORE_END))]
    burst = burst_ms(relay.marks, w.bytes_per_s())
    thirds = [steady_lags[i * len(steady_lags) // 3:(i + 1) * len(steady_lags) // 3] for i in range(3)]
    thirds_text = " / ".join(f"{percentile(t, 50):6.1f}" if t else "   -  " for t in thirds)
    bound = f"   (bound burst + block + 20 ms: {burst + 23.2 + 20:6.1f} ms)" if w.real_time else "   (untimed)"
    print(f"  lag   median {percentile(steady_lags, 50):6.1f} ms   p99 {percentile(steady_lags, 99):6.1f} ms   "
          f"thirds {thirds_text} ms   burst {burst:6.1f} ms   {wakes.fps():6.2f} frames/s relayed{bound}")


def mpd_restart(korvane, work, fifo, tone, caps):
    """mpd stopped and started again while the program records its FIFO
    (mpd deletes the FIFO it made, and makes it again): how soon pictures
    come back, and how many blocks were drawn in the 5 s after."""
    if os.path.lexists(fifo):
        os.unlink(fifo)
    mpd = Mpd(work, fifo, tone)
    mpd.start()
    deadline = time.monotonic() + 5
    while not os.path.exists(fifo) and time.monotonic() < deadline:
        time.sleep(0.02)
    stamps = os.path.join(work, "mpd-restart-stamps.txt")
    env = korvane_env(work, f"pcm:{fifo}", "wait 30000\n", dict(caps, WINSHIM_BENCH=stamps))
    run = Run([korvane], env)
    try:
        time.sleep(4)
        before = len(shown_times(stamps))
        mpd.stop()
        gone = not os.path.lexists(fifo)
        time.sleep(1)
        mpd.start()
        back_at = time.monotonic_ns()
        time.sleep(5)
        after = shown_times(stamps)
    finally:
        mpd.stop()
        stop(run.proc)
    first = [t for t in after if t > back_at]
    come = f"{(first[0] - back_at) / 1e6:6.0f} ms" if first else "never"
    print(f"stream mpd restarted (FIFO {'deleted' if gone else 'kept'} and made again): {before} blocks before, "
          f"pictures again {come} after mpd played again, {len(first)} blocks in the 5 s after")


def bench_server(korvane, work, args):
    """Capture from the private PulseAudio's monitor while pacat plays the
    tone into its null sink (asking 10 ms of latency, and with its default
    buffering), beside a file of the same tone, both at once; then its sine
    source as the default input, alone."""
    if not shutil.which("pacat") or not shutil.which("pulseaudio"):
        print("== pacat or pulseaudio is not installed; server capture skipped")
        return
    print(f"== Capture from the sound server (monitor, the server's protocol) while pacat plays, beside a file: "
          f"source at the same time, stereo (block rate 43.07), {args.seconds} s each")
    samples = tone_and_noise(2, seconds=args.seconds + 10)
    wav = os.path.join(work, "server-tone.wav")
    write_wav(wav, samples, 2)
    raw = os.path.join(work, "server-tone.raw")
    with open(raw, "wb") as f:
        f.write(struct.pack(f"<{len(samples)}h", *samples))
    beside = os.path.join(work, "server-file-side")
    os.makedirs(beside, exist_ok=True)
    script = f"wait {args.seconds * 1000}\n"
    folder, penv = start_pulse(work)
    try:
        server = {"PULSE_SERVER": penv["PULSE_SERVER"], "WINSHIM_WAVEIN_CAPS": "channels=2"}
        for label, latency in (("10 ms player", ["--latency-msec=10"]), ("default player", [])):
            player = subprocess.Popen(["pacat", "--playback", "--raw", "--format=s16le", f"--rate={RATE}",
                                       "--channels=2", "-d", "korvane_null", *latency, raw], env=penv,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                (m_steady, _, _, _, m_wakes), (f_steady, _, _, _, f_wakes) = at_once(
                    lambda: whole_run(korvane, work, "monitor", script, args.seconds, server),
                    lambda: whole_run(korvane, beside, "file:" + wav, script, args.seconds, server))
            finally:
                player.terminate()
                player.wait()
            ratio = m_steady.sched / f_steady.sched if f_steady.sched > 0 else float("nan")
            print(f"server {label:<15} monitor cpu {m_steady}  {m_wakes}")
            print(f"server {label:<15} file    cpu {f_steady}  {f_wakes}")
            print(f"server {label:<15} ratio monitor/file {ratio:5.2f} (schedstat)")
        # The server's sine source (tests/pulse/), a timer-driven source
        # that hands over two seconds at a time, as the default input, mono.
        mono = dict(server, WINSHIM_WAVEIN_CAPS="channels=1")
        steady, _, _, _, wakes = whole_run(korvane, work, "default", script, args.seconds, mono)
        print(f"server sine source default cpu {steady}  {wakes}  (block rate 21.53)")
    finally:
        stop_pulse(folder)


# ---- the cost of a scale, against a floor that only puts the picture

def outer_size(korvane, work):
    """The main window's outer size at scale 1 (frame, caption and menu bar
    included), as the X server has it."""
    xvfb, display = start_xvfb()
    try:
        env = korvane_env(work, "demo", "wait 3000\n", {"DISPLAY": display})
        run = Run([korvane, "--no-settings"], env)
        try:
            for _ in range(100):
                time.sleep(0.05)
                out = subprocess.run(["xwininfo", "-display", display, "-name", "Korvane"], capture_output=True,
                                     text=True).stdout
                w, h = re.search(r"Width: (\d+)", out), re.search(r"Height: (\d+)", out)
                if w and h:
                    return int(w.group(1)), int(h.group(1))
            raise RuntimeError("Korvane's window did not show")
        finally:
            run.proc.terminate()
            run.finish()
    finally:
        stop(xvfb)


def bench_scale(korvane, work, args):
    floor = os.path.join(os.path.dirname(korvane), "bench", "present_floor")
    if not os.path.exists(floor) or not shutil.which("xwininfo"):
        print("== bench/present_floor (libxcb-shm) or xwininfo is missing; the scale run skipped")
        return
    ow, oh = outer_size(korvane, work)
    screen = (1920, 1080)  # where full screen is measured
    print(f"== The cost of a scale, {args.seconds} s a case: Korvane (demo source, stereo, sdl back end, each mode) "
          f"plus its X server, beside the floor: present_floor waking at the block rate (43.07/s) and putting "
          f"the whole {ow}x{oh} window times the scale by MIT-SHM, plus its X server; at the same time, each on a "
          f"private Xvfb of its own (2560x1600, full screen on {screen[0]}x{screen[1]}), run time from schedstat. "
          f"Full screen: both windows fill the screen and the picture is put at its scale in the middle")
    fit = max(1, min(screen[0] // ow, screen[1] // oh))
    cases = [(str(k), k, ["--scale", str(k)], "2560x1600", None) for k in (1, 2, 3, 4)]
    cases.append((f"full", fit, ["--fullscreen"], f"{screen[0]}x{screen[1]}", screen))
    modes = MODES if args.mode is None else [args.mode]
    for mode in modes:
        at_one = None
        for label, k, options, size, window in cases:
            def korvane_side():
                xvfb, display = start_xvfb(size)
                try:
                    env = korvane_env(work, "demo", f"wait {args.seconds * 1000}\n",
                                      {"WINSHIM_WAVEIN_CAPS": "channels=2", "DISPLAY": display,
                                       "WINSHIM_BENCH": os.path.join(work, "scale-stamps.txt")})
                    run = Run([korvane, "--no-settings", f"--mode={mode}", *options], env)
                    got = group_cpu({"korvane": run.proc.pid, "Xvfb": xvfb.pid}, run.start, args.seconds,
                                    os.path.join(work, "scale-stamps.txt"))
                    run.finish()
                    return got
                finally:
                    stop(xvfb)

            def floor_side():
                xvfb, display = start_xvfb(size)
                try:
                    argv = [floor, str(ow * k), str(oh * k)] + ([str(window[0]), str(window[1])] if window else [])
                    run = Run(argv, dict(os.environ, DISPLAY=display))
                    got = group_cpu({"floor": run.proc.pid, "Xvfb": xvfb.pid}, run.start, args.seconds)
                    run.proc.terminate()
                    run.finish()
                    return got
                finally:
                    stop(xvfb)

            (k_each, k_total, k_fps), (f_each, f_total, _) = at_once(korvane_side, floor_side)
            if label == "1":
                at_one = k_total
            ratio = k_total / f_total if f_total > 0 else float("nan")
            to_one = f"  {k_total / at_one:5.2f} x scale 1" if at_one and label != "1" else ""
            print(f"scale {label:<4} {mode:<12} korvane + X {group_line(k_each, k_total)} ({k_fps:5.2f} frames/s)  "
                  f"floor + X {group_line(f_each, f_total)}  ratio {ratio:5.2f}{to_one}")
            sys.stdout.flush()


BENCHES = {"modes": bench_modes, "startup": bench_startup, "cava": bench_cava, "idle": bench_idle,
           "latency": bench_latency, "desktop": bench_desktop, "fullscreen": bench_fullscreen,
           "click": bench_click, "streams": bench_streams, "server": bench_server, "scale": bench_scale}


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("korvane")
    p.add_argument("which", choices=list(BENCHES) + ["all"])
    p.add_argument("--seconds", type=int, default=None)
    p.add_argument("--runs", type=int, default=10)
    p.add_argument("--mode", choices=MODES, default=None, help="scale: only this mode")
    p.add_argument("--writers", default="", help="streams: only the writers whose name this regex finds")
    p.add_argument("--lag-only", action="store_true", help="streams: only the lag runs (a long run for drift)")
    args = p.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("no X display: run under xvfb-run (make bench-program does)")
    defaults = {"modes": 60, "cava": 30, "idle": 30, "latency": 30, "startup": 0, "desktop": 30, "fullscreen": 15,
                "click": 30, "streams": 15, "server": 20, "scale": 12}
    work = tempfile.mkdtemp(prefix="korvane-bench.")
    try:
        for name in (BENCHES if args.which == "all" else [args.which]):
            sub = argparse.Namespace(**vars(args))
            if sub.seconds is None:
                sub.seconds = defaults[name]
            BENCHES[name](os.path.abspath(args.korvane), work, sub)
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
