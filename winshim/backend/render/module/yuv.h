// The window's pictures (0x00RRGGBB pixels) as 4:2:0 video: each pixel a
// scale × scale block, then BT.709 luma and chroma in limited range, 8 bits.
//
// Each chroma sample is the colour of the 2 × 2 pixels it covers, averaged
// before the conversion.  At an even scale every such square lies inside one
// pixel's block, so a line of any colour keeps it exactly and nothing is
// averaged: the conversion is worked out once a pixel of the window and
// copied, not once a pixel of the video.
#pragma once

#include <cstdint>
#include <vector>

namespace winshim::render {

struct Yuv420 {
    uint8_t *y, *u, *v;
    int y_stride, u_stride, v_stride;  // bytes a row
};

// The video's size for a picture of `size` pixels at `scale`: even, as
// 4:2:0 needs (an odd one gets its last row or column again).
inline int VideoSize(int size, int scale) { return size * scale + ((size * scale) & 1); }

// Converts a width × height picture (`stride` pixels a row) at `scale`
// into `out`, VideoSize(width) × VideoSize(height).  `scratch` is kept
// between calls (for odd scales).
void ToYuv420(const uint32_t *pixels, int stride, int width, int height, int scale, const Yuv420 &out,
              std::vector<uint32_t> *scratch);

// One pixel's luma and chroma, as ToYuv420 makes them (tests).
void YuvOf(uint32_t pixel, uint8_t *y, uint8_t *u, uint8_t *v);

}  // namespace winshim::render
