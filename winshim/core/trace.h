// The call trace: one line per call the program makes into the platform,
// "Name(arg, ...) = result", written when the call returns.  Categories are
// chosen once at start-up (WINSHIM_TRACE); when a category is off its calls
// cost one test of a global mask.
#pragma once

#include <cstdio>
#include <string>

namespace winshim::trace {

enum Category : unsigned {
    GDI = 1u << 0,
    USER = 1u << 1,
    WINMM = 1u << 2,
    MEM = 1u << 3,
    ALL = GDI | USER | WINMM | MEM,
};

extern unsigned g_mask;

inline bool On(Category c) { return (g_mask & c) != 0; }

// Where lines go: the sink given, one line at a time (tools and tests that
// look at each line as it comes); else the descriptor given to Buffer;
// else stderr.  SetMask(0) turns it off.  A sink replaced is flushed.
void SetMask(unsigned mask);
void SetSink(std::FILE *sink);
// The process's trace (the host, once): lines gather in memory and go to
// `fd` in large writes, at most 100 ms after they were made, by a thread of
// their own, and at every exit (WriteOutAtExit, TryWriteOut).  A write
// that fails ends the process: status 1 and one line naming `name`.
// False with *error when the thread cannot be had.
bool Buffer(int fd, const char *name, std::string *error);
// What has gathered, written out now (atexit).
void WriteOutAtExit();
// The same for an exit that must not hang: gives up after `wait_ms` when
// another thread holds the trace.  False when it gave up or the write failed.
bool TryWriteOut(unsigned wait_ms);
// The same from a signal handler that ends the process next: only when no
// thread holds the trace (false: it was held, nothing was written; the
// caller has a thread end the process instead).  Locks it for good.
bool WriteOutInHandler();
// Lines written since the last TakeCaptured(), when capture is on (tests).
void Capture(bool on);
std::string TakeCaptured();

// Writes one line (printf format, no newline needed).
void Write(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// A C string in double quotes with C escapes; NULL for a null pointer.
std::string Quote(const char *s);
// A resource name: "NAME" for a string, #N for an integer resource.
std::string ResourceName(const char *name);
// Flags as symbolic names joined by '|', unknown bits in hex; `zero` when 0.
struct FlagName {
    unsigned long value;
    const char *name;
};
std::string Flags(unsigned long value, const FlagName *names, size_t count, const char *zero);

}  // namespace winshim::trace

// Emits a trace line for category `cat` if it is on.
#define WS_TRACE(cat, ...)                                 \
    do {                                                   \
        if (::winshim::trace::On(::winshim::trace::cat)) { \
            ::winshim::trace::Write(__VA_ARGS__);          \
        }                                                  \
    } while (0)
