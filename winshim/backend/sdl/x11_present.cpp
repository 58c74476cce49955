// Presenting through MIT-SHM on a connection of our own.  See x11_present.h.
#include "backend/sdl/x11_present.h"

#include <SDL_syswm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "backend/backend.h"
#include "backend/scaled_parts.h"

namespace winshim::sdl::x11present {

namespace {

using backend::ChangedParts;
using backend::CopyScaled;
using backend::ScaledPixels;

struct Segment {
    uint32_t id = 0;  // the server's name for it, once attached
    int shmid = -1;
    uint8_t *pixels = nullptr;
    int stride = 0;  // bytes a row
};

struct Target {
    uint32_t window = 0;
    uint32_t gc = 0;
    int width = 0, height = 0;  // of the segment, in screen pixels
    int depth = 0;
    // One (a second, for the presents that follow each other closely at
    // start-up and under the pointer, took the peak resident memory from
    // 15.8 to 16.4 MB).
    Segment segment;
    bool mirrors = false;  // the segment holds the picture put last (see Store)
    // The picture put last, at scale 1, that the next is compared with so
    // that only what differs is put (`last_whole`: it holds all of it).
    // Compared with the segment itself, a scale above 1 would read k × k
    // times the pixels, and a picture drawn in the segment would be
    // compared with itself.
    std::vector<uint32_t> last;
    int last_w = 0, last_h = 0;
    bool last_whole = false;
    // What changed in the last put of a picture drawn in the segment
    // itself.  The server reads a put when it comes to it: when it comes
    // late, drawing the next picture there may have begun and show half
    // done, so that part goes once more with the next picture, even where
    // it ended as it was.
    std::vector<RECT> changed_in_own;
    bool unusable = false;  // another visual, or the segment could not be made
    int lent_to = 0;        // the window system's id of the window Store gave it to
    // Where the picture stands in the window (screen pixels), and whether
    // the window's background is black for the rest around it.
    POINT at{0, 0};
    bool black = false;
};

// Only the server on this machine can read our segments.
constexpr int kAnswerSeconds = 10;

xcb_connection_t *g_connection = nullptr;
bool g_lost = false;  // the server did not answer in time: nothing more is asked of it
uint64_t g_errors = 0;
uint64_t g_puts = 0;
std::map<SDL_Window *, Target> g_targets;

bool Live() { return g_connection && !g_lost && !xcb_connection_has_error(g_connection); }

// What the server sent unasked and the connection has already read: the
// errors of requests that expect no reply (a put into a window another
// client destroyed, an attach the server refused) and the events every
// client is sent.  Counted and let go: none of them is ours to act on.
void TakeQueued() {
    if (!g_connection) return;
    while (xcb_generic_event_t *e = xcb_poll_for_queued_event(g_connection)) {
        if (e->response_type == 0) ++g_errors;
        std::free(e);
    }
}

// Sends what is queued.  The connection reads what the server has sent
// meanwhile as it writes; that is taken away at once.
bool Flush() {
    if (!Live()) return false;
    const bool sent = xcb_flush(g_connection) > 0;
    TakeQueued();
    return sent && Live();
}

// Waits for the reply to request `sequence`, up to kAnswerSeconds; a server
// that does not answer by then is given up.  Null without a reply (its
// error, when it sent one, is not counted: it was asked for).
void *Answer(unsigned sequence) {
    if (!Flush()) return nullptr;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kAnswerSeconds);
    for (;;) {
        void *reply = nullptr;
        xcb_generic_error_t *error = nullptr;
        if (xcb_poll_for_reply(g_connection, sequence, &reply, &error)) {
            std::free(error);
            TakeQueued();
            return reply;
        }
        if (!Live()) return nullptr;
        using std::chrono::milliseconds;
        const auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{xcb_get_file_descriptor(g_connection), POLLIN, 0};
        int n = 0;
        if (left.count() > 0) {
            do {
                n = poll(&p, 1, static_cast<int>(left.count()) + 1);
            } while (n < 0 && errno == EINTR);
        }
        if (n <= 0) {
            g_lost = true;
            return nullptr;
        }
    }
}

// Waits until the server has done everything asked so far.
bool Sync() {
    if (!Live()) return false;
    void *reply = Answer(xcb_get_input_focus(g_connection).sequence);
    std::free(reply);
    return reply != nullptr;
}

struct Visual {
    int depth = 0;
    int bits_per_pixel = 0;  // of images of that depth
    uint32_t red = 0, green = 0, blue = 0;
};

// The visual of `window` (a round trip), described from the server's
// screens; false when the window is gone.
bool WindowVisual(uint32_t window, Visual *out) {
    auto *attributes = static_cast<xcb_get_window_attributes_reply_t *>(
        Answer(xcb_get_window_attributes(g_connection, window).sequence));
    if (!attributes) return false;
    const xcb_visualid_t id = attributes->visual;
    std::free(attributes);
    const xcb_setup_t *setup = xcb_get_setup(g_connection);
    bool found = false;
    for (auto s = xcb_setup_roots_iterator(setup); s.rem && !found; xcb_screen_next(&s)) {
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem && !found; xcb_depth_next(&d)) {
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
                if (v.data->visual_id != id) continue;
                out->depth = d.data->depth;
                out->red = v.data->red_mask;
                out->green = v.data->green_mask;
                out->blue = v.data->blue_mask;
                found = true;
                break;
            }
        }
    }
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == out->depth) out->bits_per_pixel = f.data->bits_per_pixel;
    }
    return found;
}

