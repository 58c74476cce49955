// Live streams end to end, in real time: raw PCM written into a FIFO by a
// writer of our own (in bursts of 5 to 100 ms, at a clock a little fast or
// slow, or a whole file at once) or by sox and ffmpeg, recorded through
// waveIn as the program records, one block at a time handed back as soon
// as it is done.  Every frame the test writes holds its own number, so
// that what is recorded shows what was lost; the blocks a second show the
// rate, and the time from a burst's write to its block's completion the
// delay.  And a FIFO that its writer deletes and makes again, as a player
// does when it restarts, is followed.
#include <gtest/gtest.h>
#include <windows.h>
#include <mmsystem.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "winmm/sources.h"
#include "tests/support/reset.h"
#include "tests/support/wave_format.h"

namespace {

namespace winmm = winshim::winmm;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr unsigned kRate = 11025;
constexpr size_t kFrame = 4;        // 16-bit stereo
constexpr DWORD kBlockBytes = 512;  // 128 frames, 11.6 ms
constexpr double kBlocksPerSecond = double(kRate) * kFrame / kBlockBytes;

std::string TempPath(const std::string &name) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/korvane-live-" + std::to_string(::getpid()) + "-" + name;
}

// Frame n: left n mod 32768, right its complement, so that a frame is
// known wherever it lands.
void NumberedFrames(uint32_t first, size_t count, std::vector<uint8_t> *out) {
    out->resize(count * kFrame);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t v = static_cast<uint16_t>((first + i) & 0x7FFF);
        const uint16_t w = static_cast<uint16_t>(~v);
        uint8_t *p = out->data() + i * kFrame;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(w);
        p[3] = static_cast<uint8_t>(w >> 8);
    }
}

// The frame numbers a block holds; -1 for a frame no writer wrote.
std::vector<int> FrameNumbers(const uint8_t *bytes, size_t count) {
    std::vector<int> out;
    for (size_t at = 0; at + kFrame <= count; at += kFrame) {
        const uint16_t v = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
        const uint16_t w = static_cast<uint16_t>(bytes[at + 2] | bytes[at + 3] << 8);
        out.push_back(v < 0x8000 && static_cast<uint16_t>(~v) == w ? v : -1);
    }
    return out;
}

// A writer of our own into a FIFO: `burst_ms` of frames at a time, at
// `ppm` parts per million fast or slow, for `seconds`; `burst_ms` 0 writes
// them all at once, as an untimed player does.  It notes when each burst
// went out.
class BurstWriter {
public:
    BurstWriter(const std::string &path, int burst_ms, int ppm, double seconds, uint32_t first = 0)
        : thread_([=, this] { Run(path, burst_ms, ppm, seconds, first); }) {}
    ~BurstWriter() { Join(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    // When the burst holding frame `n` (counted from the first) was written.
    Clock::time_point WrittenAt(uint64_t n) {
        std::lock_guard<std::mutex> hold(mu_);
        auto it = std::upper_bound(bursts_.begin(), bursts_.end(), n,
                                   [](uint64_t v, const Burst &b) { return v < b.first; });
        return it == bursts_.begin() ? Clock::time_point{} : std::prev(it)->at;
    }
    Clock::time_point Finished() {
        std::lock_guard<std::mutex> hold(mu_);
        return finished_;
    }

private:
    struct Burst {
        uint64_t first;
        Clock::time_point at;
    };
    void Run(const std::string &path, int burst_ms, int ppm, double seconds, uint32_t first) {
        // Opened as a player opens its FIFO, but given up after 5 s without
        // a reader rather than waiting for ever.
        int fd = -1;
        for (int i = 0; i < 500 && fd < 0; ++i) {
            fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) std::this_thread::sleep_for(milliseconds(10));
        }
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        const uint64_t total = static_cast<uint64_t>(seconds * kRate);
        const double rate = kRate * (1.0 + ppm / 1e6);
        const uint64_t per = burst_ms == 0 ? total : static_cast<uint64_t>(rate * burst_ms / 1000);
        const auto start = Clock::now();
        std::vector<uint8_t> bytes;
        for (uint64_t sent = 0; sent < total;) {
            const uint64_t n = std::min(per, total - sent);
            if (burst_ms > 0) {
                // A burst goes out once its last frame has been played.
                std::this_thread::sleep_until(start +
                                              std::chrono::microseconds(static_cast<int64_t>((sent + n) * 1e6 / rate)));
            }
            NumberedFrames(static_cast<uint32_t>(first + sent), static_cast<size_t>(n), &bytes);
            {
                std::lock_guard<std::mutex> hold(mu_);
                bursts_.push_back({sent, Clock::now()});
            }
            size_t at = 0;
            while (at < bytes.size()) {
                const ssize_t w = ::write(fd, bytes.data() + at, bytes.size() - at);
                if (w <= 0) break;
                at += static_cast<size_t>(w);
            }
            sent += n;
        }
        ::close(fd);
        std::lock_guard<std::mutex> hold(mu_);
        finished_ = Clock::now();
    }

    std::mutex mu_;
    std::vector<Burst> bursts_;
    Clock::time_point finished_{};
    std::thread thread_;
};

// The program's way of recording: one block, handed back as soon as it is
// seen done (polled, as the program polls it on its timer).
struct Recording {
    struct Done {
        Clock::time_point at;
        std::vector<int64_t> frames;  // counted from the first, -1 for none written
    };
    std::vector<Done> blocks;
    int64_t last = -1;

