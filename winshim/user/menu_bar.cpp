// The menu bar: one row of titles under the caption, each its text with the
// access letter underlined and a little room on either side; the title
// being tracked shows in the highlight colour.
#include <algorithm>

#include "user/font.h"
#include "user/menu.h"
#include "user/menu_ui.h"
#include "user/metrics.h"

namespace winshim::user {

// Lays out, hit-tests and paints the row of menu titles in the window's outer coordinates.
// Painting and hit-testing both take their rectangles from MenuBarTitleRects, so what is drawn and
// what can be clicked agree. Nothing is cached: each call works from the window's current menu and
// client rectangle.
bool ShowsMenuBar(const Window &w) { return w.has_menu && w.menu && MenuFromHandle(w.menu) && !w.IsChild(); }

RECT MenuBarRect(const Window &w) {
    // The bar is measured upwards from the client area. The bottom is exclusive and leaves one row
    // free: with a height of 19 and the client top at 42, titles cover rows 23 to 40 and row 41
    // lies between them and the client.
    int top = static_cast<int>(w.client.top) - metrics::kMenuBar;
    return RECT{w.client.left, top, w.client.right, top + metrics::kMenuBar - 1};
}

// Gives one rectangle per item, in item order, so an index here is also an index into the menu's
// items. Titles may run past the bar's right edge; callers do the clipping.
std::vector<RECT> MenuBarTitleRects(const Window &w) {
    std::vector<RECT> out;
    const Menu *m = ShowsMenuBar(w) ? MenuFromHandle(w.menu) : nullptr;
    if (!m) return out;
    RECT bar = MenuBarRect(w);
    int x = bar.left;
    for (const MenuItem &item : m->items) {
        int width = font::TextWidthPrefixed(item.text) + 2 * kBarTitlePadding;
        out.push_back(RECT{x, bar.top, x + width, bar.bottom});
        x += width;
    }
    return out;
}

int MenuBarTitleAt(const Window &w, int x, int y) {
    std::vector<RECT> titles = MenuBarTitleRects(w);
    RECT bar = MenuBarRect(w);
    for (size_t i = 0; i < titles.size(); ++i) {
        const RECT &r = titles[i];
        // A title cut off by the bar's edge answers only on its visible part.
        if (x >= r.left && x < std::min(r.right, bar.right) && y >= r.top && y < r.bottom) return static_cast<int>(i);
    }
    return -1;
}

void PaintMenuBar(const Window &w, const gdi::Surface &outer) {
    if (!ShowsMenuBar(w)) return;
    RECT bar = MenuBarRect(w);
    if (bar.right <= bar.left || bar.top < 0) return;
    uint32_t face = metrics::SystemColour(metrics::kColourMenu);
    draw::Fill(outer, bar.left, bar.top, bar.right, bar.bottom + 1, face);
    // The titles are clipped to the bar.
    gdi::Surface strip{outer.Row(bar.top) + bar.left, static_cast<int>(bar.right - bar.left),
                       static_cast<int>(bar.bottom - bar.top), outer.stride};
    const Menu *m = MenuFromHandle(w.menu);
    std::vector<RECT> titles = MenuBarTitleRects(w);
    int selected = SelectedBarTitle(w.hwnd);
    for (size_t i = 0; i < titles.size(); ++i) {
        const MenuItem &item = m->items[i];
        int left = static_cast<int>(titles[i].left - bar.left), right = static_cast<int>(titles[i].right - bar.left);
        uint32_t ink = item.Grayed() ? draw::kShadow : draw::kBlack;
        if (static_cast<int>(i) == selected) {
            draw::Fill(strip, left, 0, right, strip.height, draw::kHighlight);
            ink = item.Grayed() ? draw::kFace : draw::kWhite;
        } else if (item.Grayed()) {
            // The white copy, one pixel right and down, must come before the grey text that goes
            // over it, giving the engraved look.
            font::DrawText(strip, left + kBarTitlePadding + 1, kBarTextTop + 1, item.text, draw::kWhite, false, true);
        }
        font::DrawText(strip, left + kBarTitlePadding, kBarTextTop, item.text, ink, false, true);
    }
}

// Drops each '&' and keeps the character after it: "&File" gives "File", "A&&B" gives "A&B", and a
// lone '&' at the end disappears.
std::string PlainMenuText(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            if (i + 1 == text.size()) break;
            ++i;
        }
        out += text[i];
    }
    return out;
}

}  // namespace winshim::user
