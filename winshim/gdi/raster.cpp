// The rasteriser: lines, filled boxes, rectangles and block copies onto a
// 32-bit surface, each clipped to the surface.
//
// Lines.  A line from P0 to P1 takes one pixel per step along its major
// axis (x when |dx| >= |dy|, else y), P0 included and P1 left out.  At
// step i (0 <= i < n, n = |major delta|, m = |minor delta|) the minor
// coordinate moves j(i) pixels towards P1, where j(i) is i * m / n rounded
// to the nearest whole number; when it lies exactly half-way between two
// pixels the one with the smaller minor coordinate wins (the one nearer
// the top for an x-major line, nearer the left for a y-major one).  Which
// pixel wins a tie depends only on where the line lies, not on which way it
// is drawn, so a line and its reverse cover the same pixels apart from
// their end points.  In integers:
//
//     j(i) = floor((2 * i * m + n - b) / (2 * n)),  b = 1 if the minor
//                                                       coordinate grows, else 0
//
// and the stepping keeps e = 2 * i * m + n - b - 2 * n * j(i), which stays
// in [0, 2n): each step adds 2m, and when e reaches 2n the minor
// coordinate moves one pixel and e drops by 2n.
//
// Clipping is exact and never walks pixels off the surface: the steps whose
// pixels lie inside form one run (the major coordinate is monotonic in i and
// so is j(i)), whose ends are worked out directly, and the stepping starts
// at the run's first step with j and e computed for it.  The coordinates are
// full 32-bit ints, so n and m are below 2^32 and all of this fits 64-bit
// unsigned arithmetic, i * m and n * j included.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gdi/internal.h"

namespace winshim::gdi {

namespace {

bool Drawable(const Surface &s) { return s.pixels && s.width > 0 && s.height > 0 && s.stride >= s.width; }

struct Run {
    int64_t lo;
    int64_t hi;  // inclusive; empty when lo > hi
};

// The steps k >= 0 for which p0 + sign * k lies in 0 … size - 1.
Run AxisSteps(int64_t p0, int sign, int64_t size) {
    return sign > 0 ? Run{-p0, size - 1 - p0} : Run{p0 - (size - 1), p0};
}

struct Stepping {
    uint64_t n;  // |major delta|, 1 … 2^32 - 1
    uint64_t m;  // |minor delta|, 0 … n
    uint64_t b;  // tie bias: 1 when the minor coordinate grows
};

// j(i) and e at step i < n, without walking there.  With i * m = q * n + r
// the numerator 2 * i * m + n - b is 2 * n * q + (2 * r + n - b), and the
// second part is below 3n.
void MinorAt(const Stepping &l, uint64_t i, uint64_t *j, uint64_t *e) {
    uint64_t p = i * l.m;
    uint64_t q = p / l.n;
    uint64_t rest = 2 * (p % l.n) + l.n - l.b;
    if (rest >= 2 * l.n) {
        ++q;
        rest -= 2 * l.n;
    }
    *j = q;
    *e = rest;
}

// The first step at which j reaches `target` (1 <= target <= j(n - 1), so
// m >= 1).  j(i) >= target when 2 * i * m >= n * (2 * target - 1) + b; with
// n * target = q * m + r that reads i >= q + (2 * r + b - n) / (2 * m),
// rounded up, and 2 * r + b - n is below 2m.
uint64_t FirstStepReaching(const Stepping &l, uint64_t target) {
    uint64_t a = l.n * target;
    uint64_t q = a / l.m;
    uint64_t r = a % l.m;
    if (2 * r + l.b > l.n) return q + 1;
    return q - (l.n - l.b - 2 * r) / (2 * l.m);
}

// n pixels of one colour from p on: sixteen at a time in 128-bit stores
// where the processor has them (a full-window clear is 100,000 pixels).
void FillPixels(uint32_t *p, int64_t n, uint32_t pixel) {
#if defined(__SSE2__)
    const __m128i four = _mm_set1_epi32(static_cast<int>(pixel));
    for (; n >= 16; n -= 16, p += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), four);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 4), four);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 8), four);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 12), four);
    }
    for (; n >= 4; n -= 4, p += 4) _mm_storeu_si128(reinterpret_cast<__m128i *>(p), four);
#endif
    for (; n > 0; --n) *p++ = pixel;
}

// n pixels from p on, each `step` from the one before: four a round, so
// that a spectrum bar's column costs little more than its stores.
inline void StepPixels(uint32_t *p, ptrdiff_t step, int64_t n, uint32_t pixel) {
    for (; n >= 4; n -= 4, p += 4 * step) {
        p[0] = pixel;
        p[step] = pixel;
        p[2 * step] = pixel;
        p[3 * step] = pixel;
    }
    for (; n > 0; --n, p += step) *p = pixel;
}

void FillRow(const Surface &s, int64_t y, int64_t left, int64_t right, uint32_t pixel) {
    left = std::max<int64_t>(left, 0);
    right = std::min<int64_t>(right, s.width - 1);
    if (y < 0 || y >= s.height || left > right) return;
    s.Drew(static_cast<int>(left), static_cast<int>(y), static_cast<int>(right) + 1, static_cast<int>(y) + 1);
    FillPixels(s.Row(static_cast<int>(y)) + left, right - left + 1, pixel);
}

