// Connects the main window's map to the engine: member lists bring position
// queries, location replies become markers or a replayed track, the page's
// call and real-time requests go out, and real-time windows get their
// member's positions. The main window keeps the returned object.
#pragma once

#include "engine/CPocMainThread.h"
#include "views/map/CDlgRealTimeLocation.h"
#include "views/map/CMapView.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace vantrel {

class MapWiring : public QObject {
    Q_OBJECT
public:
    // show: displays a message in the configured language.
    MapWiring(CMapView& map, CPocMainThread& engine, EngineRequests& requests,
              bool onlyLocateOnline, std::function<void(MessageId)> show,
              QObject* parent = nullptr);

    // The real-time location window for a member (MapMemRealTimeLoc or the
    // member menu); its position is asked for every few seconds while it is open.
    void openRealTime(qint32 userId);
    // The operator's "Get location" for one member: its reply moves the map
    // to it, and no reply says so.
    void locate(qint32 userId);
    // Who places the call the page asks for (BaiduMemCall) to a member of the group;
    // without one the temporary call goes straight to the engine.
    void setCallHandler(std::function<void(qint32 userId, const QString& name)> handler) {
        call_ = std::move(handler);
    }

private:
    void onMembers(const QList<MemberEntry>& users);
    void onLocations(const QList<LocationEntry>& points);
    void ask(LocationKind kind, const QList<quint32>& ids);
    void say(MessageId id) const;

    CMapView& map_;
    EngineRequests& requests_;
    bool onlyLocateOnline_ = false;
    std::function<void(MessageId)> show_;
    std::function<void(qint32, const QString&)> call_;
    QList<MemberEntry> members_;
    QPointer<CDlgRealTimeLocation> realTime_;
    QTimer realTimeTimer_;
    QTimer groupTrackingTimer_; // positions of the group while tracking is on
};

} // namespace vantrel
