// One application's sound alone (app:NAME) and the applications playing
// now, against the private sound server of `make test-audio` (PulseAudio,
// or PipeWire's PulseAudio service): players of our own, paplay with an
// application name of the test's choosing, into a null sink of the test's
// own; and default and device:NAME through the server's protocol, on the
// shared server or, where a case changes the server's defaults, on one of
// its own.
#include <gtest/gtest.h>
#include <windows.h>
#include <mmsystem.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "backend/pulse/app_capture.h"
#include "backend/pulse/capture.h"
#include "tests/support/own_server.h"
#include "tests/support/reset.h"
#include "tests/support/wave_format.h"
#include "winmm/sources.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace pulse = winshim::pulse;

bool ServerThere() {
    const char *server = std::getenv("PULSE_SERVER");
    return server && *server && std::system("pactl info >/dev/null 2>&1") == 0;
}

#define SKIP_WITHOUT_SERVER() \
    if (!ServerThere()) GTEST_SKIP() << "no private sound server speaking the PulseAudio protocol (make test-audio)"

// A null sink of a test's own, so that what it plays reaches no other
// test recording the server's own null sink meanwhile.
class OwnSink {
public:
    explicit OwnSink(const std::string &suffix = "") : name_("korvane_app_" + std::to_string(::getpid()) + suffix) {
        const std::string load = "pactl load-module module-null-sink sink_name=" + name_;
        std::FILE *p = ::popen(load.c_str(), "r");
        if (p && std::fscanf(p, "%d", &module_) != 1) module_ = -1;
        if (p) ::pclose(p);
    }
    ~OwnSink() {
        // Nothing to do when it fails: the private server goes with the run.
        if (module_ >= 0 && std::system(("pactl unload-module " + std::to_string(module_)).c_str()) != 0) {
        }
    }
    bool ok() const { return module_ >= 0; }
    const std::string &name() const { return name_; }

private:
    std::string name_;
    int module_ = -1;
};

// A tone played into a sink by paplay, under an application name.
class Player {
public:
    Player(const OwnSink &sink, const std::string &app, int hz) : Player(sink.name(), app, hz) {}
    Player(const std::string &sink, const std::string &app, int hz) {
        path_ = "/tmp/korvane-app-" + std::to_string(::getpid()) + "-" + std::to_string(hz) + ".wav";
        const std::string make = "sox -q -n -r 11025 -c 1 -b 16 " + path_ + " synth 60 sine " + std::to_string(hz) +
                                 " vol 0.5";
        if (std::system(make.c_str()) != 0) return;
        const std::string play = "paplay --property=application.name=" + app + " --device=" + sink + " " + path_ +
                                 " >/dev/null 2>&1 & echo $!";
        std::FILE *p = ::popen(play.c_str(), "r");
        if (!p) return;
        if (std::fscanf(p, "%d", &pid_) != 1) pid_ = -1;
        ::pclose(p);
    }
    ~Player() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        std::remove(path_.c_str());
    }
    bool ok() const { return pid_ > 0; }

private:
    std::string path_;
    int pid_ = -1;
};

// Waits until `app` is among the applications playing.
bool WaitPlaying(const std::string &app) {
    for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
        const auto apps = pulse::ListPlayingApps();
        if (std::find(apps.begin(), apps.end(), app) != apps.end()) return true;
    }
    return false;
}

