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
//   BM_SdlDoneDelay/SOURCE: the program's recording (8-bit mono 11025, one
//     512-byte block, three kept queued) through waveIn from `default` (the
//     daemon's sine source) or `monitor`; from the moment SDL hands winshim
//     the bytes that complete a block to a thread polling the block's done
//     bit (acquire loads, as the program does) seeing it: median and 99th
//     percentile.  SDL calls back with 512 bytes at a time (one block: 512
//     frames of 8-bit mono, 46 ms at 11025 Hz; 256 of stereo, 23 ms), so a
//     block's last sample is at most one callback old when it reaches
//     winshim; how old depends on the server.
//
// Every benchmark skips when the daemon is not reachable.
#include "backend/sdl/audio_capture.h"
#include "winmm/sources.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>
#include "tests/support/wave_format.h"

namespace {

using Clock = std::chrono::steady_clock;

using test_support::Pcm;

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

std::unique_ptr<winshim::winmm::Source> SourceOrSkip(benchmark::State &state, const char *value) {
    if (!std::getenv("PULSE_SERVER")) {
        state.SkipWithError("no private sound server (make bench-audio starts one)");
        return nullptr;
    }
    std::string error;
    auto source = winshim::sdl::MakeSdlCaptureSource(value, &error);
    if (!source) state.SkipWithError((std::string("cannot record from ") + value + ": " + error).c_str());
    return source;
}

std::unique_ptr<winshim::winmm::Source> MonitorOrSkip(benchmark::State &state) {
    return SourceOrSkip(state, "monitor");
}

void BM_SdlCapture(benchmark::State &state) {
    const WAVEFORMATEX f = Pcm(static_cast<WORD>(state.range(1)), static_cast<WORD>(state.range(2)),
                               static_cast<DWORD>(state.range(0)));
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
        if (source->Open(Pcm(1, 8, 11025), &sink) != MMSYSERR_NOERROR) {
            state.SkipWithError("the monitor would not open");
            break;
        }
        source->Close();
    }
}
BENCHMARK(BM_SdlOpenClose)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// Stands between the SDL source and the device: notes, for each of the
// blocks it is told of, when the delivery that completed it reached winshim.
// A block completes inside the device's Deliver, so a done bit that was
// clear before a delivery and is set after it was set by that delivery.
class StampedSource final : public winshim::winmm::Source, winshim::winmm::Sink {
public:
    static constexpr int kBlocks = 3;

    StampedSource(std::unique_ptr<winshim::winmm::Source> inner, WAVEHDR *const (&headers)[kBlocks])
        : inner_(std::move(inner)) {
        for (int i = 0; i < kBlocks; ++i) headers_[i] = headers[i];
    }
    winshim::winmm::Caps Capabilities() override { return inner_->Capabilities(); }
    bool Supports(const WAVEFORMATEX &format) override { return inner_->Supports(format); }
    MMRESULT Open(const WAVEFORMATEX &format, winshim::winmm::Sink *sink) override {
        device_ = sink;
        return inner_->Open(format, this);
    }
    void Start() override { inner_->Start(); }
    void Stop() override { inner_->Stop(); }
    void Close() override { inner_->Close(); }

    void Deliver(const uint8_t *bytes, size_t count) override {
        const int64_t arrived = Clock::now().time_since_epoch().count();
        bool before[kBlocks];
        for (int i = 0; i < kBlocks; ++i) before[i] = Done(*headers_[i]);
        device_->Deliver(bytes, count);
        for (int i = 0; i < kBlocks; ++i) {
            if (before[i] || !Done(*headers_[i])) continue;
            arrival_[i].store(arrived, std::memory_order_relaxed);
            completions_[i].fetch_add(1, std::memory_order_release);
        }
    }
    void Lost() override { device_->Lost(); }

