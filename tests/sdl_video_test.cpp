// The sdl back end on a real X server (label `xvfb`; `make test-xvfb` runs
// these under xvfb-run).  Pictures are read back from the server with
// ImageMagick's import, input comes from xdotool as a user's would, and
// the close request is sent as a window manager sends it.  The server must
// have no window manager, so that windows stay where they are put; the
// cases share it, one at a time (RESOURCE_LOCK).  Without a display (or
// without the tools) they skip, except the one that checks what starting
// without a display says.
#include <gtest/gtest.h>

#include <SDL_syswm.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "backend/backend.h"
#include "backend/script.h"
#include "backend/sdl/video.h"
#include "backend/sdl/x11_desktop.h"
#include "backend/sdl/x11_dpi.h"
#include "backend/sdl/x11_present.h"
#include "backend/signals.h"
#include "core/clock.h"
#include "tests/support/shell.h"

namespace winshim::backend {
void PrintTo(const InputEvent &e, std::ostream *os) {
    static const char *const kKinds[] = {"MouseDown", "MouseUp",  "MouseMove", "KeyDown",     "KeyUp",
                                         "Close",     "Minimize", "Restore",   "Activate",    "Moved",
                                         "TimeChanged", "Quit",   "Interrupt", "Wake",        "Intervened",
                                         "Deactivate",  "Minimized"};
    *os << kKinds[static_cast<int>(e.kind)] << " window " << e.window << " at (" << e.x << ", " << e.y << ") button "
        << static_cast<int>(e.button) << " vk 0x" << std::hex << e.vk << std::dec << " modifiers " << e.modifiers;
}
}  // namespace winshim::backend

namespace {

using namespace winshim;
using backend::InputEvent;
using backend::InputKind;
using backend::WindowInfo;

const backend::Backend &Sdl() { return *sdl::SdlVideoBackend(); }

// Generous: only a broken back end ever waits this long.
constexpr uint64_t kPatienceUs = 5'000'000;

using test_support::Have;
using test_support::Shell;

const char *WhyNotRunnable() {
    const char *display = getenv("DISPLAY");
    if (!display || !*display) return "no X display (make test-xvfb runs these under xvfb-run)";
    if (!Have("xdotool") || !Have("import") || !Have("xprop")) return "xdotool, import or xprop missing (make deps)";
    return nullptr;
}

// The picture tests compare against: every pixel different from its
// neighbours, so that a shift or a wrong scale shows.
uint32_t Pattern(int x, int y) {
    return static_cast<uint32_t>(((x * 7 + y) & 0xff) << 16 | ((y * 13 + x * 3) & 0xff) << 8 | ((x * y + 5) & 0xff));
}

std::vector<uint32_t> PatternPicture(int w, int h) {
    std::vector<uint32_t> p(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) p[static_cast<size_t>(y * w + x)] = Pattern(x, y);
    }
    return p;
}

std::vector<uint32_t> Scaled(const std::vector<uint32_t> &p, int w, int h, int k) {
    std::vector<uint32_t> out(static_cast<size_t>(w * k) * static_cast<size_t>(h * k));
    for (int y = 0; y < h * k; ++y) {
        for (int x = 0; x < w * k; ++x) out[static_cast<size_t>(y * w * k + x)] = p[static_cast<size_t>(y / k * w + x / k)];
    }
    return out;
}

// w × h pixels of the screen at (x, y), as the X server has them.
std::vector<uint32_t> ReadScreen(int x, int y, int w, int h) {
    std::string raw = Shell("import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                            std::to_string(x) + "+" + std::to_string(y) + " +repage -depth 8 rgb:- 2>/dev/null");
    std::vector<uint32_t> out;
    if (raw.size() != static_cast<size_t>(w) * static_cast<size_t>(h) * 3) return out;
    for (size_t i = 0; i < raw.size(); i += 3) {
        auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(raw[i + k])); };
        out.push_back(b(0) << 16 | b(1) << 8 | b(2));
    }
    return out;
}

WindowInfo Info(int id, int x, int y, int w, int h, const std::string &title) {
    WindowInfo info;
    info.id = id;
    info.outer = RECT{x, y, x + w, y + h};
    info.client = RECT{0, 0, w, h};
    info.title = title;
    info.visible = true;
    info.active = true;
    return info;
}

// Presents a copy kept as the window system keeps what it presented: the
// back end reads it in place until the window's next picture.
void Present(int id, const std::vector<uint32_t> &pixels, int w, int h) {
    static std::map<int, std::vector<uint32_t>> presented;
    std::vector<uint32_t> &kept = presented[id];
    kept = pixels;
    Sdl().Present(id, gdi::Surface{kept.data(), w, h, w});
}

// Takes what input there is until `us` from now.
std::vector<InputEvent> Drain(uint64_t us) {
    std::vector<InputEvent> got;
    uint64_t deadline = clock::Now() + us;
    InputEvent e;
    while (Sdl().WaitInput(&e, deadline)) got.push_back(e);
    return got;
}

// The next input of one of these kinds, passing over the rest; Wake when
// none comes.
InputEvent Next(std::initializer_list<InputKind> kinds) {
    uint64_t deadline = clock::Now() + kPatienceUs;
    InputEvent e;
    while (Sdl().WaitInput(&e, deadline)) {
        for (InputKind k : kinds) {
            if (e.kind == k) return e;
        }
    }
    e = InputEvent{};
    e.kind = InputKind::Wake;
    return e;
}

// The screen shows `expected` at (x, y) once the back end has dealt with
// what the server told it (a window shown late is painted on exposure).
::testing::AssertionResult ScreenShows(const std::vector<uint32_t> &expected, int x, int y, int w, int h) {
    std::vector<uint32_t> seen;
    for (int attempt = 0; attempt < 40; ++attempt) {
        seen = ReadScreen(x, y, w, h);
        if (seen == expected) return ::testing::AssertionSuccess();
        Drain(50'000);
    }
    if (seen.size() != expected.size()) return ::testing::AssertionFailure() << "could not read the screen back";
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] != expected[i]) {
            char what[96];
            std::snprintf(what, sizeof what, "pixel (%zu, %zu) is 0x%06x, not 0x%06x", i % static_cast<size_t>(w),
                          i / static_cast<size_t>(w), seen[i], expected[i]);
            return ::testing::AssertionFailure() << what;
        }
    }
    return ::testing::AssertionFailure();
}

