// The spectrum tables and transform: the tables' documented entries, the
// transform against a plain DFT in double, the SSE2 path against the scalar
// one bit for bit, and the tables' memory calls, failures included.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "analysis/transform.h"
#include "core/faults.h"
#include "core/trace.h"
#include "memory/memory.h"
#include "tests/support/reset.h"

namespace {

constexpr int N = SPECTRUM_POINTS;

// Collects the platform trace for one test.
class TraceCapture {
public:
    TraceCapture() {
        winshim::trace::SetMask(winshim::trace::ALL);
        winshim::trace::Capture(true);
    }
    ~TraceCapture() {
        winshim::trace::Capture(false);
        winshim::trace::SetMask(0);
    }
    std::string Take() { return winshim::trace::TakeCaptured(); }
};

// Fresh tables for each test, freed after it.
template <class Base>
class WithTables : public Base {
protected:
    void SetUp() override { ASSERT_EQ(InitSpectrumTables(), 0); }
    void TearDown() override { FreeSpectrumTables(); }
};

using SpectrumTables = WithTables<testing::Test>;

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// FNV-1a over bytes: pins a whole table or block to the bit.
uint32_t Fnv1a(const void *data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; i++) h = (h ^ static_cast<const unsigned char *>(data)[i]) * 16777619u;
    return h;
}

// ---- the bit-reverse table ----

struct BitReverseEntry {
    int index;
    int value;
};

void PrintTo(const BitReverseEntry &c, std::ostream *os) { *os << "[" << c.index << "] = " << c.value; }

class BitReverseTableEntry : public WithTables<testing::TestWithParam<BitReverseEntry>> {};

TEST_P(BitReverseTableEntry, HasItsDocumentedValue) {
    EXPECT_EQ(BitReverseTable[GetParam().index], GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Documented, BitReverseTableEntry,
                         testing::Values(BitReverseEntry{0, 0}, BitReverseEntry{1, 256}, BitReverseEntry{2, 128},
                                         BitReverseEntry{3, 384}, BitReverseEntry{255, 510},
                                         BitReverseEntry{256, 1}, BitReverseEntry{511, 511}));

TEST_F(SpectrumTables, BitReverseTableReversesNineBitsAndIsAPermutation) {
    std::vector<int> seen;
    for (int i = 0; i < N; i++) {
        int reversed = 0;
        for (int bit = 0; bit < 9; bit++) reversed |= ((i >> bit) & 1) << (8 - bit);
        EXPECT_EQ(BitReverseTable[i], reversed) << "entry " << i;
        seen.push_back(BitReverseTable[i]);
    }
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < N; i++) ASSERT_EQ(seen[i], i);
}

// ---- the sine table ----

struct SineEntry {
    int index;
    uint32_t bits;  // the float's bits: the table is exact, signed zeros included
};

void PrintTo(const SineEntry &c, std::ostream *os) {
    *os << "[" << c.index << "] = bits 0x" << std::hex << c.bits << std::dec;
}

class SineTableEntry : public WithTables<testing::TestWithParam<SineEntry>> {};

TEST_P(SineTableEntry, HasItsDocumentedBits) {
    EXPECT_EQ(Bits(SineTable[GetParam().index]), GetParam().bits) << "entry " << GetParam().index;
}

// 0x3f3504f3 is sqrt(0.5) rounded to float.
INSTANTIATE_TEST_SUITE_P(Documented, SineTableEntry,
                         testing::Values(SineEntry{0, 0x00000000}, SineEntry{64, 0x3f3504f3},
                                         SineEntry{128, 0x3f800000}, SineEntry{192, 0x3f3504f3},
                                         SineEntry{256, 0x80000000}, SineEntry{320, 0xbf3504f3},
                                         SineEntry{384, 0xbf800000}, SineEntry{448, 0xbf3504f3},
                                         SineEntry{512, 0x00000000}, SineEntry{576, 0x3f3504f3}));

// Entries of the recurrence as worked out step by step apart from this
// program, in the same double and float arithmetic.
INSTANTIATE_TEST_SUITE_P(Recurrence, SineTableEntry,
                         testing::Values(SineEntry{1, 0x3c490eaf}, SineEntry{17, 0x3e541521},
                                         SineEntry{63, 0x3f32c8df}, SineEntry{65, 0x3f373a0d},
                                         SineEntry{127, 0x3f7ffb11}));

// All 640 entries, from the same worked-out table.
TEST_F(SpectrumTables, SineTableIsTheRecurrenceToTheBit) {
    EXPECT_EQ(Fnv1a(SineTable, SINE_TABLE_BYTES), 0x0c1a6b02u);
}

TEST_F(SpectrumTables, SineTableLastQuarterRepeatsTheFirst) {
    EXPECT_EQ(std::memcmp(SineTable + N, SineTable, N / 4 * sizeof(float)), 0);
}

