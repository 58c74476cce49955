// The headless back end: the virtual screen, and the script played in
// virtual time.
#include "backend/headless/headless.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "backend/signals.h"
#include "core/clock.h"

namespace winshim::headless {

namespace {

backend::InputEvent Event(backend::InputKind kind, int window) {
    backend::InputEvent e;
    e.kind = kind;
    e.window = window;
    return e;
}

backend::Desktop g_desktop;
bool g_has_script = false;
backend::ScriptPlayer g_player;

// Sleeps until the deadline or a signal: the signal, or 0 for the deadline.
int SleepUntil(uint64_t deadline) {
    for (;;) {
        uint64_t now = clock::Now();
        if (deadline != UINT64_MAX && now >= deadline) return 0;
        int timeout = -1;
        if (deadline != UINT64_MAX) {
            uint64_t ms = (deadline - now + 999) / 1000;
            timeout = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
        }
        if (backend::signals::WakeFd() < 0) {
            // No pipe to wake on: nothing can interrupt the sleep.
            if (timeout < 0) {
                pause();
            } else {
                usleep(static_cast<useconds_t>(std::min(timeout, 1000) * 1000));
            }
            continue;
        }
        struct pollfd p {backend::signals::WakeFd(), POLLIN, 0};
        if (poll(&p, 1, timeout) > 0) {
            if (const int signo = backend::signals::Take()) return signo;
        }
    }
}

bool Init(std::string *error) {
    error->clear();
    g_desktop.Clear();
    if (g_has_script) clock::UseVirtual();
    return true;
}

void Shutdown() {
    g_desktop.Clear();
    backend::signals::SetProgramAnswers(false);
}

void ScreenSize(int *width, int *height) {
    *width = kScreenWidth;
    *height = kScreenHeight;
}

void WindowCreated(const backend::WindowInfo &info) {
    g_desktop.Created(info);
    backend::signals::SetProgramAnswers(g_desktop.Main() != nullptr);
}
void WindowChanged(const backend::WindowInfo &info) { g_desktop.Changed(info); }
void WindowDestroyed(int id) {
    g_desktop.Destroyed(id);
    backend::signals::SetProgramAnswers(g_desktop.Main() != nullptr);
}
void Present(int id, const gdi::Surface &pixels) { g_desktop.Presented(id, pixels); }

void PresentPart(int id, const gdi::Surface &pixels, const RECT &) { g_desktop.Presented(id, pixels); }

bool WaitInput(backend::InputEvent *event, uint64_t deadline_us) {
    int signo = 0;
    if (!g_has_script || !clock::IsVirtual()) {
        signo = SleepUntil(deadline_us);
    } else {
        // Virtual time may run far ahead of real time: the script does not
        // keep a signal waiting.
        signo = backend::signals::Pending() ? backend::signals::Take() : 0;
    }
    if (signo) {
        *event = Event(backend::InputKind::Interrupt, 0);
        event->signal = signo;
        return true;
    }
    if (!g_has_script || !clock::IsVirtual()) return false;
    // Virtual time passes at once, and nothing comes from outside meanwhile.
    auto pass_time = [](uint64_t until, backend::InputEvent *) {
        uint64_t now = clock::Now();
        if (until > now) clock::Advance(until - now);
        return false;
    };
    return g_player.Next(g_desktop, kScreenWidth, kScreenHeight, deadline_us, pass_time, event);
}

}  // namespace

const backend::Backend kBackend = {
    .name = "headless",
    .Init = Init,
    .Shutdown = Shutdown,
    .ScreenSize = ScreenSize,
    .WindowCreated = WindowCreated,
    .WindowChanged = WindowChanged,
    .WindowDestroyed = WindowDestroyed,
    .Present = Present,
    .PresentPart = PresentPart,
    .WaitInput = WaitInput,
};

void SetScript(backend::Script script) {
    g_player = backend::ScriptPlayer(std::move(script));
    g_has_script = true;
}

bool ScriptFinished() { return !g_has_script || g_player.Finished(); }

std::vector<uint32_t> ComposeScreen() { return g_desktop.Compose(kScreenWidth, kScreenHeight); }

const backend::WindowInfo *KnownWindow(int id) {
    const backend::Desktop::Window *w = g_desktop.Find(id);
    return w ? &w->info : nullptr;
}

std::vector<uint32_t> WindowPicture(int id) {
    std::vector<uint32_t> out;
    const backend::Desktop::Window *w = g_desktop.Find(id);
    if (!w || !w->HasPicture()) return out;
    out.reserve(static_cast<size_t>(w->picture.width) * static_cast<size_t>(w->picture.height));
    for (int y = 0; y < w->picture.height; ++y) out.insert(out.end(), w->picture.Row(y), w->picture.Row(y) + w->picture.width);
    return out;
}

void ResetForTests() {
    g_desktop.Clear();
    g_player = backend::ScriptPlayer();
    g_has_script = false;
    backend::g_script_failed = nullptr;
}

}  // namespace winshim::headless
