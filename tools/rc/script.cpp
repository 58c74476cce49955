/*
 * Turns a resource script into a flat stream of tokens: it strips comments, obeys directives and
 * replaces object-like macros by their bodies. Next() draws raw tokens from RawNext(), which works
 * on the innermost open file and hands each '#' line to Directive(); an #include there pushes a
 * file, and reading resumes in the includer once that file ends. The open files, the stack of
 * conditionals and the macro table are shared by these steps, so the order in which lines are read
 * decides what a name means. Tokenize() runs the same lexer over macro bodies and condition lines.
 * Errors are thrown with the place where they arose.
 */
#include "script.h"

#include "system_headers.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace rc {

namespace {

// Counts the main script too, so 31 includes can be open below it. This is what ends a file that
// includes itself without a guard.
constexpr size_t kMaxIncludeDepth = 32;

// A reading position in a text it does not own: both strings must outlive the cursor and stay at
// the same address. Whoever moves `pos` over a line end must also raise `line`, or later messages
// name the wrong line.
struct Cursor {
    const std::string *text;
    const std::string *file;
    size_t pos = 0;
    int line = 1;
    // True until a token is read on the current line. Blanks and comments leave it alone, so an
    // indented '#' still opens a directive. It starts out true for a '#' on a file's first line.
    bool at_line_start = true;

    bool AtEnd() const { return pos >= text->size(); }
    // Past the end this gives '\0', so lookahead needs no bounds check. A NUL byte in the text
    // looks the same, which is why loops that must stop at the end ask AtEnd() as well.
    char Peek(size_t ahead = 0) const {
        return pos + ahead < text->size() ? (*text)[pos + ahead] : '\0';
    }
    Location Here() const { return {*file, line}; }
};

// The cast matters: the <cctype> functions are undefined for negative values, and a plain char
// above 0x7f may be negative.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string Lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Names a character for an error message; anything outside printable ASCII becomes its hexadecimal
// value, so 0xe9 shows as "byte 0xe9".
std::string Shown(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
    static const char kHex[] = "0123456789abcdef";
    return std::string("byte 0x") + kHex[u >> 4] + kHex[u & 15];
}

// Skips blanks, line ends and comments; false at the end of the text.
bool SkipBlanks(Cursor &c) {
    while (!c.AtEnd()) {
        char ch = c.Peek();
        if (ch == '\n') {
            ++c.line;
            ++c.pos;
            c.at_line_start = true;
        } else if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\f' || ch == '\v') {
            // at_line_start stays as it is here, which lets a directive be indented.
            ++c.pos;
        } else if (ch == '\\' && (c.Peek(1) == '\n' || (c.Peek(1) == '\r' && c.Peek(2) == '\n'))) {
            // A backslash before a line end joins two lines: two characters are skipped for LF,
            // three for CR LF. The line is counted, but at_line_start is not set, since the text
            // goes on as the same logical line.
            c.pos += c.Peek(1) == '\n' ? 2 : 3;
            ++c.line;
        } else if (ch == '/' && c.Peek(1) == '/') {
            while (!c.AtEnd() && c.Peek() != '\n') ++c.pos;
        } else if (ch == '/' && c.Peek(1) == '*') {
            Location start = c.Here();
            c.pos += 2;
            for (;;) {
                // The closing mark needs two characters, so with fewer than two left it cannot
                // come any more. The error points at the opening, which is more use than the end
                // of the file.
                if (c.pos + 1 >= c.text->size()) throw Error(start, "comment is never closed");
                if (c.Peek() == '*' && c.Peek(1) == '/') {
                    c.pos += 2;
                    break;
                }
                if (c.Peek() == '\n') ++c.line;
                ++c.pos;
            }
        } else {
            return true;
        }
    }
    return false;
}

