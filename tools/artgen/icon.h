// The program's icon, drawn from the numbers in geometry.h: the 32-pixel,
// 16-colour picture of res/korvane.ico, and the icon theme's larger
// pictures drawn from the same shapes at their own size.
#pragma once

#include <cstdint>
#include <vector>

#include "indexed_image.h"

namespace artgen {

struct Icon {
    IndexedImage image;
    std::vector<bool> opaque;  // [y * kIconSize + x]
};

// The 32 × 32 picture: each pixel the colour of the shape its centre lies in.
Icon ProgramIcon();

// The picture at size × size pixels (size a multiple of kIconSize is not
// needed): the same shapes scaled by size / kIconSize, each pixel the mean
// of a grid of samples inside it, so edges are smooth at every size.
// 8-bit RGBA, straight alpha, top row first.
std::vector<uint8_t> SmoothIconRgba(int size);

}  // namespace artgen
