// See wayland_compositor.h.
#include "tests/support/wayland_compositor.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wayland-server.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace {

struct Rect {
    // Buffer pixels in buffer_damage; surface units in surface_damage until Commit multiplies them
    // by the scale.
    int x, y, w, h;
};

// A buffer the compositor holds, forgotten if the client destroys it first
// (the listener first, so that the listener's address is the Held's).
struct Held {
    // Must stay the first member: HeldGone casts the listener's address straight back to the Held.
    wl_listener gone{};
    wl_resource *buffer = nullptr;
};

struct Surface;
// The destruction of a buffer attached and not committed yet.
struct PendingListener {
    wl_listener gone{};
    Surface *surface = nullptr;
};

struct Surface {
    wl_resource *resource = nullptr;
    wl_resource *pending = nullptr;  // attached, not committed yet
    bool attached = false;
    // Its link is always either in a buffer's destroy list or an empty list of its own, so
    // Unlisten may run at any time.
    PendingListener pending_gone;
    int pending_scale = 1;
    std::vector<Rect> buffer_damage, surface_damage;
    std::deque<Held *> held;  // oldest first; the last is the current one
    WaylandCompositor::Shown shown;
};

}  // namespace

// What the test's thread and the loop thread share. The protocol handlers run on the loop thread;
// lock guards what the test also reads or changes, namely the surfaces' shown records and
// release_asked.
struct WaylandCompositor::State {
    // How many of the newest buffers a surface keeps after a commit, at least 1. With 1,
    // committing A and then B releases A at once; with 2, A goes back only when a third buffer is
    // committed.
    int hold = 1;
    wl_display *display = nullptr;
    int client_fd = -1;
    int wake = -1;  // eventfd: ReleaseAll asks
    wl_event_source *woken = nullptr;
    std::thread thread;
    std::atomic<bool> stop{false};
    mutable std::mutex lock;
    std::condition_variable released;
    bool release_asked = false;
    // Surface addresses are kept as resource user data, in pending_gone and in g_owners, so
    // growing the container must not move its elements.
    std::list<Surface> surfaces;  // stable addresses, in the order made
};

