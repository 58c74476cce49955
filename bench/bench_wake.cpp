// What one wake of a sleeping thread costs on this machine, with nothing
// done after it: the floor under a message loop that sleeps in poll() until
// its next 10 ms timer, as the sdl back end's does, and so under the
// program's idle CPU (the timer comes a hundred times a second).  Process
// CPU time per wake, and in the label the share of one core that a hundred
// such wakes a second take.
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

// The label: what a hundred of these wakes a second take of one core.
void Report(benchmark::State &state, double cpu_seconds) {
    const double per_wake = cpu_seconds / static_cast<double>(state.iterations());
    char label[64];
    std::snprintf(label, sizeof label, "%.3f %% of one core at 100 wakes/s", 100.0 * 100.0 * per_wake);
    state.SetLabel(label);
}

// poll() with a 10 ms timeout on two descriptors that stay quiet, as the
// loop sleeps on the X connection and its wake pipe.
void BM_PollTimeout(benchmark::State &state) {
    int pipe_fds[2], sockets[2];
    if (pipe(pipe_fds) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) {
        state.SkipWithError("no pipe or socket");
        return;
    }
    const double start = ProcessCpuSeconds();
    for (auto _ : state) {
        pollfd fds[2] = {{sockets[0], POLLIN, 0}, {pipe_fds[0], POLLIN, 0}};
        benchmark::DoNotOptimize(poll(fds, 2, 10));
    }
    Report(state, ProcessCpuSeconds() - start);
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

// Process CPU time per iteration, over 300 wakes (3 s) each.
BENCHMARK(BM_PollTimeout)->MeasureProcessCPUTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimerFd)->MeasureProcessCPUTime()->Iterations(300)->Unit(benchmark::kMicrosecond);
