// The location queries waiting for their reply. The server's location reply
// names no request, so each query is remembered with its kind, member ids and
// time; a reply is matched to the query it answers, and a query that has had
// no reply for a while is given up, so that a lost reply never leaves replay
// or tracking waiting for ever.
#pragma once

#include "app/Messages.h"
#include "engine/EngineTypes.h"

#include <QList>
#include <QString>

#include <optional>

namespace vantrel {

enum class LocationKind {
    Track,    // one member's track over a time span (replay)
    Current,  // the operator's "Get location"
    RealTime, // the real-time location window's periodic query
    Group,    // positions of the group (group entered, group tracking)
};

struct PendingLocation {
    quint64 serial = 0;
    LocationKind kind = LocationKind::Current;
    QList<quint32> ids;
    qint64 sent_ms = 0; // on the caller's monotonic clock
    QString start, end; // Track: "yyyy-MM-dd HH:mm:ss"
};

class LocationRequests {
public:
    static constexpr qint64 kDefaultTimeout_ms = 15000;
    explicit LocationRequests(qint64 timeout_ms = kDefaultTimeout_ms) : timeout_ms_(timeout_ms) {}

    quint64 add(LocationKind kind, const QList<quint32>& ids, qint64 now_ms,
                const QString& start = {}, const QString& end = {});
    bool pending(LocationKind kind) const;
    bool empty() const { return pending_.isEmpty(); }

    // The query a reply answers, taken off the list; nullopt for a reply that
    // answers none (a late reply to a query already given up). A reply answers
    // a query that asked for every member it names; a reply with more than one
    // point for a member is a track, one point per member a position, and a
    // track's points lie within its span. Among the fitting queries the oldest
    // is answered first, as the server answers in order.
    std::optional<PendingLocation> match(const QList<LocationEntry>& points);

    // Queries without a reply for longer than the time-out, taken off the list.
    QList<PendingLocation> expire(qint64 now_ms);
    // When the oldest query times out; nullopt when none waits.
    std::optional<qint64> nextDeadline_ms() const;

private:
    qint64 timeout_ms_;
    quint64 nextSerial_ = 1;
    QList<PendingLocation> pending_; // oldest first
};

// What the operator is told when a query of this kind gets an empty reply or
// none: nullopt for the periodic queries that the operator did not ask for.
std::optional<MessageId> locationFailureMessage(LocationKind kind);

} // namespace vantrel
