#!/usr/bin/env python3
"""--render as a user sees it: build/korvane drawing a sound file into a video,
read back with ffprobe and ffmpeg (decoding, not the renderer's own code).

  render_check.py PATH_TO_KORVANE

Every video is short and most are at a low frame rate, so that the whole
check takes a few seconds.  Exits 77 (skipped) without ffprobe and ffmpeg.
"""
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

KORVANE = os.path.realpath(sys.argv[1])
FAILURES = []

# The device's block: 512 bytes of 11025 Hz 8-bit sound, mono or stereo.
DEVICE_RATE = 11025
BLOCK = 512


def fail(what):
    print("FAIL: " + what)
    FAILURES.append(what)


def check(cond, what):
    if not cond:
        fail(what)
    return cond


def write_wav(path, samples, rate=44100, channels=1):
    """16-bit WAV; `samples` are frames of `channels` values in [-1, 1]."""
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        flat = [v for frame in samples for v in (frame if channels > 1 else (frame,))]
        w.writeframes(struct.pack("<%dh" % len(flat), *(int(max(-1, min(1, v)) * 32767) for v in flat)))


def render(out, source, *options, env=None, stdin=None):
    run_env = dict(os.environ)
    run_env.pop("WINSHIM_SCALE", None)
    run_env.update(env or {})
    return subprocess.run([KORVANE, "--render=" + out, *options, source], env=run_env, stdin=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)


def probe(path):
    """Per stream: codec, frames counted by decoding, start and duration."""
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "stream=codec_type,codec_name,pix_fmt,width,height,nb_read_frames,start_time,"
                          "sample_rate,channels,duration:format=duration", "-of", "compact", path],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True).stdout
    streams, fmt = {}, {}
    for line in out.splitlines():
        kind, *fields = line.split("|")
        values = dict(f.split("=", 1) for f in fields if "=" in f)
        if kind == "stream":
            streams[values["codec_type"]] = values
        elif kind == "format":
            fmt = values
    return streams, fmt


def top_boxes(path):
    """An MP4's top-level box types, in order."""
    kinds = []
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        at = 0
        while at + 8 <= size:
            f.seek(at)
            length, kind = struct.unpack(">I4s", f.read(8))
            if length == 1:
                length = struct.unpack(">Q", f.read(8))[0]
            elif length == 0:
                length = size - at
            if length < 8:
                return kinds + ["(bad box)"]
            kinds.append(kind.decode("latin-1"))
            at += length
    return kinds


