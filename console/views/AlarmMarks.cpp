#include "views/AlarmMarks.h"

namespace vantrel {

AlarmMarks::AlarmMarks(OpenAlarms& alarms, MapBridge& map, QObject* parent)
    : QObject(parent), alarms_(alarms), map_(map) {
    connect(&alarms_, &OpenAlarms::raised, this, &AlarmMarks::onRaised);
    connect(&alarms_, &OpenAlarms::changed, this, [this](const OpenAlarm& a) {
        if (a.stopped()) {
            onEnded(a);
        }
    });
    connect(&alarms_, &OpenAlarms::closed, this, &AlarmMarks::onEnded);
    // Alarms given back after a restart were raised before the desk was.
    for (const OpenAlarm& a : alarms_.all()) {
        if (active(a)) {
            onRaised(a);
        }
    }
}

bool AlarmMarks::active(const OpenAlarm& alarm) {
    return raisedByTerminal(alarm.kind) && !alarm.stopped();
}

bool AlarmMarks::sameMember(const OpenAlarm& a, const OpenAlarm& b) {
    return a.memberId != 0 && b.memberId != 0 ? a.memberId == b.memberId : a.member == b.member;
}

std::optional<AlarmKind> AlarmMarks::kindOf(qint32 userId, const QString& name) const {
    std::optional<AlarmKind> kind;
    for (const OpenAlarm& a : alarms_.all()) {
        if (!active(a)) {
            continue;
        }
        const bool match = a.memberId != 0 ? a.memberId == userId : a.member == name;
        if (match && (!kind || a.kind == AlarmKind::Sos)) {
            kind = a.kind;
        }
    }
    return kind;
}

void AlarmMarks::onRaised(const OpenAlarm& alarm) {
    if (!active(alarm)) {
        return;
    }
    if (alarm.hasPosition()) {
        map_.alarmRaised(
            alarm.member, alarm.kind, alarm.longitude, alarm.latitude,
            alarm.raisedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }
    emit marksChanged();
}

// The map marker goes back to normal only when none of the member's alarms is
// still active: a cancelled man-down must not clear a standing SOS.
void AlarmMarks::onEnded(const OpenAlarm& alarm) {
    if (!raisedByTerminal(alarm.kind)) {
        return;
    }
    for (const OpenAlarm& a : alarms_.all()) {
        if (a.id != alarm.id && active(a) && sameMember(a, alarm)) {
            emit marksChanged();
            return;
        }
    }
    map_.alarmEnded(alarm.member);
    emit marksChanged();
}

} // namespace vantrel
