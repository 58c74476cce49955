// The headless desktop: the windows as the window system announces them,
// their last pictures, and the script player.
#include "backend/headless/headless.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "backend/headless/png.h"
#include "core/clock.h"

namespace winshim::headless {

std::function<void(const std::string &message)> g_script_failed;

// ---- the desktop

void Desktop::Created(const backend::WindowInfo &info) { windows_[info.id].info = info; }

void Desktop::Changed(const backend::WindowInfo &info) {
    Window &w = windows_[info.id];
    if (w.info.outer.right - w.info.outer.left != info.outer.right - info.outer.left ||
        w.info.outer.bottom - w.info.outer.top != info.outer.bottom - info.outer.top) {
        w.picture = gdi::Surface{};
    }
    w.info = info;
}

void Desktop::Destroyed(int id) { windows_.erase(id); }

void Desktop::Presented(int id, const gdi::Surface &pixels) {
    auto it = windows_.find(id);
    if (it != windows_.end()) it->second.picture = pixels;
}

bool Desktop::Window::HasPicture() const {
    return picture.pixels && picture.width == info.outer.right - info.outer.left &&
           picture.height == info.outer.bottom - info.outer.top;
}

const Desktop::Window *Desktop::Find(int id) const {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
}

const Desktop::Window *Desktop::Active() const {
    for (const auto &[id, w] : windows_) {
        if (w.info.active) return &w;
    }
    return nullptr;
}

const Desktop::Window *Desktop::Main() const {
    for (const auto &[id, w] : windows_) {
        if (w.info.owner == 0) return &w;
    }
    return nullptr;
}

const Desktop::Window *Desktop::ActiveOrMain() const {
    const Window *w = Active();
    return w ? w : Main();
}

std::vector<const Desktop::Window *> Desktop::InZOrder() const {
    std::vector<const Window *> out;
    for (const auto &[id, w] : windows_) out.push_back(&w);
    std::stable_sort(out.begin(), out.end(), [](const Window *a, const Window *b) { return a->info.z < b->info.z; });
    return out;
}

std::vector<uint32_t> Desktop::Compose(int width, int height) const {
    std::vector<uint32_t> screen(static_cast<size_t>(width) * static_cast<size_t>(height), kDesktopColour);
    std::vector<const Window *> order = InZOrder();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const Window &w = **it;
        if (!w.info.visible || w.info.minimized) continue;
        int x0 = w.info.outer.left, y0 = w.info.outer.top;
        int ww = w.info.outer.right - x0, wh = w.info.outer.bottom - y0;
        if (!w.HasPicture()) continue;
        int from = std::max(0, -x0), to = std::min(ww, width - x0);
        for (int y = std::max(0, -y0); y < wh && y0 + y < height && from < to; ++y) {
            const uint32_t *row = w.picture.Row(y);
            std::copy(row + from, row + to, screen.begin() + static_cast<ptrdiff_t>(y0 + y) * width + x0 + from);
        }
    }
    return screen;
}

bool Desktop::ClientPicture(std::vector<uint32_t> *pixels, int *width, int *height) const {
    const Window *w = ActiveOrMain();
    if (!w) return false;
    const RECT &r = w->info.client;
    int cw = r.right - r.left, ch = r.bottom - r.top;
    if (!w->HasPicture() || cw <= 0 || ch <= 0 || r.left < 0 || r.top < 0 || r.right > w->picture.width ||
        r.bottom > w->picture.height) {
        return false;
    }
    pixels->resize(static_cast<size_t>(cw) * static_cast<size_t>(ch));
    for (int y = 0; y < ch; ++y) {
        const uint32_t *row = w->picture.Row(r.top + y) + r.left;
        std::copy(row, row + cw, pixels->begin() + static_cast<ptrdiff_t>(y) * cw);
    }
    *width = cw;
    *height = ch;
    return true;
}

// ---- the script player

namespace {

backend::InputEvent Event(backend::InputKind kind, int window) {
    backend::InputEvent e;
    e.kind = kind;
    e.window = window;
    return e;
}

}  // namespace

bool ScriptPlayer::Finished() const { return !waiting_ && pending_.empty() && next_ >= script_.commands.size(); }

