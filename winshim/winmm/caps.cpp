/*
 * Turns the text of a capabilities override into optional fields and lays those fields over the
 * values a source reports. Parsing splits the text at commas, then each item at its first '=', and
 * checks each value's range before storing it. A parsed result has no effect until it is handed to
 * SetCapsOverride, which keeps it in the one file-wide override that ApplyCapsOverride reads.
 */
#include "winmm/caps.h"

#include <cstdint>

#include "core/codepage.h"

namespace winshim::winmm {

namespace {

CapsOverride g_override;

constexpr DWORD kAllFormats = 0xFFF;  // WAVE_FORMAT_1M08 … WAVE_FORMAT_4S16

// Text from the environment as it appears in a message: control characters
// would break the one line, so they show as '?'.
std::string Printable(const std::string &s) {
    std::string out = s;
    for (char &c : out) {
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative, pass
        // the < 0x20 test and turn into '?'.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "0x" and one to eight hexadecimal digits.
bool ParseHex(const std::string &s, uint32_t *out) {
    // Ten characters at most means eight digits, so the shifts below fill 32 bits without losing
    // any; callers narrow the range further.
    if (s.size() < 3 || s.size() > 10 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    uint32_t v = 0;
    for (size_t i = 2; i < s.size(); ++i) {
        int d = HexDigit(s[i]);
        if (d < 0) return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

// One to five decimal digits.
bool ParseDecimal(const std::string &s, uint32_t *out) {
    // Five digits reach 99999 at most, so v cannot overflow; the caller still has to refuse 65536
    // and up.
    if (s.empty() || s.size() > 5) return false;
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    *out = v;
    return true;
}

}  // namespace

bool ParseCapsOverride(const std::string &text, CapsOverride *out, std::string *error) {
    *out = CapsOverride{};
    if (text.empty()) return true;
    // Filled in place of *out, so an error in a later item leaves none of the earlier ones behind.
    CapsOverride caps;
    auto fail = [&](const std::string &item, const std::string &why) {
        *error = "'" + Printable(item) + "': " + why;
        return false;
    };
    size_t start = 0;
    // The test is <=, so a trailing comma yields one last empty item, which is refused: after
    // "channels=2," start equals the size, 11.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? text.size() + 1 : comma + 1;
        if (item.empty()) {
            *error = "empty item (expected name=TEXT, version=0xHHHH, formats=0xHHH or channels=N)";
            return false;
        }
        // Only the first '=' splits, so a name may contain more of them: "name=A=B" gives A=B.
        size_t eq = item.find('=');
        if (eq == std::string::npos) return fail(item, "no '=' (expected name=, version=, formats= or channels=)");
        const std::string key = item.substr(0, eq);
        const std::string value = item.substr(eq + 1);
        uint32_t n = 0;
        if (key == "name") {
            if (caps.name) return fail(item, "name given twice");
            caps.name = Utf8ToAnsi(value);  // the environment is UTF-8; the program reads 1252
        } else if (key == "version") {
            if (caps.version) return fail(item, "version given twice");
            if (!ParseHex(value, &n) || n > 0xFFFF) return fail(item, "version must be 0x0000 to 0xFFFF");
            caps.version = n;
        } else if (key == "formats") {
            if (caps.formats) return fail(item, "formats given twice");
            if (!ParseHex(value, &n) || (n & ~kAllFormats) != 0) {
                return fail(item, "formats must be WAVE_FORMAT_* bits in hexadecimal, 0x000 to 0xFFF");
            }
            caps.formats = n;
        } else if (key == "channels") {
            if (caps.channels) return fail(item, "channels given twice");
            if (!ParseDecimal(value, &n) || n > 0xFFFF) return fail(item, "channels must be a whole number from 0 to 65535");
            caps.channels = static_cast<WORD>(n);
        } else {
            return fail(item, "unknown field '" + Printable(key) + "' (expected name, version, formats or channels)");
        }
    }
    *out = std::move(caps);
    return true;
}

void SetCapsOverride(const CapsOverride &caps) { g_override = caps; }

Caps ApplyCapsOverride(Caps caps) {
    // Tests whether a field was given, not its value, so channels=0 does replace the source's
    // count.
    if (g_override.name) caps.name = *g_override.name;
    if (g_override.version) caps.version = *g_override.version;
    if (g_override.formats) caps.formats = *g_override.formats;
    if (g_override.channels) caps.channels = *g_override.channels;
    return caps;
}

}  // namespace winshim::winmm
