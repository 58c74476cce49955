// Modal dialogs and message boxes on the headless desktop in virtual time:
// the program's two dialog templates laid out from the font's base units,
// the order of their start, their keys, clicks and close requests, the
// owner disabled behind them while its timer goes on, their pictures, and
// the trace of the program's own dialog procedures.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "backend/backend.h"
#include "backend/headless/headless.h"
#include "backend/script.h"
#include "core/clock.h"
#include "core/faults.h"
#include "core/trace.h"
#include "tests/support/waker.h"
#include "gdi/gdi.h"
#include "resources/resources.h"
#include "tests/support/reset.h"
#include "user/class.h"
#include "user/dialog.h"
#include "user/font.h"
#include "user/icon.h"
#include "user/metrics.h"
#include "user/msgbox.h"
#include "user/queue.h"
#include "user/window.h"

// The program's dialog procedures (app/).
INT_PTR CALLBACK DeviceInfoDlgProc(HWND hdlg, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK AboutDlgProc(HWND hdlg, UINT message, WPARAM wParam, LPARAM lParam);

using namespace winshim;

namespace {

// Passed both as the main window class's instance and as the instance for the dialog calls.
const HINSTANCE kInstance = reinterpret_cast<HINSTANCE>(0x400000);
constexpr int kDevName = 10102;     // IDC_DEV_NAME
constexpr int kDevVersion = 10101;  // IDC_DEV_VERSION
constexpr int kCaptionTop = 3 + 19; // a fixed frame and the caption above the client area
constexpr uint32_t kFace = 0xc0c0c0;

// Defines the overload that GoogleTest finds by argument-dependent lookup when it prints a test
// parameter, so a failure shows the case's name rather than the bytes of the struct. The type
// needs a name member, and the macro must stand in the same namespace as the type. The attribute
// keeps the compiler quiet when nothing calls the overload.
#define PRINTS_AS_ITS_NAME(Case) \
    [[maybe_unused]] void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// ---- the main window: counts its ticks, and runs what a test gives it on one

int g_ticks = 0;
// Runs inside the main window's WM_TIMER, and so inside the modal loop while DialogBoxParamA or
// MessageBoxA has not yet returned. That is how a test looks at a box, or clicks on it, from a
// single thread.
std::function<void(int tick)> g_on_tick;

// The count goes up before the hook runs, so the first tick passes 1 and a hook reading g_ticks
// sees the same number as its argument.
LRESULT CALLBACK MainProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_TIMER:
        ++g_ticks;
        if (g_on_tick) g_on_tick(g_ticks);
        return 0;
    case WM_DESTROY: user::PostQuitInternal(0); return 0;
    default: return user::DefWindowProcInternal(hwnd, message, wparam, lparam);
    }
}

// ---- a dialog procedure that records what it is told

struct Seen {
    UINT message;
    int id;              // WM_COMMAND's id; 0 for the rest
    bool visible;        // the dialog was shown when it came
    bool owner_enabled;
};

// Filled by TestProc in order of arrival. It outlives the dialog, so tests read it after
// DialogBoxParamA has returned.
std::vector<Seen> g_seen;
// Keeps the handle after the dialog has ended, which lets a test check that it no longer resolves
// to a window.
HWND g_dialog = nullptr;
HWND g_owner = nullptr;
std::function<void(HWND)> g_on_init;
std::function<void(HWND)> g_on_ok;  // before the dialog ends

// Takes down WM_INITDIALOG, WM_COMMAND and WM_CLOSE and passes the rest by unrecorded, so the
// expected lists hold only those three. IDOK alone ends the dialog, with result 1. IDCANCEL is
// recorded but answered with FALSE, so after an Escape the dialog still needs another key or click
// to finish.
INT_PTR CALLBACK TestProc(HWND hdlg, UINT message, WPARAM wparam, LPARAM) {
    user::Window *w = user::FromHwnd(hdlg);
    user::Window *o = user::FromHwnd(g_owner);
    if (message != WM_INITDIALOG && message != WM_COMMAND && message != WM_CLOSE) return FALSE;
    // The two states are taken before any hook or EndDialog runs, so they show the windows as they
    // were when the message came in. A window that no longer resolves counts as not visible or not
    // enabled.
    g_seen.push_back(Seen{message, message == WM_COMMAND ? LOWORD(wparam) : 0, w && w->Visible(), o && o->Enabled()});
    switch (message) {
    case WM_INITDIALOG:
        g_dialog = hdlg;
        if (g_on_init) g_on_init(hdlg);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wparam) != IDOK) return FALSE;
        if (g_on_ok) g_on_ok(hdlg);
        // The 1 given here is what DialogBoxParamA returns, and the tests compare against it to
        // tell a normal end from the -1 of a failed start.
        EndDialog(hdlg, 1);
        return TRUE;
    default:
        return FALSE;  // WM_CLOSE is left to the dialog's defaults: it stays open
    }
}