namespace {

using State = WaylandCompositor::State;

Surface *SurfaceOf(wl_resource *r);

// Ends a hold without telling the client. The listener is unlinked before the delete, or the
// buffer's later destruction would call into freed memory. The g_owners entry is not touched here,
// so callers run Drop first.
void Forget(Surface &s, Held *h) {
    s.held.erase(std::remove(s.held.begin(), s.held.end(), h), s.held.end());
    wl_list_remove(&h->gone.link);
    delete h;
}

void Release(Surface &s, Held *h) {
    // Sent before Forget, which frees h and with it the pointer to the buffer.
    wl_buffer_send_release(h->buffer);
    Forget(s, h);
}

// Which surface a held buffer is held by travels in a map kept small: one
// surface at a time owns a Held.
struct HeldOwner {
    Surface *surface;
    Held *held;
};
// HeldGone gets only the listener, so this is how it finds the surface whose queue has to lose the
// entry. Hold adds an entry; Drop or HeldGone takes it out.
std::vector<HeldOwner> g_owners;

// The client destroyed a buffer still held: it leaves both the owner list and the surface's queue,
// and no release is sent, as there is no longer a buffer to send it on.
void HeldGone(wl_listener *listener, void *) {
    Held *h = reinterpret_cast<Held *>(listener);
    for (auto it = g_owners.begin(); it != g_owners.end(); ++it) {
        if (it->held == h) {
            Surface *s = it->surface;
            g_owners.erase(it);
            s->held.erase(std::remove(s->held.begin(), s->held.end(), h), s->held.end());
            delete h;
            return;
        }
    }
}

void Hold(Surface &s, wl_resource *buffer) {
    auto *h = new Held;
    h->buffer = buffer;
    h->gone.notify = HeldGone;
    wl_resource_add_destroy_listener(buffer, &h->gone);
    s.held.push_back(h);
    g_owners.push_back({&s, h});
}

void Drop(Held *h) {
    g_owners.erase(std::remove_if(g_owners.begin(), g_owners.end(), [&](const HeldOwner &o) { return o.held == h; }),
                   g_owners.end());
}

// Releases from the oldest end until keep buffers are left. As Commit appends the newest at the
// back and keep is at least 1, the current buffer is not released here.
void ReleaseOld(Surface &s, size_t keep) {
    while (s.held.size() > keep) {
        Held *h = s.held.front();
        Drop(h);
        Release(s, h);
    }
}

void Unlisten(Surface &s) {
    wl_list_remove(&s.pending_gone.gone.link);
    // wl_list_remove leaves the link unusable; making it an empty list again lets the next
    // Unlisten remove it harmlessly, for example in a commit with no attach before it.
    wl_list_init(&s.pending_gone.gone.link);
}

void PendingGone(wl_listener *listener, void *) {
    Surface *s = reinterpret_cast<PendingListener *>(listener)->surface;
    // attached stays true, but Commit also tests pending, so the dead buffer is neither read nor
    // held.
    s->pending = nullptr;
    Unlisten(*s);
}

void SurfaceDestroy(wl_client *, wl_resource *r) { wl_resource_destroy(r); }

void Attach(wl_client *, wl_resource *r, wl_resource *buffer, int32_t, int32_t) {
    Surface *s = SurfaceOf(r);
    // A second attach before a commit replaces the first, so the listener must leave the old
    // buffer's list before it joins the new one's.
    Unlisten(*s);
    s->pending = buffer;
    s->attached = true;
    if (buffer) wl_resource_add_destroy_listener(buffer, &s->pending_gone.gone);
}

void Damage(wl_client *, wl_resource *r, int32_t x, int32_t y, int32_t w, int32_t h) {
    SurfaceOf(r)->surface_damage.push_back({x, y, w, h});
}

void DamageBuffer(wl_client *, wl_resource *r, int32_t x, int32_t y, int32_t w, int32_t h) {
    SurfaceOf(r)->buffer_damage.push_back({x, y, w, h});
}

// Answers at once, with time 0, instead of waiting for a commit or a refresh, so a client that
// paces itself by frame callbacks is never held back.
void Frame(wl_client *client, wl_resource *, uint32_t id) {
    wl_resource *cb = wl_resource_create(client, &wl_callback_interface, 1, id);
    if (!cb) return;
    wl_callback_send_done(cb, 0);
    wl_resource_destroy(cb);
}

// Requests with no effect on what is recorded still need a function, since libwayland calls
// through the table.
void Region(wl_client *, wl_resource *, wl_resource *) {}
void Transform(wl_client *, wl_resource *, int32_t) {}
void Scale(wl_client *, wl_resource *r, int32_t scale) { SurfaceOf(r)->pending_scale = scale; }
void Offset(wl_client *, wl_resource *, int32_t, int32_t) {}

// The handlers reach the compositor through this, as the globals are bound with null user data.
// Set for one compositor's life, which is why a second one at the same time is refused.
State *g_state = nullptr;

// Turns the pending state into what the test sees: copies the pixels, applies the damage, takes
// hold of the new buffer, hands back older ones and clears the pending state. The lock keeps
// Surfaces from copying a half-written record.
void Commit(wl_client *, wl_resource *r) {
    std::lock_guard<std::mutex> lock(g_state->lock);
    Surface &s = *SurfaceOf(r);
    auto &shown = s.shown;
    shown.scale = s.pending_scale;
    if (s.attached && s.pending) {
        wl_shm_buffer *shm = wl_shm_buffer_get(s.pending);
        if (shm) {
            wl_shm_buffer_begin_access(shm);
            const int w = wl_shm_buffer_get_width(shm), h = wl_shm_buffer_get_height(shm);
            const int stride = wl_shm_buffer_get_stride(shm);
            const auto *data = static_cast<const uint8_t *>(wl_shm_buffer_get_data(shm));
            // A new size invalidates both pictures. damaged starts as kNeverDamaged, so places the
            // client has not reported since then can be told from real pixels.
            if (w != shown.width || h != shown.height) {
                shown.width = w;
                shown.height = h;
                shown.whole.assign(static_cast<size_t>(w) * h, 0);
                shown.damaged.assign(static_cast<size_t>(w) * h, WaylandCompositor::kNeverDamaged);
            }
            // Rows are stride bytes apart, which may be more than w * 4. The mask drops the top
            // byte, so 0xff123456 is recorded as 0x123456.
            auto pixel = [&](int x, int y) {
                uint32_t v;
                std::memcpy(&v, data + static_cast<ptrdiff_t>(y) * stride + x * 4, 4);
                return v & 0xffffff;
            };
            // whole takes the full buffer, while damaged below takes only the reported rectangles.
            // A pixel changed without being reported therefore differs between the two.
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) shown.whole[static_cast<size_t>(y) * w + x] = pixel(x, y);
            }
            std::vector<Rect> damage = s.buffer_damage;
            for (const Rect &d : s.surface_damage) {
                // In the surface's units, often "all of it" as INT32_MAX.
                const int64_t k = std::max(1, s.pending_scale);
                // At scale 2, {10, 5, 20, 8} becomes {20, 10, 40, 16}. The product is made in 64
                // bits and limited to 1 << 20, so a width of INT32_MAX becomes 1048576 and adding
                // x to it below cannot overflow an int.
                auto in_buffer = [&](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v * k, 0, 1 << 20)); };
                damage.push_back({in_buffer(d.x), in_buffer(d.y), in_buffer(d.w), in_buffer(d.h)});
            }
            for (const Rect &d : damage) {
                for (int y = std::max(0, d.y); y < std::min(h, d.y + d.h); ++y) {
                    for (int x = std::max(0, d.x); x < std::min(w, d.x + d.w); ++x) {
                        shown.damaged[static_cast<size_t>(y) * w + x] = pixel(x, y);
                    }
                }
            }
            wl_shm_buffer_end_access(shm);
            ++shown.commits;
        }
        // Committing the current buffer again must not queue it twice, or the older entry would be
        // released while the buffer is still shown.
        const bool again = !s.held.empty() && s.held.back()->buffer == s.pending;
        if (!again) Hold(s, s.pending);
        // Handed back before anything later is answered.
        ReleaseOld(s, static_cast<size_t>(g_state->hold));
    }
    s.attached = false;
    // The pending listener goes once the commit has taken the buffer; from here the Held's own
    // listener watches for its destruction.
    Unlisten(s);
    s.pending = nullptr;
    s.buffer_damage.clear();
    s.surface_damage.clear();
}

