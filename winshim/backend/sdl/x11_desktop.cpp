// Our windows on the X11 desktop, where SDL leaves them.  See x11_desktop.h.
#include "backend/sdl/x11_desktop.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>
#include <set>

#include "backend/sdl/x11_display.h"

namespace winshim::sdl::x11desktop {

namespace {

Display *g_display = nullptr;

::Window XWindowOf(SDL_Window *window) {
    if (!g_display || !window) return 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return info.info.x11.window;
}

Atom Intern(const char *name) { return XInternAtom(g_display, name, False); }

// The atoms of an ATOM[] property, or empty.
std::vector<Atom> AtomList(::Window w, Atom property) {
    std::vector<Atom> atoms;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(g_display, w, property, 0, 1024, False, XA_ATOM, &type, &format, &n, &after, &data) ==
            Success &&
        data && format == 32) {
        const auto *list = reinterpret_cast<const Atom *>(data);  // Xlib hands 32-bit items as longs
        atoms.assign(list, list + n);
    }
    if (data) XFree(data);
    return atoms;
}

// The window a WINDOW property names, or 0.
::Window WindowProperty(::Window w, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    ::Window found = 0;
    if (XGetWindowProperty(g_display, w, property, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
            Success &&
        data && format == 32 && n == 1) {
        found = *reinterpret_cast<const ::Window *>(data);
    }
    if (data) XFree(data);
    return found;
}

// Errors of requests about windows that may have gone meanwhile (the
// window manager's check window, a focus window of another client) are no
// reason to end the process, as Xlib's default handler would.
int g_errors = 0;
int CountError(Display *, XErrorEvent *) {
    ++g_errors;
    return 0;
}

template <typename F>
bool Quietly(F f) {
    XSync(g_display, False);
    auto *old = XSetErrorHandler(CountError);
    g_errors = 0;
    f();
    XSync(g_display, False);
    XSetErrorHandler(old);
    return g_errors == 0;
}

// The windows between ours and the root (a window manager's frames) whose
// moves are ours too.
std::set<::Window> g_frames;

SDL_Window *g_move_asked = nullptr;  // MoveAsked, until its release or the window manager's grab
bool g_holding = false;              // the pointer is held for an open menu (HoldPointer)
// The press that started the move asked, which SDL hands out as
// SDL_SYSWMEVENT before it asked, is still to come to AfterMoveAsked.
bool g_press_to_come = false;

void GrabForFocus() {
    const ::Window w = XWindowOf(SDL_GetKeyboardFocus());
    if (!w) return;
    // The grab SDL's mouse capture takes; it fails while another client
    // holds the pointer (a window manager's own menu), and the menu goes
    // without.
    constexpr unsigned kMask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | FocusChangeMask;
    XGrabPointer(g_display, w, False, kMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
}

// Asks for the structure events of every window between `w` and the root.
void WatchFrames(::Window w) {
    Quietly([&] {
        const ::Window root = DefaultRootWindow(g_display);
        for (;;) {
            ::Window r = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(g_display, w, &r, &parent, &children, &n)) break;
            if (children) XFree(children);
            if (!parent || parent == root) break;
            if (g_frames.insert(parent).second) XSelectInput(g_display, parent, StructureNotifyMask);
            w = parent;
        }
    });
}

}  // namespace

bool Start(SDL_Window *window) {
    g_display = X11DisplayOf(window);
    if (!g_display) return false;
    Intern("_MOTIF_WM_HINTS");
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    return true;
}

void Stop() {
    if (g_display) SDL_EventState(SDL_SYSWMEVENT, SDL_DISABLE);
    g_display = nullptr;
    g_frames.clear();
    g_holding = false;
    g_move_asked = nullptr;
}

bool Started() { return g_display != nullptr; }

bool WindowManagerRuns() {
    if (!g_display) return false;
    const ::Window root = DefaultRootWindow(g_display);
    const Atom check = Intern("_NET_SUPPORTING_WM_CHECK");
    ::Window wm = WindowProperty(root, check);
    if (!wm) return false;
    // A check window left behind by a window manager that has gone does not
    // name itself.
    ::Window self = 0;
    return Quietly([&] { self = WindowProperty(wm, check); }) && self == wm;
}

namespace {

// The running window manager lists `name` in _NET_SUPPORTED.
bool Supported(const char *name) {
    const Atom atom = Intern(name);
    for (Atom a : AtomList(DefaultRootWindow(g_display), Intern("_NET_SUPPORTED"))) {
        if (a == atom) return true;
    }
    return false;
}

}  // namespace

bool WindowManagerMoves() { return WindowManagerRuns() && Supported("_NET_WM_MOVERESIZE"); }

bool WindowManagerRefusesAbove() { return WindowManagerRuns() && !Supported("_NET_WM_STATE_ABOVE"); }

bool LeftButtonStillDown() {
    if (!g_display) return true;
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(g_display, DefaultRootWindow(g_display), &root, &child, &rx, &ry, &x, &y, &mask)) return true;
    return (mask & Button1Mask) != 0;
}