void FillColumn(const Surface &s, int64_t x, int64_t top, int64_t bottom, uint32_t pixel) {
    top = std::max<int64_t>(top, 0);
    bottom = std::min<int64_t>(bottom, s.height - 1);
    if (x < 0 || x >= s.width || top > bottom) return;
    s.Drew(static_cast<int>(x), static_cast<int>(top), static_cast<int>(x) + 1, static_cast<int>(bottom) + 1);
    StepPixels(s.Row(static_cast<int>(top)) + x, s.stride, bottom - top + 1, pixel);
}

// The line of DrawLine once it is not rejected as wholly beside the
// surface (`inside`: both end points on it).  Out of line, so that the
// lines DrawLine rejects save and restore none of the registers this needs.
[[gnu::noinline]] void DrawLineNear(const Surface &s, int x0, int y0, int x1, int y1, uint32_t pixel, bool inside) {
    const int64_t dx = int64_t{x1} - x0;
    const int64_t dy = int64_t{y1} - y0;
    if (dx == 0 && dy == 0) return;
    // Straight lines are spans, written directly.
    if (dy == 0) {
        if (dx > 0) {
            FillRow(s, y0, x0, int64_t{x1} - 1, pixel);
        } else {
            FillRow(s, y0, int64_t{x1} + 1, x0, pixel);
        }
        return;
    }
    if (dx == 0) {
        if (dy > 0) {
            FillColumn(s, x0, y0, int64_t{y1} - 1, pixel);
        } else {
            FillColumn(s, x0, int64_t{y1} + 1, y0, pixel);
        }
        return;
    }

    const bool x_major = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
    const int64_t d_major = x_major ? dx : dy;
    const int64_t d_minor = x_major ? dy : dx;
    const int major_sign = d_major > 0 ? 1 : -1;
    const int minor_sign = d_minor > 0 ? 1 : -1;
    const int64_t major0 = x_major ? x0 : y0;
    const int64_t minor0 = x_major ? y0 : x0;
    const Stepping l{static_cast<uint64_t>(d_major > 0 ? d_major : -d_major),
                     static_cast<uint64_t>(d_minor > 0 ? d_minor : -d_minor), minor_sign > 0 ? 1u : 0u};

    // A line wholly on the surface (nearly every one a trace draws) takes
    // all its steps from step 0, where j is 0 and e is n - b: no division,
    // and its end points' box is all on the surface.
    uint64_t e = l.n - l.b;
    int64_t count = static_cast<int64_t>(l.n);
    uint32_t *p;
    if (inside) {
        s.Drew(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1);
        p = s.Row(y0) + x0;
    } else {
        // Steps whose major coordinate is on the surface.
        Run run{0, static_cast<int64_t>(l.n) - 1};
        Run on = AxisSteps(major0, major_sign, x_major ? s.width : s.height);
        run.lo = std::max<int64_t>(on.lo, 0);
        run.hi = std::min<int64_t>(on.hi, static_cast<int64_t>(l.n) - 1);
        if (run.lo > run.hi) return;
        // Minor offsets that are on the surface, and the steps that have them.
        uint64_t j_last, e_last;
        MinorAt(l, l.n - 1, &j_last, &e_last);
        Run offsets = AxisSteps(minor0, minor_sign, x_major ? s.height : s.width);
        offsets.lo = std::max<int64_t>(offsets.lo, 0);
        offsets.hi = std::min<int64_t>(offsets.hi, static_cast<int64_t>(j_last));
        if (offsets.lo > offsets.hi) return;
        if (offsets.lo > 0) {
            const uint64_t first = FirstStepReaching(l, static_cast<uint64_t>(offsets.lo));
            run.lo = std::max(run.lo, static_cast<int64_t>(first));
        }
        if (offsets.hi < static_cast<int64_t>(j_last)) {
            const uint64_t past = FirstStepReaching(l, static_cast<uint64_t>(offsets.hi) + 1);
            run.hi = std::min(run.hi, static_cast<int64_t>(past) - 1);
        }
        if (run.lo > run.hi) return;
        uint64_t j;
        MinorAt(l, static_cast<uint64_t>(run.lo), &j, &e);
        // Every pixel of the run lies in the box of the end points, on the surface.
        s.Drew(std::max(std::min(x0, x1), 0), std::max(std::min(y0, y1), 0),
               std::min(std::max(x0, x1), s.width - 1) + 1, std::min(std::max(y0, y1), s.height - 1) + 1);
        const int64_t major = major0 + major_sign * run.lo;
        const int64_t minor = minor0 + minor_sign * static_cast<int64_t>(j);
        const int64_t x = x_major ? major : minor;
        const int64_t y = x_major ? minor : major;
        p = s.pixels + (static_cast<ptrdiff_t>(y) * s.stride + static_cast<ptrdiff_t>(x));
        count = run.hi - run.lo + 1;
    }
    const ptrdiff_t major_step = x_major ? major_sign : ptrdiff_t{major_sign} * s.stride;
    const ptrdiff_t minor_step = x_major ? ptrdiff_t{minor_sign} * s.stride : minor_sign;
    const uint64_t grow = 2 * l.m;
    const uint64_t wrap = 2 * l.n;
    // Four steps a round (a trace's line is ten pixels or so): a quarter
    // of the loop's own count and test for each pixel.
    auto step = [&] {
        *p = pixel;
        p += major_step;
        e += grow;
        if (e >= wrap) {
            e -= wrap;
            p += minor_step;
        }
    };
    for (; count >= 4; count -= 4) {
        step();
        step();
        step();
        step();
    }
    for (; count > 1; --count) step();
    if (count) *p = pixel;
}

}  // namespace

