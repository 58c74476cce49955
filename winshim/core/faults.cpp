/*
 * Decides which platform calls are to fail and with what code, and notes for the window system
 * what each call may have changed. Parse turns text into rules, Configure puts them in force, and
 * each call point then asks Hit, which counts the call and looks for a rule that fits it. A point
 * registers itself on its first Hit, so that Configure can reset its count. The generation number
 * tells a point that the rules it cached are out of date. Nothing here is locked, so callers must
 * keep Hit and Configure from overlapping.
 */
#include "core/faults.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdlib>
#include <string_view>

#include "core/changes.h"
#include "core/shown.h"

namespace winshim::faults {

namespace {

// g_cache points into this vector, so it may change only through Configure, which drops those
// pointers.
std::vector<Rule> g_rules;
int g_generation = 0;
// Bare pointers that are never removed: a Point must outlive the last call to Configure.
std::vector<Point *> g_points;
// Per point: the rules that name it, kept alive for the generation.
std::vector<std::vector<const Rule *>> g_cache;

// Every platform function a rule can name: those with a point (WS_FAULT,
// WS_DRAW_FAULT), in byte order.  core_test checks it against the sources.
// clang-format off
const char *const kFunctions[] = {
    "BitBlt", "CheckMenuItem", "CreateCompatibleDC", "CreateDIBSection", "CreatePen", "CreateSolidBrush",
    "CreateWindowExA", "DefWindowProcA", "DeleteDC", "DeleteObject", "DestroyWindow", "DialogBoxParamA",
    "DispatchMessageA", "EnableWindow", "EndDialog", "GetClientRect", "GetDC", "GetDlgItem", "GetMenu",
    "GetMessageA", "GetObjectType", "GetPixel", "GetStockObject", "GetSystemMetrics", "GetWindowRect", "GlobalAlloc",
    "GlobalFlags", "GlobalFree", "GlobalHandle", "GlobalLock", "GlobalSize", "GlobalUnlock", "InvalidateRect",
    "IsWindow", "IsWindowEnabled", "KillTimer", "LineTo", "LoadBitmapA", "LoadCursorA", "LoadIconA", "LoadMenuA",
    "LocalAlloc", "LocalFlags", "LocalFree", "LocalLock", "LocalSize", "LocalUnlock", "MessageBoxA", "MoveToEx",
    "PeekMessageA", "PostMessageA", "PostQuitMessage", "Rectangle", "RegisterClassA", "ReleaseDC", "SelectObject",
    "SendMessageA", "SetDlgItemTextA", "SetPixel", "SetTimer", "ShowWindow", "TranslateMessage", "UpdateWindow",
    "waveInAddBuffer", "waveInClose", "waveInGetDevCapsA", "waveInGetNumDevs", "waveInOpen", "waveInPrepareHeader",
    "waveInReset", "waveInStart", "waveInStop", "waveInUnprepareHeader"};
// clang-format on

bool ParseNumber(const std::string &s, uint64_t *out) {
    if (s.empty()) return false;
    for (char c : s) {
        // Digits only, since strtoull itself would accept leading spaces and a sign.
        if (c < '0' || c > '9') return false;
    }
    // Nineteen digits reach at most 9,999,999,999,999,999,999, which fits in 64 bits, so strtoull
    // cannot overflow. Leading zeros count towards the limit.
    if (s.size() > 19) return false;
    *out = std::strtoull(s.c_str(), nullptr, 10);
    return true;
}

}  // namespace

bool IsFunction(std::string_view name) {
    // The search relies on the table's order: a name added out of place may not be found.
    return std::binary_search(std::begin(kFunctions), std::end(kFunctions), name,
                              [](std::string_view a, std::string_view b) { return a < b; });
}

std::vector<std::string_view> Functions() { return {std::begin(kFunctions), std::end(kFunctions)}; }

void Configure(std::vector<Rule> rules) {
    g_rules = std::move(rules);
    g_ruled = !g_rules.empty();
    ++g_generation;
    g_cache.clear();
    for (Point *p : g_points) {
        // Call numbers in rules therefore count from the latest Configure, not from the start of
        // the process.
        p->calls = 0;
        p->generation = -1;
    }
}

// On failure *rules still holds the rules read before the bad one, so use it only when this
// returns true. Names are checked for their characters, not looked up in kFunctions.
bool Parse(const std::string &text, std::vector<Rule> *rules, std::string *error) {
    rules->clear();
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Going past the end stops the loop, while a trailing comma leaves start equal to the
        // size: "A=1," gets one more round, which finds an empty rule and fails.
        start = comma == std::string::npos ? text.size() + 1 : comma + 1;
        if (item.empty()) {
            if (text.empty()) return true;
            *error = "empty rule";
            return false;
        }
        size_t eq = item.find('=');
        if (eq == std::string::npos) {
            *error = "rule " + Shown(item) + " has no '=CODE'";
            return false;
        }
        // For "GetDC@2+=5" the left side is "GetDC@2+" and the right "5": the name is GetDC, first
        // is 2, onward is set and code is 5, so calls fail from the second on.
        std::string lhs = item.substr(0, eq);
        std::string rhs = item.substr(eq + 1);
        Rule rule;
        size_t at = lhs.find('@');
        rule.name = lhs.substr(0, at);
        if (rule.name.empty()) {
            *error = "rule " + Shown(item) + " names no function";
            return false;
        }
        for (char c : rule.name) {
            bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
            if (!ok) {
                *error = "rule " + Shown(item) + ": " + Shown(rule.name) + " is not a function name";
                return false;
            }
        }
        if (at != std::string::npos) {
            std::string k = lhs.substr(at + 1);
            // Hit tests every before the call number, so it has to be cleared for the number to
            // matter.
            rule.every = false;
            if (!k.empty() && k.back() == '+') {
                rule.onward = true;
                k.pop_back();
            }
            if (!ParseNumber(k, &rule.first) || rule.first == 0) {
                *error = "rule " + Shown(item) + ": call number must be a whole number from 1";
                return false;
            }
        }
        uint64_t code = 0;
        if (!ParseNumber(rhs, &code) || code > 0xffffffffull) {
            *error = "rule " + Shown(item) + ": CODE must be a decimal number";
            return false;
        }
        rule.code = static_cast<uint32_t>(code);
        rules->push_back(rule);
    }
    return true;
}

