// Positions arrive in WGS-84; each map family draws in its own datum (GCJ-02
// for the Chinese providers, BD-09 for Baidu). These turn a received position
// into the one a page expects.
#pragma once

#include "map/MapTypes.h"

namespace vantrel {

struct GeoPoint {
    double lng = 0;
    double lat = 0;
};

// Outside the rough China rectangle no datum offset applies.
bool outsideChina(GeoPoint wgs);
// The national offset; points outside China come back unchanged.
GeoPoint wgs84ToGcj02(GeoPoint wgs);
// Baidu's offset on top of GCJ-02 (applied everywhere, also outside China).
GeoPoint gcj02ToBd09(GeoPoint gcj);
// Mainland China by inclusion and exclusion rectangles (Taiwan, Hong Kong and
// neighbouring countries excluded), bounds inclusive. Bing shifts only these.
bool inMainlandChina(GeoPoint wgs);

// The position to hand to a page of that family.
GeoPoint displayPosition(MapFamily family, GeoPoint wgs);

} // namespace vantrel