// Gives -1 for anything that is not a digit, so callers can test and convert with one function.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decimal or 0x hexadecimal, with an optional U/L suffix.
bool ParseNumber(const std::string &s, uint32_t *value, bool *too_large) {
    size_t i = 0;
    // There is no octal: a leading zero changes nothing, and "010" is ten.
    int base = 10;
    if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        i = 2;
    }
    uint64_t v = 0;
    size_t digits = 0;
    *too_large = false;
    for (; i < s.size(); ++i) {
        int d = HexDigit(s[i]);
        // In base 10 the letters a to f stop the loop as well: "12a" leaves 'a' to the suffix
        // check below, which refuses it.
        if (d < 0 || d >= base) break;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // The flag stays set once raised, so it does not matter if a very long number later wraps
        // the 64-bit value. 4294967295 is still accepted, 4294967296 is not.
        if (v > 0xffffffffull) *too_large = true;
        ++digits;
    }
    // Catches a bare "0x", which has a prefix and no digits.
    if (digits == 0) return false;
    int longs = 0, unsigneds = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == 'l' || c == 'L') {
            ++longs;
        } else if (c == 'u' || c == 'U') {
            ++unsigneds;
        } else {
            return false;
        }
    }
    if (longs > 2 || unsigneds > 1) return false;
    *value = static_cast<uint32_t>(v);
    // A false result with the flag set lets the caller say "does not fit" rather than "bad
    // number".
    return !*too_large;
}

// A "..." string; the cursor is on the opening quote.  Two quotes in a row
// stand for one, and the C escapes apply.  The script's bytes are taken as
// Latin-1.
bool LexString(Cursor &c, Token *out, bool lenient) {
    Location start = c.Here();
    ++c.pos;
    std::u16string s;
    for (;;) {
        // A string cannot run over a line end. The cursor stays on it, so the next SkipBlanks()
        // counts the line.
        if (c.AtEnd() || c.Peek() == '\n') {
            if (lenient) return false;
            throw Error(start, "string is never closed");
        }
        char ch = c.Peek();
        if (ch == '"') {
            // Must be tested before the closing quote is accepted: "a""b" is one string holding
            // a"b, not two strings side by side.
            if (c.Peek(1) == '"') {
                s += u'"';
                c.pos += 2;
                continue;
            }
            ++c.pos;
            break;
        }
        if (ch != '\\') {
            s += static_cast<char16_t>(static_cast<unsigned char>(ch));
            ++c.pos;
            continue;
        }
        char e = c.Peek(1);
        // Skips the backslash and the character after it, so the cases below that read digits
        // start at the first character not yet used.
        c.pos += 2;
        switch (e) {
        case 'n': s += u'\n'; break;
        case 't': s += u'\t'; break;
        case 'r': s += u'\r'; break;
        case 'b': s += u'\b'; break;
        case 'f': s += u'\f'; break;
        case 'v': s += u'\v'; break;
        // In menu texts \a pushes what follows to the right edge; the
        // platform stores it as 0x08.
        case 'a': s += static_cast<char16_t>(0x08); break;
        case '\\': s += u'\\'; break;
        case '"': s += u'"'; break;
        case '\'': s += u'\''; break;
        case '?': s += u'?'; break;
        case 'x': case 'X': {
            unsigned v = 0;
            int n = 0;
            // At most four digits, enough for one UTF-16 unit: \x41 gives 0x41, and in \x00e9f the
            // 'f' is ordinary text.
            while (n < 4 && HexDigit(c.Peek()) >= 0) {
                v = v * 16 + static_cast<unsigned>(HexDigit(c.Peek()));
                ++c.pos;
                ++n;
            }
            if (n == 0) {
                if (lenient) return false;
                throw Error(start, "\\x needs hexadecimal digits");
            }
            s += static_cast<char16_t>(v);
            break;
        }
        // '\0' is what Peek() gives when the text ends right after the backslash.
        case '\n': case '\0':
            if (lenient) return false;
            throw Error(start, "string is never closed");
        default:
            if (e >= '0' && e <= '7') {
                unsigned v = static_cast<unsigned>(e - '0');
                // The first digit is already in `v`, so up to two more follow: \101 goes 1, then
                // 8, then 65, which is 'A'.
                for (int n = 1; n < 3 && c.Peek() >= '0' && c.Peek() <= '7'; ++n, ++c.pos)
                    v = v * 8 + static_cast<unsigned>(c.Peek() - '0');
                s += static_cast<char16_t>(v);
            } else {
                // An unknown escape keeps its backslash.
                s += u'\\';
                // So "\d" comes out as the two characters '\' and 'd'.
                s += static_cast<char16_t>(static_cast<unsigned char>(e));
            }
        }
    }
    // Resources store their texts zero-terminated: a NUL inside one would
    // cut it short and leave the rest to be read as what follows it.
    if (s.find(u'\0') != std::u16string::npos) {
        if (lenient) return false;
        throw Error(start, "a string cannot hold a NUL character");
    }
    out->kind = TokenKind::String;
    out->str = std::move(s);
    // The token may have been used before; a string keeps its contents in `str` and leaves `text`
    // empty.
    out->text.clear();
    return true;
}

