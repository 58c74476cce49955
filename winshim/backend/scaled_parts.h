// A window's picture shown k times larger, one part at a time: the parts of
// a new picture that differ from the one shown, and the copy of a part
// into the larger picture.  A frame that moves a trace changes a few
// pixels along it, yet the box around them spans the window; presenting
// only the tiles that differ keeps what a frame costs (the copy here, the
// display server's put) near the pixels that changed, at any scale, and a
// picture that did not change costs a comparison and nothing more.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "gdi/surface.h"

namespace winshim::backend {

// Pixels a window picture shows `k` times larger: picture pixel (x, y) is
// the k × k block at (x·k, y·k) of `pixels`, `stride` pixels from one row to
// the next.  Only width × height of them exist (a window cut short by the
// screen's surface): what lies beyond is neither read nor written.
struct ScaledPixels {
    uint32_t *pixels = nullptr;
    int stride = 0;
    int width = 0, height = 0;
    int k = 1;
};

// The tiles the comparison goes by, in picture pixels: a tile is put whole
// or not at all.  Smaller tiles follow a trace more closely; each one put
// costs the display server a request of its own, which at scale 1 costs
// as much as some thousand pixels, so tiles are as large in screen pixels
// at every scale: 64 × 32 at scale 1, 16 × 8 from scale 4.
int TileWidth(int k);
int TileHeight(int k);

// Copies the part `part` of `from` (clamped to `from`) into `to`, each
// pixel k × k times, with `alpha` or'ed into every pixel (0xff000000 for a
// surface whose pixels carry an opaque alpha, else 0).  Whole pixels: a
// row is widened once and its copies are that row again.
void CopyScaled(const gdi::Surface &from, const RECT &part, const ScaledPixels &to, uint32_t alpha = 0);

// The boxes (picture pixels) of `part`, clamped to `now` and to what `was`
// shows of it, where the picture `now` differs from the picture `was`
// holds, in its red, green and blue (an alpha byte in `was` is not the
// picture's): whole tiles of a picture shown `scale` times larger (`was`
// may be the picture at another scale, 1 for a copy of its own), the ones
// side by side in a row of tiles joined, and a run of tiles joined with
// the one below it when they line up.  Appended to `out`, top to bottom;
// none when no pixel differs.
void ChangedParts(const gdi::Surface &now, const RECT &part, const ScaledPixels &was, int scale,
                  std::vector<RECT> *out);

}  // namespace winshim::backend
