#include "core/clock.h"

#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace winshim::clock {

namespace {

using Steady = std::chrono::steady_clock;

Steady::time_point g_start = Steady::now();
// Read without the lock by every thread that asks the time (a device's pump
// among them), so atomic; written under the lock.
std::atomic<bool> g_virtual{false};
uint64_t g_virtual_now = 0;
std::mutex g_lock;  // guards the listeners and the virtual time
// A listener as kept: its run shared, so that running it takes a reference
// out of the lock instead of a copy of the function (an allocation a block).
struct Kept {
    std::function<uint64_t()> due;
    std::shared_ptr<const std::function<void()>> run;
};
std::map<int, Kept> g_listeners;
int g_next_id = 1;
std::thread::id g_server;  // real time: the thread that runs the listeners

std::atomic<bool> g_wake_pending{false};
std::atomic<bool> g_wake_written{false};  // the pending wake made WakeFd readable
std::atomic<void (*)()> g_wake_hook{nullptr};
// Set while this thread runs a listener: its wakes need no file descriptor.
thread_local bool t_in_listener = false;

// The earliest listener (id 0 for none) and when it is due; with g_lock held.
std::pair<int, uint64_t> Earliest() {
    int next_id = 0;
    uint64_t next_due = UINT64_MAX;
    for (auto &[id, l] : g_listeners) {
        uint64_t d = l.due();
        if (d < next_due) {
            next_due = d;
            next_id = id;
        }
    }
    return {next_id, next_due};
}

void RunListener(const std::shared_ptr<const std::function<void()>> &run) {
    const bool was = t_in_listener;
    t_in_listener = true;
    (*run)();
    t_in_listener = was;
}

// Virtual time: runs whatever falls due by `end`, earliest first (a
// listener's run may change when it, or another, is due next), and leaves
// the clock at `end`; with `stop_at_wake`, stops instead at the moment of a
// wake and returns true.
bool PassVirtual(uint64_t end, bool stop_at_wake) {
    for (;;) {
        std::shared_ptr<const std::function<void()>> run;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            if (!g_virtual) return false;
            if (stop_at_wake && g_wake_pending.load(std::memory_order_acquire)) return true;
            auto [next_id, next_due] = Earliest();
            if (next_id == 0 || next_due > end) {
                if (end > g_virtual_now) g_virtual_now = end;
                return false;
            }
            if (next_due > g_virtual_now) g_virtual_now = next_due;
            run = g_listeners[next_id].run;
        }
        RunListener(run);
    }
}

}  // namespace

uint64_t Now() {
    if (g_virtual) {
        std::lock_guard<std::mutex> hold(g_lock);
        return g_virtual_now;
    }
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - g_start).count());
}

bool IsVirtual() { return g_virtual; }

void UseVirtual() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_virtual = true;
    g_virtual_now = 0;
}

void UseReal() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_virtual = false;
}

void Advance(uint64_t us) {
    uint64_t end;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (!g_virtual) return;
        end = g_virtual_now + us;
    }
    PassVirtual(end, false);
}

bool AdvanceUntilWake(uint64_t until) { return PassVirtual(until, true); }

int AddListener(Listener listener) {
    std::lock_guard<std::mutex> hold(g_lock);
    int id = g_next_id++;
    g_listeners.emplace(id, Kept{std::move(listener.due),
                                 std::make_shared<const std::function<void()>>(std::move(listener.run))});
    return id;
}

void RemoveListener(int id) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_listeners.erase(id);
}

void ServeListenersHere() {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_server == std::this_thread::get_id()) return;
        g_server = std::this_thread::get_id();
    }
    // The thread's sleeps end when a block is due, and a block made late
    // is recorded late: without the kernel's default 50 us of slack.
    prctl(PR_SET_TIMERSLACK, 1UL);
}

bool ServesListeners() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_virtual || g_server == std::this_thread::get_id();
}

uint64_t NextDue() {
    if (g_virtual) return UINT64_MAX;
    std::lock_guard<std::mutex> hold(g_lock);
    return Earliest().second;
}

void RunDue() {
    if (g_virtual) return;
    for (;;) {
        const uint64_t now = Now();
        std::shared_ptr<const std::function<void()>> run;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            auto [next_id, next_due] = Earliest();
            if (next_id == 0 || next_due > now) return;
            run = g_listeners[next_id].run;
        }
        RunListener(run);
    }
}

int WakeFd() {
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

void Wake() {
    if (g_wake_pending.exchange(true, std::memory_order_acq_rel)) return;  // one is pending already
    if (t_in_listener) return;
    g_wake_written.store(true, std::memory_order_release);
    const uint64_t one = 1;
    if (WakeFd() >= 0 && write(WakeFd(), &one, sizeof one) < 0) {
        // The counter cannot overflow from one write; nothing to do.
    }
    if (void (*hook)() = g_wake_hook.load(std::memory_order_acquire)) hook();
}

bool TakeWake() {
    if (!g_wake_pending.exchange(false, std::memory_order_acq_rel)) return false;
    // Read empty here unless the back end did already, so that the next
    // wait does not end at once.
    if (g_wake_written.exchange(false, std::memory_order_acq_rel)) DrainWakeFd();
    return true;
}

void SetWakeHook(void (*hook)()) { g_wake_hook.store(hook, std::memory_order_release); }

void DrainWakeFd() {
    g_wake_written.store(false, std::memory_order_release);
    uint64_t count;
    if (WakeFd() >= 0 && read(WakeFd(), &count, sizeof count) < 0) {
        // Nothing was there: another reader took it.
    }
}

}  // namespace winshim::clock
