// winshim's window system on the headless desktop in virtual time:
// classes, the messages of making and destroying windows, the queue's
// order, timers, the modal loop, input as messages, the close path, menus,
// icons, composition and screenshots, the trace and injected failures.
#include <gtest/gtest.h>
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/backend.h"
#include "backend/headless/headless.h"
#include "backend/png.h"
#include "backend/script.h"
#include "core/clock.h"
#include "core/faults.h"
#include "core/trace.h"
#include "tests/support/waker.h"
#include "gdi/gdi.h"
#include "resources/resources.h"
#include "tests/support/reset.h"
#include "user/class.h"
#include "user/icon.h"
#include "user/menu.h"
#include "user/queue.h"
#include "user/window.h"
#include "winmm/sources.h"

using namespace winshim;

namespace {

// A made-up module handle: the tests pass it wherever Windows would want the program's instance,
// and the trace cases expect it printed as hinstance(1).
const HINSTANCE kInstance = reinterpret_cast<HINSTANCE>(0x400000);
// Without WS_VISIBLE, so a window made with this style stays hidden until ShowWindow; the Creation
// case for a visible window adds the bit itself.
constexpr DWORD kMainStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr UINT kMenuCommandId = 10012;  // Mode > Folding on the program's menu bar

// ---- a window procedure that records what it gets

struct Received {
    // The window's id and not its handle: a small number that can still be compared after the
    // window is destroyed. Ids count from 1 in each test in the order the windows are made, so the
    // main window is 1. A handle FromHwnd does not know is logged as 0.
    int window;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    // The time on winshim's clock when the message arrived; clock::Now() counts microseconds,
    // hence the division by 1000.
    uint64_t ms;
};

// Shared by all tests and filled by RecordingProc. SetUp empties it; a test that cares just for
// what follows the making of its window clears it again after MakeMainWindow().
std::vector<Received> g_log;
// What a test makes its windows do; true with *result answers the message.
std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT *)> g_behaviour;
// While true, WM_DESTROY at a top-level window without an owner posts the quit that ends
// RunLoop().
bool g_quit_on_destroy = true;

// Logs first, then lets g_behaviour answer, and only then does the usual work. Logging first means
// that a behaviour finds the message it is handling in g_log.back(), and that a message sent while
// another is handled stands after it in the log. A behaviour that answers WM_DESTROY with true
// also keeps the quit below from being posted.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    user::Window *w = user::FromHwnd(hwnd);
    g_log.push_back(Received{w ? w->id : 0, message, wparam, lparam, clock::Now() / 1000});
    LRESULT result = 0;
    if (g_behaviour && g_behaviour(hwnd, message, wparam, lparam, &result)) return result;
    // Owned windows and children are left out: closing a dialogue or destroying a child must not
    // end the program's loop. OwnedWindowsCloseTopmostFirstAtTheEnd relies on it, since window 2
    // goes first and the loop has to run on for window 1.
    if (message == WM_DESTROY && g_quit_on_destroy && w && !w->owner && !w->IsChild()) user::PostQuitInternal(0);
    // The platform's own defaults, without a trace line of their own.
    return user::DefWindowProcInternal(hwnd, message, wparam, lparam);
}

// A class shaped like the program's, ready to register. The struct holds the caller's name pointer
// and no copy, so the string must live until RegisterClassA has been called. Because of
// lpszMenuName, a top-level window of this class gets a menu bar of its own, four menus in all
// with its pop-ups.
WNDCLASSA ProgramClass(const char *name = "korvaneClass") {
    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = RecordingProc;
    wc.hInstance = kInstance;
    // The icon and the cursor come from calls that leave no line in the trace. The RegisterClassA
    // trace case runs this function while capturing and expects a single line.
    wc.hIcon = user::LoadIconInternal("ICON_KORVANE");
    wc.hCursor = user::ArrowCursor();
    wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = "MENU_BAR";
    wc.lpszClassName = name;
    return wc;
}

// One window's messages in the order the procedure was entered. A message sent from inside another
// follows it, which is why WM_ERASEBKGND is expected after WM_PAINT.
std::vector<UINT> MessagesOf(int window) {
    std::vector<UINT> out;
    for (const Received &r : g_log) {
        if (r.window == window) out.push_back(r.message);
    }
    return out;
}

// Splits at newlines, and a newline at the very end adds no empty entry: "a\nb\n" and "a\nb" both
// give {a, b}. So expected traces can be written without the last newline. An empty line in the
// middle is kept.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // On a last line without a newline, end is npos and end - start is a huge count; substr
        // cuts it to what is left of the text.
        out.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// Cases print as their names.
