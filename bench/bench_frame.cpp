// DrawFrame for each mode on the main window's surface, mono and stereo:
// one tick over a finished block, the block refilled with the same test
// signal each time (a 512-byte copy, a few ns of the figure).
#include <benchmark/benchmark.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "capture/capture.h"
#include "display/display.h"
#include "tests/support/display_setup.h"
#include "tests/support/fake_capture.h"

static void OpenWindowOnce() {
    static bool done = false;
    if (!done) OpenDisplayResources();
    done = true;
}

// A tone with some noise, loud enough to move every meter.
static std::vector<BYTE> TestSignal() {
    std::vector<BYTE> s(1024);
    unsigned noise = 12345;
    for (size_t i = 0; i < s.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        double v = 90.0 * std::sin(0.07 * (double)i) + (double)((noise >> 16) % 21) - 10.0;
        s[i] = (BYTE)(128 + (int)v);
    }
    return s;
}

static void BM_DrawFrame(benchmark::State &state) {
    OpenWindowOnce();
    DisplayMode = (BYTE)state.range(0);
    fake_capture::Open((int)state.range(1));
    std::vector<BYTE> signal = TestSignal();
    for (auto _ : state) {
        std::memcpy(SampleData, signal.data(), BLOCK_BYTES);
        fake_capture::MarkDone();
        DrawFrame();
        benchmark::ClobberMemory();
    }
    static const char *const names[] = {"oscilloscope", "spectrum", "folding", "sting", "bar"};
    state.SetLabel(std::string(names[state.range(0)]) + (state.range(1) ? " stereo" : " mono"));
    fake_capture::Close();
}
BENCHMARK(BM_DrawFrame)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMicrosecond);

// The same with the caches emptied before each frame, as in the running
// program, where a frame comes every 46 ms and other work runs between:
// the window's pixels and the platform's tables come from memory again.
static void BM_DrawFrameCold(benchmark::State &state) {
    OpenWindowOnce();
    DisplayMode = (BYTE)state.range(0);
    fake_capture::Open((int)state.range(1));
    std::vector<BYTE> signal = TestSignal();
    // Larger than this machine's last-level cache.
    static std::vector<unsigned> evict(64u << 20 >> 2);
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < evict.size(); i += 16) evict[i] += 1;
        std::memcpy(SampleData, signal.data(), BLOCK_BYTES);
        fake_capture::MarkDone();
        state.ResumeTiming();
        DrawFrame();
        benchmark::ClobberMemory();
    }
    static const char *const names[] = {"oscilloscope", "spectrum", "folding", "sting", "bar"};
    state.SetLabel(std::string(names[state.range(0)]) + (state.range(1) ? " stereo" : " mono") + ", cold");
    fake_capture::Close();
}
BENCHMARK(BM_DrawFrameCold)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMicrosecond)->Iterations(300);
