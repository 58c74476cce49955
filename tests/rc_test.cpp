// The resource compiler and the template readers.  tests/rc/fixture.rc is
// compiled by korvane-rc at build time and linked in as this program's
// resource table, so what is checked here is what a program gets.  Then:
// malformed scripts, the command line, and the program's own korvane.rc.

#include "compiler.h"
#include "resources/resources.h"
#include "resources/templates.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace winshim::resources;

namespace {

// The expected bytes come from here: tests read tiny.bmp and two.ico directly and compare them
// with what the compiler made of them, and the determinism test compiles fixture.rc from here.
const fs::path kFixtures = KORVANE_RC_FIXTURES;

// Binary mode keeps every byte as stored. A file that cannot be opened yields an empty string with
// no error, so callers that go on to substr(14) get std::out_of_range for a missing file.
std::string ReadAll(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The string's full length is written, so scripts holding NUL bytes reach the disk whole. The
// stream closes on return, which lets a caller start korvane-rc right after. The directory has to
// exist already.
void WriteAll(const fs::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// The explicit size keeps NUL bytes, so the result can be compared with a ReadAll string.
std::string Bytes(const unsigned char *data, size_t size) {
    return std::string(reinterpret_cast<const char *>(data), size);
}

// Both bytes pass through unsigned char because plain char may be signed, and 0xff would then
// widen to -1 and fill the upper bits. There is no bounds check: at + 1 must lie inside the
// string.
uint16_t Le16(const std::string &s, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
// Low half first. The bytes 30 01 00 00 give 0x0130 | 0 << 16 = 304. The cast before the shift
// keeps a high half of 0x8000 or more out of the sign bit of int.
uint32_t Le32(const std::string &s, size_t at) { return Le16(s, at) | (static_cast<uint32_t>(Le16(s, at + 2)) << 16); }

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

// ---- menus as text: one line per item, indented by depth ----

void Flatten(const std::vector<MenuItem> &items, int depth, std::vector<std::string> *out) {
    // Depth first: an item's line is followed directly by those of its children, two spaces
    // further in, so the text keeps both order and nesting.
    for (const MenuItem &m : items) {
        std::string line(static_cast<size_t>(depth) * 2, ' ');
        if (m.IsSeparator()) {
            line += "---";
        } else {
            line += m.text;
            // A popup shows no id because its template entry has no id word; see the bytes in the
            // Layout test.
            if (!m.IsPopup()) line += " =" + std::to_string(m.id);
        }
        // Nesting already shows in the indent and MF_END is checked by EndMarksLastOnly, so both
        // bits are dropped here. The fixture's Help item, last in the top list, is stored as
        // 0x4080 and prints flags=0x4000.
        uint16_t options = m.flags & ~(MF_POPUP | MF_END);
        if (options) line += " flags=" + Hex(options);
        out->push_back(line);
        Flatten(m.children, depth + 1, out);
    }
}

std::vector<std::string> Flatten(const Menu &m) {
    std::vector<std::string> out;
    Flatten(m.items, 0, &out);
    return out;
}

// MF_END marks the last item of every list, and only that one.
bool EndMarksLastOnly(const std::vector<MenuItem> &items) {
    // Comparing the two truth values catches both mistakes: a last item without the mark and an
    // earlier item with it. An empty list passes, which is what ends the recursion at items
    // without children.
    for (size_t i = 0; i < items.size(); ++i) {
        if (((items[i].flags & MF_END) != 0) != (i + 1 == items.size())) return false;
        if (!EndMarksLastOnly(items[i].children)) return false;
    }
    return true;
}

// ---- dialog items as text, to compare whole lists with readable diffs ----

NameOrOrdinal Ord(uint16_t v) {
    NameOrOrdinal n;
    n.is_ordinal = true;
    n.ordinal = v;
    return n;
}
// Str("") stands for a control without a title, as the edit control in the fixture dialog.
NameOrOrdinal Str(const char *s) {
    NameOrOrdinal n;
    n.name = s;
    return n;
}

// Ordinals print as #0x82 and names in quotes, so an atom can never look equal to a class name
// spelled the same way.
std::string Show(const NameOrOrdinal &n) { return n.is_ordinal ? "#" + Hex(n.ordinal) : "\"" + n.name + "\""; }

// Expected values for one control. The tests fill it by position, so the field order is part of
// every table below. help_id comes last with a default because plain dialogs do not store one.
struct Item {
    NameOrOrdinal cls;
    uint32_t style;
    uint32_t exstyle;
    uint16_t id;
    int x, y, cx, cy;
    NameOrOrdinal title;
    uint32_t help_id = 0;
};

// Every field is labelled, so a failed comparison shows which one differs. The fixture's Go button
// reads: class #0x80 style 0x50010001 ex 0x200 id 1 at 40,80 50x14 title "Go" help 0.
std::string Show(const Item &i) {
    return "class " + Show(i.cls) + " style " + Hex(i.style) + " ex " + Hex(i.exstyle) + " id " +
           std::to_string(i.id) + " at " + std::to_string(i.x) + "," + std::to_string(i.y) + " " +
           std::to_string(i.cx) + "x" + std::to_string(i.cy) + " title " + Show(i.title) + " help " +
           std::to_string(i.help_id);
}

// Parsed items are turned into Item first, so both sides of a comparison go through one formatter.
// A field added to Item must be copied here too, or it would be compared against its default.
std::vector<std::string> Show(const std::vector<DialogItem> &items) {
    std::vector<std::string> out;
    for (const DialogItem &d : items)
        out.push_back(Show(Item{d.window_class, d.style, d.exstyle, d.id, d.x, d.y, d.cx, d.cy, d.title, d.help_id}));
    return out;
}

std::vector<std::string> Show(const std::vector<Item> &items) {
    std::vector<std::string> out;
    for (const Item &i : items) out.push_back(Show(i));
    return out;
}

// 0x50000000, expected on every control in these tests, whether or not the script spells it out.
constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;
constexpr uint16_t kNoId = 0xffff;  // -1 as stored

// ---- running korvane-rc ----

std::string Quote(const std::string &s) {
    // Quoting for the shell that std::system starts. Inside single quotes just the quote itself
    // needs care: it closes the string, adds an escaped quote and opens a new one, so a'b becomes
    // 'a'\''b'.
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// status is the exit code, or -1 when there is none; err is all that was written to stderr.
struct RunResult {
    int status;
    std::string err;
};

// dir must exist before the call, since the shell creates stderr.txt in it before starting the
// program. A second run in the same directory replaces that file.
RunResult RunRc(const std::vector<std::string> &args, const fs::path &dir) {
    std::string cmd = Quote(KORVANE_RC);
    for (const std::string &a : args) cmd += " " + Quote(a);
    fs::path err = dir / "stderr.txt";
    // The redirection operator stays outside the quotes so that the shell acts on it; the path
    // after it is quoted like any argument.
    cmd += " 2>" + Quote(err.string());
    int st = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code, so it has to be unpacked. A run that
    // ended abnormally gives -1 or a shell code above 128, and neither matches the 0 or 1 the
    // tests expect.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, ReadAll(err)};
}

// Files left by an earlier run are removed first, so a test can rely on what is absent as well as
// on what it writes. Each name must belong to one test, because a second call with it wipes the
// first one's files.
fs::path FreshDir(const std::string &name) {
    fs::path dir = fs::path(testing::TempDir()) / ("korvane_rc_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// ===================================================================
// The fixture, as linked into this program.

class Fixture : public testing::Test {
protected:
    // Find takes no table argument, so the table has to be installed before each test and taken
    // out again afterwards, leaving nothing behind for tests outside this class.
    void SetUp() override { Install(&winshim_program_resources); }
    void TearDown() override { Install(nullptr); }

    // A function that returns a reference cannot use ASSERT_ macros, which need a void return. The
    // exception ends the test instead, and GoogleTest reports it as a failure.
    static const Entry &Get(LPCSTR type, LPCSTR name) {
        const Entry *e = Find(type, name);
        if (!e) throw std::runtime_error("resource missing from the fixture table");
        return *e;
    }
};

TEST_F(Fixture, MenuKeepsOrderTextsIdsAndOptions) {
    // Asked for in lower case here and in upper case further down, so this also checks that lookup
    // ignores case.
    const Entry &e = Get(RT_MENU, "fixture_menu");
    Menu m;
    ASSERT_TRUE(ParseMenu(e.data, e.size, &m));
    // The ids match fixture.h after evaluation: 42 is IDM_QUIT, written 0x2A, and 101 is
    // IDM_RECENT, written (IDM_OPEN + 1). The hyphen after \xe9 also ends that escape; a hex digit
    // in its place would be read as part of it.
    EXPECT_EQ(Flatten(m), (std::vector<std::string>{
                              "&File",
                              "  &Open\tCtrl+O =100",
                              "  ---",
                              "  Say \"hi\" =42 flags=0x9",  // CHECKED | GRAYED
                              "  &Recent",
                              "    Caf\xe9-A =101",
                              "&Help =17 flags=0x4000",  // HELP
                          }));
    EXPECT_TRUE(EndMarksLastOnly(m.items));
}

TEST_F(Fixture, DialogHeaderAndControls) {
    const Entry &e = Get(RT_DIALOG, "FIXTURE_DIALOG");
    DialogTemplate d;
    ASSERT_TRUE(ParseDialog(e.data, e.size, &d));
    EXPECT_FALSE(d.extended);
    // DS_SETFONT comes with a FONT statement: the script in the Layout test asks for WS_POPUP
    // alone and still gets it.
    EXPECT_EQ(d.style, DS_MODALFRAME | WS_POPUP | WS_CAPTION | DS_SETFONT);
    EXPECT_EQ(d.exstyle, 0x80u);  // WS_EX_TOOLWINDOW
    EXPECT_EQ(std::vector<int>({d.x, d.y, d.cx, d.cy}), std::vector<int>({10, 20, 200, 100}));
    EXPECT_EQ(Show(d.menu), "\"FIXTURE_MENU\"");
    EXPECT_TRUE(d.window_class.empty());
    EXPECT_EQ(d.title, "Fixture \xe9t\xe9");  // raw Latin-1 in the script
    EXPECT_TRUE(d.has_font);
    EXPECT_EQ(d.point_size, 9);
    EXPECT_EQ(d.face_name, "Tahoma");
    // Compared as a list, so order counts. The icon control has size 0x0 and carries its
    // resource's name as its title, while standard classes appear as atoms and MyMeter as a
    // string.
    EXPECT_EQ(Show(d.items),
              Show(std::vector<Item>{
                  {Ord(kStaticAtom), kChild | SS_LEFT | WS_GROUP, 0, kNoId, 5, 6, 40, 8, Str("Name:")},
                  {Ord(kEditAtom), kChild | WS_TABSTOP | 0x80 /*ES_AUTOHSCROLL*/, 0, 200, 50, 5, 100, 12, Str("")},
                  {Ord(kStaticAtom), kChild | SS_ICON, 0, 201, 160, 5, 0, 0, Str("APP_ICON")},
                  {Ord(kButtonAtom), kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0x200 /*WS_EX_CLIENTEDGE*/, IDOK, 40, 80,
                   50, 14, Str("Go")},
                  {Str("MyMeter"), kChild | WS_BORDER | 2, 0, 202, 100, 80, 50, 14, Str("")},
                  {Ord(kStaticAtom), kChild | SS_RIGHT | WS_GROUP | WS_BORDER, 0, 203, 5, 30, 40, 8, Str("Right")},
              }));
}

// The extended form also stores help ids for the dialog and each control, and weight, italic and
// charset for the font; those are what this test adds. The 99 ending the item below is its help
// id.
TEST_F(Fixture, ExtendedDialog) {
    const Entry &e = Get(RT_DIALOG, "FIXTURE_DIALOGEX");
    DialogTemplate d;
    ASSERT_TRUE(ParseDialog(e.data, e.size, &d));
    EXPECT_TRUE(d.extended);
    EXPECT_EQ(d.help_id, 77u);
    // 0x48 includes the 0x40 of DS_SETFONT, so font data follows in the template here as well.
    EXPECT_EQ(d.style, 0x48u /*DS_SHELLFONT*/ | WS_POPUP);
    EXPECT_EQ(std::vector<int>({d.x, d.y, d.cx, d.cy}), std::vector<int>({0, 0, 120, 60}));
    EXPECT_TRUE(d.has_font);
    EXPECT_EQ(d.point_size, 8);
    EXPECT_EQ(d.weight, 700);
    EXPECT_TRUE(d.italic);
    EXPECT_EQ(d.charset, 1);
    EXPECT_EQ(d.face_name, "MS Shell Dlg");
    EXPECT_EQ(Show(d.items), Show(std::vector<Item>{{Ord(kButtonAtom), kChild | 3 /*BS_AUTOCHECKBOX*/ | WS_TABSTOP |
                                                                            WS_GROUP,
                                                      0, 204, 5, 5, 60, 10, Str("Loud"), 99}}));
}

TEST_F(Fixture, BitmapIsTheFileWithoutItsFileHeader) {
    // 14 bytes is the size of the BMP file header; the resource starts at the info header behind
    // it.
    std::string dib = ReadAll(kFixtures / "tiny.bmp").substr(14);
    // The same picture is in the script under a name and under the number 7. The casts give both
    // entries one type, without which the braced list could not be deduced.
    for (LPCSTR name : {static_cast<LPCSTR>("tiny"), static_cast<LPCSTR>(MAKEINTRESOURCEA(7))}) {
        const Entry &e = Get(RT_BITMAP, name);
        EXPECT_EQ(Bytes(e.data, e.size), dib);
    }
}

TEST_F(Fixture, GroupIconNamesEachImageOfTheIconFile) {
    std::string ico = ReadAll(kFixtures / "two.ico");
    const Entry &g = Get(RT_GROUP_ICON, "app_icon");
    std::string group = Bytes(g.data, g.size);
    // A 6-byte header and 14 bytes for each image, 34 in all. An entry in the .ico file takes 16,
    // because it ends in a 4-byte file offset where the group has a 2-byte resource id.
    ASSERT_EQ(group.size(), 6u + 2 * 14);
    // Header words: reserved, type (1 means icon), number of images.
    EXPECT_EQ(Le16(group, 0), 0);
    EXPECT_EQ(Le16(group, 2), 1);
    ASSERT_EQ(Le16(group, 4), 2);
    struct Expected {
        int width, height, colors, planes, bits;
        // Size of the whole image. For 16x16 at one bit: header 40, two palette entries 8, colour
        // rows 16 * 4 and mask rows 16 * 4, in total 176. For 32x32: 40 + 8 + 128 + 128 = 304.
        uint32_t bytes;
        uint16_t id;
    };
    // The second image's directory entry leaves planes and depth to the
    // image header; the group entry carries them anyway.
    const Expected kImages[] = {{16, 16, 2, 1, 1, 176, 1}, {32, 32, 2, 1, 1, 304, 2}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The entries start at 6 and 20.
        size_t at = 6 + 14 * i;
        const Expected &x = kImages[i];
        EXPECT_EQ(static_cast<unsigned char>(group[at]), x.width);
        EXPECT_EQ(static_cast<unsigned char>(group[at + 1]), x.height);
        EXPECT_EQ(static_cast<unsigned char>(group[at + 2]), x.colors);
        EXPECT_EQ(Le16(group, at + 4), x.planes);
        EXPECT_EQ(Le16(group, at + 6), x.bits);
        EXPECT_EQ(Le32(group, at + 8), x.bytes);
        EXPECT_EQ(Le16(group, at + 12), x.id);
        // The id stored in the group entry leads to the image, the way a program finds it, so this
        // checks the link between the two resources too.
        const Entry &img = Get(RT_ICON, MAKEINTRESOURCEA(x.id));
        // The offset is the last field of the 16-byte file entry, 12 bytes in: at 18 for the first
        // image and 34 for the second.
        size_t offset = Le32(ico, 6 + 16 * i + 12);
        EXPECT_EQ(Bytes(img.data, img.size), ico.substr(offset, x.bytes));
    }
}

// Every cut-short copy of a template is refused, read from an exactly
// sized buffer so that AddressSanitizer sees any read past the end.
TEST_F(Fixture, TemplateReadersRefuseTruncatedData) {
    for (const char *name : {"FIXTURE_DIALOG", "FIXTURE_DIALOGEX"}) {
        const Entry &e = Get(RT_DIALOG, name);
        for (size_t n = 0; n < e.size; ++n) {
            // At n = 0 the vector is empty and data() may be null, so a reader must look at the
            // size before it touches the pointer.
            std::vector<unsigned char> cut(e.data, e.data + n);
            DialogTemplate d;
            EXPECT_FALSE(ParseDialog(cut.data(), cut.size(), &d)) << name << " cut to " << n;
        }
    }
    const Entry &m = Get(RT_MENU, "FIXTURE_MENU");
    for (size_t n = 0; n < m.size; ++n) {
        if (n == 4) continue;  // the bare header: an empty menu
        std::vector<unsigned char> cut(m.data, m.data + n);
        Menu menu;
        EXPECT_FALSE(ParseMenu(cut.data(), cut.size(), &menu)) << "menu cut to " << n;
    }
}

TEST_F(Fixture, TemplateReadersRefuseCorruptHeaders) {
    const Entry &m = Get(RT_MENU, "FIXTURE_MENU");
    std::vector<unsigned char> menu(m.data, m.data + m.size);
    menu[0] = 1;  // a version this format does not have
    Menu parsed;
    EXPECT_FALSE(ParseMenu(menu.data(), menu.size(), &parsed));

    const Entry &e = Get(RT_DIALOG, "FIXTURE_DIALOG");
    std::vector<unsigned char> dialog(e.data, e.data + e.size);
    // Byte 8 follows the two 4-byte styles and is the low byte of the item count. It goes from 6
    // to 7, so the reader looks for a seventh control and runs out of data.
    dialog[8] += 1;  // one item more than there is
    DialogTemplate d;
    EXPECT_FALSE(ParseDialog(dialog.data(), dialog.size(), &d));
}

// The readers above would not notice a layout mistake made the same way in
// the compiler, so pin the bytes of one small menu and dialog.
TEST(Layout, MenuAndDialogBytesAreTheDocumentedTemplates) {
    fs::path dir = FreshDir("layout");
    WriteAll(dir / "l.rc",
             "#include <windows.h>\n"
             "M MENU BEGIN POPUP \"P\" BEGIN MENUITEM \"C\", 9 END END\n"
             "D DIALOG 1, 2, 3, 4\nSTYLE WS_POPUP\nCAPTION \"Ti\"\nFONT 8, \"F\"\n"
             "BEGIN\n  LTEXT \"A\", 7, 5, 6, 7, 8\n  ICON \"I\", -1, 1, 1\nEND\n");
    // Compiled inside this process, which gives the raw resource bytes without the generated C++
    // around them. Resources come back in script order: the menu, then the dialog.
    std::vector<rc::Resource> res = rc::Compile((dir / "l.rc").string(), {});
    ASSERT_EQ(res.size(), 2u);
    // Text is UTF-16, low byte first, with a 16-bit terminator. P and C are each the last item of
    // their own list, so both carry 0x80, and the popup goes straight from flags to text.
    const std::vector<unsigned char> menu = {
        0, 0, 0, 0,                    // MENUITEMTEMPLATEHEADER: version, offset
        0x90, 0, 'P', 0, 0, 0,         // MF_POPUP | MF_END, "P"
        0x80, 0, 9, 0, 'C', 0, 0, 0,   // MF_END, id 9, "C"
    };
    EXPECT_EQ(res[0].data, menu);
    // Each control must start on a 4-byte boundary. The header ends at byte 34, so two zero bytes
    // bring it to 36. The first control takes 28 bytes and ends at 64, already aligned, so no
    // padding follows. ICON gives no size in the script, hence the zero cx and cy, and its id of
    // -1 is stored as ff ff.
    const std::vector<unsigned char> dialog = {
        0x40, 0, 0, 0x80,              // WS_POPUP | DS_SETFONT
        0, 0, 0, 0,                    // extended style
        2, 0,                          // items
        1, 0, 2, 0, 3, 0, 4, 0,        // x, y, cx, cy
        0, 0, 0, 0,                    // no menu, no class
        'T', 0, 'i', 0, 0, 0,          // title
        8, 0, 'F', 0, 0, 0,            // point size, face
        0, 0,                          // to 32 bits
        0, 0, 2, 0x50, 0, 0, 0, 0,     // WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT; extended style
        5, 0, 6, 0, 7, 0, 8, 0, 7, 0,  // x, y, cx, cy, id
        0xff, 0xff, 0x82, 0,           // static
        'A', 0, 0, 0, 0, 0,            // title, no creation data
        3, 0, 0, 0x50, 0, 0, 0, 0,     // WS_CHILD | WS_VISIBLE | SS_ICON
        1, 0, 1, 0, 0, 0, 0, 0, 0xff, 0xff,
        0xff, 0xff, 0x82, 0,
        'I', 0, 0, 0, 0, 0,
    };
    EXPECT_EQ(res[1].data, dialog);
}

// ===================================================================
// Malformed scripts: one line FILE:LINE: ..., status 1, no output.

struct BadScript {
    // Also becomes the test's name and its directory, so it has to be unique and made of letters,
    // digits and underscores.
    std::string name;
    std::string script;                                      // main.rc
    std::vector<std::pair<std::string, std::string>> files;  // beside it
    // Relative to the test's directory. An error inside an included header is reported there, not
    // in main.rc.
    std::string file;                                        // where it is reported
    int line;
    // A part of the message that must appear; the rest of the wording is free.
    std::string says;
};

// GoogleTest finds this by its signature and prints the case name in place of a dump of the
// struct's bytes.
void PrintTo(const BadScript &b, std::ostream *os) { *os << b.name; }

std::string TruncatedBmp() {
    std::string bmp = ReadAll(kFixtures / "tiny.bmp");
    bmp.resize(bmp.size() - 4);
    // Byte 2 is the low byte of the file size. Rewriting it alone is enough as long as taking off
    // 4 bytes leaves the higher size bytes unchanged.
    bmp[2] = static_cast<char>(bmp.size());  // the file header agrees; the pixels do not fit
    return bmp;
}

const std::vector<BadScript> &BadScripts() {
    // Built on the first call, which reads tiny.bmp through kFixtures. Scripts with a raw NUL pass
    // their length, 40 and 19, because a string built from the literal alone would stop at the
    // NUL; change the text and the length must change with it. DuplicateName uses A and a on
    // purpose: names differing just in case are the same resource.
    static const std::vector<BadScript> kCases = {
        {"UnknownStatement", "\n\nFOO BAR \"x\"\n", {}, "main.rc", 3, "not a resource type"},
        {"UnterminatedString", "A MENU\nBEGIN\n  MENUITEM \"Open, 1\nEND\n", {}, "main.rc", 3, "string is never closed"},
        {"UnterminatedBlock", "A MENU\nBEGIN\n  POPUP \"File\"\n  BEGIN\n    MENUITEM \"Open\", 1\n  END\n", {},
         "main.rc", 2, "never closed"},
        {"UnterminatedComment", "/* a comment\n\nA MENU { MENUITEM \"x\", 1 }\n", {}, "main.rc", 1,
         "comment is never closed"},
        {"MissingInclude", "\n#include \"nothere.h\"\n", {}, "main.rc", 2, "cannot find include file 'nothere.h'"},
        {"MissingBitmap", "B BITMAP \"nothere.bmp\"\n", {}, "main.rc", 1, "cannot find 'nothere.bmp'"},
        {"BadNumber", "A DIALOG 1, 2, 3x, 4\n{\n}\n", {}, "main.rc", 1, "bad number '3x'"},
        {"NotABmp", "\nB BITMAP \"fake.bmp\"\n", {{"fake.bmp", "just some text"}}, "main.rc", 2,
         "'fake.bmp' is not a BMP file"},
        {"TruncatedBmp", "B BITMAP \"cut.bmp\"\n", {{"cut.bmp", TruncatedBmp()}}, "main.rc", 1, "is truncated"},
        {"NotAnIco", "I ICON \"fake.ico\"\n", {{"fake.ico", "just some text"}}, "main.rc", 1,
         "'fake.ico' is not an ICO file"},
        {"DuplicateName", "A MENU { MENUITEM \"x\", 1 }\n\na MENU { MENUITEM \"y\", 2 }\n", {}, "main.rc", 3,
         "resource 'A' is defined twice (first on line 1)"},
        {"ErrorInIncludedHeader", "#include \"ids.h\"\n", {{"ids.h", "#define A 1\n#ifdef A\n"}}, "ids.h", 2,
         "#if without #endif"},
        {"ElseWithoutIf", "\n#else\n", {}, "main.rc", 2, "#else without #if"},
        {"StyleWithoutWindowsH", "D DIALOG 0, 0, 10, 10\nSTYLE WS_POPUP\n{\n}\n", {}, "main.rc", 2,
         "'WS_POPUP' is not a defined number"},
        {"UnknownControl", "D DIALOG 0, 0, 10, 10\n{\n  BUTTONX \"a\", 1, 0, 0, 1, 1\n}\n", {}, "main.rc", 3,
         "unknown control statement 'BUTTONX'"},
        {"CoordinateOutOfRange", "D DIALOG 0, 0, 70000, 10\n{\n}\n", {}, "main.rc", 1, "does not fit in 16 bits"},
        // Found by fuzz_rc: a NUL cut the dialog's font name short in the template.
        {"NulByteInString", std::string("D DIALOG 0, 0, 10, 10\nCAPTION \"a\0b\"\n{\n}\n", 40), {}, "main.rc", 2,
         "a string cannot hold a NUL character"},
        {"NulEscapeInString", "A MENU\nBEGIN\n  MENUITEM \"x\\0y\", 1\nEND\n", {}, "main.rc", 3,
         "a string cannot hold a NUL character"},
        // Found by fuzz_rc: a carriage return in an include name broke the one line.
        {"ControlCharacterInIncludeName", "\n#include \"a\rb\"\n", {}, "main.rc", 2, "cannot find include file 'a?b'"},
        // Found by fuzz_rc: the name up to its NUL named another file.
        {"NulInIncludeName", std::string("#include \"ids.h\0x\"\n", 19), {{"ids.h", "#define A 1\n"}}, "main.rc", 1,
         "#include names a file with a NUL character in it"},
        {"NewlineEscapeInQuotedText", "A MENU \"x\\ny\"\n", {}, "main.rc", 1, "found \"x?y\""},
        {"NulHexEscapeInString", "D DIALOG 0, 0, 10, 10\nFONT 8, \"A\\x0000B\"\n{\n}\n", {}, "main.rc", 2,
         "a string cannot hold a NUL character"},
    };
    return kCases;
}

// Needs no installed table: the compiler runs as a separate program and is judged by its exit
// code, stderr and files.
class Malformed : public testing::TestWithParam<BadScript> {};

TEST_P(Malformed, ReportsWhereAndWritesNoOutput) {
    const BadScript &b = GetParam();
    fs::path dir = FreshDir(b.name);
    WriteAll(dir / "main.rc", b.script);
    for (const auto &[name, text] : b.files) WriteAll(dir / name, text);
    fs::path out = dir / "out.cpp";
    // An old output is put in place first, so the last check shows that a failed run removes it. A
    // build could otherwise go on with a stale file.
    WriteAll(out, "// from an earlier run\n");

    RunResult r = RunRc({(dir / "main.rc").string(), "-o", out.string()}, dir);

    EXPECT_EQ(r.status, 1);
    std::string where = (dir / b.file).string() + ":" + std::to_string(b.line) + ": ";
    // rfind with position 0 tries that position alone, so this tests that the message starts with
    // FILE:LINE: and has nothing before it.
    EXPECT_EQ(r.err.rfind(where, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    // The first newline must also be the last character. With empty output both sides would be
    // npos and agree; the prefix check above is what rules that out.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_FALSE(fs::exists(out));
}

INSTANTIATE_TEST_SUITE_P(Scripts, Malformed, testing::ValuesIn(BadScripts()),
                         [](const testing::TestParamInfo<BadScript> &i) { return i.param.name; });

// ===================================================================
// The command line.

TEST(Cli, SameScriptGivesTheSameBytes) {
    fs::path dir = FreshDir("determinism");
    std::string script = (kFixtures / "fixture.rc").string();
    // Fatal on failure, because ReadAll gives an empty string for a missing file and two missing
    // outputs would compare equal.
    ASSERT_EQ(RunRc({script, "-o", (dir / "a.cpp").string()}, dir).status, 0);
    ASSERT_EQ(RunRc({script, "-o", (dir / "b.cpp").string()}, dir).status, 0);
    std::string a = ReadAll(dir / "a.cpp");
    EXPECT_EQ(a, ReadAll(dir / "b.cpp"));
    EXPECT_EQ(a, ReadAll(KORVANE_RC_FIXTURE_OUTPUT));  // made by the build, another run
    EXPECT_EQ(a.find(dir.string()), std::string::npos) << "the output names no paths";
}

TEST(Cli, IncludeFilesAreFoundThroughDashI) {
    fs::path dir = FreshDir("include_dirs");
    fs::create_directories(dir / "ids");
    WriteAll(dir / "ids" / "ids.h", "#define ID_X 5\n");
    WriteAll(dir / "main.rc", "#include \"ids.h\"\nA MENU { MENUITEM \"x\", ID_X }\n");
    std::string script = (dir / "main.rc").string(), out = (dir / "out.cpp").string();

    // Without -I the header in the subdirectory must not be found. This makes the next run prove
    // that the option is what finds it.
    EXPECT_EQ(RunRc({script, "-o", out}, dir).status, 1);
    ASSERT_EQ(RunRc({script, "-o", out, "-I", (dir / "ids").string()}, dir).status, 0);
    // The menu item's id, 5, is in the output: flags MF_END, id 5.
    EXPECT_NE(ReadAll(out).find("0x80, 0x00, 0x05, 0x00"), std::string::npos);
}

// ===================================================================
// The program's own script, res/korvane.rc.

const fs::path kRes = KORVANE_RES_DIR;

std::vector<std::string> ArtworkFiles() {
    std::vector<std::string> files;
    // Two-digit numbers from fold00 to fold13: the prefix brings its own zero below ten.
    for (int i = 0; i <= 13; ++i) files.push_back((i < 10 ? "fold0" : "fold") + std::to_string(i) + ".bmp");
    for (const char *f : {"sting00.bmp", "bar00.bmp", "bar01.bmp", "bar02.bmp"}) files.push_back(f);
    return files;
}

class KorvaneScript : public testing::Test {
protected:
    // GTEST_SKIP returns from SetUp and the test body is then not run. One missing picture skips
    // the menu and dialog tests as well, because the compiler rejects a script whose bitmap it
    // cannot find.
    void SetUp() override {
        for (const std::string &f : ArtworkFiles())
            if (!fs::exists(kRes / f)) GTEST_SKIP() << "res/" << f << " is not there yet";
        if (!fs::exists(kRes / "korvane.ico")) GTEST_SKIP() << "res/korvane.ico is not there yet";
        resources_ = rc::Compile((kRes / "korvane.rc").string(), {});
    }

    // An exact comparison, so names are given in upper case, the form the compiler reports them
    // in. The pointer refers into resources_ and lasts as long as the test object.
    const rc::Resource *Named(uint16_t type, const std::string &name) const {
        for (const rc::Resource &r : resources_)
            if (r.type == type && r.name == name) return &r;
        return nullptr;
    }
    // Returns a value, so it can record a failure but not end the test. The caller then goes on
    // with a template that may be empty or half filled and must check sizes before indexing.
    DialogTemplate Dialog(const std::string &name) const {
        const rc::Resource *r = Named(rc::kDialog, name);
        DialogTemplate d;
        if (!r || !ParseDialog(r->data.data(), r->data.size(), &d)) ADD_FAILURE() << name << " missing or unreadable";
        return d;
    }

    // Compiled anew for each test, since GoogleTest makes a fresh fixture object every time.
    std::vector<rc::Resource> resources_;
};

TEST_F(KorvaneScript, MenuBar) {
    const rc::Resource *r = Named(rc::kMenu, "MENU_BAR");
    ASSERT_NE(r, nullptr);
    Menu m;
    ASSERT_TRUE(ParseMenu(r->data.data(), r->data.size(), &m));
    // Ids are written as plain numbers, so a changed definition shows up here instead of moving
    // along with the script.
    EXPECT_EQ(Flatten(m), (std::vector<std::string>{
                              "&Exit",
                              "  E&xit =10000",
                              "&Mode",
                              "  &Oscilloscope =10010",
                              "  &Korvane =10011",
                              "  &Folding =10012",
                              "  &Sting =10013",
                              "  &Bar =10014",
                              "&Help",
                              "  &About =10021",
                              "  &Device Information =10020",
                          }));
    EXPECT_TRUE(EndMarksLastOnly(m.items));
}

TEST_F(KorvaneScript, DeviceInformationDialog) {
    DialogTemplate d = Dialog("DIALOG_DEVPRO");
    EXPECT_FALSE(d.extended);
    EXPECT_EQ(d.style, DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_SETFONT);
    EXPECT_EQ(d.exstyle, 0u);
    EXPECT_EQ(std::vector<int>({d.x, d.y, d.cx, d.cy}), std::vector<int>({105, 59, 232, 124}));
    EXPECT_TRUE(d.menu.empty());
    EXPECT_TRUE(d.window_class.empty());
    EXPECT_EQ(d.title, "Device information");
    EXPECT_EQ(d.point_size, 8);
    EXPECT_EQ(d.face_name, "MS Sans Serif");
    const uint32_t text = kChild | SS_LEFT | WS_GROUP;
    // Template order, not screen order: OK comes first although it sits lowest, at y 103.
    EXPECT_EQ(Show(d.items),
              Show(std::vector<Item>{
                  {Ord(kButtonAtom), kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 1, 91, 103, 50, 14, Str("OK")},
                  {Ord(kStaticAtom), text, 0, kNoId, 8, 38, 32, 10, Str("Stereo")},
                  {Ord(kStaticAtom), text, 0, 10106, 91, 37, 105, 10, Str("Stereo Available")},
                  {Ord(kStaticAtom), text, 0, kNoId, 8, 22, 51, 10, Str("Version")},
                  {Ord(kStaticAtom), text, 0, 10101, 90, 22, 111, 10, Str("1.00")},
                  {Ord(kStaticAtom), text, 0, kNoId, 8, 6, 57, 10, Str("Device Name")},
                  {Ord(kStaticAtom), text, 0, 10102, 90, 6, 138, 10, Str("Sound Input Device")},
                  {Ord(kStaticAtom), text, 0, kNoId, 8, 54, 46, 10, Str("Rates")},
                  {Ord(kStaticAtom), text, 0, 10103, 90, 54, 137, 10, Str("11.025 KHz / 8bits + 16 bits / Stereo")},
                  {Ord(kStaticAtom), text, 0, 10104, 90, 70, 137, 10, Str("22.05 KHz / 8bits + 16 bits / Stereo")},
                  {Ord(kStaticAtom), text, 0, 10105, 90, 86, 137, 10, Str("44.1 KHz / 8bits + 16 bits / Stereo")},
              }));
}

TEST_F(KorvaneScript, AboutDialog) {
    DialogTemplate d = Dialog("DIALOG_ABOUT");
    // Unlike the device dialog, this style has neither WS_POPUP nor WS_VISIBLE.
    EXPECT_EQ(d.style, DS_MODALFRAME | WS_CAPTION | WS_SYSMENU | DS_SETFONT);
    EXPECT_EQ(std::vector<int>({d.x, d.y, d.cx, d.cy}), std::vector<int>({102, 58, 212, 169}));
    EXPECT_EQ(d.title, "About");
    EXPECT_EQ(d.point_size, 8);
    EXPECT_EQ(d.face_name, "MS Sans Serif");
    // Fatal because items up to index 10 are read below: 4 compared in full, then 7 lines.
    ASSERT_EQ(d.items.size(), 11u);

    const uint32_t centred = kChild | SS_CENTER | WS_GROUP;
    std::vector<DialogItem> head(d.items.begin(), d.items.begin() + 4);
    EXPECT_EQ(Show(head),
              Show(std::vector<Item>{
                  {Ord(kButtonAtom), kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 1, 81, 149, 50, 14, Str("OK")},
                  {Ord(kStaticAtom), centred, 0, kNoId, 41, 6, 130, 10, Str("Korvane")},
                  {Ord(kStaticAtom), kChild | SS_ICON | WS_GROUP, 0, kNoId, 97, 19, 0, 0, Str("ICON_KORVANE")},
                  {Ord(kStaticAtom), centred, 0, 20000, 18, 44, 175, 10, Str("Version 1.00000")},
              }));

    // Seven centred lines in template order; their words are ours, but each
    // must fit its width in 8-point type.
    struct Line {
        int x, y, cx;
    };
    const Line kLines[] = {{5, 59, 202},  {20, 120, 172}, {23, 132, 165}, {20, 73, 172},
                           {20, 83, 172}, {20, 93, 172},  {11, 103, 190}};
    for (size_t i = 0; i < 7; ++i) {
        const DialogItem &it = d.items[4 + i];
        SCOPED_TRACE(it.title.name);
        // The expected title is copied from the item itself, so this compares everything but the
        // words, which the next two checks cover.
        EXPECT_EQ(Show(std::vector<DialogItem>{it}),
                  Show(std::vector<Item>{{Ord(kStaticAtom), centred, 0, kNoId, kLines[i].x, kLines[i].y, kLines[i].cx,
                                          10, Str(it.title.name.c_str())}}));
        EXPECT_FALSE(it.title.name.empty());
        // Allows 3.6 horizontal dialog units per character, scaled by ten to stay in integers. A
        // width of 202 has room for 2020 / 36 = 56 characters, and the narrowest, 165, for 45.
        EXPECT_LE(it.title.name.size() * 36, static_cast<size_t>(kLines[i].cx) * 10);
    }
}

TEST_F(KorvaneScript, ArtworkAndIcon) {
    for (const std::string &f : ArtworkFiles()) {
        // Dropping the 4 characters of .bmp and raising the case turns fold00.bmp into
        // BITMAP_FOLD00.
        std::string name = "BITMAP_" + f.substr(0, f.size() - 4);
        // std::toupper is undefined for negative values, hence the step through unsigned char.
        for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const rc::Resource *r = Named(rc::kBitmap, name);
        ASSERT_NE(r, nullptr) << name;
        EXPECT_EQ(std::string(r->data.begin(), r->data.end()), ReadAll(kRes / f).substr(14)) << name;
    }
    const rc::Resource *g = Named(rc::kGroupIcon, "ICON_KORVANE");
    ASSERT_NE(g, nullptr);
    std::string group(g->data.begin(), g->data.end());
    // The header must be there before the count is read from it, and the exact size check below
    // then covers every entry read in the loop.
    ASSERT_GE(group.size(), 6u);
    size_t count = Le16(group, 4);
    ASSERT_EQ(group.size(), 6 + 14 * count);
    for (size_t i = 0; i < count; ++i) {
        uint16_t id = Le16(group, 6 + 14 * i + 12);
        // Icon images have a number and no name. An entry passes if an image with its id exists
        // and is as long as the entry says: for the first entry, the id is at byte 18 and the
        // length at 14.
        bool found = false;
        for (const rc::Resource &r : resources_)
            if (r.type == rc::kIcon && r.name.empty() && r.id == id) found = r.data.size() == Le32(group, 6 + 14 * i + 8);
        EXPECT_TRUE(found) << "RT_ICON " << id;
    }
}

}  // namespace