// The octant entries follow the rotation by 2 * 3.1416 / 512 to within a
// float's rounding: the recurrence drifts by far less than that.
TEST_F(SpectrumTables, SineTableOctantsFollowTheStepAngle) {
    const double step = 2 * 3.1416 / N;
    const double ulp = std::ldexp(1.0, -24);  // of a float in [0.5, 1)
    for (int k = 1; k < N / 8; k++) {
        EXPECT_NEAR(SineTable[k], std::sin(k * step), ulp) << "sine entry " << k;
        EXPECT_NEAR(SineTable[N / 4 - k], std::cos(k * step), ulp) << "cosine entry " << N / 4 - k;
    }
}

// Against the true sine every entry is off by at most what the short pi
// costs over an octant, plus the float rounding.
TEST_F(SpectrumTables, SineTableIsCloseToTheSine) {
    const double bound = (N / 8) * 2 * (3.1416 - std::numbers::pi) / N + std::ldexp(1.0, -25);
    for (int k = 0; k < SINE_TABLE_ENTRIES; k++) {
        EXPECT_NEAR(SineTable[k], std::sin(2 * std::numbers::pi * k / N), bound) << "entry " << k;
    }
}

// ---- the transform ----

using Transform = void (*)(BYTE *);

struct Path {
    const char *name;
    Transform transform;
};

const Path kPaths[] = {
    {"Public", SpectrumTransform},
    {"Scalar", SpectrumTransformScalar},
#if defined(__SSE2__)
    {"Sse2", SpectrumTransformSse2},
#endif
};

// Inputs whose every bin is known: a constant (bin 0 = -4|v|, the rest 0)
// or an impulse at point 0 (every bin -4|v|/512 truncated).
struct KnownCase {
    const char *name;
    int value;
    bool impulse;
    int bin0;
    int rest;
};

void PrintTo(const KnownCase &c, std::ostream *os) { *os << c.name; }

class TransformKnown : public WithTables<testing::TestWithParam<KnownCase>> {};

