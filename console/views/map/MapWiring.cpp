/*
 * Joins CMapView to the engine. Member lists refresh the map's members and ask for the group's
 * positions. Location replies go to the map first and then, unless they answer a replay, to an
 * open real-time window. Page requests to call or follow a member become engine requests or a
 * real-time window. Every position query goes through ask, which notes it with the map before
 * sending so that the reply can be matched. Two timers poll: every 5 s for the real-time member
 * and every 10 s for the group while group tracking is on, and each waits while a query of its
 * kind is pending.
 */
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
    connect(&map, &CMapView::message, this, [this](MessageId id) { say(id); });
    // A member of the current group, online or not: the server says whether
    // the call can be placed.
    connect(&map, &CMapView::callMember, this, [this](qint32 id) {
        // The id is looked up in the last member list received; an id not in that list places no
        // call.
        for (const MemberEntry& m : std::as_const(members_)) {
            if (m.userId == id) {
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
        // realTime_ is a QPointer and the window deletes itself on close, so a closed window reads
        // null here and the timer stops itself.
        if (!realTime_) {
            realTimeTimer_.stop();
            return;
        }
        // One query at a time: a slow server is not asked again and again.
        if (!map_.locationPending(LocationKind::RealTime)) {
            ask(LocationKind::RealTime, {quint32(realTime_->userId())});
        }
    });
    connect(&groupTrackingTimer_, &QTimer::timeout, this, [this] {
        // membersToLocate is passed true here whatever onlyLocateOnline_ holds, unlike the query
        // sent when the member list arrives.
        const QList<quint32> ids = membersToLocate(members_, true);
        if (map_.modes().groupTracking() && !ids.isEmpty() &&
            !map_.locationPending(LocationKind::Group)) {
            ask(LocationKind::Group, ids);
        }
    });
    groupTrackingTimer_.start(kGroupTrackingPeriod_ms);
}

void MapWiring::onMembers(const QList<MemberEntry>& users) {
    members_ = users;
    map_.setMembers(users);
    const QList<quint32> ids = membersToLocate(users, onlyLocateOnline_);
    // Each reply finds its own query, so positions need not wait for a replay.
    if (!ids.isEmpty() && !map_.locationPending(LocationKind::Group)) {
        ask(LocationKind::Group, ids);
    }
}

void MapWiring::ask(LocationKind kind, const QList<quint32>& ids) {
    // The query is noted before it is sent, so even a reply that arrives at once finds it.
    map_.noteLocationRequest(kind, ids);
    requests_.sendLocationRequest({ids, false, {}, {}});
}

void MapWiring::say(MessageId id) const {
    if (show_) {
        show_(id);
    }
}

void MapWiring::locate(qint32 userId) {
    // Ids of zero or below ask for nothing and show no message.
    if (userId > 0) {
        ask(LocationKind::Current, {quint32(userId)});
    }
}

void MapWiring::onLocations(const QList<LocationEntry>& points) {
    std::optional<LocationKind> answered;
    const auto msg = map_.onLocationList(points, &answered);
    // A replayed track is history, not where the member is now.
    if (realTime_ && answered != LocationKind::Track) {
        for (const LocationEntry& e : points) {
            realTime_->addPosition(e);
        }
    }
    if (msg) {
        say(*msg);
    }
}

void MapWiring::openRealTime(qint32 userId) {
    bool online = false;
    QString name = QString::number(userId);
    for (const MemberEntry& m : std::as_const(members_)) {
        if (m.userId == userId) {
            // A status of 1 counts as online; a member missing from the list keeps online false
            // and is refused with a message.
            online = m.status == 1;
            name = m.name;
        }
    }
    if (!online) {
        say(MessageId::RealTimeMemberOffline);
        return;
    }
    // Only one real-time window is kept: the old one is closed, and it deletes itself, before the
    // new one takes its place.
    if (realTime_) {
        realTime_->close();
    }
    realTime_ = new CDlgRealTimeLocation(userId, name, map_.programDir(), map_.mapType(),
                                         map_.language(), &map_, map_.localTiles());
    realTime_->setAttribute(Qt::WA_DeleteOnClose);
    realTime_->show();
    // The first position is asked for at once. The timer then repeats every 5 s, and starting it
    // again restarts its period.
    ask(LocationKind::RealTime, {quint32(userId)});
    realTimeTimer_.start(kRealTimePeriod_ms);
}

} // namespace vantrel