void DrawLine(const Surface &s, int x0, int y0, int x1, int y1, uint32_t pixel) {
    if (!Drawable(s)) return;
    // Both end points on the surface (nearly every line a trace draws): one
    // unsigned comparison a coordinate, the width and height being positive.
    const bool inside = static_cast<unsigned>(x0) < static_cast<unsigned>(s.width) &&
                        static_cast<unsigned>(x1) < static_cast<unsigned>(s.width) &&
                        static_cast<unsigned>(y0) < static_cast<unsigned>(s.height) &&
                        static_cast<unsigned>(y1) < static_cast<unsigned>(s.height);
    // Every pixel of the line lies in the box its end points span: a line
    // wholly beside the surface (half an oscilloscope trace) is rejected
    // before any of the arithmetic.
    if (!inside && ((x0 < 0 && x1 < 0) || (x0 >= s.width && x1 >= s.width) || (y0 < 0 && y1 < 0) ||
                    (y0 >= s.height && y1 >= s.height))) {
        return;
    }
    DrawLineNear(s, x0, y0, x1, y1, pixel, inside);
}

void FillBox(const Surface &s, int64_t left, int64_t top, int64_t right, int64_t bottom, uint32_t pixel) {
    if (!Drawable(s)) return;
    top = std::max<int64_t>(top, 0);
    bottom = std::min<int64_t>(bottom, s.height - 1);
    for (int64_t y = top; y <= bottom; ++y) FillRow(s, y, left, right, pixel);
}

// The rectangle covers columns min(left, right) … max(left, right) - 1 and
// the rows likewise: right and bottom are outside it, as on the platform.
// The pen draws its border one pixel wide and the brush fills the rest.
// With the null pen there is no border and the brush fills all of it; with
// the null brush the inside is left alone.
void DrawRectangle(const Surface &s, int left, int top, int right, int bottom, const Object &pen, const Object &brush) {
    const int64_t l = std::min(left, right);
    const int64_t r = int64_t{std::max(left, right)} - 1;
    const int64_t t = std::min(top, bottom);
    const int64_t b = int64_t{std::max(top, bottom)} - 1;
    if (l > r || t > b) return;
    if (pen.null) {
        if (!brush.null) FillBox(s, l, t, r, b, brush.pixel);
        return;
    }
    if (!brush.null) FillBox(s, l + 1, t + 1, r - 1, b - 1, brush.pixel);
    if (!Drawable(s)) return;
    FillRow(s, t, l, r, pen.pixel);
    FillRow(s, b, l, r, pen.pixel);
    FillColumn(s, l, t, b, pen.pixel);
    FillColumn(s, r, t, b, pen.pixel);
}

void CopyBox(const Surface &dst, int dx, int dy, int w, int h, const Surface &src, int sx, int sy) {
    if (!Drawable(dst) || !Drawable(src) || w <= 0 || h <= 0) return;
    // Offsets into the block whose pixel is on both surfaces.
    const int64_t i0 = std::max<int64_t>({0, -int64_t{dx}, -int64_t{sx}});
    const int64_t i1 = std::min<int64_t>({w, int64_t{dst.width} - dx, int64_t{src.width} - sx});
    const int64_t j0 = std::max<int64_t>({0, -int64_t{dy}, -int64_t{sy}});
    const int64_t j1 = std::min<int64_t>({h, int64_t{dst.height} - dy, int64_t{src.height} - sy});
    if (i0 >= i1 || j0 >= j1) return;
    dst.Drew(static_cast<int>(dx + i0), static_cast<int>(dy + j0), static_cast<int>(dx + i1),
             static_cast<int>(dy + j1));
    const size_t bytes = static_cast<size_t>(i1 - i0) * sizeof(uint32_t);
    auto row = [&](int64_t j) {
        std::memmove(dst.Row(static_cast<int>(dy + j)) + (dx + i0), src.Row(static_cast<int>(sy + j)) + (sx + i0),
                     bytes);
    };
    // Within one surface, a block moving down is copied from its bottom row
    // up so that no row is overwritten before it is read.
    if (sy < dy) {
        for (int64_t j = j1 - 1; j >= j0; --j) row(j);
    } else {
        for (int64_t j = j0; j < j1; ++j) row(j);
    }
}

}  // namespace winshim::gdi
