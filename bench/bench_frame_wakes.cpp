// What a presented frame costs build/korvane in wakes and in instructions,
// measured in ways that do not drift with the machine's speed or load:
//
//   BM_FrameWakes/SOURCE: the program on the headless screen in real time
//     (no script), recording from the source for a few seconds.  Frames per
//     second (the block rate is 21.53 in mono and 43.07 in stereo) and the
//     voluntary context switches per presented frame, of the whole process
//     (wakes_per_frame) and of each thread (wakes_per_frame_NAME), from
//     /proc/PID/task/*/status over the steady part (from one frame to
//     another, so that the count of frames is exact).  Each voluntary switch
//     is a sleep, so a wake later: one a frame is the floor.
//   BM_FrameInstructions/SOURCE: the same program under callgrind on the
//     headless screen in virtual time, scripted; instructions per presented
//     frame, from the difference of a short and a long run (so that start-up
//     and release cancel out).  The same on every run of the same build.
//
// Frames are counted by the WINSHIM_BENCH latency and unchanged lines (one
// per block drawn; winshim/core/bench_hooks.h).  Every figure is printed, none judged.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 11025;

struct Source {
    const char *name;
    const char *kind;  // demo, file, blocks
    int channels;
};

const Source kSources[] = {
    {"demo_mono", "demo", 1},   {"demo_stereo", "demo", 2},     {"file_mono", "file", 1},
    {"file_stereo", "file", 2}, {"blocks_mono", "blocks", 1}, {"blocks_stereo", "blocks", 2},
};

std::string Dir() {
    static std::string dir = [] {
        char templ[] = "/tmp/korvane-frame-wakes.XXXXXX";
        const char *d = mkdtemp(templ);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

// build/korvane, beside this program's folder.
std::string Korvane() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "korvane";
    self[n] = 0;
    std::string path(self);
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/korvane";
}

void PutLe(std::ofstream &out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A tone (440 Hz left, 660 Hz right), ten seconds of it, as the source asks:
// a 16-bit WAV for file:, raw 8-bit frames for blocks: (enough not to run out).
std::string Setting(const Source &s) {
    if (std::string(s.kind) == "demo") return "demo";
    const bool wav = std::string(s.kind) == "file";
    const std::string path = Dir() + "/" + s.name + (wav ? ".wav" : ".raw");
    std::ofstream out(path, std::ios::binary);
    const int frames = kRate * 10;
    const int bytes_per_sample = wav ? 2 : 1;
    if (wav) {
        const uint32_t data = static_cast<uint32_t>(frames * s.channels * 2);
        out.write("RIFF", 4);
        PutLe(out, 36 + data, 4);
        out.write("WAVEfmt ", 8);
        PutLe(out, 16, 4);
        PutLe(out, 1, 2);
        PutLe(out, static_cast<uint32_t>(s.channels), 2);
        PutLe(out, kRate, 4);
        PutLe(out, static_cast<uint32_t>(kRate * s.channels * 2), 4);
        PutLe(out, static_cast<uint32_t>(s.channels * 2), 2);
        PutLe(out, 16, 2);
        out.write("data", 4);
        PutLe(out, data, 4);
    }
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < s.channels; ++c) {
            const double v = 0.5 * std::sin(2 * M_PI * (c ? 660.0 : 440.0) * i / kRate);
            if (bytes_per_sample == 2) {
                PutLe(out, static_cast<uint32_t>(static_cast<int16_t>(std::lround(v * 32767))) & 0xffff, 2);
            } else {
                out.put(static_cast<char>(128 + std::lround(v * 127)));
            }
        }
    }
    return std::string(wav ? "file:" : "blocks:") + path;
}

