// Tracking the menu bar: a pop-up window (topmost, no caption) hangs under
// the selected title listing its items, and a modal loop follows the mouse
// and the keys until an item is chosen or the menu is left.
//
// The window is told WM_INITMENU (the bar) once, before anything shows, and
// WM_INITMENUPOPUP for each pop-up as it opens; a chosen item's WM_COMMAND
// is posted once the menu has closed.  The mouse goes to the menus while
// they track, whichever window it is over: a click on a title opens or
// switches, moving across titles with a pop-up open switches too, a button
// let go over an item chooses it, a click anywhere else leaves the menu.
// Keys: Left and Right move between titles, Down, Up and Enter open the
// selected one, Up and Down move in a pop-up, Enter chooses, Escape closes
// a pop-up and then the menu, Alt or F10 leaves it, a letter opens the title
// or chooses the item it is the access key of.
//
// An item of a pop-up that is a pop-up itself (a submenu) opens beside it
// when the mouse comes over it, or by Right, Enter or its access letter;
// Left or Escape closes it again.  Submenus are one level deep.
//
// The window menu (Alt+Space, or a click on the caption's icon) is tracked
// the same way, standing alone under the icon: Restore, Move, Size,
// Minimize, Maximize and Close, greyed where the window cannot do them
// (only Move and Close for a window without minimize and maximize boxes).
// Moving and sizing from the keyboard are not offered.  Its choice is
// posted as WM_SYSCOMMAND.  The main window's has the platform's own items
// below those (window_menu.h), carried out by the platform itself.  An item's text may carry, after a tab, what is
// shown right-aligned (the Alt+F4 of Close).
#include <windows.h>

#include <algorithm>

#include "backend/backend.h"
#include "user/font.h"
#include "user/menu.h"
#include "user/menu_ui.h"
#include "user/metrics.h"
#include "user/queue.h"
#include "user/window_menu.h"

