/*
 * Settles how many bytes to keep, then builds the quoted text from them in one pass.
 */
#include "core/shown.h"

#include <cstdio>

namespace winshim {

std::string Shown(std::string_view value) {
    size_t keep = value.size();
    if (keep > kShownMax) {
        // The limit counts input bytes before escaping, so 60 control bytes still grow to 240
        // characters.
        keep = kShownMax;
        // Not inside a UTF-8 sequence: back to the byte that starts one.
        while (keep > 0 && (static_cast<unsigned char>(value[keep]) & 0xc0) == 0x80) --keep;
    }
    std::string out = "'";
    for (size_t i = 0; i < keep; ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        // Bytes from 0x80 up pass unchanged, keeping UTF-8 readable.
        if (c < 0x20 || c == 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (keep < value.size()) out += "...";
    return out + "'";
}

}  // namespace winshim
