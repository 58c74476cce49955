// The benchmark timestamps.  See bench_hooks.h.
#include "core/bench_hooks.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <vector>

#include "core/fatal.h"
#include "core/output_file.h"

namespace winshim::bench {

namespace {

// mu covers the stream, the line count, both lists and both flags, because BlockDone may come from
// any thread while another reports pictures.
struct State {
    FILE *out = nullptr;
    uint64_t lines = 0;  // written so far, up to kMaxLines
    std::mutex mu;
    // Blocks written and not yet taken back, and those taken back and not
    // yet shown: the header and when its last byte came.
    std::vector<std::pair<const WAVEHDR *, uint64_t>> done, taken;
    bool presented_once = false;
    bool framed_once = false;
};

// Every hook reads this without a lock, so it has to be set before other threads can call one.
State *g_state = nullptr;  // lives as long as the process once opened

State *Get() { return g_state; }

uint64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec);
}

// One line, while the bound allows; a write refused ends the process.
// `at`, when given, follows the value.
void Line(State *s, const char *name, unsigned long long value, const uint64_t *at = nullptr) {
    // The caller holds s->mu; nothing here takes it.
    if (s->lines >= kMaxLines) return;
    ++s->lines;
    const int wrote = at ? std::fprintf(s->out, "%s %llu %llu\n", name, value, static_cast<unsigned long long>(*at))
                         : std::fprintf(s->out, "%s %llu\n", name, value);
    if (wrote < 0) fatal::Exit("WINSHIM_BENCH: write error: ", std::strerror(errno));
}

// fprintf usually only fills the stream's buffer, so a full disk tends to show up here rather than
// in Line.
void Flush(State *s) {
    if (std::fflush(s->out) != 0) fatal::Exit("WINSHIM_BENCH: write error: ", std::strerror(errno));
}

}  // namespace

bool Open(const std::string &path, std::string *error) {
    // A second call keeps the first file and ignores its path.
    if (g_state) return true;
    const int fd = OpenOutputFile(path, error);
    if (fd < 0) return false;
    auto *s = new State;
    s->out = fdopen(fd, "w");
    if (!s->out) {
        // close and delete may change errno, so the reason is kept and put back for the caller.
        const int why = errno;
        *error = std::string("cannot write: ") + std::strerror(why);
        close(fd);
        delete s;
        errno = why;
        return false;
    }
    g_state = s;
    return true;
}

void BlockDone(const WAVEHDR *header) {
    State *s = Get();
    if (!s) return;
    // Read before the lock, so that waiting for another thread does not make the block look later
    // than it was.
    uint64_t now = NowNs();
    std::lock_guard<std::mutex> hold(s->mu);
    // A header has at most one entry here: done at 100 and again at 500 without being taken, it
    // counts from 500.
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
    // The entry moves with its time. A header queued before it was ever filled is not found, and
    // nothing is recorded.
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
        Line(s, "first-present", now);
    }
    // Needs a block already taken back, so it may come with first-present or many pictures later.
    if (presented && !s->framed_once && !s->taken.empty()) {
        s->framed_once = true;
        Line(s, "first-frame", now);
    }
    for (const auto &[header, at] : s->taken) {
        if (presented) {
            // Nanoseconds to whole microseconds, rounded down: 2,500,999 gives 2500.
            Line(s, "latency", (now - at) / 1000, &now);
        } else {
            Line(s, "unchanged", 1, &now);
        }
    }
    if (!s->taken.empty() || presented) Flush(s);
    // Cleared whether or not a picture went, so each taken block is reported by one call only.
    s->taken.clear();
}

// Takes the lock itself, so it must not be called with s->mu held, unlike the overload above.
void Line(const char *text) {
    State *s = Get();
    if (!s) return;
    std::lock_guard<std::mutex> hold(s->mu);
    std::fprintf(s->out, "%s\n", text);
    std::fflush(s->out);
}

}  // namespace winshim::bench
