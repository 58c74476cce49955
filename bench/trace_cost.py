#!/usr/bin/env python3
"""What a full trace costs a frame.

Runs build/korvane (or each binary given, to compare two builds) on the
headless screen with the demo signal for SECONDS of virtual time, which it
passes as fast as the machine allows, without a trace and with
WINSHIM_TRACE=gdi,user into a file, RUNS times each, and prints the median
wall time per drawn frame (frames counted from a winmm trace of the same
deterministic run) and the trace's lines per frame.

    bench/trace_cost.py build/korvane [OTHER_KORVANE...] [--seconds 20] [--runs 5]
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time


def run(korvane, work, seconds, trace):
    script = os.path.join(work, "run.script")
    with open(script, "w") as f:
        f.write(f"wait {seconds * 1000}\nmenu Exit/Exit\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith("WINSHIM_")}
    env.update(WINSHIM_VIDEO="headless", WINSHIM_WAVEIN="demo", WINSHIM_SCRIPT=script)
    out = os.path.join(work, "trace")
    if trace:
        env.update(WINSHIM_TRACE=trace, WINSHIM_TRACE_FILE=out)
    start = time.monotonic()
    subprocess.run([korvane], env=env, check=True, stdout=subprocess.DEVNULL)
    elapsed = time.monotonic() - start
    lines = 0
    if trace:
        with open(out, "rb") as f:
            lines = sum(1 for _ in f)
    return elapsed, out, lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("korvane", nargs="+")
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        _, out, _ = run(args.korvane[0], work, args.seconds, "winmm")
        with open(out) as f:
            frames = sum(1 for line in f if line.startswith("waveInAddBuffer("))
        for korvane in args.korvane:
            for trace in (None, "gdi,user"):
                times, lines = [], 0
                for _ in range(args.runs):
                    elapsed, _, lines = run(korvane, work, args.seconds, trace)
                    times.append(elapsed)
                per_frame = statistics.median(times) / frames * 1e3
                label = f"trace {trace} to a file" if trace else "no trace"
                extra = f", {lines / frames:.0f} lines/frame" if trace else ""
                print(f"{korvane}: {label}: {per_frame:.3f} ms/frame, {1e3 / per_frame:.0f} frames/s "
                      f"(median of {args.runs}, {frames} frames{extra})")


if __name__ == "__main__":
    main()
