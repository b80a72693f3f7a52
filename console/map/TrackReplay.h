// Track replay: the checks on the operator's request, the isolated-point
// filter on the server's reply and the limit on what is drawn.
#pragma once

#include "app/Messages.h"
#include "engine/EngineTypes.h"

#include <QDateTime>
#include <QList>
#include <QStringList>

#include <optional>

namespace vantrel {

inline constexpr int kMaxReplayPoints = 720;
inline constexpr qint64 kReplayMinSpacing_ms = 5000;

struct ReplayRequestState {
    bool trackingRunning = false;
    int checkedMembers = 0;
    std::optional<QDateTime> lastRequest; // local time of the last request sent
    QDateTime now;
    QDateTime start;
    QDateTime end;
    bool linkUp = false;
};

// The message refusing the request, in the order the operator meets them, or
// nullopt when the query may go out (the caller then remembers `now`).
std::optional<MessageId> checkReplayRequest(const ReplayRequestState& state);

// locationInterval x ParaIsolatedPoint, at least 60 s.
qint64 replayStep_s(qint32 locationInterval, qint32 paraIsolatedPoint);

struct TrackFix {
    double lat = 0;
    double lng = 0;
    qint64 time_s = 0; // seconds since the epoch, local time
};

// coordText1 is the latitude and coordText2 the longitude; the time is
// "yyyy-MM-dd HH:mm:ss". nullopt for a fix whose texts do not read as finite
// degrees within range or as a time.
std::optional<TrackFix> trackFixFromEntry(const LocationEntry& entry);

// "uid:%d, location:<coordText2>,<coordText1>, time:<timeText>"
QString trackPointLogLine(const LocationEntry& entry);

// Great-circle distance in metres, as the filter measures it.
double trackDistance_m(const TrackFix& a, const TrackFix& b);

struct TrackFilterResult {
    QList<int> kept; // indices into the input, in order
};

// The isolated-point filter. When log is given, one line per examined fix is
// appended (figures and reasons).
TrackFilterResult filterIsolatedPoints(const QList<TrackFix>& fixes, qint64 replayStep_s,
                                       QStringList* log = nullptr);

} // namespace vantrel
