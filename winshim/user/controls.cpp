// The predefined controls dialogs are made of: static text (left or
// centred, word-wrapped), a static icon, and push buttons.  Each is a child
// window that paints itself with the UI font on the button face in the
// classic look, and keeps its state on the window's extension.
#include <windows.h>

#include <algorithm>
#include <memory>

#include "user/class.h"
#include "user/dialog.h"
#include "user/font.h"
#include "user/icon.h"
#include "user/metrics.h"
#include "user/queue.h"
#include "user/window.h"

namespace winshim::user {

const char kStaticClass[] = "Static";
const char kButtonClass[] = "Button";

namespace {

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xffffff;
constexpr DWORD kStaticKind = 0x1f;  // SS_LEFT, SS_CENTER, SS_RIGHT, SS_ICON …
constexpr DWORD kButtonKind = 0x0f;  // BS_PUSHBUTTON, BS_DEFPUSHBUTTON …

struct ControlState {
    const uint32_t *picture = nullptr;  // SS_ICON
    bool pressed = false;  // the left button went down on it and is not up yet
};

ControlState *StateOf(HWND hwnd) {
    Window *w = FromHwnd(hwnd);
    if (!w) return nullptr;
    if (!w->extension) w->extension = std::make_shared<ControlState>();
    return static_cast<ControlState *>(w->extension.get());
}

uint32_t Face() { return metrics::SystemColour(metrics::kColourButtonFace); }

void Fill(const gdi::Surface &s, int left, int top, int right, int bottom, uint32_t colour) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, s.width);
    bottom = std::min(bottom, s.height);
    for (int y = top; y < bottom; ++y) std::fill(s.Row(y) + left, s.Row(y) + right, colour);
}

// A one-pixel frame: `light` along the top and left, `dark` along the
// bottom and right.
void Edge(const gdi::Surface &s, int left, int top, int right, int bottom, uint32_t light, uint32_t dark) {
    Fill(s, left, top, right, top + 1, light);
    Fill(s, left, top, left + 1, bottom, light);
    Fill(s, left, bottom - 1, right, bottom, dark);
    Fill(s, right - 1, top, right, bottom, dark);
}

void PaintStatic(Window &w) {
    const gdi::Surface &s = w.client_surface;
    Fill(s, 0, 0, s.width, s.height, Face());
    DWORD kind = w.style & kStaticKind;
    if (kind == SS_ICON) {
        const ControlState *st = StateOf(w.hwnd);
        if (!st || !st->picture) return;
        for (int y = 0; y < std::min(kIconSize, s.height); ++y) {
            for (int x = 0; x < std::min(kIconSize, s.width); ++x) {
                uint32_t p = st->picture[y * kIconSize + x];
                if (p >> 24) s.Row(y)[x] = p & 0xffffff;
            }
        }
        return;
    }
    bool prefix = (w.style & SS_NOPREFIX) == 0;
    int y = 0;
    for (const std::string &line : font::WrapText(w.title, std::max(1, s.width))) {
        int width = prefix ? font::TextWidthPrefixed(line) : font::TextWidth(line);
        int x = kind == SS_CENTER ? (s.width - width) / 2 : kind == SS_RIGHT ? s.width - width : 0;
        font::DrawText(s, x, y, line, kBlack, false, prefix);
        y += font::kHeight;
    }
}

