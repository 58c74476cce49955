// The sdl back end.  See video.h.
//
// What SDL shows of each window follows the WindowInfo last given: a
// change is carried out once, when it is announced, by comparing with what
// was asked for before.  The desktop's own changes come back as input
// (Close, Minimize, Restore, Activate, Moved) and the window system decides;
// what SDL reports that only echoes a request of ours is dropped, so that
// nothing goes round in circles.
//
// The last picture of every window is kept (in a backend::Desktop, which
// also knows the main window and what a script's `shot` takes) and copied
// into the window surface again whenever the desktop lost it: the window
// was exposed, shown, restored or resized.
//
// What SDL reports becomes the window system's input in events.cpp.
#include "backend/sdl/video.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "backend/desktop.h"
#include "backend/scaled_parts.h"
#include "backend/script_player.h"
#include "backend/signals.h"
#include "backend/sdl/events.h"
#include "backend/sdl/init_lock.h"
#include "backend/sdl/input.h"
#include "backend/sdl/shown.h"
#include "backend/sdl/wayland_present.h"
#include "backend/sdl/x11_desktop.h"
#include "backend/sdl/x11_dpi.h"
#include "backend/sdl/x11_errors.h"
#include "backend/sdl/x11_present.h"
#include "backend/sdl/x11_wait.h"
#include "core/clock.h"
#include "core/program_name.h"

// SDL's video looks for an input method over D-Bus when it starts and lets
// go of its D-Bus connection only in SDL_Quit, which winshim never calls
// (the audio capture may still be using SDL); what libdbus holds then is
// nothing a program could free, so LeakSanitizer builds (make test-asan)
// leave it out of their report.  So with SDL's PulseAudio driver: its
// hot-plug thread has the server's answers about sources coming and going
// (a monitor recorded, a device moved to) in flight when the process ends,
// which SDL frees only in SDL_Quit.  Elsewhere nothing calls this.
extern "C" const char *__lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libpulse.so.0\n"; }