void MoveAsked(SDL_Window *window) {
    g_move_asked = g_display ? window : nullptr;
    g_press_to_come = g_move_asked != nullptr;
}

void AfterMoveAsked(const SDL_Event &e) {
    if (!g_move_asked || e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11) return;
    const XEvent &x = e.syswm.msg->msg.x11.event;
    const bool grab = (x.type == EnterNotify || x.type == LeaveNotify) && x.xcrossing.mode != NotifyNormal;
    const bool release = x.type == ButtonRelease && x.xbutton.button == Button1;
    if (!grab && !release && x.type != ButtonPress) return;
    if (x.type == ButtonPress && g_press_to_come) {
        g_press_to_come = false;  // the press of this move: its release is what counts
        return;
    }
    SDL_Window *window = g_move_asked;
    g_move_asked = nullptr;
    // The window manager took the pointer first: the move is its own now.
    if (!release) return;
    const ::Window w = XWindowOf(window);
    if (!w) return;
    constexpr long kMoveResizeCancel = 11;  // _NET_WM_MOVERESIZE_CANCEL
    XEvent cancel{};
    cancel.xclient.type = ClientMessage;
    cancel.xclient.window = w;
    cancel.xclient.message_type = Intern("_NET_WM_MOVERESIZE");
    cancel.xclient.format = 32;
    cancel.xclient.data.l[0] = x.xbutton.x_root;
    cancel.xclient.data.l[1] = x.xbutton.y_root;
    cancel.xclient.data.l[2] = kMoveResizeCancel;
    cancel.xclient.data.l[3] = Button1;
    cancel.xclient.data.l[4] = 1;  // a normal application
    XSendEvent(g_display, DefaultRootWindow(g_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &cancel);
    XFlush(g_display);
}

void LetWindowManagerPlace(SDL_Window *window) {
    ::Window w = XWindowOf(window);
    if (!w) return;
    XSizeHints *hints = XAllocSizeHints();
    if (!hints) return;
    long supplied = 0;
    if (!XGetWMNormalHints(g_display, w, hints, &supplied)) hints->flags = 0;
    hints->flags &= ~(USPosition | PPosition);
    XSetWMNormalHints(g_display, w, hints);
    XFree(hints);
}

std::vector<SDL_Point> OtherInstances(const std::string &klass, const std::vector<SDL_Window *> &ours) {
    std::vector<SDL_Point> found;
    if (!g_display) return found;
    std::set<::Window> mine;
    for (SDL_Window *s : ours) mine.insert(XWindowOf(s));
    const ::Window root = DefaultRootWindow(g_display);
    // The top-level windows, and the clients inside window managers'
    // frames (which may have a class of their own), up to three levels down.
    std::function<void(::Window, int)> visit = [&](::Window w, int depth) {
        ::Window r = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(g_display, w, &r, &parent, &children, &n)) return;
        std::vector<::Window> list(children, children + n);
        if (children) XFree(children);
        for (::Window c : list) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(g_display, c, &a) || a.map_state != IsViewable) continue;
            XClassHint hint{};
            if (XGetClassHint(g_display, c, &hint)) {
                const bool same = hint.res_class && klass == hint.res_class;
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
                int x = 0, y = 0;
                ::Window child = 0;
                if (same && !mine.count(c) && XTranslateCoordinates(g_display, c, root, 0, 0, &x, &y, &child)) {
                    found.push_back(SDL_Point{x, y});
                }
                if (same) continue;
            }
            if (depth < 3) visit(c, depth + 1);
        }
    };
    Quietly([&] { visit(root, 0); });
    return found;
}

