// Pictures put on a Wayland surface through wl_shm (wlpresent::PutOn),
// against a compositor of the test's own (tests/support/wayland_compositor.h):
// after every picture the compositor took, the buffer it has shows the
// whole picture at its scale (each pixel a block), and so do the parts the
// damage named, painted over each other since the first; a picture that
// found every buffer held shows with the next one, its damage included.
#include <gtest/gtest.h>
#include <wayland-client.h>

#include <cstring>
#include <string>
#include <vector>

#include "backend/sdl/wayland_present.h"
#include "tests/support/wayland_compositor.h"

namespace {

using namespace winshim;
namespace wlpresent = winshim::sdl::wlpresent;
using test_support::WaylandCompositor;

constexpr int kWidth = 40, kHeight = 24;

struct Step {
    RECT fill;                 // painted a new colour, then presented as the part changed
    bool release_all = false;  // the compositor hands back every buffer but the current one first
    int scale = 0;             // the window's scale from this step on (0: as before)
};

struct Case {
    const char *name;
    int hold = 1;  // buffers the compositor keeps (wayland_compositor.h)
    int scale = 1, density = 1;
    bool inset = false;  // filling a window of 60 x 40 from (5, 4)
    std::vector<Step> steps;
    int held_back = 0;        // pictures that find every buffer held
    bool subsurfaces = true;  // the compositor offers them (else the pictures go into the window's surface)
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Changes all over the picture, one at a time: with two buffers taking
// turns, each must get what changed in the other's turn too.
const std::vector<Step> kAllOver = {{{0, 0, 5, 4}},   {{30, 18, 40, 24}}, {{10, 5, 20, 15}},
                                    {{0, 20, 8, 24}}, {{15, 0, 40, 3}},   {{12, 8, 14, 9}}};

const Case kCases[] = {
    {.name = "buffers_taking_turns", .steps = kAllOver},
    {.name = "window_and_output_scale_2", .scale = 2, .density = 2, .steps = kAllOver},
    // Three held: the fourth and fifth pictures wait; the next one, once
    // buffers came back, carries their damage too.
    {.name = "every_buffer_held",
     .hold = 3,
     .steps = {{{0, 0, 5, 4}},
               {{30, 18, 40, 24}},
               {{10, 5, 20, 15}},
               {{0, 20, 8, 24}},
               {{15, 0, 20, 3}, true},
               {{2, 2, 3, 3}}},
     .held_back = 2},
    {.name = "full_screen_on_black", .scale = 2, .inset = true, .steps = kAllOver},
    // New buffers at the new size, the old ones gone after the commit.
    {.name = "scale_changing",
     .steps = {{{0, 0, 5, 4}}, {{30, 18, 40, 24}, false, 3}, {{10, 5, 20, 15}}, {{0, 0, 1, 1}, false, 1}}},
    {.name = "no_subsurfaces", .scale = 2, .density = 2, .steps = kAllOver, .subsurfaces = false},
};

class WaylandPresent : public testing::TestWithParam<Case> {};

// The buffer the compositor should have: the picture at k x k a pixel,
// from `at`, on black in a buffer of `w` x `h`.
std::vector<uint32_t> Expected(const std::vector<uint32_t> &picture, int k, int at_x, int at_y, int w, int h) {
    std::vector<uint32_t> out(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < kHeight * k; ++y) {
        for (int x = 0; x < kWidth * k; ++x) {
            if (at_x + x < w && at_y + y < h) {
                out[static_cast<size_t>(at_y + y) * w + at_x + x] =
                    picture[static_cast<size_t>(y / k) * kWidth + x / k];
            }
        }
    }
    return out;
}

// Where two pictures of `w` pixels a row first differ, as "(x, y)".
std::string FirstDifference(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int w) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            char at[96];
            std::snprintf(at, sizeof at, "(%zu, %zu): 0x%06x, not 0x%06x", i % w, i / w, a[i], b[i]);
            return at;
        }
    }
    return "";
}

void Global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t) {
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        *static_cast<wl_compositor **>(data) = static_cast<wl_compositor *>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    }
}
void GlobalRemoved(void *, wl_registry *, uint32_t) {}
const wl_registry_listener kRegistry = {Global, GlobalRemoved};