// Shared fixture. SetUp gives each test empty records and hooks, and Start then builds the desktop
// and the owner. Hooks are set before the modal call, since that call returns only when the dialog
// is over.
class Dialog : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes first, so the resources, the backend and the failure handler installed
        // below are not wiped by it. The hooks are cleared as well, because the lambdas left by an
        // earlier test hold references to that test's local variables.
        testing_reset::ResetAllForTests();
        resources::Install(&winshim_program_resources);
        backend::UseBackend(&headless::kBackend);
        // Turns a failure reported while the script is running into a failure of the current test.
        // ADD_FAILURE does not stop the test, so its later checks still run.
        backend::g_script_failed = [](const std::string &m) { ADD_FAILURE() << m; };
        g_seen.clear();
        g_ticks = 0;
        g_on_tick = nullptr;
        g_on_init = nullptr;
        g_on_ok = nullptr;
        g_dialog = g_owner = nullptr;
    }
    void TearDown() override { testing_reset::ResetAllForTests(); }

    // Starts the desktop with this script and makes the main window with a
    // 10 ms timer, and something that wakes the thread every 10 ms (as the
    // program's wave blocks would) so that the timer ticks that often; time
    // starts at 0.
    HWND Start(const std::string &script_text, POINT at = POINT{CW_USEDEFAULT, CW_USEDEFAULT}) {
        // The checks here are EXPECT and not ASSERT because an ASSERT returns without a value,
        // which a function returning HWND does not allow. A bad script is therefore reported and
        // the setup goes on.
        backend::Script script;
        std::string error;
        EXPECT_TRUE(backend::ParseScript(script_text, &script, &error)) << error;
        headless::SetScript(std::move(script));
        EXPECT_TRUE(headless::kBackend.Init(&error)) << error;
        WNDCLASSA wc{};
        wc.lpfnWndProc = MainProc;
        wc.hInstance = kInstance;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = "korvaneClass";
        EXPECT_NE(user::RegisterClassInternal(wc), 0);
        g_owner = user::CreateWindowInternal(0, "korvaneClass", "Korvane", WS_CAPTION | WS_SYSMENU, at.x, at.y, 512,
                                             256, nullptr, nullptr, kInstance, nullptr);
        user::ShowWindowInternal(g_owner, SW_SHOWNORMAL);
        // Timer 1 has no callback, so its ticks reach MainProc as WM_TIMER and drive both g_ticks
        // and g_on_tick.
        user::SetTimerInternal(g_owner, 1, 10, nullptr);
        waker_ = std::make_unique<test_support::Waker>(test_support::Every(10, 60000));
        return g_owner;
    }

    // Held by the fixture and not by Start, because it must still be there when the test enters
    // its modal call after Start has returned.
    std::unique_ptr<test_support::Waker> waker_;

    // Drops the visibility and owner flags, leaving message and id pairs that compare directly
    // with a case's expected list.
    static std::vector<std::pair<UINT, int>> Messages() {
        std::vector<std::pair<UINT, int>> out;
        for (const Seen &s : g_seen) out.emplace_back(s.message, s.id);
        return out;
    }
};

// ---- size and place from the base units

struct SizeCase {
    const char *name;
    const char *dialog;
    int width, height;  // client area
    int x, y;           // the client area from the owner's client origin
};
PRINTS_AS_ITS_NAME(SizeCase)

class Size : public Dialog, public ::testing::WithParamInterface<SizeCase> {};

// The rectangles are measured during WM_INITDIALOG, because the window is gone once
// DialogBoxParamA returns. The lambda may capture locals by reference since the test is still
// inside that call when it runs.
TEST_P(Size, ClientAreaFromDialogUnits) {
    const SizeCase &c = GetParam();
    HWND owner = Start("wait 30\nkey Enter\n");
    RECT client{}, owner_client{};
    g_on_init = [&](HWND h) {
        user::Window *w = user::FromHwnd(h);
        user::Window *o = user::FromHwnd(owner);
        // The client rectangle is relative to the window's corner, so adding the outer origin
        // gives screen coordinates. The right and bottom members hold the width and height here,
        // not edges.
        client = RECT{w->outer.left + w->client.left, w->outer.top + w->client.top, w->ClientWidth(),
                      w->ClientHeight()};
        owner_client = RECT{o->outer.left + o->client.left, o->outer.top + o->client.top, 0, 0};
    };
    EXPECT_EQ(DialogBoxParamA(kInstance, c.dialog, owner, TestProc, 0), 1);
    EXPECT_EQ(client.right, c.width);
    EXPECT_EQ(client.bottom, c.height);
    EXPECT_EQ(client.left - owner_client.left, c.x);
    EXPECT_EQ(client.top - owner_client.top, c.y);
}

