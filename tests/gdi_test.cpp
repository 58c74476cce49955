// winshim's GDI: lines against an independent reference rasteriser (clipped
// and not), rectangles and block copies against what they must show, DIB
// decoding of images built here, objects and DCs, the trace and injected
// failures.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/faults.h"
#include "core/trace.h"
#include "gdi/gdi.h"
#include "resources/resources.h"
#include "tests/support/reset.h"

using namespace winshim;

namespace {

// Pixels are stored as 0xRRGGBB, while a COLORREF keeps red in its low byte: RGB(255, 0, 0) is 255
// as a COLORREF and leaves kRed, 0xff0000, in a framebuffer. The tests find what was drawn by
// comparing with the fill, so kPaper must differ from the colours that they draw. Something
// painted in the fill colour itself would go unseen.
constexpr uint32_t kPaper = 0x123456;  // what a canvas starts as
constexpr uint32_t kRed = 0xff0000;
constexpr uint32_t kBlue = 0x0000ff;
constexpr uint32_t kWhite = 0xffffff;
constexpr uint32_t kBlack = 0x000000;

using Pixel = std::pair<int64_t, int64_t>;  // x, y
using Pixels = std::set<Pixel>;

// A framebuffer of the test's own, opened as a window's DC.  Rows carry a
// few pixels of padding past their end, which nothing may touch.
class Canvas {
public:
    // The surface is a view of memory that this object owns: it gets pixels_.data() and, in the
    // body, the address of drawn_. The stride is three more than the width, so a 16-pixel row
    // takes 19 entries, and a write past x = 15 lands in padding that Changed can report instead
    // of in the next row.
    Canvas(int width, int height, int window_id = 1, uint32_t fill = kPaper)
        : width_(width), height_(height), stride_(width + 3), fill_(fill),
          pixels_(static_cast<size_t>(width + 3) * static_cast<size_t>(height), fill),
          surface_{pixels_.data(), width, height, width + 3} {
        // The surface is handed over by address, so its drawn box is connected before the DC opens
        // on it. From then on the drawing calls report into drawn_ and Drawn reads it back.
        surface_.drawn = &drawn_;
        hdc_ = gdi::OpenWindowDC(&surface_, window_id);
    }
    // A copy's surface would still point at the first canvas's pixels and box, and both
    // destructors would close the same DC.
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;
    // The destructor's body runs before the members go, so the DC is closed while its surface and
    // pixels still exist. After a reset in the middle of a test the handle is stale, and
    // CloseWindowDC just returns 0 for it.
    ~Canvas() { gdi::CloseWindowDC(hdc_); }

    HDC hdc() const { return hdc_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // There is no bounds check. x may run up to stride_ - 1, which is how Changed reads the
    // padding, but y must be a row of the surface. The index is worked out in 64 bits, as callers
    // pass reference coordinates.
    uint32_t At(int64_t x, int64_t y) const { return pixels_[static_cast<size_t>(y * stride_ + x)]; }
    // This writes the framebuffer directly and not through the DC, so drawn_ stays as it was. A
    // test can prepare a picture this way without disturbing the box it checks later.
    void Put(int x, int y, uint32_t p) { pixels_[static_cast<size_t>(y) * stride_ + x] = p; }
    // Pixels and box are reset together, so that a loop of many draws can judge each one alone.
    // The DC's pen, brush and current point are not touched.
    void Clear() {
        std::fill(pixels_.begin(), pixels_.end(), fill_);
        drawn_ = RECT{};
    }
    // What the drawing noted as drawn (Surface::drawn) since the last Clear,
    // as left, top, right, bottom.
    std::array<LONG, 4> Drawn() const { return {drawn_.left, drawn_.top, drawn_.right, drawn_.bottom}; }

    // Every pixel that is no longer the fill, padding included (a changed
    // padding pixel shows as x >= width, never an expected pixel).
    Pixels Changed() const {
        // The scan runs to stride_, not width_. The result is an ordered set, so it compares equal
        // to an expected set whatever order the pixels were drawn in.
        Pixels out;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < stride_; ++x) {
                if (At(x, y) != fill_) out.insert({x, y});
            }
        }
        return out;
    }

private:
    // Members are initialised in the order they are declared, not in the order of the initialiser
    // list. pixels_ has to stay above surface_, whose initialiser takes pixels_.data().
    int width_, height_, stride_;
    uint32_t fill_;
    std::vector<uint32_t> pixels_;
    RECT drawn_{};
    gdi::Surface surface_;
    HDC hdc_;
};

// The smallest box holding the pixels, as Canvas::Drawn gives it; all zero
// for none.
std::array<LONG, 4> BoxOf(const Pixels &pixels) {
    // Without this return an empty set would give the inverted starting box below. All zero is
    // also what Canvas::Drawn gives after Clear when nothing has been noted.
    if (pixels.empty()) return {0, 0, 0, 0};
    // The box starts inside out, so the first pixel sets all four sides. Right and bottom are
    // exclusive, hence the + 1 in the loop: pixels (5, 3) and (7, 4) give {5, 3, 8, 5}.
    std::array<LONG, 4> box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (const Pixel &p : pixels) {
        box[0] = std::min<LONG>(box[0], static_cast<LONG>(p.first));
        box[1] = std::min<LONG>(box[1], static_cast<LONG>(p.second));
        box[2] = std::max<LONG>(box[2], static_cast<LONG>(p.first) + 1);
        box[3] = std::max<LONG>(box[3], static_cast<LONG>(p.second) + 1);
    }
    return box;
}

// Whether the box noted as drawn holds every pixel changed.
bool Holds(const std::array<LONG, 4> &drawn, const Pixels &pixels) {
    // The right and bottom sides are exclusive, as in BoxOf. The box may be larger than the pixels
    // need, and an empty set fits in any box. Lines are held to this looser rule, while the
    // rectangle and block copy tests want the box equal to BoxOf.
    for (const Pixel &p : pixels) {
        if (p.first < drawn[0] || p.first >= drawn[2] || p.second < drawn[1] || p.second >= drawn[3]) return false;
    }
    return true;
}

// The state behind the API is shared by the whole process, so it is reset on both sides of a test.
// Tests count on that: they expect memory DC labels to start at 1, and several end with a trace
// mask set or with objects undeleted. Canvases are locals of the test body, so they are gone
// before TearDown runs.
class Gdi : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() { testing_reset::ResetAllForTests(); }
};

// The parameter comes from WithParamInterface and not from TestWithParam, because the latter
// derives from ::testing::Test itself and would give the fixture a second Test base beside the one
// in Gdi.
template <class P>
class GdiP : public Gdi, public ::testing::WithParamInterface<P> {};

template <class P>
std::string CaseName(const ::testing::TestParamInfo<P> &info) {
    // GoogleTest puts this into the test's full name, so a case name has to be unique within its
    // suite and made of letters, digits and underscores only.
    return info.param.name;
}

// A case prints as its name in test listings.
template <class P>
    requires requires(const P &p) { p.name; }
// GoogleTest finds this by argument-dependent lookup, since the case types live in the same
// namespace. The constraint keeps it off types without a name member.
void PrintTo(const P &p, std::ostream *os) {
    *os << p.name;
}

// ------------------------------------------------------------ reference lines

// The line rule written straight from its statement, not as stepping: step
// i (0 <= i < n) along the longer axis (x when both are as long) has the
// other coordinate moved i * m / n towards the end, rounded to the nearest
// pixel, exact halves going to the smaller coordinate; the end point is
// not drawn.
struct RefLine {
    // True when |dx| >= |dy|, so a perfect diagonal counts as x-major.
    bool x_major;
    // n is the number of steps along the longer axis and also the number of pixels, as the end is
    // left out. m is the distance along the other axis. Both are absolute values with m <= n, and
    // n is 0 just for a line of no length.
    int64_t n, m;
    int major_sign, minor_sign;
    int64_t major0, minor0;
};

// The differences are taken in 64 bits, because INT_MAX - INT_MIN is 4294967295 and does not fit
// an int. As an example, (4, 9) to (2, 4) has dx = -2 and dy = -5, so it is y-major with n = 5, m
// = 2, both signs -1, major0 = 9 and minor0 = 4.
RefLine MakeRef(Pixel a, Pixel b) {
    int64_t dx = b.first - a.first, dy = b.second - a.second;
    RefLine l{};
    l.x_major = std::llabs(dx) >= std::llabs(dy);
    int64_t dmaj = l.x_major ? dx : dy, dmin = l.x_major ? dy : dx;
    l.n = std::llabs(dmaj);
    l.m = std::llabs(dmin);
    // A distance of zero gets the sign +1. This has no effect on the pixels, since the offset it
    // multiplies is then zero as well.
    l.major_sign = dmaj < 0 ? -1 : 1;
    l.minor_sign = dmin < 0 ? -1 : 1;
    l.major0 = l.x_major ? a.first : a.second;
    l.minor0 = l.x_major ? a.second : a.first;
    return l;
}

// Needs 0 <= i < n, which also rules out dividing by zero. With the line (4, 9) to (2, 4), step 4
// has p = 8, so q = 1 with rest 3; twice the rest is 6, more than 5, so k = 2 and the pixel is (2,
// 5).
Pixel RefPixel(const RefLine &l, int64_t i) {
    // i and m can both be close to 2^32 for lines across the whole int range, and their product
    // then exceeds a signed 64-bit integer.
    __int128 p = static_cast<__int128>(i) * l.m;
    int64_t q = static_cast<int64_t>(p / l.n);
    __int128 twice_rest = 2 * (p % l.n);
    int64_t k = q;
    if (twice_rest > l.n) k = q + 1;
    // k counts away from the start, so the smaller coordinate means rounding down on a rising
    // minor axis and up on a falling one. From (0, 0) to (2, 1), step 1 gives k = 0 and pixel (1,
    // 0); drawn back from (2, 1), step 1 gives k = 1 and again (1, 0). This is what makes a line
    // and its reverse agree.
    if (twice_rest == l.n) k = l.minor_sign > 0 ? q : q + 1;  // a half: the smaller coordinate
    int64_t major = l.major0 + l.major_sign * i;
    int64_t minor = l.minor0 + l.minor_sign * k;
    return l.x_major ? Pixel{major, minor} : Pixel{minor, major};
}

// The whole unclipped line, as if on an unbounded canvas.
std::vector<Pixel> ReferenceLine(Pixel a, Pixel b) {
    // Time and memory grow with the line's length, so this suits end points a few thousand pixels
    // apart at most. A zero-length line has n = 0, and RefPixel is never called for it.
    RefLine l = MakeRef(a, b);
    std::vector<Pixel> out;
    for (int64_t i = 0; i < l.n; ++i) out.push_back(RefPixel(l, i));
    return out;
}

// Keeps the pixels with 0 <= x < w and 0 <= y < h. Cropping happens after the pixels are worked
// out, so clipping must not shift the rounding of the part that remains visible.
Pixels Crop(const std::vector<Pixel> &line, int w, int h) {
    Pixels out;
    for (const Pixel &p : line) {
        if (p.first >= 0 && p.first < w && p.second >= 0 && p.second < h) out.insert(p);
    }
    return out;
}

// For lines too long to walk: only the steps whose major coordinate is on
// the surface can put a pixel there, so only they are looked at.
Pixels ReferenceOnSurface(Pixel a, Pixel b, int w, int h) {
    RefLine l = MakeRef(a, b);
    Pixels out;
    // The loop goes over the columns of an x-major line or the rows of a y-major one, so the cost
    // depends on the surface and not on the line's length.
    int64_t size = l.x_major ? w : h;
    for (int64_t c = 0; c < size && l.n > 0; ++c) {
        // Solves major0 + major_sign * i = c for the step; multiplying by the sign equals dividing
        // by it, as it is 1 or -1. For (INT_MAX, 5) to (500, 5), column 505 is step 2147483142 of
        // 2147483147, while column 500 is step n itself, the end point that is not drawn. Columns
        // 501 to 505 remain.
        int64_t i = (c - l.major0) * l.major_sign;
        if (i < 0 || i >= l.n) continue;
        Pixel p = RefPixel(l, i);
        if (p.first >= 0 && p.first < w && p.second >= 0 && p.second < h) out.insert(p);
    }
    return out;
}

// Draws one line in red with the API.
void Draw(const Canvas &c, Pixel a, Pixel b) {
    // The coordinates are narrowed to int, so both points must lie in the int range. No pen is
    // selected here: the line takes the colour of whatever pen the DC holds, which ShortLines uses
    // to try several.
    MoveToEx(c.hdc(), static_cast<int>(a.first), static_cast<int>(a.second), nullptr);
    LineTo(c.hdc(), static_cast<int>(b.first), static_cast<int>(b.second));
}

std::string Describe(Pixel a, Pixel b) {
    return "(" + std::to_string(a.first) + ", " + std::to_string(a.second) + ") to (" + std::to_string(b.first) +
           ", " + std::to_string(b.second) + ")";
}

// Keeps a red pen selected for as long as the object lives. It has to be declared after its
// Canvas: locals are destroyed in reverse order, so the pen is then taken out while the DC is
// still open.
class RedPen {
public:
    explicit RedPen(HDC hdc) : hdc_(hdc), pen_(CreatePen(PS_SOLID, 1, RGB(255, 0, 0))) {
        old_ = SelectObject(hdc_, pen_);
    }
    ~RedPen() {
        // The old pen goes back first, because DeleteObject refuses a pen that is still selected
        // in a DC.
        SelectObject(hdc_, old_);
        DeleteObject(pen_);
    }

private:
    HDC hdc_;
    HPEN pen_;
    HGDIOBJ old_;
};

// ------------------------------------------------------------ lines by hand

