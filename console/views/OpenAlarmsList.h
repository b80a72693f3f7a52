// The main window's list of open alarms: member, kind, time and state
// (raised, acknowledged, cancelled by the terminal), oldest first. A click on
// an entry with a position centres the map on it; its context menu
// acknowledges it (the only place a fence alarm, which has no prompt, is
// acknowledged at the desk besides the incident window).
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

    // Who acknowledges from the list: the console's user.
    void setDeskUser(const QString& user) { user_ = user; }
    // What the context menu's "Acknowledge" does for a row.
    OpenAlarms::Acknowledge acknowledgeRow(int row);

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
    QString user_;
};

} // namespace vantrel
