// A picture copied k times larger part by part, and the parts of a new
// picture that differ from the larger one: checked pixel by pixel against
// what a k-times picture is (pixel (x, y) the block at (x·k, y·k)).
#include "backend/scaled_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using winshim::backend::ChangedParts;
using winshim::backend::CopyScaled;
using winshim::backend::ScaledPixels;
using winshim::backend::TileHeight;
using winshim::backend::TileWidth;

constexpr uint32_t kUntouched = 0xdeadbeef;

uint32_t Pattern(int x, int y) { return static_cast<uint32_t>((x * 37 + y * 101) & 0xffffff); }

struct Picture {
    int w, h;
    std::vector<uint32_t> pixels;
    Picture(int width, int height) : w(width), h(height), pixels(static_cast<size_t>(width) * height) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = Pattern(x, y);
        }
    }
    winshim::gdi::Surface Surface() { return {pixels.data(), w, h, w}; }
    uint32_t &At(int x, int y) { return pixels[static_cast<size_t>(y) * w + x]; }
};

// ---- copying

struct CopyCase {
    const char *name;
    int k;
    RECT part;
    int cut_w, cut_h;  // screen pixels short of w·k and h·k the target ends
    uint32_t alpha;
};

void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.name; }

class CopyScaledTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyScaledTest, EveryScreenPixelOfThePartAndNoOther) {
    const CopyCase &c = GetParam();
    Picture from(13, 7);
    const int tw = from.w * c.k - c.cut_w, th = from.h * c.k - c.cut_h, stride = tw + 5;
    std::vector<uint32_t> to(static_cast<size_t>(stride) * (th + 1), kUntouched);
    CopyScaled(from.Surface(), c.part, ScaledPixels{to.data(), stride, tw, th, c.k}, c.alpha);
    for (int y = 0; y <= th; ++y) {
        for (int x = 0; x < stride; ++x) {
            const int px = x / c.k, py = y / c.k;
            const bool inside = x < tw && y < th && px >= c.part.left && px < c.part.right && py >= c.part.top &&
                                py < c.part.bottom;
            const uint32_t want = inside ? (Pattern(px, py) | c.alpha) : kUntouched;
            ASSERT_EQ(to[static_cast<size_t>(y) * stride + x], want) << "screen pixel " << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, CopyScaledTest,
                         ::testing::Values(CopyCase{"Scale1Whole", 1, {0, 0, 13, 7}, 0, 0, 0},
                                           CopyCase{"Scale1WithAlpha", 1, {2, 1, 9, 5}, 0, 0, 0xff000000u},
                                           CopyCase{"Scale2Part", 2, {3, 2, 11, 6}, 0, 0, 0},
                                           CopyCase{"Scale3WithAlpha", 3, {0, 0, 13, 7}, 0, 0, 0xff000000u},
                                           CopyCase{"Scale4Part", 4, {1, 1, 2, 6}, 0, 0, 0},
                                           CopyCase{"Scale7AnyK", 7, {4, 0, 13, 3}, 0, 0, 0},
                                           // A target that ends inside a pixel's block: what it shows of it.
                                           CopyCase{"Scale3CutInsideABlock", 3, {0, 0, 13, 7}, 2, 1, 0},
                                           CopyCase{"Scale5CutWholePixels", 5, {8, 2, 13, 7}, 10, 5, 0xff000000u},
                                           CopyCase{"PartBeyondThePicture", 2, {-4, -3, 40, 30}, 0, 0, 0},
                                           CopyCase{"EmptyPart", 2, {5, 5, 5, 9}, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<CopyCase> &info) { return std::string(info.param.name); });

// ---- what differs

struct ChangeCase {
    const char *name;
    int k;
    std::vector<std::pair<int, int>> changed;  // picture pixels given a new colour
    RECT part;                                 // what the caller says may differ
    size_t boxes;                              // how many boxes are to come
    bool only_alpha = false;                   // the target's pixels carry an alpha byte the picture has not
    bool copy_at_1 = false;                    // compared with a copy at scale 1, shown at k
};

void PrintTo(const ChangeCase &c, std::ostream *os) { *os << c.name; }

class ChangedPartsTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedPartsTest, WholeTilesAroundWhatDiffersAndNothingElse) {
    const ChangeCase &c = GetParam();
    Picture was(300, 150), now(300, 150);
    const int held = c.copy_at_1 ? 1 : c.k, stride = was.w * held;
    std::vector<uint32_t> shown(static_cast<size_t>(stride) * was.h * held);
    const ScaledPixels target{shown.data(), stride, stride, was.h * held, held};
    CopyScaled(was.Surface(), RECT{0, 0, was.w, was.h}, target, c.only_alpha ? 0xff000000u : 0);
    for (auto [x, y] : c.changed) now.At(x, y) ^= 0x010203;
    std::vector<RECT> boxes;
    ChangedParts(now.Surface(), c.part, target, c.k, &boxes);
    ASSERT_EQ(boxes.size(), c.boxes);
    const int tw = TileWidth(c.k), th = TileHeight(c.k);
    // The part as far as the picture reaches.
    const RECT in{std::max<LONG>(c.part.left, 0), std::max<LONG>(c.part.top, 0), std::min<LONG>(c.part.right, was.w),
                  std::min<LONG>(c.part.bottom, was.h)};
    for (size_t i = 0; i < boxes.size(); ++i) {
        const RECT &b = boxes[i];
        EXPECT_LT(b.left, b.right);
        EXPECT_LT(b.top, b.bottom);
        // Inside the part, on the tiles' grid where the part does not cut it.
        EXPECT_GE(b.left, in.left);
        EXPECT_GE(b.top, in.top);
        EXPECT_LE(b.right, in.right);
        EXPECT_LE(b.bottom, in.bottom);
        EXPECT_TRUE(b.left == in.left || b.left % tw == 0) << "box " << i;
        EXPECT_TRUE(b.top == in.top || b.top % th == 0) << "box " << i;
        EXPECT_TRUE(b.right == in.right || b.right % tw == 0) << "box " << i;
        EXPECT_TRUE(b.bottom == in.bottom || b.bottom % th == 0) << "box " << i;
        for (size_t j = 0; j < i; ++j) {
            const RECT &o = boxes[j];
            EXPECT_FALSE(b.left < o.right && o.left < b.right && b.top < o.bottom && o.top < b.bottom)
                << "boxes " << j << " and " << i << " overlap";
        }
    }
    // Every change inside the part is in a box, and each box holds one.
    for (auto [x, y] : c.changed) {
        if (x < c.part.left || x >= c.part.right || y < c.part.top || y >= c.part.bottom) continue;
        bool in = false;
        for (const RECT &b : boxes) in = in || (x >= b.left && x < b.right && y >= b.top && y < b.bottom);
        EXPECT_TRUE(in) << "pixel " << x << ", " << y << " changed and is in no box";
    }
    for (const RECT &b : boxes) {
        bool holds = false;
        for (auto [x, y] : c.changed) holds = holds || (x >= b.left && x < b.right && y >= b.top && y < b.bottom);
        EXPECT_TRUE(holds) << "a box around nothing that changed";
    }
}

const RECT kAll{0, 0, 300, 150};

INSTANTIATE_TEST_SUITE_P(
    Pictures, ChangedPartsTest,
    ::testing::Values(ChangeCase{"NothingChanged", 1, {}, kAll, 0},
                      ChangeCase{"NothingButTheTargetsAlpha", 1, {}, kAll, 0, true},
                      ChangeCase{"NothingButTheTargetsAlphaAtScale2", 2, {}, kAll, 0, true},
                      ChangeCase{"OnePixel", 1, {{70, 40}}, kAll, 1},
                      ChangeCase{"OnePixelAtScale3", 3, {{299, 149}}, kAll, 1},
                      ChangeCase{"TwoFarApartAtScale2", 2, {{0, 0}, {299, 149}}, kAll, 2},
                      ChangeCase{"TwoFarApartWithAlpha", 4, {{1, 2}, {290, 140}}, kAll, 2, true},
                      // A row of changes across the window: one box.
                      ChangeCase{"ARowAcross", 1, {{0, 50}, {60, 50}, {130, 50}, {200, 50}, {299, 50}}, kAll, 1},
                      // One unchanged tile between two changed ones is put with them.
                      ChangeCase{"ATileBetweenJoined", 4, {{0, 9}, {40, 9}}, kAll, 1},
                      ChangeCase{"TwoTilesBetweenApart", 4, {{0, 9}, {56, 9}}, kAll, 2},
                      // Tiles as large on the screen as the scale says, whatever holds the picture.
                      ChangeCase{"ACopyAtScale1ShownAt4", 4, {{0, 9}, {56, 9}}, kAll, 2, false, true},
                      ChangeCase{"ACopyAtScale1ShownAt2", 2, {{0, 0}, {299, 149}}, kAll, 2, false, true},
                      // A column down the window: the tiles below each other, one box.
                      ChangeCase{"AColumnDown", 2, {{100, 0}, {100, 20}, {100, 40}, {100, 50}, {100, 79}}, kAll, 1},
                      // Tiles below each other with an unchanged band between: two.
                      ChangeCase{"AColumnBroken", 2, {{100, 0}, {100, 20}, {100, 75}}, kAll, 2},
                      // What changed outside the part the caller names is not looked for.
                      ChangeCase{"OutsideThePart", 1, {{10, 10}, {200, 100}}, RECT{150, 80, 260, 120}, 1},
                      ChangeCase{"PartCuttingTiles", 2, {{33, 17}}, RECT{33, 17, 34, 18}, 1},
                      ChangeCase{"PartBeyondThePicture", 1, {{299, 0}}, RECT{-10, -10, 900, 900}, 1}),
    [](const ::testing::TestParamInfo<ChangeCase> &info) { return std::string(info.param.name); });

// A target cut short shows none of the pixels beyond its edge: what
// changed there is not looked for.
TEST(ChangedParts, NothingBeyondWhatTheTargetShows) {
    Picture was(40, 20), now(40, 20);
    std::vector<uint32_t> shown(static_cast<size_t>(80) * 40);
    const ScaledPixels cut{shown.data(), 80, 61, 40, 2};  // shows columns 0 … 30 of the picture
    CopyScaled(was.Surface(), RECT{0, 0, 40, 20}, cut);
    now.At(35, 5) = 0x123456;
    std::vector<RECT> boxes;
    ChangedParts(now.Surface(), RECT{0, 0, 40, 20}, cut, 2, &boxes);
    EXPECT_TRUE(boxes.empty());
    now.At(30, 5) = 0x123456;  // half of its block shows
    ChangedParts(now.Surface(), RECT{0, 0, 40, 20}, cut, 2, &boxes);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].right, 31);
}

}  // namespace
