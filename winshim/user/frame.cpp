// The classic frame: a raised border, the caption bar (dark blue when the
// window is active, grey when not) with the class icon at 16 × 16, the
// title in bold and the minimize and close boxes; the boxes answer a click
// with WM_SYSCOMMAND, and the caption can be dragged to move the window.
#include <windows.h>

#include <algorithm>

#include "backend/backend.h"
#include "user/class.h"
#include "user/font.h"
#include "user/icon.h"
#include "user/menu_ui.h"
#include "user/metrics.h"
#include "user/queue.h"

namespace winshim::user {

namespace draw {

void Fill(const gdi::Surface &s, int left, int top, int right, int bottom, uint32_t pixel) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, s.width);
    bottom = std::min(bottom, s.height);
    for (int y = top; y < bottom; ++y) std::fill(s.Row(y) + left, s.Row(y) + right, pixel);
}

namespace {

// One ring of a box: `tl` along the top and left, `br` along the bottom and
// right (which takes the corners they share).
void Ring(const gdi::Surface &s, int left, int top, int right, int bottom, uint32_t tl, uint32_t br) {
    if (right - left < 1 || bottom - top < 1) return;
    Fill(s, left, top, right, top + 1, tl);
    Fill(s, left, top, left + 1, bottom, tl);
    Fill(s, left, bottom - 1, right, bottom, br);
    Fill(s, right - 1, top, right, bottom, br);
}

}  // namespace

void RaisedEdge(const gdi::Surface &s, int left, int top, int right, int bottom) {
    Ring(s, left, top, right, bottom, kFace, kBlack);
    Ring(s, left + 1, top + 1, right - 1, bottom - 1, kWhite, kShadow);
}

void SunkenEdge(const gdi::Surface &s, int left, int top, int right, int bottom) {
    Ring(s, left, top, right, bottom, kShadow, kWhite);
    Ring(s, left + 1, top + 1, right - 1, bottom - 1, kBlack, kFace);
}

}  // namespace draw

