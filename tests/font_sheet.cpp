// Draws a sample sheet of the window system's font for a person to look at:
// every character in both weights and the texts the program's menus and
// dialogs show, black on white beside black on the dialog grey, enlarged.
//
//   font_sheet OUT.ppm [SCALE]     (SCALE defaults to 4)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "user/font.h"

using namespace winshim;
namespace font = winshim::user::font;

namespace {

// Builds a fixed list of sample lines, measures them to size an image, draws that list twice side
// by side and writes the result as a binary PPM. SpecimenLines supplies the text with its weight
// and prefix flags, and main does the rest in memory. Measuring has to come first, because the
// widest line fixes the panel width, and that fixes both the pixel buffer and where the second
// panel starts. Enlargement happens only while writing, so the drawing code works at normal size.
struct Line {
    std::string text;
    bool bold;
    bool prefix;
};

std::vector<Line> SpecimenLines() {
    std::vector<Line> lines;
    std::string chars;
    for (int c = 0x20; c < 0x7f; ++c) {
        chars.push_back(static_cast<char>(c));
        // Breaking after these codes gives rows of 32, 32 and 31 characters; the last code must be
        // a break, or its row would never be pushed.
        if (c == 0x3f || c == 0x5f || c == 0x7e) {
            lines.push_back({chars, false, false});
            chars.clear();
        }
    }
    // The rest of Windows-1252, the program's code page.
    for (int c = 0x80; c < 0x100; ++c) {
        if (c != 0x81 && c != 0x8D && c != 0x8F && c != 0x90 && c != 0x9D) chars.push_back(static_cast<char>(c));
        // This test stands outside the filter above, and none of its four codes is a skipped one,
        // so each row is flushed; the first holds 27 characters, the others 32.
        if (c == 0x9f || c == 0xbf || c == 0xdf || c == 0xff) {
            lines.push_back({chars, false, false});
            chars.clear();
        }
    }
    // The literal is split after \xC7 because a hex escape takes in every hex digit that follows,
    // and the next letter, a, is one.
    lines.push_back({"Monitor of Audio interne St\xE9r\xE9o, s\xF6ng (1).wav, \x93\xC7" "a co\xFB" "te 5 \x80\x94\x85\x94", false, false});
    const size_t n = lines.size();
    // The count is taken before the loop since push_back grows the same vector; testing
    // lines.size() here would never end.
    for (size_t i = 0; i < n; ++i) lines.push_back({lines[i].text, true, false});
    for (const char *t : {"&Exit &Mode &Help", "E&xit", "&Oscilloscope", "&Korvane", "&Folding", "&Sting", "&Bar",
                          "&About", "&Device Information"})
        lines.push_back({t, false, true});
    for (const char *t : {"Device information", "About", "Korvane"}) lines.push_back({t, true, false});
    for (const char *t : {"Device information", "Stereo Available", "11,025KHz / 8bits  + 16bits / Stereo",
                          "Version 2.10000", "Could not open device(20H)",
                          "Wave device driver was not installed or another error.", "OK",
                          "0O 1lI| 5S 8B 2Z rn m vv w ,.;: ()[]{} \"quoted\" 'it's' `x` ~^", "Sound Input Device",
                          "44.1 KHz / 8bits + 16 bits / Stereo", "Live pictures of your sound card's input",
                          "The quick brown fox jumps over the lazy dog.", "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG",
                          "pack my box with five dozen liquor jugs: 0123456789 \x01\x7f"})
        lines.push_back({t, false, false});
    lines.push_back({"OK", true, false});
    lines.push_back({"Wave device driver was not installed or another error.", true, false});
    return lines;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.ppm [SCALE]\n", argv[0]);
        return 2;
    }
    const int scale = argc > 2 ? std::atoi(argv[2]) : 4;
    // atoi gives 0 for text that is not a number, so a word given as the scale is refused here
    // too.
    if (scale < 1 || scale > 16) return 2;

    const std::vector<Line> lines = SpecimenLines();
    int panel_width = 0;
    for (const Line &l : lines)
        panel_width = std::max(panel_width, l.prefix ? font::TextWidthPrefixed(l.text, l.bold)
                                                     : font::TextWidth(l.text, l.bold));
    // Four pixels of margin on either side, matching the 4 added to x and y when drawing.
    panel_width += 8;
    const int line_step = font::kHeight + 3;
    const int height = static_cast<int>(lines.size()) * line_step + 8;
    const int width = panel_width * 2;

    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    // The surface points into the vector's storage, so pixels must not be resized while s is in
    // use. Rows are contiguous, hence a stride equal to the width.
    gdi::Surface s{pixels.data(), width, height, width};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) s.Row(y)[x] = x < panel_width ? 0xffffffu : 0xc0c0c0u;
    for (int panel = 0; panel < 2; ++panel) {
        int y = 4;
        for (const Line &l : lines) {
            font::DrawText(s, panel * panel_width + 4, y, l.text, 0x000000, l.bold, l.prefix);
            y += line_step;
        }
    }

    FILE *f = std::fopen(argv[1], "wb");
    if (!f) return 1;
    std::fprintf(f, "P6\n%d %d\n255\n", width * scale, height * scale);
    std::vector<unsigned char> row(static_cast<size_t>(width) * scale * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t p = s.Row(y)[x];
            for (int k = 0; k < scale; ++k) {
                // Byte offset of the k-th copy of pixel x: at scale 4, x = 2 and k = 1 give output
                // pixel 9, bytes 27 to 29.
                unsigned char *out = &row[(static_cast<size_t>(x) * scale + k) * 3];
                out[0] = static_cast<unsigned char>(p >> 16);
                out[1] = static_cast<unsigned char>(p >> 8);
                out[2] = static_cast<unsigned char>(p);
            }
        }
        // Repeating the finished row scale times does the vertical enlargement.
        for (int k = 0; k < scale; ++k) std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
