// The desktop as a back end keeps it: the windows as the window system
// announced them, each with its last picture, and the screen they make
// stacked in order.  Both back ends keep one: the headless screen is
// nothing else, and the sdl one repaints its windows from it and takes a
// script's shots from it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "backend/backend.h"

namespace winshim::backend {

constexpr uint32_t kDesktopColour = 0x008080;  // where no window is

// The windows as the window system announced them, with their pictures.
class Desktop {
public:
    struct Window {
        backend::WindowInfo info;
        // The window system's last picture of it, outer size (no pixels
        // until one was presented): read in place, as Backend::Present allows.
        gdi::Surface picture;
        bool HasPicture() const;
    };

    void Created(const backend::WindowInfo &info);
    void Changed(const backend::WindowInfo &info);
    void Destroyed(int id);
    // The window's whole picture, kept as a view (see Backend::Present).
    void Presented(int id, const gdi::Surface &pixels);
    void Clear() { windows_.clear(); }

    const Window *Find(int id) const;
    const Window *Active() const;
    // The first window made that belongs to no other and is still there.
    const Window *Main() const;
    const Window *ActiveOrMain() const;
    // Top of the stack first.
    std::vector<const Window *> InZOrder() const;
    // width × height pixels of the desktop colour with every visible,
    // unminimized window on it, stacked in order.
    std::vector<uint32_t> Compose(int width, int height) const;
    // The client area of the active (or main) window; false when there is
    // none to take.
    bool ClientPicture(std::vector<uint32_t> *pixels, int *width, int *height) const;

private:
    std::map<int, Window> windows_;  // by id: creation order
};

}  // namespace winshim::backend
