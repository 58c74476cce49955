#!/usr/bin/python3
# build/korvane under a real window manager on a private X server, driven
# through XTEST as a user's pointer and keys are (xdotool's own pointer
# moves leave SDL's idea of the pointer stale; XTEST motion does not).
#
#   wm_check.py WM PATH_TO_KORVANE [SCALE]
#
# WM is one of: none, openbox, xfwm4, mutter, fluxbox, i3, icewm, kwin.  SCALE (1 unless given) is
# WINSHIM_SCALE: every place on the window is that many times further out.  Each check prints PASS or
# FAIL with what it saw; the last lines are the CPU and memory that Korvane
# and the window manager used.  Exit status 0 when every check passed, 77
# when the window manager or a tool is missing, 1 otherwise.
#
# What is checked:
#   properties   WM_CLASS, _NET_WM_ICON's sizes, the Motif hints
#   drag         a caption drag moves the window by the pointer's distance,
#                and the next menu opens under its title where the window is
#   clamped      a drag past the screen's top-left corner: wherever the
#                window manager leaves the window, the menu opens there
#   echo         a move from outside back to where the window first was
#   tap          a press and release on the caption with no time between
#                them (a touchpad's tap) leaves the window where it is
#   alt_drag     the window manager's Alt+drag leaves the menu bar alone
#   alt_space    so does its Alt+Space (its window menu, left with Escape)
#   minimize     the minimize box: iconified where a window manager does
#                that, still shown and drawn where nothing does; restored
#   other_click  a click on another client while a menu is open ends it
#                (the menu holds the pointer: the client does not get that
#                click), the next one activates the client, and Korvane's
#                caption is drawn inactive until it is activated again
#   desktop_click  a click on the bare desktop while a menu is open ends it
#   dialog       Device information is transient for the main window and
#                modal, and closes with Enter
#   dialog_on_screen  with the main window in the screen's bottom-right
#                corner, About opens wholly inside the work area
#   late_wm      (first, on the fresh server) a window manager started
#                after Korvane gives the window no frame of its own
#   exit         Alt+E X ends the program with status 0
#   remembered   a start at the place its settings remember: the next menu
#                opens under its title, where the window is on the screen
#   still_pointer  the window moved to under a pointer that stays still
#                (after About): a click on the caption's icon there opens
#                the window menu
#   on_top       Always on top from the window menu (the caption's icon):
#                the window stays above another activated, and no longer
#                once chosen again; greyed where the window manager offers
#                no such state (i3)
#   fullscreen   F11 fills the screen, F11 again puts the window back
#   zoom         Zoom 2x from the window menu (1x at scale 2): the window
#                and its menus that many times larger, its corner where it
#                was; and back; grown in the screen's corner, it is moved
#                back onto the work area
#   placed       (then two instances at once) the second one is not placed
#                exactly over the first
#   helpers      `xdotool search` by the name or the class finds the two
#                main windows and nothing else
#   outside_close  About destroyed by another client (`xdotool
#                windowclose`) leaves the program running; the main window
#                destroyed so ends it with status 0, as its close box does
import os
import shutil
import subprocess
import sys
import time

from desktop_drive import Run, XTest, stop, usage, wait_until  # first: it skips without python3-xlib
from Xlib import X, Xutil, display as xdisplay, error as xerror

WM, KORVANE = sys.argv[1], os.path.realpath(sys.argv[2])
SCALE = int(sys.argv[3]) if len(sys.argv) > 3 else 1
LABEL = WM if SCALE == 1 else f"{WM} scale {SCALE}"
WM_COMMANDS = {
    "none": None,
    "openbox": ["openbox", "--sm-disable"],
    "xfwm4": ["xfwm4", "--compositor=off", "--sm-client-disable"],
    "mutter": ["mutter", "--x11", "--replace", "--sm-disable"],
    "fluxbox": ["fluxbox"],
    "i3": ["i3", "-c", "I3_CONFIG"],
    "icewm": ["icewm"],
    "kwin": ["kwin_x11", "--replace"],
}
ON_SESSION_BUS = ("mutter", "xfwm4", "kwin")  # each wants a D-Bus session bus: one of its own
if WM not in WM_COMMANDS:
    print(f"unknown window manager {WM}")
    sys.exit(2)
if WM_COMMANDS[WM] and not shutil.which(WM_COMMANDS[WM][0]):
    print(f"SKIP: {WM} is not installed")
    sys.exit(77)