// One token at the cursor (which is on a non-blank).  In lenient mode,
// anything unknown is skipped and false returned.
bool LexToken(Cursor &c, Token *out, bool lenient) {
    // Taken before an L prefix is skipped, so the location is that of the whole token. False comes
    // back only in lenient mode, and by then the cursor has moved on, which is what lets the loops
    // in Tokenize() and RawNext() finish.
    out->where = c.Here();
    out->value = 0;
    out->str.clear();
    char ch = c.Peek();
    // L"..." reads just like "..."; the test has to come before the one for names, which would
    // take the L as an identifier.
    if (ch == 'L' && c.Peek(1) == '"') {
        ++c.pos;
        return LexString(c, out, lenient);
    }
    if (IsIdentStart(ch)) {
        size_t start = c.pos;
        while (!c.AtEnd() && IsIdentChar(c.Peek())) ++c.pos;
        out->kind = TokenKind::Ident;
        out->text = c.text->substr(start, c.pos - start);
        return true;
    }
    // Takes in letters too, so "12abc" is reported as one bad number instead of being split into
    // 12 and a name.
    if (std::isdigit(static_cast<unsigned char>(ch))) {
        size_t start = c.pos;
        while (!c.AtEnd() && IsIdentChar(c.Peek())) ++c.pos;
        out->kind = TokenKind::Number;
        out->text = c.text->substr(start, c.pos - start);
        bool too_large = false;
        if (!ParseNumber(out->text, &out->value, &too_large)) {
            if (lenient) return false;
            throw Error(out->where, too_large ? "number '" + out->text + "' does not fit in 32 bits"
                                              : "bad number '" + out->text + "'");
        }
        return true;
    }
    if (ch == '"') return LexString(c, out, lenient);
    // Pairs are tried before single characters; otherwise "<<" would come out as two '<' tokens
    // and no shift or comparison in an #if would parse.
    static const char *const kPairs[] = {"&&", "||", "==", "!=", "<=", ">=", "<<", ">>"};
    for (const char *p : kPairs) {
        if (ch == p[0] && c.Peek(1) == p[1]) {
            c.pos += 2;
            out->kind = TokenKind::Punct;
            out->text = p;
            return true;
        }
    }
    // A std::string built from the literal leaves out its terminator, so a NUL byte in the script
    // is not found here and is reported below.
    if (std::string(",{}()|&+-~!=<>*/%^?:").find(ch) != std::string::npos) {
        ++c.pos;
        out->kind = TokenKind::Punct;
        out->text = std::string(1, ch);
        return true;
    }
    if (lenient) {
        if (ch == '\'') {  // a character constant in a C header
            ++c.pos;
            while (!c.AtEnd() && c.Peek() != '\'' && c.Peek() != '\n') c.pos += c.Peek() == '\\' ? 2 : 1;
            if (c.Peek() == '\'') ++c.pos;
        } else {
            ++c.pos;
        }
        return false;
    }
    throw Error(out->where, "unexpected " + Shown(ch));
}

