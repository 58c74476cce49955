#include "core/trace.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "core/fatal.h"

namespace winshim::trace {

unsigned g_mask = 0;

namespace {

std::FILE *g_sink = nullptr;
bool g_capture = false;
std::string g_captured;

// The process's own trace (Buffer): lines gather in `filling` and are
// written out by whoever finds it full, by the writer thread at most
// kMaxDelayNs after the oldest of them came, and at every exit.  A line is
// at most 1 kB, so a buffer of 64 kB is one write() per several hundred
// lines.  Two buffers so that a line can be added while the other is
// being written; `writing` keeps the writes in order.
constexpr size_t kBufferBytes = 64 * 1024;
constexpr uint64_t kMaxDelayNs = 80'000'000;  // under the 100 ms promised, for the writer's own lateness

struct Buffered {
    int fd = -1;
    std::string name;                     // for the error line: "WINSHIM_TRACE_FILE" or "the trace"
    std::timed_mutex lines;               // filling, used, oldest_ns
    std::timed_mutex writing;             // one write-out at a time, in order
    std::condition_variable_any started;  // filling got its first line
    char buffers[2][kBufferBytes];
    char *filling = buffers[0];
    size_t used = 0;
    uint64_t oldest_ns = 0;
    char *spare = buffers[1];
    std::atomic<bool> failed{false};  // a write was refused: the process is ending
};
Buffered *g_buffered = nullptr;  // lives as long as the process once made

uint64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec);
}

