// Measuring, drawing and wrapping text in the window system's font.
#include "user/font.h"

#include <algorithm>
#include <climits>
#include <cstddef>

namespace winshim::user::font {

namespace {

// Measuring and drawing both look characters up here, so a byte without a glyph takes the same
// width in both, and callers never have to handle a null glyph.
const Glyph &GlyphOf(char c, bool bold) {
    const Glyph *g = FindGlyph(c, bold);
    return g ? *g : MissingGlyph();
}

int Advance(char c, bool bold) { return GlyphOf(c, bold).width + 1; }

// The average advance of the 52 letters, rounded: what a dialog's
// horizontal base unit comes from.
int ComputeAverageWidth() {
    int sum = 0;
    for (char c = 'A'; c <= 'Z'; ++c) sum += Advance(c, false) + Advance(static_cast<char>(c - 'A' + 'a'), false);
    // Adding 26, half of 52, makes the integer division round to nearest: a sum of 300 gives 326 /
    // 52 = 6, where plain division would give 5.
    return (sum + 26) / 52;
}

// Calls shown(c, underlined) for each character `text` shows, with the '&'
// rules applied when `prefix` is set.
template <class Shown>
void ForEachShown(std::string_view text, bool prefix, Shown shown) {
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool underlined = false;
        if (prefix && c == '&') {
            // A trailing '&' shows nothing; stopping here also keeps the read below inside the
            // text.
            if (i + 1 == text.size()) break;
            c = text[++i];
            // The second '&' of a pair is consumed as an ordinary character, so "a&&b" shows a, &
            // and b with no underline.
            underlined = c != '&';
        }
        shown(c, underlined);
    }
}

int ClampWidth(int64_t w) { return static_cast<int>(std::min<int64_t>(w, INT_MAX)); }

// Pen positions are kept wide so that text starting far off the surface
// cannot overflow on its way across.
void DrawGlyph(const gdi::Surface &s, int64_t x, int y, const Glyph &g, uint32_t colour) {
    // Skips a glyph wholly off the left or right; one that is partly visible is clipped pixel by
    // pixel below.
    if (x >= s.width || x + g.width <= 0) return;
    for (int r = 0; r < kHeight; ++r) {
        const int64_t yy = static_cast<int64_t>(y) + r;
        const uint16_t bits = g.rows[static_cast<size_t>(r)];
        if (yy < 0 || yy >= s.height || bits == 0) continue;
        uint32_t *row = s.Row(static_cast<int>(yy));
        for (int c = 0; c < g.width; ++c) {
            const int64_t xx = x + c;
            if ((bits >> c & 1u) && xx >= 0 && xx < s.width) row[xx] = colour;
        }
    }
}

void DrawUnderline(const gdi::Surface &s, int64_t x, int y, int width, uint32_t colour) {
    const int64_t yy = static_cast<int64_t>(y) + kUnderlineRow;
    if (yy < 0 || yy >= s.height) return;
    const int64_t from = std::max<int64_t>(x, 0);
    const int64_t to = std::min<int64_t>(x + width, s.width);
    uint32_t *row = s.Row(static_cast<int>(yy));
    // When the span lies off the surface, `from` is not below `to` and nothing is written.
    for (int64_t xx = from; xx < to; ++xx) row[xx] = colour;
}

// Fills lines greedily and appends at least one to `lines`. `line_width` must match the advances
// of the text in `line` at each step.
void WrapParagraph(std::string_view para, int width, bool bold, std::vector<std::string> &lines) {
    std::string line;
    int line_width = 0;
    size_t i = 0;
    while (i < para.size()) {
        const size_t gap_start = i;
        while (i < para.size() && para[i] == ' ') ++i;
        if (i == para.size()) break;  // spaces at the end of a paragraph are dropped
        const std::string_view gap = para.substr(gap_start, i - gap_start);
        const size_t word_start = i;
        while (i < para.size() && para[i] != ' ') ++i;
        const std::string_view word = para.substr(word_start, i - word_start);

        const int gap_width = TextWidth(gap, bold);
        const int word_width = TextWidth(word, bold);
        // Summed in 64 bits because TextWidth can return INT_MAX. With width 50, a line of 30, a
        // gap of 4 and a word of 16 just fit; a word of 17 wraps.
        if (static_cast<int64_t>(line_width) + gap_width + word_width <= width) {
            line.append(gap);
            line.append(word);
            line_width += gap_width + word_width;
            continue;
        }
        // The word goes on a new line, and the spaces before it go.
        if (!line.empty()) lines.push_back(std::move(line));
        // A moved-from string has unspecified contents, so it is cleared before reuse.
        line.clear();
        line_width = 0;
        if (word_width <= width) {
            line.assign(word);
            line_width = word_width;
            continue;
        }
        // The last piece stays in `line`, so the next word can still join it.
        for (char c : word) {
            const int w = Advance(c, bold);
            // The empty check puts a character on each line even when `width` is smaller than its
            // advance, zero or negative.
            if (!line.empty() && line_width + w > width) {
                lines.push_back(std::move(line));
                line.clear();
                line_width = 0;
            }
            line.push_back(c);
            line_width += w;
        }
    }
    lines.push_back(std::move(line));
}

}  // namespace

