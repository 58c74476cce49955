#!/usr/bin/env python3
"""Memory and start-up of the file: source by the file's length.

Starts build/korvane on the headless screen in real time with file:FILE for
files of growing length (sparse WAV and RF64 files of 10 seconds to 10
hours, which take no disk, and FLAC files the benchmark makes with sox),
and for each prints how long after the start the first frame was drawn
(the program's first picture after it took back a recorded block, from the
platform's WINSHIM_BENCH timestamps) and the process's peak resident
memory.  Every length should give the same: the file is decoded as it
plays.

    bench/file_length_bench.py build/korvane [--keep DIR]
"""
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

RATE, CHANNELS, BYTES = 44100, 2, 2  # CD quality


def wav_header(frames):
    data = frames * CHANNELS * BYTES
    fmt = struct.pack("<HHIIHH", 1, CHANNELS, RATE, RATE * CHANNELS * BYTES, CHANNELS * BYTES, 16)
    return b"RIFF" + struct.pack("<I", 36 + data) + b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + \
        b"data" + struct.pack("<I", data)


def rf64_header(frames):
    """RF64: the sizes in a ds64 chunk, for files past 4 GiB."""
    data = frames * CHANNELS * BYTES
    fmt = struct.pack("<HHIIHH", 1, CHANNELS, RATE, RATE * CHANNELS * BYTES, CHANNELS * BYTES, 16)
    ds64 = struct.pack("<QQQI", 4 + 36 + 8 + 16 + 8 + data, data, frames, 0)
    return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + b"ds64" + struct.pack("<I", len(ds64)) + ds64 + \
        b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", 0xFFFFFFFF)


def sparse(path, header, frames):
    with open(path, "wb") as f:
        f.write(header)
        f.truncate(len(header) + frames * CHANNELS * BYTES)


def run(korvane, value, work):
    stamps = os.path.join(work, "stamps")
    if os.path.exists(stamps):
        os.remove(stamps)
    env = dict(os.environ, WINSHIM_VIDEO="headless", WINSHIM_WAVEIN=value, WINSHIM_BENCH=stamps)
    env.pop("WINSHIM_SCRIPT", None)
    start = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    p = subprocess.Popen([korvane], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    first = None
    done = None  # (status, usage) once it has ended
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        pid, status, usage = os.wait4(p.pid, os.WNOHANG)
        if pid != 0:
            done = (status, usage)
            break
        try:
            with open(stamps) as f:
                for line in f:
                    if line.startswith("first-frame "):
                        first = int(line.split()[1])
        except FileNotFoundError:
            pass
        if first is not None:
            break
        time.sleep(0.01)
    if done is None:
        time.sleep(0.5)  # half a second of playing, for the memory
        p.send_signal(signal.SIGTERM)
        _, status, usage = os.wait4(p.pid, 0)
    else:
        status, usage = done
    p.returncode = 0
    err = p.stderr.read().decode(errors="replace").strip()
    ms = (first - start) / 1e6 if first is not None else None
    return ms, usage.ru_maxrss / 1024.0, err


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    korvane = os.path.realpath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="korvane-lengths.")
    cases = []
    for label, seconds in (("10 s", 10), ("40 min", 2400), ("60 min", 3600), ("10 h", 36000)):
        frames = seconds * RATE
        if frames * CHANNELS * BYTES < 0xFFFFFFFF - 64:
            path = os.path.join(work, f"{seconds}.wav")
            sparse(path, wav_header(frames), frames)
            cases.append((f"WAV {label} (sparse)", "file:" + path))
        path = os.path.join(work, f"{seconds}.rf64.wav")
        sparse(path, rf64_header(frames), frames)
        cases.append((f"RF64 {label} (sparse)", "file:" + path))
    for label, seconds in (("10 s", 10), ("40 min", 2400)):
        path = os.path.join(work, f"{seconds}.flac")
        subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "2", "-b", "16", path, "synth", str(seconds),
                        "sine", "440"], check=True)
        cases.append((f"FLAC {label}", "file:" + path))
    cases.append(("/dev/zero (refused)", "file:/dev/zero"))
    print(f"{'file':28} {'first frame':>12} {'peak RSS':>10}")
    for name, value in cases:
        ms, rss, err = run(korvane, value, work)
        first = f"{ms:9.1f} ms" if ms is not None else "      none"
        print(f"{name:28} {first:>12} {rss:7.1f} MB" + (f"   ({err.splitlines()[-1]})" if ms is None and err else ""))
    for f in os.listdir(work):
        os.remove(os.path.join(work, f))
    os.rmdir(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
