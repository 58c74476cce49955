// Presenting through wl_shm over SDL's own surface.  See wayland_present.h.
#include "backend/sdl/wayland_present.h"

#include <SDL_syswm.h>
#include <SDL_vulkan.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace winshim {
// The stand-in loader's bytes (made from wayland_bare_loader.c while building).
extern const unsigned char kWaylandBareLoader[];
extern const unsigned long kWaylandBareLoader_size;
}  // namespace winshim

namespace winshim::sdl::wlpresent {

namespace {

// Two are enough where the compositor hands a buffer back as soon as it
// has the next (pixman) or has read it (GL); the third covers a compositor
// still holding two while it waits to repaint.
constexpr size_t kMaxBuffers = 3;

bool Empty(const RECT &r) { return r.left >= r.right || r.top >= r.bottom; }

RECT Union(const RECT &a, const RECT &b) {
    if (Empty(a)) return b;
    if (Empty(b)) return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

struct Buffer {
    wl_buffer *buffer = nullptr;
    uint8_t *pixels = nullptr;
    size_t bytes = 0;
    bool busy = false;  // the compositor has it: from its commit to its release
    RECT stale{};       // the part of the picture changed since it was last written (picture pixels)
};

struct Target {
    wl_surface *surface = nullptr;  // SDL's
    // Where the pictures go: a subsurface covering SDL's (see Put), or SDL's
    // own surface where the compositor has no subsurfaces.
    wl_surface *drawn = nullptr;
    wl_subsurface *sub = nullptr;
    // SDL's surface's own buffer under the subsurface, black, never written
    // (so never resident here), at the buffers' size.
    wl_buffer *backing = nullptr;
    int backing_w = 0, backing_h = 0;
    bool unusable = false;
    // The buffers' geometry: their size, the picture's size, the buffer
    // pixels a picture pixel is (the window's scale times the output's),
    // the output's scale, and where the picture's corner stands.
    int width = 0, height = 0;
    int picture_w = 0, picture_h = 0;
    int k = 0, density = 1;
    SDL_Point at{0, 0};
    std::vector<std::unique_ptr<Buffer>> buffers;
    // What changed and reached no commit (every buffer was the compositor's):
    // damaged with the next.
    RECT owed{};
    bool owe_all = false;
};

Uint32 g_flags = 0;  // Prepare's
bool g_loader = false;
wl_display *g_display = nullptr;
wl_event_queue *g_queue = nullptr;
wl_shm *g_shm = nullptr;
wl_compositor *g_compositor = nullptr;
wl_subcompositor *g_subcompositor = nullptr;
std::map<const void *, Target> g_targets;

void Released(void *data, wl_buffer *) { static_cast<Buffer *>(data)->busy = false; }
const wl_buffer_listener kBufferListener = {Released};

void Global(void *, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
    if (!g_shm && std::strcmp(interface, wl_shm_interface.name) == 0) {
        g_shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (!g_compositor && std::strcmp(interface, wl_compositor_interface.name) == 0) {
        g_compositor = static_cast<wl_compositor *>(
            wl_registry_bind(registry, name, &wl_compositor_interface, std::min<uint32_t>(version, 4)));
    } else if (!g_subcompositor && std::strcmp(interface, wl_subcompositor_interface.name) == 0) {
        g_subcompositor = static_cast<wl_subcompositor *>(
            wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
    }
}
void GlobalRemoved(void *, wl_registry *, uint32_t) {}
const wl_registry_listener kRegistryListener = {Global, GlobalRemoved};

void Destroy(Buffer &b) {
    if (b.buffer) wl_buffer_destroy(b.buffer);
    if (b.pixels) munmap(b.pixels, b.bytes);
    b = Buffer{};
}

void DropBuffers(Target &t) {
    for (auto &b : t.buffers) Destroy(*b);
    t.buffers.clear();
}

// Everything of ours on the window.
void DropTarget(Target &t) {
    DropBuffers(t);
    if (t.backing) wl_buffer_destroy(t.backing);
    if (t.sub) wl_subsurface_destroy(t.sub);
    if (t.drawn && t.drawn != t.surface) wl_surface_destroy(t.drawn);
    t = Target{};
}

// A buffer of `width` x `height` black pixels (a fresh file of zeros),
// neither mapped nor written here.
wl_buffer *BlackBuffer(int width, int height) {
    const size_t bytes = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
    const int fd = memfd_create("winshim-backing", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    wl_buffer *buffer = nullptr;
    if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
        wl_shm_pool *pool = wl_shm_create_pool(g_shm, fd, static_cast<int32_t>(bytes));
        buffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
        wl_shm_pool_destroy(pool);
    }
    close(fd);
    return buffer;
}

// The subsurface the pictures go into, over the whole of SDL's surface:
// changed by itself (desynchronized), and letting the pointer through to
// SDL's surface (an empty input region).  SDL asks for a frame callback on
// its own surface after each of its commits and damages all of it when
// the callback comes; presenting into SDL's surface itself would carry
// that damage, and a wake for the callback, with every picture.
void MakeSubsurface(Target &t) {
    t.drawn = t.surface;
    if (!g_compositor || !g_subcompositor) return;
    wl_surface *child = wl_compositor_create_surface(g_compositor);
    wl_region *nowhere = wl_compositor_create_region(g_compositor);
    if (!child || !nowhere) {
        if (child) wl_surface_destroy(child);
        if (nowhere) wl_region_destroy(nowhere);
        return;
    }
    t.sub = wl_subcompositor_get_subsurface(g_subcompositor, child, t.surface);
    if (!t.sub) {
        wl_surface_destroy(child);
        wl_region_destroy(nowhere);
        return;
    }
    wl_subsurface_set_position(t.sub, 0, 0);
    wl_subsurface_set_desync(t.sub);
    wl_surface_set_input_region(child, nowhere);
    wl_region_destroy(nowhere);
    t.drawn = child;
}

// SDL's surface gets its black backing at the buffers' size again (after
// a change of size, or after SDL hid and showed the window, which takes
// its buffer away), committed: that also puts the subsurface in place.
void Back(Target &t) {
    if (t.drawn == t.surface) return;
    if (!t.backing || t.backing_w != t.width || t.backing_h != t.height) {
        if (t.backing) wl_buffer_destroy(t.backing);
        t.backing = BlackBuffer(t.width, t.height);
        t.backing_w = t.width;
        t.backing_h = t.height;
    }
    if (!t.backing) return;
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy *>(t.surface)) >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION) {
        wl_surface_set_buffer_scale(t.surface, t.density);
    }
    wl_surface_attach(t.surface, t.backing, 0, 0);
    wl_surface_damage(t.surface, 0, 0, INT32_MAX, INT32_MAX);
    wl_surface_commit(t.surface);
}

// The releases that came: those SDL read off the connection already, and
// those waiting in it, without waiting for any.
void TakeReleases() {
    wl_display_dispatch_queue_pending(g_display, g_queue);
    if (wl_display_prepare_read_queue(g_display, g_queue) != 0) {
        wl_display_dispatch_queue_pending(g_display, g_queue);
        return;
    }
    struct pollfd p = {wl_display_get_fd(g_display), POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        wl_display_read_events(g_display);
    } else {
        wl_display_cancel_read(g_display);
    }
    wl_display_dispatch_queue_pending(g_display, g_queue);
}

// A buffer at the target's size, black, with the whole picture still to
// be written into it.
Buffer *MakeBuffer(Target &t) {
    auto b = std::make_unique<Buffer>();
    const int stride = t.width * 4;
    b->bytes = static_cast<size_t>(stride) * static_cast<size_t>(t.height);
    const int fd = memfd_create("winshim-picture", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    void *at = ftruncate(fd, static_cast<off_t>(b->bytes)) == 0
                   ? mmap(nullptr, b->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                   : MAP_FAILED;
    if (at == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    b->pixels = static_cast<uint8_t *>(at);
    wl_shm_pool *pool = wl_shm_create_pool(g_shm, fd, static_cast<int32_t>(b->bytes));
    b->buffer = wl_shm_pool_create_buffer(pool, 0, t.width, t.height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);  // the buffer keeps what it needs of it
    close(fd);
    if (!b->buffer) {
        Destroy(*b);
        return nullptr;
    }
    wl_buffer_add_listener(b->buffer, &kBufferListener, b.get());
    b->stale = RECT{0, 0, t.picture_w, t.picture_h};
    t.buffers.push_back(std::move(b));
    return t.buffers.back().get();
}

Buffer *FreeBuffer(Target &t) {
    for (auto &b : t.buffers) {
        if (!b->busy) return b.get();
    }
    if (t.buffers.size() < kMaxBuffers) return MakeBuffer(t);
    return nullptr;
}

// The picture's part `r` into the buffer, each pixel a k x k block.
void Copy(const Target &t, Buffer &b, const gdi::Surface &picture, const RECT &r) {
    const int k = t.k, stride = t.width * 4;
    const int x0 = static_cast<int>(r.left), x1 = static_cast<int>(r.right);
    // What of it falls inside the buffer.
    const int to_x0 = t.at.x + x0 * k, to_x1 = std::min(t.width, t.at.x + x1 * k);
    if (to_x0 >= to_x1) return;
    for (int y = static_cast<int>(r.top); y < r.bottom; ++y) {
        const int to_y = t.at.y + y * k;
        if (to_y >= t.height) break;
        const uint32_t *from = picture.Row(y) + x0;
        auto *to = reinterpret_cast<uint32_t *>(b.pixels + static_cast<ptrdiff_t>(to_y) * stride) + to_x0;
        const int n = to_x1 - to_x0;
        if (k == 1) {
            std::memcpy(to, from, static_cast<size_t>(n) * 4);
        } else {
            for (int x = 0, i = 0; x < n; ++i) {
                const uint32_t v = from[i];
                for (int r2 = 0; r2 < k && x < n; ++r2) to[x++] = v;
            }
        }
        for (int r2 = 1; r2 < k && to_y + r2 < t.height; ++r2) {
            std::memcpy(b.pixels + static_cast<ptrdiff_t>(to_y + r2) * stride + static_cast<ptrdiff_t>(to_x0) * 4, to,
                        static_cast<size_t>(n) * 4);
        }
    }
}

}  // namespace

Uint32 Prepare() {
    const char *driver = SDL_GetCurrentVideoDriver();
    if (g_loader || !driver || std::strcmp(driver, "wayland") != 0) return g_flags;
    // SDL opens the loader by name: the stand-in is a file in memory, named
    // by its descriptor, closed once opened.
    const int fd = memfd_create("winshim-bare-loader", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < kWaylandBareLoader_size) {
        const ssize_t n = write(fd, kWaylandBareLoader + done, kWaylandBareLoader_size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    g_loader = done == kWaylandBareLoader_size && SDL_Vulkan_LoadLibrary(path) == 0;
    close(fd);
    if (!g_loader) SDL_ClearError();
    g_flags = g_loader ? SDL_WINDOW_VULKAN : 0;
    return g_flags;
}

bool Start(SDL_Window *any) {
    if (!g_loader || g_shm) return g_shm != nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!any || !SDL_GetWindowWMInfo(any, &info) || info.subsystem != SDL_SYSWM_WAYLAND) return false;
    return StartOn(info.info.wl.display);
}

bool StartOn(wl_display *display) {
    if (g_shm) return true;
    g_display = display;
    // Our objects' events come on a queue of our own: SDL's dispatching
    // never calls into us, and ours never into SDL.
    g_queue = wl_display_create_queue(g_display);
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(g_display));
    if (!g_queue || !wrapper) {
        if (wrapper) wl_proxy_wrapper_destroy(wrapper);
        Stop();
        return false;
    }
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), g_queue);
    wl_registry *registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    if (registry) {
        wl_registry_add_listener(registry, &kRegistryListener, nullptr);
        wl_display_roundtrip_queue(g_display, g_queue);
        wl_registry_destroy(registry);
    }
    if (!g_shm) {
        Stop();
        return false;
    }
    return true;
}

void Stop() {
    for (auto &[window, t] : g_targets) DropTarget(t);
    g_targets.clear();
    if (g_shm) wl_shm_destroy(g_shm);
    g_shm = nullptr;
    if (g_subcompositor) wl_subcompositor_destroy(g_subcompositor);
    g_subcompositor = nullptr;
    if (g_compositor) wl_compositor_destroy(g_compositor);
    g_compositor = nullptr;
    if (g_display) wl_display_flush(g_display);
    if (g_queue) wl_event_queue_destroy(g_queue);
    g_queue = nullptr;
    g_display = nullptr;
    if (g_loader) SDL_Vulkan_UnloadLibrary();
    g_loader = false;
    g_flags = 0;
}

Uint32 WindowFlags() { return g_flags; }

bool Put(SDL_Window *window, const gdi::Surface &picture, int scale, const RECT &part, const SDL_Point *inset) {
    if (!g_shm || !window) return false;
    // A window SDL made with an EGL surface is drawn through it.
    if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_VULKAN)) return false;
    auto it = g_targets.find(window);
    if (it != g_targets.end() && it->second.unusable) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND || !info.info.wl.surface) {
        g_targets[window].unusable = true;
        return false;
    }
    // The output's scale, as SDL has it for the window: its size in pixels
    // over its size.
    int points_w = 0, points_h = 0, pixels_w = 0, pixels_h = 0;
    SDL_GetWindowSize(window, &points_w, &points_h);
    SDL_GetWindowSizeInPixels(window, &pixels_w, &pixels_h);
    const int density = points_w > 0 ? std::max(1, pixels_w / points_w) : 1;
    return PutOn(window, info.info.wl.surface, picture, scale, density, part, inset, points_w, points_h);
}

