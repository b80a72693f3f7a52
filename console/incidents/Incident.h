// One alarm as the journal keeps it, from raised to closed, and the things
// that happened to it on the way.
#pragma once

#include "alarms/AlarmKind.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace vantrel {

// How the dispatcher judged an incident when closing it.
enum class Outcome { Real = 0, FalseAlarm = 1, Test = 2, Duplicate = 3 };

// "real", "false", "test", "duplicate": the words of the command line and of
// exported files.
QString outcomeWord(Outcome outcome);
std::optional<Outcome> outcomeFromWord(const QString& word);
// "sos", "mandown", "fence-entry", "fence-exit".
QString kindWord(AlarmKind kind);
std::optional<AlarmKind> kindFromWord(const QString& word);

enum class IncidentState { Raised, Acknowledged, Closed };
QString stateWord(IncidentState state);
std::optional<IncidentState> stateFromWord(const QString& word);

struct Incident {
    qint64 id = 0;
    AlarmKind kind = AlarmKind::Sos;
    QString member;
    qint32 memberId = 0;
    QString group;
    qint32 groupId = 0;
    QString fence;
    double latitude = 0; // 0,0: no position
    double longitude = 0;
    QDateTime raisedAt; // UTC throughout
    QDateTime positionAt;
    QString acknowledgedBy; // empty until acknowledged
    QDateTime acknowledgedAt;
    QDateTime stoppedAt; // the terminal cancelled it
    int escalations = 0;
    QDateTime clearedAt; // left the desk's open alarms (the dispatcher is done with the prompt)
    QDateTime closedAt;
    QString closedBy;
    std::optional<Outcome> outcome;
    QString note;

    IncidentState state() const {
        return closedAt.isValid()          ? IncidentState::Closed
               : !acknowledgedBy.isEmpty() ? IncidentState::Acknowledged
                                           : IncidentState::Raised;
    }
    bool hasPosition() const { return latitude != 0 || longitude != 0; }
};

// One line of an incident's timeline.
struct IncidentEvent {
    enum class What {
        Raised,
        Acknowledged,
        Stopped,       // the terminal cancelled this alarm
        StopUncertain, // a cancel came that may have been for this alarm
        Escalated,
        Cleared,
        Closed,
    };
    qint64 incidentId = 0;
    QDateTime at;
    What what = What::Raised;
    QString by;     // who did it, when a person did
    QString detail; // outcome and note, escalation count, ...
};
QString eventWord(IncidentEvent::What what);
std::optional<IncidentEvent::What> eventFromWord(const QString& word);

struct IncidentFilter {
    std::optional<IncidentState> state;
    bool openOnly = false; // not closed (raised or acknowledged)
    std::optional<AlarmKind> kind;
    QString member; // exact name; empty: any
    QDateTime from; // raised at or after (null: no bound)
    QDateTime to;   // raised before (null: no bound)
    int limit = 0;  // 0: all
};

// Time to acknowledge and counts over a span.
struct IncidentStats {
    int total = 0;
    int acknowledged = 0;
    std::optional<qint64> ackMedian_ms; // none when nothing was acknowledged
    std::optional<qint64> ackP90_ms;
    QList<QPair<AlarmKind, int>> byKind;
    QList<QPair<std::optional<Outcome>, int>> byOutcome; // none: not closed yet
};

// Median and 90th percentile by the nearest-rank method over the incidents'
// times to acknowledge; the unacknowledged are left out.
IncidentStats incidentStats(const QList<Incident>& incidents);

} // namespace vantrel