// The X window with exactly this title.
std::string XWindow(const std::string &title) {
    std::string out = Shell("xdotool search --name '^" + title + "$' 2>/dev/null");
    return out.substr(0, out.find('\n'));
}

void Xdo(const std::string &args) {
    int status = 0;
    Shell("xdotool " + args + " 2>&1", &status);
    ASSERT_EQ(status, 0) << "xdotool " << args;
}

// Takes input until the server's keyboard focus is on `xid`, which the
// back end may be the one to move; returns what it took.
std::vector<InputEvent> AwaitFocus(const std::string &xid) {
    std::vector<InputEvent> taken;
    for (int i = 0; i < 500 && Shell("xdotool getwindowfocus 2>/dev/null").substr(0, xid.size()) != xid; ++i) {
        for (const InputEvent &e : Drain(10'000)) taken.push_back(e);
    }
    return taken;
}

// Takes everything the server has sent so far: a pointer move into the
// window with `id` at `outer` goes in behind it, and comes out last.  The
// input taken before it is returned.
std::vector<InputEvent> Settle(int id, const RECT &outer) {
    static int step = 0;
    int x = 1 + step % 3, y = 1 + ++step % 5;  // somewhere new each time, or the server sends nothing
    Xdo("mousemove " + std::to_string(outer.left + x) + " " + std::to_string(outer.top + y));
    std::vector<InputEvent> before;
    uint64_t deadline = clock::Now() + kPatienceUs;
    InputEvent e;
    while (Sdl().WaitInput(&e, deadline)) {
        if (e.kind == InputKind::MouseMove && e.window == id && e.x == x && e.y == y) break;
        before.push_back(e);
    }
    return before;
}

// What a window manager sends when the user asks a window to close.
void SendDeleteWindow(const std::string &xid) {
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = static_cast<Window>(std::stoul(xid));
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XCloseDisplay(d);
}

class SdlVideo : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char *why = WhyNotRunnable()) GTEST_SKIP() << why;
        sdl::SetSdlScale(1);
        std::string error;
        ASSERT_TRUE(Sdl().Init(&error)) << error;
        started_ = true;
    }
    void TearDown() override {
        if (started_) Sdl().Shutdown();
        sdl::SetSdlScale(1);
    }

    // A visible, active window showing the pattern; its X window id.
    std::string Open(int id, int x, int y, int w, int h, const std::string &title) {
        Sdl().WindowCreated(Info(id, x, y, w, h, title));
        std::vector<uint32_t> picture = PatternPicture(w, h);
        Present(id, picture, w, h);
        EXPECT_TRUE(ScreenShows(Scaled(picture, w, h, sdl::SdlScale()), x * sdl::SdlScale(), y * sdl::SdlScale(),
                                w * sdl::SdlScale(), h * sdl::SdlScale()));
        return XWindow(title);
    }

    bool started_ = false;
};

// Takes variables out of the environment for as long as it lives.
class WithoutEnv {
public:
    explicit WithoutEnv(std::initializer_list<const char *> names) {
        for (const char *n : names) {
            const char *v = getenv(n);
            saved_.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
            unsetenv(n);
        }
    }
    ~WithoutEnv() {
        for (const auto &[n, v] : saved_) {
            if (v) setenv(n, v->c_str(), 1);
        }
    }

private:
    std::vector<std::pair<const char *, std::optional<std::string>>> saved_;
};

