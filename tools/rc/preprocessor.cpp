/*
 * Delivers a script as one stream of tokens, with includes read in place, conditionals applied and
 * macros replaced. After Open or OpenText, Next first drains pending_, then takes a raw token from
 * RawNext and expands it. RawNext reads the file on top of files_ and runs the directives it
 * meets, which push further files or change macros_ and conds_, both shared by all files. C
 * headers go the same way but yield no tokens, and a table of macros can stand in for the
 * platform's own headers.
 */
#include "script.h"

#include "condition.h"
#include "lexer.h"
#include "system_headers.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace rc {

namespace {

constexpr size_t kMaxIncludeDepth = 32;

std::string Lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Compares the last path component without case, so sys/Windows.h matches.
bool IsSystemHeader(const std::string &name) {
    static const char *const kNames[] = {"windows.h", "winuser.h", "winresrc.h", "winres.h", "afxres.h",
                                         "windef.h",  "winnt.h",   "winbase.h",  "wingdi.h", "winver.h",
                                         "commctrl.h", "dlgs.h"};
    std::string base = Lower(fs::path(name).filename().string());
    return std::find(std::begin(kNames), std::end(kNames), base) != std::end(kNames);
}

}  // namespace

struct Preprocessor::File {
    std::string path;
    std::string text;
    // Points at the text and path above, so a File must stay where it was made; files_ therefore
    // holds pointers to them.
    Cursor cur;
    bool header_only;    // a C header: only its directives count
    size_t cond_base;    // conditionals open when the file was entered
};

// RC_INVOKED is 1 from the start, which lets a header shared with C code hide parts of itself from
// resource compilers.
Preprocessor::Preprocessor(std::vector<std::string> include_dirs) : include_dirs_(std::move(include_dirs)) {
    macros_["RC_INVOKED"] = Macro{false, Tokenize("1", {"<built-in>", 0}, false)};
}

// Defined here because destroying the entries of files_ needs the complete File type.
Preprocessor::~Preprocessor() = default;

void Preprocessor::Open(const std::string &path) { PushFile(path, nullptr); }

void Preprocessor::OpenText(const std::string &path, const std::string &text) { PushText(path, text); }

// Tries the including file's directory first, then include_dirs_ in order; an absolute path is
// tried just as given. An empty result means not found.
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
    // The script itself counts, so at most 32 files are open at once. A file that includes itself
    // without end stops here.
    if (files_.size() >= kMaxIncludeDepth) throw Error(at, "#include nested too deeply");
    std::error_code ec;
    std::ifstream in(path, std::ios::binary);
    // On some platforms a directory can be opened as a stream, so it needs a test of its own.
    if (fs::is_directory(path, ec) || !in) throw Error(at, "cannot open '" + path + "'");
    std::ostringstream ss;
    ss << in.rdbuf();
    PushText(path, ss.str());
}

void Preprocessor::PushText(const std::string &path, std::string text) {
    auto f = std::make_unique<File>();
    f->path = path;
    f->text = std::move(text);
    std::string ext = Lower(fs::path(path).extension().string());
    f->header_only = ext == ".h" || ext == ".hh" || ext == ".hpp" || ext == ".c" || ext == ".cpp";
    // Remembers how many conditionals belong to the including files, so this file can neither
    // close those nor leave its own open.
    f->cond_base = conds_.size();
    f->cur = Cursor{&f->text, &f->path};
    files_.push_back(std::move(f));
}

void Preprocessor::EnableSystemHeaders() {
    if (system_headers_) return;
    system_headers_ = true;
    // A macro that is already defined keeps its value, and a later #define still replaces one from
    // the table.
    for (const SystemMacro &m : SystemHeaderMacros())
        if (!macros_.count(m.name)) macros_[m.name] = Macro{false, Tokenize(m.value, {"<windows.h>", 0}, false)};
}

// The innermost entry is enough, since its active flag already takes in the state around it.
bool Preprocessor::Active() const { return conds_.empty() || conds_.back().active; }

bool Preprocessor::Defined(const std::string &name) const { return macros_.count(name) != 0; }

// The active list names the macros being expanded, and a name on it is left alone. With A defined
// as B and B as A, A gives B, then A again, which goes out as it is.
void Preprocessor::Expand(const Token &t, std::vector<std::string> &active, std::vector<Token> &out) const {
    if (t.kind == TokenKind::Ident) {
        auto it = macros_.find(t.text);
        if (it != macros_.end() && !it->second.function_like &&
            std::find(active.begin(), active.end(), t.text) == active.end()) {
            active.push_back(t.text);
            for (Token b : it->second.body) {
                // Tokens from a body take the place of use, so errors point there and not at the
                // definition.
                b.where = t.where;
                Expand(b, active, out);
            }
            active.pop_back();
            return;
        }
    }
    out.push_back(t);
}

