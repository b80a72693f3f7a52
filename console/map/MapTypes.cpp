/*
 * Builds a family's fenceType texts by appending "Area" or "Marker" to a prefix; Baidu has no
 * prefix, so its texts are the bare "Area" and "Marker".
 */
#include "map/MapTypes.h"

namespace vantrel {

static QString familyPrefix(MapFamily family) {
    switch (family) {
    case MapFamily::GoogleChina:
        return QStringLiteral("GoogleChina");
    case MapFamily::Google:
        return QStringLiteral("Google");
    case MapFamily::AutoNavi:
        return QStringLiteral("Gaode");
    case MapFamily::Bing:
        return QStringLiteral("Bing");
    case MapFamily::Baidu:
        break;
    }
    return QString();
}

QString fenceAreaType(MapFamily family) {
    return familyPrefix(family) + QStringLiteral("Area");
}
QString fenceMarkerType(MapFamily family) {
    return familyPrefix(family) + QStringLiteral("Marker");
}

} // namespace vantrel
