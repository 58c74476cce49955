/*
 * Formats trace lines and sends them to the captured string, the chosen sink or stderr, in that
 * order of preference. Write does not look at g_mask; the WS_TRACE macro tests it first. Quote,
 * ResourceName and Flags build the argument texts.
 */
#include "core/trace.h"

#include <cstdarg>
#include <cstring>

namespace winshim::trace {

unsigned g_mask = 0;

namespace {
std::FILE *g_sink = nullptr;
bool g_capture = false;
std::string g_captured;
}  // namespace

void SetMask(unsigned mask) { g_mask = mask; }
void SetSink(std::FILE *sink) { g_sink = sink; }

void Capture(bool on) {
    g_capture = on;
    g_captured.clear();
}

std::string TakeCaptured() {
    std::string out;
    out.swap(g_captured);
    return out;
}

void Write(const char *fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the full length even when it cuts the text, hence the clamp: a text of
    // 5000 characters keeps 1022, leaving room for the newline and the terminator.
    size_t len = static_cast<size_t>(n) < sizeof line - 2 ? static_cast<size_t>(n) : sizeof line - 2;
    line[len++] = '\n';
    line[len] = '\0';
    if (g_capture) {
        g_captured.append(line, len);
        return;
    }
    std::FILE *out = g_sink ? g_sink : stderr;
    std::fwrite(line, 1, len, out);
    std::fflush(out);
}

std::string Quote(const char *s) {
    if (!s) return "NULL";
    std::string out = "\"";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p) {
        switch (*p) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (*p < 0x20 || *p >= 0x7f) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02x", *p);
                out += esc;
            } else {
                out += static_cast<char>(*p);
            }
        }
    }
    out += '"';
    return out;
}

std::string ResourceName(const char *name) {
    uintptr_t v = reinterpret_cast<uintptr_t>(name);
    // An integer resource is a number below 0x10000 in place of a pointer, so this test must come
    // before Quote reads memory.
    if ((v >> 16) == 0) return "#" + std::to_string(v);
    return Quote(name);
}

std::string Flags(unsigned long value, const FlagName *names, size_t count, const char *zero) {
    if (value == 0) return zero;
    std::string out;
    unsigned long rest = value;
    for (size_t i = 0; i < count; ++i) {
        // An entry of several bits needs all of them still in rest, and a match removes them, so
        // wider entries belong first: for value 3, A=3 before B=1 prints "A", the reverse order
        // "B|0x2".
        if (names[i].value != 0 && (rest & names[i].value) == names[i].value) {
            if (!out.empty()) out += '|';
            out += names[i].name;
            rest &= ~names[i].value;
        }
    }
    if (rest) {
        char hex[24];
        std::snprintf(hex, sizeof hex, "0x%lx", rest);
        if (!out.empty()) out += '|';
        out += hex;
    }
    return out;
}

}  // namespace winshim::trace
