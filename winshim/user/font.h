// The window system's own bitmap font: the text of captions, the menu bar
// and its pop-ups, dialog static texts and buttons, and message boxes.  One
// proportional face in two weights, regular and bold, sized as an 8-point
// sans-serif dialog font: 13 pixels from the top of the cell to the bottom,
// 10 of them above the baseline and 3 below it for the descenders.
//
// The glyphs (font_glyphs.cpp) cover Windows-1252, the program's code page:
// printable ASCII, 0x20 to 0x7E, and every character 0x80 to 0xFF it defines;
// any other byte is drawn as a small hollow box.  Every advance includes
// one pixel of space after the glyph, so text is simply glyphs side by side.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gdi/surface.h"

namespace winshim::user::font {

constexpr int kHeight = 13;  // the cell, top to bottom
constexpr int kAscent = 10;  // rows above the baseline; glyphs stand on row kAscent - 1
constexpr int kDescent = 3;  // rows below it, for g j p q y and a few marks
// The access-key underline: the row one below the baseline (the baseline
// being the line between rows kAscent - 1 and kAscent), which leaves one
// clear row between the letters and the line.
constexpr int kUnderlineRow = kAscent + 1;

struct Metrics {
    int height;
    int ascent;
    int descent;
    // The average width of the 52 letters A-Z a-z, rounded: a dialog's
    // horizontal base unit.  The vertical one is `height`.
    int average_width;
};

Metrics GetMetrics();  // the same for both weights except width

// The sum of the characters' advances, every character taken literally.
int TextWidth(std::string_view text, bool bold = false);

// Draws `text` with its top-left at (x, y) in `colour`, clipped to the
// surface.  With `prefix` = true, '&' marks the next character as the
// access key: the '&' is not drawn and the character after it is underlined
// (row y + kUnderlineRow, under that glyph's ink); "&&" draws a single '&',
// and an '&' with nothing after it draws nothing.
void DrawText(const gdi::Surface &s, int x, int y, std::string_view text, uint32_t colour, bool bold = false,
              bool prefix = false);

// The width of `text` with the '&' rules above applied.
int TextWidthPrefixed(std::string_view text, bool bold = false);

// The character after the first single '&', lower-cased; 0 if there is none.
char AccessKey(std::string_view text);

// Word-wraps `text` into lines no wider than `width`, breaking at spaces
// (the spaces at a break are dropped) and at every '\n' ("\r\n" too).  A word
// wider than `width` is broken between characters, at least one character a
// line.  An empty paragraph gives an empty line.  For message boxes.
std::vector<std::string> WrapText(std::string_view text, int width, bool bold = false);

// ---- The glyph table itself (font_glyphs.cpp)

// One glyph: `width` columns of ink, drawn from the cell's left edge; bit c
// of rows[r] is the pixel in column c of row r.  Its advance is width + 1.
struct Glyph {
    int width = 0;
    std::array<uint16_t, kHeight> rows{};
};

// The glyph for a printable Windows-1252 character (0x20 to 0x7E, and
// 0x80 to 0xFF but for the five codes it leaves undefined) in either weight,
// or nullptr for any other byte.
const Glyph *FindGlyph(char c, bool bold);

// What a character outside the table draws as: a hollow box, its advance
// the average width.
const Glyph &MissingGlyph();

}  // namespace winshim::user::font
