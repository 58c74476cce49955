// Menus as objects: a menu bar loaded from its RT_MENU template, its pop-ups
// menus of their own, every item with its text, command, state and
// pop-up.  Drawing and tracking them is the menus' own part; this is what
// they work on.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace winshim::user {

struct MenuItem {
    std::string text;      // as the template has it, '&' included
    UINT id = 0;           // the command; 0 for pop-ups and separators
    // MF_CHECKED, MF_GRAYED, MF_DISABLED, MF_POPUP, MF_SEPARATOR, and the
    // template's other bits (MF_MENUBREAK, MF_HELP …) as stored.
    UINT flags = 0;
    HMENU popup = nullptr;  // MF_POPUP: the pop-up's own menu

    bool Checked() const { return (flags & MF_CHECKED) != 0; }
    bool Grayed() const { return (flags & (MF_GRAYED | MF_DISABLED)) != 0; }
    bool IsPopup() const { return (flags & MF_POPUP) != 0; }
    bool IsSeparator() const { return (flags & MF_SEPARATOR) != 0; }
};

struct Menu {
    int number = 0;          // menu(N) in the trace, from 1 in the order made
    HMENU handle = nullptr;
    HMENU parent = nullptr;  // for a pop-up, the menu it hangs from
    std::vector<MenuItem> items;
};

// LoadMenuA without trace and fault point: the menu and its pop-ups
// (numbered in that order, depth first), or nullptr when the resource is
// missing or malformed.
HMENU LoadMenuInternal(LPCSTR name);
// A pop-up menu of the window system's own with these items (their pop-ups
// menus already made), unnumbered: menu(0) in a trace, and the program's
// menus keep their numbers.  DestroyMenuInternal frees it.
HMENU MakeMenuInternal(std::vector<MenuItem> items);
// Frees a menu with its pop-ups; false if it was no menu.
bool DestroyMenuInternal(HMENU menu);
Menu *MenuFromHandle(HMENU menu);
std::string MenuLabel(HMENU menu);  // menu(N), NULL
// An item by command (searching the pop-ups depth first) or by position in
// this menu; nullptr if there is none.  *holder, if given, gets the menu
// the item is in.
MenuItem *FindMenuItem(HMENU menu, UINT item, bool by_position, HMENU *holder = nullptr);
// CheckMenuItem: the previous state (MF_CHECKED or MF_UNCHECKED), or
// (DWORD)-1 when there is no such item.
DWORD CheckMenuItemInternal(HMENU menu, UINT item, UINT check);
size_t LiveMenus();
void ResetMenusForTests();

}  // namespace winshim::user