const Glyph &MissingGlyph() {
    // Built once, on first use. The 52 letters must be in the regular table: a missing one would
    // lead GlyphOf back here during the initialization.
    static const Glyph box = [] {
        Glyph g;
        g.width = ComputeAverageWidth() - 1;
        // For a width of 5, `full` is 31 (five set bits) and `sides` is 17 (bits 0 and 4).
        const auto full = static_cast<uint16_t>((1u << g.width) - 1);
        const auto sides = static_cast<uint16_t>(1u | (1u << (g.width - 1)));
        for (int r = 3; r <= kAscent - 1; ++r) g.rows[static_cast<size_t>(r)] = sides;
        g.rows[3] = full;
        g.rows[kAscent - 1] = full;
        return g;
    }();
    return box;
}

Metrics GetMetrics() {
    static const int average = ComputeAverageWidth();
    return Metrics{kHeight, kAscent, kDescent, average};
}

int TextWidth(std::string_view text, bool bold) {
    int64_t w = 0;
    for (char c : text) w += Advance(c, bold);
    return ClampWidth(w);
}

int TextWidthPrefixed(std::string_view text, bool bold) {
    int64_t w = 0;
    ForEachShown(text, true, [&](char c, bool) { w += Advance(c, bold); });
    return ClampWidth(w);
}

char AccessKey(std::string_view text) {
    char key = 0;
    ForEachShown(text, true, [&](char c, bool underlined) {
        // Only the first marked character counts, and only A-Z is lower-cased: "E&Xit" gives 'x'.
        if (underlined && key == 0) key = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return key;
}

void DrawText(const gdi::Surface &s, int x, int y, std::string_view text, uint32_t colour, bool bold,
              bool prefix) {
    int64_t pen = x;
    ForEachShown(text, prefix, [&](char c, bool underlined) {
        const Glyph &g = GlyphOf(c, bold);
        if (pen < s.width) {
            DrawGlyph(s, pen, y, g, colour);
            if (underlined) DrawUnderline(s, pen, y, g.width, colour);
        }
        // This step must equal Advance, or drawn text would no longer match the widths TextWidth
        // reports.
        pen += g.width + 1;
    });
}

std::vector<std::string> WrapText(std::string_view text, int width, bool bold) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        const size_t length = end == std::string_view::npos ? std::string_view::npos : end - start;
        std::string_view para = text.substr(start, length);
        if (!para.empty() && para.back() == '\r') para.remove_suffix(1);
        WrapParagraph(para, width, bold, lines);
        if (end == std::string_view::npos) break;
        // May equal the text's size, which substr accepts: "a\n" therefore gives "a" and an empty
        // line.
        start = end + 1;
    }
    return lines;
}

}  // namespace winshim::user::font