struct LineCase {
    const char *name;
    // The first point is drawn and the second is not. Either may lie off the surface.
    Pixel from, to;
    std::vector<Pixel> pixels;  // worked out by hand
};

using Lines = GdiP<LineCase>;

// Three sources must agree here: the pixels listed by hand, what LineTo leaves, and the reference
// rasteriser cropped to the surface. The later line tests rely on the reference alone, so this is
// where it is tied to results that can be checked on paper.
TEST_P(Lines, DrawTheirPixelsLeavingOutTheEndAndMoveTheCurrentPoint) {
    const LineCase &c = GetParam();
    Canvas canvas(16, 12);
    RedPen pen(canvas.hdc());
    MoveToEx(canvas.hdc(), static_cast<int>(c.from.first), static_cast<int>(c.from.second), nullptr);
    EXPECT_TRUE(LineTo(canvas.hdc(), static_cast<int>(c.to.first), static_cast<int>(c.to.second)));
    Pixels expected(c.pixels.begin(), c.pixels.end());
    // The whole canvas is compared, so an extra pixel fails the test as surely as a missing one.
    // The colour is checked separately below, since Changed records positions only.
    EXPECT_EQ(canvas.Changed(), expected);
    for (const Pixel &p : c.pixels) EXPECT_EQ(canvas.At(p.first, p.second), kRed);
    POINT now{};
    // MoveToEx hands back the point it replaces, which is how the test reads the current point. It
    // must equal the line's end even when nothing was drawn, as for the zero-length line and the
    // one entirely off the surface.
    MoveToEx(canvas.hdc(), 0, 0, &now);
    EXPECT_EQ(now.x, c.to.first);
    EXPECT_EQ(now.y, c.to.second);
    // The reference agrees with the hand-worked pixels.
    EXPECT_EQ(Crop(ReferenceLine(c.from, c.to), 16, 12), expected);
}

// The minor coordinate can be followed by hand. Shallow, (0, 0) to (5, 2), has i * 2 / 5 = 0, 0.4,
// 0.8, 1.2, 1.6, which round to rows 0, 0, 1, 1, 2. HalvesGoUpRising, (0, 2) to (4, 0), reaches 2,
// 1.5, 1, 0.5, and the halves go to the smaller row, giving 2, 1, 1, 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Lines,
    ::testing::Values(
        LineCase{"RightAlongARow", {1, 2}, {5, 2}, {{1, 2}, {2, 2}, {3, 2}, {4, 2}}},
        LineCase{"LeftAlongARow", {5, 2}, {1, 2}, {{5, 2}, {4, 2}, {3, 2}, {2, 2}}},
        LineCase{"DownAColumn", {3, 1}, {3, 4}, {{3, 1}, {3, 2}, {3, 3}}},
        LineCase{"UpAColumn", {3, 4}, {3, 1}, {{3, 4}, {3, 3}, {3, 2}}},
        LineCase{"OneStep", {7, 7}, {8, 7}, {{7, 7}}},
        LineCase{"Diagonal", {0, 0}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}}},
        LineCase{"AntiDiagonal", {3, 0}, {0, 3}, {{3, 0}, {2, 1}, {1, 2}}},
        LineCase{"Shallow", {0, 0}, {5, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
        LineCase{"Steep", {0, 0}, {2, 5}, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}},
        LineCase{"SteepUpAndLeft", {4, 9}, {2, 4}, {{4, 9}, {4, 8}, {3, 7}, {3, 6}, {2, 5}}},
        LineCase{"HalfGoesUp", {0, 0}, {2, 1}, {{0, 0}, {1, 0}}},
        LineCase{"HalfGoesUpDrawnBack", {2, 1}, {0, 0}, {{2, 1}, {1, 0}}},
        LineCase{"HalvesGoUpFalling", {0, 0}, {4, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        LineCase{"HalvesGoUpRising", {0, 2}, {4, 0}, {{0, 2}, {1, 1}, {2, 1}, {3, 0}}},
        LineCase{"HalfGoesLeft", {0, 0}, {1, 2}, {{0, 0}, {0, 1}}},
        LineCase{"HalfGoesLeftDrawnBack", {1, 2}, {0, 0}, {{1, 2}, {0, 1}}},
        LineCase{"ZeroLengthDrawsNothing", {4, 4}, {4, 4}, {}},
        LineCase{"EntirelyOffTheSurface", {-5, 3}, {-1, 9}, {}},
        LineCase{"EndJustOffTheSurface", {13, 11}, {16, 11}, {{13, 11}, {14, 11}, {15, 11}}}),
    CaseName<LineCase>);

// Drawn either way, a line covers the same pixels but for its end points.
TEST_F(Gdi, ALineAndItsReverseCoverTheSamePixels) {
    Canvas canvas(50, 40);
    RedPen pen(canvas.hdc());
    // The generator is seeded with a constant, so a failing pair of points comes up again on the
    // next run. The range of -20 to 70 reaches past all four sides of the 50 by 40 canvas.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> coord(-20, 70);
    auto inside = [&](Pixel p) { return p.first >= 0 && p.first < 50 && p.second >= 0 && p.second < 40; };
    for (int k = 0; k < 600; ++k) {
        Pixel a{coord(random), coord(random)}, b{coord(random), coord(random)};
        canvas.Clear();
        Draw(canvas, a, b);
        Pixels forward = canvas.Changed();
        canvas.Clear();
        Draw(canvas, b, a);
        Pixels backward = canvas.Changed();
        // Forward drawing leaves out b and backward drawing leaves out a, so each set is given its
        // missing end before they are compared. An end off the surface is not added, since Changed
        // could not have shown it in the other direction either.
        if (inside(b)) forward.insert(b);
        if (inside(a)) backward.insert(a);
        if (a != b) {
            ASSERT_EQ(forward, backward) << Describe(a, b);
        }
    }
}

// ------------------------------------------------------------ short lines, each pen

struct PenCase {
    const char *name;
    int stock;  // GetStockObject index, or -1 for CreatePen(PS_SOLID, 1, color)
    COLORREF color;
    bool draws;      // false for the null pen
    // Read only for pixels the line is expected to leave, so the value in the null pen's case has
    // no effect.
    uint32_t pixel;  // what its lines leave
};

using ShortLines = GdiP<PenCase>;

// Every direction and every length up to kReach along each axis, from
// points inside the surface, on its edges and corners and just beyond
// them: lines wholly inside, touching an edge, crossing one or staying off.
// Each pen the program draws with leaves exactly the reference's pixels in
// its colour (the whole canvas looked at, padding included) and notes a
// drawn box that holds them.
TEST_P(ShortLines, LeaveExactlyTheReferencePixels) {
    // The loops cover 9 start columns, 7 start rows and 19 by 19 end offsets, 22743 lines for each
    // pen. Such short lines can be compared with the full reference walk, and between them they
    // meet the edges at many slopes.
    const PenCase &c = GetParam();
    constexpr int kWidth = 20, kHeight = 14, kReach = 9;
    Canvas canvas(kWidth, kHeight);
    // Null stands for a stock pen. The same pointer decides below what is selected and whether
    // there is a pen to delete at the end.
    HPEN made = c.stock < 0 ? CreatePen(PS_SOLID, 1, c.color) : nullptr;
    HGDIOBJ old = SelectObject(canvas.hdc(), made ? made : GetStockObject(c.stock));
    // The start points sit on both sides of each edge: outside by a few pixels, just outside, on
    // the first or last column, and inside. With a reach of 9, lines from the points outside can
    // enter the surface or miss it.
    const int xs[] = {-4, -1, 0, 1, 7, kWidth - 2, kWidth - 1, kWidth, kWidth + 3};
    const int ys[] = {-3, -1, 0, 5, kHeight - 1, kHeight, kHeight + 2};
    for (int x0 : xs) {
        for (int y0 : ys) {
            for (int dx = -kReach; dx <= kReach; ++dx) {
                for (int dy = -kReach; dy <= kReach; ++dy) {
                    const Pixel a{x0, y0}, b{x0 + dx, y0 + dy};
                    canvas.Clear();
                    Draw(canvas, a, b);
                    const Pixels expected = c.draws ? Crop(ReferenceLine(a, b), kWidth, kHeight) : Pixels{};
                    // ASSERT leaves the test at the first wrong line, so a broken rasteriser gives
                    // one described failure and not thousands. The pen then stays selected, and
                    // the fixture's reset clears it away.
                    ASSERT_EQ(canvas.Changed(), expected) << Describe(a, b);
                    for (const Pixel &p : expected) ASSERT_EQ(canvas.At(p.first, p.second), c.pixel) << Describe(a, b);
                    ASSERT_TRUE(Holds(canvas.Drawn(), expected)) << Describe(a, b);
                }
            }
        }
    }
    // The pen can be deleted only once it is out of the DC. Stock pens are left alone.
    SelectObject(canvas.hdc(), old);
    if (made) DeleteObject(made);
}

// The program's pens: the DC's black one, the blue, red and white it makes
// (display/surface.cpp), and the null pen, which draws nothing.
INSTANTIATE_TEST_SUITE_P(Cases, ShortLines,
                         ::testing::Values(PenCase{"StockBlack", BLACK_PEN, 0, true, kBlack},
                                           PenCase{"Blue", -1, RGB(0, 0, 255), true, kBlue},
                                           PenCase{"Red", -1, RGB(255, 0, 0), true, kRed},
                                           PenCase{"White", -1, RGB(255, 255, 255), true, kWhite},
                                           PenCase{"StockNull", NULL_PEN, 0, false, 0}),
                         CaseName<PenCase>);

// ------------------------------------------------------------ clipping

struct RandomClipCase {
    const char *name;
    int width, height;
    int64_t near_lo, near_hi;  // one end point in this range (both coordinates)
    int64_t far_lo, far_hi;    // the other in this one
    // False for the cases that span the int range, where walking the whole line could mean some
    // four billion pixels. Those use ReferenceOnSurface alone.
    bool walk_whole_line;      // reference drawn unclipped and cropped
    int lines;
};

using RandomClipping = GdiP<RandomClipCase>;

// Random lines, clipped, against the reference line cropped to the surface.
TEST_P(RandomClipping, DrawsExactlyTheInSurfacePixelsOfTheWholeLine) {
    // Each line is drawn clipped and compared with what the same unclipped line would leave on the
    // surface. An algorithm that clips the end points first and then draws a new line between the
    // rounded crossings would pick slightly different pixels and fail here.
    const RandomClipCase &c = GetParam();
    Canvas canvas(c.width, c.height);
    RedPen pen(canvas.hdc());
    std::mt19937_64 random(0x6b6f7276);
    // The distributions are 64 bits wide to match Pixel. Their bounds stay within the int range,
    // so the narrowing in Draw loses nothing.
    std::uniform_int_distribution<int64_t> near(c.near_lo, c.near_hi), far(c.far_lo, c.far_hi);
    for (int k = 0; k < c.lines; ++k) {
        Pixel a{near(random), near(random)}, b{far(random), far(random)};
        // Odd rounds swap the end points, so the far end is in turn the start and the end of the
        // line, and clipping is needed on either side of the walk.
        if (k & 1) std::swap(a, b);
        Pixels expected = c.walk_whole_line ? Crop(ReferenceLine(a, b), c.width, c.height)
                                            : ReferenceOnSurface(a, b, c.width, c.height);
        if (c.walk_whole_line) {  // the shortcut agrees with the whole walk
            // The cases that cannot walk the whole line depend on this shortcut, so it is compared
            // with the full walk wherever that is affordable.
            ASSERT_EQ(ReferenceOnSurface(a, b, c.width, c.height), expected) << Describe(a, b);
        }
        canvas.Clear();
        Draw(canvas, a, b);
        ASSERT_EQ(canvas.Changed(), expected) << Describe(a, b);
        ASSERT_TRUE(Holds(canvas.Drawn(), expected)) << Describe(a, b);
    }
}

// The surface is 37 by 23 except in WindowSized. The near range of OneEndFarOut and AnywhereInInt
// keeps one end around the surface, so that lines with a distant other end still have a good
// chance of crossing it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RandomClipping,
    ::testing::Values(RandomClipCase{"NearTheSurface", 37, 23, -40, 80, -40, 80, true, 3000},
                      RandomClipCase{"FarOut", 37, 23, -3000, 3000, -3000, 3000, true, 1500},
                      RandomClipCase{"OneEndFarOut", 37, 23, -10, 50, -5000, 5000, true, 1500},
                      RandomClipCase{"WindowSized", 506, 212, -2000, 2600, -2000, 2600, true, 200},
                      RandomClipCase{"AnywhereInInt", 37, 23, -60, 90, INT_MIN, INT_MAX, false, 3000},
                      RandomClipCase{"BothAnywhereInInt", 37, 23, INT_MIN, INT_MAX, INT_MIN, INT_MAX, false, 500}),
    CaseName<RandomClipCase>);

struct ClipCase {
    const char *name;
    Pixel from, to;
    size_t count;  // pixels it must leave on a 506 × 212 surface
};

using NamedClipping = GdiP<ClipCase>;

// The pixel count is a second check that does not come from the reference: if the rasteriser and
// the reference made the same mistake, the number worked out for the case could still expose it.
TEST_P(NamedClipping, MatchesTheReference) {
    const ClipCase &c = GetParam();
    Canvas canvas(506, 212);
    RedPen pen(canvas.hdc());
    Draw(canvas, c.from, c.to);
    Pixels got = canvas.Changed();
    EXPECT_EQ(got, ReferenceOnSurface(c.from, c.to, 506, 212));
    EXPECT_EQ(got.size(), c.count);
}

