// The window system's font: its metrics and the dialog base unit they give,
// every glyph inside its cell and standing on the baseline, measuring
// against drawing, access-key prefixes, the box for characters it lacks,
// clipping at every edge and word wrapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "user/font.h"

using namespace winshim;
namespace font = winshim::user::font;

namespace {

// Both values are non-zero and differ from each other, so a pixel cleared to 0 or mixed from the
// two colours matches neither and is reported by Canvas::Ink.
constexpr uint32_t kPaper = 0x123456;
constexpr uint32_t kInk = 0xfedcba;
constexpr int kGuard = 3;  // untouchable pixels round the surface, and between rows

using Pixel = std::pair<int, int>;  // x, y
using Pixels = std::set<Pixel>;

// A surface with guard pixels round it, which nothing may write.
class Canvas {
  public:
    // The whole buffer starts as paper, guards included. A 23 × 9 canvas gets a stride of 29 and
    // 15 rows, 435 pixels in all. The members must stay declared with stride_ before buffer_,
    // because the buffer's size is computed from stride_ during initialisation.
    Canvas(int width, int height)
        : width_(width), height_(height), stride_(width + 2 * kGuard),
          buffer_(static_cast<size_t>(stride_) * (height + 2 * kGuard), kPaper) {}

    // The surface starts at pixel (0, 0), three rows down and three columns in, and its stride
    // takes in the guards, so a write just past an edge lands in the buffer where GuardsIntact can
    // find it. It points into buffer_, so the canvas has to outlive it.
    gdi::Surface Surface() {
        return gdi::Surface{buffer_.data() + static_cast<ptrdiff_t>(kGuard) * stride_ + kGuard, width_, height_,
                            stride_};
    }
    Pixels Ink() const {
        Pixels out;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                const uint32_t p = At(x, y);
                // A third colour fails the test but does not stop the scan, and such a pixel is
                // not counted as ink.
                EXPECT_TRUE(p == kPaper || p == kInk) << "at " << x << "," << y;
                if (p == kInk) out.insert({x, y});
            }
        return out;
    }
    bool GuardsIntact() const {
        // Walks the guard rows and columns along with the surface and skips the pixels inside it,
        // whose colours are left to Ink to judge.
        for (int y = -kGuard; y < height_ + kGuard; ++y)
            for (int x = -kGuard; x < width_ + kGuard; ++x)
                if ((x < 0 || y < 0 || x >= width_ || y >= height_) && At(x, y) != kPaper) return false;
        return true;
    }

  private:
    // Takes surface coordinates from -kGuard up to the size plus kGuard, exclusive, and does not
    // check them. With a stride of 29, (-3, -3) is index 0 and (0, 0) is 3 * 29 + 3 = 90.
    uint32_t At(int x, int y) const { return buffer_[static_cast<size_t>((y + kGuard) * stride_ + x + kGuard)]; }
    int width_, height_, stride_;
    std::vector<uint32_t> buffer_;
};

struct Box {
    // Starts inside out, so that the first pixel met sets all four sides.
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;  // inclusive
};
// Without ink the box stays inside out: left and top are INT_MAX, right and bottom INT_MIN. Checks
// such as left >= 0 and right < width then hold for empty drawings, which Measure relies on for ""
// and for spaces. Subtracting the sides of such a box would overflow, so make sure there is ink
// first.
Box BoundsOf(const Pixels &ink) {
    Box b;
    for (auto [x, y] : ink) {
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
    }
    return b;
}

Pixels Shift(const Pixels &in, int dx, int dy) {
    Pixels out;
    for (auto [x, y] : in) out.insert({x + dx, y + dy});
    return out;
}

// What `text` draws at (x, y) on a canvas big enough to hold all of it.
constexpr int kOrigin = 20;
// The margin of kOrigin pixels on each side lets ink that strays out of the text's cell show up
// instead of being clipped. Coordinates come back relative to the text's origin, so ink left of it
// or above it is negative. The canvas is sized by the literal text, '&' included, which leaves
// room enough when prefixes are taken out.
Pixels Drawn(std::string_view text, bool bold = false, bool prefix = false) {
    Canvas c(font::TextWidth(text, bold) + 2 * kOrigin, font::kHeight + 2 * kOrigin);
    font::DrawText(c.Surface(), kOrigin, kOrigin, text, kInk, bold, prefix);
    EXPECT_TRUE(c.GuardsIntact());
    return Shift(c.Ink(), -kOrigin, -kOrigin);
}

