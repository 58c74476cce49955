// The script player: each command as the input it stands for.
#include "backend/script_player.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "backend/png.h"
#include "core/clock.h"
#include "core/program_name.h"

namespace winshim::backend {

std::function<void(const std::string &message)> g_script_failed;

// The next of pending_, which must not be empty; emptied (its storage kept)
// when that was the last.
backend::InputEvent ScriptPlayer::TakePending() {
    const backend::InputEvent e = pending_[given_++];
    if (given_ == pending_.size()) {
        pending_.clear();
        given_ = 0;
    }
    return e;
}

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
        backend::InputEvent e = MakeEvent(kind, window);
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
    given_ = 0;
    if (g_script_failed) {
        g_script_failed(message);
    } else {
        std::fprintf(stderr, "%s: %s\n", program_name::Get().c_str(), message.c_str());
        std::fflush(stderr);
        std::exit(3);
    }
    // Nothing is closed politely after a failure.
    for (const Desktop::Window *w : desktop.InZOrder()) asked_to_close_.insert(w->info.id);
    *event = MakeEvent(backend::InputKind::Quit, 0);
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
            pending_.push_back(MakeEvent(backend::InputKind::Close, w->info.id));
        } else if (c.op == Op::Key) {
            QueueKeyStroke(c.key, w->info.id);
        } else {
            for (auto kind : {backend::InputKind::MouseDown, backend::InputKind::MouseUp}) {
                backend::InputEvent e = MakeEvent(kind, w->info.id);
                e.x = c.x;
                e.y = c.y;
                e.screen_x = static_cast<int>(w->info.outer.left) + c.x;
                e.screen_y = static_cast<int>(w->info.outer.top) + c.y;
                pending_.push_back(e);
            }
        }
        *event = TakePending();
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
        *event = MakeEvent(c.op == Op::Minimize ? backend::InputKind::Minimize : backend::InputKind::Restore,
                           w->info.id);
        return true;
    }
    case Op::Menu:
        if (!backend::g_menu_command) {
            why = "menus cannot be chosen here";
        } else if (!backend::g_menu_command(c.popup, c.item)) {
            why = "no menu item '" + c.popup + "/" + c.item + "'";
        } else {
            ++next_;
            *event = MakeEvent(backend::InputKind::Wake, 0);
            return true;
        }
        break;
    case Op::Sysmenu:
        if (!backend::g_sysmenu_command) {
            why = "window menus cannot be chosen here";
        } else if (backend::g_sysmenu_command(c.path, &why)) {
            ++next_;
            *event = MakeEvent(backend::InputKind::Wake, 0);
            return true;
        }
        break;
    case Op::Drop: {
        const Desktop::Window *w = desktop.ActiveOrMain();
        if (!w) {
            why = "no active window to drop a file on";
        } else if (!backend::g_file_dropped) {
            why = "nothing takes dropped files here";
        } else if (backend::g_file_dropped(w->info.id, c.path, &why)) {
            ++next_;
            *event = MakeEvent(backend::InputKind::Wake, 0);
            return true;
        }
        break;
    }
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
        *event = MakeEvent(backend::InputKind::Close, w->info.id);
        return true;
    }
    *event = MakeEvent(backend::InputKind::Quit, 0);
    return true;
}

bool ScriptPlayer::Next(const Desktop &desktop, int screen_width, int screen_height, uint64_t deadline,
                        const PassTime &pass_time, backend::InputEvent *event) {
    for (;;) {
        if (!pending_.empty()) {
            *event = TakePending();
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

}  // namespace winshim::backend
