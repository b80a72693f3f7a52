// Map families (one per MapType value) and the names that tie fences and pages
// to a family.
#pragma once

#include <QString>

namespace vantrel {

// The map provider a page draws with; the numbers are the MapType texts.
enum class MapFamily {
    Baidu = 0, // any MapType other than "1".."4"
    GoogleChina = 1,
    Google = 2,
    AutoNavi = 3,
    Bing = 4,
};

MapFamily mapFamilyFromType(const QString& mapType);

// The fenceType texts of a family's rows ("GoogleArea", "GoogleMarker", ...).
QString fenceAreaType(MapFamily family);
QString fenceMarkerType(MapFamily family);

} // namespace vantrel
