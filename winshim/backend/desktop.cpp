// The desktop: the windows as the window system announces them, and their
// last pictures.
#include "backend/desktop.h"

#include <algorithm>

namespace winshim::backend {

// An id announced a second time gets new info but keeps the picture already held; HasPicture then
// tells whether that still fits.
void Desktop::Created(const backend::WindowInfo &info) { windows_[info.id].info = info; }

void Desktop::Changed(const backend::WindowInfo &info) {
    // An id not yet known gets an entry here, so a change announced first still adds the window.
    Window &w = windows_[info.id];
    // A new size ends the time the old pixels may be read, so the view is dropped. Moving a
    // 300x200 window keeps its picture; widening it to 320 does not.
    if (w.info.outer.right - w.info.outer.left != info.outer.right - info.outer.left ||
        w.info.outer.bottom - w.info.outer.top != info.outer.bottom - info.outer.top) {
        w.picture = gdi::Surface{};
    }
    w.info = info;
}

void Desktop::Destroyed(int id) { windows_.erase(id); }

void Desktop::Presented(int id, const gdi::Surface &pixels) {
    auto it = windows_.find(id);
    // A picture for an id that is not known is ignored, so presenting never adds a window.
    if (it != windows_.end()) it->second.picture = pixels;
}

bool Desktop::Window::HasPicture() const {
    // Compose clips by the outer size, so a picture of another size could be read past its end.
    return picture.pixels && picture.width == info.outer.right - info.outer.left &&
           picture.height == info.outer.bottom - info.outer.top;
}

const Desktop::Window *Desktop::Find(int id) const {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
}

const Desktop::Window *Desktop::Active() const {
    for (const auto &[id, w] : windows_) {
        if (w.info.active) return &w;
    }
    return nullptr;
}

const Desktop::Window *Desktop::Main() const {
    for (const auto &[id, w] : windows_) {
        // The map runs in id order, so this is the lowest unowned id, even if hidden or minimized.
        if (w.info.owner == 0) return &w;
    }
    return nullptr;
}

const Desktop::Window *Desktop::ActiveOrMain() const {
    const Window *w = Active();
    return w ? w : Main();
}

std::vector<const Desktop::Window *> Desktop::InZOrder() const {
    std::vector<const Window *> out;
    for (const auto &[id, w] : windows_) out.push_back(&w);
    // Windows with equal z stay in id order, which keeps the result repeatable.
    std::stable_sort(out.begin(), out.end(), [](const Window *a, const Window *b) { return a->info.z < b->info.z; });
    return out;
}

std::vector<uint32_t> Desktop::Compose(int width, int height) const {
    std::vector<uint32_t> screen(static_cast<size_t>(width) * static_cast<size_t>(height), kDesktopColour);
    std::vector<const Window *> order = InZOrder();
    // Bottom window first, so that those above paint over it.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const Window &w = **it;
        if (!w.info.visible || w.info.minimized) continue;
        int x0 = w.info.outer.left, y0 = w.info.outer.top;
        int ww = w.info.outer.right - x0, wh = w.info.outer.bottom - y0;
        if (!w.HasPicture()) continue;
        // Columns of the window that fall on the screen. With left -20 and width 100, from is 20
        // and to is 100: 80 pixels land at column 0. A window wholly off one side gives from >=
        // to, and the loop copies nothing.
        int from = std::max(0, -x0), to = std::min(ww, width - x0);
        for (int y = std::max(0, -y0); y < wh && y0 + y < height && from < to; ++y) {
            const uint32_t *row = w.picture.Row(y);
            std::copy(row + from, row + to, screen.begin() + static_cast<ptrdiff_t>(y0 + y) * width + x0 + from);
        }
    }
    return screen;
}

bool Desktop::ClientPicture(std::vector<uint32_t> *pixels, int *width, int *height) const {
    const Window *w = ActiveOrMain();
    if (!w) return false;
    const RECT &r = w->info.client;
    int cw = r.right - r.left, ch = r.bottom - r.top;
    // The client rectangle must lie inside the picture, as the rows below are copied unclipped. On
    // failure the outputs stay untouched.
    if (!w->HasPicture() || cw <= 0 || ch <= 0 || r.left < 0 || r.top < 0 || r.right > w->picture.width ||
        r.bottom > w->picture.height) {
        return false;
    }
    pixels->resize(static_cast<size_t>(cw) * static_cast<size_t>(ch));
    for (int y = 0; y < ch; ++y) {
        const uint32_t *row = w->picture.Row(r.top + y) + r.left;
        std::copy(row, row + cw, pixels->begin() + static_cast<ptrdiff_t>(y) * cw);
    }
    *width = cw;
    *height = ch;
    return true;
}
}  // namespace winshim::backend
