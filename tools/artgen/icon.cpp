#include "icon.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "geometry.h"
#include "shapes.h"

namespace artgen {
namespace {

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

// ---------------------------------------------------------------------------
// The same shapes at any point (u, v) of the 32-pixel picture's coordinates.

// How far (u, v) lies inside the panel's rounded rectangle; negative outside.
double InsidePanel(double u, double v) {
    const double r = kIconPanelCornerRadius;
    const double cx = (kIconPanelLeft + kIconPanelRight) / 2.0, cy = (kIconPanelTop + kIconPanelBottom) / 2.0;
    const double half_w = (kIconPanelRight - kIconPanelLeft + 1) / 2.0,
                 half_h = (kIconPanelBottom - kIconPanelTop + 1) / 2.0;
    const double qx = std::fabs(u - cx) - (half_w - r), qy = std::fabs(v - cy) - (half_h - r);
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
    return -outside;
}

// Within the wave's half width of its curve.  The curve rises and falls by
// less than its half width over a step of the samples, so only the samples
// whose x lies within the half width can be near enough.
bool NearIconWave(double u, double v) {
    constexpr int kSamples = 2000;
    const double step = (kIconWaveRight - kIconWaveLeft) / kSamples;
    const int first = std::max(0, static_cast<int>(std::floor((u - kIconWaveHalfWidth - kIconWaveLeft) / step)));
    const int last = std::min(kSamples, static_cast<int>(std::ceil((u + kIconWaveHalfWidth - kIconWaveLeft) / step)));
    for (int i = first; i <= last; ++i) {
        const double sx = kIconWaveLeft + step * i;
        const double dx = u - sx, dy = v - IconWaveY(sx);
        if (dx * dx + dy * dy <= kIconWaveHalfWidth * kIconWaveHalfWidth) return true;
    }
    return false;
}

// The colour at (u, v), or false where the icon is transparent.  Painted in
// the order of ProgramIcon: the rim; else white, the band, the wave, the
// needle and its pivot.
bool IconColourAt(double u, double v, Rgb *c) {
    const double inside = InsidePanel(u, v);
    if (inside < 0) return false;
    if (inside < kIconRimWidth) {
        *c = kGrey;
        return true;
    }
    *c = kWhite;
    const Offset p = OffsetOf(u, v, kIconArcCentreX, kIconArcCentreY);
    const Sector band{kIconInnerRadius, kIconOuterRadius, kIconArcFrom, kIconArcTo};
    if (band.contains(p)) {
        const double a = p.degrees();
        *c = a >= kIconGreenFrom ? kGreenLit : (a >= kIconYellowFrom ? kYellowLit : kRedLit);
    }
    if (NearIconWave(u, v)) *c = kBlue;
    if (OnSteepNeedle(p, kIconNeedleAngle, kIconNeedleLength, kIconNeedleHalfWidth) ||
        p.radius_squared() <= kIconPivotRadius * kIconPivotRadius)
        *c = kBlack;
    return true;
}

}  // namespace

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

std::vector<uint8_t> SmoothIconRgba(int size) {
    // kGrid × kGrid samples a pixel, at the centres of its sub-squares.
    constexpr int kGrid = 6;
    const double units_per_pixel = static_cast<double>(kIconSize) / size;
    std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            int covered = 0;
            int r = 0, g = 0, b = 0;
            for (int sy = 0; sy < kGrid; ++sy) {
                for (int sx = 0; sx < kGrid; ++sx) {
                    // The 32-pixel picture's pixel (i, j) spans i - 0.5 to i + 0.5.
                    const double u = (x + (sx + 0.5) / kGrid) * units_per_pixel - 0.5;
                    const double v = (y + (sy + 0.5) / kGrid) * units_per_pixel - 0.5;
                    Rgb c;
                    if (!IconColourAt(u, v, &c)) continue;
                    ++covered;
                    r += c.r;
                    g += c.g;
                    b += c.b;
                }
            }
            uint8_t *out = &rgba[(static_cast<size_t>(y) * size + x) * 4];
            if (covered == 0) continue;  // transparent black
            out[0] = static_cast<uint8_t>((r + covered / 2) / covered);
            out[1] = static_cast<uint8_t>((g + covered / 2) / covered);
            out[2] = static_cast<uint8_t>((b + covered / 2) / covered);
            out[3] = static_cast<uint8_t>((255 * covered + kGrid * kGrid / 2) / (kGrid * kGrid));
        }
    }
    return rgba;
}

}  // namespace artgen