bool Hit(Point &point, uint32_t *code) {
    if (!point.registered) {
        point.registered = true;
        g_points.push_back(&point);
        const std::string_view name = point.name;
        point.message_loop = name == "GetMessageA" || name == "PeekMessageA" || name == "TranslateMessage" ||
                             name == "DispatchMessageA";
    }
    // Noted before any rule is looked at, so a call made to fail counts too. Message loop calls
    // note nothing unless marked draws_only, or an idle loop would look like a change.
    if (point.draws_only) {
        changes::NoteDrawn();
    } else if (!point.message_loop) {
        changes::Note();
    }
    uint64_t n = ++point.calls;
    if (g_rules.empty()) return false;
    if (point.generation != g_generation) {
        std::vector<const Rule *> mine;
        for (const Rule &r : g_rules) {
            if (r.name == point.name) mine.push_back(&r);
        }
        // Growing g_cache may move the inner vectors but not their heap storage, so the pointer
        // taken below holds until Configure clears the cache.
        g_cache.push_back(std::move(mine));
        point.rules = g_cache.back().data();
        point.rule_count = g_cache.back().size();
        point.generation = g_generation;
    }
    // The first rule that fits wins: with "GetDC@1+=5,GetDC@2=7" the second call gets 5.
    for (size_t i = 0; i < point.rule_count; ++i) {
        const Rule &r = *point.rules[i];
        bool fails = r.every || n == r.first || (r.onward && n >= r.first);
        if (fails) {
            if (code) *code = r.code;
            return true;
        }
    }
    return false;
}

}  // namespace winshim::faults
