#include "core/clock.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

namespace winshim::clock {

namespace {

using Steady = std::chrono::steady_clock;

Steady::time_point g_start = Steady::now();
// Read without the lock by every thread that asks the time (a device's pump
// among them), so atomic; written under the lock.
std::atomic<bool> g_virtual{false};
uint64_t g_virtual_now = 0;
std::mutex g_lock;  // guards the listeners and the virtual time
std::map<int, Listener> g_listeners;
int g_next_id = 1;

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
    // Run whatever falls due before `end`, earliest first; a listener's run
    // may change when it (or another) is due next.
    for (;;) {
        int next_id = 0;
        uint64_t next_due = UINT64_MAX;
        std::function<void()> run;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            for (auto &[id, l] : g_listeners) {
                uint64_t d = l.due();
                if (d < next_due) {
                    next_due = d;
                    next_id = id;
                }
            }
            if (next_id == 0 || next_due > end) {
                g_virtual_now = end;
                return;
            }
            if (next_due > g_virtual_now) g_virtual_now = next_due;
            run = g_listeners[next_id].run;
        }
        run();
    }
}

int AddListener(Listener listener) {
    std::lock_guard<std::mutex> hold(g_lock);
    int id = g_next_id++;
    g_listeners.emplace(id, std::move(listener));
    return id;
}

void RemoveListener(int id) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_listeners.erase(id);
}

}  // namespace winshim::clock