void FreeSegment(Segment &s) {
    if (s.id && Live()) xcb_shm_detach(g_connection, s.id);
    if (s.pixels) shmdt(s.pixels);
    s = Segment{};
}

void FreeTarget(Target &t) {
    // What the window system keeps in the segment goes back before it does.
    if (t.lent_to && t.segment.pixels && backend::g_store_leaving) backend::g_store_leaving(t.lent_to);
    t.lent_to = 0;
    FreeSegment(t.segment);
    if (t.gc && Live()) xcb_free_gc(g_connection, t.gc);
    t.gc = 0;
    // The window as SDL made it, with no background (see StandAt).
    if (t.black && Live()) {
        const uint32_t none = XCB_BACK_PIXMAP_NONE;
        xcb_change_window_attributes(g_connection, t.window, XCB_CW_BACK_PIXMAP, &none);
    }
    t.black = false;
    t.at = POINT{0, 0};
    Flush();
}

bool MakeSegment(Target &t, Segment &s) {
    s.stride = t.width * 4;
    s.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(s.stride) * static_cast<size_t>(t.height), IPC_CREAT | 0600);
    if (s.shmid < 0) return false;
    void *at = shmat(s.shmid, nullptr, 0);
    // Removed now, it goes once both sides have let go of it.
    shmctl(s.shmid, IPC_RMID, nullptr);
    if (at == reinterpret_cast<void *>(-1)) return false;
    s.pixels = static_cast<uint8_t *>(at);
    s.id = xcb_generate_id(g_connection);
    if (s.id == static_cast<uint32_t>(-1)) {
        s.id = 0;
        return false;
    }
    xcb_shm_attach(g_connection, s.id, static_cast<uint32_t>(s.shmid), 1);
    return true;
}

// The window's segment, made at its first put and again when its size
// changes (one round trip each time: the window's visual, the attach).
bool Prepare(SDL_Window *window, Target &t, int width, int height) {
    if (t.unusable) return false;
    if (t.gc && t.width == width && t.height == height) return true;
    FreeTarget(t);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    Visual visual;
    if (!Live() || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 ||
        !WindowVisual(static_cast<uint32_t>(info.info.x11.window), &visual) || visual.bits_per_pixel != 32 ||
        visual.red != 0xff0000 || visual.green != 0xff00 || visual.blue != 0xff ||
        xcb_get_setup(g_connection)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        t.unusable = true;
        return false;
    }
    t.window = static_cast<uint32_t>(info.info.x11.window);
    t.width = width;
    t.height = height;
    t.depth = visual.depth;
    t.gc = xcb_generate_id(g_connection);
    if (t.gc == static_cast<uint32_t>(-1)) t.gc = 0;
    if (t.gc) xcb_create_gc(g_connection, t.gc, t.window, 0, nullptr);
    t.mirrors = false;
    t.last_whole = false;
    // The attach is known to have worked before the segment is used.
    const uint64_t errors = g_errors;
    if (!t.gc || !MakeSegment(t, t.segment) || !Sync() || g_errors != errors) {
        FreeTarget(t);
        Sync();
        t.unusable = true;
        return false;
    }
    return true;
}

