// Screenshots: the PNG writer against its reader, the bytes it writes, and
// the paths it cannot write.
#include <gtest/gtest.h>

#include <ostream>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backend/png.h"

using winshim::gdi::Surface;
using winshim::backend::ReadPng;
using winshim::backend::WritePng;

namespace {

// A fresh directory per test, removed with whatever is left in it.
class PngTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so the string must be writable and dir_ can be
        // set only after the call. If it fails, dir_ stays empty, opendir finds nothing and
        // TearDown removes nothing.
        std::string pattern = ::testing::TempDir() + "korvane_png_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern + "/";
    }
    void TearDown() override {
        // Goes one level deep only: remove takes files and empty directories, and rmdir needs the
        // directory empty by then.
        for (const std::string &name : Entries()) std::remove((dir_ + name).c_str());
        rmdir(dir_.c_str());
    }
    // Names come in readdir's order, unsorted, so a test expecting several entries would have to
    // sort them first. A directory that cannot be opened gives an empty list.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        if (DIR *d = opendir(dir_.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            closedir(d);
        }
        return names;
    }
    std::string dir_;
};

// A file that cannot be opened gives an empty vector, not a failure, so callers check for
// emptiness or a minimum size.
std::vector<unsigned char> Bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// PNG stores its integers high byte first: 00 00 01 2C gives 300. Widening before the shift keeps
// a first byte of 0x80 or more from overflowing int.
uint32_t Be32(const unsigned char *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Pixels that differ in every channel from their neighbours, and padding
// (and a stray top byte) that must never show in the picture.
struct Picture {
    std::vector<uint32_t> storage;
    // Points into storage, so a copied Picture would still refer to the original's pixels.
    Surface surface;
    Picture(int width, int height, int stride)
        : storage(static_cast<size_t>(std::max(stride, width)) * height, 0xA5C3E1F7u) {
        // Storage is sized by the larger of stride and width, so even the case with stride 3 and
        // width 4 gets 16 words. With 12, a last row starting at word 9 would run one word past
        // the end.
        surface = Surface{storage.data(), width, height, stride};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) surface.Row(y)[x] = Expected(x, y) | (x == 1 ? 0xFF000000u : 0);
        }
    }
    // The top byte is always zero, which is what ReadPng must return even for column 1, stored
    // with 0xFF there. Pixel (1, 0) has r = 37, g = 133 and b = 13, giving 0x25850D.
    static uint32_t Expected(int x, int y) {
        uint32_t r = (x * 37 + y * 11) & 0xff, g = (x * 5 + y * 71 + 128) & 0xff, b = ((x ^ y) * 13) & 0xff;
        return (r << 16) | (g << 8) | b;
    }
};

struct Size {
    int width, height, stride;
};

// GoogleTest finds this by argument lookup and uses it to show the parameter in its messages.
void PrintTo(const Size &c, std::ostream *os) { *os << c.width << "x" << c.height << ", stride " << c.stride; }

class PngRoundTrip : public PngTest, public ::testing::WithParamInterface<Size> {};

TEST_P(PngRoundTrip, ReadsBackThePixelsFromAnRgbFileWithOnlyTheEssentialChunks) {
    const Size s = GetParam();
    Picture picture(s.width, s.height, s.stride);
    const std::string path = dir_ + "shot.png";
    std::string error;
    ASSERT_TRUE(WritePng(path, picture.surface, &error)) << error;

    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(ReadPng(path, &pixels, &width, &height, &error)) << error;
    // Fatal, because the loop below indexes with these dimensions.
    ASSERT_EQ(width, s.width);
    ASSERT_EQ(height, s.height);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            // The pixels read back are packed: rows follow each other at width, whatever stride
            // was written.
            ASSERT_EQ(pixels[static_cast<size_t>(y) * width + x], Picture::Expected(x, y)) << x << "," << y;
        }
    }

    // Signature, then IHDR (8-bit RGB, not interlaced), IDATs and IEND only.
    const std::vector<unsigned char> bytes = Bytes(path);
    const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The least a file can hold: 8 bytes of signature, 25 of IHDR (13 of data) and 12 of an empty
    // IEND.
    ASSERT_GE(bytes.size(), 8u + 25u + 12u);
    ASSERT_TRUE(std::equal(kSignature, kSignature + 8, bytes.begin()));
    std::vector<std::string> chunks;
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, which is not
    // checked here.
    for (size_t at = 8; at + 12 <= bytes.size();) {
        uint32_t length = Be32(&bytes[at]);
        std::string type(bytes.begin() + at + 4, bytes.begin() + at + 8);
        // A run of IDATs counts as one entry, so the writer may split its data, but another chunk
        // between two IDATs would show up in the list.
        if (chunks.empty() || type != "IDAT" || chunks.back() != "IDAT") chunks.push_back(type);
        if (type == "IHDR") {
            ASSERT_EQ(length, 13u);
            EXPECT_EQ(Be32(&bytes[at + 8]), static_cast<uint32_t>(s.width));
            EXPECT_EQ(Be32(&bytes[at + 12]), static_cast<uint32_t>(s.height));
            EXPECT_EQ(bytes[at + 16], 8);   // bit depth
            EXPECT_EQ(bytes[at + 17], 2);   // colour type: RGB
            EXPECT_EQ(bytes[at + 20], 0);   // no interlace
        }
        // The length covers the data alone. IHDR at 8 with 13 bytes of data puts the next chunk at
        // 33.
        at += 12 + length;
        if (type == "IEND") {
            // Nothing may follow IEND.
            EXPECT_EQ(at, bytes.size());
        }
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(Entries(), std::vector<std::string>{"shot.png"});  // no temporary left behind
}

