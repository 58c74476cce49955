// Live capture through SDL from the private PulseAudio daemon of tests/pulse/
// (`make bench-audio` starts one), recording the null sink's monitor, which
// the daemon's clock paces in real time.
//
//   BM_SdlCapture/RATE/CHANNELS/BITS: one iteration is one second of audio.
//     The process's CPU time per iteration is what recording costs per second
//     of audio (SDL's audio thread, the PulseAudio client, the watcher).
//     Counters: the mean and largest gap between deliveries, and bytes a
//     second as delivered.
//   BM_SdlOpenClose: opening and closing the device (a connection to the
//     server each time).
//
// How long a block's last sample takes to show as WHDR_DONE depends on the
// device layer above the source; the delivery gaps bound what this layer
// adds.  Every benchmark skips when the daemon is not reachable.
#include "backend/sdl/audio_capture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

WAVEFORMATEX Pcm(DWORD rate, WORD channels, WORD bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

class CountingSink : public winshim::winmm::Sink {
public:
    void Deliver(const uint8_t *, size_t count) override {
        Clock::time_point now = Clock::now();
        std::lock_guard lock(mu_);
        bytes_ += count;
        if (timing_) times_.push_back(now);
        cv_.notify_all();
    }
    void Lost() override {
        std::lock_guard lock(mu_);
        lost_ = true;
        cv_.notify_all();
    }
    // Waits until `more` further bytes have arrived; false if the device went.
    bool WaitFor(size_t more) {
        std::unique_lock lock(mu_);
        size_t target = bytes_ + more;
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return lost_ || bytes_ >= target; });
        return !lost_ && bytes_ >= target;
    }
    void Time(bool on) {
        std::lock_guard lock(mu_);
        timing_ = on;
    }
    std::vector<Clock::time_point> Times() {
        std::lock_guard lock(mu_);
        return times_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    size_t bytes_ = 0;
    bool lost_ = false;
    bool timing_ = false;
    std::vector<Clock::time_point> times_;
};

std::unique_ptr<winshim::winmm::Source> MonitorOrSkip(benchmark::State &state) {
    if (!std::getenv("PULSE_SERVER")) {
        state.SkipWithError("no private sound server (make bench-audio starts one)");
        return nullptr;
    }
    std::string error;
    auto source = winshim::sdl::MakeSdlCaptureSource("monitor", &error);
    if (!source) state.SkipWithError(("no monitor to record: " + error).c_str());
    return source;
}

void BM_SdlCapture(benchmark::State &state) {
    const WAVEFORMATEX f = Pcm(static_cast<DWORD>(state.range(0)), static_cast<WORD>(state.range(1)),
                               static_cast<WORD>(state.range(2)));
    auto source = MonitorOrSkip(state);
    if (!source) return;
    CountingSink sink;
    if (source->Open(f, &sink) != MMSYSERR_NOERROR) {
        state.SkipWithError("the monitor would not open");
        return;
    }
    source->Start();
    // The server takes a moment to settle on the stream's latency.
    if (!sink.WaitFor(f.nAvgBytesPerSec / 2)) {
        state.SkipWithError("nothing recorded");
        return;
    }
    sink.Time(true);
    for (auto _ : state) {
        if (!sink.WaitFor(f.nAvgBytesPerSec)) {
            state.SkipWithError("the device went away");
            break;
        }
    }
    sink.Time(false);
    source->Close();

    std::vector<Clock::time_point> times = sink.Times();
    if (times.size() > 1) {
        double longest = 0;
        for (size_t i = 1; i < times.size(); ++i)
            longest = std::max(longest, std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
        double mean = std::chrono::duration<double, std::milli>(times.back() - times.front()).count() /
                      double(times.size() - 1);
        state.counters["gap_mean_ms"] = mean;
        state.counters["gap_max_ms"] = longest;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * f.nAvgBytesPerSec);
}
BENCHMARK(BM_SdlCapture)
    ->ArgNames({"rate", "ch", "bits"})
    ->Args({11025, 1, 8})
    ->Args({44100, 2, 16})
    ->Iterations(5)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_SdlOpenClose(benchmark::State &state) {
    auto source = MonitorOrSkip(state);
    if (!source) return;
    CountingSink sink;
    for (auto _ : state) {
        if (source->Open(Pcm(11025, 1, 8), &sink) != MMSYSERR_NOERROR) {
            state.SkipWithError("the monitor would not open");
            break;
        }
        source->Close();
    }
}
BENCHMARK(BM_SdlOpenClose)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
