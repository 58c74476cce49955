// A 32-bit framebuffer as every drawing target holds it: one 0x00RRGGBB
// value per pixel (the byte order of an XRGB8888 surface), rows top to
// bottom, `stride` pixels from one row to the next.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace winshim::gdi {

struct Surface {
    uint32_t *pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    // Where the bounds of what is drawn on it are kept (a window's client
    // surface: what the window system must show again), or nullptr.  The
    // rasteriser (gdi/raster.cpp) and SetPixel widen it by every box of
    // pixels they write; its owner empties it once it has looked.
    RECT *drawn = nullptr;

    uint32_t *Row(int y) const { return pixels + static_cast<ptrdiff_t>(y) * stride; }

    // Pixels in columns left … right - 1 and rows top … bottom - 1 (all on
    // the surface, the box not empty) were written.
    void Drew(int left, int top, int right, int bottom) const {
        if (!drawn) return;
        RECT &d = *drawn;
        if (d.left >= d.right || d.top >= d.bottom) {
            d = RECT{left, top, right, bottom};
            return;
        }
        d.left = std::min<LONG>(d.left, left);
        d.top = std::min<LONG>(d.top, top);
        d.right = std::max<LONG>(d.right, right);
        d.bottom = std::max<LONG>(d.bottom, bottom);
    }
};

// COLORREF is 0x00BBGGRR; the framebuffer holds 0x00RRGGBB.
inline uint32_t PixelFromColor(COLORREF c) {
    return ((c & 0xffu) << 16) | (c & 0xff00u) | ((c >> 16) & 0xffu);
}
inline COLORREF ColorFromPixel(uint32_t p) {
    return ((p >> 16) & 0xffu) | (p & 0xff00u) | ((p & 0xffu) << 16);
}

}  // namespace winshim::gdi