// The picture at `at` in the window: where that is not the corner, the
// window's background is black (the server paints it on every exposure of
// what the picture leaves bare), and the window is painted so once now.
// Back in the corner, the window has no background again, as SDL made it.
void StandAt(Target &t, POINT at) {
    const bool black = at.x != 0 || at.y != 0;
    if (black == t.black && at.x == t.at.x && at.y == t.at.y) return;
    if (black) {
        const uint32_t pixel = 0;  // black in the visual Prepare accepted
        xcb_change_window_attributes(g_connection, t.window, XCB_CW_BACK_PIXEL, &pixel);
        xcb_clear_area(g_connection, 0, t.window, 0, 0, 0, 0);
    } else if (t.black) {
        const uint32_t none = XCB_BACK_PIXMAP_NONE;
        xcb_change_window_attributes(g_connection, t.window, XCB_CW_BACK_PIXMAP, &none);
    }
    t.black = black;
    t.at = at;
}

// The boxes of a put, kept from put to put.
std::vector<RECT> g_boxes;

// Puts `part` of the picture, its corner at `at` in the window, or with
// `only_changed` the tiles of it that differ from the picture put last.
bool PutPicture(SDL_Window *window, const gdi::Surface &picture, int scale, const RECT &part, POINT at,
                bool only_changed) {
    if (!Live() || !window || !picture.pixels) return false;
    const int k = std::max(1, scale);
    const int w = picture.width, h = picture.height;
    Target &t = g_targets[window];
    // The segment's own picture, put at another size (the scale changed),
    // outlives the segment it is in.
    std::vector<uint32_t> outliving;
    gdi::Surface from = picture;
    if (picture.pixels == reinterpret_cast<uint32_t *>(t.segment.pixels) && (t.width != w * k || t.height != h * k)) {
        outliving.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (int y = 0; y < h; ++y) std::memcpy(&outliving[static_cast<size_t>(y) * w], picture.Row(y), w * 4u);
        from = gdi::Surface{outliving.data(), w, h, w};
    }
    if (!Prepare(window, t, w * k, h * k)) return false;
    // A picture moved in the window (into or out of full screen) goes whole.
    if (at.x != t.at.x || at.y != t.at.y) t.last_whole = false;
    StandAt(t, at);
    Segment &s = t.segment;
    const bool own = from.pixels == reinterpret_cast<uint32_t *>(s.pixels);
    const ScaledPixels segment{reinterpret_cast<uint32_t *>(s.pixels), s.stride / 4, t.width, t.height, k};
    if (t.last_w != w || t.last_h != h) {
        t.last.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        t.last_w = w;
        t.last_h = h;
        t.last_whole = false;
    }
    const ScaledPixels last{t.last.data(), w, w, h, 1};
    std::vector<RECT> &boxes = g_boxes;
    boxes.clear();
    if (only_changed && t.last_whole) {
        ChangedParts(from, part, last, k, &boxes);
    } else {
        // Until the last picture is known whole, all of it goes.
        boxes.push_back(t.last_whole ? part : RECT{0, 0, w, h});
        RECT &b = boxes.back();
        b.left = std::clamp<LONG>(b.left, 0, w);
        b.top = std::clamp<LONG>(b.top, 0, h);
        b.right = std::clamp<LONG>(b.right, b.left, w);
        b.bottom = std::clamp<LONG>(b.bottom, b.top, h);
        if (b.left == b.right || b.top == b.bottom) boxes.pop_back();
        t.last_whole = true;
    }
    for (const RECT &b : boxes) {
        if (!own) CopyScaled(from, b, segment);
        CopyScaled(from, b, last);
    }
    if (own) {
        const size_t changed = boxes.size();
        for (const RECT &b : t.changed_in_own) {
            const RECT again{std::max(b.left, part.left), std::max(b.top, part.top), std::min(b.right, part.right),
                             std::min(b.bottom, part.bottom)};
            if (again.left < again.right && again.top < again.bottom) boxes.push_back(again);
        }
        t.changed_in_own.assign(boxes.begin(), boxes.begin() + static_cast<ptrdiff_t>(changed));
    } else {
        t.changed_in_own.clear();
    }
    t.mirrors = own;
    // The whole segment mirrors the picture only where it was written: the
    // parts put now are the parts written now.  No completion event is asked
    // for: the server reads a segment in the order of our requests, and
    // drawing into it meanwhile shows only until the put of what was drawn
    // (see x11_present.h).
    const auto u16 = [](long v) { return static_cast<uint16_t>(v); };
    const auto i16 = [](long v) { return static_cast<int16_t>(v); };
    for (const RECT &b : boxes) {
        xcb_shm_put_image(g_connection, t.window, t.gc, u16(t.width), u16(t.height), u16(b.left * k), u16(b.top * k),
                          u16((b.right - b.left) * k), u16((b.bottom - b.top) * k), i16(at.x + b.left * k),
                          i16(at.y + b.top * k), static_cast<uint8_t>(t.depth), XCB_IMAGE_FORMAT_Z_PIXMAP, 0, s.id, 0);
        ++g_puts;
    }
    return Flush();
}

