// Composition: each top-level window's frame, client area and children made
// into one picture, and what the back end is told about the windows.
#include <algorithm>
#include <cstring>
#include <map>

#include "backend/backend.h"
#include "core/bench_hooks.h"
#include "core/changes.h"
#include "user/class.h"
#include "user/font.h"
#include "user/icon.h"
#include "user/metrics.h"
#include "user/window.h"

namespace winshim::user {

namespace {

std::map<int, NonClientLayer> &Layers() {
    static std::map<int, NonClientLayer> layers{{kFrameLayer, NonClientLayer{PaintPlainFrame, {}}}};
    return layers;
}

void Fill(const gdi::Surface &s, int left, int top, int right, int bottom, uint32_t pixel) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, s.width);
    bottom = std::min(bottom, s.height);
    for (int y = top; y < bottom; ++y) std::fill(s.Row(y) + left, s.Row(y) + right, pixel);
}

// Copies `src` to (x, y) of `dst`, keeping inside `clip` (dst coordinates).
void Blit(const gdi::Surface &dst, int x, int y, const gdi::Surface &src, const RECT &clip) {
    int left = std::max({x, static_cast<int>(clip.left), 0});
    int top = std::max({y, static_cast<int>(clip.top), 0});
    int right = std::min({x + src.width, static_cast<int>(clip.right), dst.width});
    int bottom = std::min({y + src.height, static_cast<int>(clip.bottom), dst.height});
    if (left >= right) return;
    for (int row = top; row < bottom; ++row) {
        const uint32_t *from = src.Row(row - y) + (left - x);
        std::copy(from, from + (right - left), dst.Row(row) + left);
    }
}

backend::WindowInfo InfoOf(const Window &w, int z) {
    backend::WindowInfo info;
    info.id = w.id;
    info.outer = w.outer;
    info.client = w.client;
    info.title = w.title;
    info.visible = w.Visible();
    info.minimized = w.Minimized();
    info.topmost = (w.ex_style & WS_EX_TOPMOST) != 0;
    info.active = ActiveWindow() == w.hwnd;
    info.enabled = w.Enabled();
    info.default_place = w.default_place;
    if (const Window *o = FromHwnd(w.owner)) info.owner = o->id;
    info.z = z;
    if (w.wclass) {
        if (const Icon *icon = IconFromHandle(w.wclass->icon)) info.icon = icon->argb.data();
    }
    return info;
}

}  // namespace

void SetNonClientLayer(int order, NonClientLayer layer) {
    if (!layer.paint && !layer.mouse) {
        Layers().erase(order);
    } else {
        Layers()[order] = std::move(layer);
    }
}

bool OfferToNonClient(HWND hwnd, const backend::InputEvent &event) {
    // A handler may change the layers: ask copies.
    std::vector<std::function<bool(HWND, const backend::InputEvent &)>> handlers;
    for (auto it = Layers().rbegin(); it != Layers().rend(); ++it) {
        if (it->second.mouse) handlers.push_back(it->second.mouse);
    }
    for (const auto &h : handlers) {
        if (h(hwnd, event)) return true;
    }
    return false;
}

void PaintPlainFrame(const Window &w, const gdi::Surface &outer) {
    Fill(outer, 0, 0, outer.width, outer.height, metrics::SystemColour(metrics::kColourButtonFace));
    int frame = w.client.left;
    uint32_t line = metrics::SystemColour(metrics::kColourWindowFrame);
    if (frame > 0) {
        Fill(outer, 0, 0, outer.width, 1, line);
        Fill(outer, 0, outer.height - 1, outer.width, outer.height, line);
        Fill(outer, 0, 0, 1, outer.height, line);
        Fill(outer, outer.width - 1, 0, outer.width, outer.height, line);
    }
    if ((w.style & WS_CAPTION) != WS_CAPTION) return;
    int width = outer.width - 2 * frame;
    int height = metrics::kCaption - 1;
    if (width <= 0 || frame + metrics::kCaption > outer.height) return;
    bool active = ActiveWindow() == w.hwnd;
    gdi::Surface band{outer.Row(frame) + frame, width, height, outer.stride};
    Fill(band, 0, 0, width, height,
         metrics::SystemColour(active ? metrics::kColourActiveCaption : metrics::kColourInactiveCaption));
    Fill(outer, frame, frame + height, frame + width, frame + metrics::kCaption, line);
    font::DrawText(band, 4, (height - font::kHeight) / 2, w.title,
                   metrics::SystemColour(active ? metrics::kColourCaptionText : metrics::kColourInactiveCaptionText),
                   true);
}

