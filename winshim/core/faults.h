// Injected failures (WINSHIM_FAULTS).  Every platform function the program
// can call owns one Point; each call the program makes counts, from 1, and
// a matching rule makes that call fail with its code.  The platform's own
// inner calls go around the points, so the counts are the trace's.
// Only the program's own thread makes these calls, so the counts need no
// locking and cost an increment when no rule is set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/changes.h"

namespace winshim::faults {

struct Rule {
    std::string name;      // platform function, e.g. "CreatePen"
    uint64_t first = 1;    // first call that fails (1-based)
    bool onward = false;   // K+ : every call from `first` on; else only `first`
    bool every = true;     // NAME=CODE : every call
    uint32_t code = 0;
};

struct Point {
    const char *name;
    uint64_t calls = 0;
    int generation = -1;          // rules generation the cache belongs to
    const Rule *const *rules = nullptr;  // cached rules for this name
    size_t rule_count = 0;
    bool registered = false;
    bool message_loop = false;  // GetMessageA, PeekMessageA, TranslateMessage, DispatchMessageA
    // The call can change nothing the windows show but the pixels of client
    // areas (drawing, a window's DC, the wave device): WS_DRAW_FAULT.
    bool draws_only = false;
};

// Replaces the rule set and restarts every count.
void Configure(std::vector<Rule> rules);
// Whether `name` is a platform function that has a point, and all of them.
bool IsFunction(std::string_view name);
std::vector<std::string_view> Functions();
// Parses "NAME=CODE,NAME@K=CODE,NAME@K+=CODE".  On error returns false and
// sets *error to what is wrong.  Any NAME of letters, digits and '_' is
// taken: the settings check it with IsFunction.
bool Parse(const std::string &text, std::vector<Rule> *rules, std::string *error);

// Counts a call; true when this call must fail, with the rule's code.
// Every call the program makes passes here, so this is also where a call
// is noted as one that may change what the windows show (core/changes.h),
// unless it is one of the message loop's own; a draws_only call is noted
// as one that may have drawn into a client area only.
bool Hit(Point &point, uint32_t *code = nullptr);

// Whether any rule is set; while none is, a call's count and its note are
// all Hit does, inline at the call (a thousand LineTo calls a frame).
inline bool g_ruled = false;

inline bool Count(Point &point, uint32_t *code) {
    if (point.registered && !g_ruled) [[likely]] {
        if (point.draws_only) {
            changes::NoteDrawn();
        } else if (!point.message_loop) {
            changes::Note();
        }
        ++point.calls;
        return false;
    }
    return Hit(point, code);
}

}  // namespace winshim::faults

// Declares the function's point and counts this call; evaluates to true when
// the call must fail.  `code` (a uint32_t*, may be nullptr) receives CODE.
#define WS_FAULT(name, code)                                  \
    ([](uint32_t *ws_code_out) {                              \
        static ::winshim::faults::Point ws_point{name};       \
        return ::winshim::faults::Count(ws_point, ws_code_out); \
    }(code))
// The same for a call that can change no window's picture but by drawing
// into its client area (Point::draws_only).
#define WS_DRAW_FAULT(function, code)                                             \
    ([](uint32_t *ws_code_out) {                                                  \
        static ::winshim::faults::Point ws_point{.name = function, .draws_only = true}; \
        return ::winshim::faults::Count(ws_point, ws_code_out);                   \
    }(code))
