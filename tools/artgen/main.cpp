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
#include "indexed_image.h"

namespace artgen {
namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

// Position of a pixel centre relative to a centre point, y pointing up.
struct Offset {
    double dx, dy;
    double radius_squared() const { return dx * dx + dy * dy; }
    double degrees() const { return std::atan2(dy, dx) / kRadiansPerDegree; }
};

Offset OffsetOf(int x, int y, double cx, double cy) { return {x - cx, cy - y}; }

struct Sector {
    double inner, outer;   // radii
    double from, to;       // degrees, from < to
    bool contains(Offset p) const {
        const double r2 = p.radius_squared();
        if (r2 < inner * inner || r2 > outer * outer) return false;
        const double a = p.degrees();
        return a >= from && a <= to;
    }
};

// A needle steeper than 45 degrees from the origin, `length` long, drawn as
// an even stroke: in each row, the pixels whose centres are less than
// `half_width` across from it.
bool OnSteepNeedle(Offset p, double degrees, double length, double half_width) {
    const double a = degrees * kRadiansPerDegree;
    if (p.dy < 0 || p.dy > length * std::sin(a)) return false;
    return std::fabs(p.dx - p.dy / std::tan(a)) < half_width;
}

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

bool InIconPanel(int x, int y) {
    if (x < kIconPanelLeft || x > kIconPanelRight || y < kIconPanelTop || y > kIconPanelBottom) return false;
    // Round the corners: the pixel centre must lie inside the corner circle.
    const double r = kIconPanelCornerRadius;
    const double left = kIconPanelLeft - 0.5 + r, right = kIconPanelRight + 0.5 - r;
    const double top = kIconPanelTop - 0.5 + r, bottom = kIconPanelBottom + 0.5 - r;
    const double dx = x < left ? left - x : (x > right ? x - right : 0.0);
    const double dy = y < top ? top - y : (y > bottom ? y - bottom : 0.0);
    return dx * dx + dy * dy <= r * r;
}

double IconWaveY(double x) {
    const double phase = (x - kIconWaveLeft) / (kIconWaveRight - kIconWaveLeft) * kIconWaveCycles;
    return kIconWaveMidY - kIconWaveAmplitude * std::sin(2 * std::numbers::pi * phase);
}

bool OnIconWave(int x, int y) {
    constexpr int kSamples = 400;
    for (int i = 0; i <= kSamples; ++i) {
        const double sx = kIconWaveLeft + (kIconWaveRight - kIconWaveLeft) * i / kSamples;
        const double dx = x - sx, dy = y - IconWaveY(sx);
        if (dx * dx + dy * dy <= kIconWaveHalfWidth * kIconWaveHalfWidth) return true;
    }
    return false;
}

struct Icon {
    IndexedImage image;
    std::vector<bool> opaque;
};

Icon ProgramIcon() {
    Icon icon{IndexedImage(kIconSize, kIconSize, kStandardPalette, kBlack),
              std::vector<bool>(static_cast<size_t>(kIconSize * kIconSize), false)};
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            if (!InIconPanel(x, y)) continue;
            icon.opaque[static_cast<size_t>(y * kIconSize + x)] = true;
            const bool rim = !InIconPanel(x - 1, y) || !InIconPanel(x + 1, y) || !InIconPanel(x, y - 1) ||
                             !InIconPanel(x, y + 1);
            Rgb c = rim ? kGrey : kWhite;
            if (!rim) {
                const Offset p = OffsetOf(x, y, kIconArcCentreX, kIconArcCentreY);
                const Sector band{kIconInnerRadius, kIconOuterRadius, kIconArcFrom, kIconArcTo};
                if (band.contains(p)) {
                    const double a = p.degrees();
                    c = a >= kIconGreenFrom ? kGreenLit : (a >= kIconYellowFrom ? kYellowLit : kRedLit);
                }
                if (OnIconWave(x, y)) c = kBlue;
                if (OnSteepNeedle(p, kIconNeedleAngle, kIconNeedleLength, kIconNeedleHalfWidth) ||
                    p.radius_squared() <= kIconPivotRadius * kIconPivotRadius)
                    c = kBlack;
            }
            icon.image.set(x, y, c);
        }
    }
    return icon;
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
