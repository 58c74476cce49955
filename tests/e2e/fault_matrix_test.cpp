// Every failure the platform can give Korvane, injected with WINSHIM_FAULTS
// into build/korvane on the headless screen: one row per failure, with the
// messages it must show (text, caption, type, how often), the frames it
// draws, what it releases and its exit status.
//
// A failure before the block is first queued ends start-up: one message,
// over the main window already shown, and status 1, with nothing released
// but the block memory when the trace buffer fails.  A class or a window
// that cannot be made, and a message loop that fails, end the program
// with 1 and no message.  Every other failure leaves the program running.
//
// Times: ticks every 10 ms from 0; a mono block takes 46.4 ms, so with a
// block handed back on every frame the frames come at 50, 100, 150 ... ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "e2e/expected.h"
#include "e2e/program_run.h"

namespace e2e {
namespace {

enum class Released {
    kNothing,        // start-up stopped: everything it made stays
    kBlockOnly,      // start-up stopped, the block memory freed
    kEverything,     // the whole release, once, in order
    kAllButPens,     // the whole release but the pens, which never were
    kAllButPictures, // the whole release; which pictures exist is not asked
    kQuitAgain       // the whole release, once, and the quit asked for again
};

constexpr int kSomeFrames = -1;

struct FaultCase {
    const char *name;
    std::vector<Setting> settings;  // WINSHIM_FAULTS and the device
    std::string script;
    std::vector<std::string> boxes;  // every message box, in order
    int frames;                      // how many, or kSomeFrames
    Released released;
    int status;
    std::string failing = {};   // start-up only: the failed call (its start), just before its message
    std::vector<uint8_t> blocks = Silence();
    std::function<void(const Outcome &)> more = nullptr;  // what the row checks besides
    std::string last = {};  // the program stops at once: its last call (its start)
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

// The start-up message looked at and dismissed.
const std::string kStartUpScript = "wait 95\nshot $DIR/message.png client\nkey Enter\nwait 100\n";

std::vector<Setting> Mono(const std::string &faults) {
    return {{"WINSHIM_FAULTS", faults}, {"WINSHIM_WAVEIN_CAPS", "channels=1"}};
}

// The y of every line drawn with the blue pen in each oscilloscope frame:
// a block of one byte value draws one flat line.
std::vector<std::set<int>> BlueLines(const Trace &t) {
    std::vector<std::set<int>> frames;
    for (const Frame &f : Frames(t)) {
        std::set<int> ys;
        bool blue = false;
        for (size_t i = f.begin; i < f.end; ++i) {
            if (t[i].rfind("SelectObject(hdc(window 1), ", 0) == 0) {
                blue = t[i].rfind("SelectObject(hdc(window 1), pen(0xff0000))", 0) == 0;
            }
            int x = 0, y = 0;
            if (blue && std::sscanf(t[i].c_str(), "LineTo(hdc(window 1), %d, %d)", &x, &y) == 2) ys.insert(y);
        }
        frames.push_back(ys);
    }
    return frames;
}

// A re-queue message is open from its failed call until it returns: no
// frame and no second hand-over (so no second message) come between.
void ExpectOneMessageAtATime(const Trace &t) {
    for (size_t i = 0; i < t.Size(); ++i) {
        bool failed = (t[i].rfind("waveInAddBuffer(", 0) == 0 || t[i].rfind("waveInStart(", 0) == 0) &&
                      t[i].find(") = 0") == std::string::npos;
        if (!failed) continue;
        size_t box = t.Find("MessageBoxA(", i);
        ASSERT_NE(box, Trace::npos) << "no message for line " << i + 1 << ": " << t[i];
        EXPECT_EQ(t.Count("GetDC(hwnd(1))", i, box), 0u) << "a frame under the message of line " << i + 1;
        EXPECT_EQ(t.Count("waveInAddBuffer(", i + 1, box), 0u) << "a hand-over under the message of line " << i + 1;
    }
}

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrix, ReportsSurvivesAndReleasesAsItMust) {
    const FaultCase &c = GetParam();
    Outcome run = RunKorvane(c.settings, c.script, c.blocks);
    ASSERT_EQ(run.status, c.status) << "stderr: " << run.errors << "\nrun directory: " << run.dir;
    const Trace &t = run.trace;

    std::vector<size_t> boxes = t.FindAll("MessageBoxA(");
    ASSERT_EQ(boxes.size(), c.boxes.size()) << ::testing::PrintToString(t.Only({"MessageBoxA("}));
    for (size_t k = 0; k < boxes.size(); ++k) EXPECT_EQ(t[boxes[k]].rfind(c.boxes[k], 0), 0u) << t[boxes[k]];

    std::vector<Frame> frames = Frames(t);
    if (c.frames == kSomeFrames) {
        EXPECT_GT(frames.size(), 0u);
    } else {
        EXPECT_EQ(frames.size(), static_cast<size_t>(c.frames));
    }
    ExpectOneMessageAtATime(t);
    // The release runs once whatever happens: the timer is killed once at most.
    EXPECT_LE(t.Count("KillTimer("), 1u);
    if (!c.last.empty()) {
        ASSERT_GT(t.Size(), 0u);
        EXPECT_EQ(t[t.Size() - 1].rfind(c.last, 0), 0u) << t[t.Size() - 1] << "\nexpected " << c.last;
    }

    // Start-up stops at the failed call: its message comes next, over the
    // window already shown, and the main loop never runs.
    if (!c.failing.empty()) {
        ASSERT_EQ(boxes.size(), 1u);
        size_t before = boxes[0];
        while (before-- > 0 && t[before].rfind("DefWindowProcA(", 0) == 0) {
        }
        EXPECT_EQ(t[before].rfind(c.failing, 0), 0u) << t[before] << "\nexpected " << c.failing;
        EXPECT_LT(t.Find("UpdateWindow(hwnd(1)) = 1"), before);
        EXPECT_EQ(t.Count("GetMessageA("), 0u);
        EXPECT_EQ(t.Count("CreatePen("), 0u);
        // The ticks the message's loop delivers find no block done.
        EXPECT_EQ(t.Count("GetDC("), 0u);
        // The stop icon (red) stands in the message box for MB_ICONHAND only.
        Picture box;
        std::string error;
        ASSERT_TRUE(ReadShot(run.dir + "/message.png", &box, &error)) << error;
        bool red = std::find(box.pixels.begin(), box.pixels.end(), kRed) != box.pixels.end();
        EXPECT_EQ(red, c.boxes[0].find("MB_ICONHAND") != std::string::npos);
    }

    const std::vector<std::string> kReleases = {"waveInReset(", "waveInUnprepareHeader(", "waveInClose(",
                                                "KillTimer(",   "DeleteObject(",          "LocalFree(",
                                                "GlobalFree(",  "GlobalUnlock(",          "PostQuitMessage("};
    std::vector<std::string> release = ReleaseCalls();
    auto drop = [&release](const std::string &start) {
        std::erase_if(release, [&](const std::string &line) { return line.rfind(start, 0) == 0; });
    };
    switch (c.released) {
    case Released::kNothing: EXPECT_EQ(t.Only(kReleases), std::vector<std::string>{}); break;
    case Released::kBlockOnly:
        EXPECT_EQ(t.Only(kReleases), (std::vector<std::string>{"GlobalUnlock(hglobal(1)) = 0",
                                                                "GlobalFree(hglobal(1)) = NULL"}));
        EXPECT_GT(t.Find("GlobalFree("), boxes.at(0));
        break;
    case Released::kEverything: EXPECT_EQ(t.OnceInOrder(release), ""); break;
    case Released::kAllButPens:
        drop("DeleteObject(pen(");
        EXPECT_EQ(t.OnceInOrder(release), "");
        EXPECT_EQ(t.Count("DeleteObject(pen("), 0u);
        break;
    case Released::kAllButPictures:
        drop("DeleteObject(bitmap(\"BITMAP_FOLD");
        EXPECT_EQ(t.OnceInOrder(release), "");
        break;
    case Released::kQuitAgain:
        drop("PostQuitMessage(");
        EXPECT_EQ(t.OnceInOrder(release), "");
        EXPECT_EQ(t.Count("PostQuitMessage(0) = void", t.Find("DeleteObject(bitmap(\"BITMAP_FOLD13")), 2u);
        break;
    }
    if (c.released != Released::kNothing && c.released != Released::kBlockOnly) {
        // Nothing is drawn once the device is closed.
        EXPECT_EQ(t.Count("GetDC(", t.Find("waveInReset(")), 0u);
    }
    if (c.more) c.more(run);
}

// The menu, both dialogs and Exit, after the first queueing failed.
const std::string kWithoutFrames =
    "wait 95\nkey Enter\nwait 300\nmenu Mode/Bar\nwait 100\nmenu Help/About\nwait 50\nkey Enter\nwait 5\n"
    "menu Help/Device Information\nwait 50\nkey Enter\nwait 5\nmenu Exit/Exit\n";

void ExpectMenuAndDialogsWork(const Outcome &run) {
    const Trace &t = run.trace;
    EXPECT_EQ(t.Count("waveInStart("), 0u) << "the block was never queued, so never started";
    EXPECT_EQ(t.Count("Rectangle(hdc(window 1), 0, 0, 512, 256) = 1"), 1u) << "the Bar command's clear";
    EXPECT_EQ(t.Count("CheckMenuItem(menu(1), 10014, MF_CHECKED) = "), 3u) << "Bar checked at the later openings";
    EXPECT_EQ(t.Count("DialogBoxParamA(hinstance(1), \"DIALOG_ABOUT\", hwnd(1), &, 0) = 1"), 1u);
    EXPECT_EQ(t.Count("DialogBoxParamA(hinstance(1), \"DIALOG_DEVPRO\", hwnd(1), &, 0) = 1"), 1u);
}

// Blocks: silence, then 0x90, then 0xA0 and on.  The oscilloscope draws a
// byte b at y = (b XOR 0x80 as a signed byte) + 100 and leaves b XOR 0x80 in
// the block, so drawing a block again draws what the last frame left.
std::vector<uint8_t> RisingBlocks() {
    std::vector<uint8_t> blocks = {0x80, 0x90};
    blocks.resize(200, 0xa0);
    return blocks;
}

// A re-queue that fails from the third hand-over on: the second frame's
// message at 93 ms, when that block was done, read until 295; the block is
// still done, so the tick that comes with the key at once draws it again,
// from the bytes the last frame left (0x90 became 0x10: y = -112 + 100 =
// -12, kept signed in the trace entry), and fails again; the same at 395
// (0x10 back to 0x90: y = 116) and at 495 (-12).  Exit then comes under
// the fourth message.
void ExpectTheSameBlockDrawnAgain(const Outcome &run) {
    EXPECT_EQ(BlueLines(run.trace), (std::vector<std::set<int>>{{100}, {116}, {-12}, {116}, {-12}}));
    EXPECT_EQ(run.trace.Count("waveInAddBuffer(hwavein(1), &, " + HeaderBytes() + ") = 5"), 4u);
}

// A start that fails on the second frame, with four blocks to record: the
// device goes on recording the block it was given, so each frame draws a
// new recording (never the first again, which the last frame left as
// 0x00: y = -128 + 100), and after the fourth no recording completes.
std::vector<uint8_t> FourBlocks() { return {0x80, 0x90, 0xa0, 0xb0}; }

void ExpectEveryFrameANewRecording(const Outcome &run) {
    EXPECT_EQ(BlueLines(run.trace), (std::vector<std::set<int>>{{100}, {116}, {132}, {148}}));
}

// Exit while the re-queue message is open: the release runs under the
// message, once, and the message's loop ends on the quit message.
void ExpectReleaseUnderTheMessage(const Outcome &run) {
    const Trace &t = run.trace;
    EXPECT_LT(t.Find("PostQuitMessage(0) = void"), t.Find("MessageBoxA("));
    EXPECT_EQ(t.Count("PostQuitMessage("), 1u);
}

// With no pen the lines come in the surface's default black: silence draws
// the whole row y = 100 black.
void ExpectBlackLine(const Outcome &run) {
    Picture shot;
    std::string error;
    ASSERT_TRUE(ReadShot(run.dir + "/oscilloscope.png", &shot, &error)) << error;
    for (int x = 0; x < shot.width; ++x) ASSERT_EQ(shot.At(x, 100), kBlack) << "x " << x;
}

// Every mode in turn, a few frames each.
const std::string kEveryMode =
    "wait 195\nshot $DIR/oscilloscope.png client\nmenu Mode/Korvane\nwait 100\nmenu Mode/Folding\nwait 100\n"
    "menu Mode/Sting\nwait 100\nmenu Mode/Bar\nwait 100\nmenu Exit/Exit\n";

void ExpectFramesInEveryMode(const Outcome &run) {
    const Trace &t = run.trace;
    std::vector<size_t> clears;
    for (size_t i : t.FindAll("Rectangle(hdc(window 1), 0, 0, 512, 256)")) {
        if (t[i - 1].rfind("GetDC(", 0) == 0) clears.push_back(i);
    }
    ASSERT_EQ(clears.size(), 4u);
    clears.push_back(t.Find("waveInReset("));
    std::vector<Frame> frames = Frames(t);
    for (size_t k = 0; k + 1 < clears.size(); ++k) {
        size_t n = 0;
        for (const Frame &f : frames) n += f.begin > clears[k] && f.end < clears[k + 1];
        EXPECT_GE(n, 1u) << "mode " << k + 1;
    }
}

// Exit whose quit message is lost: the program runs on, released, until
// the script's end closes the window; its destruction asks for the quit
// again and releases nothing again.
void ExpectQuitWhenTheWindowGoes(const Outcome &run) {
    const Trace &t = run.trace;
    std::vector<size_t> quits = t.FindAll("PostQuitMessage(0) = void");
    ASSERT_EQ(quits.size(), 2u);
    // A line is written when its call returns: WM_CLOSE's comes after the
    // destruction it caused.
    size_t closed = t.Find("DefWindowProcA(hwnd(1), 16, ", quits[0]);
    ASSERT_NE(closed, Trace::npos) << "the window was never closed";
    EXPECT_LT(quits[1], closed);
    EXPECT_EQ(t.Count("GetMessageA(", quits[1]), 1u) << "the loop ends on the second quit";
}

const std::string kHeader = HeaderBytes();

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultMatrix,
    ::testing::Values(
        // ---- start-up
        FaultCase{"Timer", Mono("SetTimer=0"), kStartUpScript,
                  {message::kTimer.Line()}, 0,
                  Released::kNothing, 1, "SetTimer(hwnd(1), 1490, 1, NULL) = 0"},
        FaultCase{"SineTable", Mono("LocalAlloc@1=0"), kStartUpScript,
                  {message::kTablesMemory.Line()}, 0, Released::kNothing, 1,
                  "LocalAlloc(LMEM_MOVEABLE, 2560) = NULL"},
        FaultCase{"BitReverseTable", Mono("LocalAlloc@2=0"), kStartUpScript,
                  {message::kTablesMemory.Line()}, 0, Released::kNothing, 1,
                  "LocalAlloc(LMEM_MOVEABLE, 1024) = NULL"},
        FaultCase{"BlockMemory", Mono("GlobalAlloc=0"), kStartUpScript, {message::kBlockMemory.Line()}, 0,
                  Released::kNothing, 1, "GlobalAlloc(GMEM_MOVEABLE, 512) = NULL"},
        FaultCase{"TraceBuffer",
                  {{"WINSHIM_FAULTS", "LocalAlloc@3=0"}, {"WINSHIM_WAVEIN_CAPS", "channels=2"}},
                  kStartUpScript, {message::kBlockMemory.Line()}, 0, Released::kBlockOnly, 1,
                  "LocalAlloc(LMEM_MOVEABLE, 2048) = NULL"},
        FaultCase{"DeviceCaps", Mono("waveInGetDevCapsA=2"), kStartUpScript,
                  {message::kNoDriver.Line()}, 0,
                  Released::kNothing, 1, "waveInGetDevCapsA(0, &, 48) = 2"},
        FaultCase{"NoDevice", {{"WINSHIM_WAVEIN", "none"}}, kStartUpScript,
                  {message::kNoDriver.Line()}, 0,
                  Released::kNothing, 1, "waveInGetDevCapsA(0, &, 48) = "},
        FaultCase{"OpenRefused32", Mono("waveInOpen=32"), kStartUpScript,
                  {message::kOpenRefused32.Line()}, 0, Released::kNothing, 1,
                  "waveInOpen(&, 0, &, 0, 0, CALLBACK_NULL) = 32"},
        FaultCase{"OpenRefused11", Mono("waveInOpen=11"), kStartUpScript,
                  {message::kOpenRefused11.Line()}, 0, Released::kNothing, 1,
                  "waveInOpen(&, 0, &, 0, 0, CALLBACK_NULL) = 11"},
        FaultCase{"PrepareNoMemory", Mono("waveInPrepareHeader=7"), kStartUpScript,
                  {message::kPrepareNoMemory.Line()}, 0, Released::kNothing, 1,
                  "waveInPrepareHeader(hwavein(1), &, " + kHeader + ") = 7"},
        FaultCase{"PrepareFailed", Mono("waveInPrepareHeader=11"), kStartUpScript,
                  {message::kPrepareFailed11.Line()}, 0, Released::kNothing, 1,
                  "waveInPrepareHeader(hwavein(1), &, " + kHeader + ") = 11"},
        // ---- the first queueing: the program runs without frames
        FaultCase{"FirstAddBuffer", Mono("waveInAddBuffer@1=5"), kWithoutFrames,
                  {message::kAddBufferFailed5.Line()}, 0, Released::kEverything, 0, "",
                  Silence(), ExpectMenuAndDialogsWork},
        FaultCase{"FirstStart", Mono("waveInStart@1=5"), kStartUpScript + "menu Exit/Exit\n",
                  {message::kStartFailed5.Line()}, 0, Released::kEverything, 0},
        // ---- re-queueing at the end of a frame
        FaultCase{"AddBufferFromTheThird", Mono("waveInAddBuffer@3+=5"),
                  "wait 295\nkey Enter\nwait 100\nkey Enter\nwait 100\nkey Enter\nmenu Exit/Exit\n",
                  {message::kAddBufferFailed5.Line(),
                   message::kAddBufferFailed5.Line(),
                   message::kAddBufferFailed5.Line(),
                   message::kAddBufferFailed5.Line()},
                  5, Released::kEverything, 0, "", RisingBlocks(), ExpectTheSameBlockDrawnAgain},
        FaultCase{"StartOnTheSecond", Mono("waveInStart@2=5"), "wait 195\nkey Enter\nwait 400\nmenu Exit/Exit\n",
                  {message::kStartFailed5.Line()}, 4, Released::kEverything, 0, "",
                  FourBlocks(), ExpectEveryFrameANewRecording},
        FaultCase{"ExitUnderTheMessage", Mono("waveInAddBuffer@3+=5"), "wait 295\nmenu Exit/Exit\nwait 100\n",
                  {message::kAddBufferFailed5.Line()}, 2, Released::kEverything, 0, "",
                  RisingBlocks(), ExpectReleaseUnderTheMessage},
        // ---- the class, the window and the message loop: status 1, no message
        FaultCase{.name = "RegisterClass", .settings = Mono("RegisterClassA=0"), .script = "wait 95\n", .boxes = {},
                  .frames = 0, .released = Released::kNothing, .status = 1, .last = "RegisterClassA(&) = 0"},
        FaultCase{.name = "CreateWindow", .settings = Mono("CreateWindowExA=0"), .script = "wait 95\n", .boxes = {},
                  .frames = 0, .released = Released::kNothing, .status = 1, .last = "CreateWindowExA(0, "},
        FaultCase{.name = "FirstGetMessage", .settings = Mono("GetMessageA@1=0"), .script = "wait 95\n", .boxes = {},
                  .frames = 0, .released = Released::kNothing, .status = 1,
                  .last = "GetMessageA(&, NULL, 0, 0) = -1"},
        FaultCase{.name = "LaterGetMessage", .settings = Mono("GetMessageA@3=0"), .script = "wait 95\n", .boxes = {},
                  .frames = 2, .released = Released::kNothing, .status = 1,
                  .last = "GetMessageA(&, NULL, 0, 0) = -1"},
        FaultCase{.name = "QuitLost", .settings = Mono("PostQuitMessage@1=0"),
                  .script = "wait 195\nmenu Exit/Exit\nwait 100\n", .boxes = {}, .frames = 4, .released = Released::kQuitAgain,
                  .status = 0, .more = ExpectQuitWhenTheWindowGoes},
        // ---- drawing objects
        FaultCase{"NoPens", Mono("CreatePen=0"), kEveryMode, {}, kSomeFrames, Released::kAllButPens, 0, "",
                  Silence(),
                  [](const Outcome &run) {
                      ExpectBlackLine(run);
                      ExpectFramesInEveryMode(run);
                  }},
        FaultCase{"NoBitmaps", Mono("LoadBitmapA=0"), kEveryMode, {}, kSomeFrames, Released::kAllButPictures, 0,
                  "", Silence(), ExpectFramesInEveryMode}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