// The entries follow the order of the protocol's requests, by which libwayland picks them; Region
// serves both the opaque and the input region.
const struct wl_surface_interface kSurface = {SurfaceDestroy, Attach,    Damage, Frame,        Region, Region,
                                              Commit,         Transform, Scale,  DamageBuffer, Offset};

Surface *SurfaceOf(wl_resource *r) { return static_cast<Surface *>(wl_resource_get_user_data(r)); }

// Runs when the surface's resource dies, by request or with its client. Held buffers are forgotten
// without a release, as they may outlive the surface. The record itself stays in the list, so
// Surfaces still reports what was shown; the null resource makes Woken pass it over.
void SurfaceGone(wl_resource *r) {
    Surface *s = SurfaceOf(r);
    while (!s->held.empty()) {
        Held *h = s->held.front();
        Drop(h);
        Forget(*s, h);
    }
    Unlisten(*s);
    s->resource = nullptr;
}

void CreateSurface(wl_client *client, wl_resource *compositor, uint32_t id) {
    wl_resource *r = wl_resource_create(client, &wl_surface_interface, wl_resource_get_version(compositor), id);
    if (!r) return;
    std::lock_guard<std::mutex> hold(g_state->lock);
    g_state->surfaces.emplace_back();
    Surface &s = g_state->surfaces.back();
    s.resource = r;
    s.pending_gone.gone.notify = PendingGone;
    s.pending_gone.surface = &s;
    // Attach and Commit call Unlisten before a listener was ever added, so the link must start as
    // a valid empty list.
    wl_list_init(&s.pending_gone.gone.link);
    wl_resource_set_implementation(r, &kSurface, &s, SurfaceGone);
}

void RegionDestroy(wl_client *, wl_resource *r) { wl_resource_destroy(r); }
void RegionAdd(wl_client *, wl_resource *, int32_t, int32_t, int32_t, int32_t) {}
const struct wl_region_interface kRegion = {RegionDestroy, RegionAdd, RegionAdd};

void CreateRegion(wl_client *client, wl_resource *compositor, uint32_t id) {
    wl_resource *r = wl_resource_create(client, &wl_region_interface, wl_resource_get_version(compositor), id);
    if (r) wl_resource_set_implementation(r, &kRegion, nullptr, nullptr);
}

const struct wl_compositor_interface kCompositor = {CreateSurface, CreateRegion};

void BindCompositor(wl_client *client, void *, uint32_t version, uint32_t id) {
    wl_resource *r = wl_resource_create(client, &wl_compositor_interface, static_cast<int>(version), id);
    if (r) wl_resource_set_implementation(r, &kCompositor, nullptr, nullptr);
}

void SubDestroy(wl_client *, wl_resource *r) { wl_resource_destroy(r); }
void SubPosition(wl_client *, wl_resource *, int32_t, int32_t) {}
void SubPlace(wl_client *, wl_resource *, wl_resource *) {}
void SubMode(wl_client *, wl_resource *) {}
const struct wl_subsurface_interface kSubsurface = {SubDestroy, SubPosition, SubPlace, SubPlace, SubMode, SubMode};

// Only marks the surface as a subsurface; its parent, position and stacking are not recorded, and
// the mark stays when the subsurface object is destroyed.
void GetSubsurface(wl_client *client, wl_resource *, uint32_t id, wl_resource *surface, wl_resource *) {
    wl_resource *r = wl_resource_create(client, &wl_subsurface_interface, 1, id);
    if (!r) return;
    wl_resource_set_implementation(r, &kSubsurface, nullptr, nullptr);
    std::lock_guard<std::mutex> hold(g_state->lock);
    SurfaceOf(surface)->shown.subsurface = true;
}