    // Frame numbers as counted from the first: each one after the last
    // one seen, less than 32768 frames on.
    std::vector<int64_t> Unwrapped(const std::vector<int> &numbers) {
        std::vector<int64_t> out;
        for (int f : numbers) {
            if (f < 0) {
                out.push_back(-1);
                continue;
            }
            last = last < 0 ? f : last + 1 + ((f - (last + 1)) & 0x7FFF);
            out.push_back(last);
        }
        return out;
    }

    // Records for `seconds` from device 0.
    void Run(double seconds) {
        WAVEFORMATEX format = test_support::Pcm(2, 16, kRate);
        HWAVEIN h = nullptr;
        ASSERT_EQ(waveInOpen(&h, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        std::vector<uint8_t> data(kBlockBytes);
        WAVEHDR header{};
        header.lpData = reinterpret_cast<LPSTR>(data.data());
        header.dwBufferLength = kBlockBytes;
        ASSERT_EQ(waveInPrepareHeader(h, &header, sizeof header), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(h, &header, sizeof header), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
        const auto until = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
        while (Clock::now() < until) {
            if (!(__atomic_load_n(&header.dwFlags, __ATOMIC_ACQUIRE) & WHDR_DONE)) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            blocks.push_back({Clock::now(), Unwrapped(FrameNumbers(data.data(), header.dwBytesRecorded))});
            ASSERT_EQ(waveInAddBuffer(h, &header, sizeof header), MMSYSERR_NOERROR);
        }
        waveInReset(h);
        waveInUnprepareHeader(h, &header, sizeof header);
        EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    }
    // Blocks a second done from `from` to `to` after `start`.
    double BlocksPerSecond(Clock::time_point start, double from, double to) const {
        size_t n = 0;
        for (const Done &b : blocks) {
            const double t = std::chrono::duration<double>(b.at - start).count();
            if (t >= from && t < to) ++n;
        }
        return n / (to - from);
    }
    // Frames missing between consecutive blocks (and within them), counted
    // from the first block that holds a written frame.
    size_t FramesLost() const {
        size_t lost = 0;
        int64_t previous = -1;
        for (const Done &b : blocks) {
            for (int64_t f : b.frames) {
                if (f < 0) continue;
                if (previous >= 0) lost += static_cast<size_t>(f - previous - 1);
                previous = f;
            }
        }
        return lost;
    }
};

class LiveStream : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        testing_reset::ResetAllForTests();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        path_ = TempPath(name + ".fifo");
        std::remove(path_.c_str());
        ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    }
    void TearDown() override {
        testing_reset::ResetAllForTests();
        std::remove(path_.c_str());
    }
    void InstallPcm() {
        std::string error;
        auto source = winmm::MakeSource("pcm:" + path_ + "@11025:16:2", &error);
        ASSERT_NE(source, nullptr) << error;
        winmm::InstallSource(std::move(source));
    }
    std::string path_;
};

struct WriterCase {
    const char *name;
    int burst_ms;  // 0: all at once
    int ppm;       // the writer's clock, fast (+) or slow (-)
};
std::ostream &operator<<(std::ostream &os, const WriterCase &c) { return os << c.name; }

class LiveWriters : public LiveStream, public ::testing::WithParamInterface<WriterCase> {};

// Whatever the writer's bursts, blocks come at the stream's rate, nothing
// it wrote is lost, and a block is done within a burst, a block and 20 ms
// of its sound's write.
TEST_P(LiveWriters, RecordAtTheStreamsRateLosingNothing) {
    const WriterCase &c = GetParam();
    InstallPcm();
    constexpr double kSeconds = 4.0;
    const auto start = Clock::now();
    BurstWriter writer(path_, c.burst_ms, c.ppm, kSeconds + 1);
    Recording rec;
    rec.Run(kSeconds);
    ASSERT_FALSE(rec.blocks.empty());
    const double rate = rec.BlocksPerSecond(start, 1.0, kSeconds);
    const double expected = kBlocksPerSecond * (1.0 + c.ppm / 1e6);
    EXPECT_GE(rate, 0.99 * expected) << "blocks a second in the steady state";
    EXPECT_LE(rate, 1.01 * expected) << "blocks a second in the steady state";
    EXPECT_EQ(rec.FramesLost(), 0u);
    // The delay in the last seconds: from the write of a block's last
    // frame's burst to the block's completion.
    std::vector<double> lag;
    for (const auto &b : rec.blocks) {
        if (std::chrono::duration<double>(b.at - start).count() < 2.0) continue;
        int64_t last = -1;
        for (int64_t f : b.frames) last = f >= 0 ? f : last;
        if (last < 0) continue;
        lag.push_back(
            std::chrono::duration<double, std::milli>(b.at - writer.WrittenAt(static_cast<uint64_t>(last))).count());
    }
    ASSERT_FALSE(lag.empty());
    std::sort(lag.begin(), lag.end());
    const double median = lag[lag.size() / 2];
    EXPECT_LE(median, c.burst_ms + 1000.0 * kBlockBytes / (kRate * kFrame) + 20) << "ms from a write to its block";
    testing_reset::ResetAllForTests();
    writer.Join();
}

INSTANTIATE_TEST_SUITE_P(Writers, LiveWriters,
                         ::testing::Values(WriterCase{"bursts_of_5_ms", 5, 0}, WriterCase{"bursts_of_20_ms", 20, 0},
                                           WriterCase{"bursts_of_50_ms", 50, 0}, WriterCase{"bursts_of_100_ms", 100, 0},
                                           WriterCase{"clock_0_3_percent_fast", 20, 3000},
                                           WriterCase{"clock_0_3_percent_slow", 20, -3000}),
                         [](const auto &info) { return std::string(info.param.name); });

// The untimed writer is held back: 6 s of sound written at once take it
// at least 6 s less what waits in the platform and in the pipe, and the
// blocks still come at the rate, nothing lost.
TEST_F(LiveStream, AWriterThatWritesEverythingAtOnceIsHeldBack) {
    InstallPcm();
    const auto start = Clock::now();
    BurstWriter writer(path_, 0, 0, 6.0);
    Recording rec;
    rec.Run(3.5);
    const double pipe_s = 65536.0 / (kRate * kFrame);  // a pipe's default size
    if (writer.Finished() != Clock::time_point{}) {
        EXPECT_GE(std::chrono::duration<double>(writer.Finished() - start).count(), 6.0 - 2.0 - pipe_s - 0.3);
    }
    EXPECT_LE(rec.BlocksPerSecond(start, 0.5, 3.5), 1.01 * kBlocksPerSecond);
    EXPECT_EQ(rec.FramesLost(), 0u);
    testing_reset::ResetAllForTests();
    writer.Join();
}

// Writers nobody here wrote: sox writing as fast as the pipe takes it,
// ffmpeg at its own real-time pace (-re).
struct ToolCase {
    const char *name;
    const char *command;  // %s: the FIFO
};
std::ostream &operator<<(std::ostream &os, const ToolCase &c) { return os << c.name; }
class LiveTools : public LiveStream, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(LiveTools, RecordAtTheStreamsRate) {
    const ToolCase &c = GetParam();
    const std::string tool = std::string(c.command).substr(0, std::string(c.command).find(' '));
    if (std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << tool << " is not installed";
    InstallPcm();
    char command[512];
    std::snprintf(command, sizeof command, c.command, path_.c_str());
    const auto start = Clock::now();
    std::thread writer([command = std::string(command)] {
        const int status = std::system(command.c_str());  // what it wrote is what counts
        (void)status;
    });
    Recording rec;
    rec.Run(4.0);
    testing_reset::ResetAllForTests();  // lets an untimed writer go
    writer.join();
    // From a second after the tool's first block (a loaded machine may take
    // a while to start it).
    ASSERT_FALSE(rec.blocks.empty()) << "nothing recorded";
    const double first = std::chrono::duration<double>(rec.blocks.front().at - start).count();
    ASSERT_LT(first, 2.0) << "the tool took that long to write";
    const double rate = rec.BlocksPerSecond(start, first + 1.0, 4.0);
    EXPECT_GE(rate, 0.99 * kBlocksPerSecond);
    EXPECT_LE(rate, 1.01 * kBlocksPerSecond);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, LiveTools,
    ::testing::Values(
        ToolCase{"sox",
                 "timeout 20 sox -q -n -t raw -r 11025 -e signed -b 16 -c 2 - synth 10 sine 440 2>/dev/null >%s"},
        ToolCase{"ffmpeg_re",
                 "timeout 20 ffmpeg -nostdin -loglevel error -re -f lavfi -i "
                 "sine=frequency=440:sample_rate=11025:duration=5 "
                 "-ac 2 -f s16le - 2>/dev/null >%s"}),
    [](const auto &info) { return std::string(info.param.name); });

// A player that stops deletes its FIFO; started again, it makes a new one
// under the same path.  The new writer's sound is recorded within a second.
TEST_F(LiveStream, AFifoMadeAgainUnderTheSamePathIsFollowed) {
    InstallPcm();
    std::thread player([this] {
        { BurstWriter first(path_, 20, 0, 1.0); }
        std::remove(path_.c_str());
        std::this_thread::sleep_for(milliseconds(300));
        ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
        BurstWriter second(path_, 20, 0, 2.0, 20000);
    });
    const auto start = Clock::now();
    Recording rec;
    rec.Run(3.5);
    testing_reset::ResetAllForTests();
    player.join();
    // The second writer starts 1.3 s in; its first frames are written 20 ms
    // later.  Its sound is recorded from 2.3 s at the latest, at the rate.
    Clock::time_point first_new{};
    for (const auto &b : rec.blocks) {
        if (std::any_of(b.frames.begin(), b.frames.end(), [](int64_t f) { return f >= 20000; })) {
            first_new = b.at;
            break;
        }
    }
    ASSERT_NE(first_new, Clock::time_point{}) << "the new FIFO's sound was never recorded";
    EXPECT_LE(std::chrono::duration<double>(first_new - start).count(), 1.32 + 1.0);
    EXPECT_GE(rec.BlocksPerSecond(start, 2.5, 3.3), 0.95 * kBlocksPerSecond);
}

}  // namespace
