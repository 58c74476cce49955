/*
 * Turns an automation script into a list of commands, and a command back into a line of text.
 * LoadScript reads the file into memory up to a size limit and hands it to ParseScript, which cuts
 * it into lines and gives those that are neither blank nor comments to ParseLine. That picks the
 * command by its first word and fills a Command. ParseLine and ParseKeyStroke return an empty
 * string on success or the reason for failure; ParseScript puts the line number before it and
 * empties the list, so a caller never receives half a script.
 */
#include "backend/script.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/shown.h"

namespace winshim::backend {

namespace {

constexpr uint64_t kMaxWaitMs = 1000000000;
// Small enough that a checked coordinate, of either sign, fits an int, which the casts in the
// click branch rely on.
constexpr long long kMaxCoordinate = 1000000;

// '\n' is absent because ParseScript has already split the text at it. '\r' counts as blank, so
// trimming a line also drops the '\r' of a "\r\n" ending.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Splits off the first blank-separated word of an already trimmed string;
// `rest` is what follows it, trimmed.
std::string_view FirstWord(std::string_view s, std::string_view *rest) {
    // "12  abc" gives "12" with `rest` "abc". An empty string gives two empty views, which callers
    // test to find a missing argument. Both views point into the caller's text, so nothing is
    // copied.
    size_t end = 0;
    while (end < s.size() && !IsBlank(s[end])) ++end;
    *rest = Trim(s.substr(end));
    return s.substr(0, end);
}

// A piece of the script quoted for an error message: one printable line,
// however odd the bytes, and not too long to read.
std::string Quote(std::string_view s) {
    // Counts bytes of the input, not of the result: with every byte escaped to four characters,
    // the longest result is 160 plus the two quotes and three dots.
    constexpr size_t kMax = 40;
    std::string out = "'";
    for (size_t i = 0; i < s.size() && i < kMax; ++i) {
        // Unsigned, so that bytes from 0x80 up compare as large values and print as two hex digits
        // instead of a sign-extended number. The backslash is escaped too, so a literal "\x41" in
        // the script can be told from an escaped byte.
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (s.size() > kMax) out += "...";
    return out + "'";
}

// Folds ASCII letters only and ignores the locale, so key names match the same way on every
// system.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// One table serves both directions: ParseKeyName looks up by name, KeyName by `vk`. `ch` is 0 for
// a key that types no character.
struct NamedKey {
    const char *name;
    int vk;
    char ch;
};

// F1-F12 follow one another from VK_F1 = VK_F10 - 9.
constexpr int kVkF1 = VK_F10 - 9;

const NamedKey kNamedKeys[] = {
    {"Enter", VK_RETURN, '\r'}, {"Escape", VK_ESCAPE, '\x1b'}, {"Tab", VK_TAB, '\t'},
    {"Space", VK_SPACE, ' '},   {"Up", VK_UP, 0},              {"Down", VK_DOWN, 0},
    {"Left", VK_LEFT, 0},       {"Right", VK_RIGHT, 0},
};

// The key name after the modifiers: fills vk and the unmodified character.
bool ParseKeyName(std::string_view name, int *vk, char *ch) {
    // A single character is settled here, so "F" alone is the letter F and the function key branch
    // below sees at least two characters. Letters give the upper case code in `vk` and the lower
    // case character in `ch`: both "x" and "X" give 'X' and 'x'.
    if (name.size() == 1) {
        char c = name[0];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') {
            *vk = c;
            *ch = static_cast<char>(c - 'A' + 'a');
            return true;
        }
        if (c >= '0' && c <= '9') {
            *vk = c;
            *ch = c;
            return true;
        }
        return false;
    }
    for (const NamedKey &k : kNamedKeys) {
        if (EqualsNoCase(name, k.name)) {
            *vk = k.vk;
            *ch = k.ch;
            return true;
        }
    }
    // `name` must not be empty, which ParseKeyStroke checks before the call. The length limit
    // keeps `n` to two digits, so it cannot overflow.
    if ((name[0] == 'F' || name[0] == 'f') && name.size() <= 3) {
        int n = 0;
        for (size_t i = 1; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') return false;
            n = n * 10 + (name[i] - '0');
        }
        // A leading zero is refused, so "F01" is not another spelling of F1. "F12" gives n = 12
        // and so kVkF1 + 11.
        if (name[1] == '0' || n < 1 || n > 12) return false;
        *vk = kVkF1 + n - 1;
        *ch = 0;
        return true;
    }
    return false;
}

// "Alt+Ctrl+x": returns an empty string on success, else what is wrong.
std::string ParseKeyStroke(std::string_view text, KeyStroke *key) {
    static const struct {
        const char *name;
        bool KeyStroke::*flag;
    } kModifiers[] = {{"Alt", &KeyStroke::alt}, {"Ctrl", &KeyStroke::ctrl}, {"Shift", &KeyStroke::shift}};
    *key = KeyStroke{};
    std::string_view rest = text;
    for (;;) {
        // Each turn takes one modifier off the front: "Alt+Ctrl+x" sets alt, then ctrl, and leaves
        // "x" with no '+' in it, which ends the loop.
        size_t plus = rest.find('+');
        // A lone "+" is not a key we know; "Alt++" leaves an empty key.
        if (plus == std::string_view::npos || plus == 0) break;
        std::string_view word = rest.substr(0, plus);
        bool matched = false;
        for (const auto &m : kModifiers) {
            if (EqualsNoCase(word, m.name)) {
                if (key->*m.flag) return std::string(m.name) + "+ given twice in " + Quote(text);
                key->*m.flag = true;
                matched = true;
            }
        }
        if (!matched) return "unknown modifier " + Quote(word) + " in " + Quote(text) + " (Alt, Ctrl, Shift)";
        rest.remove_prefix(plus + 1);
    }
    // Reached by a stroke such as "Alt+", where the last '+' ends the text. ParseKeyName reads the
    // first character, so an empty name must stop here.
    if (rest.empty()) return "no key after the modifiers in " + Quote(text);
    char ch = 0;
    if (!ParseKeyName(rest, &key->vk, &ch)) {
        return "unknown key " + Quote(rest) +
               " (a letter, a digit, Enter, Escape, Tab, Space, Up, Down, Left, Right, F1-F12)";
    }
    bool letter = key->vk >= 'A' && key->vk <= 'Z';
    // Ctrl is tested before Shift, so Ctrl+Shift+c types the same code as Ctrl+c: 'C' - 'A' + 1 =
    // 3. Ctrl+Enter types 0 although Enter alone types '\r'. Alt does not change the character,
    // and Shift leaves a digit as it is.
    if (key->ctrl) {
        ch = letter ? static_cast<char>(key->vk - 'A' + 1) : 0;
    } else if (key->shift && letter) {
        ch = static_cast<char>(key->vk);
    }
    key->ch = ch;
    return {};
}

// A whole token as an integer in [lo, hi]; digits with an optional '-' only.
bool ParseInteger(std::string_view token, long long lo, long long hi, long long *value, bool *in_range) {
    *in_range = true;
    // The digits are checked before the value, so `*in_range` becomes false only for a well-formed
    // integer that is too large or too small. Callers use it to choose between the "out of range"
    // and "not a number" messages.
    size_t digits_at = !token.empty() && token[0] == '-' ? 1 : 0;
    if (token.size() == digits_at) return false;
    for (size_t i = digits_at; i < token.size(); ++i) {
        if (token[i] < '0' || token[i] > '9') return false;
    }
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), *value);
    // `ec` is tested first because from_chars leaves `*value` unset when the number does not fit a
    // long long; the limits are compared only after a successful conversion.
    if (ec == std::errc::result_out_of_range || (ec == std::errc{} && (*value < lo || *value > hi))) {
        *in_range = false;
        return false;
    }
    return ec == std::errc{} && end == token.data() + token.size();
}

