// The menu bar, its pop-ups and the classic frame on the headless desktop in
// virtual time, with the program's menu bar and icon: what the bar and the
// pop-ups show, what choosing by mouse, keys and the script sends, the
// caption boxes and dragging the caption.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <deque>
#include <functional>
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
#include "gdi/gdi.h"
#include "resources/resources.h"
#include "tests/support/reset.h"
#include "user/class.h"
#include "user/font.h"
#include "user/icon.h"
#include "user/menu.h"
#include "user/menu_ui.h"
#include "user/metrics.h"
#include "user/queue.h"
#include "user/window.h"
#include "user/window_menu.h"

using namespace winshim;
namespace font = winshim::user::font;

namespace {

const HINSTANCE kInstance = reinterpret_cast<HINSTANCE>(0x400000);
constexpr DWORD kMainStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr int kOrigin = 40;  // where the first window cascades to
constexpr int kBarTop = 3 + 19;  // frame and caption
constexpr int kPopupTop = kBarTop + 19;  // the pop-ups hang under the bar
constexpr UINT kChecked = 10013;  // what the window procedure checks (Mode > Sting)
constexpr uint32_t kInk = 0x000000;
constexpr uint32_t kNavy = 0x000080;
constexpr uint32_t kWhite = 0xffffff;
constexpr uint32_t kFace = 0xc0c0c0;

// ---- a window procedure that records what it gets

struct Received {
    UINT message;
    WPARAM wparam;
    size_t windows;  // top-level windows when it came
};
std::vector<Received> g_log;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    g_log.push_back(Received{message, wparam, user::TopLevelWindows().size()});
    if (message == WM_INITMENU) CheckMenuItem(reinterpret_cast<HMENU>(wparam), kChecked, MF_CHECKED);
    if (message == WM_DESTROY) user::PostQuitInternal(0);
    return user::DefWindowProcInternal(hwnd, message, wparam, lparam);
}

// ---- input given before the script's, and pictures taken between

struct Step {
    backend::InputEvent event;
    bool snap = false;  // no input: the screen as it is now is kept
};
std::deque<Step> g_steps;
std::vector<std::vector<uint32_t>> g_snaps;
std::vector<RECT> g_snapped_outer;  // the main window as the desktop knows it

bool StepsThenScript(backend::InputEvent *event, uint64_t deadline) {
    while (!g_steps.empty()) {
        Step s = g_steps.front();
        g_steps.pop_front();
        if (!s.snap) {
            *event = s.event;
            return true;
        }
        g_snaps.push_back(headless::ComposeScreen());
        const backend::WindowInfo *info = headless::KnownWindow(1);
        g_snapped_outer.push_back(info ? info->outer : RECT{});
    }
    return headless::kBackend.WaitInput(event, deadline);
}

backend::Backend TestBackend() {
    backend::Backend b = headless::kBackend;
    b.WaitInput = StepsThenScript;
    return b;
}
const backend::Backend kTestBackend = TestBackend();

Step Snap() { return Step{{}, true}; }

Step Mouse(backend::InputKind kind, int x, int y) {
    Step s;
    s.event.kind = kind;
    s.event.window = 1;
    s.event.x = x;
    s.event.y = y;
    return s;
}

std::vector<Step> Click(int x, int y) {
    return {Mouse(backend::InputKind::MouseDown, x, y), Mouse(backend::InputKind::MouseUp, x, y)};
}

std::vector<Step> AltAlone();

Step KeyEvent(backend::InputKind kind, int vk, unsigned modifiers) {
    Step s;
    s.event.kind = kind;
    s.event.vk = vk;
    s.event.modifiers = modifiers;
    return s;
}

std::vector<Step> Key(int vk) {
    return {KeyEvent(backend::InputKind::KeyDown, vk, 0), KeyEvent(backend::InputKind::KeyUp, vk, 0)};
}

std::vector<Step> AltWith(int vk) {
    return {KeyEvent(backend::InputKind::KeyDown, VK_MENU, backend::kAlt),
            KeyEvent(backend::InputKind::KeyDown, vk, backend::kAlt),
            KeyEvent(backend::InputKind::KeyUp, vk, backend::kAlt), KeyEvent(backend::InputKind::KeyUp, VK_MENU, 0)};
}

std::vector<Step> AltAlone() {
    return {KeyEvent(backend::InputKind::KeyDown, VK_MENU, backend::kAlt), KeyEvent(backend::InputKind::KeyUp, VK_MENU, 0)};
}

