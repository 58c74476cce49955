// Every size, angle and colour the artwork generator draws with.  The
// pictures are computed from these numbers alone, so this is the one place
// to change the look of the meters.
#pragma once

#include <array>
#include <cstdint>

namespace artgen {

struct Rgb {
    uint8_t r, g, b;
    constexpr bool operator==(const Rgb &) const = default;
};

// ---------------------------------------------------------------------------
// The arc meter (fold00 ... fold13) and the needle dial (sting00).
//
// Coordinates are pixel centres: pixel (x, y) sits at (x, y), y growing
// downward.  The arc is centred on the middle of the bottom row.  Angles are
// in degrees from the +x axis, counter-clockwise with y pointing up.
//
// The radii and the segment width are tuned so that, sampled at pixel
// centres, the arc covers exactly x 12..187 and y 1..63:
//   - outer radius 99 keeps row 0 out (its nearest centre is 99.001 away)
//     and row 1 in;
//   - the lowest segment edges at 153.5 and 26.5 degrees keep column 11 (and
//     188) out at the outer radius;
//   - inner radius 78 keeps row 64 out at those edges while row 63 is in.
inline constexpr int kMeterWidth = 200;
inline constexpr int kMeterHeight = 100;
inline constexpr double kArcCentreX = 99.5;
inline constexpr double kArcCentreY = 99.0;
inline constexpr double kInnerRadius = 78.0;
inline constexpr double kOuterRadius = 99.0;
inline constexpr int kSegments = 13;
inline constexpr double kFirstSegmentAngle = 150.0;  // lower left
inline constexpr double kSegmentPitch = 10.0;        // clockwise, centre to centre
inline constexpr double kSegmentSpan = 7.0;          // leaves a 3 degree gap

// Segments counted from the lower left, 1-based: 1..6 green, 7..10 yellow,
// 11..13 red.
inline constexpr int kLastGreenSegment = 6;
inline constexpr int kLastYellowSegment = 10;

// The dial's extras.  The needle itself is drawn by the program.
// A 2 x 2 black dot under each segment, centred on the pixel corner nearest
// this radius, and a grey half disc with a black rim on the bottom row.
inline constexpr double kTickDotRadius = 73.5;
inline constexpr double kPivotRadius = 6.0;
inline constexpr double kPivotRimWidth = 1.0;

// ---------------------------------------------------------------------------
// The bar blocks: a one pixel frame and a grid of single dots inside, dots at
// every even x and y from kBarDotFirst to the width/height minus two.
inline constexpr int kBarWidth = 34;
inline constexpr int kBarHeight = 20;
inline constexpr int kBarDotFirst = 2;
inline constexpr int kBarDotStep = 2;

// ---------------------------------------------------------------------------
// The icon: a white rounded screen with a blue wave across its top half and
// below it a little meter: a green, yellow and red band with a needle.
// Coordinates are those of the 32-pixel picture (pixel centres); the icon
// theme's larger pictures are drawn from the same shapes, scaled.
inline constexpr int kIconSize = 32;
inline constexpr int kIconPanelLeft = 1;     // panel spans these pixels, inclusive
inline constexpr int kIconPanelTop = 2;
inline constexpr int kIconPanelRight = 30;
inline constexpr int kIconPanelBottom = 29;
inline constexpr double kIconPanelCornerRadius = 4.0;
// The panel's grey rim: at 32 pixels the panel's outermost pixels; drawn
// larger, this wide a band inside its edge.
inline constexpr double kIconRimWidth = 1.0;
inline constexpr double kIconWaveLeft = 4.0;
inline constexpr double kIconWaveRight = 27.0;
inline constexpr double kIconWaveMidY = 8.5;
inline constexpr double kIconWaveAmplitude = 3.5;
inline constexpr double kIconWaveCycles = 1.5;
inline constexpr double kIconWaveHalfWidth = 0.75;
inline constexpr double kIconArcCentreX = 15.5;
inline constexpr double kIconArcCentreY = 28.0;
inline constexpr double kIconInnerRadius = 9.0;
inline constexpr double kIconOuterRadius = 12.5;
inline constexpr double kIconArcFrom = 20.0;        // degrees, right end
inline constexpr double kIconArcTo = 160.0;         // left end
inline constexpr double kIconYellowFrom = 60.0;     // red below, yellow up to
inline constexpr double kIconGreenFrom = 95.0;      // green above
inline constexpr double kIconNeedleAngle = 64.0;
inline constexpr double kIconNeedleLength = 8.5;   // stops short of the band
inline constexpr double kIconNeedleHalfWidth = 1.0;  // two pixels a row
inline constexpr double kIconPivotRadius = 1.6;

// ---------------------------------------------------------------------------
// Colours.
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kGrey{128, 128, 128};
inline constexpr Rgb kBlue{0, 0, 255};
inline constexpr Rgb kGreenLit{0, 255, 0};
inline constexpr Rgb kYellowLit{255, 255, 0};
inline constexpr Rgb kRedLit{255, 0, 0};
inline constexpr Rgb kGreenDark{0, 128, 0};
inline constexpr Rgb kYellowDark{128, 128, 0};
inline constexpr Rgb kRedDark{128, 0, 0};
inline constexpr Rgb kBarGreen{0, 255, 0};
inline constexpr Rgb kBarGold{239, 206, 16};
inline constexpr Rgb kBarRed{255, 0, 0};

// The usual sixteen-colour table, used by the meters, the dial and the icon.
inline constexpr std::array<Rgb, 16> kStandardPalette{{
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},
    {0, 0, 128},     {128, 0, 128},   {0, 128, 128},   {192, 192, 192},
    {128, 128, 128}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
    {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
}};

}  // namespace artgen