// One non-blank, non-comment line (already trimmed); returns an empty string
// on success, else what is wrong.
std::string ParseLine(std::string_view text, Command *c) {
    std::string_view args;
    std::string_view word = FirstWord(text, &args);
    // Shared by the commands that stand alone on their line. The op is set even when arguments
    // follow, which does no harm because ParseScript drops the command on an error.
    auto no_args = [&](Op op) -> std::string {
        c->op = op;
        if (!args.empty()) return "'" + std::string(word) + "' takes no arguments, got " + Quote(args);
        return {};
    };

    if (word == "wait") {
        c->op = Op::Wait;
        if (args.empty()) return "'wait' needs a number of milliseconds";
        std::string_view after;
        std::string_view number = FirstWord(args, &after);
        if (!after.empty()) return "'wait': unexpected " + Quote(after) + " after the milliseconds";
        long long ms = 0;
        bool in_range = true;
        // `args` is not empty here, so `number` has a first character. Testing '-' first refuses
        // "-0" as well, and leaves `in_range` true, so "-5" is reported as not a whole number and
        // not as too large.
        if (number[0] == '-' || !ParseInteger(number, 0, static_cast<long long>(kMaxWaitMs), &ms, &in_range)) {
            if (!in_range)
                return "'wait': " + Quote(number) + " is more than " + std::to_string(kMaxWaitMs) + " milliseconds";
            return "'wait': " + Quote(number) + " is not a whole number of milliseconds";
        }
        c->ms = static_cast<uint64_t>(ms);
        return {};
    }
    if (word == "menu") {
        c->op = Op::Menu;
        if (args.empty()) return "'menu' needs POPUP/ITEM";
        // Later slashes belong to the item: "File/Save/As" gives the pop-up "File" and the item
        // "Save/As".
        size_t slash = args.find('/');
        if (slash == std::string_view::npos) return "'menu': no '/' between pop-up and item in " + Quote(args);
        std::string_view popup = Trim(args.substr(0, slash));
        std::string_view item = Trim(args.substr(slash + 1));
        if (popup.empty()) return "'menu': no pop-up name before the '/' in " + Quote(args);
        if (item.empty()) return "'menu': no item name after the '/' in " + Quote(args);
        c->popup = popup;
        c->item = item;
        return {};
    }
    if (word == "key") {
        c->op = Op::Key;
        if (args.empty()) return "'key' needs a key";
        std::string_view after;
        std::string_view stroke = FirstWord(args, &after);
        if (!after.empty()) return "'key': unexpected " + Quote(after) + " after the key";
        std::string why = ParseKeyStroke(stroke, &c->key);
        return why.empty() ? why : "'key': " + why;
    }
    if (word == "click") {
        c->op = Op::Click;
        std::string_view rest;
        std::string_view xs = FirstWord(args, &rest);
        std::string_view after;
        std::string_view ys = FirstWord(rest, &after);
        // With one number or none, `ys` is empty, so this single test covers both cases.
        if (ys.empty()) return "'click' needs X and Y";
        if (!after.empty()) return "'click': unexpected " + Quote(after) + " after X and Y";
        long long v[2];
        std::string_view tokens[2] = {xs, ys};
        for (int i = 0; i < 2; ++i) {
            bool in_range = true;
            if (!ParseInteger(tokens[i], -kMaxCoordinate, kMaxCoordinate, &v[i], &in_range)) {
                if (!in_range)
                    return "'click': " + Quote(tokens[i]) + " is outside -" + std::to_string(kMaxCoordinate) +
                           " to " + std::to_string(kMaxCoordinate);
                return "'click': " + Quote(tokens[i]) + " is not an integer";
            }
        }
        c->x = static_cast<int>(v[0]);
        c->y = static_cast<int>(v[1]);
        return {};
    }
    if (word == "shot") {
        c->op = Op::Shot;
        std::string_view path = args;
        constexpr std::string_view kClient = "client";
        // "client" is an option only when a blank and a path come before it. "shot client" writes
        // to a file named client, "shot outclient" keeps its whole path, and "shot a client
        // client" gives the path "a client" with the option set.
        if (path.size() > kClient.size() && path.substr(path.size() - kClient.size()) == kClient &&
            IsBlank(path[path.size() - kClient.size() - 1])) {
            c->client = true;
            path = Trim(path.substr(0, path.size() - kClient.size()));
        }
        if (path.empty()) return "'shot' needs a path";
        c->path = path;
        return {};
    }
    if (word == "sysmenu") {
        c->op = Op::Sysmenu;
        if (args.empty()) return "'sysmenu' needs the item's path (Zoom/2x, Always on top)";
        std::string path;
        size_t start = 0;
        for (;;) {
            // Takes the path apart at each '/' and joins it again without the blanks: "Zoom / 2x"
            // becomes "Zoom/2x". A leading, trailing or doubled '/' yields an empty part and is
            // refused.
            const size_t slash = args.find('/', start);
            std::string_view part = Trim(args.substr(start, slash == std::string_view::npos ? slash : slash - start));
            if (part.empty()) return "'sysmenu': an empty item name in " + Quote(args);
            path += std::string(part);
            if (slash == std::string_view::npos) break;
            path += '/';
            start = slash + 1;
        }
        c->path = path;
        return {};
    }
    if (word == "drop") {
        c->op = Op::Drop;
        if (args.empty()) return "'drop' needs a path";
        // Blanks inside the path are kept, so it needs no quotes; quote marks would become part of
        // it.
        c->path = args;
        return {};
    }
    if (word == "close") return no_args(Op::Close);
    if (word == "minimize") return no_args(Op::Minimize);
    if (word == "restore") return no_args(Op::Restore);
    return "unknown command " + Quote(word);
}

