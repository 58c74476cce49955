/*
 * Turns environment variables into a filled Settings value, or into one printable line about the
 * first variable refused. ReadSettings calls Read, which resets the output to its defaults, goes
 * through the variables in a fixed order and stops at the first bad one; the message then passes
 * through OneLine. An unset variable leaves its default, while an empty one is an error for the
 * two file paths and the wavein value.
 */
#include "host/settings.h"

#include <cstdio>

#include "core/shown.h"
#include "core/trace.h"

namespace winshim::host {

std::string OneLine(std::string message) {
    std::string out;
    for (char c : message) {
        // The length is tested before each byte, so exactly 300 plain bytes pass uncut, and an
        // escape begun at 299 is still written whole, giving 303 before the dots.
        if (out.size() >= kOneLineMax) {
            out += "...";
            break;
        }
        // Where char is signed, bytes from 0x80 up would be negative and fall under the 0x20 test;
        // unsigned, UTF-8 text passes unchanged.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    return out;
}

bool ParseTraceMask(const std::string &text, unsigned *mask, std::string *error) {
    static const struct {
        const char *name;
        unsigned bits;
    } kCategories[] = {{"gdi", trace::GDI}, {"user", trace::USER}, {"winmm", trace::WINMM},
                       {"mem", trace::MEM}, {"all", trace::ALL}};
    *mask = 0;
    if (text.empty()) return true;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Going one past the end stops the loop. After a trailing comma start equals the size, so
        // "gdi," runs once more with an empty item, which is refused.
        start = comma == std::string::npos ? text.size() + 1 : comma + 1;
        bool known = false;
        for (const auto &c : kCategories) {
            if (item == c.name) {
                *mask |= c.bits;
                known = true;
            }
        }
        if (!known) {
            *error = Shown(item) + " is not one of gdi, user, winmm, mem, all";
            return false;
        }
    }
    return true;
}

namespace {

bool Read(EnvLookup get, Settings *out, std::string *error) {
    *out = Settings{};
    std::string why;
    if (const char *v = get("WINSHIM_TRACE")) {
        if (!ParseTraceMask(v, &out->trace_mask, &why)) {
            *error = "WINSHIM_TRACE: " + why;
            return false;
        }
    }
    if (const char *v = get("WINSHIM_TRACE_FILE")) {
        if (!*v) {
            *error = "WINSHIM_TRACE_FILE: empty path";
            return false;
        }
        out->trace_file = v;
    }
    if (const char *v = get("WINSHIM_BENCH")) {
        if (!*v) {
            *error = "WINSHIM_BENCH: empty path";
            return false;
        }
        out->bench_file = v;
    }
    if (const char *v = get("WINSHIM_WAVEIN")) {
        if (!*v) {
            *error = "WINSHIM_WAVEIN: empty value";
            return false;
        }
        out->wavein = v;
    }
    if (const char *v = get("WINSHIM_WAVEIN_CAPS")) {
        if (!winmm::ParseCapsOverride(v, &out->caps, &why)) {
            *error = "WINSHIM_WAVEIN_CAPS: " + why;
            return false;
        }
    }
    if (const char *v = get("WINSHIM_SCALE")) {
        std::string value = v;
        if (value == "auto") {
            out->scale = 0;
        } else if (value.size() == 1 && value[0] >= '1' && value[0] <= '4') {
            out->scale = value[0] - '0';
        } else {
            *error = "WINSHIM_SCALE: " + Shown(value) + " is not a whole number from 1 to 4 or auto";
            return false;
        }
    }
    if (const char *v = get("WINSHIM_FAULTS")) {
        if (!faults::Parse(v, &out->faults, &why)) {
            *error = "WINSHIM_FAULTS: " + why;
            return false;
        }
        // A list that parses is still refused as a whole if one rule names a function IsFunction
        // does not know.
        for (const faults::Rule &rule : out->faults) {
            if (!faults::IsFunction(rule.name)) {
                *error = "WINSHIM_FAULTS: " + Shown(rule.name) + " is not a platform function that can be made to fail";
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// On false, out may already hold the values read before the bad variable.
bool ReadSettings(EnvLookup get, Settings *out, std::string *error) {
    if (Read(get, out, error)) return true;
    *error = OneLine(*error);
    return false;
}

}  // namespace winshim::host