// Our segments are readable by the server only when it runs on this
// machine: DISPLAY names a local display (":N", ":N.S", "unix:N").
bool LocalDisplay() {
    char *host = nullptr;
    int display = 0, screen = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screen)) return false;
    const bool local = !host || !*host || std::strcmp(host, "unix") == 0;
    std::free(host);
    return local;
}

}  // namespace

bool Start() {
    Stop();
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0 || !LocalDisplay()) return false;
    g_connection = xcb_connect(nullptr, nullptr);
    g_lost = false;
    const xcb_query_extension_reply_t *shm = Live() ? xcb_get_extension_data(g_connection, &xcb_shm_id) : nullptr;
    if (!shm || !shm->present || !Live()) {
        xcb_disconnect(g_connection);
        g_connection = nullptr;
        return false;
    }
    return true;
}

void Stop() {
    if (!g_connection) return;
    for (auto &[window, t] : g_targets) FreeTarget(t);
    g_targets.clear();
    Sync();
    xcb_disconnect(g_connection);
    g_connection = nullptr;
    g_lost = false;
}

bool Started() { return Live(); }

uint64_t Puts() { return g_puts; }

uint64_t Errors() {
    TakeQueued();
    return g_errors;
}

bool Put(SDL_Window *window, const gdi::Surface &picture, int scale, const RECT &part, POINT at) {
    return PutPicture(window, picture, scale, part, at, false);
}

bool PutChanged(SDL_Window *window, const gdi::Surface &picture, int scale, const RECT &part, POINT at) {
    return PutPicture(window, picture, scale, part, at, true);
}

gdi::Surface Store(SDL_Window *window, int id, int width, int height, bool *kept) {
    *kept = false;
    if (!Live() || !window || width <= 0 || height <= 0) return gdi::Surface{};
    Target &t = g_targets[window];
    if (!Prepare(window, t, width, height)) return gdi::Surface{};
    Segment &s = t.segment;
    t.lent_to = id;
    *kept = t.mirrors;
    return gdi::Surface{reinterpret_cast<uint32_t *>(s.pixels), width, height, s.stride / 4};
}

const void *Forget(SDL_Window *window) {
    auto it = g_targets.find(window);
    if (it == g_targets.end()) return nullptr;
    const void *pixels = it->second.segment.pixels;
    // No put may reach the window after SDL destroys it.
    Sync();
    FreeTarget(it->second);
    g_targets.erase(it);
    return pixels;
}

}  // namespace winshim::sdl::x11present
