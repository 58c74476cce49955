// The render's colour conversion and the container OUT's ending names,
// checked against BT.709's own numbers, not against the converter; the
// encoder module's memory over a video's length.
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "backend/render/encoder.h"
#include "backend/render/module/yuv.h"

namespace {

using winshim::render::Container;

struct Colour {
    const char *name;
    uint32_t pixel;
    int y, u, v;  // BT.709, limited range
};

void PrintTo(const Colour &c, std::ostream *os) { *os << c.name; }

class Bt709 : public testing::TestWithParam<Colour> {};

TEST_P(Bt709, OnePixelIsItsColour) {
    const Colour &c = GetParam();
    uint8_t y, u, v;
    winshim::render::YuvOf(c.pixel, &y, &u, &v);
    EXPECT_NEAR(y, c.y, 0);
    EXPECT_NEAR(u, c.u, 1);
    EXPECT_NEAR(v, c.v, 1);
}

// Y = 16 + 219 (0.2126 R + 0.7152 G + 0.0722 B), U = 128 + 224 (B - Y) / 1.8556,
// V = 128 + 224 (R - Y) / 1.5748, with R, G, B in [0, 1].
INSTANTIATE_TEST_SUITE_P(Colours, Bt709,
                         testing::Values(Colour{"black", 0x000000, 16, 128, 128},
                                         Colour{"white", 0xFFFFFF, 235, 128, 128},
                                         Colour{"red", 0xFF0000, 63, 102, 240}, Colour{"green", 0x00FF00, 173, 42, 26},
                                         Colour{"blue", 0x0000FF, 32, 240, 118}),
                         [](const testing::TestParamInfo<Colour> &i) { return std::string(i.param.name); });

struct Picture {
    int w, h, scale;
    std::vector<uint8_t> y, u, v;
    winshim::render::Yuv420 planes;
    Picture(int width, int height, int n) : w(width), h(height), scale(n) {
        const int vw = winshim::render::VideoSize(w, n), vh = winshim::render::VideoSize(h, n);
        y.assign(static_cast<size_t>(vw * vh), 0);
        u.assign(static_cast<size_t>(vw * vh / 4), 0);
        v.assign(static_cast<size_t>(vw * vh / 4), 0);
        planes = {y.data(), u.data(), v.data(), vw, vw / 2, vw / 2};
    }
};

// A one-pixel red line down a white picture: at scale 2 (and 4) every
// chroma sample under it is red's and every other one white's, so the line
// keeps its colour; at scale 1 its chroma is shared with a white neighbour.
TEST(ToYuv420, OnePixelLineKeepsItsColourAtEvenScales) {
    const int w = 6, h = 4;
    std::vector<uint32_t> pixels(w * h, 0xFFFFFF);
    for (int y = 0; y < h; ++y) pixels[y * w + 3] = 0xFF0000;
    for (int n : {2, 4}) {
        Picture p(w, h, n);
        std::vector<uint32_t> scratch;
        winshim::render::ToYuv420(pixels.data(), w, w, h, n, p.planes, &scratch);
        const int cw = w * n / 2;
        for (int cy = 0; cy < h * n / 2; ++cy) {
            for (int cx = 0; cx < cw; ++cx) {
                const bool on_line = cx * 2 / n == 3;
                EXPECT_EQ(p.v[cy * cw + cx], on_line ? 240 : 128) << "scale " << n << " at " << cx << "," << cy;
            }
        }
        for (int x = 0; x < w * n; ++x) EXPECT_EQ(p.y[x], x / n == 3 ? 63 : 235) << "scale " << n << " x " << x;
    }
    Picture p(w, h, 1);
    std::vector<uint32_t> scratch;
    winshim::render::ToYuv420(pixels.data(), w, w, h, 1, p.planes, &scratch);
    EXPECT_EQ(p.v[1], (240 + 128 + 1) / 2);  // columns 2 and 3 share a sample
    EXPECT_EQ(p.y[3], 63);
}

// Odd sizes at scale 1 and 3 are made even by repeating the last row and
// column, not left as whatever the planes held.
TEST(ToYuv420, OddSizesRepeatTheirEdge) {
    for (int n : {1, 3}) {
        const int w = 3, h = 3;
        std::vector<uint32_t> pixels(w * h, 0x000000);
        Picture p(w, h, n);
        std::vector<uint32_t> scratch;
        winshim::render::ToYuv420(pixels.data(), w, w, h, n, p.planes, &scratch);
        for (uint8_t y : p.y) EXPECT_EQ(y, 16) << "scale " << n;
        for (uint8_t u : p.u) EXPECT_EQ(u, 128) << "scale " << n;
    }
}

TEST(ContainerFor, FollowsTheEnding) {
    Container c;
    EXPECT_TRUE(winshim::render::ContainerFor("a/song.MP4", &c) && c == Container::Mp4);
    EXPECT_TRUE(winshim::render::ContainerFor("song.mkv", &c) && c == Container::Matroska);
    EXPECT_TRUE(winshim::render::ContainerFor("x.y/song.webm", &c) && c == Container::WebM);
    EXPECT_FALSE(winshim::render::ContainerFor("song.avi", &c));
    EXPECT_FALSE(winshim::render::ContainerFor("mp4", &c));
    EXPECT_FALSE(winshim::render::ContainerFor("dir.mp4/song", &c));
}

// The heap the encoder module holds while a video grows: measured on this
// thread (the container is written here; the encoders' own threads keep
// theirs in arenas of their own), between the video's 10th second and
// its 60th.  A container that keeps an index entry for every packet until
// the end grows by some 64 bytes a picture and a sound packet: 340 KB
// here.  Matroska's cues, an entry a key frame, grow by some 30 KB.
struct Length {
    const char *name;
    Container container;
    bool lossless;
};

void PrintTo(const Length &l, std::ostream *os) { *os << l.name; }

class HeapOverLength : public testing::TestWithParam<Length> {};

size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

TEST_P(HeapOverLength, StaysFlat) {
    std::string error;
    ASSERT_TRUE(winshim::render::LoadEncoderModule(KORVANE_RENDER_MODULE, &error)) << error;
    if (HeapInUse() == 0) GTEST_SKIP() << "this allocator does not say what is in use (a sanitizer)";
    char path[] = "/tmp/render_test_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    winshim::render::EncoderSettings s;
    s.container = GetParam().container;
    s.lossless = GetParam().lossless;
    s.width = 64;
    s.height = 48;
    s.scale = 1;
    s.fps = 60;
    s.audio_rate = 44100;
    s.channels = 2;
    auto encoder = winshim::render::Encoder::Open(fd, s, &error);
    ASSERT_TRUE(encoder) << error;
    std::vector<uint32_t> pixels(static_cast<size_t>(s.width * s.height));
    std::vector<float> sound(735 * 2);  // a picture's worth at 60 fps
    size_t early = 0;
    for (int n = 0; n < 60 * 60; ++n) {
        // A bar moving over the picture, and a tone.
        for (int i = 0; i < s.width * s.height; ++i) pixels[i] = (i + n) % s.width < 8 ? 0xFF2020 : 0x101010;
        for (size_t i = 0; i < sound.size(); ++i)
            sound[i] = 0.3f * std::sin(0.05f * static_cast<float>(n * 735 + i / 2));
        ASSERT_TRUE(encoder->AddPicture(pixels.data(), s.width, true)) << encoder->Error();
        ASSERT_TRUE(encoder->AddSound(sound.data(), 735)) << encoder->Error();
        if (n == 60 * 10) early = HeapInUse();
    }
    const size_t late = HeapInUse();
    EXPECT_LT(late, early + 128 * 1024) << "grew from " << early << " to " << late << " bytes";
    EXPECT_TRUE(encoder->Finish()) << encoder->Error();
    encoder.reset();
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Containers, HeapOverLength,
                         testing::Values(Length{"mp4", Container::Mp4, false},
                                         Length{"mkv", Container::Matroska, false},
                                         Length{"mkv_lossless", Container::Matroska, true},
                                         Length{"webm", Container::WebM, false}),
                         [](const testing::TestParamInfo<Length> &i) { return std::string(i.param.name); });

}  // namespace
