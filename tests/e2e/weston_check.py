#!/usr/bin/python3
# build/korvane as a native Wayland client (no XWayland) of weston, whose
# x11 back end shows its output on a private X server: the pointer and keys
# go to weston through XTEST, and what it shows is read back from the X
# server.
#
#   weston_check.py wayland|xwayland PATH_TO_KORVANE
#
# wayland: Korvane as a native Wayland client; xwayland: as an X client of
# the Xwayland server weston starts (its window manager is weston's own).
#
# Checks: the window appears; (xwayland) Xwayland has the pointer where
# weston shows it; each menu opens and closes; both dialogs open and close;
# a caption drag moves the window (weston does the moving) and the Mode
# menu then opens under its title; (wayland) no GL or EGL library nor any
# Mesa driver is mapped into the program, and F11 fills weston's output
# with the picture at scale 2, centred on black, pixel for pixel, and F11
# again brings the window back, and a text file dragged from another
# native client (drag_source.py, with PyQt5 and Qt's wayland plugin; said
# and passed over without them) and dropped on the window reaches it (it
# is named as a file that cannot play); (xwayland) the minimize box leaves the
# window shown and drawn, as nothing iconifies it; Exit ends the program
# with status 0; (wayland) a second run with the protocol logged: the
# windows say their fixed size, and About has the main window for its
# parent.  The last line is the CPU and memory of
# Korvane and of weston.  Exit status 0 when all passed, 77 when weston or a
# tool is missing, 1 otherwise.
import os
import re
import shutil
import subprocess
import sys
import time

from desktop_drive import Run, XTest, stop, usage, wait_until, weston_xwayland  # first: it skips without python3-xlib
from Xlib import X, display as xdisplay

MODE, KORVANE = sys.argv[1], os.path.realpath(sys.argv[2])
if not shutil.which("weston") or not shutil.which("Xvfb"):
    print("SKIP: weston or Xvfb is not installed")
    sys.exit(77)
if MODE == "xwayland" and not shutil.which("Xwayland"):
    print("SKIP: Xwayland is not installed")
    sys.exit(77)

NAVY, FACE = 0x000080, 0xc0c0c0
run = Run(f"weston {MODE}", "korvane-weston-", keep_stdout=True)
check, start, finish, work = run.check, run.start, run.finish, run.work

DISPLAY = run.start_server()
d = xdisplay.Display(DISPLAY)
root = d.screen().root
xt = XTest(d, tap_pause=0.1, click_pauses=(0.1, 0.05, 0.3))
move, button, key, tap, click = xt.move, xt.button, xt.key, xt.tap, xt.click