run = Run(LABEL, "korvane-wm-")
check, start, work = run.check, run.start, run.work

# ---- the private X server

DISPLAY = run.start_server()
env = dict(os.environ, DISPLAY=DISPLAY)
for k in list(env):
    if k.startswith("WINSHIM_") or k in ("WAYLAND_DISPLAY", "SDL_VIDEODRIVER"):
        del env[k]
env["WINSHIM_WAVEIN"] = "demo"
if SCALE != 1:
    env["WINSHIM_SCALE"] = str(SCALE)
d = xdisplay.Display(DISPLAY)
root = d.screen().root
A = d.intern_atom


def start_wm():
    argv = WM_COMMANDS[WM]
    if not argv:
        return None
    wm_env = dict(env, XDG_CONFIG_HOME=os.path.join(work, "config"), HOME=work)
    if WM in ON_SESSION_BUS:
        argv = ["dbus-run-session", "--"] + argv
    if WM == "kwin":
        wm_env["KWIN_COMPOSE"] = "N"  # no OpenGL compositing in software on a server with no GPU
    if WM == "i3":
        config = os.path.join(work, "i3.config")
        with open(config, "w") as f:
            f.write("# i3 config file (v4)\nfont pango:monospace 8\n")
        argv = [config if a == "I3_CONFIG" else a for a in argv]
    p = start(WM, argv, env=wm_env, group=WM in ON_SESSION_BUS)
    check_atom = A("_NET_SUPPORTING_WM_CHECK")
    ok = wait_until(lambda: root.get_full_property(check_atom, X.AnyPropertyType), timeout=15)
    if not ok:
        print(f"SKIP: {WM} did not come up")
        run.finish(77)  # ends the X server and the Korvane started before it too
    time.sleep(0.3)
    return p


# ---- Korvane's windows

def our_windows(pid, override=None):
    found = []
    pid_atom = A("_NET_WM_PID")
    def inside(w, depth):  # clients sit up to three levels down in frames
        try:
            children = w.query_tree().children
        except xerror.XError:
            return []
        out = [w]
        for c in children if depth < 3 else []:
            out += inside(c, depth + 1)
        return out

    for w in root.query_tree().children:
        for c in inside(w, 1):
            try:
                p = c.get_full_property(pid_atom, X.AnyPropertyType)
                attrs = c.get_attributes()
            except xerror.XError:
                continue
            if p and p.value[0] == pid and attrs.map_state == X.IsViewable:
                if override is None or bool(attrs.override_redirect) == override:
                    found.append(c)
    return found


def named(pid, name):
    for w in our_windows(pid, override=False):
        try:
            if w.get_wm_name() == name:
                return w
        except xerror.XError:
            pass
    return None


def where(w):
    t = w.translate_coords(root, 0, 0)
    return (-t.x, -t.y)


def popups(pid):
    return our_windows(pid, override=True)


def top_level(w):
    """The child of the root that holds `w`: its frame, or itself."""
    while True:
        tree = w.query_tree()
        if tree.parent.id == root.id:
            return w
        w = tree.parent


def wm_states(w):
    p = w.get_full_property(A("_NET_WM_STATE"), X.AnyPropertyType)
    return list(p.value) if p else []


def supported(name):
    p = root.get_full_property(A("_NET_SUPPORTED"), X.AnyPropertyType)
    return bool(p) and A(name) in list(p.value)


# ---- the pointer and keys, through XTEST

xt = XTest(d)
move, button, key, tap, click = xt.move, xt.button, xt.key, xt.tap, xt.click


def drag(x0, y0, dx, dy, steps=12):
    move(x0, y0)
    time.sleep(0.05)
    button(True)
    time.sleep(0.1)
    for i in range(1, steps + 1):
        move(x0 + dx * i / steps, y0 + dy * i / steps)
        time.sleep(0.02)
    time.sleep(0.1)
    button(False)
    time.sleep(0.3)


def settled(w, timeout=2.0):
    """Where the window is once it stops moving."""
    last, since = None, time.monotonic()
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        p = where(w)
        if p != last:
            last, since = p, time.monotonic()
        elif time.monotonic() - since > 0.2:
            break
        time.sleep(0.03)
    return last


def scaled(*p):
    """A place or a box on the window, in window units, as the screen has it."""
    return tuple(v * SCALE for v in p)


