#!/usr/bin/python3
# build/korvane on two monitors at 192 dpi: an X client of the Xwayland of a
# weston with two outputs of 1280 x 1024 side by side (its x11 back end on a
# private X server), the desktop saying Xft.dpi 192.  Each check prints PASS
# or FAIL with what it saw.  Exit status 0 when every check passed, 77 when
# weston, Xwayland or a tool is missing, 1 otherwise.
#
#   monitors_check.py PATH_TO_KORVANE
#
# What is checked:
#   scale_auto   --scale=auto reads Xft.dpi: the window is 1024 x 512
#   remembered   a remembered place on the second monitor is where the
#                window comes up; one off every monitor comes up on one
#   dialog       About, from the main window in the second monitor's
#                bottom-right corner, is asked for wholly on that monitor
#                (weston's window manager then puts it where it likes, on
#                the first monitor in every run)
#   fullscreen   F11 there fills that monitor, not the first
import os
import shutil
import subprocess
import sys
import time

from desktop_drive import Run, stop, wait_until, weston_xwayland  # first: it skips without python3-xlib
from Xlib import X, Xatom, display as xdisplay, error as xerror

KORVANE = os.path.realpath(sys.argv[1])
for tool in ("weston", "Xvfb", "Xwayland"):
    if not shutil.which(tool):
        print(f"SKIP: {tool} is not installed")
        sys.exit(77)

MONITORS = [(0, 0, 1280, 1024), (1280, 0, 1280, 1024)]  # weston lays its outputs out left to right
run = Run("two monitors", "korvane-monitors-")
check, start, finish, work = run.check, run.start, run.finish, run.work
DISPLAY = run.start_server()

runtime = os.path.join(work, "runtime")
os.mkdir(runtime, 0o700)
env = {k: v for k, v in os.environ.items() if not k.startswith("WINSHIM_") and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
env.update(XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(work, "config"))
os.makedirs(os.path.join(work, "config"))
with open(os.path.join(work, "config", "weston.ini"), "w") as ini:
    ini.write("[shell]\npanel-position=none\n")
weston = start("weston", ["weston", "--backend=x11-backend.so", "--socket=korvane-monitors", "--output-count=2",
                          "--width=1280", "--height=1024", "--idle-time=0", "--xwayland"], env=dict(env, DISPLAY=DISPLAY))


shown_on = wait_until(lambda: weston_xwayland(os.path.join(work, "weston.err")), timeout=10)
if not shown_on:
    print("SKIP: weston started no Xwayland")
    finish(77)
# weston starts Xwayland and its window manager when the first client
# connects: this one, which then says what the desktop's dpi is.
try:
    d = xdisplay.Display(shown_on)
except xerror.DisplayError:
    print("SKIP: weston's Xwayland does not answer")
    finish(77)
root = d.screen().root
root.change_property(d.intern_atom("RESOURCE_MANAGER"), Xatom.STRING, 8, b"Xft.dpi:\t192\n")
d.sync()
if not wait_until(lambda: "created wm" in open(os.path.join(work, "weston.err")).read(), timeout=10):
    print("SKIP: weston's Xwayland started no window manager")
    finish(77)
client_env = dict(env, DISPLAY=shown_on, SDL_VIDEODRIVER="x11", WINSHIM_WAVEIN="demo")
pid_atom = d.intern_atom("_NET_WM_PID")


def windows(pid):
    """(name, (x, y, width, height), window) of the process's windows shown."""
    found = []

    def visit(w, depth):
        try:
            children = w.query_tree().children
        except xerror.XError:
            return
        for c in children:
            try:
                p = c.get_full_property(pid_atom, X.AnyPropertyType)
                if p and p.value[0] == pid and c.get_attributes().map_state == X.IsViewable:
                    g, t = c.get_geometry(), c.translate_coords(root, 0, 0)
                    found.append((c.get_wm_name(), (-t.x, -t.y, g.width, g.height), c))
            except xerror.XError:
                pass
            if depth < 3:
                visit(c, depth + 1)

    visit(root, 1)
    return found


def named(pid, name, window=False):
    return next(((w if window else box) for n, box, w in windows(pid) if n == name), None)


def settled(pid, name, timeout=5):
    """Where the window is once it stops moving."""
    last, since = None, time.monotonic()
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        box = named(pid, name)
        if box != last:
            last, since = box, time.monotonic()
        elif box and time.monotonic() - since > 0.3:
            break
        time.sleep(0.05)
    return last


def inside(box, monitor):
    x, y, w, h = box
    mx, my, mw, mh = monitor
    return mx <= x and my <= y and x + w <= mx + mw and y + h <= my + mh


starts = 0


def korvane(position, script):
    global starts
    starts += 1
    home = os.path.join(work, f"korvane-{starts}")
    os.makedirs(os.path.join(home, "korvane"))
    with open(os.path.join(home, "korvane", "settings"), "w") as f:
        f.write(f"position={position[0]},{position[1]}\n")
    with open(os.path.join(home, "script"), "w") as f:
        f.write("\n".join(script) + "\n")
    return start(f"korvane-{starts}", [KORVANE, "--scale=auto"],
                 env=dict(client_env, XDG_CONFIG_HOME=home, WINSHIM_SCRIPT=os.path.join(home, "script")))


# In the second monitor's bottom-right corner: About, then F11.
p = korvane((2560 - 1024, 1024 - 512), ["wait 2000", "menu Help/About", "wait 1500", "key Enter", "wait 500",
                                        "key F11", "wait 2000", "close"])
wait_until(lambda: named(p.pid, "Korvane"), timeout=10)
main = settled(p.pid, "Korvane")
check("scale_auto", bool(main) and main[2:] == (1024, 512), f"the window {main}, for 1024 x 512")
check("remembered", bool(main) and main[:2] == (1536, 512), f"the window {main}, for (1536, 512)")
about = wait_until(lambda: named(p.pid, "About", window=True), timeout=5)
# Its WM_NORMAL_HINTS: flags, then the place asked for (x, y, as signed
# 32-bit numbers), then the size.
hints = about.get_full_property(Xatom.WM_NORMAL_HINTS, Xatom.WM_SIZE_HINTS) if about else None
box = named(p.pid, "About")
signed = lambda v: v - (1 << 32) if v >= 1 << 31 else v
asked = (signed(hints.value[1]), signed(hints.value[2])) + box[2:] if hints and box and len(hints.value) > 2 else None
check("dialog", bool(asked) and inside(asked, MONITORS[1]),
      f"About asked for at {asked}, the monitor {MONITORS[1]}; weston put it at {named(p.pid, 'About')}")
full = wait_until(lambda: named(p.pid, "Korvane") == MONITORS[1], timeout=5)
check("fullscreen", bool(full), f"F11: the window {named(p.pid, 'Korvane')}, the monitor {MONITORS[1]}")
try:
    status = p.wait(10)
except subprocess.TimeoutExpired:
    status = None
check("exit", status == 0, f"status {status}")
stop(p)

# A place off every monitor.
p = korvane((9000, 5000), ["wait 1500", "close"])
wait_until(lambda: named(p.pid, "Korvane"), timeout=10)
main = settled(p.pid, "Korvane")
check("remembered", bool(main) and any(inside(main, m) for m in MONITORS),
      f"remembered at (9000, 5000): the window {main}")
try:
    p.wait(10)
except subprocess.TimeoutExpired:
    stop(p)

run.summary()
finish(1 if run.failures else 0)
