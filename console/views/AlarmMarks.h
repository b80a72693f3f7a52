// Who is in alarm now, for the member tree and the map: a member is marked
// from the alarm's arrival until the terminal cancels it or the desk closes
// it, SOS before man down when a member has both.
#pragma once

#include "alarms/OpenAlarms.h"
#include "views/MapBridge.h"

#include <QObject>

#include <optional>

namespace vantrel {

class AlarmMarks : public QObject {
    Q_OBJECT
public:
    AlarmMarks(OpenAlarms& alarms, MapBridge& map, QObject* parent = nullptr);

    // The kind a member is marked with (by id, or by name when the alarm
    // named no known member).
    std::optional<AlarmKind> kindOf(qint32 userId, const QString& name) const;

signals:
    // Some member's mark came or went.
    void marksChanged();

private:
    void onRaised(const OpenAlarm& alarm);
    void onEnded(const OpenAlarm& alarm);
    static bool active(const OpenAlarm& alarm);
    static bool sameMember(const OpenAlarm& a, const OpenAlarm& b);

    OpenAlarms& alarms_;
    MapBridge& map_;
};

} // namespace vantrel