gdi::Surface ComposeWindow(Window &w) {
    int width = w.Width(), height = w.Height();
    if (width <= 0 || height <= 0) return gdi::Surface{};
    w.drawn = RECT{};  // all of it is in the picture made now
    w.composed.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    gdi::Surface s{w.composed.data(), width, height, width};
    bool painted = false;
    for (const auto &[order, layer] : Layers()) {
        if (!layer.paint) continue;
        layer.paint(w, s);
        painted = true;
    }
    if (!painted) Fill(s, 0, 0, width, height, metrics::SystemColour(metrics::kColourButtonFace));
    Blit(s, w.client.left, w.client.top, w.client_surface, w.client);
    for (HWND c : w.children) {
        Window *child = FromHwnd(c);
        if (!child || !child->Visible()) continue;
        gdi::Surface cs = ComposeWindow(*child);
        if (!cs.pixels) continue;
        Blit(s, w.client.left + child->outer.left, w.client.top + child->outer.top, cs, w.client);
    }
    return s;
}

namespace {

// ---- the client area drawn where the back end presents from
// Once a window's picture lives in the back end's store, its client surface
// becomes that part of the store: GDI then draws straight into the picture
// the back end presents, and a present copies nothing.  The store is lent
// to a top-level window without visible children (theirs would be composed
// over it); the pixels go back to client_pixels when it has children again,
// and when the back end frees or replaces the store (g_store_leaving).

bool Lent(const Window &w) { return w.client_surface.pixels != w.client_pixels.data(); }

bool HasVisibleChildren(const Window &w) {
    for (HWND c : w.children) {
        const Window *child = FromHwnd(c);
        if (child && child->Visible()) return true;
    }
    return false;
}

// Where the client area lies in `store`, the window's whole picture.
uint32_t *ClientIn(const Window &w, const gdi::Surface &store) {
    return store.Row(static_cast<int>(w.client.top)) + w.client.left;
}

void MoveClient(Window &w, uint32_t *to, int stride) {
    gdi::Surface &c = w.client_surface;
    const size_t bytes = static_cast<size_t>(c.width) * sizeof(uint32_t);
    for (int y = 0; y < c.height; ++y) std::memmove(to + static_cast<ptrdiff_t>(y) * stride, c.Row(y), bytes);
    c.pixels = to;
    c.stride = stride;
    AttachDCSurface(&w);
}

void TakeBack(Window &w) {
    if (Lent(w)) MoveClient(w, w.client_pixels.data(), w.client_surface.width);
}

void StoreLeaving(int id) {
    if (Window *w = FromId(id)) TakeBack(*w);
}

void Lend(Window &w, const gdi::Surface &store) {
    const gdi::Surface &c = w.client_surface;
    if (c.width <= 0 || c.height <= 0 || w.client.left < 0 || w.client.top < 0 ||
        w.client.left + c.width > store.width || w.client.top + c.height > store.height) {
        return;
    }
    uint32_t *at = ClientIn(w, store);
    if (c.pixels == at && c.stride == store.stride) return;
    TakeBack(w);
    backend::g_store_leaving = StoreLeaving;
    MoveClient(w, at, store.stride);
}

// The picture last presented, width × height, that the next is written
// into: in the back end's store where it offers one, else the window's
// own.  `*kept`: it still holds what was presented last.
gdi::Surface KeptPicture(const backend::Backend *b, Window &w, int width, int height, bool *kept) {
    *kept = false;
    if (b->PictureStore) {
        gdi::Surface s = b->PictureStore(w.id, width, height, kept);
        if (s.pixels) {
            w.presented.clear();  // no longer what was presented, once this is
            return s;
        }
    }
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    *kept = w.presented.size() == n;
    w.presented.resize(n);
    return gdi::Surface{w.presented.data(), width, height, width};
}

bool SamePixels(const gdi::Surface &a, const gdi::Surface &b) {
    const size_t bytes = static_cast<size_t>(a.width) * sizeof(uint32_t);
    for (int y = 0; y < a.height; ++y) {
        if (std::memcmp(a.Row(y), b.Row(y), bytes) != 0) return false;
    }
    return true;
}

// The whole window composed again and shown when it differs from what was.
bool PresentWhole(const backend::Backend *b, Window &w) {
    const bool children = HasVisibleChildren(w);
    if (children) TakeBack(w);
    gdi::Surface s = ComposeWindow(w);
    if (!s.pixels) return false;
    bool kept = false;
    gdi::Surface to = KeptPicture(b, w, s.width, s.height, &kept);
    if (w.ever_presented && kept && SamePixels(s, to)) return false;
    if (to.pixels == w.presented.data()) {
        w.presented.swap(w.composed);
        to.pixels = w.presented.data();
    } else {
        const size_t bytes = static_cast<size_t>(s.width) * sizeof(uint32_t);
        for (int y = 0; y < s.height; ++y) std::memcpy(to.Row(y), s.Row(y), bytes);
        if (!children) Lend(w, to);
    }
    w.ever_presented = true;
    b->Present(w.id, to);
    return true;
}

// Only the client area may have changed since the window was last composed,
// and of it only what GDI drew since (Window::drawn).  Drawn into the store
// itself, that box is shown as it is; else the rows of it that differ are
// copied into the picture last presented, which is then the one
// ComposeWindow would make, and shown with what changed.  A window with
// children, or one whose picture was not kept, is composed whole.
bool PresentClient(const backend::Backend *b, Window &w) {
    const int width = w.Width(), height = w.Height();
    if (HasVisibleChildren(w) || !b->PresentPart || !w.ever_presented || width <= 0 || height <= 0) {
        return PresentWhole(b, w);
    }
    // What Blit in ComposeWindow covers of what was drawn, outer coordinates.
    const RECT drawn = w.drawn;
    const gdi::Surface &src = w.client_surface;
    const int x = w.client.left, y = w.client.top;
    const int left = std::max({x + static_cast<int>(drawn.left), static_cast<int>(w.client.left), 0});
    const int top = std::max({y + static_cast<int>(drawn.top), static_cast<int>(w.client.top), 0});
    const int right = std::min(
        {x + static_cast<int>(drawn.right), x + src.width, static_cast<int>(w.client.right), width});
    const int bottom = std::min(
        {y + static_cast<int>(drawn.bottom), y + src.height, static_cast<int>(w.client.bottom), height});
    if (left >= right || top >= bottom) {
        w.drawn = RECT{};
        return false;
    }
    bool kept = false;
    const gdi::Surface to = KeptPicture(b, w, width, height, &kept);  // may take the client area back
    if (!kept) return PresentWhole(b, w);
    w.drawn = RECT{};
    if (Lent(w) && src.pixels == ClientIn(w, to) && src.stride == to.stride) {
        // Drawn where it is shown: all that was drawn is what may have changed.
        b->PresentPart(w.id, to, RECT{left, top, right, bottom});
        return true;
    }
    const size_t bytes = static_cast<size_t>(right - left) * sizeof(uint32_t);
    auto at = [&](int row) { return to.Row(row) + left; };
    auto from = [&](int row) { return src.Row(row - y) + (left - x); };
    // Drawing that left a pixel as it was changes nothing: the box shrinks
    // to the rows that differ (the first and last rows drawn mostly do).
    int first = top;
    while (first < bottom && std::memcmp(at(first), from(first), bytes) == 0) ++first;
    if (first == bottom) return false;
    int last = bottom - 1;
    while (last > first && std::memcmp(at(last), from(last), bytes) == 0) --last;
    for (int row = first; row <= last; ++row) std::memcpy(at(row), from(row), bytes);
    const RECT changed{left, first, right, last + 1};
    if (to.pixels != w.presented.data()) Lend(w, to);
    b->PresentPart(w.id, to, changed);
    return true;
}

}  // namespace

