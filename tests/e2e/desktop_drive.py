# What wm_check.py and weston_check.py both use to drive build/korvane on
# a private X server: the checks and their summary, the processes started
# (ended in reverse order), the server itself, the pointer and keys through
# XTEST, and a process's CPU and memory.
#
# Imported first: without python3-xlib it prints SKIP and the script ends
# with status 77.
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

try:
    from Xlib import X, XK
    from Xlib.ext import xtest
except ImportError:
    print("SKIP: python3-xlib is not installed")
    sys.exit(77)


def wait_until(what, timeout=5.0, step=0.05):
    end = time.monotonic() + timeout
    while True:
        v = what()
        if v or time.monotonic() > end:
            return v
        time.sleep(step)


def weston_xwayland(log):
    """The X display a weston started with --xwayland offers, as its log
    (the file `log`) names it; None until it says."""
    with open(log) as f:
        for line in f:
            if "xserver listening on display" in line:
                return line.split("display")[-1].strip()
    return None


def stop(p, timeout=3):
    """Ends `p`, and when it was started with `group` every
    process of its group too: dbus-run-session ended alone leaves its bus
    and what the bus started running."""
    if getattr(p, "group", False):
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def usage(pid):
    """CPU seconds and peak resident memory (MiB) of a process still running."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        with open(f"/proc/{pid}/status") as f:
            hwm = next((int(line.split()[1]) for line in f if line.startswith("VmHWM:")), 0)
        return cpu, hwm / 1024
    except OSError:
        return 0.0, 0.0


class Run:
    """One script's run: its checks, named after `label`, and the processes it
    started, whose stderr (and with keep_stdout their stdout) go to NAME.err
    (NAME.out) in a temporary folder."""

    def __init__(self, label, prefix, keep_stdout=False):
        self.label = label
        self.keep_stdout = keep_stdout
        self.failures = []
        self.started = []
        self.work = tempfile.mkdtemp(prefix=prefix)

    def check(self, name, ok, what=""):
        print(f"{'PASS' if ok else 'FAIL'}: {self.label} {name}{': ' + what if what else ''}", flush=True)
        if not ok:
            self.failures.append(name)

    def start(self, name, argv, env=None, group=False, **kw):
        """`group`: in a process group of its own, all of which stop ends."""
        out = open(os.path.join(self.work, name + ".out"), "w") if self.keep_stdout else subprocess.DEVNULL
        p = subprocess.Popen(argv, env=env, stdout=out, stderr=open(os.path.join(self.work, name + ".err"), "w"),
                             start_new_session=group, **kw)
        p.group = group
        self.started.append(p)
        return p

    def start_server(self):
        """Starts Xvfb on a display of its own: its name (":N").  Ends the
        script with status 77 when it does not start."""
        r, w = os.pipe()
        self.start("Xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                   pass_fds=(w,))
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            print("SKIP: Xvfb did not start")
            sys.exit(77)
        return ":" + number.decode().strip()

    def print_usage(self, cpu, elapsed, mem, other, other_cpu, other_mem):
        print(f"USAGE: {self.label}: korvane {cpu:.2f} s CPU over {elapsed:.1f} s, peak {mem:.1f} MiB; "
              f"{other} {other_cpu:.2f} s CPU, peak {other_mem:.1f} MiB", flush=True)

    def summary(self):
        print(f"{self.label}: {'all passed' if not self.failures else 'failed: ' + ', '.join(sorted(set(self.failures)))}")

    def finish(self, code):
        """Ends every process started, newest first, and the script."""
        for p in reversed(self.started):
            stop(p)
        shutil.rmtree(self.work, ignore_errors=True)
        sys.exit(code)


class XTest:
    """The pointer and keys of display `d`, through XTEST, as a user's are:
    `tap_pause` after a key is let go, `click_pauses` after the pointer
    moved, the button went down and it came up."""

    def __init__(self, d, tap_pause=0.05, click_pauses=(0.05, 0.05, 0.1)):
        self.d = d
        self.tap_pause = tap_pause
        self.click_pauses = click_pauses

    def move(self, x, y):
        xtest.fake_input(self.d, X.MotionNotify, x=int(x), y=int(y))
        self.d.sync()

    def button(self, down, n=1):
        xtest.fake_input(self.d, X.ButtonPress if down else X.ButtonRelease, n)
        self.d.sync()

    def key(self, name, down):
        code = self.d.keysym_to_keycode(XK.string_to_keysym(name))
        xtest.fake_input(self.d, X.KeyPress if down else X.KeyRelease, code)
        self.d.sync()

    def tap(self, name):
        self.key(name, True)
        time.sleep(0.03)
        self.key(name, False)
        time.sleep(self.tap_pause)

    def alt_tap(self, name):
        """`name` tapped with Alt held, as a menu's Alt+letter is."""
        self.key("Alt_L", True)
        self.tap(name)
        self.key("Alt_L", False)

    def click(self, x, y):
        moved, down, up = self.click_pauses
        self.move(x, y)
        time.sleep(moved)
        self.button(True)
        time.sleep(down)
        self.button(False)
        time.sleep(up)

    def exit_korvane(self, run, korvane):
        """Exit from the Exit menu (Alt+E X): checks that the program ends
        with status 0 within 5 s."""
        self.alt_tap("e")
        self.tap("x")
        try:
            status = korvane.wait(5)
        except subprocess.TimeoutExpired:
            status = None
        run.check("exit", status == 0, f"status {status}")
