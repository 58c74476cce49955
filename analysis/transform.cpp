// The spectrum tables and the plain transform.
//
// Numerics, for everything in this file:
//   - double is IEEE-754 binary64 and float binary32; every operation rounds
//     to nearest, ties to even, straight to its own type.  Nothing is kept in
//     wider registers between operations (FLT_EVAL_METHOD == 0, checked
//     below) and no multiply is fused with an add (-ffp-contract=off).
//   - A float widened to double is exact.  A product of two floats formed in
//     double is exact too: 24 + 24 significant bits fit in double's 53.
//   - Narrowing double to float rounds to nearest.  Narrowing double to int
//     truncates toward zero.  sqrt() rounds correctly, as IEEE requires.
// So the tables and the transform below are the same bits on every such
// build; analysis/butterfly_sse2.cpp repeats the transform four lanes at a
// time and must keep every rounding where this file puts it.
#include <windows.h>

#include <cfloat>
#include <cmath>

#include "analysis/transform.h"

static_assert(FLT_EVAL_METHOD == 0, "the spectrum tables and transform need float and double evaluated in their own types");

float *SineTable = NULL;
SHORT *BitReverseTable = NULL;
HLOCAL SineTableMemory = NULL;
HLOCAL BitReverseTableMemory = NULL;

int InitSpectrumTables() {
    // Neither block is zero-filled: both tables are written in full below.
    SineTableMemory = LocalAlloc(LMEM_MOVEABLE, SINE_TABLE_BYTES);
    SineTable = SineTableMemory != NULL ? (float *)LocalLock(SineTableMemory) : NULL;
    if (SineTable == NULL) {
        MessageBoxA(NULL, "Not enough memory", "Memory error", MB_OK);
        return 1;
    }
    BitReverseTableMemory = LocalAlloc(LMEM_MOVEABLE, BIT_REVERSE_TABLE_BYTES);
    BitReverseTable = BitReverseTableMemory != NULL ? (SHORT *)LocalLock(BitReverseTableMemory) : NULL;
    if (BitReverseTable == NULL) {
        // The sine table's block stays allocated; FreeSpectrumTables frees it.
        MessageBoxA(NULL, "Not enough memory", "Memory error", MB_OK);
        return 1;
    }
    MakeSineTable(SPECTRUM_POINTS);
    MakeBitReverseTable(SPECTRUM_POINTS);
    return 0;
}

void FreeSpectrumTables() {
    if (SineTableMemory != NULL) LocalFree(SineTableMemory);
    if (BitReverseTableMemory != NULL) LocalFree(BitReverseTableMemory);
    SineTableMemory = NULL;
    BitReverseTableMemory = NULL;
    SineTable = NULL;
    BitReverseTable = NULL;
}

// The sine table by the rotation recurrence, from one call of sin().
//
// Precision: pi is taken as 3.1416, so the step angle is a = 2 * 3.1416 / n,
// not 2 * pi / n.  Entry k is sin(k a) and entry n/4 - k is cos(k a) for
// k <= n/8; either lies within k * 2 * (3.1416 - pi) / n of the true value,
// at most 1.84e-6 for n = 512, and every other entry copies or negates one
// of them.  The recurrence's own drift over n/8 steps stays far below a
// float's ulp, so each stored float is within an ulp of sin(k a) or cos(k a).
//
// The one value from the maths library is sin(3.1416 / n); for n = 512 it is
// rounded correctly (0.006135898997341804), as any sound sin() rounds so
// small an argument, so the table does not depend on the library.
//
// Rounding: c, s, dc, ds and t2 are doubles and round after every operation;
// an entry is its double rounded to the nearest float as it is stored.  The
// order of the four updates is part of the result.
void MakeSineTable(int n) {
    float *table = SineTable;
    int quarter = n / 4;
    int eighth = n / 8;
    int half = n / 2;

    double t = std::sin(3.1416 / n);
    double dc = 2.0 * t * t;                 // 1 - cos(a): the cosine's first difference
    double ds = std::sqrt(dc * (2.0 - dc));  // sin(a): the sine's first difference
    double t2 = 2.0 * dc;                    // 2 - 2 cos(a): first differences to second
    double c = 1.0;
    double s = 0.0;
    table[quarter] = 1.0f;
    table[0] = 0.0f;

    // The first octant of the sine and, backwards from the quarter, the
    // second octant as the cosine of the first.
    for (int i = 1; i < eighth; i++) {
        c = c - dc;
        dc = dc + t2 * c;
        s = s + ds;
        ds = ds - t2 * s;
        table[i] = (float)s;
        table[quarter - i] = (float)c;
    }
    if (eighth != 0) table[eighth] = (float)std::sqrt(0.5);

    // Second quadrant: the first mirrored about the quarter (entry n/2 is 0).
    for (int i = 0; i < quarter; i++) table[half - i] = table[i];
    // Third and fourth quadrants, then the quarter past the full turn: each
    // entry the negation of the one half a turn earlier.  Ascending, so from
    // i = n/2 on the entry read is one this loop wrote, and entries n ...
    // n + n/4 - 1 come out equal to entries 0 ... n/4 - 1 (entry n/2 is -0).
    for (int i = 0; i < half + quarter; i++) table[i + half] = -table[i];
}

