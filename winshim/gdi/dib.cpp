// Device-independent bitmaps as the resource table holds them: a
// BITMAPINFOHEADER (or the longer V4 / V5 headers, told apart by their
// size), the palette as RGBQUADs, then the rows, each padded to 4 bytes,
// bottom row first unless the height is negative.  Uncompressed (BI_RGB)
// 1, 4, 8 and 24 bits per pixel.
//
// Nothing is read before it is known to lie inside the buffer: the header's
// size, the palette's and the last row's ends are each checked against it,
// in 64-bit arithmetic on values bounded first (at most 16384 pixels a side).
#include "gdi/internal.h"

namespace winshim::gdi {

namespace {

constexpr uint32_t kInfoHeader = 40;
constexpr uint32_t kV4Header = 108;
constexpr uint32_t kV5Header = 124;
constexpr uint32_t kBiRgb = 0;
constexpr int64_t kMaxSide = 16384;

uint16_t U16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
int32_t I32(const unsigned char *p) { return static_cast<int32_t>(U32(p)); }

uint32_t RgbQuad(const unsigned char *q) {  // blue, green, red, reserved
    return (static_cast<uint32_t>(q[2]) << 16) | (static_cast<uint32_t>(q[1]) << 8) | q[0];
}

}  // namespace

bool ParseDib(const unsigned char *dib, size_t size, DibLayout *layout) {
    if (!dib || !layout || size < kInfoHeader) return false;
    const uint32_t header = U32(dib);
    if (header != kInfoHeader && header != kV4Header && header != kV5Header) return false;
    if (size < header) return false;
    const int64_t width = I32(dib + 4);
    const int64_t height = I32(dib + 8);
    const uint16_t planes = U16(dib + 12);
    const uint16_t bpp = U16(dib + 14);
    const uint32_t compression = U32(dib + 16);
    const uint32_t used = U32(dib + 32);
    if (width <= 0 || width > kMaxSide || height == 0 || height < -kMaxSide || height > kMaxSide) return false;
    if (planes != 1 || compression != kBiRgb) return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) return false;
    uint64_t colours = used;
    if (bpp <= 8) {
        const uint64_t most = uint64_t{1} << bpp;
        if (colours == 0) colours = most;  // 0 means every colour the depth can index
        if (colours > most) return false;
    }
    const uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
    const uint64_t row_bytes = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
    const uint64_t bits_at = header + colours * 4;
    // The last row need not carry its padding.
    const uint64_t last_row = (static_cast<uint64_t>(width) * bpp + 7) / 8;
    if (bits_at > size || (rows - 1) * row_bytes + last_row > size - bits_at) return false;

    layout->width = static_cast<int>(width);
    layout->height = static_cast<int>(rows);
    layout->top_down = height < 0;
    layout->bits_per_pixel = bpp;
    layout->palette = dib + header;
    layout->colours = static_cast<uint32_t>(colours);
    layout->bits = dib + bits_at;
    layout->row_bytes = static_cast<size_t>(row_bytes);
    return true;
}

void UnpackDib(const DibLayout &l, uint32_t *out) {
    // Indices past the palette's end read black.
    uint32_t palette[256] = {};
    if (l.bits_per_pixel <= 8) {
        for (uint32_t i = 0; i < l.colours; ++i) palette[i] = RgbQuad(l.palette + 4 * i);
    }
    for (int y = 0; y < l.height; ++y) {
        const int stored = l.top_down ? y : l.height - 1 - y;
        const unsigned char *row = l.bits + static_cast<size_t>(stored) * l.row_bytes;
        uint32_t *dst = out + static_cast<size_t>(y) * static_cast<size_t>(l.width);
        switch (l.bits_per_pixel) {
        case 1:
            for (int x = 0; x < l.width; ++x) dst[x] = palette[(row[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        case 4:
            for (int x = 0; x < l.width; ++x) dst[x] = palette[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xf];
            break;
        case 8:
            for (int x = 0; x < l.width; ++x) dst[x] = palette[row[x]];
            break;
        default:  // 24: blue, green, red
            for (int x = 0; x < l.width; ++x) {
                const unsigned char *p = row + 3 * x;
                dst[x] = (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
            }
            break;
        }
    }
}

bool DecodeDib(const unsigned char *dib, size_t size, int *width, int *height, std::vector<uint32_t> *pixels) {
    DibLayout layout;
    if (!width || !height || !pixels || !ParseDib(dib, size, &layout)) return false;
    pixels->resize(static_cast<size_t>(layout.width) * static_cast<size_t>(layout.height));
    UnpackDib(layout, pixels->data());
    *width = layout.width;
    *height = layout.height;
    return true;
}

}  // namespace winshim::gdi