def decoded_frames(path, width, height):
    """Every video frame as RGB bytes."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-f", "rawvideo", "-pix_fmt",
                          "rgb24", "-"], stdout=subprocess.PIPE, check=True).stdout
    size = width * height * 3
    return [raw[i:i + size] for i in range(0, len(raw), size)]


def decoded_sound(path, rate):
    """The sound track, mono, as 16-bit values at `rate`."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-ac", "1", "-ar", str(rate), "-f",
                          "s16le", "-"], stdout=subprocess.PIPE, check=True).stdout
    return struct.unpack("<%dh" % (len(raw) // 2), raw)


def frame_time_us(n, fps, bytes_per_second):
    """When frame n is taken: n / fps plus one block, rounded up to the microsecond."""
    num = n * 1000000 * bytes_per_second + BLOCK * 1000000 * fps
    den = fps * bytes_per_second
    return -(-num // den)


def shot_at(work, source, ms, name):
    """The headless client area after `wait ms`, as the script takes it, as RGB."""
    png = os.path.join(work, name + ".png")
    script = os.path.join(work, name + ".script")
    with open(script, "w") as f:
        f.write("wait %d\nshot %s client\n" % (ms, png))
    env = dict(os.environ, WINSHIM_VIDEO="headless", WINSHIM_SCRIPT=script, WINSHIM_WAVEIN="file:" + source)
    subprocess.run([KORVANE], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    return subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          stdout=subprocess.PIPE, check=True).stdout


def leftovers(directory, keep):
    return sorted(set(os.listdir(directory)) - set(keep))


# ---- the cases

def containers(work):
    """Each container: its streams and codecs, exactly ceil(length × fps)
    frames, the video's and the sound's length."""
    source = os.path.join(work, "tone.wav")
    length_frames = 33075  # 0.75 s at 44.1 kHz
    write_wav(source, [(0.5 * math.sin(i / 9), 0.5 * math.sin(i / 13)) for i in range(length_frames)], channels=2)
    cases = [
        # out, options, video codec, pixel format, sound codec, sound rate
        ("a.mp4", [], "h264", "yuv420p", "aac", 44100),
        ("b.mkv", [], "h264", "yuv420p", "flac", 44100),
        ("c.mkv", ["--lossless", "--scale=1"], "ffv1", "bgr0", "flac", 44100),
        ("d.webm", [], "vp9", "yuv420p", "opus", 48000),
    ]
    fps = 12
    want_frames = -(-length_frames * fps // 44100)  # 9
    for out, options, vcodec, pix, acodec, arate in cases:
        path = os.path.join(work, out)
        r = render(path, source, "--fps=%d" % fps, *options)
        if not check(r.returncode == 0, "%s: status %d: %s" % (out, r.returncode, r.stderr.decode())):
            continue
        check(r.stderr == b"", "%s: stderr is not a terminal, yet: %r" % (out, r.stderr))
        streams, fmt = probe(path)
        v, a = streams.get("video", {}), streams.get("audio", {})
        check(v.get("codec_name") == vcodec and v.get("pix_fmt") == pix,
              "%s: video %s %s, not %s %s" % (out, v.get("codec_name"), v.get("pix_fmt"), vcodec, pix))
        scale = 1 if "--scale=1" in options else 2
        check(int(v.get("width", 0)) in (506 * scale, 506 * scale + 1) and int(v.get("height", 0)) in
              (212 * scale, 212 * scale + 1), "%s: %sx%s is not the client area at %d" %
              (out, v.get("width"), v.get("height"), scale))
        check(int(v.get("nb_read_frames", 0)) == want_frames,
              "%s: %s frames, not %d" % (out, v.get("nb_read_frames"), want_frames))
        check(a.get("codec_name") == acodec and int(a.get("sample_rate", 0)) == arate and a.get("channels") == "2",
              "%s: sound %s %s Hz %s channels" % (out, a.get("codec_name"), a.get("sample_rate"), a.get("channels")))
        check(abs(float(v.get("start_time", 1))) < 1e-3, "%s: the video starts at %s" % (out, v.get("start_time")))
        # The sound decodes to the file's length (AAC and Opus pad their last
        # packet; their start offset is dropped by the decoder).
        sound = decoded_sound(path, 44100)
        check(length_frames <= len(sound) <= length_frames + 2048,
              "%s: %d samples of sound, not %d" % (out, len(sound), length_frames))
        check(abs(float(fmt.get("duration", 0)) - want_frames / fps) < 0.06,
              "%s: lasts %s s, not %.3f" % (out, fmt.get("duration"), want_frames / fps))
        if out.endswith(".mp4"):
            # Each track's own length (Matroska keeps none), and one ordinary
            # file made of the fragments it was written in: one index, at the end.
            for kind, stream in (("video", v), ("audio", a)):
                check(abs(float(stream.get("duration", 0)) - want_frames / fps) < 0.06,
                      "%s: the %s lasts %s s" % (out, kind, stream.get("duration")))
            boxes = top_boxes(path)
            check(boxes[0] == "ftyp" and boxes[-1] == "moov" and boxes.count("moov") == 1 and "mdat" in boxes and
                  set(boxes) <= {"ftyp", "free", "mdat", "moov"}, "%s: its boxes are %s" % (out, boxes))
    check(leftovers(work, ["tone.wav"] + [c[0] for c in cases]) == [], "files left: %s" % leftovers(work, []))


def lossless_is_the_screen(work):
    """FFV1 at scale 1: each frame is the headless client area at the frame's
    moment, bit for bit (a script's `shot` after a wait to the same state)."""
    source = os.path.join(work, "song.wav")
    write_wav(source, [0.7 * math.sin(i / 7) * math.sin(i / 3000) if 2000 < i < 40000 else 0.0 for i in range(44100)])
    out = os.path.join(work, "song.mkv")
    fps = 10
    r = render(out, source, "--lossless", "--scale=1", "--fps=%d" % fps)
    if not check(r.returncode == 0, "lossless: status %d: %s" % (r.returncode, r.stderr.decode())):
        return
    streams, _ = probe(out)
    w, h = int(streams["video"]["width"]), int(streams["video"]["height"])
    frames = decoded_frames(out, w, h)
    check(len(frames) == fps, "lossless: %d frames, not %d" % (len(frames), fps))
    check(len(set(frames)) >= fps - 2, "lossless: the song's frames are alike; the comparison would show nothing")
    bytes_per_second = DEVICE_RATE  # mono, 8 bits
    compared = 0
    for n in range(len(frames)):
        t = frame_time_us(n, fps, bytes_per_second)
        ms = -(-t // 1000)
        # The same state a whole millisecond later only if no block is done
        # between the two moments (blocks are done at k × 512 / 11025 s).
        first_block_after = (t * DEVICE_RATE // (BLOCK * 1000000) + 1)
        if -(-first_block_after * BLOCK * 1000000 // DEVICE_RATE) <= ms * 1000:
            continue
        compared += 1
        check(frames[n] == shot_at(work, source, ms, "shot%d" % n), "lossless: frame %d differs from the screen" % n)
    check(compared >= 4, "lossless: only %d frames could be compared" % compared)


def click_in_sync(work):
    """A click at a known time: the first frame showing it is the one the rule
    gives, and the sound has it at its sample (FLAC) or within 1 ms."""
    rate = 44100
    # Early in block 15 (0.650 .. 0.697 s), where the oscilloscope shows it
    # (it draws a mono block's first 253 bytes), far from its ends.
    at = 4 * (14 * BLOCK + 100)
    samples = [0.0] * rate
    for i in range(220):  # 5 ms of 1 kHz from its crest: a click the pictures show
        samples[at + i] = 0.9 * math.cos(2 * math.pi * 1000 * i / rate)
    source = os.path.join(work, "click.wav")
    write_wav(source, samples, rate=rate)
    fps = 30
    block_done_us = -(-((at * DEVICE_RATE // rate) // BLOCK + 1) * BLOCK * 1000000 // DEVICE_RATE)
    want = next(n for n in range(1000) if frame_time_us(n, fps, DEVICE_RATE) >= block_done_us)
    for out, tolerance_s in (("click.mkv", 0), ("click.mp4", 0.001), ("click.webm", 0.001)):
        path = os.path.join(work, out)
        r = render(path, source, "--fps=%d" % fps, *(["--lossless", "--scale=1"] if out == "click.mkv" else []))
        if not check(r.returncode == 0, "%s: status %d: %s" % (out, r.returncode, r.stderr.decode())):
            continue
        streams, _ = probe(path)
        w, h = int(streams["video"]["width"]), int(streams["video"]["height"])
        frames = decoded_frames(path, w, h)

        def differs(a, b):
            return sum(abs(x - y) > 40 for x, y in zip(a, b)) > 20
        first = next((n for n in range(1, len(frames)) if differs(frames[n], frames[0])), None)
        check(first == want, "%s: the click shows first in frame %s, not %d" % (out, first, want))
        sound = decoded_sound(path, rate)
        onset = next((i for i in range(len(sound)) if abs(sound[i]) > 16384), -1)
        check(abs(onset - at) <= tolerance_s * rate, "%s: the click sounds at sample %d, not %d" % (out, onset, at))


def bad_input(work):
    """What cannot be used: status 2 and nothing left; a stream that ends
    early and a file of one sample: exactly their frames."""
    source = os.path.join(work, "s.wav")
    write_wav(source, [0.3 * math.sin(i / 5) for i in range(8820)])
    cases = [
        ("unknown ending", [os.path.join(work, "x.avi"), source], []),
        ("missing directory", [os.path.join(work, "no", "x.mp4"), source], []),
        ("lossless not .mkv", [os.path.join(work, "x.mp4"), source], ["--lossless"]),
        ("fps 0", [os.path.join(work, "x.mp4"), source], ["--fps=0"]),
        ("fps 241", [os.path.join(work, "x.mp4"), source], ["--fps=241"]),
        ("sound server", [os.path.join(work, "x.mp4"), "--input=monitor"], []),
        ("no file", [os.path.join(work, "x.mp4"), "--input=default"], []),
        ("unknown mode", [os.path.join(work, "x.mp4"), source], ["--mode=Waterfall"]),
        ("not a sound file", [os.path.join(work, "x.mp4"), os.path.join(work, "s.script")], []),
    ]
    with open(os.path.join(work, "s.script"), "w") as f:
        f.write("not sound\n")
    for name, (out, src), options in ((c[0], c[1], c[2]) for c in cases):
        r = render(out, src, *options)
        check(r.returncode == 2, "%s: status %d, not 2" % (name, r.returncode))
        check(r.stderr.count(b"\n") >= 1, "%s: no line says why" % name)
        check(leftovers(work, ["s.wav", "s.script"]) == [], "%s: left %s" % (name, leftovers(work, ["s.wav", "s.script"])))
    r = render(os.path.join(work, "x.mp4"), source, "--mode=Waterfall")
    check(b"Oscilloscope, Korvane, Folding, Sting, Bar" in r.stderr, "unknown mode: the modes are not listed")

    # A stream that ends before its header says, from a pipe.
    whole = os.path.join(work, "whole.wav")
    write_wav(whole, [0.3 * math.sin(i / 5) for i in range(44100)])
    with open(whole, "rb") as f:
        cut = f.read(44 + 2 * 10000)  # 10000 of its 44100 frames
    out = os.path.join(work, "early.mkv")
    r = subprocess.run([KORVANE, "--render=" + out, "--fps=20", "-"], input=cut, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60)
    if check(r.returncode == 0, "early end: status %d: %s" % (r.returncode, r.stderr.decode())):
        streams, _ = probe(out)
        check(int(streams["video"]["nb_read_frames"]) == -(-10000 * 20 // 44100),
              "early end: %s frames" % streams["video"]["nb_read_frames"])
        check(len(decoded_sound(out, 44100)) == 10000, "early end: not 10000 samples of sound")

    one = os.path.join(work, "one.wav")
    write_wav(one, [0.5])
    out = os.path.join(work, "one.mkv")
    r = render(out, one, "--lossless", "--scale=1")
    if check(r.returncode == 0, "one sample: status %d: %s" % (r.returncode, r.stderr.decode())):
        streams, _ = probe(out)
        check(streams["video"]["nb_read_frames"] == "1", "one sample: %s frames" % streams["video"]["nb_read_frames"])
        check(len(decoded_sound(out, 44100)) == 1, "one sample: the sound is not one sample")
    # In AAC too the sound is there, shorter than a millisecond as it is.
    out = os.path.join(work, "one.mp4")
    r = render(out, one)
    if check(r.returncode == 0, "one sample, .mp4: status %d: %s" % (r.returncode, r.stderr.decode())):
        check(len(decoded_sound(out, 44100)) >= 1, "one sample, .mp4: no sound")


def stopped_midway(work):
    """SIGINT and SIGTERM midway: 130 and 143, no new OUT and no partial file;
    an OUT that was there stays as it was until a render succeeds."""
    source = os.path.join(work, "long.wav")
    write_wav(source, [0.4 * math.sin(i / 11) for i in range(44100 * 60)])
    out = os.path.join(work, "out.mkv")
    with open(out, "wb") as f:
        f.write(b"the earlier video")
    for signo, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
        p = subprocess.Popen([KORVANE, "--render=" + out, source], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Midway: once the partial file has grown.
        deadline = time.time() + 20
        while time.time() < deadline:
            parts = [n for n in os.listdir(work) if n.endswith(".part")]
            if parts and os.path.getsize(os.path.join(work, parts[0])) > 100000:
                break
            time.sleep(0.05)
        p.send_signal(signo)
        check(p.wait(timeout=10) == status, "signal %d: status %s, not %d" % (signo, p.returncode, status))
        check(leftovers(work, ["long.wav", "out.mkv"]) == [], "signal %d: left %s" % (signo, leftovers(work, [])))
        with open(out, "rb") as f:
            check(f.read() == b"the earlier video", "signal %d: the earlier OUT was touched" % signo)
    short = os.path.join(work, "short.wav")
    write_wav(short, [0.4 * math.sin(i / 11) for i in range(4410)])
    r = render(out, short, "--fps=10")
    check(r.returncode == 0 and probe(out)[0].get("video", {}).get("codec_name") == "h264",
          "a render over an earlier OUT did not replace it")


def ten_hours(work):
    """A sparse 10-hour RF64 (silence, 6.4 GB that take no room): memory stays
    flat over its first minutes of video, and SIGINT then leaves no OUT."""
    rate, channels = 44100, 2
    frames = rate * 3600 * 10
    data = frames * channels * 2
    source = os.path.join(work, "ten.rf64")
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * 2, channels * 2, 16)
    ds64 = struct.pack("<QQQI", 4 + (8 + 28) + (8 + len(fmt)) + 8 + data, data, frames, 0)
    with open(source, "wb") as f:
        f.write(b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + b"ds64" + struct.pack("<I", len(ds64)) + ds64 +
                b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", 0xFFFFFFFF))
        f.truncate(f.tell() + data)
    out = os.path.join(work, "ten.mkv")
    p = subprocess.Popen([KORVANE, "--render=" + out, source], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def rss_kb():
        with open("/proc/%d/status" % p.pid) as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
    time.sleep(1.5)
    early = rss_kb()
    time.sleep(3)
    late = rss_kb()
    p.send_signal(signal.SIGINT)
    check(p.wait(timeout=10) == 130, "ten hours: status %s after SIGINT, not 130" % p.returncode)
    if os.environ.get("KORVANE_SANITIZED"):
        print("ten hours: memory not measured under a sanitizer (it keeps freed memory)")
    else:
        check(late - early < 2048, "ten hours: memory grew from %d to %d KB" % (early, late))
    check(leftovers(work, ["ten.rf64"]) == [], "ten hours: left %s" % leftovers(work, ["ten.rf64"]))


def full_disk(work):
    """A small file system filling up midway: status 1, a line saying so, no OUT."""
    if os.geteuid() != 0 or not shutil.which("mount"):
        print("skipped: a full disk needs a small tmpfs, which only root can mount")
        return
    small = os.path.join(work, "small")
    os.mkdir(small)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", small], stderr=subprocess.DEVNULL).returncode:
        print("skipped: no tmpfs could be mounted here")
        return
    try:
        source = os.path.join(work, "long.wav")
        write_wav(source, [0.4 * math.sin(i / 11) for i in range(44100 * 20)])
        r = render(os.path.join(small, "o.mp4"), source)
        check(r.returncode == 1, "full disk: status %d, not 1" % r.returncode)
        check(b"No space left on device" in r.stderr, "full disk: %r" % r.stderr)
        check(os.listdir(small) == [], "full disk: left %s" % os.listdir(small))
    finally:
        subprocess.run(["umount", small])


def mode_option(work):
    """--mode=NAME (any case) chooses the Mode menu's item once the window
    shows, as the script's `menu Mode/NAME` does, in a live window too."""
    source = os.path.join(work, "tone.wav")
    write_wav(source, [0.5 * math.sin(i / 9) for i in range(22050)])
    by_menu = os.path.join(work, "menu.png")
    by_option = os.path.join(work, "option.png")
    env = dict(os.environ, WINSHIM_VIDEO="headless", WINSHIM_WAVEIN="file:" + source)
    with open(os.path.join(work, "menu.script"), "w") as f:
        f.write("menu Mode/Bar\nwait 300\nshot %s client\n" % by_menu)
    with open(os.path.join(work, "option.script"), "w") as f:
        f.write("wait 300\nshot %s client\n" % by_option)
    subprocess.run([KORVANE], env=dict(env, WINSHIM_SCRIPT=os.path.join(work, "menu.script")), check=True)
    subprocess.run([KORVANE, "--mode=bAR"], env=dict(env, WINSHIM_SCRIPT=os.path.join(work, "option.script")),
                   check=True)
    with open(by_menu, "rb") as a, open(by_option, "rb") as b:
        check(a.read() == b.read(), "--mode=bAR does not show what `menu Mode/Bar` does")
    # And in a render: the Bar picture is not the oscilloscope's.
    osc, bar = os.path.join(work, "osc.mkv"), os.path.join(work, "bar.mkv")
    render(osc, source, "--lossless", "--scale=1", "--fps=4")
    render(bar, source, "--lossless", "--scale=1", "--fps=4", "--mode=Bar")
    w, h = 506, 212
    check(decoded_frames(osc, w, h)[-1] != decoded_frames(bar, w, h)[-1], "--mode=Bar renders the oscilloscope")


def main():
    if not shutil.which("ffprobe") or not shutil.which("ffmpeg"):
        print("skipped: ffprobe and ffmpeg are needed to read the videos back")
        return 77
    for case in (containers, lossless_is_the_screen, click_in_sync, bad_input, stopped_midway, ten_hours, full_disk,
                 mode_option):
        work = tempfile.mkdtemp(prefix="render-")
        try:
            started = time.time()
            case(work)
            print("%s: %.1f s" % (case.__name__, time.time() - started))
        finally:
            subprocess.run(["umount", os.path.join(work, "small")], stderr=subprocess.DEVNULL)
            shutil.rmtree(work, ignore_errors=True)
    print("%d failures" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
