// LoadMenuA and CheckMenuItem over menu objects built from the
// RT_MENU templates.
#include "user/menu.h"

#include <cstdio>

#include "core/faults.h"
#include "core/handles.h"
#include "core/trace.h"
#include "resources/resources.h"
#include "resources/templates.h"
#include "user/names.h"

namespace winshim::user {

namespace {

constexpr DWORD kErrorInvalidMenuHandle = 1401;
constexpr DWORD kErrorMenuItemNotFound = 1456;
// Template bits that say where an item stands, not what it is.
constexpr UINT kTemplateEnd = MF_END;

OwningHandleTable<Menu> g_menus(TAG_MENU);
// Only Build advances this, and destroying a menu does not give its number back, so a number is
// not reused before ResetMenusForTests.
int g_next_number = 1;

// Takes its number before recursing, so a parent comes ahead of its pop-ups: a bar holding File
// (with a pop-up Recent inside) and then Edit gives bar 1, File 2, Recent 3, Edit 4.
HMENU Build(const std::vector<resources::MenuItem> &items, HMENU parent) {
    auto *m = new Menu;
    m->number = g_next_number++;
    m->parent = parent;
    // The table hands out the handle, so the menu must be added before the loop: each pop-up built
    // there stores that handle as its parent.
    m->handle = reinterpret_cast<HMENU>(g_menus.Add(m));
    HMENU handle = m->handle;
    for (const resources::MenuItem &src : items) {
        MenuItem item;
        item.text = src.text;
        // MF_END (0x80) only closes a list in the template; a last pop-up stored as 0x90 is kept
        // as 0x10, plain MF_POPUP.
        item.flags = src.flags & ~kTemplateEnd;
        if (src.IsPopup()) {
            item.popup = Build(src.children, handle);
        } else if (src.IsSeparator()) {
            // MenuItem::IsSeparator looks at the flags alone, so the bit is set here whatever the
            // template stored.
            item.flags |= MF_SEPARATOR;
        } else {
            item.id = src.id;
        }
        m->items.push_back(std::move(item));
    }
    return handle;
}

// The first match in item order wins when a command occurs twice, and a pop-up's contents are
// searched before the items after it. Pop-ups and separators never match themselves, so looking
// for id 0 does not stop at them. *holder is written only on a match.
MenuItem *FindByCommand(Menu *m, UINT id, HMENU *holder) {
    for (MenuItem &item : m->items) {
        if (item.IsPopup()) {
            if (Menu *sub = MenuFromHandle(item.popup)) {
                if (MenuItem *found = FindByCommand(sub, id, holder)) return found;
            }
        } else if (!item.IsSeparator() && item.id == id) {
            if (holder) *holder = m->handle;
            return &item;
        }
    }
    return nullptr;
}

}  // namespace

HMENU LoadMenuInternal(LPCSTR name) {
    const resources::Entry *e = resources::Find(RT_MENU, name);
    if (!e) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    resources::Menu parsed;
    // Parsing finishes before Build starts, so a malformed template leaves no half-built menu and
    // uses up no number.
    if (!resources::ParseMenu(e->data, e->size, &parsed)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Build(parsed.items, nullptr);
}

HMENU MakeMenuInternal(std::vector<MenuItem> items) {
    auto *m = new Menu;
    m->handle = reinterpret_cast<HMENU>(g_menus.Add(m));
    m->items = std::move(items);
    for (MenuItem &item : m->items) {
        // The pop-ups were made before this menu had a handle, so their parent can only be filled
        // in now.
        if (Menu *sub = MenuFromHandle(item.popup)) sub->parent = m->handle;
    }
    return m->handle;
}

bool DestroyMenuInternal(HMENU menu) {
    // Out of the table first, then freed: the handle is already dead while the pop-ups go, and a
    // second call returns false. Item pointers from FindMenuItem die with the menu.
    Menu *m = g_menus.Remove(reinterpret_cast<uintptr_t>(menu));
    if (!m) return false;
    for (const MenuItem &item : m->items) {
        if (item.popup) DestroyMenuInternal(item.popup);
    }
    delete m;
    return true;
}

Menu *MenuFromHandle(HMENU menu) { return g_menus.Get(reinterpret_cast<uintptr_t>(menu)); }

std::string MenuLabel(HMENU menu) {
    if (!menu) return "NULL";
    if (Menu *m = MenuFromHandle(menu)) return "menu(" + std::to_string(m->number) + ")";
    char buf[40];
    std::snprintf(buf, sizeof buf, "invalid(0x%lx)", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(menu)));
    return buf;
}

MenuItem *FindMenuItem(HMENU menu, UINT item, bool by_position, HMENU *holder) {
    Menu *m = MenuFromHandle(menu);
    if (!m) return nullptr;
    if (by_position) {
        // Positions count from 0 and include separators; a negative one arrives as a huge UINT and
        // is refused here too.
        if (item >= m->items.size()) return nullptr;
        if (holder) *holder = menu;
        return &m->items[item];
    }
    return FindByCommand(m, item, holder);
}

DWORD CheckMenuItemInternal(HMENU menu, UINT item, UINT check) {
    // FindMenuItem returns nullptr for a bad handle as well as a missing item, so the handle is
    // tested first to set the right error.
    if (!MenuFromHandle(menu)) {
        SetLastError(kErrorInvalidMenuHandle);
        return static_cast<DWORD>(-1);
    }
    MenuItem *it = FindMenuItem(menu, item, (check & MF_BYPOSITION) != 0);
    if (!it) {
        SetLastError(kErrorMenuItemNotFound);
        return static_cast<DWORD>(-1);
    }
    // Read before the change. An item with flags 0x9 (checked and greyed) and check 0 returns 8
    // and keeps 0x1.
    DWORD previous = it->flags & MF_CHECKED;
    if (check & MF_CHECKED) {
        it->flags |= MF_CHECKED;
    } else {
        it->flags &= ~static_cast<UINT>(MF_CHECKED);
    }
    return previous;
}

size_t LiveMenus() { return g_menus.Live(); }

void ResetMenusForTests() {
    g_menus.Clear();
    g_next_number = 1;
}

}  // namespace winshim::user

using namespace winshim;

HMENU WINAPI LoadMenuA(HINSTANCE hInstance, LPCSTR lpMenuName) {
    HMENU menu = nullptr;
    uint32_t code = 0;
    if (WS_FAULT("LoadMenuA", &code)) {
        // A fault that carries no code of its own falls back to a default error; menu stays null
        // and is traced as NULL.
        SetLastError(code ? code : ERROR_NOT_ENOUGH_MEMORY);
    } else {
        menu = user::LoadMenuInternal(lpMenuName);
    }
    WS_TRACE(USER, "LoadMenuA(%s, %s) = %s", user::InstanceLabel(hInstance), trace::ResourceName(lpMenuName).c_str(),
             user::MenuLabel(menu).c_str());
    return menu;
}

DWORD WINAPI CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck) {
    // Stays -1 when a fault is injected, the same result as a failed lookup; the trace prints it
    // as 4294967295.
    DWORD previous = static_cast<DWORD>(-1);
    uint32_t code = 0;
    if (WS_FAULT("CheckMenuItem", &code)) {
        SetLastError(code ? code : ERROR_INVALID_PARAMETER);
    } else {
        previous = user::CheckMenuItemInternal(hMenu, uIDCheckItem, uCheck);
    }
    WS_TRACE(USER, "CheckMenuItem(%s, %u, %s) = %u", user::MenuLabel(hMenu).c_str(), uIDCheckItem,
             user::CheckFlagsName(uCheck).c_str(), static_cast<unsigned>(previous));
    return previous;
}