// Writes out what has gathered, holding `writing` (taken by the caller).
// False with errno set when the descriptor refused it.
bool WriteOutLocked(Buffered &b, std::unique_lock<std::timed_mutex> &lines) {
    char *out = b.filling;
    const size_t n = b.used;
    b.filling = b.spare;
    b.spare = out;
    b.used = 0;
    lines.unlock();
    size_t done = 0;
    while (done < n) {
        const ssize_t w = write(b.fd, out + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

[[noreturn]] void WriteFailed(Buffered &b, int error) {
    b.failed = true;
    fatal::Exit(b.name.c_str(), ": write error: ", std::strerror(error));
}

// Everything gathered so far, written out; a failed write ends the process.
void WriteOut(Buffered &b) {
    std::unique_lock<std::timed_mutex> writing(b.writing);
    std::unique_lock<std::timed_mutex> lines(b.lines);
    if (b.used == 0) return;
    if (!WriteOutLocked(b, lines)) WriteFailed(b, errno);
}

// The writer thread: sleeps until a line comes, then until it is due.
void Writer(Buffered *b) {
    for (;;) {
        std::unique_lock<std::timed_mutex> lines(b->lines);
        b->started.wait(lines, [b] { return b->used > 0; });
        const uint64_t due = b->oldest_ns + kMaxDelayNs;
        const uint64_t now = NowNs();
        lines.unlock();
        if (due > now) {
            timespec pause{static_cast<time_t>((due - now) / 1'000'000'000u),
                           static_cast<long>((due - now) % 1'000'000'000u)};
            while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
            }
        }
        WriteOut(*b);
    }
}

void AddBuffered(Buffered &b, const char *line, size_t len) {
    std::unique_lock<std::timed_mutex> lines(b.lines);
    if (b.used + len > kBufferBytes) {
        lines.unlock();
        WriteOut(b);
        lines.lock();
    }
    const bool first = b.used == 0;
    std::memcpy(b.filling + b.used, line, len);
    b.used += len;
    if (first) {
        b.oldest_ns = NowNs();
        lines.unlock();
        b.started.notify_one();
    }
}

}  // namespace

void SetMask(unsigned mask) { g_mask = mask; }

void SetSink(std::FILE *sink) {
    if (g_sink) std::fflush(g_sink);
    g_sink = sink;
}

bool Buffer(int fd, const char *name, std::string *error) {
    if (g_buffered) return true;
    auto *b = new Buffered;
    b->fd = fd;
    b->name = name;
    // A small stack: it only sleeps and writes (the default 8 MB of
    // address space would count against a process's limit).
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int failed = pthread_create(
        &thread, &attr,
        [](void *arg) -> void * {
            Writer(static_cast<Buffered *>(arg));
            return nullptr;
        },
        b);
    pthread_attr_destroy(&attr);
    if (failed != 0) {
        delete b;
        *error = std::string("cannot start the trace's writer: ") + std::strerror(failed);
        return false;
    }
    g_buffered = b;
    return true;
}

void WriteOutAtExit() {
    if (g_buffered) WriteOut(*g_buffered);
}

bool TryWriteOut(unsigned wait_ms) {
    Buffered *b = g_buffered;
    if (!b || b->failed) return true;
    std::unique_lock<std::timed_mutex> writing(b->writing, std::chrono::milliseconds(wait_ms));
    if (!writing) return false;
    std::unique_lock<std::timed_mutex> lines(b->lines, std::chrono::milliseconds(wait_ms));
    if (!lines) return false;
    return b->used == 0 || WriteOutLocked(*b, lines);
}

bool WriteOutInHandler() {
    Buffered *b = g_buffered;
    if (!b || b->failed) return true;
    // Neither lock can be waited for here: the thread the signal
    // interrupted may hold one.  The process ends next, so nothing is
    // given back.
    if (!b->writing.try_lock()) return false;
    if (!b->lines.try_lock()) {
        b->writing.unlock();
        return false;
    }
    size_t done = 0;
    while (done < b->used) {
        const ssize_t w = write(b->fd, b->filling + done, b->used - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    b->used = 0;
    return true;
}

void Capture(bool on) {
    g_capture = on;
    g_captured.clear();
}

std::string TakeCaptured() {
    std::string out;
    out.swap(g_captured);
    return out;
}

void Write(const char *fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    size_t len = static_cast<size_t>(n) < sizeof line - 2 ? static_cast<size_t>(n) : sizeof line - 2;
    line[len++] = '\n';
    line[len] = '\0';
    if (g_capture) {
        g_captured.append(line, len);
        return;
    }
    if (g_sink) {
        std::fwrite(line, 1, len, g_sink);
        std::fflush(g_sink);
        return;
    }
    if (g_buffered) {
        AddBuffered(*g_buffered, line, len);
        return;
    }
    std::fwrite(line, 1, len, stderr);
    std::fflush(stderr);
}
std::string Quote(const char *s) {
    if (!s) return "NULL";
    std::string out = "\"";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p) {
        switch (*p) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (*p < 0x20 || *p >= 0x7f) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02x", *p);
                out += esc;
            } else {
                out += static_cast<char>(*p);
            }
        }
    }
    out += '"';
    return out;
}

std::string ResourceName(const char *name) {
    uintptr_t v = reinterpret_cast<uintptr_t>(name);
    // An integer resource is a number below 0x10000 in place of a pointer, so this test must come
    // before Quote reads memory.
    if ((v >> 16) == 0) return "#" + std::to_string(v);
    return Quote(name);
}

std::string Flags(unsigned long value, const FlagName *names, size_t count, const char *zero) {
    if (value == 0) return zero;
    std::string out;
    unsigned long rest = value;
    for (size_t i = 0; i < count; ++i) {
        // An entry of several bits needs all of them still in rest, and a match removes them, so
        // wider entries belong first: for value 3, A=3 before B=1 prints "A", the reverse order
        // "B|0x2".
        if (names[i].value != 0 && (rest & names[i].value) == names[i].value) {
            if (!out.empty()) out += '|';
            out += names[i].name;
            rest &= ~names[i].value;
        }
    }
    if (rest) {
        char hex[24];
        std::snprintf(hex, sizeof hex, "0x%lx", rest);
        if (!out.empty()) out += '|';
        out += hex;
    }
    return out;
}

}  // namespace winshim::trace
