// build/korvane in real windows on a private X server (label `xvfb`; `make
// test-xvfb` runs it under xvfb-run), used with the real mouse and keyboard
// through xdotool: Mode > Bar from the menu, both dialogs opened and
// closed, the caption dragged, Exit from the menu.  Screenshots of the
// client area taken from the server with ImageMagick's import must equal,
// pixel for pixel, the client shots the headless screen takes of the same
// steps played as an automation script.  Every recording of the raw-block
// source is the same block, so every frame draws the same picture and
// shots taken at any moment in real time can be compared.
//
// Without a display (or without the tools) the case skips.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "user/dialog.h"
#include "user/font.h"
#include "user/menu_ui.h"
#include "user/metrics.h"
#include "tests/support/shell.h"

extern char **environ;

namespace {

using namespace winshim;
namespace font = winshim::user::font;

// ---- where things are on the program's windows (outer coordinates), as
// the window system lays them out

constexpr int kFrame = user::metrics::kFixedFrame;
constexpr int kBarTop = kFrame + user::metrics::kCaption;
constexpr int kClientTop = kBarTop + user::metrics::kMenuBar;
constexpr int kPopupTop = kBarTop + user::metrics::kMenuBar;  // pop-ups hang under the bar
constexpr int kPopupEdge = 3;
constexpr int kItemHeight = 17;

struct Point {
    int x, y;
};

// The middle of the bar's title `index` (&Exit, &Mode, &Help).
Point Title(int index) {
    static const char *const kTitles[] = {"&Exit", "&Mode", "&Help"};
    int x = kFrame;
    for (int i = 0; i < index; ++i) x += font::TextWidthPrefixed(kTitles[i]) + 2 * user::kBarTitlePadding;
    return Point{x + (font::TextWidthPrefixed(kTitles[index]) + 2 * user::kBarTitlePadding) / 2, kBarTop + 9};
}

// The middle of item `item`'s row in the pop-up under title `title`.
Point Item(int title, int item) {
    static const char *const kTitles[] = {"&Exit", "&Mode", "&Help"};
    int left = kFrame;
    for (int i = 0; i < title; ++i) left += font::TextWidthPrefixed(kTitles[i]) + 2 * user::kBarTitlePadding;
    return Point{left + 20, kPopupTop + kPopupEdge + kItemHeight * item + kItemHeight / 2};
}

// A dialog's default push button from its template (dialog units), in the
// dialog's outer coordinates.
Point DialogButton(int x, int y, int cx, int cy) {
    return Point{kFrame + user::DialogUnitsToPixelsX(x + cx / 2),
                 kFrame + user::metrics::kCaption + user::DialogUnitsToPixelsY(y + cy / 2)};
}

// ---- one scenario, played headless as a script and for real with xdotool

enum class Do { Wait, Click, Key, Shot };

struct Step {
    Do what;
    const char *window;  // the title of the (active) window a click or key is for
    Point at{};          // Click: relative to that window's outer top-left corner
    int ms = 0;          // Wait
    const char *name = "";  // Key: the key as the script names it; Shot: the picture's name
};

Step Wait(int ms) { return Step{Do::Wait, "", {}, ms}; }
Step Click(const char *window, Point p) { return Step{Do::Click, window, p}; }
Step Key(const char *window, const char *key) { return Step{Do::Key, window, {}, 0, key}; }
// The client area of the active window, which has this title.
Step Shot(const char *window, const char *name) { return Step{Do::Shot, window, {}, 0, name}; }

constexpr const char *kMain = "Korvane";

// Where the client area starts in the window with this title: the main
// window has a menu bar, the dialogs have none.
int ClientTop(const std::string &window) { return window == kMain ? kClientTop : kFrame + user::metrics::kCaption; }

std::vector<Step> Scenario() {
    const Point mode = Title(1), help = Title(2);
    return {
        Wait(800),
        Click(kMain, mode), Wait(300), Click(kMain, Item(1, 4)), Wait(800),  // Mode > Bar
        Shot(kMain, "bar"),
        Click(kMain, help), Wait(300), Click(kMain, Item(2, 0)), Wait(600),  // Help > About
        Shot("About", "about"),
        Key("About", "Enter"), Wait(600),
        Shot(kMain, "after-about"),
        Click(kMain, help), Wait(300), Click(kMain, Item(2, 1)), Wait(600),  // Help > Device Information
        Shot("Device information", "device"),
        Click("Device information", DialogButton(91, 103, 50, 14)), Wait(600),
        Shot(kMain, "after-device"),
    };
}

using test_support::Have;
using test_support::Shell;

// Starts build/korvane with these settings added to the environment.
pid_t Start(const std::vector<std::string> &settings, const std::string &stderr_path) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string s = *e;
        if (s.rfind("WINSHIM_", 0) != 0) env.push_back(s);
    }
    env.insert(env.end(), settings.begin(), settings.end());
    std::vector<char *> envp;
    for (std::string &s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char *argv[] = {const_cast<char *>(KORVANE_EXE), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, KORVANE_EXE, &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status, or -1 when it had not ended within `seconds` (it is
// then killed).
int Finish(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// The X window with exactly this title and where it is on the screen.
struct XWin {
    std::string id;
    int x = 0, y = 0;
};

XWin FindWindow(const char *title) {
    XWin w;
    for (int i = 0; i < 100 && w.id.empty(); ++i) {
        std::string out = Shell(std::string("xdotool search --onlyvisible --name '^") + title + "$' 2>/dev/null");
        w.id = out.substr(0, out.find('\n'));
        if (w.id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (w.id.empty()) return w;
    std::string geometry = Shell("xdotool getwindowgeometry --shell " + w.id);
    auto field = [&](const char *name) {
        size_t at = geometry.find(std::string(name) + "=");
        return at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + std::string(name).size() + 1);
    };
    w.x = field("X");
    w.y = field("Y");
    return w;
}

::testing::AssertionResult Xdo(const std::string &args) {
    int status = 0;
    std::string out = Shell("xdotool " + args + " 2>&1", &status);
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "xdotool " << args << ": " << out;
}

std::string ScriptKey(const char *key) { return key; }
std::string XdoKey(const std::string &key) { return key == "Enter" ? "Return" : key; }

// The number of pixels that differ between two pictures of the same size;
// -1 when they cannot be compared.
long Differing(const std::string &a, const std::string &b) {
    int status = 0;
    std::string out = Shell("compare -metric AE '" + a + "' '" + b + "' null: 2>&1", &status);
    if (WIFEXITED(status) && WEXITSTATUS(status) > 1) return -1;
    try {
        return std::stol(out);
    } catch (...) {
        return -1;
    }
}

std::string SizeOf(const std::string &png) { return Shell("identify -format '%wx%h' '" + png + "' 2>/dev/null"); }

class KorvaneWindows : public ::testing::Test {
protected:
    void SetUp() override {
        const char *display = getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no X display (make test-xvfb runs this under xvfb-run)";
        if (!Have("xdotool") || !Have("import") || !Have("compare")) GTEST_SKIP() << "xdotool or ImageMagick missing (make deps)";
        char dir[] = "/tmp/korvane-window-test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        work_ = dir;
        // Every 512-byte recording the same: 16 periods of a loud tone.
        std::ofstream raw(work_ + "/steady.raw", std::ios::binary);
        for (int i = 0; i < 3 * 1024 * 1024; ++i) {
            raw.put(static_cast<char>(128 + static_cast<int>(std::lround(100 * std::sin(i * 2 * M_PI / 32)))));
        }
    }
    void TearDown() override {
        if (pid_ > 0) Finish(pid_, 0);
        if (!work_.empty() && !HasFailure()) Shell("rm -rf '" + work_ + "'");
    }

    std::string Path(const std::string &name) const { return work_ + "/" + name; }

    std::string work_;
    pid_t pid_ = -1;
};

TEST_F(KorvaneWindows, MouseAndKeyboardOnRealWindowsShowWhatTheHeadlessScreenShows) {
    const std::vector<Step> steps = Scenario();
    const Point exit_title = Title(0), exit_item = Item(0, 0);
    const std::string blocks = "WINSHIM_WAVEIN=blocks:" + Path("steady.raw");

    // Headless: the same steps as a script, ending with Exit from the menu.
    {
        std::ofstream script(Path("steps.script"));
        for (const Step &s : steps) {
            switch (s.what) {
            case Do::Wait: script << "wait " << s.ms << "\n"; break;
            case Do::Click: script << "click " << s.at.x << " " << s.at.y << "\n"; break;
            case Do::Key: script << "key " << ScriptKey(s.name) << "\n"; break;
            case Do::Shot: script << "shot " << Path(std::string("headless-") + s.name + ".png") << " client\n"; break;
            }
        }
        script << "click " << exit_title.x << " " << exit_title.y << "\nwait 300\n";
        script << "click " << exit_item.x << " " << exit_item.y << "\n";
    }
    pid_t headless = Start({"WINSHIM_VIDEO=headless", blocks, "WINSHIM_SCRIPT=" + Path("steps.script"),
                            "WINSHIM_TRACE=user", "WINSHIM_TRACE_FILE=" + Path("headless.trace")},
                           Path("headless.stderr"));
    ASSERT_GT(headless, 0);
    ASSERT_EQ(Finish(headless, 60), 0) << Shell("cat " + Path("headless.stderr"));
    // The clicks chose what they were meant to: Bar checked, each dialog
    // opened and ended by its OK.
    std::vector<std::string> trace;
    {
        std::ifstream in(Path("headless.trace"));
        for (std::string line; std::getline(in, line);) trace.push_back(line);
    }
    auto traced = [&](const std::string &start) {
        for (const std::string &line : trace) {
            if (line.rfind(start, 0) == 0) return true;
        }
        return false;
    };
    EXPECT_TRUE(traced("CheckMenuItem(menu(1), 10014, MF_CHECKED) = "));
    EXPECT_TRUE(traced("DialogBoxParamA(hinstance(1), \"DIALOG_ABOUT\", hwnd(1), &, 0) = 1"));
    EXPECT_TRUE(traced("DialogBoxParamA(hinstance(1), \"DIALOG_DEVPRO\", hwnd(1), &, 0) = 1"));

    // Real windows: the same steps by xdotool and import.
    pid_ = Start({"WINSHIM_VIDEO=sdl", blocks}, Path("sdl.stderr"));
    ASSERT_GT(pid_, 0);
    XWin main = FindWindow(kMain);
    ASSERT_FALSE(main.id.empty()) << "the main window never appeared: " << Shell("cat " + Path("sdl.stderr"));
    for (const Step &s : steps) {
        switch (s.what) {
        case Do::Wait:
            std::this_thread::sleep_for(std::chrono::milliseconds(s.ms));
            break;
        case Do::Click: {
            XWin w = FindWindow(s.window);
            ASSERT_FALSE(w.id.empty()) << "no window " << s.window;
            ASSERT_TRUE(Xdo("mousemove --sync " + std::to_string(w.x + s.at.x) + " " + std::to_string(w.y + s.at.y) +
                            " click 1"));
            break;
        }
        case Do::Key: {
            XWin w = FindWindow(s.window);
            ASSERT_FALSE(w.id.empty()) << "no window " << s.window;
            ASSERT_TRUE(Xdo("windowfocus --sync " + w.id + " key " + XdoKey(s.name)));
            break;
        }
        case Do::Shot: {
            const std::string headless_png = Path(std::string("headless-") + s.name + ".png");
            const std::string real_png = Path(std::string("real-") + s.name + ".png");
            const std::string size = SizeOf(headless_png);
            ASSERT_FALSE(size.empty()) << "no headless shot " << s.name;
            XWin w = FindWindow(s.window);
            Shell("import -window root -crop " + size + "+" + std::to_string(w.x + kFrame) + "+" +
                  std::to_string(w.y + ClientTop(s.window)) + " +repage '" + real_png + "' 2>/dev/null");
            EXPECT_EQ(Differing(real_png, headless_png), 0) << s.name << ": " << real_png << " against " << headless_png;
            break;
        }
        }
    }

    // The caption dragged in small steps moves the window by exactly as much
    // as the pointer moved.
    main = FindWindow(kMain);
    const Point grab{200, 10};
    const int dx = 7, dy = 3, moves = 12;
    ASSERT_TRUE(Xdo("mousemove --sync " + std::to_string(main.x + grab.x) + " " + std::to_string(main.y + grab.y) +
                    " mousedown 1"));
    for (int i = 1; i <= moves; ++i) {
        ASSERT_TRUE(Xdo("mousemove --sync " + std::to_string(main.x + grab.x + dx * i) + " " +
                        std::to_string(main.y + grab.y + dy * i)));
    }
    ASSERT_TRUE(Xdo("mouseup 1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    XWin moved = FindWindow(kMain);
    EXPECT_EQ(moved.x, main.x + dx * moves);
    EXPECT_EQ(moved.y, main.y + dy * moves);

    // Exit from the menu ends the program with 0.
    ASSERT_TRUE(Xdo("mousemove --sync " + std::to_string(moved.x + exit_title.x) + " " +
                    std::to_string(moved.y + exit_title.y) + " click 1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(Xdo("mousemove --sync " + std::to_string(moved.x + exit_item.x) + " " +
                    std::to_string(moved.y + exit_item.y) + " click 1"));
    int status = Finish(pid_, 10);
    pid_ = -1;
    EXPECT_EQ(status, 0) << Shell("cat " + Path("sdl.stderr"));
}

// SIGTERM with the About dialog open on real windows: the main window is
// closed as by its close box, the dialog with it, and the status is
// WinMain's.
TEST_F(KorvaneWindows, SigtermBehindADialogClosesTheMainWindow) {
    pid_ = Start({"WINSHIM_VIDEO=sdl", "WINSHIM_WAVEIN=blocks:" + Path("steady.raw"), "WINSHIM_TRACE=user",
                  "WINSHIM_TRACE_FILE=" + Path("signal.trace")},
                 Path("sdl.stderr"));
    ASSERT_GT(pid_, 0);
    XWin main = FindWindow(kMain);
    ASSERT_FALSE(main.id.empty()) << "the main window never appeared: " << Shell("cat " + Path("sdl.stderr"));
    const Point help = Title(2), about = Item(2, 0);
    ASSERT_TRUE(Xdo("mousemove --sync " + std::to_string(main.x + help.x) + " " + std::to_string(main.y + help.y) +
                    " click 1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(Xdo("mousemove --sync " + std::to_string(main.x + about.x) + " " + std::to_string(main.y + about.y) +
                    " click 1"));
    ASSERT_FALSE(FindWindow("About").id.empty()) << "the About dialog never appeared";
    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    int status = Finish(pid_, 10);
    pid_ = -1;
    EXPECT_EQ(status, 0) << Shell("cat " + Path("sdl.stderr"));
    // The program's own end ran: its WM_DESTROY asked for the quit.
    EXPECT_EQ(Shell("grep -c '^PostQuitMessage(0) = void$' " + Path("signal.trace")), "1\n");
}

}  // namespace