// The rest of a directive's line after '#', with continuations joined and
// comments dropped.  Leaves the cursor on the line end.
std::string ReadDirectiveLine(Cursor &c) {
    std::string out;
    while (!c.AtEnd()) {
        char ch = c.Peek();
        // Left unread so that SkipBlanks() counts the line and marks the start of the next one;
        // without that a '#' on the following line could be missed.
        if (ch == '\n') break;
        if (ch == '\\' && (c.Peek(1) == '\n' || (c.Peek(1) == '\r' && c.Peek(2) == '\n'))) {
            c.pos += c.Peek(1) == '\n' ? 2 : 3;
            ++c.line;
            // A space stands in for what was removed, here and for comments below, so that the
            // words on both sides do not grow together.
            out += ' ';
            continue;
        }
        if (ch == '/' && c.Peek(1) == '/') {
            while (!c.AtEnd() && c.Peek() != '\n') ++c.pos;
            break;
        }
        if (ch == '/' && c.Peek(1) == '*') {
            Location start = c.Here();
            c.pos += 2;
            for (;;) {
                if (c.pos + 1 >= c.text->size()) throw Error(start, "comment is never closed");
                if (c.Peek() == '*' && c.Peek(1) == '/') {
                    c.pos += 2;
                    break;
                }
                if (c.Peek() == '\n') ++c.line;
                ++c.pos;
            }
            out += ' ';
            continue;
        }
        if (ch == '"') {
            out += ch;
            ++c.pos;
            while (!c.AtEnd() && c.Peek() != '\n') {
                char s = c.Peek();
                out += s;
                ++c.pos;
                // The escaped character is copied along with its backslash, so \" does not end the
                // quoted part.
                if (s == '\\' && !c.AtEnd() && c.Peek() != '\n') {
                    out += c.Peek();
                    ++c.pos;
                } else if (s == '"') {
                    break;
                }
            }
            continue;
        }
        // Drops the CR of a CR LF line end.
        if (ch != '\r') out += ch;
        ++c.pos;
    }
    return out;
}

std::string Trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Compares the last part of the path without regard to case, so <sdk/Windows.h> counts as
// windows.h.
bool IsSystemHeader(const std::string &name) {
    static const char *const kNames[] = {"windows.h", "winuser.h", "winresrc.h", "winres.h", "afxres.h",
                                         "windef.h",  "winnt.h",   "winbase.h",  "wingdi.h", "winver.h",
                                         "commctrl.h", "dlgs.h"};
    std::string base = Lower(fs::path(name).filename().string());
    return std::find(std::begin(kNames), std::end(kNames), base) != std::end(kNames);
}

// #if arithmetic over tokens whose names are already replaced by numbers.
class ConditionParser {
public:
    // Keeps a reference to the tokens: the vector must outlive the parser.
    ConditionParser(const std::vector<Token> &toks, Location at) : toks_(toks), at_(std::move(at)) {}

