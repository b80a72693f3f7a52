/*
 * Chooses the page file name for a map family and UI language and builds its file URL. The two
 * Google families share a naming scheme through googlePage; Baidu, and any family without a case,
 * get the Demo pages. The real-time window reuses the main Google pages, has its own AutoNavi page
 * and one page shared by Bing and Baidu, so realTimeMapFamily sends Bing positions in Baidu's
 * datum. allMapPages lists every name these functions can return.
 */
#include "map/MapPages.h"

#include "map/MapTypes.h"

namespace vantrel {

namespace {

// English and Turkish get a suffix; both Chinese languages share the unsuffixed page, so GoogleMap
// with Traditional Chinese gives "GoogleMap.html".
QString googlePage(const QString& base, Language language) {
    switch (language) {
    case Language::English:
        return base + QStringLiteral("_English.html");
    case Language::Turkish:
        return base + QStringLiteral("_Turkish.html");
    case Language::TraditionalChinese:
    case Language::SimplifiedChinese:
        break;
    }
    return base + QStringLiteral(".html");
}

} // namespace

QString mainMapPage(MapFamily mapType, Language language) {
    switch (mapType) {
    case MapFamily::GoogleChina:
        return googlePage(QStringLiteral("GoogleMapChina"), language);
    case MapFamily::Google:
        return googlePage(QStringLiteral("GoogleMap"), language);
    case MapFamily::AutoNavi:
        return QStringLiteral("GdMap.html");
    case MapFamily::Bing:
        // Bing alone has a Traditional Chinese page; Simplified Chinese and any language without a
        // case get BingMap_Chinese.html.
        switch (language) {
        case Language::English:
            return QStringLiteral("BingMap_English.html");
        case Language::Turkish:
            return QStringLiteral("BingMap_Turkish.html");
        case Language::TraditionalChinese:
            return QStringLiteral("BingMap_Tradition.html");
        case Language::SimplifiedChinese:
            break;
        }
        return QStringLiteral("BingMap_Chinese.html");
    case MapFamily::Baidu:
        break;
    }
    // Turkish shares the English Baidu page; every other language gets Demo.html.
    return language == Language::English || language == Language::Turkish
               ? QStringLiteral("Demo_English.html")
               : QStringLiteral("Demo.html");
}

QString realTimeMapPage(MapFamily mapType, Language language) {
    switch (mapType) {
    case MapFamily::GoogleChina:
    case MapFamily::Google:
        return mainMapPage(mapType, language);
    case MapFamily::AutoNavi:
        return QStringLiteral("GdRealTimeMap.html");
    case MapFamily::Bing:
    case MapFamily::Baidu:
        break;
    }
    return QStringLiteral("DemoRealTime.html");
}

MapFamily realTimeMapFamily(MapFamily mapType) {
    // realTimeMapPage gives Bing the same DemoRealTime page as Baidu, so its positions must be in
    // Baidu's datum.
    return mapType == MapFamily::Bing ? MapFamily::Baidu : mapType;
}

QStringList allMapPages() {
    return {
        QStringLiteral("GoogleMapChina_English.html"),
        QStringLiteral("GoogleMapChina_Turkish.html"),
        QStringLiteral("GoogleMapChina.html"),
        QStringLiteral("GoogleMap_English.html"),
        QStringLiteral("GoogleMap_Turkish.html"),
        QStringLiteral("GoogleMap.html"),
        QStringLiteral("GdMap.html"),
        QStringLiteral("BingMap_English.html"),
        QStringLiteral("BingMap_Turkish.html"),
        QStringLiteral("BingMap_Tradition.html"),
        QStringLiteral("BingMap_Chinese.html"),
        QStringLiteral("Demo_English.html"),
        QStringLiteral("Demo.html"),
        QStringLiteral("GdRealTimeMap.html"),
        QStringLiteral("DemoRealTime.html"),
    };
}

QUrl mapPageUrl(const QString& programDir, const QString& pageFile) {
    QString dir = programDir;
    dir.replace(u'\\', u'/');
    if (!dir.endsWith(u'/')) {
        dir += u'/';
    }
    return QUrl::fromLocalFile(dir + QStringLiteral("map/") + pageFile);
}

} // namespace vantrel
