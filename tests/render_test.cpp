// The render's colour conversion and the container OUT's ending names,
// checked against BT.709's own numbers, not against the converter; the
// encoder module's memory over a video's length; an MP4 written in
// fragments made whole, checked against the fragments made by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "backend/render/encoder.h"
#include "backend/render/module/mp4_index.h"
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

// ---- an MP4 in fragments made whole

std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string Be64(uint64_t v) { return Be32(static_cast<uint32_t>(v >> 32)) + Be32(static_cast<uint32_t>(v)); }
uint32_t Read32(const std::string &s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
}
uint64_t Read64(const std::string &s, size_t at) {
    return static_cast<uint64_t>(Read32(s, at)) << 32 | Read32(s, at + 4);
}
std::string Box(const char *type, const std::string &payload) {
    return Be32(static_cast<uint32_t>(8 + payload.size())) + type + payload;
}
std::string Full(const char *type, uint32_t version_flags, const std::string &payload) {
    return Box(type, Be32(version_flags) + payload);
}

// A box's children by type (the first of each), from its payload.
std::map<std::string, std::string> Children(const std::string &payload) {
    std::map<std::string, std::string> out;
    for (size_t at = 0; at + 8 <= payload.size();) {
        const uint32_t size = Read32(payload, at);
        if (size < 8 || at + size > payload.size()) break;
        out.emplace(payload.substr(at + 4, 4), payload.substr(at + 8, size - 8));
        at += size;
    }
    return out;
}

// A sample table's values: what follows its version, flags and count
// (`skip` 12 for stsz, whose common size comes first), each `width` bytes.
std::vector<uint64_t> Entries(const std::string &table, size_t skip = 8, size_t width = 4) {
    std::vector<uint64_t> out;
    for (size_t at = skip; at + width <= table.size(); at += width) {
        out.push_back(width == 8 ? Read64(table, at) : Read32(table, at));
    }
    return out;
}

struct Fragmented {
    const char *name;
    uint64_t gap;         // bytes of free space before the fragments (sparse)
    bool leaves_gap;      // the second fragment's decode time skips ahead
    bool reordered;       // the pictures decoded before they are shown
    uint64_t sound_from;  // the sound's first fragment's decode time
};

void PrintTo(const Fragmented &f, std::ostream *os) { *os << f.name; }

class IndexFragments : public testing::TestWithParam<Fragmented> {};

