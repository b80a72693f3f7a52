// The real-time location window: one member's current position on its own map
// page, its successive positions joined into a path.
#pragma once

#include "app/Messages.h"
#include "app/SettingTypes.h"
#include "engine/EngineTypes.h"
#include "map/MapExternal.h"
#include "map/MapScript.h"

#include <QDialog>

#include <optional>

class QWebEngineView;

namespace vantrel {

class MapPage;

// The page's calls reach a null host: this window has no directory to act on.
class CDlgRealTimeLocation : public QDialog, private NullMapHost {
    Q_OBJECT
public:
    CDlgRealTimeLocation(qint32 userId, const QString& name, const QString& programDir,
                         MapFamily mapType, Language language, QWidget* parent = nullptr,
                         const QString& localTiles = {});
    ~CDlgRealTimeLocation() override;

    qint32 userId() const { return userId_; }
    MapPage& page() { return *page_; }
    // A position report; other members' are ignored. Reports before the page
    // is ready are kept and drawn when it is.
    void addPosition(const LocationEntry& entry);
    int pointsDrawn() const { return drawn_; }

private:
    void draw(const TrackPoint& point);

    qint32 userId_ = 0;
    QString name_;
    MapFamily family_;
    MapPage* page_ = nullptr;
    QWebEngineView* view_ = nullptr;
    std::optional<TrackPoint> last_;
    QList<TrackPoint> waiting_;
    int drawn_ = 0;
};

} // namespace vantrel
