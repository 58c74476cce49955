// Sound files and the `file:` and `pcm:` sources: one table of real
// formats and broken files, each with its outcome from a file and from a
// FIFO, made here (bytes written by the test, or sox, flac, lame, oggenc and
// opusenc run on a file the test wrote); raw PCM from a FIFO at its
// writer's pace; and what the source makes of the audio (rate and channel
// conversion, quantisation, looping, cutting the stream into pieces).
#include <gtest/gtest.h>

#include <ostream>

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "winmm/input_file.h"
#include "winmm/sound_file.h"
#include "winmm/sources.h"
#include "tests/support/wave_format.h"

// A wave format as the cases' names show it (WAVEFORMATEX is the
// platform's, in the global namespace, where the printer must be found).
static std::string FormatText(const WAVEFORMATEX &f) {
    return std::to_string(f.nSamplesPerSec) + " Hz, " + std::to_string(f.nChannels) + " ch, " +
           std::to_string(f.wBitsPerSample) + " bit, tag " + std::to_string(f.wFormatTag);
}
static void PrintTo(const WAVEFORMATEX &f, std::ostream *os) { *os << FormatText(f); }

using namespace winshim::winmm;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Building files ----

void Put16(Bytes &b, uint32_t v) {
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
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}

Bytes Pcm16(std::initializer_list<int> v) {
    Bytes b;
    for (int s : v) Put16(b, static_cast<uint32_t>(s));
    return b;
}

Bytes Cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;

Bytes Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    const uint16_t align = static_cast<uint16_t>(channels * (bits / 8));
    Bytes b;
    Put16(b, tag);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, rate * align);
    Put16(b, align);
    Put16(b, bits);
    return b;
}

// The extensible fmt chunk: valid bits within the container, the mask and
// the sub-format GUID.
Bytes FmtExt(uint16_t sub, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t validBits) {
    Bytes b = Fmt(kExtensible, channels, rate, bits);
    Put16(b, 22);
    Put16(b, validBits);
    Put32(b, channels == 2 ? 0x3 : 0x3F);
    Put16(b, sub);
    const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), tail, tail + 14);
    return b;
}

// RIFF/WAVE with a fmt chunk and a data chunk; sizes as given or as true.
Bytes Wav(const Bytes &fmt, const Bytes &data, std::optional<uint32_t> dataSize = {},
          std::optional<uint32_t> riffSize = {}) {
    Bytes inner;
    PutId(inner, "WAVE");
    PutId(inner, "fmt ");
    Put32(inner, static_cast<uint32_t>(fmt.size()));
    inner = Cat(inner, fmt);
    PutId(inner, "data");
    Put32(inner, dataSize.value_or(static_cast<uint32_t>(data.size())));
    inner = Cat(inner, data);
    Bytes out;
    PutId(out, "RIFF");
    Put32(out, riffSize.value_or(static_cast<uint32_t>(inner.size())));
    return Cat(out, inner);
}

std::string CaseName(const std::string &name) {
    std::string s;
    for (char c : name) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return s;
}

// Each test runs in a process of its own, side by side with others: the
// process id keeps their files apart.
std::string TempPath(const std::string &name) {
    return ::testing::TempDir() + "sound_file_test_" + std::to_string(::getpid()) + "_" + name;
}

