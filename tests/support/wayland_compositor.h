// A Wayland compositor of the tests' own, in the test's process on a thread
// of its own, for what a client puts on a surface: wl_shm, wl_compositor
// (version 4: damage in buffer pixels) and, unless told otherwise,
// wl_subcompositor.  It draws
// nothing; for each surface it keeps what the client showed, two ways: the
// whole buffer attached at the last commit (what a compositor that reads
// all of it would show), and the parts the damage named, copied from each
// commit's buffer (what one that reads only the damage shows; parts no
// damage ever named stay magenta).  A committed buffer is handed back
// (wl_buffer.release) once `hold` newer ones were committed after it on
// that surface, or when ReleaseAll says so.
//
// The client end is a socket: the test connects with
// wl_display_connect_to_fd(ClientFd()).  (This header names no type of
// libwayland's: the client and the server libraries' headers do not go in
// one file.)
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace test_support {

class WaylandCompositor {
public:
    explicit WaylandCompositor(int hold, bool subsurfaces = true);
    ~WaylandCompositor();
    WaylandCompositor(const WaylandCompositor &) = delete;
    WaylandCompositor &operator=(const WaylandCompositor &) = delete;

    int ClientFd() const;

    static constexpr uint32_t kNeverDamaged = 0xff00ff;
    struct Shown {
        int width = 0, height = 0;             // the buffer's, in pixels
        int scale = 1;                         // wl_surface.set_buffer_scale's
        int commits = 0;                       // commits with a buffer
        bool subsurface = false;               // made a subsurface of another
        std::vector<uint32_t> whole, damaged;  // 0xRRGGBB, row by row
    };
    // The surfaces in the order they were made; as of the last request
    // the compositor took (a round trip of the client's makes that its last).
    std::vector<Shown> Surfaces() const;
    // Every held buffer back but each surface's current one; done once
    // the call returns.
    void ReleaseAll();

    struct State;  // wayland_compositor.cpp's

private:
    std::unique_ptr<State> state_;
};

}  // namespace test_support
