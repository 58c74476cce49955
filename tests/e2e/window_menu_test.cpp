// The platform's own items in the main window's window menu, and files
// dropped on it, end to end on the headless screen: what the menu shows
// checked (read off its shots), what choosing does to the recording (read
// off the trace: the device is never opened again, its blocks just change),
// the script commands that cannot be carried out here, and the settings
// file, which a headless run never touches.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/program_run.h"

namespace e2e {
namespace {

std::string Context(const Outcome &run) { return "stderr: " + run.errors + "\nrun directory: " + run.dir; }

// A folder of the test's own for what the script names: made before the
// program starts, which in virtual time races through its script.
std::string Scratch() {
    std::string pattern = ::testing::TempDir() + "korvane_window_menu.XXXXXX";
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp";
    return pattern;
}

// A second of a loud 8-bit mono square wave, 344 Hz, as a WAV file.
std::string LoudWav() {
    const uint32_t rate = 11025, n = rate;
    std::string data;
    for (uint32_t i = 0; i < n; ++i) data += static_cast<char>(i % 32 < 16 ? 0xf0 : 0x10);
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    return "RIFF" + u32(36 + n) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate) + u16(1) +
           u16(8) + "data" + u32(n) + data;
}

// Whether frame `f` draws the silent line only: every LineTo of the
// oscilloscope at y = 100.
bool Flat(const Trace &t, const Frame &f) {
    for (size_t i = f.begin; i < f.end; ++i) {
        const std::string &line = t[i];
        if (line.rfind("LineTo(hdc(window 1), ", 0) == 0 && line.find(", 100) = ") == std::string::npos) return false;
    }
    return true;
}

// Where a menu's check mark stands in a shot: the 7 × 7 tick in `ink`,
// every other pixel of its square something else.
struct Mark {
    int x, y;
};
std::vector<Mark> CheckMarks(const Picture &p, uint32_t ink = kBlack) {
    static const char *const kRows[] = {"......#", ".....##", "#...###", "##.###.", "#####..", ".###...", "..#...."};
    std::vector<Mark> marks;
    for (int y = 0; y + 7 <= p.height; ++y) {
        for (int x = 0; x + 7 <= p.width; ++x) {
            bool match = true;
            for (int r = 0; r < 7 && match; ++r) {
                for (int c = 0; c < 7 && match; ++c) match = (kRows[r][c] == '#') == (p.At(x + c, y + r) == ink);
            }
            if (match) marks.push_back(Mark{x, y});
        }
    }
    return marks;
}

constexpr int kItemHeight = 17;  // a menu item's row

// The window menu open with its Zoom submenu: the two marks are Always on
// top's (chosen) and 3x's, two rows below the Zoom item its submenu starts
// at, which is itself two rows below Always on top.
TEST(WindowMenu, ChoicesShowCheckedInTheMenu) {
    Outcome run = RunKorvane({},
                             "wait 95\nsysmenu Zoom/3x\nsysmenu Always on top\nwait 20\n"
                             "key Alt+Space\nkey Z\nshot $DIR/zoom.png\nkey Escape\nkey Escape\n"
                             "sysmenu Always on top\nkey Alt+Space\nshot $DIR/off.png\nkey Escape\n"
                             "menu Exit/Exit\n");
    ASSERT_EQ(run.status, 0) << Context(run);
    Picture zoom, off;
    std::string error;
    ASSERT_TRUE(ReadShot(run.dir + "/zoom.png", &zoom, &error)) << error;
    ASSERT_TRUE(ReadShot(run.dir + "/off.png", &off, &error)) << error;
    const std::vector<Mark> marks = CheckMarks(zoom);
    ASSERT_EQ(marks.size(), 2u) << Context(run);
    EXPECT_GT(marks[1].x, marks[0].x + 50) << "3x's mark is in the submenu, right of the window menu";
    EXPECT_EQ(marks[1].y - marks[0].y, 4 * kItemHeight);
    // Chosen again, Always on top is off: nothing checked in the window menu.
    EXPECT_TRUE(CheckMarks(off).empty());
    // None of it reaches the program.
    EXPECT_EQ(run.trace.Count("DefWindowProcA(hwnd(1), 274, SC_"), 0u);
}

// The demo signal is the source in use: "Listen to" checks it; the live
// sources are greyed where the clock is virtual.  Once a file plays,
// nothing is checked.
TEST(WindowMenu, ListenToChecksTheSourceInUseButNoFile) {
    const std::string files = Scratch();
    WriteWhole(files + "/loud.wav", LoudWav());
    const Setting demo{"WINSHIM_WAVEIN", "demo"};
    Outcome run = RunKorvane({demo},
                             "wait 95\nkey Alt+Space\nkey L\nshot $DIR/demo.png\nkey Escape\n"
                             "key Escape\ndrop " +
                                 files +
                                 "/loud.wav\nwait 20\nkey Alt+Space\nkey L\n"
                                 "shot $DIR/file.png\nkey Escape\nkey Escape\nmenu Exit/Exit\n");
    ASSERT_EQ(run.status, 0) << Context(run);
    Picture demo_shot, file_shot;
    std::string error;
    ASSERT_TRUE(ReadShot(run.dir + "/demo.png", &demo_shot, &error)) << error;
    ASSERT_TRUE(ReadShot(run.dir + "/file.png", &file_shot, &error)) << error;
    // Microphone (highlighted), What the speakers play, The demo signal.
    const std::vector<Mark> marks = CheckMarks(demo_shot);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_TRUE(CheckMarks(file_shot).empty());
}

// Dropped on the window, a sound file plays from then on: the device
// open since start-up records it, and the frames after show it.
TEST(Drop, ASoundFilePlaysFromThenOn) {
    const std::string files = Scratch();
    WriteWhole(files + "/loud.wav", LoudWav());
    Outcome run = RunKorvane({}, "wait 195\ndrop " + files + "/loud.wav\nwait 300\nmenu Exit/Exit\n");
    ASSERT_EQ(run.status, 0) << Context(run);
    const Trace &t = run.trace;
    EXPECT_EQ(t.Count("waveInOpen("), 1u);
    EXPECT_EQ(t.Count("waveInClose("), 1u);
    const std::vector<Frame> frames = Frames(t);
    ASSERT_GE(frames.size(), 8u);
    // (The first frame erases the trace cleared at start-up, along y = 0.)
    for (size_t i = 1; i < 3; ++i) EXPECT_TRUE(Flat(t, frames[i])) << "frame " << i << " is of the silent blocks";
    for (size_t i = frames.size() - 3; i < frames.size(); ++i) EXPECT_FALSE(Flat(t, frames[i])) << "frame " << i;
}

// Anything else is named on stderr in one line, and the source stays.
TEST(Drop, AFileThatIsNoSoundIsNamedAndTheSourceStays) {
    const std::string files = Scratch();
    WriteWhole(files + "/notes.txt", "shopping: milk, eggs\n");
    Outcome run = RunKorvaneTelling({}, "wait 195\ndrop " + files + "/notes.txt\nwait 300\nmenu Exit/Exit\n");
    ASSERT_EQ(run.status, 0) << Context(run);
    EXPECT_EQ(run.errors.rfind("korvane: cannot play the dropped file " + files + "/notes.txt: ", 0), 0u) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    const std::vector<Frame> frames = Frames(run.trace);
    ASSERT_GE(frames.size(), 8u);
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_TRUE(Flat(run.trace, frames[i])) << "frame " << i;
}

struct Refused {
    const char *name;
    const char *command;
    const char *says;  // what the script's failure line holds
};
[[maybe_unused]] void PrintTo(const Refused &c, std::ostream *os) { *os << c.name; }

class ScriptRefused : public ::testing::TestWithParam<Refused> {};

// What a script cannot do on the headless screen stops it with status 3.
TEST_P(ScriptRefused, WithStatus3) {
    const Refused &c = GetParam();
    const std::string files = Scratch();
    mkfifo((files + "/fifo").c_str(), 0600);
    std::string command = c.command;
    if (command.find("$FILES") != std::string::npos) command.replace(command.find("$FILES"), 6, files);
    Outcome run = RunKorvaneTelling({}, "wait 95\n" + command + "\nwait 100\nmenu Exit/Exit\n");
    EXPECT_EQ(run.status, 3) << Context(run);
    EXPECT_EQ(run.errors.rfind("korvane: script line 2: ", 0), 0u) << run.errors;
    EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptRefused,
    ::testing::Values(
        // The live sources cannot follow virtual time: greyed here.
        Refused{"microphone", "sysmenu Listen to/Microphone", "window menu item 'Listen to/Microphone' is greyed"},
        Refused{"speakers", "sysmenu Listen to/What the speakers play", "is greyed"},
        Refused{"no_such_zoom", "sysmenu Zoom/5x", "no window menu item 'Zoom/5x'"},
        Refused{"a_submenu", "sysmenu Zoom", "'Zoom' is a submenu, not an item"},
        Refused{"a_stream", "drop $FILES/fifo", "is a stream, which cannot follow the virtual time"}),
    [](const ::testing::TestParamInfo<Refused> &info) { return std::string(info.param.name); });

// A headless run reads no remembered choice (a live input remembered
// would stop a script's run) and writes none.
TEST(Settings, AHeadlessRunNeitherReadsNorWritesThem) {
    const std::string config = Scratch();
    mkdir((config + "/korvane").c_str(), 0755);
    WriteWhole(config + "/korvane/settings", "input=monitor\nscale=3\n");
    Outcome run = RunKorvane({{"XDG_CONFIG_HOME", config}},
                             "wait 95\nsysmenu Zoom/2x\nsysmenu Always on top\nwait 50\nclose\n");
    EXPECT_EQ(run.status, 0) << Context(run);
    EXPECT_EQ(ReadWhole(config + "/korvane/settings"), "input=monitor\nscale=3\n");
    // Nor does it with no file there: none is made.
    const std::string empty = Scratch();
    Outcome again = RunKorvane({{"XDG_CONFIG_HOME", empty}}, "wait 95\nsysmenu Zoom/2x\nwait 50\nclose\n");
    EXPECT_EQ(again.status, 0) << Context(again);
    struct stat st;
    EXPECT_NE(stat((empty + "/korvane").c_str(), &st), 0);
}

}  // namespace
}  // namespace e2e
