// Names from outside (UTF-8) into the program's code page, Windows-1252.
#include "core/codepage.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "winmm/source.h"
#include "winmm/sources.h"

namespace {

using winshim::AnsiToUtf8;
using winshim::Utf8ToAnsi;

// One conversion: the UTF-8 input and the 1252 bytes expected from it. The label also becomes the
// test's name suffix, so it must be unique and hold only letters, digits or underscores.
struct Case {
    const char *label;
    std::string utf8;
    std::string ansi;
};
// GoogleTest finds this by argument-dependent lookup and prints the label for a parameter.
void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

class Codepage : public testing::TestWithParam<Case> {};

TEST_P(Codepage, Utf8ToAnsi) { EXPECT_EQ(Utf8ToAnsi(GetParam().utf8), GetParam().ansi); }

// "a\x80" and "b" are separate literals because a hex escape takes every hex digit that follows,
// and b is one.
INSTANTIATE_TEST_SUITE_P(
    Names, Codepage,
    testing::Values(Case{"Ascii", "Monitor of Built-in Audio", "Monitor of Built-in Audio"},
                    Case{"Latin1", "Monitor of Audio interne St\xC3\xA9r\xC3\xA9o", "Monitor of Audio interne St\xE9r\xE9o"},
                    Case{"Latin1Ends", "\xC2\xA0\xC3\xBF", "\xA0\xFF"},
                    // Characters 1252 puts where Latin-1 has its controls.
                    Case{"Euro", "\xE2\x82\xAC 5", "\x80 5"},
                    Case{"Quotes", "\xE2\x80\x9Cso\xE2\x80\x9D \xE2\x80\x94 \xC5\x93uvre",
                         "\x93so\x94 \x97 \x9Cuvre"},
                    Case{"Caron", "\xC5\xA0\xC5\xBD\xC5\xB8", "\x8A\x8E\x9F"},
                    // Characters it lacks: one '?' each, however long.
                    Case{"Cyrillic", "\xD0\x9C\xD0\xB8\xD0\xBA", "???"},
                    Case{"Cjk", "\xE9\x9F\xB3 1", "? 1"},
                    Case{"Emoji", "\xF0\x9F\x8E\xB5!", "?!"},
                    Case{"C1Control", "\xC2\x80", "?"},
                    // Bytes that are not UTF-8.
                    Case{"StrayContinuation", "a\x80" "b", "a?b"},
                    Case{"CutShort", "ab\xC3", "ab?"},
                    Case{"CutBeforeAscii", "\xE2\x82z", "?z"},
                    Case{"Overlong", "\xC0\xAF", "?"},
                    Case{"Surrogate", "\xED\xA0\x80", "?"},
                    Case{"Latin1Bytes", "s\xF6ng", "s?ng"},
                    Case{"Empty", "", ""}),
    [](const testing::TestParamInfo<Case> &i) { return i.param.label; });

TEST(Codepage, EveryDefinedCharacterOf1252GoesThereAndBack) {
    for (int b = 0x20; b < 0x100; ++b) {
        // 1252 assigns no character to 0x81, 0x8D, 0x8F, 0x90 and 0x9D; 0x7F is the DEL control.
        if (b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
        const std::string ansi(1, static_cast<char>(b));
        EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(ansi)), ansi) << std::hex << b;
    }
}

// A file's name reaches Device Information in the program's code page.
TEST(Codepage, AFileSourcesNameIsInTheProgramsCodePage) {
    // A writable array, since mkdtemp replaces the X's in place.
    char dir[] = "/tmp/korvane-names.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The name mixes an o-umlaut and an em dash, which 1252 has, with a Cyrillic letter it lacks.
    const std::string path = std::string(dir) + "/s\xC3\xB6ng (1) \xE2\x80\x94 \xD0\x96.wav";
    {
        // A second of 8-bit mono silence.
        std::ofstream out(path, std::ios::binary);
        // Writes the value's bytes in host order, which matches RIFF's little-endian fields on a
        // little-endian machine.
        auto u32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
        auto u16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
        // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the fmt chunk and 8
        // for the data header make 36, plus the samples.
        out.write("RIFF", 4), u32(36 + 11025), out.write("WAVEfmt ", 8), u32(16);
        // PCM, one channel, 11025 samples and 11025 bytes a second, 1 byte per frame, 8 bits.
        u16(1), u16(1), u32(11025), u32(11025), u16(1), u16(8);
        out.write("data", 4), u32(11025);
        out << std::string(11025, '\x80');
    }
    // The stream's scope has ended, so the file is flushed and closed before the source opens it.
    std::string error;
    std::unique_ptr<winshim::winmm::Source> source = winshim::winmm::MakeSource("file:" + path, &error);
    ASSERT_NE(source, nullptr) << error;
    EXPECT_EQ(source->Capabilities().name, "s\xF6ng (1) \x97 ?.wav");
    // The file goes first, because rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace
