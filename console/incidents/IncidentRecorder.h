// Keeps the journal in step with the desk's open alarms: each raised alarm
// becomes an incident, and its acknowledgement, cancels, escalations and
// leaving the desk become lines of it. The other way round, an
// acknowledgement or close written to the journal elsewhere (the command
// line, another desk) reaches the open alarms, so the prompt goes; and a
// console started again raises the incidents it left open.
#pragma once

#include "alarms/OpenAlarms.h"
#include "incidents/IncidentJournal.h"

#include <QHash>
#include <QObject>

#include <optional>

namespace vantrel {

class IncidentRecorder : public QObject {
    Q_OBJECT
public:
    IncidentRecorder(OpenAlarms& alarms, IncidentJournal& journal, QObject* parent = nullptr);

    // Raises the journal's unfinished incidents as restored alarms. Call once,
    // before new alarms arrive. Returns how many.
    int restore();

    // The desk's own buttons in the incident view.
    IncidentJournal::AckResult acknowledge(qint64 incident, const QString& by);
    IncidentJournal::CloseResult close(qint64 incident, Outcome outcome, const QString& note,
                                       const QString& by);

    std::optional<qint64> incidentOf(quint64 alarm) const;
    std::optional<quint64> alarmOf(qint64 incident) const;

    // Reads back what others wrote and brings the open alarms in line.
    void catchUp();

signals:
    // After any write of this desk or another: the incident view refreshes.
    void journalChanged(qint64 incident);
    // Another desk acknowledged first; "by" is who.
    void acknowledgedElsewhere(qint64 incident, const QString& by);
    void writeFailed(const QString& error);

private:
    void onRaised(const OpenAlarm& alarm);
    void onChanged(const OpenAlarm& alarm);
    void onStopReported(quint64 id, const QList<quint64>& candidates);
    void onEscalated(const OpenAlarm& alarm);
    void onClosed(const OpenAlarm& alarm);
    void track(quint64 alarm, qint64 incident);
    void failed();

    OpenAlarms& alarms_;
    IncidentJournal& journal_;
    QHash<quint64, qint64> incidentByAlarm_;
    QHash<qint64, quint64> alarmByIncident_;
    bool applying_ = false; // bringing the open alarms in line with the journal
};

} // namespace vantrel
