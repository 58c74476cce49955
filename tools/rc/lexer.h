// The script's lexer: a cursor over one file's text and the tokens, blanks
// and directive lines at it.  Tokenize (script.h) and the preprocessor read
// through it.
#pragma once

#include "script.h"

#include <cctype>
#include <string>

namespace rc {

// Where the lexer is in one file's text.
struct Cursor {
    const std::string *text;
    const std::string *file;
    size_t pos = 0;
    int line = 1;
    bool at_line_start = true;

    bool AtEnd() const { return pos >= text->size(); }
    char Peek(size_t ahead = 0) const {
        return pos + ahead < text->size() ? (*text)[pos + ahead] : '\0';
    }
    Location Here() const { return {*file, line}; }
};

inline bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
inline bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Skips blanks, line ends and comments; false at the end of the text.
bool SkipBlanks(Cursor &c);

// One token at the cursor (which is on a non-blank).  In lenient mode,
// anything unknown is skipped and false returned.
bool LexToken(Cursor &c, Token *out, bool lenient);

// The rest of a directive's line after '#', with continuations joined and
// comments dropped.  Leaves the cursor on the line end.
std::string ReadDirectiveLine(Cursor &c);

}  // namespace rc
