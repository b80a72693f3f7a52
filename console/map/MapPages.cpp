#include "map/MapPages.h"

#include "map/MapTypes.h"

namespace vantrel {

namespace {

enum class PageLanguage { Chinese, English, Turkish, Traditional };

PageLanguage pageLanguage(const QString& languageType) {
    if (languageType == u"1")
        return PageLanguage::English;
    if (languageType == u"2")
        return PageLanguage::Turkish;
    if (languageType == u"3")
        return PageLanguage::Traditional;
    return PageLanguage::Chinese;
}

QString googlePage(const QString& base, PageLanguage language) {
    switch (language) {
    case PageLanguage::English:
        return base + QStringLiteral("_English.html");
    case PageLanguage::Turkish:
        return base + QStringLiteral("_Turkish.html");
    case PageLanguage::Traditional:
    case PageLanguage::Chinese:
        break;
    }
    return base + QStringLiteral(".html");
}

} // namespace

QString mainMapPage(const QString& mapType, const QString& languageType) {
    const PageLanguage language = pageLanguage(languageType);
    switch (mapFamilyFromType(mapType)) {
    case MapFamily::GoogleChina:
        return googlePage(QStringLiteral("GoogleMapChina"), language);
    case MapFamily::Google:
        return googlePage(QStringLiteral("GoogleMap"), language);
    case MapFamily::AutoNavi:
        return QStringLiteral("GdMap.html");
    case MapFamily::Bing:
        switch (language) {
        case PageLanguage::English:
            return QStringLiteral("BingMap_English.html");
        case PageLanguage::Turkish:
            return QStringLiteral("BingMap_Turkish.html");
        case PageLanguage::Traditional:
            return QStringLiteral("BingMap_Tradition.html");
        case PageLanguage::Chinese:
            break;
        }
        return QStringLiteral("BingMap_Chinese.html");
    case MapFamily::Baidu:
        break;
    }
    return language == PageLanguage::English || language == PageLanguage::Turkish
               ? QStringLiteral("Demo_English.html")
               : QStringLiteral("Demo.html");
}

QString realTimeMapPage(const QString& mapType, const QString& languageType) {
    switch (mapFamilyFromType(mapType)) {
    case MapFamily::GoogleChina:
    case MapFamily::Google:
        return mainMapPage(mapType, languageType);
    case MapFamily::AutoNavi:
        return QStringLiteral("GdRealTimeMap.html");
    case MapFamily::Bing:
    case MapFamily::Baidu:
        break;
    }
    return QStringLiteral("DemoRealTime.html");
}

MapFamily realTimeMapFamily(const QString& mapType) {
    const MapFamily family = mapFamilyFromType(mapType);
    return family == MapFamily::Bing ? MapFamily::Baidu : family;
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
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return QUrl::fromLocalFile(dir + QStringLiteral("map/") + pageFile);
}

} // namespace vantrel