// The second name is in lower case while other tests ask for DIALOG_ABOUT, so this case also
// requires the template lookup to ignore case.
INSTANTIATE_TEST_SUITE_P(Dialog, Size,
                         ::testing::Values(SizeCase{"DeviceInformation", "DIALOG_DEVPRO", 348, 201, 157, 95},
                                           SizeCase{"About", "dialog_about", 318, 274, 153, 94}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the keys, the clicks and the close requests

struct InputCase {
    const char *name;
    const char *script;
    std::vector<std::pair<UINT, int>> messages;  // after WM_INITDIALOG
};
PRINTS_AS_ITS_NAME(InputCase)

class Input : public Dialog, public ::testing::WithParamInterface<InputCase> {};

// Compares the whole message list, so an extra or repeated message fails as surely as a missing
// one. Each script ends with an input that produces IDOK, without which the modal call would not
// return 1.
TEST_P(Input, ReachTheProcedure) {
    const InputCase &c = GetParam();
    HWND owner = Start(c.script);
    EXPECT_EQ(DialogBoxParamA(kInstance, "DIALOG_DEVPRO", owner, TestProc, 0), 1);
    std::vector<std::pair<UINT, int>> expected{{WM_INITDIALOG, 0}};
    expected.insert(expected.end(), c.messages.begin(), c.messages.end());
    EXPECT_EQ(Messages(), expected);
    // Shown only after WM_INITDIALOG; the owner disabled the while after it.
    ASSERT_FALSE(g_seen.empty());
    EXPECT_FALSE(g_seen.front().visible);
    // Starts at 1 because entry 0 is WM_INITDIALOG, which comes while the dialog is still hidden.
    for (size_t i = 1; i < g_seen.size(); ++i) {
        EXPECT_TRUE(g_seen[i].visible);
        EXPECT_FALSE(g_seen[i].owner_enabled);
    }
    // After the end the dialog's handle resolves to nothing, and the owner is both enabled and
    // active again.
    EXPECT_FALSE(user::FromHwnd(g_dialog));
    EXPECT_TRUE(user::FromHwnd(owner)->Enabled());
    EXPECT_EQ(user::ActiveWindow(), owner);
}

// The OK button is 91, 103, 50 × 14 dialog units: 136, 167 to 211, 190 in
// the client area, which starts 3, 22 from the window's corner.
INSTANTIATE_TEST_SUITE_P(
    Dialog, Input,
    ::testing::Values(
        InputCase{"EnterIsOk", "wait 50\nkey Enter\n", {{WM_COMMAND, IDOK}}},
        InputCase{"EscapeIsCancelAndLeavesItOpen", "wait 50\nkey Escape\nwait 50\nkey Enter\n",
                  {{WM_COMMAND, IDCANCEL}, {WM_COMMAND, IDOK}}},
        InputCase{"CloseBoxIsClose", "wait 50\nclose\nwait 50\nkey Enter\n", {{WM_CLOSE, 0}, {WM_COMMAND, IDOK}}},
        InputCase{"AltF4IsClose", "wait 50\nkey Alt+F4\nwait 50\nkey Enter\n", {{WM_CLOSE, 0}, {WM_COMMAND, IDOK}}},
        InputCase{"ClickOnOk", "wait 50\nclick 150 195\n", {{WM_COMMAND, IDOK}}},
        InputCase{"ClickBesideOkIsNothing", "wait 50\nclick 130 195\nwait 50\nkey Enter\n", {{WM_COMMAND, IDOK}}},
        InputCase{"SpaceOnTheFocusedButton", "wait 50\nkey Space\n", {{WM_COMMAND, IDOK}}}),
    [](const auto &info) { return std::string(info.param.name); });

// No message loop runs between Start and the dialog, so the count is still 0 at WM_INITDIALOG.
// Ticks then fall at 10, 20 and so on up to 100 ms. The expected 10 includes the one at 100 ms, so
// that tick has to be handled before the Enter key due at the same moment.
TEST_F(Dialog, OwnerTimerKeepsFiringBehindTheDialog) {
    HWND owner = Start("wait 100\nkey Enter\n");
    int ticks_at_init = -1, ticks_at_ok = -1;
    g_on_init = [&](HWND) { ticks_at_init = g_ticks; };
    g_on_ok = [&](HWND) { ticks_at_ok = g_ticks; };
    EXPECT_EQ(DialogBoxParamA(kInstance, "DIALOG_ABOUT", owner, TestProc, 0), 1);
    EXPECT_EQ(ticks_at_init, 0);
    EXPECT_EQ(ticks_at_ok, 10);  // one every 10 ms of the 100 the dialog was up
}

// A failed start must leave no trace on the owner: the procedure is never called and the owner is
// not left disabled.
TEST_F(Dialog, MissingTemplateIsMinusOne) {
    HWND owner = Start("wait 10\n");
    EXPECT_EQ(DialogBoxParamA(kInstance, "DIALOG_NONE", owner, TestProc, 0), -1);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_TRUE(user::FromHwnd(owner)->Enabled());
}

TEST_F(Dialog, SetDlgItemTextForAMissingIdIsFalse) {
    HWND owner = Start("wait 30\nkey Enter\n");
    // Starts as TRUE, the opposite of the expected result, so the check can pass only if the call
    // really ran and returned FALSE. The null start of name serves the same purpose.
    BOOL missing = TRUE;
    HWND name = nullptr;
    g_on_init = [&](HWND h) {
        missing = SetDlgItemTextA(h, 4242, "nowhere");
        name = GetDlgItem(h, kDevName);
    };
    DialogBoxParamA(kInstance, "DIALOG_DEVPRO", owner, TestProc, 0);
    EXPECT_EQ(missing, FALSE);
    EXPECT_NE(name, nullptr);
}

// ---- what the dialog shows

// A control's rectangle of the dialog's picture (outer coordinates).
std::vector<uint32_t> Cut(const std::vector<uint32_t> &picture, int width, RECT r) {
    // Copies row by row with right and bottom exclusive, so the result has the same layout as a
    // TextPicture of equal width and height and the two can be compared directly. The rectangle
    // must lie inside the picture, as the index is not checked.
    std::vector<uint32_t> out;
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) out.push_back(picture[static_cast<size_t>(y * width + x)]);
    }
    return out;
}

// Static text as it must look: black on the face, from the top-left corner.
std::vector<uint32_t> TextPicture(const char *text, int width, int height, bool centre) {
    // Starts from a buffer full of the face colour, so an empty text gives plain face. The surface
    // draws straight into this vector, which must not be resized while the surface is in use.
    std::vector<uint32_t> px(static_cast<size_t>(width * height), kFace);
    gdi::Surface s{px.data(), width, height, width};
    // Integer division puts the odd pixel on the right: a 41 pixel text in a width of 100 starts
    // at 29.
    int x = centre ? (width - user::font::TextWidth(text)) / 2 : 0;
    user::font::DrawText(s, x, 0, text, 0x000000);
    return px;
}

// Converts the far edge as a whole instead of adding a converted size, so rounding falls on the
// edges. The OK button at 91, 103, 50, 14 has client edges 136, 167, 211, 190, and with the frame
// and caption added the result is 139, 189 to 214, 212.
RECT InDialog(int x, int y, int cx, int cy) {
    return RECT{3 + user::DialogUnitsToPixelsX(x), kCaptionTop + user::DialogUnitsToPixelsY(y),
                3 + user::DialogUnitsToPixelsX(x + cx), kCaptionTop + user::DialogUnitsToPixelsY(y + cy)};
}

int Width(const RECT &r) { return r.right - r.left; }
int Height(const RECT &r) { return r.bottom - r.top; }

// Sets one text and empties another at WM_INITDIALOG, and leaves the label as the template has it.
// The picture is taken in g_on_ok, the last moment before EndDialog, when the dialog has been
// shown and its window still exists.
TEST_F(Dialog, TextsSetAtInitAreDrawnInTheirControls) {
    HWND owner = Start("wait 30\nkey Enter\n");
    std::vector<uint32_t> picture;
    int width = 0;
    g_on_init = [](HWND h) {
        SetDlgItemTextA(h, kDevName, "Line In 2");
        SetDlgItemTextA(h, kDevVersion, "");
    };
    g_on_ok = [&](HWND h) {
        user::Window *w = user::FromHwnd(h);
        picture = headless::WindowPicture(w->id);
        width = w->Width();
    };
    DialogBoxParamA(kInstance, "DIALOG_DEVPRO", owner, TestProc, 0);
    // An empty picture would make Cut read out of range, so the test stops here.
    ASSERT_FALSE(picture.empty());
    RECT name = InDialog(90, 6, 138, 10), version = InDialog(90, 22, 111, 10), label = InDialog(8, 6, 57, 10);
    EXPECT_EQ(Cut(picture, width, name), TextPicture("Line In 2", Width(name), Height(name), false));
    EXPECT_EQ(Cut(picture, width, version), TextPicture("", Width(version), Height(version), false));
    EXPECT_EQ(Cut(picture, width, label), TextPicture("Device Name", Width(label), Height(label), false));
    // The face everywhere between the controls: left of the first column.
    std::vector<uint32_t> gap = Cut(picture, width, RECT{3, kCaptionTop, 3 + 12, kCaptionTop + 150});
    // Equal counts mean that all 12 × 150 = 1800 pixels of the strip have the face colour.
    EXPECT_EQ(std::count(gap.begin(), gap.end(), kFace), static_cast<ptrdiff_t>(gap.size()));
}

TEST_F(Dialog, AboutShowsCentredTextTheIconAndTheDefaultButton) {
    HWND owner = Start("wait 30\nkey Enter\n");
    std::vector<uint32_t> picture;
    int width = 0;
    g_on_ok = [&](HWND h) {
        user::Window *w = user::FromHwnd(h);
        picture = headless::WindowPicture(w->id);
        width = w->Width();
    };
    DialogBoxParamA(kInstance, "DIALOG_ABOUT", owner, TestProc, 0);
    ASSERT_FALSE(picture.empty());
    RECT title = InDialog(41, 6, 130, 10);
    EXPECT_EQ(Cut(picture, width, title), TextPicture("Korvane", Width(title), Height(title), true));
    // The icon at its own size, with its mask: the face where it is transparent.
    RECT icon = InDialog(97, 19, 0, 0);
    // InDialog was given a zero size and supplies only the corner. The icon's extent is in pixels
    // and is not scaled by the dialog units.
    icon.right = icon.left + user::kIconSize;
    icon.bottom = icon.top + user::kIconSize;
    const user::Icon *art = user::IconFromHandle(user::LoadIconInternal("ICON_KORVANE"));
    ASSERT_NE(art, nullptr);
    std::vector<uint32_t> expected;
    // The top byte acts as a mask, not as a blend: zero gives the face, anything else gives the
    // colour without that byte. So 0xff112233 becomes 0x112233, and 0x00ffffff becomes kFace.
    for (uint32_t p : art->argb) expected.push_back((p >> 24) ? (p & 0xffffff) : kFace);
    EXPECT_EQ(Cut(picture, width, icon), expected);
    // The default button: a black line round it, then white above, black below.
    RECT ok = InDialog(81, 149, 50, 14);
    auto at = [&](int x, int y) { return picture[static_cast<size_t>(y * width + x)]; };
    // The middle column crosses the top and bottom borders away from the corners. As bottom is
    // exclusive, bottom - 1 is the outer black line, bottom - 2 the dark edge of the button and
    // bottom - 3 its grey shadow.
    int mid_x = (ok.left + ok.right) / 2;
    EXPECT_EQ(at(mid_x, ok.top), 0x000000u);
    EXPECT_EQ(at(mid_x, ok.top + 1), 0xffffffu);
    EXPECT_EQ(at(mid_x, ok.bottom - 1), 0x000000u);
    EXPECT_EQ(at(mid_x, ok.bottom - 2), 0x000000u);
    EXPECT_EQ(at(mid_x, ok.bottom - 3), 0x808080u);
    // A strip five pixels wide just inside the border and left of the label, where only the face
    // may show.
    std::vector<uint32_t> face = Cut(picture, width, RECT{ok.left + 3, ok.top + 3, ok.left + 8, ok.bottom - 3});
    EXPECT_EQ(std::count(face.begin(), face.end(), kFace), static_cast<ptrdiff_t>(face.size()));
    std::vector<uint32_t> label = Cut(picture, width, RECT{ok.left + 3, ok.top + 3, ok.right - 3, ok.bottom - 3});
    // Checks only that some black lies inside the border, which shows that a label was drawn
    // without fixing its exact place.
    EXPECT_GT(std::count(label.begin(), label.end(), 0x000000u), 0);
}

// ---- kept on the owner's monitor

// Two monitors side by side, each 1024 x 768: the left one with a panel
// along its bottom, the right one with a panel along its top.
constexpr RECT kLeftWork{0, 0, 1024, 740};
constexpr RECT kRightWork{1024, 30, 2048, 768};

// Picks the monitor that shares more width with the rectangle and ignores height. The clamp to 0
// keeps a monitor that is not touched from counting as negative. A tie, including a rectangle on
// neither monitor, goes to the left. An owner from 784 to 1296 has 240 pixels on the left and 272
// on the right, so it gets kRightWork.
void TwoMonitors(const RECT &around, RECT *area) {
    const LONG on_left = std::max<LONG>(0, std::min<LONG>(around.right, 1024) - std::max<LONG>(around.left, 0));
    const LONG on_right = std::max<LONG>(0, std::min<LONG>(around.right, 2048) - std::max<LONG>(around.left, 1024));
    *area = on_left >= on_right ? kLeftWork : kRightWork;
}

// A copy of the headless backend with only the work area query replaced, so input, time and
// pictures behave as in the other tests.
backend::Backend TwoMonitorBackend() {
    backend::Backend b = headless::kBackend;
    b.WorkArea = TwoMonitors;
    return b;
}
// Has static lifetime because UseBackend is given its address.
const backend::Backend kTwoMonitors = TwoMonitorBackend();

struct OnScreenCase {
    const char *name;
    POINT owner;        // its outer top-left corner
    bool two_monitors;  // else the one headless screen
    RECT area;          // where the dialog and the box must lie wholly
};
PRINTS_AS_ITS_NAME(OnScreenCase)

class OnScreen : public Dialog, public ::testing::WithParamInterface<OnScreenCase> {};

// Touching edges count as inside, since right and bottom are exclusive in both rectangles.
bool Inside(const RECT &r, const RECT &area) {
    return r.left >= area.left && r.top >= area.top && r.right <= area.right && r.bottom <= area.bottom;
}

std::string Show(const RECT &r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ")-(" + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + ")";
}

// The script's first Enter ends the dialog, and the second, 30 ms later, ends the message box.
TEST_P(OnScreen, DialogsAndBoxesLieWhollyInTheOwnersWorkArea) {
    const OnScreenCase &c = GetParam();
    // Replaces the backend chosen in SetUp before Start creates the owner, so every window of the
    // test is placed under the same work areas.
    if (c.two_monitors) backend::UseBackend(&kTwoMonitors);
    HWND owner = Start("wait 30\nkey Enter\nwait 30\nkey Enter\n", c.owner);
    RECT dialog{}, box{};
    g_on_init = [&](HWND h) { dialog = user::FromHwnd(h)->outer; };
    DialogBoxParamA(kInstance, "DIALOG_ABOUT", owner, TestProc, 0);
    // Set only after the dialog has ended, so that its rectangle cannot be taken for the box's.
    // While the box is up it is the active window, and the last tick's rectangle is the one kept.
    g_on_tick = [&](int) {
        if (user::ActiveWindow() != owner) box = user::FromHwnd(user::ActiveWindow())->outer;
    };
    MessageBoxA(owner, "Could not open device(20H)", "Wave device error", MB_OK | MB_ICONHAND);
    EXPECT_TRUE(Inside(dialog, c.area)) << "About at " << Show(dialog) << ", not inside " << Show(c.area);
    EXPECT_TRUE(Inside(box, c.area)) << "the box at " << Show(box) << ", not inside " << Show(c.area);
    // An all-zero rectangle would pass Inside for an area that starts at 0, 0, so these two checks
    // make sure that both were really measured.
    EXPECT_GT(dialog.right, dialog.left);
    EXPECT_GT(box.right, box.left);
}