// The capitals come first, then the small letters: 52 characters, the divisor in the average width
// test. The loops need the letters' codes to be consecutive, as they are in ASCII.
std::string Letters() {
    std::string s;
    for (char c = 'A'; c <= 'Z'; ++c) s += c;
    for (char c = 'a'; c <= 'z'; ++c) s += c;
    return s;
}

// ---- Metrics

TEST(FontMetrics, AnEightPointDialogFont) {
    const font::Metrics m = font::GetMetrics();
    EXPECT_EQ(m.height, 13);
    EXPECT_EQ(m.ascent, 10);
    EXPECT_EQ(m.descent, 3);
    EXPECT_EQ(m.ascent + m.descent, m.height);
    // The dialog's horizontal base unit: the 52 letters' average, rounded.
    EXPECT_EQ(m.average_width, (font::TextWidth(Letters()) + 26) / 52);
    // The check before this one compares the font with itself, so these two pin the size down: the
    // 52 advances must add up to between 234 and 389 pixels for the rounded average to be 5 to 7.
    EXPECT_GE(m.average_width, 5);
    EXPECT_LE(m.average_width, 7);
}

// ---- Every printable character, in both weights

class EveryGlyph : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(EveryGlyph, InkInsideItsCellStandingOnTheBaseline) {
    const char c = static_cast<char>(std::get<0>(GetParam()));
    // Where char is signed, code 0xA0 held in `c` is -96 and would not equal 0xA0, so the
    // comparison with the no-break space needs the unsigned copy.
    const unsigned char code = static_cast<unsigned char>(c);
    const bool bold = std::get<1>(GetParam());
    const std::string text(1, c);
    const int advance = font::TextWidth(text, bold);
    ASSERT_NE(font::FindGlyph(c, bold), nullptr);
    // A glyph's advance is its width plus one blank column. The next check asks for bold to be one
    // pixel wider than regular, whichever weight this case is about.
    EXPECT_EQ(advance, font::FindGlyph(c, bold)->width + 1);
    EXPECT_EQ(font::TextWidth(text, true), font::TextWidth(text, false) + 1);

    const Pixels ink = Drawn(text, bold);
    // The space and the no-break space have an advance but no ink, so the checks on bounds below
    // do not apply to them.
    if (c == ' ' || code == 0xA0) {
        EXPECT_TRUE(ink.empty());
        return;
    }
    ASSERT_FALSE(ink.empty());
    const Box b = BoundsOf(ink);
    EXPECT_GE(b.left, 0);
    EXPECT_LT(b.right, advance - 1) << "the last column of the advance is the space between glyphs";
    EXPECT_GE(b.top, 0);
    EXPECT_LT(b.bottom, font::kHeight);

    // Only the plain letters and digits are held to the baseline and to the capitals' top row.
    // Punctuation, symbols and accented letters need only stay inside the cell.
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter || (c >= '0' && c <= '9')) {
        const bool descends = std::string_view("gjpqy").find(c) != std::string_view::npos;
        // This works both ways: g, j, p, q and y must reach below the baseline, and no other plain
        // letter or digit may, not even 'Q'. The check after it is still needed for the
        // descenders, whose lowest row says nothing about ink on the baseline.
        EXPECT_EQ(b.bottom >= font::kAscent, descends) << "bottom row " << b.bottom;
        EXPECT_TRUE(std::any_of(ink.begin(), ink.end(), [](Pixel p) { return p.second == font::kAscent - 1; }))
            << "stands on the baseline";
        EXPECT_GE(b.top, 2) << "rows 0 and 1 are above the capitals";
    }
}