// Alt pressed, `between`, Alt let go.
std::vector<Step> AltAround(std::vector<Step> between) {
    between.insert(between.begin(), KeyEvent(backend::InputKind::KeyDown, VK_MENU, backend::kAlt));
    between.push_back(KeyEvent(backend::InputKind::KeyUp, VK_MENU, 0));
    return between;
}

Step Desktop(backend::InputKind kind) {
    Step s;
    s.event.kind = kind;
    s.event.window = 1;
    return s;
}

std::vector<Step> Then(std::vector<Step> a, const std::vector<Step> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- where things are on the program's window (outer coordinates)

// The bar's titles as the font measures them, each with its padding.
RECT Title(int index) {
    static const char *const kTitles[] = {"&Exit", "&Mode", "&Help"};
    int x = 3;
    for (int i = 0; i < index; ++i) x += font::TextWidthPrefixed(kTitles[i]) + 2 * user::kBarTitlePadding;
    return RECT{x, kBarTop, x + font::TextWidthPrefixed(kTitles[index]) + 2 * user::kBarTitlePadding, kBarTop + 18};
}

int Middle(LONG a, LONG b) { return static_cast<int>(a + b) / 2; }

// The middle of a pop-up's item row: a 3-pixel edge, then 17-pixel rows.
POINT ItemPoint(int title, int item) { return POINT{Title(title).left + 20, kPopupTop + 3 + 17 * item + 8}; }

std::string ClickAt(POINT p) { return "click " + std::to_string(p.x) + " " + std::to_string(p.y) + "\n"; }
std::string ClickTitle(int title) { return ClickAt(POINT{Middle(Title(title).left, Title(title).right), 30}); }

// ---- the fixture

class Menus : public ::testing::Test {
protected:
    void SetUp() override {
        testing_reset::ResetAllForTests();
        resources::Install(&winshim_program_resources);
        backend::UseBackend(&kTestBackend);
        backend::g_script_failed = [this](const std::string &m) { failures_.push_back(m); };
        user::InstallFrame();
        user::InstallMenus();
        g_log.clear();
        g_steps.clear();
        g_snaps.clear();
        g_snapped_outer.clear();
    }
    void TearDown() override { testing_reset::ResetAllForTests(); }

    // The steps first, then the script; time is virtual from 0.
    void Play(const std::vector<Step> &steps, const std::string &text) {
        backend::Script script;
        std::string error;
        ASSERT_TRUE(backend::ParseScript(text, &script, &error)) << error;
        headless::SetScript(std::move(script));
        ASSERT_TRUE(headless::kBackend.Init(&error)) << error;
        g_steps.assign(steps.begin(), steps.end());
    }

    // The program's main window, as the program makes it, and its message
    // loop until the script's end has closed it.
    HWND Run() {
        WNDCLASSA wc{};
        wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = RecordingProc;
        wc.hInstance = kInstance;
        wc.hIcon = user::LoadIconInternal("ICON_KORVANE");
        wc.hCursor = user::ArrowCursor();
        wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszMenuName = "MENU_BAR";
        wc.lpszClassName = "korvaneClass";
        EXPECT_NE(RegisterClassA(&wc), 0);
        HWND h = CreateWindowExA(0, "korvaneClass", "Korvane", kMainStyle, CW_USEDEFAULT, CW_USEDEFAULT, 512, 256,
                                 NULL, NULL, kInstance, NULL);
        EXPECT_NE(h, nullptr);
        bar_ = GetMenu(h);
        ShowWindow(h, SW_SHOWNORMAL);
        UpdateWindow(h);
        MSG msg{};
        while (GetMessageA(&msg, NULL, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        return h;
    }

    // What the menus told the window: WM_INITMENU (with the bar), WM_COMMAND,
    // and the clicks that reached the client area.
    std::vector<std::pair<UINT, WPARAM>> MenuMessages() const {
        std::vector<std::pair<UINT, WPARAM>> out;
        for (const Received &r : g_log) {
            if (r.message == WM_INITMENU) {
                EXPECT_EQ(reinterpret_cast<HMENU>(r.wparam), bar_);
                EXPECT_EQ(r.windows, 1u) << "WM_INITMENU comes before a pop-up shows";
                out.emplace_back(r.message, 0);
            }
            if (r.message == WM_COMMAND || r.message == WM_LBUTTONDOWN) out.emplace_back(r.message, r.wparam);
        }
        return out;
    }

    std::vector<std::string> failures_;
    HMENU bar_ = nullptr;
};

// A picture of the screen, read in the window's outer coordinates.
struct Picture {
    const std::vector<uint32_t> &pixels;
    uint32_t At(int x, int y) const {
        return pixels[static_cast<size_t>(kOrigin + y) * headless::kScreenWidth + static_cast<size_t>(kOrigin + x)];
    }
    int Count(int left, int top, int right, int bottom, uint32_t colour) const {
        int n = 0;
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) n += At(x, y) == colour;
        }
        return n;
    }
};

// ---- choosing

using Messages = std::vector<std::pair<UINT, WPARAM>>;
const Messages kInit = {{WM_INITMENU, 0}};
Messages Chosen(UINT id) { return {{WM_INITMENU, 0}, {WM_COMMAND, id}}; }
// The click at the end of a case that has left the menu: the client area has it.
const char *const kClientClick = "click 200 150\n";
const std::pair<UINT, WPARAM> kClientDown{WM_LBUTTONDOWN, 0x0001};

struct ChoiceCase {
    const char *name;
    std::vector<Step> steps;
    std::string script;
    Messages expected;
};
[[maybe_unused]] void PrintTo(const ChoiceCase &c, std::ostream *os) { *os << c.name; }

class Choice : public Menus, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(Choice, SendsInitMenuThenTheCommand) {
    Play(GetParam().steps, GetParam().script);
    Run();
    EXPECT_EQ(MenuMessages(), GetParam().expected);
    EXPECT_TRUE(failures_.empty());
    EXPECT_EQ(user::LiveWindows(), 0u);
}

Messages WithClientClick(Messages m) {
    m.push_back(kClientDown);
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    Menus, Choice,
    ::testing::Values(
        ChoiceCase{"ClickTitleThenItem", {}, ClickTitle(1) + ClickAt(ItemPoint(1, 4)), Chosen(10014)},
        ChoiceCase{"ClickFirstItemOfExit", {}, ClickTitle(0) + ClickAt(ItemPoint(0, 0)), Chosen(10000)},
        ChoiceCase{"EscapeTwiceLeaves", {}, ClickTitle(1) + "key Escape\nkey Escape\n" + kClientClick,
                   WithClientClick(kInit)},
        ChoiceCase{"ClickElsewhereLeaves", {}, ClickTitle(1) + "click 400 200\n" + kClientClick,
                   WithClientClick(kInit)},
        ChoiceCase{"ClickOnTheOpenTitleLeaves", {}, ClickTitle(1) + ClickTitle(1) + kClientClick,
                   WithClientClick(kInit)},
        ChoiceCase{"ClickAnotherTitleSwitches", {}, ClickTitle(1) + ClickTitle(2) + ClickAt(ItemPoint(2, 1)),
                   Chosen(10020)},
        ChoiceCase{"MovingAcrossTitlesSwitches",
                   Then(Click(Middle(Title(1).left, Title(1).right), 30),
                        Then({Mouse(backend::InputKind::MouseMove, Middle(Title(2).left, Title(2).right), 30)},
                             Click(ItemPoint(2, 0).x, ItemPoint(2, 0).y))),
                   "", Chosen(10021)},
        ChoiceCase{"AltThenLetters", AltAlone(), "key M\nkey B\n", Chosen(10014)},
        // Alt selects the bar only when nothing came between its press and
        // its release: the click after reaches the window.
        ChoiceCase{"AltAroundAKeyLeavesTheBar", AltAround({KeyEvent(backend::InputKind::KeyDown, VK_SHIFT, backend::kAlt),
                                                            KeyEvent(backend::InputKind::KeyUp, VK_SHIFT, backend::kAlt)}),
                   kClientClick, {kClientDown}},
        ChoiceCase{"AltAroundAButtonLeavesTheBar", AltAround(Click(200, 150)), "", {kClientDown}},
        ChoiceCase{"AltAroundARightButtonLeavesTheBar",
                   AltAround({[] {
                                  Step s = Mouse(backend::InputKind::MouseDown, 200, 150);
                                  s.event.button = backend::MouseButton::Right;
                                  return s;
                              }(),
                              [] {
                                  Step s = Mouse(backend::InputKind::MouseUp, 200, 150);
                                  s.event.button = backend::MouseButton::Right;
                                  return s;
                              }()}),
                   kClientClick, {kClientDown}},
        ChoiceCase{"AltAroundAPointerMoveLeavesTheBar", AltAround({Mouse(backend::InputKind::MouseMove, 210, 140)}),
                   kClientClick, {kClientDown}},
        ChoiceCase{"AltAroundAGrabLeavesTheBar", AltAround({Desktop(backend::InputKind::Intervened)}), kClientClick,
                   {kClientDown}},
        ChoiceCase{"AltAroundAnActivationLeavesTheBar", AltAround({Desktop(backend::InputKind::Activate)}),
                   kClientClick, {kClientDown}},
        ChoiceCase{"AltAroundADeactivationLeavesTheBar", AltAround({Desktop(backend::InputKind::Deactivate)}),
                   kClientClick, {kClientDown}},
        ChoiceCase{"AltAroundAMoveLeavesTheBar", AltAround({[] {
                                                              Step s = Desktop(backend::InputKind::Moved);
                                                              s.event.x = 40;
                                                              s.event.y = 30;
                                                              return s;
                                                          }()}),
                   kClientClick, {kClientDown}},
        // Another application taking the activation ends an open menu.
        ChoiceCase{"DeactivationLeaves",
                   Then(Click(Middle(Title(1).left, Title(1).right), 30), {Desktop(backend::InputKind::Deactivate)}),
                   kClientClick, WithClientClick(kInit)},
        ChoiceCase{"F10RightDownEnter", {}, "key F10\nkey Right\nkey Down\nkey Enter\n", Chosen(10010)},
        ChoiceCase{"AltLetterThenLetter", {}, "key Alt+H\nkey D\n", Chosen(10020)},
        ChoiceCase{"LeftWrapsToTheLastTitle", {}, "key F10\nkey Left\nkey Enter\nkey Enter\n", Chosen(10021)},
        ChoiceCase{"UpWrapsToTheLastItem", {}, "key Alt+M\nkey Up\nkey Enter\n", Chosen(10014)},
        ChoiceCase{"EscapeClosesOneLevel", {}, "key Alt+M\nkey Escape\nkey Right\nkey Down\nkey Enter\n",
                   Chosen(10021)},
        ChoiceCase{"F10AgainLeaves", {}, std::string("key F10\nkey F10\n") + kClientClick, WithClientClick(kInit)},
        ChoiceCase{"ScriptMenu", {}, "menu Mode/Bar\n", Chosen(10014)},
        ChoiceCase{"ScriptMenuTextWithoutAmpersands", {}, "menu Help/Device Information\n", Chosen(10020)}),
    [](const auto &info) { return std::string(info.param.name); });

struct MissingCase {
    const char *name;
    const char *script;
    const char *failure;
};
[[maybe_unused]] void PrintTo(const MissingCase &c, std::ostream *os) { *os << c.name; }

class Missing : public Menus, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(Missing, FailsTheScriptWithoutAMessage) {
    Play({}, GetParam().script);
    Run();
    EXPECT_EQ(failures_, std::vector<std::string>{GetParam().failure});
    EXPECT_EQ(MenuMessages(), Messages{});
}

INSTANTIATE_TEST_SUITE_P(Menus, Missing,
                         ::testing::Values(MissingCase{"NoSuchItem", "menu Mode/Nothing",
                                                       "script line 1: no menu item 'Mode/Nothing'"},
                                           MissingCase{"NoSuchPopup", "menu Nothing/Bar",
                                                       "script line 1: no menu item 'Nothing/Bar'"},
                                           MissingCase{"AmpersandsAreNotCompared", "menu &Mode/&Bar",
                                                       "script line 1: no menu item '&Mode/&Bar'"}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- what the bar and the pop-up show

TEST_F(Menus, BarShowsItsTitlesWithTheirAccessLetters) {
    Play({Snap()}, "");
    Run();
    ASSERT_EQ(g_snaps.size(), 1u);
    Picture p{g_snaps[0]};
    const char *const kTitles[] = {"&Exit", "&Mode", "&Help"};
    int text_top = kBarTop + user::kBarTextTop;
    int underline = text_top + font::kUnderlineRow;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(kTitles[i]);
        RECT r = Title(i);
        int text_left = r.left + user::kBarTitlePadding;
        int text_right = r.right - user::kBarTitlePadding;
        // Ink inside the title, none in its padding.
        EXPECT_GT(p.Count(text_left, text_top, text_right, underline, kInk), 10);
        EXPECT_EQ(p.Count(r.left, kBarTop, text_left, kBarTop + 18, kInk), 0);
        EXPECT_EQ(p.Count(text_right, kBarTop, r.right, kBarTop + 18, kInk), 0);
        // The underline under the first letter, and not under the second.
        int first = font::TextWidth(std::string(1, kTitles[i][1]));
        int second = font::TextWidth(std::string(1, kTitles[i][2]));
        EXPECT_GE(p.Count(text_left, underline, text_left + first, underline + 1, kInk), first - 2);
        EXPECT_EQ(p.Count(text_left + first, underline, text_left + first + second, underline + 1, kInk), 0);
    }
    // Nothing after the last title; the bar is the menu colour.
    EXPECT_EQ(p.Count(Title(2).right, kBarTop, 509, kBarTop + 18, kInk), 0);
    EXPECT_EQ(p.At(400, kBarTop + 5), kFace);
}

TEST_F(Menus, PopupListsTheItemsUnderItsTitleWithTheCheckMark) {
    Play(Then(Click(Middle(Title(1).left, Title(1).right), 30), {Snap()}), "");
    Run();
    ASSERT_EQ(g_snaps.size(), 1u);
    Picture p{g_snaps[0]};
    // The title being tracked is highlighted, its text white.
    EXPECT_EQ(p.At(Title(1).left + 1, kBarTop + 1), kNavy);
    EXPECT_GT(p.Count(Title(1).left, kBarTop, Title(1).right, kBarTop + 18, kWhite), 10);
    EXPECT_EQ(p.Count(Title(1).left, kBarTop, Title(1).right, kBarTop + 18, kInk), 0);
    int left = Title(1).left;
    // The pop-up's raised edge at its top-left corner, below the bar.
    EXPECT_EQ(p.At(left + 1, kPopupTop + 1), kWhite);
    int items = 0;
    for (int i = 0; i < 7; ++i) {
        // Past the last item, the pop-up's bottom edge and then the client area.
        int top = kPopupTop + 3 + 17 * i + (i < 5 ? 0 : 3);
        int text = p.Count(left + 3 + 17, top, left + 90, top + 17, kInk);
        int mark = p.Count(left + 3, top, left + 3 + 17, top + 17, kInk);
        SCOPED_TRACE("row " + std::to_string(i));
        if (i < 5) {
            ++items;
            EXPECT_GT(text, 10);
            EXPECT_EQ(mark > 0, i == 3) << "the check mark is at Sting";
        } else {
            EXPECT_EQ(text, 0);
            EXPECT_EQ(mark, 0);
        }
    }
    EXPECT_EQ(items, 5);
}

TEST_F(Menus, KeysMoveTheHighlight) {
    // Alt+M opens Mode with its first item highlighted; Down moves to the next.
    Play(Then(AltWith('M'), Then({Snap()}, Then(Key(VK_DOWN), {Snap()}))), "key Escape\nkey Escape\n");
    Run();
    ASSERT_EQ(g_snaps.size(), 2u);
    for (int snap = 0; snap < 2; ++snap) {
        Picture p{g_snaps[static_cast<size_t>(snap)]};
        for (int i = 0; i < 5; ++i) {
            POINT at = ItemPoint(1, i);
            EXPECT_EQ(p.At(Title(1).left + 4, at.y) == kNavy, i == snap) << "snap " << snap << " item " << i;
        }
    }
    EXPECT_EQ(MenuMessages(), kInit);
}

// ---- the frame

TEST_F(Menus, CaptionShowsTheTitleIconAndBoxes) {
    Play({Snap()}, "");
    Run();
    ASSERT_EQ(g_snaps.size(), 1u);
    Picture p{g_snaps[0]};
    // The raised border: light outside, white inside at the top-left.
    EXPECT_EQ(p.At(0, 100), kFace);
    EXPECT_EQ(p.At(1, 100), kWhite);
    EXPECT_EQ(p.At(511, 100), kInk);
    EXPECT_EQ(p.At(510, 100), 0x808080u);
    // The active caption is navy from end to end, the title white and bold
    // after the 16-pixel icon.
    EXPECT_EQ(p.At(4, 3), kNavy);
    EXPECT_EQ(p.At(400, 10), kNavy);
    int title_left = 3 + 2 + 16 + 2;
    int title_width = font::TextWidth("Korvane", true);
    EXPECT_GT(p.Count(title_left, 3, title_left + title_width, 21, kWhite), 30);
    EXPECT_EQ(p.Count(title_left + title_width + 2, 3, 460, 21, kWhite), 0);
    // The icon is not the caption's colour in most of its 16 × 16 square.
    EXPECT_GT(256 - p.Count(5, 4, 21, 20, kNavy), 100);
    EXPECT_EQ(p.At(3 + 2 + 16 + 1, 10), kNavy);
    // The close box at the right end, the minimize box left of it: faces
    // with black glyphs.
    for (int right : {507, 489}) {
        SCOPED_TRACE(right);
        EXPECT_EQ(p.At(right - 16, 5), kWhite);   // the box's light edge
        EXPECT_EQ(p.At(right - 1, 18), kInk);     // its dark edge
        EXPECT_EQ(p.At(right - 14, 7), kFace);
        EXPECT_GT(p.Count(right - 16, 5, right, 19, kInk), 20);
    }
    EXPECT_EQ(p.At(490 - 1, 10), kNavy);  // the gap between the boxes
}

// Another application taking the activation draws the caption inactive and
// tells the window; the user coming back makes it active again.
TEST_F(Menus, CaptionFollowsTheApplicationsActivation) {
    Play({Snap(), Desktop(backend::InputKind::Deactivate), Snap(), Desktop(backend::InputKind::Activate), Snap()}, "");
    Run();
    ASSERT_EQ(g_snaps.size(), 3u);
    const uint32_t inactive = user::metrics::SystemColour(user::metrics::kColourInactiveCaption);
    ASSERT_NE(inactive, kNavy);
    const uint32_t expected[] = {kNavy, inactive, kNavy};
    for (size_t i = 0; i < 3; ++i) {
        Picture p{g_snaps[i]};
        EXPECT_EQ(p.At(400, 10), expected[i]) << "snap " << i;
    }
    std::vector<WORD> activations;
    for (const Received &r : g_log) {
        if (r.message == WM_ACTIVATE) activations.push_back(LOWORD(r.wparam));
    }
    // The last as the script's end closes the window.
    EXPECT_EQ(activations, (std::vector<WORD>{user::kActive, user::kInactive, user::kActive, user::kInactive}));
}

struct BoxCase {
    const char *name;
    int x;
    WPARAM command;
};
[[maybe_unused]] void PrintTo(const BoxCase &c, std::ostream *os) { *os << c.name; }

class Box : public Menus, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(Box, ClickSendsTheSystemCommand) {
    Play({}, "click " + std::to_string(GetParam().x) + " 12\n");
    Run();
    std::vector<WPARAM> commands;
    for (const Received &r : g_log) {
        if (r.message == WM_SYSCOMMAND) commands.push_back(r.wparam & 0xFFF0);
    }
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), GetParam().command);
}

