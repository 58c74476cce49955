// RegisterClassA and the class table.
#include "user/class.h"

#include <strings.h>

#include <deque>

#include "core/faults.h"
#include "core/trace.h"

namespace winshim::user {

namespace {

constexpr DWORD kErrorClassAlreadyExists = 1410;
constexpr ATOM kFirstAtom = 0xC000;

// A deque keeps every class where it is, so windows may point at theirs.
std::deque<WindowClass> g_classes;
// Runs from 0xC000 to 0xFFFF and then wraps to 0, which RegisterClassInternal takes as no atoms
// left.
ATOM g_next_atom = kFirstAtom;

}  // namespace

ATOM RegisterClassInternal(const WNDCLASSA &wc) {
    // The integer test must come before the name is dereferenced, since such a name is a number
    // and not an address.
    if (!wc.lpfnWndProc || !wc.lpszClassName || IS_INTRESOURCE(wc.lpszClassName) || !*wc.lpszClassName ||
        g_next_atom == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Names match without regard to case, so "Panel" is refused once "PANEL" is registered.
    if (FindClass(wc.lpszClassName)) {
        SetLastError(kErrorClassAlreadyExists);
        return 0;
    }
    WindowClass c;
    c.atom = g_next_atom++;
    c.name = wc.lpszClassName;
    c.style = wc.style;
    c.proc = wc.lpfnWndProc;
    c.instance = wc.hInstance;
    c.icon = wc.hIcon;
    c.cursor = wc.hCursor;
    c.background = wc.hbrBackground;
    if (wc.lpszMenuName) {
        c.has_menu = true;
        // An integer menu name is kept as its number; a string is copied, so the caller's may go
        // away after the call.
        if (IS_INTRESOURCE(wc.lpszMenuName)) {
            c.menu_id = LOWORD(wc.lpszMenuName);
        } else {
            c.menu_name = wc.lpszMenuName;
        }
    }
    g_classes.push_back(std::move(c));
    return g_classes.back().atom;
}

const WindowClass *FindClass(LPCSTR name_or_atom) {
    if (!name_or_atom) return nullptr;
    bool by_atom = IS_INTRESOURCE(name_or_atom);
    for (const WindowClass &c : g_classes) {
        if (by_atom ? c.atom == LOWORD(name_or_atom) : strcasecmp(c.name.c_str(), name_or_atom) == 0) return &c;
    }
    return nullptr;
}

// Pointers handed out by FindClass dangle after this, so no window may use its class afterwards.
void ResetClassesForTests() {
    g_classes.clear();
    g_next_atom = kFirstAtom;
}

}  // namespace winshim::user

using namespace winshim;

ATOM WINAPI RegisterClassA(const WNDCLASSA *lpWndClass) {
    ATOM atom = 0;
    uint32_t code = 0;
    // The fault is tested before the argument, so a call with a null pointer passes the fault
    // point too.
    if (WS_FAULT("RegisterClassA", &code)) {
        SetLastError(code ? code : ERROR_NOT_ENOUGH_MEMORY);
    } else if (!lpWndClass) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else {
        atom = user::RegisterClassInternal(*lpWndClass);
    }
    WS_TRACE(USER, "RegisterClassA(%s) = %u", lpWndClass ? "&" : "NULL", static_cast<unsigned>(atom));
    return atom;
}