CAPTION = scaled(250, 10)  # in the caption, clear of its icon and boxes
MODE = scaled(50, 31)      # on the menu bar's Mode title
CLIENT = scaled(250, 150)
NAVY = (0x00, 0x00, 0x80)  # the active caption


def caption_colour(w):
    b = picture(w, CAPTION + (1, 1))
    return (b[2], b[1], b[0])


def menu_offset(pid, main):
    """Where the Mode pop-up opens (Alt+M), relative to the main window; None if it does not."""
    x, y = settled(main)
    xt.alt_tap("m")
    p = wait_until(lambda: popups(pid), timeout=2)
    off = None
    if p:
        px, py = where(p[0])
        off = (px - x, py - y)
    tap("Escape")
    tap("Escape")
    wait_until(lambda: not popups(pid), timeout=2)
    return off


def picture(w, box):
    x, y, wd, ht = box
    return w.get_image(x, y, wd, ht, X.ZPixmap, 0xffffffff).data


starts = 0


def run_korvane(settings=None):
    # A config home of each start's own: the place and zoom one start
    # remembers must not move or scale the window of the next (these
    # checks are of the window manager's place).  `settings`: the lines of
    # its settings file, none without.
    global starts
    starts += 1
    home = os.path.join(work, f"korvane-config-{starts}")
    if settings:
        os.makedirs(os.path.join(home, "korvane"))
        with open(os.path.join(home, "korvane", "settings"), "w") as f:
            f.write("".join(line + "\n" for line in settings))
    p = start("korvane", [KORVANE], env=dict(env, XDG_CONFIG_HOME=home))
    p.settings = os.path.join(home, "korvane", "settings")
    return p


# ---- the checks

# A window manager that starts after Korvane, on the fresh server where no
# window manager ran before: it must give the window no frame of its own.
wm_state = A("WM_STATE")
if WM_COMMANDS[WM]:
    korvane = run_korvane()
    late = wait_until(lambda: named(korvane.pid, "Korvane"), timeout=10)
    time.sleep(0.3)
    wm = start_wm()

    managed = wait_until(lambda: late and late.get_full_property(wm_state, X.AnyPropertyType), timeout=5)
    time.sleep(0.3)
    frame = top_level(late).get_geometry() if late else None
    size = (frame.width, frame.height) if frame else None
    check("late_wm", bool(managed) and size == scaled(512, 256), f"managed: {bool(managed)}, its frame {size}")
    xt.alt_tap("F4")
    try:
        korvane.wait(5)
    except subprocess.TimeoutExpired:
        stop(korvane)
else:
    wm = None

t0 = time.monotonic()
korvane = run_korvane()
main = wait_until(lambda: named(korvane.pid, "Korvane"), timeout=10)
if not main:
    check("window", False, "no Korvane window appeared")
    run.finish(1)
time.sleep(0.5)
x0, y0 = settled(main)
if x0 < 40 or y0 < 40:
    # Placed against the screen's edge: away from it, so that no window
    # manager's resistance at the edges weighs on the drags below.
    subprocess.run(["xdotool", "windowmove", str(main.id), str(max(x0, 40)), str(max(y0, 40))], env=env, check=False)
    x0, y0 = settled(main)

wm_class = main.get_wm_class()
check("properties", wm_class == ("korvane", "org.korvane.korvane"), f"WM_CLASS {wm_class}")
# The menu entry docks match the window with, and what it starts.
entry = {}
with open(os.path.join(os.path.dirname(os.path.realpath(__file__)), "../../desktop/org.korvane.korvane.desktop")) as f:
    for line in f:
        if "=" in line:
            k, v = line.rstrip("\n").split("=", 1)
            entry.setdefault(k, v)
check("properties", entry.get("StartupWMClass") == (wm_class or (None, None))[1] and entry.get("Exec") == "korvane",
      f"the desktop entry: StartupWMClass {entry.get('StartupWMClass')}, Exec {entry.get('Exec')}")
icon = main.get_full_property(A("_NET_WM_ICON"), X.AnyPropertyType)
sizes, i = [], 0
while icon and i + 2 <= len(icon.value):
    sizes.append(int(icon.value[i]))
    i += 2 + int(icon.value[i]) * int(icon.value[i + 1])
check("properties", sizes == [32, 64, 128, 256], f"_NET_WM_ICON sizes {sizes}")
check("properties", main.get_full_property(A("_MOTIF_WM_HINTS"), X.AnyPropertyType) is not None, "_MOTIF_WM_HINTS")

