// Modal dialogs: DialogBoxParamA, EndDialog, SetDlgItemTextA and
// GetDlgItem, the dialog window class and its defaults, and the keys and
// clicks a dialog answers while its loop runs.
#include "user/dialog.h"

#include <windows.h>

#include <algorithm>
#include <memory>

#include "backend/backend.h"
#include "core/faults.h"
#include "core/trace.h"
#include "resources/resources.h"
#include "resources/templates.h"
#include "user/class.h"
#include "user/font.h"
#include "user/icon.h"
#include "user/metrics.h"
#include "user/names.h"
#include "user/queue.h"
#include "user/window.h"

namespace winshim::user {

namespace {

const char kDialogClass[] = "Dialog";
// Bit 29 of a key message's lParam is set while Alt is held down.
constexpr LPARAM kKeyAltDown = 1 << 29;
constexpr DWORD kDialogStyleBits = 0xffff;  // DS_*: the template's, not the window's

// Two owners share this: the window's extension and RunDialog's own pointer. The second keeps
// `ended` and `result` readable after the window is gone.
struct DialogState {
    DLGPROC proc = nullptr;
    bool ended = false;
    INT_PTR result = 0;
};

// The class name is checked before the cast because controls keep a different type in the same
// extension field. The answer is null for a dialog window whose state RunDialog has not attached
// yet.
DialogState *StateOf(HWND hwnd) {
    Window *w = FromHwnd(hwnd);
    if (!w || !w->wclass || w->wclass->name != kDialogClass || !w->extension) return nullptr;
    return static_cast<DialogState *>(w->extension.get());
}

// The value a dialog procedure's TRUE stands for: the answer itself for the
// messages whose answer is the procedure's return, else 0.
LRESULT Answer(UINT message, INT_PTR handled) { return message == WM_INITDIALOG ? handled : 0; }

// The state is looked up afresh for each message, so messages sent while the window is being
// created find none and take the defaults. After that the dialog procedure goes first, and a zero
// from it passes the message on to DefaultDialogProc.
LRESULT CALLBACK DialogWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    DialogState *d = StateOf(hwnd);
    if (d && d->proc) {
        if (INT_PTR handled = d->proc(hwnd, message, wparam, lparam)) return Answer(message, handled);
    }
    return DefaultDialogProc(hwnd, message, wparam, lparam);
}

void RegisterDialogClass() {
    RegisterControlClasses();
    if (FindClass(kDialogClass)) return;
    WNDCLASSA wc{};
    wc.lpfnWndProc = DialogWndProc;
    wc.hCursor = ArrowCursor();
    // Win32 lets a class name a system colour in place of a brush, as the colour's index plus one.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(metrics::kColourButtonFace + 1));
    wc.lpszClassName = kDialogClass;
    RegisterClassInternal(wc);
}

// Returns a copy, so a caller's loop is not upset if the window's own list changes meanwhile. Its
// order is also the tab order, and decides which control wins when several match.
std::vector<HWND> Controls(HWND dialog) {
    Window *w = FromHwnd(dialog);
    return w ? w->children : std::vector<HWND>{};
}

bool IsTabStop(HWND hwnd) {
    Window *w = FromHwnd(hwnd);
    return w && (w->style & WS_TABSTOP) && w->Visible() && w->Enabled();
}

HWND FirstTabStop(HWND dialog) {
    for (HWND c : Controls(dialog)) {
        if (IsTabStop(c)) return c;
    }
    return nullptr;
}

// Tab and Shift+Tab: the next tab stop after the focus, round the end.
void MoveFocus(HWND dialog, bool back) {
    std::vector<HWND> stops;
    for (HWND c : Controls(dialog)) {
        if (IsTabStop(c)) stops.push_back(c);
    }
    if (stops.empty()) return;
    // The focus may be on no tab stop of this dialog. Then the first stop is taken, whichever way
    // Tab was going.
    auto at = std::find(stops.begin(), stops.end(), FocusWindow());
    size_t n = stops.size();
    size_t i = at == stops.end() ? 0 : static_cast<size_t>(at - stops.begin());
    // With three stops, going back from the first gives (0 + 3 - 1) % 3 = 2, and going forward
    // from the last gives (2 + 1) % 3 = 0. Adding n before taking 1 away keeps the unsigned index
    // from wrapping below zero.
    size_t next = at == stops.end() ? 0 : back ? (i + n - 1) % n : (i + 1) % n;
    SetFocusWindow(stops[next]);
}

// Sends the same WM_COMMAND that a mouse click on a button sends, so the dialog procedure handles
// keys and clicks alike. The id is cut to its low 16 bits, so -1 arrives as 0xFFFF.
void Command(HWND dialog, int id, HWND control) {
    SendInternal(dialog, WM_COMMAND, MAKELONG(static_cast<WORD>(id), kButtonClicked),
                 reinterpret_cast<LPARAM>(control));
}

// Enter: the push button with the focus, else the default one, else IDOK.
void PressDefault(HWND dialog) {
    // The focus may belong to another window's button, so it counts only if it lies inside this
    // dialog.
    HWND button = IsPushButton(FocusWindow()) && IsDescendant(dialog, FocusWindow()) ? FocusWindow() : nullptr;
    for (HWND c : Controls(dialog)) {
        if (!button && IsDefaultButton(c)) button = c;
    }
    Window *b = FromHwnd(button);
    Command(dialog, b ? b->child_id : IDOK, button);
}

// True means the key is used up here; false lets it go on to the focused window. Escape sends
// IDCANCEL even when the dialog has no control with that id, and the control handle is then null.
bool DialogKey(HWND dialog, WPARAM vk) {
    switch (vk) {
    case VK_RETURN: PressDefault(dialog); return true;
    case VK_ESCAPE: Command(dialog, IDCANCEL, GetDlgItemInternal(dialog, IDCANCEL)); return true;
    case VK_TAB: MoveFocus(dialog, KeyDown(VK_SHIFT)); return true;
    case VK_SPACE:
        // This test also guarantees that FromHwnd finds a window on the next line, since
        // IsPushButton is false for a handle without one.
        if (!IsPushButton(FocusWindow())) return false;
        Command(dialog, FromHwnd(FocusWindow())->child_id, FocusWindow());
        return true;
    default: return false;
    }
}

// A button up anywhere but on the button it went down on ends that press
// without a click.
void ReleaseButtons(HWND dialog, HWND except) {
    for (HWND c : Controls(dialog)) {
        if (c != except) ReleaseButton(c);
    }
}

// What the dialog takes from its loop before it is dispatched: its keys.
bool DialogMessage(HWND dialog, const MSG &msg) {
    if (!msg.hwnd || !IsDescendant(dialog, msg.hwnd)) return false;
    switch (msg.message) {
    case WM_KEYDOWN: return DialogKey(dialog, msg.wParam);
    case WM_SYSKEYDOWN:
        // Alt+F4 becomes SC_CLOSE, which the defaults turn into WM_CLOSE. The dialog procedure
        // sees both messages and decides whether the dialog ends.
        if (msg.wParam != VK_F4 || !(msg.lParam & kKeyAltDown)) return false;
        SendInternal(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
    // Returns false so that the button under the pointer still gets the button up, which is what
    // completes its click.
    case WM_LBUTTONUP: ReleaseButtons(dialog, msg.hwnd); return false;
    default: return false;
    }
}

// Where the dialog's outer top-left goes for a client area at `client`
// (screen coordinates), and its outer size.
RECT OuterFor(DWORD style, POINT client, int width, int height) {
    // The frame's thickness is found by asking for the client area of a 1000 by 1000 window. If
    // that came back as {3, 22, 997, 997}, the frame would add 6 across and 25 down, and a client
    // area of 200 by 100 would need an outer size of 206 by 125. This relies on the frame being
    // equally thick at any size.
    constexpr int kProbe = 1000;
    RECT inset = metrics::ClientRect(style, false, kProbe, kProbe);
    int outer_w = width + kProbe - (inset.right - inset.left);
    int outer_h = height + kProbe - (inset.bottom - inset.top);
    return RECT{client.x - inset.left, client.y - inset.top, client.x - inset.left + outer_w,
                client.y - inset.top + outer_h};
}

RECT Place(const DialogLayout &layout, DWORD style, HWND owner) {
    Window *o = FromHwnd(owner);
    // Only the size of this rectangle is used; the position is worked out below.
    RECT outer = OuterFor(style, POINT{0, 0}, layout.client_width, layout.client_height);
    int w = outer.right - outer.left, h = outer.bottom - outer.top;
    int x, y;
    if (layout.centre) {
        RECT around{0, 0, 0, 0};
        if (o) {
            around = o->outer;
        } else {
            int sw = 0, sh = 0;
            backend::CurrentBackend()->ScreenSize(&sw, &sh);
            around = RECT{0, 0, sw, sh};
        }
        // An owner spanning 100 to 500 and a dialog 200 wide give 100 + (400 - 200) / 2 = 200. A
        // dialog wider than its owner starts to the left of it.
        x = around.left + (around.right - around.left - w) / 2;
        y = around.top + (around.bottom - around.top - h) / 2;
    } else {
        // The template's origin counts from the owner's client area, or from the screen's corner
        // when there is no owner.
        POINT base = o ? POINT{o->outer.left + o->client.left, o->outer.top + o->client.top} : POINT{0, 0};
        RECT r = OuterFor(style, POINT{base.x + layout.origin.x, base.y + layout.origin.y}, layout.client_width,
                          layout.client_height);
        x = r.left;
        y = r.top;
    }
    // Wholly on the owner's monitor, clear of its panels, wherever the
    // template or the owner's place would put it.
    const RECT at{x, y, x + w, y + h};
    return metrics::KeptInside(at, metrics::WorkAreaAround(o ? o->outer : at));
}

HWND MakeDialog(const DialogLayout &layout, HWND owner, HINSTANCE instance) {
    RegisterDialogClass();
    // The dialog is made hidden, so the procedure can fill it in during WM_INITDIALOG before
    // RunDialog shows it.
    DWORD style = (layout.style | WS_POPUP) & ~static_cast<DWORD>(WS_VISIBLE | WS_CHILD);
    RECT at = Place(layout, style, owner);
    HWND dialog = CreateWindowInternal(layout.ex_style, kDialogClass, layout.title.c_str(), style, at.left, at.top,
                                       at.right - at.left, at.bottom - at.top, owner, nullptr, instance, nullptr);
    if (!dialog) return nullptr;
    for (const DialogControl &c : layout.controls) {
        // For a child window the menu argument carries the control's id, which GetDlgItemInternal
        // later matches. A control that cannot be made is left out, and the dialog goes on without
        // it.
        HWND h = CreateWindowInternal(0, c.class_name, c.text.c_str(), c.style | WS_CHILD | WS_VISIBLE, c.rect.left,
                                      c.rect.top, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top, dialog,
                                      reinterpret_cast<HMENU>(static_cast<intptr_t>(c.id)), instance, nullptr);
        if (h && c.picture) SetControlPicture(h, c.picture);
    }
    return dialog;
}

}  // namespace

// A horizontal unit is a quarter of the font's average character width, a vertical one an eighth
// of its height. With an average width of 6, 50 units are 300 / 4 = 75 pixels; fractions are
// dropped, so 7 units are 10.
int DialogUnitsToPixelsX(int units) { return units * font::GetMetrics().average_width / 4; }
int DialogUnitsToPixelsY(int units) { return units * font::GetMetrics().height / 8; }

LRESULT DefaultDialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    // The platform's default would destroy the window. Here closing does nothing unless the dialog
    // procedure answers WM_CLOSE itself, usually by calling EndDialog.
    case WM_CLOSE: return 0;
    default: return DefWindowProcInternal(hwnd, message, wparam, lparam);
    }
}

