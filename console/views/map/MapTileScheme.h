// Serves map tiles kept on the machine to the pages through a URL scheme of
// the console's own ("vantrel-tiles:/z/x/y.png"), so that an MBTiles file can
// feed Leaflet like a tile server does.
#pragma once

#include "map/MapTiles.h"

#include <QWebEngineUrlSchemeHandler>

#include <memory>

class QWebEngineProfile;

namespace vantrel {

inline constexpr char kTileScheme[] = "vantrel-tiles";
// The tile URL template the pages are given.
inline constexpr char kTileUrlTemplate[] = "vantrel-tiles:/{z}/{x}/{y}.png";

// Makes the scheme known to WebEngine: call before the application object exists.
void registerMapTileScheme();

class MapTileSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    explicit MapTileSchemeHandler(std::unique_ptr<MapTileSource> source, QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;
    int maxZoom() const { return source_->maxZoom(); }

    // The profile's handler serving path (a folder or an MBTiles file),
    // installed once per profile; nullptr with the cause in error when the
    // tiles cannot be read.
    static MapTileSchemeHandler* install(QWebEngineProfile& profile, const QString& path,
                                         QString* error = nullptr);

private:
    std::unique_ptr<MapTileSource> source_;
    QString path_;
};

} // namespace vantrel
