/*
 * Keeps the list of open alarms in raise order and tells listeners of each change through signals.
 * Each public change first takes a Summary (tone on, tone kind, unacknowledged count), changes
 * alarms_, emits its own signal, then calls afterChange, which emits toneChanged or
 * unacknowledgedChanged only for fields that differ. Acknowledgement and a terminal's cancel are
 * independent marks, and whichever completes the pair closes the alarm. A single-shot timer,
 * re-armed after each change to the list, fires escalateDue at the earliest moment an
 * unacknowledged alarm is due.
 */
#include "alarms/OpenAlarms.h"

#include <algorithm>

namespace vantrel {

namespace {

// An invalid time means "now"; a valid one is converted to UTC so comparisons with
// currentDateTimeUtc hold.
QDateTime nowOr(const QDateTime& at) {
    return at.isValid() ? at.toUTC() : QDateTime::currentDateTimeUtc();
}

} // namespace

OpenAlarms::OpenAlarms(QObject* parent) : QObject(parent) {
    qRegisterMetaType<vantrel::OpenAlarm>();
    qRegisterMetaType<vantrel::AlarmKind>();
    escalationTimer_.setSingleShot(true);
    connect(&escalationTimer_, &QTimer::timeout, this, &OpenAlarms::escalateDue);
}

OpenAlarm* OpenAlarms::at(quint64 id) {
    auto it = std::find_if(alarms_.begin(), alarms_.end(),
                           [id](const OpenAlarm& a) { return a.id == id; });
    // The pointer points into alarms_ and is good only until the list is next changed.
    return it == alarms_.end() ? nullptr : &*it;
}

const OpenAlarm* OpenAlarms::find(quint64 id) const {
    return const_cast<OpenAlarms*>(this)->at(id);
}

int OpenAlarms::unacknowledged() const {
    return int(std::count_if(alarms_.begin(), alarms_.end(),
                             [](const OpenAlarm& a) { return !a.acknowledged(); }));
}

bool OpenAlarms::toneWanted() const {
    return std::any_of(alarms_.begin(), alarms_.end(),
                       [](const OpenAlarm& a) { return a.sounding(); });
}

// Scans from the back so the newest sounding alarm wins; Sos is returned when none sounds, and
// afterChange ignores the kind then.
AlarmKind OpenAlarms::toneKind() const {
    for (auto it = alarms_.rbegin(); it != alarms_.rend(); ++it) {
        if (it->sounding()) {
            return it->kind;
        }
    }
    return AlarmKind::Sos;
}

quint64 OpenAlarms::raise(OpenAlarm alarm) {
    const Summary before = summary();
    // Any id the caller set is overwritten; ids start at 1, so 0 can mean "none" in
    // stopFromTerminal.
    alarm.id = nextId_++;
    alarm.raisedAt = nowOr(alarm.raisedAt);
    alarms_.append(alarm);
    emit raised(alarm);
    afterChange(before);
    armEscalation();
    return alarm.id;
}

OpenAlarms::Acknowledge OpenAlarms::acknowledge(quint64 id, const QString& by, QDateTime at) {
    OpenAlarm* alarm = this->at(id);
    if (alarm == nullptr) {
        return Acknowledge::Unknown;
    }
    if (alarm->acknowledged()) {
        return Acknowledge::AlreadyAcknowledged;
    }
    const Summary before = summary();
    // An empty name would read as "not acknowledged".
    alarm->acknowledgedBy = by.isEmpty() ? QStringLiteral("?") : by;
    alarm->acknowledgedAt = nowOr(at);
    // The copy is emitted and tested because a slot on changed may call back into this list and
    // leave the pointer dangling.
    const OpenAlarm copy = *alarm;
    emit changed(copy);
    afterChange(before);
    // Already cancelled by the terminal and now acknowledged, so nothing is left to wait for.
    if (copy.stopped()) {
        close(id);
    }
    armEscalation();
    return Acknowledge::Done;
}

quint64 OpenAlarms::stopFromTerminal(QDateTime at, std::optional<AlarmKind> kind) {
    const auto ofKind = [&kind](const OpenAlarm& a) { return !kind || a.kind == *kind; };
    QList<quint64> candidates;
    for (const OpenAlarm& a : alarms_) {
        if (raisedByTerminal(a.kind) && !a.stopped() && ofKind(a)) {
            candidates.append(a.id);
        }
    }
    // Only the sounding ones count when telling whose it was: an alarm the
    // desk already acknowledged is the less likely one to be cancelled, but
    // it stays a candidate for the record.
    QList<quint64> sounding;
    for (const OpenAlarm& a : alarms_) {
        if (a.sounding() && ofKind(a)) {
            sounding.append(a.id);
        }
    }
    quint64 marked = 0;
    // Example: two sounding SOS alarms give marked 0 and the tone goes on; one sounding SOS plus
    // one acknowledged SOS marks the sounding one; no sounding alarm and a single acknowledged
    // candidate marks that candidate.
    if (sounding.size() == 1) {
        marked = sounding.front();
    } else if (sounding.isEmpty() && candidates.size() == 1) {
        marked = candidates.front();
    }
    emit stopReported(marked, candidates);
    if (marked == 0) {
        return 0;
    }
    const Summary before = summary();
    OpenAlarm* alarm = this->at(marked);
    alarm->stoppedAt = nowOr(at);
    const OpenAlarm copy = *alarm;
    emit changed(copy);
    afterChange(before);
    if (copy.acknowledged()) {
        close(marked);
    }
    return marked;
}

bool OpenAlarms::close(quint64 id) {
    auto it = std::find_if(alarms_.begin(), alarms_.end(),
                           [id](const OpenAlarm& a) { return a.id == id; });
    if (it == alarms_.end()) {
        return false;
    }
    const Summary before = summary();
    // Copied before erase so the closed signal carries the removed alarm.
    const OpenAlarm gone = *it;
    alarms_.erase(it);
    emit closed(gone);
    afterChange(before);
    armEscalation();
    return true;
}

OpenAlarms::Summary OpenAlarms::summary() const {
    return {toneWanted(), toneKind(), unacknowledged()};
}

void OpenAlarms::afterChange(const Summary& before) {
    const Summary now = summary();
    // A kind change while the tone is off is not reported, since no tone plays.
    if (now.tone != before.tone || (now.tone && now.toneKind != before.toneKind)) {
        emit toneChanged(now.tone, now.toneKind);
    }
    if (now.unacknowledged != before.unacknowledged) {
        emit unacknowledgedChanged(now.unacknowledged);
    }
}

void OpenAlarms::setEscalationPeriod(std::chrono::milliseconds period) {
    // Negative periods are clamped to 0, which disables escalation.
    escalationPeriod_ = std::max(period, std::chrono::milliseconds(0));
    armEscalation();
}

// One timer, set to the earliest alarm due; nothing polls.
void OpenAlarms::armEscalation() {
    escalationTimer_.stop();
    if (escalationPeriod_.count() <= 0) {
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    qint64 soonest = -1;
    for (const OpenAlarm& a : alarms_) {
        if (a.acknowledged()) {
            continue;
        }
        // The next escalation falls one period after the last: with a 60 s period and escalations
        // 2, due is raisedAt + 180 s; an overdue alarm gives wait 0.
        const QDateTime due = a.raisedAt.addMSecs(escalationPeriod_.count() * (a.escalations + 1));
        const qint64 wait = std::max<qint64>(0, now.msecsTo(due));
        if (soonest < 0 || wait < soonest) {
            soonest = wait;
        }
    }
    if (soonest >= 0) {
        // QTimer takes an int of milliseconds, so waits are capped at a day; an early fire finds
        // nothing due and re-arms.
        escalationTimer_.start(int(std::min<qint64>(soonest, 24LL * 3600 * 1000)));
    }
}

void OpenAlarms::escalateDue() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<OpenAlarm> due;
    for (OpenAlarm& a : alarms_) {
        if (a.acknowledged()) {
            continue;
        }
        const QDateTime when = a.raisedAt.addMSecs(escalationPeriod_.count() * (a.escalations + 1));
        if (when <= now) {
            // A restored alarm long overdue escalates once, not once per
            // period missed.
            const qint64 missed = escalationPeriod_.count() > 0
                                      ? a.raisedAt.msecsTo(now) / escalationPeriod_.count()
                                      : 1;
            // Example: period 60 s, raised 10 minutes ago, escalations 0 gives missed 10, so
            // escalations becomes 10 and the next is due at 11 minutes.
            a.escalations = int(std::max<qint64>(a.escalations + 1, missed));
            due.append(a);
        }
    }
    // Signals go out after the loop so slots never run while alarms_ is being iterated by
    // reference.
    for (const OpenAlarm& a : due) {
        emit escalated(a);
        emit changed(a);
    }
    armEscalation();
}

} // namespace vantrel
