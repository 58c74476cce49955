// Presenting pictures through the sdl back end on an X server (make
// bench-xvfb runs it under xvfb-run): this process's CPU per 512 × 256
// frame at scale 1 and 2 (the X server's own work is not counted), its
// resident memory once the video has started and after presenting, and
// whether any OpenGL, EGL, Mesa or Vulkan library got loaded (none should:
// pictures go straight into the window surface).  Without a display it says
// so and does nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "backend/sdl/video.h"
#include "core/clock.h"

namespace {

using namespace winshim;

constexpr int kWidth = 512;
constexpr int kHeight = 256;

const backend::Backend &Sdl() { return *sdl::SdlVideoBackend(); }

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// The graphics libraries mapped into this process.
std::set<std::string> GraphicsLibraries() {
    static const char *const kNames[] = {"libGL", "libEGL", "libGLX", "libOpenGL", "mesa",
                                         "_dri.so", "libgallium", "libvulkan", "libLLVM", "libgbm"};
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> found;
    std::string line;
    while (std::getline(maps, line)) {
        size_t slash = line.rfind('/');
        if (slash == std::string::npos) continue;
        std::string file = line.substr(slash + 1);
        for (const char *name : kNames) {
            if (file.find(name) != std::string::npos) found.insert(file);
        }
    }
    return found;
}

std::string Join(const std::set<std::string> &names) {
    std::string out;
    for (const std::string &n : names) out += (out.empty() ? "" : " ") + n;
    return out.empty() ? "none" : out;
}

// What the process was linked with (Debian's SDL2 links libgbm for its
// console driver) is there from the start; what matters is what the video
// loads on top.
std::set<std::string> g_at_start;

void Report(const char *when) {
    std::set<std::string> loaded;
    for (const std::string &n : GraphicsLibraries()) {
        if (!g_at_start.count(n)) loaded.insert(n);
    }
    std::printf("%s: resident %ld kB; OpenGL/EGL/Mesa/Vulkan libraries loaded since start: %s\n", when, ResidentKb(),
                Join(loaded).c_str());
    std::fflush(stdout);
}

// Frames alternate between two pictures, as the window system presents
// only what changed: the whole window (Present), or the part a client area
// of the main window's place covers (PresentPart, when the program only drew).
void PresentFrames(benchmark::State &state, bool part) {
    const int scale = static_cast<int>(state.range(0));
    sdl::SetSdlScale(scale);
    backend::WindowInfo info;
    info.id = 1;
    info.outer = RECT{10, 10, 10 + kWidth, 10 + kHeight};
    info.client = RECT{0, 0, kWidth, kHeight};
    info.title = "bench_present";
    info.visible = true;
    info.active = true;
    Sdl().WindowCreated(info);
    std::vector<uint32_t> frames[2];
    for (int f = 0; f < 2; ++f) {
        frames[f].resize(kWidth * kHeight);
        for (int i = 0; i < kWidth * kHeight; ++i) frames[f][i] = static_cast<uint32_t>(i * 2654435761u) >> (8 * f);
    }
    backend::InputEvent ignored;
    uint64_t n = 0;
    for (auto _ : state) {
        std::vector<uint32_t> &p = frames[n & 1];
        const gdi::Surface picture{p.data(), kWidth, kHeight, kWidth};
        if (part) {
            Sdl().PresentPart(1, picture, RECT{3, 41, kWidth - 3, kHeight - 3});
        } else {
            Sdl().Present(1, picture);
        }
        // What the desktop says meanwhile (exposures) is taken now and then,
        // as the message loop would.
        if ((++n & 255) == 0) {
            while (Sdl().WaitInput(&ignored, clock::Now())) {
            }
        }
    }
    Sdl().WindowDestroyed(1);
    state.counters["frames"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    state.SetLabel("scale " + std::to_string(scale) + (part ? ", client area" : ""));
}

void BM_Present(benchmark::State &state) { PresentFrames(state, false); }
void BM_PresentPart(benchmark::State &state) { PresentFrames(state, true); }
BENCHMARK(BM_Present)->Arg(1)->Arg(2)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentPart)->Arg(1)->Arg(2)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    g_at_start = GraphicsLibraries();
    std::string error;
    if (!Sdl().Init(&error)) {
        std::printf("bench_present: skipped: %s\n", error.c_str());
        return 0;
    }
    std::printf("graphics libraries mapped from the start (linked in): %s\n", Join(g_at_start).c_str());
    Report("after the video started");
    benchmark::RunSpecifiedBenchmarks();
    Report("after presenting");
    Sdl().Shutdown();
    benchmark::Shutdown();
    return 0;
}
