// The platform's own items in the main window's window menu, below the
// standard ones (Restore … Close): whoever offers them (the host) says what
// they are each time the menu opens and carries out the one chosen.  The
// program never sees them: no message goes to its window procedure.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace winshim::user {

struct ExtraMenuItem {
    // '&' marks the access key; after a tab, what is shown right-aligned.
    std::string text;
    UINT id = 0;  // the command, below 0xF000 (the standard items' SC_*)
    bool checked = false;
    bool enabled = true;
    bool separator = false;
    std::vector<ExtraMenuItem> submenu;  // a submenu when not empty
};

struct WindowMenuExtras {
    std::function<std::vector<ExtraMenuItem>()> items;
    std::function<void(UINT id)> choose;
};

// Replaces the extras; empty ones remove them.
void SetWindowMenuExtras(WindowMenuExtras extras);

// The script's `sysmenu PATH` (backend::g_sysmenu_command): the active
// window's window menu (the main window's while a window without one is
// active), the item whose text, without '&' and what follows a tab, is
// PATH, submenus joined by '/'; chosen as a user would.  False with *why
// when there is no such item or it cannot be chosen now.
bool ScriptWindowMenu(const std::string &path, std::string *why);

}  // namespace winshim::user
