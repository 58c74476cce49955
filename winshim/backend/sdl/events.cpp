// The SDL events as the window system's input.  See events.h.
//
// The keyboard: the window system decides which window is active, and the
// keys go there whichever of our windows has the desktop's focus.  Focus a
// window gets for appearing inactive (a pop-up menu) is no activation and
// is handed back to the active window; the key releases and presses SDL
// makes up when the focus moves between two of our windows are dropped.
#include "backend/sdl/events.h"

#include <SDL.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "backend/sdl/input.h"
#include "backend/sdl/shown.h"
#include "backend/sdl/x11_desktop.h"
#include "core/clock.h"
#include "core/program_name.h"

namespace winshim::sdl {
namespace {

using backend::InputEvent;
using backend::InputKind;
using backend::MakeEvent;

struct {
    int window = 0, x = INT_MIN, y = INT_MIN;
} g_last_move;
// The modifiers as of the last key event taken from SDL's queue: SDL's
// mouse events do not carry them, and SDL's own state may already be
// ahead of the event at hand.
unsigned g_mods = 0;
// One of our windows has the keyboard focus (as of the last focus event).
bool g_focused = false;
// Deactivate was given and no Activate since: the window system holds no
// window active even where the table does not know it yet.
bool g_deactivated = false;
// Keys whose next press SDL makes up after a focus hand-over (see
// HandOverRelease).
std::set<SDL_Scancode> g_made_up_presses;

// The keyboard focus, just lost by one of our windows, is on another of
// ours: on X11 the server says so, elsewhere the focus-gained event
// already waits in SDL's queue (the desktop reports both together).
bool FocusStaysOurs() {
    if (x11desktop::Started()) return x11desktop::FocusOnOneOf(OurWindows());
    SDL_Event ahead[64];
    const int n = SDL_PeepEvents(ahead, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    for (int i = 0; i < n; ++i) {
        if (ahead[i].window.event == SDL_WINDOWEVENT_FOCUS_GAINED && IdOf(ahead[i].window.windowID)) return true;
    }
    return false;
}

// A window event: true with input for the window system, false when it is
// SDL's business only or echoes what we asked for.
bool WindowEvent(const SDL_WindowEvent &we, InputEvent *out) {
    const int id = IdOf(we.windowID);
    Shown *s = Find(id);
    if (!s) return false;
    switch (we.event) {
    case SDL_WINDOWEVENT_CLOSE: *out = MakeEvent(InputKind::Close, id); return true;
    case SDL_WINDOWEVENT_MINIMIZED:
        // The desktop iconified it (asked by the window system or not): it
        // is minimized now, and only now.
        if (s->info.minimized) return false;
        *out = MakeEvent(InputKind::Minimized, id);
        return true;
    case SDL_WINDOWEVENT_RESTORED:
        Repaint(*s);
        if (!s->info.minimized) return false;
        *out = MakeEvent(InputKind::Restore, id);
        return true;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        g_focused = true;
        if (StaleFocus(id)) return false;
        // A window behind its modal dialog: the dialog comes up again.
        if (!s->info.enabled) RaiseOwnedWindows(id);
        if (s->focus_unasked) {
            s->focus_unasked = false;
            FocusActive();
            return false;
        }
        if (s->info.active && !g_deactivated) return false;
        g_deactivated = false;
        *out = MakeEvent(InputKind::Activate, id);
        return true;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        g_focused = false;
        // To another of our windows (a dialog coming up, the focus handed
        // back from a pop-up) the keys only lose their chord; to anything
        // else the application lost the activation, and its menus end.
        *out = MakeEvent(FocusStaysOurs() ? InputKind::Intervened : InputKind::Deactivate, id);
        if (out->kind == InputKind::Deactivate) g_deactivated = true;
        return true;
    case SDL_WINDOWEVENT_MOVED: {
        // Where the desktop says the window is, whoever moved it: the
        // window manager, the user through it, or the window system's own
        // request, granted, changed or refused.
        if (!FullscreenMoveTaken(*s, we.data1, we.data2)) return false;
        int x = FloorDiv(we.data1 - g_origin.x, g_scale), y = FloorDiv(we.data2 - g_origin.y, g_scale);
        s->extra = SDL_Point{we.data1 - g_origin.x - x * g_scale, we.data2 - g_origin.y - y * g_scale};
        if (x == s->info.outer.left && y == s->info.outer.top) return false;
        // SDL's window is there already: the window system's answer, the
        // same place, asks SDL for nothing.
        s->info.outer = RECT{x, y, x + (s->info.outer.right - s->info.outer.left),
                             y + (s->info.outer.bottom - s->info.outer.top)};
        ForgetPointerIn(id);
        KeepOnScreen(*s, s->info.outer);
        *out = MakeEvent(InputKind::Moved, id);
        out->x = x;
        out->y = y;
        return true;
    }
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        Repaint(*s);
        return false;
    default:
        return false;
    }
}

// The keyboard focus moving from one of our windows to another is nothing
// the window system should hear of, but SDL forgets the keys held when the
// focus leaves a window (it makes up their releases, then the focus-lost
// event) and asks the server again when the focus arrives (the focus-gained
// event, then presses for the modifiers still held).  True when this
// release is one of those made up and the same key is pressed again on the
// other side: then neither is passed on.  Both sides are in the queue by
// then: the server reports the focus leaving and arriving together.
bool HandOverRelease(SDL_Scancode key) {
    SDL_Event ahead[64];
    int n = SDL_PeepEvents(ahead, 64, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    enum { kReleases, kBetween, kPresses } part = kReleases;
    for (int i = 0; i < n; ++i) {
        const SDL_Event &e = ahead[i];
        if (e.type == SDL_SYSWMEVENT) continue;  // the X events behind those below
        const bool focus = e.type == SDL_WINDOWEVENT && IdOf(e.window.windowID) != 0;
        if (part == kReleases) {
            if (e.type == SDL_KEYUP) continue;
            if (!focus || e.window.event != SDL_WINDOWEVENT_FOCUS_LOST) return false;
            part = kBetween;
        } else if (part == kBetween) {
            if (focus && e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
                part = kPresses;
            } else if (e.type != SDL_WINDOWEVENT) {
                return false;
            }
        } else {
            if (e.type == SDL_KEYDOWN && e.key.keysym.scancode == key) return true;
            if (e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) return false;
        }
    }
    return false;
}

// Where the pointer is on the window system's screen, for a mouse event at
// (x, y) in `window`.  While a button is held the window may be on its way
// to where a caption drag put it, and the event's (x, y) refer to where it
// was: then the pointer's place comes from the server itself (one round
// trip, only while a button is held).
void PointerOnScreen(const Shown &s, int x, int y, bool held, InputEvent *out) {
    int sx = 0, sy = 0;
    if (held) {
        SDL_GetGlobalMouseState(&sx, &sy);
    } else {
        // Where the desktop last said the window is (SDL's own idea may be
        // a place asked for and refused).
        sx = g_origin.x + static_cast<int>(s.info.outer.left) * g_scale + s.extra.x + x;
        sy = g_origin.y + static_cast<int>(s.info.outer.top) * g_scale + s.extra.y + y;
    }
    out->screen_x = FloorDiv(sx - g_origin.x, g_scale);
    out->screen_y = FloorDiv(sy - g_origin.y, g_scale);
}

// Where the window's picture starts in its SDL window: not at the corner
// for one filling its screen.
SDL_Point PictureInset(const Shown &s) { return s.fullscreen ? s.inset : SDL_Point{0, 0}; }

bool NextIsMotionOf(Uint32 window) {
    SDL_Event next;
    return SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
           next.type == SDL_MOUSEMOTION && next.motion.windowID == window;
}

}  // namespace

bool Translate(const SDL_Event &e, InputEvent *out) {
    if (e.type == g_signal_event) {
        *out = MakeEvent(InputKind::Interrupt, 0);
        out->signal = e.user.code;
        return true;
    }
    if (e.type == g_signal_event + 1) {  // the clock's wake, where SDL's wait is used
        clock::DrainWakeFd();
        *out = MakeEvent(InputKind::Wake, 0);
        return true;
    }
    switch (e.type) {
    case SDL_QUIT: {
        // The compositor is gone: nothing can be shown or asked any more,
        // and a modal loop would not end by a close.  The process ends as
        // Xlib ends it when the X server goes.
        if (WaylandConnectionBroken()) {
            std::fprintf(stderr, "%s: the connection to the Wayland compositor is lost\n", program_name::Get().c_str());
            std::exit(1);
        }
        // The desktop ends the program's session: as if the main window's
        // close box were used.
        const backend::Desktop::Window *main = g_desktop.Main();
        *out = main ? MakeEvent(InputKind::Close, main->info.id) : MakeEvent(InputKind::Quit, 0);
        return true;
    }
    case SDL_WINDOWEVENT:
        return WindowEvent(e.window, out);
    case SDL_SYSWMEVENT:
        x11desktop::NoteButton(e);
        x11desktop::KeepHolding(e);
        x11desktop::AfterMoveAsked(e);
        // Another client destroyed one of our windows: it is closed, as by
        // its close box (the program ends when it is the main window).
        if (SDL_Window *gone = x11desktop::Destroyed(e, OurWindows())) {
            const int id = IdOf(SDL_GetWindowID(gone));
            Find(id)->gone = true;
            ForgetPointerIn(id);
            *out = MakeEvent(InputKind::Close, id);
            return true;
        }
        // A frame of the window manager's moved, and our window with it.
        for (const x11desktop::Place &p : x11desktop::Moved(e, OurWindows())) ReportMoved(p.window, p.x, p.y);
        if (!x11desktop::GrabEvent(e)) return false;
        *out = MakeEvent(InputKind::Intervened, 0);
        return true;
    case SDL_DROPFILE: {
        // A file dragged from a file manager and let go over one of our windows.
        std::string why;
        if (e.drop.file && backend::g_file_dropped &&
            !backend::g_file_dropped(IdOf(e.drop.windowID), e.drop.file, &why)) {
            std::fprintf(stderr, "%s: %s\n", program_name::Get().c_str(), why.c_str());
        }
        SDL_free(e.drop.file);
        return false;
    }
    case SDL_DISPLAYEVENT:
        ScreenSize(&g_script_screen.x, &g_script_screen.y);
        return false;
    case SDL_MOUSEMOTION: {
        const int id = IdOf(e.motion.windowID);
        if (!id || NextIsMotionOf(e.motion.windowID)) return false;
        const SDL_Point in = PictureInset(*Find(id));
        const int px = e.motion.x - in.x, py = e.motion.y - in.y;
        int x = FloorDiv(px, g_scale), y = FloorDiv(py, g_scale);
        if (g_last_move.window == id && g_last_move.x == x && g_last_move.y == y) return false;
        g_last_move = {id, x, y};
        *out = MakeEvent(InputKind::MouseMove, id);
        out->x = x;
        out->y = y;
        PointerOnScreen(*Find(id), px, py, e.motion.state != 0, out);
        out->modifiers = g_mods;
        return true;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // Where the X event says, where there is one.
        x11desktop::Place at{nullptr, e.button.x, e.button.y};
        const bool from_x = x11desktop::ButtonAt(e.button, OurWindows(), &at);
        const int id = from_x ? IdOf(SDL_GetWindowID(at.window)) : IdOf(e.button.windowID);
        if (!id) return false;
        if (e.button.button != SDL_BUTTON_LEFT && e.button.button != SDL_BUTTON_RIGHT) {
            // No button the window system has, but something between keys.
            *out = MakeEvent(InputKind::Intervened, id);
            return true;
        }
        if (e.type == SDL_MOUSEBUTTONDOWN) Find(id)->focus_unasked = false;
        *out = MakeEvent(e.type == SDL_MOUSEBUTTONDOWN ? InputKind::MouseDown : InputKind::MouseUp, id);
        const SDL_Point in = PictureInset(*Find(id));
        out->x = FloorDiv(at.x - in.x, g_scale);
        out->y = FloorDiv(at.y - in.y, g_scale);
        PointerOnScreen(*Find(id), at.x - in.x, at.y - in.y, true, out);
        out->button = e.button.button == SDL_BUTTON_LEFT ? backend::MouseButton::Left : backend::MouseButton::Right;
        out->modifiers = g_mods;
        g_last_move = {id, out->x, out->y};
        return true;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        g_mods = ModifierBits(e.key.keysym.mod);
        const SDL_Scancode key = e.key.keysym.scancode;
        if (e.type == SDL_KEYUP && HandOverRelease(key)) {
            g_made_up_presses.insert(key);
            return false;
        }
        if (e.type == SDL_KEYDOWN && g_made_up_presses.erase(key)) return false;
        int vk = VirtualKey(e.key.keysym);
        if (!vk) return false;
        *out = MakeEvent(e.type == SDL_KEYDOWN ? InputKind::KeyDown : InputKind::KeyUp, IdOf(e.key.windowID));
        out->vk = vk;
        out->modifiers = ModifierBits(e.key.keysym.mod);
        return true;
    }
    default:
        return false;
    }
}

bool OurWindowFocused() { return g_focused; }

void ReportMoved(SDL_Window *window, int x, int y) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(window);
    e.window.event = SDL_WINDOWEVENT_MOVED;
    e.window.data1 = x;
    e.window.data2 = y;
    SDL_PushEvent(&e);
}

void ForgetPointerIn(int window) {
    if (g_last_move.window == window) g_last_move.window = 0;
}

void ResetTranslation() {
    g_last_move = {};
    g_mods = ModifierBits(static_cast<Uint16>(SDL_GetModState()));
    g_focused = false;
    g_deactivated = false;
    g_made_up_presses.clear();
}

}  // namespace winshim::sdl
