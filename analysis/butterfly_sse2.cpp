// The transform four points at a time on SSE2.
//
// Bit for bit the transform of SpectrumTransformScalar (analysis/transform.cpp,
// which states the numerics); this file changes how many butterflies run at
// once, never what is rounded or where:
//   - x and y stay float arrays, and every value stored into them is a double
//     narrowed to float (cvtpd2ps, round to nearest like the scalar cast).
//   - A butterfly widens its floats to double (cvtps2pd, exact), forms the
//     twiddle products in double (exact: float times float), and rounds each
//     sum and difference once to double.  Operands may be swapped only where
//     IEEE gives the same result (a single add or multiply).
//   - Two double lanes per register; four float lanes are widened as a low
//     and a high pair.
//   - Stages 1 and 2 are exact in the definition (see LoadFirstStages) and
//     are done with the load, in integers.
// The butterflies of one stage touch disjoint points, so running them in
// another order, or side by side, gives the same values.
//
// The stages are bound by the float <-> double conversions: sixteen per
// four butterflies, which no rearrangement of the stages removes while
// every value has to be rounded to float in between.
#include <windows.h>

#include "analysis/transform.h"

#if defined(__SSE2__)

#include <emmintrin.h>

// The helpers must inline into the stage loops, or their vectors go through
// memory at every call.
#define BUTTERFLY_INLINE [[gnu::always_inline]] inline

namespace {

// The twiddles of four butterflies, widened: c - i s for lanes 0-1 and 2-3.
struct Twiddles {
    __m128d c_lo, c_hi, s_lo, s_hi;
};

BUTTERFLY_INLINE __m128d WidenLo(__m128 v) { return _mm_cvtps_pd(v); }
BUTTERFLY_INLINE __m128d WidenHi(__m128 v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); }
// Rounds two pairs of doubles to nearest floats, lanes in order.
BUTTERFLY_INLINE __m128 Narrow(__m128d lo, __m128d hi) { return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)); }

BUTTERFLY_INLINE Twiddles Widen(__m128 c, __m128 s) { return Twiddles{WidenLo(c), WidenHi(c), WidenLo(s), WidenHi(s)}; }

// Two butterflies in double: dx = s*yk + c*xk, dy = c*yk - s*xk, then the
// sums and differences, each op rounding once to double.
BUTTERFLY_INLINE void Butterfly2(__m128d c, __m128d s, __m128d &xi, __m128d &yi, __m128d &xk, __m128d &yk) {
    __m128d dx = _mm_add_pd(_mm_mul_pd(s, yk), _mm_mul_pd(c, xk));
    __m128d dy = _mm_sub_pd(_mm_mul_pd(c, yk), _mm_mul_pd(s, xk));
    xk = _mm_sub_pd(xi, dx);
    xi = _mm_add_pd(xi, dx);
    yk = _mm_sub_pd(yi, dy);
    yi = _mm_add_pd(yi, dy);
}

// Four butterflies, float in and float out: lane n pairs point xi[n] with
// point xk[n] under twiddle n.
BUTTERFLY_INLINE void Butterfly4(const Twiddles &w, __m128 &xi, __m128 &yi, __m128 &xk, __m128 &yk) {
    __m128d xil = WidenLo(xi), xih = WidenHi(xi);
    __m128d yil = WidenLo(yi), yih = WidenHi(yi);
    __m128d xkl = WidenLo(xk), xkh = WidenHi(xk);
    __m128d ykl = WidenLo(yk), ykh = WidenHi(yk);
    Butterfly2(w.c_lo, w.s_lo, xil, yil, xkl, ykl);
    Butterfly2(w.c_hi, w.s_hi, xih, yih, xkh, ykh);
    xi = Narrow(xil, xih);
    yi = Narrow(yil, yih);
    xk = Narrow(xkl, xkh);
    yk = Narrow(ykl, ykh);
}

// Sine table entries p[0], p[d], p[2d], p[3d].
BUTTERFLY_INLINE __m128 FetchStrided(const float *p, int d) {
    if (d == 1) return _mm_loadu_ps(p);
    if (d == 2) return _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(2, 0, 2, 0));
    return _mm_setr_ps(p[0], p[d], p[2 * d], p[3 * d]);
}