namespace winshim::user {

namespace {

constexpr int kPopupBorder = 3;  // raised edge two deep, then a row of the face
constexpr int kItemHeight = 17;
constexpr int kSeparatorHeight = 8;
constexpr int kCheckColumn = 17;  // left of the text, where the check mark goes
constexpr int kRightMargin = 17;

struct Tracker {
    bool active = false;
    HWND owner = nullptr;
    HMENU bar = nullptr;
    int title = -1;     // selected title
    HWND popup = nullptr;  // its pop-up window, while it is open
    HMENU popup_menu = nullptr;
    int item = -1;      // highlighted item in the pop-up
    bool ended = false;
    UINT chosen = 0;
    bool window_menu = false;  // the window menu, not the bar
    // A submenu open beside the pop-up: its window, its menu, the item of
    // the pop-up it hangs from and its own highlighted item.
    HWND sub = nullptr;
    HMENU sub_menu = nullptr;
    int sub_of = -1;
    int sub_item = -1;
};

Tracker g_track;
// The window menu's items while it is open, built for the window it is of,
// and the submenus of its extras (made for it, freed with it).
Menu g_window_menu;
std::vector<HMENU> g_window_submenus;
WindowMenuExtras g_extras;
// The key whose press left the menu: its release, coming after, is the
// menu's too (F10 or Alt let go must not open the menu again).
int g_release_to_eat = 0;

void Ring() {}  // no sound: a key the menu has no use for is just ignored

const Menu *BarMenu() { return MenuFromHandle(g_track.bar); }

const Menu *PopupMenu() { return g_track.window_menu ? &g_window_menu : MenuFromHandle(g_track.popup_menu); }

// The part of an item's text before the tab, and after it.
std::string_view ItemLabel(const MenuItem &item) {
    std::string_view t = item.text;
    return t.substr(0, t.find('\t'));
}
std::string_view ItemShortcut(const MenuItem &item) {
    std::string_view t = item.text;
    size_t tab = t.find('\t');
    return tab == std::string_view::npos ? std::string_view() : t.substr(tab + 1);
}
constexpr int kShortcutGap = 20;  // between an item's text and its shortcut

int ItemHeight(const MenuItem &item) { return item.IsSeparator() ? kSeparatorHeight : kItemHeight; }

bool Choosable(const MenuItem &item) { return !item.IsSeparator() && !item.Grayed() && !item.IsPopup(); }

bool Selectable(const MenuItem &item) { return !item.IsSeparator(); }

struct PopupExtent {
    int cx, cy;
};

PopupExtent PopupSize(const Menu &m) {
    int width = 0, shortcut = 0, height = 0;
    for (const MenuItem &item : m.items) {
        if (!item.IsSeparator()) {
            width = std::max(width, font::TextWidthPrefixed(ItemLabel(item)));
            shortcut = std::max(shortcut, font::TextWidthPrefixed(ItemShortcut(item)));
        }
        height += ItemHeight(item);
    }
    if (shortcut > 0) width += kShortcutGap + shortcut;
    return PopupExtent{2 * kPopupBorder + kCheckColumn + width + kRightMargin, 2 * kPopupBorder + height};
}

// The item's row in the pop-up window.
RECT ItemRect(const Menu &m, size_t index, int width) {
    int y = kPopupBorder;
    for (size_t i = 0; i < index; ++i) y += ItemHeight(m.items[i]);
    return RECT{kPopupBorder, y, width - kPopupBorder, y + ItemHeight(m.items[index])};
}

void DrawCheck(const gdi::Surface &s, int x, int y, uint32_t colour) {
    static const char *const kRows[] = {"......#", ".....##", "#...###", "##.###.", "#####..", ".###...", "..#...."};
    for (int r = 0; r < 7; ++r) {
        for (int c = 0; c < 7; ++c) {
            if (kRows[r][c] == '#') draw::Fill(s, x + c, y + r, x + c + 1, y + r + 1, colour);
        }
    }
}

void DrawArrow(const gdi::Surface &s, int x, int y, uint32_t colour) {
    for (int c = 0; c < 4; ++c) draw::Fill(s, x + c, y + c, x + c + 1, y + 7 - c, colour);
}

void PaintMenuWindow(HWND hwnd, const Menu *m, int highlighted) {
    Window *w = FromHwnd(hwnd);
    if (!w || !m) return;
    const gdi::Surface &s = w->client_surface;
    draw::Fill(s, 0, 0, s.width, s.height, metrics::SystemColour(metrics::kColourMenu));
    draw::RaisedEdge(s, 0, 0, s.width, s.height);
    for (size_t i = 0; i < m->items.size(); ++i) {
        const MenuItem &item = m->items[i];
        RECT r = ItemRect(*m, i, s.width);
        if (item.IsSeparator()) {
            int mid = static_cast<int>(r.top + r.bottom) / 2 - 1;
            draw::Fill(s, r.left + 1, mid, r.right - 1, mid + 1, draw::kShadow);
            draw::Fill(s, r.left + 1, mid + 1, r.right - 1, mid + 2, draw::kWhite);
            continue;
        }
        bool lit = static_cast<int>(i) == highlighted;
        uint32_t ink = draw::kBlack;
        if (lit) {
            draw::Fill(s, r.left, r.top, r.right, r.bottom, draw::kHighlight);
            ink = item.Grayed() ? draw::kFace : draw::kWhite;
        } else if (item.Grayed()) {
            ink = draw::kShadow;
        }
        int text_y = static_cast<int>(r.top) + (kItemHeight - font::kHeight) / 2;
        int text_x = static_cast<int>(r.left) + kCheckColumn;
        const std::string_view label = ItemLabel(item), shortcut = ItemShortcut(item);
        const int shortcut_x = static_cast<int>(r.right) - kRightMargin - font::TextWidthPrefixed(shortcut);
        if (item.Grayed() && !lit) {
            font::DrawText(s, text_x + 1, text_y + 1, label, draw::kWhite, false, true);
            font::DrawText(s, shortcut_x + 1, text_y + 1, shortcut, draw::kWhite, false, true);
        }
        font::DrawText(s, text_x, text_y, label, ink, false, true);
        font::DrawText(s, shortcut_x, text_y, shortcut, ink, false, true);
        int mark_y = static_cast<int>(r.top) + (kItemHeight - 7) / 2;
        if (item.Checked()) DrawCheck(s, static_cast<int>(r.left) + (kCheckColumn - 7) / 2, mark_y, ink);
        if (item.IsPopup()) DrawArrow(s, static_cast<int>(r.right) - 10, mark_y, ink);
    }
}

const Menu *SubMenu() { return MenuFromHandle(g_track.sub_menu); }

void PaintPopup() {
    PaintMenuWindow(g_track.popup, PopupMenu(), g_track.item);
    if (g_track.sub) PaintMenuWindow(g_track.sub, SubMenu(), g_track.sub_item);
}

void CloseMenuWindow(HWND hwnd) {
    if (Window *w = FromHwnd(hwnd)) {
        if (w->announced) backend::CurrentBackend()->WindowDestroyed(w->id);
        ForgetMessages(hwnd);
        DeleteWindow(hwnd);
    }
}

void CloseSub() {
    CloseMenuWindow(g_track.sub);
    g_track.sub = nullptr;
    g_track.sub_menu = nullptr;
    g_track.sub_of = -1;
    g_track.sub_item = -1;
}

void ClosePopup() {
    CloseSub();
    CloseMenuWindow(g_track.popup);
    g_track.popup = nullptr;
    g_track.popup_menu = nullptr;
    g_track.item = -1;
}

int FirstSelectable(const Menu &m, int from, int step) {
    int n = static_cast<int>(m.items.size());
    for (int k = 0; k < n; ++k) {
        int i = ((from + step * k) % n + n) % n;
        if (Selectable(m.items[static_cast<size_t>(i)])) return i;
    }
    return -1;
}

// Opens the submenu of the pop-up's item `index` beside it, with its first
// item highlighted when `keyboard`; nothing for an item that has none or
// is greyed.
void OpenSub(int index, bool keyboard) {
    const Menu *m = PopupMenu();
    Window *popup = FromHwnd(g_track.popup);
    if (!m || !popup || index < 0 || index >= static_cast<int>(m->items.size())) return;
    if (g_track.sub && g_track.sub_of == index) return;
    CloseSub();
    const MenuItem &item = m->items[static_cast<size_t>(index)];
    const Menu *sub = MenuFromHandle(item.popup);
    if (!item.IsPopup() || item.Grayed() || !sub || sub->items.empty()) return;
    PopupExtent size = PopupSize(*sub);
    RECT row = ItemRect(*m, static_cast<size_t>(index), popup->Width());
    g_track.sub = NewWindow("#32768", "", WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, popup->outer.right - kPopupBorder,
                            popup->outer.top + row.top - kPopupBorder, size.cx, size.cy, false);
    g_track.sub_menu = item.popup;
    g_track.sub_of = index;
    g_track.sub_item = keyboard ? FirstSelectable(*sub, 0, 1) : -1;
    PaintPopup();
}

// The pointer came over the pop-up's item `index`: its submenu opens, any
// other closes.
void Hover(int index) {
    const Menu *m = PopupMenu();
    if (!m || index < 0 || index >= static_cast<int>(m->items.size())) return;
    if (m->items[static_cast<size_t>(index)].IsPopup()) {
        OpenSub(index, false);
    } else if (g_track.sub) {
        CloseSub();
        PaintPopup();
    }
}

// Selects a title and, with `open`, hangs its pop-up under it with `item`
// highlighted (-1: none).
void SelectTitle(int title, bool open, int item) {
    const Menu *bar = BarMenu();
    Window *owner = FromHwnd(g_track.owner);
    if (!bar || !owner || title < 0 || title >= static_cast<int>(bar->items.size())) return;
    bool same = title == g_track.title && g_track.popup;
    if (same && open) {
        g_track.item = item;
        PaintPopup();
        return;
    }
    ClosePopup();
    g_track.title = title;
    if (!open) return;
    const MenuItem &entry = bar->items[static_cast<size_t>(title)];
    if (!entry.IsPopup() || entry.Grayed() || !MenuFromHandle(entry.popup)) return;
    SendInternal(g_track.owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(entry.popup), static_cast<LPARAM>(MAKELONG(title, 0)));
    owner = FromHwnd(g_track.owner);
    const Menu *m = MenuFromHandle(entry.popup);
    if (!owner || !m || m->items.empty()) return;
    RECT r = MenuBarTitleRects(*owner)[static_cast<size_t>(title)];
    PopupExtent size = PopupSize(*m);
    g_track.popup = NewWindow("#32768", "", WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, owner->outer.left + r.left,
                              owner->outer.top + r.bottom + 1, size.cx, size.cy, false);
    g_track.popup_menu = entry.popup;
    g_track.item = item;
    PaintPopup();
}

void End(UINT chosen) {
    g_track.ended = true;
    g_track.chosen = chosen;
}

void Choose(int index) {
    const Menu *m = PopupMenu();
    if (!m || index < 0 || index >= static_cast<int>(m->items.size())) return;
    const MenuItem &item = m->items[static_cast<size_t>(index)];
    if (item.IsPopup()) {
        if (g_track.item != index) {
            g_track.item = index;
            PaintPopup();
        }
        return OpenSub(index, true);
    }
    if (Choosable(item)) End(item.id);
}

void ChooseSub(int index) {
    const Menu *m = SubMenu();
    if (!m || index < 0 || index >= static_cast<int>(m->items.size())) return;
    const MenuItem &item = m->items[static_cast<size_t>(index)];
    if (Choosable(item)) End(item.id);
}

// The access letter a key stands for (lower case), or 0.
char KeyLetter(int vk) {
    if (vk >= 'A' && vk <= 'Z') return static_cast<char>(vk - 'A' + 'a');
    if (vk >= '0' && vk <= '9') return static_cast<char>(vk);
    return 0;
}

// The choosable item of `m` whose access letter is `key`, or -1.
int ItemWithKey(const Menu &m, char key) {
    for (size_t i = 0; key && i < m.items.size(); ++i) {
        const MenuItem &item = m.items[i];
        const bool opens = item.IsPopup() && !item.Grayed();
        if (font::AccessKey(ItemLabel(item)) == key && (Choosable(item) || opens)) return static_cast<int>(i);
    }
    return -1;
}

// The item Up (step -1) or Down (+1) moves the highlight to from `item`.
int NextItem(const Menu &m, int item, int step) {
    int from = item < 0 ? (step > 0 ? 0 : -1) : item + step;
    return FirstSelectable(m, from, step);
}

int TitleWithKey(char key) {
    const Menu *bar = BarMenu();
    if (!bar || !key) return -1;
    for (size_t i = 0; i < bar->items.size(); ++i) {
        if (font::AccessKey(bar->items[i].text) == key) return static_cast<int>(i);
    }
    return -1;
}

// Keys while a submenu is open: true when the submenu took the key.
bool SubKey(int vk) {
    const Menu *m = SubMenu();
    if (!m) return false;
    switch (vk) {
    case VK_DOWN:
    case VK_UP:
        g_track.sub_item = NextItem(*m, g_track.sub_item, vk == VK_DOWN ? 1 : -1);
        PaintPopup();
        return true;
    case VK_RETURN: ChooseSub(g_track.sub_item); return true;
    case VK_LEFT:
    case VK_ESCAPE:
        CloseSub();
        PaintPopup();
        return true;
    case VK_RIGHT: return g_track.window_menu;  // the bar moves on to the next title
    case VK_MENU:
    case VK_F10: End(0); return true;
    default: break;
    }
    const int chosen = ItemWithKey(*m, KeyLetter(vk));
    if (chosen < 0) {
        Ring();
    } else {
        ChooseSub(chosen);
    }
    return true;
}

// The highlighted item of the pop-up has a submenu (Right opens it).
bool HighlightOpens() {
    const Menu *m = PopupMenu();
    return m && g_track.item >= 0 && g_track.item < static_cast<int>(m->items.size()) &&
           m->items[static_cast<size_t>(g_track.item)].IsPopup();
}

// Keys in the window menu: up and down, Enter, access letters; Escape, Alt
// and F10 leave it.
void WindowMenuKey(int vk) {
    const Menu &m = g_window_menu;
    if (g_track.sub && SubKey(vk)) return;
    switch (vk) {
    case VK_RIGHT:
        if (HighlightOpens()) OpenSub(g_track.item, true);
        return;
    case VK_DOWN:
    case VK_UP:
        g_track.item = NextItem(m, g_track.item, vk == VK_DOWN ? 1 : -1);
        PaintPopup();
        return;
    case VK_RETURN:
        return Choose(g_track.item);
    case VK_ESCAPE:
    case VK_MENU:
    case VK_F10:
        return End(0);
    default:
        break;
    }
    const int chosen = ItemWithKey(m, KeyLetter(vk));
    if (chosen < 0) return Ring();
    Choose(chosen);
}

void Key(int vk) {
    if (g_track.window_menu) return WindowMenuKey(vk);
    if (g_track.sub && SubKey(vk)) return;
    if (vk == VK_RIGHT && g_track.popup && HighlightOpens()) return OpenSub(g_track.item, true);
    const Menu *bar = BarMenu();
    if (!bar || bar->items.empty()) return End(0);
    int titles = static_cast<int>(bar->items.size());
    bool open = g_track.popup != nullptr;
    const Menu *m = PopupMenu();
    switch (vk) {
    case VK_LEFT:
    case VK_RIGHT: {
        int next = ((g_track.title + (vk == VK_LEFT ? -1 : 1)) % titles + titles) % titles;
        SelectTitle(next, open, -1);
        if (open && PopupMenu()) SelectTitle(next, true, FirstSelectable(*PopupMenu(), 0, 1));
        return;
    }
    case VK_DOWN:
    case VK_UP:
        if (!open) {
            SelectTitle(g_track.title, true, -1);
            if (PopupMenu()) SelectTitle(g_track.title, true, FirstSelectable(*PopupMenu(), 0, 1));
        } else if (m) {
            SelectTitle(g_track.title, true, NextItem(*m, g_track.item, vk == VK_DOWN ? 1 : -1));
        }
        return;
    case VK_RETURN:
        if (!open) {
            SelectTitle(g_track.title, true, -1);
            if (PopupMenu()) SelectTitle(g_track.title, true, FirstSelectable(*PopupMenu(), 0, 1));
        } else {
            Choose(g_track.item);
        }
        return;
    case VK_ESCAPE:
        if (open) {
            ClosePopup();
        } else {
            End(0);
        }
        return;
    case VK_MENU:
    case VK_F10:
        return End(0);
    default:
        break;
    }
    const char key = KeyLetter(vk);
    if (!key) return Ring();
    if (open && m) {
        const int chosen = ItemWithKey(*m, key);
        if (chosen < 0) return Ring();
        return Choose(chosen);
    }
    int t = TitleWithKey(key);
    if (t < 0) return Ring();
    SelectTitle(t, true, -1);
    if (PopupMenu()) SelectTitle(t, true, FirstSelectable(*PopupMenu(), 0, 1));
}

// The item of a menu window under the screen point: its index, -2 over
// the window but no item, -1 outside it.
int MenuItemAt(HWND hwnd, const Menu *m, POINT p) {
    Window *w = FromHwnd(hwnd);
    if (!w || !m) return -1;
    int x = p.x - w->outer.left, y = p.y - w->outer.top;
    if (x < 0 || y < 0 || x >= w->Width() || y >= w->Height()) return -1;
    for (size_t i = 0; i < m->items.size(); ++i) {
        RECT r = ItemRect(*m, i, w->Width());
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
            return Selectable(m->items[i]) ? static_cast<int>(i) : -2;
        }
    }
    return -2;
}

int PopupItemAt(POINT p) { return MenuItemAt(g_track.popup, PopupMenu(), p); }

// The mouse over the open submenu: true when it is over it (and taken).
bool SubMouse(backend::InputKind kind, POINT p) {
    if (!g_track.sub) return false;
    const int item = MenuItemAt(g_track.sub, SubMenu(), p);
    if (item == -1) return false;
    if (item >= 0 && item != g_track.sub_item &&
        (kind == backend::InputKind::MouseMove || kind == backend::InputKind::MouseDown)) {
        g_track.sub_item = item;
        PaintPopup();
    }
    if (kind == backend::InputKind::MouseUp && item >= 0) ChooseSub(item);
    return true;
}

int TitleAtScreen(POINT p) {
    Window *owner = FromHwnd(g_track.owner);
    if (!owner) return -1;
    return MenuBarTitleAt(*owner, p.x - owner->outer.left, p.y - owner->outer.top);
}

// The mouse over the window menu: moving highlights, a button let go over
// an item chooses it, a press outside leaves.
void WindowMenuMouse(backend::InputKind kind, int item) {
    switch (kind) {
    case backend::InputKind::MouseMove:
    case backend::InputKind::MouseDown:
        if (item >= 0 && item != g_track.item) {
            g_track.item = item;
            PaintPopup();
            Hover(item);
        } else if (item == -1 && kind == backend::InputKind::MouseDown) {
            End(0);
        }
        break;
    case backend::InputKind::MouseUp:
        if (item >= 0) Choose(item);
        break;
    default:
        break;
    }
}

// Every mouse event while the menu tracks.
void Mouse(HWND hwnd, const backend::InputEvent &e) {
    Window *w = FromHwnd(hwnd);
    if (!w || e.button != backend::MouseButton::Left) {
        if (w && e.kind == backend::InputKind::MouseDown) End(0);
        return;
    }
    POINT p{w->outer.left + e.x, w->outer.top + e.y};
    if (SubMouse(e.kind, p)) return;
    int item = PopupItemAt(p);
    if (g_track.window_menu) return WindowMenuMouse(e.kind, item);
    int title = TitleAtScreen(p);
    bool open = g_track.popup != nullptr;
    switch (e.kind) {
    case backend::InputKind::MouseMove:
        if (title >= 0 && title != g_track.title && open) {
            SelectTitle(title, true, -1);
        } else if (item >= 0 && item != g_track.item) {
            SelectTitle(g_track.title, true, item);
            Hover(item);
        }
        break;
    case backend::InputKind::MouseDown:
        if (title >= 0) {
            if (title == g_track.title && open) {
                End(0);
            } else {
                SelectTitle(title, true, -1);
            }
        } else if (item >= 0) {
            SelectTitle(g_track.title, true, item);
            Hover(item);
        } else if (item == -1) {
            End(0);
        }
        break;
    case backend::InputKind::MouseUp:
        if (item >= 0) Choose(item);
        break;
    default:
        break;
    }
}

bool Filter(MSG &msg) {
    switch (msg.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        Key(static_cast<int>(msg.wParam & 0xff));
        if (g_track.ended) g_release_to_eat = static_cast<int>(msg.wParam & 0xff);
        return true;
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_CHAR:
    case WM_SYSCHAR:
        return true;
    case WM_SYSCOMMAND:
        // The desktop closing or minimizing a window leaves the menu first.
        End(0);
        return msg.hwnd == g_track.popup || msg.hwnd == g_track.sub;
    default:
        return false;
    }
}

// The modal part: from the first selection to the WM_COMMAND.
void Track(HWND hwnd, int title, bool open, bool keyboard) {
    Window *w = FromHwnd(hwnd);
    if (g_track.active || !w || !ShowsMenuBar(*w) || !w->Enabled()) return;
    g_track = Tracker{};
    g_track.active = true;
    g_track.owner = hwnd;
    g_track.bar = w->menu;
    SendInternal(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(g_track.bar), 0);
    if (FromHwnd(hwnd) && BarMenu()) {
        SelectTitle(title, false, -1);
        if (open) {
            SelectTitle(title, true, -1);
            if (keyboard && PopupMenu()) SelectTitle(title, true, FirstSelectable(*PopupMenu(), 0, 1));
        }
        RunModalLoop([] { return g_track.ended || !FromHwnd(g_track.owner) || !BarMenu(); }, Filter);
    }
    ClosePopup();
    UINT chosen = g_track.chosen;
    g_track = Tracker{};
    if (chosen && FromHwnd(hwnd)) PostInternal(hwnd, WM_COMMAND, static_cast<WPARAM>(MAKELONG(chosen, 0)), 0);
}

void ForgetWindowMenu() {
    for (HMENU sub : g_window_submenus) DestroyMenuInternal(sub);
    g_window_submenus.clear();
    g_window_menu = Menu{};
}

MenuItem FromExtra(const ExtraMenuItem &extra) {
    MenuItem item;
    item.text = extra.text;
    if (extra.separator) {
        item.flags = MF_SEPARATOR;
        return item;
    }
    item.flags = (extra.enabled ? 0 : MF_GRAYED) | (extra.checked ? MF_CHECKED : 0);
    if (extra.submenu.empty()) {
        item.id = extra.id;
        return item;
    }
    std::vector<MenuItem> items;
    for (const ExtraMenuItem &e : extra.submenu) items.push_back(FromExtra(e));
    item.flags |= MF_POPUP;
    item.popup = MakeMenuInternal(std::move(items));
    g_window_submenus.push_back(item.popup);
    return item;
}

// The window menu's items for `w`: what its style offers, greyed where it
// cannot be done now or here; the main window's with the platform's own
// below.
void BuildWindowMenu(const Window &w) {
    ForgetWindowMenu();
    auto add = [](const char *text, UINT command, bool enabled) {
        MenuItem item;
        item.text = text;
        item.id = command;
        item.flags = enabled ? 0 : MF_GRAYED;
        g_window_menu.items.push_back(item);
    };
    const bool boxes = (w.style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) != 0;
    const bool minimized = w.Minimized();
    if (boxes) add("&Restore", SC_RESTORE, minimized);
    add("&Move", SC_MOVE, false);
    if (boxes) {
        add("&Size", SC_SIZE, false);
        add("Mi&nimize", SC_MINIMIZE, (w.style & WS_MINIMIZEBOX) != 0 && !minimized);
        add("Ma&ximize", SC_MAXIMIZE, false);
    }
    MenuItem separator;
    separator.flags = MF_SEPARATOR;
    g_window_menu.items.push_back(separator);
    add("&Close\tAlt+F4", SC_CLOSE, true);
    if (w.hwnd != MainWindowHandle() || !g_extras.items) return;
    const std::vector<ExtraMenuItem> extras = g_extras.items();
    if (extras.empty()) return;
    g_window_menu.items.push_back(separator);
    for (const ExtraMenuItem &extra : extras) g_window_menu.items.push_back(FromExtra(extra));
}

bool IsExtra(UINT command) { return command != 0 && command < 0xF000; }

// A window menu choice carried out: the platform's own items by the
// platform, the standard ones posted as WM_SYSCOMMAND.
void CarryOut(HWND hwnd, UINT command) {
    if (!command || !FromHwnd(hwnd)) return;
    if (IsExtra(command)) {
        if (g_extras.choose) g_extras.choose(command);
    } else {
        PostInternal(hwnd, WM_SYSCOMMAND, command, 0);
    }
}

// The window menu of a top-level window, under its caption's icon, until
// an item is chosen (posted as WM_SYSCOMMAND) or the menu is left.
void TrackWindowMenu(HWND hwnd, bool keyboard) {
    Window *w = FromHwnd(hwnd);
    if (g_track.active || !w || !(w->style & WS_SYSMENU) || !w->Enabled()) return;
    g_track = Tracker{};
    g_track.active = true;
    g_track.owner = hwnd;
    g_track.window_menu = true;
    BuildWindowMenu(*w);
    PopupExtent size = PopupSize(g_window_menu);
    const int edge = static_cast<int>(w->client.left);  // the frame's width
    g_track.popup = NewWindow("#32768", "", WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, w->outer.left + edge,
                              w->outer.top + edge + metrics::kCaption, size.cx, size.cy, false);
    g_track.item = keyboard ? FirstSelectable(g_window_menu, 0, 1) : -1;
    PaintPopup();
    RunModalLoop([] { return g_track.ended || !FromHwnd(g_track.owner); }, Filter);
    ClosePopup();
    UINT chosen = g_track.chosen;
    g_track = Tracker{};
    ForgetWindowMenu();
    CarryOut(hwnd, chosen);
}

bool BarLayerMouse(HWND hwnd, const backend::InputEvent &e) {
    if (g_track.active) {
        Mouse(hwnd, e);
        return true;
    }
    Window *w = FromHwnd(hwnd);
    if (!w || !ShowsMenuBar(*w) || e.kind != backend::InputKind::MouseDown ||
        e.button != backend::MouseButton::Left) {
        return false;
    }
    RECT bar = MenuBarRect(*w);
    if (e.x < bar.left || e.x >= bar.right || e.y < bar.top || e.y > bar.bottom) return false;
    if (!w->Enabled()) {
        ActivateWindow(EnabledPopupOf(hwnd));
        return true;
    }
    if (ActiveWindow() != hwnd) ActivateWindow(hwnd, kClickActive);
    if (FromHwnd(hwnd) && MenuBarTitleAt(*w, e.x, e.y) >= 0) {
        PostInternal(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU,
                     static_cast<LPARAM>(MAKELONG(w->outer.left + e.x, w->outer.top + e.y)));
    }
    return true;
}

bool Defaults(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, LRESULT *result) {
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) g_release_to_eat = 0;
    if ((message == WM_KEYUP || message == WM_SYSKEYUP) && g_release_to_eat) {
        bool eat = static_cast<int>(wparam & 0xff) == g_release_to_eat;
        g_release_to_eat = 0;
        if (eat) {
            *result = 0;
            return true;
        }
    }
    if (message != WM_SYSCOMMAND) return false;
    UINT command = static_cast<UINT>(wparam & 0xFFF0);
    if (command != SC_MOUSEMENU && command != SC_KEYMENU) return false;
    *result = 0;
    HWND top = TopLevelOf(hwnd);
    Window *w = FromHwnd(top);
    // Alt+Space, and a click on the caption's icon: the window menu.
    if ((command == SC_KEYMENU && lparam == ' ') || (command == SC_MOUSEMENU && wparam == (SC_MOUSEMENU | HTSYSMENU))) {
        TrackWindowMenu(top, command == SC_KEYMENU);
        return true;
    }
    if (!w || !ShowsMenuBar(*w)) return true;
    if (command == SC_MOUSEMENU) {
        POINT p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
        int title = MenuBarTitleAt(*w, p.x - w->outer.left, p.y - w->outer.top);
        if (title >= 0) Track(top, title, true, false);
        return true;
    }
    char key = static_cast<char>(lparam & 0xff);
    if (key >= 'A' && key <= 'Z') key = static_cast<char>(key - 'A' + 'a');
    if (lparam == 0) {
        Track(top, 0, false, true);
        return true;
    }
    g_track.bar = w->menu;
    int title = TitleWithKey(key);
    g_track.bar = nullptr;
    if (title >= 0) Track(top, title, true, true);
    return true;
}

