// The X connection SDL's x11 driver opened, as those that talk to the X
// server beside SDL (x11_wait.h, x11_desktop.h) take it.
#pragma once

#include <SDL.h>
#include <X11/Xlib.h>

namespace winshim::sdl {

// The display `window` is on when SDL's video driver is x11; nullptr with
// no window, another driver, or when SDL does not say.
Display *X11DisplayOf(SDL_Window *window);

}  // namespace winshim::sdl