// AcrossTheWholeIntRange climbs one row over 4294967295 steps. Column 0 is step 2147483648, just
// past half way, so all 506 visible pixels lie on row 101. CornerToCorner runs along x = y, and
// the 212 rows limit it to 212 pixels. RightAlongARowFromFarLeft shows columns 0 to 9, because its
// end at 10 is not drawn.
INSTANTIATE_TEST_SUITE_P(
    Cases, NamedClipping,
    ::testing::Values(
        // No 16-bit wrap: these stay far below the surface.
        ClipCase{"FarBelowStaysOff", {1016, 65508}, {1020, 65508}, 0},
        ClipCase{"UpPastTheTop", {0, 190}, {0, -66}, 191},         // y 190 … 0
        ClipCase{"DownPastTheBottom", {2, 192}, {2, 65470}, 20},   // y 192 … 211
        ClipCase{"ToTheFarCorner", {0, 0}, {INT_MAX, INT_MIN}, 1},  // steep, leaves upwards at once
        ClipCase{"CornerToCorner", {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, 212},
        ClipCase{"CornerToCornerBack", {INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}, 212},
        ClipCase{"AcrossTheWholeIntRange", {INT_MIN, 100}, {INT_MAX, 101}, 506},
        ClipCase{"DownTheWholeIntRange", {300, INT_MIN}, {301, INT_MAX}, 212},
        ClipCase{"RightAlongARowFromFarLeft", {INT_MIN, 5}, {10, 5}, 10},
        ClipCase{"LeftAlongARowFromFarRight", {INT_MAX, 5}, {500, 5}, 5},
        ClipCase{"ShallowFromFarAway", {-1000000000, -7}, {1000000000, 300}, 506}),
    CaseName<ClipCase>);

// ------------------------------------------------------------ rectangles

enum PenKind { RED_PEN, NO_PEN };
// NO_PEN and NO_BRUSH stand for the stock null pen and null brush being selected, not for a DC
// left with its defaults, which would draw in black and white.
enum BrushKind { BLUE_BRUSH, NO_BRUSH };

struct RectCase {
    const char *name;
    int width, height;
    // The corners may come in either order on both axes. After sorting, the larger coordinate is
    // exclusive.
    int left, top, right, bottom;
    PenKind pen;
    BrushKind brush;
};

using Rectangles = GdiP<RectCase>;

// The picture a rectangle must leave: columns min … max - 1 and rows alike,
// the border in the pen (none for the null pen, whose place the brush
// takes), the rest in the brush (untouched for the null brush).
uint32_t RectanglePixel(const RectCase &c, int64_t x, int64_t y) {
    // The - 1 is done in 64 bits so that it cannot overflow at the ends of the int range. For 2,
    // 3, 9, 8 the block is columns 2 to 8 and rows 3 to 7. With equal left and right, such as 5
    // and 5, l = 5 and r = 4, so no column qualifies and nothing is painted.
    int64_t l = std::min(c.left, c.right), r = int64_t{std::max(c.left, c.right)} - 1;
    int64_t t = std::min(c.top, c.bottom), b = int64_t{std::max(c.top, c.bottom)} - 1;
    if (x < l || x > r || y < t || y > b) return kPaper;
    // A block one pixel wide has l == r, and one two pixels high has rows t and b only, so all of
    // it is border and the brush does not show. The border is tested against the unclipped sides:
    // clipping must not draw a new edge along the surface's own.
    bool border = x == l || x == r || y == t || y == b;
    if (border && c.pen == RED_PEN) return kRed;
    return c.brush == BLUE_BRUSH ? kBlue : kPaper;
}

TEST_P(Rectangles, PaintOutlineAndInside) {
    const RectCase &c = GetParam();
    Canvas canvas(c.width, c.height);
    HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    HGDIOBJ old_pen = SelectObject(canvas.hdc(), c.pen == RED_PEN ? red : GetStockObject(NULL_PEN));
    HGDIOBJ old_brush = SelectObject(canvas.hdc(), c.brush == BLUE_BRUSH ? blue : GetStockObject(NULL_BRUSH));
    // The call has to succeed even where nothing can show: no width, a block entirely off the
    // surface, or the null pen with the null brush.
    EXPECT_TRUE(Rectangle(canvas.hdc(), c.left, c.top, c.right, c.bottom));
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) ASSERT_EQ(canvas.At(x, y), RectanglePixel(c, x, y)) << x << ", " << y;
    }
    // The loop above stops at the visible width, so this pass over the changed pixels is what
    // catches writes into the row padding.
    for (const Pixel &p : canvas.Changed()) ASSERT_LT(p.first, c.width) << "padding written";
    // The noted box must be exact: clipped to the surface, and all zero when nothing was painted.
    // A box taken from the arguments would fail the cases that reach past the surface.
    EXPECT_EQ(canvas.Drawn(), BoxOf(canvas.Changed()));
    SelectObject(canvas.hdc(), old_pen);
    SelectObject(canvas.hdc(), old_brush);
    // Deleting works only because the old pen and brush were selected again just above.
    EXPECT_TRUE(DeleteObject(red));
    EXPECT_TRUE(DeleteObject(blue));
}

// WindowSizedOnASmallerClient has its right edge at column 511 and its bottom edge at row 255,
// both off the 506 by 212 surface, so red shows on the top row and left column only.
// BorderAllOffTheSurface has no visible edge and fills the canvas with blue.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rectangles,
    ::testing::Values(RectCase{"WindowSizedOnASmallerClient", 506, 212, 0, 0, 512, 256, RED_PEN, BLUE_BRUSH},
                      RectCase{"Inside", 20, 16, 2, 3, 9, 8, RED_PEN, BLUE_BRUSH},
                      RectCase{"SwappedCorners", 20, 16, 9, 8, 2, 3, RED_PEN, BLUE_BRUSH},
                      RectCase{"SwappedLeftRightOnly", 20, 16, 9, 3, 2, 8, RED_PEN, BLUE_BRUSH},
                      RectCase{"NullBrushLeavesTheInside", 20, 16, 2, 3, 9, 8, RED_PEN, NO_BRUSH},
                      RectCase{"NullPenFillsItAll", 20, 16, 2, 3, 9, 8, NO_PEN, BLUE_BRUSH},
                      RectCase{"NullPenAndBrushDrawNothing", 20, 16, 2, 3, 9, 8, NO_PEN, NO_BRUSH},
                      RectCase{"OnePixelWideIsAllBorder", 20, 16, 5, 3, 6, 10, RED_PEN, BLUE_BRUSH},
                      RectCase{"TwoPixelsHighIsAllBorder", 20, 16, 1, 4, 12, 6, RED_PEN, BLUE_BRUSH},
                      RectCase{"NoWidthDrawsNothing", 20, 16, 5, 3, 5, 10, RED_PEN, BLUE_BRUSH},
                      RectCase{"PartlyAboveAndLeft", 20, 16, -3, -2, 5, 4, RED_PEN, BLUE_BRUSH},
                      RectCase{"BorderAllOffTheSurface", 20, 16, -100, -100, 100, 100, RED_PEN, BLUE_BRUSH},
                      RectCase{"WholeIntRange", 20, 16, INT_MIN, INT_MIN, INT_MAX, INT_MAX, RED_PEN, BLUE_BRUSH},
                      RectCase{"EntirelyOff", 20, 16, 30, 2, 40, 9, RED_PEN, BLUE_BRUSH}),
    CaseName<RectCase>);

// The program's clear: the window-sized rectangle on the smaller client
// area leaves the pen on the top row and left column only.
TEST_F(Gdi, WindowSizedRectangleInTheDefaultsShowsNoRightOrBottomEdge) {
    // Nothing is selected here, so the black outline and white inside come from the pen and brush
    // a fresh window DC starts with.
    Canvas canvas(506, 212);
    EXPECT_TRUE(Rectangle(canvas.hdc(), 0, 0, 512, 256));
    for (int y = 0; y < 212; ++y) {
        for (int x = 0; x < 506; ++x) ASSERT_EQ(canvas.At(x, y), x == 0 || y == 0 ? kBlack : kWhite) << x << "," << y;
    }
}

// ------------------------------------------------------------ block copies

uint32_t Pattern(int64_t x, int64_t y) { return 0x800000u | static_cast<uint32_t>(x << 8) | static_cast<uint32_t>(y); }

// The pattern puts x in the green byte, y in the blue byte and 0x80 in red. Below 256 in both
// directions each pixel has a colour of its own, none of them kPaper, so a pixel copied from the
// wrong place is noticed. Put bypasses the DC, so painting leaves no drawn box behind.
void Paint(Canvas &c) {
    for (int y = 0; y < c.height(); ++y) {
        for (int x = 0; x < c.width(); ++x) c.Put(x, y, Pattern(x, y));
    }
}

struct BlitCase {
    const char *name;
    int dst_w, dst_h, src_w, src_h;
    // x, y is the block's corner on the destination, cx, cy its size, and sx, sy the corner it is
    // read from.
    int x, y, cx, cy, sx, sy;
};

using Blits = GdiP<BlitCase>;

// A destination pixel takes its source pixel when both are on their
// surfaces; every other pixel is left as it was.
TEST_P(Blits, CopyWhatBothSurfacesHold) {
    // The two canvases need different window ids: opening a window DC again under the same id
    // gives back the same handle, now drawing on the newer surface.
    const BlitCase &c = GetParam();
    Canvas dst(c.dst_w, c.dst_h, 1);
    Canvas src(c.src_w, c.src_h, 2);
    Paint(src);
    EXPECT_TRUE(BitBlt(dst.hdc(), c.x, c.y, c.cx, c.cy, src.hdc(), c.sx, c.sy, SRCCOPY));
    for (int y = 0; y < c.dst_h; ++y) {
        for (int x = 0; x < c.dst_w; ++x) {
            // i, j is the position within the block and u, v the source pixel it maps to, in 64
            // bits because FarOffsets would overflow an int. In NegativeSource, x = 10 with sx =
            // -3 makes column 10 ask for source column -3, which is skipped; column 13 is the
            // first copied, from source column 0.
            int64_t i = int64_t{x} - c.x, j = int64_t{y} - c.y;
            int64_t u = c.sx + i, v = c.sy + j;
            bool copied = i >= 0 && i < c.cx && j >= 0 && j < c.cy && u >= 0 && u < c.src_w && v >= 0 && v < c.src_h;
            ASSERT_EQ(dst.At(x, y), copied ? Pattern(u, v) : kPaper) << x << ", " << y;
        }
    }
    for (const Pixel &p : dst.Changed()) ASSERT_LT(p.first, c.dst_w) << "padding written";
    // The box covers the pixels actually written, after clipping against both surfaces, and not
    // the block that was asked for.
    EXPECT_EQ(dst.Drawn(), BoxOf(dst.Changed()));
}

// BothSidesClipped shows the two clips working together. Columns 0 to 13 are copied, from source
// columns 6 to 19, and rows 28 and 29 from source rows 0 and 1, as row 27 would need row -1.
// HugeBlock has equal offsets on both sides, so the whole source lands at (0, 0). A zero or
// negative size copies nothing and still returns TRUE.
INSTANTIATE_TEST_SUITE_P(
    Cases, Blits,
    ::testing::Values(BlitCase{"Inside", 40, 30, 20, 10, 5, 6, 20, 10, 0, 0},
                      BlitCase{"NegativeDestination", 40, 30, 20, 10, -3, -4, 20, 10, 0, 0},
                      BlitCase{"PastTheDestinationEdges", 40, 30, 20, 10, 30, 25, 20, 10, 0, 0},
                      BlitCase{"FromInsideTheSource", 40, 30, 20, 10, 2, 2, 10, 5, 7, 3},
                      BlitCase{"SourcePastItsEdges", 40, 30, 20, 10, 0, 0, 30, 20, 5, 5},
                      BlitCase{"NegativeSource", 40, 30, 20, 10, 10, 10, 8, 8, -3, -2},
                      BlitCase{"BothSidesClipped", 40, 30, 20, 10, -2, 27, 30, 10, 4, -1},
                      BlitCase{"TallerThanTheSource", 100, 60, 34, 20, 34, 20, 34, 32, 0, 0},
                      BlitCase{"FarOffsets", 40, 30, 20, 10, INT_MAX - 5, INT_MIN, 100, 100, INT_MIN, INT_MAX - 3},
                      BlitCase{"HugeBlock", 40, 30, 20, 10, -1000, -1000, INT_MAX, INT_MAX, -1000, -1000},
                      BlitCase{"NoWidth", 40, 30, 20, 10, 0, 0, 0, 10, 0, 0},
                      BlitCase{"NegativeHeight", 40, 30, 20, 10, 0, 0, 10, -5, 0, 0}),
    CaseName<BlitCase>);

struct OverlapCase {
    const char *name;
    int x, y, sx, sy;
};

using OverlappingBlits = GdiP<OverlapCase>;

// Within one DC the copy reads the picture as it was before the copy.
TEST_P(OverlappingBlits, ReadTheSourceBeforeOverwritingIt) {
    // Source and destination are the same DC, and the 12 by 9 blocks overlap. For DownAndRight, a
    // plain copy from the top row down would overwrite row 2 before reading it as the source of
    // row 4, so the order of copying has to depend on the direction or the source has to be saved
    // first.
    const OverlapCase &c = GetParam();
    Canvas canvas(30, 20);
    Paint(canvas);
    EXPECT_TRUE(BitBlt(canvas.hdc(), c.x, c.y, 12, 9, canvas.hdc(), c.sx, c.sy, SRCCOPY));
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x) {
            int64_t i = x - c.x, j = y - c.y;
            bool copied = i >= 0 && i < 12 && j >= 0 && j < 9;
            // The expected value comes from the formula and not from the canvas, whose pixels the
            // copy has already changed.
            ASSERT_EQ(canvas.At(x, y), copied ? Pattern(c.sx + i, c.sy + j) : Pattern(x, y)) << x << ", " << y;
        }
    }
}