class Keeper final : public winshim::winmm::Sink {
public:
    void Suspended() override { Lost(); }
    void Restored() override {
        std::lock_guard<std::mutex> hold(mu_);
        ++restored_;
    }
    void Lost() override {
        std::lock_guard<std::mutex> hold(mu_);
        ++lost_;
    }
    int LostCount() {
        std::lock_guard<std::mutex> hold(mu_);
        return lost_;
    }
    int RestoredCount() {
        std::lock_guard<std::mutex> hold(mu_);
        return restored_;
    }
    void Deliver(const uint8_t *bytes, size_t count) override {
        std::lock_guard<std::mutex> hold(mu_);
        bytes_.insert(bytes_.end(), bytes, bytes + count);
        cv_.notify_all();
    }
    std::vector<uint8_t> WaitFor(size_t count, Clock::duration limit) {
        std::unique_lock<std::mutex> hold(mu_);
        cv_.wait_for(hold, limit, [&] { return bytes_.size() >= count; });
        return bytes_;
    }
    size_t Size() {
        std::lock_guard<std::mutex> hold(mu_);
        return bytes_.size();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<uint8_t> bytes_;
    int lost_ = 0;
    int restored_ = 0;
};

// Polls a polled source, as the device does, until `done` or `limit`.
template <class Done>
bool PollUntil(winshim::winmm::Source *source, Clock::duration limit, Done done) {
    for (auto until = Clock::now() + limit; Clock::now() < until;) {
        source->Poll();
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// 16-bit mono from byte `from` (a sample's first): rising zero crossings a
// second, and the peak.
std::pair<double, int> ToneOf(const std::vector<uint8_t> &bytes, size_t from) {
    from &= ~size_t{1};
    int crossings = 0, peak = 0;
    int16_t last = 0;
    size_t n = 0;
    for (size_t i = from; i + 1 < bytes.size(); i += 2, ++n) {
        const int16_t v = static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8);
        if (last < -500 && v >= 0) ++crossings;
        if (v < -500 || v >= 0) last = v;
        peak = std::max(peak, std::abs(int(v)));
    }
    return {n ? crossings * 11025.0 / double(n) : 0.0, peak};
}

// 16-bit mono from byte `from`: the amplitude of the component at `hz`.
double Amplitude(const std::vector<uint8_t> &bytes, size_t from, double hz) {
    from &= ~size_t{1};
    double re = 0, im = 0;
    size_t n = 0;
    for (size_t i = from; i + 1 < bytes.size(); i += 2, ++n) {
        const double v = static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8);
        re += v * std::cos(2 * M_PI * hz * double(n) / 11025);
        im -= v * std::sin(2 * M_PI * hz * double(n) / 11025);
    }
    return n ? 2 * std::hypot(re, im) / double(n) : 0;
}

TEST(PulseApps, ListsTheApplicationsPlayingNowEachOnce) {
    SKIP_WITHOUT_SERVER();
    OwnSink out;
    ASSERT_TRUE(out.ok());
    Player a(out, "Korvane-List-A", 300), b(out, "Korvane-List-B", 500), b2(out, "Korvane-List-B", 700);
    ASSERT_TRUE(a.ok() && b.ok() && b2.ok());
    ASSERT_TRUE(WaitPlaying("Korvane-List-A"));
    ASSERT_TRUE(WaitPlaying("Korvane-List-B"));
    const auto apps = pulse::ListPlayingApps();
    EXPECT_EQ(std::count(apps.begin(), apps.end(), "Korvane-List-B"), 1);
}

// Two applications play into the same output at once; `app:` in another
// case records the one named, alone.
TEST(PulseApps, RecordsOneApplicationAlone) {
    SKIP_WITHOUT_SERVER();
    OwnSink out;
    ASSERT_TRUE(out.ok());
    Player wanted(out, "Korvane-Wanted", 1200), other(out, "Korvane-Other", 300);
    ASSERT_TRUE(wanted.ok() && other.ok());
    ASSERT_TRUE(WaitPlaying("Korvane-Wanted"));
    std::string error;
    auto source = pulse::MakeAppSource("korvane-WANTED", &error);
    ASSERT_NE(source, nullptr) << error;
    EXPECT_EQ(source->Capabilities().name, "korvane-WANTED");
    Keeper sink;
    ASSERT_EQ(source->Open(test_support::Pcm(1, 16, 11025), &sink), MMSYSERR_NOERROR);
    EXPECT_TRUE(source->Polled());
    PollUntil(source.get(), 6s, [&] { return sink.Size() >= 11025 * 2 * 3 / 2; });
    source->Close();
    const auto bytes = sink.WaitFor(0, 0s);
    ASSERT_GE(bytes.size(), 11025u * 2);
    const auto [hz, peak] = ToneOf(bytes, 11025 * 2 / 2);  // after the first half second
    EXPECT_NEAR(hz, 1200, 40) << "the named application's tone";
    EXPECT_GT(peak, 5000);
    EXPECT_LT(Amplitude(bytes, 11025, 300), Amplitude(bytes, 11025, 1200) / 50) << "none of the other's 300 Hz";
}

// Before the application plays, silence at the rate; once it plays, its
// sound.
TEST(PulseApps, SilenceWhileItPlaysNothingThenItsSound) {
    SKIP_WITHOUT_SERVER();
    std::string error;
    auto source = pulse::MakeAppSource("Korvane-Later", &error);
    ASSERT_NE(source, nullptr) << error;
    Keeper sink;
    const auto start = Clock::now();
    ASSERT_EQ(source->Open(test_support::Pcm(1, 16, 11025), &sink), MMSYSERR_NOERROR);
    PollUntil(source.get(), 1s, [] { return false; });
    const auto quiet = sink.WaitFor(0, 0s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_NEAR(double(quiet.size()) / (11025 * 2), seconds, 0.2) << "silence at the rate";
    EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](uint8_t b) { return b == 0; }));
    OwnSink out;
    ASSERT_TRUE(out.ok());
    Player later(out, "Korvane-Later", 800);
    ASSERT_TRUE(later.ok());
    const size_t at = quiet.size();
    PollUntil(source.get(), 8s, [&] { return sink.Size() >= at + 11025 * 2 * 3; });
    source->Close();
    const auto bytes = sink.WaitFor(0, 0s);
    const auto [hz, peak] = ToneOf(bytes, bytes.size() - 11025 * 2);  // the last second
    EXPECT_NEAR(hz, 800, 30);
    EXPECT_GT(peak, 5000);
}