INSTANTIATE_TEST_SUITE_P(Menus, Box,
                         ::testing::Values(BoxCase{"Close", 499, SC_CLOSE}, BoxCase{"Minimize", 481, SC_MINIMIZE},
                                           BoxCase{"CaptionIsNoBox", 300, SC_CLOSE}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the window menu

struct WindowMenuCase {
    const char *name;
    std::string script;
    std::vector<WPARAM> commands;  // every WM_SYSCOMMAND the window got, in order
    bool client_click = false;     // the script's last click reached the client area
};
[[maybe_unused]] void PrintTo(const WindowMenuCase &c, std::ostream *os) { *os << c.name; }

class WindowMenu : public Menus, public ::testing::WithParamInterface<WindowMenuCase> {};

TEST_P(WindowMenu, OffersWhatTheWindowCanDo) {
    Play({}, GetParam().script);
    Run();
    std::vector<WPARAM> commands;
    bool clicked = false;
    for (const Received &r : g_log) {
        if (r.message == WM_SYSCOMMAND) commands.push_back(r.wparam & 0xFFF0);
        if (r.message == WM_LBUTTONDOWN) clicked = true;
    }
    EXPECT_EQ(commands, GetParam().commands);
    EXPECT_EQ(clicked, GetParam().client_click);
    EXPECT_TRUE(failures_.empty()) << failures_.front();
    EXPECT_EQ(user::LiveWindows(), 0u);
}

// The menu hangs under the caption's icon (3, 22 in the window): Restore,
// Move, Size, Minimize, Maximize in 17-pixel rows after its 3-pixel edge,
// a separator of 8, then Close.
constexpr POINT kWindowMenuClose{3 + 20, 22 + 3 + 5 * 17 + 8 + 8};

INSTANTIATE_TEST_SUITE_P(
    Menus, WindowMenu,
    ::testing::Values(
        // The script's end closes the window: the last SC_CLOSE of most rows.
        WindowMenuCase{"AltSpaceThenCloses", "key Alt+Space\nkey C\n", {SC_KEYMENU, SC_CLOSE}},
        WindowMenuCase{"AltSpaceThenMinimizes", "key Alt+Space\nkey N\n", {SC_KEYMENU, SC_MINIMIZE, SC_CLOSE}},
        WindowMenuCase{"EscapeLeaves", std::string("key Alt+Space\nkey Escape\n") + kClientClick,
                       {SC_KEYMENU, SC_CLOSE}, true},
        WindowMenuCase{"GreyedItemsAreNotChosen",
                       std::string("key Alt+Space\nkey R\nkey M\nkey S\nkey X\nkey Enter\nkey Escape\n") +
                           kClientClick,
                       {SC_KEYMENU, SC_CLOSE}, true},
        WindowMenuCase{"DownToMinimizeThenEnter", "key Alt+Space\nkey Down\nkey Down\nkey Down\nkey Enter\n",
                       {SC_KEYMENU, SC_MINIMIZE, SC_CLOSE}},
        WindowMenuCase{"ClickOnTheIconThenOnClose", "click 12 12\n" + ClickAt(kWindowMenuClose),
                       {SC_MOUSEMENU, SC_CLOSE}},
        WindowMenuCase{"ClickOutsideLeaves", std::string("click 12 12\nclick 400 200\n") + kClientClick,
                       {SC_MOUSEMENU, SC_CLOSE}, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Menus, WindowMenuShowsItsItemsUnderTheIconWithCloseAndItsShortcut) {
    Play(Then(AltWith(VK_SPACE), {Snap()}), "key Escape\n");
    Run();
    ASSERT_EQ(g_snaps.size(), 1u);
    Picture pic{g_snaps[0]};
    // The menu's edge under the icon: two rows deep, then a row of its face.
    EXPECT_EQ(pic.At(3 + 2, 22 + 2), kFace);
    EXPECT_EQ(pic.At(3 + 20, 22 + 2), kFace);
    // Restore's row is highlighted for the keyboard, and Close's row holds
    // its text on the left and "Alt+F4" on the right, in ink.
    EXPECT_GT(pic.Count(6, 22 + 3, 40, 22 + 3 + 17, kNavy), 100);
    const int close_top = kWindowMenuClose.y - 8;
    EXPECT_GT(pic.Count(3 + 20, close_top, 3 + 50, close_top + 17, kInk), 20);
    EXPECT_GT(pic.Count(3 + 80, close_top, 3 + 140, close_top + 17, kInk), 20);
}

// The main window's window menu with the platform's own items below the
// standard ones: a submenu opens beside its item when the pointer comes
// over it, an item let go over in it is carried out by whoever offered it,
// and the window is told nothing.
TEST_F(Menus, WindowMenuSubmenuOpensUnderThePointerAndItsItemIsChosen) {
    std::vector<UINT> chosen;
    user::ExtraMenuItem sub, a, b, plain;
    sub.text = "Sub";
    a.text = "A";
    a.id = 0x300;
    b.text = "B";
    b.id = 0x301;
    b.checked = true;
    sub.submenu = {a, b};
    plain.text = "Plain";
    plain.id = 0x302;
    user::SetWindowMenuExtras(user::WindowMenuExtras{[&] {
                                                         return std::vector<user::ExtraMenuItem>{sub, plain};
                                                     },
                                                     [&](UINT id) { chosen.push_back(id); }});
    // The window menu's width, as its widest text makes it: the submenu
    // stands at its right edge, less the edge's 3 pixels, and its first
    // item level with Sub.
    int text = 0;
    for (const char *t : {"&Restore", "&Move", "&Size", "Mi&nimize", "Ma&ximize", "&Close", "Sub", "Plain"}) {
        text = std::max(text, user::font::TextWidthPrefixed(t));
    }
    const int width = 2 * 3 + 17 + text + 20 + user::font::TextWidthPrefixed("Alt+F4") + 17;
    const int sub_row = 22 + 3 + 5 * 17 + 8 + 17 + 8;  // below Close and a separator
    const int b_x = 3 + width - 3 + 20, b_y = sub_row + 17 + 8;
    std::vector<Step> steps = Click(12, 12);
    for (Step s : {Mouse(backend::InputKind::MouseMove, 3 + 20, sub_row + 8), Snap(),
                   Mouse(backend::InputKind::MouseMove, b_x, b_y), Mouse(backend::InputKind::MouseUp, b_x, b_y)}) {
        steps.push_back(s);
    }
    Play(steps, "");
    Run();
    EXPECT_EQ(chosen, std::vector<UINT>{0x301});
    std::vector<WPARAM> commands;
    for (const Received &r : g_log) {
        if (r.message == WM_SYSCOMMAND) commands.push_back(r.wparam & 0xFFF0);
    }
    EXPECT_EQ(commands, (std::vector<WPARAM>{SC_MOUSEMENU, SC_CLOSE}));  // the close-down's at the end
    ASSERT_EQ(g_snaps.size(), 1u);
    Picture pic{g_snaps[0]};
    // Sub's row lit, and the submenu beside it with B's check mark in ink.
    EXPECT_GT(pic.Count(6, sub_row, 40, sub_row + 17, kNavy), 100);
    EXPECT_GT(pic.Count(3 + width - 3 + 3, sub_row + 17, 3 + width - 3 + 20, sub_row + 34, kInk), 10);
    EXPECT_EQ(user::LiveWindows(), 0u);
    user::SetWindowMenuExtras({});
}

TEST_F(Menus, ReleasedOffTheBoxDoesNothing) {
    Play({Mouse(backend::InputKind::MouseDown, 499, 12), Mouse(backend::InputKind::MouseMove, 300, 12),
          Mouse(backend::InputKind::MouseUp, 300, 12), Snap()},
         "");
    Run();
    // The only system command is the close-down's, at the script's end.
    std::vector<WPARAM> commands;
    for (const Received &r : g_log) {
        if (r.message == WM_SYSCOMMAND) commands.push_back(r.wparam);
    }
    EXPECT_EQ(commands, std::vector<WPARAM>{SC_CLOSE});
}

// A caption drag moves the window by exactly what the pointer moved on the
// screen, however far behind the desktop is with moving the window: the
// events' window-relative positions refer to where the desktop has the
// window at the time, `lag` moves behind what the window system asked for
// (0: every move asked for is done; kNeverMoved: still where it was at the
// press).
constexpr int kNeverMoved = 1000;

struct DragCase {
    const char *name;
    int lag;
    int step_x, step_y;  // the pointer's move each time, screen pixels
    int steps;
};
[[maybe_unused]] void PrintTo(const DragCase &c, std::ostream *os) { *os << c.name; }

class Drag : public Menus, public ::testing::WithParamInterface<DragCase> {};

TEST_P(Drag, MovesTheWindowByThePointersDisplacement) {
    const DragCase &c = GetParam();
    const POINT grab{100, 10};  // on the caption, outer coordinates
    // Where the window is after each move, as it must be.
    auto placed = [&](int i) { return POINT{kOrigin + c.step_x * i, kOrigin + c.step_y * i}; };
    // The pointer after i moves, with `asked` moves asked of the desktop.
    auto event = [&](backend::InputKind kind, int i, int asked) {
        POINT pointer{kOrigin + grab.x + c.step_x * i, kOrigin + grab.y + c.step_y * i};
        POINT desktop = placed(std::max(0, asked - c.lag));
        Step s = Mouse(kind, static_cast<int>(pointer.x - desktop.x), static_cast<int>(pointer.y - desktop.y));
        s.event.screen_x = static_cast<int>(pointer.x);
        s.event.screen_y = static_cast<int>(pointer.y);
        return s;
    };
    std::vector<Step> steps{Snap(), event(backend::InputKind::MouseDown, 0, 0)};
    for (int i = 1; i <= c.steps; ++i) steps.push_back(event(backend::InputKind::MouseMove, i, i - 1));
    steps.push_back(event(backend::InputKind::MouseUp, c.steps, c.steps));
    steps.push_back(Snap());
    Play(steps, "");
    Run();
    ASSERT_EQ(g_snapped_outer.size(), 2u);
    EXPECT_EQ(g_snapped_outer[0].left, kOrigin);
    EXPECT_EQ(g_snapped_outer[0].top, kOrigin);
    const POINT end = placed(c.steps);
    EXPECT_EQ(g_snapped_outer[1].left, end.x);
    EXPECT_EQ(g_snapped_outer[1].top, end.y);
    EXPECT_EQ(g_snapped_outer[1].right - g_snapped_outer[1].left, 512);
    // The caption is drawn where the window now is.
    const std::vector<uint32_t> &screen = g_snaps[1];
    EXPECT_EQ(screen[static_cast<size_t>(end.y + 10) * headless::kScreenWidth + static_cast<size_t>(end.x) + 400], kNavy);
}

INSTANTIATE_TEST_SUITE_P(Menus, Drag,
                         ::testing::Values(DragCase{"DesktopInStep", 0, 5, 2, 10},
                                           DragCase{"DesktopOneMoveBehind", 1, 5, 2, 10},
                                           DragCase{"DesktopNeverMovedDuringTheDrag", kNeverMoved, 5, 2, 10},
                                           DragCase{"BackUpAndLeftLagging", 2, -3, -1, 12},
                                           DragCase{"OneLongMove", kNeverMoved, 50, 20, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
