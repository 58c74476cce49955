/*
 * Compiles resource script text into a list of resources ready for output. A preprocessor supplies
 * tokens, and a recursive-descent parser with one token of lookahead turns each statement into a
 * resource, leaving the binary layouts to the functions of formats.h. Bitmap and icon statements
 * read the file they name, while menus and dialogs are first gathered into a tree or structure and
 * encoded once their block has closed. Finished resources collect in the parser in source order,
 * with a record of those already defined, so a parser serves one run. Problems in the script are
 * thrown as an Error carrying a source location, and nothing here catches them, so the first one
 * ends the compilation.
 */
#include "compiler.h"

#include "formats.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

namespace rc {

namespace {

// Style bits the statements themselves apply.
constexpr uint32_t kWsPopup = 0x80000000u;
constexpr uint32_t kWsChild = 0x40000000u;
constexpr uint32_t kWsVisible = 0x10000000u;
constexpr uint32_t kWsBorder = 0x00800000u;
constexpr uint32_t kWsSysMenu = 0x00080000u;
constexpr uint32_t kWsGroup = 0x00020000u;
constexpr uint32_t kWsTabStop = 0x00010000u;
constexpr uint32_t kDsSetFont = 0x40u;

// Window class atoms of the predefined controls.
constexpr uint16_t kButton = 0x80, kEdit = 0x81, kStatic = 0x82, kListBox = 0x83, kScrollBar = 0x84,
                   kComboBox = 0x85;

// One shorthand control statement. Control() looks the keyword up in upper case and takes the
// window class and default style from the row.
struct ControlKind {
    const char *keyword;
    uint16_t atom;
    uint32_t style;  // besides WS_CHILD | WS_VISIBLE
    // True when the statement starts with a text before its id. EDITTEXT, LISTBOX, COMBOBOX and
    // SCROLLBAR start with the id itself, so a wrong value here shifts the parameters that follow.
    bool has_text;
};

const ControlKind kControls[] = {
    {"LTEXT", kStatic, 0x0 /*SS_LEFT*/ | kWsGroup, true},
    {"CTEXT", kStatic, 0x1 /*SS_CENTER*/ | kWsGroup, true},
    {"RTEXT", kStatic, 0x2 /*SS_RIGHT*/ | kWsGroup, true},
    {"ICON", kStatic, 0x3 /*SS_ICON*/, true},
    {"PUSHBUTTON", kButton, 0x0 /*BS_PUSHBUTTON*/ | kWsTabStop, true},
    {"DEFPUSHBUTTON", kButton, 0x1 /*BS_DEFPUSHBUTTON*/ | kWsTabStop, true},
    {"CHECKBOX", kButton, 0x2 /*BS_CHECKBOX*/ | kWsTabStop, true},
    {"AUTOCHECKBOX", kButton, 0x3 /*BS_AUTOCHECKBOX*/ | kWsTabStop, true},
    {"RADIOBUTTON", kButton, 0x4 /*BS_RADIOBUTTON*/ | kWsTabStop, true},
    {"STATE3", kButton, 0x5 /*BS_3STATE*/ | kWsTabStop, true},
    {"AUTO3STATE", kButton, 0x6 /*BS_AUTO3STATE*/ | kWsTabStop, true},
    {"GROUPBOX", kButton, 0x7 /*BS_GROUPBOX*/, true},
    {"AUTORADIOBUTTON", kButton, 0x9 /*BS_AUTORADIOBUTTON*/ | kWsTabStop, true},
    {"EDITTEXT", kEdit, 0x0 /*ES_LEFT*/ | kWsBorder | kWsTabStop, false},
    {"LISTBOX", kListBox, 0x1 /*LBS_NOTIFY*/ | kWsBorder, false},
    {"COMBOBOX", kComboBox, 0x1 /*CBS_SIMPLE*/ | kWsTabStop, false},
    {"SCROLLBAR", kScrollBar, 0x0 /*SBS_HORZ*/, false},
};

struct ClassName {
    const char *name;
    uint16_t atom;
};
// Names must be in upper case, because ClassRef() converts the script's word to upper case before
// comparing.
const ClassName kClassNames[] = {{"BUTTON", kButton},       {"EDIT", kEdit},           {"STATIC", kStatic},
                                 {"LISTBOX", kListBox},     {"SCROLLBAR", kScrollBar}, {"COMBOBOX", kComboBox}};

struct MenuOption {
    const char *keyword;
    uint16_t flag;
};
// The flags are ORed together by MenuOptions(), so GRAYED with CHECKED gives 0x0001 | 0x0008 =
// 0x0009.
const MenuOption kMenuOptions[] = {{"GRAYED", 0x0001},  {"INACTIVE", 0x0002},  {"CHECKED", 0x0008},
                                   {"MENUBARBREAK", 0x0020}, {"MENUBREAK", 0x0040}, {"HELP", 0x4000}};

// Memory attributes from 16-bit days, accepted and ignored.
const char *const kLoadAttributes[] = {"PRELOAD", "LOADONCALL", "FIXED",  "MOVEABLE", "DISCARDABLE",
                                       "PURE",    "IMPURE",     "SHARED", "NONSHARED"};

// Real resource types that get a "not supported" error of their own. A word missing from this list
// is reported as not being a resource type at all.
const char *const kUnsupportedTypes[] = {"CURSOR",    "RCDATA",  "MENUEX",       "ACCELERATORS", "VERSIONINFO",
                                         "MESSAGETABLE", "FONT", "HTML",         "PLUGPLAY",     "VXD",
                                         "DLGINCLUDE", "DLGINIT", "TOOLBAR",     "ANICURSOR",    "ANIICON"};

// The cast to unsigned char matters: std::toupper is undefined for negative values other than EOF,
// which a plain char above 0x7f can be.
std::string Upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Narrows to one byte a character; a code unit above 0xff becomes '?', so two different wide
// strings can give the same result.
std::string Latin1(const std::u16string &s) {
    std::string out;
    for (char16_t c : s) out += c <= 0xff ? static_cast<char>(c) : '?';
    return out;
}

// Widens each byte to the code unit of the same value. Going through unsigned char keeps 0xe9 as
// 0x00e9 instead of sign-extending it to 0xffe9.
std::u16string Wide(const std::string &s) {
    std::u16string out;
    for (char c : s) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

// The token as error messages show it. A string keeps its content in `str` and the other kinds are
// shown from `text`, hence the separate case.
std::string Describe(const Token &t) {
    switch (t.kind) {
    case TokenKind::End: return "the end of the file";
    case TokenKind::String: return "\"" + Latin1(t.str) + "\"";
    default: return "'" + t.text + "'";
    }
}

// N is deduced from the array, so the lists can grow without a count to keep in step. The match is
// exact, so callers pass the word in upper case.
template <size_t N>
bool In(const char *const (&list)[N], const std::string &word) {
    return std::find_if(std::begin(list), std::end(list), [&](const char *w) { return word == w; }) != std::end(list);
}

// `ok` tells whether the file could be opened. An empty file is therefore a success with no bytes,
// and it is left to the format code to judge the content.
Bytes ReadFile(const std::string &path, bool *ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    std::ostringstream ss;
    if (*ok) ss << in.rdbuf();
    std::string s = ss.str();
    return Bytes(s.begin(), s.end());
}

// A resource is known by a name or by a number. An empty `name` means that `id` counts, which is
// why Name() refuses an empty quoted name.
struct ResourceName {
    std::string name;
    uint16_t id = 0;
};

class Parser {
public:
    explicit Parser(Preprocessor &pp) : pp_(pp) {}

    // Reads statements until the tokens run out, then moves the collected resources out of the
    // parser.
    std::vector<Resource> Run() {
        for (;;) {
            const Token &t = Peek();
            if (t.kind == TokenKind::End) break;
            // LANGUAGE and STRINGTABLE have no resource name in front, so they are caught before
            // Statement(), which would take the word for a name.
            if (t.kind == TokenKind::Ident && Upper(t.text) == "LANGUAGE") {
                Take();
                Language();
                continue;
            }
            if (t.kind == TokenKind::Ident && Upper(t.text) == "STRINGTABLE")
                throw Error(t.where, "STRINGTABLE is not supported");
            if (t.kind == TokenKind::Punct) throw Error(t.where, "unknown statement starting with " + Describe(t));
            Statement();
        }
        return std::move(out_);
    }

private:
    // ---- tokens ----
    const Token &Peek() {
        // Fetches a token when none is held, so repeated peeks consume nothing. The result refers
        // to next_ itself: after a Take() it is moved from, and the next Peek() overwrites it.
        // Callers that need a location or text later must copy it first.
        if (!has_next_) {
            next_ = pp_.Next();
            has_next_ = true;
        }
        return next_;
    }
    // Peek() first makes sure a token is held. Clearing the flag then makes the following Peek()
    // fetch a new one in place of the moved-from token.
    Token Take() {
        Peek();
        has_next_ = false;
        return std::move(next_);
    }
    bool PeekKeyword(const char *kw) {
        const Token &t = Peek();
        return t.kind == TokenKind::Ident && Upper(t.text) == kw;
    }
    bool AcceptKeyword(const char *kw) {
        if (!PeekKeyword(kw)) return false;
        Take();
        return true;
    }
    bool AcceptPunct(const char *p) {
        if (!Peek().Is(p)) return false;
        Take();
        return true;
    }
    void Expect(const char *p, const std::string &after) {
        if (!AcceptPunct(p)) throw Error(Peek().where, std::string("expected '") + p + "' " + after + ", found " + Describe(Peek()));
    }
    std::u16string ExpectString(const std::string &what) {
        if (Peek().kind != TokenKind::String) throw Error(Peek().where, "expected " + what + " in quotes, found " + Describe(Peek()));
        return Take().str;
    }

    // BEGIN or {; returns where the block opens.
    Location BeginBlock(const std::string &what) {
        // The location returned goes to AtBlockEnd(), which blames it if the file ends before the
        // block does.
        const Token &t = Peek();
        if (t.Is("{") || PeekKeyword("BEGIN")) return Take().where;
        throw Error(t.where, "expected BEGIN or '{' to open the " + what + ", found " + Describe(t));
    }
    // True (and consumed) at END or }.
    bool AtBlockEnd(const Location &opened) {
        const Token &t = Peek();
        // Reported where the block opened, since the end of the file says nothing about which
        // block was left open.
        if (t.kind == TokenKind::End) throw Error(opened, "block is never closed (END or '}' missing)");
        // Either closing form ends a block, whichever form opened it.
        if (t.Is("}") || PeekKeyword("END")) {
            Take();
            return true;
        }
        return false;
    }

    // ---- expressions: | & + - ~ NOT, unary minus, parentheses ----
    int64_t Expr() {
        // One method for each precedence level, loosest first: | calls &, which calls + and -,
        // which call the unary operators. So 1 | 2 + 4 is 1 | 6 = 7. Values stay in 64 bits, and
        // the caller checks the final range.
        int64_t v = AndExpr();
        while (AcceptPunct("|")) v |= AndExpr();
        return v;
    }
    int64_t AndExpr() {
        int64_t v = AddExpr();
        while (AcceptPunct("&")) v &= AddExpr();
        return v;
    }
    // Loops instead of recursing on the right, so subtraction groups from the left: 10 - 3 - 2
    // gives 5, not 9.
    int64_t AddExpr() {
        int64_t v = Unary();
        for (;;) {
            if (AcceptPunct("+")) {
                v += Unary();
            } else if (AcceptPunct("-")) {
                v -= Unary();
            } else {
                return v;
            }
        }
    }
    int64_t Unary() {
        if (AcceptPunct("-")) return -Unary();
        if (AcceptPunct("+")) return Unary();
        // The complement is taken in 64 bits: NOT 1 is -2, which DWord() later stores as
        // 0xFFFFFFFE and Word() as 0xFFFE.
        if (AcceptPunct("~") || AcceptKeyword("NOT")) return ~Unary();
        if (AcceptPunct("(")) {
            int64_t v = Expr();
            Expect(")", "to close the '('");
            return v;
        }
        const Token &t = Peek();
        if (t.kind == TokenKind::Number) return Take().value;
        // An identifier that gets this far as a token has no numeric value here, hence the wording
        // of the message.
        if (t.kind == TokenKind::Ident) throw Error(t.where, "'" + t.text + "' is not a defined number");
        throw Error(t.where, "expected a number, found " + Describe(t));
    }
    // A style: terms joined by |, where NOT clears bits from `initial`.
    uint32_t Style(uint32_t initial) {
        Location at = Peek().where;
        int64_t v = initial;
        do {
            // NOT has to be caught here, before Unary() sees it. There it means the complement,
            // and ORing that in would set nearly every bit instead of clearing some. With an
            // initial 0x50010000, the term NOT 0x00010000 leaves 0x50000000. Terms apply from left
            // to right, so a later one can set a cleared bit again.
            if (AcceptKeyword("NOT")) {
                v &= ~AndExpr();
            } else {
                // Parses with AndExpr(), not Expr(), so that the | between terms is left for this
                // loop, which must look for NOT after each one.
                v |= AndExpr();
            }
        } while (AcceptPunct("|"));
        return DWord(v, at);
    }

    // Accepts the signed and the unsigned 32-bit range together: -1 and 4294967295 both give
    // 0xFFFFFFFF, while 4294967296 is an error.
    static uint32_t DWord(int64_t v, const Location &at) {
        if (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX))
            throw Error(at, "value " + std::to_string(v) + " does not fit in 32 bits");
        return static_cast<uint32_t>(v);
    }
    // The 16-bit counterpart, taking -32768 to 65535, so -1 and 65535 both give 0xFFFF.
    static uint16_t Word(int64_t v, const Location &at) {
        if (v < INT16_MIN || v > UINT16_MAX) throw Error(at, "value " + std::to_string(v) + " does not fit in 16 bits");
        return static_cast<uint16_t>(v);
    }
    uint16_t WordExpr() {
        // Saved before parsing, because afterwards Peek() is already at the token behind the
        // expression.
        Location at = Peek().where;
        return Word(Expr(), at);
    }
    // Coordinates are signed: -5 passes through the 16-bit word 0xFFFB and comes back as -5.
    int16_t Coord() { return static_cast<int16_t>(WordExpr()); }
    uint32_t DWordExpr() {
        Location at = Peek().where;
        return DWord(Expr(), at);
    }

    // ---- statements ----
    void Language() {
        // Both values must parse as numbers, but they are dropped and no resource records a
        // language.
        Expr();
        Expect(",", "between language and sublanguage");
        Expr();
    }

    // An identifier or string gives a name in upper case, so names that differ only in case are
    // the same resource. Anything else is parsed as a numeric id. A quoted "5" is the name 5, not
    // the id 5.
    ResourceName Name() {
        const Token &t = Peek();
        ResourceName n;
        if (t.kind == TokenKind::Ident) {
            n.name = Upper(Take().text);
        } else if (t.kind == TokenKind::String) {
            Location at = t.where;
            n.name = Upper(Latin1(Take().str));
            if (n.name.empty()) throw Error(at, "a resource name cannot be empty");
        } else {
            Location at = t.where;
            int64_t v = Expr();
            if (v < 0 || v > UINT16_MAX) throw Error(at, "resource id " + std::to_string(v) + " is not in 0..65535");
            n.id = static_cast<uint16_t>(v);
        }
        return n;
    }

    void Statement() {
        Location at = Peek().where;
        ResourceName name = Name();
        // A copy, not a reference: the Take() below and the peeks after it replace the token in
        // next_, yet the error at the end still needs its text.
        Token type = Peek();
        std::string shown = name.name.empty() ? std::to_string(name.id) : name.name;
        if (type.kind != TokenKind::Ident)
            throw Error(type.kind == TokenKind::End ? at : type.where,
                        "unknown statement: expected a resource type after '" + shown + "', found " + Describe(type));
        std::string kind = Upper(type.text);
        Location type_at = type.where;
        Take();
        while (Peek().kind == TokenKind::Ident && In(kLoadAttributes, Upper(Peek().text))) Take();
        if (kind == "BITMAP") {
            Bitmap(name, at);
        } else if (kind == "ICON") {
            Icon(name, at);
        } else if (kind == "MENU") {
            Menu(name, at);
        } else if (kind == "DIALOG" || kind == "DIALOGEX") {
            DialogResource(name, at, kind == "DIALOGEX");
        } else if (In(kUnsupportedTypes, kind)) {
            throw Error(type_at, kind + " resources are not supported");
        } else {
            throw Error(type_at, "unknown statement: '" + shown + "' is followed by '" + type.text +
                                     "', which is not a resource type");
        }
    }

    // Every resource enters the output through here, which is what makes the check for duplicates
    // complete.
    void Add(uint16_t type, const ResourceName &name, Bytes data, const Location &at) {
        // The type is part of the key, so a BITMAP 1 and a MENU 1 can live side by side, while a
        // second BITMAP 1 is an error.
        auto key = std::make_tuple(type, name.name, name.id);
        auto [it, fresh] = seen_.emplace(key, at);
        if (!fresh) {
            std::string shown = name.name.empty() ? std::to_string(name.id) : "'" + name.name + "'";
            throw Error(at, "resource " + shown + " is defined twice (first on line " +
                                std::to_string(it->second.line) + ")");
        }
        Resource r;
        r.type = type;
        r.name = name.name;
        r.id = name.id;
        r.data = std::move(data);
        out_.push_back(std::move(r));
    }

    // The file a BITMAP or ICON statement names, read whole.
    Bytes NamedFile(std::string *shown) {
        // Copied before the token is taken. Its `file` tells Resolve() which source file named the
        // picture, and the whole location is kept in file_at_ for errors found later in the
        // content.
        Location at = Peek().where;
        std::string name = Latin1(ExpectString("a file name"));
        // Scripts may write paths with backslashes; they are turned into forward slashes before
        // the lookup.
        std::replace(name.begin(), name.end(), '\\', '/');
        std::string path = pp_.Resolve(name, at.file);
        if (path.empty()) throw Error(at, "cannot find '" + name + "'");
        bool ok = false;
        Bytes data = ReadFile(path, &ok);
        if (!ok) throw Error(at, "cannot read '" + path + "'");
        *shown = name;
        file_at_ = at;
        return data;
    }

    void Bitmap(const ResourceName &name, const Location &at) {
        std::string file, error;
        Bytes data = NamedFile(&file);
        Bytes dib;
        if (!BitmapFromFile(data, &dib, &error)) throw Error(file_at_, "'" + file + "' " + error);
        Add(kBitmap, name, std::move(dib), at);
    }

    // An icon file becomes one group resource under the statement's name, plus one resource for
    // each image. The group refers to the images by id, so these must be numbered consecutively
    // from `first` in the order IconGroup() was given them.
    void Icon(const ResourceName &name, const Location &at) {
        std::string file, error;
        Bytes data = NamedFile(&file);
        std::vector<IconImage> images;
        if (!IconFromFile(data, &images, &error)) throw Error(file_at_, "'" + file + "' " + error);
        // Checks the last id the images would get, before any is handed out. With next_icon_id_ at
        // 65535, one image still fits, but two would reach 65536 and are refused.
        if (next_icon_id_ + images.size() - 1 > UINT16_MAX) throw Error(file_at_, "too many icon images");
        uint16_t first = static_cast<uint16_t>(next_icon_id_);
        Add(kGroupIcon, name, IconGroup(images, first), at);
        for (IconImage &img : images) {
            ResourceName image;
            image.id = static_cast<uint16_t>(next_icon_id_++);
            Add(kIcon, image, std::move(img.data), at);
        }
    }

    // ---- menus ----
    void Menu(const ResourceName &name, const Location &at) {
        SkipCommonOptions();
        Location opened = BeginBlock("menu");
        std::vector<MenuNode> items = MenuItems(opened);
        Add(kMenu, name, MenuTemplate(items), at);
    }

    // CHARACTERISTICS, VERSION and LANGUAGE, which change nothing here.
    void SkipCommonOptions() {
        for (;;) {
            if (AcceptKeyword("LANGUAGE")) {
                Language();
            } else if (AcceptKeyword("CHARACTERISTICS") || AcceptKeyword("VERSION")) {
                Expr();
            } else {
                return;
            }
        }
    }

    // Reads items up to the end of the block opened at `opened`, calling itself for each POPUP, so
    // nesting in the script becomes nesting in the tree.
    std::vector<MenuNode> MenuItems(const Location &opened) {
        std::vector<MenuNode> items;
        while (!AtBlockEnd(opened)) {
            const Token &t = Peek();
            if (PeekKeyword("MENUITEM")) {
                Take();
                MenuNode item;
                if (!AcceptKeyword("SEPARATOR")) {  // a separator is an empty item with id 0
                    item.text = ExpectString("the menu item's text");
                    Expect(",", "after the menu item's text");
                    item.id = WordExpr();
                    item.flags = MenuOptions();
                }
                items.push_back(std::move(item));
            } else if (PeekKeyword("POPUP")) {
                Take();
                MenuNode popup;
                popup.popup = true;
                popup.text = ExpectString("the popup's text");
                popup.flags = MenuOptions();
                Location inner = BeginBlock("popup");
                popup.children = MenuItems(inner);
                // An empty popup is refused, whereas an empty top-level menu block goes on to
                // MenuTemplate().
                if (popup.children.empty()) throw Error(inner, "POPUP \"" + Latin1(popup.text) + "\" has no items");
                items.push_back(std::move(popup));
            } else {
                throw Error(t.where, "expected MENUITEM, POPUP or END, found " + Describe(t));
            }
        }
        return items;
    }

    // Commas between options are optional, so both ", GRAYED, CHECKED" and "GRAYED CHECKED" work.
    // The first token that is not an option ends the list and stays unread for the caller, but
    // after a comma it is an error.
    uint16_t MenuOptions() {
        uint16_t flags = 0;
        for (;;) {
            bool comma = AcceptPunct(",");
            const Token &t = Peek();
            const MenuOption *opt = nullptr;
            if (t.kind == TokenKind::Ident)
                for (const MenuOption &o : kMenuOptions)
                    if (Upper(t.text) == o.keyword) opt = &o;
            if (!opt) {
                if (comma) throw Error(t.where, "expected a menu item option, found " + Describe(t));
                return flags;
            }
            Take();
            flags |= opt->flag;
        }
    }

    // ---- dialogs ----
    NameOrId ResourceRef() {  // MENU statement: a name or an id
        ResourceName n = Name();
        NameOrId r;
        if (n.name.empty()) {
            r.kind = NameOrId::kId;
            r.id = n.id;
        } else {
            r.kind = NameOrId::kName;
            r.name = Wide(n.name);
        }
        return r;
    }

    // CLASS and a CONTROL's class: a string, a number, or a predefined class.
    NameOrId ClassRef(bool known_names_only) {
        const Token &t = Peek();
        NameOrId r;
        std::string upper = t.kind == TokenKind::String ? Upper(Latin1(t.str))
                            : t.kind == TokenKind::Ident ? Upper(t.text)
                                                         : "";
        for (const ClassName &c : kClassNames) {
            if (known_names_only && upper == c.name) {
                Take();
                r.kind = NameOrId::kId;
                r.id = c.atom;
                return r;
            }
        }
        if (t.kind == TokenKind::String) {
            r.kind = NameOrId::kName;
            r.name = Take().str;
        } else if (t.kind == TokenKind::Ident) {
            throw Error(t.where, "unknown window class '" + t.text + "'");
        } else {
            r.kind = NameOrId::kId;
            r.id = WordExpr();
        }
        return r;
    }

    // A control's text: a string, an id, or (for ICON) a resource name.
    NameOrId ControlText() {
        const Token &t = Peek();
        NameOrId r;
        if (t.kind == TokenKind::String) {
            r.kind = NameOrId::kName;
            r.name = Take().str;
        } else if (t.kind == TokenKind::Ident && !PeekKeyword("NOT")) {
            r.kind = NameOrId::kName;
            r.name = Wide(Upper(Take().text));
        } else {
            r.kind = NameOrId::kId;
            r.id = WordExpr();
        }
        return r;
    }

    // Reads position and size, then the optional statements in any order, then the controls. A
    // statement given twice overwrites the values it sets.
    void DialogResource(const ResourceName &name, const Location &at, bool extended) {
        Dialog d;
        d.extended = extended;
        d.x = Coord();
        Expect(",", "after the dialog's x");
        d.y = Coord();
        Expect(",", "after the dialog's y");
        d.cx = Coord();
        Expect(",", "after the dialog's width");
        d.cy = Coord();
        // In a plain DIALOG the comma is left unread, and the loop below reports it as an unknown
        // dialog statement.
        if (extended && AcceptPunct(",")) d.help_id = DWordExpr();
        // The style of a dialog without a STYLE statement: 0x80880000 before the font bit is
        // settled.
        d.style = kWsPopup | kWsBorder | kWsSysMenu;
        bool font = false;
        for (;;) {
            const Token &t = Peek();
            // Only looks at the opening token; BeginBlock() takes it after the loop and records
            // where it was.
            if (t.Is("{") || PeekKeyword("BEGIN")) break;
            if (AcceptKeyword("STYLE")) {
                // Starts from 0, so a STYLE statement replaces the default style instead of adding
                // to it.
                d.style = Style(0);
            } else if (AcceptKeyword("EXSTYLE")) {
                AcceptPunct("=");
                d.exstyle = Style(0);
            } else if (AcceptKeyword("CAPTION")) {
                d.caption = ExpectString("the caption");
            } else if (AcceptKeyword("FONT")) {
                font = true;
                d.point_size = WordExpr();
                Expect(",", "after the font's point size");
                d.face = ExpectString("the typeface");
                // The extra font values belong to DIALOGEX. Each may be given only if the one
                // before it is: weight, then italic, then charset.
                if (extended && AcceptPunct(",")) {
                    d.weight = WordExpr();
                    if (AcceptPunct(",")) {
                        d.italic = static_cast<uint8_t>(WordExpr() != 0);
                        if (AcceptPunct(",")) d.charset = static_cast<uint8_t>(WordExpr());
                    }
                }
            } else if (AcceptKeyword("MENU")) {
                d.menu = ResourceRef();
            } else if (AcceptKeyword("CLASS")) {
                d.window_class = ClassRef(false);
            } else if (AcceptKeyword("LANGUAGE")) {
                Language();
            } else if (AcceptKeyword("CHARACTERISTICS") || AcceptKeyword("VERSION")) {
                Expr();
            } else {
                throw Error(t.where, "unknown dialog statement " + Describe(t));
            }
        }
        // The font follows the header exactly when DS_SETFONT says so.
        if (font) {
            d.style |= kDsSetFont;
        } else {
            d.style &= ~kDsSetFont;
        }
        Location opened = BeginBlock("dialog");
        while (!AtBlockEnd(opened)) d.controls.push_back(Control(extended));
        Add(kDialog, name, DialogTemplate(d), at);
    }

    // Handles the general CONTROL, which spells out class and style before the rectangle, and the
    // shorthand statements, whose class comes from kControls and whose optional style follows the
    // rectangle.
    DialogControl Control(bool extended) {
        const Token &t = Peek();
        std::string kw = t.kind == TokenKind::Ident ? Upper(t.text) : "";
        DialogControl c;
        if (kw == "CONTROL") {
            Take();
            c.title = ControlText();
            Expect(",", "after the control's text");
            c.id = ControlId();
            Expect(",", "after the control's id");
            c.window_class = ClassRef(true);
            Expect(",", "after the control's class");
            // The class adds no default style here: a button written as CONTROL is a tab stop only
            // if its style says so, unlike PUSHBUTTON.
            c.style = Style(kWsChild | kWsVisible);
            Expect(",", "after the control's style");
            Rect(&c, true);
            if (AcceptPunct(",")) {
                c.exstyle = Style(0);
                if (extended && AcceptPunct(",")) c.help_id = DWordExpr();
            }
            return c;
        }
        const ControlKind *kind = nullptr;
        for (const ControlKind &k : kControls)
            if (kw == k.keyword) kind = &k;
        if (!kind) throw Error(t.where, "unknown control statement " + Describe(t));
        Take();
        c.window_class.kind = NameOrId::kId;
        c.window_class.id = kind->atom;
        c.style = kWsChild | kWsVisible | kind->style;
        if (kind->has_text) {
            c.title = ControlText();
            Expect(",", "after the control's text");
        }
        c.id = ControlId();
        Expect(",", "after the control's id");
        bool icon = kw == "ICON";  // its width and height may be left out
        Rect(&c, !icon);
        // An icon control takes its icon's size: the width and height given
        // are ignored, and stored as 0, as windres stores them for the
        // Windows build (make check-windows compares the two).
        if (icon) c.cx = c.cy = 0;
        if (AcceptPunct(",")) {
            // Starts from the style built so far, so the script adds to the keyword's defaults or
            // removes from them: PUSHBUTTON has 0x50010000, and NOT 0x00010000 takes away the tab
            // stop.
            c.style = Style(c.style);
            if (AcceptPunct(",")) {
                c.exstyle = Style(0);
                if (extended && AcceptPunct(",")) c.help_id = DWordExpr();
            }
        }
        return c;
    }

    // Allows the same range as DWord() but names the control id in the message. An id of -1 is
    // stored as 0xFFFFFFFF.
    uint32_t ControlId() {
        Location at = Peek().where;
        int64_t v = Expr();
        if (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX))
            throw Error(at, "control id " + std::to_string(v) + " does not fit in 32 bits");
        return static_cast<uint32_t>(v);
    }