TEST(SdlVideoStart, WithoutADisplaySaysHowToRunInOneLine) {
    // XDG_RUNTIME_DIR: no Wayland socket found by its default name either.
    WithoutEnv no_display({"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "SDL_VIDEODRIVER"});
    std::string error;
    ::testing::internal::CaptureStderr();
    ASSERT_FALSE(Sdl().Init(&error));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // the host prints the one line
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_NE(error.find("no display found"), std::string::npos) << error;
    EXPECT_NE(error.find("WINSHIM_VIDEO=headless"), std::string::npos) << error;
    EXPECT_NE(error.find("xvfb-run"), std::string::npos) << error;
    InputEvent e;
    EXPECT_FALSE(Sdl().WaitInput(&e, 0));
}

// Xft.dpi as xrdb and the desktops' settings daemons write the resource
// database: a line of its own, anywhere in it.
TEST(SdlVideoScale, XftDpiFromTheResourceDatabase) {
    EXPECT_EQ(sdl::XftDpiIn("Xft.dpi:\t192\n"), 192.0f);
    EXPECT_EQ(sdl::XftDpiIn("Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:\t144.5\nXft.hinting:\t1\n"), 144.5f);
    EXPECT_EQ(sdl::XftDpiIn("Xft.dpi: 96"), 96.0f);  // the last line, without its newline
    EXPECT_EQ(sdl::XftDpiIn("Xft.dpi:\t120 \r\n"), 120.0f);
    EXPECT_EQ(sdl::XftDpiIn("Xcursor.size:\t24\n"), 0.0f);
    EXPECT_EQ(sdl::XftDpiIn("Xft.dpi:\tlarge\n"), 0.0f);
    EXPECT_EQ(sdl::XftDpiIn("Xft.dpi:\t192 dpi\n"), 0.0f);
    EXPECT_EQ(sdl::XftDpiIn("Xft.dpi:\t-96\n"), 0.0f);
    EXPECT_EQ(sdl::XftDpiIn("MyXft.dpi:\t192\n"), 0.0f);
    EXPECT_EQ(sdl::XftDpiIn(""), 0.0f);
    EXPECT_EQ(sdl::XftDpiIn(nullptr), 0.0f);
}

TEST(SdlVideoScale, FromDpi) {
    EXPECT_EQ(sdl::ScaleForDpi(96), 1);
    EXPECT_EQ(sdl::ScaleForDpi(143), 1);
    EXPECT_EQ(sdl::ScaleForDpi(144), 2);
    EXPECT_EQ(sdl::ScaleForDpi(192), 2);
    EXPECT_EQ(sdl::ScaleForDpi(290), 3);
    EXPECT_EQ(sdl::ScaleForDpi(384), 4);
    EXPECT_EQ(sdl::ScaleForDpi(2000), 4);
    EXPECT_EQ(sdl::ScaleForDpi(30), 1);
    EXPECT_EQ(sdl::ScaleForDpi(0), 1);
    EXPECT_EQ(sdl::ScaleForDpi(-5), 1);
    EXPECT_EQ(sdl::ScaleForDpi(std::nanf("")), 1);
    EXPECT_EQ(sdl::AutoScale(), 1);  // video not started
    sdl::SetSdlScale(9);
    EXPECT_EQ(sdl::SdlScale(), 4);
    sdl::SetSdlScale(0);
    EXPECT_EQ(sdl::SdlScale(), 1);
}

TEST_F(SdlVideo, ShowsThePictureAsPresented) {
    // Through the connection of our own (the server has MIT-SHM), not SDL's surface.
    EXPECT_TRUE(sdl::x11present::Started());
    Open(1, 40, 30, 64, 48, "korvane-test-picture");
    int w = 0, h = 0;
    Sdl().ScreenSize(&w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 1024);
    int scale = sdl::AutoScale();
    EXPECT_GE(scale, 1);
    EXPECT_LE(scale, 4);
}

TEST_F(SdlVideo, ShowsThePictureTwiceAsLargeAtScale2) {
    sdl::SetSdlScale(2);
    Open(1, 20, 10, 40, 30, "korvane-test-scale");
    int w = 0, h = 0;
    Sdl().ScreenSize(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 512);
}

// Each grows from where its corner is on the screen: a zoom does not move
// the window.
TEST_F(SdlVideo, ChangingTheScaleResizesOpenWindows) {
    Open(1, 20, 10, 40, 30, "korvane-test-rescale");
    sdl::SetSdlScale(3);
    EXPECT_TRUE(ScreenShows(Scaled(PatternPicture(40, 30), 40, 30, 3), 20, 10, 120, 90));
}

// A picture kept in the back end's own store, shown at another scale: the
// store is made again at the new size, and the picture must outlive the
// one it was in.
TEST_F(SdlVideo, APictureInItsStoreSurvivesAScaleChange) {
    Open(1, 20, 10, 40, 30, "korvane-test-store");
    bool kept = false;
    gdi::Surface store = Sdl().PictureStore(1, 40, 30, &kept);
    ASSERT_NE(store.pixels, nullptr);
    const std::vector<uint32_t> picture = PatternPicture(40, 30);
    for (int y = 0; y < 30; ++y) std::memcpy(store.Row(y), &picture[static_cast<size_t>(y) * 40], 40 * 4);
    Sdl().Present(1, store);
    EXPECT_TRUE(ScreenShows(picture, 20, 10, 40, 30));
    sdl::SetSdlScale(2);
    EXPECT_TRUE(ScreenShows(Scaled(picture, 40, 30, 2), 20, 10, 80, 60));
}

// Filling the screen: the picture at the largest whole scale that fits,
// centred on black, every pixel exact, put through MIT-SHM like any other
// window's; afterwards the window is back at its place and size.
TEST_F(SdlVideo, FullScreenPutsThePictureCentredOnBlack) {
    Open(1, 40, 30, 400, 300, "korvane-test-fullscreen");
    const std::vector<uint32_t> picture = PatternPicture(400, 300);
    const uint64_t puts = sdl::x11present::Puts();
    ASSERT_TRUE(sdl::SetSdlFullscreen(1, true));
    Present(1, picture, 400, 300);
    // 1280 x 1024 holds 400 x 300 three times over, at (40, 62).
    std::vector<uint32_t> screen(1280 * 1024, 0);
    const std::vector<uint32_t> big = Scaled(picture, 400, 300, 3);
    for (int y = 0; y < 900; ++y) {
        std::copy_n(&big[static_cast<size_t>(y) * 1200], 1200, &screen[static_cast<size_t>(y + 62) * 1280 + 40]);
    }
    EXPECT_TRUE(ScreenShows(screen, 0, 0, 1280, 1024));
    EXPECT_GT(sdl::x11present::Puts(), puts) << "not put through MIT-SHM";
    const uint64_t full = sdl::x11present::Puts();
    ASSERT_TRUE(sdl::SetSdlFullscreen(1, false));
    Present(1, picture, 400, 300);
    EXPECT_TRUE(ScreenShows(picture, 40, 30, 400, 300));
    EXPECT_GT(sdl::x11present::Puts(), full);
}

// Puts into a window another client destroyed, before the back end has
// heard of it: the server's errors come back on the present connection,
// are counted, and end nothing.
TEST_F(SdlVideo, PutsIntoAWindowDestroyedFromOutsideEndNothing) {
    std::string xid = Open(1, 40, 30, 64, 48, "korvane-test-put-gone");
    ASSERT_FALSE(xid.empty());
    const uint64_t errors = sdl::x11present::Errors();
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XDestroyWindow(d, static_cast<Window>(std::stoul(xid)));
    XSync(d, False);
    XCloseDisplay(d);
    const std::vector<uint32_t> picture = PatternPicture(64, 48);
    for (int i = 0; i < 50 && sdl::x11present::Errors() == errors; ++i) {
        Present(1, picture, 64, 48);
        usleep(10'000);
    }
    EXPECT_GT(sdl::x11present::Errors(), errors);
    EXPECT_TRUE(sdl::x11present::Started());
    Drain(100'000);
    Sdl().WindowDestroyed(1);
    Open(2, 150, 30, 64, 48, "korvane-test-put-after");
}

TEST_F(SdlVideo, PaintsTheLastPictureAgainWhenTheDesktopLostIt) {
    Open(1, 40, 30, 64, 48, "korvane-test-lower");
    std::vector<uint32_t> expected = PatternPicture(64, 48);
    // Hidden and shown again: no new picture from the window system.
    WindowInfo info = Info(1, 40, 30, 64, 48, "korvane-test-lower");
    info.visible = false;
    Sdl().WindowChanged(info);
    info.visible = true;
    Sdl().WindowChanged(info);
    EXPECT_TRUE(ScreenShows(expected, 40, 30, 64, 48));
    // Covered by another window that then goes: the server asks for the
    // uncovered part again.
    Sdl().WindowCreated(Info(2, 50, 40, 30, 20, "korvane-test-upper"));
    std::vector<uint32_t> flat(30 * 20, 0x123456);
    Present(2, flat, 30, 20);
    EXPECT_TRUE(ScreenShows(flat, 50, 40, 30, 20));
    Sdl().WindowDestroyed(2);
    EXPECT_TRUE(ScreenShows(expected, 40, 30, 64, 48));
}

// A new picture of which only a box may have changed is shown by putting
// the tiles that differ, and an unchanged one by putting nothing, at any
// scale and filling the screen.  What was put shows where the window's
// pixels were painted over from outside beforehand: only there does the
// marker go.
struct PartCase {
    const char *name;
    int scale;
    bool fullscreen;
    bool store;  // drawn in the back end's own store (scale 1)
};

void PrintTo(const PartCase &c, std::ostream *os) { *os << c.name; }

class SdlVideoParts : public SdlVideo, public ::testing::WithParamInterface<PartCase> {
protected:
    static constexpr uint32_t kMarker = 0xff00ff, kNew = 0x00ff00;
    static constexpr int kW = 320, kH = 160;

    // The whole window painted with the marker by another client.
    void PaintOver(const std::string &xid) {
        Display *d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        GC gc = XCreateGC(d, static_cast<Window>(std::stoul(xid)), 0, nullptr);
        XSetForeground(d, gc, kMarker);
        XFillRectangle(d, static_cast<Window>(std::stoul(xid)), gc, 0, 0, 4096, 4096);
        XFreeGC(d, gc);
        XSync(d, False);
        XCloseDisplay(d);
    }

    // The screen once the picture's pixel (x, y) shows `colour`, scaled k
    // times at `at`.
    struct At {
        int x, y;
    };
    std::vector<uint32_t> ScreenOnce(At at, int k, int x, int y, uint32_t colour) {
        std::vector<uint32_t> seen;
        for (int attempt = 0; attempt < 40; ++attempt) {
            seen = ReadScreen(at.x, at.y, kW * k, kH * k);
            if (!seen.empty() && seen[static_cast<size_t>(y * k) * kW * k + x * k] == colour) break;
            Drain(50'000);
        }
        return seen;
    }
};

TEST_P(SdlVideoParts, OnlyWhatChangedIsPut) {
    const PartCase &c = GetParam();
    sdl::SetSdlScale(c.scale);
    const std::string title = "korvane-test-parts";
    Sdl().WindowCreated(Info(1, 0, 0, kW, kH, title));
    std::vector<uint32_t> own = PatternPicture(kW, kH);
    gdi::Surface picture{own.data(), kW, kH, kW};
    if (c.store) {
        bool kept = false;
        picture = Sdl().PictureStore(1, kW, kH, &kept);
        ASSERT_NE(picture.pixels, nullptr);
        for (int y = 0; y < kH; ++y) std::memcpy(picture.Row(y), &own[static_cast<size_t>(y) * kW], kW * 4);
    }
    Sdl().Present(1, picture);
    if (c.fullscreen) {
        ASSERT_TRUE(sdl::SetSdlFullscreen(1, true));
    }
    const int k = sdl::SdlFullscreen(1) ? std::min(1280 / kW, 1024 / kH) : c.scale;
    const At at = c.fullscreen ? At{(1280 - kW * k) / 2, (1024 - kH * k) / 2} : At{0, 0};
    std::vector<uint32_t> expected = PatternPicture(kW, kH);
    ASSERT_TRUE(ScreenShows(Scaled(expected, kW, kH, k), at.x, at.y, kW * k, kH * k));
    const std::string xid = XWindow(title);
    ASSERT_FALSE(xid.empty());
    // Drawn in the store, what went in the last put goes once more (the
    // server may have read it while the next picture was being drawn
    // there): the same picture again, and it is settled.
    Sdl().PresentPart(1, picture, RECT{0, 0, kW, kH});

    // Two pixels far apart change; the box around them spans the window.
    PaintOver(xid);
    for (auto [x, y] : {std::pair{2, 3}, std::pair{kW - 3, kH - 2}}) {
        picture.Row(y)[x] = kNew;
        expected[static_cast<size_t>(y) * kW + x] = kNew;
    }
    Sdl().PresentPart(1, picture, RECT{2, 3, kW - 2, kH - 1});
    std::vector<uint32_t> seen = ScreenOnce(at, k, kW - 3, kH - 2, kNew);
    ASSERT_EQ(seen.size(), static_cast<size_t>(kW * k) * kH * k);
    const std::vector<uint32_t> want = Scaled(expected, kW, kH, k);
    size_t put = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] == kMarker) continue;
        ++put;
        ASSERT_EQ(seen[i], want[i]) << "screen pixel " << i % (kW * k) << ", " << i / (kW * k);
    }
    EXPECT_EQ(seen[static_cast<size_t>(3 * k) * kW * k + 2 * k], kNew);
    EXPECT_EQ(seen[static_cast<size_t>(kH / 2 * k) * kW * k + kW / 2 * k], kMarker) << "the middle was put";
    EXPECT_LE(put, seen.size() / 4);

    // Once settled, the same picture again puts nothing: a later change,
    // once shown, finds the marker still everywhere else.
    Sdl().PresentPart(1, picture, RECT{0, 0, kW, kH});
    PaintOver(xid);
    Sdl().PresentPart(1, picture, RECT{0, 0, kW, kH});
    picture.Row(kH / 2)[kW / 2] = kNew;
    Sdl().PresentPart(1, picture, RECT{kW / 2, kH / 2, kW / 2 + 1, kH / 2 + 1});
    seen = ScreenOnce(at, k, kW / 2, kH / 2, kNew);
    ASSERT_EQ(seen.size(), static_cast<size_t>(kW * k) * kH * k);
    EXPECT_EQ(seen[0], kMarker) << "the unchanged picture was put";
    EXPECT_EQ(seen[static_cast<size_t>(3 * k) * kW * k + 2 * k], kMarker) << "the unchanged picture was put";
    if (c.fullscreen) sdl::SetSdlFullscreen(1, false);
}

INSTANTIATE_TEST_SUITE_P(Scales, SdlVideoParts,
                         ::testing::Values(PartCase{"Scale1", 1, false, false},
                                           PartCase{"Scale1DrawnInItsStore", 1, false, true},
                                           PartCase{"Scale2", 2, false, false}, PartCase{"Scale3", 3, false, false},
                                           PartCase{"Scale4", 4, false, false}, PartCase{"FullScreen", 1, true, false}),
                         [](const ::testing::TestParamInfo<PartCase> &info) { return std::string(info.param.name); });

TEST_F(SdlVideo, PlacesMovesAndResizesAsTold) {
    Open(1, 40, 30, 64, 48, "korvane-test-move");
    WindowInfo info = Info(1, 200, 150, 32, 24, "korvane-test-move");
    Sdl().WindowChanged(info);
    std::vector<uint32_t> small = PatternPicture(32, 24);
    Present(1, small, 32, 24);
    EXPECT_TRUE(ScreenShows(small, 200, 150, 32, 24));
}

TEST_F(SdlVideo, TitleIconAndOwner) {
    std::string main_xid = Open(1, 40, 30, 64, 48, "korvane-test-owner");
    ASSERT_FALSE(main_xid.empty());
    WindowInfo dialog = Info(2, 60, 50, 40, 30, "korvane-test-dialog");
    dialog.owner = 1;
    static uint32_t icon[backend::kIconSize * backend::kIconSize];
    for (uint32_t &p : icon) p = 0xff00ff00;
    icon[0] = 0x80123456;
    dialog.icon = icon;
    Sdl().WindowCreated(dialog);
    std::string xid = XWindow("korvane-test-dialog");
    ASSERT_FALSE(xid.empty());
    std::string transient = Shell("xprop -id " + xid + " WM_TRANSIENT_FOR");
    char owner_hex[32];
    std::snprintf(owner_hex, sizeof owner_hex, "0x%lx", std::stoul(main_xid));
    EXPECT_NE(transient.find(owner_hex), std::string::npos) << transient << " (owner " << owner_hex << ")";
    // _NET_WM_ICON: width, height, then the pixels as given.
    std::string prop = Shell("xprop -id " + xid + " -notype -f _NET_WM_ICON 32c ' = $0+' _NET_WM_ICON");
    EXPECT_NE(prop.find("= 32, 32, 2148676694, 4278255360"), std::string::npos) << prop.substr(0, 200);
    // Owned windows stay off the task bar; topmost ones ask to be above the rest.
    EXPECT_NE(Shell("xprop -id " + xid + " _NET_WM_STATE").find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos);
    WindowInfo top = Info(3, 300, 50, 40, 30, "korvane-test-topmost");
    top.topmost = true;
    Sdl().WindowCreated(top);
    std::string top_xid = XWindow("korvane-test-topmost");
    ASSERT_FALSE(top_xid.empty());
    std::string state = Shell("xprop -id " + top_xid + " _NET_WM_STATE");
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
    EXPECT_EQ(Shell("xprop -id " + main_xid + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
}

TEST_F(SdlVideo, RaisedWhenItBecomesActive) {
    Open(1, 40, 30, 64, 48, "korvane-test-back");
    WindowInfo front = Info(2, 60, 40, 64, 48, "korvane-test-front");
    Sdl().WindowCreated(front);
    std::vector<uint32_t> flat(64 * 48, 0x00ff00);
    Present(2, flat, 64, 48);
    EXPECT_TRUE(ScreenShows(flat, 60, 40, 64, 48));
    front.active = false;
    Sdl().WindowChanged(front);
    WindowInfo back = Info(1, 40, 30, 64, 48, "korvane-test-back");
    back.active = false;
    Sdl().WindowChanged(back);
    back.active = true;
    Sdl().WindowChanged(back);
    EXPECT_TRUE(ScreenShows(PatternPicture(64, 48), 40, 30, 64, 48));
}

TEST_F(SdlVideo, ScriptPlaysInRealTimeWithRealInputBetween) {
    backend::Script script;
    std::string error;
    ASSERT_TRUE(backend::ParseScript("wait 200\nclick 5 6\n", &script, &error)) << error;
    sdl::SetSdlScript(std::move(script));
    Open(6, 300, 300, 64, 48, "korvane-test-script");
    Drain(0);
    uint64_t start = clock::Now();
    // Already on its way while the script waits: it comes first.
    Xdo("mousemove 310 320 click 1");
    InputEvent e = Next({InputKind::MouseDown});
    EXPECT_EQ(e.window, 6);
    EXPECT_EQ(e.x, 10);
    EXPECT_EQ(e.y, 20);
    EXPECT_EQ(Next({InputKind::MouseUp}).x, 10);
    e = Next({InputKind::MouseDown});
    EXPECT_GE(clock::Now(), start + 200'000);
    EXPECT_EQ(e.window, 6);
    EXPECT_EQ(e.x, 5);
    EXPECT_EQ(e.y, 6);
    EXPECT_EQ(Next({InputKind::MouseUp}).y, 6);
    EXPECT_TRUE(sdl::SdlScriptFinished());
    // Then the windows still open are asked to close, and the program to quit.
    e = Next({InputKind::Close, InputKind::Quit});
    EXPECT_EQ(e.kind, InputKind::Close);
    EXPECT_EQ(e.window, 6);
    EXPECT_EQ(Next({InputKind::Close, InputKind::Quit}).kind, InputKind::Quit);
}

TEST_F(SdlVideo, MouseComesRelativeToTheWindowAndUnscaled) {
    sdl::SetSdlScale(2);
    Open(4, 100, 80, 64, 48, "korvane-test-mouse");  // on the screen at (200, 160)
    Drain(0);
    Xdo("mousemove 221 175");  // (10.5, 7.5) in the window's own pixels
    InputEvent e = Next({InputKind::MouseMove});
    // Entering may come first at the edge; the position xdotool asked for comes last.
    while (e.kind == InputKind::MouseMove && (e.x != 10 || e.y != 7)) e = Next({InputKind::MouseMove});
    EXPECT_EQ(e.kind, InputKind::MouseMove);
    EXPECT_EQ(e.window, 4);
    Xdo("click 1");
    e = Next({InputKind::MouseDown, InputKind::MouseUp});
    EXPECT_EQ(e.kind, InputKind::MouseDown);
    EXPECT_EQ(e.window, 4);
    EXPECT_EQ(e.x, 10);
    EXPECT_EQ(e.y, 7);
    EXPECT_EQ(e.button, backend::MouseButton::Left);
    e = Next({InputKind::MouseDown, InputKind::MouseUp});
    EXPECT_EQ(e.kind, InputKind::MouseUp);
    EXPECT_EQ(e.button, backend::MouseButton::Left);
    Xdo("keydown shift click 3 keyup shift");
    e = Next({InputKind::MouseDown, InputKind::MouseUp});
    EXPECT_EQ(e.kind, InputKind::MouseDown);
    EXPECT_EQ(e.button, backend::MouseButton::Right);
    EXPECT_EQ(e.modifiers, backend::kShift);
    EXPECT_EQ(e.x, 10);
    EXPECT_EQ(e.y, 7);
    e = Next({InputKind::MouseDown, InputKind::MouseUp});
    EXPECT_EQ(e.kind, InputKind::MouseUp);
    EXPECT_EQ(e.button, backend::MouseButton::Right);
    // The left edge of the window at scale 2 is still x 0.
    Xdo("mousemove 200 161 click 1");
    e = Next({InputKind::MouseDown});
    EXPECT_EQ(e.x, 0);
    EXPECT_EQ(e.y, 0);
}

TEST_F(SdlVideo, ActivationIsTheUsersNotTheAppearingWindows) {
    std::string active_xid = Open(1, 40, 30, 64, 48, "korvane-test-active");
    Xdo("windowfocus --sync " + active_xid);
    Settle(1, RECT{40, 30, 104, 78});
    // A pop-up shown inactive (a menu): with no window manager SDL gives it
    // the focus; that is no activation, and the focus goes back to the
    // active window.
    WindowInfo popup = Info(2, 60, 50, 40, 30, "korvane-test-popup");
    popup.active = false;
    Sdl().WindowCreated(popup);
    std::vector<InputEvent> meanwhile = AwaitFocus(active_xid);
    for (const InputEvent &m : Settle(1, RECT{40, 30, 104, 78})) meanwhile.push_back(m);
    for (const InputEvent &m : meanwhile) EXPECT_NE(m.kind, InputKind::Activate) << ::testing::PrintToString(m);
    Xdo("key a");
    InputEvent e = Next({InputKind::Activate, InputKind::KeyDown});
    EXPECT_EQ(e.kind, InputKind::KeyDown);
    EXPECT_EQ(e.window, 1);
    // The user chooses the pop-up.
    Xdo("windowfocus --sync " + XWindow("korvane-test-popup"));
    e = Next({InputKind::Activate});
    EXPECT_EQ(e.kind, InputKind::Activate);
    EXPECT_EQ(e.window, 2);
}

TEST_F(SdlVideo, KeysHeldStayHeldWhileAPopupAppears) {
    const RECT outer{40, 30, 104, 78};
    std::string xid = Open(1, 40, 30, 64, 48, "korvane-test-held");
    Xdo("windowfocus --sync " + xid);
    Settle(1, outer);
    Xdo("keydown alt");
    InputEvent e = Next({InputKind::KeyDown});
    EXPECT_EQ(e.vk, VK_MENU);
    // Alt+M opens a menu: the pop-up appears while Alt is down, and the
    // focus moves to it and back (no window manager).  SDL forgets the held
    // keys at each move; the window system must not hear of it.
    WindowInfo popup = Info(2, 60, 50, 40, 30, "korvane-test-held-menu");
    popup.active = false;
    Sdl().WindowCreated(popup);
    std::vector<InputEvent> meanwhile = AwaitFocus(xid);
    for (const InputEvent &m : Settle(1, outer)) meanwhile.push_back(m);
    for (const InputEvent &m : meanwhile) {
        EXPECT_NE(m.kind, InputKind::KeyDown) << ::testing::PrintToString(m);
        EXPECT_NE(m.kind, InputKind::KeyUp) << ::testing::PrintToString(m);
    }
    Xdo("key m keyup alt");
    e = Next({InputKind::KeyDown, InputKind::KeyUp});
    EXPECT_EQ(e.kind, InputKind::KeyDown);
    EXPECT_EQ(e.vk, 'M');
    EXPECT_EQ(e.modifiers, backend::kAlt);
    e = Next({InputKind::KeyDown, InputKind::KeyUp});
    EXPECT_EQ(e.kind, InputKind::KeyUp);
    EXPECT_EQ(e.vk, 'M');
    e = Next({InputKind::KeyDown, InputKind::KeyUp});
    EXPECT_EQ(e.kind, InputKind::KeyUp);
    EXPECT_EQ(e.vk, VK_MENU);
    EXPECT_EQ(e.modifiers, 0u);
}

TEST_F(SdlVideo, KeysComeAsVirtualKeysWithModifiers) {
    std::string xid = Open(3, 40, 30, 64, 48, "korvane-test-keys");
    ASSERT_FALSE(xid.empty());
    Xdo("windowfocus --sync " + xid);
    Settle(3, RECT{40, 30, 104, 78});
    InputEvent e;

    Xdo("keydown shift key a keyup shift keydown ctrl key F5 keyup ctrl keydown alt key Return keyup alt "
        "key Escape Tab space BackSpace Up Down Left Right 7 F12 F1");
    struct Want {
        InputKind kind;
        int vk;
        unsigned modifiers;
    };
    const InputKind D = InputKind::KeyDown, U = InputKind::KeyUp;
    const Want want[] = {
        {D, VK_SHIFT, backend::kShift}, {D, 'A', backend::kShift},       {U, 'A', backend::kShift},
        {U, VK_SHIFT, 0},               {D, VK_CONTROL, backend::kCtrl}, {D, 0x74, backend::kCtrl},
        {U, 0x74, backend::kCtrl},      {U, VK_CONTROL, 0},              {D, VK_MENU, backend::kAlt},
        {D, VK_RETURN, backend::kAlt},  {U, VK_RETURN, backend::kAlt},   {U, VK_MENU, 0},
        {D, VK_ESCAPE, 0},              {U, VK_ESCAPE, 0},               {D, VK_TAB, 0},
        {U, VK_TAB, 0},                 {D, VK_SPACE, 0},                {U, VK_SPACE, 0},
        {D, VK_BACK, 0},                {U, VK_BACK, 0},                 {D, VK_UP, 0},
        {U, VK_UP, 0},                  {D, VK_DOWN, 0},                 {U, VK_DOWN, 0},
        {D, VK_LEFT, 0},                {U, VK_LEFT, 0},                 {D, VK_RIGHT, 0},
        {U, VK_RIGHT, 0},               {D, '7', 0},                     {U, '7', 0},
        {D, 0x7B, 0},                   {U, 0x7B, 0},                    {D, 0x70, 0},
        {U, 0x70, 0},
    };
    for (size_t i = 0; i < std::size(want); ++i) {
        e = Next({D, U});
        EXPECT_EQ(e.kind, want[i].kind) << "key " << i << ": " << ::testing::PrintToString(e);
        EXPECT_EQ(e.vk, want[i].vk) << "key " << i << ": " << ::testing::PrintToString(e);
        EXPECT_EQ(e.modifiers, want[i].modifiers) << "key " << i << ": " << ::testing::PrintToString(e);
        EXPECT_EQ(e.window, 3) << "key " << i;
    }
}

TEST_F(SdlVideo, CloseRequestFromTheDesktop) {
    Open(1, 40, 30, 64, 48, "korvane-test-main");
    std::string xid = Open(2, 150, 30, 64, 48, "korvane-test-close");
    ASSERT_FALSE(xid.empty());
    SendDeleteWindow(xid);
    InputEvent e = Next({InputKind::Close});
    EXPECT_EQ(e.kind, InputKind::Close);
    EXPECT_EQ(e.window, 2);
}

// Another client destroying windows of ours (`xdotool windowclose`): a
// close request, as from the close box; and whether or not the back end
// has heard of it when the window system forgets the window, nothing of
// what SDL asks of the window then, nor stopping the video, ends the
// process (Xlib's own handler would, with status 1, on the errors).
TEST_F(SdlVideo, WindowsDestroyedFromOutsideAreClosedAndEndNothing) {
    Open(1, 40, 30, 64, 48, "korvane-test-main");
    std::string heard = Open(2, 150, 30, 64, 48, "korvane-test-destroyed");
    std::string unheard = Open(3, 250, 30, 64, 48, "korvane-test-unheard");
    ASSERT_FALSE(heard.empty());
    ASSERT_FALSE(unheard.empty());
    Xdo("windowclose " + heard);
    InputEvent e = Next({InputKind::Close});
    EXPECT_EQ(e.kind, InputKind::Close);
    EXPECT_EQ(e.window, 2);
    Sdl().WindowDestroyed(2);
    Xdo("windowclose " + unheard);
    Sdl().WindowDestroyed(3);
    Sdl().WindowDestroyed(1);
    Sdl().Shutdown();
    started_ = false;
    std::string error;
    ASSERT_TRUE(Sdl().Init(&error)) << error;
    started_ = true;
}

// A caption press that asked the window manager for a move, and what then
// comes to the window (SDL hands out the press's own event after it asked):
// a release means the window manager never took the pointer, and would
// move the window until the next click, so the move is cancelled; a grab
// first means the move is the window manager's.
struct AfterAMove {
    const char *name;
    std::vector<int> events;  // ButtonPress, ButtonRelease, LeaveNotify (a grab's)
    bool cancelled;
};

void PrintTo(const AfterAMove &c, std::ostream *os) { *os << c.name; }

class SdlVideoMoves : public SdlVideo, public ::testing::WithParamInterface<AfterAMove> {};

TEST_P(SdlVideoMoves, TheMoveIsCancelledWhenTheReleaseComesToTheWindow) {
    const AfterAMove &c = GetParam();
    SDL_Window *window = SDL_CreateWindow("korvane-test-tap", 0, 0, 8, 8, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
    // Messages to the window manager go to the root, to whoever listens.
    Display *watch = XOpenDisplay(nullptr);
    ASSERT_NE(watch, nullptr);
    XSelectInput(watch, DefaultRootWindow(watch), SubstructureNotifyMask);
    XSync(watch, False);
    sdl::x11desktop::MoveAsked(window);
    for (int type : c.events) {
        SDL_SysWMmsg msg{};
        SDL_VERSION(&msg.version);
        msg.subsystem = SDL_SYSWM_X11;
        XEvent &x = msg.msg.x11.event;
        x.type = type;
        if (type == LeaveNotify) {
            x.xcrossing.window = info.info.x11.window;
            x.xcrossing.mode = NotifyGrab;
        } else {
            x.xbutton.window = info.info.x11.window;
            x.xbutton.button = Button1;
        }
        SDL_Event e{};
        e.type = SDL_SYSWMEVENT;
        e.syswm.msg = &msg;
        sdl::x11desktop::AfterMoveAsked(e);
    }
    // A marker of the watcher's own after whatever was sent, so that the
    // wait ends either way.
    const Atom moveresize = XInternAtom(watch, "_NET_WM_MOVERESIZE", False);
    const Atom marker = XInternAtom(watch, "KORVANE_TEST_MARKER", False);
    XSync(info.info.x11.display, False);
    XEvent m{};
    m.xclient.type = ClientMessage;
    m.xclient.window = DefaultRootWindow(watch);
    m.xclient.message_type = marker;
    m.xclient.format = 32;
    XSendEvent(watch, DefaultRootWindow(watch), False, SubstructureNotifyMask, &m);
    XFlush(watch);
    bool cancelled = false;
    for (;;) {
        XEvent e;
        XNextEvent(watch, &e);
        if (e.type != ClientMessage) continue;
        if (e.xclient.message_type == marker) break;
        if (e.xclient.message_type == moveresize && e.xclient.window == info.info.x11.window &&
            e.xclient.data.l[2] == 11) {  // _NET_WM_MOVERESIZE_CANCEL
            cancelled = true;
        }
    }
    XCloseDisplay(watch);
    SDL_DestroyWindow(window);
    EXPECT_EQ(cancelled, c.cancelled);
}

INSTANTIATE_TEST_SUITE_P(
    Taps, SdlVideoMoves,
    ::testing::Values(AfterAMove{"press_then_release", {ButtonPress, ButtonRelease}, true},
                      AfterAMove{"release", {ButtonRelease}, true},
                      AfterAMove{"grab_then_release", {ButtonPress, LeaveNotify, ButtonRelease}, false}),
    [](const ::testing::TestParamInfo<AfterAMove> &i) { return std::string(i.param.name); });

TEST_F(SdlVideo, MovesByTheDesktopComeBackButOursDoNot) {
    sdl::SetSdlScale(2);
    std::string xid = Open(5, 20, 20, 32, 24, "korvane-test-moved");
    ASSERT_FALSE(xid.empty());
    Sdl().WindowChanged(Info(5, 30, 25, 32, 24, "korvane-test-moved"));
    Sdl().WindowChanged(Info(5, 31, 26, 32, 24, "korvane-test-moved"));
    Xdo("windowmove " + xid + " 301 200");
    InputEvent e = Next({InputKind::Moved});
    EXPECT_EQ(e.kind, InputKind::Moved);
    EXPECT_EQ(e.window, 5);
    EXPECT_EQ(e.x, 150);
    EXPECT_EQ(e.y, 100);
}

TEST_F(SdlVideo, AMoveFromOutsideToAPlaceOnceAskedForIsTheWindowsPlace) {
    std::string xid = Open(5, 20, 20, 32, 24, "korvane-test-echo");
    ASSERT_FALSE(xid.empty());
    Sdl().WindowChanged(Info(5, 200, 150, 32, 24, "korvane-test-echo"));
    Settle(5, RECT{200, 150, 232, 174});
    Xdo("windowmove " + xid + " 20 20");
    InputEvent e = Next({InputKind::Moved});
    EXPECT_EQ(e.kind, InputKind::Moved);
    EXPECT_EQ(e.x, 20);
    EXPECT_EQ(e.y, 20);
}

// A window manager that puts the window in a frame of its own and moves
// the frame, telling the window nothing (as weston's Xwayland does): the
// window's new place on the screen comes back as a move of the desktop's.
TEST_F(SdlVideo, AFrameMovingMovesTheWindowInIt) {
    std::string xid = Open(5, 20, 20, 32, 24, "korvane-test-framed");
    ASSERT_FALSE(xid.empty());
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window ours = static_cast<Window>(std::stoul(xid)), root = DefaultRootWindow(d);
    const Window frame = XCreateSimpleWindow(d, root, 10, 10, 52, 44, 0, 0, 0);
    XAddToSaveSet(d, ours);  // back on the root if this connection ends first
    XReparentWindow(d, ours, frame, 10, 10);
    XMapWindow(d, frame);
    XSync(d, False);
    Settle(5, RECT{20, 20, 52, 44});
    XMoveWindow(d, frame, 290, 190);
    XSync(d, False);
    InputEvent e = Next({InputKind::Moved});
    EXPECT_EQ(e.kind, InputKind::Moved);
    EXPECT_EQ(e.window, 5);
    EXPECT_EQ(e.x, 300);
    EXPECT_EQ(e.y, 200);
    XReparentWindow(d, ours, root, 300, 200);
    XDestroyWindow(d, frame);
    XCloseDisplay(d);
}

// Nothing iconifies windows on a server without a window manager: asked
// to minimize, the window stays, and the window system hears of no
// minimizing.
TEST_F(SdlVideo, MinimizingIsTheDesktopsToDo) {
    std::string xid = Open(1, 40, 30, 64, 48, "korvane-test-minimize");
    ASSERT_FALSE(xid.empty());
    ASSERT_TRUE(backend::g_ask_minimize);
    EXPECT_TRUE(backend::g_ask_minimize(1));
    for (const InputEvent &e : Drain(300'000)) {
        EXPECT_NE(e.kind, InputKind::Minimized) << ::testing::PrintToString(e);
        EXPECT_NE(e.kind, InputKind::Minimize) << ::testing::PrintToString(e);
    }
    EXPECT_NE(Shell("xwininfo -id " + xid).find("IsViewable"), std::string::npos);
}

// The focus going to another client is a deactivation; going to another
// of our windows only comes between keys; coming back is an activation.
TEST_F(SdlVideo, FocusLostToAnotherClientDeactivates) {
    std::string first = Open(1, 40, 30, 64, 48, "korvane-test-focus-1");
    std::string second = Open(2, 150, 30, 64, 48, "korvane-test-focus-2");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    Xdo("windowfocus --sync " + first);
    Settle(1, RECT{40, 30, 104, 78});
    Xdo("windowfocus --sync " + second);
    InputEvent e = Next({InputKind::Intervened, InputKind::Deactivate});
    EXPECT_EQ(e.kind, InputKind::Intervened) << ::testing::PrintToString(e);

    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 300, 300, 50, 50, 0, 0, 0);
    XMapWindow(d, other);
    XSync(d, False);
    Xdo("windowfocus --sync " + std::to_string(other));
    e = Next({InputKind::Intervened, InputKind::Deactivate});
    EXPECT_EQ(e.kind, InputKind::Deactivate) << ::testing::PrintToString(e);
    // The user back before the window system has shown its windows
    // inactive: an activation all the same.
    Xdo("windowfocus --sync " + first);
    e = Next({InputKind::Activate});
    EXPECT_EQ(e.kind, InputKind::Activate) << ::testing::PrintToString(e);
    EXPECT_EQ(e.window, 1);
    XDestroyWindow(d, other);
    XCloseDisplay(d);
}

TEST_F(SdlVideo, DeadlinePassesWithoutInput) {
    InputEvent e;
    EXPECT_FALSE(Sdl().WaitInput(&e, clock::Now()));
    uint64_t deadline = clock::Now() + 30'000;
    EXPECT_FALSE(Sdl().WaitInput(&e, deadline));
    EXPECT_GE(clock::Now(), deadline);
}

// A signal while the main window is up is put to the program, wherever the
// back end sleeps.
TEST_F(SdlVideo, SigtermBecomesInterrupt) {
    ASSERT_TRUE(backend::signals::Install());
    Open(1, 40, 30, 64, 48, "korvane-test-signal");
    Drain(0);
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    InputEvent e = Next({InputKind::Interrupt});
    EXPECT_EQ(e.kind, InputKind::Interrupt);
    EXPECT_EQ(e.signal, SIGTERM);
    backend::signals::Remove();
    struct sigaction now {};
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);  // given back by Remove
}

}  // namespace