TEST_P(WaylandPresent, TheCompositorShowsThePicture) {
    const Case &c = GetParam();
    WaylandCompositor compositor(c.hold, c.subsurfaces);
    wl_display *display = wl_display_connect_to_fd(compositor.ClientFd());
    ASSERT_NE(display, nullptr);
    wl_compositor *wl_comp = nullptr;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, &wl_comp);
    wl_display_roundtrip(display);
    ASSERT_NE(wl_comp, nullptr);
    wl_surface *window = wl_compositor_create_surface(wl_comp);
    ASSERT_TRUE(wlpresent::StartOn(display));

    std::vector<uint32_t> picture(kWidth * kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i) picture[i] = static_cast<uint32_t>(i * 2654435761u) & 0xffffff;
    const gdi::Surface surface{picture.data(), kWidth, kHeight, kWidth};
    const SDL_Point inset{5, 4};
    int scale = c.scale, held_back = 0, shown_commits = 0;
    std::vector<uint32_t> last_expected;
    auto present = [&](const RECT &part, const std::string &what) {
        ASSERT_TRUE(
            wlpresent::PutOn(window, window, surface, scale, c.density, part, c.inset ? &inset : nullptr, 60, 40));
        ASSERT_NE(wl_display_roundtrip(display), -1);
        const std::vector<WaylandCompositor::Shown> shown = compositor.Surfaces();
        ASSERT_EQ(shown.size(), c.subsurfaces ? 2u : 1u) << "the window's surface, and a subsurface over it";
        const WaylandCompositor::Shown &under = shown[0], &drawn = shown.back();
        ASSERT_EQ(drawn.subsurface, c.subsurfaces);
        const int k = scale * c.density;
        const int w = c.inset ? 60 * c.density : kWidth * k, h = c.inset ? 40 * c.density : kHeight * k;
        const std::vector<uint32_t> expected = c.inset ? Expected(picture, k, inset.x * c.density, inset.y * c.density,
                                                                  w, h)
                                                       : Expected(picture, k, 0, 0, w, h);
        if (drawn.commits == shown_commits) {
            // Every buffer held: nothing new shown yet.
            ++held_back;
            EXPECT_EQ(FirstDifference(drawn.whole, last_expected, w), "") << what << ": still the last picture";
            return;
        }
        shown_commits = drawn.commits;
        last_expected = expected;
        EXPECT_EQ(drawn.width, w) << what;
        EXPECT_EQ(drawn.height, h) << what;
        EXPECT_EQ(drawn.scale, c.density) << what;
        EXPECT_EQ(FirstDifference(drawn.whole, expected, w), "") << what << ": the buffer attached";
        EXPECT_EQ(FirstDifference(drawn.damaged, expected, w), "") << what << ": what the damage carried";
        if (!c.subsurfaces) return;
        // Under it, SDL's surface holds black at the same size.
        EXPECT_EQ(under.width, w) << what;
        EXPECT_EQ(under.scale, c.density) << what;
        EXPECT_EQ(FirstDifference(under.whole, std::vector<uint32_t>(static_cast<size_t>(w) * h, 0), w), "") << what;
    };
    present(RECT{0, 0, kWidth, kHeight}, "the first picture");
    uint32_t colour = 0x102030;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step &step = c.steps[i];
        if (step.release_all) compositor.ReleaseAll();
        if (step.scale) scale = step.scale;
        colour += 0x111111;
        for (LONG y = step.fill.top; y < step.fill.bottom; ++y) {
            for (LONG x = step.fill.left; x < step.fill.right; ++x) picture[y * kWidth + x] = colour + x;
        }
        present(step.fill, "step " + std::to_string(i + 1));
    }
    EXPECT_EQ(held_back, c.held_back);

    wlpresent::Forget(window);
    wlpresent::Stop();
    wl_surface_destroy(window);
    wl_compositor_destroy(wl_comp);
    wl_registry_destroy(registry);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
}

INSTANTIATE_TEST_SUITE_P(Cases, WaylandPresent, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
