// MessageBoxA.  Until the window system's modal boxes are drawn, a box is
// recorded (and traced) and answered at once with its first button, the
// way an unattended user would dismiss it.
#include <windows.h>

#include <cstdio>
#include <string>

#include "core/faults.h"
#include "core/trace.h"
#include "user/msgbox.h"
#include "user/window.h"

using namespace winshim;

namespace winshim::user {

namespace {
std::vector<MessageBoxRecord> g_boxes;
}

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
    int result = 0;
    if (!WS_FAULT("MessageBoxA", nullptr)) {
        user::RecordMessageBox(lpText ? lpText : "", lpCaption ? lpCaption : "Error", uType);
        result = IDOK;
    }
    WS_TRACE(USER, "MessageBoxA(%s, %s, %s, %s) = %d", user::Label(hWnd).c_str(), trace::Quote(lpText).c_str(),
             trace::Quote(lpCaption).c_str(), user::MessageBoxTypeName(uType).c_str(), result);
    return result;
}