namespace winshim::sdl {

// Shared with the event translation (shown.h).
int g_scale = 1;
SDL_Point g_origin{0, 0};  // where the window system's screen starts on the display
Uint32 g_signal_event = 0;
backend::Desktop g_desktop;
// The screen a script's `shot` takes, as of the start or the display's last
// change: asking the server each time the thread waits would cost a round
// trip a timer tick.
SDL_Point g_script_screen{0, 0};

namespace {

using backend::InputEvent;
using backend::InputKind;
using backend::WindowInfo;

constexpr int kMaxScale = 4;
// How long starting or stopping the video waits for the audio capture to
// finish starting or stopping SDL's audio.
constexpr std::chrono::seconds kLockWait{5};
// The screen the window system is told of before SDL has started: as large
// as the headless one.
constexpr SDL_Point kScreenBeforeStart{1024, 768};
// The sizes of the desktop's icon theme, which _NET_WM_ICON offers too.
const std::vector<int> kIconSizes = {32, 64, 128, 256};

// The window the keyboard focus was last asked for, and when.  The server
// answers focus requests, and moves the focus itself when a focused window
// goes, some time later: a window gaining the focus meanwhile is the server
// catching up with an earlier state, not the user's choice, and must not
// take the activation from the window now asked for.
struct FocusAsked {
    int id = 0;
    std::chrono::steady_clock::time_point at{};
};
FocusAsked g_focus_asked;
constexpr std::chrono::milliseconds kFocusCatchUp{500};

bool g_started = false;
// The window filling its screen, and what it was before.
struct Fullscreen {
    int id = 0;     // 0: none
    int scale = 1;  // the zoom, for when it ends (and for the window menu)
    SDL_Point origin{0, 0};
    RECT outer{};
};
Fullscreen g_full;
// Asked for before the window was on the desktop: done when it shows.
int g_full_wanted = 0;

// A hidden window that is always there: SDL sleeps in the display
// connection only while some window exists, and polls every millisecond
// otherwise.
SDL_Window *g_waker = nullptr;
std::map<int, Shown> g_windows;
std::map<Uint32, int> g_by_sdl_id;
bool g_has_script = false;
backend::ScriptPlayer g_player;
bool g_warned_surface = false;
// What docks and task bars match our windows with (SetSdlAppIdentity).
std::string g_app_name = "winshim", g_app_class = "winshim";

void Warn(const std::string &what) {
    std::fprintf(stderr, "%s: %s\n", program_name::Get().c_str(), what.c_str());
    std::fflush(stderr);
}

std::string OneLine(const char *text) {
    std::string s = text && *text ? text : "unknown reason";
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

// ---- SIGINT and SIGTERM
//
// The signal helper's pipe (backend/signals.h) becomes readable; a watcher
// thread takes the signal and turns it into an SDL event, which wakes the
// UI thread wherever it waits in SDL.

int g_stop[2] = {-1, -1};  // Shutdown to the watcher
// Written after every event the watcher pushes: WaitReal may be asleep in
// poll() on the X connection rather than in SDL (x11_wait.h).
int g_wake[2] = {-1, -1};
std::thread g_watcher;

void Watch() {
    for (;;) {
        struct pollfd p[2] = {{backend::signals::WakeFd(), POLLIN, 0}, {g_stop[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;  // Shutdown
        if (!(p[0].revents & POLLIN)) continue;
        const int signo = backend::signals::Take();
        if (!signo) continue;
        SDL_Event e{};
        e.type = g_signal_event;
        e.user.code = signo;
        SDL_PushEvent(&e);
        const char byte = 1;
        ssize_t ignored = write(g_wake[1], &byte, 1);
        (void)ignored;
    }
}

// The process may end by exit() while the video runs: Xlib ends it so when
// the X server goes away (the session ends).  A joinable std::thread
// destroyed then would abort the process instead, so the watcher is let go
// first (atexit handlers run before the destructors of older statics).
void LetWatcherGoAtExit() {
    if (g_watcher.joinable()) g_watcher.detach();
}

// False with errno saying why.
bool StartSignals() {
    if (pipe(g_stop) != 0) return false;
    if (pipe(g_wake) != 0) {
        const int why = errno;
        for (int &fd : g_stop) {
            close(fd);
            fd = -1;
        }
        errno = why;
        return false;
    }
    for (int fd : g_wake) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (int fd : {g_stop[0], g_stop[1], g_wake[0], g_wake[1]}) fcntl(fd, F_SETFD, FD_CLOEXEC);
    g_watcher = std::thread(Watch);
    static const bool registered = std::atexit(LetWatcherGoAtExit) == 0;
    (void)registered;
    return true;
}

void StopSignals() {
    if (g_stop[0] < 0) return;
    const char stop = 0;
    while (write(g_stop[1], &stop, 1) < 0 && errno == EINTR) {
    }
    g_watcher.join();
    for (int *pair : {g_stop, g_wake}) {
        for (int i = 0; i < 2; ++i) {
            close(pair[i]);
            pair[i] = -1;
        }
    }
}

// ---- placing windows

int Width(const RECT &r) { return std::max(1, static_cast<int>(r.right - r.left)); }
int Height(const RECT &r) { return std::max(1, static_cast<int>(r.bottom - r.top)); }

// `extra`: the pixels past the place in window units (Shown::extra).
SDL_Point Place(const RECT &outer, SDL_Point extra) {
    return {g_origin.x + static_cast<int>(outer.left) * g_scale + extra.x,
            g_origin.y + static_cast<int>(outer.top) * g_scale + extra.y};
}

// Titles are bytes in the program's code page; SDL wants UTF-8.  Text that
// is not UTF-8 already is read as Latin-1.
std::string Utf8Title(const std::string &title) {
    auto valid = [&] {
        for (size_t i = 0; i < title.size();) {
            unsigned char c = static_cast<unsigned char>(title[i]);
            size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
            if (n == 0 || i + n > title.size()) return false;
            for (size_t k = 1; k < n; ++k) {
                if ((static_cast<unsigned char>(title[i + k]) & 0xc0) != 0x80) return false;
            }
            i += n;
        }
        return true;
    };
    if (valid()) return title;
    std::string out;
    for (char ch : title) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

void SetIcon(SDL_Window *window, const uint32_t *pixels) {
    if (!pixels) return;  // SDL keeps whatever it had
    // SDL takes a copy of its own; it only wants a writable pointer.
    std::vector<uint32_t> copy(pixels, pixels + backend::kIconSize * backend::kIconSize);
    SDL_Surface *icon = SDL_CreateRGBSurfaceWithFormatFrom(copy.data(), backend::kIconSize, backend::kIconSize, 32,
                                                           backend::kIconSize * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!icon) return;
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

}  // namespace

Shown *Find(int id) {
    auto it = g_windows.find(id);
    return it == g_windows.end() ? nullptr : &it->second;
}

namespace {

// ---- pop-ups inside their owner (Wayland)
//
// A Wayland client cannot place a window of its own where it likes, and
// SDL's pop-up windows there need a parent and a grab the window system's
// menus do not give.  Every pop-up of the program (a menu) hangs inside the
// window it belongs to, so there it is drawn into that window's picture
// instead: the pointer over it is the pointer in that window, and the
// menus, which follow the pointer on the screen, find their items there.

bool g_popups_inside = false;

bool HostsPopups(int id) {
    for (const auto &[other, s] : g_windows) {
        if (s.host == id && s.info.visible) return true;
    }
    return false;
}

// The window a pop-up appearing now is drawn in: the active window, else
// the main window.
int HostFor(const WindowInfo &popup) {
    for (const auto &[id, s] : g_windows) {
        if (id != popup.id && !s.host && s.window && s.info.active && s.info.visible) return id;
    }
    const backend::Desktop::Window *main = g_desktop.Main();
    return main && main->info.id != popup.id && Find(main->info.id) ? main->info.id : 0;
}

// The pixels past its place in window units of the window a new window or
// a pop-up comes from (the active one, else the main window).
SDL_Point ExtraFrom(const WindowInfo &info) {
    const Shown *from = Find(HostFor(info));
    return from ? from->extra : SDL_Point{0, 0};
}

// The host's picture with its pop-ups over it, stacked as the window
// system stacks them.
gdi::Surface WithPopups(const Shown &host, const gdi::Surface &picture) {
    static std::vector<uint32_t> composed;
    composed.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height));
    gdi::Surface out{composed.data(), picture.width, picture.height, picture.width};
    for (int y = 0; y < picture.height; ++y) std::memcpy(out.Row(y), picture.Row(y), static_cast<size_t>(picture.width) * 4);
    std::vector<const Shown *> hosted;
    for (const auto &[id, s] : g_windows) {
        if (s.host == host.id && s.info.visible) hosted.push_back(&s);
    }
    std::sort(hosted.begin(), hosted.end(), [](const Shown *a, const Shown *b) { return a->info.z > b->info.z; });
    for (const Shown *p : hosted) {
        const backend::Desktop::Window *kept = g_desktop.Find(p->id);
        if (!kept || !kept->HasPicture()) continue;
        const int dx = static_cast<int>(p->info.outer.left - host.info.outer.left);
        const int dy = static_cast<int>(p->info.outer.top - host.info.outer.top);
        for (int y = std::max(0, -dy); y < kept->picture.height && y + dy < out.height; ++y) {
            const int x0 = std::max(0, -dx), x1 = std::min(kept->picture.width, out.width - dx);
            if (x0 < x1) std::memcpy(out.Row(y + dy) + dx + x0, kept->picture.Row(y) + x0, static_cast<size_t>(x1 - x0) * 4);
        }
    }
    return out;
}

}  // namespace

// Copies the window's last picture into its surface, `g_scale` times larger:
// all of it, or only the part `only` (window pixels, outer coordinates).  A
// window filling the screen has its picture at s.inset, on black.
void Repaint(Shown &s, const RECT *only) {
    if (s.host) {
        if (Shown *host = Find(s.host)) Repaint(*host);
        return;
    }
    if (!s.info.visible || s.info.minimized || s.gone) return;
    const backend::Desktop::Window *kept = g_desktop.Find(s.id);
    if (!kept) return;
    if (!kept->HasPicture()) return;
    const int w = kept->picture.width, h = kept->picture.height;
    gdi::Surface src = kept->picture;
    if (HostsPopups(s.id)) {
        src = WithPopups(s, kept->picture);
        only = nullptr;
    }
    const POINT corner{s.fullscreen ? s.inset.x : 0, s.fullscreen ? s.inset.y : 0};
    const bool put = only ? x11present::PutChanged(s.window, src, g_scale, *only, corner)
                          : x11present::Put(s.window, src, g_scale, RECT{0, 0, w, h}, corner);
    if (put) return;
    if (wlpresent::Put(s.window, src, g_scale, only ? *only : RECT{0, 0, w, h}, s.fullscreen ? &s.inset : nullptr)) {
        return;
    }
    x11wait::Touched();  // SDL's connection carries this picture
    SDL_Surface *whole = SDL_GetWindowSurface(s.window);
    SDL_Surface *surface = whole;
    SDL_Surface inside;  // the part of it the picture is in
    if (whole && s.fullscreen) {
        if (!only) SDL_FillRect(whole, nullptr, SDL_MapRGB(whole->format, 0, 0, 0));
        const int ix = std::clamp(s.inset.x, 0, whole->w), iy = std::clamp(s.inset.y, 0, whole->h);
        inside = *whole;
        inside.pixels = static_cast<uint8_t *>(whole->pixels) + static_cast<ptrdiff_t>(iy) * whole->pitch +
                        static_cast<ptrdiff_t>(ix) * whole->format->BytesPerPixel;
        inside.w = whole->w - ix;
        inside.h = whole->h - iy;
        surface = &inside;
    }
    if (!surface) {
        if (!g_warned_surface) {
            g_warned_surface = true;
            Warn("cannot draw into a window (" + OneLine(SDL_GetError()) +
                 "); try SDL_FRAMEBUFFER_ACCELERATION=1, or SDL_VIDEODRIVER=x11 on Wayland");
        }
        return;
    }
    // Wayland at an output scale above 1: the surface has that many pixels
    // to each of the window's (SDL_WINDOW_ALLOW_HIGHDPI), and the picture
    // is enlarged by both, pixel for pixel, rather than smoothed by the
    // compositor.
    int points = 0;
    SDL_GetWindowSize(s.window, &points, nullptr);
    const int density = points > 0 ? std::max(1, surface->w / points) : 1;
    const int k = g_scale * density;
    const int out_w = std::min(surface->w, w * k), out_h = std::min(surface->h, h * k);
    const Uint32 format = surface->format->format;
    const bool direct = format == SDL_PIXELFORMAT_XRGB8888 || format == SDL_PIXELFORMAT_ARGB8888;
    if (!direct) {
        // Another depth or byte order: scale first, then let SDL convert.
        static std::vector<uint32_t> scaled;
        scaled.resize(static_cast<size_t>(w * k) * static_cast<size_t>(h * k));
        backend::CopyScaled(src, RECT{0, 0, w, h}, backend::ScaledPixels{scaled.data(), w * k, w * k, h * k, k});
        SDL_Surface *picture = SDL_CreateRGBSurfaceWithFormatFrom(scaled.data(), w * k, h * k, 32, w * k * 4,
                                                                  SDL_PIXELFORMAT_XRGB8888);
        if (picture) {
            SDL_Rect at{s.fullscreen ? s.inset.x : 0, s.fullscreen ? s.inset.y : 0, w * k, h * k};
            SDL_BlitSurface(picture, nullptr, whole, &at);
            SDL_FreeSurface(picture);
        }
        SDL_UpdateWindowSurface(s.window);
        return;
    }
    // The surface holds the picture shown last, times k: of a part that
    // changed, only the tiles that differ from it are copied and updated.
    if (SDL_MUSTLOCK(whole) && SDL_LockSurface(whole) != 0) return;
    const uint32_t alpha = format == SDL_PIXELFORMAT_ARGB8888 ? 0xff000000u : 0;
    const backend::ScaledPixels to{static_cast<uint32_t *>(surface->pixels), surface->pitch / 4, out_w, out_h, k};
    static std::vector<RECT> boxes;
    boxes.clear();
    if (only) {
        backend::ChangedParts(src, *only, to, k, &boxes);
    } else {
        boxes.push_back(RECT{0, 0, w, h});
    }
    static std::vector<SDL_Rect> rects;
    rects.clear();
    const SDL_Point in = s.fullscreen ? s.inset : SDL_Point{0, 0};
    for (const RECT &b : boxes) {
        backend::CopyScaled(src, b, to, alpha);
        const int x0 = b.left * k, y0 = b.top * k;
        const int x1 = std::min<int>(out_w, b.right * k), y1 = std::min<int>(out_h, b.bottom * k);
        if (x0 < x1 && y0 < y1) rects.push_back(SDL_Rect{in.x + x0, in.y + y0, x1 - x0, y1 - y0});
    }
    if (SDL_MUSTLOCK(whole)) SDL_UnlockSurface(whole);
    if (!only) {
        SDL_UpdateWindowSurface(s.window);
    } else if (!rects.empty()) {
        SDL_UpdateWindowSurfaceRects(s.window, rects.data(), static_cast<int>(rects.size()));
    }
}

namespace {

// ---- carrying out what the window system announces

void KeepAboveOwner(Shown &s) {
    s.kept_above = false;
    if (!s.info.owner) return;
    Shown *owner = Find(s.info.owner);
    if (owner && SDL_SetWindowModalFor(s.window, owner->window) == 0) s.kept_above = true;
}

// Wayland: the size the window is, as its fixed size (minimum and maximum
// alike), so that a tiling compositor floats it rather than stretching
// the picture into a tile.  Elsewhere SDL says so itself (a window that
// is not resizable).
void KeepFixedSize(Shown &s) {
    if (!g_popups_inside || !s.window) return;
    const int w = Width(s.info.outer) * g_scale, h = Height(s.info.outer) * g_scale;
    // Widened first, then narrowed: SDL refuses a minimum above the
    // maximum and the other way round.
    SDL_SetWindowMaximumSize(s.window, 1 << 14, 1 << 14);
    SDL_SetWindowMinimumSize(s.window, w, h);
    SDL_SetWindowMaximumSize(s.window, w, h);
}

// SDL's window at the window's size times the scale.
void Resize(Shown &s) {
    if (g_popups_inside) {
        SDL_SetWindowMaximumSize(s.window, 1 << 14, 1 << 14);
        SDL_SetWindowMinimumSize(s.window, 1, 1);
    }
    SDL_SetWindowSize(s.window, Width(s.info.outer) * g_scale, Height(s.info.outer) * g_scale);
    KeepFixedSize(s);
}

// Wayland: SDL makes a window's toplevel only when it is first shown, and
// what is said of it before goes nowhere: its fixed size and its owner
// (xdg_toplevel.set_parent) are said again then.
void OnceWaylandToplevel(Shown &s) {
    if (!g_popups_inside) return;
    KeepFixedSize(s);
    KeepAboveOwner(s);
}

// The keyboard focus back to the window the window system holds active.
void AskFocus(Shown &s) {
    if (s.gone) return;
    SDL_SetWindowInputFocus(s.window);
    g_focus_asked = FocusAsked{s.id, std::chrono::steady_clock::now()};
}

}  // namespace

// A window other than the one asked for gained the focus before that one
// did, soon after asking: the server catching up.
bool StaleFocus(int id) {
    if (g_focus_asked.id == 0) return false;
    if (g_focus_asked.id == id || std::chrono::steady_clock::now() - g_focus_asked.at > kFocusCatchUp) {
        g_focus_asked = FocusAsked{};
        return false;
    }
    return true;
}

void FocusActive() {
    for (auto &[id, s] : g_windows) {
        if (s.info.active && s.info.visible && !s.info.minimized) AskFocus(s);
    }
}

// While a menu is open on X11 the pointer is held: a press anywhere, on
// the bare desktop or on another client, comes to the window with the
// keyboard focus, at its place outside it, and ends the menu, as menus
// do.  Elsewhere the desktop ends it (another window activated).
void HoldPointerForMenus() {
    bool open = false;
    for (const auto &[id, s] : g_windows) open = open || (s.popup && s.window && s.info.visible && !s.gone);
    x11desktop::HoldPointer(open);
}

// Where SDL cannot keep an owned window above its owner, raising does it.
void RaiseOwnedWindows(int owner) {
    for (auto &[id, s] : g_windows) {
        if (s.info.owner == owner && !s.kept_above && s.info.visible && !s.info.minimized && !s.gone) {
            SDL_RaiseWindow(s.window);
        }
    }
}

namespace {

// Asks for the window at `p`.  The desktop may put it elsewhere or leave
// it (a window manager keeping it on the screen), and SDL then goes on
// reporting the place asked for: where the server has it comes back as a
// move of the desktop's, as the window manager's own moves do.
void MoveTo(Shown &s, SDL_Point p) {
    SDL_SetWindowPosition(s.window, p.x, p.y);
    ForgetPointerIn(s.id);  // the same place in it is elsewhere now
    int x = 0, y = 0;
    if (x11desktop::Position(s.window, &x, &y) && (x != p.x || y != p.y)) ReportMoved(s.window, x, y);
}

// Where a press in the window starts a move: the desktop moves the window
// itself when it can (the window manager, the compositor), so that the
// place is always the desktop's; elsewhere (no window manager) the window
// system drags it.
SDL_HitTestResult HitTest(SDL_Window *window, const SDL_Point *area, void *) {
    const int id = IdOf(SDL_GetWindowID(window));
    const Shown *s = Find(id);
    if (!id || !s || s->fullscreen || !backend::g_caption_drag_at) return SDL_HITTEST_NORMAL;
    if (!backend::g_caption_drag_at(id, FloorDiv(area->x, g_scale), FloorDiv(area->y, g_scale))) {
        return SDL_HITTEST_NORMAL;
    }
    const char *driver = SDL_GetCurrentVideoDriver();
    const bool moves = x11desktop::Started() ? x11desktop::WindowManagerMoves()
                                             : driver && std::strcmp(driver, "wayland") == 0;
    // A tap (the button up again already) is a click on the caption, not
    // the start of a move.
    if (!moves || !x11desktop::LeftButtonStillDown()) return SDL_HITTEST_NORMAL;
    x11desktop::MoveAsked(window);
    return SDL_HITTEST_DRAGGABLE;
}

bool AskMinimize(int id) {
    Shown *s = Find(id);
    if (!s || !s->window || s->gone) return false;
    x11wait::Touched();
    SDL_MinimizeWindow(s->window);
    return true;
}

// Brings SDL's window from s.info to `info`.
void Apply(Shown &s, const WindowInfo &info) {
    const WindowInfo was = s.info;
    s.info = info;
    if (s.host) {
        if (Shown *host = Find(s.host)) Repaint(*host);
        return;
    }
    if (s.gone) return;
    if (info.title != was.title) SDL_SetWindowTitle(s.window, Utf8Title(info.title).c_str());
    if (info.icon != was.icon) {
        SetIcon(s.window, info.icon);
        x11desktop::SetIcons(s.window, info.icon, backend::kIconSize, kIconSizes);
    }
    if (info.owner != was.owner) {
        KeepAboveOwner(s);
        // The owned windows that take the activation are modal dialogs.
        if (info.owner && !s.popup && !was.visible) x11desktop::SetModal(s.window);
    }
    if (info.topmost != was.topmost) SDL_SetWindowAlwaysOnTop(s.window, info.topmost ? SDL_TRUE : SDL_FALSE);
    if (Width(info.outer) != Width(was.outer) || Height(info.outer) != Height(was.outer)) Resize(s);
    if (info.outer.left != was.outer.left || info.outer.top != was.outer.top) {
        // A pop-up keeps to the pixels of the window it opens from.
        if (s.popup) s.extra = ExtraFrom(info);
        if (s.fullscreen) {
            // Filling the screen, it stays where it is, as a window manager
            // keeps a full-screen window: the move is refused.
            ReportMoved(s.window, g_origin.x + s.inset.x, g_origin.y + s.inset.y);
        } else {
            MoveTo(s, Place(info.outer, s.extra));
        }
    }

    bool showing = false;
    if (info.visible != was.visible) {
        if (info.visible) {
            SDL_ShowWindow(s.window);
            showing = true;
            OnceWaylandToplevel(s);
        } else {
            SDL_HideWindow(s.window);
        }
    }
    if (info.visible && (info.minimized != was.minimized || showing)) {
        if (info.minimized) {
            SDL_MinimizeWindow(s.window);
        } else if (was.minimized) {
            SDL_RestoreWindow(s.window);
            showing = true;
        }
    }
    const bool on_screen = info.visible && !info.minimized;
    if (showing && !info.active) s.focus_unasked = true;
    if (on_screen && info.active && (!was.active || showing)) {
        s.focus_unasked = false;
        SDL_RaiseWindow(s.window);
        RaiseOwnedWindows(s.id);
        // While the program is in front, the keys follow the activation.
        if (OurWindowFocused()) AskFocus(s);
    }
    if (showing) Repaint(s);
    if (on_screen) ShowFullscreenAsked(s.id);
    if (s.popup) HoldPointerForMenus();
}

void Forget(int id) {
    auto it = g_windows.find(id);
    if (it == g_windows.end()) return;
    if (it->second.fullscreen) ForgetFullscreen();
    const int host = it->second.host;
    if (it->second.window) {
        g_by_sdl_id.erase(SDL_GetWindowID(it->second.window));
        const void *segment = x11present::Forget(it->second.window);
        wlpresent::Forget(it->second.window);
        const backend::Desktop::Window *kept = g_desktop.Find(id);
        if (segment && kept && kept->picture.pixels == segment) g_desktop.Presented(id, gdi::Surface{});
        if (it->second.gone) x11desktop::BeforeDestroyingGone(it->second.window);
        SDL_DestroyWindow(it->second.window);
        if (it->second.gone) x11desktop::SettleErrors();
    }
    g_windows.erase(it);
    for (auto &[other, s] : g_windows) {
        if (s.host == id) s.host = 0, s.info.visible = false;  // its pop-ups are gone with it
    }
    if (Shown *h = Find(host)) Repaint(*h);
    HoldPointerForMenus();
    ForgetPointerIn(id);
    if (g_focus_asked.id == id) g_focus_asked = FocusAsked{};
}

// ---- the table

void WindowCreated(const WindowInfo &info) {
    if (!g_started) return;
    x11wait::Touched();
    Forget(info.id);
    g_desktop.Created(info);
    Uint32 flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN;
    if (info.owner) flags |= SDL_WINDOW_SKIP_TASKBAR;  // owned windows are not on the task bar
    // A window that appears without being activated is a pop-up (a menu):
    // the desktop must neither manage nor focus it.
    if (info.visible && !info.active) flags |= SDL_WINDOW_POPUP_MENU;
    if (info.topmost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    if (g_popups_inside) flags |= SDL_WINDOW_ALLOW_HIGHDPI;  // drawn at the output's scale (Repaint)
    flags |= wlpresent::WindowFlags();                       // no EGL surface (wayland_present.h)
    if ((flags & SDL_WINDOW_POPUP_MENU) && g_popups_inside) {
        if (const int host = HostFor(info)) {
            Shown &s = g_windows[info.id];
            s.id = info.id;
            s.host = host;
            s.popup = true;
            s.info = info;
            if (Shown *h = Find(host)) Repaint(*h);
            return;
        }
    }
    // A new window is placed as the window it comes from is, to the pixel.
    const SDL_Point extra = ExtraFrom(info);
    SDL_Point at = Place(info.outer, extra);
    SDL_Window *window = SDL_CreateWindow(Utf8Title(info.title).c_str(), at.x, at.y, Width(info.outer) * g_scale,
                                          Height(info.outer) * g_scale, flags);
    if (!window) {
        Warn("cannot open a window: " + OneLine(SDL_GetError()));
        g_desktop.Destroyed(info.id);
        return;
    }
    backend::signals::SetProgramAnswers(g_desktop.Main() != nullptr);
    Shown &s = g_windows[info.id];
    s.id = info.id;
    s.window = window;
    s.popup = (flags & SDL_WINDOW_POPUP_MENU) != 0;
    s.extra = extra;
    g_by_sdl_id[SDL_GetWindowID(window)] = info.id;
    if (!s.popup) {
        SDL_SetWindowHitTest(window, HitTest, nullptr);
        x11desktop::SetClass(window, g_app_name, g_app_class);
        // The system's choice of place is the window manager's where one
        // runs, unless another instance is on the desktop: some window
        // managers put every new window in the middle, and the window
        // system's cascade already keeps clear of the other's place.  (A
        // place remembered from an earlier run would be asked for here
        // instead, under the same condition.)
        if (info.default_place && x11desktop::WindowManagerRuns() &&
            x11desktop::OtherInstances(g_app_class, OurWindows()).empty()) {
            x11desktop::LetWindowManagerPlace(window);
        }
    }
    // What the new SDL window already is; Apply does the rest.
    s.info = info;
    s.info.visible = false;
    s.info.minimized = false;
    s.info.active = false;
    s.info.owner = 0;
    s.info.icon = nullptr;
    Apply(s, info);
}

void WindowChanged(const WindowInfo &info) {
    if (!g_started) return;
    x11wait::Touched();
    Shown *s = Find(info.id);
    if (!s) {
        WindowCreated(info);
        return;
    }
    g_desktop.Changed(info);
    Apply(*s, info);
}

void WindowDestroyed(int id) {
    if (!g_started) return;
    x11wait::Touched();
    Forget(id);
    g_desktop.Destroyed(id);
    backend::signals::SetProgramAnswers(g_desktop.Main() != nullptr);
}

void Present(int id, const gdi::Surface &pixels) {
    if (!g_started) return;
    Shown *s = Find(id);
    if (!s) return;
    g_desktop.Presented(id, pixels);
    Repaint(*s);
}

// A window of its own at scale 1 keeps its picture in its MIT-SHM segment.
gdi::Surface PictureStore(int id, int width, int height, bool *kept) {
    *kept = false;
    if (!g_started || g_scale != 1) return gdi::Surface{};
    Shown *s = Find(id);
    if (!s || !s->window || s->host) return gdi::Surface{};
    return x11present::Store(s->window, id, width, height, kept);
}

void PresentPart(int id, const gdi::Surface &pixels, const RECT &changed) {
    if (!g_started) return;
    Shown *s = Find(id);
    if (!s) return;
    g_desktop.Presented(id, pixels);
    Repaint(*s, &changed);
}

}  // namespace

void ScreenSize(int *width, int *height) {
    SDL_Rect r{0, 0, kScreenBeforeStart.x * g_scale, kScreenBeforeStart.y * g_scale};
    if (g_started && SDL_GetDisplayUsableBounds(0, &r) != 0) SDL_GetDisplayBounds(0, &r);
    *width = std::max(1, r.w / g_scale);
    *height = std::max(1, r.h / g_scale);
}

// Another instance's window has its corner near (x, y) (window units).
bool PlaceTaken(int x, int y, int within) {
    if (!g_started) return false;
    for (const SDL_Point &p : x11desktop::OtherInstances(g_app_class, OurWindows())) {
        if (std::abs(FloorDiv(p.x - g_origin.x, g_scale) - x) < within &&
            std::abs(FloorDiv(p.y - g_origin.y, g_scale) - y) < within) {
            return true;
        }
    }
    return false;
}

void WorkArea(const RECT &around, RECT *area) {
    int sw = 0, sh = 0;
    ScreenSize(&sw, &sh);
    *area = RECT{0, 0, sw, sh};
    const int n = g_started ? SDL_GetNumVideoDisplays() : 0;
    // `around` in pixels of the display, as SDL has the monitors.
    const SDL_Rect want{g_origin.x + static_cast<int>(around.left) * g_scale,
                        g_origin.y + static_cast<int>(around.top) * g_scale,
                        std::max(1, static_cast<int>(around.right - around.left)) * g_scale,
                        std::max(1, static_cast<int>(around.bottom - around.top)) * g_scale};
    int best = -1;
    long best_overlap = -1, best_distance = LONG_MAX;
    for (int i = 0; i < n; ++i) {
        SDL_Rect bounds, overlap;
        if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
        const long shared = SDL_IntersectRect(&want, &bounds, &overlap) ? static_cast<long>(overlap.w) * overlap.h : 0;
        const long dx = std::max({0, bounds.x - (want.x + want.w), want.x - (bounds.x + bounds.w)});
        const long dy = std::max({0, bounds.y - (want.y + want.h), want.y - (bounds.y + bounds.h)});
        const long distance = dx * dx + dy * dy;
        if (shared > best_overlap || (shared == 0 && best_overlap <= 0 && distance < best_distance)) {
            best = i;
            best_overlap = shared;
            best_distance = distance;
        }
    }
    SDL_Rect r;
    if (best < 0 || (SDL_GetDisplayUsableBounds(best, &r) != 0 && SDL_GetDisplayBounds(best, &r) != 0)) return;
    // Whole window units inside it.
    *area = RECT{-FloorDiv(g_origin.x - r.x, g_scale), -FloorDiv(g_origin.y - r.y, g_scale),
                 FloorDiv(r.x + r.w - g_origin.x, g_scale), FloorDiv(r.y + r.h - g_origin.y, g_scale)};
}

void KeepOnScreen(Shown &s, const RECT &outer) {
    const backend::Desktop::Window *main = g_desktop.Main();
    if (s.placed || s.popup || !s.window || s.gone || !s.info.visible || (main && main->info.id == s.id)) return;
    s.placed = true;
    RECT area;
    WorkArea(outer, &area);
    const LONG w = outer.right - outer.left, h = outer.bottom - outer.top;
    const LONG x = std::max(area.left, std::min(outer.left, area.right - w));
    const LONG y = std::max(area.top, std::min(outer.top, area.bottom - h));
    if (x == outer.left && y == outer.top) return;
    const SDL_Point at = Place(RECT{x, y, x + w, y + h}, SDL_Point{0, 0});
    SDL_SetWindowPosition(s.window, at.x, at.y);
    x11wait::Touched();
}

int IdOf(Uint32 sdl_id) {
    auto it = g_by_sdl_id.find(sdl_id);
    return it == g_by_sdl_id.end() ? 0 : it->second;
}

namespace {

// Milliseconds from now to `deadline`, rounded up: SDL and poll() count
// whole milliseconds and may wake a little early, and the loops then wait
// again for what is left.  -1 for no deadline.
int MsUntil(uint64_t now, uint64_t deadline) {
    if (deadline == UINT64_MAX) return -1;
    uint64_t ms = (deadline - now + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// The clock's wake as an SDL event, for SDL's own wait (not on X11).
void PushClockWake() {
    SDL_Event e{};
    e.type = g_signal_event + 1;
    SDL_PushEvent(&e);
}

// WaitReal on X11: sleeps in poll() on the connection and asks SDL only
// when something came, or SDL or Xlib already hold events.
bool WaitX11(InputEvent *out, uint64_t deadline) {
    for (;;) {
        if (!x11wait::Queued()) {
            const uint64_t now = clock::Now();
            if (now >= deadline) return false;
            const unsigned woke = x11wait::Sleep(g_wake[0], clock::WakeFd(),
                                                 deadline == UINT64_MAX ? UINT64_MAX : deadline - now);
            if (!woke) continue;  // time passed
            if (woke & x11wait::kWakeFd) {
                char drain[16];
                while (read(g_wake[0], drain, sizeof drain) > 0) {
                }
            }
            if (woke & x11wait::kClockFd) {
                clock::DrainWakeFd();
                *out = backend::MakeEvent(InputKind::Wake, 0);
                return true;
            }
        }
        SDL_Event e;
        x11wait::Touched();  // SDL pumps, and what Translate does calls SDL
        if (SDL_PollEvent(&e) && Translate(e, out)) return true;
    }
}

// Real input until `deadline` (platform clock): true with it, false once the
// deadline has passed.  Sleeps in SDL (or on the X connection); what is
// already there is always looked at, even with the deadline gone.
bool WaitReal(InputEvent *out, uint64_t deadline) {
    if (x11wait::Started()) return WaitX11(out, deadline);
    for (;;) {
        const uint64_t now = clock::Now();
        SDL_Event e;
        int got;
        if (now >= deadline) {
            got = SDL_PollEvent(&e);
            if (!got) return false;
        } else if (deadline == UINT64_MAX) {
            got = SDL_WaitEvent(&e);
            if (!got) SDL_Delay(10);  // SDL failed: do not spin on it
        } else {
            got = SDL_WaitEventTimeout(&e, MsUntil(now, deadline));
        }
        if (got && Translate(e, out)) return true;
    }
}

bool WaitInput(InputEvent *event, uint64_t deadline_us) {
    if (!g_started) return false;
    if (!g_has_script) return WaitReal(event, deadline_us);
    auto pass_time = [](uint64_t until, InputEvent *e) { return WaitReal(e, until); };
    return g_player.Next(g_desktop, g_script_screen.x, g_script_screen.y, deadline_us, pass_time, event);
}

// What SDL's X11 video takes at its start, at most, counted under
// prlimit: the libraries it loads (each open for a moment), the
// connection, the input method's.
constexpr int kVideoDescriptors = 8;

// Whether `n` more descriptors can be had now.
bool DescriptorsLeft(int n) {
    std::vector<int> got;
    for (int i = 0; i < n; ++i) {
        const int fd = fcntl(0, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) break;
        got.push_back(fd);
    }
    for (int fd : got) close(fd);
    return static_cast<int>(got.size()) == n;
}

// What SDL's X11 video maps at its start, at most: the X libraries it
// loads (Xext, Xcursor, Xi, Xrandr, Xss, Xinerama, each with its data)
// and the input method's locale tables, measured under ulimit -v.
constexpr size_t kVideoAddressSpace = size_t{8} << 20;

// Whether `bytes` more of address space can be had now (what a limit such
// as ulimit -v counts: reserved, not used).
bool AddressSpaceLeft(size_t bytes) {
    void *p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    munmap(p, bytes);
    return true;
}

bool OutOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

// A failure for want of descriptors or memory: *error names the reason, and
// errno is left saying it, for the host's exit status.
bool Refuse(std::string *error, const char *what, int why) {
    *error = std::string(what) + std::strerror(why);
    errno = why;
    return false;
}

std::string NoDisplay(const char *why) {
    return "no display found (SDL: " + OneLine(why) +
           "); set WINSHIM_VIDEO=headless to run without one, or run under a virtual X server (xvfb-run)";
}

bool StartVideo(std::string *error) {
    std::unique_lock<std::timed_mutex> hold(SubsystemLock(), kLockWait);
    if (!hold) {
        *error = "SDL is still busy starting or stopping the sound system";
        return false;
    }
    // Hints set here give way to the same settings in the environment.
    // Wayland only where a compositor says it is there: trying it anyway
    // makes libwayland complain on stderr.
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    // The application id Wayland docks match with the desktop entry (SDL
    // reads it from here; the user's own setting stays).
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", g_app_class.c_str(), 0);
    SDL_SetHint(SDL_HINT_VIDEODRIVER, wayland && *wayland ? "x11,wayland" : "x11");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Our windows draw their own frames: on Wayland SDL then talks xdg-shell
    // itself, without libdecor (whose frame callbacks SDL 2.26 can take for
    // a window already gone).
    SDL_SetHint(SDL_HINT_VIDEO_WAYLAND_ALLOW_LIBDECOR, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The window system decides what closing the last window means.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // A click that activates a window is a click in it too.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // A connection to the X server that breaks, even while SDL opens it,
    // ends the process in one line (x11_errors.h).
    x11errors::CatchLost();
    // SDL says only that no driver started; errno still says whether the
    // connection's socket could not be had for want of descriptors.
    errno = 0;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        int why = errno;
        // A driver's library that SDL could not load says only that the
        // driver is not available: too few descriptors, or too little
        // address space, left say why.
        if (!OutOfResources(why) && !DescriptorsLeft(kVideoDescriptors)) why = EMFILE;
        if (!OutOfResources(why) && !AddressSpaceLeft(kVideoAddressSpace)) why = ENOMEM;
        if (OutOfResources(why)) return Refuse(error, "cannot set up the video: ", why);
        *error = NoDisplay(SDL_GetError());
        errno = 0;
        return false;
    }
    const char *driver = SDL_GetCurrentVideoDriver();
    g_popups_inside = driver && std::strcmp(driver, "wayland") == 0;
    // Wayland has no window surface of SDL's own: where the pictures cannot
    // go through wl_shm (wayland_present.h), they go through a texture
    // (OpenGL ES), unless the user's setting says otherwise.
    if (g_popups_inside) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "1");
    if (SDL_GetNumVideoDisplays() < 1) {
        *error = NoDisplay("the desktop has no screen");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    return true;
}

void StopVideo() {
    std::unique_lock<std::timed_mutex> hold(SubsystemLock(), kLockWait);
    // Without the lock SDL stays up: the process is about to end anyway.
    if (hold) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// ---- what the window menu may change (backend::g_view)

// Whether a window can be kept above the others: not on Wayland, which
// lets no client do so, nor under a window manager that offers no such
// state.
bool KeepsOnTop() {
    const char *driver = SDL_GetCurrentVideoDriver();
    return !(driver && std::strcmp(driver, "wayland") == 0) && !x11desktop::WindowManagerRefusesAbove();
}

// A window lies on a monitor when a good part of its caption does: enough
// to take hold of it there.  Else it is moved wholly onto the first one.
bool OntoMonitor(RECT *outer) {
    constexpr int kHold = 48, kCaptionRows = 16;  // window units
    const int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
        SDL_Rect b;
        if (SDL_GetDisplayUsableBounds(i, &b) != 0 && SDL_GetDisplayBounds(i, &b) != 0) continue;
        const int left = FloorDiv(b.x - g_origin.x, g_scale), top = FloorDiv(b.y - g_origin.y, g_scale);
        const int right = left + b.w / g_scale, bottom = top + b.h / g_scale;
        const int w = std::min<int>(outer->right, right) - std::max<int>(outer->left, left);
        const int h = std::min<int>(outer->top + kCaptionRows, bottom) - std::max<int>(outer->top, top);
        if (w >= kHold && h >= kCaptionRows / 2) return false;
    }
    int width = 0, height = 0;
    ScreenSize(&width, &height);
    const int ow = outer->right - outer->left, oh = outer->bottom - outer->top;
    const int x = std::clamp<int>(outer->left, 0, std::max(0, width - ow));
    const int y = std::clamp<int>(outer->top, 0, std::max(0, height - oh));
    *outer = RECT{x, y, x + ow, y + oh};
    return true;
}

void PlaceOrigin() {
    SDL_Rect r{0, 0, 0, 0};
    if (SDL_GetDisplayUsableBounds(0, &r) != 0) SDL_GetDisplayBounds(0, &r);
    g_origin = {r.x, r.y};
}

bool Init(std::string *error) {
    error->clear();
    if (g_started) return true;
    if (!StartVideo(error)) return false;
    static const Uint32 signal_event = SDL_RegisterEvents(2);  // a signal, the clock's wake
    g_signal_event = signal_event;
    errno = 0;
    if (signal_event == static_cast<Uint32>(-1) || !StartSignals()) {
        const int why = errno;
        StopVideo();
        if (OutOfResources(why)) return Refuse(error, "cannot set up the video: ", why);
        *error = "cannot set up the video: " + OneLine(SDL_GetError());
        errno = 0;
        return false;
    }
    SDL_StopTextInput();  // keys are enough; no input method windows
    // On Wayland every window, this one too, is made without EGL (wayland_present.h).
    const Uint32 bare = wlpresent::Prepare();
    g_waker = SDL_CreateWindow("", 0, 0, 1, 1,
                               SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR | bare);
    if (!x11wait::Start(g_waker)) clock::SetWakeHook(PushClockWake);
    x11present::Start();
    wlpresent::Start(g_waker);
    if (x11desktop::Start(g_waker)) {
        x11errors::Start();
        x11desktop::SetHelper(g_waker);
    }
    backend::g_ask_minimize = AskMinimize;
    backend::g_view.set_scale = SetSdlScale;
    backend::g_view.scale = SdlScale;
    backend::g_view.keeps_on_top = KeepsOnTop;
    backend::g_view.onto_monitor = OntoMonitor;
    backend::g_view.set_fullscreen = SetSdlFullscreen;
    backend::g_view.fullscreen = SdlFullscreen;
    if (clock::IsVirtual()) clock::UseReal();
    PlaceOrigin();
    g_desktop.Clear();
    ResetTranslation();
    g_warned_surface = false;
    g_started = true;
    ScreenSize(&g_script_screen.x, &g_script_screen.y);
    return true;
}

void Shutdown() {
    if (!g_started) return;
    while (!g_windows.empty()) Forget(g_windows.begin()->first);
    g_by_sdl_id.clear();
    g_desktop.Clear();
    backend::signals::SetProgramAnswers(false);
    backend::g_ask_minimize = nullptr;
    backend::g_view = backend::View{};
    x11desktop::SettleErrors();
    x11desktop::Stop();
    x11wait::Stop();
    x11present::Stop();
    wlpresent::Stop();
    clock::SetWakeHook(nullptr);
    if (g_waker) SDL_DestroyWindow(g_waker);
    g_waker = nullptr;
    StopSignals();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    // The program the script was for is over.
    g_player = backend::ScriptPlayer();
    g_has_script = false;
    g_full_wanted = 0;
    StopVideo();
    g_started = false;
}

}  // namespace

const backend::Backend kVideoBackend = {
    .name = "sdl",
    .Init = Init,
    .Shutdown = Shutdown,
    .ScreenSize = ScreenSize,
    .WorkArea = WorkArea,
    .PlaceTaken = PlaceTaken,
    .WindowCreated = WindowCreated,
    .WindowChanged = WindowChanged,
    .WindowDestroyed = WindowDestroyed,
    .Present = Present,
    .PresentPart = PresentPart,
    .PictureStore = PictureStore,
    .WaitInput = WaitInput,
};

const backend::Backend *SdlVideoBackend() { return &kVideoBackend; }

namespace {}  // namespace

// The window filling its screen is gone: the screen is as it was.
void ForgetFullscreen() {
    if (!g_full.id) return;
    g_origin = g_full.origin;
    g_scale = g_full.scale;
    g_full = Fullscreen{};
}

namespace {

// Every window `scale` times larger, the one filling its screen aside.
void ApplyScale(int scale) {
    if (g_started && scale != g_scale) {
        // Pictures that live in a window's segment are copied out first:
        // the segment is made again at the new size.
        for (auto &[id, s] : g_windows) {
            const backend::Desktop::Window *kept = g_desktop.Find(id);
            if (!s.window || !kept || !kept->HasPicture()) continue;
            const gdi::Surface picture = kept->picture;
            s.held.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height));
            for (int y = 0; y < picture.height; ++y) {
                std::memcpy(&s.held[static_cast<size_t>(y) * picture.width], picture.Row(y),
                            static_cast<size_t>(picture.width) * 4);
            }
            g_desktop.Presented(id, gdi::Surface{s.held.data(), picture.width, picture.height, picture.width});
            x11present::Forget(s.window);
        }
    }
    // Each window stays where it is on the screen, to the pixel, and grows
    // or shrinks from there: its place in window units is what changes.
    // One that would grow past the edge of its monitor's work area is moved
    // back in as far as it needs (a compositor places windows itself).
    std::map<int, SDL_Point> at;
    for (auto &[id, s] : g_windows) {
        at[id] = Place(s.info.outer, s.extra);
        SDL_Rect b;
        const int display = s.window && g_started ? SDL_GetWindowDisplayIndex(s.window) : -1;
        if (g_popups_inside || display < 0 || SDL_GetDisplayUsableBounds(display, &b) != 0) continue;
        const int w = Width(s.info.outer) * scale, h = Height(s.info.outer) * scale;
        at[id].x = std::max(std::min(at[id].x, b.x + b.w - w), b.x);
        at[id].y = std::max(std::min(at[id].y, b.y + b.h - h), b.y);
    }
    g_scale = scale;
    if (!g_started) return;
    x11wait::Touched();
    ScreenSize(&g_script_screen.x, &g_script_screen.y);
    for (auto &[id, s] : g_windows) {
        if (!s.window || s.gone) continue;  // drawn inside its host, or gone
        if (!s.fullscreen) {
            // The place in units first; where the desktop puts the window
            // instead comes after it.
            Resize(s);
            ReportMoved(s.window, at[id].x, at[id].y);
            MoveTo(s, at[id]);
        }
        Repaint(s);
    }
}

// The largest whole scale at which `outer` fits the display `d` whole.
int FittingScale(const RECT &outer, const SDL_Rect &d) {
    return std::max(1, std::min(d.w / Width(outer), d.h / Height(outer)));
}

void EnterFullscreen(Shown &s) {
    const int display = std::max(0, SDL_GetWindowDisplayIndex(s.window));
    SDL_Rect d;
    if (SDL_GetDisplayBounds(display, &d) != 0) return;
    g_full = Fullscreen{s.id, g_scale, g_origin, s.info.outer};
    const int k = FittingScale(s.info.outer, d);
    const int px = (d.w - Width(s.info.outer) * k) / 2, py = (d.h - Height(s.info.outer) * k) / 2;
    s.fullscreen = true;
    s.inset = SDL_Point{px, py};
    // The window system's screen is that display, at that scale; the window
    // stands in the middle of it, to the pixel.
    g_origin = SDL_Point{d.x, d.y};
    // The window manager makes a window full screen when asked; where
    // there is none, the window covering the display is the same.
    SDL_SetWindowPosition(s.window, d.x, d.y);
    SDL_SetWindowSize(s.window, d.w, d.h);
    SDL_SetWindowFullscreen(s.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    ApplyScale(k);
    const int x = FloorDiv(px, k), y = FloorDiv(py, k);
    s.extra = SDL_Point{px - x * k, py - y * k};
    ReportMoved(s.window, d.x + px, d.y + py);
    Repaint(s);
}

void LeaveFullscreen(Shown &s) {
    const Fullscreen was = g_full;
    g_full = Fullscreen{};
    s.fullscreen = false;
    s.inset = SDL_Point{0, 0};
    SDL_SetWindowFullscreen(s.window, 0);
    g_origin = was.origin;
    ApplyScale(was.scale);
    SDL_SetWindowSize(s.window, Width(s.info.outer) * g_scale, Height(s.info.outer) * g_scale);
    s.extra = SDL_Point{0, 0};
    // Back where it was: the desktop reports the move, and the window
    // system's place follows.
    const SDL_Point at = Place(was.outer, s.extra);
    SDL_SetWindowPosition(s.window, at.x, at.y);
    ReportMoved(s.window, at.x, at.y);
    Repaint(s);
}

}  // namespace

// A move the desktop reports for the window filling its screen is taken
// only when it puts the picture where it stands in it.
bool FullscreenMoveTaken(const Shown &s, int x, int y) {
    return !s.fullscreen || (x == g_origin.x + s.inset.x && y == g_origin.y + s.inset.y);
}

bool SetSdlFullscreen(int id, bool on) {
    if (!g_started) return false;
    Shown *s = Find(id);
    if (!s || !s->window || !s->info.visible) {
        // Not on the desktop yet: once it shows.
        g_full_wanted = on ? id : 0;
        return s == nullptr || !s->host;
    }
    if (on == s->fullscreen) return true;
    if (on && g_full.id && g_full.id != id) {
        if (Shown *other = Find(g_full.id)) LeaveFullscreen(*other);
    }
    if (on) {
        EnterFullscreen(*s);
    } else {
        LeaveFullscreen(*s);
    }
    return true;
}

bool SdlFullscreen(int id) { return g_full.id == id && id != 0; }

void ShowFullscreenAsked(int id) {
    if (g_full_wanted != id) return;
    g_full_wanted = 0;
    SetSdlFullscreen(id, true);
}

void SetSdlScale(int scale) {
    scale = std::clamp(scale, 1, kMaxScale);
    // While a window fills its screen, the zoom waits for it to end.
    if (g_full.id) {
        g_full.scale = scale;
        return;
    }
    ApplyScale(scale);
}

int SdlScale() { return g_full.id ? g_full.scale : g_scale; }

void SetSdlAppIdentity(const std::string &name, const std::string &klass) {
    g_app_name = name;
    g_app_class = klass;
}

std::vector<SDL_Window *> OurWindows() {
    std::vector<SDL_Window *> out;
    for (auto &[id, s] : g_windows) {
        if (s.window && !s.gone) out.push_back(s.window);
    }
    return out;
}

bool WaylandConnectionBroken() {
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "wayland") != 0) return false;
    // SDL loads libwayland-client itself; its error is asked of the copy
    // already loaded.
    void *library = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!library) return false;
    using GetError = int (*)(struct wl_display *);
    auto get_error = reinterpret_cast<GetError>(dlsym(library, "wl_display_get_error"));
    bool broken = false;
    for (SDL_Window *window : get_error ? OurWindows() : std::vector<SDL_Window *>{}) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_WAYLAND) {
            broken = get_error(info.info.wl.display) != 0;
            break;
        }
    }
    dlclose(library);
    return broken;
}

int ScaleForDpi(float dpi) {
    if (!(dpi > 0)) return 1;
    return static_cast<int>(std::clamp(std::lround(std::min(dpi, 96.0f * 8) / 96.0f), 1L, static_cast<long>(kMaxScale)));
}

int AutoScale() {
    if (!g_started) return 1;
    const char *video = SDL_GetCurrentVideoDriver();
    const bool x11 = video && std::strcmp(video, "x11") == 0;
    // What the desktop announces wins over what the monitor measures.
    if (const float xft = x11 ? X11XftDpi() : 0; xft > 0) return ScaleForDpi(xft);
    float ddpi = 0;
    if (SDL_GetDisplayDPI(0, &ddpi, nullptr, nullptr) == 0 && ddpi > 0) return ScaleForDpi(ddpi);
    // SDL asks RandR, whose outputs may report no physical size; the X
    // server's own screen size still gives the DPI it was set up with.
    if (x11) return ScaleForDpi(X11CoreDpi());
    return 1;
}

void SetSdlScript(backend::Script script) {
    g_player = backend::ScriptPlayer(std::move(script));
    g_has_script = true;
}

bool SdlScriptFinished() { return !g_has_script || g_player.Finished(); }

}  // namespace winshim::sdl
