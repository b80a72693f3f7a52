// Script calls into a map page: a global function called by name with text
// arguments, and the argument lists the console's callers build.
#pragma once

#include "map/MapCoordinates.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vantrel {

// The argument counts a page function may be called with.
bool scriptArgCountAllowed(qsizetype count);

// The script text that calls window[name] with the texts as string
// arguments. nullopt (and the cause in error) when the name is not a plain
// identifier or the count is not allowed. The text throws in the page when the
// function does not exist there.
std::optional<QString> scriptCallText(const QString& name, const QStringList& args,
                                      QString* error = nullptr);

// "%.6f"
QString coordText(double degrees);

// A marker for AddMoreMarks, SpeakerAnimation and CenterSpeakerLocate:
// index, longitude and latitude as received, name (an alarm marker's ends with
// "-SOSALARM"), caption (a time), state ("1" online, "0" offline, "SOS"), and
// the display longitude and latitude for the page's family.
struct MarkerInfo {
    QString index;
    GeoPoint wgs;
    QString name;
    QString caption;
    QString state;
};
QStringList markerArguments(const MarkerInfo& marker, MapFamily family);
inline constexpr const char* kSosMarkerSuffix = "-SOSALARM";

// One position of a replayed or real-time track.
struct TrackPoint {
    GeoPoint wgs;
    QString time;
};

// MakePolylineNew: "lng,lat;..." (display), "time;...", user id, name, start,
// end, point count, replay step, "lng,lat;..." (as received).
QStringList replayPolylineArguments(qint32 userId, const QString& name, const QString& start,
                                    const QString& end, qint64 step_s,
                                    const QList<TrackPoint>& points, MapFamily family);

// AddGroupRealTimeMark (9): user id, name, display lng, lat, time, received
// lng, lat, state, "1" to centre the map on it.
QStringList realTimeMarkArguments(qint32 userId, const QString& name, const TrackPoint& point,
                                  const QString& state, bool centre, MapFamily family);

// MakeRealTimePolyline (10): user id, name, previous display lng, lat, display
// lng, lat, time, received lng, lat, state.
QStringList realTimePolylineArguments(qint32 userId, const QString& name,
                                      const TrackPoint& previous, const TrackPoint& point,
                                      const QString& state, MapFamily family);

// AddGroupRealTimeMarks (1): "id,name,lng,lat,time,state;..." with display
// coordinates; separators in a name become spaces.
struct GroupMark {
    qint32 userId = 0;
    QString name;
    TrackPoint point;
    QString state;
};
QString groupRealTimeMarksArgument(const QList<GroupMark>& marks, MapFamily family);

// Marker states besides "1" (online) and "0" (offline): the two alarms.
inline constexpr const char* kSosState = "SOS";
inline constexpr const char* kManDownState = "MANDOWN";
bool isAlarmState(const QString& state);

} // namespace vantrel
