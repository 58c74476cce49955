#!/usr/bin/env python3
"""build/korvane as a native Wayland client beside the same program on an
X server, both running at once over the same seconds:

    wayland_bench.py KORVANE [--seconds 16] [--scales 1,2] [--cores 2,3]

Each case starts two private Xvfb servers: one the X11 run draws on, one
that weston's x11 back end (its pixman renderer, so that weston itself
loads no GL driver) shows its output on.  Korvane runs once on each, the
demo source, pinned to a core of its own (--cores), at the window scale of
the case (WINSHIM_SCALE), and for `output2` at scale 1 on a weston output
at scale 2 (the program then draws at that density) beside X11 at scale 2.  Printed for each program: its
CPU over the steady part (utime + stime and the scheduler's run time, as in
program_bench.py), its wakes a second (voluntary context switches, every thread), its peak
RSS (VmHWM), and the GL, EGL and Mesa driver
libraries mapped into it (from /proc/PID/maps); for the servers their
CPU.  Then the ratio Wayland / X11 of the program's CPU.

Figures are printed, never judged: compare within one run.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_bench import (STEADY_BEFORE_END, STEADY_FROM, cpu_seconds, peak_rss_kb, run_ns,  # noqa: E402
                           start_xvfb, stop, switches)

# What a GL or Vulkan stack brings along: the dispatchers, Mesa's drivers
# and its LLVM.  (libgbm is not among them: SDL's library links it itself,
# for its KMS driver, and it is mapped in every run.)
GL_LIBRARY = re.compile(r"(libEGL|libGL|libGLES|_dri\.so|libgallium|libvulkan|libLLVM|libglapi|mesa)")


def gl_libraries(pid):
    found = set()
    try:
        with open(f"/proc/{pid}/maps") as f:
            for line in f:
                path = line.split()[-1] if len(line.split()) >= 6 else ""
                if GL_LIBRARY.search(os.path.basename(path)):
                    found.add(os.path.basename(path))
    except OSError:
        pass
    return sorted(found)


def wait_for(what, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if what():
            return True
        time.sleep(0.05)
    return False


class Measured:
    def __init__(self, name, proc):
        self.name, self.proc = name, proc


def case(korvane, work, name, scale, output_scale, args):
    """The X11 run at window scale `scale` times `output_scale`, the Wayland
    run at `scale` on an output at `output_scale`: the same pixels."""
    cores = args.cores.split(",")
    x_server, x_display = start_xvfb()
    w_server, w_display = start_xvfb()
    runtime = os.path.join(work, f"{name}.runtime")
    os.mkdir(runtime, 0o700)
    base = {k: v for k, v in os.environ.items()
            if not k.startswith("WINSHIM_") and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    base.update(XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(work, f"{name}.config"))
    os.makedirs(base["XDG_CONFIG_HOME"])
    with open(os.path.join(base["XDG_CONFIG_HOME"], "weston.ini"), "w") as ini:
        ini.write("[shell]\npanel-position=none\n")
    weston = subprocess.Popen(["weston", "--backend=x11-backend.so", "--use-pixman", "--socket=korvane-bench",
                               "--width=1200", "--height=900", f"--scale={output_scale}", "--idle-time=0"],
                              env=dict(base, DISPLAY=w_display), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    procs = []
    try:
        if not wait_for(lambda: os.path.exists(os.path.join(runtime, "korvane-bench")), 10):
            print(f"{name}: weston did not start")
            return
        time.sleep(0.5)
        script = os.path.join(work, f"{name}.script")
        with open(script, "w") as f:
            f.write(f"wait {args.seconds * 1000}\n")
        common = dict(base, WINSHIM_VIDEO="sdl", WINSHIM_WAVEIN="demo", WINSHIM_SCRIPT=script)
        x11 = subprocess.Popen(["taskset", "-c", cores[0], korvane],
                               env=dict(common, DISPLAY=x_display, SDL_VIDEODRIVER="x11",
                                        WINSHIM_SCALE=str(scale * output_scale)),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wl = subprocess.Popen(["taskset", "-c", cores[-1], korvane],
                              env=dict(common, WAYLAND_DISPLAY="korvane-bench", SDL_VIDEODRIVER="wayland",
                                       WINSHIM_SCALE=str(scale)),
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        procs = [x11, wl]
        start = time.monotonic()
        pids = {"x11": x11.pid, "wayland": wl.pid, "Xvfb": x_server.pid, "weston": weston.pid,
                "weston's Xvfb": w_server.pid}

        def sample():
            return ({k: run_ns(p) for k, p in pids.items()}, {k: cpu_seconds(p) for k, p in pids.items()},
                    time.monotonic(), {k: sum(switches(pids[k]).values()) for k in ("x11", "wayland")})

        time.sleep(max(0.0, start + STEADY_FROM - time.monotonic()))
        n0, c0, t0, w0 = sample()
        time.sleep(max(0.0, start + args.seconds - STEADY_BEFORE_END - time.monotonic()))
        n1, c1, t1, w1 = sample()
        rss = {k: peak_rss_kb(pids[k]) for k in ("x11", "wayland")}
        gl = {k: gl_libraries(pids[k]) for k in ("x11", "wayland")}
        sched = {k: 100.0 * (n1[k] - n0[k]) / 1e9 / (t1 - t0) for k in pids}
        stat = {k: 100.0 * (c1[k] - c0[k]) / (t1 - t0) for k in pids}
        label = f"{name} (scale {scale}, output scale {output_scale}; X11 at scale {scale * output_scale})"
        for k in ("x11", "wayland"):
            libs = ", ".join(gl[k]) if gl[k] else "none"
            print(f"{label} korvane {k:<7} cpu {stat[k]:6.3f} % (stat) {sched[k]:6.3f} % (schedstat)  "
                  f"wakes {(w1[k] - w0[k]) / (t1 - t0):5.1f}/s  peak RSS {rss[k] / 1024:5.1f} MB  GL libraries: {libs}")
        shown_by = sched["weston's Xvfb"]
        print(f"{label} servers: Xvfb {sched['Xvfb']:6.3f} %  weston {sched['weston']:6.3f} %  "
              f"weston's Xvfb {shown_by:6.3f} % (schedstat)")
        ratio = sched["wayland"] / sched["x11"] if sched["x11"] > 0 else float("nan")
        print(f"{label} ratio wayland/x11 {ratio:5.2f} (schedstat)")
        for p, k in ((x11, "x11"), (wl, "wayland")):
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
            err = p.stderr.read().decode(errors="replace").strip()
            if p.returncode != 0 or err:
                print(f"  ({k} ended with status {p.returncode}: {err[:300]})")
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        for p in (weston, w_server, x_server):
            stop(p)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("korvane")
    p.add_argument("--seconds", type=int, default=16)
    p.add_argument("--scales", default="1,2")
    p.add_argument("--cores", default="2,3", help="the X11 run's core, the Wayland run's core")
    args = p.parse_args()
    if not shutil.which("weston") or not shutil.which("Xvfb"):
        sys.exit("weston or Xvfb is not installed")
    print(f"== Native Wayland (weston, pixman) beside X11 (Xvfb), demo source, {args.seconds} s, "
          f"steady CPU from {STEADY_FROM:.0f} s to {STEADY_BEFORE_END:.0f} s before the end")
    work = tempfile.mkdtemp(prefix="korvane-wayland-bench.")
    try:
        for scale in [int(s) for s in args.scales.split(",")]:
            case(os.path.abspath(args.korvane), work, f"scale{scale}", scale, 1, args)
        case(os.path.abspath(args.korvane), work, "output2", 1, 2, args)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
