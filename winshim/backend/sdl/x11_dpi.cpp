/*
 * Opens a connection of its own just long enough to read the default screen's width, then works
 * out dots per inch: 1920 pixels over 508 mm give 96.
 */
#include "backend/sdl/x11_dpi.h"

#include <X11/Xlib.h>

namespace winshim::sdl {

float X11CoreDpi() {
    Display *display = XOpenDisplay(nullptr);
    if (!display) return 0;
    const int screen = DefaultScreen(display);
    const int pixels = DisplayWidth(display, screen), mm = DisplayWidthMM(display, screen);
    XCloseDisplay(display);
    if (pixels <= 0 || mm <= 0) return 0;
    constexpr float kMmPerInch = 25.4f;
    return static_cast<float>(pixels) * kMmPerInch / static_cast<float>(mm);
}

}  // namespace winshim::sdl