// The bit-reverse permutation by counting backwards in reversed binary: j is
// i with its log2(n) bits in the opposite order.
void MakeBitReverseTable(int n) {
    int i = 0;
    int j = 0;
    for (;;) {
        BitReverseTable[i] = (SHORT)j;
        i++;
        if (i >= n) break;
        int k = n / 2;
        while (k <= j) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
}

// The transform as defined: load, reorder, nine radix-2 stages decimating in
// time, then the bin bytes.
//
// x and y (real and imaginary parts) are floats.  In a butterfly the twiddle
// c - i s, c and s floats from the sine table, multiplies point ik:
//     dx = s*y[ik] + c*x[ik]      dy = c*y[ik] - s*x[ik]
// in double: each product of floats is exact, each sum rounds once to
// double, and dx, dy stay double.  x[i] +- dx and y[i] +- dy are formed in
// double from the float x[i], y[i] and round twice, to double and then to
// float as they are stored.  That is a forward transform, X[m] = sum of
// x[n] e^(-2 pi i m n / 512), unscaled; the twiddles carry the sine table's
// error (3.1416 for pi), about 2e-6 of full scale.
//
// The bin byte: a = x * (1/512) and b = y * (1/512) in float (a power of two,
// so exact short of underflow); each is made non-positive by multiplying a positive one by -1.0
// (exact); r = a + b rounds once, in double; r truncates toward zero to an
// int, 0 down to about -724 since |a| + |b| <= sqrt(2) * 512.  An int
// at or above -128 is the byte; below it the byte saturates at -128, so a
// strong bin draws a full bar instead of wrapping to a short one.
void SpectrumTransformScalar(BYTE *bytes) {
    float x[SPECTRUM_POINTS];
    float y[SPECTRUM_POINTS];

    for (int i = 0; i < SPECTRUM_POINTS; i++) {
        x[i] = (float)(4 * (signed char)bytes[i]);  // -512 ... 508, exact
        y[i] = 0.0f;
    }

    for (int i = 0; i < SPECTRUM_POINTS; i++) {
        int j = BitReverseTable[i];
        if (i < j) {
            float t = x[i];
            x[i] = x[j];
            x[j] = t;
            t = y[i];
            y[i] = y[j];
            y[j] = t;
        }
    }

    for (int k = 1; k < SPECTRUM_POINTS; k *= 2) {
        int k2 = 2 * k;
        int d = SPECTRUM_POINTS / k2;  // angle index step between twiddles
        int h = 0;
        for (int j = 0; j < k; j++) {
            double c = SineTable[h + COSINE_OFFSET];
            double s = SineTable[h];
            for (int i = j; i < SPECTRUM_POINTS; i += k2) {
                int ik = i + k;
                double dx = s * (double)y[ik] + c * (double)x[ik];
                double dy = c * (double)y[ik] - s * (double)x[ik];
                x[ik] = (float)((double)x[i] - dx);
                x[i] = (float)((double)x[i] + dx);
                y[ik] = (float)((double)y[i] - dy);
                y[i] = (float)((double)y[i] + dy);
            }
            h += d;
        }
    }

    const float scale = 1.0f / SPECTRUM_POINTS;  // 0.001953125, exact
    for (int i = 0; i < SPECTRUM_POINTS; i++) {
        float a = x[i] * scale;
        float b = y[i] * scale;
        if (a > 0) a = (float)(a * -1.0);
        if (b > 0) b = (float)(b * -1.0);
        double r = (double)a + (double)b;
        int v = (int)r;
        if (v < -128) v = -128;
        bytes[i] = (BYTE)(signed char)v;
    }
}

void SpectrumTransform(BYTE *bytes) {
#if defined(__SSE2__)
    SpectrumTransformSse2(bytes);
#else
    SpectrumTransformScalar(bytes);
#endif
}
