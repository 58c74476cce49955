// Paced capture in real time, as a `file:` or `demo` source records: the
// demo signal, or a WAV file (44.1 kHz 16-bit stereo, resampled to the
// opened format), into three blocks kept queued, watched by a thread that
// polls their done bits with acquire loads, as the program's thread does.
//
// Counters:
//   pump_cpu_us_per_audio_s   CPU time of the device's pump thread (read
//                             from /proc for every thread but the poller)
//                             per second of audio recorded
//   done_delay_median_us,     from the moment a block's last byte is due
//   done_delay_p99_us         (the start of recording plus its bytes at the
//                             format's byte rate) to the poller seeing
//                             WHDR_DONE.  The start is read just before
//                             waveInStart, so the delays include the few
//                             microseconds the call takes.
#include <benchmark/benchmark.h>
#include <windows.h>
#include <mmsystem.h>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "core/clock.h"
#include "winmm/sources.h"
#include "tests/support/wave_format.h"

namespace {

namespace winmm = winshim::winmm;
namespace clk = winshim::clock;

struct Case {
    const char *label;
    WAVEFORMATEX format;
    DWORD block;
    bool from_file;  // else the demo signal
};

using test_support::Pcm;

const Case kCases[] = {
    {"demo, program format, 8-bit mono 11025, 512-byte blocks (46 ms)", Pcm(1, 8, 11025), 512, false},
    {"demo, 16-bit stereo 44100, 512-byte blocks (2.9 ms)", Pcm(2, 16, 44100), 512, false},
    {"file: 44.1 kHz stereo WAV into the program format", Pcm(1, 8, 11025), 512, true},
};

// Two seconds of a 440 Hz tone with a little noise, 44.1 kHz 16-bit stereo,
// written to a temporary file; its path.
std::string WriteToneWav() {
    constexpr uint32_t kRate = 44100, kFrames = 2 * kRate;
    std::vector<int16_t> samples(2 * kFrames);
    uint32_t noise = 1;
    for (uint32_t i = 0; i < kFrames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double tone = 12000.0 * std::sin(2 * 3.14159265358979 * 440.0 * i / kRate);
        samples[2 * i] = static_cast<int16_t>(tone + static_cast<int32_t>(noise >> 20) - 2048);
        samples[2 * i + 1] = static_cast<int16_t>(-tone);
    }
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    auto u32 = [](std::FILE *f, uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [](std::FILE *f, uint16_t v) { std::fwrite(&v, 2, 1, f); };
    char path[] = "/tmp/bench_capture_XXXXXX.wav";
    int fd = mkstemps(path, 4);
    if (fd < 0) return "";
    std::FILE *f = fdopen(fd, "wb");
    std::fwrite("RIFF", 1, 4, f);
    u32(f, 36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(f, 16);
    u16(f, 1);
    u16(f, 2);
    u32(f, kRate);
    u32(f, kRate * 4);
    u16(f, 4);
    u16(f, 16);
    std::fwrite("data", 1, 4, f);
    u32(f, data);
    std::fwrite(samples.data(), 2, samples.size(), f);
    std::fclose(f);
    return path;
}


// CPU time in nanoseconds of every thread of the process but this one.
uint64_t OtherThreadsCpuNs() {
    const long self = syscall(SYS_gettid);
    uint64_t total = 0;
    DIR *dir = opendir("/proc/self/task");
    if (!dir) return 0;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.' || std::atol(e->d_name) == self) continue;
        std::string path = std::string("/proc/self/task/") + e->d_name + "/schedstat";
        if (std::FILE *f = std::fopen(path.c_str(), "r")) {
            unsigned long long ns = 0;
            if (std::fscanf(f, "%llu", &ns) == 1) total += ns;
            std::fclose(f);
        }
    }
    closedir(dir);
    return total;
}

struct Block {
    explicit Block(DWORD length) : bytes(length) {
        header.lpData = reinterpret_cast<LPSTR>(bytes.data());
        header.dwBufferLength = length;
    }
    std::vector<uint8_t> bytes;
    alignas(8) WAVEHDR header{};
};

void BM_PacedCapture(benchmark::State &state) {
    const Case &c = kCases[state.range(0)];
    const double seconds = static_cast<double>(state.range(1));
    clk::UseReal();
    std::string wav;
    if (c.from_file) {
        wav = WriteToneWav();
        std::string error;
        auto source = winmm::MakeFileSource(wav, &error);
        if (!source) {
            state.SkipWithError(("no file source: " + error).c_str());
            return;
        }
        winmm::InstallSource(std::move(source));
    } else {
        winmm::InstallSource(winmm::MakeDemoSource());
    }
    const uint64_t rate = c.format.nAvgBytesPerSec;
    const size_t blocks = static_cast<size_t>(seconds * static_cast<double>(rate) / c.block);

    std::vector<double> delays;
    double pump_cpu_us = 0, audio_s = 0;
    for (auto _ : state) {
        HWAVEIN h = nullptr;
        if (waveInOpen(&h, 0, &c.format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
            state.SkipWithError("waveInOpen failed");
            return;
        }
        std::deque<Block> queue;
        for (int i = 0; i < 3; ++i) {
            Block &b = queue.emplace_back(c.block);
            waveInPrepareHeader(h, &b.header, sizeof b.header);
            waveInAddBuffer(h, &b.header, sizeof b.header);
        }
        const uint64_t cpu_before = OtherThreadsCpuNs();
        const uint64_t start = clk::Now();
        waveInStart(h);
        for (size_t k = 0; k < blocks; ++k) {
            Block &b = queue[k % 3];
            while (!(test_support::AcquireFlags(b.header) & WHDR_DONE)) {
                __builtin_ia32_pause();
            }
            const uint64_t seen = clk::Now();
            const uint64_t due = start + ((k + 1) * c.block * 1000000 + rate - 1) / rate;
            delays.push_back(static_cast<double>(seen) - static_cast<double>(due));
            waveInAddBuffer(h, &b.header, sizeof b.header);
        }
        pump_cpu_us += static_cast<double>(OtherThreadsCpuNs() - cpu_before) / 1000.0;
        audio_s += static_cast<double>(blocks) * c.block / static_cast<double>(rate);
        waveInReset(h);
        for (Block &b : queue) waveInUnprepareHeader(h, &b.header, sizeof b.header);
        waveInClose(h);
    }
    winmm::InstallSource(nullptr);
    if (!wav.empty()) std::remove(wav.c_str());

    std::sort(delays.begin(), delays.end());
    auto at = [&](double q) { return delays[std::min(delays.size() - 1, static_cast<size_t>(q * delays.size()))]; };
    state.counters["pump_cpu_us_per_audio_s"] = pump_cpu_us / audio_s;
    state.counters["done_delay_median_us"] = at(0.5);
    state.counters["done_delay_p99_us"] = at(0.99);
    state.counters["blocks"] = static_cast<double>(delays.size());
    state.SetLabel(c.label);
}

BENCHMARK(BM_PacedCapture)
    ->Args({0, 10})
    ->Args({1, 3})
    ->Args({2, 10})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
