// The checked-in artwork in res/: read back with a reader of our own and
// checked against what each picture has to show.  (That the files are what
// korvane-artgen draws is checked by the artwork_matches_generator test.)

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Reading the files.

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &) const = default;
    // std::set<Rgb> in the dial, bar and icon tests needs this ordering; it compares r, then g,
    // then b.
    auto operator<=>(const Rgb &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed colour comparison prints as
// (0,128,0) rather than as raw bytes.
void PrintTo(const Rgb &c, std::ostream *os) { *os << "(" << c.r << "," << c.g << "," << c.b << ")"; }

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kGrey{128, 128, 128};
constexpr Rgb kLightGrey{192, 192, 192};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kYellow{255, 255, 0};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kDarkGreen{0, 128, 0};
constexpr Rgb kDarkYellow{128, 128, 0};
constexpr Rgb kDarkRed{128, 0, 0};
constexpr Rgb kGold{239, 206, 16};

// A decoded image: one palette index per pixel, row by row from the top, whatever order the file
// stores its rows in.
struct Picture {
    int width = 0, height = 0;
    std::array<Rgb, 16> palette{};
    std::vector<uint8_t> index;  // row 0 at the top
    // Stays empty for a picture from ReadBmp, so shows() throws std::out_of_range there.
    std::vector<bool> opaque;    // icons only

    // Both lookups are bounds-checked, but on the combined offset only: x must stay below width,
    // as at(width, 0) would read the first pixel of row 1.
    Rgb at(int x, int y) const { return palette.at(index.at(static_cast<size_t>(y * width + x))); }
    bool shows(int x, int y) const { return opaque.at(static_cast<size_t>(y * width + x)); }
};

std::vector<uint8_t> ReadBytes(const std::string &name) {
    const std::string path = std::string(KORVANE_RES_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    // istreambuf_iterator takes the raw bytes; a formatted istream_iterator would skip those that
    // look like white space.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Bytes {
    // A reference, not a copy: the vector has to outlive the Bytes that reads it.
    const std::vector<uint8_t> &data;
    uint32_t u8(size_t at) const {
        // The wider reads are all built from u8, so this one check covers them, and a truncated
        // file ends the test with an exception instead of a read past the end.
        if (at >= data.size()) throw std::runtime_error("file too short");
        return data[at];
    }
    // Little-endian, low byte first: the bytes 28 00 read as 0x28 = 40. The shift binds tighter
    // than the |.
    uint32_t u16(size_t at) const { return u8(at) | u8(at + 1) << 8; }
    uint32_t u32(size_t at) const { return u16(at) | u16(at + 2) << 16; }
    // Signed, because a DIB height may be negative to mark top-down rows; ReadBmp relies on this
    // to reject such a file.
    int32_t i32(size_t at) const { return static_cast<int32_t>(u32(at)); }
};

constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kPaletteSize = 16 * 4;

// Bytes per stored row, padded to a multiple of four. A meter row takes (200 * 4 + 31) / 32 * 4 =
// 100 bytes, a bar row (34 * 4 + 31) / 32 * 4 = 20, of which 17 hold pixels.
size_t Stride(int width, int bits) { return (static_cast<size_t>(width) * static_cast<size_t>(bits) + 31) / 32 * 4; }

// A BITMAPINFOHEADER for 4-bit BI_RGB bits at `at`, its palette after it;
// returns the picture with `rows` rows read from `bits` (bottom-up).
Picture ReadDib(const Bytes &b, size_t at, int rows, size_t bits) {
    Picture p;
    // EXPECT rather than ASSERT here and in the two readers below: ASSERT returns without a value,
    // which a function returning Picture cannot do. Reading therefore goes on after a mismatch.
    EXPECT_EQ(b.u32(at), kInfoHeaderSize);
    p.width = b.i32(at + 4);
    // Taken from the caller and not from the header, since an icon's header holds twice the number
    // of picture rows.
    p.height = rows;
    EXPECT_EQ(b.u16(at + 12), 1u) << "planes";
    EXPECT_EQ(b.u16(at + 14), 4u) << "bits per pixel";
    EXPECT_EQ(b.u32(at + 16), 0u) << "compression";
    // Zero means the full palette for the bit depth, which is 16 colours at 4 bits, so both values
    // describe the same table.
    const uint32_t used = b.u32(at + 32);
    EXPECT_TRUE(used == 0 || used == 16) << "colours used " << used;
    for (size_t i = 0; i < 16; ++i) {
        const size_t q = at + kInfoHeaderSize + 4 * i;
        // Entries are stored blue, green, red, reserved, hence the reversed offsets; the fourth
        // byte is not looked at.
        p.palette[i] = {static_cast<int>(b.u8(q + 2)), static_cast<int>(b.u8(q + 1)), static_cast<int>(b.u8(q))};
    }
    const size_t stride = Stride(p.width, 4);
    p.index.resize(static_cast<size_t>(p.width * p.height));
    for (int y = 0; y < rows; ++y) {
        // Turns the bottom-up file into top-down rows: in a 100-row picture y = 0 comes from
        // stored row 99, and y = 99 from stored row 0.
        const size_t row = bits + static_cast<size_t>(rows - 1 - y) * stride;
        for (int x = 0; x < p.width; ++x) {
            const uint32_t byte = b.u8(row + static_cast<size_t>(x / 2));
            // Two pixels share a byte, the left one in the high half: 0x2A gives index 2 at an
            // even x and 10 at the odd x after it.
            p.index[static_cast<size_t>(y * p.width + x)] = static_cast<uint8_t>(x % 2 == 0 ? byte >> 4 : byte & 15);
        }
    }
    return p;
}

Picture ReadBmp(const std::string &name) {
    const std::vector<uint8_t> data = ReadBytes(name);
    const Bytes b{data};
    EXPECT_EQ(b.u8(0), 'B');
    EXPECT_EQ(b.u8(1), 'M');
    EXPECT_EQ(b.u32(2), data.size()) << "file size field";
    const uint32_t bits = b.u32(10);
    // 14 bytes of file header, 40 of info header and 64 of palette: the pixels have to start at
    // byte 118, with no gap.
    EXPECT_EQ(bits, 14 + kInfoHeaderSize + kPaletteSize);
    // Offset 22 is the height field, 8 bytes into the info header that starts at 14.
    const int height = b.i32(22);
    EXPECT_GT(height, 0) << "rows are stored bottom-up";
    const Picture p = ReadDib(b, 14, height, bits);
    // No bytes may follow the last row. A 34 by 20 bar is 118 + 20 * 20 = 518 bytes.
    EXPECT_EQ(data.size(), bits + Stride(p.width, 4) * static_cast<size_t>(height));
    return p;
}

Picture ReadIco(const std::string &name) {
    const std::vector<uint8_t> data = ReadBytes(name);
    const Bytes b{data};
    EXPECT_EQ(b.u16(0), 0u);
    EXPECT_EQ(b.u16(2), 1u) << "an icon";
    EXPECT_EQ(b.u16(4), 1u) << "one image";
    // The 6-byte icon directory comes first, then the single 16-byte entry, whose width and height
    // are one byte each.
    const uint32_t w = b.u8(6), h = b.u8(7);
    EXPECT_EQ(b.u8(8), 16u) << "colour count";
    EXPECT_EQ(b.u16(12), 4u) << "bits per pixel";
    const uint32_t size = b.u32(14), offset = b.u32(18);
    EXPECT_EQ(offset + size, data.size());
    EXPECT_EQ(b.i32(offset + 4), static_cast<int32_t>(w));
    // ReadDib does not check the height, so the doubled value is checked here and the plain h
    // passed on as the row count.
    EXPECT_EQ(b.i32(offset + 8), static_cast<int32_t>(2 * h)) << "height counts colour bits and mask";
    const size_t bits = offset + kInfoHeaderSize + kPaletteSize;
    // For 32 by 32 the colour bits take 16 * 32 = 512 bytes and the mask 4 * 32 = 128, so the
    // image is 40 + 64 + 512 + 128 = 744 bytes in all.
    const size_t mask = bits + Stride(static_cast<int>(w), 4) * h;
    EXPECT_EQ(mask + Stride(static_cast<int>(w), 1) * h, data.size()) << "AND mask follows the colour bits";
    Picture p = ReadDib(b, offset, static_cast<int>(h), bits);
    p.opaque.resize(w * h);
    const size_t mask_stride = Stride(static_cast<int>(w), 1);
    // The mask is bottom-up like the colour bits, one bit per pixel with the leftmost in the top
    // bit: x = 9 is byte 1, shifted right by 6. A set bit means transparent, hence the negation.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p.opaque[y * w + x] = !((b.u8(mask + (h - 1 - y) * mask_stride + x / 8) >> (7 - x % 8)) & 1);
    return p;
}

// ---------------------------------------------------------------------------
// The arc meter.  Pixel centres are at whole coordinates; the arc is centred
// on the middle of the bottom row.

constexpr int kMeterWidth = 200, kMeterHeight = 100;
// Halfway between columns 99 and 100, so that columns 0 and 199 lie equally far from the centre.
constexpr double kCentreX = 99.5, kCentreY = 99.0;
constexpr int kSegments = 13;
constexpr double kFirstAngle = 150.0, kPitch = 10.0;  // degrees, lower left first
constexpr double kMidRadius = 88.0;                  // between the inner and outer edges
constexpr double kClearRadius = 72.0;                // well inside the inner edge
// First and last columns and rows holding arc pixels, inclusive. 12 + 187 = 199 agrees with the
// mirror symmetry tested below.
constexpr int kArcLeft = 12, kArcRight = 187, kArcTop = 1, kArcBottom = 63;

// Angles fall as n rises, so segments run left to right: 1 is at 150 degrees, 7 at 90 (straight
// up) and 13 at 30.
double SegmentAngle(int n) { return kFirstAngle - kPitch * (n - 1); }  // n from 1

double Degrees(int x, int y) {
    // Rows count downwards, so y is subtracted from the centre to make angles grow anticlockwise
    // from the right, as AtPolar assumes.
    return std::atan2(kCentreY - y, x - kCentreX) * 180.0 / std::numbers::pi;
}

double Radius(int x, int y) { return std::hypot(x - kCentreX, kCentreY - y); }

struct Point {
    int x, y;
};

// The inverse of Degrees and Radius, rounded to the nearest pixel: segment 7 at 90 degrees and
// radius 88 gives (100, 11).
Point AtPolar(double degrees, double radius) {
    const double a = degrees * std::numbers::pi / 180.0;
    return {static_cast<int>(std::lround(kCentreX + radius * std::cos(a))),
            static_cast<int>(std::lround(kCentreY - radius * std::sin(a)))};
}

// Six green segments, four yellow, three red, lit from the left. With lit = 8, segment 8 is bright
// yellow and 9 dark yellow.
Rgb SegmentColour(int n, int lit) {
    const bool on = n <= lit;
    if (n <= 6) return on ? kGreen : kDarkGreen;
    if (n <= 10) return on ? kYellow : kDarkYellow;
    return on ? kRed : kDarkRed;
}

std::string FoldName(int k) { return (k < 10 ? "fold0" : "fold") + std::to_string(k) + ".bmp"; }

class FoldPicture : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        picture_ = ReadBmp(FoldName(GetParam()));
        // A fatal failure in SetUp keeps the test body from running, so the loops there can rely
        // on the full meter size.
        ASSERT_EQ(picture_.width, kMeterWidth);
        ASSERT_EQ(picture_.height, kMeterHeight);
    }
    Picture picture_;
};

