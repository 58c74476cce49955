// Korvane end to end: build/korvane on the headless screen in virtual time,
// driven by a script as a user would drive it, and judged by its trace, its
// exit status and its client-area shots.  Start-up, the modes, the check
// marks, both dialogs, the ways out, and a minimized window.
//
// Times in the scripts: the tick comes every 10 ms from 0, and a mono block
// (512 samples at 11,025 per second) takes 46.4 ms, so a frame is drawn every
// 50 ms (at 50, 100, 150 ...).  Script times end in 5 or 1 so that no script
// command meets a tick at the same instant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/expected.h"
#include "e2e/program_run.h"

namespace e2e {
namespace {

const Setting kMono{"WINSHIM_WAVEIN_CAPS", "channels=1"};
const Setting kStereo{"WINSHIM_WAVEIN_CAPS", "channels=2"};

#define PRINTS_AS_ITS_NAME(Case) \
    [[maybe_unused]] void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::string Context(const Outcome &run) { return "stderr: " + run.errors + "\nrun directory: " + run.dir; }

bool Contains(const Trace &trace, size_t from, size_t to, const std::string &text) {
    for (size_t i = from; i < to && i < trace.Size(); ++i) {
        if (trace[i].find(text) != std::string::npos) return true;
    }
    return false;
}

// ---- start-up

struct StartUpCase {
    const char *name;
    Setting caps;
    bool stereo;
};
PRINTS_AS_ITS_NAME(StartUpCase)

class StartUp : public ::testing::TestWithParam<StartUpCase> {};

// The class and the window first, shown before anything else starts; then,
// from the timer on, every start-up call in its order and nothing between
// (the window procedure's DefWindowProcA aside) until the main loop.
TEST_P(StartUp, MakesEverythingInOrderThenRunsTheLoop) {
    const StartUpCase &c = GetParam();
    Outcome run = RunKorvane({c.caps}, "wait 95\nmenu Exit/Exit\n");
    ASSERT_EQ(run.status, 0) << Context(run);
    const Trace &t = run.trace;
    EXPECT_EQ(t.OnceInOrder({"LoadIconA(hinstance(1), \"ICON_KORVANE\") = icon(\"ICON_KORVANE\")",
                             "RegisterClassA(&) = ",
                             "CreateWindowExA(0, \"korvaneClass\", \"Korvane\", WS_CAPTION|WS_SYSMENU|WS_MINIMIZEBOX, "
                             "CW_USEDEFAULT, CW_USEDEFAULT, 512, 256, NULL, NULL, hinstance(1), NULL) = hwnd(1)",
                             "ShowWindow(hwnd(1), ", "UpdateWindow(hwnd(1)) = 1", "SetTimer("}),
              "");
    EXPECT_EQ(t.Count("LoadCursorA(NULL, #32512) = cursor(arrow)", 0, t.Find("RegisterClassA(")), 1u);
    EXPECT_EQ(t.Count("GetStockObject(WHITE_BRUSH) = brush(white)", 0, t.Find("RegisterClassA(")), 1u);

    size_t from = t.Find("SetTimer(");
    size_t loop = t.Find("GetMessageA(");
    ASSERT_NE(loop, Trace::npos);
    std::vector<std::string> calls;
    for (size_t i = from; i < loop; ++i) {
        if (t[i].rfind("DefWindowProcA(", 0) != 0) calls.push_back(t[i]);
    }
    std::vector<std::string> expected = StartUpCalls(c.stereo);
    ASSERT_EQ(calls.size(), expected.size()) << ::testing::PrintToString(calls);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].rfind(expected[i], 0), 0u) << "call " << i << ": " << calls[i] << "\nexpected " << expected[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, StartUp,
                         ::testing::Values(StartUpCase{"Mono", kMono, false}, StartUpCase{"Stereo", kStereo, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the modes

// A pixel rule for a shot: every pixel of the box has the colour, or (some)
// at least one has it, or (none) none has it.
struct Probe {
    enum Kind { kAll, kSome, kNone } kind;
    int x0, y0, x1, y1;  // the box, x1 and y1 excluded; clipped to the shot
    uint32_t colour;
};

void ExpectProbes(const Picture &p, const std::vector<Probe> &probes, const std::string &what) {
    for (const Probe &probe : probes) {
        size_t matching = 0, total = 0;
        for (int y = probe.y0; y < std::min(probe.y1, p.height); ++y) {
            for (int x = probe.x0; x < std::min(probe.x1, p.width); ++x) {
                ++total;
                matching += p.At(x, y) == probe.colour;
            }
        }
        ASSERT_GT(total, 0u) << what << ": empty probe";
        std::string where = what + ": box (" + std::to_string(probe.x0) + ", " + std::to_string(probe.y0) + ")-(" +
                            std::to_string(probe.x1) + ", " + std::to_string(probe.y1) + ") colour " +
                            std::to_string(probe.colour);
        switch (probe.kind) {
        case Probe::kAll: EXPECT_EQ(matching, total) << where; break;
        case Probe::kSome: EXPECT_GT(matching, 0u) << where; break;
        case Probe::kNone: EXPECT_EQ(matching, 0u) << where; break;
        }
    }
}

constexpr int kFar = 100000;  // "to the edge of the shot"

struct ModeCase {
    const char *name;
    const char *item;      // the Mode menu's item
    const char *previous;  // the mode shown before it
    uint8_t fill;          // every byte the device records
    std::vector<std::string> drawn;      // texts the first frame of the mode holds
    std::vector<std::string> not_drawn;  // and texts it must not hold
    std::vector<Probe> picture;          // the client area after a few frames
};
PRINTS_AS_ITS_NAME(ModeCase)

class ModeSwitch : public ::testing::TestWithParam<ModeCase> {};

// Choosing a mode paints the client area white with the black top and left
// edges of the window-sized rectangle at once, and the next frame draws the
// new mode on it.  A mono device records one byte value throughout.
TEST_P(ModeSwitch, ClearsTheWindowAndTheNextFrameDrawsTheNewMode) {
    const ModeCase &c = GetParam();
    Outcome run = RunKorvane({kMono}, std::string("wait 195\nmenu Mode/") + c.previous + "\nwait 100\nmenu Mode/" +
                                      c.item + "\nwait 1\nshot $DIR/cleared.png client\nwait 150\n"
                                      "shot $DIR/drawn.png client\nmenu Exit/Exit\n",
                             std::vector<uint8_t>(200, c.fill));
    ASSERT_EQ(run.status, 0) << Context(run);
    const Trace &t = run.trace;

    // The command's clear: a fresh surface, the rectangle, released.
    std::vector<size_t> clears;
    for (size_t i : t.FindAll("Rectangle(hdc(window 1), 0, 0, 512, 256) = 1")) {
        if (t[i - 1] == "GetDC(hwnd(1)) = hdc(window 1)" && t[i + 1] == "ReleaseDC(hwnd(1), hdc(window 1)) = 1") {
            clears.push_back(i);
        }
    }
    ASSERT_EQ(clears.size(), 2u) << "one clear per mode command";
    std::vector<Frame> frames = Frames(t);
    const Frame *first = nullptr;
    for (const Frame &f : frames) {
        if (f.begin > clears[1]) {
            first = &f;
            break;
        }
    }
    ASSERT_NE(first, nullptr) << "no frame after the switch";
    for (const std::string &text : c.drawn) EXPECT_TRUE(Contains(t, first->begin, first->end, text)) << text;
    for (const std::string &text : c.not_drawn) EXPECT_FALSE(Contains(t, first->begin, first->end, text)) << text;

    Picture cleared, drawn;
    std::string error;
    ASSERT_TRUE(ReadShot(run.dir + "/cleared.png", &cleared, &error)) << error;
    ASSERT_TRUE(ReadShot(run.dir + "/drawn.png", &drawn, &error)) << error;
    ExpectProbes(cleared,
                 {{Probe::kAll, 0, 0, kFar, 1, kBlack}, {Probe::kAll, 0, 0, 1, kFar, kBlack},
                  {Probe::kAll, 1, 1, kFar, kFar, kWhite}},
                 "cleared");
    ExpectProbes(drawn, c.picture, "drawn");
}

std::vector<Probe> SilentSpectrumProbes() {
    // Silence: every spectrum byte is 0, so every bar is the two pixels at
    // y = 191 and 192 of its even column; the odd columns stay white, and so
    // does y = 193 but in column 0, the clear's black edge.
    std::vector<Probe> probes = {{Probe::kAll, 0, 0, kFar, 1, kBlack}, {Probe::kAll, 0, 193, 1, kFar, kBlack}};
    for (int x = 0; x < 500; x += 2) {
        probes.push_back({Probe::kAll, x, 191, x + 1, 193, kBlue});
        probes.push_back({Probe::kAll, x + 1, 189, x + 2, 194, kWhite});
        if (x > 0) probes.push_back({Probe::kAll, x, 193, x + 1, 194, kWhite});
    }
    return probes;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeSwitch,
    ::testing::Values(
        // The silent line at y = 100 in blue, erased along the old one; the
        // clear's edges stay but for the line's first pixel.
        ModeCase{"Oscilloscope", "Oscilloscope", "Bar", 0x80,
                 {"SelectObject(hdc(window 1), pen(0xffffff))", "SelectObject(hdc(window 1), pen(0xff0000))",
                  "MoveToEx(hdc(window 1), 0, 100, NULL)", "LineTo(hdc(window 1), 1020, 100)"},
                 {"BitBlt(", "Rectangle("},
                 {{Probe::kAll, 0, 0, kFar, 1, kBlack},
                  {Probe::kAll, 0, 1, 1, 100, kBlack},
                  {Probe::kAll, 0, 101, 1, kFar, kBlack},
                  {Probe::kAll, 0, 100, kFar, 101, kBlue},
                  {Probe::kAll, 1, 1, kFar, 100, kWhite},
                  {Probe::kAll, 1, 101, kFar, kFar, kWhite}}},
        ModeCase{"Spectrum", "Korvane", "Oscilloscope", 0x80,
                 {"SelectObject(hdc(window 1), pen(0xffffff))", "MoveToEx(hdc(window 1), 0, 190, NULL)",
                  "SelectObject(hdc(window 1), pen(0xff0000))", "MoveToEx(hdc(window 1), 510, 192, NULL)",
                  "LineTo(hdc(window 1), 510, 190)"},
                 {"BitBlt(", "Rectangle("},
                 SilentSpectrumProbes()},
        // Both arc meters at picture 0 (no segment lit) at (30, 81) and
        // (282, 81); the edges and the white around them stay.
        ModeCase{"Folding", "Folding", "Oscilloscope", 0x80,
                 {"CreateCompatibleDC(hdc(window 1))", "bitmap(\"BITMAP_FOLD00\")",
                  "BitBlt(hdc(window 1), 30, 81, 200, 100, hdc(memory ",
                  "BitBlt(hdc(window 1), 282, 81, 200, 100, hdc(memory "},
                 {"Rectangle(", "LineTo(", "BITMAP_FOLD01"},
                 {{Probe::kAll, 0, 0, kFar, 1, kBlack},
                  {Probe::kAll, 0, 0, 1, kFar, kBlack},
                  {Probe::kAll, 1, 1, kFar, 81, kWhite},
                  {Probe::kAll, 230, 81, 282, 181, kWhite},
                  {Probe::kSome, 30, 81, 230, 181, kDarkGreen},
                  {Probe::kSome, 282, 81, 482, 181, kDarkGreen},
                  {Probe::kNone, 30, 81, 482, 181, kGreen},
                  {Probe::kNone, 30, 81, 482, 181, kRed}}},
        // The dial twice, every segment lit; silence reads peak 0 on both
        // channels, so both needles lie flat to the left from their pivots
        // (130, 180) and (382, 180).
        ModeCase{"Sting", "Sting", "Oscilloscope", 0x80,
                 {"LoadBitmapA(hinstance(1), \"BITMAP_STING00\")", "BitBlt(hdc(window 1), 30, 81, 200, 100, ",
                  "BitBlt(hdc(window 1), 282, 81, 200, 100, ", "MoveToEx(hdc(window 1), 130, 180, NULL)",
                  "LineTo(hdc(window 1), 30, 180)", "MoveToEx(hdc(window 1), 382, 180, NULL)",
                  "LineTo(hdc(window 1), 282, 180)"},
                 {"Rectangle("},
                 {{Probe::kAll, 0, 0, kFar, 1, kBlack},
                  {Probe::kAll, 0, 0, 1, kFar, kBlack},
                  {Probe::kAll, 31, 180, 131, 181, kBlue},
                  {Probe::kAll, 283, 180, 383, 181, kBlue},
                  {Probe::kSome, 30, 81, 230, 180, kGreen},
                  {Probe::kSome, 282, 81, 482, 180, kRed}}},
        // All white, then two green blocks a bar: 0x90 is magnitude 16 on
        // both channels, above the levels 0 and 10, so blocks at x = 34 and
        // 68 on y = 40 and y = 140, each with its green border.
        ModeCase{"Bar", "Bar", "Oscilloscope", 0x90,
                 {"SelectObject(hdc(window 1), pen(0xffffff))", "Rectangle(hdc(window 1), 0, 0, 512, 256)",
                  "LoadBitmapA(hinstance(1), \"BITMAP_BAR00\")", "BitBlt(hdc(window 1), 34, 40, 34, 32, ",
                  "BitBlt(hdc(window 1), 68, 40, 34, 32, ", "BitBlt(hdc(window 1), 34, 140, 34, 32, ",
                  "BitBlt(hdc(window 1), 68, 140, 34, 32, "},
                 {"BitBlt(hdc(window 1), 102, "},
                 {{Probe::kAll, 0, 0, kFar, 40, kWhite},
                  {Probe::kAll, 0, 0, 34, kFar, kWhite},
                  {Probe::kAll, 102, 0, kFar, kFar, kWhite},
                  {Probe::kAll, 34, 72, kFar, 140, kWhite},
                  {Probe::kAll, 34, 40, 102, 41, kGreen},
                  {Probe::kAll, 34, 59, 102, 60, kGreen},
                  {Probe::kAll, 34, 140, 102, 141, kGreen},
                  {Probe::kAll, 34, 159, 102, 160, kGreen},
                  {Probe::kAll, 34, 40, 35, 60, kGreen},
                  {Probe::kAll, 101, 140, 102, 160, kGreen}}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- the check marks

struct CheckCase {
    const char *name;
    const char *item;
    int id;
};
PRINTS_AS_ITS_NAME(CheckCase)

class CheckMarks : public ::testing::TestWithParam<CheckCase> {};

std::vector<std::string> Marks(int checked, int was_checked) {
    std::vector<std::string> lines;
    for (int id = 10010; id <= 10014; ++id) {
        lines.push_back("CheckMenuItem(menu(1), " + std::to_string(id) + ", " +
                        (id == checked ? "MF_CHECKED" : "MF_UNCHECKED") + ") = " + (id == was_checked ? "8" : "0"));
    }
    return lines;
}

// Every opening of the menu marks the five modes, the current one checked
// and the other four not; the result is the item's previous state.  The
// menu starts with no mark and the program in the oscilloscope.
TEST_P(CheckMarks, FollowTheCurrentMode) {
    const CheckCase &c = GetParam();
    Outcome run = RunKorvane({kMono}, std::string("wait 95\nmenu Mode/") + c.item + "\nwait 50\nmenu Mode/" + c.item +
                                      "\nwait 50\nmenu Exit/Exit\n");
    ASSERT_EQ(run.status, 0) << Context(run);
    std::vector<std::string> expected = Marks(10010, 0);
    for (const std::vector<std::string> &more : {Marks(c.id, 10010), Marks(c.id, c.id)}) {
        expected.insert(expected.end(), more.begin(), more.end());
    }
    EXPECT_EQ(run.trace.Only({"CheckMenuItem("}), expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, CheckMarks,
                         ::testing::Values(CheckCase{"Oscilloscope", "Oscilloscope", 10010},
                                           CheckCase{"Spectrum", "Korvane", 10011},
                                           CheckCase{"Folding", "Folding", 10012}, CheckCase{"Sting", "Sting", 10013},
                                           CheckCase{"Bar", "Bar", 10014}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the device information dialog's texts

struct DeviceCase {
    const char *name;
    std::string caps;  // WINSHIM_WAVEIN_CAPS
    std::string version, device, stereo, rate11, rate22, rate44;
};
PRINTS_AS_ITS_NAME(DeviceCase)

class DeviceTexts : public ::testing::TestWithParam<DeviceCase> {};

// The six texts, set in this order before the dialog shows.
TEST_P(DeviceTexts, ShowWhatTheDeviceReported) {
    const DeviceCase &c = GetParam();
    Outcome run = RunKorvane({{"WINSHIM_WAVEIN_CAPS", c.caps}},
                         "wait 95\nmenu Help/Device Information\nwait 50\nkey Enter\nwait 50\nmenu Exit/Exit\n");
    ASSERT_EQ(run.status, 0) << Context(run);
    auto line = [](int id, const std::string &text) {
        return "SetDlgItemTextA(hwnd(2), " + std::to_string(id) + ", \"" + text + "\") = 1";
    };
    EXPECT_EQ(run.trace.Only({"SetDlgItemTextA("}),
              (std::vector<std::string>{line(10101, c.version), line(10102, c.device), line(10106, c.stereo),
                                        line(10103, c.rate11), line(10104, c.rate22), line(10105, c.rate44)}));
    EXPECT_EQ(run.trace.Count("DialogBoxParamA(hinstance(1), \"DIALOG_DEVPRO\", hwnd(1), &, 0) = 1"), 1u);
}

// A mono device with one format bit.
DeviceCase OneBit(const char *name, const std::string &bits, const char *rate11, const char *rate22,
                  const char *rate44) {
    return DeviceCase{name, "name=One Bit,version=0x0100,channels=1,formats=" + bits, "1.0", "One Bit",
                      "Monoral Available", rate11, rate22, rate44};
}

// "%s %s / %s" with "8bits", " + 16bits" and "Stereo" or empty fields: the
// format's own spaces stay when a field is empty.
INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceTexts,
    ::testing::Values(
        DeviceCase{"EveryFormatStereo", "name=Line In,version=0x010A,formats=0xFFF,channels=2", "1.a", "Line In",
                   "Stereo Available", "11,025KHz / 8bits  + 16bits / Stereo",
                   "22,050KHz / 8bits  + 16bits / Stereo", "44,100KHz / 8bits  + 16bits / Stereo"},
        DeviceCase{"Mono16BitAt44kOnly", "name=Mic,version=0x0400,formats=0x400,channels=1", "4.0", "Mic",
                   "Monoral Available", "11,025KHz /   / ", "22,050KHz /   / ", "44,100KHz /   + 16bits / "},
        DeviceCase{"NoFormats", "name=Nothing,version=0x0000,formats=0x000,channels=1", "0.0", "Nothing",
                   "Monoral Available", "11,025KHz /   / ", "22,050KHz /   / ", "44,100KHz /   / "},
        DeviceCase{"StereoTextFollowsTheChannels", "name=Two Bits,version=0x0A0F,formats=0x022,channels=1", "a.f",
                   "Two Bits", "Monoral Available", "11,025KHz / 8bits  / Stereo", "22,050KHz / 8bits  / Stereo",
                   "44,100KHz /   / "},
        DeviceCase{"Bit1M08", "name=A,version=0x1234,formats=0x001,channels=2", "12.34", "A", "Stereo Available",
                   "11,025KHz / 8bits  / ", "22,050KHz /   / ", "44,100KHz /   / "},
        OneBit("Bit1S08", "0x002", "11,025KHz / 8bits  / Stereo", "22,050KHz /   / ", "44,100KHz /   / "),
        OneBit("Bit1M16", "0x004", "11,025KHz /   + 16bits / ", "22,050KHz /   / ", "44,100KHz /   / "),
        OneBit("Bit1S16", "0x008", "11,025KHz /   + 16bits / Stereo", "22,050KHz /   / ", "44,100KHz /   / "),
        OneBit("Bit2M08", "0x010", "11,025KHz /   / ", "22,050KHz / 8bits  / ", "44,100KHz /   / "),
        OneBit("Bit2S08", "0x020", "11,025KHz /   / ", "22,050KHz / 8bits  / Stereo", "44,100KHz /   / "),
        OneBit("Bit2M16", "0x040", "11,025KHz /   / ", "22,050KHz /   + 16bits / ", "44,100KHz /   / "),
        OneBit("Bit2S16", "0x080", "11,025KHz /   / ", "22,050KHz /   + 16bits / Stereo", "44,100KHz /   / "),
        OneBit("Bit4M08", "0x100", "11,025KHz /   / ", "22,050KHz /   / ", "44,100KHz / 8bits  / "),
        OneBit("Bit4S08", "0x200", "11,025KHz /   / ", "22,050KHz /   / ", "44,100KHz / 8bits  / Stereo"),
        OneBit("Bit4S16", "0x800", "11,025KHz /   / ", "22,050KHz /   / ", "44,100KHz /   + 16bits / Stereo")),
    [](const auto &info) { return std::string(info.param.name); });

// ---- closing the dialogs

struct CloseCase {
    const char *name;
    const char *item;      // the Help menu's item
    const char *dialog;    // its template
    const char *closer;    // the script line that closes it
};
PRINTS_AS_ITS_NAME(CloseCase)

class DialogClose : public ::testing::TestWithParam<CloseCase> {};

// Escape does not close either dialog: it stays open, and the frames go on
// behind it, until the OK button, Enter, the close box or Alt+F4 ends it
// with 1.  The menu works again afterwards.
TEST_P(DialogClose, EscapeLeavesItOpenTheCloserEndsIt) {
    const CloseCase &c = GetParam();
    Outcome run = RunKorvane({kMono}, std::string("wait 95\nmenu Help/") + c.item + "\nwait 20\nkey Escape\nwait 200\n" +
                                      c.closer + "\nwait 45\nmenu Exit/Exit\n");
    ASSERT_EQ(run.status, 0) << Context(run);
    const Trace &t = run.trace;
    EXPECT_EQ(t.Count("EndDialog("), 1u);
    EXPECT_EQ(t.Count("DialogBoxParamA("), 1u);
    size_t opened = t.Find("SetDlgItemTextA(hwnd(2), ");
    size_t ended = t.Find("EndDialog(hwnd(2), 1) = 1");
    size_t returned = t.Find(std::string("DialogBoxParamA(hinstance(1), \"") + c.dialog + "\", hwnd(1), &, 0) = 1");
    ASSERT_NE(opened, Trace::npos);
    ASSERT_NE(ended, Trace::npos);
    ASSERT_NE(returned, Trace::npos);
    EXPECT_LT(opened, ended);
    EXPECT_LT(ended, returned);
    // Open from 95 to 315 ms: the frames at 139, 186, 232 and 279 behind it,
    // each the moment its block (46.4 ms) was done.
    size_t behind = 0;
    for (const Frame &f : Frames(t)) behind += f.begin > opened && f.end < ended;
    EXPECT_GE(behind, 4u);
    // The Exit command's menu opens after the dialog has gone.
    EXPECT_GT(t.FindLast("CheckMenuItem("), returned);
    EXPECT_EQ(t.OnceInOrder(ReleaseCalls()), "");
}

// The OK buttons' centres, from their dialog units (x 4 units and y 8 units
// to the font's 6 x 13 pixels), below the dialog frame (3) and caption (19).
INSTANTIATE_TEST_SUITE_P(
    Closers, DialogClose,
    ::testing::Values(CloseCase{"DeviceOk", "Device Information", "DIALOG_DEVPRO", "click 177 200"},
                      CloseCase{"DeviceEnter", "Device Information", "DIALOG_DEVPRO", "key Enter"},
                      CloseCase{"DeviceCloseBox", "Device Information", "DIALOG_DEVPRO", "close"},
                      CloseCase{"DeviceAltF4", "Device Information", "DIALOG_DEVPRO", "key Alt+F4"},
                      CloseCase{"AboutOk", "About", "DIALOG_ABOUT", "click 162 275"},
                      CloseCase{"AboutEnter", "About", "DIALOG_ABOUT", "key Enter"},
                      CloseCase{"AboutCloseBox", "About", "DIALOG_ABOUT", "close"},
                      CloseCase{"AboutAltF4", "About", "DIALOG_ABOUT", "key Alt+F4"},
                      CloseCase{"AboutWindowMenu", "About", "DIALOG_ABOUT", "key Alt+Space\nkey C"}),
    [](const auto &info) { return std::string(info.param.name); });

// The version text comes from the revision string, less "$Revision: " and
// the closing " $"; it is the About dialog's only text set at run time.
TEST(About, ShowsTheRevisionsVersion) {
    Outcome run = RunKorvane({kMono}, "wait 95\nmenu Help/About\nwait 50\nkey Enter\nwait 5\nmenu Exit/Exit\n");
    ASSERT_EQ(run.status, 0) << Context(run);
    EXPECT_EQ(run.trace.Only({"SetDlgItemTextA("}),
              std::vector<std::string>{"SetDlgItemTextA(hwnd(2), 20000, \"Version 2.10000\") = 1"});
}

// ---- the ways out

struct WayOut {
    const char *name;
    const char *script;  // after 195 ms of frames; none: the script's end closes the window
};
PRINTS_AS_ITS_NAME(WayOut)

class WaysOut : public ::testing::TestWithParam<WayOut> {};

// Each way out releases everything once, in order, draws nothing after,
// and ends the process with 0, before the script's next command could
// choose a mode.
TEST_P(WaysOut, ReleaseOnceAndEndWithZero) {
    const WayOut &c = GetParam();
    std::string after = c.script ? std::string(c.script) + "wait 100\nmenu Mode/Bar\nwait 100\n" : "";
    Outcome run = RunKorvane({kMono}, "wait 195\n" + after);
    ASSERT_EQ(run.status, 0) << Context(run);
    const Trace &t = run.trace;
    EXPECT_EQ(t.OnceInOrder(ReleaseCalls()), "");
    std::vector<Frame> frames = Frames(t);
    ASSERT_GE(frames.size(), 3u);  // at 50, 100 and 150 ms
    EXPECT_LT(frames.back().end, t.Find("waveInReset("));
    EXPECT_EQ(t.Count("GetDC(", t.Find("waveInReset(")), 0u);
    EXPECT_EQ(t.Count("MessageBoxA("), 0u);
    EXPECT_EQ(t.Count("Rectangle("), 0u) << "the program outlived its way out";
}

INSTANTIATE_TEST_SUITE_P(Ways, WaysOut,
                         ::testing::Values(WayOut{"ExitCommand", "menu Exit/Exit\n"},
                                           WayOut{"CloseBox", "close\n"},
                                           WayOut{"AltF4", "key Alt+F4\n"},
                                           WayOut{"ExitByKeyboard", "key Alt+E\nkey x\n"},
                                           WayOut{"WindowMenuClose", "key Alt+Space\nkey C\n"},
                                           WayOut{"ScriptEnds", nullptr}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- minimized

// WM_SYSCOMMAND with SC_MINIMIZE (0xF020) and SC_RESTORE (0xF120) reach
// DefWindowProcA; between them the frames go on as before: 300 ms hold at
// least five of the 50 ms frames.
TEST(Minimized, FramesGoOn) {
    Outcome run = RunKorvane({kMono}, "wait 195\nminimize\nwait 300\nrestore\nwait 100\nmenu Exit/Exit\n");
    ASSERT_EQ(run.status, 0) << Context(run);
    const Trace &t = run.trace;
    size_t minimized = t.Find("DefWindowProcA(hwnd(1), 274, 61472, ");
    size_t restored = t.Find("DefWindowProcA(hwnd(1), 274, 61728, ");
    ASSERT_NE(minimized, Trace::npos);
    ASSERT_NE(restored, Trace::npos);
    size_t behind = 0, after = 0;
    for (const Frame &f : Frames(t)) {
        behind += f.begin > minimized && f.end < restored;
        after += f.begin > restored;
    }
    EXPECT_GE(behind, 5u);
    EXPECT_GE(after, 1u);
    EXPECT_EQ(t.OnceInOrder(ReleaseCalls()), "");
}

// Minimized, the program's drawing reaches no pixel; restored, the window is
// erased and the frames draw on it again, so that a moment later it shows
// what a run that was never minimized shows at the same time.  The demo
// signal changes from block to block, so the trace drawn is the latest.
TEST(Minimized, RestoredShowsWhatAnUnbrokenRunShows) {
    const Setting demo{"WINSHIM_WAVEIN", "demo"};
    Outcome broken = RunKorvane({kMono, demo}, "wait 195\nminimize\nwait 300\nrestore\nwait 100\n"
                                               "shot $DIR/after.png client\nmenu Exit/Exit\n");
    Outcome unbroken = RunKorvane({kMono, demo}, "wait 595\nshot $DIR/after.png client\nmenu Exit/Exit\n");
    ASSERT_EQ(broken.status, 0) << Context(broken);
    ASSERT_EQ(unbroken.status, 0) << Context(unbroken);
    Picture a, b;
    std::string error;
    ASSERT_TRUE(ReadShot(broken.dir + "/after.png", &a, &error)) << error;
    ASSERT_TRUE(ReadShot(unbroken.dir + "/after.png", &b, &error)) << error;
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    EXPECT_NE(std::count(b.pixels.begin(), b.pixels.end(), kBlue), 0) << "no trace to compare";
    size_t differ = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) differ += a.pixels[i] != b.pixels[i];
    EXPECT_EQ(differ, 0u);
}

}  // namespace
}  // namespace e2e