// Test names must be unique and made of letters, digits and underscores, so the case is named by
// its code and not by the character: 0x41 in bold gives "x41_bold". The longest name, such as
// "x7E_regular", takes 12 bytes with its terminator.
std::string GlyphName(const testing::TestParamInfo<std::tuple<int, bool>> &info) {
    char name[16];
    std::snprintf(name, sizeof name, "x%02X_%s", std::get<0>(info.param), std::get<1>(info.param) ? "bold" : "regular");
    return name;
}
// Range leaves out its end, so this covers 0x20 to 0x7E, 95 codes in two weights. 0x7F has no
// glyph and is among the MissingCharacter cases.
INSTANTIATE_TEST_SUITE_P(Printable, EveryGlyph, testing::Combine(testing::Range(0x20, 0x7f), testing::Bool()),
                         GlyphName);
// The rest of Windows-1252, the program's code page: all but the five codes
// it leaves undefined.
std::vector<int> Windows1252Above7E() {
    // Gives 128 - 5 = 123 codes. The five skipped here are tested as MissingCharacter, so a code
    // given a glyph has to move from that list to this one.
    std::vector<int> codes;
    for (int c = 0x80; c < 0x100; ++c)
        if (c != 0x81 && c != 0x8D && c != 0x8F && c != 0x90 && c != 0x9D) codes.push_back(c);
    return codes;
}
INSTANTIATE_TEST_SUITE_P(Windows1252, EveryGlyph,
                         testing::Combine(testing::ValuesIn(Windows1252Above7E()), testing::Bool()), GlyphName);

// ---- Heights: capitals, x-height, ascenders and descenders

