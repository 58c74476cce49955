// Presenting through MIT-SHM on a connection of our own.  See x11_present.h.
#include "backend/sdl/x11_present.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace winshim::sdl::x11present {

namespace {

struct Segment {
    XShmSegmentInfo info{};
    XImage *image = nullptr;
    unsigned long serial = 0;  // of its last put; 0: none waits for the server
};

struct Target {
    Window window = 0;
    GC gc = nullptr;
    int width = 0, height = 0;  // of the segment, in screen pixels
    Visual *visual = nullptr;
    int depth = 0;
    // One: frames come far apart, and the server has long read the last
    // one when the next is put.  (A second for the presents that follow
    // each other closely, at start-up and under the pointer, took the peak
    // resident memory from 15.8 to 16.4 MB; those wait for the server.)
    Segment segment;
    bool mirrors = false;   // the segment holds the picture put last (see Store)
    bool unusable = false;  // another visual, or the segment could not be made
};

Display *g_display = nullptr;  // ours, not SDL's
std::map<SDL_Window *, Target> g_targets;
XErrorHandler g_previous_handler = nullptr;
bool g_error = false;

// Errors on our connection are ours to note (a window gone before its put,
// a segment the server refused); any other goes where it went before.
int OnError(Display *display, XErrorEvent *event) {
    if (display == g_display) {
        g_error = true;
        return 0;
    }
    return g_previous_handler ? g_previous_handler(display, event) : 0;
}

void FreeSegment(Segment &s) {
    if (s.image) {
        XShmDetach(g_display, &s.info);
        s.image->data = nullptr;
        XDestroyImage(s.image);
        s.image = nullptr;
    }
    if (s.info.shmaddr) shmdt(s.info.shmaddr);
    s = Segment{};
}

void FreeTarget(Target &t) {
    FreeSegment(t.segment);
    if (t.gc) XFreeGC(g_display, t.gc);
    t.gc = nullptr;
}

bool MakeSegment(Target &t, Segment &s) {
    s.image = XShmCreateImage(g_display, t.visual, static_cast<unsigned>(t.depth), ZPixmap, nullptr, &s.info,
                              static_cast<unsigned>(t.width), static_cast<unsigned>(t.height));
    if (!s.image) return false;
    if (s.image->bits_per_pixel != 32 || s.image->red_mask != 0xff0000 || s.image->green_mask != 0xff00 ||
        s.image->blue_mask != 0xff || s.image->byte_order != LSBFirst) {
        return false;
    }
    s.info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(s.image->bytes_per_line) * static_cast<size_t>(t.height),
                          IPC_CREAT | 0600);
    if (s.info.shmid < 0) return false;
    void *at = shmat(s.info.shmid, nullptr, 0);
    // Removed now, it goes once both sides have let go of it.
    shmctl(s.info.shmid, IPC_RMID, nullptr);
    if (at == reinterpret_cast<void *>(-1)) return false;
    s.info.shmaddr = s.image->data = static_cast<char *>(at);
    s.info.readOnly = True;
    if (!XShmAttach(g_display, &s.info)) return false;
    // The attach is known to have worked before the segment is used.
    g_error = false;
    XSync(g_display, False);
    return !g_error;
}

// The window's segment, made at its first put and again when its size
// changes (one round trip each time: the window's visual, the attach).
bool Prepare(SDL_Window *window, Target &t, int width, int height) {
    if (t.unusable) return false;
    if (t.gc && t.width == width && t.height == height) return true;
    FreeTarget(t);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        t.unusable = true;
        return false;
    }
    t.window = info.info.x11.window;
    t.width = width;
    t.height = height;
    XWindowAttributes attrs;
    g_error = false;
    if (!XGetWindowAttributes(g_display, t.window, &attrs)) {
        t.unusable = true;
        return false;
    }
    t.visual = attrs.visual;
    t.depth = attrs.depth;
    t.gc = XCreateGC(g_display, t.window, 0, nullptr);
    t.mirrors = false;
    if (!MakeSegment(t, t.segment)) t.unusable = true;
    if (g_error || t.unusable) {
        FreeTarget(t);
        XSync(g_display, False);
        t.unusable = true;
        return false;
    }
    return true;
}

// Reads what the server has sent without waiting: completions tell which
// a segment is free again (every request before the event's is done).
// One read of the connection: what it brought is taken from the queue
// without reading again, each read being a system call.
void ReadCompletions() {
    for (int n = XEventsQueued(g_display, QueuedAfterReading); n > 0; n = XEventsQueued(g_display, QueuedAlready)) {
        XEvent e;
        XNextEvent(g_display, &e);
    }
    const unsigned long done = LastKnownRequestProcessed(g_display);
    for (auto &[window, t] : g_targets) {
        if (t.segment.serial && t.segment.serial <= done) t.segment.serial = 0;
    }
}