namespace {

constexpr int kButtonWidth = 16;
constexpr int kButtonHeight = 14;
constexpr int kIconShown = 16;

enum class Part { None, Caption, Icon, Minimize, Close };

bool HasCaption(const Window &w) { return (w.style & WS_CAPTION) == WS_CAPTION && !w.IsChild(); }

int FrameWidth(const Window &w) { return static_cast<int>(w.client.left); }

// The caption band without its bottom line, outer coordinates.
RECT CaptionRect(const Window &w) {
    int f = FrameWidth(w);
    return RECT{f, f, w.Width() - f, f + metrics::kCaption - 1};
}

RECT ButtonRect(const Window &w, Part part) {
    RECT c = CaptionRect(w);
    int right = static_cast<int>(c.right) - 2;
    if (part == Part::Minimize) {
        if (!(w.style & WS_MINIMIZEBOX)) return RECT{};
        if (w.style & WS_SYSMENU) right -= kButtonWidth + 2;
    } else if (!(w.style & WS_SYSMENU)) {
        return RECT{};
    }
    int top = static_cast<int>(c.top) + 2;
    return RECT{right - kButtonWidth, top, right, top + kButtonHeight};
}

bool Inside(const RECT &r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

bool ShowsIcon(const Window &w);

// The caption's icon, which opens the window menu.
RECT IconRect(const Window &w) {
    if (!ShowsIcon(w)) return RECT{};
    RECT c = CaptionRect(w);
    return RECT{c.left + 2, c.top + 1, c.left + 2 + kIconShown, c.top + 1 + kIconShown};
}

Part PartAt(const Window &w, int x, int y) {
    if (!HasCaption(w)) return Part::None;
    if (Inside(ButtonRect(w, Part::Close), x, y)) return Part::Close;
    if (Inside(ButtonRect(w, Part::Minimize), x, y)) return Part::Minimize;
    if (Inside(IconRect(w), x, y)) return Part::Icon;
    if (Inside(CaptionRect(w), x, y)) return Part::Caption;
    return Part::None;
}

// What the mouse is doing to a frame: a box held down, or the caption
// being dragged.
struct Press {
    HWND hwnd = nullptr;
    Part part = Part::None;
    bool inside = false;  // the pointer is over the box held down
    // A caption drag: the window's outer corner and the pointer on the
    // screen as the button went down.
    POINT origin{};
    POINT grab{};
};

Press g_press;

void DrawGlyph(const gdi::Surface &s, const RECT &r, Part part, int shift) {
    int x = static_cast<int>(r.left) + 4 + shift, y = static_cast<int>(r.top) + 3 + shift;
    if (part == Part::Close) {
        // Two strokes two pixels wide, 8 across and 7 down.
        for (int i = 0; i < 7; ++i) {
            draw::Fill(s, x + i, y + i, x + i + 2, y + i + 1, draw::kBlack);
            draw::Fill(s, x + 6 - i, y + i, x + 8 - i, y + i + 1, draw::kBlack);
        }
    } else {
        draw::Fill(s, x, y + 6, x + 6, y + 8, draw::kBlack);
    }
}

void DrawButton(const gdi::Surface &s, const Window &w, Part part) {
    RECT r = ButtonRect(w, part);
    if (r.right <= r.left) return;
    bool pressed = g_press.hwnd == w.hwnd && g_press.part == part && g_press.inside;
    int left = static_cast<int>(r.left), top = static_cast<int>(r.top);
    int right = static_cast<int>(r.right), bottom = static_cast<int>(r.bottom);
    draw::Fill(s, left, top, right, bottom, draw::kFace);
    // A button's edge: highlight and dark shadow outside, face and shadow inside.
    if (pressed) {
        draw::Fill(s, left, top, right, bottom, draw::kBlack);
        draw::Fill(s, left + 1, top + 1, right, bottom, draw::kWhite);
        draw::Fill(s, left + 1, top + 1, right - 1, bottom - 1, draw::kShadow);
        draw::Fill(s, left + 2, top + 2, right - 1, bottom - 1, draw::kFace);
    } else {
        draw::Fill(s, left, top, right, bottom, draw::kBlack);
        draw::Fill(s, left, top, right - 1, bottom - 1, draw::kWhite);
        draw::Fill(s, left + 1, top + 1, right - 1, bottom - 1, draw::kShadow);
        draw::Fill(s, left + 1, top + 1, right - 2, bottom - 2, draw::kFace);
    }
    DrawGlyph(s, r, part, pressed ? 1 : 0);
}

// The class icon at half size, one source pixel of each 2 × 2 block: no
// blending, so its edges stay as sharp as the original's.
void DrawIcon(const gdi::Surface &s, const Window &w, int x, int y) {
    const Icon *icon = w.wclass ? IconFromHandle(w.wclass->icon) : nullptr;
    if (!icon || icon->argb.size() != static_cast<size_t>(kIconSize * kIconSize)) return;
    constexpr int kStep = kIconSize / kIconShown;
    for (int r = 0; r < kIconShown; ++r) {
        for (int c = 0; c < kIconShown; ++c) {
            uint32_t p = icon->argb[static_cast<size_t>(r * kStep * kIconSize + c * kStep)];
            if ((p >> 24) < 0x80) continue;
            draw::Fill(s, x + c, y + r, x + c + 1, y + r + 1, p & 0xffffff);
        }
    }
}

bool ShowsIcon(const Window &w) {
    return (w.style & WS_SYSMENU) && !(w.ex_style & WS_EX_DLGMODALFRAME) && w.wclass &&
           IconFromHandle(w.wclass->icon);
}

// The face under everything but the client area, which the client's own
// picture covers whole: filling it too would write every pixel twice.
void FillAroundClient(const Window &w, const gdi::Surface &outer) {
    const int left = static_cast<int>(w.client.left), top = static_cast<int>(w.client.top);
    const int right = static_cast<int>(w.client.right), bottom = static_cast<int>(w.client.bottom);
    const bool covered = w.client_surface.pixels && w.client_surface.width >= right - left &&
                         w.client_surface.height >= bottom - top;
    if (left >= right || top >= bottom || !covered) {
        draw::Fill(outer, 0, 0, outer.width, outer.height, draw::kFace);
        return;
    }
    draw::Fill(outer, 0, 0, outer.width, top, draw::kFace);
    draw::Fill(outer, 0, bottom, outer.width, outer.height, draw::kFace);
    draw::Fill(outer, 0, top, left, bottom, draw::kFace);
    draw::Fill(outer, right, top, outer.width, bottom, draw::kFace);
}

void PaintFrame(const Window &w, const gdi::Surface &outer) {
    FillAroundClient(w, outer);
    int f = FrameWidth(w);
    if (w.IsChild() && !(w.style & WS_BORDER)) return;
    if (f >= 2) {
        draw::RaisedEdge(outer, 0, 0, outer.width, outer.height);
    } else if (f == 1) {
        uint32_t line = metrics::SystemColour(metrics::kColourWindowFrame);
        draw::Fill(outer, 0, 0, outer.width, 1, line);
        draw::Fill(outer, 0, outer.height - 1, outer.width, outer.height, line);
        draw::Fill(outer, 0, 0, 1, outer.height, line);
        draw::Fill(outer, outer.width - 1, 0, outer.width, outer.height, line);
    }
    if (!HasCaption(w)) return;
    RECT c = CaptionRect(w);
    if (c.right <= c.left || c.bottom > outer.height) return;
    bool active = ActiveWindow() == w.hwnd;
    draw::Fill(outer, c.left, c.top, c.right, c.bottom,
               metrics::SystemColour(active ? metrics::kColourActiveCaption : metrics::kColourInactiveCaption));
    int text_x = static_cast<int>(c.left) + 2;
    if (ShowsIcon(w)) {
        RECT icon = IconRect(w);
        DrawIcon(outer, w, static_cast<int>(icon.left), static_cast<int>(icon.top));
        text_x = static_cast<int>(icon.right) + 2;
    }
    int text_right = static_cast<int>(c.right) - 2;
    for (Part p : {Part::Minimize, Part::Close}) {
        RECT b = ButtonRect(w, p);
        if (b.right > b.left) text_right = std::min(text_right, static_cast<int>(b.left) - 2);
    }
    if (text_right > text_x) {
        int top = static_cast<int>(c.top);
        gdi::Surface band{outer.Row(top) + text_x, text_right - text_x, static_cast<int>(c.bottom) - top, outer.stride};
        uint32_t ink = metrics::SystemColour(active ? metrics::kColourCaptionText : metrics::kColourInactiveCaptionText);
        font::DrawText(band, 0, (band.height - font::kHeight) / 2, w.title, ink, true);
    }
    DrawButton(outer, w, Part::Minimize);
    DrawButton(outer, w, Part::Close);
}

bool FrameMouse(HWND hwnd, const backend::InputEvent &e) {
    Window *w = FromHwnd(hwnd);
    if (!w) return false;
    if (g_press.hwnd) {
        if (g_press.hwnd != hwnd) {
            // The window held went away or the events moved elsewhere.
            if (!FromHwnd(g_press.hwnd)) g_press = Press{};
            return false;
        }
        if (g_press.part == Part::Caption) {
            if (e.kind == backend::InputKind::MouseMove || e.kind == backend::InputKind::MouseUp) {
                // Moved by exactly what the pointer moved since the press.
                int x = static_cast<int>(g_press.origin.x) + e.screen_x - static_cast<int>(g_press.grab.x);
                int y = static_cast<int>(g_press.origin.y) + e.screen_y - static_cast<int>(g_press.grab.y);
                int width = w->Width(), height = w->Height();
                w->outer = RECT{x, y, x + width, y + height};
            }
        } else {
            g_press.inside = PartAt(*w, e.x, e.y) == g_press.part;
        }
        if (e.kind == backend::InputKind::MouseUp) {
            Part part = g_press.part;
            bool inside = g_press.inside;
            g_press = Press{};
            if (inside && part == Part::Close) PostInternal(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
            if (inside && part == Part::Minimize) PostInternal(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        }
        return true;
    }
    if (e.kind != backend::InputKind::MouseDown || e.button != backend::MouseButton::Left) return false;
    Part part = PartAt(*w, e.x, e.y);
    if (part == Part::None) return false;
    if (!w->Enabled()) {
        ActivateWindow(EnabledPopupOf(hwnd));
        return true;
    }
    if (ActiveWindow() != hwnd) ActivateWindow(hwnd, kClickActive);
    if (!(w = FromHwnd(hwnd))) return true;
    if (part == Part::Icon) {
        PostInternal(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU | HTSYSMENU,
                     static_cast<LPARAM>(MAKELONG(e.screen_x, e.screen_y)));
        return true;
    }
    g_press = Press{hwnd, part, part != Part::Caption, POINT{w->outer.left, w->outer.top}, POINT{e.screen_x, e.screen_y}};
    return true;
}

// Where the desktop may take a press as the start of a move of its own.
bool CaptionDragAt(int id, int x, int y) {
    Window *w = FromId(id);
    return w && !w->IsChild() && w->Visible() && !w->Minimized() && w->Enabled() && !MenuTracking() &&
           !g_press.hwnd && PartAt(*w, x, y) == Part::Caption;
}

}  // namespace

void InstallFrame() {
    SetNonClientLayer(kFrameLayer, NonClientLayer{PaintFrame, FrameMouse});
    backend::g_caption_drag_at = CaptionDragAt;
}

void RemoveFrame() {
    g_press = Press{};
    SetNonClientLayer(kFrameLayer, NonClientLayer{PaintPlainFrame, {}});
    backend::g_caption_drag_at = nullptr;
}

}  // namespace winshim::user
