// The automation script reader: every command and key form, the lines it
// skips, line ends, and the line a malformed script is reported at.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>

#include "backend/script.h"

using namespace winshim::backend;

namespace {

// What a parsed line is expected to hold; fields that do not belong to the
// command are checked to stay at their defaults.
struct Valid {
    const char *line;
    Command want;
    // Differs from the input where spelling is free: "wait 0010" comes back as "wait 10", "key
    // TAB" as "key Tab".
    const char *canonical;  // FormatCommand's text for it
};

Command Make(int line, Op op) {
    Command c{};
    c.line = line;
    c.op = op;
    return c;
}
Command Wait(uint64_t ms) {
    Command c = Make(1, Op::Wait);
    c.ms = ms;
    return c;
}
// The text is split at its first '/', and spaces around that slash are dropped: "Wave Device /
// Open" gives "Wave Device" and "Open", while "File/Save/As" gives "File" and "Save/As".
Command Menu(const char *popup, const char *item) {
    Command c = Make(1, Op::Menu);
    c.popup = popup;
    c.item = item;
    return c;
}
// The parameters put the key first so that the modifiers can be left out, but the braces fill
// KeyStroke by position, with the modifiers in front. The character depends on the modifiers: a
// plain letter gives lower case, Shift gives upper case, and Ctrl gives the control code, so
// Ctrl+C is 3 because C is the third letter. Ctrl wins over Shift and Alt (Shift+Alt+Ctrl+a is 1).
// Ctrl with a digit or Enter gives 0, as do the arrows and the function keys.
Command Key(int vk, char ch, bool alt = false, bool ctrl = false, bool shift = false) {
    Command c = Make(1, Op::Key);
    c.key = KeyStroke{alt, ctrl, shift, vk, ch};
    return c;
}
// Negative coordinates are kept as given. The bounds 1000000 and -1000000 are themselves accepted;
// 1000001 is refused in the malformed cases.
Command Click(int x, int y) {
    Command c = Make(1, Op::Click);
    c.x = x;
    c.y = y;
    return c;
}
// A last word "client" is the flag only when a path stands before it. "shot client" therefore
// names a file called client, "shot client client" names the same file with the flag set, and
// "shot my-client" has no flag because the word does not stand alone.
Command Shot(const char *path, bool client) {
    Command c = Make(1, Op::Shot);
    c.path = path;
    c.client = client;
    return c;
}
Command Bare(Op op) { return Make(1, op); }
// Serves sysmenu and drop, which both keep their argument in path. For sysmenu the spaces around
// '/' are gone from the stored text ("Listen to / What" becomes "Listen to/What"); for drop the
// spaces inside a file name stay.
Command WithPath(Op op, const char *path) {
    Command c = Make(1, op);
    c.path = path;
    return c;
}

// Compares field by field with EXPECT, so one run reports all the fields that differ and not just
// the first. A field added to Command needs a line here too, or a wrong value in it goes
// unnoticed.
void ExpectSame(const Command &got, const Command &want) {
    EXPECT_EQ(got.line, want.line);
    EXPECT_EQ(got.op, want.op);
    EXPECT_EQ(got.ms, want.ms);
    EXPECT_EQ(got.popup, want.popup);
    EXPECT_EQ(got.item, want.item);
    EXPECT_EQ(got.key.alt, want.key.alt);
    EXPECT_EQ(got.key.ctrl, want.key.ctrl);
    EXPECT_EQ(got.key.shift, want.key.shift);
    EXPECT_EQ(got.key.vk, want.key.vk);
    EXPECT_EQ(got.key.ch, want.key.ch);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.client, want.client);
}

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Valid. Without it a failing case would be shown as raw bytes.
void PrintTo(const Valid &v, std::ostream *os) { *os << '"' << v.line << '"'; }

class ValidLine : public ::testing::TestWithParam<Valid> {};

// Goes from text to command, to canonical text, and back to a command. The ASSERTs on success and
// on the count come before the indexing, so a failed parse ends the case instead of reading an
// empty vector.
TEST_P(ValidLine, ParsesToTheCommandAndFormatsBack) {
    const Valid &c = GetParam();
    Script script;
    std::string error;
    ASSERT_TRUE(ParseScript(c.line, &script, &error)) << error;
    ASSERT_EQ(script.commands.size(), 1u);
    ExpectSame(script.commands[0], c.want);
    EXPECT_EQ(FormatCommand(script.commands[0]), c.canonical);

    // The canonical text has to mean the same as the line it came from: "key Shift+Alt+Ctrl+a" is
    // written as "key Ctrl+Alt+Shift+A", and reading that must again give 'A' with character 1 and
    // the three modifiers.
    Script again;
    ASSERT_TRUE(ParseScript(FormatCommand(script.commands[0]), &again, &error)) << error;
    ASSERT_EQ(again.commands.size(), 1u);
    ExpectSame(again.commands[0], c.want);
}

