// Real capture through SDL from the private sound server that `make
// test-audio` runs: the PulseAudio daemon of tests/pulse/start.sh, or the
// PipeWire stack of tests/pipewire/start.sh (KORVANE_AUDIO_SERVER=pipewire,
// with pipewire-pulse, or pipewire-no-pulse, without it).  Both have a 440 Hz
// sine source as the default input and a clocked null sink as the default
// output.  Where that server is not reachable the recording cases skip.
// Cases that stop or kill a server start one of their own beside it.
#include "backend/sdl/audio_capture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>
#include "tests/support/own_server.h"
#include "tests/support/shell.h"
#include "tests/support/wave_format.h"

// SDL 2.26's PulseAudio hot-plug thread starts libpulse queries (for the
// sources that change while a stream connects) and never releases them.
// The same thread may also add a device to SDL's list after the audio
// subsystem's quit has freed the list and before it stops the thread
// (seen once on a loaded machine: two device entries and their names,
// allocated in SDL on its own thread).  Those are SDL's and libpulse's,
// not something these tests could fix; the suppression names the library
// because SDL's own functions carry no symbols.
extern "C" const char *__lsan_default_suppressions() { return "leak:libpulse.so\nleak:libSDL2-2.0.so\n"; }

void PrintTo(const WAVEFORMATEX &f, std::ostream *os) {
    *os << f.nSamplesPerSec << " Hz, " << f.nChannels << " ch, " << f.wBitsPerSample << " bit";
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using winshim::sdl::ListCaptureDevices;
using winshim::sdl::MakeSdlCaptureSource;
using winshim::sdl::SdlAudioTimeout;
using winshim::sdl::SetSdlAudioTimeout;
using winshim::winmm::Source;

constexpr char kSineName[] = "Korvane-Sine";
constexpr char kMonitorName[] = "Monitor of Korvane-Null";
constexpr double kSineHz = 440;
constexpr size_t kBlock = 512;

// ---------------------------------------------------------------------------
// Helpers.

using test_support::Env;
using test_support::OwnServer;
using test_support::ScopedEnv;
using test_support::Server;
using test_support::ServerScripts;
using test_support::ServerSpeaksPulse;
using test_support::Shell;

// A pactl command against the shared daemon.  The daemon refuses clients
// that crowd in at once (of sixty pactl started together, a third were
// refused), so a refusal is tried again: that is the test run's crowding,
// not what a case checks.
std::string Pactl(const std::string &args, int *status) {
    std::string out;
    for (int attempt = 0; attempt < 20; ++attempt) {
        out = Shell("pactl " + args + " 2>&1", status);
        if (*status == 0 || out.find("Connection refused") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return out;
}

// The private PipeWire's sine source records in two channels alike, PulseAudio's in one.
WORD SineChannels() { return Server() == "pulseaudio" ? 1 : 2; }

class TimeoutFor {
public:
    explicit TimeoutFor(std::chrono::milliseconds t) : old_(SdlAudioTimeout()) { SetSdlAudioTimeout(t); }
    ~TimeoutFor() { SetSdlAudioTimeout(old_); }

private:
    std::chrono::milliseconds old_;
};

using test_support::Pcm;

// What a source delivers, and when each 512-byte block filled up.
class RecordingSink : public winshim::winmm::Sink {
public:
    void Deliver(const uint8_t *bytes, size_t count) override {
        std::lock_guard lock(mu_);
        if (lost_) after_lost_ = true;
        bytes_.insert(bytes_.end(), bytes, bytes + count);
        while (block_times_.size() < bytes_.size() / kBlock) block_times_.push_back(Clock::now());
        cv_.notify_all();
    }
    void Lost() override {
        std::lock_guard lock(mu_);
        ++lost_calls_;
        lost_ = true;
        lost_at_ = Clock::now();
        cv_.notify_all();
    }
    void Restored() override {
        std::lock_guard lock(mu_);
        ++restored_calls_;
        lost_ = false;
        cv_.notify_all();
    }
    bool WaitForRestored(Clock::duration limit) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return restored_calls_ > 0; });
    }

    bool WaitForBlocks(size_t blocks, Clock::duration limit) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return block_times_.size() >= blocks; });
    }
    std::optional<Clock::time_point> WaitForLost(Clock::duration limit) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, limit, [&] { return lost_; })) return std::nullopt;
        return lost_at_;
    }
    std::vector<uint8_t> Bytes() {
        std::lock_guard lock(mu_);
        return bytes_;
    }
    std::vector<Clock::time_point> BlockTimes() {
        std::lock_guard lock(mu_);
        return block_times_;
    }
    int LostCalls() {
        std::lock_guard lock(mu_);
        return lost_calls_;
    }
    bool DeliveredAfterLost() {
        std::lock_guard lock(mu_);
        return after_lost_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<uint8_t> bytes_;
    std::vector<Clock::time_point> block_times_;
    bool lost_ = false;
    bool after_lost_ = false;
    int lost_calls_ = 0;
    int restored_calls_ = 0;
    Clock::time_point lost_at_;
};

