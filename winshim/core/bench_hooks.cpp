// The benchmark timestamps.  See bench_hooks.h.
#include "core/bench_hooks.h"

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace winshim::bench {

namespace {

struct State {
    FILE *out = nullptr;
    std::mutex mu;
    // Blocks written and not yet taken back, and those taken back and not
    // yet shown: the header and when its last byte came.
    std::vector<std::pair<const WAVEHDR *, uint64_t>> done, taken;
    bool presented_once = false;
    bool framed_once = false;
};

State *Get() {
    static State *state = [] {
        const char *path = std::getenv("WINSHIM_BENCH");
        if (!path || !*path) return static_cast<State *>(nullptr);
        auto *s = new State;  // lives as long as the process
        s->out = std::fopen(path, "w");
        return s->out ? s : nullptr;
    }();
    return state;
}

uint64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec);
}

}  // namespace

void BlockDone(const WAVEHDR *header) {
    State *s = Get();
    if (!s) return;
    uint64_t now = NowNs();
    std::lock_guard<std::mutex> hold(s->mu);
    for (auto &d : s->done) {
        if (d.first == header) {
            d.second = now;
            return;
        }
    }
    s->done.emplace_back(header, now);
}

void BlockTaken(const WAVEHDR *header) {
    State *s = Get();
    if (!s) return;
    std::lock_guard<std::mutex> hold(s->mu);
    for (auto it = s->done.begin(); it != s->done.end(); ++it) {
        if (it->first != header) continue;
        s->taken.push_back(*it);
        s->done.erase(it);
        return;
    }
}

void PresentsDone(bool presented) {
    State *s = Get();
    if (!s) return;
    uint64_t now = NowNs();
    std::lock_guard<std::mutex> hold(s->mu);
    if (presented && !s->presented_once) {
        s->presented_once = true;
        std::fprintf(s->out, "first-present %llu\n", static_cast<unsigned long long>(now));
    }
    if (presented && !s->framed_once && !s->taken.empty()) {
        s->framed_once = true;
        std::fprintf(s->out, "first-frame %llu\n", static_cast<unsigned long long>(now));
    }
    for (const auto &[header, at] : s->taken) {
        if (presented) {
            std::fprintf(s->out, "latency %llu\n", static_cast<unsigned long long>((now - at) / 1000));
        } else {
            std::fprintf(s->out, "unchanged 1\n");
        }
    }
    if (!s->taken.empty() || presented) std::fflush(s->out);
    s->taken.clear();
}

void Line(const char *text) {
    State *s = Get();
    if (!s) return;
    std::lock_guard<std::mutex> hold(s->mu);
    std::fprintf(s->out, "%s\n", text);
    std::fflush(s->out);
}

}  // namespace winshim::bench
