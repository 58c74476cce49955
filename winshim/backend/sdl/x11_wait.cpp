// Sleeping on the X connection.  See x11_wait.h.
#include "backend/sdl/x11_wait.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <errno.h>
#include <poll.h>

#include <cstring>

namespace winshim::sdl::x11wait {

namespace {

Display *g_display = nullptr;
bool g_touched = false;

}  // namespace

bool Start(SDL_Window *window) {
    g_display = nullptr;
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!window || !driver || std::strcmp(driver, "x11") != 0) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    g_display = info.info.x11.display;
    return g_display != nullptr;
}

void Stop() { g_display = nullptr; }

bool Started() { return g_display != nullptr; }

bool Queued() {
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return true;
    return g_display && XEventsQueued(g_display, QueuedAlready) > 0;
}

void Touched() { g_touched = true; }

bool Sleep(int wake_fd, int timeout_ms) {
    if (g_touched) {
        g_touched = false;
        XFlush(g_display);
        if (XEventsQueued(g_display, QueuedAlready) > 0) return true;  // the flush read some
    }
    pollfd fds[2] = {{ConnectionNumber(g_display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int n;
    while ((n = poll(fds, wake_fd >= 0 ? 2 : 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    return n != 0;
}

}  // namespace winshim::sdl::x11wait
