// What the back end reports the user doing, as messages: the mouse to the
// window under it, keys to the active window, the desktop's requests as
// the system commands the window's own buttons would give.
#include <windows.h>

#include "core/changes.h"
#include "core/interrupt.h"
#include "user/menu_ui.h"
#include "user/queue.h"
#include "user/window.h"

namespace winshim::user {

namespace {

constexpr WPARAM kMkLButton = 0x0001;
constexpr WPARAM kMkRButton = 0x0002;
constexpr WPARAM kMkShift = 0x0004;
constexpr WPARAM kMkControl = 0x0008;
constexpr LPARAM kKeyAltDown = 1 << 29;     // context code
constexpr LPARAM kKeyWasDown = 1 << 30;     // previous key state
constexpr LPARAM kKeyReleased = 1u << 31;   // transition state

struct InputState {
    bool taken_down[256] = {};  // by the key messages taken from the queue
    bool delivered_down[256] = {};  // by the events turned into messages
    POINT cursor{};
    WPARAM buttons = 0;
    // Alt went down and nothing else came since: no other key, no button,
    // no pointer move, nothing of the desktop's (a grab, a focus change, a
    // move).  Only then does letting it go select the menu bar.
    bool alt_alone = false;
};

thread_local InputState t_input;

// The top-level window an event is for.
HWND TargetOf(const backend::InputEvent &e) {
    if (e.window) {
        Window *w = FromId(e.window);
        return w && !w->IsChild() && !w->destroying ? w->hwnd : nullptr;
    }
    HWND active = ActiveWindow();
    return active ? active : MainWindowHandle();
}

bool Contains(const RECT &r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

void Mouse(const backend::InputEvent &e) {
    HWND top = TargetOf(e);
    Window *w = FromHwnd(top);
    if (!w || !w->Visible() || w->Minimized()) return;
    t_input.cursor = POINT{w->outer.left + e.x, w->outer.top + e.y};
    WPARAM bit = e.button == backend::MouseButton::Left ? kMkLButton : kMkRButton;
    if (e.kind == backend::InputKind::MouseDown) t_input.buttons |= bit;
    if (e.kind == backend::InputKind::MouseUp) t_input.buttons &= ~bit;
    if (OfferToNonClient(top, e)) return;
    if (!(w = FromHwnd(top))) return;
    if (!w->Enabled()) {
        // A click on a window whose modal window is up brings that one forward.
        if (e.kind == backend::InputKind::MouseDown) ActivateWindow(EnabledPopupOf(top));
        return;
    }
    if (e.kind == backend::InputKind::MouseDown && ActiveWindow() != top) {
        ActivateWindow(top, kClickActive);
        if (!(w = FromHwnd(top))) return;
    }
    int x = e.x - w->client.left, y = e.y - w->client.top;
    if (!Contains(RECT{0, 0, w->ClientWidth(), w->ClientHeight()}, x, y)) return;
    // Down to the deepest child whose client area takes the point; a
    // disabled child leaves it to its parent.
    HWND target = top;
    for (;;) {
        Window *t = FromHwnd(target);
        Window *hit = nullptr;
        for (auto c = t->children.rbegin(); c != t->children.rend() && !hit; ++c) {
            Window *cw = FromHwnd(*c);
            if (cw && cw->Visible() && Contains(cw->outer, x, y)) hit = cw;
        }
        if (!hit || !hit->Enabled()) break;
        int cx = x - hit->outer.left - hit->client.left, cy = y - hit->outer.top - hit->client.top;
        if (!Contains(RECT{0, 0, hit->ClientWidth(), hit->ClientHeight()}, cx, cy)) break;
        target = hit->hwnd;
        x = cx;
        y = cy;
    }
    UINT message = WM_MOUSEMOVE;
    bool left = e.button == backend::MouseButton::Left;
    if (e.kind == backend::InputKind::MouseDown) message = left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN;
    if (e.kind == backend::InputKind::MouseUp) message = left ? WM_LBUTTONUP : WM_RBUTTONUP;
    WPARAM keys = t_input.buttons | ((e.modifiers & backend::kShift) ? kMkShift : 0) |
                  ((e.modifiers & backend::kCtrl) ? kMkControl : 0);
    PostInputMessage(target, message, keys, static_cast<LPARAM>(MAKELONG(x, y)));
}

// Alt turns keys into system keys (unless Ctrl is down too: Ctrl+Alt is an
// ordinary chord), and so is F10.  Alt let go on its own is a system key
// too, which opens the menu; let go after another key it is not.
void Key(const backend::InputEvent &e) {
    HWND target = ActiveWindow() ? KeyTarget() : TargetOf(e);
    Window *w = FromHwnd(target);
    Window *top = FromHwnd(TopLevelOf(target));
    if (!w || !top || !w->Enabled() || !top->Enabled()) return;
    int vk = e.vk & 0xff;
    bool alt = (e.modifiers & backend::kAlt) != 0;
    bool ctrl = (e.modifiers & backend::kCtrl) != 0;
    bool down = e.kind == backend::InputKind::KeyDown;
    bool system;
    LPARAM lp = 1;
    if (down) {
        t_input.alt_alone = vk == VK_MENU;
        system = vk == VK_MENU || vk == VK_F10 || (alt && !ctrl);
        if (t_input.delivered_down[vk]) lp |= kKeyWasDown;
        t_input.delivered_down[vk] = true;
    } else {
        system = vk == VK_MENU ? t_input.alt_alone : (vk == VK_F10 || (alt && !ctrl));
        t_input.alt_alone = false;
        lp |= kKeyWasDown | kKeyReleased;
        t_input.delivered_down[vk] = false;
    }
    if (system && (alt || vk == VK_MENU)) lp |= kKeyAltDown;
    UINT message = system ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    PostInputMessage(target, message, static_cast<WPARAM>(vk), lp);
}

}  // namespace

void DeliverInput(const backend::InputEvent &e) {
    changes::Note();
    if (e.kind != backend::InputKind::KeyDown && e.kind != backend::InputKind::KeyUp &&
        e.kind != backend::InputKind::Wake && e.kind != backend::InputKind::TimeChanged) {
        t_input.alt_alone = false;
    }
    switch (e.kind) {
    case backend::InputKind::MouseDown:
    case backend::InputKind::MouseUp:
    case backend::InputKind::MouseMove:
        Mouse(e);
        break;
    case backend::InputKind::KeyDown:
    case backend::InputKind::KeyUp:
        Key(e);
        break;
    case backend::InputKind::Close:
    case backend::InputKind::Minimize:
    case backend::InputKind::Restore: {
        HWND h = TargetOf(e);
        Window *w = FromHwnd(h);
        if (!w) break;
        // A window whose modal dialog is up does not close from outside.
        if (e.kind == backend::InputKind::Close && !w->Enabled()) break;
        WPARAM command = e.kind == backend::InputKind::Close      ? SC_CLOSE
                         : e.kind == backend::InputKind::Minimize ? SC_MINIMIZE
                                                                  : SC_RESTORE;
        PostInternal(h, WM_SYSCOMMAND, command, 0);
        break;
    }
    case backend::InputKind::Activate: {
        HWND h = TargetOf(e);
        Window *w = FromHwnd(h);
        if (w && !w->Enabled()) h = EnabledPopupOf(h);
        ActivateWindow(h);
        break;
    }
    case backend::InputKind::Moved:
        if (Window *w = FromHwnd(TargetOf(e))) {
            int width = w->Width(), height = w->Height();
            w->outer = RECT{e.x, e.y, e.x + width, e.y + height};
        }
        break;
    case backend::InputKind::TimeChanged:
        BroadcastTimeChange();
        break;
    case backend::InputKind::Quit:
        PostQuitInternal(0);
        break;
    case backend::InputKind::Interrupt:
        // Closing the main window ends its dialogs and menus with it.  With
        // no main window left the program cannot be asked.
        if (HWND main = MainWindowHandle()) {
            PostInternal(main, WM_SYSCOMMAND, SC_CLOSE, 0);
        } else {
            interrupt::ExitAtOnce(e.signal);
        }
        break;
    case backend::InputKind::Wake:
    case backend::InputKind::Intervened:
        break;
    case backend::InputKind::Deactivate:
        CancelMenus();
        DeactivateApplication();
        break;
    case backend::InputKind::Minimized: {
        HWND h = TargetOf(e);
        Window *w = FromHwnd(h);
        if (w && !w->Minimized()) ShowWindowInternal(h, SW_MINIMIZE);
        break;
    }
    }
}

void NoteKeyTaken(const MSG &msg) {
    switch (msg.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        t_input.taken_down[msg.wParam & 0xff] = true;
        break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        t_input.taken_down[msg.wParam & 0xff] = false;
        break;
    default:
        break;
    }
}

bool KeyDown(int vk) { return vk >= 0 && vk < 256 && t_input.taken_down[vk]; }

POINT CursorPos() { return t_input.cursor; }

void ResetInputForTests() { t_input = InputState{}; }

char KeyCharacter(int vk, bool shift, bool ctrl, bool alt) {
    if (ctrl && alt) return 0;
    if (vk >= 'A' && vk <= 'Z') {
        if (ctrl) return static_cast<char>(vk - 'A' + 1);
        return static_cast<char>(shift ? vk : vk - 'A' + 'a');
    }
    if (ctrl) return 0;
    if (vk >= '0' && vk <= '9') return static_cast<char>(vk);
    switch (vk) {
    case VK_RETURN: return '\r';
    case VK_ESCAPE: return '\x1b';
    case VK_TAB: return '\t';
    case VK_SPACE: return ' ';
    case VK_BACK: return '\b';
    default: return 0;
    }
}

}  // namespace winshim::user
