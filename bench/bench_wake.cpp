// What one wake of a sleeping thread costs on this machine, with nothing
// done after it: the floor under a message loop that sleeps in poll() until
// its next timer, as the sdl back end's does, and so under the program's
// idle CPU.  Process CPU time per wake, and in the label the share of one
// core that such wakes take at the rate they come.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

double ProcessCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The label: what these wakes take of one core at `per_second` of them.
void Report(benchmark::State &state, double cpu_seconds, double per_second = 100) {
    const double per_wake = cpu_seconds / static_cast<double>(state.iterations());
    char label[64];
    std::snprintf(label, sizeof label, "%.3f %% of one core at %.1f wakes/s", 100.0 * per_second * per_wake,
                  per_second);
    state.SetLabel(label);
}

// poll() with a timeout of range(0) ms on two descriptors that stay quiet,
// as the loop sleeps on the X connection and its wake pipe: 10 ms, the
// timer's period, and 110 ms, the most a shown window's due timer waits
// (its tolerance) after its period, which is how often an idle shown
// window wakes.  A wake after a longer sleep finds its caches colder.
void BM_PollTimeout(benchmark::State &state) {
    const int timeout_ms = static_cast<int>(state.range(0));
    int pipe_fds[2], sockets[2];
    if (pipe(pipe_fds) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) {
        state.SkipWithError("no pipe or socket");
        return;
    }
    const double start = ProcessCpuSeconds();
    for (auto _ : state) {
        pollfd fds[2] = {{sockets[0], POLLIN, 0}, {pipe_fds[0], POLLIN, 0}};
        benchmark::DoNotOptimize(poll(fds, 2, timeout_ms));
    }
    Report(state, ProcessCpuSeconds() - start, 1000.0 / timeout_ms);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    close(sockets[0]);
    close(sockets[1]);
}

// A periodic 10 ms timerfd read: the cheapest wake the kernel offers.
void BM_TimerFd(benchmark::State &state) {
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("no timerfd");
        return;
    }
    itimerspec every{{0, 10000000}, {0, 10000000}};
    timerfd_settime(fd, 0, &every, nullptr);
    const double start = ProcessCpuSeconds();
    for (auto _ : state) {
        uint64_t expirations;
        benchmark::DoNotOptimize(read(fd, &expirations, sizeof expirations));
    }
    Report(state, ProcessCpuSeconds() - start);
    close(fd);
}

}  // namespace

// Process CPU time per iteration, over 300 wakes (3 s) each, or 100 (11 s)
// at the idle shown window's pace.
BENCHMARK(BM_PollTimeout)->Arg(10)->MeasureProcessCPUTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollTimeout)->Arg(110)->MeasureProcessCPUTime()->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimerFd)->MeasureProcessCPUTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