// The shifts cover the four diagonal directions and both horizontal ones. Moves along a single row
// matter on their own, because there the order within the row decides the result, not the order of
// the rows.
INSTANTIATE_TEST_SUITE_P(Cases, OverlappingBlits,
                         ::testing::Values(OverlapCase{"DownAndRight", 3, 2, 0, 0},
                                           OverlapCase{"UpAndLeft", 0, 0, 3, 2},
                                           OverlapCase{"DownAndLeft", 1, 4, 5, 1},
                                           OverlapCase{"UpAndRight", 6, 1, 2, 5}, OverlapCase{"Right", 4, 3, 1, 3},
                                           OverlapCase{"Left", 1, 3, 4, 3}),
                         CaseName<OverlapCase>);

struct RopCase {
    const char *name;
    DWORD rop;
    // When false, the call gets a null source DC. The fills must work without one, and SRCCOPY
    // must fail.
    bool with_source;
    BOOL result;
    uint32_t colour;  // what the block becomes (kPaper: unchanged)
};

using RasterOperations = GdiP<RopCase>;

// The block starts at (-2, 3) and is 8 by 20, so on the 20 by 16 canvas it covers columns 0 to 5
// and rows 3 to 15. A refused operation must leave the drawn box empty as well as the pixels
// unchanged.
TEST_P(RasterOperations, FillIgnoringTheSourceOrFail) {
    const RopCase &c = GetParam();
    Canvas dst(20, 16, 1);
    Canvas src(20, 16, 2);
    Paint(src);
    EXPECT_EQ(BitBlt(dst.hdc(), -2, 3, 8, 20, c.with_source ? src.hdc() : nullptr, 0, 0, c.rop), c.result);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 20; ++x) {
            bool in_block = x < 6 && y >= 3;
            ASSERT_EQ(dst.At(x, y), in_block ? c.colour : kPaper) << x << ", " << y;
        }
    }
    EXPECT_EQ(dst.Drawn(), BoxOf(dst.Changed()));
}

INSTANTIATE_TEST_SUITE_P(Cases, RasterOperations,
                         ::testing::Values(RopCase{"BlacknessWithoutASource", BLACKNESS, false, TRUE, kBlack},
                                           RopCase{"WhitenessWithASource", WHITENESS, true, TRUE, kWhite},
                                           RopCase{"SrcCopyWithoutASourceFails", SRCCOPY, false, FALSE, kPaper},
                                           RopCase{"SrcPaintIsNotOffered", SRCPAINT, true, FALSE, kPaper},
                                           RopCase{"SrcAndIsNotOffered", SRCAND, true, FALSE, kPaper},
                                           RopCase{"UnknownRop", 0x12345678, true, FALSE, kPaper}),
                         CaseName<RopCase>);

// ------------------------------------------------------------ DIBs

void PutU16(std::vector<unsigned char> &v, size_t at, uint32_t x) {
    // DIB fields are little-endian, so the low byte goes first. The vector must already reach past
    // the field, as nothing is resized here.
    v[at] = static_cast<unsigned char>(x);
    v[at + 1] = static_cast<unsigned char>(x >> 8);
}
void PutU32(std::vector<unsigned char> &v, size_t at, uint32_t x) {
    // Negative heights pass through this as their two's complement, for instance -3 as 0xfffffffd.
    for (int k = 0; k < 4; ++k) v[at + k] = static_cast<unsigned char>(x >> (8 * k));
}

// An image as the test means it; Encode writes it the way a .bmp stores it.
struct Image {
    int bpp;
    // rows is a positive count. Encode turns it into a negative height when top_down is set.
    int width, rows;
    bool top_down;
    std::vector<uint32_t> palette;  // 0xRRGGBB, all written as RGBQUADs
    // Zero means the full table for the depth, 16 entries at 4 bits, so the palette must then hold
    // all of them. Any other value is the number of entries stored.
    uint32_t clr_used;              // biClrUsed as written
    std::vector<uint32_t> values;   // top row first: palette indices, or 0xRRGGBB at 24 bits
    // The header's size in bytes, 40 for the plain one. With 108 or 124 the extra bytes stay zero
    // and the palette follows after them.
    uint32_t header = 40;
    bool trim_last_padding = false;
};

std::vector<uint32_t> Colours(int n) {
    std::vector<uint32_t> out;
    for (int k = 0; k < n; ++k) {
        // Entry k is 0x40 in red, k in green and 255 - k in blue, so entry 2 is 0x4002fd. Up to
        // 256 entries all differ, and none is black, which keeps them apart from the black shown
        // for an index past the palette.
        out.push_back(0x400000u | static_cast<uint32_t>(k << 8) | static_cast<uint32_t>(255 - k));
    }
    return out;
}

std::vector<uint32_t> Values(int count, int modulo, int step = 7) {
    std::vector<uint32_t> out;
    // The k / 3 term breaks the regular stepping, so neighbouring rows and columns are unlikely to
    // look alike when swapped. With step 7 and modulo 16, k = 4 gives 28 + 1 = 29, hence 13. The
    // result is below the modulo, so it fits the depth it is made for.
    for (int k = 0; k < count; ++k) out.push_back(static_cast<uint32_t>((k * step + k / 3) % modulo));
    return out;
}

std::vector<uint32_t> TrueColours(int count) {
    std::vector<uint32_t> out;
    // The bytes of a colour differ, so an exchange of red and blue shows: k = 0 gives 0x010203 and
    // k = 1 gives 0x120406. The mask keeps the value to 24 bits, which is all that Encode writes.
    for (int k = 0; k < count; ++k) out.push_back(static_cast<uint32_t>(0x010203u * (k + 1) + (k << 20)) & 0xffffffu);
    return out;
}

std::vector<unsigned char> Encode(const Image &im) {
    // Rows are padded to whole 32-bit words. Five pixels at 4 bits are 20 bits and take 4 bytes,
    // 33 pixels at 1 bit take 8, and 3 pixels at 24 bits use 9 bytes of 12.
    size_t row_bytes = (static_cast<size_t>(im.width) * im.bpp + 31) / 32 * 4;
    size_t bits_at = im.header + 4 * im.palette.size();
    // Starting from zeros matters twice: header fields not set below, such as the compression,
    // read as 0, and pixels under 24 bits are ORed into their bytes.
    std::vector<unsigned char> v(bits_at + row_bytes * im.rows, 0);
    PutU32(v, 0, im.header);
    PutU32(v, 4, static_cast<uint32_t>(im.width));
    // A negative height is how a DIB says that its top row is stored first.
    PutU32(v, 8, static_cast<uint32_t>(im.top_down ? -im.rows : im.rows));
    PutU16(v, 12, 1);
    PutU16(v, 14, static_cast<uint32_t>(im.bpp));
    PutU32(v, 20, static_cast<uint32_t>(row_bytes * im.rows));
    PutU32(v, 32, im.clr_used);
    for (size_t k = 0; k < im.palette.size(); ++k) {
        uint32_t c = im.palette[k];
        // A palette entry is stored blue, green, red and a reserved byte that stays zero.
        v[im.header + 4 * k] = static_cast<unsigned char>(c);
        v[im.header + 4 * k + 1] = static_cast<unsigned char>(c >> 8);
        v[im.header + 4 * k + 2] = static_cast<unsigned char>(c >> 16);
    }
    for (int y = 0; y < im.rows; ++y) {
        // values has the top row first, while a bottom-up DIB stores the bottom row first. With
        // three rows, row 0 is stored as row 2.
        int stored = im.top_down ? y : im.rows - 1 - y;
        unsigned char *row = v.data() + bits_at + row_bytes * stored;
        for (int x = 0; x < im.width; ++x) {
            uint32_t value = im.values[static_cast<size_t>(y) * im.width + x];
            if (im.bpp == 24) {
                row[3 * x] = static_cast<unsigned char>(value);
                row[3 * x + 1] = static_cast<unsigned char>(value >> 8);
                row[3 * x + 2] = static_cast<unsigned char>(value >> 16);
            } else {
                int bit = x * im.bpp;  // most significant bits first
                // The leftmost pixel takes the highest bits of its byte. At 4 bits, x = 0 shifts
                // by 4 and x = 1 by 0; at 1 bit, x = 10 is in byte 1 with a shift of 5. The value
                // must fit the depth, or it would spill into its neighbour.
                row[bit / 8] |= static_cast<unsigned char>(value << (8 - im.bpp - bit % 8));
            }
        }
    }
    // Cuts what follows the last pixel byte of the row stored last. For 3 pixels at 24 bits that
    // is 12 - 9 = 3 bytes, and the decoder has to accept an image that ends right there.
    if (im.trim_last_padding) v.resize(v.size() - (row_bytes - (static_cast<size_t>(im.width) * im.bpp + 7) / 8));
    return v;
}

// What the image shows; an index with no palette entry reads black.
std::vector<uint32_t> Shown(const Image &im) {
    std::vector<uint32_t> out;
    for (uint32_t v : im.values) {
        if (im.bpp == 24) {
            out.push_back(v);
        } else {
            // In FourBitIndexPastThePaletteIsBlack the palette has two entries, so the second
            // pixel, index 7, is expected to be 0.
            out.push_back(v < im.palette.size() ? im.palette[v] : 0);
        }
    }
    return out;
}

struct DecodeCase {
    const char *name;
    Image image;
};

using Decoding = GdiP<DecodeCase>;

TEST_P(Decoding, ShowsTheImageTopRowFirst) {
    const Image &im = GetParam().image;
    std::vector<unsigned char> dib = Encode(im);
    int w = 0, h = 0;
    std::vector<uint32_t> pixels;
    // The decoder gets the bytes from the info header on, with no bitmap file header in front. It
    // is told the exact size, which matters for the case without its last padding.
    ASSERT_TRUE(gdi::DecodeDib(dib.data(), dib.size(), &w, &h, &pixels));
    EXPECT_EQ(w, im.width);
    EXPECT_EQ(h, im.rows);
    EXPECT_EQ(pixels, Shown(im));
}

// Depths of 1, 4, 8 and 24 bits appear in both row orders. Beside them are rows that take more
// than one word, palettes shorter than the depth allows, a palette at 24 bits that has to be
// skipped, and the two longer headers.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decoding,
    ::testing::Values(
        DecodeCase{"OneBitBottomUp", {1, 5, 3, false, {0x102030, 0xa0b0c0}, 0, Values(15, 2, 3)}},
        DecodeCase{"OneBitTopDownAcrossBytes", {1, 11, 2, true, {0xff0000, 0x00ff00}, 2, Values(22, 2, 5)}},
        DecodeCase{"OneBitTwoWordRows", {1, 33, 3, false, Colours(2), 0, Values(99, 2, 3)}},
        DecodeCase{"FourBitBottomUp", {4, 5, 3, false, Colours(16), 0, Values(15, 16)}},
        DecodeCase{"FourBitTopDownShortPalette", {4, 3, 2, true, Colours(3), 3, Values(6, 3)}},
        DecodeCase{"FourBitIndexPastThePaletteIsBlack", {4, 4, 2, false, Colours(2), 2, Values(8, 16)}},
        DecodeCase{"EightBitBottomUp", {8, 3, 3, false, Colours(256), 0, Values(9, 256, 97)}},
        DecodeCase{"EightBitTopDownShortPalette", {8, 4, 2, true, Colours(5), 5, Values(8, 5)}},
        DecodeCase{"TwentyFourBitBottomUp", {24, 3, 2, false, {}, 0, TrueColours(6)}},
        DecodeCase{"TwentyFourBitTopDown", {24, 2, 3, true, {}, 0, TrueColours(6)}},
        DecodeCase{"TwentyFourBitWithAnUnusedPalette", {24, 2, 2, false, Colours(3), 3, TrueColours(4)}},
        DecodeCase{"V4Header", {8, 3, 2, false, Colours(4), 4, Values(6, 4), 108}},
        DecodeCase{"V5Header", {4, 3, 2, true, Colours(16), 0, Values(6, 16), 124}},
        DecodeCase{"LastRowWithoutItsPadding", {24, 3, 2, false, {}, 0, TrueColours(6), 40, true}}),
    CaseName<DecodeCase>);

struct MalformedCase {
    const char *name;
    // Changes the encoded image in place and may also shorten or lengthen it.
    std::function<void(std::vector<unsigned char> &)> spoil;
};

using MalformedDibs = GdiP<MalformedCase>;

// Each is handed over in a buffer of exactly its size, so a read past the
// end is caught by the address sanitizer.
TEST_P(MalformedDibs, AreRefused) {
    // This image is valid before it is spoiled, so a refusal can be put down to the one change
    // made. It takes 116 bytes: 40 of header, 64 of palette and three rows of 4.
    Image base{4, 5, 3, false, Colours(16), 0, Values(15, 16)};
    std::vector<unsigned char> dib = Encode(base);
    GetParam().spoil(dib);
    // The vector itself would not do, since shrinking it keeps its old allocation and a read past
    // the new end would still land in owned memory. An empty image gets one byte, so the pointer
    // is valid while the size passed is 0.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[dib.size() ? dib.size() : 1]);
    if (!dib.empty()) std::memcpy(exact.get(), dib.data(), dib.size());
    int w = -1, h = -1;
    std::vector<uint32_t> pixels;
    EXPECT_FALSE(gdi::DecodeDib(exact.get(), dib.size(), &w, &h, &pixels));
}