void PresentWindows() {
    const backend::Backend *b = backend::CurrentBackend();
    // What changes::Count() and changes::Drawn() read when the pictures
    // were last composed and looked at.
    static thread_local uint64_t composed_at = UINT64_MAX;
    static thread_local uint64_t drawn_at = UINT64_MAX;
    // Kept from call to call: the top-level windows as of the last change.
    static thread_local std::vector<HWND> order;
    bool changed = changes::Count() != composed_at;
    const bool drawn = changes::Drawn() != drawn_at;
    if (!changed && !drawn) {
        // Only timers since the last look (a tick over an idle program, a
        // wake for nothing): nothing can have moved, been named or drawn,
        // so nothing is described, compared or allocated.
        bench::PresentsDone(false);
        return;
    }
    if (changed) {
        // Only a change can have made, moved, named or stacked a window:
        // what the program merely drew leaves the descriptions as they were.
        const std::vector<HWND> &top_level = TopLevelWindows();
        order.assign(top_level.begin(), top_level.end());  // in the room it had: no allocation a wait
        for (size_t z = 0; z < order.size(); ++z) {
            Window *w = FromHwnd(order[z]);
            if (!w) continue;
            backend::WindowInfo info = InfoOf(*w, static_cast<int>(z));
            if (!w->announced) {
                w->announced = true;
                w->shown = info;
                b->WindowCreated(info);
            } else if (!(info == w->shown)) {
                if (info.outer.right - info.outer.left != w->shown.outer.right - w->shown.outer.left ||
                    info.outer.bottom - info.outer.top != w->shown.outer.bottom - w->shown.outer.top) {
                    w->ever_presented = false;
                }
                w->shown = info;
                b->WindowChanged(info);
            }
        }
    }
    composed_at = changes::Count();
    drawn_at = changes::Drawn();
    bool presented = false;
    for (HWND h : order) {
        Window *w = FromHwnd(h);
        if (!w || !w->Visible() || w->Minimized()) continue;
        if (changed ? PresentWhole(b, *w) : PresentClient(b, *w)) presented = true;
    }
    bench::PresentsDone(presented);
}

}  // namespace winshim::user