    // Tokens left over after a full expression are an error, as in "1 2".
    long long Parse() {
        long long v = Ternary();
        if (i_ != toks_.size()) Fail();
        return v;
    }

private:
    [[noreturn]] void Fail() { throw Error(at_, "bad expression in #if"); }
    bool Accept(const char *p) {
        if (i_ < toks_.size() && toks_[i_].Is(p)) {
            ++i_;
            return true;
        }
        return false;
    }
    // Recursing for both branches makes the operator group from the right: a ? b : c ? d : e reads
    // as a ? b : (c ? d : e).
    long long Ternary() {
        long long c = Binary(0);
        if (!Accept("?")) return c;
        long long a = Ternary();
        if (!Accept(":")) Fail();
        long long b = Ternary();
        return c ? a : b;
    }
    // Binary operators by rising precedence.
    long long Binary(int level) {
        static const std::vector<std::vector<std::string>> kLevels = {
            {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="},
            {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
        // Past the tightest level only unary operators and operands are left. Each level first
        // reads an operand one level tighter, which is how 1 + 2 * 3 yields 7.
        if (level == static_cast<int>(kLevels.size())) return Unary();
        long long a = Binary(level + 1);
        for (;;) {
            // Points into the static table, so it stays valid across the recursive call for the
            // right operand.
            const std::string *op = nullptr;
            if (i_ < toks_.size() && toks_[i_].kind == TokenKind::Punct)
                for (const std::string &o : kLevels[static_cast<size_t>(level)])
                    if (toks_[i_].text == o) op = &o;
            if (!op) return a;
            ++i_;
            // Reading the right side one level tighter and looping groups equal operators from the
            // left: 10 - 4 - 3 becomes 6, then 3.
            long long b = Binary(level + 1);
            const std::string &o = *op;
            // Checked before the operators are applied, because dividing by zero is undefined in
            // C++.
            if ((o == "/" || o == "%") && b == 0) throw Error(at_, "division by zero in #if");
            if (o == "||") a = a || b;
            else if (o == "&&") a = a && b;
            else if (o == "|") a |= b;
            else if (o == "^") a ^= b;
            else if (o == "&") a &= b;
            else if (o == "==") a = a == b;
            else if (o == "!=") a = a != b;
            else if (o == "<") a = a < b;
            else if (o == ">") a = a > b;
            else if (o == "<=") a = a <= b;
            else if (o == ">=") a = a >= b;
            else if (o == "<<") a = static_cast<long long>(static_cast<unsigned long long>(a) << (b & 63));
            else if (o == ">>") a >>= (b & 63);
            else if (o == "+") a += b;
            else if (o == "-") a -= b;
            else if (o == "*") a *= b;
            else if (o == "/") a /= b;
            else a %= b;
        }
    }
    // Operands are unsigned 32-bit values widened to long long, so -1 really is negative:
    // 0xffffffff == -1 compares 4294967295 with -1 and is false.
    long long Unary() {
        if (Accept("!")) return !Unary();
        if (Accept("~")) return ~Unary();
        if (Accept("-")) return -Unary();
        if (Accept("+")) return Unary();
        if (Accept("(")) {
            long long v = Ternary();
            if (!Accept(")")) Fail();
            return v;
        }
        if (i_ < toks_.size() && toks_[i_].kind == TokenKind::Number) return toks_[i_++].value;
        Fail();
    }

    const std::vector<Token> &toks_;
    Location at_;
    size_t i_ = 0;
};

}  // namespace

// Lines are counted from at.line. Directives have no meaning here: a '#' is an unknown character,
// an error in strict mode and skipped in lenient mode.
std::vector<Token> Tokenize(const std::string &text, const Location &at, bool lenient) {
    Cursor c{&text, &at.file};
    c.line = at.line;
    std::vector<Token> out;
    while (SkipBlanks(c)) {
        Token t;
        if (LexToken(c, &t, lenient)) out.push_back(std::move(t));
    }
    return out;
}

struct Preprocessor::File {
    std::string path;
    std::string text;
    // Points at `text` and `path` of this same object, so a File must not be copied or moved.
    // Preprocessor holds each one through a unique_ptr, which keeps the addresses fixed while the
    // stack grows.
    Cursor cur;
    bool header_only;    // a C header: only its directives count
    size_t cond_base;    // conditionals open when the file was entered
};

Preprocessor::Preprocessor(std::vector<std::string> include_dirs) : include_dirs_(std::move(include_dirs)) {
    // Predefined as 1, so headers can tell a resource script from C code with #ifdef RC_INVOKED.
    macros_["RC_INVOKED"] = Macro{false, Tokenize("1", {"<built-in>", 0}, false)};
}

// Defined here rather than in the header because destroying the unique_ptr<File> elements needs
// the complete File type.
Preprocessor::~Preprocessor() = default;

void Preprocessor::Open(const std::string &path) { PushFile(path, nullptr); }

void Preprocessor::OpenText(const std::string &path, const std::string &text) { PushText(path, text); }

// The error_code overloads keep the file checks from throwing; a path that cannot be examined
// counts as not found. An absolute name is checked as it is and not looked for elsewhere.
std::string Preprocessor::Resolve(const std::string &name, const std::string &from_file) const {
    std::error_code ec;
    fs::path p(name);
    if (p.is_absolute()) return fs::is_regular_file(p, ec) ? name : "";
    fs::path local = fs::path(from_file).parent_path() / p;
    if (fs::is_regular_file(local, ec)) return local.string();
    for (const std::string &dir : include_dirs_) {
        fs::path q = fs::path(dir) / p;
        if (fs::is_regular_file(q, ec)) return q.string();
    }
    return "";
}

void Preprocessor::PushFile(const std::string &path, const Location *from) {
    Location at = from ? *from : Location{path, 1};
    if (files_.size() >= kMaxIncludeDepth) throw Error(at, "#include nested too deeply");
    std::error_code ec;
    std::ifstream in(path, std::ios::binary);
    // The directory test is separate because on some platforms opening a directory as a stream
    // succeeds.
    if (fs::is_directory(path, ec) || !in) throw Error(at, "cannot open '" + path + "'");
    std::ostringstream ss;
    ss << in.rdbuf();
    PushText(path, ss.str());
}

// Puts a text on top of the stack, so the next raw token comes from it. The extension, in any
// case, decides whether its plain text counts: "Resource.H" yields macros but no tokens.
void Preprocessor::PushText(const std::string &path, std::string text) {
    auto f = std::make_unique<File>();
    f->path = path;
    f->text = std::move(text);
    std::string ext = Lower(fs::path(path).extension().string());
    f->header_only = ext == ".h" || ext == ".hh" || ext == ".hpp" || ext == ".c" || ext == ".cpp";
    // Remembering the depth lets each file be checked alone: it can neither close a conditional of
    // its includer nor leave one of its own open.
    f->cond_base = conds_.size();
    f->cur = Cursor{&f->text, &f->path};
    files_.push_back(std::move(f));
}

// Works once per run, so a name the script removes with #undef does not come back with a second
// system header. Names already defined are kept, and the script's own value wins.
void Preprocessor::EnableSystemHeaders() {
    if (system_headers_) return;
    system_headers_ = true;
    for (const SystemMacro &m : SystemHeaderMacros())
        if (!macros_.count(m.name)) macros_[m.name] = Macro{false, Tokenize(m.value, {"<windows.h>", 0}, false)};
}

// Looking at the innermost conditional is enough, since an entry becomes active only if its parent
// was.
bool Preprocessor::Active() const { return conds_.empty() || conds_.back().active; }

bool Preprocessor::Defined(const std::string &name) const { return macros_.count(name) != 0; }

// Appends the full expansion of `t` to `out`. `active` holds the names being expanded on the way
// down; a name met again inside itself is passed through unchanged. With A defined as B and B as
// A, expanding A yields A and stops.
void Preprocessor::Expand(const Token &t, std::vector<std::string> &active, std::vector<Token> &out) const {
    if (t.kind == TokenKind::Ident) {
        auto it = macros_.find(t.text);
        if (it != macros_.end() && !it->second.function_like &&
            std::find(active.begin(), active.end(), t.text) == active.end()) {
            active.push_back(t.text);
            for (Token b : it->second.body) {
                // Tokens take the place of use, so a message points at the script line that used
                // the macro and not at its definition.
                b.where = t.where;
                Expand(b, active, out);
            }
            active.pop_back();
            return;
        }
    }
    out.push_back(t);
}

long long Preprocessor::EvalCondition(std::vector<Token> toks, const Location &at) {
    // "defined" is settled before any macro is expanded. With FOO set to 1, expanding first would
    // turn defined(FOO) into defined(1), which has no name to look up.
    std::vector<Token> with_defined;
    for (size_t i = 0; i < toks.size(); ++i) {
        if (toks[i].kind == TokenKind::Ident && toks[i].text == "defined") {
            size_t j = i + 1;
            bool paren = j < toks.size() && toks[j].Is("(");
            if (paren) ++j;
            if (j >= toks.size() || toks[j].kind != TokenKind::Ident) throw Error(at, "defined needs a name");
            Token n = toks[j];
            if (paren && (j + 1 >= toks.size() || !toks[j + 1].Is(")"))) throw Error(at, "defined( needs a )");
            n.kind = TokenKind::Number;
            n.value = Defined(toks[j].text) ? 1 : 0;
            with_defined.push_back(n);
            // Moves to the last token used, the ')' or the name; the loop's own step then goes
            // past it.
            i = paren ? j + 1 : j;
        } else {
            with_defined.push_back(toks[i]);
        }
    }
    std::vector<Token> expanded;
    for (const Token &t : with_defined) {
        std::vector<std::string> active;
        Expand(t, active, expanded);
    }
    for (Token &t : expanded) {
        if (t.kind == TokenKind::Ident) {  // names nobody defined count as 0
            t.kind = TokenKind::Number;
            t.value = 0;
        } else if (t.kind == TokenKind::String) {
            throw Error(at, "a string in #if");
        }
    }
    if (expanded.empty()) throw Error(at, "#if needs an expression");
    return ConditionParser(expanded, at).Parse();
}

void Preprocessor::Include(const std::string &text, const Location &at) {
    std::string rest = Trim(text);
    std::string name;
    bool angled = false;
    if (!rest.empty() && (rest[0] == '"' || rest[0] == '<')) {
        char close = rest[0] == '"' ? '"' : '>';
        size_t end = rest.find(close, 1);
        if (end == std::string::npos) throw Error(at, "#include is missing its closing " + std::string(1, close));
        name = rest.substr(1, end - 1);
        angled = rest[0] == '<';
        // Comments are already gone by now, so a trailing one does no harm.
        if (!Trim(rest.substr(end + 1)).empty()) throw Error(at, "unexpected text after #include");
    }
    // Also reached for a name without quotes or brackets: macros are not expanded in #include.
    if (name.empty()) throw Error(at, "#include needs \"FILE\" or <FILE>");
    // The system would read the name only up to the NUL: another file.
    if (name.find('\0') != std::string::npos) throw Error(at, "#include names a file with a NUL character in it");
    std::string found;
    // Only the quoted form looks beside the including file.
    if (!angled) found = Resolve(name, at.file);
    // A quoted name found on disk wins over the built-in table. For <windows.h> nothing has been
    // searched yet, so the table is used even if an include directory holds such a file.
    if (found.empty() && IsSystemHeader(name)) {
        EnableSystemHeaders();
        return;
    }
    if (found.empty() && angled)
        for (const std::string &dir : include_dirs_) {
            std::error_code ec;
            fs::path q = fs::path(dir) / name;
            if (fs::is_regular_file(q, ec)) {
                found = q.string();
                break;
            }
        }
    if (found.empty()) throw Error(at, "cannot find include file '" + name + "'");
    PushFile(found, &at);
}

// `line` is where the '#' stood; the cursor may be further down after continued lines.
// Conditionals are handled first and in skipped text too, since nested ones must be counted to
// match each #endif with its #if.
void Preprocessor::Directive(File &f, const std::string &text, int line) {
    Location at{f.path, line};
    std::string body = Trim(text);
    size_t n = 0;
    while (n < body.size() && IsIdentChar(body[n])) ++n;
    std::string name = body.substr(0, n);
    std::string rest = body.substr(n);

    if (name == "ifdef" || name == "ifndef") {
        std::vector<Token> toks = Tokenize(rest, at, true);
        if (toks.size() != 1 || toks[0].kind != TokenKind::Ident) throw Error(at, "#" + name + " needs one name");
        bool parent = Active();
        bool v = parent && (Defined(toks[0].text) == (name == "ifdef"));
        conds_.push_back({at, parent, v, v, false});
        return;
    }
    if (name == "if") {
        bool parent = Active();
        // In skipped text the expression is not even split into tokens, so it cannot raise an
        // error there.
        bool v = parent && EvalCondition(Tokenize(rest, at, false), at) != 0;
        conds_.push_back({at, parent, v, v, false});
        return;
    }
    if (name == "elif" || name == "else" || name == "endif") {
        // Compares with this file's base rather than with zero, so an included file cannot end a
        // conditional of its includer.
        if (conds_.size() <= f.cond_base) throw Error(at, "#" + name + " without #if");
        Conditional &c = conds_.back();
        if (name == "endif") {
            conds_.pop_back();
            return;
        }
        if (c.seen_else) throw Error(at, "#" + name + " after #else");
        if (name == "else") {
            c.seen_else = true;
            // For #if 0, #elif 1, #else: the #elif sets `taken`, so the #else stays inactive.
            // parent_active keeps every branch off inside skipped text.
            c.active = c.parent_active && !c.taken;
            c.taken = true;
            return;
        }
        // Once a branch has been taken, later #elif expressions are not evaluated.
        if (c.taken || !c.parent_active) {
            c.active = false;
        } else {
            c.active = EvalCondition(Tokenize(rest, at, false), at) != 0;
            c.taken = c.active;
        }
        return;
    }
    // Everything below has effects, so skipped text stops here; an #error in a branch not taken is
    // ignored.
    if (!Active()) return;

    if (name.empty() && Trim(rest).empty()) return;  // a lone '#'
    if (name == "include") {
        Include(rest, at);
        return;
    }
    if (name == "define" || name == "undef") {
        std::string r = Trim(rest);
        size_t m = 0;
        while (m < r.size() && IsIdentChar(r[m])) ++m;
        if (m == 0 || !IsIdentStart(r[0])) throw Error(at, "#" + name + " needs a name");
        std::string macro = r.substr(0, m);
        if (name == "undef") {
            macros_.erase(macro);
            return;
        }
        Macro def;
        // The '(' must touch the name: "A(x)" is function-like, while "A (1)" is a plain macro
        // whose body is ( 1 ).
        if (m < r.size() && r[m] == '(') {
            def.function_like = true;  // known to #ifdef, never expanded
        } else {
            // The body is kept unexpanded, so it may use names defined later. C headers hold
            // things no script would, hence the lenient reading for them.
            def.body = Tokenize(r.substr(m), at, f.header_only);
        }
        macros_[macro] = std::move(def);
        return;
    }
    // Both are ignored, so #line does not change the places given in messages.
    if (name == "pragma" || name == "line") return;
    if (name == "error") throw Error(at, "#error" + rest);
    throw Error(at, "unknown directive #" + name);
}

// Gives the next token that counts, before macro expansion; false once the last file is used up.
bool Preprocessor::RawNext(Token *out) {
    while (!files_.empty()) {
        File &f = *files_.back();
        Cursor &c = f.cur;
        if (!SkipBlanks(c)) {
            if (conds_.size() > f.cond_base) throw Error(conds_.back().where, "#if without #endif");
            // Kept for the End token, and copied before the pop below destroys the file and its
            // cursor. Included files do not set it.
            if (files_.size() == 1) end_ = Location{f.path, c.line};
            files_.pop_back();
            continue;
        }
        if (c.at_line_start && c.Peek() == '#') {
            // Saved first, because reading the directive may move past several lines.
            int line = c.line;
            ++c.pos;
            std::string text = ReadDirectiveLine(c);
            Directive(f, text, line);  // may push a file: `f` is not used after this
            continue;
        }
        c.at_line_start = false;
        bool skip = !Active() || f.header_only;
        Token t;
        if (!LexToken(c, &t, skip)) continue;
        if (skip) continue;
        *out = std::move(t);
        return true;
    }
    return false;
}

Token Preprocessor::Next() {
    for (;;) {
        // What waits here is fully expanded and is not expanded again, which is why a macro that
        // names itself does not loop.
        if (!pending_.empty()) {
            Token t = std::move(pending_.back());
            pending_.pop_back();
            return t;
        }
        Token t;
        if (!RawNext(&t)) {
            // Once all is read, every further call comes here and gives End again.
            Token end;
            end.where = end_;
            return end;
        }
        if (t.kind != TokenKind::Ident) return t;
        std::vector<std::string> active;
        std::vector<Token> out;
        Expand(t, active, out);
        // Reversed, so taking from the back yields the original order. An empty macro leaves
        // nothing, and the loop goes on to the next raw token.
        pending_.assign(out.rbegin(), out.rend());
    }
}

}  // namespace rc
