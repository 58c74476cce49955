// The floor under presenting a window's picture at a scale on X11: a
// program that does nothing but wake at the stereo block rate (44100 / 1024
// a second, as Korvane's thread does) and put a whole picture into its
// window by MIT-SHM, one request a wake and no reply waited for.  What it
// and its X server cost is the least any program showing that many pixels
// at that rate could cost; bench/program_bench.py's `scale` runs it beside
// Korvane, each on an X server of its own, and prints the ratio.
//
//     present_floor [--tiles=TWxTH] WIDTH HEIGHT [WINDOW_WIDTH WINDOW_HEIGHT]
//
// The picture is WIDTH x HEIGHT pixels; the window is that size too, or
// WINDOW_WIDTH x WINDOW_HEIGHT with the picture in its middle (a window
// filling the screen).  With --tiles the picture goes as tiles of that
// size, a request each: what a request costs the server beside its pixels.
// Runs until a signal ends it.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long kPeriodNs = 1'000'000'000L * 1024 / 44100;  // 23.22 ms

int Number(const char *text) {
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!end || *end || v < 1 || v > 16384) {
        std::fprintf(stderr, "present_floor: not a size: %s\n", text);
        std::exit(2);
    }
    return static_cast<int>(v);
}

void Next(timespec *at) {
    at->tv_nsec += kPeriodNs;
    while (at->tv_nsec >= 1'000'000'000L) {
        at->tv_nsec -= 1'000'000'000L;
        ++at->tv_sec;
    }
}

}  // namespace

int main(int argc, char **argv) {
    int tw = 0, th = 0;
    if (argc > 1 && std::strncmp(argv[1], "--tiles=", 8) == 0) {
        if (std::sscanf(argv[1] + 8, "%dx%d", &tw, &th) != 2 || tw < 1 || th < 1) {
            std::fprintf(stderr, "present_floor: not a tile size: %s\n", argv[1]);
            return 2;
        }
        --argc;
        ++argv;
    }
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: present_floor [--tiles=TWxTH] WIDTH HEIGHT [WINDOW_WIDTH WINDOW_HEIGHT]\n");
        return 2;
    }
    const int w = Number(argv[1]), h = Number(argv[2]);
    const int ww = argc == 5 ? Number(argv[3]) : w, wh = argc == 5 ? Number(argv[4]) : h;
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "present_floor: cannot open the display\n");
        return 1;
    }
    const xcb_query_extension_reply_t *shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (!shm || !shm->present) {
        std::fprintf(stderr, "present_floor: the X server has no MIT-SHM\n");
        return 1;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {screen->black_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, static_cast<uint16_t>(ww),
                      static_cast<uint16_t>(wh), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL, values);
    xcb_map_window(c, window);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);

    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    const int shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmid < 0) {
        std::perror("present_floor: shmget");
        return 1;
    }
    auto *pixels = static_cast<uint32_t *>(shmat(shmid, nullptr, 0));
    if (pixels == reinterpret_cast<uint32_t *>(-1)) {
        std::perror("present_floor: shmat");
        return 1;
    }
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    xcb_void_cookie_t attach = xcb_shm_attach_checked(c, seg, static_cast<uint32_t>(shmid), 1);
    if (xcb_generic_error_t *e = xcb_request_check(c, attach)) {
        std::fprintf(stderr, "present_floor: MIT-SHM attach failed (error %d)\n", e->error_code);
        return 1;
    }
    shmctl(shmid, IPC_RMID, nullptr);
    // A picture that is not all one colour: grey bands.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            pixels[static_cast<size_t>(y) * w + x] = ((x / 8 + y / 8) & 1) ? 0xc0c0c0 : 0xffffff;
    }
    const int16_t at_x = static_cast<int16_t>((ww - w) / 2), at_y = static_cast<int16_t>((wh - h) / 2);

    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    for (unsigned n = 0;; ++n) {
        Next(&at);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
        }
        // One pixel changes each time, as a picture that moves does.
        pixels[n % (bytes / 4)] ^= 0x000001;
        const int step_x = tw ? tw : w, step_y = th ? th : h;
        for (int y = 0; y < h; y += step_y) {
            for (int x = 0; x < w; x += step_x) {
                const auto sx = static_cast<int16_t>(x), sy = static_cast<int16_t>(y);
                xcb_shm_put_image(c, window, gc, static_cast<uint16_t>(w), static_cast<uint16_t>(h), sx, sy,
                                  static_cast<uint16_t>(std::min(step_x, w - x)),
                                  static_cast<uint16_t>(std::min(step_y, h - y)), static_cast<int16_t>(at_x + sx),
                                  static_cast<int16_t>(at_y + sy), screen->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0,
                                  seg, 0);
            }
        }
        xcb_flush(c);
        // Nothing comes unasked but errors and the odd event: taken away now and then.
        if (n % 64 == 0) {
            while (xcb_generic_event_t *e = xcb_poll_for_event(c)) std::free(e);
        }
        if (xcb_connection_has_error(c)) return 1;
    }
}
