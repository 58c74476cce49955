// Several streams of one application mixed into one timeline: the mix
// advances by what every stream that keeps up has brought, sums with
// saturation, lets a stalled or paused stream hold nothing back, and takes
// a stream that starts later in at its own position.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "backend/pulse/stream_mix.h"

namespace {

using winshim::pulse::StreamMix;

// One thing done to the mix: a stream added, brought `count` bytes of
// `value` (16-bit: each sample; 8-bit: each byte), paused, or removed; or
// a mix at `count` ms, as a poll makes one after taking what every stream
// brought.
struct Step {
    enum Kind { kAdd, kPush, kPause, kRemove, kMix } kind;
    uint32_t id;
    size_t count = 0;
    int value = 0;
};

struct Case {
    const char *name;
    int bits;
    std::vector<Step> steps;
    size_t mixed;              // bytes mixed in all
    std::vector<int> samples;  // the mix's samples at the starts of its first pieces of 100 bytes
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::vector<uint8_t> Bytes(int bits, size_t count, int value) {
    std::vector<uint8_t> b(count);
    for (size_t i = 0; i < count; ++i)
        b[i] = bits == 8 ? static_cast<uint8_t>(value)
                         : static_cast<uint8_t>((static_cast<uint16_t>(static_cast<int16_t>(value)) >> (8 * (i % 2))));
    return b;
}

int SampleAt(int bits, const std::vector<uint8_t> &b, size_t at) {
    return bits == 8 ? b[at] : static_cast<int16_t>(static_cast<uint16_t>(b[at] | b[at + 1] << 8));
}

class StreamMixTest : public testing::TestWithParam<Case> {};

TEST_P(StreamMixTest, MixesAsTheStreamsBringSound) {
    const Case &c = GetParam();
    // Stereo frames; a stream that held the mix back for 100 ms no longer
    // holds it.
    StreamMix mix(c.bits, c.bits / 8 * 2, 100000);
    std::vector<uint8_t> out;
    for (const Step &s : c.steps) {
        switch (s.kind) {
        case Step::kAdd: mix.Add(s.id); break;
        case Step::kPush: {
            const auto b = Bytes(c.bits, s.count, s.value);
            mix.Push(s.id, b.data(), b.size());
            break;
        }
        case Step::kPause: mix.SetCounted(s.id, false); break;
        case Step::kRemove: mix.Remove(s.id); break;
        case Step::kMix: mix.Mix(&out, 1000000 + s.count * 1000); break;
        }
    }
    EXPECT_EQ(out.size(), c.mixed);
    for (size_t i = 0; i < c.samples.size(); ++i) {
        ASSERT_LT(i * 100 + 1, out.size());
        EXPECT_EQ(SampleAt(c.bits, out, i * 100), c.samples[i]) << "at byte " << i * 100;
    }
}

using S = Step;
const Step kAdd1{S::kAdd, 1}, kAdd2{S::kAdd, 2}, kMix{S::kMix, 0};
Step MixAt(size_t ms) { return {S::kMix, 0, ms}; }
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamMixTest,
    testing::Values(
        // Both bring the same: summed, and no faster than either.
        Case{"SumOfTwo", 16, {kAdd1, kAdd2, {S::kPush, 1, 200, 1000}, {S::kPush, 2, 200, -300}, kMix}, 200, {700, 700}},
        Case{"SaturatesHigh",
             16,
             {kAdd1, kAdd2, {S::kPush, 1, 100, 30000}, {S::kPush, 2, 100, 30000}, kMix},
             100,
             {32767}},
        Case{"SaturatesLow",
             16,
             {kAdd1, kAdd2, {S::kPush, 1, 100, -30000}, {S::kPush, 2, 100, -30000}, kMix},
             100,
             {-32768}},
        Case{"EightBitsAbout128",
             8,
             {kAdd1,
              kAdd2,
              {S::kPush, 1, 100, 200},
              {S::kPush, 2, 100, 200},
              kMix,
              {S::kPush, 1, 100, 10},
              {S::kPush, 2, 100, 100},
              kMix},
             200,
             {255, 0}},
        // One ahead waits for the other: nothing of it is cut or doubled.
        Case{"WaitsForTheOneBehind",
             16,
             {kAdd1, kAdd2, {S::kPush, 1, 300, 1000}, {S::kPush, 2, 100, 10}, kMix, {S::kPush, 2, 200, 20}, kMix},
             300,
             {1010, 1020, 1020}},
        // A stream that brought nothing yet holds nothing back.
        Case{"NotYetStartedHoldsNothing", 16, {kAdd1, kAdd2, {S::kPush, 1, 200, 1000}, kMix}, 200, {1000, 1000}},
        // One stalls: after holding the mix back for 100 ms, the other goes
        // on alone, and what the stalled one brings later comes in where
        // the mix is.
        Case{"StalledOneHoldsOnlySoLong",
             16,
             {kAdd1,
              kAdd2,
              {S::kPush, 1, 100, 1000},
              {S::kPush, 2, 100, 5},
              kMix,
              {S::kPush, 1, 300, 1000},
              MixAt(10),
              MixAt(50),
              {S::kPush, 1, 200, 1000},
              MixAt(120),
              {S::kPush, 2, 100, 7},
              {S::kPush, 1, 100, 1000},
              MixAt(130)},
             700,
             {1005, 1000, 1000, 1000, 1000, 1000, 1007}},
        // One's sound comes a poll after the other's, 100 ms later on a
        // loaded machine, more than a stall's worth of bytes: it is waited
        // for, not played after the other's.
        Case{"APollLateIsNoStall",
             16,
             {kAdd1,
              kAdd2,
              {S::kPush, 1, 100, 1000},
              {S::kPush, 2, 100, 2},
              kMix,
              {S::kPush, 1, 3000, 1000},
              MixAt(100),
              {S::kPush, 2, 3000, 3},
              MixAt(200)},
             3100,
             {1002, 1003, 1003, 1003}},
        // A stalled one comes back with what it recorded meanwhile: what
        // the mix has gone past goes, the rest is heard with the other's.
        Case{"StalledOnesBacklogGoes",
             16,
             {kAdd1,
              kAdd2,
              {S::kPush, 1, 100, 1000},
              {S::kPush, 2, 100, 5},
              kMix,
              {S::kPush, 1, 400, 1000},
              MixAt(10),
              MixAt(120),
              {S::kPush, 2, 300, 7},
              {S::kPush, 1, 100, 1000},
              MixAt(130),
              MixAt(250),
              MixAt(400)},
             600,
             {1005, 1000, 1000, 1000, 1000, 1007}},
        // A stream that starts with a backlog joins at the mix's position.
        Case{"LateOnesBacklogGoes",
             16,
             {kAdd1,
              {S::kPush, 1, 200, 1000},
              kMix,
              kAdd2,
              {S::kPush, 2, 500, 1},
              {S::kPush, 1, 100, 1000},
              kMix,
              {S::kPush, 1, 100, 1000},
              {S::kPush, 2, 100, 1},
              MixAt(200),
              MixAt(350)},
             400,
             {1000, 1000, 1001, 1001}},
        // A paused stream holds nothing back.
        Case{"PausedHoldsNothing",
             16,
             {kAdd1, kAdd2, {S::kPush, 2, 100, 3}, {S::kPause, 2}, {S::kPush, 1, 300, 1000}, kMix},
             300,
             {1003, 1000, 1000}},
        // A stream that starts later joins where the mix is: the mix's
        // rate is still one stream's.
        Case{"LateOneJoinsWhereTheMixIs",
             16,
             {kAdd1, {S::kPush, 1, 200, 1000}, kMix, kAdd2, {S::kPush, 2, 100, 1}, {S::kPush, 1, 100, 1000}, kMix},
             300,
             {1000, 1000, 1001}},
        // One stops: the other goes on alone.
        Case{"OneStopsTheOtherGoesOn",
             16,
             {kAdd1,
              kAdd2,
              {S::kPush, 1, 100, 1000},
              {S::kPush, 2, 100, 2},
              kMix,
              {S::kRemove, 2},
              {S::kPush, 1, 100, 1000},
              kMix},
             200,
             {1002, 1000}}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