TEST_P(FoldPicture, EachSegmentIsLitOrDarkAtItsCentre) {
    for (int n = 1; n <= kSegments; ++n) {
        const Point c = AtPolar(SegmentAngle(n), kMidRadius);
        EXPECT_EQ(picture_.at(c.x, c.y), SegmentColour(n, GetParam())) << "segment " << n;
    }
}

TEST_P(FoldPicture, SegmentsAreSeparatedByGaps) {
    for (int n = 1; n < kSegments; ++n) {
        // Half a pitch past the segment's centre is the middle of the gap: 145 degrees after
        // segment 1. The last segment has no gap after it, so the loop stops at 12.
        const Point c = AtPolar(SegmentAngle(n) - kPitch / 2, kMidRadius);
        EXPECT_EQ(picture_.at(c.x, c.y), kWhite) << "between segments " << n << " and " << n + 1;
    }
}

TEST_P(FoldPicture, EveryDrawnPixelHasTheColourOfTheNearestSegment) {
    for (int y = 0; y < kMeterHeight; ++y) {
        for (int x = 0; x < kMeterWidth; ++x) {
            if (picture_.at(x, y) == kWhite) continue;
            // Rounds the angle to the closest segment centre: 143 degrees gives (150 - 143) / 10 =
            // 0.7, rounded to 1, so n = 2.
            const int n = 1 + static_cast<int>(std::lround((kFirstAngle - Degrees(x, y)) / kPitch));
            // SegmentColour accepts any n, so stray pixels must be caught here: one at 156 degrees
            // would give n = 0 and pass for a green segment.
            ASSERT_GE(n, 1) << x << "," << y;
            ASSERT_LE(n, kSegments) << x << "," << y;
            EXPECT_EQ(picture_.at(x, y), SegmentColour(n, GetParam())) << x << "," << y;
        }
    }
}

