/*
 * Mirrors the desk's open alarms into the incident journal and back. Each OpenAlarms signal goes
 * to a handler that writes a journal line for the paired incident and emits journalChanged. The
 * journal's changedElsewhere goes to catchUp, which carries acknowledgements and closes found in
 * the journal over to the open alarms. Two hashes pair alarm ids with incident ids. applying_ is
 * set around this class's own acknowledgements and raises on the open alarms, so onChanged does
 * not write them back to the journal.
 */
#include "incidents/IncidentRecorder.h"

namespace vantrel {

IncidentRecorder::IncidentRecorder(OpenAlarms& alarms, IncidentJournal& journal, QObject* parent)
    : QObject(parent), alarms_(alarms), journal_(journal) {
    connect(&alarms_, &OpenAlarms::raised, this, &IncidentRecorder::onRaised);
    connect(&alarms_, &OpenAlarms::changed, this, &IncidentRecorder::onChanged);
    connect(&alarms_, &OpenAlarms::stopReported, this, &IncidentRecorder::onStopReported);
    connect(&alarms_, &OpenAlarms::escalated, this, &IncidentRecorder::onEscalated);
    connect(&alarms_, &OpenAlarms::closed, this, &IncidentRecorder::onClosed);
    connect(&journal_, &IncidentJournal::changedElsewhere, this, &IncidentRecorder::catchUp);
}

// Pairs both ways, so alarm signals and the incident buttons each find their partner. Inserting an
// existing key replaces its old pairing in that hash.
void IncidentRecorder::track(quint64 alarm, qint64 incident) {
    incidentByAlarm_.insert(alarm, incident);
    alarmByIncident_.insert(incident, alarm);
}

// Reads the journal's error at once, so it must be called straight after the journal call that
// failed.
void IncidentRecorder::failed() {
    emit writeFailed(journal_.lastError());
}

std::optional<qint64> IncidentRecorder::incidentOf(quint64 alarm) const {
    const auto it = incidentByAlarm_.constFind(alarm);
    return it == incidentByAlarm_.cend() ? std::nullopt : std::optional<qint64>(*it);
}

std::optional<quint64> IncidentRecorder::alarmOf(qint64 incident) const {
    const auto it = alarmByIncident_.constFind(incident);
    return it == alarmByIncident_.cend() ? std::nullopt : std::optional<quint64>(*it);
}

// Copies each unfinished incident into a fresh alarm marked restored, raises it and pairs the id
// that raise returns with the incident. onRaised skips restored alarms, so no second incident is
// made for them.
int IncidentRecorder::restore() {
    int count = 0;
    for (const Incident& i : journal_.unfinished()) {
        OpenAlarm alarm;
        alarm.kind = i.kind;
        alarm.member = i.member;
        alarm.memberId = i.memberId;
        alarm.group = i.group;
        alarm.groupId = i.groupId;
        alarm.fence = i.fence;
        alarm.latitude = i.latitude;
        alarm.longitude = i.longitude;
        alarm.raisedAt = i.raisedAt;
        alarm.positionAt = i.positionAt;
        alarm.acknowledgedBy = i.acknowledgedBy;
        alarm.acknowledgedAt = i.acknowledgedAt;
        alarm.stoppedAt = i.stoppedAt;
        alarm.escalations = i.escalations;
        alarm.restored = true;
        // The id is known only once raised; onRaised leaves restored alarms
        // to this loop.
        applying_ = true;
        const quint64 id = alarms_.raise(alarm);
        // Cleared as soon as raise returns, so onChanged ignores only changes reported during the
        // raise itself.
        applying_ = false;
        track(id, i.id);
        ++count;
    }
    return count;
}

// When record gives no id, the alarm stays unpaired, so its later changes, escalations and close
// write nothing.
void IncidentRecorder::onRaised(const OpenAlarm& alarm) {
    if (alarm.restored) {
        return;
    }
    const std::optional<qint64> incident = journal_.record(alarm);
    if (!incident) {
        failed();
        return;
    }
    track(alarm.id, *incident);
    emit journalChanged(*incident);
}

// Only acknowledged alarms reach the journal. Changes this class caused, unacknowledged alarms and
// unpaired alarms are dropped. Closed and Unknown results emit nothing.
void IncidentRecorder::onChanged(const OpenAlarm& alarm) {
    if (applying_ || !alarm.acknowledged()) {
        return;
    }
    const std::optional<qint64> incident = incidentOf(alarm.id);
    if (!incident) {
        return;
    }
    const IncidentJournal::AckResult result =
        journal_.acknowledge(*incident, alarm.acknowledgedBy, alarm.acknowledgedAt);
    switch (result.status) {
    case IncidentJournal::AckResult::Status::Done:
        emit journalChanged(*incident);
        break;
    case IncidentJournal::AckResult::Status::AlreadyAcknowledged:
        // Changed also reports cancels and escalations of an alarm the
        // journal knows acknowledged; only a different name is news.
        if (result.by != alarm.acknowledgedBy) {
            emit acknowledgedElsewhere(*incident, result.by);
        }
        break;
    case IncidentJournal::AckResult::Status::Closed:
    case IncidentJournal::AckResult::Status::Unknown:
        break;
    case IncidentJournal::AckResult::Status::Failed:
        failed();
        break;
    }
}

// A nonzero id names the one alarm concerned, and its incident gets a line marked cancelled. With
// id 0, each paired candidate gets an unmarked line carrying the same time.
void IncidentRecorder::onStopReported(quint64 id, const QList<quint64>& candidates) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (id != 0) {
        if (const auto incident = incidentOf(id)) {
            if (!journal_.recordStop(*incident, now, true)) {
                failed();
            }
            emit journalChanged(*incident);
        }
        return;
    }
    // Whose it was cannot be told: every incident it may have been for keeps
    // a line of it, none is marked cancelled.
    for (quint64 candidate : candidates) {
        if (const auto incident = incidentOf(candidate)) {
            if (!journal_.recordStop(*incident, now, false)) {
                failed();
            }
            emit journalChanged(*incident);
        }
    }
}

