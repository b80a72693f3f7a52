#include "views/map/MapWiring.h"

#include "map/MapModes.h"

namespace vantrel {

namespace {
constexpr int kRealTimePeriod_ms = 5000;
constexpr int kGroupTrackingPeriod_ms = 10000;
} // namespace

MapWiring::MapWiring(CMapView& map, CPocMainThread& engine, EngineRequests& requests,
                     bool onlyLocateOnline, std::function<void(MessageId)> show, QObject* parent)
    : QObject(parent), map_(map), requests_(requests), onlyLocateOnline_(onlyLocateOnline),
      show_(std::move(show)) {
    connect(&engine, &CPocMainThread::memberListReceived, this, &MapWiring::onMembers);
    connect(&engine, &CPocMainThread::locationListReceived, this, &MapWiring::onLocations);
    connect(&map, &CMapView::message, this, [this](MessageId id) {
        if (show_) {
            show_(id);
        }
    });
    connect(&map, &CMapView::callMember, this, [this](qint32 id) {
        for (const MemberEntry& m : std::as_const(members_)) {
            if (m.userId == id && m.status == 1) {
                if (call_) {
                    call_(id, m.name);
                } else {
                    requests_.sendTempCall({quint32(id)});
                }
            }
        }
    });
    connect(&map, &CMapView::realTimeLocation, this, &MapWiring::openRealTime);
    connect(&realTimeTimer_, &QTimer::timeout, this, [this] {
        if (!realTime_) {
            realTimeTimer_.stop();
            return;
        }
        requests_.sendLocationRequest({{quint32(realTime_->userId())}, false, {}, {}});
    });
    connect(&groupTrackingTimer_, &QTimer::timeout, this, [this] {
        const QList<quint32> ids = membersToLocate(members_, true);
        if (map_.modes().groupTracking() && !ids.isEmpty() && !map_.replayPending()) {
            requests_.sendLocationRequest({ids, false, {}, {}});
        }
    });
    groupTrackingTimer_.start(kGroupTrackingPeriod_ms);
}

void MapWiring::onMembers(const QList<MemberEntry>& users) {
    members_ = users;
    map_.setMembers(users);
    const QList<quint32> ids = membersToLocate(users, onlyLocateOnline_);
    // A replay waits for its own reply; positions come with the next list.
    if (!ids.isEmpty() && !map_.replayPending()) {
        requests_.sendLocationRequest({ids, false, {}, {}});
    }
}

void MapWiring::onLocations(const QList<LocationEntry>& points) {
    if (realTime_) {
        for (const LocationEntry& e : points) {
            realTime_->addPosition(e);
        }
    }
    const bool replay = map_.replayPending();
    const auto msg = map_.onLocationList(points);
    // An empty answer to the periodic position query is not the operator's concern.
    if (msg && (replay || *msg != MessageId::LocateFailed) && show_) {
        show_(*msg);
    }
}

void MapWiring::openRealTime(qint32 userId) {
    bool online = false;
    QString name = QString::number(userId);
    for (const MemberEntry& m : std::as_const(members_)) {
        if (m.userId == userId) {
            online = m.status == 1;
            name = m.name;
        }
    }
    if (!online) {
        return;
    }
    if (realTime_) {
        realTime_->close();
    }
    realTime_ = new CDlgRealTimeLocation(userId, name, map_.programDir(), map_.mapType(),
                                         map_.language(), &map_);
    realTime_->setAttribute(Qt::WA_DeleteOnClose);
    realTime_->show();
    requests_.sendLocationRequest({{quint32(userId)}, false, {}, {}});
    realTimeTimer_.start(kRealTimePeriod_ms);
}

} // namespace vantrel