void WriteFile(const std::string &path, const Bytes &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

Bytes ReadAll(const std::string &path) {
    Bytes b;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return b;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    return b;
}

// The signal every format case carries: half a second of stereo at
// 44100 Hz, a loud 440 Hz sine on the left and a quiet 660 Hz one on the
// right, as 16-bit samples.
constexpr uint32_t kBaseRate = 44100;
constexpr size_t kBaseFrames = 22050;

std::vector<int16_t> BaseSamples() {
    std::vector<int16_t> s;
    for (size_t i = 0; i < kBaseFrames; ++i) {
        const double t = static_cast<double>(i) / kBaseRate;
        s.push_back(static_cast<int16_t>(std::lround(16384 * std::sin(2 * std::numbers::pi * 440 * t))));
        s.push_back(static_cast<int16_t>(std::lround(1638 * std::sin(2 * std::numbers::pi * 660 * t))));
    }
    return s;
}

Bytes BasePcm16() {
    Bytes b;
    for (int16_t v : BaseSamples()) Put16(b, static_cast<uint16_t>(v));
    return b;
}

// The base signal in a container of `bits` holding `valid` bits: each
// sample cut to its valid bits and shifted up, as the writer of such a file
// does.
Bytes BaseInContainer(uint16_t bits, uint16_t valid) {
    Bytes b;
    for (int16_t v : BaseSamples()) {
        const int32_t x = (static_cast<int32_t>(v) * 65536 >> (32 - valid)) << (bits - valid);
        if (bits == 16) Put16(b, static_cast<uint32_t>(x));
        else Put24(b, static_cast<uint32_t>(x));
    }
    return b;
}

const std::string &BaseWav() {
    static const std::string path = [] {
        const std::string p = TempPath("base.wav");
        WriteFile(p, Wav(Fmt(kPcm, 2, kBaseRate, 16), BasePcm16()));
        return p;
    }();
    return path;
}

// The base file converted by a tool: `command` with {in} and {out}.
std::function<Bytes()> Tool(const std::string &command, const std::string &ext) {
    return [command, ext] {
        const std::string out = TempPath("tool." + ext);
        std::remove(out.c_str());
        std::string c = command;
        c.replace(c.find("{in}"), 4, BaseWav());
        c.replace(c.find("{out}"), 5, out);
        EXPECT_EQ(std::system((c + " 2>/dev/null").c_str()), 0) << c;
        Bytes b = ReadAll(out);
        std::remove(out.c_str());
        return b;
    };
}

std::function<Bytes()> Sox(const std::string &options, const std::string &ext) {
    return Tool("sox -V1 {in} " + options + " {out}", ext);
}

std::function<Bytes()> Literal(Bytes bytes) {
    return [bytes] { return bytes; };
}

// The base signal written by libsndfile itself, in a format no tool here
// writes.
std::function<Bytes()> Written(int format) {
    return [format] {
        const std::string out = TempPath("written");
        SF_INFO info{};
        info.samplerate = kBaseRate;
        info.channels = 2;
        info.format = format;
        SNDFILE *sf = sf_open(out.c_str(), SFM_WRITE, &info);
        EXPECT_NE(sf, nullptr) << sf_strerror(nullptr);
        if (!sf) return Bytes{};
        const std::vector<int16_t> s = BaseSamples();
        sf_writef_short(sf, s.data(), static_cast<sf_count_t>(kBaseFrames));
        sf_close(sf);
        Bytes b = ReadAll(out);
        std::remove(out.c_str());
        return b;
    };
}

// A WAV file that breaks off three bytes into the size of a LIST chunk
// after its format chunk.  From a pipe, the decoder took the missing byte
// for the top of a size of gigabytes and grew a buffer towards it.
Bytes CutInsideAChunkSize() {
    Bytes b = Wav(Fmt(kPcm, 1, 8000, 16), {});
    b.resize(36);  // RIFF, WAVE and the format chunk
    PutId(b, "LIST");
    b.insert(b.end(), 3, 0);
    return b;
}

// A damaged header the fuzzer found: an unknown chunk whose size reaches
// far past the end, then a list cut inside its size.  As a stream, the
// decoder once took it for a file without end and kept reading nothing
// at the end for ever, its memory growing.
Bytes ChunkPastTheEnd() {
    Bytes b;
    PutId(b, "RIFF");
    b.insert(b.end(), {0x32, 0, 0, 0});
    PutId(b, "WAVE");
    PutId(b, "fmtO");
    PutId(b, "ggS ");
    const uint8_t rest[] = {0x10, 0, 'A', 0,    'A', 'n',  'x', 'D', 'a', 't', 'a', 0, 0, 'o',
                            0,    0, 0,   0x40, 8,   0x2d, 0,   'L', 'I', 'S', 'T', 0, 0, 0};
    b.insert(b.end(), rest, rest + sizeof rest);
    return b;
}

Bytes Truncated(const std::function<Bytes()> &make, size_t keep) {
    Bytes b = make();
    b.resize(std::min(b.size(), keep));
    return b;
}

// An MP3 whose Xing or Info frame claims 2^32 - 1 frames (tens of hours):
// the decoder believes it, and a seek near that end succeeds and finds
// nothing there.
std::function<Bytes()> ClaimingFrames(const std::function<Bytes()> &make) {
    return [make] {
        Bytes b = make();
        for (size_t at = 0; at + 12 <= b.size(); ++at) {
            const bool tag = (b[at] == 'X' && b[at + 1] == 'i' && b[at + 2] == 'n' && b[at + 3] == 'g') ||
                             (b[at] == 'I' && b[at + 1] == 'n' && b[at + 2] == 'f' && b[at + 3] == 'o');
            if (tag && (b[at + 7] & 1)) {  // the frame count is present
                std::fill_n(b.begin() + static_cast<ptrdiff_t>(at + 8), 4, 0xFF);
                return b;
            }
        }
        ADD_FAILURE() << "no Xing or Info frame with a frame count";
        return b;
    };
}

// ---- The table ----

enum class Outcome {
    kExact,   // plays, and at the file's rate in 16 bits gives the base samples
    kPlays,   // plays, the loud channel on the left (lossy, or fewer bits)
    kSilence, // a stream that ends at once: silence
    kRefused  // refused with one line holding `says`
};

struct FileCase {
    std::string name;
    std::function<Bytes()> make;
    Outcome file;
    const char *says = "";         // the refusal, from a file
    Outcome stream = Outcome::kPlays;
    const char *streamSays = "";   // from a FIFO
};

std::ostream &operator<<(std::ostream &os, const FileCase &c) { return os << c.name; }

// Channel c of 16-bit stereo bytes.
std::vector<double> Channel16(const Bytes &b, unsigned c) {
    std::vector<double> v;
    for (size_t at = 2 * c; at + 2 <= b.size(); at += 4) v.push_back(static_cast<int16_t>(b[at] | (b[at + 1] << 8)) / 32768.0);
    return v;
}

double Rms(const std::vector<double> &v, size_t from) {
    double sum = 0;
    for (size_t i = from; i < v.size(); ++i) sum += v[i] * v[i];
    return std::sqrt(sum / static_cast<double>(v.size() - from));
}

// The loud left and the quiet right, each at about its level.
void ExpectBaseLevels(const Bytes &stereo16, const std::string &what) {
    const std::vector<double> left = Channel16(stereo16, 0), right = Channel16(stereo16, 1);
    const size_t from = left.size() / 4;  // past a codec's start-up delay
    EXPECT_NEAR(Rms(left, from), 0.5 / std::sqrt(2.0), 0.05) << what;
    EXPECT_NEAR(Rms(right, from), 0.05 / std::sqrt(2.0), 0.02) << what;
}

// A refusal as a source gives it: one line that starts with the path and
// holds `says`.
void ExpectRefusal(const std::string &error, const std::string &path, const char *says) {
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

class Files : public ::testing::TestWithParam<FileCase> {};

TEST_P(Files, PlayOrAreRefusedWithOneLine) {
    const FileCase &c = GetParam();
    const std::string path = TempPath(CaseName(c.name));
    WriteFile(path, c.make());
    std::string error = "stale";
    auto source = MakeSource("file:" + path, &error);
    std::remove(path.c_str());
    if (c.file == Outcome::kRefused) {
        ASSERT_EQ(source, nullptr);
        ExpectRefusal(error, path, c.says);
        return;
    }
    ASSERT_NE(source, nullptr) << error;
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_TRUE(source->Paced());
    EXPECT_EQ(source->Capabilities().channels, 2u);
    const WAVEFORMATEX program = test_support::Pcm(2, 16, 11025);
    ASSERT_EQ(source->Open(program, nullptr), MMSYSERR_NOERROR);
    Bytes out(11025 / 2 * 4);
    ASSERT_EQ(source->Produce(out.data(), out.size()), out.size());
    ExpectBaseLevels(out, "at 11025 Hz");
    source->Close();
    if (c.file == Outcome::kExact) {
        ASSERT_EQ(source->Open(test_support::Pcm(2, 16, kBaseRate), nullptr), MMSYSERR_NOERROR);
        Bytes same(kBaseFrames * 4);
        ASSERT_EQ(source->Produce(same.data(), same.size()), same.size());
        EXPECT_EQ(same, BasePcm16());
        // And round again: the loop starts over exactly.
        ASSERT_EQ(source->Produce(same.data(), same.size()), same.size());
        EXPECT_EQ(same, BasePcm16());
    }
}

// A sink that keeps what a live source delivers.
class Keeper final : public Sink {
public:
    void Deliver(const uint8_t *bytes, size_t count) override {
        std::lock_guard<std::mutex> hold(mu_);
        bytes_.insert(bytes_.end(), bytes, bytes + count);
    }
    void Lost() override {}
    size_t Size() {
        std::lock_guard<std::mutex> hold(mu_);
        return bytes_.size();
    }
    Bytes Take() {
        std::lock_guard<std::mutex> hold(mu_);
        return bytes_;
    }
    // Waits (a while at most) for `count` bytes.
    bool WaitFor(size_t count, int ms = 10000) {
        for (int i = 0; i < ms / 5 && Size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Size() >= count;
    }

private:
    std::mutex mu_;
    Bytes bytes_;
};

// A FIFO and a thread writing `bytes` into it (then closing it), as a
// player or `sox … -t wav -` would.  With `hold`, the writer then keeps
// the FIFO open, as a recorder still recording does, until Release() or
// until `hold` has passed (HeldToTheEnd() then says so).
class FifoWriter {
public:
    FifoWriter(const std::string &path, Bytes bytes, std::chrono::milliseconds hold = {}) : path_(path) {
        std::remove(path_.c_str());
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
        thread_ = std::thread([this, hold, bytes = std::move(bytes)] {
            const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            size_t at = 0;
            while (at < bytes.size()) {
                const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            {
                std::unique_lock<std::mutex> lock(mu_);
                if (!released_.wait_for(lock, hold, [this] { return release_; })) held_to_the_end_ = hold.count() > 0;
            }
            ::close(fd);
        });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mu_);
        release_ = true;
        released_.notify_all();
    }
    bool HeldToTheEnd() {
        std::lock_guard<std::mutex> lock(mu_);
        return held_to_the_end_;
    }
    ~FifoWriter() {
        Release();
        // A writer still blocked on a FIFO nobody reads is let go by a
        // reader of our own.
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            uint8_t drain[65536];
            for (int i = 0; i < 200; ++i) {
                if (::read(fd, drain, sizeof drain) == 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        thread_.join();
        if (fd >= 0) ::close(fd);
        std::remove(path_.c_str());
    }

private:
    std::string path_;
    std::mutex mu_;
    std::condition_variable released_;
    bool release_ = false;
    bool held_to_the_end_ = false;
    std::thread thread_;
};

TEST_P(Files, StreamFromAFifoOrAreRefusedWithOneLine) {
    const FileCase &c = GetParam();
    ::signal(SIGPIPE, SIG_IGN);
    const std::string path = TempPath(CaseName(c.name) + ".fifo");
    FifoWriter writer(path, c.make());
    std::string error = "stale";
    auto source = MakeSource("file:" + path, &error);
    if (c.stream == Outcome::kRefused) {
        ASSERT_EQ(source, nullptr);
        ExpectRefusal(error, path, c.streamSays);
        return;
    }
    ASSERT_NE(source, nullptr) << error;
    EXPECT_FALSE(source->Paced());
    Keeper sink;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(source->Open(test_support::Pcm(2, 16, 11025), &sink), MMSYSERR_NOERROR);
    // Half a second of the stream as fast as it comes (the device paces
    // it), then as much silence, which goes in real time.
    ASSERT_TRUE(sink.WaitFor(11025 * 4)) << sink.Size();
    const auto took = std::chrono::steady_clock::now() - start;
    source->Close();
    EXPECT_GE(took, std::chrono::milliseconds(450));
    const Bytes got = sink.Take();
    if (c.stream != Outcome::kSilence) {
        ExpectBaseLevels(Bytes(got.begin(), got.begin() + 11025 / 2 * 4 * 9 / 10), "from the FIFO");
    }
    const Bytes after(got.begin() + 11025 * 4 * 7 / 10, got.begin() + 11025 * 4);
    EXPECT_EQ(after, Bytes(after.size(), 0)) << "silence once the stream has ended";
}

constexpr Outcome kExact = Outcome::kExact, kPlays = Outcome::kPlays, kRefused = Outcome::kRefused;

// Streamed WAVs: the sizes a writer that cannot seek back leaves.
Bytes StreamedWav(uint32_t dataSize, uint32_t riffSize) {
    return Wav(Fmt(kPcm, 2, kBaseRate, 16), BasePcm16(), dataSize, riffSize);
}

// One row a format, as the table reads best.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Formats, Files,
    ::testing::Values(
        FileCase{"WAV 16-bit", Literal(Wav(Fmt(kPcm, 2, kBaseRate, 16), BasePcm16())), kExact},
        FileCase{"WAV 8-bit", Sox("-b 8 -e unsigned", "wav"), kPlays},
        FileCase{"WAV 24-bit", Sox("-b 24", "wav"), kExact},
        FileCase{"WAV 32-bit", Sox("-b 32 -e signed", "wav"), kExact},
        FileCase{"WAV float", Sox("-b 32 -e float", "wav"), kExact},
        FileCase{"WAV 64-bit float", Sox("-b 64 -e float", "wav"), kExact},
        FileCase{"WAV mu-law", Sox("-e mu-law", "wav"), kPlays},
        FileCase{"WAV A-law", Sox("-e a-law", "wav"), kPlays},
        FileCase{"WAV IMA ADPCM", Sox("-e ima-adpcm", "wav"), kPlays},
        FileCase{"WAV MS ADPCM", Sox("-e ms-adpcm", "wav"), kPlays},
        FileCase{"WAV 12 bits in 16", Literal(Wav(FmtExt(kPcm, 2, kBaseRate, 16, 12), BaseInContainer(16, 12))),
                 kPlays},
        FileCase{"WAV 20 bits in 24", Literal(Wav(FmtExt(kPcm, 2, kBaseRate, 24, 20), BaseInContainer(24, 20))),
                 kExact},
        FileCase{"WAV extensible six channels", Tool("sox -V1 {in} {out} remix 1 2 1 2 1 2", "wav"), kExact},
        FileCase{"WAV streamed, data size 0x7FFFF000", Literal(StreamedWav(0x7FFFF000, 0x7FFFF024)), kExact},
        FileCase{"WAV streamed, data size 0x80000000", Literal(StreamedWav(0x80000000, 0x80000024)), kExact},
        FileCase{"WAV streamed, sizes all ones", Literal(StreamedWav(0xFFFFFFFF, 0xFFFFFFFF)), kExact},
        FileCase{"WAV streamed, sizes 0", Literal(StreamedWav(0, 0)), kExact},
        FileCase{"RIFX big-endian", Sox("-B", "wav"), kExact},
        FileCase{"W64", Sox("", "w64"), kExact},
        FileCase{"RF64", Written(SF_FORMAT_RF64 | SF_FORMAT_PCM_16), kExact},
        FileCase{"AIFF", Sox("", "aiff"), kExact},
        FileCase{"AIFF-C float", Sox("-e float -b 32", "aifc"), kExact},
        FileCase{"AU", Sox("", "au"), kExact},
        FileCase{"FLAC", Tool("flac -s -f -o {out} {in}", "flac"), kExact},
        FileCase{"FLAC 24-bit", Tool("sox -V1 {in} -b 24 {out}", "flac"), kExact},
        FileCase{"Ogg Vorbis", Tool("oggenc -Q -o {out} {in}", "ogg"), kPlays},
        FileCase{"Ogg Opus", Tool("opusenc --quiet {in} {out}", "opus"), kPlays},
        FileCase{"MP3", Tool("lame --quiet {in} {out}", "mp3"), kPlays},
        FileCase{"MP3 claiming 2^32 frames", ClaimingFrames(Tool("lame --quiet {in} {out}", "mp3")), kPlays},
        FileCase{"empty", Literal({}), kRefused, "Format not recognised", kRefused, "Format not recognised"},
        FileCase{"text", Literal(Bytes(200, 'x')), kRefused, "Format not recognised", kRefused,
                 "Format not recognised"},
        FileCase{"header only", Literal(Truncated(Literal(Wav(Fmt(kPcm, 2, kBaseRate, 16), BasePcm16())), 44)),
                 kRefused, "no audio", Outcome::kSilence},
        FileCase{"cut inside the header", Literal(Truncated(Literal(Wav(Fmt(kPcm, 2, kBaseRate, 16), {})), 30)),
                 kRefused, "No 'data' chunk", kRefused, "No 'data' chunk"},
        FileCase{"cut inside a chunk's size", Literal(CutInsideAChunkSize()), kRefused, "No 'data' chunk", kRefused,
                 "No 'data' chunk"},
        FileCase{"a chunk reaching past the end", Literal(ChunkPastTheEnd()), kRefused, "No 'data' chunk", kRefused,
                 "No 'data' chunk"},
        FileCase{"zero channels", Literal(Wav(Fmt(kPcm, 0, kBaseRate, 16), BasePcm16())), kRefused, "Channel count is zero",
                 kRefused, "Channel count is zero"},
        FileCase{"zero rate", Literal(Wav(Fmt(kPcm, 2, 0, 16), BasePcm16())), kRefused, "SF_INFO struct incomplete",
                 kRefused, "SF_INFO struct incomplete"},
        FileCase{"FLAC cut in half", Literal(Truncated(Tool("flac -s -f -o {out} {in}", "flac"), 20000)), kPlays}),
    [](const auto &info) { return CaseName(info.param.name); });
// clang-format on

// A recorder writing live (`sox -d -t wav -`, `arecord`) keeps its pipe
// open.  The decoder looks past the sound while it opens a file (the
// chunks after a WAV's data, an Ogg file's last page), which on a stream
// are not there until the recording stops: the source must open with
// what the header says and play at once.  Each writer here writes its
// file and holds the FIFO open for longer than any opening takes.
class HeldStreams : public ::testing::TestWithParam<FileCase> {};

TEST_P(HeldStreams, PlayWhileTheWriterStillHoldsThem) {
    const FileCase &c = GetParam();
    ::signal(SIGPIPE, SIG_IGN);
    const std::string path = TempPath(CaseName(c.name) + ".held.fifo");
    FifoWriter writer(path, c.make(), std::chrono::seconds(8));
    std::string error;
    auto source = MakeSource("file:" + path, &error);
    ASSERT_NE(source, nullptr) << error;
    Keeper sink;
    ASSERT_EQ(source->Open(test_support::Pcm(2, 16, 11025), &sink), MMSYSERR_NOERROR);
    const size_t half = 11025 / 2 * 4 * 9 / 10;
    ASSERT_TRUE(sink.WaitFor(half)) << sink.Size();
    EXPECT_FALSE(writer.HeldToTheEnd()) << "it opened only once the writer let go";
    writer.Release();
    source->Close();
    const Bytes got = sink.Take();
    ExpectBaseLevels(Bytes(got.begin(), got.begin() + static_cast<ptrdiff_t>(half)), "while the writer held on");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Recorders, HeldStreams,
    ::testing::Values(
        FileCase{"WAV streamed, data size 0x7FFFF000", Literal(StreamedWav(0x7FFFF000, 0x7FFFF024)), kExact},
        FileCase{"WAV streamed, sizes 0", Literal(StreamedWav(0, 0)), kExact},
        FileCase{"WAV of its exact size", Literal(Wav(Fmt(kPcm, 2, kBaseRate, 16), BasePcm16())), kExact},
        FileCase{"two WAVs one after the other", Literal(Cat(Wav(Fmt(kPcm, 2, kBaseRate, 16), BasePcm16()),
                                                             Wav(Fmt(kPcm, 2, kBaseRate, 16), BasePcm16()))), kExact},
        // Long enough that what is checked is not waiting for the decoder's
        // next read, which on a stream held open waits for bytes to come.
        FileCase{"Ogg Vorbis", Tool("sox -V1 {in} -t wav - repeat 7 | oggenc -Q -o {out} -", "ogg"), kPlays},
        FileCase{"MP3", Tool("lame --quiet {in} {out}", "mp3"), kPlays}),
    [](const auto &info) { return CaseName(info.param.name); });
// clang-format on

// ---- The source ----

WAVEFORMATEX Format(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t tag = WAVE_FORMAT_PCM) {
    WAVEFORMATEX f = test_support::Pcm(channels, bits, rate);
    f.wFormatTag = tag;
    return f;
}

// Audio as 32-bit float frames, written as a WAV file for the source.
struct Clip {
    uint32_t rate;
    uint16_t channels;
    std::vector<float> samples;
};

Clip Audio(uint32_t rate, uint16_t channels, std::vector<float> samples) { return Clip{rate, channels, std::move(samples)}; }

Bytes FloatWav(const Clip &clip) {
    Bytes data;
    for (float v : clip.samples) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        Put32(data, u);
    }
    return Wav(Fmt(kFloat, clip.channels, clip.rate, 32), data);
}

// The file source over `clip`, reporting `name`.
std::unique_ptr<Source> MakeClipSource(const Clip &clip, const std::string &name) {
    const std::string dir = TempPath("clips");
    ::mkdir(dir.c_str(), 0700);
    const std::string path = dir + "/" + name;
    WriteFile(path, FloatWav(clip));
    std::string error;
    auto source = MakeFileSource(path, &error);
    EXPECT_NE(source, nullptr) << error;
    std::remove(path.c_str());
    return source;
}

// A sine of `hz` over `seconds` at `rate`, in each of `channels` channels
// (the second channel at half the amplitude, so that the channels differ).
Clip Sine(uint32_t rate, double hz, double seconds, uint16_t channels = 1, double amplitude = 0.5) {
    const size_t frames = static_cast<size_t>(std::lround(rate * seconds));
    std::vector<float> s;
    for (size_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate);
        for (uint16_t c = 0; c < channels; ++c) s.push_back(static_cast<float>(c == 0 ? v : v / 2));
    }
    return Audio(rate, channels, s);
}

std::unique_ptr<Source> Opened(const Clip &audio, const WAVEFORMATEX &format) {
    auto source = MakeClipSource(audio, "test.wav");
    EXPECT_EQ(source->Open(format, nullptr), MMSYSERR_NOERROR);
    return source;
}

Bytes Produce(Source &source, size_t count) {
    Bytes b(count);
    EXPECT_EQ(source.Produce(b.data(), count), count);
    return b;
}

// Channel `c` of every frame, as a value in [-1, 1).
std::vector<double> Channel(const Bytes &b, const WAVEFORMATEX &f, unsigned c) {
    std::vector<double> v;
    for (size_t at = c * f.wBitsPerSample / 8; at + f.wBitsPerSample / 8 <= b.size(); at += f.nBlockAlign) {
        if (f.wBitsPerSample == 8) {
            v.push_back((b[at] - 128) / 128.0);
        } else {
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

void PrintTo(const CapsCase &c, std::ostream *os) { *os << c.name; }

class ReportsCaps : public ::testing::TestWithParam<CapsCase> {};

TEST_P(ReportsCaps, NameChannelsEveryFormatAndVersion) {
    const CapsCase &c = GetParam();
    const auto source = MakeClipSource(Audio(8000, c.channels, std::vector<float>(c.channels)), c.name);
    const Caps caps = source->Capabilities();
    EXPECT_EQ(caps.name, c.reported);
    EXPECT_LE(caps.name.size(), 31u);
    EXPECT_EQ(caps.channels, c.channels);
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

void PrintTo(const SupportsCase &c, std::ostream *os) {
    *os << FormatText(c.format) << (c.ok ? ", supported" : ", refused");
}

class SupportsFormat : public ::testing::TestWithParam<SupportsCase> {};

TEST_P(SupportsFormat, AndOpensOnlyWhatItSupports) {
    const auto source = MakeClipSource(Audio(44100, 2, {0, 0}), "x.wav");
    const WAVEFORMATEX &f = GetParam().format;
    EXPECT_EQ(source->Supports(f), GetParam().ok);
    EXPECT_EQ(source->Open(f, nullptr), GetParam().ok ? MMSYSERR_NOERROR : WAVERR_BADFORMAT);
    uint8_t b[4] = {};
    EXPECT_EQ(source->Produce(b, sizeof b), GetParam().ok ? sizeof b : 0u);
}

WAVEFORMATEX WithAlign(WAVEFORMATEX f, WORD align) {
    f.nBlockAlign = align;
    return f;
}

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
    const auto source = MakeClipSource(Audio(11025, 1, {0.5f}), "x.wav");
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

void PrintTo(const ConvertCase &c, std::ostream *os) { *os << c.name; }

class Converts : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(Converts, ChannelsAndSampleSize) {
    const ConvertCase &c = GetParam();
    auto source = Opened(Audio(c.format.nSamplesPerSec, c.fileChannels, c.samples), c.format);
    EXPECT_EQ(Produce(*source, c.bytes.size()), c.bytes);
}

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
    size_t period;  // output frames after which the stream repeats
    bool exact;     // the first period is the file itself
};

void PrintTo(const LoopCase &c, std::ostream *os) { *os << c.name; }

class Loops : public ::testing::TestWithParam<LoopCase> {};

TEST_P(Loops, SeamlesslyAtTheFilesEnd) {
    const LoopCase &c = GetParam();
    // Noise-like content, so that any slip or blend at the seam shows.
    std::vector<float> s;
    uint32_t x = 12345;
    for (size_t i = 0; i < c.frames * 2; ++i) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<float>(static_cast<int>((x >> 16) & 0xFF) - 128) / 128.0f);
    }
    std::vector<float> twice = s;
    twice.insert(twice.end(), s.begin(), s.end());

    auto source = Opened(Audio(c.fileRate, 2, s), c.format);
    const size_t period = c.period * c.format.nBlockAlign;
    const Bytes first = Produce(*source, period);
    for (int round = 0; round < 3; ++round) EXPECT_EQ(Produce(*source, period), first) << "round " << round;

    auto doubled = Opened(Audio(c.fileRate, 2, twice), c.format);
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

void PrintTo(const SineCase &c, std::ostream *os) { *os << c.fileRate << " Hz to " << FormatText(c.format); }

class Resamples : public ::testing::TestWithParam<SineCase> {};

TEST_P(Resamples, AOneKilohertzSineToOneKilohertz) {
    const SineCase &c = GetParam();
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
        const double offset = sum / n, a = 2 * sa / n, b = 2 * sb / n;
        double residual = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            const double fit = offset + a * std::sin(w * static_cast<double>(i)) + b * std::cos(w * static_cast<double>(i));
            residual += (v[i] - fit) * (v[i] - fit);
        }
        residual = std::sqrt(residual / n);
        // Mono is the average of 0.5 and 0.25 amplitude; stereo keeps each.
        const double amplitude = c.format.nChannels == 1 ? 0.375 : (ch == 0 ? 0.5 : 0.25);
        EXPECT_NEAR(std::hypot(a, b), amplitude, 0.0005) << "channel " << ch;
        EXPECT_NEAR(std::atan2(b, a), 0.0, 0.01) << "channel " << ch;  // in phase: no delay
        EXPECT_NEAR(offset, 0.0, 0.001) << "channel " << ch;
        EXPECT_LT(residual, c.residual) << "channel " << ch;
    }
}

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
        const int sign = (b > 0x80) - (b < 0x80);
        if (sign != 0 && last != 0 && sign != last) ++crossings;
        if (sign != 0) last = sign;
    }
    EXPECT_GE(crossings, 1998);
    EXPECT_LE(crossings, 2000);
    EXPECT_NEAR(static_cast<double>(sum) / 11025, 128.0, 0.1);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0x80 + 64);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0x80 - 64);
}