    void Rect(DialogControl *c, bool size_required) {
        c->x = Coord();
        Expect(",", "after the control's x");
        c->y = Coord();
        if (!size_required) {
            // Without a comma after y, the size keeps its initial value. With one, width and
            // height must both follow, so an icon's style can be given only after them.
            if (Peek().Is(",")) {
                // ICON x, y [, width, height [, style [, extended-style]]]
                Take();
                c->cx = Coord();
                Expect(",", "after the control's width");
                c->cy = Coord();
            }
            return;
        }
        Expect(",", "after the control's y");
        c->cx = Coord();
        Expect(",", "after the control's width");
        c->cy = Coord();
    }

    // Held by reference, so the preprocessor must outlive the parser.
    Preprocessor &pp_;
    Token next_;
    bool has_next_ = false;
    // Where the last file name read by NamedFile() stood, so that bad content is reported at that
    // name and not at the start of the statement.
    Location file_at_;
    // The next free image id, shared by all ICON statements. It is wider than 16 bits so that it
    // can stand at 65536 once the ids are used up, instead of wrapping to 0.
    unsigned next_icon_id_ = 1;
    // Where each resource was first defined, for the message about a second definition.
    std::map<std::tuple<uint16_t, std::string, uint16_t>, Location> seen_;
    std::vector<Resource> out_;
};

}  // namespace

// Compiles the script at `path`. Errors from the preprocessor and the parser pass through to the
// caller.
std::vector<Resource> Compile(const std::string &path, const std::vector<std::string> &include_dirs) {
    Preprocessor pp(include_dirs);
    pp.Open(path);
    return Parser(pp).Run();
}

// Like Compile(), but the script itself comes from `text`. Files named by BITMAP and ICON
// statements are still read from disk.
std::vector<Resource> CompileText(const std::string &path, const std::string &text,
                                  const std::vector<std::string> &include_dirs) {
    Preprocessor pp(include_dirs);
    pp.OpenText(path, text);
    return Parser(pp).Run();
}

}  // namespace rc