void SetClass(SDL_Window *window, const std::string &name, const std::string &klass) {
    ::Window w = XWindowOf(window);
    if (!w) return;
    XClassHint hint;
    std::string n = name, k = klass;
    hint.res_name = n.data();
    hint.res_class = k.data();
    XSetClassHint(g_display, w, &hint);
}

void SetHelper(SDL_Window *window) {
    ::Window w = XWindowOf(window);
    if (!w) return;
    XClassHint hint;
    char name[] = "winshim-helper", klass[] = "Winshim-helper";
    hint.res_name = name;
    hint.res_class = klass;
    XSetClassHint(g_display, w, &hint);
    XDeleteProperty(g_display, w, XA_WM_NAME);
    XDeleteProperty(g_display, w, Intern("_NET_WM_NAME"));
}

void SetIcons(SDL_Window *window, const uint32_t *argb, int side, const std::vector<int> &sizes) {
    ::Window w = XWindowOf(window);
    if (!w || !argb || side <= 0) return;
    // CARDINAL[] of width, height, then the pixels, for each size; Xlib
    // takes 32-bit items as longs.
    std::vector<unsigned long> data;
    for (int size : sizes) {
        if (size <= 0 || size % side != 0) continue;
        const int k = size / side;
        data.push_back(static_cast<unsigned long>(size));
        data.push_back(static_cast<unsigned long>(size));
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) data.push_back(argb[(y / k) * side + x / k]);
        }
    }
    if (data.empty()) return;
    XChangeProperty(g_display, w, Intern("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(data.data()), static_cast<int>(data.size()));
}

void SetModal(SDL_Window *window) {
    ::Window w = XWindowOf(window);
    if (!w) return;
    const Atom state = Intern("_NET_WM_STATE"), modal = Intern("_NET_WM_STATE_MODAL");
    std::vector<Atom> states = AtomList(w, state);
    for (Atom a : states) {
        if (a == modal) return;
    }
    states.push_back(modal);
    XChangeProperty(g_display, w, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(states.data()), static_cast<int>(states.size()));
}

bool Position(SDL_Window *window, int *x, int *y) {
    ::Window w = XWindowOf(window);
    if (!w) return false;
    ::Window child = 0;
    return XTranslateCoordinates(g_display, w, DefaultRootWindow(g_display), 0, 0, x, y, &child) != 0;
}

std::vector<Place> Moved(const SDL_Event &e, const std::vector<SDL_Window *> &windows) {
    if (!g_display || e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11) return {};
    const XEvent &x = e.syswm.msg->msg.x11.event;
    if (x.type == DestroyNotify) {
        g_frames.erase(x.xdestroywindow.window);
        return {};
    }
    // Put in a frame: SDL hands out the ReparentNotify of a window not yet
    // shown, but takes that of a shown one (and its MapNotify) behind the
    // UnmapNotify before it.
    if (x.type == ReparentNotify || x.type == UnmapNotify || x.type == MapNotify) {
        const ::Window w = x.type == ReparentNotify ? x.xreparent.window
                           : x.type == UnmapNotify  ? x.xunmap.window
                                                    : x.xmap.window;
        bool ours = false;
        for (SDL_Window *s : windows) ours = ours || XWindowOf(s) == w;
        if (!ours) return {};
        WatchFrames(w);
    } else if (x.type != ConfigureNotify || x.xconfigure.event != x.xconfigure.window) {
        return {};
    } else if (!g_frames.count(x.xconfigure.window)) {
        // Our own window moved inside its frame, or a window manager's
        // made-up report of where it is.  SDL reports neither when the
        // place it works out equals the last one it had, and that may be
        // older than the place said at the reparenting: fluxbox puts the
        // window below room for a title bar there, then moves it up into
        // the room, to where SDL last had it, and the move went unheard.
        bool ours = false;
        for (SDL_Window *s : windows) ours = ours || XWindowOf(s) == x.xconfigure.window;
        if (!ours) return {};
    }
    std::vector<Place> places;
    for (SDL_Window *s : windows) {
        Place p{s, 0, 0};
        if (Position(s, &p.x, &p.y)) places.push_back(p);
    }
    return places;
}

namespace {

struct NotedButton {
    bool valid = false;
    bool down = false;
    unsigned button = 0;
    ::Window window = 0;
    int x = 0, y = 0;
} g_button;

}  // namespace

void NoteButton(const SDL_Event &e) {
    if (!g_display || e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11) return;
    const XEvent &x = e.syswm.msg->msg.x11.event;
    g_button = NotedButton{};
    if (x.type != ButtonPress && x.type != ButtonRelease) return;
    const XButtonEvent &b = x.xbutton;
    g_button = NotedButton{true, x.type == ButtonPress, b.button, b.window, b.x, b.y};
}

bool ButtonAt(const SDL_MouseButtonEvent &b, const std::vector<SDL_Window *> &windows, Place *at) {
    const NotedButton noted = g_button;
    g_button = NotedButton{};
    // SDL numbers the left, middle and right buttons as X does.
    if (!noted.valid || noted.button != b.button || noted.down != (b.state == SDL_PRESSED)) return false;
    for (SDL_Window *s : windows) {
        if (XWindowOf(s) == noted.window) {
            *at = Place{s, noted.x, noted.y};
            return true;
        }
    }
    return false;
}

SDL_Window *Destroyed(const SDL_Event &e, const std::vector<SDL_Window *> &windows) {
    if (!g_display || e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11) {
        return nullptr;
    }
    const XEvent &x = e.syswm.msg->msg.x11.event;
    if (x.type != DestroyNotify || x.xdestroywindow.event != x.xdestroywindow.window) return nullptr;
    for (SDL_Window *s : windows) {
        if (XWindowOf(s) == x.xdestroywindow.window) return s;
    }
    return nullptr;
}

void BeforeDestroyingGone(SDL_Window *window) {
    const ::Window w = XWindowOf(window);
    if (!w) return;
    XEvent unmap{};
    unmap.xunmap.type = UnmapNotify;
    unmap.xunmap.display = g_display;
    unmap.xunmap.event = w;
    unmap.xunmap.window = w;
    XPutBackEvent(g_display, &unmap);
}

void HoldPointer(bool hold) {
    if (!g_display || hold == g_holding) return;
    g_holding = hold;
    SDL_CaptureMouse(hold ? SDL_TRUE : SDL_FALSE);
    // With a button held (the press that ended the menu) SDL lets go of
    // the pointer when the button is let go; letting go now would leave
    // SDL waiting for a release that goes elsewhere.
    if (hold) {
        GrabForFocus();
    } else if (!SDL_GetMouseState(nullptr, nullptr)) {
        XUngrabPointer(g_display, CurrentTime);
    }
}

void KeepHolding(const SDL_Event &e) {
    if (!g_holding || e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11) return;
    const int type = e.syswm.msg->msg.x11.event.type;
    if (type == FocusIn || type == FocusOut) GrabForFocus();
}

void SettleErrors() {
    if (g_display) XSync(g_display, False);
}

bool FocusOnOneOf(const std::vector<SDL_Window *> &windows) {
    if (!g_display) return false;
    std::vector<::Window> ours;
    for (SDL_Window *s : windows) {
        if (::Window w = XWindowOf(s)) ours.push_back(w);
    }
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(g_display, &focus, &revert);
    bool found = false;
    Quietly([&] {
        const ::Window root = DefaultRootWindow(g_display);
        for (::Window w = focus; w && w != PointerRoot && w != root && !found;) {
            for (::Window o : ours) found = found || o == w;
            ::Window r = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(g_display, w, &r, &parent, &children, &n)) break;
            if (children) XFree(children);
            w = parent;
        }
    });
    return found;
}

bool GrabEvent(const SDL_Event &e) {
    if (e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11) return false;
    const XEvent &x = e.syswm.msg->msg.x11.event;
    switch (x.type) {
    case FocusIn:
    case FocusOut:
        return x.xfocus.mode == NotifyGrab || x.xfocus.mode == NotifyUngrab;
    case EnterNotify:
    case LeaveNotify:
        return x.xcrossing.mode == NotifyGrab || x.xcrossing.mode == NotifyUngrab;
    default:
        return false;
    }
}

}  // namespace winshim::sdl::x11desktop
