// Presenting through MIT-SHM on a connection of our own.  See x11_present.h.
#include "backend/sdl/x11_present.h"

#include <SDL_syswm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "backend/backend.h"
#include "backend/scaled_parts.h"
#include "backend/sdl/x11_wire.h"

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
};

uint8_t g_shm = 0;  // MIT-SHM's major opcode
std::map<SDL_Window *, Target> g_targets;

void FreeSegment(Segment &s) {
    if (s.id) x11wire::ShmDetach(g_shm, s.id);
    if (s.pixels) shmdt(s.pixels);
    s = Segment{};
}

void FreeTarget(Target &t) {
    // What the window system keeps in the segment goes back before it does.
    if (t.lent_to && t.segment.pixels && backend::g_store_leaving) backend::g_store_leaving(t.lent_to);
    t.lent_to = 0;
    FreeSegment(t.segment);
    if (t.gc) x11wire::FreeGC(t.gc);
    t.gc = 0;
    x11wire::Flush();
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
    s.id = x11wire::NewId();
    if (!s.id) return false;
    x11wire::ShmAttach(g_shm, s.id, s.shmid, true);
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
    x11wire::VisualInfo visual;
    if (!x11wire::Opened() || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 ||
        !x11wire::WindowVisual(static_cast<uint32_t>(info.info.x11.window), &visual) || visual.bits_per_pixel != 32 ||
        visual.red != 0xff0000 || visual.green != 0xff00 || visual.blue != 0xff || !visual.lsb_first) {
        t.unusable = true;
        return false;
    }
    t.window = static_cast<uint32_t>(info.info.x11.window);
    t.width = width;
    t.height = height;
    t.depth = visual.depth;
    t.gc = x11wire::NewId();
    if (t.gc) x11wire::CreateGC(t.gc, t.window);
    t.mirrors = false;
    t.last_whole = false;
    // The attach is known to have worked before the segment is used.
    const uint64_t errors = x11wire::Errors();
    if (!t.gc || !MakeSegment(t, t.segment) || !x11wire::Sync() || x11wire::Errors() != errors) {
        FreeTarget(t);
        x11wire::Sync();
        t.unusable = true;
        return false;
    }
    return true;
}

// Puts ask for no completion event: the server reads a segment in the
// order of our requests, and drawing into it meanwhile shows only until
// the put of what was drawn (see x11_present.h).  Nothing else comes on
// the connection unasked but errors and the MappingNotify every client is
// sent, which a read now and then takes away.
constexpr unsigned kPutsBetweenReads = 64;
unsigned g_puts = 0;

// The boxes of a put, kept from put to put.
std::vector<RECT> g_boxes;

// Puts `part` of the picture, or with `only_changed` the tiles of it that
// differ from the picture put last.
bool PutPicture(SDL_Window *window, const gdi::Surface &picture, int scale, const RECT &part, bool only_changed) {
    if (!x11wire::Opened() || !window || !picture.pixels) return false;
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
    // parts put now are the parts written now.
    for (const RECT &b : boxes) {
        x11wire::ShmPutImage(g_shm, t.window, t.gc, t.width, t.height, b.left * k, b.top * k, (b.right - b.left) * k,
                             (b.bottom - b.top) * k, t.depth, s.id, false);
    }
    if (boxes.empty()) return true;
    if (++g_puts % kPutsBetweenReads == 0) x11wire::Poll();
    return x11wire::Flush();
}

}  // namespace

bool Start() {
    Stop();
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0 || !x11wire::Open()) return false;
    uint8_t first_event = 0;
    if (!x11wire::QueryExtension("MIT-SHM", &g_shm, &first_event)) {
        x11wire::Close();
        return false;
    }
    return true;
}

void Stop() {
    if (!x11wire::Opened()) return;
    for (auto &[window, t] : g_targets) FreeTarget(t);
    g_targets.clear();
    x11wire::Sync();
    x11wire::Close();
}

bool Started() { return x11wire::Opened(); }

bool Put(SDL_Window *window, const gdi::Surface &picture, int scale, const RECT &part) {
    return PutPicture(window, picture, scale, part, false);
}

bool PutChanged(SDL_Window *window, const gdi::Surface &picture, int scale, const RECT &part) {
    return PutPicture(window, picture, scale, part, true);
}

gdi::Surface Store(SDL_Window *window, int id, int width, int height, bool *kept) {
    *kept = false;
    if (!x11wire::Opened() || !window || width <= 0 || height <= 0) return gdi::Surface{};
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
    x11wire::Sync();
    FreeTarget(it->second);
    g_targets.erase(it);
    return pixels;
}

}  // namespace winshim::sdl::x11present