    static bool Done(WAVEHDR &h) { return test_support::AcquireFlags(h) & WHDR_DONE; }
    uint64_t Completions(int i) const { return completions_[i].load(std::memory_order_acquire); }
    Clock::time_point Arrival(int i) const {
        return Clock::time_point(Clock::duration(arrival_[i].load(std::memory_order_relaxed)));
    }

private:
    std::unique_ptr<winshim::winmm::Source> inner_;
    winshim::winmm::Sink *device_ = nullptr;
    WAVEHDR *headers_[kBlocks];
    std::atomic<int64_t> arrival_[kBlocks]{};
    std::atomic<uint64_t> completions_[kBlocks]{};
};

void BM_SdlDoneDelay(benchmark::State &state) {
    constexpr int kQueued = StampedSource::kBlocks;
    constexpr DWORD kBlock = 512;
    // 200 blocks, 9.3 s of audio; the sine source comes in 2-second bursts,
    // of which three queued blocks take only part, so it gets 12 s instead.
    constexpr size_t kRecord = 200;
    const char *value = state.range(0) == 0 ? "default" : "monitor";
    auto inner = SourceOrSkip(state, value);
    if (!inner) return;
    struct Block {
        uint8_t bytes[kBlock];
        alignas(8) WAVEHDR header;
    };
    std::vector<Block> blocks(kQueued);
    WAVEHDR *const headers[kQueued] = {&blocks[0].header, &blocks[1].header, &blocks[2].header};
    auto owned = std::make_unique<StampedSource>(std::move(inner), headers);
    StampedSource *stamped = owned.get();
    winshim::winmm::InstallSource(std::move(owned));

    const WAVEFORMATEX f = Pcm(1, 8, 11025);
    std::vector<double> delays;
    size_t unmatched = 0;
    for (auto _ : state) {
        HWAVEIN h = nullptr;
        if (waveInOpen(&h, 0, &f, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
            state.SkipWithError("waveInOpen failed");
            break;
        }
        uint64_t seen_completions[kQueued];
        for (int i = 0; i < kQueued; ++i) {
            Block &b = blocks[i];
            b.header = WAVEHDR{};
            b.header.lpData = reinterpret_cast<LPSTR>(b.bytes);
            b.header.dwBufferLength = kBlock;
            waveInPrepareHeader(h, &b.header, sizeof b.header);
            waveInAddBuffer(h, &b.header, sizeof b.header);
            seen_completions[i] = stamped->Completions(i);
        }
        waveInStart(h);
        const Clock::time_point give_up = Clock::now() + std::chrono::seconds(12);
        for (size_t k = 0; k < kRecord && Clock::now() < give_up; ++k) {
            const int i = static_cast<int>(k % kQueued);
            WAVEHDR &header = blocks[i].header;
            while (!StampedSource::Done(header) && Clock::now() < give_up) __builtin_ia32_pause();
            const Clock::time_point seen = Clock::now();
            // The stamp follows the done bit by a few instructions; a block
            // re-queued while a delivery was under way leaves none.
            const Clock::time_point wait_stamp = seen + std::chrono::microseconds(20);
            while (stamped->Completions(i) == seen_completions[i] && Clock::now() < wait_stamp)
                __builtin_ia32_pause();
            if (stamped->Completions(i) == seen_completions[i] + 1) {
                delays.push_back(std::chrono::duration<double, std::micro>(seen - stamped->Arrival(i)).count());
            } else {
                ++unmatched;
            }
            seen_completions[i] = stamped->Completions(i);
            waveInAddBuffer(h, &header, sizeof header);
        }
        waveInReset(h);
        for (Block &b : blocks) waveInUnprepareHeader(h, &b.header, sizeof b.header);
        waveInClose(h);
    }
    winshim::winmm::InstallSource(nullptr);
    if (delays.empty()) {
        state.SkipWithError("no block was recorded");
        return;
    }
    std::sort(delays.begin(), delays.end());
    auto at = [&](double q) { return delays[std::min(delays.size() - 1, static_cast<size_t>(q * delays.size()))]; };
    state.counters["done_delay_median_us"] = at(0.5);
    state.counters["done_delay_p99_us"] = at(0.99);
    state.counters["blocks"] = static_cast<double>(delays.size());
    state.counters["unmatched"] = static_cast<double>(unmatched);
    state.SetLabel(value);
}
BENCHMARK(BM_SdlDoneDelay)->ArgName("source")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace
