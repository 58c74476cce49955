// Sleeping on the X connection.  See x11_wait.h.
#include "backend/sdl/x11_wait.h"

#include <X11/Xlib.h>
#include <errno.h>
#include <poll.h>
#include <time.h>

#include "backend/sdl/x11_display.h"

namespace winshim::sdl::x11wait {

namespace {

Display *g_display = nullptr;
bool g_touched = false;

}  // namespace

bool Start(SDL_Window *window) {
    g_display = X11DisplayOf(window);
    return g_display != nullptr;
}

void Stop() { g_display = nullptr; }

bool Started() { return g_display != nullptr; }

bool Queued() {
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return true;
    // QueuedAlready counts what Xlib has read before, without touching the socket.
    return g_display && XEventsQueued(g_display, QueuedAlready) > 0;
}

void Touched() { g_touched = true; }

// Needs a Start that succeeded: the display is used here unchecked.
unsigned Sleep(int wake_fd, int clock_fd, uint64_t timeout_us) {
    if (g_touched) {
        g_touched = false;
        XFlush(g_display);
        // Events already in Xlib's queue no longer make the socket readable, so the poll below
        // would sleep over them.
        if (XEventsQueued(g_display, QueuedAlready) > 0) return kConnection;  // the flush read some
    }
    // A descriptor of -1 is skipped by the poll and its revents stay 0.
    pollfd fds[3] = {{ConnectionNumber(g_display), POLLIN, 0}, {wake_fd, POLLIN, 0}, {clock_fd, POLLIN, 0}};
    timespec timeout{};
    if (timeout_us != UINT64_MAX) {
        timeout.tv_sec = static_cast<time_t>(timeout_us / 1000000);
        // 1500000 µs become 1 s and 500000000 ns.
        timeout.tv_nsec = static_cast<long>(timeout_us % 1000000) * 1000;
    }
    int n;
    while ((n = ppoll(fds, 3, timeout_us == UINT64_MAX ? nullptr : &timeout, nullptr)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return 0;
    unsigned woke = 0;
    // Hang-ups and errors set revents too, so a lost connection also ends the sleep.
    if (fds[0].revents) woke |= kConnection;
    if (fds[1].revents) woke |= kWakeFd;
    if (fds[2].revents) woke |= kClockFd;
    return woke;
}

}  // namespace winshim::sdl::x11wait