// The rows pair free spellings with their one canonical form. Key and modifier names are read in
// any case, and modifiers in any order, but they are written as Ctrl, Alt, Shift. 0x70 and 0x7B
// are the virtual keys of F1 and F12, the two ends of the accepted range. 1000000000 is the
// longest wait that is still accepted.
INSTANTIATE_TEST_SUITE_P(
    Commands, ValidLine,
    ::testing::Values(
        Valid{"wait 0", Wait(0), "wait 0"}, Valid{"wait 250", Wait(250), "wait 250"},
        Valid{"wait 0010", Wait(10), "wait 10"}, Valid{"wait 1000000000", Wait(1000000000), "wait 1000000000"},
        Valid{"  wait\t 40  ", Wait(40), "wait 40"}, Valid{"menu Mode/Bar", Menu("Mode", "Bar"), "menu Mode/Bar"},
        Valid{"menu Help/Device Information", Menu("Help", "Device Information"), "menu Help/Device Information"},
        Valid{"menu Wave Device / Open", Menu("Wave Device", "Open"), "menu Wave Device/Open"},
        Valid{"menu File/Save/As", Menu("File", "Save/As"), "menu File/Save/As"},
        Valid{"key m", Key('M', 'm'), "key M"}, Valid{"key M", Key('M', 'm'), "key M"},
        Valid{"key 7", Key('7', '7'), "key 7"}, Valid{"key Shift+q", Key('Q', 'Q', false, false, true), "key Shift+Q"},
        Valid{"key Ctrl+C", Key('C', 3, false, true), "key Ctrl+C"},
        Valid{"key Alt+M", Key('M', 'm', true), "key Alt+M"},
        Valid{"key Shift+Alt+Ctrl+a", Key('A', 1, true, true, true), "key Ctrl+Alt+Shift+A"},
        Valid{"key alt+shift+5", Key('5', '5', true, false, true), "key Alt+Shift+5"},
        Valid{"key Ctrl+0", Key('0', 0, false, true), "key Ctrl+0"},
        Valid{"key Enter", Key(VK_RETURN, '\r'), "key Enter"}, Valid{"key escape", Key(VK_ESCAPE, 27), "key Escape"},
        Valid{"key TAB", Key(VK_TAB, '\t'), "key Tab"}, Valid{"key Space", Key(VK_SPACE, ' '), "key Space"},
        Valid{"key Shift+Tab", Key(VK_TAB, '\t', false, false, true), "key Shift+Tab"},
        Valid{"key Ctrl+Enter", Key(VK_RETURN, 0, false, true), "key Ctrl+Enter"},
        Valid{"key Up", Key(VK_UP, 0), "key Up"}, Valid{"key Down", Key(VK_DOWN, 0), "key Down"},
        Valid{"key Left", Key(VK_LEFT, 0), "key Left"}, Valid{"key Right", Key(VK_RIGHT, 0), "key Right"},
        Valid{"key F10", Key(VK_F10, 0), "key F10"}, Valid{"key Alt+F4", Key(VK_F4, 0, true), "key Alt+F4"},
        Valid{"key f1", Key(0x70, 0), "key F1"}, Valid{"key F12", Key(0x7B, 0), "key F12"},
        Valid{"click 10 20", Click(10, 20), "click 10 20"}, Valid{"click -4 0", Click(-4, 0), "click -4 0"},
        Valid{"click 1000000 -1000000", Click(1000000, -1000000), "click 1000000 -1000000"},
        Valid{"close", Bare(Op::Close), "close"}, Valid{"minimize", Bare(Op::Minimize), "minimize"},
        Valid{"restore  ", Bare(Op::Restore), "restore"}, Valid{"shot out.png", Shot("out.png", false), "shot out.png"},
        Valid{"shot out.png client", Shot("out.png", true), "shot out.png client"},
        Valid{"shot  shots/a b.png \t client ", Shot("shots/a b.png", true), "shot shots/a b.png client"},
        Valid{"shot client", Shot("client", false), "shot client"},
        Valid{"shot client client", Shot("client", true), "shot client client"},
        Valid{"shot my-client", Shot("my-client", false), "shot my-client"},
        Valid{"shot a.png clients", Shot("a.png clients", false), "shot a.png clients"},
        Valid{"sysmenu Zoom/2x", WithPath(Op::Sysmenu, "Zoom/2x"), "sysmenu Zoom/2x"},
        Valid{"sysmenu  Listen to / What the speakers play ", WithPath(Op::Sysmenu, "Listen to/What the speakers play"),
              "sysmenu Listen to/What the speakers play"},
        Valid{"sysmenu Always on top", WithPath(Op::Sysmenu, "Always on top"), "sysmenu Always on top"},
        Valid{"drop /tmp/a song.wav", WithPath(Op::Drop, "/tmp/a song.wav"), "drop /tmp/a song.wav"}));