// Two tracks as the muxer writes them: a video at 15360 a second, 512 a
// picture, a key frame and two more, then a key frame and one more; AAC at
// 44100, its 1024 samples of priming skipped by the edit list.  The video
// says its base offset and its flags by default; the sound counts from
// its moof and gives each packet's duration.  Reordered, the pictures are
// shown 0 2 1 | 3 4, all 512 late (the edit list's start); the last shown
// ends where it did.  A sound whose fragments begin later in its media's
// time has its edit list's start moved by as much: the same index.
TEST_P(IndexFragments, MakesOneIndexOfThem) {
    const Fragmented &c = GetParam();
    const std::vector<std::vector<uint32_t>> video = {{100, 20, 30}, {110, 25}};
    const std::vector<std::vector<uint32_t>> sound = {{7, 8}, {9, 6}};
    const std::vector<std::vector<uint32_t>> durations = {{1024, 1024}, {1024, 100}};
    const std::vector<std::vector<uint32_t>> shown_after = {{512, 1024, 0}, {512, 512}};

    const std::string matrix = Be32(0x10000) + Be32(0) + Be32(0) + Be32(0) + Be32(0x10000) + Be32(0) + Be32(0) +
                               Be32(0) + Be32(0x40000000);
    const auto trak = [&](uint32_t id, uint32_t timescale, const char *handler, const char *entry, int64_t start) {
        const std::string tkhd = Full("tkhd", 3,
                                      Be32(0) + Be32(0) + Be32(id) + Be32(0) + Be32(0) + std::string(8, 0) +
                                          std::string(8, 0) + matrix + Be32(0) + Be32(0));
        const std::string elst =
            Box("edts", Full("elst", 0, Be32(1) + Be32(0) + Be32(static_cast<uint32_t>(start)) + Be32(0x10000)));
        const std::string mdhd = Full("mdhd", 0, Be32(0) + Be32(0) + Be32(timescale) + Be32(0) + Be32(0x55c40000));
        const std::string hdlr = Full("hdlr", 0, Be32(0) + handler + std::string(12, 0) + "x" + std::string(1, 0));
        const std::string stsd = Full("stsd", 0, Be32(1) + Box(entry, std::string(8, 0)));
        const std::string stbl = Box("stbl", stsd + Full("stts", 0, Be32(0)) + Full("stsc", 0, Be32(0)) +
                                                 Full("stsz", 0, Be32(0) + Be32(0)) + Full("stco", 0, Be32(0)));
        return Box("trak", tkhd + elst + Box("mdia", mdhd + hdlr + Box("minf", stbl)));
    };
    const std::string mvhd = Full("mvhd", 0,
                                  Be32(0) + Be32(0) + Be32(1000) + Be32(0) + Be32(0x10000) + Be32(0x01000000) +
                                      std::string(8, 0) + matrix + std::string(24, 0) + Be32(3));
    // trex: track, description 1, default duration, size, flags (non-sync
    // for the video, sync for the sound).
    const std::string mvex = Box("mvex", Full("trex", 0, Be32(1) + Be32(1) + Be32(512) + Be32(0) + Be32(0x00010000)) +
                                             Full("trex", 0, Be32(2) + Be32(1) + Be32(0) + Be32(0) + Be32(0)));
    const std::string head = Box("ftyp", std::string("isom") + Be32(0x200) + "isomiso6mp41") +
                             Box("moov", mvhd + trak(1, 15360, "vide", "avc1", c.reordered ? 512 : 0) +
                                             trak(2, 44100, "soun", "mp4a", 1024 + c.sound_from) + mvex);

    char path[] = "/tmp/render_test_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    std::string file = head;
    if (c.gap) file += Be32(1) + "free" + Be64(c.gap);  // the rest of it is a hole
    uint64_t at = c.gap ? head.size() + c.gap : head.size();
    ASSERT_EQ(::pwrite(fd, file.data(), file.size(), 0), static_cast<ssize_t>(file.size()));
    std::vector<uint64_t> video_chunks, sound_chunks;
    uint64_t video_time = 0, sound_time = c.sound_from;
    for (size_t f = 0; f < 2; ++f) {
        uint32_t video_bytes = 0;
        for (uint32_t v : video[f]) video_bytes += v;
        const auto moof = [&](uint32_t moof_size) {
            std::string vrun = Be32(static_cast<uint32_t>(video[f].size())) + Be32(moof_size + 8) + Be32(0);
            for (size_t i = 0; i < video[f].size(); ++i) {
                vrun += Be32(video[f][i]) + (c.reordered ? Be32(shown_after[f][i]) : "");
            }
            std::string srun = Be32(static_cast<uint32_t>(sound[f].size())) + Be32(moof_size + 8 + video_bytes);
            for (size_t i = 0; i < sound[f].size(); ++i) srun += Be32(durations[f][i]) + Be32(sound[f][i]);
            const uint64_t skip = c.leaves_gap && f == 1 ? 512 : 0;
            return Box("moof", Full("mfhd", 0, Be32(static_cast<uint32_t>(f + 1))) +
                                   Box("traf", Full("tfhd", 0x000001, Be32(1) + Be64(at)) +
                                                   Full("tfdt", 0x01000000, Be64(video_time + skip)) +
                                                   Full("trun", c.reordered ? 0x000a05 : 0x000205, vrun)) +
                                   Box("traf", Full("tfhd", 0x020000, Be32(2)) +
                                                   Full("tfdt", 0, Be32(static_cast<uint32_t>(sound_time))) +
                                                   Full("trun", 0x000301, srun)));
        };
        const std::string header = moof(static_cast<uint32_t>(moof(0).size()));
        std::string data;
        for (uint32_t v : video[f]) data += std::string(v, 'v');
        for (uint32_t v : sound[f]) data += std::string(v, 's');
        const std::string fragment = header + Box("mdat", data);
        video_chunks.push_back(at + header.size() + 8);
        sound_chunks.push_back(at + header.size() + 8 + video_bytes);
        ASSERT_EQ(::pwrite(fd, fragment.data(), fragment.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(fragment.size()));
        at += fragment.size();
        video_time += 512 * video[f].size();
        for (uint32_t d : durations[f]) sound_time += d;
    }
    const std::string mfra = Box("mfra", Full("mfro", 0, Be32(16)));
    ASSERT_EQ(::pwrite(fd, mfra.data(), mfra.size(), static_cast<off_t>(at)), static_cast<ssize_t>(mfra.size()));

    std::string error;
    const bool made = winshim::render::IndexFragments(fd, &error);
    if (c.leaves_gap) {
        EXPECT_FALSE(made);
        EXPECT_NE(error.find("gap"), std::string::npos) << error;
        ::close(fd);
        return;
    }
    ASSERT_TRUE(made) << error;

    // The file: what was before the mfra, the fragments' headers and the
    // old moov free, and one moov where the mfra was.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ASSERT_GT(size, static_cast<off_t>(at));
    std::string moov(static_cast<size_t>(size - static_cast<off_t>(at)), '\0');
    ASSERT_EQ(::pread(fd, moov.data(), moov.size(), static_cast<off_t>(at)), static_cast<ssize_t>(moov.size()));
    ASSERT_EQ(moov.substr(4, 4), "moov");
    ASSERT_EQ(Read32(moov, 0), moov.size());
    std::vector<std::string> kinds;
    for (uint64_t p = 0; p < static_cast<uint64_t>(size);) {
        char box[16];
        ASSERT_EQ(::pread(fd, box, 16, static_cast<off_t>(p)), 16);
        const std::string b(box, 16);
        kinds.push_back(b.substr(4, 4));
        p += Read32(b, 0) == 1 ? Read64(b, 8) : Read32(b, 0);
    }
    const std::vector<std::string> boxes =
        c.gap ? std::vector<std::string>{"ftyp", "free", "free", "free", "mdat", "free", "mdat", "moov"}
              : std::vector<std::string>{"ftyp", "free", "free", "mdat", "free", "mdat", "moov"};
    EXPECT_EQ(kinds, boxes);
    // The ftyp as a file written whole has it: no brand of fragments.
    std::string ftyp(24, '\0');
    ASSERT_EQ(::pread(fd, ftyp.data(), ftyp.size(), 0), 24);
    EXPECT_EQ(ftyp, Be32(24) + "ftypisom" + Be32(0x200) + "isommp41");
    ::close(fd);

    // The index.
    const auto top = Children(moov.substr(8));
    ASSERT_TRUE(top.count("mvhd") && top.count("trak")) << "no mvhd or trak";
    EXPECT_FALSE(top.count("mvex")) << "the fragments' defaults are still there";
    EXPECT_EQ(Read32(top.at("mvhd"), 16), 167u) << "the movie's length: the video's 2560 / 15360 s, in ms, up";
    std::vector<std::string> traks;
    const std::string body = moov.substr(8);
    for (size_t p = 0; p + 8 <= body.size(); p += Read32(body, p)) {
        if (body.substr(p + 4, 4) == "trak") traks.push_back(body.substr(p + 8, Read32(body, p) - 8));
    }
    ASSERT_EQ(traks.size(), 2u);
    const bool wide = c.gap > UINT32_MAX;
    const char *offsets = wide ? "co64" : "stco";
    struct Want {
        uint64_t media, presented;
        int64_t start;
        std::vector<uint64_t> stts, stsc, stsz, chunks, stss, ctts;
    };
    const Want want[2] = {
        {2560,
         167,
         c.reordered ? 512 : 0,
         {5, 512},
         {1, 3, 1, 2, 2, 1},
         {100, 20, 30, 110, 25},
         video_chunks,
         {1, 4},
         c.reordered ? std::vector<uint64_t>{1, 512, 1, 1024, 1, 0, 2, 512} : std::vector<uint64_t>{}},
        // The sound from 1024 on: 2148 / 44100 s, in ms, up.
        {3172, 49, 1024, {3, 1024, 1, 100}, {1, 2, 1}, {7, 8, 9, 6}, sound_chunks, {}, {}},
    };
    for (size_t t = 0; t < 2; ++t) {
        SCOPED_TRACE(t == 0 ? "video" : "sound");
        const auto parts = Children(traks[t]);
        EXPECT_EQ(Read32(parts.at("tkhd"), 20), want[t].presented);
        const std::string elst = Children(parts.at("edts")).at("elst");
        EXPECT_EQ(Read32(elst, 4), 1u);
        EXPECT_EQ(Read32(elst, 8), want[t].presented);
        EXPECT_EQ(static_cast<int64_t>(Read32(elst, 12)), want[t].start);
        const auto mdia = Children(parts.at("mdia"));
        EXPECT_EQ(Read32(mdia.at("mdhd"), 16), want[t].media);
        const auto stbl = Children(Children(mdia.at("minf")).at("stbl"));
        EXPECT_EQ(Entries(stbl.at("stts")), want[t].stts);
        EXPECT_EQ(Entries(stbl.at("stsc")), want[t].stsc);
        EXPECT_EQ(Entries(stbl.at("stsz"), 12), want[t].stsz);
        ASSERT_TRUE(stbl.count(offsets)) << "no " << offsets;
        EXPECT_EQ(Entries(stbl.at(offsets), 8, wide ? 8 : 4), want[t].chunks);
        if (want[t].ctts.empty()) {
            EXPECT_FALSE(stbl.count("ctts")) << "every sample is shown as it is decoded";
        } else {
            EXPECT_EQ(stbl.count("ctts") ? Entries(stbl.at("ctts")) : std::vector<uint64_t>{}, want[t].ctts);
        }
        if (want[t].stss.empty()) {
            EXPECT_FALSE(stbl.count("stss")) << "every packet of sound is a sync sample";
            EXPECT_TRUE(stbl.count("sgpd") && stbl.count("sbgp")) << "AAC's roll of -1 is missing";
        } else {
            EXPECT_EQ(Entries(stbl.at("stss")), want[t].stss);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, IndexFragments,
                         testing::Values(Fragmented{"small", 0, false, false, 0},
                                         Fragmented{"beyond_4_GB", 5ull << 30, false, false, 0},
                                         Fragmented{"reordered", 0, false, true, 0},
                                         Fragmented{"sound_from_later", 0, false, false, 2048},
                                         Fragmented{"gap_in_time", 0, true, false, 0}),
                         [](const testing::TestParamInfo<Fragmented> &i) { return std::string(i.param.name); });

}  // namespace