// Widens eight 16-bit integers to floats (exact), lanes 0-3 and 4-7.
BUTTERFLY_INLINE void WidenWords(__m128i v, __m128 &lo, __m128 &hi) {
    lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
    hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
}

// Sign-extends the sixteen bytes at p to 16 bits and multiplies by 4.
BUTTERFLY_INLINE void LoadSamples(const BYTE *p, __m128i &lo, __m128i &hi) {
    __m128i v = _mm_loadu_si128((const __m128i *)p);
    lo = _mm_slli_epi16(_mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8), 2);
    hi = _mm_slli_epi16(_mm_srai_epi16(_mm_unpackhi_epi8(v, v), 8), 2);
}

// Stores the four points 4m ... 4m+3, m = 0 ... 127, for four consecutive
// r: lane l of each row belongs to r + l, whose points start at
// BitReverseTable[r + l] = 4m.  x gets (x0, b1, x2, b1), y gets (0, -b3, 0, b3).
BUTTERFLY_INLINE void StoreGroups(float *x, float *y, int r, __m128 x0, __m128 b1, __m128 x2, __m128 b3) {
    const __m128 zero = _mm_setzero_ps();
    __m128 nb3 = _mm_sub_ps(zero, b3);  // +0 for b3 = 0, as the definition has it
    __m128 lo0 = _mm_unpacklo_ps(x0, b1), lo2 = _mm_unpacklo_ps(x2, b1);
    __m128 hi0 = _mm_unpackhi_ps(x0, b1), hi2 = _mm_unpackhi_ps(x2, b1);
    __m128 ylo = _mm_unpacklo_ps(nb3, b3), yhi = _mm_unpackhi_ps(nb3, b3);
    int m0 = BitReverseTable[r], m1 = BitReverseTable[r + 1];
    int m2 = BitReverseTable[r + 2], m3 = BitReverseTable[r + 3];
    _mm_store_ps(x + m0, _mm_movelh_ps(lo0, lo2));
    _mm_store_ps(x + m1, _mm_movehl_ps(lo2, lo0));
    _mm_store_ps(x + m2, _mm_movelh_ps(hi0, hi2));
    _mm_store_ps(x + m3, _mm_movehl_ps(hi2, hi0));
    _mm_store_ps(y + m0, _mm_unpacklo_ps(zero, ylo));
    _mm_store_ps(y + m1, _mm_unpackhi_ps(zero, ylo));
    _mm_store_ps(y + m2, _mm_unpacklo_ps(zero, yhi));
    _mm_store_ps(y + m3, _mm_unpackhi_ps(zero, yhi));
}

// Load, reorder and stages 1 and 2 (k = 1, 2) in one pass, exactly.
//
// Their twiddles are the table's exact entries 1 - i 0 (angle 0) and
// -0 - i 1 (angle 128), and y is zero throughout, so the definition's
// double arithmetic there is exact: every product is 0, +-0 or a sample
// sum, and every sum a whole number below 2048 in magnitude.  After the
// reorder, points 4m ... 4m+3 hold a0 ... a3 = 4 times the samples at
// r, r + 256, r + 128 and r + 384, where 4m = BitReverseTable[r], r < 128
// (the table reverses nine bits, so it is its own inverse and the
// definition's swaps amount to this gather).  Stage 1 makes
// b0 = a0 + a1, b1 = a0 - a1, b2 = a2 + a3, b3 = a2 - a3; stage 2 makes
// x = (b0 + b2, b1, b0 - b2, b1) and y = (0, -b3, 0, b3).  Those are
// formed here in 16-bit integers and converted exactly to float; every
// zero comes out +0 as in the definition.
void LoadFirstStages(const BYTE *bytes, float *x, float *y) {
    for (int r = 0; r < SPECTRUM_POINTS / 4; r += 16) {
        __m128i a0[2], a1[2], a2[2], a3[2];
        LoadSamples(bytes + r, a0[0], a0[1]);
        LoadSamples(bytes + r + 256, a1[0], a1[1]);
        LoadSamples(bytes + r + 128, a2[0], a2[1]);
        LoadSamples(bytes + r + 384, a3[0], a3[1]);
        for (int half = 0; half < 2; half++) {
            __m128i b0 = _mm_add_epi16(a0[half], a1[half]);
            __m128i b1 = _mm_sub_epi16(a0[half], a1[half]);
            __m128i b2 = _mm_add_epi16(a2[half], a3[half]);
            __m128i b3 = _mm_sub_epi16(a2[half], a3[half]);
            __m128 x0[2], x1[2], x2[2], y3[2];
            WidenWords(_mm_add_epi16(b0, b2), x0[0], x0[1]);
            WidenWords(b1, x1[0], x1[1]);
            WidenWords(_mm_sub_epi16(b0, b2), x2[0], x2[1]);
            WidenWords(b3, y3[0], y3[1]);
            int base = r + 8 * half;
            StoreGroups(x, y, base, x0[0], x1[0], x2[0], y3[0]);
            StoreGroups(x, y, base + 4, x0[1], x1[1], x2[1], y3[1]);
        }
    }
}