// Returns -1 if the window could not be made, the value given to EndDialog if it was called, and 0
// if the window went away without it.
INT_PTR RunDialog(const DialogLayout &layout, HWND owner, HINSTANCE instance, DLGPROC proc, LPARAM param) {
    HWND dialog = MakeDialog(layout, owner, instance);
    Window *w = FromHwnd(dialog);
    if (!w) return -1;
    auto state = std::make_shared<DialogState>();
    state->proc = proc;
    // Attached only now, so the dialog procedure sees none of the creation messages. `w` is not
    // used past this point, because the messages sent below may destroy the window.
    w->extension = state;
    HWND first = FirstTabStop(dialog);
    // A nonzero answer asks for the default focus; a procedure that has set the focus itself
    // returns zero.
    if (SendInternal(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && first) {
        SetFocusWindow(first);
    }
    // Remembers whether the owner was already disabled, so that an owner someone else disabled
    // stays that way afterwards.
    bool owner_was_disabled = owner && EnableWindowInternal(owner, false);
    // The procedure may already have ended or destroyed the dialog in WM_INITDIALOG, and then it
    // is never shown.
    if (!state->ended && FromHwnd(dialog)) {
        HWND focus = FocusWindow();
        ShowWindowInternal(dialog, SW_SHOW);
        // Puts back the focus chosen during WM_INITDIALOG, in case showing the window moved it.
        if (focus && IsDescendant(dialog, focus)) SetFocusWindow(focus);
        RunModalLoop([&] { return state->ended || !FromHwnd(dialog); },
                     [&](MSG &msg) { return DialogMessage(dialog, msg); });
    }
    // The owner is enabled before the dialog is destroyed, since a disabled window cannot take
    // over the activation and another program's window might get it.
    if (owner && !owner_was_disabled) {
        EnableWindowInternal(owner, true);
        ActivateWindow(owner);
    }
    DestroyWindowInternal(dialog);
    return state->ended ? state->result : 0;
}

// Writes `*out` only on success; on a parse failure the caller's layout is untouched.
bool LayoutFromTemplate(const unsigned char *data, size_t size, DialogLayout *out) {
    resources::DialogTemplate t;
    if (!resources::ParseDialog(data, size, &t)) return false;
    DialogLayout layout;
    layout.title = t.title;
    // The DS_* bits are dropped from the window's style here, so the tests for DS_MODALFRAME and
    // DS_CENTER below read the template's own style.
    layout.style = t.style & ~kDialogStyleBits;
    layout.ex_style = t.exstyle | ((t.style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0);
    layout.client_width = DialogUnitsToPixelsX(t.cx);
    layout.client_height = DialogUnitsToPixelsY(t.cy);
    layout.centre = (t.style & DS_CENTER) != 0;
    layout.origin = POINT{DialogUnitsToPixelsX(t.x), DialogUnitsToPixelsY(t.y)};
    for (const resources::DialogItem &item : t.items) {
        DialogControl c;
        // Only classes given by number are recognised; one spelled out by name falls through to
        // the skip below.
        if (item.window_class.is_ordinal && item.window_class.ordinal == resources::kStaticAtom) {
            c.class_name = kStaticClass;
        } else if (item.window_class.is_ordinal && item.window_class.ordinal == resources::kButtonAtom) {
            c.class_name = kButtonClass;
        } else {
            continue;  // no other kind of control in this window system
        }
        c.style = item.style & ~static_cast<DWORD>(WS_VISIBLE | WS_CHILD);
        c.id = item.id == 0xFFFF ? -1 : item.id;
        // The far edges are converted from the sum, not from the width alone, so neighbours meet
        // without a gap. With an average width of 6, x = 3 and cx = 3 give edges 4 and 9, and a
        // control starting at unit 6 also starts at 9.
        c.rect = RECT{DialogUnitsToPixelsX(item.x), DialogUnitsToPixelsY(item.y),
                      DialogUnitsToPixelsX(item.x + item.cx), DialogUnitsToPixelsY(item.y + item.cy)};
        if (c.class_name == kStaticClass && (c.style & 0x1f) == SS_ICON) {
            // The icon's own size, whatever the template says.
            HICON icon = item.title.is_ordinal ? LoadIconInternal(MAKEINTRESOURCEA(item.title.ordinal))
                                               : LoadIconInternal(item.title.name.c_str());
            const Icon *pictured = IconFromHandle(icon);
            // The pixels are borrowed, and SetControlPicture keeps just the pointer, so the icon
            // must outlive the dialog. Without an icon the control paints only its background.
            c.picture = pictured ? pictured->argb.data() : nullptr;
            c.rect.right = c.rect.left + kIconSize;
            c.rect.bottom = c.rect.top + kIconSize;
        } else {
            c.text = item.title.is_ordinal ? std::string() : item.title.name;
        }
        layout.controls.push_back(std::move(c));
    }
    *out = std::move(layout);
    return true;
}

bool IsDialog(HWND hwnd) { return StateOf(hwnd) != nullptr; }

// Only marks the dialog as ended. RunDialog destroys the window once its loop notices, so the
// procedure that called this can still use the handle. A second call before then replaces the
// result.
bool EndDialogInternal(HWND dialog, INT_PTR result) {
    DialogState *d = StateOf(dialog);
    if (!d) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    d->ended = true;
    d->result = result;
    return true;
}

// Looks at direct children only and returns the first match, so of several controls sharing an id,
// such as -1, only the first can be reached.
HWND GetDlgItemInternal(HWND dialog, int id) {
    for (HWND c : Controls(dialog)) {
        if (FromHwnd(c)->child_id == id) return c;
    }
    return nullptr;
}

bool SetDlgItemTextInternal(HWND dialog, int id, const char *text) {
    HWND item = GetDlgItemInternal(dialog, id);
    if (!item) return false;
    // Sent as a message so that the control stores the text and repaints itself. Static and button
    // controls take a null text as empty.
    return SendInternal(item, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0;
}

}  // namespace winshim::user

using namespace winshim;

namespace {
constexpr DWORD kErrorControlIdNotFound = 1421;  // ERROR_CONTROL_ID_NOT_FOUND
}

INT_PTR WINAPI DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam) {
    INT_PTR result = -1;
    // The label is taken before the dialog runs, because the owner may be gone by the time the
    // call is traced.
    std::string owner = trace::On(trace::USER) ? user::Label(hWndParent) : std::string();
    uint32_t code = 0;
    if (WS_FAULT("DialogBoxParamA", &code)) {
        SetLastError(code ? code : ERROR_NOT_ENOUGH_MEMORY);
    } else if (hWndParent && !user::FromHwnd(hWndParent)) {
        // A null owner is allowed; only a handle that names no window is refused.
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    } else if (const resources::Entry *e = resources::Find(RT_DIALOG, lpTemplateName); !e) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    } else if (user::DialogLayout layout; !user::LayoutFromTemplate(e->data, e->size, &layout)) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else {
        result = user::RunDialog(layout, hWndParent, hInstance, lpDialogFunc, dwInitParam);
    }
    WS_TRACE(USER, "DialogBoxParamA(%s, %s, %s, %s, %lld) = %lld", user::InstanceLabel(hInstance),
             trace::ResourceName(lpTemplateName).c_str(), owner.c_str(),
             user::PointerLabel(reinterpret_cast<const void *>(lpDialogFunc)), static_cast<long long>(dwInitParam),
             static_cast<long long>(result));
    return result;
}

BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
    BOOL ok = FALSE;
    uint32_t code = 0;
    if (WS_FAULT("EndDialog", &code)) {
        SetLastError(code ? code : ERROR_INVALID_WINDOW_HANDLE);
    } else {
        // EndDialogInternal has already set the last error if this fails.
        ok = user::EndDialogInternal(hDlg, nResult) ? TRUE : FALSE;
    }
    WS_TRACE(USER, "EndDialog(%s, %lld) = %d", user::Label(hDlg).c_str(), static_cast<long long>(nResult), ok);
    return ok;
}

BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
    BOOL ok = FALSE;
    uint32_t code = 0;
    if (WS_FAULT("SetDlgItemTextA", &code)) {
        SetLastError(code ? code : ERROR_NOT_ENOUGH_MEMORY);
    } else if (user::SetDlgItemTextInternal(hDlg, nIDDlgItem, lpString)) {
        ok = TRUE;
    } else {
        // The same error covers a missing control, a bad dialog handle and a control that refused
        // the text.
        SetLastError(kErrorControlIdNotFound);
    }
    WS_TRACE(USER, "SetDlgItemTextA(%s, %d, %s) = %d", user::Label(hDlg).c_str(), nIDDlgItem,
             trace::Quote(lpString).c_str(), ok);
    return ok;
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
    HWND item = nullptr;
    uint32_t code = 0;
    if (WS_FAULT("GetDlgItem", &code)) {
        // `item` is still null here, so a failure by injected fault returns the same as a control
        // that was not found.
        SetLastError(code ? code : kErrorControlIdNotFound);
    } else if (!(item = user::GetDlgItemInternal(hDlg, nIDDlgItem))) {
        SetLastError(kErrorControlIdNotFound);
    }
    WS_TRACE(USER, "GetDlgItem(%s, %d) = %s", user::Label(hDlg).c_str(), nIDDlgItem, user::Label(item).c_str());
    return item;
}
