// MessageBoxA: a modal box with the caption, the text word-wrapped beside
// the box's icon, and its buttons centred below, built as a dialog of the
// window system's own.  Every box is recorded (TakeMessageBoxes) and traced
// when it has been dismissed.  With no window on the desktop (the program
// has not made its main window) nobody could see the box: it is answered
// at once with its first button, as an unattended user would.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>

#include "backend/backend.h"
#include "core/faults.h"
#include "core/trace.h"
#include "user/dialog.h"
#include "user/font.h"
#include "user/icon.h"
#include "user/msgbox.h"
#include "user/window.h"

using namespace winshim;

namespace winshim::user {

namespace {

std::vector<MessageBoxRecord> g_boxes;

constexpr int kMargin = 12;       // round the box's contents
constexpr int kGap = 12;          // between the icon and the text, the text and the buttons
constexpr int kMaxTextWidth = 400;
constexpr int kButtonWidth = 75;  // 50 × 14 dialog units
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;
constexpr int kCaptionRoom = 40;  // past the caption's text: the close box and some air

struct Button {
    int id;
    const char *text;
};

// What a box's buttons are, and what Escape and the close box answer.
struct Kind {
    std::vector<Button> buttons;
    int cancel;
};

Kind KindOf(UINT type) {
    if ((type & 0xf) == MB_OKCANCEL) return Kind{{{IDOK, "OK"}, {IDCANCEL, "Cancel"}}, IDCANCEL};
    return Kind{{{IDOK, "OK"}}, IDOK};  // MB_OK, and the kinds the program never asks for
}

// The stop sign: a red disc with a dark rim and a white cross.
const uint32_t *StopIcon() {
    static const std::array<uint32_t, kIconSize * kIconSize> pixels = [] {
        std::array<uint32_t, kIconSize * kIconSize> p{};
        constexpr double kCentre = (kIconSize - 1) / 2.0;
        for (int y = 0; y < kIconSize; ++y) {
            for (int x = 0; x < kIconSize; ++x) {
                double dx = x - kCentre, dy = y - kCentre;
                double d2 = dx * dx + dy * dy;
                uint32_t &px = p[static_cast<size_t>(y * kIconSize + x)];
                if (d2 > 15.5 * 15.5) continue;
                px = d2 > 14.0 * 14.0 ? 0xff800000u : 0xffff0000u;
                bool arm = (dx - dy) * (dx - dy) <= 4.5 || (dx + dy) * (dx + dy) <= 4.5;
                if (arm && dx * dx <= 7.5 * 7.5 && dy * dy <= 7.5 * 7.5) px = 0xffffffffu;
            }
        }
        return p;
    }();
    return pixels.data();
}

DialogLayout BoxLayout(const std::string &text, const std::string &caption, UINT type, const Kind &kind) {
    DialogLayout layout;
    layout.title = caption;
    layout.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    layout.ex_style = WS_EX_DLGMODALFRAME | ((type & MB_SYSTEMMODAL) ? WS_EX_TOPMOST : 0);
    layout.centre = true;
    bool icon = ((type >> 4) & 0xf) == 1;  // MB_ICONHAND
    std::vector<std::string> lines = font::WrapText(text, kMaxTextWidth);
    int text_w = 1;
    for (const std::string &line : lines) text_w = std::max(text_w, font::TextWidth(line));
    int text_h = static_cast<int>(lines.size()) * font::kHeight;
    int icon_h = icon ? kIconSize : 0;
    int content_h = std::max(text_h, icon_h);
    int text_x = kMargin + (icon ? kIconSize + kGap : 0);
    int text_y = kMargin + (content_h - text_h) / 2;
    int buttons = static_cast<int>(kind.buttons.size());
    int buttons_w = buttons * kButtonWidth + (buttons - 1) * kButtonGap;
    layout.client_width = std::max({text_x + text_w + kMargin, buttons_w + 2 * kMargin,
                                    font::TextWidth(caption, true) + kCaptionRoom});
    int buttons_y = kMargin + content_h + kGap;
    layout.client_height = buttons_y + kButtonHeight + kMargin;
    if (icon) {
        DialogControl c;
        c.class_name = kStaticClass;
        c.style = SS_ICON;
        c.id = -1;
        c.rect = RECT{kMargin, kMargin + (content_h - icon_h) / 2, kMargin + kIconSize,
                      kMargin + (content_h - icon_h) / 2 + kIconSize};
        c.picture = StopIcon();
        layout.controls.push_back(c);
    }
    DialogControl t;
    t.class_name = kStaticClass;
    t.style = SS_LEFT | SS_NOPREFIX;
    t.id = -1;
    t.rect = RECT{text_x, text_y, text_x + text_w, text_y + text_h};
    t.text = text;
    layout.controls.push_back(t);
    int x = (layout.client_width - buttons_w) / 2;
    for (const Button &b : kind.buttons) {
        DialogControl c;
        c.class_name = kButtonClass;
        c.style = (b.id == kind.buttons.front().id ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP;
        c.id = b.id;
        c.rect = RECT{x, buttons_y, x + kButtonWidth, buttons_y + kButtonHeight};
        c.text = b.text;
        layout.controls.push_back(c);
        x += kButtonWidth + kButtonGap;
    }
    return layout;
}

// The box's dialog procedure: a button ends it with its id, Escape and
// the close box with the kind's cancel answer.
INT_PTR CALLBACK BoxProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    static thread_local std::map<HWND, const Kind *> kinds;
    const Kind *kind = kinds.count(hwnd) ? kinds[hwnd] : nullptr;
    switch (message) {
    case WM_INITDIALOG: kinds[hwnd] = reinterpret_cast<const Kind *>(lparam); return TRUE;
    case WM_DESTROY: kinds.erase(hwnd); return FALSE;
    case WM_COMMAND:
        EndDialogInternal(hwnd, LOWORD(wparam) == IDCANCEL && kind ? kind->cancel : LOWORD(wparam));
        return TRUE;
    case WM_CLOSE: EndDialogInternal(hwnd, kind ? kind->cancel : IDOK); return TRUE;
    default: return FALSE;
    }
}

int ShowMessageBox(HWND owner, const std::string &text, const std::string &caption, UINT type) {
    Kind kind = KindOf(type);
    if (!MainWindowHandle()) return kind.buttons.front().id;
    DialogLayout layout = BoxLayout(text, caption, type, kind);
    INT_PTR result = RunDialog(layout, owner, nullptr, BoxProc, reinterpret_cast<LPARAM>(&kind));
    // A quit that ends the box first answers it as the close box would.
    return result > 0 ? static_cast<int>(result) : kind.cancel;
}

}  // namespace

void RecordMessageBox(const char *text, const char *caption, UINT type) {
    g_boxes.push_back(MessageBoxRecord{text, caption, type});
}

std::vector<MessageBoxRecord> TakeMessageBoxes() {
    std::vector<MessageBoxRecord> out;
    out.swap(g_boxes);
    return out;
}

std::string MessageBoxTypeName(UINT type) {
    static const char *const kButtons[] = {"MB_OK", "MB_OKCANCEL", "MB_ABORTRETRYIGNORE", "MB_YESNOCANCEL",
                                           "MB_YESNO", "MB_RETRYCANCEL"};
    static const char *const kIcons[] = {nullptr, "MB_ICONHAND", "MB_ICONQUESTION", "MB_ICONEXCLAMATION",
                                         "MB_ICONASTERISK"};
    std::string out;
    UINT buttons = type & 0xf;
    out = buttons < 6 ? kButtons[buttons] : "0x" + std::to_string(buttons);
    UINT icon = (type >> 4) & 0xf;
    if (icon >= 1 && icon <= 4) out += std::string("|") + kIcons[icon];
    if (type & MB_SYSTEMMODAL) out += "|MB_SYSTEMMODAL";
    if (type & MB_TASKMODAL) out += "|MB_TASKMODAL";
    UINT rest = type & ~(0xfu | 0xf0u | MB_SYSTEMMODAL | MB_TASKMODAL);
    if (rest) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "|0x%x", rest);
        out += hex;
    }
    return out;
}

}  // namespace winshim::user

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    // The box's loop runs the program's code, which may reuse the buffers
    // the strings are in: the trace line shows them as they were passed.
    std::string traced_text, traced_caption;
    if (trace::On(trace::USER)) {
        traced_text = trace::Quote(lpText);
        traced_caption = trace::Quote(lpCaption);
    }
    int result = 0;
    if (!WS_FAULT("MessageBoxA", nullptr)) {
        const char *text = lpText ? lpText : "";
        const char *caption = lpCaption ? lpCaption : "Error";
        user::RecordMessageBox(text, caption, uType);
        result = user::ShowMessageBox(hWnd, text, caption, uType);
    }
    WS_TRACE(USER, "MessageBoxA(%s, %s, %s, %s) = %d", user::Label(hWnd).c_str(), traced_text.c_str(),
             traced_caption.c_str(), user::MessageBoxTypeName(uType).c_str(), result);
    return result;
}