#define PRINTS_AS_ITS_NAME(Case) \
    [[maybe_unused]] void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class User : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset before the body as well as after it, because the tests count on fresh numbering:
        // the first window is 1, the first menu is menu(1) and the first class atom is 0xC000.
        testing_reset::ResetAllForTests();
        // The icon and the menu bar that ProgramClass() names are found in these resources, so
        // they have to be in place before a test registers its class.
        resources::Install(&winshim_program_resources);
        backend::UseBackend(&headless::kBackend);
        // Collects what the script runner reports so that a test can compare it. The lambda holds
        // this fixture's address and is good only as long as the test object lives; the next
        // test's SetUp puts its own in place.
        backend::g_script_failed = [this](const std::string &m) { failures_.push_back(m); };
        g_log.clear();
        g_behaviour = nullptr;
        g_quit_on_destroy = true;
        // Virtual time, and a script that waits longer than any test: a wait
        // nobody expects ends in the close-down instead of hanging.
        Play("wait 1000000000");
    }
    void TearDown() override {
        testing_reset::ResetAllForTests();
        // Behaviours capture locals of the test body by reference, and those are gone once the
        // body has returned, so none may be left for a later test to call.
        g_behaviour = nullptr;
    }

    // Starts the desktop with this script; time starts again at 0.
    void Play(const std::string &text) {
        // Replaces the script SetUp started, so a test calls it before it makes windows or timers.
        // An ASSERT that fails in here returns from Play() alone; the test body still goes on,
        // with the failure recorded.
        backend::Script script;
        std::string error;
        ASSERT_TRUE(backend::ParseScript(text, &script, &error)) << error;
        headless::SetScript(std::move(script));
        ASSERT_TRUE(headless::kBackend.Init(&error)) << error;
    }

    // The program's main window, made and shown as the program does it.
    HWND MakeMainWindow() {
        // Registered once per test: a second registration of the same name returns 0, as the
        // SameNameFails case shows, and would trip the check below.
        if (!user::FindClass("korvaneClass")) {
            WNDCLASSA wc = ProgramClass();
            EXPECT_NE(RegisterClassA(&wc), 0);
        }
        HWND h = CreateWindowExA(0, "korvaneClass", "Korvane", kMainStyle, CW_USEDEFAULT, CW_USEDEFAULT, 512, 256,
                                 NULL, NULL, kInstance, NULL);
        EXPECT_NE(h, nullptr);
        ShowWindow(h, SW_SHOWNORMAL);
        // Sends WM_PAINT at once instead of leaving it to the queue. Tests that read the queue
        // after MakeMainWindow() depend on no paint being left over to come between their own
        // messages.
        UpdateWindow(h);
        return h;
    }

    // The program's message loop; returns WM_QUIT's exit code.
    static int RunLoop() {
        MSG msg{};
        // Stops at 0, which is WM_QUIT, and also at -1, GetMessageA's error result. A plain test
        // for non-zero would go round for ever on an error.
        while (GetMessageA(&msg, NULL, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        return static_cast<int>(msg.wParam);
    }

    // What the script runner reported, in order. Tests of scripts that should succeed check that
    // it is empty; the ScriptFailure tests check its text.
    std::vector<std::string> failures_;
};

// ---- classes

struct ClassCase {
    // Shown as the test's name through the suite's name generator, so it has to be unique in the
    // suite and made of letters, digits and underscores.
    const char *name;
    std::function<void(WNDCLASSA *)> second;  // how the second class differs from the first
    // The atom RegisterClassA should return for the second class, or 0 where it is refused. Atoms
    // count up from 0xC000, so the second class accepted gets 0xC001.
    ATOM expected;
};
// gtest finds PrintTo through the parameter's type, so it must be defined in the same namespace as
// the struct. Without it a failing case would be printed as raw bytes.
PRINTS_AS_ITS_NAME(ClassCase)

class Registration : public User, public ::testing::WithParamInterface<ClassCase> {};

// The first class is registered unchanged and must get atom 0xC000. The second starts out
// identical and the case then alters it, so each result follows from that alteration alone.
TEST_P(Registration, SecondClass) {
    WNDCLASSA first = ProgramClass();
    ASSERT_EQ(RegisterClassA(&first), 0xC000);
    WNDCLASSA second = ProgramClass();
    GetParam().second(&second);
    EXPECT_EQ(RegisterClassA(&second), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    User, Registration,
    ::testing::Values(ClassCase{"SameNameFails", [](WNDCLASSA *) {}, 0},
                      ClassCase{"NamesIgnoreCase", [](WNDCLASSA *c) { c->lpszClassName = "KORVANECLASS"; }, 0},
                      ClassCase{"OtherNameGetsNextAtom", [](WNDCLASSA *c) { c->lpszClassName = "other"; }, 0xC001},
                      ClassCase{"NoProcedureFails",
                                [](WNDCLASSA *c) {
                                    // Renamed too, so that the missing procedure is what gets it
                                    // refused and not the name being taken already.
                                    c->lpszClassName = "other";
                                    c->lpfnWndProc = nullptr;
                                },
                                0},
                      ClassCase{"NoNameFails", [](WNDCLASSA *c) { c->lpszClassName = nullptr; }, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Overwrites the caller's buffer after registering. The old name must still find the class, which
// works only if the class keeps a copy of its own. "gone!!" has as many letters as "copied" and so
// just fits the array.
TEST_F(User, ClassIsCopied) {
    char name[] = "copied";
    WNDCLASSA wc = ProgramClass(name);
    ASSERT_NE(RegisterClassA(&wc), 0);
    std::strcpy(name, "gone!!");
    EXPECT_NE(CreateWindowExA(0, "copied", "", WS_POPUP, 0, 0, 10, 10, NULL, NULL, kInstance, NULL), nullptr);
    // A class name nobody registered makes no window and returns null.
    EXPECT_EQ(CreateWindowExA(0, "nothing", "", WS_POPUP, 0, 0, 10, 10, NULL, NULL, kInstance, NULL), nullptr);
}

// ---- making windows

struct CreateCase {
    const char *name;
    DWORD style;
    LRESULT nccreate;  // what the procedure answers
    // The answer to WM_CREATE: 0 lets the window be made, -1 refuses it.
    LRESULT create;
    // The complete list the window should receive, in order, so an extra message fails the case as
    // much as a missing one.
    std::vector<UINT> messages;
    bool made;
};
PRINTS_AS_ITS_NAME(CreateCase)

class Creation : public User, public ::testing::WithParamInterface<CreateCase> {};

// Answers WM_NCCREATE and WM_CREATE as the case says and leaves the rest to the defaults. After a
// refusal nothing may remain: CreateWindowExA returns null and both the window and the menus
// loaded for it are gone. The log is still found under id 1, which the window had while it was
// being made.
TEST_P(Creation, MessagesInOrder) {
    const CreateCase &c = GetParam();
    WNDCLASSA wc = ProgramClass();
    ASSERT_NE(RegisterClassA(&wc), 0);
    g_behaviour = [&](HWND, UINT m, WPARAM, LPARAM, LRESULT *r) {
        if (m == WM_NCCREATE) *r = c.nccreate;
        if (m == WM_CREATE) *r = c.create;
        return m == WM_NCCREATE || m == WM_CREATE;
    };
    HWND h = CreateWindowExA(0, "korvaneClass", "Korvane", c.style, 10, 10, 200, 100, NULL, NULL, kInstance, NULL);
    EXPECT_EQ(h != nullptr, c.made);
    EXPECT_EQ(MessagesOf(1), c.messages);
    EXPECT_EQ(user::LiveWindows(), c.made ? 1u : 0u);
    EXPECT_EQ(user::LiveMenus(), c.made ? 4u : 0u);  // the class menu: the bar and its three pop-ups
}

// A refusal at WM_NCCREATE is followed by WM_NCDESTROY alone, since the window was not created far
// enough for WM_DESTROY; one at WM_CREATE gets both. The visible case lists no WM_PAINT because
// painting waits for the queue or for UpdateWindow, and the test uses neither.
INSTANTIATE_TEST_SUITE_P(
    User, Creation,
    ::testing::Values(
        CreateCase{"Hidden", kMainStyle, TRUE, 0, {WM_NCCREATE, WM_CREATE}, true},
        CreateCase{"VisibleIsShownAndActivated", kMainStyle | WS_VISIBLE, TRUE, 0,
                   {WM_NCCREATE, WM_CREATE, WM_SHOWWINDOW, WM_ACTIVATE}, true},
        CreateCase{"NcCreateRefuses", kMainStyle, FALSE, 0, {WM_NCCREATE, WM_NCDESTROY}, false},
        CreateCase{"CreateRefuses", kMainStyle, TRUE, -1, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Checks the geometry that the rest of the file uses as plain numbers: the outer window is 512 by
// 256 at (40, 40), and its client area is 506 by 212, starting 3 pixels in and 41 down.
TEST_F(User, ProgramWindowShownAndPainted) {
    HWND h = MakeMainWindow();
    EXPECT_EQ(MessagesOf(1), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SHOWWINDOW, WM_ACTIVATE, WM_PAINT,
                                                WM_ERASEBKGND}));
    RECT client{}, outer{};
    ASSERT_TRUE(GetClientRect(h, &client));
    ASSERT_TRUE(GetWindowRect(h, &outer));
    EXPECT_EQ(client.right - client.left, 506);  // 512 less two 3-pixel frames
    // 256 - 3 - 3 for the frames, - 19 for the caption, - 19 for the menu bar = 212.
    EXPECT_EQ(client.bottom - client.top, 212);  // 256 less frames, caption and menu bar
    EXPECT_EQ(outer.left, 40);
    EXPECT_EQ(outer.top, 40);
    EXPECT_EQ(outer.right - outer.left, 512);
    EXPECT_EQ(outer.bottom - outer.top, 256);
    EXPECT_NE(GetMenu(h), nullptr);
    EXPECT_EQ(user::ActiveWindow(), h);
    // A second window cascades.
    HWND second = CreateWindowExA(0, "korvaneClass", "2", kMainStyle, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, NULL,
                                  NULL, kInstance, NULL);
    ASSERT_TRUE(GetWindowRect(second, &outer));
    // Each default position is moved on from the one before: the first window is at 40, the second
    // 24 pixels further.
    EXPECT_EQ(outer.left, 64);
}

// Covers the client area with a colour the brush does not have, invalidates a small rectangle and
// expects white inside it and the old colour everywhere else.
TEST_F(User, EraseBackgroundPaintsTheClassBrush) {
    HWND h = MakeMainWindow();
    user::Window *w = user::FromHwnd(h);
    // Written straight into the window's memory, past GDI, so this marks nothing as needing paint.
    std::fill(w->client_pixels.begin(), w->client_pixels.end(), 0x123456u);
    // Right and bottom are exclusive, as in any RECT: columns 10 to 29 and rows 20 to 24, 20 by 5
    // pixels.
    RECT part{10, 20, 30, 25};
    ASSERT_TRUE(InvalidateRect(h, &part, TRUE));
    ASSERT_TRUE(UpdateWindow(h));
    int width = w->ClientWidth();
    for (int y = 0; y < w->ClientHeight(); ++y) {
        for (int x = 0; x < width; ++x) {
            bool inside = x >= 10 && x < 30 && y >= 20 && y < 25;
            ASSERT_EQ(w->client_pixels[static_cast<size_t>(y) * width + x], inside ? 0xffffffu : 0x123456u) << x << "," << y;
        }
    }
    // Painted: nothing is left to paint.
    g_log.clear();
    UpdateWindow(h);
    EXPECT_TRUE(g_log.empty());
}

// A minimized window has no client area to draw on: its DC (one already
// out included) changes no pixel and reads none, and the calls still
// succeed.  Restored, it is erased and painted afresh, and draws again.
TEST_F(User, MinimizedWindowDrawsNothingUntilRestored) {
    HWND h = MakeMainWindow();
    user::Window *w = user::FromHwnd(h);
    // Taken before the window is minimized and kept through the restore, so the one DC is tried in
    // all three states.
    HDC dc = GetDC(h);
    ASSERT_NE(dc, nullptr);
    // A blue pixel at (5, 5), so that white there after the restore proves the erase happened.
    ASSERT_NE(SetPixel(dc, 5, 5, RGB(0, 0, 255)), CLR_INVALID);
    std::vector<uint32_t> before = w->client_pixels;
    ShowWindow(h, SW_MINIMIZE);
    HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HGDIOBJ old = SelectObject(dc, red);
    // The drawing calls below must report success although no pixel changes. They also still move
    // the DC's current position: LineTo leaves it at (200, 100), and the line drawn after the
    // restore starts there.
    EXPECT_TRUE(MoveToEx(dc, 0, 0, NULL));
    EXPECT_TRUE(LineTo(dc, 200, 100));
    EXPECT_TRUE(Rectangle(dc, 10, 10, 60, 60));
    EXPECT_EQ(GetPixel(dc, 5, 5), CLR_INVALID);
    EXPECT_EQ(w->client_pixels, before);
    ShowWindow(h, SW_RESTORE);
    UpdateWindow(h);
    EXPECT_EQ(GetPixel(dc, 5, 5), RGB(255, 255, 255));  // erased with the class brush
    // From (200, 100), where the line drawn while minimized ended, to (0, 100). It crosses (100,
    // 100), which is the pixel read next; had the position not moved while minimized, the line
    // would miss it.
    EXPECT_TRUE(LineTo(dc, 0, 100));
    EXPECT_EQ(GetPixel(dc, 100, 100), RGB(255, 0, 0));
    // The old pen goes back first, because a pen must not be deleted while it is selected into a
    // DC.
    SelectObject(dc, old);
    DeleteObject(red);
    ReleaseDC(h, dc);
}

// EnableWindow returns whether the window was disabled before the call. The second call changes
// nothing and sends nothing, so three calls give two WM_ENABLE messages.
TEST_F(User, EnableWindowReportsThePreviousStateAndSendsEnable) {
    HWND h = MakeMainWindow();
    g_log.clear();
    EXPECT_FALSE(EnableWindow(h, FALSE));
    EXPECT_FALSE(IsWindowEnabled(h));
    EXPECT_TRUE(EnableWindow(h, FALSE));
    EXPECT_TRUE(EnableWindow(h, TRUE));
    EXPECT_TRUE(IsWindowEnabled(h));
    EXPECT_EQ(MessagesOf(1), (std::vector<UINT>{WM_ENABLE, WM_ENABLE}));
}

// ---- destroying windows

TEST_F(User, DestroyOwnedWindowsFirstThenChildrenInside) {
    // Ids follow the order of making: main is 1, owned is 2, child is 3. Expected is the owned
    // window destroyed completely first, then main's WM_DESTROY, then the child completely, and
    // main's WM_NCDESTROY last.
    HWND main = MakeMainWindow();
    HWND owned = CreateWindowExA(0, "korvaneClass", "owned", WS_POPUP | WS_CAPTION, 0, 0, 100, 100, main, NULL,
                                 kInstance, NULL);
    // For a WS_CHILD window the menu argument is the child's number, here 5, and no menu handle.
    HWND child = CreateWindowExA(0, "korvaneClass", "child", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, main,
                                 reinterpret_cast<HMENU>(5), kInstance, NULL);
    ASSERT_NE(owned, nullptr);
    ASSERT_NE(child, nullptr);
    // Left running on purpose: destroying the window must remove its timers, so the KillTimer
    // further down finds nothing.
    ASSERT_EQ(SetTimer(main, 1, 10, NULL), 1u);
    g_log.clear();
    ASSERT_TRUE(DestroyWindow(main));
    std::vector<std::pair<int, UINT>> order;
    for (const Received &r : g_log) {
        if (r.message == WM_DESTROY || r.message == WM_NCDESTROY) order.emplace_back(r.window, r.message);
    }
    EXPECT_EQ(order, (std::vector<std::pair<int, UINT>>{
                         {2, WM_DESTROY}, {2, WM_NCDESTROY}, {1, WM_DESTROY}, {3, WM_DESTROY}, {3, WM_NCDESTROY},
                         {1, WM_NCDESTROY}}));
    EXPECT_FALSE(IsWindow(main));
    EXPECT_FALSE(IsWindow(owned));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_EQ(user::LiveWindows(), 0u);
    EXPECT_EQ(user::LiveMenus(), 0u);
    EXPECT_EQ(gdi::LiveObjects(), 0u);
    EXPECT_FALSE(KillTimer(main, 1));
    EXPECT_FALSE(DestroyWindow(main));
}

// The window is destroyed while its DC is still out. The DC is the one live GDI object at that
// point, and it has to go with the window, so releasing it afterwards returns 0.
TEST_F(User, DestroyFreesTheDcStillOut) {
    HWND h = MakeMainWindow();
    HDC dc = GetDC(h);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(gdi::LiveObjects(), 1u);
    DestroyWindow(h);
    EXPECT_EQ(gdi::LiveObjects(), 0u);
    EXPECT_EQ(ReleaseDC(h, dc), 0);
}

// ---- the queue

TEST_F(User, PostedThenPaintThenQuitBeforeTimers) {
    // Messages are raised out of order to show the order they are taken in. Posted messages come
    // first, in the order posted and with the thread's own (null window) among them, then the
    // paint, and the due timer last.
    HWND h = MakeMainWindow();
    ASSERT_EQ(SetTimer(h, 7, 10, NULL), 7u);
    clock::Advance(20000);  // the timer is due
    PostMessageA(h, WM_USER + 1, 0, 0);
    PostMessageA(NULL, WM_USER + 2, 0, 0);
    InvalidateRect(h, NULL, FALSE);
    std::vector<UINT> got;
    MSG msg;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(GetMessageA(&msg, NULL, 0, 0), 1);
        got.push_back(msg.message);
        // Dispatching matters for WM_PAINT: the default handling marks the window painted. Left
        // undispatched, the paint would be returned again and the timer would not get its turn.
        DispatchMessageA(&msg);
    }
    EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_PAINT, WM_TIMER}));
    EXPECT_EQ(msg.wParam, 7u);

    // Makes the 10 ms timer due a second time, so that it competes with the quit and the posted
    // message below.
    clock::Advance(10000);
    // Asked for before the message below is posted, yet it comes after it: quitting waits until
    // the posted messages are used up. It still comes ahead of the due timer, and once it has been
    // taken GetMessageA goes on to return that timer.
    PostQuitMessage(3);
    PostMessageA(h, WM_USER + 3, 0, 0);
    got.clear();
    BOOL results[3];
    for (BOOL &r : results) {
        r = GetMessageA(&msg, NULL, 0, 0);
        got.push_back(msg.message);
    }
    EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 3, WM_QUIT, WM_TIMER}));
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(results[2], 1);
}

