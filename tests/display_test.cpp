// The display engine drawn on winshim's own GDI, checked against what each
// picture must show and the calls it must make.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "res/resource.h"
#include "tests/support/alloc_counter.h"
#include "user/menu.h"
#include "tests/support/display_fixture.h"

using namespace testing_display;

namespace {

class Display : public ::testing::Test, public DisplayFixture {
protected:
    void SetUp() override { OpenDisplay(0); }
    void TearDown() override { CloseDisplay(); }
};

class StereoDisplay : public Display {
protected:
    void SetUp() override { OpenDisplay(1); }
};

// ---------------------------------------------------------------- frame tick

TEST_F(Display, BlockNotDoneDrawsNothingAndKeepsTheBlock) {
    FillClient(kBlack);
    winshim::trace::SetMask(winshim::trace::ALL);
    winshim::trace::Capture(true);
    DrawFrame();  // block still recording
    EXPECT_EQ(winshim::trace::TakeCaptured(), "");
    EXPECT_EQ(CountAll(kBlack), Width() * Height());
    EXPECT_EQ(fake_capture::QueueCalls(), 0);
}

TEST_F(Display, ModeOutsideTheFiveGetsTheSurfaceDrawsNothingAndRequeues) {
    DisplayMode = 5;
    FillClient(kBlack);
    std::vector<std::string> lines = TracedFrame();
    std::vector<std::string> expected = {"GetDC(hwnd(1)) = hdc(window 1)",
                                         "ReleaseDC(hwnd(1), hdc(window 1)) = 1"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(CountAll(kBlack), Width() * Height());
    EXPECT_EQ(fake_capture::QueueCalls(), 1);
}

struct PeakCase {
    const char *name;
    int stereo;
    std::vector<std::pair<int, BYTE>> bytes;  // index, value
    int left;
    int right;
};

void PrintTo(const PeakCase &c, std::ostream *os) { *os << c.name; }

class Peaks : public ::testing::TestWithParam<PeakCase>, public DisplayFixture {
protected:
    void SetUp() override { OpenDisplay(GetParam().stereo); }
    void TearDown() override { CloseDisplay(); }
};

TEST_P(Peaks, ScanTheirParity) {
    const PeakCase &c = GetParam();
    for (auto [i, v] : c.bytes) SampleData[i] = v;
    std::vector<BYTE> before(SampleData, SampleData + SampleSize);
    EXPECT_EQ(PeakLevel(0), c.left);
    EXPECT_EQ(PeakLevel(1), c.right);
    EXPECT_EQ(std::vector<BYTE>(SampleData, SampleData + SampleSize), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Peaks,
    ::testing::Values(PeakCase{"SilenceReadsZeroOnBothChannels", 0, {}, 0, 0},
                      PeakCase{"ZeroByteIsTheLargestPeak", 0, {{0, 0x00}}, 128, 0},
                      PeakCase{"FFIs127", 0, {{1, 0xFF}}, 0, 127},
                      PeakCase{"MonoSplitsEvenAndOddSamples", 0, {{10, 0x90}, {11, 0x70}, {510, 0xA0}}, 32, 16},
                      PeakCase{"OnlyStrictlyGreaterReplaces", 0, {{2, 0x81}, {4, 0x7F}}, 1, 0},
                      PeakCase{"StereoScansTheWholeBlock", 1, {{1022, 0x00}, {1021, 0xC0}}, 128, 64}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- oscilloscope

TEST_F(Display, OscilloscopeSilenceIsAFlatBlueLineAtY100) {
    Frame();
    EXPECT_EQ(CountInRow(100, kBlue), Width());
    EXPECT_EQ(CountAll(kBlue), Width());
    for (int i = 0; i < 512; i += 2) ASSERT_EQ(SampleData[i], 0x00) << i;  // drawn bytes converted
    for (int i = 1; i < 512; i += 2) ASSERT_EQ(SampleData[i], 0x80) << i;  // odd bytes untouched
    EXPECT_EQ(TraceBuffer[0], 100);
    EXPECT_EQ(TraceBuffer[510], 100);
    EXPECT_EQ(TraceBuffer[1], 0);
    EXPECT_EQ(fake_capture::QueueCalls(), 1);
}

TEST_F(Display, OscilloscopeFirstFrameErasesAlongTheTopEdge) {
    FillClient(kBlack);
    Frame();
    EXPECT_EQ(CountInRow(0, kWhite), Width());  // all-zero trace: white along y = 0
    EXPECT_EQ(CountInRow(1, kBlack), Width());
}

TEST_F(Display, OscilloscopeErasesThePreviousLine) {
    Frame();
    memset(SampleData, 0xA0, 512);  // +32: y = 132
    Frame();
    EXPECT_EQ(CountInRow(100, kWhite), Width());
    EXPECT_EQ(CountInRow(132, kBlue), Width());
    EXPECT_EQ(CountAll(kBlue), Width());
}

// The order of these calls is the contract: a polyline is its points in
// order, each pen is selected before the lines it draws, and the erase
// along the old trace comes before the new line.
TEST_F(Display, OscilloscopeCallsFollowTheBlock) {
    std::vector<std::string> lines = TracedFrame();
    // GetDC, white pen, move, 256 erase lines, blue pen, move, 256 lines, pen back, ReleaseDC.
    ASSERT_EQ(lines.size(), 1u + 1 + 1 + 256 + 1 + 1 + 256 + 1 + 1);
    EXPECT_EQ(lines[1], "SelectObject(hdc(window 1), pen(0xffffff)) = pen(default)");
    EXPECT_EQ(lines[2], "MoveToEx(hdc(window 1), 0, 0, NULL) = 1");
    EXPECT_EQ(lines[3], "LineTo(hdc(window 1), 0, 0) = 1");
    EXPECT_EQ(lines[258], "LineTo(hdc(window 1), 1020, 0) = 1");
    EXPECT_EQ(lines[259], "SelectObject(hdc(window 1), pen(0xff0000)) = pen(0xffffff)");
    EXPECT_EQ(lines[260], "MoveToEx(hdc(window 1), 0, 100, NULL) = 1");
    EXPECT_EQ(lines[261], "LineTo(hdc(window 1), 0, 100) = 1");
    EXPECT_EQ(lines[262], "LineTo(hdc(window 1), 4, 100) = 1");
    EXPECT_EQ(lines[516], "LineTo(hdc(window 1), 1020, 100) = 1");
    EXPECT_EQ(lines[517], "SelectObject(hdc(window 1), pen(default)) = pen(0xff0000)");
}

// A sample below -100 gives a negative y: the stroke runs up to the top
// edge and is clipped there, never down off the bottom.
TEST_F(Display, OscilloscopeDeepSampleIsClippedAtTheTop) {
    SampleData[20] = 0x00;  // -128: y = -28, drawn at x = 40
    Frame();
    EXPECT_EQ(TraceBuffer[20], -28);
    int top = 0;
    for (int x = 37; x <= 43; ++x) top += Px(x, 0) == kBlue;
    EXPECT_GE(top, 1);
    for (int x = 36; x <= 44; ++x) {
        for (int y = 101; y < Height(); ++y) ASSERT_EQ(Px(x, y), kWhite) << x << "," << y;
    }
    // The line comes back down to y = 100 between x = 40 and 44.
    EXPECT_EQ(Px(44, 100), kBlue);
}

TEST_F(StereoDisplay, LeftInBlueRightInRed) {
    for (int i = 0; i < 512; i += 2) SampleData[i] = 0x80 - 40;      // left at y = 60
    for (int i = 1; i < 512; i += 2) SampleData[i] = 0x80 + 40;      // right at y = 140
    Frame();
    EXPECT_EQ(CountInRow(60, kBlue), Width());
    EXPECT_EQ(CountInRow(140, kRed), Width());
    EXPECT_EQ(CountAll(kBlue) + CountAll(kRed), 2 * Width());
    for (int i = 512; i < 1024; ++i) ASSERT_EQ(SampleData[i], 0x80) << i;  // second half untouched
    EXPECT_EQ(TraceBuffer[1], 140);
    EXPECT_EQ(TraceBuffer[511], 140);
}

TEST_F(StereoDisplay, RightChannelStartsAtXZeroThenX6) {
    SampleData[1] = 0x80 + 20;  // first right point (0, 120)
    SampleData[3] = 0x80 + 60;  // second right point (6, 160), then back to (10, 100)
    Frame();
    EXPECT_EQ(Px(0, 120), kRed);
    EXPECT_EQ(Px(6, 160), kRed);
    for (int x : {2, 3, 4, 8, 9}) EXPECT_NE(Px(x, 160), kRed) << x;
    for (int y = 101; y < 120; ++y) EXPECT_NE(Px(0, y), kRed) << y;
}

TEST_F(StereoDisplay, ErasesEachChannelAlongItsOwnTrace) {
    for (int i = 0; i < 512; ++i) SampleData[i] = (i & 1) ? 0x80 + 40 : 0x80 - 40;
    Frame();
    memset(SampleData, 0x80, 1024);
    Frame();
    EXPECT_EQ(CountInRow(60, kWhite), Width());
    EXPECT_EQ(CountInRow(140, kWhite), Width());
    EXPECT_EQ(CountInRow(100, kRed), Width());  // red drawn last over the blue
}

// ---------------------------------------------------------------- spectrum

TEST_F(Display, SpectrumSilenceDrawsTwoPixelStubs) {
    DisplayMode = MODE_SPECTRUM;
    Frame();
    for (int x = 0; x < Width(); ++x) {
        int expected = (x % 2 == 0 && x < 512) ? 2 : 0;
        ASSERT_EQ(CountInColumn(x, kBlue), expected) << x;
        if (expected) {
            ASSERT_EQ(Px(x, 191), kBlue);
            ASSERT_EQ(Px(x, 192), kBlue);
        }
    }
    for (int i = 0; i < 256; ++i) ASSERT_EQ(TraceBuffer[i], 190);
}

// A loud block: bin 0 saturates at -128 and shows as a full bar up to the
// top edge; the stroke is clipped there instead of wrapping around.
TEST_F(Display, SpectrumLoudBinIsAFullBar) {
    DisplayMode = MODE_SPECTRUM;
    memset(SampleData, 0x00, 512);  // rectified to 127 everywhere
    Frame();
    EXPECT_EQ(TraceBuffer[0], 2 * -128 + 190);
    EXPECT_EQ(CountInColumn(0, kBlue), 193);  // y = 0 … 192
    EXPECT_EQ(CountInColumn(2, kBlue), 2);
    for (int y = 193; y < Height(); ++y) EXPECT_EQ(Px(0, y), kWhite);
}

TEST_F(Display, SpectrumErasesItsBarsButNotTheirFeet) {
    DisplayMode = MODE_SPECTRUM;
    memset(SampleData, 0x00, 512);
    Frame();
    memset(SampleData, 0x80, 512);
    Frame();
    EXPECT_EQ(CountInColumn(0, kBlue), 2);  // the full bar is gone, its foot stays
    EXPECT_EQ(Px(0, 191), kBlue);
    EXPECT_EQ(Px(0, 192), kBlue);
}

TEST_F(Display, SpectrumAfterOscilloscopeErasesAlongItsTrace) {
    Frame();  // oscilloscope: even entries 100, odd entries still 0
    DisplayMode = MODE_SPECTRUM;
    Frame();
    EXPECT_EQ(Px(0, 100), kBlue);   // entry 0 = 100: column 0 whitened 190…101, the end excluded
    EXPECT_EQ(Px(2, 100), kWhite);  // entry 1 = 0: column 2 whitened 1…190
    EXPECT_EQ(Px(1, 100), kBlue);   // odd columns are never erased by the spectrum
    EXPECT_EQ(Px(511 - 6, 100), kBlue);
}

// ---------------------------------------------------------------- arc meters

// Where segment j (0 = lower left) of an arc picture has its middle, in
// client coordinates of a meter copied to (left, 81).
POINT SegmentMiddle(int left, int j) {
    double a = (150.0 - 10.0 * j) * M_PI / 180.0;
    return POINT{left + (LONG)std::floor(99.5 + 88.0 * std::cos(a)), 81 + (LONG)std::floor(99.0 - 88.0 * std::sin(a))};
}

uint32_t SegmentColour(int j, bool lit) {
    if (j < 6) return lit ? 0x00ff00 : 0x008000;
    if (j < 10) return lit ? 0xffff00 : 0x808000;
    return lit ? 0xff0000 : 0x800000;
}

struct MeterCase {
    int peak;
    int lit;
};

void PrintTo(const MeterCase &c, std::ostream *os) { *os << "peak " << c.peak; }

class ArcMeters : public ::testing::TestWithParam<MeterCase>, public DisplayFixture {
protected:
    void SetUp() override { OpenDisplay(0); }
    void TearDown() override { CloseDisplay(); }
};

TEST_P(ArcMeters, LightOneSegmentPerTenLevels) {
    DisplayMode = MODE_FOLDING;
    SampleData[100] = ByteOfMagnitude(GetParam().peak);  // left channel
    Frame();
    for (int j = 0; j < 13; ++j) {
        POINT left = SegmentMiddle(30, j);
        POINT right = SegmentMiddle(282, j);
        EXPECT_EQ(Px(left.x, left.y), SegmentColour(j, j < GetParam().lit)) << "left segment " << j;
        EXPECT_EQ(Px(right.x, right.y), SegmentColour(j, false)) << "right segment " << j;
    }
}

INSTANTIATE_TEST_SUITE_P(Peaks, ArcMeters,
                         ::testing::Values(MeterCase{0, 0}, MeterCase{9, 0}, MeterCase{10, 1}, MeterCase{64, 6},
                                           MeterCase{127, 12}, MeterCase{128, 12}));

TEST_F(Display, ArcMetersLeaveTheRestOfTheWindowAlone) {
    DisplayMode = MODE_FOLDING;
    FillClient(kBlack);
    Frame();
    // The copies cover x 30…229 and 282…481, y 81…180; their pictures are
    // white around the arc.
    EXPECT_EQ(Px(29, 100), kBlack);
    EXPECT_EQ(Px(30, 81), kWhite);
    EXPECT_EQ(Px(229, 180), kWhite);
    EXPECT_EQ(Px(230, 100), kBlack);
    EXPECT_EQ(Px(281, 100), kBlack);
    EXPECT_EQ(Px(481, 180), kWhite);
    EXPECT_EQ(Px(482, 100), kBlack);
    EXPECT_EQ(Px(100, 80), kBlack);
    EXPECT_EQ(Px(100, 181), kBlack);
}

TEST_F(Display, ArcMeterCalls) {
    DisplayMode = MODE_FOLDING;
    SampleData[0] = ByteOfMagnitude(35);
    std::vector<std::string> expected = {
        "GetDC(hwnd(1)) = hdc(window 1)",
        "CreateCompatibleDC(hdc(window 1)) = hdc(memory 1)",
        "SelectObject(hdc(memory 1), bitmap(\"BITMAP_FOLD03\")) = bitmap(default)",
        "BitBlt(hdc(window 1), 30, 81, 200, 100, hdc(memory 1), 0, 0, SRCCOPY) = 1",
        "SelectObject(hdc(memory 1), bitmap(\"BITMAP_FOLD00\")) = bitmap(\"BITMAP_FOLD03\")",
        "BitBlt(hdc(window 1), 282, 81, 200, 100, hdc(memory 1), 0, 0, SRCCOPY) = 1",
        "SelectObject(hdc(memory 1), bitmap(default)) = bitmap(\"BITMAP_FOLD00\")",
        "DeleteDC(hdc(memory 1)) = 1",
        "ReleaseDC(hwnd(1), hdc(window 1)) = 1",
    };
    EXPECT_EQ(TracedFrame(), expected);
}

// ---------------------------------------------------------------- needle meters

struct NeedleCase {
    int left_peak;
    POINT left_end;   // where the needle ends (not drawn)
    POINT left_on;    // a pixel it passes through
};

void PrintTo(const NeedleCase &c, std::ostream *os) { *os << "left peak " << c.left_peak; }

class Needles : public ::testing::TestWithParam<NeedleCase>, public DisplayFixture {
protected:
    void SetUp() override { OpenDisplay(0); }
    void TearDown() override { CloseDisplay(); }
};

TEST_P(Needles, PointByThePeak) {
    const NeedleCase &c = GetParam();
    DisplayMode = MODE_STING;
    SampleData[0] = ByteOfMagnitude(c.left_peak);
    Frame();
    EXPECT_NE(Px(c.left_end.x, c.left_end.y), kBlue);
    EXPECT_EQ(Px(c.left_on.x, c.left_on.y), kBlue);
    EXPECT_EQ(Px(130, 180), kBlue);  // the pivot
    // The right channel is silent: its needle lies flat to the left.
    for (int x = 283; x <= 382; ++x) ASSERT_EQ(Px(x, 180), kBlue) << x;
    EXPECT_NE(Px(282, 180), kBlue);
    EXPECT_EQ(TraceBuffer[0], c.left_peak);
    EXPECT_EQ(TraceBuffer[1], 0);
}

INSTANTIATE_TEST_SUITE_P(Peaks, Needles,
                         ::testing::Values(NeedleCase{0, {30, 180}, {31, 180}},
                                           NeedleCase{64, {130, 80}, {130, 81}},
                                           NeedleCase{65, {130, 80}, {130, 120}},
                                           NeedleCase{128, {230, 176}, {229, 176}}));

TEST_F(Display, NeedleDialsWipeTheLastNeedles) {
    DisplayMode = MODE_STING;
    SampleData[0] = ByteOfMagnitude(64);
    Frame();
    SampleData[0] = 0x80;
    Frame();
    EXPECT_NE(Px(130, 100), kBlue);
    for (int x = 31; x <= 130; ++x) ASSERT_EQ(Px(x, 180), kBlue) << x;
}

TEST_F(Display, NeedleTableIsAHalfCircle) {
    EXPECT_EQ(NeedleTable[0].dx, -50);
    EXPECT_EQ(NeedleTable[0].dy, 0);
    EXPECT_EQ(NeedleTable[64].dx, 0);
    EXPECT_EQ(NeedleTable[64].dy, -50);
    EXPECT_EQ(NeedleTable[128].dx, 50);
    EXPECT_EQ(NeedleTable[128].dy, -2);
    for (int i = 0; i < 129; ++i) {
        double r = std::hypot(NeedleTable[i].dx, NeedleTable[i].dy);
        ASSERT_NEAR(r, 50.0, 1.5) << i;
        if (i > 0) {
            ASSERT_GE(NeedleTable[i].dx, NeedleTable[i - 1].dx) << i;  // sweeps left to right
        }
    }
}

// ---------------------------------------------------------------- LED bars

struct BarCase {
    int peak;
    int blocks;
};

void PrintTo(const BarCase &c, std::ostream *os) { *os << "peak " << c.peak; }

class Bars : public ::testing::TestWithParam<BarCase>, public DisplayFixture {
protected:
    void SetUp() override { OpenDisplay(0); }
    void TearDown() override { CloseDisplay(); }
};

uint32_t BlockColour(int k) { return k < 6 ? 0x00ff00 : k < 10 ? 0xefce10 : 0xff0000; }

TEST_P(Bars, LightOneBlockPerTenLevels) {
    DisplayMode = MODE_BAR;
    FillClient(kBlack);
    SampleData[2] = ByteOfMagnitude(GetParam().peak);
    SampleData[3] = ByteOfMagnitude(GetParam().peak);
    Frame();
    for (int bar = 0; bar < 2; ++bar) {
        int y = bar == 0 ? 40 : 140;
        for (int k = 0; k < 13; ++k) {
            int x = 34 + 34 * k;
            bool lit = k < GetParam().blocks;
            ASSERT_EQ(Px(x, y), lit ? BlockColour(k) : kWhite) << "bar " << bar << " block " << k;
            ASSERT_EQ(Px(x + 1, y + 1), lit ? kBlack : kWhite) << "bar " << bar << " block " << k;
            ASSERT_EQ(Px(x + 2, y + 2), lit ? BlockColour(k) : kWhite);
            // The copy is 32 rows; the picture only 20, the rest stays white.
            ASSERT_EQ(Px(x + 5, y + 25), kWhite);
        }
    }
    EXPECT_EQ(Px(0, 0), kWhite);  // the whole window was cleared
    EXPECT_EQ(Px(Width() - 1, Height() - 1), kWhite);
    if (GetParam().blocks == 13) {
        EXPECT_EQ(Px(475, 40), BlockColour(12));  // the last block ends at x = 475
        EXPECT_EQ(Px(476, 40), kWhite);
    }
}

INSTANTIATE_TEST_SUITE_P(Peaks, Bars,
                         ::testing::Values(BarCase{0, 0}, BarCase{1, 1}, BarCase{10, 1}, BarCase{11, 2},
                                           BarCase{60, 6}, BarCase{61, 7}, BarCase{100, 10}, BarCase{101, 11},
                                           BarCase{128, 13}));

// Which calls a bar frame makes: the clear, the three pictures loaded and
// deleted every frame, each group selected in turn on one off-screen
// surface and its own bitmap put back.  In what order the objects are made
// and deleted is free; where the blocks land, and that the clear comes
// first, the pixels of Bars above judge.
TEST_F(Display, BarCallsSelectEachGroupAndCleanUp) {
    DisplayMode = MODE_BAR;
    SampleData[0] = ByteOfMagnitude(15);
    std::vector<std::string> lines = TracedFrame();
    std::vector<std::string> expected = {
        "GetDC(hwnd(1)) = hdc(window 1)",
        "SelectObject(hdc(window 1), pen(0xffffff)) = pen(default)",
        "Rectangle(hdc(window 1), 0, 0, 512, 256) = 1",
        "SelectObject(hdc(window 1), pen(default)) = pen(0xffffff)",
        "LoadBitmapA(hinstance(1), \"BITMAP_BAR00\") = bitmap(\"BITMAP_BAR00\")",
        "LoadBitmapA(hinstance(1), \"BITMAP_BAR01\") = bitmap(\"BITMAP_BAR01\")",
        "LoadBitmapA(hinstance(1), \"BITMAP_BAR02\") = bitmap(\"BITMAP_BAR02\")",
        "CreateCompatibleDC(hdc(window 1)) = hdc(memory 1)",
        "SelectObject(hdc(memory 1), bitmap(\"BITMAP_BAR00\")) = bitmap(default)",
        "BitBlt(hdc(window 1), 34, 40, 34, 32, hdc(memory 1), 0, 0, SRCCOPY) = 1",
        "BitBlt(hdc(window 1), 68, 40, 34, 32, hdc(memory 1), 0, 0, SRCCOPY) = 1",
        "SelectObject(hdc(memory 1), bitmap(\"BITMAP_BAR01\")) = bitmap(\"BITMAP_BAR00\")",
        "SelectObject(hdc(memory 1), bitmap(\"BITMAP_BAR02\")) = bitmap(\"BITMAP_BAR01\")",
        "SelectObject(hdc(memory 1), bitmap(\"BITMAP_BAR00\")) = bitmap(\"BITMAP_BAR02\")",
        "SelectObject(hdc(memory 1), bitmap(\"BITMAP_BAR01\")) = bitmap(\"BITMAP_BAR00\")",
        "SelectObject(hdc(memory 1), bitmap(\"BITMAP_BAR02\")) = bitmap(\"BITMAP_BAR01\")",
        "SelectObject(hdc(memory 1), bitmap(default)) = bitmap(\"BITMAP_BAR02\")",
        "DeleteDC(hdc(memory 1)) = 1",
        "DeleteObject(bitmap(\"BITMAP_BAR00\")) = 1",
        "DeleteObject(bitmap(\"BITMAP_BAR01\")) = 1",
        "DeleteObject(bitmap(\"BITMAP_BAR02\")) = 1",
        "ReleaseDC(hwnd(1), hdc(window 1)) = 1",
    };
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

// ---------------------------------------------------------------- every mode

class EveryMode : public ::testing::TestWithParam<std::tuple<int, int>>, public DisplayFixture {
protected:
    void SetUp() override { OpenDisplay(std::get<1>(GetParam())); }
    void TearDown() override { CloseDisplay(); }
};

// A frame leaves no GDI object behind and hands the window DC back with the
// pen it had.
TEST_P(EveryMode, FrameLeavesNothingBehind) {
    DisplayMode = (BYTE)std::get<0>(GetParam());
    for (int i = 0; i < 512; ++i) SampleData[i] = (BYTE)(i * 37);
    size_t before = winshim::gdi::LiveObjects();
    Frame();
    size_t allocations = HeapAllocations();
    Frame();
    EXPECT_EQ(HeapAllocations(), allocations) << "a frame allocated from the heap";
    EXPECT_EQ(winshim::gdi::LiveObjects(), before);

    HDC hdc = GetDC(MainWindow);
    fake_capture::MarkDone();
    Renderers[DisplayMode](hdc);
    EXPECT_EQ(SelectObject(hdc, GetStockObject(BLACK_PEN)), GetStockObject(BLACK_PEN));
    ReleaseDC(MainWindow, hdc);
    EXPECT_EQ(winshim::gdi::LiveObjects(), before);
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryMode,
                         ::testing::Combine(::testing::Values(MODE_OSCILLOSCOPE, MODE_SPECTRUM, MODE_FOLDING,
                                                              MODE_STING, MODE_BAR),
                                            ::testing::Values(0, 1)));

// The needle meter leaves its peaks in trace entries 0 and 1; the next
// oscilloscope frame erases along them and only ever paints white.
TEST_F(Display, TraceIsHandedFromOneModeToTheNext) {
    DisplayMode = MODE_STING;
    SampleData[0] = ByteOfMagnitude(50);
    Frame();
    EXPECT_EQ(TraceBuffer[0], 50);
    EXPECT_EQ(TraceBuffer[1], 0);
    DisplayMode = MODE_OSCILLOSCOPE;
    memset(SampleData, 0x80, 512);
    FillClient(kBlack);
    Frame();
    // The erase runs from (0, 50) to (4, 0), then along the top edge.
    EXPECT_EQ(Px(0, 50), kWhite);
    EXPECT_EQ(Px(2, 25), kWhite);
    EXPECT_EQ(Px(0, 51), kBlack);
    EXPECT_EQ(CountInRow(0, kWhite), Width() - 4);
    EXPECT_EQ(CountAll(kWhite) + CountAll(kBlue) + CountAll(kBlack), Width() * Height());
}

// Pictures that failed to load are left out; the frame still completes.
TEST_F(Display, MissingPicturesAreLeftOut) {
    DeleteFoldBitmaps();
    winshim::faults::Configure({winshim::faults::Rule{"LoadBitmapA", 1, false, true, 0}});
    for (int mode : {MODE_FOLDING, MODE_STING, MODE_BAR}) {
        DisplayMode = (BYTE)mode;
        Frame();
    }
    winshim::faults::Configure({});
    EXPECT_EQ(fake_capture::QueueCalls(), 3);
    EXPECT_EQ(winshim::gdi::LiveObjects(), baseline_objects_ - FOLD_PICTURES);
}

// Each mode has its item in the Mode menu, at its own place, with its own
// command: the resource file's order is the modes' order.
TEST_F(Display, TheModeMenuHoldsEachModeInItsPlace) {
    HMENU bar = winshim::user::LoadMenuInternal("MENU_BAR");
    ASSERT_NE(bar, nullptr);
    const winshim::user::Menu *menu = winshim::user::MenuFromHandle(bar);
    ASSERT_NE(menu, nullptr);
    const winshim::user::Menu *modes = nullptr;
    for (const winshim::user::MenuItem &item : menu->items) {
        if (item.text == "&Mode") modes = winshim::user::MenuFromHandle(item.popup);
    }
    ASSERT_NE(modes, nullptr);
    ASSERT_EQ(modes->items.size(), static_cast<size_t>(MODE_COUNT));
    for (int mode = 0; mode < MODE_COUNT; ++mode) {
        EXPECT_EQ(modes->items[mode].id, static_cast<UINT>(IDM_OSCILLOSCOPE + mode)) << modes->items[mode].text;
        EXPECT_NE(Renderers[mode], nullptr);
    }
    EXPECT_TRUE(winshim::user::DestroyMenuInternal(bar));
}

}  // namespace
