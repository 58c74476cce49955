// The thread's message queue: posting, sending, taking, translating and
// dispatching messages, the quit request, and the modal loop.
#include "user/queue.h"

#include <algorithm>
#include <deque>

#include "core/changes.h"
#include "core/clock.h"
#include "core/faults.h"
#include "core/trace.h"
#include "user/menu_ui.h"
#include "user/names.h"
#include "user/window.h"

namespace winshim::user {

namespace {

struct Queue {
    std::deque<MSG> posted;
    std::deque<MSG> input;
    bool quit = false;
    int quit_code = 0;
    // The thread is awake for a reason other than a timer (see queue.h):
    // due timers may come now.  Set by whatever woke it or was taken, and
    // cleared when it goes to sleep.
    bool awake = true;
    // A wake came (a block done) that no timer's tick has answered yet: a
    // timer not yet due when it came is given at its due time, not its
    // tolerance late, as a program that polls its block on the timer sees
    // the block only at a tick.
    bool wake_owed = false;
};

thread_local Queue t_queue;

// The platform clock counts microseconds and MSG milliseconds: 1234567 becomes 1234. The cast
// wraps after about 49.7 days.
MSG Make(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    return MSG{hwnd, message, wparam, lparam, static_cast<DWORD>(clock::Now() / 1000), CursorPos()};
}

const HWND kThreadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

// GetMessage's and PeekMessage's filter: a window (and its children), or
// NULL for all, or -1 for the messages posted to no window; a range of
// messages, or 0, 0 for all.
struct Filter {
    HWND hwnd = nullptr;
    UINT first = 0;
    UINT last = 0;

