// Our windows on the X11 desktop, where SDL leaves them.  See x11_desktop.h.
#include "backend/sdl/x11_desktop.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

bool g_holding = false;  // the pointer is held for an open menu (HoldPointer)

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
}

bool Started() { return g_display != nullptr; }

bool WindowManagerMoves() {
    if (!g_display) return false;
    const ::Window root = DefaultRootWindow(g_display);
    const Atom check = Intern("_NET_SUPPORTING_WM_CHECK");
    ::Window wm = WindowProperty(root, check);
    if (!wm) return false;
    // A check window left behind by a window manager that has gone does not
    // name itself.
    ::Window self = 0;
    if (!Quietly([&] { self = WindowProperty(wm, check); }) || self != wm) return false;
    const Atom moveresize = Intern("_NET_WM_MOVERESIZE");
    for (Atom a : AtomList(root, Intern("_NET_SUPPORTED"))) {
        if (a == moveresize) return true;
    }
    return false;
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
    } else if (x.type != ConfigureNotify || x.xconfigure.event != x.xconfigure.window ||
               !g_frames.count(x.xconfigure.window)) {
        return {};
    }
    std::vector<Place> places;
    for (SDL_Window *s : windows) {
        Place p{s, 0, 0};
        if (Position(s, &p.x, &p.y)) places.push_back(p);
    }
    return places;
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
