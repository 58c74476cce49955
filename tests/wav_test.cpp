// The WAV reader and the `file:` source: files built here byte by byte at
// every encoding the reader takes, malformed ones it must refuse with one
// line, and what the source makes of decoded audio (rate and channel
// conversion, quantisation, looping, cutting the stream into pieces).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "winmm/wav.h"
#include "tests/support/wave_format.h"

using namespace winshim::winmm;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Building RIFF bytes ----

void Put16(Bytes &b, uint32_t v) {
    // Low byte first, as RIFF stores numbers. The casts keep only the low 16 bits, so a negative
    // sample that went through uint32_t keeps its two's complement form: -100 becomes 0xFFFFFF9C
    // and is written as 9C FF.
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put24(Bytes &b, uint32_t v) {
    Put16(b, v);
    b.push_back(static_cast<uint8_t>(v >> 16));
}
void Put32(Bytes &b, uint32_t v) {
    Put16(b, v);
    Put16(b, v >> 16);
}
void PutId(Bytes &b, const char *id) {
    // Exactly four characters are copied, with no length check and no terminator written, so `id`
    // must hold at least four. Short names need their trailing space, as in "fmt ".
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}

struct Chunk {
    const char *id;
    Bytes body;
    // The override changes only the number in the header; the body is still written in full. This
    // is how the tests build files whose sizes lie.
    std::optional<uint32_t> size = {};  // what the header says, when not the body's size
    bool pad = true;                    // a pad byte after an odd-sized body
};

// Lays out the form id and the chunks first, then puts the outer header in front, because the RIFF
// size is known only when the rest is complete. That size counts the form id and everything after
// it, but not the eight bytes of the outer header.
Bytes Riff(const std::vector<Chunk> &chunks, std::optional<uint32_t> riffSize = {}, const char *form = "WAVE") {
    Bytes inner;
    PutId(inner, form);
    for (const Chunk &c : chunks) {
        PutId(inner, c.id);
        // The size leaves out the pad byte. A three-byte body is announced as 3 yet takes up 4
        // bytes, which is why the "truncated data" case below reports 4 bytes present.
        Put32(inner, c.size.value_or(static_cast<uint32_t>(c.body.size())));
        inner.insert(inner.end(), c.body.begin(), c.body.end());
        if (c.pad && c.body.size() % 2) inner.push_back(0);
    }
    Bytes out;
    PutId(out, "RIFF");
    Put32(out, riffSize.value_or(static_cast<uint32_t>(inner.size())));
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
}

// With kExtensible the real encoding sits in the sub-format that FmtExt writes, and the reader is
// expected to report that one: the extensible cases in Decodes expect kPcm or kFloat, not 0xFFFE.
constexpr uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;

Bytes Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, std::optional<uint16_t> align = {}) {
    // The default divides bits by 8 as integers, so 12 bits would give an align of 1 and 4 bits an
    // align of 0. Cases with such sizes, or with no channels, pass `align` themselves so that the
    // align is not what gets them refused.
    const uint16_t blockAlign = align.value_or(static_cast<uint16_t>(channels * (bits / 8)));
    Bytes b;
    Put16(b, tag);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, rate * blockAlign);
    Put16(b, blockAlign);
    Put16(b, bits);
    return b;
}

// The extensible fmt chunk: the plain one, the extension's size, valid bits,
// a channel mask and the sub-format GUID (the plain tag, then a fixed tail).
Bytes FmtExt(uint16_t sub, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t validBits, uint16_t extension = 22,
             uint8_t tailFirst = 0x00) {
    // The fields after the plain part always come to 22 bytes (2 valid bits, 4 mask, 2 sub-format,
    // 14 tail), making 40 in all. `extension` alters only the stated length, so passing 0 gives a
    // chunk that is long enough but denies having an extension.
    Bytes b = Fmt(kExtensible, channels, rate, bits);
    Put16(b, extension);
    Put16(b, validBits);
    // Anything but stereo gets the six-speaker mask, mono included. The mono "20 bits in 24" case
    // must load all the same, so the reader cannot insist that the mask's bit count equals the
    // channel count.
    Put32(b, channels == 2 ? 0x3 : 0x3F);
    Put16(b, sub);
    // Changing `tailFirst` spoils a single byte of the GUID while the sub-format tag in front
    // still says PCM. The reader therefore has to compare the tail and not just the tag.
    const uint8_t tail[14] = {tailFirst, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), tail, tail + 14);
    return b;
}

Bytes Wav(const Bytes &fmt, const Bytes &data) { return Riff({{"fmt ", fmt}, {"data", data}}); }

// 8-bit WAV samples are unsigned with silence at 0x80, so the values are given as raw bytes from 0
// to 255, not as signed amplitudes.
Bytes Pcm8(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }
Bytes Pcm16(std::initializer_list<int> v) {
    Bytes b;
    for (int s : v) Put16(b, static_cast<uint32_t>(s));
    return b;
}
// Values can be written as bit patterns: 0x800000 is stored as 00 00 80 and must be read back as
// the most negative sample, 0xFFFFFF as -1.
Bytes Pcm24(std::initializer_list<int> v) {
    Bytes b;
    for (int s : v) Put24(b, static_cast<uint32_t>(s));
    return b;
}
// The 64-bit element type holds the whole signed and unsigned 32-bit range without narrowing
// errors. The cast then wraps modulo 2^32, so -0x40000000 is stored as 0xC0000000.
Bytes Pcm32(std::initializer_list<int64_t> v) {
    Bytes b;
    for (int64_t s : v) Put32(b, static_cast<uint32_t>(s));
    return b;
}
Bytes Float32(std::initializer_list<float> v) {
    Bytes b;
    for (float s : v) {
        uint32_t u;
        // Copies the bit pattern instead of converting the value, so NaN and infinity reach the
        // file unchanged.
        std::memcpy(&u, &s, 4);
        Put32(b, u);
    }
    return b;
}

// `a` is taken by value, so shared constants such as kMono8 can be passed without being altered.
Bytes Cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool Read(const Bytes &file, WavAudio *audio, std::string *error) {
    // For an empty file, data() may be a null pointer with size 0, so the "empty" case also
    // requires ReadWav to check the size before it looks at any byte.
    return ReadWav(file.data(), file.size(), audio, error);
}

// GoogleTest accepts only letters, digits and underscores in parameter names and requires them to
// be unique, so two case names in one suite must not differ in punctuation alone. LoadsFile also
// builds its file names with this. The unsigned char cast is needed because isalnum is undefined
// for negative values.
std::string CaseName(const std::string &name) {
    std::string s;
    for (char c : name) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return s;
}