pid_t Start(const std::vector<std::string> &argv, const Source &s, const std::string &stamps,
            const std::string &script) {
    const std::string wavein = Setting(s);
    pid_t pid = fork();
    if (pid != 0) return pid;
    for (const char *v : {"WINSHIM_TRACE", "WINSHIM_FAULTS", "WINSHIM_SCALE", "WINSHIM_SCRIPT"}) unsetenv(v);
    setenv("WINSHIM_VIDEO", "headless", 1);
    setenv("WINSHIM_WAVEIN", wavein.c_str(), 1);
    setenv("WINSHIM_WAVEIN_CAPS", s.channels == 1 ? "channels=1" : "channels=2", 1);
    setenv("WINSHIM_BENCH", stamps.c_str(), 1);
    if (!script.empty()) setenv("WINSHIM_SCRIPT", script.c_str(), 1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Blocks drawn so far: shown (a latency line) or drawn without changing a
// pixel (an unchanged line).
int Presented(const std::string &stamps) {
    std::ifstream in(stamps);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.rfind("latency ", 0) == 0 || line.rfind("unchanged ", 0) == 0;
    return n;
}

// Waits for the next block drawn (polling every 200 us, for at most a
// second), so that a window of time starts and ends on frames: its count
// is then exact, not off by one.  The count and when it changed.
int NextFrame(const std::string &stamps, std::chrono::steady_clock::time_point *at) {
    const int from = Presented(stamps);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int n = from;
    while (n == from && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        n = Presented(stamps);
    }
    *at = std::chrono::steady_clock::now();
    return n;
}

// Voluntary context switches per thread, by name (threads of one name added).
std::map<std::string, long> Switches(pid_t pid) {
    std::map<std::string, long> out;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(base.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(base + "/" + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream status(base + "/" + e->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) out[name] += std::atol(line.c_str() + 24);
        }
    }
    closedir(d);
    return out;
}

void BM_FrameWakes(benchmark::State &state) {
    const Source &s = kSources[state.range(0)];
    state.SetLabel(s.name);
    using namespace std::chrono;
    constexpr auto kSettle = milliseconds(1000), kMeasure = milliseconds(4000);
    for (auto _ : state) {
        const std::string stamps = Dir() + "/wakes-" + s.name + ".txt";
        pid_t pid = Start({Korvane()}, s, stamps, "");
        std::this_thread::sleep_for(kSettle);
        steady_clock::time_point t0, t1;
        const int f0 = NextFrame(stamps, &t0);
        const auto before = Switches(pid);
        std::this_thread::sleep_for(kMeasure);
        const int f1 = NextFrame(stamps, &t1);
        const auto after = Switches(pid);
        const double seconds = duration<double>(t1 - t0).count();
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        const double frames = f1 - f0;
        long total = 0;
        for (const auto &[name, n] : after) {
            const long d = n - (before.count(name) ? before.at(name) : 0);
            total += d;
            if (frames > 0) state.counters["wakes_per_frame_" + name] = d / frames;
        }
        state.counters["frames_per_s"] = frames / seconds;
        state.counters["wakes_per_frame"] = frames > 0 ? total / frames : 0;
    }
}

// Instructions of a scripted run under callgrind, and the frames it showed.
bool Instructions(const Source &s, int ms, double *instructions, int *frames) {
    const std::string tag = std::string(s.name) + "-" + std::to_string(ms);
    const std::string stamps = Dir() + "/ir-" + tag + ".txt", out = Dir() + "/callgrind-" + tag + ".out";
    const std::string script = Dir() + "/ir-" + tag + ".script";
    std::ofstream(script) << "wait " << ms << "\n";
    pid_t pid = Start({"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, Korvane()}, s, stamps, script);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) {
            *instructions = std::atof(line.c_str() + line.find(':') + 1);
        }
    }
    *frames = Presented(stamps);
    return *instructions > 0;
}

void BM_FrameInstructions(benchmark::State &state) {
    const Source &s = kSources[state.range(0)];
    state.SetLabel(s.name);
    for (auto _ : state) {
        double short_ir = 0, long_ir = 0;
        int short_frames = 0, long_frames = 0;
        if (!Instructions(s, 1000, &short_ir, &short_frames) || !Instructions(s, 3000, &long_ir, &long_frames) ||
            long_frames <= short_frames) {
            state.SkipWithError("callgrind did not run (is valgrind installed?)");
            return;
        }
        state.counters["instructions_per_frame"] = (long_ir - short_ir) / (long_frames - short_frames);
        state.counters["frames"] = long_frames - short_frames;
    }
}

void AllSources(benchmark::internal::Benchmark *b) {
    for (size_t i = 0; i < sizeof kSources / sizeof kSources[0]; ++i) b->Arg(static_cast<int>(i));
    b->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FrameWakes)->Apply(AllSources);
BENCHMARK(BM_FrameInstructions)->Apply(AllSources);

}  // namespace

BENCHMARK_MAIN();