// Records the alarm's current escalation count at the present UTC time. An unpaired alarm is
// ignored.
void IncidentRecorder::onEscalated(const OpenAlarm& alarm) {
    if (const auto incident = incidentOf(alarm.id)) {
        if (!journal_.recordEscalation(*incident, QDateTime::currentDateTimeUtc(),
                                       alarm.escalations)) {
            failed();
        }
        emit journalChanged(*incident);
    }
}

// The pairing is dropped before the journal write, so even if recordCleared fails, later signals
// for this alarm id no longer reach the incident.
void IncidentRecorder::onClosed(const OpenAlarm& alarm) {
    const std::optional<qint64> incident = incidentOf(alarm.id);
    if (!incident) {
        return;
    }
    incidentByAlarm_.remove(alarm.id);
    alarmByIncident_.remove(*incident);
    if (!journal_.recordCleared(*incident, QDateTime::currentDateTimeUtc())) {
        failed();
    }
    emit journalChanged(*incident);
}

// Writes the journal first and hands the open alarm the name and time the journal returns. If
// another desk acknowledged first, the local alarm therefore shows that earlier acknowledgement,
// not this desk's. Closed, Unknown and Failed leave the alarm untouched.
IncidentJournal::AckResult IncidentRecorder::acknowledge(qint64 incident, const QString& by) {
    const IncidentJournal::AckResult result = journal_.acknowledge(incident, by);
    if (result.status == IncidentJournal::AckResult::Status::Done ||
        result.status == IncidentJournal::AckResult::Status::AlreadyAcknowledged) {
        if (const auto alarm = alarmOf(incident)) {
            applying_ = true;
            alarms_.acknowledge(*alarm, result.by, result.at);
            applying_ = false;
        }
        emit journalChanged(incident);
    } else if (result.status == IncidentJournal::AckResult::Status::Failed) {
        failed();
    }
    return result;
}

// Any result other than Failed also closes the paired open alarm, if one is still paired.
IncidentJournal::CloseResult IncidentRecorder::close(qint64 incident, Outcome outcome,
                                                     const QString& note, const QString& by) {
    const IncidentJournal::CloseResult result = journal_.close(incident, outcome, note, by);
    if (result == IncidentJournal::CloseResult::Failed) {
        failed();
        return result;
    }
    if (const auto alarm = alarmOf(incident)) {
        alarms_.close(*alarm);
    }
    emit journalChanged(incident);
    return result;
}

// Loops over a copy of the incident ids, because closing an alarm can lead to its pairing being
// removed while the loop runs. Incidents whose journal entry or open alarm is gone are skipped.
// journalChanged is emitted once at the end, with 0.
void IncidentRecorder::catchUp() {
    const QList<qint64> incidents = alarmByIncident_.keys();
    for (qint64 id : incidents) {
        const std::optional<Incident> incident = journal_.find(id);
        const auto alarm = alarmOf(id);
        if (!incident || !alarm) {
            continue;
        }
        const OpenAlarm* open = alarms_.find(*alarm);
        if (open == nullptr) {
            continue;
        }
        if (!incident->acknowledgedBy.isEmpty() && !open->acknowledged()) {
            applying_ = true;
            alarms_.acknowledge(*alarm, incident->acknowledgedBy, incident->acknowledgedAt);
            applying_ = false;
        }
        if (incident->closedAt.isValid()) {
            alarms_.close(*alarm);
        }
    }
    emit journalChanged(0);
}

} // namespace vantrel