// A key stroke as a keyboard gives it: the modifiers go down, the key goes
// down and up, the modifiers come up again in the opposite order.
void ScriptPlayer::QueueKeyStroke(const KeyStroke &k, int window) {
    struct Mod {
        bool on;
        int vk;
        unsigned bit;
    } mods[] = {{k.ctrl, VK_CONTROL, backend::kCtrl}, {k.alt, VK_MENU, backend::kAlt}, {k.shift, VK_SHIFT, backend::kShift}};
    unsigned held = 0;
    auto key = [&](backend::InputKind kind, int vk) {
        backend::InputEvent e = Event(kind, window);
        e.vk = vk;
        e.modifiers = held;
        pending_.push_back(e);
    };
    for (const Mod &m : mods) {
        if (!m.on) continue;
        held |= m.bit;
        key(backend::InputKind::KeyDown, m.vk);
    }
    key(backend::InputKind::KeyDown, k.vk);
    key(backend::InputKind::KeyUp, k.vk);
    for (int i = 2; i >= 0; --i) {
        if (!mods[i].on) continue;
        held &= ~mods[i].bit;
        key(backend::InputKind::KeyUp, mods[i].vk);
    }
}

// Gives up on the script: the process ends, or (tests) the program quits.
bool ScriptPlayer::Fail(const Desktop &desktop, const Command &c, const std::string &why,
                        backend::InputEvent *event) {
    std::string message = "script line " + std::to_string(c.line) + ": " + why;
    next_ = script_.commands.size();
    waiting_ = false;
    pending_.clear();
    if (g_script_failed) {
        g_script_failed(message);
    } else {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
        std::exit(3);
    }
    // Nothing is closed politely after a failure.
    for (const Desktop::Window *w : desktop.InZOrder()) asked_to_close_.insert(w->info.id);
    *event = Event(backend::InputKind::Quit, 0);
    return true;
}

// Carries out the command at next_: true with an event for the window
// system, false when it gave none (it is done, or it is a wait that began).
bool ScriptPlayer::Carry(const Desktop &desktop, int screen_width, int screen_height, backend::InputEvent *event) {
    const Command &c = script_.commands[next_];
    std::string why;
    switch (c.op) {
    case Op::Wait:
        waiting_ = true;
        wait_end_ = clock::Now() + c.ms * 1000;
        return false;
    case Op::Close:
    case Op::Key:
    case Op::Click: {
        const Desktop::Window *w = desktop.ActiveOrMain();
        if (!w) {
            why = c.op == Op::Close ? "no window to close" : "no active window";
            break;
        }
        ++next_;
        if (c.op == Op::Close) {
            pending_.push_back(Event(backend::InputKind::Close, w->info.id));
        } else if (c.op == Op::Key) {
            QueueKeyStroke(c.key, w->info.id);
        } else {
            for (auto kind : {backend::InputKind::MouseDown, backend::InputKind::MouseUp}) {
                backend::InputEvent e = Event(kind, w->info.id);
                e.x = c.x;
                e.y = c.y;
                e.screen_x = static_cast<int>(w->info.outer.left) + c.x;
                e.screen_y = static_cast<int>(w->info.outer.top) + c.y;
                pending_.push_back(e);
            }
        }
        *event = pending_.front();
        pending_.pop_front();
        return true;
    }
    case Op::Minimize:
    case Op::Restore: {
        const Desktop::Window *w = desktop.Main();
        if (!w) {
            why = "no main window to " + std::string(c.op == Op::Minimize ? "minimize" : "restore");
            break;
        }
        ++next_;
        *event = Event(c.op == Op::Minimize ? backend::InputKind::Minimize : backend::InputKind::Restore, w->info.id);
        return true;
    }
    case Op::Menu:
        if (!backend::g_menu_command) {
            why = "menus cannot be chosen here";
        } else if (!backend::g_menu_command(c.popup, c.item)) {
            why = "no menu item '" + c.popup + "/" + c.item + "'";
        } else {
            ++next_;
            *event = Event(backend::InputKind::Wake, 0);
            return true;
        }
        break;
    case Op::Shot: {
        std::vector<uint32_t> pixels;
        int width = screen_width, height = screen_height;
        if (c.client) {
            if (!desktop.ClientPicture(&pixels, &width, &height)) {
                why = "no window with a client area to take a picture of";
                break;
            }
        } else {
            pixels = desktop.Compose(width, height);
        }
        if (WritePng(c.path, gdi::Surface{pixels.data(), width, height, width}, &why)) {
            ++next_;
            return false;
        }
        break;
    }
    }
    return Fail(desktop, c, why, event);
}

