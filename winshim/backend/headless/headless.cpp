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

backend::Desktop g_desktop;
bool g_has_script = false;
backend::ScriptPlayer g_player;

enum class Woke { Deadline, Signal, Wake };

// Sleeps until the deadline, a signal (*signo) or the clock's wake, to the
// microsecond (a paced device is run from this wait at its block's moment).
Woke SleepUntil(uint64_t deadline, int *signo) {
    const int wake_fd = clock::WakeFd();
    for (;;) {
        uint64_t now = clock::Now();
        if (deadline != UINT64_MAX && now >= deadline) return Woke::Deadline;
        timespec timeout{};
        if (deadline != UINT64_MAX) {
            const uint64_t us = deadline - now;
            timeout.tv_sec = static_cast<time_t>(us / 1000000);
            timeout.tv_nsec = static_cast<long>(us % 1000000) * 1000;
        }
        // A descriptor of -1 (no signal pipe could be made) is passed over.
        struct pollfd p[2] = {{backend::signals::WakeFd(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
        int n = ppoll(p, 2, deadline == UINT64_MAX ? nullptr : &timeout, nullptr);
        if (n <= 0) continue;
        if (p[0].revents & POLLIN) {
            if ((*signo = backend::signals::Take()) != 0) return Woke::Signal;
        }
        if (p[1].revents & POLLIN) {
            clock::DrainWakeFd();
            return Woke::Wake;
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
        switch (SleepUntil(deadline_us, &signo)) {
        case Woke::Deadline: return false;
        case Woke::Signal: break;
        case Woke::Wake: *event = backend::MakeEvent(backend::InputKind::Wake, 0); return true;
        }
    } else {
        // Virtual time may run far ahead of real time: the script does not
        // keep a signal waiting.
        signo = backend::signals::Pending() ? backend::signals::Take() : 0;
    }
    if (signo) {
        *event = backend::MakeEvent(backend::InputKind::Interrupt, 0);
        event->signal = signo;
        return true;
    }
    // Virtual time passes at once, and nothing comes from outside meanwhile
    // but the devices' wakes, at the moment their blocks are done.
    auto pass_time = [](uint64_t until, backend::InputEvent *e) {
        if (!clock::AdvanceUntilWake(until)) return false;
        *e = backend::MakeEvent(backend::InputKind::Wake, 0);
        return true;
    };
    return g_player.Next(g_desktop, kScreenWidth, kScreenHeight, deadline_us, pass_time, event);
}

}  // namespace

const backend::Backend kBackend = {
    .name = "headless",
    .Init = Init,
    .Shutdown = Shutdown,
    .ScreenSize = ScreenSize,
    .WorkArea = nullptr,    // the whole screen
    .PlaceTaken = nullptr,  // no other program on it
    .WindowCreated = WindowCreated,
    .WindowChanged = WindowChanged,
    .WindowDestroyed = WindowDestroyed,
    .Present = Present,
    .PresentPart = PresentPart,
    .PictureStore = nullptr,  // the window system keeps the pictures, read in place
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
