// Reading a resource script: the preprocessor (#include, #define, the
// conditionals, comments) and the tokens the statement parser sees, with
// every macro already replaced by its value.  The tokens are lexed in
// lexer.cpp, #if conditions evaluated in condition.cpp, and the rest of the
// preprocessor is preprocessor.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace rc {

struct Location {
    std::string file;
    int line = 0;
};

// Text as it goes into a message: what a script quotes may hold control
// characters, which would break the message's one line, so they show as '?'.
inline std::string OneLine(std::string text) {
    for (char &c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return text;
}

// What stops the compiler: where in which file, and what is wrong there.
class Error : public std::runtime_error {
public:
    Error(Location where, const std::string &what) : std::runtime_error(OneLine(what)), where_(std::move(where)) {}
    const Location &where() const { return where_; }

private:
    Location where_;
};

enum class TokenKind { End, Ident, Number, String, Punct };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;    // identifier spelling, number spelling, or the punctuator
    uint32_t value = 0;  // a number's value
    std::u16string str;  // a string's contents, escapes resolved
    Location where;

    bool Is(const char *punct) const { return kind == TokenKind::Punct && text == punct; }
};

// The preprocessed token stream of one script and the files it includes.
class Preprocessor {
public:
    explicit Preprocessor(std::vector<std::string> include_dirs);
    ~Preprocessor();

    // Starts reading `path`; throws Error when it cannot be read.
    void Open(const std::string &path);
    // Starts reading `text` as if it were the file at `path` (what it
    // includes is looked for next to `path`).
    void OpenText(const std::string &path, const std::string &text);

    // The next token, macros expanded; TokenKind::End once everything is read.
    Token Next();

    // Finds a file a script names: next to the file that names it, then in
    // the -I directories.  Empty when there is none.
    std::string Resolve(const std::string &name, const std::string &from_file) const;

private:
    struct File;
    struct Macro {
        bool function_like = false;
        std::vector<Token> body;
    };
    struct Conditional {
        Location where;
        bool parent_active;
        bool active;
        bool taken;
        bool seen_else;
    };

    bool Active() const;
    bool RawNext(Token *out);
    void Directive(File &f, const std::string &text, int line);
    void Include(const std::string &text, const Location &at);
    void PushFile(const std::string &path, const Location *from);
    void PushText(const std::string &path, std::string text);
    void EnableSystemHeaders();
    bool Defined(const std::string &name) const;
    long long EvalCondition(std::vector<Token> toks, const Location &at);
    void Expand(const Token &t, std::vector<std::string> &active, std::vector<Token> &out) const;

    std::vector<std::string> include_dirs_;
    std::vector<std::unique_ptr<File>> files_;
    std::vector<Conditional> conds_;
    std::map<std::string, Macro> macros_;
    bool system_headers_ = false;
    std::vector<Token> pending_;  // expanded tokens, last one first
    Location end_;                // where the main file ends
};

// Splits `text` into tokens as they would appear in a script (used for
// macro bodies and directive lines).  `lenient` skips what the tokenizer
// does not know instead of failing.
std::vector<Token> Tokenize(const std::string &text, const Location &at, bool lenient);

}  // namespace rc
