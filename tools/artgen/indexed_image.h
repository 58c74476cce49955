// A 16-colour picture and the two file formats the artwork is stored in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry.h"

namespace artgen {

using Palette = std::array<Rgb, 16>;

class IndexedImage {
public:
    IndexedImage(int width, int height, const Palette &palette, Rgb fill);

    int width() const { return width_; }
    int height() const { return height_; }
    const Palette &palette() const { return palette_; }

    // Row 0 is the top row.
    uint8_t index(int x, int y) const { return pixels_[static_cast<size_t>(y * width_ + x)]; }
    Rgb colour(int x, int y) const { return palette_[index(x, y)]; }
    // `c` must be in the palette.
    void set(int x, int y, Rgb c);

private:
    int width_;
    int height_;
    Palette palette_;
    std::vector<uint8_t> pixels_;
};

// The palette slot holding `c`; throws std::invalid_argument if none does.
uint8_t PaletteIndex(const Palette &palette, Rgb c);

// A .bmp file: BITMAPFILEHEADER, BITMAPINFOHEADER, 16 RGBQUADs, then 4-bit
// rows bottom-up, each padded to a multiple of four bytes.
std::vector<uint8_t> EncodeBmp(const IndexedImage &image);

// A .ico file holding the one image.  `opaque[y * width + x]` says which
// pixels show; the others get colour index 0 and a set AND-mask bit.
std::vector<uint8_t> EncodeIco(const IndexedImage &image, const std::vector<bool> &opaque);

}  // namespace artgen