struct Malformed {
    // May hold several lines, with the faulty one not always first.
    const char *text;
    const char *error;  // the whole message
};

// Printing as a std::string quotes and escapes the text, so line ends and bytes such as \x01 in a
// case do not reach the test output raw.
void PrintTo(const Malformed &m, std::ostream *os) { *os << ::testing::PrintToString(std::string(m.text)); }

class MalformedScript : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedScript, FailsNamingTheLine) {
    const Malformed &c = GetParam();
    Script script;
    // A leftover command, so that the check for emptiness at the end proves that a failed parse
    // clears the script. Cases with good lines before the bad one also show that no half-read
    // script is handed back.
    script.commands.push_back(Make(9, Op::Close));
    std::string error;
    EXPECT_FALSE(ParseScript(c.text, &script, &error));
    // The message is compared whole, so any change of wording in the parser has to be made in the
    // table below as well.
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(script.commands.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedScript,
    ::testing::Values(
        Malformed{"jump", "script line 1: unknown command 'jump'"},
        Malformed{"wait 10\n\n# x\nWait 10", "script line 4: unknown command 'Wait'"},
        Malformed{"wait 1\r\nclose\r\nfly\r\nclose\r\n", "script line 3: unknown command 'fly'"},
        Malformed{"close\nbad\x01\xff", "script line 2: unknown command 'bad\\x01\\xff'"},
        Malformed{"wait", "script line 1: 'wait' needs a number of milliseconds"},
        Malformed{"wait -5", "script line 1: 'wait': '-5' is not a whole number of milliseconds"},
        Malformed{"wait -0", "script line 1: 'wait': '-0' is not a whole number of milliseconds"},
        Malformed{"wait 1.5", "script line 1: 'wait': '1.5' is not a whole number of milliseconds"},
        Malformed{"wait +5", "script line 1: 'wait': '+5' is not a whole number of milliseconds"},
        Malformed{"wait 10ms", "script line 1: 'wait': '10ms' is not a whole number of milliseconds"},
        Malformed{"wait 10 # pause", "script line 1: 'wait': unexpected '# pause' after the milliseconds"},
        Malformed{"wait 1000000001", "script line 1: 'wait': '1000000001' is more than 1000000000 milliseconds"},
        Malformed{"wait 99999999999999999999999",
                  "script line 1: 'wait': '99999999999999999999999' is more than 1000000000 milliseconds"},
        Malformed{"menu", "script line 1: 'menu' needs POPUP/ITEM"},
        Malformed{"menu Mode", "script line 1: 'menu': no '/' between pop-up and item in 'Mode'"},
        Malformed{"menu /Bar", "script line 1: 'menu': no pop-up name before the '/' in '/Bar'"},
        Malformed{"menu Mode/ ", "script line 1: 'menu': no item name after the '/' in 'Mode/'"},
        Malformed{"menu Mode / x\nmenu Mode /", "script line 2: 'menu': no item name after the '/' in 'Mode /'"},
        Malformed{"key", "script line 1: 'key' needs a key"},
        Malformed{"key Alt+", "script line 1: 'key': no key after the modifiers in 'Alt+'"},
        Malformed{"key Alt+Alt+M", "script line 1: 'key': Alt+ given twice in 'Alt+Alt+M'"},
        Malformed{"key Meta+M", "script line 1: 'key': unknown modifier 'Meta' in 'Meta+M' (Alt, Ctrl, Shift)"},
        Malformed{"key M+Alt", "script line 1: 'key': unknown modifier 'M' in 'M+Alt' (Alt, Ctrl, Shift)"},
        Malformed{"key Home",
                  "script line 1: 'key': unknown key 'Home' (a letter, a digit, Enter, Escape, Tab, "
                  "Space, Up, Down, Left, Right, F1-F12)"},
        Malformed{"key F13",
                  "script line 1: 'key': unknown key 'F13' (a letter, a digit, Enter, Escape, Tab, "
                  "Space, Up, Down, Left, Right, F1-F12)"},
        Malformed{"key F0",
                  "script line 1: 'key': unknown key 'F0' (a letter, a digit, Enter, Escape, Tab, "
                  "Space, Up, Down, Left, Right, F1-F12)"},
        Malformed{"key +",
                  "script line 1: 'key': unknown key '+' (a letter, a digit, Enter, Escape, Tab, "
                  "Space, Up, Down, Left, Right, F1-F12)"},
        Malformed{"key A B", "script line 1: 'key': unexpected 'B' after the key"},
        Malformed{"click", "script line 1: 'click' needs X and Y"},
        Malformed{"click 5", "script line 1: 'click' needs X and Y"},
        Malformed{"click 5 6 7", "script line 1: 'click': unexpected '7' after X and Y"},
        Malformed{"click x 6", "script line 1: 'click': 'x' is not an integer"},
        Malformed{"click 5 -", "script line 1: 'click': '-' is not an integer"},
        Malformed{"click 5 2.0", "script line 1: 'click': '2.0' is not an integer"},
        Malformed{"click 1000001 0", "script line 1: 'click': '1000001' is outside -1000000 to 1000000"},
        Malformed{"click 0 -99999999999999999999",
                  "script line 1: 'click': '-99999999999999999999' is outside -1000000 to 1000000"},
        Malformed{"close now", "script line 1: 'close' takes no arguments, got 'now'"},
        Malformed{"minimize 1", "script line 1: 'minimize' takes no arguments, got '1'"},
        Malformed{"restore x", "script line 1: 'restore' takes no arguments, got 'x'"},
        Malformed{"shot", "script line 1: 'shot' needs a path"},
        Malformed{"sysmenu", "script line 1: 'sysmenu' needs the item's path (Zoom/2x, Always on top)"},
        Malformed{"sysmenu Zoom/", "script line 1: 'sysmenu': an empty item name in 'Zoom/'"},
        Malformed{"sysmenu /2x", "script line 1: 'sysmenu': an empty item name in '/2x'"},
        Malformed{"drop", "script line 1: 'drop' needs a path"},
        Malformed{"wait 1\nwait 2\nwait 3\nwait 4\nwait 5\nwait 6\nwait x",
                  "script line 7: 'wait': 'x' is not a whole number of milliseconds"}));

// A path cut short at a NUL would name another file.
TEST(Script, NulByteInALineIsRejected) {
    Script script;
    std::string error;
    // The length is given because a view made from the bare literal would end at the NUL and leave
    // "close\nshot a", a valid script. It counts 6 bytes for the first line and 13 for the second,
    // line ends included.
    EXPECT_FALSE(ParseScript(std::string_view("close\nshot a\0b.png\n", 19), &script, &error));
    EXPECT_EQ(error, "script line 2: a NUL byte in the line");
}

TEST(Script, LongOrOddTokensAreQuotedOnOneShortLine) {
    Script script;
    std::string error;
    EXPECT_FALSE(ParseScript(std::string(200, 'z') + "\nclose", &script, &error));
    // Of the 200 characters 40 are quoted, and the dots mark the cut.
    EXPECT_EQ(error, "script line 1: unknown command '" + std::string(40, 'z') + "...'");
}

TEST(Script, SkipsBlanksAndCommentsAndNumbersLinesAcrossLineEnds) {
    const std::string text =
        "\xEF\xBB\xBF# a comment\r\n"
        "\r\n"
        "   \t\n"
        "  # indented comment: close now\n"
        "wait 5\r\n"
        "#wait x\n"
        "menu Mode/Bar\r\n"
        "\n"
        "shot out.png client";  // no line end at the end
    Script script;
    std::string error;
    ASSERT_TRUE(ParseScript(text, &script, &error)) << error;
    ASSERT_EQ(script.commands.size(), 3u);
    EXPECT_EQ(script.commands[0].line, 5);
    EXPECT_EQ(script.commands[0].ms, 5u);
    EXPECT_EQ(script.commands[1].line, 7);
    EXPECT_EQ(script.commands[1].item, "Bar");  // no '\r' left on it
    EXPECT_EQ(script.commands[2].line, 9);
    EXPECT_EQ(script.commands[2].path, "out.png");
    EXPECT_TRUE(script.commands[2].client);
}

TEST(Script, EmptyTextIsAnEmptyScript) {
    Script script;
    // Makes the first pass of the loop show that a successful parse replaces old commands and does
    // not add to them.
    script.commands.push_back(Make(1, Op::Close));
    std::string error;
    // Text with no commands in it is a success, not an error.
    for (const char *text : {"", "\n", "\r\n\r\n", "# only\n#comments"}) {
        ASSERT_TRUE(ParseScript(text, &script, &error)) << text;
        EXPECT_TRUE(script.commands.empty()) << text;
    }
}

TEST(Script, LoadsAFileAndNamesAnUnreadableOne) {
    const std::string path = ::testing::TempDir() + "korvane_script_test.txt";
    {
        // Binary mode writes the "\r\n" pairs as they stand. The file is closed before LoadScript
        // opens it, so the buffered bytes are on disk by then.
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("wait 20\r\nkey Alt+M\r\n", f);
        std::fclose(f);
    }
    Script script;
    std::string error;
    ASSERT_TRUE(LoadScript(path, &script, &error)) << error;
    ASSERT_EQ(script.commands.size(), 2u);
    EXPECT_EQ(script.commands[1].line, 2);
    EXPECT_EQ(script.commands[1].key.vk, 'M');
    std::remove(path.c_str());

    // The same path, now removed, gives the system's own text for the failure.
    EXPECT_FALSE(LoadScript(path, &script, &error));
    EXPECT_EQ(error, "cannot read script '" + path + "': No such file or directory");
    // On Linux a directory can be opened for reading and the failure then comes only with the
    // first read, so this covers another kind of error than the missing file.
    EXPECT_FALSE(LoadScript(::testing::TempDir(), &script, &error));
    EXPECT_EQ(error, "cannot read script '" + ::testing::TempDir() + "': Is a directory");
}

}  // namespace