struct Rows {
    char c;
    int top, bottom;  // the rows a glyph's ink spans, inclusive
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of its
// type. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const Rows &r, std::ostream *os) { *os << "'" << r.c << "'"; }
class GlyphRows : public testing::TestWithParam<Rows> {};

TEST_P(GlyphRows, SpanTheRowsOfTheirKind) {
    for (bool bold : {false, true}) {
        const Box b = BoundsOf(Drawn(std::string(1, GetParam().c), bold));
        EXPECT_EQ(b.top, GetParam().top) << (bold ? "bold" : "regular");
        EXPECT_EQ(b.bottom, GetParam().bottom) << (bold ? "bold" : "regular");
    }
}
// Rows count from the top of the 13-row cell. Capitals and digits fill 2 to 9, small letters
// without an ascender start at 4, and descenders go down to 12, the cell's last row.
INSTANTIATE_TEST_SUITE_P(Font, GlyphRows,
                         testing::Values(Rows{'H', 2, 9}, Rows{'E', 2, 9}, Rows{'O', 2, 9}, Rows{'0', 2, 9},
                                         Rows{'x', 4, 9}, Rows{'o', 4, 9}, Rows{'n', 4, 9}, Rows{'d', 2, 9},
                                         Rows{'l', 2, 9}, Rows{'g', 4, 12}, Rows{'p', 4, 12}, Rows{'y', 4, 12},
                                         Rows{'j', 2, 12}, Rows{'.', 9, 9}, Rows{'-', 6, 6}));

// Letters with a mark: the letter where the plain one is, the mark in the
// rows above it (or the cedilla below), in both weights.
struct Marked {
    unsigned char code;
    char letter;
    int top, bottom;
};
// The cast to int makes the code print as a number; an unsigned char would be written as a
// character.
void PrintTo(const Marked &m, std::ostream *os) { *os << std::hex << int(m.code); }
class MarkedLetter : public testing::TestWithParam<Marked> {};

TEST_P(MarkedLetter, IsItsLetterWithTheMarkInItsRows) {
    const Marked &m = GetParam();
    for (bool bold : {false, true}) {
        const Box b = BoundsOf(Drawn(std::string(1, static_cast<char>(m.code)), bold));
        EXPECT_EQ(b.top, m.top) << (bold ? "bold" : "regular");
        EXPECT_EQ(b.bottom, m.bottom) << (bold ? "bold" : "regular");
        const Pixels letter = Drawn(std::string(1, m.letter), bold);
        const Pixels marked = Drawn(std::string(1, static_cast<char>(m.code)), bold);
        // Where a marked letter spans the same rows as its plain one, the bounds cannot tell them
        // apart, so the pictures are compared as well.
        EXPECT_NE(letter, marked);
    }
}
// Marks above move only the top: 0xE9 starts at row 1 where a plain small letter starts at 4. The
// cedilla of 0xC7 and 0xE7 leaves the top alone and takes the bottom from row 9 to 11.
INSTANTIATE_TEST_SUITE_P(Font, MarkedLetter,
                         testing::Values(Marked{0xC9, 'E', 0, 9}, Marked{0xD6, 'O', 0, 9}, Marked{0xC7, 'C', 2, 11},
                                         Marked{0xE9, 'e', 1, 9}, Marked{0xFC, 'u', 2, 9}, Marked{0xE7, 'c', 4, 11},
                                         Marked{0xEF, 'i', 2, 9}, Marked{0x9A, 's', 1, 9}, Marked{0xFF, 'y', 2, 12},
                                         Marked{0xE5, 'a', 1, 9}, Marked{0xC5, 'A', 1, 9}));

// Characters easily confused must not look alike.  (Strings, not pointers,
// so that the cases print as their characters.)
class LookApart : public testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(LookApart, DifferentPictures) {
    const char *first = GetParam().first.c_str(), *second = GetParam().second.c_str();
    // Only the ink is compared, not the advance, so two characters differing in nothing but the
    // space after them would count as alike.
    EXPECT_NE(Drawn(first), Drawn(second));
    EXPECT_NE(Drawn(first, true), Drawn(second, true));
}
INSTANTIATE_TEST_SUITE_P(Font, LookApart,
                         testing::Values(std::pair{"0", "O"}, std::pair{"1", "l"}, std::pair{"l", "I"},
                                         std::pair{"1", "I"}, std::pair{"l", "|"}, std::pair{"O", "Q"},
                                         std::pair{"rn", "m"}, std::pair{"vv", "w"}, std::pair{"5", "S"},
                                         std::pair{"8", "B"}, std::pair{"2", "Z"}, std::pair{",", "."},
                                         std::pair{":", ";"}, std::pair{"'", "`"}, std::pair{"\x92", "'"},
                                         std::pair{"\x96", "-"}, std::pair{"\x96", "\x97"}, std::pair{"\xB4", "'"},
                                         std::pair{"\xE9", "\xE8"}, std::pair{"\xD8", "0"}, std::pair{"\xF8", "o"}));

// ---- Measuring against drawing

struct Text {
    const char *text;
    bool bold;
};
void PrintTo(const Text &t, std::ostream *os) { *os << '"' << t.text << '"' << (t.bold ? " bold" : ""); }
class Measure : public testing::TestWithParam<Text> {};

TEST_P(Measure, WidthIsTheSumOfAdvancesAndCoversTheDrawing) {
    const std::string_view text = GetParam().text;
    const bool bold = GetParam().bold;
    const int width = font::TextWidth(text, bold);

    // The picture is the glyphs side by side, each at the sum of the
    // advances before it.
    Pixels side_by_side;
    // The expected picture is built from characters drawn one at a time, each on its own canvas,
    // so kerning, or a character drawn differently beside its neighbours, would make the whole
    // text differ from it.
    int pen = 0;
    for (char c : text) {
        for (auto p : Drawn(std::string_view(&c, 1), bold)) side_by_side.insert({p.first + pen, p.second});
        pen += font::TextWidth(std::string_view(&c, 1), bold);
    }
    EXPECT_EQ(width, pen);
    const Pixels ink = Drawn(text, bold);
    EXPECT_EQ(ink, side_by_side);

    const Box b = BoundsOf(ink);
    EXPECT_GE(b.left, 0);
    EXPECT_LT(b.right, width);
    EXPECT_GE(b.top, 0);
    EXPECT_LT(b.bottom, font::kHeight);
    // Without '&' in it, prefix handling changes nothing.
    if (text.find('&') == std::string_view::npos) {
        // Texts with '&' are left out of this because the prefixed functions treat it as a marker:
        // "a&b" would lose a character and gain an underline.
        EXPECT_EQ(font::TextWidthPrefixed(text, bold), width);
        EXPECT_EQ(Drawn(text, bold, true), ink);
    }
}
// "tab\there" holds a tab followed by "here". The tab and 0x7F have no glyph, so this case also
// checks that the boxes drawn in their place are measured and placed like other characters.
INSTANTIATE_TEST_SUITE_P(Font, Measure,
                         testing::Values(Text{"", false}, Text{"Stereo Available", false},
                                         Text{"11,025KHz / 8bits  + 16bits / Stereo", false},
                                         Text{"Could not open device(20H)", false}, Text{"Device information", true},
                                         Text{"jumpy quiz", true}, Text{"a&b", false}, Text{"tab\there\x7f\xe9", false},
                                         Text{"  ", true}));

// ---- Characters the font lacks

class MissingCharacter : public testing::TestWithParam<char> {};

TEST_P(MissingCharacter, DrawsAHollowBoxOfTheAverageWidth) {
    const char c = GetParam();
    EXPECT_EQ(font::FindGlyph(c, false), nullptr);
    for (bool bold : {false, true}) {
        // The string is built with an explicit length so that '\0' counts as one character; taken
        // as a C string it would be empty.
        const std::string text(1, c);
        // The box has the same advance in both weights, unlike real glyphs, which are one pixel
        // wider in bold.
        EXPECT_EQ(font::TextWidth(text, bold), font::GetMetrics().average_width);
        const Pixels ink = Drawn(text, bold);
        const Box b = BoundsOf(ink);
        ASSERT_FALSE(ink.empty());
        EXPECT_GE(b.left, 0);
        EXPECT_LT(b.right, font::GetMetrics().average_width - 1);
        EXPECT_GE(b.top, 0);
        EXPECT_LE(b.bottom, font::kAscent - 1);
        // Sides are inclusive, so a difference of 2 means at least three columns, and likewise
        // three rows below: the smallest box that still has a hole in it.
        EXPECT_GE(b.right - b.left, 2);
        EXPECT_GE(b.bottom - b.top, 2);
        // Exactly the rectangle's outline.
        for (int y = b.top; y <= b.bottom; ++y)
            for (int x = b.left; x <= b.right; ++x) {
                // Inside the bounds a pixel must be ink exactly when it lies on an outer row or
                // column, so a gap in the outline fails just as a filled middle does.
                const bool edge = x == b.left || x == b.right || y == b.top || y == b.bottom;
                EXPECT_EQ(ink.count({x, y}) == 1, edge) << x << "," << y;
            }
    }
}
INSTANTIATE_TEST_SUITE_P(Font, MissingCharacter, testing::Values('\0', '\t', '\n', '\x1f', '\x7f', '\x81', '\x8d', '\x8f', '\x90', '\x9d'));

// ---- '&' prefixes

struct Prefixed {
    const char *text;
    bool prefix;
    const char *shown;                 // what is drawn, taken literally
    std::vector<size_t> underlined;    // indices into `shown`
};
void PrintTo(const Prefixed &p, std::ostream *os) { *os << '"' << p.text << '"' << (p.prefix ? "" : " literally"); }
class Prefix : public testing::TestWithParam<Prefixed> {};

TEST_P(Prefix, DrawsTheShownTextWithTheAccessKeyUnderlined) {
    const Prefixed &p = GetParam();
    for (bool bold : {false, true}) {
        // The expected picture is the shown text drawn literally, with the underlines added by
        // hand. "&&&x" shows "&x" with index 1 underlined: the first two ampersands make one
        // literal '&' and the third marks the x.
        Pixels expected = Drawn(p.shown, bold);
        int pen = 0;
        for (size_t i = 0; p.shown[i]; ++i) {
            const std::string_view c(p.shown + i, 1);
            // The underline runs from the pen to one column short of the advance, leaving out the
            // blank column between glyphs. Neighbouring underlines, as in "&a&b", therefore do not
            // touch.
            if (std::find(p.underlined.begin(), p.underlined.end(), i) != p.underlined.end())
                for (int x = pen; x < pen + font::TextWidth(c, bold) - 1; ++x)
                    expected.insert({x, font::kAscent + 1});  // one row below the baseline
            pen += font::TextWidth(c, bold);
        }
        EXPECT_EQ(Drawn(p.text, bold, p.prefix), expected) << (bold ? "bold" : "regular");
        if (p.prefix) {
            // The prefixed width leaves out the ampersands that are not drawn, so "E&xit" must
            // measure the same as "Exit".
            EXPECT_EQ(font::TextWidthPrefixed(p.text, bold), font::TextWidth(p.shown, bold));
        }
    }
}
INSTANTIATE_TEST_SUITE_P(
    Font, Prefix,
    testing::Values(Prefixed{"E&xit", true, "Exit", {1}}, Prefixed{"&Exit", true, "Exit", {0}},
                    Prefixed{"&Device Information", true, "Device Information", {0}},
                    Prefixed{"Fol&ding", true, "Folding", {3}}, Prefixed{"a&&b", true, "a&b", {}},
                    Prefixed{"&&", true, "&", {}}, Prefixed{"&&&x", true, "&x", {1}},
                    Prefixed{"&a&b", true, "ab", {0, 1}}, Prefixed{"abc&", true, "abc", {}},
                    Prefixed{"&", true, "", {}}, Prefixed{"E&xit", false, "E&xit", {}},
                    Prefixed{"&&", false, "&&", {}}));

struct Key {
    const char *text;
    char key;
};
void PrintTo(const Key &k, std::ostream *os) { *os << '"' << k.text << '"'; }
class Access : public testing::TestWithParam<Key> {};

TEST_P(Access, IsTheCharacterAfterASingleAmpersand) {
    EXPECT_EQ(font::AccessKey(GetParam().text), GetParam().key);
}
// The key comes back in lower case, and 0 means there is none. With several marks the first one
// counts, so "&a&b" gives 'a' although drawing underlines both. A doubled '&' is skipped as a
// pair, which is why "&&x" has no key, and neither has a lone '&' at the end.
INSTANTIATE_TEST_SUITE_P(Font, Access,
                         testing::Values(Key{"E&xit", 'x'}, Key{"&Mode", 'm'}, Key{"&Help", 'h'},
                                         Key{"&Device Information", 'd'}, Key{"&1 File", '1'}, Key{"a&&b&C", 'c'},
                                         Key{"&a&b", 'a'}, Key{"&&&X", 'x'}, Key{"&&x", 0}, Key{"abc&", 0},
                                         Key{"&", 0}, Key{"", 0}, Key{"no key", 0}));

// ---- Clipping

struct Place {
    int x, y;
};
void PrintTo(const Place &p, std::ostream *os) { *os << "(" << p.x << ", " << p.y << ")"; }
class Clipping : public testing::TestWithParam<Place> {};

// A surface smaller than the cell is drawn on at every edge and beyond;
// what lands on it is the matching part of the unclipped drawing, and
// nothing lands outside it.
TEST_P(Clipping, WritesOnlyTheSurfacesPartOfTheText) {
    constexpr int kWidth = 23, kHeight = 9;
    // The marked j brings the underline and a descender into the clipping as well as the glyphs'
    // upper rows.
    const char *const text = "&jumpy Qg|";
    for (bool bold : {false, true}) {
        // Each weight gets a fresh canvas, or the regular drawing's ink would be counted with the
        // bold one's.
        Canvas c(kWidth, kHeight);
        font::DrawText(c.Surface(), GetParam().x, GetParam().y, text, kInk, bold, true);
        EXPECT_TRUE(c.GuardsIntact()) << (bold ? "bold" : "regular");
        Pixels expected;
        // Sums are made in 64 bits because the cases go up to INT_MAX: at x = INT_MAX - 3, a pixel
        // 4 columns into the text would overflow an int.
        const int64_t x = GetParam().x, y = GetParam().y;
        for (auto [px, py] : Drawn(text, bold, true)) {
            const int64_t ex = x + px, ey = y + py;
            if (ex >= 0 && ex < kWidth && ey >= 0 && ey < kHeight)
                expected.insert({static_cast<int>(ex), static_cast<int>(ey)});
        }
        EXPECT_EQ(c.Ink(), expected) << (bold ? "bold" : "regular");
    }
}
// Several places sit on either side of a limit. At y = -12 only the cell's last row, 12, lands on
// the surface, on its row 0; at -13 nothing does. In the same way y = 8 and x = 22 are the last
// row and column of the 23 × 9 surface, and 9 and 23 are just past them.
INSTANTIATE_TEST_SUITE_P(Font, Clipping,
                         testing::Values(Place{0, 0}, Place{-3, -4}, Place{-20, 0}, Place{-60, 2}, Place{-100, 0},
                                         Place{18, 1}, Place{22, -2}, Place{23, 0}, Place{2, -12}, Place{2, -13},
                                         Place{1, 5}, Place{1, 8}, Place{1, 9}, Place{-7, 7}, Place{20, -11},
                                         Place{INT_MIN, 0}, Place{INT_MAX, 0}, Place{0, INT_MIN},
                                         Place{0, INT_MAX}, Place{INT_MAX - 3, INT_MAX - 5},
                                         Place{INT_MIN + 1, INT_MIN + 1}));

// ---- Word wrapping

// Widths are given as the width of a piece of text plus a few pixels, so
// the cases say which words fit.
struct Wrap {
    const char *text;
    const char *measure;
    int plus;
    bool bold;
    std::vector<std::string> lines;
};
// A negative `plus` prints its own minus sign, so '+' is added only for zero and above.
void PrintTo(const Wrap &w, std::ostream *os) {
    *os << '"' << w.text << "\" at the width of \"" << w.measure << "\" " << (w.plus < 0 ? "" : "+") << w.plus
        << (w.bold ? " bold" : "");
}
class WordWrap : public testing::TestWithParam<Wrap> {};

TEST_P(WordWrap, BreaksIntoTheseLines) {
    const Wrap &w = GetParam();
    const int width = font::TextWidth(w.measure, w.bold) + w.plus;
    const std::vector<std::string> lines = font::WrapText(w.text, width, w.bold);
    EXPECT_EQ(lines, w.lines) << "width " << width;
    // A line of one character may be wider than the limit, since it cannot be broken further. "ab"
    // at width 0 therefore still gives "a" and "b".
    for (const std::string &line : lines)
        if (line.size() > 1) {
            EXPECT_LE(font::TextWidth(line, w.bold), width) << line;
        }
}
const char kWave[] = "Wave device driver was not installed or another error.";
// Taking one pixel from an exact fit must push the last word to the next line. Spaces at a break
// or at the end of the text are dropped, while those inside a line stay: "a   b" splits into "a"
// and "b", but "double  space" keeps both spaces. "\r\n" is one break, a final "\n" leaves an
// empty last line, and empty text gives one empty line, not none.
INSTANTIATE_TEST_SUITE_P(
    Font, WordWrap,
    testing::Values(
        Wrap{kWave, kWave, 0, false, {kWave}},
        Wrap{kWave, kWave, -1, false, {"Wave device driver was not installed or another", "error."}},
        Wrap{kWave, "Wave device driver was not", 0, false,
             {"Wave device driver was not", "installed or another error."}},
        Wrap{kWave, "Wave device driver was not", -1, false, {"Wave device driver was", "not installed or another",
                                                               "error."}},
        Wrap{"Could not open device(20H)", "Could not open", 2, false, {"Could not open", "device(20H)"}},
        Wrap{"one two three", "one two", -1, false, {"one", "two", "three"}},
        // A word wider than the line is broken between characters.
        Wrap{"mmmmmmmm", "mmm", 0, false, {"mmm", "mmm", "mm"}},
        Wrap{"go mmmmmmmm now", "mmm", 1, false, {"go", "mmm", "mmm", "mm", "now"}},
        Wrap{"ab", "", 0, false, {"a", "b"}},
        // Line breaks, empty paragraphs and spaces.
        Wrap{"one\ntwo three", kWave, 0, false, {"one", "two three"}},
        Wrap{"one\r\ntwo", kWave, 0, false, {"one", "two"}},
        Wrap{"a\n\nb\n", kWave, 0, false, {"a", "", "b", ""}},
        Wrap{"", kWave, 0, false, {""}},
        Wrap{"double  space   ", kWave, 0, false, {"double  space"}},
        Wrap{"a   b", "a", 0, false, {"a", "b"}},
        // Bold is wider, so the same width holds less.
        Wrap{"one two", "one two", 0, false, {"one two"}},
        Wrap{"one two", "one two", 0, true, {"one two"}},
        Wrap{"one two", "one two", -1, true, {"one", "two"}}));

}  // namespace
