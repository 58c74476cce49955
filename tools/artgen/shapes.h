// The shapes the artwork is drawn from, tested at a point: a pixel's centre
// for the 16-colour pictures, or the samples inside a pixel for the icon
// theme's larger ones.
#pragma once

#include <cmath>
#include <numbers>

namespace artgen {

inline constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

// Position of a point relative to a centre point, y pointing up.
struct Offset {
    double dx, dy;
    double radius_squared() const { return dx * dx + dy * dy; }
    double degrees() const { return std::atan2(dy, dx) / kRadiansPerDegree; }
};

// (x, y) in picture coordinates, y growing downward.
inline Offset OffsetOf(double x, double y, double cx, double cy) { return {x - cx, cy - y}; }

struct Sector {
    double inner, outer;  // radii
    double from, to;      // degrees, from < to
    bool contains(Offset p) const {
        const double r2 = p.radius_squared();
        if (r2 < inner * inner || r2 > outer * outer) return false;
        const double a = p.degrees();
        return a >= from && a <= to;
    }
};

// A needle steeper than 45 degrees from the origin, `length` long, drawn as
// an even stroke: in each row, the points less than `half_width` across
// from it.
inline bool OnSteepNeedle(Offset p, double degrees, double length, double half_width) {
    const double a = degrees * kRadiansPerDegree;
    if (p.dy < 0 || p.dy > length * std::sin(a)) return false;
    return std::fabs(p.dx - p.dy / std::tan(a)) < half_width;
}

}  // namespace artgen
