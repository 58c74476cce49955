#!/usr/bin/env python3
"""The render's encoder module as the program loads it: only for --render.

  render_module_check.py PATH_TO_KORVANE PATH_TO_RENDER_SO

A run without --render maps none of FFmpeg's libraries (they are not among
the program's own, and nothing loads them); --render loads the module beside
the program, or, where none is there, the one in ../lib/korvane; a module
that is missing, not a library, or not an encoder module stops --render with
status 2 and one line naming it and why, before any file is made.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import wave

KORVANE = os.path.realpath(sys.argv[1])
MODULE = os.path.realpath(sys.argv[2])
FAILURES = []
# What only the encoder module brings in.
ENCODER_LIBRARIES = re.compile(r"^(render\.so$|libav(codec|format|util)\.|libswresample\.)")


def check(cond, what):
    if not cond:
        print("FAIL: " + what)
        FAILURES.append(what)
    return cond


def run(program, args, env=None, cwd=None):
    run_env = dict(os.environ)
    for name in ("WINSHIM_SCALE", "WINSHIM_TRACE", "WINSHIM_FAULTS"):
        run_env.pop(name, None)
    run_env.update(env or {})
    return subprocess.run([program, *args], env=run_env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, errors="backslashreplace", timeout=60)


def loaded(stderr):
    """The files the dynamic loader mapped, from LD_DEBUG=files."""
    return [m.group(1) for m in re.finditer(r"\bfile=(\S+) \[\d+\];\s+generating link map", stderr)]


def without_loader_lines(stderr):
    return "".join(line + "\n" for line in stderr.splitlines() if not re.match(r"\s*\d+:", line))


def short_wav(path):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(bytes(2 * 4410))


def plain_runs_load_no_encoder(work):
    needed = subprocess.run(["readelf", "-dW", KORVANE], stdout=subprocess.PIPE, text=True).stdout
    check("NEEDED" in needed, "readelf -d shows no NEEDED entries at all")
    for line in needed.splitlines():
        if "NEEDED" in line:
            library = re.search(r"\[(\S+)\]", line)
            check(not (library and ENCODER_LIBRARIES.search(library.group(1))),
                  "the program links an encoder library: " + line.strip())
    script = os.path.join(work, "short.script")
    with open(script, "w") as f:
        f.write("wait 200\nmenu Mode/Bar\nwait 200\n")
    for label, args, env in (("--version", ["--version"], {}),
                             ("a headless run", [], {"WINSHIM_VIDEO": "headless", "WINSHIM_WAVEIN": "demo",
                                                     "WINSHIM_SCRIPT": script})):
        ran = run(KORVANE, args, env={"LD_DEBUG": "files", **env})
        check(ran.returncode == 0, "%s: status %d, %s" % (label, ran.returncode, without_loader_lines(ran.stderr)))
        files = loaded(ran.stderr)
        check(len(files) > 5, "%s: LD_DEBUG=files named %d files" % (label, len(files)))
        encoder = [f for f in files if ENCODER_LIBRARIES.search(os.path.basename(f))]
        check(not encoder, "%s loaded %s" % (label, " ".join(encoder)))


def render_loads_the_module_beside(work):
    short_wav(os.path.join(work, "song.wav"))
    out = os.path.join(work, "song.mkv")
    ran = run(KORVANE, ["--render=" + out, os.path.join(work, "song.wav")], env={"LD_DEBUG": "files"})
    if not check(ran.returncode == 0, "--render: status %d, %s" % (ran.returncode, without_loader_lines(ran.stderr))):
        return
    files = loaded(ran.stderr)
    check(os.path.join(os.path.dirname(KORVANE), "render.so") in files, "--render did not load the module beside")
    check(any("libavcodec" in f for f in files), "--render loaded no libavcodec")
    check(os.path.getsize(out) > 0, "--render wrote an empty video")


# A copy of the program in WORK/bin, and what is put beside it or in
# WORK/lib/korvane, as an installed program finds it.
CASES = [
    # name, {path under work: contents (None: the real module)}, expected status, line's pattern
    ("installed", {"lib/korvane/render.so": None}, 0, None),
    ("beside_first", {"bin/render.so": None, "lib/korvane/render.so": b"not a library"}, 0, None),
    ("missing", {}, 2,
     r"korvane: --render: cannot load the encoder module {work}/lib/korvane/render\.so: "
     r"cannot open shared object file: No such file or directory\n"),
    ("not_a_library", {"bin/render.so": b"not a library, though named like one\n" * 40}, 2,
     r"korvane: --render: cannot load the encoder module {work}/bin/render\.so: invalid ELF header\n"),
    ("empty", {"lib/korvane/render.so": b""}, 2,
     r"korvane: --render: cannot load the encoder module {work}/lib/korvane/render\.so: file too short\n"),
    ("another_library", {"bin/render.so": "libz"}, 2,
     r"korvane: --render: cannot load the encoder module {work}/bin/render\.so: "
     r"undefined symbol: winshim_render_encoder_module\n"),
]


def a_system_library(stem):
    ldd = subprocess.run(["ldd", KORVANE], stdout=subprocess.PIPE, text=True).stdout
    for line in ldd.splitlines():
        m = re.search(r"=> (\S*/%s\.so\S*)" % stem, line)
        if m:
            return m.group(1)
    for d in ("/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib", "/lib"):
        for name in sorted(os.listdir(d)) if os.path.isdir(d) else ():
            if name.startswith(stem + ".so"):
                return os.path.join(d, name)
    return None


def where_the_module_is(work):
    short_wav(os.path.join(work, "song.wav"))
    for name, files, status, pattern in CASES:
        root = os.path.join(work, name)
        os.makedirs(os.path.join(root, "bin"))
        shutil.copy2(KORVANE, os.path.join(root, "bin", "korvane"))
        for path, contents in files.items():
            target = os.path.join(root, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if contents is None:
                shutil.copy2(MODULE, target)
            elif isinstance(contents, str):
                library = a_system_library(contents)
                if not check(library, "%s: no %s library found to stand in" % (name, contents)):
                    continue
                shutil.copy2(library, target)
            else:
                with open(target, "wb") as f:
                    f.write(contents)
        out_dir = os.path.join(root, "out")
        os.makedirs(out_dir)
        ran = run(os.path.join(root, "bin", "korvane"),
                  ["--render=" + os.path.join(out_dir, "song.mp4"), os.path.join(work, "song.wav")])
        check(ran.returncode == status, "%s: status %d, not %d: %s" % (name, ran.returncode, status, ran.stderr))
        if pattern:
            check(re.fullmatch(pattern.format(work=re.escape(root)), ran.stderr),
                  "%s: the line is %r" % (name, ran.stderr))
            check(os.listdir(out_dir) == [], "%s: left %s" % (name, os.listdir(out_dir)))
        else:
            check(os.listdir(out_dir) == ["song.mp4"], "%s: the folder holds %s" % (name, os.listdir(out_dir)))


def main():
    for case in (plain_runs_load_no_encoder, render_loads_the_module_beside, where_the_module_is):
        work = os.path.realpath(tempfile.mkdtemp(prefix="render-module-"))
        try:
            case(work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (0 if FAILURES else 1, 1 if FAILURES else 0))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