// PM_NOREMOVE may be repeated and finds the same message each time; PM_REMOVE takes it, after
// which the queue is empty. The same is then checked for a timer, which is not a posted message
// but becomes one when it is due.
TEST_F(User, PeekWithoutRemovingLeavesTheMessage) {
    HWND h = MakeMainWindow();
    MSG msg;
    PostMessageA(h, WM_USER, 1, 2);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    }
    ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(msg.lParam, 2);
    EXPECT_FALSE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));

    // A due timer stays pending while it is only looked at, and is taken once.
    SetTimer(h, 1, 10, NULL);
    clock::Advance(10000);
    ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_NOREMOVE));
    ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_FALSE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
}

// A filter passes over messages that do not match and leaves them queued: the first one posted,
// for window a, is taken last.
TEST_F(User, FiltersByWindowAndRange) {
    HWND a = MakeMainWindow();
    HWND b = CreateWindowExA(0, "korvaneClass", "b", WS_POPUP, 0, 0, 10, 10, NULL, NULL, kInstance, NULL);
    PostMessageA(a, WM_USER + 1, 0, 0);
    PostMessageA(b, WM_USER + 2, 0, 0);
    PostMessageA(b, WM_USER + 3, 0, 0);
    MSG msg;
    ASSERT_EQ(GetMessageA(&msg, b, 0, 0), 1);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
    // Both ends of the range count, so equal ends select a single message; the null window means
    // any window.
    ASSERT_EQ(GetMessageA(&msg, NULL, WM_USER + 3, WM_USER + 3), 1);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 3));
    ASSERT_EQ(GetMessageA(&msg, NULL, 0, 0), 1);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    // A null MSG pointer and, below, a window already destroyed both give -1 instead of a wait
    // that nothing could end.
    EXPECT_EQ(GetMessageA(NULL, NULL, 0, 0), -1);
    DestroyWindow(b);
    EXPECT_EQ(GetMessageA(&msg, b, 0, 0), -1);
    EXPECT_FALSE(PostMessageA(b, WM_USER, 0, 0));
}

// Messages equal to the one before them are messages still: none is taken
// for a repeat of the last one queued, posted or input alike (a key held
// down repeats as the same WM_KEYDOWN; two clicks are the same button down).
TEST_F(User, EqualMessagesInARowAreAllKept) {
    HWND h = MakeMainWindow();
    constexpr WPARAM kLeftButton = 0x0001;        // MK_LBUTTON
    constexpr LPARAM kAt10x20 = (20 << 16) | 10;  // x in the low word
    constexpr LPARAM kAt10x21 = (21 << 16) | 10;
    MSG msg;
    // Ends because MakeMainWindow() has already painted the window. A WM_PAINT that is taken but
    // not dispatched would come back each time.
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
    }
    // Runs of equal messages, the last of them differing from its neighbour in the window alone.
    // Merging any two neighbours would shorten the list collected below.
    PostMessageA(h, WM_USER, 1, 2);
    PostMessageA(h, WM_USER, 1, 2);
    PostMessageA(h, WM_USER, 1, 3);
    PostMessageA(h, WM_USER, 1, 3);
    PostMessageA(NULL, WM_USER, 1, 3);
    user::PostInputMessage(h, WM_KEYDOWN, 'A', 0x001e0001);
    // Differs from the first press just in bit 30, which in WM_KEYDOWN says the key was already
    // down. The repeat after it is identical to this one.
    user::PostInputMessage(h, WM_KEYDOWN, 'A', 0x401e0001);  // the held key's repeat
    user::PostInputMessage(h, WM_KEYDOWN, 'A', 0x401e0001);
    user::PostInputMessage(h, WM_KEYUP, 'A', 0xc01e0001);
    user::PostInputMessage(h, WM_LBUTTONDOWN, kLeftButton, kAt10x20);
    user::PostInputMessage(h, WM_LBUTTONDOWN, kLeftButton, kAt10x21);
    struct Got {
        HWND hwnd;
        UINT message;
        WPARAM wparam;
        LPARAM lparam;
        // Compares all four members, window included.
        bool operator==(const Got &) const = default;
    };
    std::vector<Got> got;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        // Dispatched so that it stops coming, and left out of the comparison.
        if (msg.message == WM_PAINT) {
            DispatchMessageA(&msg);
            continue;
        }
        got.push_back({msg.hwnd, msg.message, msg.wParam, msg.lParam});
    }
    const std::vector<Got> want = {
        {h, WM_USER, 1, 2},
        {h, WM_USER, 1, 2},
        {h, WM_USER, 1, 3},
        {h, WM_USER, 1, 3},
        {NULL, WM_USER, 1, 3},
        {h, WM_KEYDOWN, 'A', 0x001e0001},
        {h, WM_KEYDOWN, 'A', 0x401e0001},
        {h, WM_KEYDOWN, 'A', 0x401e0001},
        {h, WM_KEYUP, 'A', static_cast<LPARAM>(0xc01e0001)},
        {h, WM_LBUTTONDOWN, kLeftButton, kAt10x20},
        {h, WM_LBUTTONDOWN, kLeftButton, kAt10x21},
    };
    // Checked with ASSERT before the loop, which indexes both lists up to want's size.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(got[i] == want[i]) << "message " << i << ": " << got[i].message << ", " << got[i].wparam << ", "
                                       << got[i].lparam;
    }
}

// ---- timers in virtual time
//
// Timers coalesce: a due timer comes at the thread's next wake for another
// reason (here a Waker, standing in for a wave device), and without one
// only once it is its tolerance late; after a wake that came before it was
// due (a block done 5 ms after a tick), at its due time.

struct TimerCase {
    const char *name;
    // The interval as passed to SetTimer. The cases show what becomes of it: at least 10 ms, and
    // rounded up to a multiple of 10.
    UINT elapse_ms;
    // The waits add up to the length of the run in virtual time. When the script ends it closes
    // the window, and that ends the loop.
    const char *script;
    // When the Waker wakes the thread, in milliseconds from the start. A wake brings no tick by
    // itself; it gives a timer already due the occasion to come.
    std::vector<uint64_t> wakes_ms;
    std::function<void(HWND, int tick)> on_tick;  // tick counts from 1
    // The exact virtual times, in milliseconds, at which WM_TIMER must reach the window.
    std::vector<uint64_t> ticks_ms;
    int show = SW_SHOWNORMAL;  // the window's state while the timer runs
};
PRINTS_AS_ITS_NAME(TimerCase)

class Timers : public User, public ::testing::WithParamInterface<TimerCase> {};

// Everything is set up at virtual time 0, so the expected ticks count from SetTimer. The window is
// put into the case's state before the timer starts, as a hidden or minimized window has the
// longer tolerance.
TEST_P(Timers, FireAt) {
    const TimerCase &c = GetParam();
    Play(c.script);
    HWND h = MakeMainWindow();
    if (c.show != SW_SHOWNORMAL) ShowWindow(h, c.show);
    test_support::Waker waker(c.wakes_ms);
    ASSERT_EQ(SetTimer(h, 1490, c.elapse_ms, NULL), 1490u);
    std::vector<uint64_t> ticks;
    g_behaviour = [&](HWND hwnd, UINT m, WPARAM, LPARAM, LRESULT *) {
        if (m == WM_TIMER) {
            // Noted before on_tick runs, since on_tick may move the clock.
            ticks.push_back(clock::Now() / 1000);
            if (c.on_tick) c.on_tick(hwnd, static_cast<int>(ticks.size()));
        }
        // Only watches: false passes the message on to the usual handling, so WM_DESTROY still
        // quits the loop.
        return false;
    };
    EXPECT_EQ(RunLoop(), 0);
    EXPECT_EQ(ticks, c.ticks_ms);
}