TEST_P(FoldPicture, BackgroundIsWhiteAroundAndBelowTheArc) {
    for (const Point corner : {Point{0, 0}, Point{199, 0}, Point{0, 99}, Point{199, 99}})
        EXPECT_EQ(picture_.at(corner.x, corner.y), kWhite) << corner.x << "," << corner.y;
    for (int y = 0; y < kMeterHeight; ++y) {
        for (int x = 0; x < kMeterWidth; ++x) {
            // Leaves the ring between the clear radius and the arc's inner edge untested, so the
            // exact edge is not pinned here.
            if (y > kArcBottom || Radius(x, y) < kClearRadius) {
                ASSERT_EQ(picture_.at(x, y), kWhite) << x << "," << y;
            }
        }
    }
}

TEST_P(FoldPicture, ArcFillsExactlyItsBox) {
    // Starts inverted, so the first drawn pixel sets all four; an entirely white picture leaves
    // right and bottom at -1 and fails.
    int left = kMeterWidth, right = -1, top = kMeterHeight, bottom = -1;
    for (int y = 0; y < kMeterHeight; ++y) {
        for (int x = 0; x < kMeterWidth; ++x) {
            if (picture_.at(x, y) == kWhite) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    EXPECT_EQ(left, kArcLeft);
    EXPECT_EQ(right, kArcRight);
    EXPECT_EQ(top, kArcTop);
    EXPECT_EQ(bottom, kArcBottom);
}

TEST_P(FoldPicture, ArcShapeIsMirrorSymmetric) {
    // Compares only drawn against white, since the colours themselves differ from left to right.
    // Half the columns suffice, each paired with 199 - x.
    for (int y = 0; y < kMeterHeight; ++y)
        for (int x = 0; x < kMeterWidth / 2; ++x)
            ASSERT_EQ(picture_.at(x, y) == kWhite, picture_.at(kMeterWidth - 1 - x, y) == kWhite) << x << "," << y;
}

// Range leaves out its end, hence the + 1: the parameter runs from 0 to 13 and is both the file
// number and the count of lit segments.
INSTANTIATE_TEST_SUITE_P(LitCounts, FoldPicture, ::testing::Range(0, kSegments + 1),
                         [](const ::testing::TestParamInfo<int> &info) { return "lit" + std::to_string(info.param); });

// ---------------------------------------------------------------------------
// The needle dial: the fully lit arc, plus optional dark marks.

constexpr double kPivotMarkRadius = 8.0;

TEST(NeedleDial, SegmentsAreThoseOfTheFullyLitMeter) {
    const Picture dial = ReadBmp("sting00.bmp");
    const Picture full = ReadBmp(FoldName(kSegments));
    ASSERT_EQ(dial.width, kMeterWidth);
    ASSERT_EQ(dial.height, kMeterHeight);
    const std::set<Rgb> marks{kWhite, kBlack, kGrey, kLightGrey};
    for (int y = 0; y < kMeterHeight; ++y) {
        for (int x = 0; x < kMeterWidth; ++x) {
            const Rgb segment = full.at(x, y), got = dial.at(x, y);
            // Segment pixels must match exactly; only where the full meter is white may the dial
            // add a mark, in one of four neutral colours.
            if (segment != kWhite)
                ASSERT_EQ(got, segment) << x << "," << y;
            else
                ASSERT_TRUE(marks.count(got)) << x << "," << y;
        }
    }
}

TEST(NeedleDial, BelowTheArcOnlyThePivotMark) {
    const Picture dial = ReadBmp("sting00.bmp");
    for (int y = kArcBottom + 1; y < kMeterHeight; ++y)
        for (int x = 0; x < kMeterWidth; ++x)
            if (Radius(x, y) > kPivotMarkRadius) {
                ASSERT_EQ(dial.at(x, y), kWhite) << x << "," << y;
            }
}

// ---------------------------------------------------------------------------
// The bar blocks: a one pixel frame and a grid of dots, on black.

constexpr int kBarWidth = 34, kBarHeight = 20;

struct Bar {
    const char *file;
    Rgb colour;
};

void PrintTo(const Bar &c, std::ostream *os) { *os << c.file; }

const Bar kBars[] = {{"bar00.bmp", kGreen}, {"bar01.bmp", kGold}, {"bar02.bmp", kRed}};

struct BarPoint {
    int x, y;
    bool lit;
};

void PrintTo(const BarPoint &c, std::ostream *os) {
    *os << "(" << c.x << ", " << c.y << ") " << (c.lit ? "lit" : "dark");
}

// Points picked by hand, independent of the formula in BarBlock, so that a mistake in either one
// shows up against the other.
const BarPoint kBarPoints[] = {
    // the frame
    {0, 0, true}, {33, 0, true}, {0, 19, true}, {33, 19, true},
    {17, 0, true}, {0, 10, true}, {33, 9, true}, {16, 19, true},
    // the dot grid's corners and middle
    {2, 2, true}, {32, 2, true}, {2, 18, true}, {32, 18, true}, {16, 10, true}, {20, 4, true},
    // between and around the dots
    {1, 1, false}, {1, 2, false}, {2, 1, false}, {3, 2, false}, {2, 3, false}, {3, 3, false},
    {32, 1, false}, {32, 17, false}, {31, 18, false}, {1, 18, false}, {17, 10, false}, {16, 11, false},
};

// Each bar is combined with each point: 3 * 26 = 78 tests, every one reading its file anew.
class BarPixel : public ::testing::TestWithParam<std::tuple<Bar, BarPoint>> {};

TEST_P(BarPixel, HasTheBlockColourOrBlack) {
    const auto &[bar, point] = GetParam();
    const Picture p = ReadBmp(bar.file);
    ASSERT_EQ(p.width, kBarWidth);
    ASSERT_EQ(p.height, kBarHeight);
    EXPECT_EQ(p.at(point.x, point.y), point.lit ? bar.colour : kBlack);
}

// Drops the extension, because GoogleTest allows only letters, digits and underscores in a
// parameter name: bar00.bmp becomes bar00.
std::string BarName(const Bar &bar) { return std::string(bar.file).substr(0, std::string(bar.file).find('.')); }

// Gives names such as bar01_x16_y10. They must be unique, so a coordinate pair may appear only
// once in kBarPoints.
std::string BarPointName(const ::testing::TestParamInfo<std::tuple<Bar, BarPoint>> &info) {
    const Bar &bar = std::get<0>(info.param);
    const BarPoint &point = std::get<1>(info.param);
    return BarName(bar) + "_x" + std::to_string(point.x) + "_y" + std::to_string(point.y);
}

INSTANTIATE_TEST_SUITE_P(Points, BarPixel,
                         ::testing::Combine(::testing::ValuesIn(kBars), ::testing::ValuesIn(kBarPoints)),
                         BarPointName);

class BarBlock : public ::testing::TestWithParam<Bar> {};

TEST_P(BarBlock, IsFrameAndDotsOnBlackInTwoColours) {
    const Picture p = ReadBmp(GetParam().file);
    ASSERT_EQ(p.width, kBarWidth);
    ASSERT_EQ(p.height, kBarHeight);
    std::set<Rgb> used;
    for (int y = 0; y < kBarHeight; ++y) {
        for (int x = 0; x < kBarWidth; ++x) {
            const bool frame = x == 0 || y == 0 || x == kBarWidth - 1 || y == kBarHeight - 1;
            // Even coordinates only, 16 by 9 dots. The grid is not centred: the dots at x = 32 and
            // y = 18 touch the frame, while column 1 and row 1 stay black between dots and frame.
            const bool dot = x % 2 == 0 && y % 2 == 0 && x >= 2 && x <= 32 && y >= 2 && y <= 18;
            EXPECT_EQ(p.at(x, y), frame || dot ? GetParam().colour : kBlack) << x << "," << y;
            used.insert(p.at(x, y));
        }
    }
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(used, (std::set<Rgb>{kBlack, GetParam().colour}));
}

INSTANTIATE_TEST_SUITE_P(Blocks, BarBlock, ::testing::ValuesIn(kBars),
                         [](const ::testing::TestParamInfo<Bar> &info) { return BarName(info.param); });

// ---------------------------------------------------------------------------
// The icon.

TEST(ProgramIcon, IsA32By32SixteenColourImageWithAMask) {
    const Picture icon = ReadIco("korvane.ico");
    ASSERT_EQ(icon.width, 32);
    ASSERT_EQ(icon.height, 32);
    int shown = 0;
    std::set<Rgb> colours;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (icon.shows(x, y)) {
                ++shown;
                // Only colours of visible pixels are collected, so one that merely sits in the
                // palette does not count below.
                colours.insert(icon.at(x, y));
            } else {
                // Compares the index and not the colour, so another palette entry of the same
                // colour would fail. Classic icon drawing XORs the colour bits even where the mask
                // is transparent.
                EXPECT_EQ(icon.index[static_cast<size_t>(y * 32 + x)], 0) << "transparent pixels use colour 0";
            }
        }
    }
    EXPECT_FALSE(icon.shows(0, 0)) << "transparent outside the picture";
    EXPECT_TRUE(icon.shows(16, 16));
    // Bounds the visible area between half of the 1024 pixels and all of them, so an empty or
    // inverted mask fails.
    EXPECT_GT(shown, 32 * 32 / 2);
    EXPECT_LT(shown, 32 * 32);
    // A blue trace and a green-to-red meter.
    for (const Rgb c : {kBlue, kGreen, kYellow, kRed}) EXPECT_TRUE(colours.count(c)) << ::testing::PrintToString(c);
}

}  // namespace