TEST(FileSource, WhatLiesAboveTheNewNyquistFrequencyIsFilteredOutNotFoldedBack) {
    // 8 kHz would fold back to 3025 Hz at 11025 Hz.
    auto source = Opened(Sine(44100, 8000, 1.0, 1, 1.0), Format(1, 11025, 8));
    const Bytes out = Produce(*source, 11025);
    for (uint8_t b : out) ASSERT_NEAR(b, 0x80, 1);
}

// Cutting the stream into any pieces, producing some and skipping others,
// gives the bytes of one long Produce.
class Pieces : public ::testing::TestWithParam<WAVEFORMATEX> {};

TEST_P(Pieces, GiveTheSameBytesAsOneCall) {
    const WAVEFORMATEX f = GetParam();
    const Clip audio = Sine(44100, 440, 0.05, 2);
    auto whole = Opened(audio, f);
    const Bytes all = Produce(*whole, 20000);

    auto cut = Opened(audio, f);
    Bytes got;
    size_t at = 0, piece = 1;
    bool skip = false;
    while (at < all.size()) {
        const size_t n = std::min(piece, all.size() - at);
        if (skip) {
            cut->Skip(n);
            got.insert(got.end(), all.begin() + static_cast<ptrdiff_t>(at), all.begin() + static_cast<ptrdiff_t>(at + n));
        } else {
            Bytes b = Produce(*cut, n);
            got.insert(got.end(), b.begin(), b.end());
        }
        at += n;
        piece = piece * 7 % 1013 + 1;  // 1, 8, 57, 400, …: odd and even sizes, many not whole frames
        skip = !skip && piece % 3 == 0;
    }
    EXPECT_EQ(got, all);

    // Skipping a huge whole number of seconds (each 20 times the file) lands
    // where the stream started.
    auto far = Opened(audio, f);
    far->Skip(size_t{1'000'000'007} * f.nSamplesPerSec * f.nBlockAlign);
    EXPECT_EQ(Produce(*far, 1000), Bytes(all.begin(), all.begin() + 1000));
}

INSTANTIATE_TEST_SUITE_P(Formats, Pieces,
                         ::testing::Values(Format(1, 11025, 8), Format(2, 11025, 8), Format(1, 22050, 16),
                                           Format(2, 48000, 16)));

TEST(FileSource, OpeningAgainStartsTheStreamAgain) {
    auto source = Opened(Sine(44100, 440, 0.1, 2), Format(2, 11025, 16));
    const Bytes first = Produce(*source, 999);
    source->Close();
    ASSERT_EQ(source->Open(Format(2, 11025, 16), nullptr), MMSYSERR_NOERROR);
    EXPECT_EQ(Produce(*source, 999), first);
}

}  // namespace

namespace {

// ---- Streams that do not come ----

// A FIFO nobody writes to: opening it neither waits for a writer nor for
// ever for its header, and says so in one line.  (A blocking open would
// hang here for good.)
TEST(Streams, AFifoWithoutAWriterIsGivenUpAfterTheWait) {
    const std::string path = TempPath("nobody.fifo");
    std::remove(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    SetStreamPatienceMs(300);
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    std::atomic<bool> done{false};
    std::thread guard([&] {
        // Were the open to block, this lets it go after a while and the
        // test fails instead of hanging.
        for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    });
    auto source = MakeSource("file:" + path, &error);
    const auto took = std::chrono::steady_clock::now() - start;
    std::string blocksError;
    auto blocks = MakeSource("blocks:" + path, &blocksError);
    SetStreamPatienceMs(10000);
    done = true;
    guard.join();
    std::remove(path.c_str());
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(error, path + ": no sound file arrived for 300 ms (nothing is writing to it)");
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(blocks, nullptr);
    EXPECT_EQ(blocksError, path + ": nothing arrived for 300 ms");
}

// ---- Raw PCM ----

struct PcmCase {
    std::string name;
    std::string format;  // after '@', or empty for the default
    WAVEFORMATEX opened;
    Bytes written;       // what the player writes
    Bytes delivered;     // what the device gets
    size_t settle = 0;   // leading bytes the kernel's start changes (a rate change)
};

std::ostream &operator<<(std::ostream &os, const PcmCase &c) { return os << c.name; }

class Pcm : public ::testing::TestWithParam<PcmCase> {};

Bytes Ints32(std::initializer_list<int64_t> v) {
    Bytes b;
    for (int64_t s : v) Put32(b, static_cast<uint32_t>(s));
    return b;
}
Bytes Floats(std::initializer_list<float> v) {
    Bytes b;
    for (float s : v) {
        uint32_t u;
        std::memcpy(&u, &s, 4);
        Put32(b, u);
    }
    return b;
}

// A player's FIFO output: frames arrive in two bursts with a pause
// between, and each is delivered once it is in, nothing during the pause.
// The FIFO is held open, so that the player closing it is only a pause.
TEST_P(Pcm, FromAFifoAtTheWritersPace) {
    const PcmCase &c = GetParam();
    ::signal(SIGPIPE, SIG_IGN);
    const std::string path = TempPath(CaseName(c.name) + ".pcm");
    std::remove(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::string error;
    auto source = MakeSource("pcm:" + path + (c.format.empty() ? "" : "@" + c.format), &error);
    ASSERT_NE(source, nullptr) << error;
    EXPECT_FALSE(source->Paced());
    Keeper sink;
    ASSERT_EQ(source->Open(c.opened, &sink), MMSYSERR_NOERROR);
    const size_t half = c.written.size() / 2;
    for (int burst = 0; burst < 2; ++burst) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const Bytes part(c.written.begin() + (burst ? half : 0), burst ? c.written.end() : c.written.begin() + half);
        ASSERT_EQ(::write(fd, part.data(), part.size()), static_cast<ssize_t>(part.size()));
        ::close(fd);  // the player stops for a while
        const size_t expect = burst ? c.delivered.size() : c.delivered.size() / 2;
        // All that can be made from what came (the kernel's last few frames
        // wait for the next ones when the rate changes).
        sink.WaitFor(expect * 95 / 100, 2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const size_t now = sink.Size();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(sink.Size(), now) << "nothing is delivered during the pause";
    }
    source->Close();
    const Bytes got = sink.Take();
    ASSERT_LE(got.size(), c.delivered.size());
    ASSERT_GT(got.size(), c.settle);
    EXPECT_EQ(Bytes(got.begin() + static_cast<ptrdiff_t>(c.settle), got.end()),
              Bytes(c.delivered.begin() + static_cast<ptrdiff_t>(c.settle),
                    c.delivered.begin() + static_cast<ptrdiff_t>(got.size())));
    EXPECT_GE(got.size(), c.delivered.size() * 9 / 10);
    std::remove(path.c_str());
}

Bytes Repeat(const Bytes &frame, size_t times) {
    Bytes b;
    for (size_t i = 0; i < times; ++i) b = Cat(b, frame);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Pcm,
    ::testing::Values(
        PcmCase{"default 44100 16-bit stereo", "", test_support::Pcm(2, 16, 44100),
                Repeat(Pcm16({16384, -1000}), 4000), Repeat(Pcm16({16384, -1000}), 4000)},
        PcmCase{"32-bit mono to 16-bit", "48000:32:1", test_support::Pcm(1, 16, 48000),
                Repeat(Ints32({0x40000000}), 4000), Repeat(Pcm16({16384}), 4000)},
        PcmCase{"float stereo to 8-bit mono", "22050:f32:2", test_support::Pcm(1, 8, 22050),
                Repeat(Floats({0.5f, 0.0f}), 4000), Repeat(Bytes{0xA0}, 4000)},
        PcmCase{"44100 to the program's 11025", "44100:16:2", test_support::Pcm(2, 8, 11025),
                Repeat(Pcm16({16384, -16384}), 16000), Repeat(Bytes{0xC0, 0x40}, 4000), 80}),
    [](const auto &info) { return CaseName(info.param.name); });

struct PcmValueCase {
    std::string name;
    std::string value;
    std::string says;
};

std::ostream &operator<<(std::ostream &os, const PcmValueCase &c) { return os << c.name; }

class PcmValue : public ::testing::TestWithParam<PcmValueCase> {};

TEST_P(PcmValue, IsRefusedWithOneLine) {
    std::string error;
    EXPECT_EQ(MakeSource(GetParam().value, &error), nullptr);
    EXPECT_EQ(error, GetParam().says);
}

INSTANTIATE_TEST_SUITE_P(
    Values, PcmValue,
    ::testing::Values(
        PcmValueCase{"no path", "pcm:", "pcm: needs the path of a FIFO or file (pcm:PATH@RATE:BITS:CHANNELS)"},
        PcmValueCase{"no path before the format", "pcm:@44100:16:2",
                     "pcm: needs the path of a FIFO or file (pcm:PATH@RATE:BITS:CHANNELS)"},
        PcmValueCase{"two fields", "pcm:/tmp/x@44100:16", "pcm: '44100:16' is not RATE:BITS:CHANNELS (for example 44100:16:2)"},
        PcmValueCase{"rate too low", "pcm:/tmp/x@999:16:2",
                     "pcm: rate '999' is not a whole number of frames a second from 1000 to 768000"},
        PcmValueCase{"rate not a number", "pcm:/tmp/x@fast:16:2",
                     "pcm: rate 'fast' is not a whole number of frames a second from 1000 to 768000"},
        PcmValueCase{"24 bits", "pcm:/tmp/x@44100:24:2", "pcm: bits '24' is not 16, 32 or f32"},
        PcmValueCase{"no channels", "pcm:/tmp/x@44100:16:0", "pcm: channels '0' is not 1 to 8"},
        PcmValueCase{"missing file", "pcm:/nonexistent/korvane.fifo@44100:16:2",
                     "/nonexistent/korvane.fifo: cannot open: No such file or directory"},
        // An '@' without a format after it is part of the path.
        PcmValueCase{"an @ in the path", "pcm:/nonexistent/a@b", "/nonexistent/a@b: cannot open: No such file or directory"}),
    [](const auto &info) { return CaseName(info.param.name); });

// Raw PCM in a regular file is a file like any other: paced, looping.
TEST(Pcm, FromARegularFileLoopsAsAFile) {
    const std::string path = TempPath("loop.pcm");
    WriteFile(path, Cat(Pcm16({1000, 2000, 3000, 4000}), Pcm16({5000, 6000})));
    std::string error;
    auto source = MakeSource("pcm:" + path, &error);
    std::remove(path.c_str());
    ASSERT_NE(source, nullptr) << error;
    EXPECT_TRUE(source->Paced());
    ASSERT_EQ(source->Open(test_support::Pcm(2, 16, 44100), nullptr), MMSYSERR_NOERROR);
    Bytes out(24);
    ASSERT_EQ(source->Produce(out.data(), out.size()), out.size());
    EXPECT_EQ(out, Cat(Pcm16({1000, 2000, 3000, 4000, 5000, 6000}), Pcm16({1000, 2000, 3000, 4000, 5000, 6000})));
}

}  // namespace

namespace {

// `file:-`: a stream on standard input, as `sox … -t wav - | korvane -`
// gives it.
TEST(Streams, StandardInputIsAStreamToo) {
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(::dup2(fds[0], 0), 0);
    ::close(fds[0]);
    const Bytes file = Wav(Fmt(kPcm, 2, kBaseRate, 16), BasePcm16(), 0x7FFFF000, 0x7FFFF024);  // as sox streams it
    std::thread writer([&] {
        size_t at = 0;
        while (at < file.size()) {
            const ssize_t n = ::write(fds[1], file.data() + at, file.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        ::close(fds[1]);
    });
    std::string error;
    auto source = MakeSource("file:-", &error);
    ::dup2(saved, 0);
    ::close(saved);
    ASSERT_NE(source, nullptr) << error;
    EXPECT_FALSE(source->Paced());
    EXPECT_EQ(source->Capabilities().name, "standard input");
    Keeper sink;
    ASSERT_EQ(source->Open(test_support::Pcm(2, 16, 11025), &sink), MMSYSERR_NOERROR);
    EXPECT_TRUE(sink.WaitFor(11025 / 2 * 4));
    source->Close();
    source.reset();
    writer.join();
    const Bytes got = sink.Take();
    ExpectBaseLevels(Bytes(got.begin(), got.begin() + 11025 / 2 * 4 * 9 / 10), "from standard input");
}

}  // namespace

namespace {

// Ten hours of CD-quality stereo (6.4 GB, sparse: no disk is used) plays
// from its start and from nine hours in, decoded where it plays instead of
// read whole first.
TEST(LongFiles, TenHoursPlayAsTheyGo) {
    const uint64_t frames = uint64_t{36000} * 44100, data = frames * 4;
    Bytes h;
    PutId(h, "RF64");
    Put32(h, 0xFFFFFFFF);
    PutId(h, "WAVE");
    PutId(h, "ds64");
    Put32(h, 28);
    const uint64_t riff = 4 + 36 + 24 + 8 + data;
    for (uint64_t v : {riff, data, frames}) {
        Put32(h, static_cast<uint32_t>(v));
        Put32(h, static_cast<uint32_t>(v >> 32));
    }
    Put32(h, 0);
    PutId(h, "fmt ");
    Put32(h, 16);
    h = Cat(h, Fmt(kPcm, 2, 44100, 16));
    PutId(h, "data");
    Put32(h, 0xFFFFFFFF);
    const std::string path = TempPath("ten-hours.wav");
    WriteFile(path, h);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(h.size() + data)), 0);
    // A loud frame at nine hours, to find there.
    const uint64_t nine = uint64_t{9} * 3600 * 44100;
    {
        FILE *f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, static_cast<long>(h.size() + nine * 4), SEEK_SET);
        const Bytes loud = Pcm16({30000, 30000});
        for (int i = 0; i < 4410; ++i) std::fwrite(loud.data(), 1, loud.size(), f);
        std::fclose(f);
    }
    std::string error;
    auto source = MakeSource("file:" + path, &error);
    ASSERT_NE(source, nullptr) << error;
    ASSERT_EQ(source->Open(test_support::Pcm(2, 16, 44100), nullptr), MMSYSERR_NOERROR);
    Bytes out(4);
    ASSERT_EQ(source->Produce(out.data(), 4), 4u);
    EXPECT_EQ(out, Pcm16({0, 0}));
    source->Skip(static_cast<size_t>(nine * 4 - 4));
    ASSERT_EQ(source->Produce(out.data(), 4), 4u);
    EXPECT_EQ(out, Pcm16({30000, 30000}));
    source->Close();
    std::remove(path.c_str());
}

}  // namespace

namespace {

// What is not a file at all, on one line that names it as given (a control
// character shows as '?').
TEST(Paths, ADirectoryOrNothingIsRefusedWithOneLine) {
    const std::string dir = TempPath("dir\nwith newline");
    ASSERT_TRUE(::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST);
    std::string error;
    EXPECT_EQ(MakeSource("file:" + dir, &error), nullptr);
    ::rmdir(dir.c_str());
    std::string shown = dir;
    std::replace(shown.begin(), shown.end(), '\n', '?');
    EXPECT_EQ(error, shown + ": is a directory");
    EXPECT_EQ(MakeSource("file:/nonexistent/song.flac", &error), nullptr);
    EXPECT_EQ(error, "/nonexistent/song.flac: cannot open: No such file or directory");
    EXPECT_EQ(MakeSource("file:", &error), nullptr);
    EXPECT_EQ(error, "file: needs the path of a sound file (or - for standard input)");
}

}  // namespace
