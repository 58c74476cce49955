// korvane-artgen OUTDIR
//
// Draws the program's bitmaps and icon from the numbers in geometry.h and
// writes them into OUTDIR.  The output depends on nothing but those numbers,
// so every run writes the same bytes; the checked-in res/ files are this
// program's output and a test keeps them that way.

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry.h"
#include "icon.h"
#include "indexed_image.h"
#include "shapes.h"

namespace artgen {
namespace {

// Segment n (1-based, from the lower left) of the big meter.
double SegmentCentre(int n) { return kFirstSegmentAngle - kSegmentPitch * (n - 1); }

Sector MeterSegment(int n) {
    const double centre = SegmentCentre(n);
    return {kInnerRadius, kOuterRadius, centre - kSegmentSpan / 2, centre + kSegmentSpan / 2};
}

Rgb SegmentColour(int n, bool lit) {
    if (n <= kLastGreenSegment) return lit ? kGreenLit : kGreenDark;
    if (n <= kLastYellowSegment) return lit ? kYellowLit : kYellowDark;
    return lit ? kRedLit : kRedDark;
}

// The thirteen segments with the first `lit` of them lit, on white.
IndexedImage ArcMeter(int lit) {
    IndexedImage image(kMeterWidth, kMeterHeight, kStandardPalette, kWhite);
    for (int n = 1; n <= kSegments; ++n) {
        const Sector sector = MeterSegment(n);
        const Rgb colour = SegmentColour(n, n <= lit);
        for (int y = 0; y < kMeterHeight; ++y)
            for (int x = 0; x < kMeterWidth; ++x)
                if (sector.contains(OffsetOf(x, y, kArcCentreX, kArcCentreY))) image.set(x, y, colour);
    }
    return image;
}

// The fully lit arc as a dial: a black dot under the middle of each segment
// and a grey pivot cap with a black rim where the needle turns.
IndexedImage NeedleDial() {
    IndexedImage image = ArcMeter(kSegments);
    for (int y = 0; y < kMeterHeight; ++y) {
        for (int x = 0; x < kMeterWidth; ++x) {
            const Offset p = OffsetOf(x, y, kArcCentreX, kArcCentreY);
            for (int n = 1; n <= kSegments; ++n) {
                // Seen from the pivot, pixel corners sit at whole dx and at
                // half-integer dy.
                const double a = SegmentCentre(n) * kRadiansPerDegree;
                const double corner_x = std::round(kTickDotRadius * std::cos(a));
                const double corner_y = std::round(kTickDotRadius * std::sin(a) - 0.5) + 0.5;
                if (std::fabs(p.dx - corner_x) < 1.0 && std::fabs(p.dy - corner_y) < 1.0) image.set(x, y, kBlack);
            }
            const double r2 = p.radius_squared();
            if (r2 <= kPivotRadius * kPivotRadius) {
                const double rim = kPivotRadius - kPivotRimWidth;
                image.set(x, y, r2 > rim * rim ? kBlack : kGrey);
            }
        }
    }
    return image;
}

IndexedImage BarBlock(Rgb colour) {
    Palette palette{};  // all black
    palette[1] = colour;
    IndexedImage image(kBarWidth, kBarHeight, palette, kBlack);
    for (int y = 0; y < kBarHeight; ++y) {
        for (int x = 0; x < kBarWidth; ++x) {
            const bool frame = x == 0 || y == 0 || x == kBarWidth - 1 || y == kBarHeight - 1;
            const bool dot = x >= kBarDotFirst && x <= kBarWidth - 2 && (x - kBarDotFirst) % kBarDotStep == 0 &&
                             y >= kBarDotFirst && y <= kBarHeight - 2 && (y - kBarDotFirst) % kBarDotStep == 0;
            if (frame || dot) image.set(x, y, colour);
        }
    }
    return image;
}

void WriteFile(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WriteAll(const std::filesystem::path &dir) {
    std::filesystem::create_directories(dir);
    for (int lit = 0; lit <= kSegments; ++lit) {
        char name[24];  // room for any int, as the compiler counts
        std::snprintf(name, sizeof name, "fold%02d.bmp", lit);
        WriteFile(dir / name, EncodeBmp(ArcMeter(lit)));
    }
    WriteFile(dir / "sting00.bmp", EncodeBmp(NeedleDial()));
    WriteFile(dir / "bar00.bmp", EncodeBmp(BarBlock(kBarGreen)));
    WriteFile(dir / "bar01.bmp", EncodeBmp(BarBlock(kBarGold)));
    WriteFile(dir / "bar02.bmp", EncodeBmp(BarBlock(kBarRed)));
    const Icon icon = ProgramIcon();
    WriteFile(dir / "korvane.ico", EncodeIco(icon.image, icon.opaque));
}

}  // namespace
}  // namespace artgen

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvane-artgen OUTDIR\n");
        return 2;
    }
    try {
        artgen::WriteAll(argv[1]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "korvane-artgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
