/*
 * Turns the numbers and handles of window calls and messages into readable text, such as the
 * metric names in GetSystemMetrics' trace line. Flag words are taken apart bit by bit, and in the
 * style, peek and check names the bits without a name follow in hexadecimal, so that nothing
 * passed is lost. Single values come from a table or a switch and fall back to decimal. Message
 * parameters are read according to their message, since the same number may be a handle, a pointer
 * or a plain value.
 */
#include "user/names.h"

#include <cstdio>

#include "core/trace.h"
#include "gdi/gdi.h"
#include "user/menu.h"
#include "user/window.h"

namespace winshim::user {

namespace {

using trace::FlagName;

// Combined styles first, so that they are named as one.
const FlagName kStyles[] = {
    {WS_POPUP, "WS_POPUP"},         {WS_CHILD, "WS_CHILD"},           {WS_MINIMIZE, "WS_MINIMIZE"},
    {WS_VISIBLE, "WS_VISIBLE"},     {WS_DISABLED, "WS_DISABLED"},     {WS_CLIPSIBLINGS, "WS_CLIPSIBLINGS"},
    {WS_CLIPCHILDREN, "WS_CLIPCHILDREN"}, {WS_MAXIMIZE, "WS_MAXIMIZE"}, {WS_CAPTION, "WS_CAPTION"},
    {WS_BORDER, "WS_BORDER"},       {WS_DLGFRAME, "WS_DLGFRAME"},     {WS_VSCROLL, "WS_VSCROLL"},
    {WS_HSCROLL, "WS_HSCROLL"},     {WS_SYSMENU, "WS_SYSMENU"},       {WS_THICKFRAME, "WS_THICKFRAME"},
};
// The same two bits mean different things for top-level and child windows.
const FlagName kTopLevelBoxes[] = {{WS_MINIMIZEBOX, "WS_MINIMIZEBOX"}, {WS_MAXIMIZEBOX, "WS_MAXIMIZEBOX"}};
const FlagName kChildBits[] = {{WS_GROUP, "WS_GROUP"}, {WS_TABSTOP, "WS_TABSTOP"}};

const FlagName kExStyles[] = {{WS_EX_DLGMODALFRAME, "WS_EX_DLGMODALFRAME"}, {WS_EX_TOPMOST, "WS_EX_TOPMOST"}};

// Adds the names whose bits are all still in rest, and takes those bits out. The removal is what
// keeps a matched WS_CAPTION from being followed by WS_BORDER and WS_DLGFRAME, and it lets one
// call carry on from what the previous table left over.
template <size_t N>
void Append(std::string *out, unsigned long *rest, const FlagName (&names)[N]) {
    for (const FlagName &f : names) {
        if ((*rest & f.value) == f.value) {
            if (!out->empty()) *out += '|';
            *out += f.name;
            *rest &= ~f.value;
        }
    }
}

}  // namespace

std::string StyleName(DWORD style) {
    // WS_OVERLAPPED has the value 0, so there is no bit a table entry could match.
    if (style == 0) return "WS_OVERLAPPED";
    std::string out;
    unsigned long rest = style;
    Append(&out, &rest, kStyles);
    if (style & WS_CHILD) {
        Append(&out, &rest, kChildBits);
    } else {
        Append(&out, &rest, kTopLevelBoxes);
    }
    // What neither table claimed, such as a control's own style bits: WS_CHILD | WS_TABSTOP | 0x1
    // becomes "WS_CHILD|WS_TABSTOP|0x1".
    if (rest) {
        if (!out.empty()) out += '|';
        char hex[24];
        std::snprintf(hex, sizeof hex, "0x%lx", rest);
        out += hex;
    }
    return out;
}

std::string ExStyleName(DWORD ex_style) {
    return trace::Flags(ex_style, kExStyles, sizeof kExStyles / sizeof kExStyles[0], "0");
}

std::string ShowCommandName(int command) {
    // Indexed by the SW_ value itself, from SW_HIDE = 0 to SW_SHOWDEFAULT = 10, so the order must
    // not change.
    static const char *const kNames[] = {"SW_HIDE",           "SW_SHOWNORMAL",   "SW_SHOWMINIMIZED", "SW_SHOWMAXIMIZED",
                                         "SW_SHOWNOACTIVATE", "SW_SHOW",         "SW_MINIMIZE",      "SW_SHOWMINNOACTIVE",
                                         "SW_SHOWNA",         "SW_RESTORE",      "SW_SHOWDEFAULT"};
    if (command >= 0 && command <= SW_SHOWDEFAULT) return kNames[command];
    return std::to_string(command);
}

std::string CoordinateName(int value) { return value == CW_USEDEFAULT ? "CW_USEDEFAULT" : std::to_string(value); }

std::string MetricName(int index) {
    switch (index) {
    case SM_CXSCREEN: return "SM_CXSCREEN";
    case SM_CYSCREEN: return "SM_CYSCREEN";
    case SM_CYCAPTION: return "SM_CYCAPTION";
    case SM_CXBORDER: return "SM_CXBORDER";
    case SM_CYBORDER: return "SM_CYBORDER";
    case SM_CXDLGFRAME: return "SM_CXDLGFRAME";
    case SM_CYDLGFRAME: return "SM_CYDLGFRAME";
    case SM_CXICON: return "SM_CXICON";
    case SM_CYICON: return "SM_CYICON";
    case SM_CYMENU: return "SM_CYMENU";
    default: return std::to_string(index);
    }
}

std::string PeekFlagsName(UINT flags) {
    // PM_NOREMOVE is 0 and can only be told by the absence of PM_REMOVE; flags of 3 give
    // "PM_REMOVE|0x2".
    std::string out = (flags & PM_REMOVE) ? "PM_REMOVE" : "PM_NOREMOVE";
    if (UINT rest = flags & ~static_cast<UINT>(PM_REMOVE)) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "|0x%x", rest);
        out += hex;
    }
    return out;
}