// The script's `menu POPUP/ITEM`: the active window's bar, compared without
// the '&' marks; WM_INITMENU is sent and the command posted, as the user's
// choice would.
bool ScriptMenu(const std::string &popup, const std::string &item) {
    // The active window's menu bar; while a window without one is active (a
    // message box, which has no owner and leaves the main window enabled),
    // the main window's, as a user reaching past the box for it would.
    HWND hwnd = ActiveWindow();
    Window *w = FromHwnd(hwnd);
    if (!w || !ShowsMenuBar(*w)) {
        hwnd = MainWindowHandle();
        w = FromHwnd(hwnd);
    }
    if (!w || !ShowsMenuBar(*w) || !w->Enabled()) return false;
    HMENU bar = w->menu;
    const Menu *m = MenuFromHandle(bar);
    for (size_t t = 0; t < m->items.size(); ++t) {
        const MenuItem &title = m->items[t];
        if (!title.IsPopup() || PlainMenuText(title.text) != popup) continue;
        const Menu *p = MenuFromHandle(title.popup);
        if (!p) return false;
        for (const MenuItem &entry : p->items) {
            if (entry.IsSeparator() || PlainMenuText(entry.text) != item) continue;
            if (!Choosable(entry) || title.Grayed()) return false;
            UINT id = entry.id;
            HMENU popup_handle = title.popup;
            SendInternal(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
            SendInternal(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup_handle), static_cast<LPARAM>(MAKELONG(t, 0)));
            return FromHwnd(hwnd) && PostInternal(hwnd, WM_COMMAND, static_cast<WPARAM>(MAKELONG(id, 0)), 0);
        }
        return false;
    }
    return false;
}