// ---- Decoding each encoding ----

struct DecodeCase {
    std::string name;
    Bytes file;
    uint32_t rate;
    // `channels` is what is kept, at most two, while `fileChannels` is the header's count: a
    // six-channel file gives 2 and 6. `bits` is the stored sample size, so 20 valid bits in a
    // 24-bit sample are reported as 24.
    uint16_t channels, fileChannels, encoding, bits;
    std::vector<float> samples;  // interleaved, kept channels only
};

class Decodes : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decodes, ToFloatFramesOfAtMostTwoChannels) {
    const DecodeCase &c = GetParam();
    WavAudio audio;
    std::string error;
    ASSERT_TRUE(Read(c.file, &audio, &error)) << error;
    EXPECT_EQ(audio.rate, c.rate);
    EXPECT_EQ(audio.channels, c.channels);
    EXPECT_EQ(audio.fileChannels, c.fileChannels);
    EXPECT_EQ(audio.encoding, c.encoding);
    EXPECT_EQ(audio.bits, c.bits);
    // Exact comparison works because the expected values are fractions over a power of two that
    // fit a float's 24-bit significand, even 8388607/8388608. A new case needs values with the
    // same property, above all at 32 bits.
    EXPECT_EQ(audio.samples, c.samples);
    EXPECT_EQ(audio.Frames(), c.samples.size() / c.channels);
}

// The positive peak falls one step short of 1 because the divisor is the size of the negative
// range: the byte 0xFF decodes to (255 - 128) / 128 = 0.9921875, while 0x00 gives exactly -1.
const float k8Max = 127 / 128.0f, k16Max = 32767 / 32768.0f, k24Max = 8388607 / 8388608.0f;

INSTANTIATE_TEST_SUITE_P(
    Encodings, Decodes,
    ::testing::Values(
        DecodeCase{"pcm8 mono", Wav(Fmt(kPcm, 1, 8000, 8), Pcm8({0x00, 0x80, 0xFF, 0x40})), 8000, 1, 1, kPcm, 8,
                   {-1, 0, k8Max, -0.5f}},
        DecodeCase{"pcm16 stereo", Wav(Fmt(kPcm, 2, 44100, 16), Pcm16({-32768, 32767, 0, -16384})), 44100, 2, 2, kPcm,
                   16, {-1, k16Max, 0, -0.5f}},
        DecodeCase{"pcm24 mono", Wav(Fmt(kPcm, 1, 96000, 24), Pcm24({0x800000, 0x7FFFFF, 0x400000, 0xFFFFFF})),
                   96000, 1, 1, kPcm, 24, {-1, k24Max, 0.5f, -1 / 8388608.0f}},
        DecodeCase{"pcm32 stereo", Wav(Fmt(kPcm, 2, 48000, 32), Pcm32({INT32_MIN, 0x40000000, 0, -0x40000000})),
                   48000, 2, 2, kPcm, 32, {-1, 0.5f, 0, -0.5f}},
        DecodeCase{"float mono clamped, NaN silent",
                   Wav(Fmt(kFloat, 1, 22050, 32),
                       Float32({0.25f, -1.5f, std::numeric_limits<float>::quiet_NaN(), 1.0f,
                                std::numeric_limits<float>::infinity()})),
                   22050, 1, 1, kFloat, 32, {0.25f, -1, 0, 1, 1}},
        DecodeCase{"pcm8 six channels keeps the first two",
                   Wav(Fmt(kPcm, 6, 11025, 8), Pcm8({0x00, 0xFF, 1, 2, 3, 4, 0x40, 0xC0, 5, 6, 7, 8})), 11025, 2, 6,
                   kPcm, 8, {-1, k8Max, -0.5f, 0.5f}},
        DecodeCase{"extensible pcm16 six channels",
                   Wav(FmtExt(kPcm, 6, 48000, 16, 16), Pcm16({100, -100, 1, 2, 3, 4, 16384, -32768, 5, 6, 7, 8})),
                   48000, 2, 6, kPcm, 16, {100 / 32768.0f, -100 / 32768.0f, 0.5f, -1}},
        DecodeCase{"extensible float stereo", Wav(FmtExt(kFloat, 2, 192000, 32, 32), Float32({0.5f, -0.125f})),
                   192000, 2, 2, kFloat, 32, {0.5f, -0.125f}},
        DecodeCase{"extensible 20 bits in 24", Wav(FmtExt(kPcm, 1, 44100, 24, 20), Pcm24({0x7FFFF0, 0x800000})), 44100,
                   1, 1, kPcm, 24, {0x7FFFF0 / 8388608.0f, -1}},
        DecodeCase{"lowest rate", Wav(Fmt(kPcm, 1, 1, 8), Pcm8({0x80})), 1, 1, 1, kPcm, 8, {0}},
        DecodeCase{"highest rate", Wav(Fmt(kPcm, 1, 384000, 8), Pcm8({0x80})), 384000, 1, 1, kPcm, 8, {0}}),
    [](const auto &info) { return CaseName(info.param.name); });

// ---- Chunk layouts that are fine ----

struct LayoutCase {
    std::string name;
    Bytes file;
    // Two cases differ from plain mono 8-bit in what they check: the stereo 16-bit one has 6 bytes
    // of data and 4-byte frames, so one frame {-1, 0} remains and the last two bytes are dropped.
    std::vector<float> samples;  // mono 8-bit in every case
};

class AcceptsLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(AcceptsLayout, AndFindsTheSamples) {
    WavAudio audio;
    std::string error;
    ASSERT_TRUE(Read(GetParam().file, &audio, &error)) << error;
    EXPECT_EQ(audio.samples, GetParam().samples);
}

const Bytes kMono8 = Fmt(kPcm, 1, 8000, 8);
// Decodes to -1, 0 and 0.5, since (0xC0 - 128) / 128 is 0.5. The odd length makes Riff add a pad
// byte, which must not turn up as a fourth sample.
const Bytes kThree = Pcm8({0x00, 0x80, 0xC0});  // an odd-sized data chunk
const std::vector<float> kThreeValues = {-1, 0, 0.5f};

// The data chunk is given an empty body, and the samples are appended after Riff has finished.
// Neither size in the headers then follows from the real length, and no pad byte is written.
Bytes Streamed(uint32_t riffSize, uint32_t dataSize, const Bytes &trailing = {}) {
    Bytes f = Riff({{"fmt ", kMono8}, {"data", {}, dataSize}}, riffSize);
    return Cat(Cat(f, kThree), trailing);
}