// Null for letters and digits, whose code is the character itself; FormatCommand then prints that
// code directly.
const char *KeyName(int vk) {
    for (const NamedKey &k : kNamedKeys) {
        if (k.vk == vk) return k.name;
    }
    static const char *const kF[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
    if (vk >= kVkF1 && vk < kVkF1 + 12) return kF[vk - kVkF1];
    return nullptr;
}

}  // namespace

bool ParseScript(std::string_view text, Script *out, std::string *error) {
    out->commands.clear();
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    int line = 0;
    while (!text.empty()) {
        // The last line may lack its '\n': `end` is then npos and the rest of the text is the
        // line. Text that ends in '\n' does not yield an extra empty line.
        size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The comparison in brackets counts as 1 or 0, so a '\r' at the end is not charged to the
        // line: 4097 bytes ending in '\r' still pass. `line` has not been advanced yet, hence the
        // + 1 in the message.
        if (raw.size() - (!raw.empty() && raw.back() == '\r') > kMaxScriptLineBytes) {
            *error = "script line " + std::to_string(line + 1) + ": longer than " +
                     std::to_string(kMaxScriptLineBytes) + " bytes";
            out->commands.clear();
            return false;
        }
        // Keeps the increment below from overflowing. LoadScript's size limit rules this out for
        // files, but ParseScript accepts text of any length.
        if (line == INT_MAX) {
            *error = "script line " + std::to_string(line) + ": too many lines";
            out->commands.clear();
            return false;
        }
        // Counted before blank lines and comments are skipped, so the numbers in messages match
        // those in an editor.
        ++line;
        std::string_view trimmed = Trim(raw);
        // '#' starts a comment only at the front of a line; "wait 5 # x" fails with "# x" as an
        // unexpected argument.
        if (trimmed.empty() || trimmed[0] == '#') continue;
        Command c{};
        c.line = line;
        // A path or a name cut short at a NUL would quietly mean something else.
        std::string why = trimmed.find('\0') != std::string_view::npos ? "a NUL byte in the line" : ParseLine(trimmed, &c);
        if (!why.empty()) {
            *error = "script line " + std::to_string(line) + ": " + why;
            out->commands.clear();
            return false;
        }
        out->commands.push_back(std::move(c));
    }
    return true;
}