// One application plays two tones through two streams at once (two tabs,
// a player and its notification sound): both are recorded, mixed, at the
// rate of one; another application's sound is not; when one of its
// streams stops, the other goes on.
TEST(PulseApps, RecordsAllTheStreamsOfTheApplicationMixed) {
    SKIP_WITHOUT_SERVER();
    OwnSink out;
    ASSERT_TRUE(out.ok());
    std::optional<Player> low(std::in_place, out, "Korvane-Both", 500);
    Player high(out, "Korvane-Both", 1500), other(out, "Korvane-Elsewhere", 300);
    ASSERT_TRUE(low->ok() && high.ok() && other.ok());
    ASSERT_TRUE(WaitPlaying("Korvane-Both"));
    std::this_thread::sleep_for(200ms);  // both of its streams under way
    std::string error;
    auto source = pulse::MakeAppSource("Korvane-Both", &error);
    ASSERT_NE(source, nullptr) << error;
    Keeper sink;
    ASSERT_EQ(source->Open(test_support::Pcm(1, 16, 11025), &sink), MMSYSERR_NOERROR);
    // (The server takes a moment before a new monitor stream's first sound.)
    ASSERT_TRUE(PollUntil(source.get(), 8s, [&] { return sink.Size() >= 11025; }));
    const auto start = Clock::now();
    const size_t first = sink.Size();
    PollUntil(source.get(), 2s, [] { return false; });
    const auto both = sink.WaitFor(0, 0s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_NEAR(double(both.size() - first) / (11025 * 2), seconds, 0.25) << "the rate of one stream, not of two";
    ASSERT_GE(both.size(), 11025u * 2 * 2);
    const size_t from = both.size() - 11025 * 2;  // the last second
    const double a500 = Amplitude(both, from, 500), a1500 = Amplitude(both, from, 1500);
    EXPECT_GT(a500, 4000) << "the 500 Hz stream, at its own pitch";
    EXPECT_GT(a1500, 4000) << "the 1500 Hz stream, at its own pitch";
    EXPECT_LT(Amplitude(both, from, 1000), a500 / 20) << "neither played at twice its speed";
    EXPECT_LT(Amplitude(both, from, 3000), a1500 / 20) << "neither played at twice its speed";
    EXPECT_LT(Amplitude(both, from, 300), a500 / 20) << "none of the other application's 300 Hz";

    low.reset();  // one of its streams stops
    const size_t at = both.size();
    PollUntil(source.get(), 8s, [&] { return sink.Size() >= at + 11025 * 2 * 2; });
    source->Close();
    const auto after = sink.WaitFor(0, 0s);
    ASSERT_GE(after.size(), at + 11025u * 2 * 2) << "the other goes on";
    const size_t last = after.size() - 11025 * 2;
    EXPECT_GT(Amplitude(after, last, 1500), 4000);
    EXPECT_LT(Amplitude(after, last, 500), Amplitude(after, last, 1500) / 20) << "the stopped one is gone";
}

// The server's index of a sink, or of the sink input playing into it:
// pactl's short lists, "index<TAB>name..." and "index<TAB>sink...".
std::string IndexIn(const std::string &list, const std::string &second) {
    std::FILE *p = ::popen(("pactl list short " + list).c_str(), "r");
    if (!p) return "";
    char line[1024];
    std::string found;
    while (found.empty() && std::fgets(line, sizeof line, p)) {
        const std::string l = line;
        const size_t tab = l.find('\t');
        if (tab == std::string::npos) continue;
        const size_t end = l.find_first_of("\t\n", tab + 1);
        if (l.substr(tab + 1, end - tab - 1) == second) found = l.substr(0, tab);
    }
    ::pclose(p);
    return found;
}

// One of the application's streams moves to another output: it is
// followed there.
TEST(PulseApps, FollowsAStreamMovedToAnotherOutput) {
    SKIP_WITHOUT_SERVER();
    OwnSink first("_a"), second("_b");
    ASSERT_TRUE(first.ok() && second.ok());
    Player player(first, "Korvane-Moving", 700);
    ASSERT_TRUE(player.ok());
    ASSERT_TRUE(WaitPlaying("Korvane-Moving"));
    std::string error;
    auto source = pulse::MakeAppSource("Korvane-Moving", &error);
    ASSERT_NE(source, nullptr) << error;
    Keeper sink;
    ASSERT_EQ(source->Open(test_support::Pcm(1, 16, 11025), &sink), MMSYSERR_NOERROR);
    ASSERT_TRUE(PollUntil(source.get(), 8s, [&] { return sink.Size() >= 11025; }));
    const std::string input = IndexIn("sink-inputs", IndexIn("sinks", first.name()));
    ASSERT_FALSE(input.empty());
    ASSERT_EQ(std::system(("pactl move-sink-input " + input + " " + second.name()).c_str()), 0);
    const size_t at = sink.Size();
    PollUntil(source.get(), 8s, [&] { return sink.Size() >= at + 11025 * 2 * 2; });
    source->Close();
    const auto bytes = sink.WaitFor(0, 0s);
    ASSERT_GE(bytes.size(), at + 11025u * 2 * 2);
    EXPECT_GT(Amplitude(bytes, bytes.size() - 11025 * 2, 700), 4000) << "its sound, from the other output";
}

// `default` through the server's protocol: the sine source, named as the
// server describes it.
TEST(PulseCapture, DefaultRecordsTheServersDefaultInput) {
    SKIP_WITHOUT_SERVER();
    std::string error;
    auto source = pulse::MakeCaptureSource("default", &error);
    ASSERT_NE(source, nullptr) << error;
    EXPECT_TRUE(source->Polled());
    EXPECT_EQ(source->Capabilities().name, "Korvane-Sine");
    Keeper sink;
    ASSERT_EQ(source->Open(test_support::Pcm(1, 16, 11025), &sink), MMSYSERR_NOERROR);
    // (The server's sine source hands its sound over in bursts of up to a
    // second: the device smooths them, not the source.)
    ASSERT_TRUE(PollUntil(source.get(), 8s, [&] { return sink.Size() >= 11025 * 2 * 2; }));
    source->Close();
    const auto bytes = sink.WaitFor(0, 0s);
    const auto [hz, peak] = ToneOf(bytes, bytes.size() / 2);
    EXPECT_NEAR(hz, 440, 15);
    EXPECT_GT(peak, 1000);
}

// A sink with room for `hold` bytes, taken away at `rate` bytes a second
// from the first arrival, as the device records what waits: Offer takes
// what fits, Deliver drops what does not (a writer that cannot be held
// back), and both count it.
class RoomSink final : public winshim::winmm::Sink {
public:
    RoomSink(size_t hold, double rate) : hold_(hold), rate_(rate) {}
    void Deliver(const uint8_t *bytes, size_t count) override { dropped_ += count - Offer(bytes, count); }
    size_t Offer(const uint8_t *, size_t count) override {
        const auto now = Clock::now();
        if (taken_ == 0) start_ = now;
        const double gone = std::min<double>(double(taken_),
                                             rate_ * std::chrono::duration<double>(now - start_).count());
        const size_t room = hold_ - std::min<size_t>(hold_, taken_ - size_t(gone));
        const size_t n = std::min(count, room);
        taken_ += n;
        return n;
    }
    void Lost() override {}
    size_t taken() const { return taken_; }
    size_t dropped() const { return dropped_; }

private:
    const size_t hold_;
    const double rate_;
    Clock::time_point start_;
    size_t taken_ = 0;
    size_t dropped_ = 0;
};

// The server's sine source hands over two seconds at a time, more than
// there is room for: what does not fit waits in the stream, none is lost.
TEST(PulseCapture, ASourceFarAheadIsHeldBackNotCut) {
    SKIP_WITHOUT_SERVER();
    std::string error;
    auto source = pulse::MakeCaptureSource("default", &error);
    ASSERT_NE(source, nullptr) << error;
    RoomSink sink(11025 / 2, 11025);  // half a second of 8-bit mono
    ASSERT_EQ(source->Open(test_support::Pcm(1, 8, 11025), &sink), MMSYSERR_NOERROR);
    // Past the first burst and into the second.
    PollUntil(source.get(), 3s, [] { return false; });
    source->Close();
    EXPECT_EQ(sink.dropped(), 0u);
    EXPECT_GT(sink.taken(), 11025u * 2) << "what waited was taken as room came";
}

// A named input that goes away is lost, and recorded again once one of
// that name is there again.
TEST(PulseCapture, ANamedInputIsLostUntilOneOfThatNameIsBack) {
    SKIP_WITHOUT_SERVER();
    auto load = [] {
        std::FILE *p = ::popen(
            "pactl load-module module-null-sink sink_name=korvane_gone "
            "sink_properties=device.description=Korvane-Gone",
            "r");
        int index = -1;
        if (p && std::fscanf(p, "%d", &index) != 1) index = -1;
        if (p) ::pclose(p);
        return index;
    };
    const int first = load();
    ASSERT_GE(first, 0);
    std::string error;
    std::unique_ptr<winshim::winmm::Source> source;
    for (auto until = Clock::now() + 3s; !source && Clock::now() < until; std::this_thread::sleep_for(50ms))
        source = pulse::MakeCaptureSource("device:Monitor of Korvane-Gone", &error);
    ASSERT_NE(source, nullptr) << error;
    Keeper sink;
    ASSERT_EQ(source->Open(test_support::Pcm(1, 8, 11025), &sink), MMSYSERR_NOERROR);
    ASSERT_TRUE(PollUntil(source.get(), 5s, [&] { return sink.Size() >= 2048; }));
    ASSERT_EQ(std::system(("pactl unload-module " + std::to_string(first)).c_str()), 0);
    ASSERT_TRUE(PollUntil(source.get(), 5s, [&] { return sink.LostCount() == 1; }));
    const int again = load();
    ASSERT_GE(again, 0);
    EXPECT_TRUE(PollUntil(source.get(), 5s, [&] { return sink.RestoredCount() == 1; }));
    const size_t at = sink.Size();
    EXPECT_TRUE(PollUntil(source.get(), 5s, [&] { return sink.Size() >= at + 2048; }));
    source->Close();
    EXPECT_EQ(std::system(("pactl unload-module " + std::to_string(again)).c_str()), 0);
    EXPECT_EQ(sink.LostCount(), 1);
}

// `monitor` through the server's protocol: the default output's monitor,
// named as the server describes it; a null sink's monitor runs on its
// clock whether anything plays or not.
TEST(PulseCapture, MonitorRecordsTheDefaultOutputsMonitor) {
    SKIP_WITHOUT_SERVER();
    std::string error;
    auto source = pulse::MakeCaptureSource("monitor", &error);
    ASSERT_NE(source, nullptr) << error;
    EXPECT_EQ(source->Capabilities().name, "Monitor of Korvane-Null");
    Keeper sink;
    ASSERT_EQ(source->Open(test_support::Pcm(2, 8, 11025), &sink), MMSYSERR_NOERROR);
    EXPECT_TRUE(PollUntil(source.get(), 5s, [&] { return sink.Size() >= 22050; }));
    source->Close();
}

// ---- the server's defaults changed while recording, on a server of the
// case's own: `default` follows the default input, `monitor` the default
// output, and waveInGetDevCapsA names the one recorded now.

struct FollowCase {
    const char *value;
    const char *before;  // what waveInGetDevCapsA names first
    const char *load;    // pactl load-module: the new default
    const char *play;    // a sink to play into, or null
    const char *change;  // the pactl command that makes it the default
    const char *after;   // what waveInGetDevCapsA names then
    double hz;           // what it records then
};
void PrintTo(const FollowCase &c, std::ostream *os) { *os << c.value; }

class PulseFollows : public ::testing::TestWithParam<FollowCase> {
protected:
    void SetUp() override { testing_reset::ResetAllForTests(); }
    void TearDown() override { testing_reset::ResetAllForTests(); }
};

std::string NameOfDevice0() {
    WAVEINCAPSA caps{};
    if (waveInGetDevCapsA(0, &caps, sizeof caps) != MMSYSERR_NOERROR) return "(no caps)";
    return caps.szPname;
}

TEST_P(PulseFollows, TheNewDefaultIsRecordedAndNamed) {
    const FollowCase &c = GetParam();
    SKIP_WITHOUT_SERVER();
    test_support::OwnServer own;
    ASSERT_TRUE(own.ok()) << own.error();
    ASSERT_EQ(std::system((std::string("pactl load-module ") + c.load + " >/dev/null").c_str()), 0);
    std::optional<Player> player;
    if (c.play) {
        player.emplace(c.play, "Korvane-Follow", static_cast<int>(c.hz));
        ASSERT_TRUE(player->ok());
        ASSERT_TRUE(WaitPlaying("Korvane-Follow"));
    }
    std::string error;
    auto source = pulse::MakeCaptureSource(c.value, &error);
    ASSERT_NE(source, nullptr) << error;
    winshim::winmm::InstallSource(std::move(source));
    EXPECT_EQ(NameOfDevice0(), c.before);

    WAVEFORMATEX format = test_support::Pcm(1, 16, 11025);
    HWAVEIN h = nullptr;
    ASSERT_EQ(waveInOpen(&h, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    std::vector<uint8_t> block(1024), recorded;
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(block.data());
    header.dwBufferLength = static_cast<DWORD>(block.size());
    ASSERT_EQ(waveInPrepareHeader(h, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(h, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    // Records, a block at a time handed back as soon as it is done, until
    // `bytes` more have come or `limit` has passed.
    auto record = [&](size_t bytes, Clock::duration limit) {
        const size_t until_size = recorded.size() + bytes;
        for (auto until = Clock::now() + limit; recorded.size() < until_size && Clock::now() < until;) {
            if (!(__atomic_load_n(&header.dwFlags, __ATOMIC_ACQUIRE) & WHDR_DONE)) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            recorded.insert(recorded.end(), block.begin(), block.begin() + header.dwBytesRecorded);
            if (waveInAddBuffer(h, &header, sizeof header) != MMSYSERR_NOERROR) break;
        }
        return recorded.size() >= until_size;
    };
    EXPECT_TRUE(record(11025, 5s)) << "half a second recorded before the change";

    ASSERT_EQ(std::system((std::string("pactl ") + c.change).c_str()), 0);
    // Within 5 s it records the new default, and names it.
    bool named = false;
    for (auto until = Clock::now() + 5s; !named && Clock::now() < until;) {
        record(2048, 1s);
        named = NameOfDevice0() == c.after;
    }
    EXPECT_TRUE(named) << "still named " << NameOfDevice0();
    // (What came before the change may still wait in the platform: the
    // server's sine source hands its sound over a second at a time.)
    const size_t at = recorded.size();
    EXPECT_TRUE(record(11025 * 2 * 3, 8s)) << "three seconds recorded after the change";
    const auto [hz, peak] = ToneOf(recorded, at + 11025 * 5);  // its last half second
    EXPECT_NEAR(hz, c.hz, 20) << "the new default's tone";
    EXPECT_GT(peak, 1000);

    waveInReset(h);
    waveInUnprepareHeader(h, &header, sizeof header);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    winshim::winmm::InstallSource(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Pulse, PulseFollows,
    ::testing::Values(
        // (A monitor as the new default input: PipeWire's PulseAudio
        // service has no module-sine-source.)
        FollowCase{"default", "Korvane-Sine",
                   "module-null-sink sink_name=korvane_in_b sink_properties=device.description=Korvane-In-B",
                   "korvane_in_b", "set-default-source korvane_in_b.monitor", "Monitor of Korvane-In-B", 880},
        FollowCase{"monitor", "Monitor of Korvane-Null",
                   "module-null-sink sink_name=korvane_other sink_properties=device.description=Korvane-Other",
                   "korvane_other", "set-default-sink korvane_other", "Monitor of Korvane-Other", 660}),
    [](const auto &info) { return std::string(info.param.value); });

}  // namespace