TEST_P(TransformKnown, GivesTheExpectedBins) {
    const KnownCase &c = GetParam();
    for (const Path &path : kPaths) {
        BYTE block[N] = {};
        for (int i = 0; i < N; i++) {
            if (!c.impulse || i == 0) block[i] = (BYTE)(signed char)c.value;
        }
        path.transform(block);
        EXPECT_EQ((signed char)block[0], c.bin0) << path.name;
        for (int i = 1; i < N; i++) {
            ASSERT_EQ((signed char)block[i], c.rest) << path.name << ", bin " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransformKnown,
    testing::Values(KnownCase{"Silence", 0, false, 0, 0},
                    KnownCase{"ConstantOne", 1, false, -4, 0},
                    KnownCase{"ConstantMinusOne", -1, false, -4, 0},
                    KnownCase{"Constant31", 31, false, -124, 0},
                    KnownCase{"Constant32JustFull", 32, false, -128, 0},
                    // -132 would wrap to +124; it saturates instead.
                    KnownCase{"Constant33Saturates", 33, false, -128, 0},
                    KnownCase{"Constant127Saturates", 127, false, -128, 0},
                    KnownCase{"ConstantMinus128Saturates", -128, false, -128, 0},
                    // Every bin is -508/512: between -1 and 0, it truncates to 0.
                    KnownCase{"Impulse127TruncatesToZero", 127, true, 0, 0},
                    // Every bin is exactly -1.
                    KnownCase{"ImpulseMinus128", -128, true, -1, -1}),
    [](const testing::TestParamInfo<KnownCase> &info) { return std::string(info.param.name); });

// Against a DFT in double of the same samples: bin m should be
// -(|Re X[m]| + |Im X[m]|) / 512 for X[m] = sum of 4 s[n] e^(-2 pi i m n / 512),
// truncated and saturated.  The float stages and the table's short pi keep
// the transform within about 0.013 of that (nine stages, twiddles off by
// 1.9e-6, magnitudes up to 724), so a byte may fall either side of an
// integer only within kSlack of one.
constexpr double kSlack = 0.02;

int BinByte(double r) { return std::max((int)r, -128); }

struct Signal {
    const char *name;
    signed char (*sample)(int n);
};

void PrintTo(const Signal &c, std::ostream *os) { *os << c.name; }

signed char Tone(double amplitude, double cycles, double phase, int n) {
    return (signed char)std::lround(amplitude * std::cos(2 * std::numbers::pi * cycles * n / N + phase));
}

const Signal kSignals[] = {
    {"CosineAtBin10", [](int n) { return Tone(40, 10, 0, n); }},
    {"SineAtBin37", [](int n) { return Tone(60, 37, -std::numbers::pi / 2, n); }},
    {"ImpulseAt3", [](int n) { return (signed char)(n == 3 ? 127 : 0); }},
    {"Mixture",
     [](int n) {
         double v = 30 * std::cos(2 * std::numbers::pi * 3 * n / N) + 20 * std::sin(2 * std::numbers::pi * 100 * n / N) +
                    15 * std::cos(2 * std::numbers::pi * 200 * n / N + 1);
         return (signed char)std::lround(v);
     }},
    // What the spectrum view feeds it: a rectified tone, 0 ... 127.
    {"RectifiedTone", [](int n) { return (signed char)std::abs(Tone(127, 5.3, 0, n)); }},
    {"Noise", [](int n) { return (signed char)((n * 1103515245u + 12345u) >> 16); }},
};

class TransformVsDft : public WithTables<testing::TestWithParam<Signal>> {};

TEST_P(TransformVsDft, BinsMatchThePlainDft) {
    double samples[N];
    for (int n = 0; n < N; n++) samples[n] = 4.0 * GetParam().sample(n);
    double expected[N];
    int nonzero = 0;
    for (int m = 0; m < N; m++) {
        double re = 0, im = 0;
        for (int n = 0; n < N; n++) {
            double angle = 2 * std::numbers::pi * ((m * n) % N) / N;
            re += samples[n] * std::cos(angle);
            im -= samples[n] * std::sin(angle);
        }
        expected[m] = -(std::abs(re) + std::abs(im)) / N;
        if (BinByte(expected[m]) != 0) nonzero++;
    }
    EXPECT_GT(nonzero, 0) << "the signal should light some bins";

    for (const Path &path : kPaths) {
        BYTE block[N];
        for (int n = 0; n < N; n++) block[n] = (BYTE)GetParam().sample(n);
        path.transform(block);
        for (int m = 0; m < N; m++) {
            int got = (signed char)block[m];
            int low = BinByte(expected[m] - kSlack), high = BinByte(expected[m] + kSlack);
            EXPECT_TRUE(got == low || got == high)
                << path.name << ", bin " << m << ": got " << got << ", the DFT gives " << expected[m];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, TransformVsDft, testing::ValuesIn(kSignals),
                         [](const testing::TestParamInfo<Signal> &info) { return std::string(info.param.name); });

// Whole blocks to the bit, as worked out step by step apart from this
// program: every rounding of the definition shows in some bin.
struct GoldenBlock {
    const char *name;
    signed char (*sample)(int n);
    uint32_t hash;  // Fnv1a of the 512 bin bytes
};

void PrintTo(const GoldenBlock &c, std::ostream *os) { *os << c.name; }

class TransformGolden : public WithTables<testing::TestWithParam<GoldenBlock>> {};

TEST_P(TransformGolden, GivesTheWorkedOutBytes) {
    for (const Path &path : kPaths) {
        BYTE block[N];
        for (int n = 0; n < N; n++) block[n] = (BYTE)GetParam().sample(n);
        path.transform(block);
        EXPECT_EQ(Fnv1a(block, N), GetParam().hash) << path.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, TransformGolden,
    testing::Values(GoldenBlock{"Noise", [](int n) { return (signed char)((n * 1103515245u + 12345u) >> 16); },
                                0x91f34e5cu},
                    GoldenBlock{"Ramp", [](int n) { return (signed char)(n * 3); }, 0x99036ec5u}),
    [](const testing::TestParamInfo<GoldenBlock> &info) { return std::string(info.param.name); });

#if defined(__SSE2__)
// The SSE2 path is the scalar definition, bit for bit, on the extremes and
// on a few thousand blocks of every kind of content.
TEST_F(SpectrumTables, Sse2PathMatchesScalarBitForBit) {
    std::mt19937 rng(20240611);
    const int kBlocks = 4096;
    for (int t = 0; t < kBlocks; t++) {
        BYTE block[N];
        int kind = t % 5;
        double cycles = (rng() % 25600) / 100.0, amplitude = rng() % 128, phase = (rng() % 628) / 100.0;
        for (int n = 0; n < N; n++) {
            uint32_t r = rng();
            switch (kind) {
            case 0: block[n] = (BYTE)r; break;                            // anything
            case 1: block[n] = (BYTE)((r & 1) ? 127 : -128); break;       // full scale both ways
            case 2: block[n] = (BYTE)(r % 4 ? 0 : r >> 24); break;        // mostly silence
            case 3: block[n] = (BYTE)Tone(amplitude, cycles, phase, n); break;
            default: block[n] = (BYTE)std::abs(Tone(127, cycles, phase, n)); break;  // rectified
            }
        }
        if (t == 0) std::memset(block, 0x80, N);
        if (t == 1) std::memset(block, 0x7f, N);
        BYTE scalar[N], sse2[N];
        std::memcpy(scalar, block, N);
        std::memcpy(sse2, block, N);
        SpectrumTransformScalar(scalar);
        SpectrumTransformSse2(sse2);
        ASSERT_EQ(std::memcmp(scalar, sse2, N), 0) << "block " << t;
    }
}
#endif

// ---- the tables' memory ----

TEST(SpectrumTableMemory, TwoMovableBlocksStayLockedUntilFreed) {
    testing_reset::ResetAllForTests();
    TraceCapture trace;
    ASSERT_EQ(InitSpectrumTables(), 0);
    EXPECT_EQ(trace.Take(),
              "LocalAlloc(LMEM_MOVEABLE, 2560) = hlocal(1)\n"
              "LocalLock(hlocal(1)) = address(hlocal(1))\n"
              "LocalAlloc(LMEM_MOVEABLE, 1024) = hlocal(2)\n"
              "LocalLock(hlocal(2)) = address(hlocal(2))\n");
    FreeSpectrumTables();
    EXPECT_EQ(trace.Take(),
              "LocalFree(hlocal(1)) = NULL\n"
              "LocalFree(hlocal(2)) = NULL\n");
    EXPECT_EQ(SineTable, nullptr);
    EXPECT_EQ(BitReverseTable, nullptr);
    EXPECT_EQ(winshim::memory::LiveBlocks(), 0u);
    FreeSpectrumTables();  // nothing left: no calls
    EXPECT_EQ(trace.Take(), "");
}

struct FailureCase {
    const char *name;
    const char *function;  // the call that fails
    uint64_t call;         // which one, from 1; 0 for every call
    const char *trace;
    bool sine_block, sine_table, bit_reverse_block;  // what is left set
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class TableAllocationFailure : public testing::TestWithParam<FailureCase> {
protected:
    void SetUp() override { testing_reset::ResetAllForTests(); }
    void TearDown() override {
        winshim::faults::Configure({});
        FreeSpectrumTables();
        EXPECT_EQ(winshim::memory::LiveBlocks(), 0u) << "a block kept by the failure must be freed after";
        testing_reset::ResetAllForTests();
    }
};

TEST_P(TableAllocationFailure, TellsTheUserAndReturnsOne) {
    const FailureCase &c = GetParam();
    winshim::faults::Rule rule;
    rule.name = c.function;
    rule.every = c.call == 0;
    if (c.call) rule.first = c.call;
    rule.code = ERROR_NOT_ENOUGH_MEMORY;
    winshim::faults::Configure({rule});

    TraceCapture trace;
    EXPECT_EQ(InitSpectrumTables(), 1);
    EXPECT_EQ(trace.Take(), c.trace);
    EXPECT_EQ(SineTableMemory != NULL, c.sine_block);
    EXPECT_EQ(SineTable != nullptr, c.sine_table);
    EXPECT_EQ(BitReverseTableMemory != NULL, c.bit_reverse_block);
    EXPECT_EQ(BitReverseTable, nullptr);
}

#define NOT_ENOUGH_MEMORY "MessageBoxA(NULL, \"Not enough memory\", \"Memory error\", MB_OK) = 1\n"

INSTANTIATE_TEST_SUITE_P(
    Cases, TableAllocationFailure,
    testing::Values(
        FailureCase{"EveryAllocation", "LocalAlloc", 0,
                    "LocalAlloc(LMEM_MOVEABLE, 2560) = NULL\n" NOT_ENOUGH_MEMORY, false, false, false},
        FailureCase{"SecondAllocation", "LocalAlloc", 2,
                    "LocalAlloc(LMEM_MOVEABLE, 2560) = hlocal(1)\n"
                    "LocalLock(hlocal(1)) = address(hlocal(1))\n"
                    "LocalAlloc(LMEM_MOVEABLE, 1024) = NULL\n" NOT_ENOUGH_MEMORY,
                    true, true, false},
        FailureCase{"FirstLock", "LocalLock", 1,
                    "LocalAlloc(LMEM_MOVEABLE, 2560) = hlocal(1)\n"
                    "LocalLock(hlocal(1)) = NULL\n" NOT_ENOUGH_MEMORY,
                    true, false, false},
        FailureCase{"SecondLock", "LocalLock", 2,
                    "LocalAlloc(LMEM_MOVEABLE, 2560) = hlocal(1)\n"
                    "LocalLock(hlocal(1)) = address(hlocal(1))\n"
                    "LocalAlloc(LMEM_MOVEABLE, 1024) = hlocal(2)\n"
                    "LocalLock(hlocal(2)) = NULL\n" NOT_ENOUGH_MEMORY,
                    true, true, true}),
    [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

}  // namespace
