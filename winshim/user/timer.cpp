// SetTimer and KillTimer: the thread's timers, made into WM_TIMER by the
// message loop when nothing else is waiting.
//
// A timer's period is what it asked for rounded up to the platform's 10 ms;
// it falls due one period after it was set, and then one period after each
// WM_TIMER it gave.  Timers coalesce: a due timer is given only when the
// thread is awake anyway (it took input, a posted or sent message, a paint,
// or a wake such as a wave block becoming done) or once it has waited its
// tolerance past its due time: 100 ms while its window is shown, 1000 ms
// while that is minimized or hidden.  However late, it gives one message.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "core/clock.h"
#include "core/faults.h"
#include "core/trace.h"
#include "user/names.h"
#include "user/queue.h"
#include "user/window.h"

namespace winshim::user {

namespace {

constexpr uint64_t kMaxElapseMs = 0x7FFFFFFF;  // USER_TIMER_MAXIMUM
constexpr uint64_t kShownToleranceUs = 100000;
constexpr uint64_t kHiddenToleranceUs = 1000000;

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    TIMERPROC proc;
    uint64_t period;  // microseconds
    uint64_t due;     // the next boundary, platform clock
};

struct Timers {
    std::vector<Timer> list;  // in the order they were set
    UINT_PTR next_thread_id = 1;
};

thread_local Timers t_timers;

Timer *Find(HWND hwnd, UINT_PTR id) {
    for (Timer &t : t_timers.list) {
        if (t.hwnd == hwnd && t.id == id) return &t;
    }
    return nullptr;
}

}  // namespace

uint64_t TimerPeriodUs(UINT ms) {
    uint64_t v = std::clamp<uint64_t>(ms, kTimerGranularityMs, kMaxElapseMs);
    v = (v + kTimerGranularityMs - 1) / kTimerGranularityMs * kTimerGranularityMs;
    return v * 1000;
}

UINT_PTR SetTimerInternal(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
    if (hwnd && !FromHwnd(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    Timer *t = Find(hwnd, id);
    if (!hwnd && !t) {
        // A thread timer gets an id of its own unless it names one it has.
        do {
            id = t_timers.next_thread_id++;
            if (id == 0) id = t_timers.next_thread_id++;
        } while (Find(nullptr, id));
    }
    uint64_t period = TimerPeriodUs(elapse_ms);
    uint64_t now = clock::Now();
    // This thread waits for its messages: a device it opens is run from that wait.
    clock::ServeListenersHere();
    if (t) {
        t->proc = proc;
        t->period = period;
        t->due = now + period;
    } else {
        t_timers.list.push_back(Timer{hwnd, id, proc, period, now + period});
    }
    // A window's timer 0 is a timer too, but 0 would read as a failure.
    return id ? id : 1;
}

bool KillTimerInternal(HWND hwnd, UINT_PTR id) {
    auto &list = t_timers.list;
    auto it = std::find_if(list.begin(), list.end(), [&](const Timer &t) { return t.hwnd == hwnd && t.id == id; });
    if (it == list.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    list.erase(it);
    return true;
}

void KillWindowTimers(HWND hwnd) {
    auto &list = t_timers.list;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Timer &t) { return t.hwnd == hwnd; }), list.end());
}

bool TimerHasProc(HWND hwnd, UINT_PTR id, TIMERPROC proc) {
    const Timer *t = Find(hwnd, id);
    return t && t->proc == proc;
}

uint64_t TimerToleranceUs(HWND hwnd) {
    if (!hwnd) return kShownToleranceUs;  // a thread timer has no window to hide
    const Window *w = FromHwnd(hwnd);
    const Window *top = FromHwnd(TopLevelOf(hwnd));
    const bool shown = w && top && w->Visible() && top->Visible() && !top->Minimized();
    return shown ? kShownToleranceUs : kHiddenToleranceUs;
}

namespace {

// When the timer is given with the thread asleep: its tolerance past due.
uint64_t Latest(const Timer &t) {
    const uint64_t tolerance = TimerToleranceUs(t.hwnd);
    return t.due > UINT64_MAX - tolerance ? UINT64_MAX : t.due + tolerance;
}

}  // namespace

bool TakeTimer(const std::function<bool(HWND)> &admits, uint64_t now, bool awake, bool remove, MSG *msg) {
    Timer *pick = nullptr;
    for (Timer &t : t_timers.list) {
        if (t.due > now || (admits && !admits(t.hwnd))) continue;
        if (!awake && Latest(t) > now) continue;
        if (!pick || t.due < pick->due) pick = &t;
    }
    if (!pick) return false;
    *msg = MSG{pick->hwnd, WM_TIMER, pick->id, reinterpret_cast<LPARAM>(pick->proc),
               static_cast<DWORD>(now / 1000), CursorPos()};
    if (remove) pick->due = now + pick->period;
    return true;
}

uint64_t NextTimerDue(const std::function<bool(HWND)> &admits, bool owed) {
    uint64_t next = UINT64_MAX;
    for (const Timer &t : t_timers.list) {
        if (!admits || admits(t.hwnd)) next = std::min(next, owed ? t.due : Latest(t));
    }
    return next;
}

void ResetTimersForTests() { t_timers = Timers{}; }

}  // namespace winshim::user

using namespace winshim;

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    UINT_PTR id = 0;
    if (!WS_FAULT("SetTimer", nullptr)) {
        id = user::SetTimerInternal(hWnd, nIDEvent, uElapse, lpTimerFunc);
    } else {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    }
    WS_TRACE(USER, "SetTimer(%s, %llu, %u, %s) = %llu", user::Label(hWnd).c_str(),
             static_cast<unsigned long long>(nIDEvent), uElapse,
             user::PointerLabel(reinterpret_cast<const void *>(lpTimerFunc)), static_cast<unsigned long long>(id));
    return id;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    BOOL ok = FALSE;
    uint32_t code = 0;
    if (WS_FAULT("KillTimer", &code)) {
        SetLastError(code ? code : ERROR_INVALID_PARAMETER);
    } else {
        ok = user::KillTimerInternal(hWnd, uIDEvent) ? TRUE : FALSE;
    }
    WS_TRACE(USER, "KillTimer(%s, %llu) = %d", user::Label(hWnd).c_str(), static_cast<unsigned long long>(uIDEvent),
             ok);
    return ok;
}