// The owner is 512 × 256. The first case therefore sits flush in the screen's corner, and 740 -
// 256 puts the owner's bottom edge exactly on the top of the left monitor's panel.
INSTANTIATE_TEST_SUITE_P(
    Dialog, OnScreen,
    ::testing::Values(OnScreenCase{"BottomRightCorner", {1024 - 512, 768 - 256}, false, {0, 0, 1024, 768}},
                      OnScreenCase{"PastTheTopLeftCorner", {-400, -200}, false, {0, 0, 1024, 768}},
                      OnScreenCase{"PastTheBottomRightCorner", {900, 700}, false, {0, 0, 1024, 768}},
                      OnScreenCase{"AboveTheLeftMonitorsPanel", {300, 740 - 256}, true, kLeftWork},
                      OnScreenCase{"MostlyOnTheRightMonitor", {1024 - 240, 100}, true, kRightWork},
                      OnScreenCase{"UnderTheRightMonitorsPanel", {1400, -150}, true, kRightWork}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- the program's own procedures, and the trace

struct ProgramCase {
    const char *name;
    const char *dialog;
    DLGPROC proc;
    const char *script;
    const char *trace;
};
PRINTS_AS_ITS_NAME(ProgramCase)

class Program : public Dialog, public ::testing::WithParamInterface<ProgramCase> {};

// Runs the program's own procedures and compares chosen lines of the USER trace. Capture starts
// after Start, so making the main window leaves no lines. The owner is then hwnd(1) and the dialog
// hwnd(2).
TEST_P(Program, TraceLines) {
    const ProgramCase &c = GetParam();
    HWND owner = Start(c.script);
    trace::SetMask(trace::USER);
    trace::Capture(true);
    DialogBoxParamA(kInstance, c.dialog, owner, c.proc, 0);
    std::string trace = trace::TakeCaptured();
    trace::Capture(false);
    trace::SetMask(0);
    std::string kept;
    size_t at = 0;
    // Splits the trace into lines and keeps each newline, so the kept lines join up in the form
    // the cases are written in. The split relies on every line ending with a newline, because at
    // moves forward only past one that was found.
    while (at < trace.size()) {
        size_t end = trace.find('\n', at);
        std::string line = trace.substr(at, end - at + 1);
        // rfind with position 0 is a test for a prefix. The second prefix stops after the first
        // digit, so it takes any id that begins with 2, such as 20000.
        if (line.rfind("SetDlgItemTextA(hwnd(2), 10106", 0) == 0 || line.rfind("SetDlgItemTextA(hwnd(2), 2", 0) == 0 ||
            line.rfind("EndDialog", 0) == 0 || line.rfind("DialogBoxParamA", 0) == 0) {
            kept += line;
        }
        at = end + 1;
    }
    EXPECT_EQ(kept, c.trace);
}

// DialogBoxParamA comes last because its line carries the result, known only when the dialog is
// over. In the second case Alt+F4 does end the dialog, with result 1, where TestProc would have
// left it open.
INSTANTIATE_TEST_SUITE_P(
    Dialog, Program,
    ::testing::Values(ProgramCase{"AboutByEnter", "DIALOG_ABOUT", AboutDlgProc, "wait 20\nkey Enter\n",
                                  "SetDlgItemTextA(hwnd(2), 20000, \"Version 2.10000\") = 1\n"
                                  "EndDialog(hwnd(2), 1) = 1\n"
                                  "DialogBoxParamA(hinstance(1), \"DIALOG_ABOUT\", hwnd(1), &, 0) = 1\n"},
                      ProgramCase{"DeviceInformationByAltF4", "DIALOG_DEVPRO", DeviceInfoDlgProc,
                                  "wait 20\nkey Alt+F4\n",
                                  "SetDlgItemTextA(hwnd(2), 10106, \"Monoral Available\") = 1\n"
                                  "EndDialog(hwnd(2), 1) = 1\n"
                                  "DialogBoxParamA(hinstance(1), \"DIALOG_DEVPRO\", hwnd(1), &, 0) = 1\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- message boxes

// Presses the box's OK button with the mouse, from the owner's tick.
void ClickOk() {
    // The box must be the active window when this is called, as the result is used without a
    // check.
    HWND box = user::ActiveWindow();
    user::Window *w = user::FromHwnd(box);
    for (HWND c : w->children) {
        user::Window *b = user::FromHwnd(c);
        if (b->child_id != IDOK) continue;
        backend::InputEvent e;
        e.window = w->id;
        // The button's rectangle is relative to the client area and the event's position to the
        // window's corner, hence the added client offset. With an offset of 3 and a button from
        // 100 to 175, x is 3 + 137 = 140.
        e.x = w->client.left + (b->outer.left + b->outer.right) / 2;
        e.y = w->client.top + (b->outer.top + b->outer.bottom) / 2;
        e.kind = backend::InputKind::MouseDown;
        // Press and release are sent at the same point, inside the button, so that together they
        // make a click.
        user::DeliverInput(e);
        e.kind = backend::InputKind::MouseUp;
        user::DeliverInput(e);
    }
}

struct BoxCase {
    const char *name;
    const char *script;
    bool click;  // OK clicked on the fifth tick
};
PRINTS_AS_ITS_NAME(BoxCase)

class Box : public Dialog, public ::testing::WithParamInterface<BoxCase> {};

// Every way out must return IDOK, Escape and the close requests included, as OK is the only
// button.
TEST_P(Box, EndsWithOk) {
    const BoxCase &c = GetParam();
    Start(c.script);
    bool topmost = false, active = false;
    g_on_tick = [&](int tick) {
        // The fifth tick comes at 50 ms, well before the scripted input at 100 ms, so the box is
        // certainly still up when it is examined or clicked.
        if (tick != 5) return;
        user::Window *w = user::FromHwnd(user::ActiveWindow());
        active = w && w->title == "Timer error";
        topmost = w && (w->ex_style & WS_EX_TOPMOST);
        if (c.click) ClickOk();
    };
    trace::SetMask(trace::USER);
    trace::Capture(true);
    int result = MessageBoxA(NULL, "Too many timers in use", "Timer error", MB_SYSTEMMODAL | MB_ICONHAND);
    std::string trace = trace::TakeCaptured();
    trace::Capture(false);
    trace::SetMask(0);
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(active);
    EXPECT_TRUE(topmost);
    EXPECT_GE(g_ticks, 5);
    // The whole capture must be this one line, so the calls the box makes internally must not show
    // up in the trace.
    EXPECT_EQ(trace, "MessageBoxA(NULL, \"Too many timers in use\", \"Timer error\", MB_OK|MB_ICONHAND|MB_SYSTEMMODAL) = 1\n");
    std::vector<user::MessageBoxRecord> boxes = user::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Too many timers in use");
    // Only the main window is left, so the box and its controls have been destroyed.
    EXPECT_EQ(user::LiveWindows(), 1u);
}

// The script of the last case only waits, so nothing but the click can end that box.
INSTANTIATE_TEST_SUITE_P(Dialog, Box,
                         ::testing::Values(BoxCase{"Enter", "wait 100\nkey Enter\n", false},
                                           BoxCase{"Escape", "wait 100\nkey Escape\n", false},
                                           BoxCase{"AltF4", "wait 100\nkey Alt+F4\n", false},
                                           BoxCase{"CloseBox", "wait 100\nclose\n", false},
                                           BoxCase{"ClickOnOk", "wait 100\n", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The box has no owner, yet the main window's timer must keep ticking behind it, ten times in 100
// ms as with a dialog.
TEST_F(Dialog, BoxTimersGoOnUntilTheKey) {
    Start("wait 100\nkey Enter\n");
    int ticks_at_return = 0;
    MessageBoxA(NULL, "Not enough memory", "Memory error", MB_OK);
    ticks_at_return = g_ticks;
    EXPECT_EQ(ticks_at_return, 10);
}

TEST_F(Dialog, BoxTextWrapsAndTheBoxIsSizedToIt) {
    Start("wait 30\nkey Enter\n");
    std::string text;
    for (int i = 0; i < 20; ++i) text += "the sound input could not be opened ";
    std::vector<std::string> lines = user::font::WrapText(text, 400);
    // With a single line the height check below would say nothing about wrapping.
    ASSERT_GT(lines.size(), 1u);
    RECT text_rect{}, box_client{};
    g_on_tick = [&](int tick) {
        if (tick != 1) return;
        user::Window *w = user::FromHwnd(user::ActiveWindow());
        box_client = RECT{0, 0, w->ClientWidth(), w->ClientHeight()};
        for (HWND c : w->children) {
            user::Window *s = user::FromHwnd(c);
            // The text control is recognised by its title, which must still be the full unwrapped
            // string. If none matched, text_rect would stay empty and the height check would fail.
            if (s->title == text) text_rect = s->outer;
        }
        // Centred on the screen.
        EXPECT_EQ(w->outer.left, (headless::kScreenWidth - w->Width()) / 2);
        EXPECT_EQ(w->outer.top, (headless::kScreenHeight - w->Height()) / 2);
    };
    EXPECT_EQ(MessageBoxA(NULL, text.c_str(), "Sound input", MB_OK), IDOK);
    EXPECT_LE(Width(text_rect), 400);
    EXPECT_EQ(Height(text_rect), static_cast<int>(lines.size()) * user::font::kHeight);
    EXPECT_GT(box_client.right, Width(text_rect));
    EXPECT_GT(box_client.bottom, Height(text_rect) + 23);
}

// Start is not called, so there is no window and no script to press a key. The box must return
// IDOK without waiting and leave no window behind.
TEST_F(Dialog, BoxWithNoWindowAnywhereIsAnsweredAtOnce) {
    EXPECT_EQ(MessageBoxA(NULL, "Not enough memory", "Memory error", MB_OK), IDOK);
    EXPECT_EQ(user::LiveWindows(), 0u);
}

}  // namespace
