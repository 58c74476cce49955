/*
 * Rewrites one line on stderr, throttled by the monotonic clock. Start sets the time base that
 * Show measures speed and its pauses from, so it must come first; Done erases the line only if
 * Show has written one.
 */
#include "backend/render/progress.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

namespace winshim::render {

namespace {

uint64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec);
}

// 75 s as "1:15", 4000 s as "1:06:40".
void Clock(double seconds, char *out, size_t size) {
    // Rounded before the split into fields, so 59.6 gives "1:00", not "0:60"; a negative time, as
    // when done passes the length, becomes 0.
    const long s = static_cast<long>(std::max(0.0, seconds) + 0.5);
    if (s >= 3600) {
        std::snprintf(out, size, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(out, size, "%ld:%02ld", s / 60, s % 60);
    }
}

}  // namespace

void Progress::Start(bool terminal, double length) {
    terminal_ = terminal;
    length_ = length;
    start_ns_ = last_ns_ = NowNs();
}

void Progress::Show(double done, double at) {
    if (!terminal_) return;
    const uint64_t now = NowNs();
    if (now - last_ns_ < 200'000'000u) return;
    last_ns_ = now;
    const double real = static_cast<double>(now - start_ns_) / 1e9;
    const double speed = real > 0 ? at / real : 0;
    char line[160], when[32], left[32];
    Clock(done, when, sizeof when);
    // A length of 0 also goes without a percentage, which keeps the division below from zero.
    if (length_ > 0) {
        const double part = std::min(1.0, done / length_);
        // With 30 of 120 s done at 10x, 90 / 10 gives "0:09".
        Clock(speed > 0 ? (length_ - done) / speed : 0, left, sizeof left);
        std::snprintf(line, sizeof line, "\rRendering: %3d%%  %s  %.1fx real time  %s left\033[K",
                      static_cast<int>(part * 100), when, speed, left);
    } else {
        std::snprintf(line, sizeof line, "\rRendering: %s  %.1fx real time\033[K", when, speed);
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::Done() {
    if (!shown_) return;
    shown_ = false;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

}  // namespace winshim::render