void SubcompositorDestroy(wl_client *, wl_resource *r) { wl_resource_destroy(r); }
const struct wl_subcompositor_interface kSubcompositor = {SubcompositorDestroy, GetSubsurface};

void BindSubcompositor(wl_client *client, void *, uint32_t version, uint32_t id) {
    wl_resource *r = wl_resource_create(client, &wl_subcompositor_interface, static_cast<int>(version), id);
    if (r) wl_resource_set_implementation(r, &kSubcompositor, nullptr, nullptr);
}

// Runs on the loop thread when ReleaseAll writes to the eventfd. The read resets the counter,
// without which the loop would find the descriptor readable again and again.
int Woken(int fd, uint32_t, void *) {
    uint64_t n;
    if (read(fd, &n, sizeof n) < 0) return 0;
    std::lock_guard<std::mutex> hold(g_state->lock);
    for (Surface &s : g_state->surfaces) {
        // Keeps one even when hold is larger: the current buffer is still on show and stays with
        // the compositor.
        if (s.resource) ReleaseOld(s, 1);
    }
    // The releases are on their way before the test goes on: the client
    // takes what is waiting on its connection, not what comes later.
    wl_display_flush_clients(g_state->display);
    g_state->release_asked = false;
    g_state->released.notify_all();
    return 0;
}

}  // namespace

WaylandCompositor::WaylandCompositor(int hold, bool subsurfaces) : state_(std::make_unique<State>()) {
    if (g_state) throw std::logic_error("one test compositor at a time");
    g_state = state_.get();
    state_->hold = std::max(1, hold);
    state_->display = wl_display_create();
    int fds[2];
    if (!state_->display || wl_display_init_shm(state_->display) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        throw std::runtime_error("cannot start the test compositor");
    }
    // Version 4 is the first with damage_buffer, so clients may report damage in buffer pixels as
    // well as in surface units.
    wl_global_create(state_->display, &wl_compositor_interface, 4, nullptr, BindCompositor);
    // Without this global the client finds no subcompositor and has to manage without subsurfaces.
    if (subsurfaces) wl_global_create(state_->display, &wl_subcompositor_interface, 1, nullptr, BindSubcompositor);
    // The client is connected over a socket pair, so no named socket is needed: libwayland takes
    // one end, and ClientFd gives out the other.
    wl_client_create(state_->display, fds[0]);
    state_->client_fd = fds[1];
    state_->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wl_event_loop *loop = wl_display_get_event_loop(state_->display);
    state_->woken = wl_event_loop_add_fd(loop, state_->wake, WL_EVENT_READABLE, Woken, nullptr);
    State *s = state_.get();
    // Started last, when the globals, the client and the wake source are in place, because from
    // here on the display belongs to this thread. The 20 ms limit bounds how long an idle loop
    // takes to notice stop.
    state_->thread = std::thread([s, loop] {
        while (!s->stop) {
            wl_event_loop_dispatch(loop, 20);
            wl_display_flush_clients(s->display);
        }
    });
}

WaylandCompositor::~WaylandCompositor() {
    state_->stop = true;
    // The display may be touched from this thread only once the loop has ended. Destroying the
    // clients then runs SurfaceGone and the buffer listeners, which still need the surfaces in
    // state_.
    state_->thread.join();
    if (state_->woken) wl_event_source_remove(state_->woken);
    wl_display_destroy_clients(state_->display);
    wl_display_destroy(state_->display);
    close(state_->wake);
    g_state = nullptr;
}

// The destructor does not close this descriptor; it is left to the client that connects with it.
int WaylandCompositor::ClientFd() const { return state_->client_fd; }

// Copies, so the test can look at them while the loop goes on. They come in order of creation,
// destroyed surfaces included.
std::vector<WaylandCompositor::Shown> WaylandCompositor::Surfaces() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    std::vector<Shown> out;
    for (const Surface &s : state_->surfaces) out.push_back(s.shown);
    return out;
}

// Returns once the loop thread has released and flushed the older buffers. The flag is set before
// the write, so Woken cannot answer too early, and the wait gives up the lock that Woken needs.
// Calling it on the loop thread would block for good.
void WaylandCompositor::ReleaseAll() {
    std::unique_lock<std::mutex> hold(state_->lock);
    state_->release_asked = true;
    const uint64_t one = 1;
    if (write(state_->wake, &one, sizeof one) < 0) return;
    state_->released.wait(hold, [&] { return !state_->release_asked; });
}

}  // namespace test_support