// Streamed files are told apart by a RIFF size of 0 or all ones. Under it, a data size of 1000
// means "up to the end of the file", while Refuses rejects the same 1000 under a true RIFF size. A
// data size that fits is still obeyed: with size 2 the bytes left over, C0 07 07, are not decoded.
INSTANTIATE_TEST_SUITE_P(
    Chunks, AcceptsLayout,
    ::testing::Values(
        LayoutCase{"plain", Wav(kMono8, kThree), kThreeValues},
        LayoutCase{"unknown chunks around fmt",
                   Riff({{"JUNK", Bytes(6, 0xAA)}, {"fmt ", kMono8}, {"LIST", Bytes(4, 'x')}, {"data", kThree}}),
                   kThreeValues},
        LayoutCase{"odd-sized chunk with its pad byte",
                   Riff({{"fmt ", kMono8}, {"note", Bytes(5, 'y')}, {"data", kThree}}), kThreeValues},
        LayoutCase{"chunks after the data", Riff({{"fmt ", kMono8}, {"data", kThree}, {"LIST", Bytes(10, 'z')}}),
                   kThreeValues},
        LayoutCase{"fmt longer than 16 bytes", Wav(Cat(kMono8, Bytes{0, 0, 9, 9}), kThree), kThreeValues},
        LayoutCase{"data not a whole number of frames",
                   Wav(Fmt(kPcm, 2, 8000, 16), Pcm16({-32768, 0, 16384})), {-1, 0}},
        LayoutCase{"RIFF size wrong but the data complete", Riff({{"fmt ", kMono8}, {"data", kThree}}, 1000000),
                   kThreeValues},
        LayoutCase{"a few bytes of trailing junk", Cat(Wav(kMono8, kThree), Bytes{1, 2, 3}), kThreeValues},
        LayoutCase{"pad byte missing at the very end", Riff({{"fmt ", kMono8}, {"data", kThree, {}, false}}),
                   kThreeValues},
        LayoutCase{"streamed: placeholder sizes 0", Streamed(0, 0), kThreeValues},
        LayoutCase{"streamed: placeholder sizes all ones", Streamed(0xFFFFFFFF, 0xFFFFFFFF), kThreeValues},
        LayoutCase{"streamed: data size past the end", Streamed(0, 1000), kThreeValues},
        LayoutCase{"streamed: data size exact", Streamed(0xFFFFFFFF, 2, Bytes{7, 7}), {-1, 0}}),
    [](const auto &info) { return CaseName(info.param.name); });

// ---- Malformed files ----

struct MalformedCase {
    std::string name;
    Bytes file;
    // Searched for anywhere in the message, so the wording around it may change without breaking
    // the case.
    const char *says;  // part of the message
};