// MF_UNCHECKED and MF_BYCOMMAND are both 0. The first is written when MF_CHECKED is missing, the
// second is left unsaid: 0x408 gives "MF_BYPOSITION|MF_CHECKED", and 0 just "MF_UNCHECKED".
std::string CheckFlagsName(UINT flags) {
    std::string out = (flags & MF_BYPOSITION) ? "MF_BYPOSITION|" : "";
    out += (flags & MF_CHECKED) ? "MF_CHECKED" : "MF_UNCHECKED";
    if (UINT rest = flags & ~static_cast<UINT>(MF_BYPOSITION | MF_CHECKED)) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "|0x%x", rest);
        out += hex;
    }
    return out;
}

const char *InstanceLabel(HINSTANCE instance) { return instance ? "hinstance(1)" : "NULL"; }

// Shows only whether there is a pointer, so the text does not vary with addresses from run to run.
const char *PointerLabel(const void *p) { return p ? "&" : "NULL"; }

std::string WParamLabel(UINT message, WPARAM wparam) {
    // Zero skips the handle lookups and is printed as "0" whatever the message.
    if (wparam != 0) {
        switch (message) {
        case WM_ERASEBKGND:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
            return gdi::LabelDC(reinterpret_cast<HDC>(wparam));
        case WM_INITMENU:
        case WM_INITMENUPOPUP:
            return MenuLabel(reinterpret_cast<HMENU>(wparam));
        default:
            break;
        }
    }
    return std::to_string(static_cast<unsigned long long>(wparam));
}

std::string LParamLabel(UINT message, LPARAM lparam) {
    if (lparam != 0) {
        switch (message) {
        case WM_NCCREATE:
        case WM_CREATE:
        case WM_GETTEXT:
        case WM_GETMINMAXINFO:
        case WM_TIMER:
            // These carry a structure, a buffer or a callback, of which only the presence is
            // shown. WM_GETTEXT's buffer in particular is for the receiver to fill, so its
            // contents may mean nothing yet.
            return "&";
        case WM_SETTEXT:
            // The text itself is read here, so lparam must still point to a terminated string when
            // the label is made.
            return trace::Quote(reinterpret_cast<const char *>(lparam));
        case WM_ACTIVATE:
        case WM_COMMAND:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
            return Label(reinterpret_cast<HWND>(lparam));
        case WM_MENUSELECT:
            return MenuLabel(reinterpret_cast<HMENU>(lparam));
        default:
            break;
        }
    }
    // Signed, unlike the wparam label: an lparam of -1 reads "-1".
    return std::to_string(static_cast<long long>(lparam));
}

}  // namespace winshim::user