INSTANTIATE_TEST_SUITE_P(Sizes, PngRoundTrip,
                         ::testing::Values(Size{1, 1, 1}, Size{3, 2, 5}, Size{64, 48, 64}, Size{17, 9, 32},
                                           Size{1, 300, 7}, Size{640, 480, 641}));

TEST_F(PngTest, SamePixelsGiveTheSameBytesWhateverTheStride) {
    Picture tight(40, 30, 40), padded(40, 30, 57);
    std::string error;
    ASSERT_TRUE(WritePng(dir_ + "a.png", tight.surface, &error)) << error;
    ASSERT_TRUE(WritePng(dir_ + "b.png", tight.surface, &error)) << error;
    ASSERT_TRUE(WritePng(dir_ + "c.png", padded.surface, &error)) << error;
    const std::vector<unsigned char> a = Bytes(dir_ + "a.png");
    // Without this, three unreadable files would compare equal as empty vectors.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, Bytes(dir_ + "b.png"));
    EXPECT_EQ(a, Bytes(dir_ + "c.png"));
}

TEST_F(PngTest, ReplacesAnExistingFile) {
    // The larger picture goes first, so that the second write has to shrink the file.
    Picture small(2, 2, 2), large(30, 20, 30);
    std::string error;
    const std::string path = dir_ + "shot.png";
    ASSERT_TRUE(WritePng(path, large.surface, &error)) << error;
    ASSERT_TRUE(WritePng(path, small.surface, &error)) << error;
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(ReadPng(path, &pixels, &width, &height, &error)) << error;
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(Entries(), std::vector<std::string>{"shot.png"});
}

struct Unwritable {
    const char *name;
    const char *path;     // under the test's directory
    Size size;
    // What must follow the path in the message, word for word.
    const char *reason;
};

void PrintTo(const Unwritable &c, std::ostream *os) { *os << c.name; }

class PngUnwritable : public PngTest, public ::testing::WithParamInterface<Unwritable> {};

TEST_P(PngUnwritable, FailsWithOneLineNamingThePathAndLeavesNothing) {
    const Unwritable &c = GetParam();
    // Made for every case: it is the target of PathIsADirectory, and elsewhere shows that
    // Entries() sees what is there.
    ASSERT_EQ(mkdir((dir_ + "sub").c_str(), 0755), 0);
    Picture picture(c.size.width, c.size.height, c.size.stride);
    const std::string path = dir_ + c.path;
    std::string error;
    EXPECT_FALSE(WritePng(path, picture.surface, &error));
    EXPECT_EQ(error, "cannot write PNG '" + path + "': " + c.reason);
    EXPECT_EQ(Entries(), std::vector<std::string>{"sub"});
    rmdir((dir_ + "sub").c_str());
}

// The first two cases pair a valid picture with a bad path, the other three a usable path with a
// bad picture, so each has a single cause of failure. The names become part of the test names, so
// they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, PngUnwritable,
    ::testing::Values(Unwritable{"MissingDirectory", "none/shot.png", {4, 4, 4}, "No such file or directory"},
                      Unwritable{"PathIsADirectory", "sub", {4, 4, 4}, "Is a directory"},
                      Unwritable{"ZeroWidth", "shot.png", {0, 4, 4}, "empty picture (0x4)"},
                      Unwritable{"ZeroHeight", "shot.png", {4, 0, 4}, "empty picture (4x0)"},
                      Unwritable{"StrideBelowWidth", "shot.png", {4, 4, 3}, "row stride smaller than the width"}),
    [](const ::testing::TestParamInfo<Unwritable> &info) { return std::string(info.param.name); });

TEST_F(PngTest, ReadingNamesAMissingOrDamagedFile) {
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    std::string error;
    EXPECT_FALSE(ReadPng(dir_ + "none.png", &pixels, &width, &height, &error));
    // rfind from position 0 tests for a prefix only, leaving the reason after it open.
    EXPECT_EQ(error.rfind("cannot read PNG '" + dir_ + "none.png': ", 0), 0u) << error;

    {
        // The block closes the stream, so the text is flushed to disk before ReadPng opens the
        // file.
        std::ofstream out(dir_ + "junk.png", std::ios::binary);
        out << "not a picture at all";
    }
    EXPECT_FALSE(ReadPng(dir_ + "junk.png", &pixels, &width, &height, &error));
    EXPECT_EQ(error.rfind("cannot read PNG '" + dir_ + "junk.png': ", 0), 0u) << error;
}

}  // namespace
