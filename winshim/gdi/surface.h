// A 32-bit framebuffer as every drawing target holds it: one 0x00RRGGBB
// value per pixel (the byte order of an XRGB8888 surface), rows top to
// bottom, `stride` pixels from one row to the next.
#pragma once

#include <windows.h>

#include <cstdint>

namespace winshim::gdi {

struct Surface {
    uint32_t *pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;

    uint32_t *Row(int y) const { return pixels + static_cast<ptrdiff_t>(y) * stride; }
};

// COLORREF is 0x00BBGGRR; the framebuffer holds 0x00RRGGBB.
inline uint32_t PixelFromColor(COLORREF c) {
    return ((c & 0xffu) << 16) | (c & 0xff00u) | ((c >> 16) & 0xffu);
}
inline COLORREF ColorFromPixel(uint32_t p) {
    return ((p >> 16) & 0xffu) | (p & 0xff00u) | ((p & 0xffu) << 16);
}

}  // namespace winshim::gdi
