// Copying and comparing a picture against its larger self.  See scaled_parts.h.
#include "backend/scaled_parts.h"

#include <algorithm>
#include <cstring>

namespace winshim::backend {

namespace {

// A tile in screen pixels (TileWidth, TileHeight), and the least one in
// picture pixels.
constexpr int kTileScreenWidth = 64, kTileScreenHeight = 32;
constexpr int kLeastTileWidth = 16, kLeastTileHeight = 8;
// Two runs of changed tiles in a row with no more than this many unchanged
// tiles between them go as one box: a tile more is cheaper than a request.
constexpr int kJoinedGap = 1;

// `part` clamped to the picture and to the picture pixels `to` shows any of.
RECT Clamped(const gdi::Surface &from, const RECT &part, const ScaledPixels &to) {
    const int k = std::max(1, to.k);
    const int w = std::min(from.width, (to.width + k - 1) / k), h = std::min(from.height, (to.height + k - 1) / k);
    RECT r;
    r.left = std::clamp(static_cast<int>(part.left), 0, std::max(0, w));
    r.top = std::clamp(static_cast<int>(part.top), 0, std::max(0, h));
    r.right = std::clamp(static_cast<int>(part.right), static_cast<int>(r.left), std::max(0, w));
    r.bottom = std::clamp(static_cast<int>(part.bottom), static_cast<int>(r.top), std::max(0, h));
    return r;
}

// `n` pixels, each K times over.
template <int K>
void Widen(uint32_t *to, const uint32_t *from, int n, uint32_t alpha) {
    for (int i = 0; i < n; ++i) {
        const uint32_t v = from[i] | alpha;
        for (int r = 0; r < K; ++r) to[i * K + r] = v;
    }
}

void WidenAny(uint32_t *to, const uint32_t *from, int n, uint32_t alpha, int k) {
    for (int i = 0; i < n; ++i) std::fill_n(to + static_cast<ptrdiff_t>(i) * k, k, from[i] | alpha);
}

// Whether row `y` of `now`, columns [x0, x1), differs from what `was` holds.
bool RowDiffers(const uint32_t *now, const uint32_t *was, int k, int x0, int x1) {
    uint32_t d = 0;
    if (k == 1) {
        // Most rows are the same bytes, alpha and all.
        if (std::memcmp(now + x0, was + x0, static_cast<size_t>(x1 - x0) * sizeof(uint32_t)) == 0) return false;
        for (int x = x0; x < x1; ++x) d |= now[x] ^ was[x];
    } else {
        for (int x = x0; x < x1; ++x) d |= now[x] ^ was[static_cast<ptrdiff_t>(x) * k];
    }
    return (d & 0xffffffu) != 0;
}

}  // namespace

int TileWidth(int k) { return std::max(kLeastTileWidth, kTileScreenWidth / std::max(1, k)); }
int TileHeight(int k) { return std::max(kLeastTileHeight, kTileScreenHeight / std::max(1, k)); }

void CopyScaled(const gdi::Surface &from, const RECT &part, const ScaledPixels &to, uint32_t alpha) {
    const int k = std::max(1, to.k);
    const RECT r = Clamped(from, part, to);
    if (r.left >= r.right || r.top >= r.bottom) return;
    const int x0 = r.left, x1 = r.right;
    // The pixels shown whole, and the one the target's edge cuts, if any.
    const int whole_end = std::min(x1, to.width / k);
    const int to_x0 = x0 * k, to_x1 = std::min(to.width, x1 * k);
    const size_t row_bytes = static_cast<size_t>(to_x1 - to_x0) * sizeof(uint32_t);
    for (int y = r.top; y < r.bottom; ++y) {
        const uint32_t *src = from.Row(y) + x0;
        uint32_t *first = to.pixels + static_cast<ptrdiff_t>(y) * k * to.stride + to_x0;
        const int n = std::max(0, whole_end - x0);
        if (k == 1 && alpha == 0) {
            std::memcpy(first, src, row_bytes);
        } else {
            switch (k) {
            case 1: Widen<1>(first, src, n, alpha); break;
            case 2: Widen<2>(first, src, n, alpha); break;
            case 3: Widen<3>(first, src, n, alpha); break;
            case 4: Widen<4>(first, src, n, alpha); break;
            default: WidenAny(first, src, n, alpha, k); break;
            }
            if (x0 + n < x1) std::fill(first + static_cast<ptrdiff_t>(n) * k, first + (to_x1 - to_x0), src[n] | alpha);
        }
        const int rows = std::min(k, to.height - y * k);
        for (int i = 1; i < rows; ++i) std::memcpy(first + static_cast<ptrdiff_t>(i) * to.stride, first, row_bytes);
    }
}

void ChangedParts(const gdi::Surface &now, const RECT &part, const ScaledPixels &was, int scale,
                  std::vector<RECT> *out) {
    const int k = std::max(1, was.k);
    const RECT r = Clamped(now, part, was);
    if (r.left >= r.right || r.top >= r.bottom) return;
    const int tw = TileWidth(scale), th = TileHeight(scale);
    const int c0 = r.left / tw, c1 = (r.right - 1) / tw + 1;  // tile columns [c0, c1)
    std::vector<char> changed(static_cast<size_t>(c1 - c0));
    // The boxes that end where this band starts, which a run in it lining
    // up with one continues, and those that end where it ends.
    std::vector<size_t> open, ending;
    for (int band_top = r.top; band_top < r.bottom;) {
        const int band_bottom = std::min<int>(r.bottom, (band_top / th + 1) * th);
        std::fill(changed.begin(), changed.end(), 0);
        int left = c1 - c0;  // tiles not yet found changed
        for (int y = band_top; y < band_bottom && left > 0; ++y) {
            const uint32_t *n = now.Row(y);
            const uint32_t *w = was.pixels + static_cast<ptrdiff_t>(y) * k * was.stride;
            for (int c = c0; c < c1; ++c) {
                if (changed[c - c0]) continue;
                const int x0 = std::max<int>(r.left, c * tw), x1 = std::min<int>(r.right, (c + 1) * tw);
                if (RowDiffers(n, w, k, x0, x1)) {
                    changed[c - c0] = 1;
                    --left;
                }
            }
        }
        ending.clear();
        for (int c = c0; c < c1;) {
            if (!changed[c - c0]) {
                ++c;
                continue;
            }
            int end = c + 1;  // the run [c, end), gaps of kJoinedGap or less inside it
            for (int next = end; next < c1 && next - end <= kJoinedGap; ++next) {
                if (changed[next - c0]) end = next + 1;
            }
            const LONG box_left = std::max<int>(r.left, c * tw), box_right = std::min<int>(r.right, end * tw);
            auto above = std::find_if(open.begin(), open.end(), [&](size_t i) {
                return (*out)[i].left == box_left && (*out)[i].right == box_right;
            });
            if (above != open.end()) {
                (*out)[*above].bottom = band_bottom;
                ending.push_back(*above);
            } else {
                out->push_back(RECT{box_left, band_top, box_right, band_bottom});
                ending.push_back(out->size() - 1);
            }
            c = end;
        }
        open.swap(ending);
        band_top = band_bottom;
    }
}

}  // namespace winshim::backend