auto Field32(size_t at, uint32_t value) {
    // The captures are by value because the lambda runs long after this function has returned.
    return [=](std::vector<unsigned char> &v) { PutU32(v, at, value); };
}
auto Field16(size_t at, uint32_t value) {
    return [=](std::vector<unsigned char> &v) { PutU16(v, at, value); };
}
auto Keep(size_t bytes) {
    return [=](std::vector<unsigned char> &v) { v.resize(bytes); };
}
auto Drop(size_t bytes) {
    // bytes must not exceed the image's size, or the subtraction wraps round to a huge length.
    return [=](std::vector<unsigned char> &v) { v.resize(v.size() - bytes); };
}

// The numbers sit close to the limits. TruncatedBits drops two bytes because a row of five 4-bit
// pixels uses 3 of its 4: dropping one would lose padding only, dropping two loses a pixel.
// TooTall writes 0xffffbfff, which is a height of -16385, and HeaderLongerThanTheData claims 124
// bytes out of 116.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedDibs,
    ::testing::Values(MalformedCase{"Empty", Keep(0)}, MalformedCase{"TruncatedHeader", Keep(39)},
                      MalformedCase{"CoreHeader", Field32(0, 12)}, MalformedCase{"UnknownHeaderSize", Field32(0, 56)},
                      MalformedCase{"HeaderLongerThanTheData", Field32(0, 124)},
                      MalformedCase{"ZeroWidth", Field32(4, 0)}, MalformedCase{"NegativeWidth", Field32(4, 0xfffffffb)},
                      MalformedCase{"ZeroHeight", Field32(8, 0)},
                      MalformedCase{"MostNegativeHeight", Field32(8, 0x80000000)},
                      MalformedCase{"TooWide", Field32(4, 16385)}, MalformedCase{"TooTall", Field32(8, 0xffffbfff)},
                      MalformedCase{"HugeWithLittleData",
                                    [](std::vector<unsigned char> &v) {
                                        // At 4 bits these rows would take 16384 * 8192 = 134217728
                                        // bytes, so the decoder has to compare the size with the
                                        // data it was given.
                                        PutU32(v, 4, 16384);
                                        PutU32(v, 8, 16384);
                                    }},
                      MalformedCase{"TwoPlanes", Field16(12, 2)}, MalformedCase{"NoBits", Field16(14, 0)},
                      MalformedCase{"TwoBits", Field16(14, 2)}, MalformedCase{"SixteenBits", Field16(14, 16)},
                      MalformedCase{"ThirtyTwoBits", Field16(14, 32)},
                      MalformedCase{"RunLengthEncoded", Field32(16, 2)},
                      MalformedCase{"BitFields", Field32(16, 3)},
                      MalformedCase{"MoreColoursThanTheDepthHas",  // with room for them all
                                    [](std::vector<unsigned char> &v) {
                                        // A 4-bit image can use 16 colours at most. The 16 added
                                        // bytes leave room for a seventeenth entry, so running out
                                        // of data cannot be the reason for the refusal.
                                        PutU32(v, 32, 17);
                                        v.resize(v.size() + 16);
                                    }},
                      MalformedCase{"AbsurdColourCount", Field32(32, 0xffffffff)},
                      MalformedCase{"TruncatedPalette", Keep(40 + 4 * 16 - 3)},
                      MalformedCase{"TruncatedBits", Drop(2)},
                      MalformedCase{"TwentyFourBitsWithAnAbsurdPalette",
                                    [](std::vector<unsigned char> &v) {
                                        PutU16(v, 14, 24);
                                        // At 24 bits the palette is not used for colours, but its
                                        // size still decides where the rows begin. This count
                                        // times four does not fit in 32 bits, so a narrow
                                        // multiplication would wrap.
                                        PutU32(v, 32, 0xffffffff);
                                    }},
                      MalformedCase{"TwentyFourBitsWithoutTheirRows",
                                    [](std::vector<unsigned char> &v) {
                                        PutU16(v, 14, 24);
                                        // Twenty pixels at 24 bits make rows of 60 bytes, 180 in
                                        // all, while just 76 bytes follow the header.
                                        PutU32(v, 4, 20);
                                    }}),
    CaseName<MalformedCase>);

// ------------------------------------------------------------ LoadBitmapA

// A resource table of the test's own.
struct TestResources {
    // The members build on one another in the order they are declared: images, then their encoded
    // bytes, then entries that point into those bytes, then the table that points at the entries.
    // Reordering them would use members before they exist, and a copy would keep pointing into the
    // first object.
    Image picture{24, 34, 20, false, {}, 0, TrueColours(34 * 20)};
    Image numbered{4, 5, 3, true, Colours(16), 0, Values(15, 16)};
    std::vector<unsigned char> picture_dib = Encode(picture);
    std::vector<unsigned char> numbered_dib = Encode(numbered);
    // Sixty bytes hold the whole 40-byte header and 20 bytes of rows, so the resource is found and
    // it is the decoding that fails.
    std::vector<unsigned char> broken_dib = std::vector<unsigned char>(picture_dib.begin(), picture_dib.begin() + 60);
    // An entry is known either by a name, with 0 as its number, or by a number, with a null name.
    // The first field is the resource type, and 2 is that of bitmaps.
    std::vector<resources::Entry> entries{
        {2, "TESTPIC", 0, picture_dib.data(), picture_dib.size()},
        {2, nullptr, 7, numbered_dib.data(), numbered_dib.size()},
        {2, "BROKEN", 0, broken_dib.data(), broken_dib.size()},
        {3, "ANICON", 0, picture_dib.data(), picture_dib.size()},  // right bytes, wrong type
    };
    resources::Table table{entries.data(), entries.size()};
};

const TestResources &Resources() {
    // A function-local static is built on first use, so it is ready when the case lists below take
    // addresses inside it. It then stays at one address until the program ends, as the installed
    // table and the cases need.
    static const TestResources r;
    return r;
}

// LoadBitmapA is called with this non-null instance where it is meant to succeed; the NullInstance
// case shows that a null one is refused. The trace prints it as hinstance(1).
HINSTANCE const kInstance = reinterpret_cast<HINSTANCE>(0x400000);

struct LoadCase {
    const char *name;
    std::function<LPCSTR()> lookup;
    bool instance;
    const char *label;  // nullptr: NULL
    // The image the bitmap has to show, or null when the load is expected to fail.
    const Image *shows;
};

using LoadBitmaps = GdiP<LoadCase>;

TEST_P(LoadBitmaps, FindTheirResourceAndDecodeIt) {
    const LoadCase &c = GetParam();
    resources::Install(&Resources().table);
    size_t before = gdi::LiveObjects();
    // Tracing is switched on around the one call and off again right after, so the captured text
    // is a single line.
    trace::SetMask(trace::GDI);
    trace::Capture(true);
    HBITMAP bitmap = LoadBitmapA(c.instance ? kInstance : nullptr, c.lookup());
    std::string line = trace::TakeCaptured();
    trace::SetMask(0);
    if (!c.label) {
        EXPECT_EQ(bitmap, nullptr);
        EXPECT_EQ(gdi::LiveObjects(), before);
        // The last " = " is the one before the result. Looking from the end keeps the check
        // independent of how the arguments are printed.
        EXPECT_EQ(line.substr(line.rfind(" = ")), " = NULL\n");
        return;
    }
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(line.substr(line.rfind(" = ")), std::string(" = ") + c.label + "\n");
    // A load adds exactly one live object, and a refused load, checked above, adds none: a bitmap
    // started for a malformed resource must not be left behind.
    EXPECT_EQ(gdi::LiveObjects(), before + 1);
    EXPECT_EQ(GetObjectType(bitmap), static_cast<DWORD>(OBJ_BITMAP));
    const gdi::Surface *s = gdi::BitmapSurface(bitmap);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->width, c.shows->width);
    ASSERT_EQ(s->height, c.shows->rows);
    std::vector<uint32_t> got;
    // The rows are gathered one at a time through Row, so the comparison does not depend on how
    // far apart the surface keeps them.
    for (int y = 0; y < s->height; ++y) got.insert(got.end(), s->Row(y), s->Row(y) + s->width);
    EXPECT_EQ(got, Shown(*c.shows));
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_EQ(gdi::LiveObjects(), before);
}

// The trace label comes from the table and not from the argument, so TestPic is shown as TESTPIC
// and the string "#7" as the number 7. ANICON holds valid bitmap bytes under another type, which
// shows that the type takes part in the search.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadBitmaps,
    ::testing::Values(
        LoadCase{"ByName", [] { return "TESTPIC"; }, true, "bitmap(\"TESTPIC\")", &Resources().picture},
        LoadCase{"ByNameInAnyCase", [] { return "TestPic"; }, true, "bitmap(\"TESTPIC\")", &Resources().picture},
        LoadCase{"ByIntegerId", [] { return MAKEINTRESOURCEA(7); }, true, "bitmap(#7)", &Resources().numbered},
        LoadCase{"ByHashNumber", [] { return "#7"; }, true, "bitmap(#7)", &Resources().numbered},
        LoadCase{"Missing", [] { return "NOSUCH"; }, true, nullptr, nullptr},
        LoadCase{"MissingId", [] { return MAKEINTRESOURCEA(8); }, true, nullptr, nullptr},
        LoadCase{"Malformed", [] { return "BROKEN"; }, true, nullptr, nullptr},
        LoadCase{"NotABitmap", [] { return "ANICON"; }, true, nullptr, nullptr},
        LoadCase{"NullName", []() -> LPCSTR { return nullptr; }, true, nullptr, nullptr},
        LoadCase{"NullInstance", [] { return "TESTPIC"; }, false, nullptr, nullptr}),
    CaseName<LoadCase>);

// The bar picture's copy: 32 rows asked of a 20-row bitmap leaves the 12
// rows below it as they were.
TEST_F(Gdi, CopyTallerThanTheBitmapLeavesTheRestAlone) {
    resources::Install(&Resources().table);
    Canvas window(120, 70);
    HBITMAP picture = LoadBitmapA(kInstance, "TESTPIC");
    HDC memory = CreateCompatibleDC(window.hdc());
    HGDIOBJ old = SelectObject(memory, picture);
    // The block covers columns 34 to 67. The bitmap has 20 rows, so rows 20 to 39 are copied and
    // rows 40 to 51 of the block keep the paper colour.
    EXPECT_TRUE(BitBlt(window.hdc(), 34, 20, 34, 32, memory, 0, 0, SRCCOPY));
    std::vector<uint32_t> shown = Shown(Resources().picture);
    for (int y = 0; y < 70; ++y) {
        for (int x = 0; x < 120; ++x) {
            bool copied = x >= 34 && x < 68 && y >= 20 && y < 40;
            ASSERT_EQ(window.At(x, y), copied ? shown[static_cast<size_t>(y - 20) * 34 + (x - 34)] : kPaper)
                << x << ", " << y;
        }
    }
    SelectObject(memory, old);
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_TRUE(DeleteObject(picture));
}

// Drawing on a memory DC lands in its selected bitmap.
TEST_F(Gdi, MemoryDCDrawsIntoItsBitmap) {
    resources::Install(&Resources().table);
    HBITMAP picture = LoadBitmapA(kInstance, "TESTPIC");
    // A null DC is accepted as the model, so a memory DC can be made without any window.
    HDC memory = CreateCompatibleDC(nullptr);
    SelectObject(memory, picture);
    std::vector<uint32_t> before = Shown(Resources().picture);
    MoveToEx(memory, 2, 5, nullptr);
    LineTo(memory, 40, 5);  // runs off the right edge
    // The null brush keeps the inside of the rectangle as it was. The outline covers columns 10 to
    // 13 and rows 10 to 12, so the picture must still show at (11, 11) and (12, 11).
    SelectObject(memory, GetStockObject(NULL_BRUSH));
    Rectangle(memory, 10, 10, 14, 13);
    const gdi::Surface *s = gdi::BitmapSurface(picture);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 34; ++x) {
            bool line = y == 5 && x >= 2;
            bool outline = x >= 10 && x <= 13 && y >= 10 && y <= 12 && (x == 10 || x == 13 || y == 10 || y == 12);
            uint32_t expected = line || outline ? kBlack : before[static_cast<size_t>(y) * 34 + x];
            ASSERT_EQ(s->Row(y)[x], expected) << x << "," << y;
        }
    }
    EXPECT_EQ(GetPixel(memory, 2, 5), RGB(0, 0, 0));
    // The bitmap is 34 pixels wide, so column 34 is outside it even though the line was asked to
    // run on to 40.
    EXPECT_EQ(GetPixel(memory, 34, 5), CLR_INVALID);
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_TRUE(DeleteObject(picture));  // DeleteDC let go of it
}

// ------------------------------------------------------------ objects and DCs

TEST_F(Gdi, FreshWindowDCHasTheBlackPenTheWhiteBrushAndPointZero) {
    Canvas canvas(12, 10);
    // The point starts at (-1, -1), so reading zeros afterwards proves that MoveToEx wrote to it.
    POINT was{-1, -1};
    EXPECT_TRUE(MoveToEx(canvas.hdc(), 2, 8, &was));
    EXPECT_EQ(was.x, 0);
    EXPECT_EQ(was.y, 0);
    // With the point at (2, 8) this covers columns 2, 3 and 4 of row 8. The rectangle after it
    // covers columns and rows 1 to 4, so the two do not touch.
    LineTo(canvas.hdc(), 5, 8);
    Rectangle(canvas.hdc(), 1, 1, 5, 5);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 12; ++x) {
            bool line = y == 8 && x >= 2 && x < 5;
            bool box = x >= 1 && x <= 4 && y >= 1 && y <= 4;
            bool border = box && (x == 1 || x == 4 || y == 1 || y == 4);
            ASSERT_EQ(canvas.At(x, y), line || border ? kBlack : box ? kWhite : kPaper) << x << "," << y;
        }
    }
    EXPECT_EQ(SelectObject(canvas.hdc(), GetStockObject(WHITE_PEN)), GetStockObject(BLACK_PEN));
    EXPECT_EQ(SelectObject(canvas.hdc(), GetStockObject(BLACK_BRUSH)), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetObjectType(canvas.hdc()), static_cast<DWORD>(OBJ_DC));
}

