#!/usr/bin/python3
"""Files dropped on build/korvane's window on a private X server, as a file
manager drops them (the XDND protocol, played here by a source window of
the test's own): a sound file plays from then on (the oscilloscope's lines
leave the silent middle), anything else is named in one line on stderr and
the source stays.

    drop_check.py PATH_TO_KORVANE

Skips (77) without Xvfb or python3-xlib."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

try:
    from Xlib import X, Xatom, display
    from Xlib.protocol import event
except ImportError:
    print("SKIP: needs python3-xlib")
    sys.exit(77)

KORVANE = os.path.realpath(sys.argv[1])
if not shutil.which("Xvfb"):
    print("SKIP: needs Xvfb")
    sys.exit(77)

work = tempfile.mkdtemp()
failures = []
passes = 0


def check(ok, what):
    global passes
    if ok:
        passes += 1
    else:
        failures.append(what)
        print("FAIL:", what)


def loud_wav(path):
    rate = n = 11025
    data = bytes(0xF0 if i % 32 < 16 else 0x10 for i in range(n))
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + n) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 1, rate, rate, 1, 8) + b"data" + struct.pack("<I", n) + data)


def drop(d, target, path):
    """Drops `path` on window `target` as an XDND source does; True once
    the target said it is finished."""
    atom = d.intern_atom
    source = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    uri_list = atom("text/uri-list")
    selection = atom("XdndSelection")
    source.set_selection_owner(selection, X.CurrentTime)

    def send(name, data):
        e = event.ClientMessage(window=target, client_type=atom(name), data=(32, data))
        target.send_event(e, event_mask=0)
        d.flush()

    geometry = target.get_geometry()
    origin = target.translate_coords(d.screen().root, 0, 0)
    x, y = -origin.x + geometry.width // 2, -origin.y + geometry.height // 2
    send("XdndEnter", [source.id, 5 << 24, uri_list, 0, 0])
    send("XdndPosition", [source.id, 0, (x << 16) | y, X.CurrentTime, atom("XdndActionCopy")])
    deadline = time.time() + 5
    dropped = False
    while time.time() < deadline:
        while d.pending_events():
            e = d.next_event()
            if e.type == X.ClientMessage and e.client_type == atom("XdndStatus") and not dropped:
                send("XdndDrop", [source.id, 0, X.CurrentTime, 0, 0])
                dropped = True
            elif e.type == X.SelectionRequest:
                e.requestor.change_property(e.property, e.target, 8, ("file://" + path + "\r\n").encode())
                notify = event.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                               target=e.target, property=e.property)
                e.requestor.send_event(notify)
                d.flush()
            elif e.type == X.ClientMessage and e.client_type == atom("XdndFinished"):
                source.destroy()
                d.flush()
                return True
        time.sleep(0.02)
    source.destroy()
    return False


def find_window(d, name):
    for _ in range(100):
        for w in d.screen().root.query_tree().children:
            try:
                if w.get_wm_name() == name and w.get_attributes().map_state == X.IsViewable:
                    return w
            except Exception:
                pass
        time.sleep(0.1)
    return None


def lines_off_the_middle(trace_path, after):
    """LineTo calls of the oscilloscope off y = 100 in the trace's lines
    from `after` on."""
    with open(trace_path) as f:
        lines = f.read().splitlines()[after:]
    return sum(1 for line in lines if line.startswith("LineTo(hdc(window 1), ") and ", 100) = " not in line)


def eventually(seconds, test):
    """Whether test() comes true within `seconds`."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        if test():
            return True
        time.sleep(0.1)
    return test()


def count_lines(path):
    with open(path) as f:
        return len(f.read().splitlines())


read_fd, write_fd = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                        pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
os.close(write_fd)
number = os.read(read_fd, 16).decode().strip()
os.close(read_fd)
korvane = None
try:
    env = dict((k, v) for k, v in os.environ.items() if not k.startswith("WINSHIM_"))
    env["DISPLAY"] = ":" + number
    silence = os.path.join(work, "silence")
    with open(silence, "wb") as f:
        f.write(b"\x80" * 512 * 400)
    script = os.path.join(work, "script")
    with open(script, "w") as f:
        f.write("wait 30000\n")
    trace = os.path.join(work, "trace")
    env.update(WINSHIM_VIDEO="sdl", WINSHIM_WAVEIN="blocks:" + silence, WINSHIM_SCRIPT=script,
               WINSHIM_TRACE="gdi", WINSHIM_TRACE_FILE=trace)
    errors = open(os.path.join(work, "stderr"), "w+")
    korvane = subprocess.Popen([KORVANE, "--no-settings"], env=env, stderr=errors)
    d = display.Display(":" + number)
    main = find_window(d, "Korvane")
    check(main is not None, "no main window")
    if main is not None:
        time.sleep(0.5)
        # Not a sound file: named on stderr, and the silence goes on.
        notes = os.path.join(work, "notes.txt")
        with open(notes, "w") as f:
            f.write("shopping: milk, eggs\n")
        check(drop(d, main, notes), "the drop of a text file did not finish")

        def said_so():
            errors.seek(0)
            return errors.read().endswith("\n")
        eventually(5, said_so)
        time.sleep(0.5)  # and nothing more
        errors.seek(0)
        said = errors.read()
        check(said == "korvane: cannot play the dropped file " + notes + ": " + said.split(": ", 2)[-1] and
              said.count("\n") == 1 and notes in said, "stderr after the text file: %r" % said)
        check(lines_off_the_middle(trace, 0) <= 510, "the text file changed what is recorded")
        # A sound file: it plays.
        song = os.path.join(work, "song.wav")
        loud_wav(song)
        before = count_lines(trace)
        check(drop(d, main, song), "the drop of a sound file did not finish")
        check(eventually(5, lambda: lines_off_the_middle(trace, before) > 500), "the dropped sound file does not show")
finally:
    if korvane:
        korvane.terminate()
        status = korvane.wait(10)
        check(status == 0, "status %d" % status)
    xvfb.terminate()
    xvfb.wait()
    shutil.rmtree(work)
print("%d passed, %d failed" % (passes, len(failures)))
sys.exit(1 if failures else 0)