runtime = os.path.join(work, "runtime")
os.mkdir(runtime, 0o700)
env = {k: v for k, v in os.environ.items() if not k.startswith("WINSHIM_") and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
env.update(XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(work, "config"))
# No panel: a click that weston takes before it has seen the pointer move
# (it can lag behind XTEST on a loaded machine) lands at 0,0, where the
# panel's launcher would start a terminal over everything.
os.makedirs(os.path.join(work, "config"))
with open(os.path.join(work, "config", "weston.ini"), "w") as ini:
    ini.write("[shell]\npanel-position=none\n")
# The pointer outside weston's window when it appears: weston takes the
# pointer only from its entering the window, and Xvfb starts it at the
# screen's centre, where the window then comes up over it (weston's
# pointer then stays at 0,0 whatever XTEST does, in most runs).
move(1250, 1000)
weston = start("weston", ["weston", "--backend=x11-backend.so", "--socket=korvane-test", "--width=1200",
                          "--height=900", "--idle-time=0"] + (["--xwayland"] if MODE == "xwayland" else []),
               env=dict(env, DISPLAY=DISPLAY))
if not wait_until(lambda: os.path.exists(os.path.join(runtime, "korvane-test")), timeout=10):
    print("SKIP: weston did not start")
    finish(77)
time.sleep(1.0)


def screen():
    img = root.get_image(0, 0, 1200, 900, X.ZPixmap, 0xffffffff)
    data = bytes(img.data)
    # Every pixel as 0xRRGGBB, the pad byte cleared.
    px = lambda x, y: int.from_bytes(data[(y * 1200 + x) * 4:(y * 1200 + x) * 4 + 3], "little")
    px.data = data
    return px


def captions(px):
    """Top-left corners of the active captions (navy runs of 100 pixels and more) on the screen."""
    data = px.data
    row = 1200 * 4
    navy = b"".join([b"\x80\x00\x00" + bytes([data[3]])] * 100)
    found = []
    at = data.find(navy)
    while at >= 0:
        if at % 4 == 0:
            y, x = divmod(at // 4, 1200)
            if (x == 0 or px(x - 1, y) != NAVY) and (y == 0 or px(x + 50, y - 1) != NAVY):
                found.append((x, y))
            at = data.find(navy, (y + 1) * row)
        else:
            at = data.find(navy, at + 1)
    return found


def main_window():
    c = captions(screen())
    return (c[0][0] - 3, c[0][1] - 3) if len(c) == 1 else None


t0 = time.monotonic()
if MODE == "xwayland":
    shown_on = wait_until(lambda: weston_xwayland(os.path.join(work, "weston.err")), timeout=10)
    if not shown_on:
        print("SKIP: weston started no Xwayland")
        finish(77)
    client_env = dict(env, DISPLAY=shown_on, SDL_VIDEODRIVER="x11")
    # weston starts Xwayland, and its window manager after it, only when
    # the first client connects: one that has come and gone first, so that
    # Korvane's window is managed from the start in every run (a window
    # mapped before the window manager came is framed later, at a moment
    # each run has elsewhere).
    try:
        subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=client_env, capture_output=True, timeout=20)
    except subprocess.TimeoutExpired:
        pass
    if not wait_until(lambda: "created wm" in open(os.path.join(work, "weston.err")).read(), timeout=10):
        print("SKIP: weston's Xwayland started no window manager")
        finish(77)
else:
    # In a sanitizer build: what SDL's Wayland video still holds at exit is
    # its own (the stacks end in libSDL2); leaks are checked in the X11
    # runs, which do not load it.
    client_env = dict(env, WAYLAND_DISPLAY="korvane-test", SDL_VIDEODRIVER="wayland",
                      LSAN_OPTIONS="detect_leaks=0:" + env.get("LSAN_OPTIONS", ""))
korvane = start("korvane", [KORVANE, "--input=demo"], env=client_env)
at = wait_until(main_window, timeout=10, step=0.2)
check("window", at is not None, f"at {at}")
if not at:
    print(open(os.path.join(work, "korvane.err")).read())
    finish(1)
x, y = at
time.sleep(1.0)  # the window's first pictures and the pointer's first entry
if MODE == "xwayland":
    # The pointer reaches the X clients only once weston has sent it into
    # the Xwayland surface: moved there until Xwayland has it where sent.
    def xwayland_pointer():
        out = subprocess.run(["xdotool", "getmouselocation"], env=client_env, capture_output=True, text=True).stdout
        fields = dict(f.split(":", 1) for f in out.split() if ":" in f)
        return int(fields.get("x", -1)), int(fields.get("y", -1))
    steps = 0

    def pointer_arrives():
        global steps
        steps += 1
        target = (x + 250 + steps % 7, y + 150)
        if steps > 1:
            move(1250, 1000)  # out of weston's window, to enter it again
            time.sleep(0.05)
        move(*target)
        time.sleep(0.1)
        return xwayland_pointer() == target
    arrived = wait_until(pointer_arrives, timeout=5, step=0.1)
    check("pointer", arrived, f"Xwayland has the pointer where weston shows it after {steps} moves"
          if arrived else f"after {steps} moves over the window Xwayland has it at {xwayland_pointer()}")

# The titles of the bar (Exit, Mode, Help), and what each pop-up covers.
TITLES = [(20, 31), (50, 31), (88, 31)]
for i, (tx, ty) in enumerate(TITLES):

    def shows_menu():
        px = screen()
        return px(x + tx - 10, y + 48) == FACE and px(x + tx - 10, y + 50) == FACE

    # The first click of the run may reach weston before the pointer does;
    # once one has opened the menu, every later one must at once.
    for attempt in range(3 if i == 0 else 1):
        click(x + tx, y + ty)
        opened = wait_until(shows_menu, timeout=2)
        if opened:
            break
    tap("Escape")
    tap("Escape")
    closed = wait_until(lambda: not shows_menu(), timeout=2)
    check("menus", opened and closed, f"menu {i}: opened {opened}, closed {closed}")

for letter, name in (("a", "About"), ("d", "Device information")):
    xt.alt_tap("h")
    tap(letter)
    two = wait_until(lambda: len(captions(screen())) == 1 and main_window() != (x, y), timeout=3)
    check("dialogs", bool(two), f"{name} opens (the dialog's caption is the active one)")
    tap("Return")
    back = wait_until(lambda: main_window() == (x, y), timeout=3)
    check("dialogs", bool(back), f"{name} closes with Enter")

# The caption drag: weston moves the window.
move(x + 250, y + 10)
time.sleep(0.1)
button(True)
time.sleep(0.1)
for i in range(1, 13):
    move(x + 250 + 120 * i / 12, y + 10 + 90 * i / 12)
    time.sleep(0.03)
button(False)
time.sleep(0.4)
moved = main_window()
check("drag", moved == (x + 120, y + 90), f"window at {moved}, for {(x + 120, y + 90)}")
if moved:
    x, y = moved
    click(x + TITLES[1][0], y + TITLES[1][1])
    opened = wait_until(lambda: screen()(x + 40, y + 60) == FACE, timeout=2)
    where = ""
    if not opened:
        # Where it opened instead: under the title as it was before the drag?
        px = screen()
        where = f": not there; under the title's place before the drag: {px(at[0] + 40, at[1] + 60) == FACE}"
    check("drag", opened, "the Mode menu opens under its title after the drag" + where)
    tap("Escape")
    tap("Escape")

if MODE == "wayland":
    # The pictures go to weston through shared memory: no GL stack, no
    # driver.
    gl = re.compile(r"(libEGL|libGL|libGLES|_dri\.so|libgallium|libvulkan|libLLVM|libglapi|mesa)")
    with open(f"/proc/{korvane.pid}/maps") as f:
        mapped = sorted({os.path.basename(line.split()[-1]) for line in f
                         if len(line.split()) >= 6 and gl.search(os.path.basename(line.split()[-1]))})
    check("no_gl", not mapped, "no GL library or driver mapped" if not mapped else f"mapped: {', '.join(mapped)}")

    # Full screen: 512 x 256 at scale 2 (the largest whole one that fits
    # 1200 x 900) in the middle of the output, on black.
    fx, fy = (1200 - 1024) // 2, (900 - 512) // 2
    tap("F11")

    def filled():
        px = screen()
        c = captions(px)
        # (The caption's text at scale 2 leaves navy runs of its own.)
        return px if c[:1] == [(fx + 6, fy + 6)] and px(5, 5) == 0 and px(1195, 895) == 0 else None
    px = wait_until(filled, timeout=4)
    check("fullscreen", bool(px), "F11: the window at scale 2 in the middle of the output, on black" if px
          else f"F11: the active caption at {captions(screen())}, for {[(fx + 6, fy + 6)]}")
    if px:
        # Each pixel of the caption's bar a 2 x 2 block: its rows in pairs.
        rows = [px.data[((fy + 6 + r) * 1200 + fx) * 4:((fy + 6 + r) * 1200 + fx + 1024) * 4] for r in range(36)]
        blocks = all(rows[2 * i] == rows[2 * i + 1] for i in range(18)) and \
            all(px(fx + 2 * i, fy + 20) == px(fx + 2 * i + 1, fy + 20) for i in range(512))
        check("fullscreen", blocks, "every pixel of the caption a 2 x 2 block")
    tap("F11")
    back = wait_until(lambda: main_window() is not None and screen()(5, 5) != 0, timeout=4)
    check("fullscreen", bool(back), f"F11 again: the window back at 512 x 256 at {main_window()}")

if MODE == "wayland":
    # A file dropped on the window by another native Wayland client (a
    # drag from tests/e2e/drag_source.py, a Qt window): a text file, which
    # Korvane names on stderr as one it cannot play.
    notes = os.path.join(work, "notes.txt")
    with open(notes, "w") as f:
        f.write("not a sound\n")
    source = start("drag_source", [os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py"), notes],
                   env=dict(client_env, QT_QPA_PLATFORM="wayland"))

    def magenta():
        """The drag source's window on the screen: its middle."""
        px = screen()
        run = (b"\xff\x00\xff" + bytes([px.data[3]])) * 150
        i = px.data.find(run)
        while i >= 0 and i % 4:
            i = px.data.find(run, i + 1)
        if i < 0:
            return None
        y0, x0 = divmod(i // 4, 1200)
        return (x0 + 100, y0 + 70)
    middle = wait_until(lambda: magenta() if source.poll() is None else "ended", timeout=10, step=0.2)
    if middle in (None, "ended"):
        print(f"SKIP: weston wayland drop: the drag source did not show (PyQt5 with Qt's wayland plugin): "
              f"{open(os.path.join(work, 'drag_source.err')).read()[-300:]}")
    else:
        x, y = main_window() or (x, y)
        # Korvane's client area, where the source does not cover it.
        target = next(((tx, ty) for tx, ty in ((x + 256, y + 150), (x + 60, y + 200), (x + 450, y + 200))
                       if not (abs(tx - middle[0]) < 110 and abs(ty - middle[1]) < 85)), (x + 256, y + 150))
        move(*middle)
        time.sleep(0.2)
        button(True)
        time.sleep(0.2)
        for i in range(1, 21):
            move(middle[0] + (target[0] - middle[0]) * i // 20, middle[1] + (target[1] - middle[1]) * i // 20)
            time.sleep(0.03)
        time.sleep(0.3)
        button(False)
        said = wait_until(lambda: "cannot play the dropped file " + notes in open(os.path.join(work, "korvane.err")).read(),
                          timeout=5)
        check("drop", bool(said), "a file dropped by another Wayland client reaches the window" if said else
              f"nothing said of the drop; the source: {open(os.path.join(work, 'drag_source.out')).read().strip()}")
        stop(source)
        # The keys back to Korvane (the press gave them to the source).
        time.sleep(0.3)
        click(x + 250, y + 10)
        time.sleep(0.3)

if MODE == "xwayland":
    # The minimize box (40 pixels from the caption's right): weston's window
    # manager does not iconify X clients, so the window stays where it was,
    # shown and drawn, until the desktop says otherwise (WM_STATE Iconic).
    def wm_state():
        ids = subprocess.run(["xdotool", "search", "--name", "^Korvane$"], env=client_env, capture_output=True,
                             text=True).stdout.split()
        out = subprocess.run(["xprop", "-id", ids[0], "WM_STATE"], env=client_env, capture_output=True,
                             text=True).stdout if ids else ""
        return out.split("window state:")[-1].split()[0] if "window state:" in out else None
    click(x + 481, y + 12)
    time.sleep(0.5)
    state = wm_state()
    if state == "Iconic":
        check("minimize", main_window() is None, "iconified by the desktop: off the screen")
    else:
        # The client area as weston shows it; the demo's sound has quiet
        # stretches whose picture stands still, so a change within 6 s.
        client = lambda: b"".join(screen().data[((y + 60 + r) * 1200 + x + 10) * 4:((y + 60 + r) * 1200 + x + 490) * 4]
                                  for r in range(180))
        first = client()
        check("minimize", main_window() == (x, y), f"WM_STATE {state}: the window stays where it was")
        check("minimize", wait_until(lambda: client() != first, timeout=6), "the picture goes on moving on the screen")

cpu, mem = usage(korvane.pid)
wcpu, wmem = usage(weston.pid)
elapsed = time.monotonic() - t0
xt.exit_korvane(run, korvane)

if MODE == "wayland":
    # What the window tells the compositor, as the protocol's log shows
    # it: a fixed size (a tiling compositor then floats the window rather
    # than stretching it), and About's parent (so that it stays with the
    # window, and the keys with it).
    script = os.path.join(work, "about.script")
    with open(script, "w") as f:
        f.write("wait 1000\nkey Alt+H\nkey A\nwait 800\nkey Enter\nwait 300\n")
    logged = start("logged", [KORVANE, "--input=demo"], env=dict(client_env, WAYLAND_DEBUG="1", WINSHIM_SCRIPT=script))
    try:
        logged.wait(20)
    except subprocess.TimeoutExpired:
        stop(logged)
    log = open(os.path.join(work, "logged.err")).read()
    toplevels = {}
    for line in log.splitlines():
        if ".set_title(" in line and "xdg_toplevel@" in line:
            toplevels[line.split("set_title(")[1].rstrip(")")] = line.split("xdg_toplevel@")[1].split(".")[0]
    main_id, about_id = toplevels.get('"Korvane"'), toplevels.get('"About"')
    sized = lambda id, w, h: f"xdg_toplevel@{id}.set_min_size({w}, {h})" in log and \
        f"xdg_toplevel@{id}.set_max_size({w}, {h})" in log
    check("fixed_size", bool(main_id) and sized(main_id, 512, 256), "the main window's minimum and maximum size 512x256")
    check("fixed_size", bool(about_id) and f"xdg_toplevel@{about_id}.set_max_size(" in log, "About's fixed size")
    check("dialog_parent", bool(about_id) and f"xdg_toplevel@{about_id}.set_parent(xdg_toplevel@{main_id})" in log,
          f"About (xdg_toplevel@{about_id}) has the main window (xdg_toplevel@{main_id}) for its parent")
    check("exit", logged.returncode == 0, f"the script's run ends with status {logged.returncode}")

    # At an output scale of 2 the window is drawn at the output's scale, each
    # pixel a 2 x 2 block: the caption's text is navy and white only, not
    # the blend of a picture the compositor enlarged.
    hidpi = start("weston2", ["weston", "--backend=x11-backend.so", "--socket=korvane-test2", "--width=600",
                              "--height=450", "--scale=2", "--idle-time=0"], env=dict(env, DISPLAY=DISPLAY))
    if wait_until(lambda: os.path.exists(os.path.join(runtime, "korvane-test2")), timeout=10):
        time.sleep(1.0)
        with open(script, "w") as f:
            f.write("wait 3000\n")
        sharp = start("sharp", [KORVANE, "--input=demo"],
                      env=dict(client_env, WAYLAND_DISPLAY="korvane-test2", WINSHIM_SCRIPT=script))
        time.sleep(2.0)
        px = screen()
        navy_run = b"".join([b"\x80\x00\x00" + bytes([px.data[3]])] * 400)
        at = px.data.find(navy_run)
        colours = set()
        if at >= 0:
            y0, x0 = divmod(at // 4, 1200)
            # The caption's text: right of the icon, the caption's height.
            colours = {px(x, y) for y in range(y0, y0 + 32) for x in range(x0 + 44, x0 + 200)}
        check("output_scale", at >= 0 and colours <= {NAVY, 0xffffff},
              f"the caption's text at output scale 2 in {len(colours)} colours" if at >= 0 else "no caption found")
        stop(sharp)
    stop(hidpi)
run.print_usage(cpu, elapsed, mem, "weston", wcpu, wmem)
if run.failures:
    for name in ("korvane.err", "korvane.out"):
        print(open(os.path.join(work, name)).read()[-3000:])
run.summary()
finish(1 if run.failures else 0)
