// Which map page file the console loads for a map type and UI language, and
// the URL it loads it from.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include "app/Messages.h"
#include "map/MapTypes.h"

namespace vantrel {

// The main window's page for a map and UI language.
QString mainMapPage(MapFamily mapType, Language language);
// The real-time location window's page.
QString realTimeMapPage(MapFamily mapType, Language language);
// The family the real-time page draws in: its page for Bing is the Baidu one,
// so Bing positions go to it in Baidu's datum.
MapFamily realTimeMapFamily(MapFamily mapType);
// Every page file name the console can ask for.
QStringList allMapPages();

// The pages sit in "map/" beside the program; programDir may end with "/" or
// not and may hold "\" separators.
QUrl mapPageUrl(const QString& programDir, const QString& pageFile);

} // namespace vantrel
