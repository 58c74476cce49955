// The headless back end: the virtual screen, and the script played in
// virtual time.
#include "backend/headless/headless.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "core/clock.h"

namespace winshim::headless {

namespace {

backend::InputEvent Event(backend::InputKind kind, int window) {
    backend::InputEvent e;
    e.kind = kind;
    e.window = window;
    return e;
}

}  // namespace

// ---- the headless back end

namespace {

backend::Desktop g_desktop;
bool g_has_script = false;
backend::ScriptPlayer g_player;

// Real time: a quit on SIGINT / SIGTERM, through a pipe WaitInput polls.
int g_signal_pipe[2] = {-1, -1};
struct sigaction g_old_int, g_old_term;
bool g_handlers = false;

void OnSignal(int) {
    const char byte = 1;
    ssize_t ignored = write(g_signal_pipe[1], &byte, 1);
    (void)ignored;
}

void InstallSignalHandlers() {
    if (g_handlers) return;
    if (g_signal_pipe[0] < 0) {
        if (pipe(g_signal_pipe) != 0) return;
        for (int fd : g_signal_pipe) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &g_old_int);
    sigaction(SIGTERM, &sa, &g_old_term);
    g_handlers = true;
}

void RemoveSignalHandlers() {
    if (!g_handlers) return;
    sigaction(SIGINT, &g_old_int, nullptr);
    sigaction(SIGTERM, &g_old_term, nullptr);
    g_handlers = false;
}

// Sleeps until the deadline or a signal; true for a signal.
bool SleepUntil(uint64_t deadline) {
    for (;;) {
        uint64_t now = clock::Now();
        if (deadline != UINT64_MAX && now >= deadline) return false;
        int timeout = -1;
        if (deadline != UINT64_MAX) {
            uint64_t ms = (deadline - now + 999) / 1000;
            timeout = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
        }
        if (g_signal_pipe[0] < 0) {
            // Not started: nothing can interrupt the sleep.
            if (timeout < 0) {
                pause();
            } else {
                usleep(static_cast<useconds_t>(std::min(timeout, 1000) * 1000));
            }
            continue;
        }
        struct pollfd p {g_signal_pipe[0], POLLIN, 0};
        if (poll(&p, 1, timeout) > 0) {
            char buf[16];
            while (read(g_signal_pipe[0], buf, sizeof buf) > 0) {
            }
            return true;
        }
    }
}

bool Init(std::string *error) {
    error->clear();
    g_desktop.Clear();
    if (g_has_script) clock::UseVirtual();
    InstallSignalHandlers();
    return true;
}

void Shutdown() {
    g_desktop.Clear();
    RemoveSignalHandlers();
}

void ScreenSize(int *width, int *height) {
    *width = kScreenWidth;
    *height = kScreenHeight;
}

void WindowCreated(const backend::WindowInfo &info) { g_desktop.Created(info); }
void WindowChanged(const backend::WindowInfo &info) { g_desktop.Changed(info); }
void WindowDestroyed(int id) { g_desktop.Destroyed(id); }
void Present(int id, const gdi::Surface &pixels) { g_desktop.Presented(id, pixels); }

void PresentPart(int id, const gdi::Surface &pixels, const RECT &) { g_desktop.Presented(id, pixels); }

bool WaitInput(backend::InputEvent *event, uint64_t deadline_us) {
    if (!g_has_script || !clock::IsVirtual()) {
        if (!SleepUntil(deadline_us)) return false;
        *event = Event(backend::InputKind::Quit, 0);
        return true;
    }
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
