// The main window's list of open alarms: member, kind, time and state
// (raised, acknowledged, cancelled by the terminal), oldest first. A click on
// an entry with a position centres the map on it.
#pragma once

#include "alarms/OpenAlarms.h"
#include "app/Messages.h"
#include "views/MapBridge.h"

#include <QTreeWidget>

namespace vantrel {

class OpenAlarmsList : public QTreeWidget {
    Q_OBJECT
public:
    OpenAlarmsList(OpenAlarms& alarms, MapBridge& map, Language language,
                   QWidget* parent = nullptr);

    // The texts of a row, in column order.
    QStringList rowTexts(int row) const;
    static QString kindText(AlarmKind kind, Language language);
    static QString stateText(const OpenAlarm& alarm, Language language);

private:
    void rebuild();
    void activated(QTreeWidgetItem* item);

    OpenAlarms& alarms_;
    MapBridge& map_;
    Language language_;
};

} // namespace vantrel