// Stages k = 4 ... 256: four consecutive twiddles j ... j+3 at a time, each
// set fetched once and used down the whole stage.
void LaterStages(float *x, float *y) {
    for (int k = 4; k < SPECTRUM_POINTS; k *= 2) {
        int k2 = 2 * k;
        int d = SPECTRUM_POINTS / k2;
        for (int j = 0; j < k; j += 4) {
            const float *sine = SineTable + j * d;
            Twiddles w = Widen(FetchStrided(sine + COSINE_OFFSET, d), FetchStrided(sine, d));
            for (int i = j; i < SPECTRUM_POINTS; i += k2) {
                int ik = i + k;
                __m128 xi = _mm_load_ps(x + i), yi = _mm_load_ps(y + i);
                __m128 xk = _mm_load_ps(x + ik), yk = _mm_load_ps(y + ik);
                Butterfly4(w, xi, yi, xk, yk);
                _mm_store_ps(x + i, xi);
                _mm_store_ps(y + i, yi);
                _mm_store_ps(x + ik, xk);
                _mm_store_ps(y + ik, yk);
            }
        }
    }
}

// The bin bytes, sixteen at a time.  a * -1.0 for a positive float a is a
// with its sign bit flipped, so the lanes with a > 0 get the sign bit xored
// in.  r = a + b in double, truncated to int32 (cvttpd2dq); r is never below
// about -724, so packing to 16 bits is exact and packing on to 8 bits with
// signed saturation is exactly the clamp at -128.
void StoreBins(const float *x, const float *y, BYTE *bytes) {
    const __m128 scale = _mm_set1_ps(1.0f / SPECTRUM_POINTS);
    const __m128 zero = _mm_setzero_ps();
    const __m128 sign = _mm_set1_ps(-0.0f);
    for (int i = 0; i < SPECTRUM_POINTS; i += 16) {
        __m128i q[4];
        for (int n = 0; n < 4; n++) {
            __m128 a = _mm_mul_ps(_mm_load_ps(x + i + 4 * n), scale);
            __m128 b = _mm_mul_ps(_mm_load_ps(y + i + 4 * n), scale);
            a = _mm_xor_ps(a, _mm_and_ps(_mm_cmpgt_ps(a, zero), sign));
            b = _mm_xor_ps(b, _mm_and_ps(_mm_cmpgt_ps(b, zero), sign));
            __m128d r_lo = _mm_add_pd(WidenLo(a), WidenLo(b));
            __m128d r_hi = _mm_add_pd(WidenHi(a), WidenHi(b));
            q[n] = _mm_unpacklo_epi64(_mm_cvttpd_epi32(r_lo), _mm_cvttpd_epi32(r_hi));
        }
        __m128i words = _mm_packs_epi32(q[0], q[1]);
        __m128i words2 = _mm_packs_epi32(q[2], q[3]);
        _mm_storeu_si128((__m128i *)(bytes + i), _mm_packs_epi16(words, words2));
    }
}

}  // namespace

void SpectrumTransformSse2(BYTE *bytes) {
    alignas(16) float x[SPECTRUM_POINTS];
    alignas(16) float y[SPECTRUM_POINTS];

    LoadFirstStages(bytes, x, y);
    LaterStages(x, y);
    StoreBins(x, y, bytes);
}

#endif  // __SSE2__