bool LoadScript(const std::string &path, Script *out, std::string *error, int *os_error) {
    out->commands.clear();
    if (os_error) *os_error = 0;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (os_error) *os_error = errno;
        *error = "cannot read script " + Shown(path) + ": " + std::strerror(errno);
        return false;
    }
    // One byte more than a script may hold tells a script too large from
    // one exactly at the bound; nothing past it is read (a device that
    // never ends, as /dev/zero, is refused as soon).
    std::string text;
    char buf[8192];
    size_t n;
    // The request is cut so that `text` never grows past kMaxScriptBytes + 1, and the size test
    // before it keeps the subtraction from wrapping. For a file exactly at the bound, the last
    // read asks for one byte and gets none.
    while (text.size() <= kMaxScriptBytes &&
           (n = std::fread(buf, 1, std::min(sizeof buf, kMaxScriptBytes + 1 - text.size()), f)) > 0) {
        text.append(buf, n);
    }
    // Taken before fclose, which may change errno.
    int read_errno = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (read_errno != 0) {
        if (os_error) *os_error = read_errno;
        *error = "cannot read script " + Shown(path) + ": " + std::strerror(read_errno);
        return false;
    }
    if (text.size() > kMaxScriptBytes) {
        *error = "script " + Shown(path) + " is larger than " + std::to_string(kMaxScriptBytes / (1024 * 1024)) + " MB";
        return false;
    }
    // From here on a failure is in the script's content, so `*os_error` stays 0.
    return ParseScript(text, out, error);
}

std::string FormatCommand(const Command &c) {
    switch (c.op) {
    case Op::Wait:
        return "wait " + std::to_string(c.ms);
    case Op::Menu:
        return "menu " + c.popup + "/" + c.item;
    case Op::Key: {
        std::string s = "key ";
        // The modifiers come out in one fixed order whatever the script used, so "Shift+Ctrl+a" is
        // written "Ctrl+Shift+A"; ParseKeyStroke reads both as the same stroke.
        if (c.key.ctrl) s += "Ctrl+";
        if (c.key.alt) s += "Alt+";
        if (c.key.shift) s += "Shift+";
        if (const char *name = KeyName(c.key.vk)) {
            s += name;
        } else {
            s += static_cast<char>(c.key.vk);
        }
        return s;
    }
    case Op::Click:
        return "click " + std::to_string(c.x) + " " + std::to_string(c.y);
    case Op::Close:
        return "close";
    case Op::Minimize:
        return "minimize";
    case Op::Restore:
        return "restore";
    case Op::Shot:
        return "shot " + c.path + (c.client ? " client" : "");
    case Op::Sysmenu: return "sysmenu " + c.path;
    case Op::Drop: return "drop " + c.path;
    }
    // Reached only with an `op` that is none of the enumerators. With no default in the switch, a
    // compiler can warn when a new Op has no case.
    return {};
}

}  // namespace winshim::backend
