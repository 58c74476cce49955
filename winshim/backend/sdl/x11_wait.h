// Sleeping on the X server's connection itself.  SDL's own wait reads and
// polls the connection a dozen times each time it is called; with a timer
// due every 10 ms that alone costs about 1 % of a core.  On X11 the video
// back end instead sleeps in one poll() on the connection (and a wake-up
// pipe of its own) and asks SDL for events only when something came or
// SDL or Xlib already hold some.  Elsewhere (Wayland) SDL's wait is used.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace winshim::sdl::x11wait {

// Takes the connection of SDL's x11 driver, through `window`; false when
// the driver is another one.
bool Start(SDL_Window *window);
void Stop();
bool Started();

// SDL's queue or Xlib's holds events already: nothing to sleep for.
bool Queued();

// SDL was called and may have left requests in Xlib's buffer: the next
// Sleep sends them first.  (Flushing costs reads of the connection too,
// so an idle tick does without.)
void Touched();

// Sleeps until the server sends something, `wake_fd` or `clock_fd` is
// readable (-1: none), or `timeout_us` passes (UINT64_MAX: no limit), to
// the microsecond: a paced device is run from this wait at its block's
// moment.  The bits of what ended it; 0 when only the time passed.
constexpr unsigned kConnection = 1, kWakeFd = 2, kClockFd = 4;
unsigned Sleep(int wake_fd, int clock_fd, uint64_t timeout_us);

}  // namespace winshim::sdl::x11wait