// After the last command: the windows still open are closed, topmost
// first, each asked once; then the program is told to quit.
bool ScriptPlayer::CloseDown(const Desktop &desktop, backend::InputEvent *event) {
    for (const Desktop::Window *w : desktop.InZOrder()) {
        if (!w->info.visible || !w->info.enabled || asked_to_close_.count(w->info.id)) continue;
        asked_to_close_.insert(w->info.id);
        *event = Event(backend::InputKind::Close, w->info.id);
        return true;
    }
    *event = Event(backend::InputKind::Quit, 0);
    return true;
}

bool ScriptPlayer::Next(const Desktop &desktop, int screen_width, int screen_height, uint64_t deadline,
                        const PassTime &pass_time, backend::InputEvent *event) {
    for (;;) {
        if (!pending_.empty()) {
            *event = pending_.front();
            pending_.pop_front();
            return true;
        }
        if (waiting_) {
            uint64_t until = std::min(deadline, wait_end_);
            if (clock::Now() < until && pass_time(until, event)) return true;
            if (clock::Now() < wait_end_) return false;  // the deadline came first
            waiting_ = false;
            ++next_;
            // What fell due at this very moment comes before the next command.
            if (clock::Now() >= deadline) return false;
            continue;
        }
        if (next_ >= script_.commands.size()) return CloseDown(desktop, event);
        if (Carry(desktop, screen_width, screen_height, event)) return true;
    }
}

// ---- the headless back end

namespace {

Desktop g_desktop;
bool g_has_script = false;
ScriptPlayer g_player;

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

enum class Woke { Deadline, Signal, Wake };

// Sleeps until the deadline, a signal or the clock's wake, to the
// microsecond (a paced device is run from this wait at its block's moment).
Woke SleepUntil(uint64_t deadline) {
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
        struct pollfd p[2] = {{g_signal_pipe[0], POLLIN, 0}, {wake_fd, POLLIN, 0}};
        // Not started, the signal pipe is -1, which poll passes over.
        int n = ppoll(p, 2, deadline == UINT64_MAX ? nullptr : &timeout, nullptr);
        if (n <= 0) continue;
        if (p[0].revents & POLLIN) {
            char buf[16];
            while (read(g_signal_pipe[0], buf, sizeof buf) > 0) {
            }
            return Woke::Signal;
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
        switch (SleepUntil(deadline_us)) {
        case Woke::Deadline: return false;
        case Woke::Signal: *event = Event(backend::InputKind::Quit, 0); return true;
        case Woke::Wake: *event = Event(backend::InputKind::Wake, 0); return true;
        }
    }
    // Virtual time passes at once, and nothing comes from outside meanwhile
    // but the devices' wakes, at the moment their blocks are done.
    auto pass_time = [](uint64_t until, backend::InputEvent *e) {
        if (!clock::AdvanceUntilWake(until)) return false;
        *e = Event(backend::InputKind::Wake, 0);
        return true;
    };
    return g_player.Next(g_desktop, kScreenWidth, kScreenHeight, deadline_us, pass_time, event);
}

}  // namespace

const backend::Backend kBackend = {
    "headless", Init, Shutdown, ScreenSize, WindowCreated, WindowChanged, WindowDestroyed, Present, WaitInput,
    PresentPart,
};

void SetScript(Script script) {
    g_player = ScriptPlayer(std::move(script));
    g_has_script = true;
}

bool ScriptFinished() { return !g_has_script || g_player.Finished(); }

std::vector<uint32_t> ComposeScreen() { return g_desktop.Compose(kScreenWidth, kScreenHeight); }

const backend::WindowInfo *KnownWindow(int id) {
    const Desktop::Window *w = g_desktop.Find(id);
    return w ? &w->info : nullptr;
}

std::vector<uint32_t> WindowPicture(int id) {
    std::vector<uint32_t> out;
    const Desktop::Window *w = g_desktop.Find(id);
    if (!w || !w->HasPicture()) return out;
    out.reserve(static_cast<size_t>(w->picture.width) * static_cast<size_t>(w->picture.height));
    for (int y = 0; y < w->picture.height; ++y) out.insert(out.end(), w->picture.Row(y), w->picture.Row(y) + w->picture.width);
    return out;
}

void ResetForTests() {
    g_desktop.Clear();
    g_player = ScriptPlayer();
    g_has_script = false;
    g_script_failed = nullptr;
}

}  // namespace winshim::headless