home = menu_offset(korvane.pid, main)
check("drag", home is not None, f"the Mode menu opens (at {home})")

# A caption drag: the window follows the pointer, and the menu follows the window.
drag(x0 + CAPTION[0], y0 + CAPTION[1], 150, 100)
x1, y1 = settled(main)
check("drag", (x1 - x0, y1 - y0) == (150, 100), f"moved by {(x1 - x0, y1 - y0)} for (150, 100)")
off = menu_offset(korvane.pid, main)
check("drag", off == home, f"the menu opens at {off} from the window, for {home}")

# Past the top-left corner: the window manager keeps it on the screen, or not.
drag(x1 + CAPTION[0], y1 + CAPTION[1], -x1 - 400, -y1 - 300)
xc, yc = settled(main)
off = menu_offset(korvane.pid, main)
check("clamped", off == home, f"window at {(xc, yc)}, the menu at {off} from it, for {home}")

# And past the bottom-right corner.
drag(max(xc, -CAPTION[0] + 5) + CAPTION[0], max(yc, 0) + CAPTION[1], 1500, 1200)
xc, yc = settled(main)
off = menu_offset(korvane.pid, main)
check("clamped", off == home, f"window at {(xc, yc)}, the menu at {off} from it, for {home}")

# Moved from outside back to where it first was (a place once asked for).
subprocess.run(["xdotool", "windowmove", str(main.id), "300", "300"], env=env, check=False)
settled(main)
subprocess.run(["xdotool", "windowmove", str(main.id), str(x0), str(y0)], env=env, check=False)
xe, ye = settled(main)
off = menu_offset(korvane.pid, main)
check("echo", off == home, f"window at {(xe, ye)}, the menu at {off} from it, for {home}")

# A tap on the caption: the button goes down and up with nothing between.
x, y = settled(main)
move(x + CAPTION[0], y + CAPTION[1])
time.sleep(0.1)
button(True)
button(False)
time.sleep(0.3)
move(x + CAPTION[0] + 120, y + CAPTION[1] + 90)
time.sleep(0.3)
move(x + CAPTION[0] + 150, y + CAPTION[1] + 110)
xt_, yt_ = settled(main)
check("tap", (xt_, yt_) == (x, y), f"moved by {(xt_ - x, yt_ - y)} after the tap")
if (xt_, yt_) != (x, y):
    click(x + CAPTION[0] + 150, y + CAPTION[1] + 110)  # ends the move that would not end
    settled(main)

# The window manager's Alt+drag: Alt alone never selects the bar here, so
# Down afterwards opens nothing.
if wm:
    x, y = settled(main)
    key("Alt_L", True)
    time.sleep(0.05)
    drag(x + CLIENT[0], y + CLIENT[1], 60, 40)
    key("Alt_L", False)
    time.sleep(0.2)
    x2, y2 = settled(main)
    tap("Down")
    opened = wait_until(lambda: popups(korvane.pid), timeout=0.7)
    check("alt_drag", not opened, f"moved by {(x2 - x, y2 - y)}; a menu opened" if opened else f"moved by {(x2 - x, y2 - y)}")
    if opened:
        tap("Escape")
        tap("Escape")
    # The window manager's Alt+Space (its window menu, where it has one),
    # left with Escape.
    xt.alt_tap("space")
    time.sleep(0.5)  # some show the menu only now
    tap("Escape")
    time.sleep(0.3)
    tap("Down")
    opened = wait_until(lambda: popups(korvane.pid), timeout=0.7)
    check("alt_space", not opened, "a menu opened after Alt+Space, Escape and Down" if opened else "")
    if opened:
        tap("Escape")
        tap("Escape")
    # Alt alone still selects it.
    time.sleep(0.3)
    tap("Alt_L")
    tap("Down")
    opened = wait_until(lambda: popups(korvane.pid), timeout=1)
    check("alt_drag", bool(opened), "Alt alone, then Down, opens Exit")
    tap("Escape")
    tap("Escape")

# The minimize box: 40 pixels from the right of the caption.
x, y = settled(main)
box = (x + SCALE * (512 - 3 - 2 - 16 - 2 - 16 + 8), y + SCALE * (3 + 9))


def iconic():
    p = main.get_full_property(wm_state, X.AnyPropertyType)
    return bool(p) and p.value[0] == 3