// One channel of recorded bytes, centred on zero, in units of the format's
// own samples.
std::vector<double> Channel(const std::vector<uint8_t> &bytes, const WAVEFORMATEX &f, int channel) {
    std::vector<double> out;
    const size_t step = f.wBitsPerSample / 8;
    for (size_t i = channel * step; i + step <= bytes.size(); i += f.nBlockAlign) {
        if (step == 1)
            out.push_back(double(bytes[i]) - 128.0);
        else
            out.push_back(double(int16_t(uint16_t(bytes[i] | (bytes[i + 1] << 8)))));
    }
    return out;
}

struct Tone {
    double hz = 0;
    double mean = 0;
    double peak = 0;
};

// Frequency from the first and last rising zero crossings (interpolated
// between samples, with hysteresis against noise), mean and peak.
Tone Measure(const std::vector<double> &x, double rate) {
    Tone t;
    for (double v : x) {
        t.mean += v;
        t.peak = std::max(t.peak, std::fabs(v));
    }
    t.mean /= double(x.size());
    const double arm = -t.peak / 4;
    bool armed = false;
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < arm) armed = true;
        if (armed && x[i - 1] < 0 && x[i] >= 0) {
            double at = double(i - 1) + -x[i - 1] / (x[i] - x[i - 1]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
            armed = false;
        }
    }
    if (crossings > 1) t.hz = (crossings - 1) * rate / (last - first);
    return t;
}

