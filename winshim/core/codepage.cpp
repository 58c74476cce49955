/*
 * Converts text between UTF-8 and Windows-1252, both ways through one table for the bytes 0x80 to
 * 0x9F. Utf8ToAnsi decodes and checks one sequence at a time and has ToAnsi find its byte;
 * AnsiToUtf8 looks up each byte and has PutUtf8 encode it. Nothing is kept between calls, and
 * input that cannot be converted yields a substitute, not an error.
 */
#include "core/codepage.h"

#include <cstdint>

namespace winshim {
namespace {

// Windows-1252's 0x80..0x9F; 0 where it has no character.  0xA0..0xFF are
// the same code points as in Unicode (Latin-1).
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98
};

char ToAnsi(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    // Reached for 0x80 to 0x9F and for everything above 0xFF: U+20AC sits at index 0 and gives
    // 0x80, while U+0081 is in no slot and gives '?'.
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] != 0 && kHigh[i] == c) return static_cast<char>(0x80 + i);
    return '?';
}

// Three bytes are enough, as the callers pass a byte, a 16-bit table entry or 0xFFFD. U+20AC
// becomes E2 82 AC.
void PutUtf8(char32_t c, std::string *out) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string Utf8ToAnsi(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        int more;
        char32_t c;
        char32_t least;  // the smallest code point this length may carry
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            more = 1, c = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            more = 2, c = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            more = 3, c = lead & 0x07, least = 0x10000;
        } else {
            out.push_back('?');  // a stray continuation byte or no lead at all
            ++i;
            continue;
        }
        size_t n = 1;
        for (; n <= static_cast<size_t>(more) && i + n < utf8.size(); ++n) {
            const auto b = static_cast<uint8_t>(utf8[i + n]);
            if ((b & 0xC0) != 0x80) break;
            c = (c << 6) | (b & 0x3F);
        }
        // n counts the lead and the continuation bytes accepted, so skipping n resumes at the byte
        // that broke the sequence: E2 41 gives '?' and then 'A'. C0 80 decodes to 0, below its
        // least of 0x80, and is refused.
        if (n != static_cast<size_t>(more) + 1 || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back('?');  // cut short, overlong or not a character
            i += n;
            continue;
        }
        out.push_back(ToAnsi(c));
        i += n;
    }
    return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
    std::string out;
    out.reserve(ansi.size());
    for (char ch : ansi) {
        const auto b = static_cast<uint8_t>(ch);
        if (b >= 0x80 && b < 0xA0)
            PutUtf8(kHigh[b - 0x80] ? kHigh[b - 0x80] : 0xFFFD, &out);
        else
            PutUtf8(b, &out);
    }
    return out;
}

}  // namespace winshim
