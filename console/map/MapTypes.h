// Map families (one per MapType value) and the names that tie fences and pages
// to a family.
#pragma once

#include "app/SettingTypes.h"

#include <QString>

namespace vantrel {

// The fenceType texts of a family's rows ("GoogleArea", "GoogleMarker", ...).
QString fenceAreaType(MapFamily family);
QString fenceMarkerType(MapFamily family);

} // namespace vantrel