// The server these tests expect is running and this process reaches it.
bool PrivateServerReachable() {
    if (Env(ServerSpeaksPulse() ? "PULSE_SERVER" : "PIPEWIRE_RUNTIME_DIR").empty()) return false;
    // Through the driver that speaks to it, whichever SDL would choose.
    ScopedEnv driver("SDL_AUDIODRIVER", std::string(ServerSpeaksPulse() ? "pulseaudio" : "pipewire"));
    for (int attempt = 0; attempt < 5; ++attempt) {  // refused while crowded, as in Pactl
        std::vector<std::string> names = ListCaptureDevices();
        if (std::find(names.begin(), names.end(), kSineName) != names.end()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

#define SKIP_WITHOUT_PRIVATE_SERVER()                                                                \
    do {                                                                                             \
        if (!PrivateServerReachable())                                                               \
            GTEST_SKIP() << "no private sound server (make test-audio starts one, tests/pulse/)"; \
    } while (0)

// For the cases that load modules or play through the PulseAudio protocol.
#define SKIP_WITHOUT_PULSE_PROTOCOL()                                                            \
    do {                                                                                         \
        SKIP_WITHOUT_PRIVATE_SERVER();                                                           \
        if (!ServerSpeaksPulse()) GTEST_SKIP() << "this server has no PulseAudio service"; \
    } while (0)

// A pulse module loaded for the length of a test.
class LoadedModule {
public:
    explicit LoadedModule(const std::string &args) {
        int status = 0;
        std::string out = Pactl("load-module " + args, &status);
        if (status == 0) index_ = std::stoi(out);
        error_ = out;
    }
    ~LoadedModule() {
        int status = 0;
        if (index_ >= 0) Pactl("unload-module " + std::to_string(index_), &status);
    }
    bool ok() const { return index_ >= 0; }
    const std::string &error() const { return error_; }

private:
    int index_ = -1;
    std::string error_;
};

// A tone played into a sink for the length of a test, by paplay from a WAV
// file the test writes (what a music player does; PipeWire's PulseAudio
// service has no module-sine).
class Player {
public:
    Player(const std::string &sink, double hz) {
        char path[] = "/tmp/korvane-tone.XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return;
        close(fd);
        path_ = path;
        constexpr uint32_t kRate = 11025, kSeconds = 120;
        std::vector<int16_t> samples(kRate * kSeconds);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t(12000 * std::sin(2 * M_PI * hz * double(i) / kRate));
        const uint32_t data = uint32_t(samples.size() * 2);
        auto u32 = [](std::ofstream &o, uint32_t v) { o.write(reinterpret_cast<const char *>(&v), 4); };
        auto u16 = [](std::ofstream &o, uint16_t v) { o.write(reinterpret_cast<const char *>(&v), 2); };
        std::ofstream out(path_, std::ios::binary);
        out.write("RIFF", 4), u32(out, 36 + data), out.write("WAVEfmt ", 8), u32(out, 16);
        u16(out, 1), u16(out, 1), u32(out, kRate), u32(out, kRate * 2), u16(out, 2), u16(out, 16);
        out.write("data", 4), u32(out, data);
        out.write(reinterpret_cast<const char *>(samples.data()), data);
        out.close();
        std::string pid = Shell("paplay --device=" + sink + " " + path_ + " >/dev/null 2>&1 & echo $!");
        pid_ = std::atoi(pid.c_str());
    }
    ~Player() {
        if (pid_ > 0) kill(pid_, SIGTERM);
        if (!path_.empty()) unlink(path_.c_str());
    }
    bool ok() const { return pid_ > 0; }

private:
    std::string path_;
    pid_t pid_ = -1;
};

// Through the PulseAudio protocol only, where the server speaks it: where
// SDL could not reach the server it would otherwise try its other drivers,
// and a case would be testing that instead.  Without it, SDL chooses its
// driver itself (the cases that need one set it).
class PulseOnly : public testing::Environment {
public:
    void SetUp() override {
        if (ServerSpeaksPulse()) setenv("SDL_AUDIODRIVER", "pulseaudio", 0);
    }
};
[[maybe_unused]] testing::Environment *const kPulseOnly = testing::AddGlobalTestEnvironment(new PulseOnly);

// ---------------------------------------------------------------------------
// What each value finds.

TEST(SdlCaptureChoice, MalformedValuesAreRefusedWithAReason) {
    for (const char *value : {"", "Default", "monitor ", "device:", "devices:Korvane-Sine", "file:x.wav"}) {
        std::string error = "stale";
        EXPECT_EQ(MakeSdlCaptureSource(value, &error), nullptr) << value;
        EXPECT_NE(error, "") << value;
        EXPECT_NE(error, "stale") << value;
    }
}

struct ChoiceCase {
    const char *label;
    const char *value;
    const char *name;
    WORD channels;
};
void PrintTo(const ChoiceCase &c, std::ostream *os) { *os << c.value; }

class SdlCaptureCaps : public testing::TestWithParam<ChoiceCase> {};

TEST_P(SdlCaptureCaps, NameTheDeviceAndItsNativeChannels) {
    SKIP_WITHOUT_PRIVATE_SERVER();
    const ChoiceCase &c = GetParam();
    if (std::string(c.name) != kSineName) SKIP_WITHOUT_PULSE_PROTOCOL();  // monitors
    std::string error;
    std::unique_ptr<Source> source = MakeSdlCaptureSource(c.value, &error);
    ASSERT_NE(source, nullptr) << error;
    EXPECT_EQ(error, "");
    winshim::winmm::Caps caps = source->Capabilities();
    EXPECT_EQ(caps.name, c.name);
    EXPECT_EQ(caps.channels, c.channels ? c.channels : SineChannels());
    EXPECT_EQ(caps.formats, 0xFFFu);
    EXPECT_EQ(caps.version >> 8, 2u);  // SDL 2.x
    EXPECT_FALSE(source->Paced());
}

INSTANTIATE_TEST_SUITE_P(Values, SdlCaptureCaps,
                         testing::Values(ChoiceCase{"Default", "default", kSineName, 0},
                                         ChoiceCase{"SineByName", "device:Korvane-Sine", kSineName, 0},
                                         ChoiceCase{"Monitor", "monitor", kMonitorName, 2},
                                         ChoiceCase{"MonitorByName", "device:Monitor of Korvane-Null", kMonitorName, 2}),
                         [](const testing::TestParamInfo<ChoiceCase> &i) { return i.param.label; });

TEST(SdlCaptureChoice, AnUnknownDeviceNameIsRefusedByName) {
    SKIP_WITHOUT_PRIVATE_SERVER();
    std::string error;
    EXPECT_EQ(MakeSdlCaptureSource("device:No Such Microphone", &error), nullptr);
    EXPECT_NE(error.find("No Such Microphone"), std::string::npos) << error;
}

// The program reads names in its code page, Windows-1252, one byte a
// character, cut to 31 bytes.
TEST(SdlCaptureChoice, NamesComeInTheProgramsCodePageCutTo31Bytes) {
    SKIP_WITHOUT_PULSE_PROTOCOL();
    struct {
        const char *description;
        const char *caps_name;
    } cases[] = {
        // "Monitor of " is 11 bytes; 20 more fill the 31.
        {"Korvane-Long-Name-12-and-more", "Monitor of Korvane-Long-Name-12"},
        // "é" is two bytes as it comes, one as the program reads it.
        {"Korvane-Long-Name-1\xC3\xA9-and-more", "Monitor of Korvane-Long-Name-1\xE9"},
        {"St\xC3\xA9r\xC3\xA9o-\xE2\x82\xAC", "Monitor of St\xE9r\xE9o-\x80"},
        // What the code page lacks is a '?' a character.
        {"\xD0\x97\xD0\xB2\xD1\x83\xD0\xBA-\xE9\x9F\xB3", "Monitor of ?" "?" "?" "?-?"},
    };
    int n = 0;
    for (const auto &c : cases) {
        LoadedModule sink("module-null-sink sink_name=korvane_long" + std::to_string(n++) +
                          " sink_properties=device.description=" + c.description);
        ASSERT_TRUE(sink.ok()) << sink.error();
        std::string error;
        std::unique_ptr<Source> source = MakeSdlCaptureSource(std::string("device:Monitor of ") + c.description, &error);
        ASSERT_NE(source, nullptr) << error;
        EXPECT_EQ(source->Capabilities().name, c.caps_name);
    }
}

TEST(SdlCaptureList, ListsTheSineSourceFirstAndTheNullSinksMonitor) {
    SKIP_WITHOUT_PULSE_PROTOCOL();
    std::vector<std::string> names = ListCaptureDevices();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), kSineName);  // the default input
    EXPECT_NE(std::find(names.begin(), names.end(), kMonitorName), names.end());
}

TEST(SdlCaptureOpen, RefusesFormatsItCannotRecordAndASecondOpening) {
    SKIP_WITHOUT_PRIVATE_SERVER();
    std::unique_ptr<Source> source = MakeSdlCaptureSource("default", nullptr);
    ASSERT_NE(source, nullptr);
    WAVEFORMATEX not_pcm = Pcm(1, 8, 11025);
    not_pcm.wFormatTag = 3;
    for (const WAVEFORMATEX &f : {not_pcm, Pcm(4, 8, 11025), Pcm(1, 24, 11025), Pcm(1, 8, 500), Pcm(1, 16, 400000)}) {
        RecordingSink sink;
        EXPECT_FALSE(source->Supports(f));
        EXPECT_EQ(source->Open(f, &sink), WAVERR_BADFORMAT);
    }
    RecordingSink sink;
    ASSERT_EQ(source->Open(Pcm(1, 8, 11025), &sink), MMSYSERR_NOERROR);
    EXPECT_EQ(source->Open(Pcm(1, 8, 11025), &sink), MMSYSERR_ALLOCATED);
    source->Close();
    EXPECT_EQ(source->Open(Pcm(2, 16, 22050), &sink), MMSYSERR_NOERROR);  // closed: opens again
}

// ---------------------------------------------------------------------------
// Recording.

class SdlCaptureDefault : public testing::TestWithParam<WAVEFORMATEX> {};

TEST_P(SdlCaptureDefault, RecordsTheSineSourceInTheOpenedFormat) {
    SKIP_WITHOUT_PRIVATE_SERVER();
    const WAVEFORMATEX f = GetParam();
    std::unique_ptr<Source> source = MakeSdlCaptureSource("default", nullptr);
    ASSERT_NE(source, nullptr);
    RecordingSink sink;
    ASSERT_EQ(source->Open(f, &sink), MMSYSERR_NOERROR);
    source->Start();
    // The sine source hands out about 2 s at a time.
    const size_t blocks = 16 * f.nBlockAlign + 2;
    ASSERT_TRUE(sink.WaitForBlocks(blocks, 8s));
    // Mixers show who records.
    int status = 0;
    std::string outputs = ServerSpeaksPulse() ? Pactl("list source-outputs", &status) : "";
    source->Stop();
    source->Close();

    std::vector<uint8_t> bytes = sink.Bytes();
    EXPECT_EQ(bytes.size() % f.nBlockAlign, 0u);
    bytes.erase(bytes.begin(), bytes.begin() + 2 * kBlock);  // the start may be ragged
    std::vector<double> first = Channel(bytes, f, 0);
    Tone tone = Measure(first, f.nSamplesPerSec);
    const double full = f.wBitsPerSample == 8 ? 128 : 32768;
    EXPECT_NEAR(tone.hz, kSineHz, kSineHz * 0.02);
    EXPECT_NEAR(tone.mean, 0, full * 0.02);  // centred on 0x80 (8 bits) or 0 (16 bits)
    EXPECT_GT(tone.peak, full * 0.2);
    if (f.nChannels == 2) {  // a mono source lands in both channels alike
        EXPECT_EQ(Channel(bytes, f, 1), first);
    }
    if (ServerSpeaksPulse()) {
        EXPECT_NE(outputs.find("application.name = \"Korvane\""), std::string::npos) << outputs;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SdlCaptureDefault,
                         testing::Values(Pcm(1, 8, 11025), Pcm(2, 16, 22050), Pcm(1, 16, 44100), Pcm(2, 8, 8000)),
                         [](const testing::TestParamInfo<WAVEFORMATEX> &i) {
                             return std::to_string(i.param.nSamplesPerSec) + "Hz_" +
                                    std::to_string(i.param.nChannels) + "ch_" +
                                    std::to_string(i.param.wBitsPerSample) + "bit";
                         });

TEST(SdlCaptureMonitor, RecordsWhatIsPlayedInRealTime) {
    SKIP_WITHOUT_PULSE_PROTOCOL();
    constexpr double kToneHz = 1000;
    Player tone("korvane_null", kToneHz);
    ASSERT_TRUE(tone.ok());
    std::unique_ptr<Source> source = MakeSdlCaptureSource("monitor", nullptr);
    ASSERT_NE(source, nullptr);
    const WAVEFORMATEX f = Pcm(1, 8, 11025);
    RecordingSink sink;
    ASSERT_EQ(source->Open(f, &sink), MMSYSERR_NOERROR);
    source->Start();
    constexpr size_t kSettle = 4, kTimed = 48;
    ASSERT_TRUE(sink.WaitForBlocks(kSettle + kTimed + 1, 12s));
    source->Close();

    // 512 frames at 11025 Hz: 46.4 ms a block, on average.
    std::vector<Clock::time_point> times = sink.BlockTimes();
    double ms = std::chrono::duration<double, std::milli>(times[kSettle + kTimed] - times[kSettle]).count() / kTimed;
    EXPECT_GT(ms, 40.0);
    EXPECT_LT(ms, 53.0);

    std::vector<uint8_t> bytes = sink.Bytes();
    bytes.erase(bytes.begin(), bytes.begin() + kSettle * kBlock);
    Tone t = Measure(Channel(bytes, f, 0), f.nSamplesPerSec);
    EXPECT_NEAR(t.hz, kToneHz, kToneHz * 0.02);
    EXPECT_NEAR(t.mean, 0, 3);
    EXPECT_GT(t.peak, 20);
}

// Voluntary context switches of this process's thread named `name` (each
// is a sleep, and a wake after it), or -1 when there is none.
long ThreadWakes(const std::string &name) {
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (!std::getline(comm, line) || line != name) continue;
        std::ifstream status(task.path() / "status");
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1;
}

// While recording goes on and nothing changes, the device's watcher sleeps:
// the server's change events and SDL's calls wake it, not a clock.  (A
// server of its own: other cases change the shared one meanwhile.)
class SdlCaptureWatch : public testing::TestWithParam<const char *> {};

TEST_P(SdlCaptureWatch, TheWatcherSleepsWhileNothingChanges) {
    SKIP_WITHOUT_PULSE_PROTOCOL();
    OwnServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    std::unique_ptr<Source> source = MakeSdlCaptureSource(GetParam(), nullptr);
    ASSERT_NE(source, nullptr);
    RecordingSink sink;
    ASSERT_EQ(source->Open(Pcm(2, 8, 11025), &sink), MMSYSERR_NOERROR);
    source->Start();
    // Past what starting to record changes on the server (its events, and
    // the question asked again a second after them).
    constexpr size_t kSettled = 108;  // two and a half seconds of stereo blocks
    ASSERT_TRUE(sink.WaitForBlocks(kSettled, 12s));
    const long before = ThreadWakes("korvane-watch");
    ASSERT_GE(before, 0);
    ASSERT_TRUE(sink.WaitForBlocks(kSettled + 86, 12s));  // two seconds more
    const long after = ThreadWakes("korvane-watch");
    source->Close();
    EXPECT_LE(after - before, 3) << "wakes of the watcher in two seconds of recording";
}

INSTANTIATE_TEST_SUITE_P(Values, SdlCaptureWatch, testing::Values("default", "monitor"),
                         [](const testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

// ---------------------------------------------------------------------------
// Sound servers that stop answering or go away.

TEST(SdlCaptureServer, OpenGivesUpOnAServerThatStopsAnsweringAndRecoversAfter) {
    SKIP_WITHOUT_PRIVATE_SERVER();
    OwnServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    std::unique_ptr<Source> source = MakeSdlCaptureSource("default", nullptr);
    ASSERT_NE(source, nullptr);
    RecordingSink sink;
    {
        TimeoutFor bound(300ms);
        ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
        Clock::time_point t0 = Clock::now();
        EXPECT_EQ(source->Open(Pcm(1, 8, 11025), &sink), MMSYSERR_NODRIVER);
        EXPECT_LT(Clock::now() - t0, 300ms + 1s);
        ASSERT_EQ(kill(server.pid(), SIGCONT), 0);
    }
    // The open that was given up on finishes now and is closed again; the
    // next one waits behind it and records.
    ASSERT_EQ(source->Open(Pcm(1, 8, 11025), &sink), MMSYSERR_NOERROR);
    source->Start();
    EXPECT_TRUE(sink.WaitForBlocks(2, 8s));
    source->Close();
}

// A daemon killed while the device records, or while it is open but
// stopped, ends in exactly one Suspended() soon after (`default` waits for
// the server; this sink counts it as a loss), and nothing after it while
// the server stays away.
class SdlCaptureLoss : public testing::TestWithParam<bool> {};

TEST_P(SdlCaptureLoss, KillingTheServerEndsInLost) {
    SKIP_WITHOUT_PRIVATE_SERVER();
    const bool recording = GetParam();
    OwnServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    std::unique_ptr<Source> source = MakeSdlCaptureSource("default", nullptr);
    ASSERT_NE(source, nullptr);
    RecordingSink sink;
    ASSERT_EQ(source->Open(Pcm(1, 8, 11025), &sink), MMSYSERR_NOERROR);
    source->Start();
    ASSERT_TRUE(sink.WaitForBlocks(1, 8s));
    if (!recording) source->Stop();

    ASSERT_EQ(kill(server.pid(), SIGKILL), 0);
    Clock::time_point killed = Clock::now();
    std::optional<Clock::time_point> lost = sink.WaitForLost(5s);
    ASSERT_TRUE(lost.has_value());
    EXPECT_LT(*lost - killed, 2s);
    source->Start();  // harmless now
    std::this_thread::sleep_for(300ms);
    source->Close();
    EXPECT_EQ(sink.LostCalls(), 1);
    EXPECT_FALSE(sink.DeliveredAfterLost());
    // SDL goes on calling a failed device's callback with silence to keep
    // time; none of that reaches the sink as if recorded (the sine never
    // rests on 0x80 for long).
    std::vector<uint8_t> bytes = sink.Bytes();
    size_t run = 0, longest = 0;
    for (uint8_t b : bytes) longest = std::max(longest, run = b == 0x80 ? run + 1 : 0);
    EXPECT_LT(longest, 64u) << "of " << bytes.size() << " bytes";
    // With the server gone the device opens no more, and says so at once.
    Clock::time_point t0 = Clock::now();
    EXPECT_EQ(source->Open(Pcm(1, 8, 11025), &sink), MMSYSERR_NODRIVER);
    EXPECT_LT(Clock::now() - t0, SdlAudioTimeout());
}

INSTANTIATE_TEST_SUITE_P(States, SdlCaptureLoss, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "Recording" : "Stopped"; });

// A server that is not there, or that takes the connection and never says
// anything: making a source gives up within the bound and says why (for
// `default` the platform shows that beside its demo signal): the server did
// not answer in time, or could not be reached.  Needs no private daemon.
struct SilentCase {
    const char *name;
    bool listening;    // a socket that takes connections, else none at all
    const char *says;  // in every error
};
void PrintTo(const SilentCase &c, std::ostream *os) { *os << c.name; }

class SdlCaptureSilent : public testing::TestWithParam<SilentCase> {};

TEST_P(SdlCaptureSilent, MakingASourceGivesUpWithinTheBound) {
    char dir[] = "/tmp/korvane-silent.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/native";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    if (GetParam().listening) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(fd, 8), 0);  // and never accept
    }
    {
        ScopedEnv server("PULSE_SERVER", "unix:" + path);
        ScopedEnv driver("SDL_AUDIODRIVER", std::string("pulseaudio"));  // not another that answers
        TimeoutFor bound(300ms);
        for (const char *value : {"default", "monitor"}) {
            std::string error = "stale";
            Clock::time_point t0 = Clock::now();
            EXPECT_EQ(MakeSdlCaptureSource(value, &error), nullptr) << value;
            EXPECT_LT(Clock::now() - t0, 300ms + 1s) << value;
            EXPECT_NE(error.find(GetParam().says), std::string::npos) << value << ": " << error;
            if (GetParam().listening) {  // a server is there: it did not answer, whatever devices it has
                EXPECT_EQ(error.find("no capture device"), std::string::npos) << value << ": " << error;
            }
        }
        std::string why;
        EXPECT_TRUE(ListCaptureDevices(&why).empty());
        EXPECT_NE(why.find(GetParam().says), std::string::npos) << why;
        // Hanging up lets the stuck connection fail, so later cases in this
        // process find SDL free again.
        close(fd);
        unlink(path.c_str());
        SetSdlAudioTimeout(10s);
        ListCaptureDevices();
    }
    rmdir(dir);
}

INSTANTIATE_TEST_SUITE_P(Servers, SdlCaptureSilent,
                         testing::Values(SilentCase{"Missing", false, "could not be started"},
                                         SilentCase{"NeverAnswers", true, "did not answer within 300 ms"}),
                         [](const testing::TestParamInfo<SilentCase> &i) { return i.param.name; });

// ---------------------------------------------------------------------------
// Outputs that change or go away under `monitor`, on a server of the case's
// own (the cases change its default output).  A second null sink,
// Korvane-Other, plays 1200 Hz; Korvane-Null nothing.

struct FollowCase {
    const char *label;
    const char *value;
    bool other_first;       // Korvane-Other is the default output at the start
    const char *change;     // what pactl does once recording runs
    const char *then_name;  // the capabilities' name after it; nullptr: lost
    double then_hz;         // what is recorded after it; 0: not checked (the
                            // server may move or end the player's stream)
};
void PrintTo(const FollowCase &c, std::ostream *os) { *os << c.label; }

class SdlCaptureFollow : public testing::TestWithParam<FollowCase> {};

TEST_P(SdlCaptureFollow, MonitorFollowsTheDefaultOutputANamedOneIsLostUntilBack) {
    SKIP_WITHOUT_PULSE_PROTOCOL();
    const FollowCase &c = GetParam();
    OwnServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    int status = 0;
    std::string out = Pactl("load-module module-null-sink sink_name=korvane_other "
                            "sink_properties=device.description=Korvane-Other", &status);
    ASSERT_EQ(status, 0) << out;
    const std::string other_module = out.substr(0, out.find('\n'));
    // PipeWire's service may answer before the sink is there to play into.
    for (Clock::time_point until = Clock::now() + 3s;
         Pactl("list short sinks", &status).find("korvane_other") == std::string::npos && Clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    if (c.other_first) {
        out = Pactl("set-default-sink korvane_other", &status);
        ASSERT_EQ(status, 0) << out;
    }
    Player tone("korvane_other", 1200);
    ASSERT_TRUE(tone.ok());

    std::string error;
    std::unique_ptr<Source> source = MakeSdlCaptureSource(c.value, &error);
    ASSERT_NE(source, nullptr) << error;
    const std::string first_name = source->Capabilities().name;
    const WAVEFORMATEX f = Pcm(1, 8, 11025);
    RecordingSink sink;
    ASSERT_EQ(source->Open(f, &sink), MMSYSERR_NOERROR);
    source->Start();
    ASSERT_TRUE(sink.WaitForBlocks(4, 8s));

    const std::string change = std::string(c.change) == "unload" ? "unload-module " + other_module : c.change;
    out = Pactl(change, &status);
    ASSERT_EQ(status, 0) << change << ": " << out;
    if (!c.then_name) {
        // A named device stays that device: lost, and recorded again once
        // a device of that name is there again (plugged in again).
        EXPECT_TRUE(sink.WaitForLost(5s).has_value());
        std::this_thread::sleep_for(700ms);
        EXPECT_FALSE(sink.DeliveredAfterLost());
        out = Pactl(
            "load-module module-null-sink sink_name=korvane_other "
            "sink_properties=device.description=Korvane-Other",
            &status);
        ASSERT_EQ(status, 0) << out;
        const std::string again_module = out.substr(0, out.find('\n'));
        Player again("korvane_other", 1200);
        EXPECT_TRUE(sink.WaitForRestored(5s)) << "the device of that name is back";
        const size_t back_at = sink.Bytes().size();
        EXPECT_TRUE(sink.WaitForBlocks(back_at / kBlock + 8, 8s));
        source->Close();
        Pactl("unload-module " + again_module, &status);
        EXPECT_EQ(sink.LostCalls(), 1);
        EXPECT_FALSE(sink.DeliveredAfterLost());
        EXPECT_EQ(source->Capabilities().name, first_name);
        return;
    }
    Clock::time_point until = Clock::now() + 5s;
    while (source->Capabilities().name != c.then_name && Clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(source->Capabilities().name, c.then_name) << "was " << first_name;
    // Recording goes on from the new monitor, without a loss.
    const size_t moved_at = sink.Bytes().size();
    ASSERT_TRUE(sink.WaitForBlocks(moved_at / kBlock + 24, 8s));
    source->Close();
    EXPECT_EQ(sink.LostCalls(), 0);
    if (c.then_hz == 0) return;
    std::vector<uint8_t> bytes = sink.Bytes();
    bytes.erase(bytes.begin(), bytes.begin() + moved_at + 4 * kBlock);
    Tone t = Measure(Channel(bytes, f, 0), f.nSamplesPerSec);
    EXPECT_NEAR(t.hz, c.then_hz, c.then_hz * 0.03);
    EXPECT_GT(t.peak, 20);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SdlCaptureFollow,
    testing::Values(FollowCase{"DefaultOutputChanges", "monitor", false, "set-default-sink korvane_other",
                               "Monitor of Korvane-Other", 1200},
                    FollowCase{"WatchedOutputGoesAway", "monitor", true, "unload", "Monitor of Korvane-Null", 0},
                    FollowCase{"NamedMonitorGoesAway", "device:Monitor of Korvane-Other", false, "unload", nullptr, 0}),
    [](const testing::TestParamInfo<FollowCase> &i) { return i.param.label; });

// ---------------------------------------------------------------------------
// SDL's audio driver.

// Where the user chose none, the first of pulseaudio, pipewire and alsa that
// sees a capture device: a PipeWire without its PulseAudio service is
// recorded through SDL's pipewire driver, not ALSA's, which sees nothing.
TEST(SdlCaptureDriver, UnchosenIsTheFirstThatSeesACaptureDevice) {
    SKIP_WITHOUT_PRIVATE_SERVER();
    ScopedEnv unchosen("SDL_AUDIODRIVER", std::nullopt);
    std::vector<std::string> names = ListCaptureDevices();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), kSineName);
    const bool monitors = std::find(names.begin(), names.end(), kMonitorName) != names.end();
    EXPECT_EQ(monitors, ServerSpeaksPulse());  // only the PulseAudio protocol lists them
    std::unique_ptr<Source> source = MakeSdlCaptureSource("default", nullptr);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Capabilities().name, kSineName);
    RecordingSink sink;
    const WAVEFORMATEX f = Pcm(1, 8, 11025);
    ASSERT_EQ(source->Open(f, &sink), MMSYSERR_NOERROR);
    source->Start();
    ASSERT_TRUE(sink.WaitForBlocks(8, 8s));
    source->Close();
    std::vector<uint8_t> bytes = sink.Bytes();
    bytes.erase(bytes.begin(), bytes.begin() + 2 * kBlock);
    EXPECT_NEAR(Measure(Channel(bytes, f, 0), f.nSamplesPerSec).hz, kSineHz, kSineHz * 0.02);
}

// SDL's pipewire driver lists no monitors: `monitor` says so, and what
// records them, not that no sound server runs.
TEST(SdlCaptureDriver, PipewireDriverSaysItListsNoMonitors) {
    SKIP_WITHOUT_PRIVATE_SERVER();
    if (Server() == "pulseaudio") GTEST_SKIP() << "a PipeWire server's case";
    ScopedEnv driver("SDL_AUDIODRIVER", std::string("pipewire"));
    std::string error;
    EXPECT_EQ(MakeSdlCaptureSource("monitor", &error), nullptr);
    EXPECT_NE(error.find("pipewire driver lists no monitors"), std::string::npos) << error;
    EXPECT_NE(error.find("pipewire-pulse"), std::string::npos) << error;
    EXPECT_EQ(error.find("whether one runs"), std::string::npos) << error;
    EXPECT_NE(MakeSdlCaptureSource("default", nullptr), nullptr);  // its inputs it lists
}

}  // namespace
