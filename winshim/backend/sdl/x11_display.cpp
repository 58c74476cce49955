// The X connection of an SDL window.  See x11_display.h.
#include "backend/sdl/x11_display.h"

#include <SDL_syswm.h>

#include <cstring>

namespace winshim::sdl {

Display *X11DisplayOf(SDL_Window *window) {
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!window || !driver || std::strcmp(driver, "x11") != 0) return nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
    return info.info.x11.display;
}

}  // namespace winshim::sdl