TEST_F(Gdi, OpeningAWindowDCAgainResetsIt) {
    // The surface is built by hand and not through Canvas, because the test opens and closes the
    // DC itself and checks what each call returns.
    std::vector<uint32_t> pixels(8 * 8, kPaper);
    gdi::Surface surface{pixels.data(), 8, 8, 8};
    HDC hdc = gdi::OpenWindowDC(&surface, 4);
    HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    SelectObject(hdc, red);
    MoveToEx(hdc, 3, 3, nullptr);
    // The same window id gives the same handle back. The pen and the current point set before are
    // reset, which the next calls read by replacing them.
    EXPECT_EQ(gdi::OpenWindowDC(&surface, 4), hdc);
    EXPECT_EQ(SelectObject(hdc, GetStockObject(BLACK_PEN)), GetStockObject(BLACK_PEN));
    POINT was{};
    MoveToEx(hdc, 0, 0, &was);
    EXPECT_EQ(was.x, 0);
    EXPECT_EQ(was.y, 0);
    EXPECT_TRUE(DeleteObject(red));  // the reset let go of it
    EXPECT_FALSE(DeleteDC(hdc));     // a window DC goes back through ReleaseDC
    EXPECT_EQ(GetObjectType(hdc), static_cast<DWORD>(OBJ_DC));
    EXPECT_EQ(gdi::CloseWindowDC(hdc), 1);
    // A second close finds nothing to close and returns 0. From then on the handle is stale: it
    // has no type, and drawing with it fails.
    EXPECT_EQ(gdi::CloseWindowDC(hdc), 0);
    EXPECT_EQ(GetObjectType(hdc), 0u);
    EXPECT_FALSE(LineTo(hdc, 1, 1));
}

TEST_F(Gdi, RetargetedWindowDCDrawsIntoTheNewFramebuffer) {
    std::vector<uint32_t> first(4 * 4, kPaper), second(6 * 6, kPaper);
    gdi::Surface a{first.data(), 4, 4, 4}, b{second.data(), 6, 6, 6};
    HDC hdc = gdi::OpenWindowDC(&a, 3);
    // The DC is found by its window id, and hdc stays valid. The pixel (5, 5) lies outside the
    // first 4 by 4 surface, so SetPixel can succeed only if the new size is used too. Its index in
    // the second is 5 * 6 + 5 = 35.
    gdi::RetargetWindowDC(3, &b);
    EXPECT_EQ(SetPixel(hdc, 5, 5, RGB(0, 0, 255)), RGB(0, 0, 255));
    EXPECT_EQ(second[35], kBlue);
    EXPECT_EQ(std::count(first.begin(), first.end(), kPaper), 16);
    gdi::CloseWindowDC(hdc);
}

TEST_F(Gdi, MemoryDCStartsWithTheDefaultBitmapsBlackPixel) {
    Canvas canvas(4, 4);
    HDC memory = CreateCompatibleDC(canvas.hdc());
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(GetObjectType(memory), static_cast<DWORD>(OBJ_MEMDC));
    // The default bitmap is a single pixel: (0, 0) can be read and written, while its neighbours
    // give CLR_INVALID.
    EXPECT_EQ(GetPixel(memory, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(memory, 1, 0), CLR_INVALID);
    EXPECT_EQ(GetPixel(memory, 0, -1), CLR_INVALID);
    EXPECT_EQ(SetPixel(memory, 0, 0, RGB(255, 255, 255)), RGB(255, 255, 255));
    // Another memory DC has a default bitmap of its own, still black.
    HDC other = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetPixel(other, 0, 0), RGB(0, 0, 0));
    // Memory DCs are numbered in the order they are made, counting from 1 after the fixture's
    // reset.
    EXPECT_EQ(gdi::Label(memory), "hdc(memory 1)");
    EXPECT_EQ(gdi::LabelDC(other), "hdc(memory 2)");
    EXPECT_EQ(gdi::CloseWindowDC(memory), 0);  // not a window's
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_TRUE(DeleteDC(other));
    EXPECT_FALSE(DeleteDC(other));
    EXPECT_EQ(CreateCompatibleDC(reinterpret_cast<HDC>(0x7002)), nullptr);  // not a live DC
}

TEST_F(Gdi, SelectObjectReturnsWhatItReplaced) {
    resources::Install(&Resources().table);
    Canvas canvas(4, 4);
    HDC hdc = canvas.hdc();
    HPEN a = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    HPEN b = CreatePen(PS_NULL, 1, 0);
    HBRUSH brush = CreateSolidBrush(RGB(9, 8, 7));
    // The calls form a chain in which each result is the object selected by the call before it, so
    // a wrong answer points at the step that failed. Selecting an object that is already in place
    // returns that same object.
    EXPECT_EQ(SelectObject(hdc, a), GetStockObject(BLACK_PEN));
    EXPECT_EQ(SelectObject(hdc, b), static_cast<HGDIOBJ>(a));
    EXPECT_EQ(SelectObject(hdc, b), static_cast<HGDIOBJ>(b));
    EXPECT_EQ(SelectObject(hdc, GetStockObject(BLACK_PEN)), static_cast<HGDIOBJ>(b));
    EXPECT_EQ(SelectObject(hdc, brush), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(SelectObject(hdc, GetStockObject(WHITE_BRUSH)), static_cast<HGDIOBJ>(brush));
    // Pens and brushes go into several DCs at once.
    HDC memory = CreateCompatibleDC(hdc);
    EXPECT_EQ(SelectObject(hdc, a), GetStockObject(BLACK_PEN));
    EXPECT_EQ(SelectObject(memory, a), GetStockObject(BLACK_PEN));
    SelectObject(hdc, GetStockObject(BLACK_PEN));
    // The pen is in two DCs and has been taken out of only one. It can be deleted once the last of
    // them has let go.
    EXPECT_FALSE(DeleteObject(a));  // still in the memory DC
    SelectObject(memory, GetStockObject(BLACK_PEN));
    EXPECT_TRUE(DeleteObject(a));
    EXPECT_TRUE(DeleteObject(b));
    EXPECT_TRUE(DeleteObject(brush));
    // A bitmap, into one memory DC at a time.
    HBITMAP picture = LoadBitmapA(kInstance, "TESTPIC");
    HGDIOBJ default_bitmap = SelectObject(memory, picture);
    ASSERT_NE(default_bitmap, nullptr);
    EXPECT_EQ(gdi::Label(default_bitmap), "bitmap(default)");
    EXPECT_EQ(GetObjectType(default_bitmap), static_cast<DWORD>(OBJ_BITMAP));
    EXPECT_EQ(SelectObject(memory, picture), static_cast<HGDIOBJ>(picture));
    HDC second = CreateCompatibleDC(hdc);
    // A bitmap can be in one memory DC at a time, so this is refused until the first DC takes its
    // default bitmap back below.
    EXPECT_EQ(SelectObject(second, picture), nullptr);
    EXPECT_EQ(SelectObject(memory, default_bitmap), static_cast<HGDIOBJ>(picture));
    // Both memory DCs return the same handle for their default bitmap, although
    // MemoryDCStartsWithTheDefaultBitmapsBlackPixel shows that the pixel behind it belongs to each
    // DC separately.
    EXPECT_EQ(SelectObject(second, picture), default_bitmap);
    EXPECT_EQ(SelectObject(second, default_bitmap), static_cast<HGDIOBJ>(picture));
    DeleteDC(second);
    DeleteDC(memory);
    EXPECT_TRUE(DeleteObject(picture));
}

using Args = std::pair<HDC, HGDIOBJ>;

struct RefusedSelection {
    const char *name;
    // A function and not a fixed pair, because the handles exist only once the test has opened its
    // DCs and loaded its bitmap.
    std::function<Args(HDC window, HDC memory, HBITMAP picture)> args;
};

using RefusedSelections = GdiP<RefusedSelection>;

// Each returns NULL and leaves the DC as it was.
TEST_P(RefusedSelections, ReturnNullAndChangeNothing) {
    resources::Install(&Resources().table);
    Canvas canvas(4, 4);
    HDC memory = CreateCompatibleDC(canvas.hdc());
    HBITMAP picture = LoadBitmapA(kInstance, "TESTPIC");
    auto [hdc, object] = GetParam().args(canvas.hdc(), memory, picture);
    EXPECT_EQ(SelectObject(hdc, object), nullptr);
    // Selecting the default again and getting it back shows that the refused call left it in
    // place. The same is asked of the brush and of the memory DC's pen.
    EXPECT_EQ(SelectObject(canvas.hdc(), GetStockObject(BLACK_PEN)), GetStockObject(BLACK_PEN));
    EXPECT_EQ(SelectObject(canvas.hdc(), GetStockObject(WHITE_BRUSH)), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(gdi::Label(SelectObject(memory, GetStockObject(BLACK_PEN))), "pen(default)");
    SetPixel(canvas.hdc(), 1, 1, RGB(0, 0, 255));  // still draws on the window
    EXPECT_EQ(canvas.At(1, 1), kBlue);
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_TRUE(DeleteObject(picture));  // selected nowhere
}

// The cases refuse an object that does not suit the DC, null on either side, handles that were
// made up, handles whose object is gone, and a DC passed as the object.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSelections,
    ::testing::Values(
        RefusedSelection{"BitmapIntoAWindowDC", [](HDC w, HDC, HBITMAP p) { return Args{w, p}; }},
        RefusedSelection{"NullDC", [](HDC, HDC, HBITMAP) { return Args{nullptr, GetStockObject(WHITE_PEN)}; }},
        RefusedSelection{"NullObject", [](HDC w, HDC, HBITMAP) { return Args{w, nullptr}; }},
        RefusedSelection{"MadeUpDC",
                         [](HDC, HDC, HBITMAP) {
                             return Args{reinterpret_cast<HDC>(0x7ff00002), GetStockObject(WHITE_PEN)};
                         }},
        RefusedSelection{"MadeUpObject",
                         [](HDC w, HDC, HBITMAP) {
                             return Args{w, reinterpret_cast<HGDIOBJ>(0x7ff00001)};
                         }},
        RefusedSelection{"DeletedPen",
                         [](HDC w, HDC, HBITMAP) {
                             HPEN pen = CreatePen(PS_SOLID, 1, 0);
                             DeleteObject(pen);
                             return Args{w, pen};
                         }},
        RefusedSelection{"ADCAsTheObject", [](HDC w, HDC m, HBITMAP) { return Args{w, m}; }},
        RefusedSelection{"DeletedDC",
                         [](HDC, HDC, HBITMAP) {
                             HDC gone = CreateCompatibleDC(nullptr);
                             DeleteDC(gone);
                             return Args{gone, GetStockObject(WHITE_PEN)};
                         }}),
    CaseName<RefusedSelection>);

struct DeleteCase {
    const char *name;
    std::function<HGDIOBJ(HDC window)> make;
    BOOL result;
    DWORD type_after;  // GetObjectType afterwards (0: gone)
};

using Deletions = GdiP<DeleteCase>;

// The type is read after the deletion: an object still selected keeps its type, a deleted one has
// none. Stock objects are the odd case, since deleting them returns TRUE and changes nothing.
TEST_P(Deletions, SucceedOnlyForUnselectedLiveObjects) {
    const DeleteCase &c = GetParam();
    Canvas canvas(4, 4);
    HGDIOBJ object = c.make(canvas.hdc());
    EXPECT_EQ(DeleteObject(object), c.result);
    EXPECT_EQ(GetObjectType(object), c.type_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Deletions,
    ::testing::Values(DeleteCase{"UnselectedPen", [](HDC) -> HGDIOBJ { return CreatePen(PS_SOLID, 1, 0); }, TRUE, 0},
                      DeleteCase{"UnselectedBrush", [](HDC) -> HGDIOBJ { return CreateSolidBrush(0); }, TRUE, 0},
                      DeleteCase{"SelectedPen",
                                 [](HDC w) -> HGDIOBJ {
                                     HPEN pen = CreatePen(PS_SOLID, 1, 0);
                                     SelectObject(w, pen);
                                     return pen;
                                 },
                                 FALSE, OBJ_PEN},
                      DeleteCase{"SelectedBrush",
                                 [](HDC w) -> HGDIOBJ {
                                     HBRUSH brush = CreateSolidBrush(0);
                                     SelectObject(w, brush);
                                     return brush;
                                 },
                                 FALSE, OBJ_BRUSH},
                      DeleteCase{"StockBrush", [](HDC) { return GetStockObject(GRAY_BRUSH); }, TRUE, OBJ_BRUSH},
                      DeleteCase{"StockPenInUse", [](HDC) { return GetStockObject(BLACK_PEN); }, TRUE, OBJ_PEN},
                      DeleteCase{"AlreadyDeleted",
                                 [](HDC) -> HGDIOBJ {
                                     HPEN pen = CreatePen(PS_SOLID, 1, 0);
                                     DeleteObject(pen);
                                     return pen;
                                 },
                                 FALSE, 0},
                      DeleteCase{"StaleAfterItsSlotWasReused",
                                 [](HDC) -> HGDIOBJ {
                                     HPEN pen = CreatePen(PS_SOLID, 1, 0);
                                     DeleteObject(pen);
                                     // The new pen may take the place the old one had. The stale
                                     // handle must still be refused, and deleting through it must
                                     // not remove the new pen.
                                     CreatePen(PS_SOLID, 1, 0);  // reset at the test's end
                                     return pen;
                                 },
                                 FALSE, 0},
                      DeleteCase{"Null", [](HDC) -> HGDIOBJ { return nullptr; }, FALSE, 0},
                      DeleteCase{"MadeUp", [](HDC) { return reinterpret_cast<HGDIOBJ>(0x7ff00001); }, FALSE, 0},
                      DeleteCase{"AllBitsSet", [](HDC) { return HGDI_ERROR; }, FALSE, 0},
                      DeleteCase{"AWindowDC", [](HDC w) -> HGDIOBJ { return w; }, FALSE, OBJ_DC}),
    CaseName<DeleteCase>);

TEST_F(Gdi, StockObjectsAreTheSameEveryTimeAndOthersAreNull) {
    // The stock indices used here run from 0 to 8, brushes up to NULL_BRUSH at 5 and pens from 6.
    // Index 9 is the first beyond them, and the fonts further on are not offered.
    for (int i = WHITE_BRUSH; i <= NULL_PEN; ++i) {
        HGDIOBJ o = GetStockObject(i);
        ASSERT_NE(o, nullptr) << i;
        EXPECT_EQ(GetStockObject(i), o);
        EXPECT_EQ(GetObjectType(o), static_cast<DWORD>(i <= NULL_BRUSH ? OBJ_BRUSH : OBJ_PEN)) << i;
    }
    for (int i : {-1, 9, SYSTEM_FONT, DEFAULT_GUI_FONT, 1000}) EXPECT_EQ(GetStockObject(i), nullptr) << i;
}

// The stock brushes and pens paint their colours.
TEST_F(Gdi, StockColours) {
    const std::pair<int, uint32_t> brushes[] = {{WHITE_BRUSH, 0xffffff}, {LTGRAY_BRUSH, 0xc0c0c0},
                                                {GRAY_BRUSH, 0x808080},  {DKGRAY_BRUSH, 0x404040},
                                                {BLACK_BRUSH, 0x000000}};
    Canvas canvas(5, 5);
    // With the null pen the brush covers the border as well, so the colour read at the centre
    // comes from a rectangle painted with the brush alone.
    SelectObject(canvas.hdc(), GetStockObject(NULL_PEN));
    for (auto [index, colour] : brushes) {
        SelectObject(canvas.hdc(), GetStockObject(index));
        Rectangle(canvas.hdc(), 0, 0, 5, 5);
        EXPECT_EQ(canvas.At(2, 2), colour) << index;
    }
    SelectObject(canvas.hdc(), GetStockObject(WHITE_PEN));
    Draw(canvas, {0, 1}, {5, 1});
    EXPECT_EQ(canvas.At(3, 1), kWhite);
}

TEST_F(Gdi, LiveObjectsComeBackToWhereTheyStarted) {
    resources::Install(&Resources().table);
    Canvas canvas(4, 4);
    size_t start = gdi::LiveObjects();
    HPEN pen = CreatePen(PS_SOLID, 1, 0);
    HBRUSH brush = CreateSolidBrush(0);
    HBITMAP picture = LoadBitmapA(kInstance, "TESTPIC");
    HDC memory = CreateCompatibleDC(canvas.hdc());
    // The four are the pen, the brush, the bitmap and the memory DC. Selecting them afterwards
    // does not change the count, and neither does the refused deletion.
    EXPECT_EQ(gdi::LiveObjects(), start + 4);
    GetStockObject(WHITE_BRUSH);  // stock objects are not counted
    SelectObject(memory, picture);
    SelectObject(memory, pen);
    SelectObject(canvas.hdc(), brush);
    EXPECT_EQ(gdi::LiveObjects(), start + 4);
    EXPECT_FALSE(DeleteObject(pen));
    EXPECT_EQ(gdi::LiveObjects(), start + 4);
    // Deleting the DC removes one object and releases the pen and the bitmap that were selected in
    // it, which is why both can be deleted next.
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_EQ(gdi::LiveObjects(), start + 3);
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_TRUE(DeleteObject(picture));
    SelectObject(canvas.hdc(), GetStockObject(WHITE_BRUSH));
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_EQ(gdi::LiveObjects(), start);
    // A window DC counts while it is out.
    std::vector<uint32_t> pixels(4);
    gdi::Surface s{pixels.data(), 2, 2, 2};
    HDC window = gdi::OpenWindowDC(&s, 9);
    EXPECT_EQ(gdi::LiveObjects(), start + 1);
    gdi::CloseWindowDC(window);
    EXPECT_EQ(gdi::LiveObjects(), start);
}

TEST_F(Gdi, ResetDeletesEverythingAndRefusesOldHandles) {
    Canvas canvas(4, 4);
    // The canvas's DC is counted at this point, but the reset deletes it too, so the expected
    // count is one lower. The canvas's destructor later closes a handle that is already stale.
    size_t base = gdi::LiveObjects() - 1;  // the canvas's DC
    HPEN pen = CreatePen(PS_SOLID, 1, 0);
    HDC memory = CreateCompatibleDC(nullptr);
    gdi::ResetForTests();
    EXPECT_EQ(gdi::LiveObjects(), base);
    EXPECT_EQ(GetObjectType(pen), 0u);
    EXPECT_EQ(GetObjectType(memory), 0u);
    EXPECT_EQ(GetObjectType(canvas.hdc()), 0u);
    // Stock objects can still be fetched after a reset, and the numbering of memory DCs starts
    // again at 1.
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_PEN)), static_cast<DWORD>(OBJ_PEN));
    HDC again = CreateCompatibleDC(nullptr);
    EXPECT_EQ(gdi::LabelDC(again), "hdc(memory 1)");
    DeleteDC(again);
}

