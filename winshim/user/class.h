// Window classes: what RegisterClassA keeps, looked up by name or atom when
// a window is made.
#pragma once

#include <windows.h>

#include <string>

namespace winshim::user {

struct WindowClass {
    ATOM atom = 0;          // 0xC000 and up, in registration order
    std::string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    // lpszMenuName: a name, or an integer resource (menu_id) when menu_name
    // is empty and has_menu is set.
    bool has_menu = false;
    std::string menu_name;
    WORD menu_id = 0;

    // The name as resources::Find takes it.
    LPCSTR MenuResource() const {
        return menu_name.empty() ? MAKEINTRESOURCEA(menu_id) : menu_name.c_str();
    }
};

// RegisterClassA without its trace and fault point, for the window system's
// own classes (dialogs, message boxes).  0 when the name is taken (names
// compare without regard to case) or the class is incomplete; the
// last-error value says which.
ATOM RegisterClassInternal(const WNDCLASSA &wc);
// By name, or by atom (an integer resource); nullptr if there is none.  The
// class lives as long as the process.
const WindowClass *FindClass(LPCSTR name_or_atom);
// Forgets every class; atoms count from 0xC000 again (tests).
void ResetClassesForTests();

}  // namespace winshim::user