class Refuses : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Refuses, WithOneLineSayingWhy) {
    const MalformedCase &c = GetParam();
    WavAudio audio;
    // Old samples are put in beforehand to prove that a failed read empties them; otherwise a
    // caller that reuses a WavAudio could go on playing the previous file.
    audio.samples = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(Read(c.file, &audio, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // The message must stay on one line even when it quotes bytes from the file, such as a chunk
    // id that contains a newline.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_TRUE(audio.samples.empty());
    EXPECT_EQ(audio.Frames(), 0u);
}

// Overwrites in place and never grows the vector, so `at` plus the length of `with` must stay
// within `b`.
Bytes Replace(Bytes b, size_t at, const Bytes &with) {
    std::copy(with.begin(), with.end(), b.begin() + static_cast<ptrdiff_t>(at));
    return b;
}

// A valid file of 52 bytes: 12 for the RIFF header, 24 for the fmt chunk and 16 for the data
// chunk. It has 4 frames, the count LoadsFile expects.
const Bytes kOk = Wav(Fmt(kPcm, 1, 8000, 16), Pcm16({1, 2, 3, 4}));

// Sizes near 2^32 catch 32-bit arithmetic: 0xFFFFFFF8 plus an 8-byte chunk header would wrap to 0
// and look harmless. In the case without a pad byte, the reader skips the "f" of "fmt " as
// padding, so the next id becomes "mt " plus 0x10 and the size 0x01000000, far past the end. The
// 33-channel case carries one whole 33-byte frame, so only the channel limit can refuse it.
INSTANTIATE_TEST_SUITE_P(
    Files, Refuses,
    ::testing::Values(
        MalformedCase{"empty", {}, "too short"},
        MalformedCase{"only RIFF", Pcm8({'R', 'I', 'F', 'F', 4, 0, 0, 0}), "too short"},
        MalformedCase{"not RIFF", Replace(kOk, 0, Pcm8({'R', 'I', 'F', 'X'})), "not a RIFF file"},
        MalformedCase{"RF64", Replace(kOk, 0, Pcm8({'R', 'F', '6', '4'})), "RF64"},
        MalformedCase{"not WAVE", Riff({{"fmt ", kMono8}, {"data", kThree}}, {}, "AVI\x01"),
                      "not a WAVE file (RIFF form 'AVI\\x01')"},
        MalformedCase{"no chunks", Riff({}), "no fmt chunk"},
        MalformedCase{"no fmt", Riff({{"LIST", Bytes(4)}}), "no fmt chunk"},
        MalformedCase{"no data", Riff({{"fmt ", kMono8}, {"LIST", Bytes(4)}}), "no data chunk"},
        MalformedCase{"data before fmt", Riff({{"data", kThree}, {"fmt ", kMono8}}), "before the fmt chunk"},
        MalformedCase{"fmt too short", Wav(Bytes(kMono8.begin(), kMono8.begin() + 14), kThree), "fmt chunk too short"},
        MalformedCase{"zero channels", Wav(Fmt(kPcm, 0, 8000, 8, 1), kThree), "no channels"},
        MalformedCase{"33 channels", Wav(Fmt(kPcm, 33, 8000, 8), Bytes(33)), "33 channels (at most 32)"},
        MalformedCase{"zero rate", Wav(Fmt(kPcm, 1, 0, 8), kThree), "sample rate 0"},
        MalformedCase{"absurd rate", Wav(Fmt(kPcm, 1, 384001, 8), kThree), "sample rate 384001 Hz"},
        MalformedCase{"rate all ones", Wav(Fmt(kPcm, 1, 0xFFFFFFFF, 8), kThree), "sample rate 4294967295 Hz"},
        MalformedCase{"12 bits", Wav(Fmt(kPcm, 1, 8000, 12, 2), Bytes(4)), "12-bit PCM"},
        MalformedCase{"0 bits", Wav(Fmt(kPcm, 1, 8000, 0, 1), Bytes(4)), "0-bit PCM"},
        MalformedCase{"float at 16 bits", Wav(Fmt(kFloat, 1, 8000, 16), Bytes(4)), "16-bit float"},
        MalformedCase{"float at 64 bits", Wav(Fmt(kFloat, 1, 8000, 64), Bytes(16)), "64-bit float"},
        MalformedCase{"block align mismatch", Wav(Fmt(kPcm, 2, 8000, 16, 2), Bytes(8)), "block align 2 does not match"},
        MalformedCase{"ADPCM", Wav(Fmt(2, 1, 8000, 4, 256), Bytes(256)), "unsupported format tag 0x0002"},
        MalformedCase{"extensible too short", Wav(Cat(Fmt(kExtensible, 1, 8000, 16), Bytes(2)), Bytes(4)),
                      "extensible fmt chunk too short"},
        MalformedCase{"extensible without its extension", Wav(FmtExt(kPcm, 1, 8000, 16, 16, 0), Bytes(4)),
                      "0-byte extension"},
        MalformedCase{"extensible ADPCM", Wav(FmtExt(2, 1, 8000, 16, 16), Bytes(4)), "sub-format"},
        MalformedCase{"extensible foreign GUID", Wav(FmtExt(kPcm, 1, 8000, 16, 16, 22, 0x01), Bytes(4)), "sub-format"},
        MalformedCase{"extensible float at 24 bits", Wav(FmtExt(kFloat, 1, 8000, 24, 24), Bytes(6)), "24-bit float"},
        MalformedCase{"more valid bits than the sample", Wav(FmtExt(kPcm, 1, 8000, 16, 24), Bytes(4)),
                      "24 valid bits in a 16-bit sample"},
        MalformedCase{"chunk past the end", Riff({{"fmt ", kMono8}, {"LIST", Bytes(4), 1000}}),
                      "'LIST' chunk of 1000 bytes runs past the end"},
        MalformedCase{"fmt past the end", Riff({{"fmt ", kMono8, 17}}), "'fmt ' chunk of 17 bytes runs past the end"},
        MalformedCase{"huge fmt size", Riff({{"fmt ", kMono8, 0xFFFFFFFF}, {"data", kThree}}), "runs past the end"},
        MalformedCase{"huge unknown size", Riff({{"JUNK", Bytes(2), 0xFFFFFFF8}, {"fmt ", kMono8}, {"data", kThree}}),
                      "runs past the end"},
        MalformedCase{"unprintable chunk id", Riff({{"\x01\n'\\", Bytes(2), 99}}), "'\\x01\\x0A\\x27\\x5C' chunk"},
        MalformedCase{"truncated data", Riff({{"fmt ", kMono8}, {"data", kThree, 1000}}),
                      "truncated: the data chunk holds 1000 bytes but only 4 are present"},
        MalformedCase{"huge data size", Riff({{"fmt ", kMono8}, {"data", kThree, 0xFFFFFFFF}}), "truncated"},
        MalformedCase{"odd chunk without its pad byte",
                      Riff({{"note", Bytes(3, 'n'), {}, false}, {"fmt ", kMono8}, {"data", kThree}}),
                      "runs past the end"},
        MalformedCase{"empty data", Wav(kMono8, {}), "no audio"},
        MalformedCase{"data shorter than a frame", Wav(Fmt(kPcm, 2, 8000, 16), Bytes(3)), "no audio"},
        MalformedCase{"streamed, nothing after the header", Riff({{"fmt ", kMono8}, {"data", {}, 0}}, 0),
                      "no audio"}),
    [](const auto &info) { return CaseName(info.param.name); });

// ---- Files on disk ----

std::string TempPath(const std::string &name) { return ::testing::TempDir() + "wav_test_" + name; }

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, so
// the calling test carries on.
void WriteFile(const std::string &path, const Bytes &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    // An empty vector's data() may be null, so fwrite is skipped. The file still exists with
    // length 0, because fopen with "wb" has created it.
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

struct LoadCase {
    std::string name;
    // An optional holding empty Bytes is something else again: a file that exists with length 0,
    // expected to fail with "not a WAV file" instead of "cannot open".
    std::optional<Bytes> file;  // nothing: no such file
    std::string says;           // after "PATH: "; empty when it loads
};

class LoadsFile : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadsFile, OrNamesItAndTheFault) {
    const LoadCase &c = GetParam();
    const std::string path = TempPath(CaseName(c.name) + ".wav");
    // Clears a file left by an earlier run, without which the "missing" case could find one and
    // load it.
    std::remove(path.c_str());
    if (c.file) WriteFile(path, *c.file);
    WavAudio audio;
    std::string error;
    const bool ok = LoadWavFile(path, &audio, &error);
    std::string sourceError;
    // Both ways of loading run before the file is removed and see the same bytes, so their results
    // and error texts can be compared directly.
    const auto source = MakeFileSource(path, &sourceError);
    std::remove(path.c_str());
    if (c.says.empty()) {
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(audio.Frames(), 4u);
        ASSERT_NE(source, nullptr) << sourceError;
        // The device name is the last part of the path, without the directory.
        EXPECT_EQ(source->Capabilities().name, "wav_test_" + CaseName(c.name) + ".wav");
    } else {
        EXPECT_FALSE(ok);
        // rfind with position 0 tests for a prefix: the message has to begin with the path and the
        // fault, and may go on after them.
        EXPECT_EQ(error.rfind(path + ": " + c.says, 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(source, nullptr);
        EXPECT_EQ(sourceError, error);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, LoadsFile,
                         ::testing::Values(LoadCase{"good", kOk, ""}, LoadCase{"missing", std::nullopt, "cannot open"},
                                           LoadCase{"not a wav", Bytes(100, 'x'), "not a RIFF file"},
                                           LoadCase{"empty", Bytes{}, "not a WAV file"}),
                         [](const auto &info) { return CaseName(info.param.name); });

TEST(LoadWavFile, RefusesADirectoryAndKeepsTheMessageOnOneLine) {
    const std::string dir = ::testing::TempDir() + "wav_test_dir\nwith newline";
    // A directory left by an interrupted run is as good as a new one, so EEXIST counts as success.
    ASSERT_TRUE(::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST);
    WavAudio audio;
    std::string error;
    EXPECT_FALSE(LoadWavFile(dir, &audio, &error));
    ::rmdir(dir.c_str());
    // The newline in the path is shown as "?", which keeps the message on one line while the rest
    // of the path stays readable.
    EXPECT_EQ(error, ::testing::TempDir() + "wav_test_dir?with newline: is a directory");
}

TEST(LoadWavFile, RefusesAFileLargerThan1GiBWithoutReadingIt) {
    const std::string path = TempPath("huge.wav");
    WriteFile(path, kOk);
    // One byte past the limit is the smallest size that must be refused. The start of the file is
    // still a valid WAV, so nothing but its size can be the reason.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kMaxWavFileBytes) + 1), 0);  // sparse: no disk used
    WavAudio audio;
    std::string error;
    EXPECT_FALSE(LoadWavFile(path, &audio, &error));
    std::remove(path.c_str());
    EXPECT_EQ(error, path + ": larger than 1 GiB");
}

// A pipe has no length to ask for in advance. The file here is 100,044 bytes, more than the 64 KiB
// a Linux pipe holds by default, so the loader has to keep reading until end of file and cannot
// rely on one read or on a reported size.
TEST(LoadWavFile, ReadsAPipeToItsEnd) {
    const std::string path = TempPath("pipe.wav");
    std::remove(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    Bytes samples;
    // i * 7 soon exceeds 16 bits and Put16 keeps the low half. The check at the end wraps in the
    // same way: 49999 * 7 = 349993 becomes 22313.
    for (int i = 0; i < 50000; ++i) Put16(samples, static_cast<uint32_t>(i * 7));
    const Bytes file = Wav(Fmt(kPcm, 1, 8000, 16), samples);
    // The writer needs its own thread: opening a FIFO for writing blocks until somebody opens it
    // for reading, and the other way round, so one thread doing both in turn would hang.
    std::thread writer([&] { WriteFile(path, file); });
    WavAudio audio;
    std::string error;
    const bool ok = LoadWavFile(path, &audio, &error);
    // Joined before the first ASSERT, because an early return would destroy a running std::thread
    // and end the whole test program.
    writer.join();
    std::remove(path.c_str());
    ASSERT_TRUE(ok) << error;
    ASSERT_EQ(audio.Frames(), 50000u);
    EXPECT_EQ(audio.samples[49999], static_cast<int16_t>(49999 * 7) / 32768.0f);
}

// ---- The source ----

WAVEFORMATEX Format(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t tag = WAVE_FORMAT_PCM) {
    // Note the order of arguments: Pcm takes bits before rate, Format takes rate before bits. The
    // tag is replaced afterwards, so the other fields stay as they are for PCM of that size.
    WAVEFORMATEX f = test_support::Pcm(channels, bits, rate);
    f.wFormatTag = tag;
    return f;
}

// `samples` is interleaved, so its length must be a multiple of `channels`. The encoding and bits
// describe a 32-bit float file.
WavAudio Audio(uint32_t rate, uint16_t channels, std::vector<float> samples) {
    WavAudio a;
    a.rate = rate;
    a.channels = channels;
    a.fileChannels = channels;
    a.encoding = 3;
    a.bits = 32;
    a.samples = std::move(samples);
    return a;
}

// A sine of `hz` over `seconds` at `rate`, in each of `channels` channels
// (the second channel at half the amplitude, so that the channels differ).
WavAudio Sine(uint32_t rate, double hz, double seconds, uint16_t channels = 1, double amplitude = 0.5) {
    // Rounds, because a product such as 44100 * 0.05 need not come out as exactly 2205 in floating
    // point, and truncation could drop a frame. Callers choose durations that hold whole periods
    // (440 Hz for 0.05 s is 22), so the looped sine has no jump at the seam.
    const size_t frames = static_cast<size_t>(std::lround(rate * seconds));
    std::vector<float> s;
    for (size_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate);
        for (uint16_t c = 0; c < channels; ++c) s.push_back(static_cast<float>(c == 0 ? v : v / 2));
    }
    return Audio(rate, channels, s);
}

std::unique_ptr<Source> Opened(WavAudio audio, const WAVEFORMATEX &format) {
    auto source = MakeWavSource(std::move(audio), "test.wav");
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. The
    // source is returned even if Open failed.
    EXPECT_EQ(source->Open(format, nullptr), MMSYSERR_NOERROR);
    return source;
}

Bytes Produce(Source &source, size_t count) {
    Bytes b(count);
    // An open source loops its file without end, so it must always deliver the full count, even
    // when that is not a whole number of frames.
    EXPECT_EQ(source.Produce(b.data(), count), count);
    return b;
}

// Channel `c` of every frame, as a value in [-1, 1).
std::vector<double> Channel(const Bytes &b, const WAVEFORMATEX &f, unsigned c) {
    std::vector<double> v;
    // Starts at the channel's own sample and steps one frame at a time: channel 1 of 16-bit stereo
    // is read at bytes 2, 6, 10 and so on. The bound leaves out a sample cut off at the end.
    for (size_t at = c * f.wBitsPerSample / 8; at + f.wBitsPerSample / 8 <= b.size(); at += f.nBlockAlign) {
        if (f.wBitsPerSample == 8) {
            v.push_back((b[at] - 128) / 128.0);
        } else {
            // The cast to int16_t restores the sign: the bytes FF FF combine to 65535 and become
            // -1.
            v.push_back(static_cast<int16_t>(b[at] | (b[at + 1] << 8)) / 32768.0);
        }
    }
    return v;
}

struct CapsCase {
    std::string name;
    uint16_t channels;
    std::string reported;
};

class ReportsCaps : public ::testing::TestWithParam<CapsCase> {};

TEST_P(ReportsCaps, NameChannelsEveryFormatAndVersion) {
    const CapsCase &c = GetParam();
    // A single silent frame is enough, because only the capabilities are looked at.
    const auto source = MakeWavSource(Audio(8000, c.channels, std::vector<float>(c.channels)), c.name);
    const Caps caps = source->Capabilities();
    EXPECT_EQ(caps.name, c.reported);
    // Windows wave capability structures hold the name in 32 characters including the terminator,
    // which leaves 31. The length is counted in bytes here, so two-byte characters use it up
    // faster.
    EXPECT_LE(caps.name.size(), 31u);
    EXPECT_EQ(caps.channels, c.channels);
    // The twelve lowest format bits: 11.025, 22.05 and 44.1 kHz, each in mono and stereo and at 8
    // and 16 bits. All are offered whatever the file holds, because the source converts.
    EXPECT_EQ(caps.formats, 0xFFFu);
    EXPECT_EQ(caps.version, 0x0100u);
    EXPECT_TRUE(source->Paced());
    EXPECT_TRUE(source->RunsWhileIdle());
}

INSTANTIATE_TEST_SUITE_P(
    Names, ReportsCaps,
    ::testing::Values(CapsCase{"song.wav", 1, "song.wav"}, CapsCase{"stereo.wav", 2, "stereo.wav"},
                      CapsCase{"exactly-thirty-one-characters.w", 2, "exactly-thirty-one-characters.w"},
                      CapsCase{"a-name-that-is-much-too-long-for-a-device.wav", 1, "a-name-that-is-much-too-long-fo"},
                      // A cut never splits a character: 30 ASCII and a two-byte é.
                      CapsCase{std::string(30, 'x') + "\xC3\xA9.wav", 1, std::string(30, 'x')}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

struct SupportsCase {
    WAVEFORMATEX format;
    bool ok;
};

class SupportsFormat : public ::testing::TestWithParam<SupportsCase> {};

TEST_P(SupportsFormat, AndOpensOnlyWhatItSupports) {
    const auto source = MakeWavSource(Audio(44100, 2, {0, 0}), "x.wav");
    const WAVEFORMATEX &f = GetParam().format;
    EXPECT_EQ(source->Supports(f), GetParam().ok);
    // Supports and Open must agree on every format. After a refusal the source stays closed, so
    // the Produce below has to return 0.
    EXPECT_EQ(source->Open(f, nullptr), GetParam().ok ? MMSYSERR_NOERROR : WAVERR_BADFORMAT);
    uint8_t b[4] = {};
    EXPECT_EQ(source->Produce(b, sizeof b), GetParam().ok ? sizeof b : 0u);
}

// Spoils the block align alone. Stereo at 8 bits needs 2, so setting 1 gives a format whose other
// fields are all acceptable.
WAVEFORMATEX WithAlign(WAVEFORMATEX f, WORD align) {
    f.nBlockAlign = align;
    return f;
}

// Rates are tried on both sides of each limit: 1000 and 192000 Hz are accepted, 999 and 192001
// refused.
INSTANTIATE_TEST_SUITE_P(Formats, SupportsFormat,
                         ::testing::Values(SupportsCase{Format(1, 11025, 8), true},
                                           SupportsCase{Format(2, 11025, 8), true},
                                           SupportsCase{Format(1, 44100, 16), true},
                                           SupportsCase{Format(2, 1000, 16), true},
                                           SupportsCase{Format(2, 192000, 8), true},
                                           SupportsCase{Format(1, 999, 8), false},
                                           SupportsCase{Format(1, 192001, 8), false},
                                           SupportsCase{Format(0, 11025, 8), false},
                                           SupportsCase{Format(3, 11025, 8), false},
                                           SupportsCase{Format(1, 11025, 24), false},
                                           SupportsCase{Format(1, 11025, 12), false},
                                           SupportsCase{Format(1, 11025, 32, 3), false},
                                           SupportsCase{Format(1, 11025, 8, 2), false},
                                           SupportsCase{WithAlign(Format(2, 11025, 8), 1), false}));

TEST(FileSource, ProducesNothingUntilOpenedAndAfterClose) {
    // The file is one frame long, so filling four bytes already means going round it four times.
    const auto source = MakeWavSource(Audio(11025, 1, {0.5f}), "x.wav");
    uint8_t b[4] = {};
    EXPECT_EQ(source->Produce(b, sizeof b), 0u);
    ASSERT_EQ(source->Open(Format(1, 11025, 8), nullptr), MMSYSERR_NOERROR);
    EXPECT_EQ(source->Produce(b, sizeof b), sizeof b);
    source->Close();
    EXPECT_EQ(source->Produce(b, sizeof b), 0u);
}

// At the file's own rate, conversion is channels and quantisation only.
struct ConvertCase {
    std::string name;
    uint16_t fileChannels;
    std::vector<float> samples;
    WAVEFORMATEX format;
    Bytes bytes;  // the first frames produced
};

class Converts : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(Converts, ChannelsAndSampleSize) {
    const ConvertCase &c = GetParam();
    // The file is given the output format's own rate, so no resampling can disturb the expected
    // bytes.
    auto source = Opened(Audio(c.format.nSamplesPerSec, c.fileChannels, c.samples), c.format);
    EXPECT_EQ(Produce(*source, c.bytes.size()), c.bytes);
}

// At 8 bits the byte is 128 + 128 * v: 0.5 gives 192, 0.5/128 gives 128.5 and rounds to 129,
// -0.5/128 gives 127.5 and rounds up to 128, while 1.0 gives 256 and is clamped to 255. Averaging
// 0.5 and -0.25 gives 0.125, which is 4096 at 16 bits.
INSTANTIATE_TEST_SUITE_P(
    AtTheSameRate, Converts,
    ::testing::Values(
        // 8 bits: centre 0x80, rounding to nearest (half up), clamping at 0 and 255.
        ConvertCase{"8-bit rounding and clamping", 1,
                    {1.0f, -1.0f, 0.5f, 0.5f / 128, 0.49f / 128, -0.51f / 128, -0.5f / 128},
                    Format(1, 11025, 8), {255, 0, 192, 129, 128, 127, 128}},
        ConvertCase{"16-bit rounding and clamping", 1, {1.0f, -1.0f, 0.5f, -0.5f / 32768, 1.5f / 32768},
                    Format(1, 11025, 16), Pcm16({32767, -32768, 16384, 0, 2})},
        ConvertCase{"mono to stereo duplicates", 1, {0.5f, -0.25f}, Format(2, 22050, 8), {192, 192, 96, 96}},
        ConvertCase{"stereo to mono averages", 2, {0.5f, -0.25f, -1.0f, 0.0f}, Format(1, 8000, 16),
                    Pcm16({4096, -16384})},
        ConvertCase{"stereo stays stereo", 2, {0.5f, -0.25f}, Format(2, 48000, 16), Pcm16({16384, -8192})}),
    [](const auto &info) { return CaseName(info.param.name); });

// The file is one period of an endless signal: the stream repeats exactly
// once a whole number of files has gone by, and nothing marks the seam (the
// file and the same file twice over play alike).  In the file's own format
// and rate the stream is the file itself, over and over.
struct LoopCase {
    std::string name;
    uint32_t fileRate;
    size_t frames;  // in the file
    WAVEFORMATEX format;
    // Must span a whole number of files: period * fileRate / output rate has to be a multiple of
    // `frames`. For 3 frames at 44100 Hz played at 1000 Hz, 10 output frames cover 441 file
    // frames, which is 147 times round the file.
    size_t period;  // output frames after which the stream repeats
    // Set only for stereo output at the file's rate, because the check reads both channels and
    // compares them with the file's samples one by one.
    bool exact;     // the first period is the file itself
};

class Loops : public ::testing::TestWithParam<LoopCase> {};

TEST_P(Loops, SeamlesslyAtTheFilesEnd) {
    const LoopCase &c = GetParam();
    // Noise-like content, so that any slip or blend at the seam shows.
    std::vector<float> s;
    uint32_t x = 12345;
    for (size_t i = 0; i < c.frames * 2; ++i) {
        // A linear congruential generator with unsigned wrap-around, so every run sees the same
        // data. The next line takes bits 16 to 23, as the low bits of such a generator repeat
        // after short periods.
        x = x * 1103515245u + 12345u;
        // The values are k/128 with k from -128 to 127, which 8 and 16 bits both hold exactly.
        // That is what lets the exact cases compare without a tolerance.
        s.push_back(static_cast<float>(static_cast<int>((x >> 16) & 0xFF) - 128) / 128.0f);
    }
    std::vector<float> twice = s;
    twice.insert(twice.end(), s.begin(), s.end());

    auto source = Opened(Audio(c.fileRate, 2, s), c.format);
    const size_t period = c.period * c.format.nBlockAlign;
    const Bytes first = Produce(*source, period);
    // Each call carries on where the last one stopped, so these are the second, third and fourth
    // periods of a single stream.
    for (int round = 0; round < 3; ++round) EXPECT_EQ(Produce(*source, period), first) << "round " << round;

    auto doubled = Opened(Audio(c.fileRate, 2, twice), c.format);
    // In the 37-frame case the plain file has its first seam at frame 37 and the doubled one only
    // at frame 74. Any blending or slip at a seam would make the two streams differ.
    EXPECT_EQ(Produce(*doubled, period), first);
    EXPECT_EQ(Produce(*doubled, period), first);

    if (c.exact) {
        std::vector<double> left = Channel(first, c.format, 0), right = Channel(first, c.format, 1);
        for (size_t i = 0; i < c.frames; ++i) {
            ASSERT_EQ(left[i], s[2 * i]) << i;
            ASSERT_EQ(right[i], s[2 * i + 1]) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Loops,
    ::testing::Values(LoopCase{"same rate 8-bit", 11025, 37, Format(2, 11025, 8), 37, true},
                      LoopCase{"same rate 16-bit", 44100, 1001, Format(2, 44100, 16), 1001, true},
                      // 441 frames at 44100 Hz last 10 ms: 110.25 frames at 11025 Hz, so the stream repeats after 441.
                      LoopCase{"down by four", 44100, 441, Format(2, 11025, 8), 441, false},
                      LoopCase{"down by a fraction", 44100, 441, Format(2, 32000, 16), 320, false},
                      LoopCase{"up by a fraction", 44100, 441, Format(2, 48000, 16), 480, false},
                      LoopCase{"up, then averaged to mono", 44100, 441, Format(1, 96000, 16), 960, false},
                      // Rates without a common factor: a different kernel phase for every frame of a second.
                      LoopCase{"down by an awkward ratio", 44101, 44101, Format(2, 11025, 16), 11025, false},
                      LoopCase{"file shorter than the kernel", 44100, 3, Format(1, 1000, 8), 10, false}),
    [](const auto &info) { return CaseName(info.param.name); });

// A 1 kHz sine stays a 1 kHz sine of the same amplitude at any rate: fit
// offset, sine and cosine at 1 kHz over one second and look at what is left.
struct SineCase {
    uint32_t fileRate;
    WAVEFORMATEX format;
    double residual;  // RMS of what the fit leaves, at most
};

class Resamples : public ::testing::TestWithParam<SineCase> {};

TEST_P(Resamples, AOneKilohertzSineToOneKilohertz) {
    const SineCase &c = GetParam();
    // The file holds exactly 1000 periods, so the loop is continuous, and samples needed from
    // beyond either end are still part of the same sine.
    auto source = Opened(Sine(c.fileRate, 1000, 1.0, 2), c.format);
    const Bytes out = Produce(*source, c.format.nSamplesPerSec * c.format.nBlockAlign);
    for (unsigned ch = 0; ch < c.format.nChannels; ++ch) {
        const std::vector<double> v = Channel(out, c.format, ch);
        ASSERT_EQ(v.size(), c.format.nSamplesPerSec);
        double sum = 0, sa = 0, sb = 0;
        const double w = 2 * std::numbers::pi * 1000 / c.format.nSamplesPerSec;
        for (size_t i = 0; i < v.size(); ++i) {
            sum += v[i];
            sa += v[i] * std::sin(w * static_cast<double>(i));
            sb += v[i] * std::cos(w * static_cast<double>(i));
        }
        const double n = static_cast<double>(v.size());
        // Over a whole number of periods the constant, the sine and the cosine are orthogonal, so
        // each coefficient comes from its own sum without solving a system. A sine of amplitude
        // 0.5 gives sa of about 0.5 * n / 2, and the factor 2 / n turns that back into 0.5.
        const double offset = sum / n, a = 2 * sa / n, b = 2 * sb / n;
        double residual = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            const double fit = offset + a * std::sin(w * static_cast<double>(i)) + b * std::cos(w * static_cast<double>(i));
            residual += (v[i] - fit) * (v[i] - fit);
        }
        residual = std::sqrt(residual / n);
        // Mono is the average of 0.5 and 0.25 amplitude; stereo keeps each.
        const double amplitude = c.format.nChannels == 1 ? 0.375 : (ch == 0 ? 0.5 : 0.25);
        // The root of a² + b² is the amplitude whatever the phase, so a delay shows up only in the
        // next check and not here as well.
        EXPECT_NEAR(std::hypot(a, b), amplitude, 0.0005) << "channel " << ch;
        // 0.01 radians at 1 kHz is about 1.6 microseconds, less than a fiftieth of a frame at
        // 11025 Hz, so even a small fractional shift by the resampler fails.
        EXPECT_NEAR(std::atan2(b, a), 0.0, 0.01) << "channel " << ch;  // in phase: no delay
        EXPECT_NEAR(offset, 0.0, 0.001) << "channel " << ch;
        EXPECT_LT(residual, c.residual) << "channel " << ch;
    }
}

// In numbers, 0.29 of a step is 0.29 / 128 = 0.0023 at 8 bits and 0.29 / 32768 = 0.000009 at 16
// bits. The limits lie a little above these, so there is hardly any room for distortion from the
// resampling itself.
INSTANTIATE_TEST_SUITE_P(Rates, Resamples,
                         // What is left is the quantisation's own noise: about 0.29 of a step.
                         ::testing::Values(SineCase{44100, Format(1, 11025, 8), 0.003},
                                           SineCase{48000, Format(2, 11025, 16), 0.00003},
                                           SineCase{96000, Format(1, 8000, 16), 0.00003},
                                           SineCase{384000, Format(2, 22050, 16), 0.00003},
                                           SineCase{8000, Format(2, 11025, 16), 0.00003},
                                           SineCase{22050, Format(1, 192000, 16), 0.00003},
                                           SineCase{44101, Format(2, 11025, 16), 0.00003},
                                           SineCase{7919, Format(1, 11025, 16), 0.00003},
                                           SineCase{11025, Format(2, 11025, 8), 0.003}));

TEST(FileSource, OneKilohertzAt44100ProducedAt11025EightBitCrossesZero2000TimesASecondAroundTheCentre) {
    auto source = Opened(Sine(44100, 1000, 1.0), Format(1, 11025, 8));
    const Bytes out = Produce(*source, 11025);
    int crossings = 0, last = 0;
    long sum = 0;
    for (uint8_t b : out) {
        sum += b;
        // Bytes exactly at the centre have sign 0 and are passed over, so a wave that touches 0x80
        // on its way through counts as one crossing, not two or none.
        const int sign = (b > 0x80) - (b < 0x80);
        if (sign != 0 && last != 0 && sign != last) ++crossings;
        if (sign != 0) last = sign;
    }
    // 1000 periods are 2000 half waves with 1999 changes of sign between them; the range allows
    // one more or less for rounding near the ends.
    EXPECT_GE(crossings, 1998);
    EXPECT_LE(crossings, 2000);
    EXPECT_NEAR(static_cast<double>(sum) / 11025, 128.0, 0.1);
    // An amplitude of 0.5 is 64 steps at 8 bits. The output samples the sine at 441 different
    // phases, so some fall close enough to each peak to round to the full value.
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0x80 + 64);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0x80 - 64);
}

TEST(FileSource, WhatLiesAboveTheNewNyquistFrequencyIsFilteredOutNotFoldedBack) {
    // 8 kHz would fold back to 3025 Hz at 11025 Hz.
    auto source = Opened(Sine(44100, 8000, 1.0, 1, 1.0), Format(1, 11025, 8));
    const Bytes out = Produce(*source, 11025);
    // The input is at full scale, so without filtering the bytes would swing across nearly the
    // whole range. 8 kHz lies above the 5512.5 Hz that an 11025 Hz stream can carry, and only one
    // step of deviation from silence is allowed.
    for (uint8_t b : out) ASSERT_NEAR(b, 0x80, 1);
}

// Cutting the stream into any pieces, producing some and skipping others,
// gives the bytes of one long Produce.
class Pieces : public ::testing::TestWithParam<WAVEFORMATEX> {};

TEST_P(Pieces, GiveTheSameBytesAsOneCall) {
    const WAVEFORMATEX f = GetParam();
    const WavAudio audio = Sine(44100, 440, 0.05, 2);
    auto whole = Opened(audio, f);
    // Long enough to pass the seam of the 0.05-second file in every format: 20000 bytes are about
    // 36 loops at 11025 Hz mono 8-bit and still just over two at 48000 Hz stereo 16-bit.
    const Bytes all = Produce(*whole, 20000);

    auto cut = Opened(audio, f);
    Bytes got;
    size_t at = 0, piece = 1;
    bool skip = false;
    while (at < all.size()) {
        const size_t n = std::min(piece, all.size() - at);
        if (skip) {
            cut->Skip(n);
            // The skipped stretch is filled from the reference so that `got` stays in line with
            // `at`. It proves nothing itself; the pieces produced after it show whether Skip
            // landed on the right byte.
            got.insert(got.end(), all.begin() + static_cast<ptrdiff_t>(at), all.begin() + static_cast<ptrdiff_t>(at + n));
        } else {
            Bytes b = Produce(*cut, n);
            got.insert(got.end(), b.begin(), b.end());
        }
        at += n;
        piece = piece * 7 % 1013 + 1;  // 1, 8, 57, 400, …: odd and even sizes, many not whole frames
        // Never skips twice running, so every Skip that leaves bytes to go is followed by a
        // Produce that checks the position. The first one skipped is the third piece, 57 bytes
        // from offset 9.
        skip = !skip && piece % 3 == 0;
    }
    EXPECT_EQ(got, all);

    // Skipping a huge whole number of seconds (each 20 times the file) lands
    // where the stream started.
    auto far = Opened(audio, f);
    // Starting the product in size_t keeps it from wrapping at 32 bits: at 48000 Hz stereo 16-bit
    // it is about 1.9 * 10^14 bytes. The source's own position has to cope with distances of that
    // size too.
    far->Skip(size_t{1'000'000'007} * f.nSamplesPerSec * f.nBlockAlign);
    EXPECT_EQ(Produce(*far, 1000), Bytes(all.begin(), all.begin() + 1000));
}

INSTANTIATE_TEST_SUITE_P(Formats, Pieces,
                         ::testing::Values(Format(1, 11025, 8), Format(2, 11025, 8), Format(1, 22050, 16),
                                           Format(2, 48000, 16)));

TEST(FileSource, OpeningAgainStartsTheStreamAgain) {
    auto source = Opened(Sine(44100, 440, 0.1, 2), Format(2, 11025, 16));
    // 999 bytes are 249 frames of 4 bytes and three quarters of another, so the source is closed
    // in the middle of a frame. Opening it again must drop that remainder as well as return to the
    // start of the file.
    const Bytes first = Produce(*source, 999);
    source->Close();
    ASSERT_EQ(source->Open(Format(2, 11025, 16), nullptr), MMSYSERR_NOERROR);
    EXPECT_EQ(Produce(*source, 999), first);
}

}  // namespace
