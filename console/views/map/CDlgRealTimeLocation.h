// The real-time location window: one member's current position on its own map
// page, its successive positions joined into a path.
#pragma once

#include "engine/EngineTypes.h"
#include "views/map/MapExternal.h"
#include "views/map/MapScript.h"

#include <QDialog>

#include <optional>

class QWebEngineView;

namespace vantrel {

class MapPage;

class CDlgRealTimeLocation : public QDialog, private MapHost {
    Q_OBJECT
public:
    CDlgRealTimeLocation(qint32 userId, const QString& name, const QString& programDir,
                         const QString& mapType, const QString& languageType,
                         QWidget* parent = nullptr);
    ~CDlgRealTimeLocation() override;

    qint32 userId() const { return userId_; }
    MapPage& page() { return *page_; }
    // A position report; other members' are ignored. Reports before the page
    // is ready are kept and drawn when it is.
    void addPosition(const LocationEntry& entry);
    int pointsDrawn() const { return drawn_; }

private:
    void draw(const TrackPoint& point);

    // The page's calls: this window has no directory to act on.
    void showMessageBox(const QString&) override {}
    void showBoxSelectMarker(const QString&) override {}
    void setCenterSpeakerState(bool) override {}
    void memberCall(qint32) override {}
    void memberTravel(qint32) override {}
    void memberClick(qint32) override {}
    void moveCenterFinished() override {}
    QString interestPoint() override { return QString(); }
    void showFenceList(bool) override {}
    void showFences() override {}
    void addFenceEvent(const QString&) override {}
    void memberRealTimeLocation(qint32) override {}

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