// The classic push button: white and light grey above and left, black and
// dark grey below and right; the default button has a black line round it,
// and a pressed one sinks in with its text a pixel down and right.
void PaintButton(Window &w) {
    const gdi::Surface &s = w.client_surface;
    const ControlState *st = StateOf(w.hwnd);
    bool pressed = st && st->pressed;
    uint32_t shadow = metrics::SystemColour(metrics::kColourButtonShadow);
    Fill(s, 0, 0, s.width, s.height, Face());
    int l = 0, t = 0, r = s.width, b = s.height;
    if ((w.style & kButtonKind) == BS_DEFPUSHBUTTON) {
        Edge(s, l, t, r, b, kBlack, kBlack);
        ++l, ++t, --r, --b;
    }
    if (pressed) {
        Edge(s, l, t, r, b, shadow, shadow);
    } else {
        Edge(s, l, t, r, b, kWhite, kBlack);
        Edge(s, l + 1, t + 1, r - 1, b - 1, Face(), shadow);
    }
    int shift = pressed ? 1 : 0;
    int x = (s.width - font::TextWidthPrefixed(w.title)) / 2 + shift;
    int y = (s.height - font::kHeight) / 2 + shift;
    font::DrawText(s, x, y, w.title, kBlack, false, true);
}

void Paint(HWND hwnd, void (*paint)(Window &)) {
    BeginPaintInternal(hwnd);
    if (Window *w = FromHwnd(hwnd)) paint(*w);
    EndPaintInternal(hwnd);
}

LRESULT SetText(HWND hwnd, const char *text) {
    Window *w = FromHwnd(hwnd);
    if (!w) return FALSE;
    w->title = text ? text : "";
    InvalidateInternal(hwnd, nullptr, true);
    return TRUE;
}

void Press(HWND hwnd, bool pressed) {
    ControlState *st = StateOf(hwnd);
    if (!st || st->pressed == pressed) return;
    st->pressed = pressed;
    InvalidateInternal(hwnd, nullptr, true);
}

// The button up ends a press that began on it: a click, told to the parent.
void Click(HWND hwnd) {
    ControlState *st = StateOf(hwnd);
    if (!st || !st->pressed) return;
    Press(hwnd, false);
    Window *w = FromHwnd(hwnd);
    if (!w) return;
    SendInternal(w->parent, WM_COMMAND, MAKELONG(static_cast<WORD>(w->child_id), kButtonClicked),
                 reinterpret_cast<LPARAM>(hwnd));
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_PAINT: Paint(hwnd, PaintStatic); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SETTEXT: return SetText(hwnd, reinterpret_cast<const char *>(lparam));
    default: return DefWindowProcInternal(hwnd, message, wparam, lparam);
    }
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_PAINT: Paint(hwnd, PaintButton); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SETTEXT: return SetText(hwnd, reinterpret_cast<const char *>(lparam));
    case WM_LBUTTONDOWN: Press(hwnd, true); return 0;
    case WM_LBUTTONUP: Click(hwnd); return 0;
    default: return DefWindowProcInternal(hwnd, message, wparam, lparam);
    }
}

void Register(const char *name, WNDPROC proc) {
    if (FindClass(name)) return;
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.hCursor = ArrowCursor();
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(metrics::kColourButtonFace + 1));
    wc.lpszClassName = name;
    RegisterClassInternal(wc);
}

bool ClassIs(HWND hwnd, const char *name) {
    Window *w = FromHwnd(hwnd);
    return w && w->wclass && w->wclass->name == name;
}

}  // namespace

void RegisterControlClasses() {
    Register(kStaticClass, StaticProc);
    Register(kButtonClass, ButtonProc);
}

void SetControlPicture(HWND control, const uint32_t *argb) {
    if (ControlState *st = StateOf(control)) st->picture = argb;
    InvalidateInternal(control, nullptr, true);
}

bool IsPushButton(HWND hwnd) {
    if (!ClassIs(hwnd, kButtonClass)) return false;
    DWORD kind = FromHwnd(hwnd)->style & kButtonKind;
    return kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON;
}

bool IsDefaultButton(HWND hwnd) {
    return ClassIs(hwnd, kButtonClass) && (FromHwnd(hwnd)->style & kButtonKind) == BS_DEFPUSHBUTTON;
}

void ReleaseButton(HWND hwnd) {
    if (ClassIs(hwnd, kButtonClass)) Press(hwnd, false);
}

}  // namespace winshim::user
