// The spectrum tables and transform as bits: prints a hash of each table
// and of the bins of a few thousand blocks, for each path of the transform.
// Built for Linux (over winshim) and for 32-bit Windows (the real platform,
// run under Wine); make test-wine compares the two outputs, which must be
// the same line for line.  The blocks are made from integers and the sine
// table only, never from the maths library, so both builds feed the same
// bytes.  Exits 1 if the paths disagree on a block.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "analysis/transform.h"

namespace {

constexpr int N = SPECTRUM_POINTS;
constexpr int BLOCKS = 4096;

// FNV-1a, carried across calls.
uint32_t Fnv1a(uint32_t h, const void *data, size_t size) {
    for (size_t i = 0; i < size; i++) h = (h ^ static_cast<const unsigned char *>(data)[i]) * 16777619u;
    return h;
}
constexpr uint32_t FNV_START = 2166136261u;

// A 32-bit linear congruential generator (Numerical Recipes' constants).
uint32_t Next(uint32_t &state) { return state = state * 1664525u + 1013904223u; }

// Block t: one of five kinds of content.  Tones step through the sine
// table, so every build computes the same floats.
void MakeBlock(int t, uint32_t &state, BYTE *block) {
    int kind = t % 5;
    uint32_t step = 1 + Next(state) % 200, phase = Next(state) % 512;
    float amplitude = (float)(Next(state) % 128);
    for (int n = 0; n < N; n++) {
        uint32_t r = Next(state);
        float s = SineTable[(phase + step * (uint32_t)n) % N];
        switch (kind) {
        case 0: block[n] = (BYTE)(r >> 24); break;                       // anything
        case 1: block[n] = (BYTE)((r >> 31) ? 127 : -128); break;        // full scale both ways
        case 2: block[n] = (BYTE)((r >> 30) ? 0 : r >> 24); break;       // mostly silence
        case 3: block[n] = (BYTE)(signed char)(amplitude * s); break;    // a tone
        default: block[n] = (BYTE)(signed char)(127.0f * (s < 0 ? -s : s)); break;  // rectified
        }
    }
    if (t == 0) std::memset(block, 0x80, N);
    if (t == 1) std::memset(block, 0x7f, N);
}

}  // namespace

int main() {
    if (InitSpectrumTables() != 0) return 1;
    std::printf("sine table %08x\n", (unsigned)Fnv1a(FNV_START, SineTable, SINE_TABLE_BYTES));
    std::printf("bit-reverse table %08x\n", (unsigned)Fnv1a(FNV_START, BitReverseTable, BIT_REVERSE_TABLE_BYTES));

    uint32_t state = 20240611u;
    uint32_t scalar_hash = FNV_START;
    int mismatches = 0;
    for (int t = 0; t < BLOCKS; t++) {
        BYTE block[N], scalar[N];
        MakeBlock(t, state, block);
        std::memcpy(scalar, block, N);
        SpectrumTransformScalar(scalar);
        scalar_hash = Fnv1a(scalar_hash, scalar, N);
#if defined(__SSE2__)
        BYTE sse2[N];
        std::memcpy(sse2, block, N);
        SpectrumTransformSse2(sse2);
        if (std::memcmp(scalar, sse2, N) != 0 && mismatches++ < 5) std::printf("block %d: the SSE2 path differs\n", t);
#endif
    }
    std::printf("%d blocks' bins %08x\n", BLOCKS, (unsigned)scalar_hash);
#if defined(__SSE2__)
    std::printf("SSE2 path: %s\n", mismatches == 0 ? "the same bins" : "different bins");
#endif
    FreeSpectrumTables();
    return mismatches == 0 ? 0 : 1;
}