    bool Admits(HWND h) const {
        if (!hwnd) return true;
        if (hwnd == kThreadOnly) return h == nullptr;
        return h && IsDescendant(hwnd, h);
    }
    // Only the pair 0, 0 means no limit: 5, 0 is an empty range that admits nothing, and 0, 5
    // admits 0 to 5.
    bool InRange(UINT message) const { return (first == 0 && last == 0) || (first <= message && message <= last); }
    // An empty function stands for no window filter; TakeTimer and NextTimerDue test for that
    // before calling it.
    std::function<bool(HWND)> Admitter() const {
        if (!hwnd) return {};
        Filter f = *this;
        return [f](HWND h) { return f.Admits(h); };
    }
};

bool Fetch(MSG *out, const Filter &f, bool remove) {
    Queue &q = t_queue;
    for (std::deque<MSG> *list : {&q.posted, &q.input}) {
        for (auto it = list->begin(); it != list->end(); ++it) {
            if (!f.Admits(it->hwnd) || !f.InRange(it->message)) continue;
            *out = *it;
            if (remove) {
                list->erase(it);
                if (list == &q.input) NoteKeyTaken(*out);
                changes::Note();
                q.awake = true;
            }
            return true;
        }
    }
    // WM_QUIT passes every filter.
    if (q.quit) {
        *out = Make(nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0);
        if (remove) q.quit = false;
        changes::Note();
        q.awake = true;
        return true;
    }
    if (f.InRange(WM_PAINT)) {
        if (HWND h = NextWindowToPaint(f.Admitter())) {
            *out = Make(h, WM_PAINT, 0, 0);
            changes::Note();
            q.awake = true;
            return true;
        }
    }
    if (!f.InRange(WM_TIMER)) return false;
    if (clock::TakeWake()) q.awake = q.wake_owed = true;
    const bool ticked = TakeTimer(f.Admitter(), clock::Now(), q.awake || q.wake_owed, remove, out);
    if (ticked && remove) q.wake_owed = false;
    return ticked;
}

// Nothing to take: show what changed, then sleep until input, a wake, the
// latest moment of the next timer the filter lets through, or a block a
// device run from here has to make.
void WaitForInput(const Filter &f) {
    ChooseWhenShown();
    PresentWindows();
    Queue &q = t_queue;
    q.awake = false;
    uint64_t deadline = f.InRange(WM_TIMER) ? NextTimerDue(f.Admitter(), q.wake_owed) : UINT64_MAX;
    deadline = std::min(deadline, clock::NextDue());
    backend::InputEvent event;
    if (backend::CurrentBackend()->WaitInput(&event, deadline)) {
        q.awake = true;
        // A wake is no input: what it brings (a done block, a posted or sent
        // message) is noted where it happens, so the pictures are not
        // composed again whole for it.
        if (event.kind != backend::InputKind::Wake) DeliverInput(event);
    }
    clock::RunDue();
}

bool BadFilterWindow(HWND hwnd) { return hwnd && hwnd != kThreadOnly && !FromHwnd(hwnd); }

}  // namespace

bool PostInternal(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (hwnd && !FromHwnd(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    t_queue.posted.push_back(Make(hwnd, message, wparam, lparam));
    return true;
}

void PostInputMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    t_queue.input.push_back(Make(hwnd, message, wparam, lparam));
}

namespace {

LRESULT CallProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    Window *w = FromHwnd(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Read before the call, since the procedure may destroy its own window; `w` is not touched
    // afterwards.
    WNDPROC proc = w->proc;
    return proc ? proc(hwnd, message, wparam, lparam) : DefWindowProcInternal(hwnd, message, wparam, lparam);
}

}  // namespace

LRESULT SendInternal(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    changes::Note();
    t_queue.awake = true;
    return CallProc(hwnd, message, wparam, lparam);
}

BOOL GetInternal(MSG *msg, HWND hwnd, UINT first, UINT last) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    Filter f{hwnd, first, last};
    for (;;) {
        // Checked on each pass, because a window destroyed during the wait would leave a filter
        // that matches no window and a call that might never return.
        if (BadFilterWindow(hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        if (Fetch(msg, f, true)) return msg->message == WM_QUIT ? 0 : 1;
        WaitForInput(f);
    }
}

BOOL PeekInternal(MSG *msg, HWND hwnd, UINT first, UINT last, UINT remove) {
    if (!msg || BadFilterWindow(hwnd)) {
        SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Filter f{hwnd, first, last};
    bool take = (remove & PM_REMOVE) != 0;
    if (Fetch(msg, f, take)) return TRUE;
    // Input that is there already, without waiting for any.
    PresentWindows();
    clock::RunDue();
    backend::InputEvent event;
    // The current time as deadline makes this a poll. If the filter refuses the message an event
    // becomes, it stays queued for a later call.
    if (backend::CurrentBackend()->WaitInput(&event, clock::Now())) {
        t_queue.awake = true;
        if (event.kind != backend::InputKind::Wake) DeliverInput(event);
    }
    return Fetch(msg, f, take) ? TRUE : FALSE;
}

BOOL TranslateInternal(const MSG *msg) {
    if (!msg) return FALSE;
    switch (msg->message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        // The modifiers follow the messages taken, not the physical keys, so a Shift released but
        // still queued counts as down.
        char ch = KeyCharacter(static_cast<int>(msg->wParam), KeyDown(VK_SHIFT), KeyDown(VK_CONTROL), KeyDown(VK_MENU));
        if (ch) {
            // Posting puts the character ahead of input still waiting. The unsigned char cast
            // keeps a character such as 0xE4 from being sign-extended in wParam.
            PostInternal(msg->hwnd, msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR,
                         static_cast<unsigned char>(ch), msg->lParam);
        }
        return TRUE;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
        return TRUE;
    default:
        return FALSE;
    }
}

LRESULT DispatchInternal(const MSG *msg) {
    if (!msg) return 0;
    // Comes before the window test because a thread timer can have a procedure but has no window.
    if (msg->message == WM_TIMER && msg->lParam) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        // The timer may have been killed or given another procedure since the message was fetched,
        // so the pointer is called only if a live timer still holds it.
        if (TimerHasProc(msg->hwnd, msg->wParam, proc)) proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    if (!msg->hwnd) return 0;
    // A timer's tick changes nothing by itself; what its handler does
    // through the platform is noted there.
    if (msg->message == WM_TIMER) return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    return SendInternal(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Calls do not add up: a second one before the request is taken just replaces the exit code.
void PostQuitInternal(int exit_code) {
    t_queue.quit = true;
    t_queue.quit_code = exit_code;
}

int RunModalLoop(const std::function<bool()> &ended, const std::function<bool(MSG &)> &filter) {
    Filter all;
    while (!ended()) {
        MSG msg;
        // Fetch is used rather than GetInternal so that `ended` is asked again after every wait,
        // even one that brought no message.
        if (!Fetch(&msg, all, true)) {
            WaitForInput(all);
            continue;
        }
        if (msg.message == WM_QUIT) {
            PostQuitInternal(static_cast<int>(msg.wParam));
            return 0;
        }
        if (filter && filter(msg)) continue;
        TranslateInternal(&msg);
        DispatchInternal(&msg);
    }
    return 1;
}

void ForgetMessages(HWND hwnd) {
    for (std::deque<MSG> *list : {&t_queue.posted, &t_queue.input}) {
        std::erase_if(*list, [&](const MSG &m) { return m.hwnd == hwnd; });
    }
}

void BroadcastTimeChange() {
    const std::vector<HWND> windows = TopLevelWindows();  // a handler may make or destroy windows
    // A window destroyed by an earlier handler is still in the copy, but fails the lookup in
    // CallProc.
    for (HWND h : windows) SendInternal(h, WM_TIMECHANGE, 0, 0);
}

void ResetQueueForTests() { t_queue = Queue{}; }

}  // namespace winshim::user

using namespace winshim;

namespace {

std::string FilterLabel(HWND hwnd) {
    return hwnd == reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) ? "-1" : user::Label(hwnd);
}

// An injected fault may name its own error; 0 selects the usual one for that call.
DWORD FaultError(uint32_t code, DWORD usual) { return code ? code : usual; }

}  // namespace

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    BOOL ok = FALSE;
    uint32_t code = 0;
    if (WS_FAULT("PostMessageA", &code)) {
        SetLastError(FaultError(code, ERROR_NOT_ENOUGH_MEMORY));
    } else {
        ok = user::PostInternal(hWnd, Msg, wParam, lParam) ? TRUE : FALSE;
    }
    WS_TRACE(USER, "PostMessageA(%s, %u, %s, %s) = %d", user::Label(hWnd).c_str(), Msg,
             user::WParamLabel(Msg, wParam).c_str(), user::LParamLabel(Msg, lParam).c_str(), ok);
    return ok;
}

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    uint32_t code = 0;
    // Taken before the call because the procedure may destroy the window, and with it what the
    // label is made from. Without tracing the string stays empty.
    std::string label = trace::On(trace::USER) ? user::Label(hWnd) : std::string();
    if (WS_FAULT("SendMessageA", &code)) {
        SetLastError(FaultError(code, ERROR_INVALID_WINDOW_HANDLE));
    } else {
        result = user::SendInternal(hWnd, Msg, wParam, lParam);
    }
    WS_TRACE(USER, "SendMessageA(%s, %u, %s, %s) = %lld", label.c_str(), Msg, user::WParamLabel(Msg, wParam).c_str(),
             user::LParamLabel(Msg, lParam).c_str(), static_cast<long long>(result));
    return result;
}

BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    // Starts at -1, the error result, so a fault reads as failure and not as WM_QUIT's 0.
    BOOL result = -1;
    uint32_t code = 0;
    std::string label = trace::On(trace::USER) ? FilterLabel(hWnd) : std::string();
    if (WS_FAULT("GetMessageA", &code)) {
        SetLastError(FaultError(code, ERROR_INVALID_PARAMETER));
    } else {
        result = user::GetInternal(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax);
    }
    WS_TRACE(USER, "GetMessageA(%s, %s, %u, %u) = %d", user::PointerLabel(lpMsg), label.c_str(), wMsgFilterMin,
             wMsgFilterMax, result);
    return result;
}

BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    BOOL result = FALSE;
    uint32_t code = 0;
    std::string label = trace::On(trace::USER) ? FilterLabel(hWnd) : std::string();
    if (WS_FAULT("PeekMessageA", &code)) {
        SetLastError(FaultError(code, ERROR_INVALID_PARAMETER));
    } else {
        result = user::PeekInternal(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg);
    }
    WS_TRACE(USER, "PeekMessageA(%s, %s, %u, %u, %s) = %d", user::PointerLabel(lpMsg), label.c_str(), wMsgFilterMin,
             wMsgFilterMax, user::PeekFlagsName(wRemoveMsg).c_str(), result);
    return result;
}

BOOL WINAPI TranslateMessage(const MSG *lpMsg) {
    BOOL result = FALSE;
    if (!WS_FAULT("TranslateMessage", nullptr)) result = user::TranslateInternal(lpMsg);
    WS_TRACE(USER, "TranslateMessage(%s) = %d", user::PointerLabel(lpMsg), result);
    return result;
}

LRESULT WINAPI DispatchMessageA(const MSG *lpMsg) {
    LRESULT result = 0;
    if (!WS_FAULT("DispatchMessageA", nullptr)) result = user::DispatchInternal(lpMsg);
    // Written once the handler is done, so calls traced inside it come first.
    WS_TRACE(USER, "DispatchMessageA(%s) = %lld", user::PointerLabel(lpMsg), static_cast<long long>(result));
    return result;
}

void WINAPI PostQuitMessage(int nExitCode) {
    if (!WS_FAULT("PostQuitMessage", nullptr)) user::PostQuitInternal(nExitCode);
    WS_TRACE(USER, "PostQuitMessage(%d) = void", nExitCode);
}
