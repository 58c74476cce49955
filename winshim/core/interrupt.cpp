#include "core/interrupt.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "core/trace.h"

namespace winshim::interrupt {

namespace {

// Lock-free, as a signal handler needs them.
std::atomic<int> g_waits{0};
std::atomic<int> g_untaken{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The file to remove: written only while g_remove is false.
char g_remove_path[4096];
std::atomic<bool> g_remove{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

PlatformWait::PlatformWait() {
    // Counted before the signal is read: if a handler stores its signal before asking
    // PlatformWaiting, at least one side sees the other.
    g_waits.fetch_add(1);
    if (const int signo = g_untaken.load()) ExitAtOnce(signo);
}

PlatformWait::~PlatformWait() { g_waits.fetch_sub(1); }

bool PlatformWaiting() { return g_waits.load() > 0; }

void ExitAtOnce(int signo) {
    // The trace written out first, unless another thread holds it too long.
    trace::TryWriteOut(200);
    if (g_remove.load()) unlink(g_remove_path);
    _exit(128 + signo);
}

void ExitFromHandler(int signo) {
    if (g_remove.load()) unlink(g_remove_path);
    _exit(128 + signo);
}

void RemoveAtExit(const char *path) {
    g_remove.store(false);
    if (!path || std::strlen(path) >= sizeof g_remove_path) return;
    std::memcpy(g_remove_path, path, std::strlen(path) + 1);
    g_remove.store(true);
}

void SetUntaken(int signo) { g_untaken.store(signo); }

int Untaken() { return g_untaken.load(); }

int TakeUntaken() { return g_untaken.exchange(0); }

}  // namespace winshim::interrupt
