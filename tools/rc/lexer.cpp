/*
 * Cuts script text into identifiers, numbers, strings and punctuation by moving a Cursor that the
 * caller owns. SkipBlanks must run before each LexToken, which expects a non-blank character;
 * Tokenize is that loop over a text in memory. ReadDirectiveLine is the other path and collects
 * the raw text after a '#' to be tokenized later. On a bad token strict mode throws an Error at
 * its start, while lenient mode returns false with the cursor moved on, so that C headers can pass
 * through.
 */
#include "lexer.h"

#include <cctype>

namespace rc {

namespace {

// The unsigned copy matters where char is signed: a byte such as 0xe9 would otherwise give a
// negative index into kHex.
std::string Shown(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
    static const char kHex[] = "0123456789abcdef";
    return std::string("byte 0x") + kHex[u >> 4] + kHex[u & 15];
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decimal or 0x hexadecimal, with an optional U/L suffix.
bool ParseNumber(const std::string &s, uint32_t *value, bool *too_large) {
    size_t i = 0;
    int base = 10;
    if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        i = 2;
    }
    uint64_t v = 0;
    size_t digits = 0;
    *too_large = false;
    for (; i < s.size(); ++i) {
        // Stops at the first character that is no digit in this base: 10UL yields 10 and leaves UL
        // to the suffix loop, while 12ab is refused there.
        int d = HexDigit(s[i]);
        if (d < 0 || d >= base) break;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // The flag stays set once raised, so a very long number is still refused after v wraps
        // around.
        if (v > 0xffffffffull) *too_large = true;
        ++digits;
    }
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
        if (c.AtEnd() || c.Peek() == '\n') {
            if (lenient) return false;
            throw Error(start, "string is never closed");
        }
        char ch = c.Peek();
        if (ch == '"') {
            // Tested before the closing quote, so "a""b" is one string holding a"b.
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
        // Steps over the backslash and the character after it, so the cases below peek at what
        // follows the pair.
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
            // Takes at most four digits, as many as a char16_t holds: \x00411 is the letter A
            // followed by the digit 1.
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
        // Peek gives a NUL past the end of the text, so a backslash as the very last character
        // lands here too.
        case '\n': case '\0':
            if (lenient) return false;
            throw Error(start, "string is never closed");
        default:
            if (e >= '0' && e <= '7') {
                unsigned v = static_cast<unsigned>(e - '0');
                // The first digit is already in v and up to two more follow. For \101, v goes 1,
                // 8, 65.
                for (int n = 1; n < 3 && c.Peek() >= '0' && c.Peek() <= '7'; ++n, ++c.pos)
                    v = v * 8 + static_cast<unsigned>(c.Peek() - '0');
                s += static_cast<char16_t>(v);
            } else {
                // An unknown escape keeps its backslash.
                s += u'\\';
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
    out->text.clear();
    return true;
}

}  // namespace

// Skips blanks, line ends and comments; false at the end of the text.
bool SkipBlanks(Cursor &c) {
    while (!c.AtEnd()) {
        char ch = c.Peek();
        if (ch == '\n') {
            ++c.line;
            ++c.pos;
            // Blanks, comments and joined lines leave this flag as it was, so a '#' after them can
            // open a directive just when it could before.
            c.at_line_start = true;
        } else if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\f' || ch == '\v') {
            ++c.pos;
        } else if (ch == '\\' && (c.Peek(1) == '\n' || (c.Peek(1) == '\r' && c.Peek(2) == '\n'))) {
            c.pos += c.Peek(1) == '\n' ? 2 : 3;
            ++c.line;
        } else if (ch == '/' && c.Peek(1) == '/') {
            while (!c.AtEnd() && c.Peek() != '\n') ++c.pos;
        } else if (ch == '/' && c.Peek(1) == '*') {
            Location start = c.Here();
            c.pos += 2;
            for (;;) {
                // The opening pair was skipped whole, so its star cannot also begin the closing
                // pair. The scan gives up when fewer than two characters remain.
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

// One token at the cursor (which is on a non-blank).  In lenient mode,
// anything unknown is skipped and false returned.
bool LexToken(Cursor &c, Token *out, bool lenient) {
    out->where = c.Here();
    out->value = 0;
    out->str.clear();
    char ch = c.Peek();
    // Tested ahead of identifiers, or the L would be taken as a name. The prefix is dropped and
    // changes nothing in the result.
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
    if (std::isdigit(static_cast<unsigned char>(ch))) {
        // Takes the whole run of letters and digits, so 12abc is one bad number and not a number
        // followed by a name.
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
    // Pairs are tried before single characters; otherwise << would come out as two tokens.
    static const char *const kPairs[] = {"&&", "||", "==", "!=", "<=", ">=", "<<", ">>"};
    for (const char *p : kPairs) {
        if (ch == p[0] && c.Peek(1) == p[1]) {
            c.pos += 2;
            out->kind = TokenKind::Punct;
            out->text = p;
            return true;
        }
    }
    if (std::string(",{}()|&+-~!=<>*/%^?:").find(ch) != std::string::npos) {
        ++c.pos;
        out->kind = TokenKind::Punct;
        out->text = std::string(1, ch);
        return true;
    }
    if (lenient) {
        // Skipped as a unit, so a double quote between the apostrophes does not open a string. A
        // backslash takes its next character along, which may carry pos past the end; AtEnd and
        // Peek allow for that.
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
        // The line end is left for SkipBlanks, which counts it and marks the start of the next
        // line.
        if (ch == '\n') break;
        if (ch == '\\' && (c.Peek(1) == '\n' || (c.Peek(1) == '\r' && c.Peek(2) == '\n'))) {
            c.pos += c.Peek(1) == '\n' ? 2 : 3;
            ++c.line;
            // The space keeps the words on both sides of the join apart, as does the one left by a
            // block comment.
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
        // Quoted text is copied as it stands, escapes included, so two slashes inside it start no
        // comment and an escaped quote does not end it.
        if (ch == '"') {
            out += ch;
            ++c.pos;
            while (!c.AtEnd() && c.Peek() != '\n') {
                char s = c.Peek();
                out += s;
                ++c.pos;
                if (s == '\\' && !c.AtEnd() && c.Peek() != '\n') {
                    out += c.Peek();
                    ++c.pos;
                } else if (s == '"') {
                    break;
                }
            }
            continue;
        }
        if (ch != '\r') out += ch;
        ++c.pos;
    }
    return out;
}

// Lines are counted on from the given location, so errors in a directive's text name the
// directive's line. A lenient miss still moves the cursor by at least one character, so the loop
// ends.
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

}  // namespace rc