// The item at `path` ("Zoom/2x") in `m`, by text without '&' and without
// what follows a tab; nullptr with *why when there is none.
const MenuItem *ItemAtPath(const Menu &m, const std::string &path, const std::string &whole, std::string *why) {
    const size_t slash = path.find('/');
    const std::string first = path.substr(0, slash);
    for (const MenuItem &item : m.items) {
        if (item.IsSeparator() || PlainMenuText(std::string(ItemLabel(item))) != first) continue;
        if (slash == std::string::npos) {
            if (item.IsPopup()) {
                *why = "'" + whole + "' is a submenu, not an item";
                return nullptr;
            }
            return &item;
        }
        const Menu *sub = MenuFromHandle(item.popup);
        if (!item.IsPopup() || !sub) break;
        if (item.Grayed()) {
            *why = "window menu item '" + first + "' is greyed";
            return nullptr;
        }
        return ItemAtPath(*sub, path.substr(slash + 1), whole, why);
    }
    if (why->empty()) *why = "no window menu item '" + whole + "'";
    return nullptr;
}

}  // namespace

bool ScriptWindowMenu(const std::string &path, std::string *why) {
    why->clear();
    HWND hwnd = ActiveWindow();
    Window *w = FromHwnd(hwnd);
    if (!w || !(w->style & WS_SYSMENU)) {
        hwnd = MainWindowHandle();
        w = FromHwnd(hwnd);
    }
    if (!w || !(w->style & WS_SYSMENU)) {
        *why = "no window with a window menu";
        return false;
    }
    if (!w->Enabled() || g_track.active) {
        *why = "the window menu cannot be opened now";
        return false;
    }
    BuildWindowMenu(*w);
    const MenuItem *item = ItemAtPath(g_window_menu, path, path, why);
    UINT command = 0;
    if (item && !Choosable(*item)) {
        *why = "window menu item '" + path + "' is greyed";
    } else if (item) {
        command = item->id;
    }
    ForgetWindowMenu();
    if (!command) return false;
    CarryOut(hwnd, command);
    return true;
}

