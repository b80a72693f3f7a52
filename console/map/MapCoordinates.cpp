/*
 * Turns a received WGS-84 position into the datum a map family draws in. displayPosition picks the
 * chain for each family: the GCJ-02 offset alone, no change, the offset only inside the mainland
 * rectangles for Bing, or the offset followed by the BD-09 shift for Baidu. wgs84ToGcj02 builds
 * its shift from two polynomial-and-sine series evaluated around a fixed origin, then scales them
 * by ellipsoid radii at the point's latitude.
 */
#include "map/MapCoordinates.h"

#include <cmath>
#include <numbers>

namespace vantrel {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kXPi = kPi * 3000.0 / 180.0;
constexpr double kA = 6378245.0;
constexpr double kEe = 0.00669342162296594323;

// Unscaled latitude shift; x and y are the offsets from longitude 105 and latitude 35 that
// wgs84ToGcj02 passes, and abs keeps the square root defined west of 105.
double offsetLat(double x, double y) {
    double d =
        -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::abs(x));
    d += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
    d += (20.0 * std::sin(y * kPi) + 40.0 * std::sin(y / 3.0 * kPi)) * 2.0 / 3.0;
    d += (160.0 * std::sin(y / 12.0 * kPi) + 320.0 * std::sin(y * kPi / 30.0)) * 2.0 / 3.0;
    return d;
}

// Same shape as offsetLat, but the polynomial and the last two sine pairs run on x instead of y.
double offsetLng(double x, double y) {
    double d = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::abs(x));
    d += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
    d += (20.0 * std::sin(x * kPi) + 40.0 * std::sin(x / 3.0 * kPi)) * 2.0 / 3.0;
    d += (150.0 * std::sin(x / 12.0 * kPi) + 300.0 * std::sin(x / 30.0 * kPi)) * 2.0 / 3.0;
    return d;
}

// north, west, south, east
struct Rect {
    double north, west, south, east;
    bool contains(GeoPoint p) const {
        return p.lat <= north && p.lat >= south && p.lng >= west && p.lng <= east;
    }
};

// A point must lie in at least one of these and in none of kExclusions; contains compares
// inclusively, so a point on the edge of an exclusion rectangle is excluded.
constexpr Rect kInclusions[] = {
    {49.2204, 79.4462, 42.8899, 96.33},        {54.1415, 109.6872, 39.3742, 135.0002},
    {42.8899, 73.1246, 29.5297, 124.143255},   {29.5297, 82.9684, 26.7186, 97.0352},
    {29.5297, 97.0253, 20.414096, 124.367395}, {20.414096, 107.975793, 17.871542, 111.744104},
};

constexpr Rect kExclusions[] = {
    {25.398623, 119.921265, 21.785006, 122.497559}, {22.284, 101.8652, 20.0988, 106.665},
    {21.5422, 106.4525, 20.4878, 108.051},          {55.8175, 109.0323, 50.3257, 119.127},
    {55.8175, 127.4568, 49.5574, 137.0227},         {44.8922, 131.2662, 42.5692, 137.0227},
};

} // namespace

// Strict comparisons, so a point exactly on one of these limits counts as inside and gets the
// offset.
bool outsideChina(GeoPoint p) {
    return p.lng < 72.004 || p.lng > 137.8347 || p.lat < 0.8293 || p.lat > 55.8271;
}

GeoPoint wgs84ToGcj02(GeoPoint p) {
    if (outsideChina(p)) {
        return p;
    }
    // The series run relative to longitude 105, latitude 35; a point at (116, 40) gives x = 11 and
    // y = 5.
    const double x = p.lng - 105.0;
    const double y = p.lat - 35.0;
    const double dLat = offsetLat(x, y);
    const double dLng = offsetLng(x, y);
    // The shifts become degrees through the radius along the meridian, kA(1-kEe)/m^1.5, and the
    // radius of the parallel, kA·cos/sqrt(m), so a given shift moves longitude further at higher
    // latitudes.
    const double rad = p.lat / 180.0 * kPi;
    const double m = 1.0 - kEe * std::sin(rad) * std::sin(rad);
    const double s = std::sqrt(m);
    GeoPoint out;
    out.lat = p.lat + (dLat * 180.0) / ((kA * (1.0 - kEe)) / (m * s) * kPi);
    out.lng = p.lng + (dLng * 180.0) / (kA / s * std::cos(rad) * kPi);
    return out;
}

// Works in polar form: the radius gains a small latitude-driven term and the angle a
// longitude-driven one, then fixed 0.0065 and 0.006 degree offsets are added; there is no
// outsideChina check, so every point moves.
GeoPoint gcj02ToBd09(GeoPoint p) {
    const double z = std::sqrt(p.lng * p.lng + p.lat * p.lat) + 0.00002 * std::sin(p.lat * kXPi);
    const double theta = std::atan2(p.lat, p.lng) + 0.000003 * std::cos(p.lng * kXPi);
    return {z * std::cos(theta) + 0.0065, z * std::sin(theta) + 0.006};
}

bool inMainlandChina(GeoPoint p) {
    // Keeps looping after a hit; the result equals stopping at the first matching rectangle.
    bool included = false;
    for (const Rect& r : kInclusions) {
        included = included || r.contains(p);
    }
    if (!included) {
        return false;
    }
    for (const Rect& r : kExclusions) {
        if (r.contains(p)) {
            return false;
        }
    }
    return true;
}

// Baidu leaves the switch and reaches the final return, as does any family value without a case,
// so such a value is drawn in BD-09.
GeoPoint displayPosition(MapFamily family, GeoPoint wgs) {
    switch (family) {
    case MapFamily::GoogleChina:
    case MapFamily::AutoNavi:
        return wgs84ToGcj02(wgs);
    case MapFamily::Google:
        return wgs;
    case MapFamily::Bing:
        return inMainlandChina(wgs) ? wgs84ToGcj02(wgs) : wgs;
    case MapFamily::Baidu:
        break;
    }
    return gcj02ToBd09(wgs84ToGcj02(wgs));
}

} // namespace vantrel
