/*
 * Works out a DPI in two independent ways, each over a short-lived X connection of its own: by
 * parsing the resource database text, or by dividing the screen's pixel width by its physical
 * width. Zero stands for no answer in both.
 */
#include "backend/sdl/x11_dpi.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>

namespace winshim::sdl {

float XftDpiIn(const char *resources) {
    static const char kName[] = "Xft.dpi:";
    for (const char *line = resources; line && *line;) {
        const char *end = std::strchr(line, '\n');
        if (std::strncmp(line, kName, sizeof kName - 1) == 0) {
            const char *value = line + sizeof kName - 1;
            char *after = nullptr;
            const float dpi = std::strtof(value, &after);
            // The whole value up to the line's end, spaces aside.
            while (after && (*after == ' ' || *after == '\t' || *after == '\r')) ++after;
            const bool whole = after != value && (*after == '\0' || *after == '\n');
            // The first matching line decides: a value of "192" gives 192, while "96abc" gives 0
            // and later lines are not tried.
            return whole && dpi > 0 ? dpi : 0;
        }
        line = end ? end + 1 : nullptr;
    }
    return 0;
}

float X11XftDpi() {
    Display *display = XOpenDisplay(nullptr);
    if (!display) return 0;
    // As the server had it when the connection opened: what a program
    // starting now sees.
    const float dpi = XftDpiIn(XResourceManagerString(display));
    // Closed only after the parse, since the string belongs to the display and is freed with it.
    XCloseDisplay(display);
    return dpi;
}

float X11CoreDpi() {
    Display *display = XOpenDisplay(nullptr);
    if (!display) return 0;
    const int screen = DefaultScreen(display);
    const int pixels = DisplayWidth(display, screen), mm = DisplayWidthMM(display, screen);
    XCloseDisplay(display);
    if (pixels <= 0 || mm <= 0) return 0;
    constexpr float kMmPerInch = 25.4f;
    // For example, 1920 pixels across 508 mm give 1920 * 25.4 / 508 = 96.
    return static_cast<float>(pixels) * kMmPerInch / static_cast<float>(mm);
}

}  // namespace winshim::sdl