// ------------------------------------------------------------ trace

std::vector<std::string> SplitLines(const std::string &text) {
    // Each line is stored without its newline. The text has to be empty or end in a newline, as
    // the trace does, because the next search starts just after the one found.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

TEST_F(Gdi, TraceLines) {
    resources::Install(&Resources().table);
    Canvas canvas(40, 30, 1);
    HDC hdc = canvas.hdc();
    // Tracing begins after the canvas is open, so the expected list starts with the first call
    // below. The order there is that of completion: a GetStockObject used as an argument comes
    // before the call it is passed to.
    trace::SetMask(trace::GDI);
    trace::Capture(true);
    GetStockObject(WHITE_BRUSH);
    GetStockObject(SYSTEM_FONT);
    // As a COLORREF, 16711680 is 0xff0000, which is full blue whatever the variable is called.
    // Labels print the COLORREF in hexadecimal and arguments in decimal, so RGB(1, 2, 3) appears
    // as 197121 and as 0x030201.
    HPEN red = CreatePen(PS_SOLID, 1, 16711680);
    HPEN white = CreatePen(PS_SOLID, 1, 0xffffff);
    HPEN none = CreatePen(PS_NULL, 0, 0);
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    SelectObject(hdc, white);
    SelectObject(hdc, red);
    SelectObject(hdc, GetStockObject(BLACK_PEN));
    POINT was;
    MoveToEx(hdc, 0, 100, nullptr);
    // An output pointer is traced as & when given and as NULL when not; the point written through
    // it does not appear.
    MoveToEx(hdc, -4, 7, &was);
    LineTo(hdc, 4, 100);
    Rectangle(hdc, 0, 0, 512, 256);
    HDC memory = CreateCompatibleDC(hdc);
    HBITMAP picture = LoadBitmapA(kInstance, "TestPic");
    LoadBitmapA(kInstance, MAKEINTRESOURCEA(8));
    SelectObject(memory, picture);
    // The destination lies below the 30-row canvas, so nothing is copied, yet the call succeeds
    // and is traced with the arguments it was given.
    BitBlt(hdc, 30, 81, 200, 100, memory, 0, 0, SRCCOPY);
    BitBlt(hdc, 0, 0, 1, 1, nullptr, 0, 0, BLACKNESS);
    // This operation is not one of those offered, so the call returns 0 and the trace gives the
    // code as a plain decimal number, 3342344.
    BitBlt(hdc, 0, 0, 1, 1, memory, 0, 0, 0x00330008);
    SetPixel(hdc, 1, 2, RGB(0, 0, 255));
    GetPixel(hdc, 1, 2);
    GetPixel(hdc, -1, 2);
    // The bitmap is still selected in the memory DC, so this fails. The same call succeeds after
    // DeleteDC, and the expected list holds both results.
    DeleteObject(picture);
    GetObjectType(red);
    DeleteDC(memory);
    DeleteObject(picture);
    DeleteObject(reinterpret_cast<HGDIOBJ>(0x7ff00001));
    DeleteObject(none);
    DeleteObject(brush);
    DeleteObject(red);
    DeleteObject(white);
    DeleteObject(GetStockObject(NULL_BRUSH));
    std::vector<std::string> expected = {
        "GetStockObject(WHITE_BRUSH) = brush(white)",
        "GetStockObject(SYSTEM_FONT) = NULL",
        "CreatePen(PS_SOLID, 1, 16711680) = pen(0xff0000)",
        "CreatePen(PS_SOLID, 1, 16777215) = pen(0xffffff)",
        "CreatePen(PS_NULL, 0, 0) = pen(null)",
        "CreateSolidBrush(197121) = brush(0x030201)",
        "SelectObject(hdc(window 1), pen(0xffffff)) = pen(default)",
        "SelectObject(hdc(window 1), pen(0xff0000)) = pen(0xffffff)",
        "GetStockObject(BLACK_PEN) = pen(default)",
        "SelectObject(hdc(window 1), pen(default)) = pen(0xff0000)",
        "MoveToEx(hdc(window 1), 0, 100, NULL) = 1",
        "MoveToEx(hdc(window 1), -4, 7, &) = 1",
        "LineTo(hdc(window 1), 4, 100) = 1",
        "Rectangle(hdc(window 1), 0, 0, 512, 256) = 1",
        "CreateCompatibleDC(hdc(window 1)) = hdc(memory 1)",
        "LoadBitmapA(hinstance(1), \"TestPic\") = bitmap(\"TESTPIC\")",
        "LoadBitmapA(hinstance(1), #8) = NULL",
        "SelectObject(hdc(memory 1), bitmap(\"TESTPIC\")) = bitmap(default)",
        "BitBlt(hdc(window 1), 30, 81, 200, 100, hdc(memory 1), 0, 0, SRCCOPY) = 1",
        "BitBlt(hdc(window 1), 0, 0, 1, 1, NULL, 0, 0, BLACKNESS) = 1",
        "BitBlt(hdc(window 1), 0, 0, 1, 1, hdc(memory 1), 0, 0, 3342344) = 0",
        "SetPixel(hdc(window 1), 1, 2, 16711680) = 16711680",
        "GetPixel(hdc(window 1), 1, 2) = 16711680",
        "GetPixel(hdc(window 1), -1, 2) = 4294967295",
        "DeleteObject(bitmap(\"TESTPIC\")) = 0",
        "GetObjectType(pen(0xff0000)) = 1",
        "DeleteDC(hdc(memory 1)) = 1",
        "DeleteObject(bitmap(\"TESTPIC\")) = 1",
        "DeleteObject(invalid(0x7ff00001)) = 0",
        "DeleteObject(pen(null)) = 1",
        "DeleteObject(brush(0x030201)) = 1",
        "DeleteObject(pen(0xff0000)) = 1",
        "DeleteObject(pen(0xffffff)) = 1",
        "GetStockObject(NULL_BRUSH) = brush(null)",
        "DeleteObject(brush(null)) = 1",
    };
    EXPECT_EQ(SplitLines(trace::TakeCaptured()), expected);
}

TEST_F(Gdi, NoLinesWhenTheCategoryIsOff) {
    Canvas canvas(4, 4);
    // All the other categories are on, so an empty capture shows that these calls are traced under
    // GDI and nowhere else.
    trace::SetMask(trace::ALL & ~trace::GDI);
    trace::Capture(true);
    MoveToEx(canvas.hdc(), 0, 0, nullptr);
    LineTo(canvas.hdc(), 3, 3);
    DeleteObject(CreatePen(PS_SOLID, 1, 0));
    EXPECT_EQ(trace::TakeCaptured(), "");
}

TEST_F(Gdi, StockAndDCLabels) {
    // The black pen is labelled as the default one, and the white pen by its colour like a pen
    // made with CreatePen.
    const std::pair<int, const char *> stock[] = {
        {WHITE_BRUSH, "brush(white)"}, {LTGRAY_BRUSH, "brush(ltgray)"}, {GRAY_BRUSH, "brush(gray)"},
        {DKGRAY_BRUSH, "brush(dkgray)"}, {BLACK_BRUSH, "brush(black)"}, {NULL_BRUSH, "brush(null)"},
        {WHITE_PEN, "pen(0xffffff)"}, {BLACK_PEN, "pen(default)"}, {NULL_PEN, "pen(null)"}};
    for (auto [index, label] : stock) EXPECT_EQ(gdi::Label(GetStockObject(index)), label);
    Canvas canvas(2, 2, 7);
    EXPECT_EQ(gdi::LabelDC(canvas.hdc()), "hdc(window 7)");
    EXPECT_EQ(gdi::Label(canvas.hdc()), "hdc(window 7)");
    EXPECT_EQ(gdi::LabelDC(nullptr), "NULL");
    EXPECT_EQ(gdi::Label(nullptr), "NULL");
    // A handle that names no live object is printed with its value and not looked up further, so a
    // trace can show bad arguments.
    EXPECT_EQ(gdi::LabelDC(reinterpret_cast<HDC>(0x5a5a2)), "invalid(0x5a5a2)");
}

// ------------------------------------------------------------ faults

// The header of a 32-bit top-down DIB of width × height pixels.
BITMAPINFO TopDown32(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // The caller gives a positive height, and the minus sign makes the section top-down, the row
    // order CreateDIBSection accepts here. The fields not named stay zero.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// A 32-bit top-down DIB section: its bits are the bitmap's pixels, blue,
// green, red and a zero byte each, starting black.  What is drawn or copied
// into the bitmap shows in the bits at once, and what is written to the
// bits is what the next copy out of it carries.
TEST_F(Gdi, DibSectionBitsAreTheBitmapsPixels) {
    Canvas window(8, 5);
    BITMAPINFO info = TopDown32(6, 4);
    trace::SetMask(trace::GDI);
    trace::Capture(true);
    void *bits = nullptr;
    HBITMAP dib = CreateDIBSection(window.hdc(), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_EQ(SplitLines(trace::TakeCaptured()),
              std::vector<std::string>{
                  "CreateDIBSection(hdc(window 1), 6 x -4 x 32, 0, &, NULL, 0) = bitmap(dib 6x4)"});
    trace::Capture(false);
    trace::SetMask(0);
    ASSERT_NE(dib, nullptr);
    ASSERT_NE(bits, nullptr);
    const unsigned char *bytes = static_cast<const unsigned char *>(bits);
    // Six by four pixels of 4 bytes are 96 bytes, all zero at the start. They are read through the
    // pointer the call returned, not through a DC.
    EXPECT_TRUE(std::all_of(bytes, bytes + 6 * 4 * 4, [](unsigned char b) { return b == 0; }));

    HDC memory = CreateCompatibleDC(window.hdc());
    HGDIOBJ old = SelectObject(memory, dib);
    window.Put(7, 4, 0x102030);
    // The block covers columns 2 to 7 and rows 1 to 4 of the window, which is exactly the room
    // left in its 8 by 5 canvas, so no part of the section stays unwritten.
    EXPECT_TRUE(BitBlt(memory, 0, 0, 6, 4, window.hdc(), 2, 1, SRCCOPY));  // (7, 4) lands at (5, 3)
    {
        // The inner block ends the pen's life before the section's pixels are checked and well
        // before the DC is deleted, since RedPen needs the DC to put the old pen back.
        RedPen pen(memory);
        MoveToEx(memory, 0, 1, nullptr);
        LineTo(memory, 6, 1);
    }
    // Windows asks for a flush before a program touches a section's bits, because drawing calls
    // may be batched there.
    EXPECT_TRUE(GdiFlush());
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            // At 32 bits a row has no padding, so row y starts at byte y * 24. The colour is put
            // together from separate bytes, blue first, which checks the byte order in memory as
            // well.
            const unsigned char *p = bytes + (y * 6 + x) * 4;
            uint32_t expected = y == 1 ? kRed : x == 5 && y == 3 ? 0x102030 : kPaper;
            ASSERT_EQ((uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0], expected) << x << ", " << y;
            ASSERT_EQ(p[3], 0) << x << ", " << y;
        }
    }
    unsigned char *first = static_cast<unsigned char *>(bits);
    first[0] = 0x11, first[1] = 0x22, first[2] = 0x33;  // blue, green, red
    // Nothing is called between writing the bytes and copying, so the copy has to read the
    // section's own memory and not an earlier picture of it. The bytes 0x11, 0x22, 0x33 come out
    // as 0x332211.
    EXPECT_TRUE(BitBlt(window.hdc(), 0, 0, 1, 1, memory, 0, 0, SRCCOPY));
    EXPECT_EQ(window.At(0, 0), 0x332211u);
    SelectObject(memory, old);
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_TRUE(DeleteObject(dib));
}

struct DibSectionCase {
    const char *name;
    // Receives arguments that would succeed and alters one of them, or sets up an injected failure
    // instead.
    std::function<void(BITMAPINFO *info, UINT *usage, HANDLE *section)> change;
};

using RefusedDibSections = GdiP<DibSectionCase>;

TEST_P(RefusedDibSections, GiveNullAndNoBits) {
    BITMAPINFO info = TopDown32(4, 4);
    UINT usage = DIB_RGB_COLORS;
    HANDLE section = nullptr;
    GetParam().change(&info, &usage, &section);
    size_t before = gdi::LiveObjects();
    // The pointer starts as something other than null, so finding null afterwards proves that the
    // failing call cleared it.
    void *bits = &info;
    EXPECT_EQ(CreateDIBSection(nullptr, &info, usage, &bits, section, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(gdi::LiveObjects(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedDibSections,
    ::testing::Values(DibSectionCase{"BottomUp", [](BITMAPINFO *i, UINT *, HANDLE *) { i->bmiHeader.biHeight = 4; }},
                      DibSectionCase{"NoRows", [](BITMAPINFO *i, UINT *, HANDLE *) { i->bmiHeader.biHeight = 0; }},
                      DibSectionCase{"NoColumns", [](BITMAPINFO *i, UINT *, HANDLE *) { i->bmiHeader.biWidth = 0; }},
                      DibSectionCase{"TwentyFourBits",
                                     [](BITMAPINFO *i, UINT *, HANDLE *) { i->bmiHeader.biBitCount = 24; }},
                      DibSectionCase{"Bitfields",
                                     [](BITMAPINFO *i, UINT *, HANDLE *) { i->bmiHeader.biCompression = 3; }},
                      DibSectionCase{"ShortHeader",
                                     [](BITMAPINFO *i, UINT *, HANDLE *) { i->bmiHeader.biSize = 12; }},
                      DibSectionCase{"PaletteIndices", [](BITMAPINFO *, UINT *u, HANDLE *) { *u = 1; }},
                      DibSectionCase{"FileMapping",
                                     [](BITMAPINFO *, UINT *, HANDLE *s) { *s = reinterpret_cast<HANDLE>(4); }},
                      DibSectionCase{"Fault",
                                     [](BITMAPINFO *, UINT *, HANDLE *) {
                                         // In a rule the name is followed by the first call to
                                         // fail. The third field extends the failure to all later
                                         // calls, and the fourth makes every call fail, as the
                                         // named cases of the Faults suite show. This one fails
                                         // the first call only.
                                         faults::Configure({{"CreateDIBSection", 1, false, false, 0}});
                                     }}),
    CaseName<DibSectionCase>);

struct FaultCase {
    const char *name;
    faults::Rule rule;
    // Whatever these calls create they must also delete, because the test compares the number of
    // live objects before and after.
    std::function<void(HDC window)> calls;  // makes the calls and checks their results
    std::vector<std::string> trace;
};

using Faults = GdiP<FaultCase>;

// A failed call still gets its trace line, with the result the caller saw. The rule and the mask
// are set after the canvas is open and cleared before the final count, so they apply to the case's
// own calls alone.
TEST_P(Faults, MakeTheCallFailAndTheTraceShowIt) {
    const FaultCase &c = GetParam();
    resources::Install(&Resources().table);
    Canvas canvas(8, 8, 1);
    size_t before = gdi::LiveObjects();
    faults::Configure({c.rule});
    trace::SetMask(trace::GDI);
    trace::Capture(true);
    c.calls(canvas.hdc());
    EXPECT_EQ(SplitLines(trace::TakeCaptured()), c.trace);
    trace::SetMask(0);
    faults::Configure({});
    EXPECT_EQ(gdi::LiveObjects(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Faults,
    ::testing::Values(
        FaultCase{"CreatePenEveryCall",
                  {"CreatePen", 1, false, true, 0},
                  [](HDC) {
                      EXPECT_EQ(CreatePen(PS_SOLID, 1, 16711680), nullptr);
                      EXPECT_EQ(CreatePen(PS_SOLID, 1, 16711680), nullptr);
                  },
                  {"CreatePen(PS_SOLID, 1, 16711680) = NULL", "CreatePen(PS_SOLID, 1, 16711680) = NULL"}},
        FaultCase{"LoadBitmapASecondCallOnly",
                  {"LoadBitmapA", 2, false, false, 0},
                  [](HDC) {
                      HBITMAP first = LoadBitmapA(kInstance, "TESTPIC");
                      HBITMAP second = LoadBitmapA(kInstance, "TESTPIC");
                      // The third load works again, since the rule names the second call alone. A
                      // failure of one call must not spoil the resource for later ones.
                      HBITMAP third = LoadBitmapA(kInstance, "TESTPIC");
                      EXPECT_NE(first, nullptr);
                      EXPECT_EQ(second, nullptr);
                      EXPECT_NE(third, nullptr);
                      DeleteObject(first);
                      DeleteObject(third);
                  },
                  {"LoadBitmapA(hinstance(1), \"TESTPIC\") = bitmap(\"TESTPIC\")",
                   "LoadBitmapA(hinstance(1), \"TESTPIC\") = NULL",
                   "LoadBitmapA(hinstance(1), \"TESTPIC\") = bitmap(\"TESTPIC\")",
                   "DeleteObject(bitmap(\"TESTPIC\")) = 1", "DeleteObject(bitmap(\"TESTPIC\")) = 1"}},
        FaultCase{"CreateCompatibleDCFromTheSecondOn",
                  {"CreateCompatibleDC", 2, true, false, 0},
                  [](HDC w) {
                      // The rule starts at the second call, so this one yields a DC. The two after
                      // it fail, with and without a model DC.
                      HDC ok = CreateCompatibleDC(w);
                      EXPECT_NE(ok, nullptr);
                      EXPECT_EQ(CreateCompatibleDC(w), nullptr);
                      EXPECT_EQ(CreateCompatibleDC(nullptr), nullptr);
                      DeleteDC(ok);
                  },
                  {"CreateCompatibleDC(hdc(window 1)) = hdc(memory 1)", "CreateCompatibleDC(hdc(window 1)) = NULL",
                   "CreateCompatibleDC(NULL) = NULL", "DeleteDC(hdc(memory 1)) = 1"}},
        FaultCase{"LineToDrawsNothingAndKeepsThePoint",
                  {"LineTo", 1, false, true, 0},
                  [](HDC w) {
                      MoveToEx(w, 2, 3, nullptr);
                      EXPECT_FALSE(LineTo(w, 6, 3));
                      // The pixel is still paper, 0x123456. As a COLORREF the bytes are reversed
                      // to 0x563412, which is the 5649426 in the expected trace.
                      EXPECT_EQ(GetPixel(w, 2, 3), gdi::ColorFromPixel(kPaper));
                      POINT was{-1, -1};
                      MoveToEx(w, 0, 0, &was);
                      // The failed LineTo must not move the current point: it is still where
                      // MoveToEx put it, not at (6, 3).
                      EXPECT_EQ(was.x, 2);
                      EXPECT_EQ(was.y, 3);
                  },
                  {"MoveToEx(hdc(window 1), 2, 3, NULL) = 1", "LineTo(hdc(window 1), 6, 3) = 0",
                   "GetPixel(hdc(window 1), 2, 3) = 5649426", "MoveToEx(hdc(window 1), 0, 0, &) = 1"}},
        FaultCase{"SelectObjectLeavesTheDCAlone",
                  {"SelectObject", 1, false, false, 0},
                  [](HDC w) {
                      // Both stock pens are fetched into variables first, so their trace lines
                      // come before the two SelectObject lines.
                      HGDIOBJ white = GetStockObject(WHITE_PEN);
                      HGDIOBJ black = GetStockObject(BLACK_PEN);
                      EXPECT_EQ(SelectObject(w, white), nullptr);
                      HGDIOBJ was = SelectObject(w, black);
                      // Getting the black pen back shows that the white one was never put into the
                      // DC by the failed call.
                      EXPECT_EQ(was, black);
                  },
                  {"GetStockObject(WHITE_PEN) = pen(0xffffff)", "GetStockObject(BLACK_PEN) = pen(default)",
                   "SelectObject(hdc(window 1), pen(0xffffff)) = NULL",
                   "SelectObject(hdc(window 1), pen(default)) = pen(default)"}},
        FaultCase{"DeleteObjectKeepsTheObject",
                  {"DeleteObject", 1, false, false, 0},
                  [](HDC) {
                      HBRUSH brush = CreateSolidBrush(0x00ff00);
                      EXPECT_FALSE(DeleteObject(brush));
                      // After the injected failure the brush is still alive under the same handle,
                      // and the second DeleteObject, which the rule does not cover, removes it.
                      EXPECT_EQ(GetObjectType(brush), static_cast<DWORD>(OBJ_BRUSH));
                      EXPECT_TRUE(DeleteObject(brush));
                  },
                  {"CreateSolidBrush(65280) = brush(0x00ff00)", "DeleteObject(brush(0x00ff00)) = 0",
                   "GetObjectType(brush(0x00ff00)) = 2", "DeleteObject(brush(0x00ff00)) = 1"}},
        FaultCase{"BitBltCopiesNothing",
                  {"BitBlt", 1, false, true, 0},
                  [](HDC w) { EXPECT_FALSE(BitBlt(w, 0, 0, 8, 8, nullptr, 0, 0, WHITENESS)); },
                  {"BitBlt(hdc(window 1), 0, 0, 8, 8, NULL, 0, 0, WHITENESS) = 0"}},
        FaultCase{"PixelsReadInvalid",
                  {"GetPixel", 1, false, true, 0},
                  [](HDC w) { EXPECT_EQ(GetPixel(w, 1, 1), CLR_INVALID); },
                  {"GetPixel(hdc(window 1), 1, 1) = 4294967295"}}),
    CaseName<FaultCase>);

}  // namespace