// The segment of `t` once the server no longer reads from it: its last
// put's completion has come (read now, without waiting), or else, two
// presents following each other within the server's reply, once the
// server has caught up.
Segment &FreeSegmentOf(Target &t) {
    Segment &s = t.segment;
    if (s.serial) ReadCompletions();
    if (s.serial) {
        XSync(g_display, False);
        ReadCompletions();
    }
    return s;
}

void Copy(const Segment &s, const gdi::Surface &picture, int k, int x0, int y0, int x1, int y1, int out_w,
          int out_h) {
    const int to_x0 = x0 * k, to_x1 = std::min(out_w, x1 * k);
    for (int y = y0; y < y1 && y * k < out_h; ++y) {
        const uint32_t *from = picture.Row(y);
        for (int r = 0; r < k && y * k + r < out_h; ++r) {
            auto *to = reinterpret_cast<uint32_t *>(s.image->data + static_cast<ptrdiff_t>(y * k + r) *
                                                                        s.image->bytes_per_line);
            if (k == 1) {
                std::memcpy(to + to_x0, from + x0, static_cast<size_t>(to_x1 - to_x0) * 4);
            } else {
                for (int x = to_x0; x < to_x1; ++x) to[x] = from[x / k];
            }
        }
    }
}

}  // namespace

bool Start() {
    Stop();
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return false;
    g_display = XOpenDisplay(nullptr);
    if (!g_display) return false;
    int major = 0, minor = 0;
    Bool pixmaps = False;
    if (!XShmQueryVersion(g_display, &major, &minor, &pixmaps)) {
        XCloseDisplay(g_display);
        g_display = nullptr;
        return false;
    }
    g_previous_handler = XSetErrorHandler(OnError);
    return true;
}

void Stop() {
    if (!g_display) return;
    for (auto &[window, t] : g_targets) FreeTarget(t);
    g_targets.clear();
    XSync(g_display, False);
    XCloseDisplay(g_display);
    g_display = nullptr;
    // Put back the handler we found, unless someone replaced ours meanwhile.
    XErrorHandler current = XSetErrorHandler(g_previous_handler);
    if (current != OnError) XSetErrorHandler(current);
    g_previous_handler = nullptr;
}

bool Started() { return g_display != nullptr; }

bool Put(SDL_Window *window, const gdi::Surface &picture, int scale, const RECT &part) {
    if (!g_display || !window || !picture.pixels) return false;
    const int k = std::max(1, scale);
    const int w = picture.width, h = picture.height;
    Target &t = g_targets[window];
    if (!Prepare(window, t, w * k, h * k)) return false;
    const int x0 = std::clamp(static_cast<int>(part.left), 0, w), y0 = std::clamp(static_cast<int>(part.top), 0, h);
    const int x1 = std::clamp(static_cast<int>(part.right), x0, w);
    const int y1 = std::clamp(static_cast<int>(part.bottom), y0, h);
    if (x0 == x1 || y0 == y1) return true;
    Segment &s = FreeSegmentOf(t);
    const bool own = picture.pixels == reinterpret_cast<uint32_t *>(s.image->data);
    if (!own) Copy(s, picture, k, x0, y0, x1, y1, t.width, t.height);
    t.mirrors = own;
    // The whole segment mirrors the picture only where it was written: the
    // part put now is the part written now.
    s.serial = NextRequest(g_display);
    XShmPutImage(g_display, t.window, t.gc, s.image, x0 * k, y0 * k, x0 * k, y0 * k,
                 static_cast<unsigned>((x1 - x0) * k), static_cast<unsigned>((y1 - y0) * k), True);
    XFlush(g_display);
    return true;
}

gdi::Surface Store(SDL_Window *window, int width, int height, bool *kept) {
    *kept = false;
    if (!g_display || !window || width <= 0 || height <= 0) return gdi::Surface{};
    Target &t = g_targets[window];
    if (!Prepare(window, t, width, height)) return gdi::Surface{};
    Segment &s = FreeSegmentOf(t);
    *kept = t.mirrors;
    return gdi::Surface{reinterpret_cast<uint32_t *>(s.image->data), width, height, s.image->bytes_per_line / 4};
}

const void *Forget(SDL_Window *window) {
    auto it = g_targets.find(window);
    if (it == g_targets.end()) return nullptr;
    const void *pixels = it->second.segment.info.shmaddr;
    // No put may reach the window after SDL destroys it.
    XSync(g_display, False);
    FreeTarget(it->second);
    g_targets.erase(it);
    return pixels;
}

}  // namespace winshim::sdl::x11present