void SetWindowMenuExtras(WindowMenuExtras extras) { g_extras = std::move(extras); }

int SelectedBarTitle(HWND hwnd) { return g_track.active && g_track.owner == hwnd ? g_track.title : -1; }

bool MenuTracking() { return g_track.active; }

void CancelMenus() {
    if (g_track.active) End(0);
}

namespace {
struct StartChoice {
    bool pending = false;
    std::string popup, item;
} g_start_choice;
}  // namespace

void ChooseOnceShown(const std::string &popup, const std::string &item) {
    g_start_choice = StartChoice{true, popup, item};
}

void ChooseWhenShown() {
    if (!g_start_choice.pending) return;
    const Window *main = FromHwnd(MainWindowHandle());
    if (!main || !main->Visible() || !backend::g_menu_command) return;
    g_start_choice.pending = false;
    backend::g_menu_command(g_start_choice.popup, g_start_choice.item);
}

void InstallMenus() {
    SetNonClientLayer(kMenuBarLayer, NonClientLayer{PaintMenuBar, BarLayerMouse});
    SetDefaultHandler(kMenuDefaults, Defaults);
    backend::g_menu_command = ScriptMenu;
    backend::g_sysmenu_command = ScriptWindowMenu;
}

void RemoveMenus() {
    g_release_to_eat = 0;
    ClosePopup();
    g_track = Tracker{};
    SetNonClientLayer(kMenuBarLayer, NonClientLayer{});
    SetDefaultHandler(kMenuDefaults, {});
    backend::g_menu_command = nullptr;
    backend::g_sysmenu_command = nullptr;
    ForgetWindowMenu();
}

}  // namespace winshim::user