namespace {

// A script is bounded in its bytes and its lines: exactly at a bound it is
// read, one byte past it refused, and a file that never ends is read no
// further than the bound.
TEST(Script, IsBoundedInBytesAndLineLength) {
    Script script;
    std::string error;
    // Two bytes of "# " and the rest filled up: exactly as long as a line may be.
    const std::string at_line_bound = "# " + std::string(kMaxScriptLineBytes - 2, 'x');
    // The '\r' of the line end is not counted, or this line would be one byte too long.
    EXPECT_TRUE(ParseScript("wait 1\n" + at_line_bound + "\r\nclose\n", &script, &error)) << error;
    EXPECT_EQ(script.commands.size(), 2u);
    // One more byte refuses the script, even though the long line is only a comment and the line
    // before it is valid.
    EXPECT_FALSE(ParseScript("wait 1\n" + at_line_bound + "x\nclose\n", &script, &error));
    EXPECT_EQ(error, "script line 2: longer than 4096 bytes");
    EXPECT_TRUE(script.commands.empty());

    const std::string path = ::testing::TempDir() + "korvane_script_bound.txt";
    // Writes a script of exactly the given size. The ASSERTs in here leave only the lambda, not
    // the test around it.
    auto write = [&](size_t bytes) {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Lines of 1000 comment bytes, then "close".
        std::string text;
        while (text.size() + 1001 + 6 <= bytes) text += "#" + std::string(998, '-') + "\n";
        // Fills up to the exact size, keeping 6 bytes for "\nclose". For 2500 bytes the loop stops
        // at 2000, 494 '#' follow, and 2000 + 494 + 6 = 2500. The loop condition leaves at least
        // one '#' here, so the filler is a comment of its own and no line comes near the line
        // bound. Sizes under 6 would wrap the unsigned subtraction.
        text += std::string(bytes - text.size() - 6, '#') + "\nclose";
        ASSERT_EQ(text.size(), bytes);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    };
    write(kMaxScriptBytes);
    ASSERT_TRUE(LoadScript(path, &script, &error)) << error;
    // The one command is the file's last line, so finding it shows that the file was read to its
    // end.
    EXPECT_EQ(script.commands.size(), 1u);
    write(kMaxScriptBytes + 1);
    EXPECT_FALSE(LoadScript(path, &script, &error));
    EXPECT_EQ(error, "script '" + path + "' is larger than 1 MB");
    std::remove(path.c_str());

    // Starts at a value that is neither result below, so the 0 shows that LoadScript has set it.
    int os_error = -1;
    // The device reports no useful size beforehand, so the bound has to hold for the bytes as they
    // are read. They are NUL bytes, yet the error is the size and not the NUL.
    EXPECT_FALSE(LoadScript("/dev/zero", &script, &error, &os_error));
    EXPECT_EQ(error, "script '/dev/zero' is larger than 1 MB");
    // Being too large is no failure of the system, so there is no error number; a missing file
    // gives ENOENT below.
    EXPECT_EQ(os_error, 0);
    EXPECT_FALSE(LoadScript("/nonexistent/script", &script, &error, &os_error));
    EXPECT_EQ(os_error, ENOENT);
}

}  // namespace