// Resolves defined before expansion, which would otherwise replace its operand: with X as 1,
// defined(X) would turn into defined(1).
long long Preprocessor::EvalCondition(std::vector<Token> toks, const Location &at) {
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
            // Stops on the last token used, and the loop steps past it. For defined(X) at index 0,
            // j is 2 and i becomes 3.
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
    return EvaluateCondition(expanded, at);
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
        if (!Trim(rest.substr(end + 1)).empty()) throw Error(at, "unexpected text after #include");
    }
    if (name.empty()) throw Error(at, "#include needs \"FILE\" or <FILE>");
    // The system would read the name only up to the NUL: another file.
    if (name.find('\0') != std::string::npos) throw Error(at, "#include names a file with a NUL character in it");
    std::string found;
    if (!angled) found = Resolve(name, at.file);
    // A quoted name has already been looked up, so a local copy of a platform header wins over the
    // table. In angle brackets the table wins, even over include_dirs_.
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

void Preprocessor::Directive(File &f, const std::string &text, int line) {
    Location at{f.path, line};
    std::string body = Trim(text);
    size_t n = 0;
    while (n < body.size() && IsIdentChar(body[n])) ++n;
    std::string name = body.substr(0, n);
    std::string rest = body.substr(n);

    // Conditionals are tracked in skipped text too; otherwise the #endif of a nested one would
    // close the outer one early.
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
        // The order of the operands matters: in skipped text the expression is neither tokenized
        // nor evaluated, so it cannot raise an error.
        bool v = parent && EvalCondition(Tokenize(rest, at, false), at) != 0;
        conds_.push_back({at, parent, v, v, false});
        return;
    }
    if (name == "elif" || name == "else" || name == "endif") {
        if (conds_.size() <= f.cond_base) throw Error(at, "#" + name + " without #if");
        Conditional &c = conds_.back();
        if (name == "endif") {
            conds_.pop_back();
            return;
        }
        if (c.seen_else) throw Error(at, "#" + name + " after #else");
        if (name == "else") {
            c.seen_else = true;
            // Reads taken before it is set below. After #if 0 and #elif 1, taken is true and this
            // branch stays off; after #if 0 alone it goes live.
            c.active = c.parent_active && !c.taken;
            c.taken = true;
            return;
        }
        if (c.taken || !c.parent_active) {
            c.active = false;
        } else {
            c.active = EvalCondition(Tokenize(rest, at, false), at) != 0;
            c.taken = c.active;
        }
        return;
    }
    // The directives below act only in live text, so an unknown one in a skipped part raises no
    // error.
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
        // The parenthesis must touch the name: F(x) is function-like, while F (x) gives F the body
        // (x).
        if (m < r.size() && r[m] == '(') {
            def.function_like = true;  // known to #ifdef, never expanded
        } else {
            // Bodies in a C header may hold text that the script lexer does not know. Lenient mode
            // drops it there, while in a script it is an error.
            def.body = Tokenize(r.substr(m), at, f.header_only);
        }
        macros_[macro] = std::move(def);
        return;
    }
    if (name == "pragma" || name == "line") return;
    if (name == "error") throw Error(at, "#error" + rest);
    throw Error(at, "unknown directive #" + name);
}

bool Preprocessor::RawNext(Token *out) {
    while (!files_.empty()) {
        File &f = *files_.back();
        Cursor &c = f.cur;
        if (!SkipBlanks(c)) {
            if (conds_.size() > f.cond_base) throw Error(conds_.back().where, "#if without #endif");
            // Kept for the end token. This must come before pop_back, which destroys f.
            if (files_.size() == 1) end_ = Location{f.path, c.line};
            files_.pop_back();
            continue;
        }
        if (c.at_line_start && c.Peek() == '#') {
            // Saved first, because ReadDirectiveLine moves c.line on over joined lines.
            int line = c.line;
            ++c.pos;
            std::string text = ReadDirectiveLine(c);
            Directive(f, text, line);  // may push a file: `f` is not used after this
            continue;
        }
        c.at_line_start = false;
        // Text that does not count is still lexed, leniently, to bring the cursor to the next
        // directive.
        bool skip = !Active() || f.header_only;
        Token t;
        if (!LexToken(c, &t, skip)) continue;
        if (skip) continue;
        *out = std::move(t);
        return true;
    }
    return false;
}

// pending_ holds an expansion in reverse, so taking from its back restores the order; its tokens
// are not expanded again. A macro with an empty body leaves it empty and the loop reads on. Once
// the input has run out, further calls keep returning a default Token placed at end_.
Token Preprocessor::Next() {
    for (;;) {
        if (!pending_.empty()) {
            Token t = std::move(pending_.back());
            pending_.pop_back();
            return t;
        }
        Token t;
        if (!RawNext(&t)) {
            Token end;
            end.where = end_;
            return end;
        }
        if (t.kind != TokenKind::Ident) return t;
        std::vector<std::string> active;
        std::vector<Token> out;
        Expand(t, active, out);
        pending_.assign(out.rbegin(), out.rend());
    }
}

}  // namespace rc
