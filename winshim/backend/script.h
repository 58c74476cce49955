// The automation script (WINSHIM_SCRIPT): one command a line, read in full
// before the program starts so that a malformed script stops the process
// before anything has happened.  Carrying the commands out is the window
// system's business; this is only the reader.
//
//   wait MS             whole milliseconds, 0 to 1000000000
//   menu POPUP/ITEM     split at the first '/'; spaces around it are dropped
//   key KEY             Alt+, Ctrl+, Shift+ in any order (each at most once),
//                       then a letter, a digit, Enter, Escape, Tab, Space, Up,
//                       Down, Left, Right or F1 to F12; modifier and key names
//                       in any letter case
//   click X Y           integers, -1000000 to 1000000
//   close, minimize, restore
//   sysmenu PATH        PATH is the rest of the line: items and submenus by
//                       their text, joined by '/'; spaces around a '/' dropped
//   drop PATH           PATH is the rest of the line
//   shot PATH           PATH is the rest of the line
//   shot PATH client    the client area of the active window only
//
// Command words are lower case.  Blank lines and lines whose first non-blank
// character is '#' are skipped.  Lines end with "\n" or "\r\n"; the last one
// needs no line end; a UTF-8 byte order mark at the very start is ignored.
// A script is at most kMaxScriptBytes, a line at most kMaxScriptLineBytes
// (without its line end); a larger one is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace winshim::backend {

constexpr size_t kMaxScriptBytes = 1024 * 1024;
constexpr size_t kMaxScriptLineBytes = 4096;

enum class Op { Wait, Menu, Key, Click, Close, Minimize, Restore, Shot, Sysmenu, Drop };

struct KeyStroke {
    bool alt = false, ctrl = false, shift = false;
    // VK_* for named keys; 'A'-'Z' and '0'-'9' for letters and digits,
    // whatever the case they were written in.
    int vk = 0;
    // The character the stroke types, as the keyboard would give it:
    // letters lower case, upper case with Shift, control codes 1-26 with Ctrl;
    // digits themselves; '\r', '\x1b', '\t', ' ' for Enter, Escape, Tab,
    // Space; 0 for the arrows, the function keys and Ctrl with anything but
    // a letter.
    char ch = 0;
};

struct Command {
    int line;                 // 1-based line in the file
    Op op;
    uint64_t ms = 0;          // wait
    std::string popup, item;  // menu POPUP/ITEM (text without '&', as given)
    KeyStroke key;            // key
    int x = 0, y = 0;         // click
    std::string path;         // shot, sysmenu, drop
    bool client = false;      // shot PATH client
};

struct Script {
    std::vector<Command> commands;
};

// Parses the whole text.  On the first bad line returns false with *error
// one line naming it, e.g. "script line 7: unknown command 'jump'"; *out is
// then left empty.
bool ParseScript(std::string_view text, Script *out, std::string *error);

// Reads and parses the file; an unreadable file gives false with *error
// naming the path and the reason, and *os_error (when given) the errno of
// the failed open or read (0 for a script that was read but is wrong).
bool LoadScript(const std::string &path, Script *out, std::string *error, int *os_error = nullptr);

// The command as a script line (without the line end) in its canonical form:
// "wait 10", "menu Mode/Bar", "key Ctrl+Alt+Shift+F10", "click -3 7",
// "shot out.png client".  Parsing it gives the same command back.
std::string FormatCommand(const Command &command);

}  // namespace winshim::backend