click(*box)
if wm and WM != "i3":  # i3 iconifies nothing
    check("minimize", wait_until(iconic, timeout=2), "iconified by the window manager")
    subprocess.run(["xdotool", "windowactivate", "--sync", str(main.id)], env=env, check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    restored = wait_until(lambda: not iconic() and main.get_attributes().map_state == X.IsViewable, timeout=2)
    check("minimize", restored, "restored")
else:
    time.sleep(0.5)
    check("minimize", main.get_attributes().map_state == X.IsViewable, "nothing iconifies: the window stays shown")
time.sleep(0.3)
# The demo's sound has quiet stretches whose picture stands still: a
# change within 6 s.
a = picture(main, scaled(10, 60, 480, 180))
moving = wait_until(lambda: picture(main, scaled(10, 60, 480, 180)) != a, timeout=6, step=0.2)
check("minimize", moving, "the picture goes on moving")
boxes = picture(main, scaled(512 - 40, 3, 36, 18))
time.sleep(0.2)
check("minimize", boxes == picture(main, scaled(512 - 40, 3, 36, 18)), "the boxes stand still")

# A click on the bare desktop while a menu is open: the corner of the
# screen farthest from the window (clear of a panel along the bottom).
x, y = settled(main)
bare = (1270 if x + SCALE * 256 < 640 else 10, 10 if y + SCALE * 128 > 512 else 960)
if wm:
    subprocess.run(["xdotool", "windowactivate", "--sync", str(main.id)], env=env, check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
click(x + MODE[0], y + MODE[1])
opened = wait_until(lambda: popups(korvane.pid), timeout=2)
click(*bare)
closed = wait_until(lambda: not popups(korvane.pid), timeout=2)
check("desktop_click", bool(opened) and closed,
      "no menu opened" if not opened else "the menu ends" if closed else f"the menu stays open after a click at {bare}")
if not closed:
    tap("Escape")
    tap("Escape")


def presses_on(w):
    """The button presses `w` was sent since the last call."""
    d.sync()
    n = 0
    while d.pending_events():
        e = d.next_event()
        n += e.type == X.ButtonPress and e.window.id == w.id
    return n


# A click on another client while a menu is open.
if wm:
    # In the screen's corner farthest from Korvane's window, and saying so
    # (xfwm4 centres a window that does not, under Korvane's).
    x, y = settled(main)
    ox, oy = (1280 - 220 if x + SCALE * 256 < 640 else 20), (1024 - 210 if y + SCALE * 128 < 512 else 20)
    other = root.create_window(ox, oy, 200, 150, 0, X.CopyFromParent, X.InputOutput, X.CopyFromParent,
                               background_pixel=d.screen().white_pixel, event_mask=X.ButtonPressMask)
    other.set_wm_name("other client")
    other.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.USSize, x=ox, y=oy, width=200, height=150)
    other.map()
    d.sync()
    wait_until(lambda: other.get_attributes().map_state == X.IsViewable, timeout=2)
    time.sleep(0.4)
    subprocess.run(["xdotool", "windowactivate", "--sync", str(main.id)], env=env, check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    x, y = settled(main)
    click(x + MODE[0], y + MODE[1])
    opened = wait_until(lambda: popups(korvane.pid), timeout=2)
    # A place on the client clear of Korvane's window (a tiling window
    # manager gives the client the whole screen, under Korvane's).
    ox, oy = where(other)
    og = other.get_geometry()
    spots = [(ox + dx, oy + dy) for dy in range(20, og.height, 40) for dx in range(20, og.width, 40)]
    ox, oy = next((p for p in spots if not (x <= p[0] < x + SCALE * 512 and y <= p[1] < y + SCALE * 256)),
                  (ox + 100, oy + 75))
    ox, oy = ox - 100, oy - 75
    presses_on(other)
    click(ox + 100, oy + 75)
    closed = wait_until(lambda: not popups(korvane.pid), timeout=2)
    check("other_click", bool(opened) and closed, "the menu ends" if closed else "the menu stays open")
    check("other_click", presses_on(other) == 0, "the click that ends the menu is the menu's, not the client's")
    click(ox + 100, oy + 75)  # now the client's
    inactive = wait_until(lambda: caption_colour(main) != NAVY, timeout=2)
    check("other_click", inactive, f"the caption is drawn inactive: {caption_colour(main)}")
    subprocess.run(["xdotool", "windowactivate", "--sync", str(main.id)], env=env, check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    active = wait_until(lambda: caption_colour(main) == NAVY, timeout=2)
    check("other_click", active, f"activated again, the caption is drawn active: {caption_colour(main)}")
    time.sleep(0.3)
    other.destroy()
    d.sync()
else:
    x, y = settled(main)
    subprocess.run(["xdotool", "windowfocus", "--sync", str(main.id)], env=env, check=False)

# Device information: Alt+H D, then Enter.
xt.alt_tap("h")
tap("d")
dialog = wait_until(lambda: named(korvane.pid, "Device information"), timeout=3)
if dialog:
    transient = dialog.get_wm_transient_for()
    states = dialog.get_full_property(A("_NET_WM_STATE"), X.AnyPropertyType)
    modal = bool(states) and A("_NET_WM_STATE_MODAL") in list(states.value)
    check("dialog", transient is not None and transient.id == main.id, "transient for the main window")
    check("dialog", modal, "_NET_WM_STATE_MODAL")
    tap("Return")
    check("dialog", wait_until(lambda: not named(korvane.pid, "Device information"), timeout=3), "Enter closes it")
else:
    check("dialog", False, "Alt+H D opened no dialog")


def focus(w):
    subprocess.run(["xdotool", "windowactivate" if wm else "windowfocus", "--sync", str(w.id)], env=env,
                   check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def work_area():
    p = root.get_full_property(A("_NET_WORKAREA"), X.AnyPropertyType)
    return tuple(int(v) for v in p.value[:4]) if p and len(p.value) >= 4 else (0, 0, 1280, 1024)


# About with the main window in the screen's bottom-right corner.
subprocess.run(["xdotool", "windowmove", str(main.id), str(1280 - SCALE * 512), str(1024 - SCALE * 256)], env=env,
               check=False)
x, y = settled(main)
focus(main)
xt.alt_tap("h")
tap("a")
about = wait_until(lambda: named(korvane.pid, "About"), timeout=3)
if about:
    time.sleep(0.3)
    ax, ay = settled(about)
    g = about.get_geometry()
    wx, wy, ww, wh = work_area()
    inside = ax >= wx and ay >= wy and ax + g.width <= wx + ww and ay + g.height <= wy + wh
    check("dialog_on_screen", inside, f"main window at {(x, y)}, About at {(ax, ay)} {g.width}x{g.height}, "
          f"the work area {(wx, wy, ww, wh)}")
    tap("Return")
    wait_until(lambda: not named(korvane.pid, "About"), timeout=3)
else:
    check("dialog_on_screen", False, "Alt+H A opened no dialog")

# The window menu's own items, chosen from the menu the caption's icon
# opens, by their letters: Always on top (t), Full screen (f), Zoom (z).
ICON = scaled(12, 11)


def window_menu(*letters, zoom=SCALE):
    x, y = settled(main)
    click(x + ICON[0] * zoom // SCALE, y + ICON[1] * zoom // SCALE)
    opened = wait_until(lambda: popups(korvane.pid), timeout=2)
    for letter in letters:
        tap(letter)
    wait_until(lambda: not popups(korvane.pid), timeout=2)
    return bool(opened)


# The window (in the screen's corner, About just closed) moved to under a
# pointer that stays still: a click there with no motion between is the
# window's (SDL, which had seen the pointer leave, named no window for it).
move(100 + ICON[0], 100 + ICON[1])
time.sleep(0.2)
subprocess.run(["xdotool", "windowmove", str(main.id), "100", "100"], env=env, check=False)
x, y = settled(main)
focus(main)
button(True)
time.sleep(0.05)
button(False)
opened = wait_until(lambda: popups(korvane.pid), timeout=2)
check("still_pointer", bool(opened), "a click on the caption's icon opens the window menu" if opened else
      "the click on the caption's icon was lost")
tap("Escape")
wait_until(lambda: not popups(korvane.pid), timeout=2)
# Always on top: the desktop keeps the window above another one raised
# over it, and no longer once it is chosen again.  Where the window manager
# offers no such state, nothing is asked of it.
if wm and supported("_NET_WM_STATE_ABOVE"):
    over = root.create_window(x + 20, y + 20, 300, 200, 0, X.CopyFromParent, X.InputOutput, X.CopyFromParent,
                              background_pixel=d.screen().white_pixel)
    over.set_wm_name("over")
    over.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.USSize, x=x + 20, y=y + 20, width=300, height=200)

    def on_top_of_over():
        order = [c.id for c in root.query_tree().children]
        return order.index(top_level(main).id) > order.index(top_level(over).id)

    opened = window_menu("t")
    above = wait_until(lambda: A("_NET_WM_STATE_ABOVE") in wm_states(main), timeout=2)
    over.map()
    d.sync()
    wait_until(lambda: over.get_attributes().map_state == X.IsViewable, timeout=2)
    focus(over)
    kept = wait_until(on_top_of_over, timeout=1)
    check("on_top", opened and above and kept, f"the window menu {'opened' if opened else 'did not open'}, "
          f"_NET_WM_STATE_ABOVE {'set' if above else 'not set'}, {'above' if kept else 'below'} a window activated")
    focus(main)
    opened = window_menu("t")
    off = wait_until(lambda: A("_NET_WM_STATE_ABOVE") not in wm_states(main), timeout=2)
    focus(over)
    under = wait_until(lambda: not on_top_of_over(), timeout=2)
    check("on_top", off and under, f"chosen again: _NET_WM_STATE_ABOVE {'gone' if off else 'still set'}, "
          f"{'below' if under else 'still above'} a window activated")
    over.destroy()
    d.sync()
    focus(main)
elif wm:
    # Offered by the window menu greyed: a choice that would do nothing.
    opened = window_menu("t")
    greyed = bool(popups(korvane.pid))  # still open: the item cannot be chosen
    tap("Escape")
    wait_until(lambda: not popups(korvane.pid), timeout=2)
    chosen = os.path.exists(korvane.settings) and "on-top=" in open(korvane.settings).read()
    check("on_top", opened and greyed and not chosen, "the window manager offers no _NET_WM_STATE_ABOVE: "
          f"the window menu {'opened' if opened else 'did not open'}, Always on top "
          f"{'greyed' if greyed else 'chosen'}{', remembered' if chosen else ''}")

# Full screen (F11) fills the monitor; F11 again puts the window back.
x, y = settled(main)
tap("F11")
full = wait_until(lambda: (lambda g, p: (p[0], p[1], g.width, g.height))(main.get_geometry(), where(main)) ==
                  (0, 0, 1280, 1024), timeout=3)
g = main.get_geometry()
check("fullscreen", bool(full), f"F11: the window at {where(main)} {g.width}x{g.height}, for the screen's 1280x1024")
tap("F11")
back = wait_until(lambda: main.get_geometry().width == SCALE * 512 and settled(main) == (x, y), timeout=3)
check("fullscreen", bool(back), f"F11 again: at {settled(main)} {main.get_geometry().width} wide, for {(x, y)}")

# Zoom: the window that many times larger where it was, the menu with it.
x, y = settled(main)
k = 2 if SCALE == 1 else 1
opened = window_menu("z", str(k))
zoomed = wait_until(lambda: (main.get_geometry().width, main.get_geometry().height) == (k * 512, k * 256), timeout=3)
at = settled(main)
off = menu_offset(korvane.pid, main)
want = (home[0] * k // SCALE, home[1] * k // SCALE) if home else None
check("zoom", opened and zoomed and at == (x, y) and off == want,
      f"Zoom {k}x: {main.get_geometry().width}x{main.get_geometry().height} at {at} for {(x, y)}, "
      f"the menu at {off} from the window, for {want}")
window_menu("z", str(SCALE), zoom=k)
back = wait_until(lambda: main.get_geometry().width == SCALE * 512, timeout=3)
check("zoom", back and settled(main) == (x, y), f"Zoom {SCALE}x again: {main.get_geometry().width} wide at "
      f"{settled(main)}")
# Grown in the screen's bottom-right corner: moved back onto the work area.
if k > SCALE:
    wx, wy, ww, wh = work_area()
    subprocess.run(["xdotool", "windowmove", str(main.id), str(wx + ww - SCALE * 512 - 10),
                    str(wy + wh - SCALE * 256 - 10)], env=env, check=False)
    x, y = settled(main)
    focus(main)
    window_menu("z", str(k))
    wait_until(lambda: main.get_geometry().width == k * 512, timeout=3)
    zx, zy = settled(main)
    on = wx <= zx and wy <= zy and zx + k * 512 <= wx + ww and zy + k * 256 <= wy + wh
    check("zoom", on, f"Zoom {k}x at {(x, y)}: at {(zx, zy)} {k * 512}x{k * 256}, the work area {(wx, wy, ww, wh)}")
    window_menu("z", str(SCALE), zoom=k)
    wait_until(lambda: main.get_geometry().width == SCALE * 512, timeout=3)

cpu, mem = usage(korvane.pid)
wm_cpu, wm_mem = usage(wm.pid) if wm else (0.0, 0.0)
if wm and WM in ON_SESSION_BUS:
    # the window manager itself, under dbus-run-session
    for pid in subprocess.run(["pgrep", "-x", WM_COMMANDS[WM][0]], capture_output=True, text=True).stdout.split():
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"DISPLAY={DISPLAY}".encode() in f.read().split(b"\0"):
                    wm_cpu, wm_mem = usage(int(pid))
        except OSError:
            pass
elapsed = time.monotonic() - t0

xt.exit_korvane(run, korvane)

# Put back at a remembered place, alone on the desktop: the window system's
# idea of where it is must be the screen's before any move (fluxbox makes
# room for a title bar in its frame first, then takes it away).
korvane = run_korvane(["position=%d,%d" % scaled(300, 200)])
back = wait_until(lambda: named(korvane.pid, "Korvane"), timeout=10)
if back:
    time.sleep(0.5)
    at = settled(back)
    off = menu_offset(korvane.pid, back)
    check("remembered", off == home, f"put back at {at} for {scaled(300, 200)}, the menu at {off} from it, for {home}")
    xt.exit_korvane(run, korvane)
else:
    check("remembered", False, "no Korvane window appeared")
    stop(korvane)


def ended(p, timeout=5):
    try:
        return p.wait(timeout)
    except subprocess.TimeoutExpired:
        return None


# Two instances at once.
first = run_korvane()
w1 = wait_until(lambda: named(first.pid, "Korvane"), timeout=10)
time.sleep(0.5)
second = run_korvane()
w2 = wait_until(lambda: named(second.pid, "Korvane"), timeout=10)
time.sleep(0.5)
if w1 and w2:
    p1, p2 = settled(w1), settled(w2)
    check("placed", p1 != p2, f"the first at {p1}, the second at {p2}")
    mains = sorted([w1.id, w2.id])
    for how in (["--name", "^Korvane$"], ["--classname", "^korvane$"], ["--class", "^org.korvane.korvane$"]):
        out = subprocess.run(["xdotool", "search"] + how, env=env, capture_output=True, text=True).stdout.split()
        got = sorted(int(v) for v in out)
        check("helpers", got == mains, f"xdotool search {' '.join(how)}: {[hex(v) for v in got]}, "
              f"the main windows {[hex(v) for v in mains]}")
    # About destroyed by another client, then the main window.
    focus(w2)
    xt.alt_tap("h")
    tap("a")
    about = wait_until(lambda: named(second.pid, "About"), timeout=3)
    if about:
        subprocess.run(["xdotool", "windowclose", str(about.id)], env=env, check=False)
    gone = wait_until(lambda: not named(second.pid, "About"), timeout=3)
    time.sleep(0.3)
    check("outside_close", bool(about) and gone and second.poll() is None,
          f"About {'closed' if gone else 'still there'}, the program {'runs' if second.poll() is None else 'ended'}")
    focus(w2)
    xt.alt_tap("h")
    tap("a")
    again = wait_until(lambda: named(second.pid, "About"), timeout=3)
    check("outside_close", bool(again), "About opens again")
    if again:
        tap("Return")
        wait_until(lambda: not named(second.pid, "About"), timeout=3)
    subprocess.run(["xdotool", "windowclose", str(w2.id)], env=env, check=False)
    status = ended(second)
    check("outside_close", status == 0, f"the main window destroyed from outside: status {status}")
    if status != 0:
        print(open(os.path.join(work, "korvane.err")).read()[-3000:], flush=True)
    subprocess.run(["xdotool", "windowclose", str(w1.id)], env=env, check=False)
    status = ended(first)
    check("outside_close", status == 0, f"the other instance's too: status {status}")
else:
    check("placed", False, f"windows of the two instances: {bool(w1)}, {bool(w2)}")
for p in (first, second):
    stop(p)

run.print_usage(cpu, elapsed, mem, "window manager", wm_cpu, wm_mem)
run.summary()
run.finish(1 if run.failures else 0)
