#include "backend/render/module/yuv.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace winshim::render {

namespace {

// BT.709 (Kr 0.2126, Kb 0.0722) to limited range: luma 16..235 (219
// steps), chroma 128 ± 112 (224 steps), from 8-bit RGB; times 2^16.
constexpr double kKr = 0.2126, kKb = 0.0722, kKg = 1 - kKr - kKb;
constexpr int Fixed(double c) { return static_cast<int>(c * 65536 + (c < 0 ? -0.5 : 0.5)); }
constexpr int kYR = Fixed(kKr * 219 / 255), kYG = Fixed(kKg * 219 / 255), kYB = Fixed(kKb * 219 / 255);
constexpr int kUR = Fixed(-kKr / (2 * (1 - kKb)) * 224 / 255), kUG = Fixed(-kKg / (2 * (1 - kKb)) * 224 / 255),
              kUB = Fixed(0.5 * 224 / 255);
constexpr int kVR = Fixed(0.5 * 224 / 255), kVG = Fixed(-kKg / (2 * (1 - kKr)) * 224 / 255),
              kVB = Fixed(-kKb / (2 * (1 - kKr)) * 224 / 255);

inline int R(uint32_t p) { return static_cast<int>((p >> 16) & 255); }
inline int G(uint32_t p) { return static_cast<int>((p >> 8) & 255); }
inline int B(uint32_t p) { return static_cast<int>(p & 255); }

// Sums of `shift`-scaled colours (shift 0: one pixel, 2: four) to a sample.
inline uint8_t Luma(int r, int g, int b) {
    return static_cast<uint8_t>((kYR * r + kYG * g + kYB * b + (16 << 16) + (1 << 15)) >> 16);
}
inline uint8_t ChromaU(int r, int g, int b, int shift) {
    return static_cast<uint8_t>((kUR * r + kUG * g + kUB * b + (128 << (16 + shift)) + (1 << (15 + shift))) >>
                                (16 + shift));
}
inline uint8_t ChromaV(int r, int g, int b, int shift) {
    return static_cast<uint8_t>((kVR * r + kVG * g + kVB * b + (128 << (16 + shift)) + (1 << (15 + shift))) >>
                                (16 + shift));
}

// The loops below are made vector code twice, for AVX2 and for the x86-64
// baseline, and the one the processor runs is chosen as the program loads.
#if defined(__x86_64__) && defined(__GNUC__)
#define KORVANE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KORVANE_VECTOR_CLONES
#endif

// One row of pixels to a sample each of luma and chroma: plain loops over
// arrays, which the compiler makes vector code of.
inline void RowSamples(const uint32_t *src, int width, uint8_t *luma, uint8_t *u, uint8_t *v) {
    for (int x = 0; x < width; ++x) {
        const uint32_t p = src[x];
        const int r = R(p), g = G(p), b = B(p);
        luma[x] = Luma(r, g, b);
        u[x] = ChromaU(r, g, b, 0);
        v[x] = ChromaV(r, g, b, 0);
    }
}

// Scale 2, the default: each pixel is one chroma sample and a 2 × 2 of luma.
KORVANE_VECTOR_CLONES void ScaleTwo(const uint32_t *pixels, int stride, int width, int height, const Yuv420 &out,
                                    std::vector<uint32_t> *scratch) {
    scratch->resize(static_cast<size_t>(width) / 4 + 1);
    auto *ones = reinterpret_cast<uint8_t *>(scratch->data());
    for (int y = 0; y < height; ++y) {
        uint8_t *luma = out.y + static_cast<ptrdiff_t>(y) * 2 * out.y_stride;
        RowSamples(pixels + static_cast<ptrdiff_t>(y) * stride, width, ones,
                   out.u + static_cast<ptrdiff_t>(y) * out.u_stride, out.v + static_cast<ptrdiff_t>(y) * out.v_stride);
        for (int x = 0; x < width; ++x) {
            luma[2 * x] = ones[x];
            luma[2 * x + 1] = ones[x];
        }
        std::memcpy(luma + out.y_stride, luma, static_cast<size_t>(width) * 2);
    }
}

// Another even scale: every sample straight from the window's pixel under it.
void EvenScale(const uint32_t *pixels, int stride, int width, int height, int n, const Yuv420 &out) {
    const int half = n / 2;  // chroma samples a pixel covers, each way
    for (int y = 0; y < height; ++y) {
        const uint32_t *src = pixels + static_cast<ptrdiff_t>(y) * stride;
        uint8_t *luma = out.y + static_cast<ptrdiff_t>(y) * n * out.y_stride;
        uint8_t *u = out.u + static_cast<ptrdiff_t>(y) * half * out.u_stride;
        uint8_t *v = out.v + static_cast<ptrdiff_t>(y) * half * out.v_stride;
        for (int x = 0; x < width; ++x) {
            const uint32_t p = src[x];
            const int r = R(p), g = G(p), b = B(p);
            const uint8_t l = Luma(r, g, b), cu = ChromaU(r, g, b, 0), cv = ChromaV(r, g, b, 0);
            for (int k = 0; k < n; ++k) luma[x * n + k] = l;
            for (int k = 0; k < half; ++k) {
                u[x * half + k] = cu;
                v[x * half + k] = cv;
            }
        }
        const size_t luma_bytes = static_cast<size_t>(width) * n, chroma_bytes = static_cast<size_t>(width) * half;
        for (int k = 1; k < n; ++k) std::memcpy(luma + k * out.y_stride, luma, luma_bytes);
        for (int k = 1; k < half; ++k) {
            std::memcpy(u + k * out.u_stride, u, chroma_bytes);
            std::memcpy(v + k * out.v_stride, v, chroma_bytes);
        }
    }
}

// Two rows of the picture at the scale (even-sized), `a` above `b`, to
// their luma rows and one row of chroma, each 2 × 2 averaged: loops of one
// kind each, which the compiler makes vector code of.
KORVANE_VECTOR_CLONES void RowPair(const uint32_t *a, const uint32_t *b, int w, uint8_t *y0, uint8_t *y1, uint8_t *u,
                                   uint8_t *v) {
    for (int x = 0; x < w; ++x) y0[x] = Luma(R(a[x]), G(a[x]), B(a[x]));
    for (int x = 0; x < w; ++x) y1[x] = Luma(R(b[x]), G(b[x]), B(b[x]));
    for (int i = 0; i < w / 2; ++i) {
        const uint32_t p0 = a[2 * i], p1 = a[2 * i + 1], p2 = b[2 * i], p3 = b[2 * i + 1];
        const int r = R(p0) + R(p1) + R(p2) + R(p3);
        const int g = G(p0) + G(p1) + G(p2) + G(p3);
        const int bl = B(p0) + B(p1) + B(p2) + B(p3);
        u[i] = ChromaU(r, g, bl, 2);
        v[i] = ChromaV(r, g, bl, 2);
    }
}

// An odd scale: the picture at the scale first, a row at a time (the
// picture's own rows at scale 1), its last row or column again where the
// size is odd.
void OddScale(const uint32_t *pixels, int stride, int width, int height, int n, const Yuv420 &out,
              std::vector<uint32_t> *scratch) {
    const int w = VideoSize(width, n), h = VideoSize(height, n);
    scratch->resize(static_cast<size_t>(w) * 2);
    uint32_t *rows[2] = {scratch->data(), scratch->data() + w};
    for (int y = 0; y < h; y += 2) {
        const uint32_t *pair[2];
        for (int k = 0; k < 2; ++k) {
            const uint32_t *src = pixels + static_cast<ptrdiff_t>(std::min((y + k) / n, height - 1)) * stride;
            if (n == 1 && w == width) {
                pair[k] = src;
                continue;
            }
            for (int x = 0, i = 0; i < width; ++i) {
                for (int j = 0; j < n; ++j) rows[k][x++] = src[i];
            }
            if (w > width * n) rows[k][w - 1] = src[width - 1];
            pair[k] = rows[k];
        }
        uint8_t *y0 = out.y + static_cast<ptrdiff_t>(y) * out.y_stride;
        RowPair(pair[0], pair[1], w, y0, y0 + out.y_stride, out.u + static_cast<ptrdiff_t>(y / 2) * out.u_stride,
                out.v + static_cast<ptrdiff_t>(y / 2) * out.v_stride);
    }
}

}  // namespace

void ToYuv420(const uint32_t *pixels, int stride, int width, int height, int scale, const Yuv420 &out,
              std::vector<uint32_t> *scratch) {
    if (scale == 2) {
        ScaleTwo(pixels, stride, width, height, out, scratch);
    } else if (scale % 2 == 0) {
        EvenScale(pixels, stride, width, height, scale, out);
    } else {
        OddScale(pixels, stride, width, height, scale, out, scratch);
    }
}

void YuvOf(uint32_t pixel, uint8_t *y, uint8_t *u, uint8_t *v) {
    *y = Luma(R(pixel), G(pixel), B(pixel));
    *u = ChromaU(R(pixel), G(pixel), B(pixel), 0);
    *v = ChromaV(R(pixel), G(pixel), B(pixel), 0);
}

}  // namespace winshim::render