bool PutOn(const void *key, wl_surface *surface, const gdi::Surface &picture, int scale, int density, const RECT &part,
           const SDL_Point *inset, int points_w, int points_h) {
    if (!g_shm || !surface || !picture.pixels || picture.width <= 0 || picture.height <= 0) return false;
    Target &t = g_targets[key];
    if (t.unusable) return false;
    if (t.surface != surface) {
        DropTarget(t);
        t.surface = surface;
        MakeSubsurface(t);
    }
    density = std::max(1, density);
    const int k = std::max(1, scale) * density;
    const int width = inset ? std::max(1, points_w) * density : picture.width * k;
    const int height = inset ? std::max(1, points_h) * density : picture.height * k;
    const SDL_Point at = inset ? SDL_Point{inset->x * density, inset->y * density} : SDL_Point{0, 0};
    // Buffers of another geometry go: the next commit replaces the one the
    // compositor has (it keeps what it read of a buffer destroyed).
    std::vector<std::unique_ptr<Buffer>> retired;
    bool resized = false;
    if (width != t.width || height != t.height || k != t.k || at.x != t.at.x || at.y != t.at.y ||
        picture.width != t.picture_w || picture.height != t.picture_h) {
        retired = std::move(t.buffers);
        t.buffers.clear();
        t.width = width;
        t.height = height;
        t.k = k;
        t.density = density;
        t.at = at;
        t.picture_w = picture.width;
        t.picture_h = picture.height;
        t.owe_all = true;
        resized = true;
    }
    TakeReleases();
    const int x0 = std::clamp(static_cast<int>(part.left), 0, picture.width);
    const int y0 = std::clamp(static_cast<int>(part.top), 0, picture.height);
    const RECT changed{x0, y0, std::clamp(static_cast<int>(part.right), x0, picture.width),
                       std::clamp(static_cast<int>(part.bottom), y0, picture.height)};
    for (auto &b : t.buffers) b->stale = Union(b->stale, changed);
    if (Empty(changed) && !t.owe_all && Empty(t.owed)) {
        for (auto &b : retired) Destroy(*b);
        return true;
    }
    Buffer *b = FreeBuffer(t);
    if (!b) {
        // Every buffer is the compositor's: what changed shows with the next
        // present.
        t.owed = Union(t.owed, changed);
        for (auto &r : retired) Destroy(*r);
        return true;
    }
    if (!Empty(b->stale)) Copy(t, *b, picture, b->stale);
    b->stale = RECT{};
    const RECT damage = Union(t.owed, changed);
    const bool all = t.owe_all;
    t.owed = RECT{};
    t.owe_all = false;
    wl_surface *drawn = t.drawn;
    const uint32_t version = wl_proxy_get_version(reinterpret_cast<wl_proxy *>(drawn));
    if (version >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION) wl_surface_set_buffer_scale(drawn, t.density);
    if (resized && drawn != t.surface) {
        // All of it opaque: the compositor need not draw the backing under it.
        if (wl_region *whole = wl_compositor_create_region(g_compositor)) {
            wl_region_add(whole, 0, 0, t.width / t.density, t.height / t.density);
            wl_surface_set_opaque_region(drawn, whole);
            wl_region_destroy(whole);
        }
    }
    wl_surface_attach(drawn, b->buffer, 0, 0);
    // The damage in buffer pixels, or (before damage_buffer) in the
    // surface's own, rounded outwards.
    const int dx = all ? 0 : t.at.x + static_cast<int>(damage.left) * t.k;
    const int dy = all ? 0 : t.at.y + static_cast<int>(damage.top) * t.k;
    const int dw = all ? t.width : static_cast<int>(damage.right - damage.left) * t.k;
    const int dh = all ? t.height : static_cast<int>(damage.bottom - damage.top) * t.k;
    if (version >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION) {
        wl_surface_damage_buffer(drawn, dx, dy, dw, dh);
    } else {
        const int d = t.density;
        wl_surface_damage(drawn, dx / d, dy / d, (dx + dw + d - 1) / d - dx / d, (dy + dh + d - 1) / d - dy / d);
    }
    wl_surface_commit(drawn);
    b->busy = true;
    // SDL's surface under it: at the new size, and again with every whole
    // picture (SDL takes its buffer away when it hides the window, and the
    // window system presents it whole when it is shown again).
    if (resized || all ||
        (changed.left == 0 && changed.top == 0 && changed.right == t.picture_w && changed.bottom == t.picture_h)) {
        Back(t);
    }
    for (auto &r : retired) Destroy(*r);
    wl_display_flush(g_display);
    return true;
}

void Forget(const void *key) {
    auto it = g_targets.find(key);
    if (it == g_targets.end()) return;
    DropTarget(it->second);
    g_targets.erase(it);
    if (g_display) wl_display_flush(g_display);
}

}  // namespace winshim::sdl::wlpresent
