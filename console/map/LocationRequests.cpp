/*
 * Keeps location requests that await a reply. Each request holds a rising serial, its kind, the
 * member ids asked for, the send time and a time range. match picks the request that a list of
 * points answers and removes it. expire removes requests older than timeout_ms_, and
 * nextDeadline_ms gives the earliest moment one of them would expire.
 */
#include "map/LocationRequests.h"

#include <QHash>
#include <QSet>

namespace vantrel {

quint64 LocationRequests::add(LocationKind kind, const QList<quint32>& ids, qint64 now_ms,
                              const QString& start, const QString& end) {
    const quint64 serial = nextSerial_++;
    pending_.push_back({serial, kind, ids, now_ms, start, end});
    return serial;
}

bool LocationRequests::pending(LocationKind kind) const {
    for (const PendingLocation& p : pending_) {
        if (p.kind == kind) {
            return true;
        }
    }
    return false;
}

namespace {

bool asksForAll(const PendingLocation& p, const QSet<quint32>& users) {
    for (quint32 u : users) {
        if (!p.ids.contains(u)) {
            return false;
        }
    }
    return true;
}

// Time texts of one format compare as text.
bool anyWithin(const QList<LocationEntry>& points, const QString& start, const QString& end) {
    for (const LocationEntry& e : points) {
        if (e.timeText >= start && e.timeText <= end) {
            return true;
        }
    }
    return false;
}

} // namespace

// A request is a candidate only if it names every member in the reply, and a track request facing
// points must have one point inside its range. The kind fits when the reply repeats a member for a
// track, or repeats none for the other kinds. The first candidate that fits and names exactly the
// reply's members wins, then the first that fits, then the first candidate of all. An empty reply
// fits nothing and takes the oldest pending request.
std::optional<PendingLocation> LocationRequests::match(const QList<LocationEntry>& points) {
    QSet<quint32> users;
    bool repeated = false;
    for (const LocationEntry& e : points) {
        const auto id = quint32(e.userId);
        repeated = repeated || users.contains(id);
        users.insert(id);
    }
    qsizetype exact = -1;   // fits, and asked for just the members named
    qsizetype fitting = -1; // the shape of the reply fits the kind
    qsizetype covering = -1;
    for (qsizetype i = 0; i < pending_.size(); ++i) {
        const PendingLocation& p = pending_[i];
        if (!asksForAll(p, users)) {
            continue;
        }
        const bool track = p.kind == LocationKind::Track;
        if (track && !points.isEmpty() && !anyWithin(points, p.start, p.end)) {
            continue;
        }
        if (covering < 0) {
            covering = i;
        }
        if (!points.isEmpty() && track == repeated) {
            if (fitting < 0) {
                fitting = i;
            }
            if (exact < 0 && p.ids.size() == users.size()) {
                exact = i;
            }
        }
    }
    const qsizetype chosen = exact >= 0 ? exact : fitting >= 0 ? fitting : covering;
    if (chosen < 0) {
        return std::nullopt;
    }
    return pending_.takeAt(chosen);
}

// Uses >=, so a request exactly timeout_ms_ old expires. i stays in place after takeAt so the next
// entry is not skipped.
QList<PendingLocation> LocationRequests::expire(qint64 now_ms) {
    QList<PendingLocation> gone;
    for (qsizetype i = 0; i < pending_.size();) {
        if (now_ms - pending_[i].sent_ms >= timeout_ms_) {
            gone.push_back(pending_.takeAt(i));
        } else {
            ++i;
        }
    }
    return gone;
}

std::optional<qint64> LocationRequests::nextDeadline_ms() const {
    std::optional<qint64> next;
    for (const PendingLocation& p : pending_) {
        const qint64 d = p.sent_ms + timeout_ms_;
        if (!next || d < *next) {
            next = d;
        }
    }
    return next;
}

// RealTime and Group have no failure message and give nullopt.
std::optional<MessageId> locationFailureMessage(LocationKind kind) {
    switch (kind) {
    case LocationKind::Track:
        return MessageId::TrackNotFound;
    case LocationKind::Current:
        return MessageId::LocateFailed;
    case LocationKind::RealTime:
    case LocationKind::Group:
        break;
    }
    return std::nullopt;
}

} // namespace vantrel
