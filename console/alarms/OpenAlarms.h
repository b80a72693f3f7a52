// The alarms still needing the dispatcher: raised, then acknowledged at the
// desk, and cancelled by the terminal or closed. Prompts, the alarm tone, the
// open-alarms list, map markers and the incident journal follow this one list,
// so closing one view never silences an alarm that another still shows.
#pragma once

#include "alarms/AlarmKind.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace vantrel {

struct OpenAlarm {
    quint64 id = 0; // given by OpenAlarms, unique for the process's life
    AlarmKind kind = AlarmKind::Sos;
    QString member;      // the name the server gave
    qint32 memberId = 0; // 0 when the alarm named no known member
    QString group;       // the group entered at the desk when it arrived
    qint32 groupId = 0;
    QString fence;       // the fence's name, for fence alarms
    double latitude = 0; // 0,0: no position
    double longitude = 0;
    QDateTime raisedAt;   // UTC
    QDateTime positionAt; // UTC; when the position was taken, null if unknown

    QString acknowledgedBy; // empty until acknowledged
    QDateTime acknowledgedAt;
    QDateTime stoppedAt;   // the terminal cancelled it (null: not yet)
    int escalations = 0;   // times it went unacknowledged for the escalation period
    bool restored = false; // brought back from the journal after a restart

    bool acknowledged() const { return !acknowledgedBy.isEmpty(); }
    bool stopped() const { return stoppedAt.isValid(); }
    bool hasPosition() const { return latitude != 0 || longitude != 0; }
    // Still calling for the tone: from a terminal, not acknowledged, not cancelled.
    bool sounding() const { return raisedByTerminal(kind) && !acknowledged() && !stopped(); }
};

class OpenAlarms : public QObject {
    Q_OBJECT
public:
    enum class Acknowledge { Done, AlreadyAcknowledged, Unknown };

    explicit OpenAlarms(QObject* parent = nullptr);

    // A new alarm (raisedAt empty: now). Returns its id.
    quint64 raise(OpenAlarm alarm);

    // "by" is the console user acknowledging. The first acknowledgement
    // stands; a later one is told AlreadyAcknowledged and changes nothing
    // (the alarm's acknowledgedBy says who was first).
    Acknowledge acknowledge(quint64 id, const QString& by, QDateTime at = {});

    // The server says a terminal cancelled its alarm, but not whose. With one
    // sounding alarm it is that one; with several none is marked, so the tone
    // goes on. A cancel that names its kind (the man-down's "alarm over"
    // broadcast) is told among the alarms of that kind only. Returns the id
    // marked, or 0.
    quint64 stopFromTerminal(QDateTime at = {}, std::optional<AlarmKind> kind = {});

    // The dispatcher (or the journal) is done with it: it leaves the list.
    bool close(quint64 id);

    const OpenAlarm* find(quint64 id) const;
    QList<OpenAlarm> all() const { return alarms_; } // oldest first
    int unacknowledged() const;
    bool toneWanted() const;
    // The kind whose tone plays: the newest sounding alarm's.
    AlarmKind toneKind() const;

    // An unacknowledged alarm escalates once per period (0: never).
    void setEscalationPeriod(std::chrono::milliseconds period);

signals:
    void raised(const vantrel::OpenAlarm& alarm);
    void changed(const vantrel::OpenAlarm& alarm); // acknowledged, stopped or escalated
    void closed(const vantrel::OpenAlarm& alarm);
    // A cancel from a terminal: the alarm it was taken for (0 when it could not
    // be told) and the alarms it may have been for.
    void stopReported(quint64 id, const QList<quint64>& candidates);
    void escalated(const vantrel::OpenAlarm& alarm);
    void toneChanged(bool on, vantrel::AlarmKind kind);
    void unacknowledgedChanged(int count);

private:
    // What listeners are told of when it changes.
    struct Summary {
        bool tone;
        AlarmKind toneKind;
        int unacknowledged;
    };

    OpenAlarm* at(quint64 id);
    Summary summary() const;
    void afterChange(const Summary& before);
    void armEscalation();
    void escalateDue();

    QList<OpenAlarm> alarms_;
    quint64 nextId_ = 1;
    std::chrono::milliseconds escalationPeriod_{0};
    QTimer escalationTimer_;
};

} // namespace vantrel

Q_DECLARE_METATYPE(vantrel::OpenAlarm)