// The rule behind the numbers is tick = due time, plus up to 100 ms of tolerance for a shown
// window or 1000 ms for a minimized or hidden one, unless a wake comes sooner. With no wakes, due
// at 10 comes at 110, then due at 120 comes at 220. With wakes at 10 and 15: the tick at 10 makes
// the next due at 20, the wake at 15 is too early, so it comes at 20 exactly; the one due at 30
// has no wake and comes at 130.
INSTANTIATE_TEST_SUITE_P(
    User, Timers,
    ::testing::Values(
        TimerCase{"OneMillisecondIsEveryTen", 1, "wait 50", test_support::Every(5, 50), nullptr, {10, 20, 30, 40, 50}},
        TimerCase{"ZeroIsEveryTen", 0, "wait 30", {9, 10, 15, 20, 29, 30}, nullptr, {10, 20, 30}},
        TimerCase{"FifteenRoundsUpToTwentyNeverEarly", 15, "wait 65", {19, 20, 39, 41, 60}, nullptr, {20, 40, 60}},
        TimerCase{"WakesAtBlockMomentsGiveItThen", 1, "wait 150", {46, 93, 139}, nullptr, {46, 93, 139}},
        TimerCase{"WaitsCutByTimersAddUp", 10, "wait 15\nwait 15", test_support::Every(5, 30), nullptr, {10, 20, 30}},
        TimerCase{"NothingWakesItWaitsItsTolerance", 1, "wait 350", {}, nullptr, {110, 220, 330}},
        TimerCase{"AWakeBeforeItIsDueGetsItWhenDue", 1, "wait 150", {10, 15}, nullptr, {10, 20, 130}},
        TimerCase{"MinimizedWaitsASecond", 1, "wait 2100", {}, nullptr, {1010, 2020}, SW_MINIMIZE},
        TimerCase{"HiddenWaitsASecond", 1, "wait 1500", {}, nullptr, {1010}, SW_HIDE},
        TimerCase{"InputWakesIt", 1, "wait 25\nkey A\nwait 35", {}, nullptr, {25}},
        TimerCase{"MinimizedStillComesAtAWake", 1, "wait 100", {46, 93}, nullptr, {46, 93}, SW_MINIMIZE},
        TimerCase{"LateTimerGivesOneMessage",
                  10,
                  "wait 170",
                  {20},
                  [](HWND, int tick) {
                      // Runs inside the tick at 20, so the clock reads 55 afterwards. The moments
                      // 30, 40 and 50 have all passed, yet one message comes, at 55. The next is
                      // due at 65 and, with no wake left, comes at 165.
                      if (tick == 1) clock::Advance(35000);  // a frame that took 35 ms
                  },
                  {20, 55, 165}},
        TimerCase{"KillTimerStopsIt",
                  10,
                  "wait 100",
                  test_support::Every(10, 100),
                  [](HWND h, int tick) {
                      // Killed from inside its own tick at 30 ms. The wakes go on to 100 ms and
                      // bring nothing more.
                      if (tick == 3) {
                          EXPECT_TRUE(KillTimer(h, 1490));
                      }
                  },
                  {10, 20, 30}},
        TimerCase{"SameIdReplaces",
                  10,
                  "wait 100",
                  test_support::Every(10, 100),
                  [](HWND h, int tick) {
                      // Set again from inside the tick at 20 ms with 25 ms, which rounds up to 30:
                      // ticks at 50 and 80. The next, at 110, lies after the script's end at 100.
                      if (tick == 2) {
                          EXPECT_EQ(SetTimer(h, 1490, 25, NULL), 1490u);
                      }
                  },
                  {10, 20, 50, 80}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(User, TimersWaitForOtherMessages) {
    Play("wait 30");
    HWND h = MakeMainWindow();
    test_support::Waker waker(test_support::Every(10, 30));
    SetTimer(h, 1, 10, NULL);
    g_behaviour = [&](HWND hwnd, UINT m, WPARAM, LPARAM, LRESULT *) {
        // Each tick starts a chain of three messages, each posting the next.
        if (m == WM_TIMER) PostMessageA(hwnd, WM_USER, 3, 0);
        // g_log.back() is the message being handled, as RecordingProc logs before it calls this.
        // The count goes 3, 2, 1 and stops, so each tick brings three WM_USER.
        if (m == WM_USER && g_log.back().wparam > 1) PostMessageA(hwnd, WM_USER, g_log.back().wparam - 1, 0);
        return false;
    };
    RunLoop();
    std::vector<UINT> got;
    for (const Received &r : g_log) {
        if (r.message == WM_TIMER || r.message == WM_USER) got.push_back(r.message);
    }
    const UINT T = WM_TIMER, U = WM_USER;
    // Three wakes in 30 ms, three ticks, and each chain is finished before the next tick comes.
    EXPECT_EQ(got, (std::vector<UINT>{T, U, U, U, T, U, U, U, T, U, U, U}));
}

TEST_F(User, ThreadTimersGetIdsOfTheirOwnAndCallTheirProcedure) {
    // Static because a TIMERPROC is a plain function pointer: the lambda turns into one only if it
    // captures nothing, and a static needs no capture. It outlives the test, hence the clear.
    static std::vector<UINT_PTR> calls;
    calls.clear();
    TIMERPROC proc = [](HWND, UINT, UINT_PTR id, DWORD) { calls.push_back(id); };
    // With no window the id passed in is not used unless it names a timer that exists already, so
    // both calls with 99 get ids of their own.
    UINT_PTR a = SetTimer(NULL, 99, 10, proc);
    UINT_PTR b = SetTimer(NULL, 99, 10, proc);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    // The longer interval also keeps this timer from being due when the clock moves 10 ms, so that
    // b's is the one call recorded.
    EXPECT_EQ(SetTimer(NULL, a, 20, proc), a);  // names one it has: replaces it
    // A handle that belongs to no window is refused with 0.
    EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(0x1234), 1, 10, NULL), 0u);
    clock::Advance(10000);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
    // The procedure is called from here; taking the message from the queue does not call it.
    DispatchMessageA(&msg);
    EXPECT_EQ(calls, std::vector<UINT_PTR>{b});
}

// The program's shape in real time: a 1 ms timer on the window, and on each
// tick the recording block polled, taken when the device has filled it and
// handed back.  The device is made by the thread's own wait when that thread
// opened it, or by a pump thread of its own when another thread did.  Either
// way the block's completion wakes the thread and its tick comes with it,
// so every tick finds the block done.  Under ThreadSanitizer (make
// test-tsan) this is the check that the timers and the device share the
// real clock safely.
class RealTime : public User, public ::testing::WithParamInterface<bool> {};

// Records four blocks of 512 bytes, taking each one in the timer's handler. The parameter picks
// the thread that opens the device: this one, or another that has ended by the time recording
// starts.
TEST_P(RealTime, TicksPollABlockTheDeviceFills) {
    const bool pump_thread = GetParam();
    // SetUp started the back end on virtual time. It is shut down and reset, and the clock
    // switched, before Init starts it again on the real one.
    headless::kBackend.Shutdown();
    headless::ResetForTests();
    clock::UseReal();
    std::string error;
    ASSERT_TRUE(headless::kBackend.Init(&error)) << error;
    winmm::InstallSource(winmm::MakeDemoSource());
    // PCM, one channel, 11,025 samples and as many bytes a second, one byte a frame, 8 bits. At
    // that rate 512 bytes last 46.4 ms.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 11025, 11025, 1, 8, 0};
    HWAVEIN device = nullptr;
    HWND h = MakeMainWindow();
    ASSERT_EQ(SetTimer(h, 1490, 1, NULL), 1490u);  // this thread waits for messages
    MMRESULT opened = MMSYSERR_ERROR;
    auto open = [&] { opened = waveInOpen(&device, 0, &format, 0, 0, CALLBACK_NULL); };
    if (pump_thread) {
        // join() returns once the open is done, so reading opened and device afterwards is no
        // race.
        std::thread(open).join();
    } else {
        open();
    }
    ASSERT_EQ(opened, MMSYSERR_NOERROR);
    std::vector<char> bytes(512);
    // The device writes into this header and its buffer from waveInAddBuffer on, so both must stay
    // where they are until the header is unprepared.
    WAVEHDR header{};
    header.lpData = bytes.data();
    header.dwBufferLength = static_cast<DWORD>(bytes.size());
    ASSERT_EQ(waveInPrepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(device, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);

    constexpr int kBlocks = 4;
    int ticks = 0, blocks = 0;
    std::vector<DWORD> recorded;
    g_behaviour = [&](HWND hwnd, UINT m, WPARAM, LPARAM, LRESULT *) {
        if (m != WM_TIMER) return false;
        ++ticks;
        // The device may set this flag on another thread. The acquire load makes what it wrote
        // before the flag, the byte count included, visible here once WHDR_DONE is seen. A tick
        // that finds the block unfinished has already been counted and would fail the comparison
        // of ticks with kBlocks.
        if (!(std::atomic_ref<DWORD>(header.dwFlags).load(std::memory_order_acquire) & WHDR_DONE)) return true;
        recorded.push_back(header.dwBytesRecorded);
        if (++blocks == kBlocks) {
            // Sends WM_DESTROY through this same behaviour while it is still running; that is not
            // WM_TIMER, so it falls through to RecordingProc, which posts the quit.
            DestroyWindow(hwnd);
        } else {
            EXPECT_EQ(waveInAddBuffer(device, &header, sizeof header), MMSYSERR_NOERROR);
            EXPECT_EQ(waveInStart(device), MMSYSERR_NOERROR);
        }
        return true;
    };
    EXPECT_EQ(RunLoop(), 0);
    EXPECT_EQ(recorded, std::vector<DWORD>(kBlocks, 512));
    // A block lasts 46 ms, under the timer's 100 ms tolerance: no tick
    // comes between blocks.
    EXPECT_EQ(ticks, kBlocks);
    // The order is fixed by the wave API: reset returns any buffer still queued, a header can be
    // unprepared only when it is not queued, and the device is closed last.
    EXPECT_EQ(waveInReset(device), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInUnprepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
    winmm::InstallSource(nullptr);
}

INSTANTIATE_TEST_SUITE_P(User, RealTime, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "PumpThread" : "ThisThreadsWait"; });

// ---- the modal loop

struct ModalCase {
    // Exactly one of end_after and quit_after is set in each case, so the modal loop has a single
    // way to end.
    const char *name;
    int end_after;   // nested ticks before ended() says so; 0: never
    int quit_after;  // nested ticks before PostQuitMessage(7); 0: never
    // What RunModalLoop returns: 1 when ended() said so, 0 when a quit broke it off.
    int result;
    // What the program's own loop returns afterwards: the posted 7, or 0 from the window's
    // closing.
    int exit_code;
    size_t ticks;    // every tick, outer and nested
};
PRINTS_AS_ITS_NAME(ModalCase)

class Modal : public User, public ::testing::WithParamInterface<ModalCase> {};

// The first tick reaches the outer loop and starts the modal loop from inside its handler. Later
// ticks arrive through that inner loop and are counted as nested, until the loop ends and hands
// control back to the first tick.
TEST_P(Modal, DeliversTimersUntilEndedOrQuit) {
    const ModalCase &c = GetParam();
    Play("wait 100");
    HWND h = MakeMainWindow();
    test_support::Waker waker(test_support::Every(10, 100));
    SetTimer(h, 1, 10, NULL);
    int nested = 0, result = -1;
    bool in_modal = false;
    size_t ticks = 0;
    g_behaviour = [&](HWND, UINT m, WPARAM, LPARAM, LRESULT *) {
        if (m != WM_TIMER) return false;
        ++ticks;
        // result stays -1 until the modal loop has returned, so it is entered on the first tick
        // and not again.
        if (!in_modal && result == -1) {
            in_modal = true;
            // A count of 0 makes the condition false for good, which leaves the quit as the way
            // out.
            result = user::RunModalLoop([&] { return c.end_after && nested >= c.end_after; });
            in_modal = false;
        } else if (in_modal && ++nested == c.quit_after) {
            PostQuitMessage(7);
        }
        return false;
    };
    EXPECT_EQ(RunLoop(), c.exit_code);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(ticks, c.ticks);
}

// With the quit, 1 outer and 5 nested ticks make 6. With ended(), 1 outer and 3 nested, then 6
// more in the program's loop until the script ends at 100 ms, make 10.
INSTANTIATE_TEST_SUITE_P(User, Modal,
                         ::testing::Values(
                             // Quit inside: the loop ends and the program's loop gets the quit too.
                             ModalCase{"QuitEndsEveryLoop", 0, 5, 0, 7, 6},
                             // Ended: the program's loop goes on to the end of the script.
                             ModalCase{"EndedGoesBackToTheProgram", 3, 0, 1, 0, 10}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- input, the close path and the desktop's requests

struct InputCase {
    const char *name;
    // The window is closed when the script ends, so each expected list finishes with the messages
    // of closing it.
    const char *script;
    std::vector<std::pair<UINT, WPARAM>> messages;  // of the kinds below
};
PRINTS_AS_ITS_NAME(InputCase)

bool Interesting(UINT m) {
    // Messages of other kinds, such as paints and the default handling's own traffic, are dropped
    // before the comparison. A case that expects a new kind needs it added here, or it will not
    // show up in the result.
    static const UINT kKinds[] = {WM_KEYDOWN,     WM_KEYUP,      WM_CHAR,       WM_SYSKEYDOWN, WM_SYSKEYUP,
                                  WM_SYSCHAR,     WM_LBUTTONDOWN, WM_LBUTTONUP, WM_SYSCOMMAND, WM_CLOSE,
                                  WM_ACTIVATE,    WM_DESTROY,    WM_NCDESTROY};
    return std::find(std::begin(kKinds), std::end(kKinds), m) != std::end(kKinds);
}

class Input : public User, public ::testing::WithParamInterface<InputCase> {};

// Plays the script against the main window and compares message and wParam; lParam is left to
// tests of its own. The log is cleared after the window is made, so its first activation is not in
// the list.
TEST_P(Input, BecomesMessages) {
    Play(GetParam().script);
    MakeMainWindow();
    g_log.clear();
    EXPECT_EQ(RunLoop(), 0);
    std::vector<std::pair<UINT, WPARAM>> got;
    for (const Received &r : g_log) {
        if (Interesting(r.message)) got.emplace_back(r.message, r.wparam);
    }
    EXPECT_EQ(got, GetParam().messages);
    EXPECT_EQ(user::LiveWindows(), 0u);
    EXPECT_TRUE(failures_.empty());
}

using M = std::vector<std::pair<UINT, WPARAM>>;
// What the script's end does to the window still open: its close box.
const M kClosedAtTheEnd = {{WM_SYSCOMMAND, SC_CLOSE}, {WM_CLOSE, 0}, {WM_ACTIVATE, 0}, {WM_DESTROY, 0},
                           {WM_NCDESTROY, 0}};

// Takes the first list by value and appends to that copy, so kClosedAtTheEnd can be shared by the
// cases.
M Then(M first, const M &rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// Key-downs carry the virtual key, 'A' for a lower-case a too, while WM_CHAR carries the
// character: 'a', 'A' with Shift, 3 with Ctrl+C. Alt+F4 lists no key releases, as the window is
// gone by then. After Alt+M the release of Alt is a plain WM_KEYUP. A minimized window gets
// WM_ACTIVATE with 1 in the high word, and as it is inactive already, closing it brings no second
// one.
INSTANTIATE_TEST_SUITE_P(
    User, Input,
    ::testing::Values(
        InputCase{"CloseBoxClosesThroughSysCommand", "close", kClosedAtTheEnd},
        InputCase{"AltF4Closes", "key Alt+F4",
                  Then({{WM_SYSKEYDOWN, VK_MENU}, {WM_SYSKEYDOWN, VK_F4}}, kClosedAtTheEnd)},
        InputCase{"Letter", "key a", Then({{WM_KEYDOWN, 'A'}, {WM_CHAR, 'a'}, {WM_KEYUP, 'A'}}, kClosedAtTheEnd)},
        InputCase{"ShiftLetter", "key Shift+a",
                  Then({{WM_KEYDOWN, VK_SHIFT}, {WM_KEYDOWN, 'A'}, {WM_CHAR, 'A'}, {WM_KEYUP, 'A'}, {WM_KEYUP, VK_SHIFT}},
                       kClosedAtTheEnd)},
        InputCase{"CtrlLetter", "key Ctrl+c",
                  Then({{WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, 'C'}, {WM_CHAR, 3}, {WM_KEYUP, 'C'}, {WM_KEYUP, VK_CONTROL}},
                       kClosedAtTheEnd)},
        InputCase{"AltLetterAsksForTheMenu", "key Alt+M",
                  Then({{WM_SYSKEYDOWN, VK_MENU},
                        {WM_SYSKEYDOWN, 'M'},
                        {WM_SYSCHAR, 'm'},
                        {WM_SYSCOMMAND, SC_KEYMENU},
                        {WM_SYSKEYUP, 'M'},
                        {WM_KEYUP, VK_MENU}},
                       kClosedAtTheEnd)},
        InputCase{"F10AsksForTheMenu", "key F10",
                  Then({{WM_SYSKEYDOWN, VK_F10}, {WM_SYSKEYUP, VK_F10}, {WM_SYSCOMMAND, SC_KEYMENU}}, kClosedAtTheEnd)},
        InputCase{"AltEnterIsASystemCharacter", "key Alt+Enter",
                  Then({{WM_SYSKEYDOWN, VK_MENU},
                        {WM_SYSKEYDOWN, VK_RETURN},
                        {WM_SYSCHAR, '\r'},
                        {WM_SYSCOMMAND, SC_KEYMENU},
                        {WM_SYSKEYUP, VK_RETURN},
                        {WM_KEYUP, VK_MENU}},
                       kClosedAtTheEnd)},
        InputCase{"Click", "click 100 100", Then({{WM_LBUTTONDOWN, 0x0001}, {WM_LBUTTONUP, 0}}, kClosedAtTheEnd)},
        InputCase{"ClickOnTheCaptionIsNotTheClients", "click 100 10", kClosedAtTheEnd},
        // Minimized, the window is no longer active; at the end it is still closed.
        InputCase{"Minimize", "minimize",
                  {{WM_SYSCOMMAND, SC_MINIMIZE},
                   {WM_ACTIVATE, MAKELONG(0, 1)},
                   {WM_SYSCOMMAND, SC_CLOSE},
                   {WM_CLOSE, 0},
                   {WM_DESTROY, 0},
                   {WM_NCDESTROY, 0}}},
        InputCase{"MinimizeRestore", "minimize\nwait 20\nrestore",
                  Then({{WM_SYSCOMMAND, SC_MINIMIZE},
                        {WM_ACTIVATE, MAKELONG(0, 1)},
                        {WM_SYSCOMMAND, SC_RESTORE},
                        {WM_ACTIVATE, 1}},
                       kClosedAtTheEnd)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(User, ClickLandsInClientCoordinates) {
    // The script counts from the window's outer corner, frame included. Client coordinates are
    // therefore 100 - 3 = 97 across and 100 - 3 - 19 - 19 = 59 down.
    Play("click 100 100");
    MakeMainWindow();
    RunLoop();
    for (const Received &r : g_log) {
        if (r.message != WM_LBUTTONDOWN) continue;
        EXPECT_EQ(LOWORD(r.lparam), 97);  // 3-pixel frame
        EXPECT_EQ(HIWORD(r.lparam), 59);  // frame, caption 19 and menu bar 19
    }
}

// Neither the script's close nor the close-down at its end may close a disabled window. The loop
// has to end all the same, with the window still there.
TEST_F(User, DisabledWindowIgnoresTheCloseBox) {
    Play("close\nwait 10");
    HWND h = MakeMainWindow();
    EnableWindow(h, FALSE);
    RunLoop();  // the close-down finds no window it can close, and quits
    EXPECT_TRUE(IsWindow(h));
}

TEST_F(User, OwnedWindowsCloseTopmostFirstAtTheEnd) {
    // An empty script is over at once, so running the loop goes straight to the close-down.
    Play("");
    HWND main = MakeMainWindow();
    HWND owned = CreateWindowExA(0, "korvaneClass", "owned", WS_POPUP | WS_CAPTION | WS_VISIBLE, 50, 50, 100, 100,
                                 main, NULL, kInstance, NULL);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(user::ActiveWindow(), owned);
    g_log.clear();
    RunLoop();
    std::vector<std::pair<int, UINT>> got;
    for (const Received &r : g_log) {
        if (r.message == WM_CLOSE || r.message == WM_ACTIVATE) got.emplace_back(r.window, r.message);
    }
    // The owned window first; the main window is active again before it closes.
    EXPECT_EQ(got, (std::vector<std::pair<int, UINT>>{
                       {2, WM_CLOSE}, {2, WM_ACTIVATE}, {1, WM_ACTIVATE}, {1, WM_CLOSE}, {1, WM_ACTIVATE}}));
}

// Puts the activation on the disabled main window and then clicks it. The window it owns must
// become active, and the click must not turn into a message.
TEST_F(User, ClickOnADisabledWindowBringsItsModalWindowForward) {
    HWND main = MakeMainWindow();
    HWND owned = CreateWindowExA(0, "korvaneClass", "owned", WS_POPUP | WS_CAPTION | WS_VISIBLE, 50, 50, 100, 100,
                                 main, NULL, kInstance, NULL);
    EnableWindow(main, FALSE);
    user::ActivateWindow(main);  // as the desktop could
    backend::InputEvent click;
    click.kind = backend::InputKind::MouseDown;
    // Events name a window by its id, and the main window is the first one made.
    click.window = 1;
    click.x = 100;
    click.y = 100;
    user::DeliverInput(click);
    EXPECT_EQ(user::ActiveWindow(), owned);
    MSG msg;
    // Both ends of the filter are WM_LBUTTONDOWN, so whatever else the activation may have queued
    // is not taken for the click.
    EXPECT_FALSE(PeekMessageA(&msg, NULL, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE));
}

TEST_F(User, MenuCommandGoesToTheMenus) {
    std::vector<std::string> asked;
    // Stands in for the menus: notes what the script asked for and posts the command as a chosen
    // item would. The result tells the script runner whether the item was found, and here it is
    // whether the post worked.
    backend::g_menu_command = [&](const std::string &popup, const std::string &item) {
        asked.push_back(popup + "/" + item);
        return user::PostInternal(user::ActiveWindow(), WM_COMMAND, kMenuCommandId, 0);
    };
    Play("menu Mode/Folding");
    MakeMainWindow();
    RunLoop();
    EXPECT_EQ(asked, std::vector<std::string>{"Mode/Folding"});
    std::vector<WPARAM> commands;
    for (const Received &r : g_log) {
        if (r.message == WM_COMMAND) commands.push_back(r.wparam);
    }
    EXPECT_EQ(commands, std::vector<WPARAM>{kMenuCommandId});
}

// The log is read without running a message loop, so WM_TIMECHANGE has to be delivered inside
// DeliverInput. The child gets none, which leaves one entry, for window 1.
TEST_F(User, TimeChangeGoesToTopLevelWindows) {
    HWND h = MakeMainWindow();
    CreateWindowExA(0, "korvaneClass", "child", WS_CHILD, 0, 0, 10, 10, h, NULL, kInstance, NULL);
    g_log.clear();
    backend::InputEvent e;
    e.kind = backend::InputKind::TimeChanged;
    user::DeliverInput(e);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].window, 1);
    EXPECT_EQ(g_log[0].message, static_cast<UINT>(WM_TIMECHANGE));
}

// ---- scripts that cannot be carried out

struct FailureCase {
    const char *name;
    const char *script;
    // Whether the main window is made. Without it a thread timer keeps the message loop waiting,
    // so that virtual time moves and the script runs.
    bool window;
    std::string message;  // the start of it
};
PRINTS_AS_ITS_NAME(FailureCase)

class ScriptFailure : public User, public ::testing::WithParamInterface<FailureCase> {};

// A script that cannot go on reports one failure and counts as finished, and the loop still ends.
// Just the start of the text is compared, because what follows for the file that cannot be written
// is not fixed here.
TEST_P(ScriptFailure, NamesTheLine) {
    Play(GetParam().script);
    if (GetParam().window) {
        MakeMainWindow();
    } else {
        SetTimer(NULL, 1, 10, NULL);  // something to wait for
    }
    RunLoop();
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_EQ(failures_[0].substr(0, GetParam().message.size()), GetParam().message);
    EXPECT_TRUE(headless::ScriptFinished());
}

INSTANTIATE_TEST_SUITE_P(
    User, ScriptFailure,
    ::testing::Values(FailureCase{"CloseWithoutWindows", "wait 10\nclose", false, "script line 2: no window to close"},
                      FailureCase{"KeyWithoutWindows", "key a", false, "script line 1: no active window"},
                      FailureCase{"MenusNotThere", "# menus\n\nmenu Mode/Bar", true,
                                  "script line 3: menus cannot be chosen here"},
                      FailureCase{"UnwritableShot", "shot /nonexistent/dir/x.png", true, "script line 1: "}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(User, MissingMenuItemFails) {
    // A hook that is there but knows no item: the answer false becomes the "no menu item" failure.
    backend::g_menu_command = [](const std::string &, const std::string &) { return false; };
    Play("menu Mode/Nothing");
    MakeMainWindow();
    RunLoop();
    EXPECT_EQ(failures_, std::vector<std::string>{"script line 1: no menu item 'Mode/Nothing'"});
}

// ---- menus

struct MenuStep {
    // A command id, or a position counted from 0 when flags has MF_BYPOSITION.
    UINT item;
    UINT flags;
    // What CheckMenuItem returns: the state before the call, or kNoItem when there is no such
    // item.
    DWORD previous;
};

struct MenuCase {
    const char *name;
    std::vector<MenuStep> steps;
};
PRINTS_AS_ITS_NAME(MenuCase)

class CheckMenu : public User, public ::testing::WithParamInterface<MenuCase> {};

// The steps act on one menu bar in turn, so each expected previous state is what the step before
// left. The new state is then read from the item itself and not from another CheckMenuItem, which
// would change it.
TEST_P(CheckMenu, ReturnsThePreviousState) {
    HWND h = MakeMainWindow();
    HMENU bar = GetMenu(h);
    for (const MenuStep &s : GetParam().steps) {
        EXPECT_EQ(CheckMenuItem(bar, s.item, s.flags), s.previous) << s.item;
        // An item that does not exist has no state to look at.
        if (s.previous == static_cast<DWORD>(-1)) continue;
        const user::MenuItem *item = user::FindMenuItem(bar, s.item, (s.flags & MF_BYPOSITION) != 0);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->Checked(), (s.flags & MF_CHECKED) != 0);
    }
}

// CheckMenuItem's answer for a missing item, -1 as a DWORD; the trace prints it as 4294967295.
constexpr DWORD kNoItem = static_cast<DWORD>(-1);

// Position 1 on the bar is the second of three pop-ups, and 3 is one past the last, so it is
// missing. By command, an id is looked for in the pop-ups under the bar as well, and 0 matches
// nothing.
INSTANTIATE_TEST_SUITE_P(
    User, CheckMenu,
    ::testing::Values(MenuCase{"ByCommand",
                               {{kMenuCommandId, MF_CHECKED, MF_UNCHECKED},
                                {kMenuCommandId, MF_CHECKED, MF_CHECKED},
                                {kMenuCommandId, MF_UNCHECKED, MF_CHECKED},
                                {kMenuCommandId, MF_UNCHECKED, MF_UNCHECKED}}},
                      MenuCase{"EveryPopUpIsSearched",
                               {{10000, MF_CHECKED, MF_UNCHECKED}, {10020, MF_CHECKED, MF_UNCHECKED},
                                {10014, MF_CHECKED, MF_UNCHECKED}}},
                      MenuCase{"MissingItem", {{12345, MF_CHECKED, kNoItem}, {0, MF_UNCHECKED, kNoItem}}},
                      MenuCase{"ByPosition",
                               {{1, MF_BYPOSITION | MF_CHECKED, MF_UNCHECKED},
                                {1, MF_BYPOSITION | MF_UNCHECKED, MF_CHECKED},
                                {3, MF_BYPOSITION | MF_CHECKED, kNoItem}}}),
    [](const auto &info) { return std::string(info.param.name); });

// No window is made here, so the bar loaded is the first menu and its pop-ups take the next
// numbers in order: menu(1), then 2 to 4. Each pop-up points back to the bar through parent.
TEST_F(User, MenuBarAsObjects) {
    HMENU bar = LoadMenuA(kInstance, "MENU_BAR");
    const user::Menu *m = user::MenuFromHandle(bar);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(user::MenuLabel(bar), "menu(1)");
    std::vector<std::string> popups;
    for (const user::MenuItem &item : m->items) {
        EXPECT_TRUE(item.IsPopup());
        popups.push_back(item.text + "=" + user::MenuLabel(item.popup));
    }
    EXPECT_EQ(popups, (std::vector<std::string>{"&Exit=menu(2)", "&Mode=menu(3)", "&Help=menu(4)"}));
    const user::Menu *mode = user::MenuFromHandle(m->items[1].popup);
    ASSERT_EQ(mode->items.size(), 5u);
    EXPECT_EQ(mode->items[0].text, "&Oscilloscope");
    EXPECT_EQ(mode->items[4].id, 10014u);
    EXPECT_EQ(mode->parent, bar);
    EXPECT_EQ(LoadMenuA(kInstance, "NO_MENU"), nullptr);
}

// ---- icons

TEST_F(User, ProgramIconIsTransparentAtTheCornersOpaqueInTheMiddle) {
    // The name is matched without regard to case, and loading the same icon again gives the same
    // handle.
    HICON icon = LoadIconA(kInstance, "icon_korvane");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconA(kInstance, "ICON_KORVANE"), icon);
    const user::Icon *i = user::IconFromHandle(icon);
    ASSERT_EQ(i->argb.size(), 32u * 32u);
    // The top byte of a pixel is its alpha: 0 is transparent, 0xff opaque. Rows are 32 pixels
    // long.
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(i->argb[y * 32 + x] >> 24, 0u);
    for (int y = 8; y < 24; ++y) {
        for (int x = 8; x < 24; ++x) EXPECT_EQ(i->argb[y * 32 + x] >> 24, 0xffu);
    }
    EXPECT_EQ(LoadIconA(kInstance, "NO_ICON"), nullptr);
    EXPECT_EQ(LoadCursorA(NULL, IDC_ARROW), LoadCursorA(NULL, IDC_ARROW));
    EXPECT_NE(LoadCursorA(NULL, IDC_ARROW), nullptr);
}

// An icon image built here: colour(x, y) and transparent(x, y) define it.
struct TestIcon {
    const char *name;
    // 1, 4 and 8 bits use a colour table; 24 and 32 carry the colour in the pixel.
    int bpp;
    // Width and height of the source image. Decoding brings any size to 32 by 32.
    int side;
    bool alpha;  // 32-bit: the alpha channel carries the transparency
};
PRINTS_AS_ITS_NAME(TestIcon)

uint32_t IconColour(const TestIcon &s, int x, int y) {
    // With a colour table, the colour is that of entry (x + 3y) mod 2^bpp. BuildIcon computes its
    // table and its indices by the same formulas, so a change here has to be made there too.
    // Example: 4 bits, x = 5, y = 4 gives 17 mod 16 = entry 1, colour 0x255b0d.
    if (s.bpp <= 8) {
        unsigned n = 1u << s.bpp;
        unsigned index = static_cast<unsigned>(x + 3 * y) % n;
        return (index * 37u & 0xff) << 16 | (index * 91u & 0xff) << 8 | (index * 13u & 0xff);
    }
    return static_cast<uint32_t>(x * 7 & 0xff) << 16 | static_cast<uint32_t>(y * 5 & 0xff) << 8 |
           static_cast<uint32_t>((x + y) * 3 & 0xff);
}
// The transparent pixels run slantwise across the image, so one decoded upside down or mirrored
// would not match.
bool IconTransparent(int x, int y) { return (x + 2 * y) % 7 == 0; }

// Writes an icon image as it lies in a resource: a 40-byte bitmap header, the colour table, the
// colour rows and then the mask rows. Both sets of rows run from the bottom up and are padded to
// four bytes. Numbers go low byte first.
std::vector<unsigned char> BuildIcon(const TestIcon &s) {
    std::vector<unsigned char> d;
    auto u16 = [&](unsigned v) {
        d.push_back(static_cast<unsigned char>(v));
        d.push_back(static_cast<unsigned char>(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    };
    unsigned colours = s.bpp <= 8 ? 1u << s.bpp : 0;
    u32(40);
    u32(static_cast<uint32_t>(s.side));
    // An icon's header gives twice the height, since it counts the colour rows and the mask rows
    // together.
    u32(static_cast<uint32_t>(2 * s.side));
    u16(1);
    u16(static_cast<unsigned>(s.bpp));
    u32(0);
    u32(0);
    u32(0);
    u32(0);
    u32(colours);
    u32(0);
    for (unsigned i = 0; i < colours; ++i) {
        uint32_t c = (i * 37u & 0xff) << 16 | (i * 91u & 0xff) << 8 | (i * 13u & 0xff);
        u32(c);  // blue, green, red, 0 in memory
    }
    // Bits in a row rounded up to whole 32-bit words, in bytes. 16 pixels of 4 bits: (64 + 31) /
    // 32 = 2 words, 8 bytes. The mask below has one bit a pixel: 48 pixels make (48 + 31) / 32 = 2
    // words, also 8 bytes.
    size_t xor_row = (static_cast<size_t>(s.side) * s.bpp + 31) / 32 * 4;
    size_t and_row = (static_cast<size_t>(s.side) + 31) / 32 * 4;
    for (int row = s.side - 1; row >= 0; --row) {
        std::vector<unsigned char> bits(xor_row, 0);
        for (int x = 0; x < s.side; ++x) {
            if (s.bpp <= 8) {
                unsigned index = static_cast<unsigned>(x + 3 * row) % (1u << s.bpp);
                size_t bit = static_cast<size_t>(x) * s.bpp;
                // The leftmost pixel takes the highest bits of a byte. At 4 bits, x = 2 starts at
                // bit 8: byte 1, shifted by 8 - 4 - 0 = 4, the upper half. x = 3 starts at bit 12:
                // the same byte, shifted by 0.
                bits[bit / 8] |= static_cast<unsigned char>(index << (8 - s.bpp - bit % 8));
            } else {
                uint32_t c = IconColour(s, x, row);
                unsigned char *p = &bits[static_cast<size_t>(x) * (s.bpp / 8)];
                p[0] = c & 0xff;
                p[1] = (c >> 8) & 0xff;
                p[2] = (c >> 16) & 0xff;
                // Without alpha the fourth byte is 0 in all pixels. A decoder that took it for
                // alpha would show nothing at all; it has to see that the channel is unused and go
                // by the mask.
                if (s.bpp == 32) p[3] = s.alpha ? (IconTransparent(x, row) ? 0 : 0xff) : 0;
            }
        }
        d.insert(d.end(), bits.begin(), bits.end());
    }
    for (int row = s.side - 1; row >= 0; --row) {
        std::vector<unsigned char> bits(and_row, 0);
        for (int x = 0; x < s.side; ++x) {
            // With alpha the mask says the opposite, to show which one counts.
            bool masked = s.alpha ? !IconTransparent(x, row) : IconTransparent(x, row);
            // A set bit means transparent, and the leftmost pixel is the highest bit.
            if (masked) bits[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        }
        d.insert(d.end(), bits.begin(), bits.end());
    }
    return d;
}

// Not based on User: decoding takes bytes and gives pixels, and needs no desktop or window.
class IconDecoding : public ::testing::TestWithParam<TestIcon> {};

TEST_P(IconDecoding, PixelsAndMask) {
    const TestIcon &s = GetParam();
    std::vector<unsigned char> data = BuildIcon(s);
    std::vector<uint32_t> argb;
    ASSERT_TRUE(user::DecodeIconImage(data.data(), data.size(), &argb));
    ASSERT_EQ(argb.size(), 32u * 32u);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Scaling takes the nearest source pixel, rounded down. From 16 pixels, x = 5 reads
            // column 5 * 16 / 32 = 2; from 48 it reads 5 * 48 / 32 = 7.
            int sx = x * s.side / 32, sy = y * s.side / 32;
            // A transparent pixel must be 0 altogether, with no colour left under an alpha of 0.
            uint32_t expected = IconTransparent(sx, sy) ? 0 : 0xff000000u | IconColour(s, sx, sy);
            ASSERT_EQ(argb[static_cast<size_t>(y) * 32 + x], expected) << x << "," << y;
        }
    }
    // Cut short anywhere, it is refused without reading past the end (a
    // 32-bit image can do without its mask).
    size_t mask_bytes = (static_cast<size_t>(s.side) + 31) / 32 * 4 * static_cast<size_t>(s.side);
    // The shortest length that may be accepted. For the 1-bit icon it is all 40 + 8 + 128 + 128 =
    // 304 bytes; a 32-bit one may lack its last 128, the mask.
    size_t needed = s.bpp == 32 ? data.size() - mask_bytes : data.size();
    for (size_t n = 0; n < needed; ++n) {
        // A vector of exactly n bytes, so that a read past the cut leaves the allocation, where a
        // memory checker can notice it, instead of landing in the rest of data.
        std::vector<unsigned char> cut(data.begin(), data.begin() + static_cast<ptrdiff_t>(n));
        EXPECT_FALSE(user::DecodeIconImage(cut.data(), cut.size(), &argb)) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(User, IconDecoding,
                         ::testing::Values(TestIcon{"Mono", 1, 32, false}, TestIcon{"Sixteen", 4, 32, false},
                                           TestIcon{"Palette", 8, 32, false}, TestIcon{"Rgb", 24, 32, false},
                                           TestIcon{"RgbaByMask", 32, 32, false}, TestIcon{"RgbaByAlpha", 32, 32, true},
                                           TestIcon{"SmallIsScaledUp", 4, 16, false},
                                           TestIcon{"LargeIsScaledDown", 24, 48, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- composition, the desktop and screenshots

TEST_F(User, DesktopKnowsTheWindowAndItsPicture) {
    HWND h = MakeMainWindow();
    HDC dc = GetDC(h);
    SetPixel(dc, 5, 7, RGB(255, 0, 0));
    ReleaseDC(h, dc);
    // Hands the windows and their pictures to the back end. No message loop runs in this test, so
    // it has to be asked for before the desktop is looked at.
    user::PresentWindows();
    const backend::WindowInfo *info = headless::KnownWindow(1);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->visible);
    EXPECT_TRUE(info->active);
    EXPECT_FALSE(info->minimized);
    EXPECT_EQ(info->title, "Korvane");
    EXPECT_EQ(info->client.left, 3);
    EXPECT_EQ(info->client.top, 41);
    ASSERT_NE(info->icon, nullptr);
    EXPECT_EQ(info->icon[0] >> 24, 0u);
    const std::vector<uint32_t> &picture = headless::WindowPicture(1);
    ASSERT_EQ(picture.size(), 512u * 256u);
    // A picture covers the whole window, frame included. Client pixel (5, 7) is therefore in row
    // 41 + 7 and column 3 + 5 of rows 512 long.
    EXPECT_EQ(picture[(41 + 7) * 512 + 3 + 5], 0xff0000u);
    EXPECT_EQ(picture[(41 + 8) * 512 + 3 + 5], 0xffffffu);

    HWND owned = CreateWindowExA(0, "korvaneClass", "owned", WS_POPUP | WS_CAPTION | WS_VISIBLE, 50, 50, 100, 100, h,
                                 NULL, kInstance, NULL);
    user::PresentWindows();
    // z counts from the front: the owned window is at 0, its owner behind it at 1.
    EXPECT_EQ(headless::KnownWindow(2)->z, 0);
    EXPECT_EQ(headless::KnownWindow(2)->owner, 1);
    EXPECT_EQ(headless::KnownWindow(1)->z, 1);
    EXPECT_FALSE(headless::KnownWindow(1)->active);
    DestroyWindow(owned);
    user::PresentWindows();
    // A destroyed window is forgotten at the next presentation, and the owner is active again.
    EXPECT_EQ(headless::KnownWindow(2), nullptr);
    EXPECT_TRUE(headless::KnownWindow(1)->active);
}

// Where the pictures are kept: by the window system, or in a store the back
// end offers (Backend::PictureStore), which may lose what it held.
enum class Store { Own, BackEnd, BackEndLoses };

// The headless back end with a store of its own, rows padded past the
// picture's width; it holds the picture presented last once one was
// presented from it, until it loses it (filled with another colour, the
// window system told first, as a back end must).
struct TestStore {
    std::vector<uint32_t> pixels;
    // The picture's size; the rows in pixels are 5 longer.
    int width = 0, height = 0;
    // Makes StoreFor throw the contents away each time it is asked, even at an unchanged size.
    bool loses = false;
    // Whether the picture presented last came out of this store and is still in it.
    bool holds = false;
};
TestStore g_store;

// Gives the window system a surface to compose in. *kept comes out true only if the last
// presentation was made from these pixels and they were not refilled since; a new size or a losing
// store makes it false.
gdi::Surface StoreFor(int id, int width, int height, bool *kept) {
    TestStore &s = g_store;
    // Longer than the picture is wide, so code that takes the width for the row length puts its
    // pixels in the wrong place and fails the comparisons.
    const int stride = width + 5;
    if (s.width != width || s.height != height || s.loses) {
        // Called while the old pixels are still there to be read; the assign after it overwrites
        // them and may move the memory.
        if (!s.pixels.empty() && backend::g_store_leaving) backend::g_store_leaving(id);
        s.pixels.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), 0x00abcdef);
        s.width = width;
        s.height = height;
        s.holds = false;
    }
    *kept = s.holds;
    return gdi::Surface{s.pixels.data(), width, height, stride};
}

void StorePresent(int id, const gdi::Surface &pixels) {
    // Compares addresses: a picture composed in the window system's own memory does not count as
    // held by the store. The call is then passed on to the headless back end, so
    // headless::WindowPicture works as before.
    g_store.holds = pixels.pixels == g_store.pixels.data();
    headless::kBackend.Present(id, pixels);
}

void StorePresentPart(int id, const gdi::Surface &pixels, const RECT &changed) {
    g_store.holds = pixels.pixels == g_store.pixels.data();
    headless::kBackend.PresentPart(id, pixels, changed);
}

// The headless back end's table copied with three entries replaced, so everything else behaves as
// it does there.
backend::Backend StoringBackend() {
    backend::Backend b = headless::kBackend;
    b.Present = StorePresent;
    b.PresentPart = StorePresentPart;
    b.PictureStore = StoreFor;
    return b;
}
// Passed to UseBackend() by address, so it lives as long as the program and not in a test's body.
const backend::Backend kStoringBackend = StoringBackend();

// Only drawing between two presentations: the picture shown is the one
// before with exactly the pixels drawn changed, wherever in the client area
// they are; the frame changing in the same interval shows too.
struct DrawnCase {
    const char *name;
    std::vector<POINT> points;  // client coordinates, drawn red
    bool deactivate;            // an owned window takes the activation after drawing
    Store store = Store::Own;
};
PRINTS_AS_ITS_NAME(DrawnCase)

class DrawnBetweenPresents : public User, public ::testing::WithParamInterface<DrawnCase> {};

// Presents once, draws, presents again and compares the two pictures. Inside the client area
// exactly the points drawn may differ. The frame must be unchanged, unless another window took the
// activation, in which case it must differ somewhere.
TEST_P(DrawnBetweenPresents, ShowTheDrawnPixelsOnTheLastPicture) {
    const DrawnCase &c = GetParam();
    g_store = TestStore{};
    g_store.loses = c.store == Store::BackEndLoses;
    if (c.store != Store::Own) backend::UseBackend(&kStoringBackend);
    HWND h = MakeMainWindow();
    user::PresentWindows();
    // A copy, since the second presentation replaces what WindowPicture() refers to.
    const std::vector<uint32_t> before = headless::WindowPicture(1);
    ASSERT_EQ(before.size(), 512u * 256u);
    HDC dc = GetDC(h);
    for (const POINT &p : c.points) SetPixel(dc, p.x, p.y, RGB(255, 0, 0));
    ReleaseDC(h, dc);
    if (c.deactivate) {
        // Window 2 has a picture of its own and so does not cover window 1's; it changes window 1
        // just by making it inactive.
        CreateWindowExA(0, "korvaneClass", "owned", WS_POPUP | WS_CAPTION | WS_VISIBLE, 50, 50, 100, 100, h, NULL,
                        kInstance, NULL);
    }
    user::PresentWindows();
    std::vector<uint32_t> expected = before;
    // Points outside the client area land on the frame here: (-1, 5) is column 2 of row 46. The
    // frame is compared with before and not with expected, so such a point fails the case if it
    // was drawn.
    for (const POINT &p : c.points) expected[static_cast<size_t>(41 + p.y) * 512 + 3 + p.x] = 0xff0000u;
    const std::vector<uint32_t> &after = headless::WindowPicture(1);
    ASSERT_EQ(after.size(), expected.size());
    size_t frame_changed = 0;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 512; ++x) {
            const size_t i = static_cast<size_t>(y) * 512 + x;
            // The client area in the window's picture: 506 by 212 pixels from (3, 41).
            const bool in_client = x >= 3 && x < 3 + 506 && y >= 41 && y < 41 + 212;
            if (in_client) {
                ASSERT_EQ(after[i], expected[i]) << x << "," << y;
            } else {
                frame_changed += after[i] != before[i];
            }
        }
    }
    if (c.deactivate) {
        EXPECT_GT(frame_changed, 0u);  // the caption, inactive
    } else {
        EXPECT_EQ(frame_changed, 0u);
    }
}

// (505, 211) is the last pixel of a 506 by 212 client area. The cases outside lie one step beyond
// its left, right and bottom edges.
INSTANTIATE_TEST_SUITE_P(
    User, DrawnBetweenPresents,
    ::testing::Values(DrawnCase{"OnePixel", {{5, 7}}, false},
                      DrawnCase{"FirstAndLastCorners", {{0, 0}, {505, 211}}, false},
                      DrawnCase{"TwoRowsInTheMiddle", {{100, 100}, {200, 150}}, false},
                      DrawnCase{"OutsideTheClientArea", {{-1, 5}, {506, 5}, {5, 212}}, false},
                      DrawnCase{"ThenDeactivated", {{5, 7}, {300, 200}}, true},
                      DrawnCase{"OnePixelInTheBackEndsStore", {{5, 7}}, false, Store::BackEnd},
                      DrawnCase{"CornersInTheBackEndsStore", {{0, 0}, {505, 211}}, false, Store::BackEnd},
                      DrawnCase{"DeactivatedInTheBackEndsStore", {{5, 7}, {300, 200}}, true, Store::BackEnd},
                      DrawnCase{"TheStoreLosesThePicture", {{100, 100}, {200, 150}}, false, Store::BackEndLoses}),
    [](const auto &info) { return std::string(info.param.name); });

// Once presented from the store, the window's DCs draw into the store
// itself (nothing to copy at the next present); a visible child, composed
// over the client area, takes the client area back to the window's memory.
TEST_F(User, DrawsStraightIntoTheBackEndsStore) {
    g_store = TestStore{};
    backend::UseBackend(&kStoringBackend);
    HWND h = MakeMainWindow();
    user::PresentWindows();
    // Reads the store at a client position, with its rows 5 longer than the picture.
    const auto in_store = [](int x, int y) {
        return g_store.pixels[static_cast<size_t>(41 + y) * static_cast<size_t>(g_store.width + 5) + 3 + x];
    };
    HDC dc = GetDC(h);
    SetPixel(dc, 5, 7, RGB(255, 0, 0));
    // No presentation since the drawing, so the pixel can be there only if SetPixel wrote into the
    // store itself.
    EXPECT_EQ(in_store(5, 7), 0xff0000u);
    ASSERT_NE(CreateWindowExA(0, "korvaneClass", "child", WS_CHILD | WS_VISIBLE, 100, 100, 40, 20, h, NULL, kInstance,
                              NULL),
              nullptr);
    user::PresentWindows();
    // Drawn with the DC taken before the child appeared: a DC already out has to follow the client
    // area to its new memory. The pixel reaches the store at the next presentation.
    SetPixel(dc, 6, 7, RGB(255, 0, 0));
    EXPECT_NE(in_store(6, 7), 0xff0000u);
    ReleaseDC(h, dc);
    user::PresentWindows();
    EXPECT_EQ(in_store(6, 7), 0xff0000u);
    EXPECT_EQ(headless::WindowPicture(1)[(41 + 7) * 512 + 3 + 6], 0xff0000u);
}

TEST_F(User, ShotsOfTheScreenAndTheClientArea) {
    std::string dir = ::testing::TempDir();
    std::string screen_path = dir + "/user_test_screen.png", client_path = dir + "/user_test_client.png";
    Play("shot " + screen_path + "\nshot " + client_path + " client");
    HWND h = MakeMainWindow();
    user::Window *w = user::FromHwnd(h);
    // Each pixel gets a value worked out from its index, so a shot shifted by a row or a column
    // does not match. It is written past GDI after the window was painted, and as nothing is
    // invalidated no paint wipes it out.
    for (size_t i = 0; i < w->client_pixels.size(); ++i) w->client_pixels[i] = static_cast<uint32_t>(i * 2654435761u) & 0xffffff;
    RunLoop();
    ASSERT_TRUE(failures_.empty()) << failures_[0];

    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    std::string error;
    ASSERT_TRUE(backend::ReadPng(client_path, &pixels, &width, &height, &error)) << error;
    EXPECT_EQ(width, 506);
    EXPECT_EQ(height, 212);
    for (size_t i = 0; i < pixels.size(); ++i) {
        ASSERT_EQ(pixels[i], static_cast<uint32_t>(i * 2654435761u) & 0xffffff) << i;
    }
    ASSERT_TRUE(backend::ReadPng(screen_path, &pixels, &width, &height, &error)) << error;
    EXPECT_EQ(width, headless::kScreenWidth);
    EXPECT_EQ(height, headless::kScreenHeight);
    EXPECT_EQ(pixels[0], backend::kDesktopColour);
    // The window's corner is at (40, 40), so (39, 39) is the last desktop pixel before it.
    EXPECT_EQ(pixels[39 * width + 39], backend::kDesktopColour);
    for (int y = 0; y < 212; y += 17) {
        for (int x = 0; x < 506; x += 13) {
            // Client pixel (x, y) on the screen is at 40 + 3 + x across and 40 + 41 + y down. The
            // steps of 13 and 17 take a sample; the client shot above was compared in full.
            ASSERT_EQ(pixels[static_cast<size_t>(40 + 41 + y) * width + 40 + 3 + x],
                      static_cast<uint32_t>((static_cast<size_t>(y) * 506 + x) * 2654435761u) & 0xffffff);
        }
    }
}

// ---- the trace

struct TraceCase {
    const char *name;
    std::function<void(HWND)> call;  // with the program's window made and shown
    // All the lines the call may leave, so a line too many fails the case as well.
    std::string expected;
};
PRINTS_AS_ITS_NAME(TraceCase)

class Trace : public User, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(Trace, Lines) {
    HWND h = MakeMainWindow();
    // Turned on after the window is made, so that the calls in MakeMainWindow() leave no lines in
    // the result.
    trace::SetMask(trace::USER);
    trace::Capture(true);
    GetParam().call(h);
    EXPECT_EQ(Lines(trace::TakeCaptured()), Lines(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    User, Trace,
    ::testing::Values(
        TraceCase{"RegisterClassA",
                  [](HWND) {
                      // One line is expected from the two statements: filling the class in prints
                      // nothing. The atom is printed in decimal, 49153 being 0xC001, the second
                      // class of the test.
                      WNDCLASSA wc = ProgramClass("another");
                      RegisterClassA(&wc);
                  },
                  "RegisterClassA(&) = 49153"},
        TraceCase{"CreateWindowExA",
                  [](HWND) {
                      CreateWindowExA(0, "korvaneClass", "Korvane", kMainStyle, CW_USEDEFAULT, CW_USEDEFAULT, 512, 256,
                                      NULL, NULL, kInstance, NULL);
                  },
                  "CreateWindowExA(0, \"korvaneClass\", \"Korvane\", WS_CAPTION|WS_SYSMENU|WS_MINIMIZEBOX, "
                  "CW_USEDEFAULT, CW_USEDEFAULT, 512, 256, NULL, NULL, hinstance(1), NULL) = hwnd(2)"},
        TraceCase{"ShowWindow", [](HWND h) { ShowWindow(h, SW_HIDE); }, "ShowWindow(hwnd(1), SW_HIDE) = 1"},
        TraceCase{"SetTimer", [](HWND h) { SetTimer(h, 1490, 1, NULL); }, "SetTimer(hwnd(1), 1490, 1, NULL) = 1490"},
        TraceCase{"KillTimer", [](HWND h) { KillTimer(h, 1490); }, "KillTimer(hwnd(1), 1490) = 0"},
        TraceCase{"GetMessageDispatch",
                  [](HWND h) {
                      // Message numbers are printed as they are, so WM_COMMAND shows as 273.
                      // TranslateMessage returns 0 because this is not a key message.
                      PostMessageA(h, WM_COMMAND, 10000, 0);
                      MSG msg;
                      GetMessageA(&msg, NULL, 0, 0);
                      TranslateMessage(&msg);
                      DispatchMessageA(&msg);
                  },
                  "PostMessageA(hwnd(1), 273, 10000, 0) = 1\nGetMessageA(&, NULL, 0, 0) = 1\n"
                  "TranslateMessage(&) = 0\nDispatchMessageA(&) = 0"},
        TraceCase{"PeekMessageA",
                  [](HWND) {
                      MSG msg;
                      PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE);
                  },
                  "PeekMessageA(&, NULL, 0, 0, PM_REMOVE) = 0"},
        TraceCase{"DefWindowProcClose", [](HWND h) { DefWindowProcA(h, WM_CLOSE, 0, 0); },
                  "DefWindowProcA(hwnd(1), 16, 0, 0) = 0"},
        TraceCase{"SendMessageA", [](HWND h) { SendMessageA(h, WM_USER, 1, -1); },
                  "SendMessageA(hwnd(1), 1024, 1, -1) = 0"},
        TraceCase{"PostQuitMessage", [](HWND) { PostQuitMessage(0); }, "PostQuitMessage(0) = void"},
        TraceCase{"CheckMenuItem",
                  [](HWND h) {
                      HMENU bar = GetMenu(h);
                      CheckMenuItem(bar, kMenuCommandId, MF_CHECKED);
                      // There is no position 4242 on the bar, so this one returns -1, printed
                      // without a sign.
                      CheckMenuItem(bar, 4242, MF_BYPOSITION | MF_UNCHECKED);
                  },
                  "GetMenu(hwnd(1)) = menu(1)\nCheckMenuItem(menu(1), 10012, MF_CHECKED) = 0\n"
                  "CheckMenuItem(menu(1), 4242, MF_BYPOSITION|MF_UNCHECKED) = 4294967295"},
        TraceCase{"LoadMenuA", [](HWND) { LoadMenuA(kInstance, "MENU_BAR"); },
                  "LoadMenuA(hinstance(1), \"MENU_BAR\") = menu(5)"},
        TraceCase{"LoadIconCursor",
                  [](HWND) {
                      LoadIconA(kInstance, "ICON_KORVANE");
                      LoadCursorA(NULL, IDC_ARROW);
                  },
                  "LoadIconA(hinstance(1), \"ICON_KORVANE\") = icon(\"ICON_KORVANE\")\n"
                  "LoadCursorA(NULL, #32512) = cursor(arrow)"},
        TraceCase{"Windows",
                  [](HWND h) {
                      RECT r;
                      GetWindowRect(h, &r);
                      InvalidateRect(h, NULL, TRUE);
                      EnableWindow(h, FALSE);
                      IsWindowEnabled(h);
                      GetSystemMetrics(SM_CYMENU);
                      IsWindow(h);
                      // Destroying sends messages to RecordingProc, yet one line is expected: its
                      // quit and its default handling go through the internal calls, which are not
                      // traced.
                      DestroyWindow(h);
                  },
                  "GetWindowRect(hwnd(1), &) = 1\nInvalidateRect(hwnd(1), NULL, 1) = 1\n"
                  "EnableWindow(hwnd(1), 0) = 0\nIsWindowEnabled(hwnd(1)) = 0\nGetSystemMetrics(SM_CYMENU) = 19\n"
                  "IsWindow(hwnd(1)) = 1\nDestroyWindow(hwnd(1)) = 1"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- injected failures

struct FaultCase {
    const char *name;
    // Read by faults::Parse: a function's name, "=0" to make it fail, and "@2" before that to pick
    // its second call. The failure is reported in the function's own way: null or 0 for most, -1
    // from GetMessageA.
    const char *rules;
    // Makes the calls and returns their results as one type, with a look at the state added where
    // a failed call must have changed nothing.
    std::function<std::vector<long long>(HWND)> calls;
    std::vector<long long> results;
};
PRINTS_AS_ITS_NAME(FaultCase)

class Faults : public User, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, FailAsTheyShould) {
    HWND h = MakeMainWindow();
    std::vector<faults::Rule> rules;
    std::string error;
    ASSERT_TRUE(faults::Parse(GetParam().rules, &rules, &error)) << error;
    // Set after the window is made; otherwise the rules for RegisterClassA and CreateWindowExA
    // would strike MakeMainWindow() first.
    faults::Configure(rules);
    EXPECT_EQ(GetParam().calls(h), GetParam().results);
}

INSTANTIATE_TEST_SUITE_P(
    User, Faults,
    ::testing::Values(
        FaultCase{"SetTimer", "SetTimer=0", [](HWND h) { return std::vector<long long>{(long long)SetTimer(h, 1490, 1, NULL)}; },
                  {0}},
        FaultCase{"SetTimerSecondCall", "SetTimer@2=0",
                  [](HWND h) {
                      // A braced list is evaluated from left to right, so the second entry is the
                      // second call. The third succeeds again: the rule strikes once.
                      return std::vector<long long>{(long long)SetTimer(h, 1, 1, NULL), (long long)SetTimer(h, 2, 1, NULL),
                                                    (long long)SetTimer(h, 3, 1, NULL)};
                  },
                  {1, 0, 3}},
        FaultCase{"RegisterClassA", "RegisterClassA=0",
                  [](HWND) {
                      WNDCLASSA wc = ProgramClass("another");
                      return std::vector<long long>{RegisterClassA(&wc), user::FindClass("another") != nullptr};
                  },
                  {0, 0}},
        FaultCase{"CreateWindowExA", "CreateWindowExA=0",
                  [](HWND) {
                      HWND w = CreateWindowExA(0, "korvaneClass", "", WS_POPUP, 0, 0, 1, 1, NULL, NULL, kInstance, NULL);
                      // Just the main window is alive; the failed call left none behind.
                      return std::vector<long long>{w != nullptr, static_cast<long long>(user::LiveWindows())};
                  },
                  {0, 1}},
        FaultCase{"GetMessageA", "GetMessageA=0",
                  [](HWND h) {
                      MSG msg;
                      PostMessageA(h, WM_USER, 0, 0);
                      // A message is waiting, and the call must fail nevertheless.
                      return std::vector<long long>{GetMessageA(&msg, NULL, 0, 0)};
                  },
                  {-1}},
        FaultCase{"DefWindowProcA", "DefWindowProcA=0",
                  [](HWND h) { return std::vector<long long>{DefWindowProcA(h, WM_CLOSE, 0, 0), IsWindow(h)}; }, {0, 1}},
        FaultCase{"CheckMenuItem", "CheckMenuItem=0",
                  [](HWND h) {
                      // Also evaluated in order: the item is read after the failed call and must
                      // still be unchecked.
                      return std::vector<long long>{CheckMenuItem(GetMenu(h), kMenuCommandId, MF_CHECKED),
                                                    user::FindMenuItem(GetMenu(h), kMenuCommandId, false)->Checked()};
                  },
                  {0xFFFFFFFFll, 0}},
        FaultCase{"LoadIconA", "LoadIconA=0",
                  [](HWND) { return std::vector<long long>{LoadIconA(kInstance, "ICON_KORVANE") != nullptr}; }, {0}},
        FaultCase{"PostQuitMessage", "PostQuitMessage=0",
                  [](HWND) {
                      PostQuitMessage(1);
                      MSG msg;
                      // The filter lets nothing but WM_QUIT through, so 0 means that the failed
                      // call posted no quit.
                      return std::vector<long long>{PeekMessageA(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)};
                  },
                  {0}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
