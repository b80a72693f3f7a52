/*
 * Shows the OpenAlarms collection as a flat tree list. Every raised, changed or closed signal
 * rebuilds all rows from alarms_.all(). The selection survives a rebuild through the alarm id kept
 * in column 0's user role. Alarms neither acknowledged nor stopped get coloured rows. A click
 * looks the id up again and asks the map bridge to centre on the alarm when it has a position.
 */
#include "views/OpenAlarmsList.h"

#include "controls/UiTexts.h"

#include <QHeaderView>

namespace vantrel {

namespace {
// The alarm id lives in column 0 under this role, so rows can be matched to alarms after a
// rebuild.
constexpr int kRoleAlarmId = Qt::UserRole;
} // namespace

OpenAlarmsList::OpenAlarmsList(OpenAlarms& alarms, MapBridge& map, Language language,
                               QWidget* parent)
    : QTreeWidget(parent), alarms_(alarms), map_(map), language_(language) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Space belongs to push-to-talk, not to the list.
    setFocusPolicy(Qt::NoFocus);
    setHeaderLabels(
        {uiText(UiText::OpenAlarmsMember, language_), uiText(UiText::OpenAlarmsKind, language_),
         uiText(UiText::OpenAlarmsTime, language_), uiText(UiText::OpenAlarmsState, language_)});
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(true);
    // Each of the three signals triggers a full rebuild rather than an update of one row.
    connect(&alarms_, &OpenAlarms::raised, this, &OpenAlarmsList::rebuild);
    connect(&alarms_, &OpenAlarms::changed, this, &OpenAlarmsList::rebuild);
    connect(&alarms_, &OpenAlarms::closed, this, &OpenAlarmsList::rebuild);
    // itemClicked also passes the column; activated takes only the item, which Qt's connect
    // allows.
    connect(this, &QTreeWidget::itemClicked, this, &OpenAlarmsList::activated);
    rebuild();
}

QString OpenAlarmsList::kindText(AlarmKind kind, Language language) {
    switch (kind) {
    case AlarmKind::Sos:
        return uiText(UiText::AlarmKindSos, language);
    case AlarmKind::ManDown:
        return uiText(UiText::AlarmKindManDown, language);
    case AlarmKind::FenceEntry:
        return uiText(UiText::AlarmKindFenceEntry, language);
    case AlarmKind::FenceExit:
        return uiText(UiText::AlarmKindFenceExit, language);
    }
    // A kind value outside the listed cases gives an empty text.
    return {};
}

// A cancel by the terminal shows even once acknowledged: the acknowledged and
// cancelled alarm has left the list by then.
QString OpenAlarmsList::stateText(const OpenAlarm& alarm, Language language) {
    // Stopped is tested first, so an alarm that is both cancelled and acknowledged reads as
    // cancelled.
    if (alarm.stopped()) {
        return uiText(UiText::AlarmStateCancelled, language);
    }
    if (alarm.acknowledged()) {
        // The acknowledged text is a printf format filled with the acknowledging name.
        return QString::asprintf(
            uiText(UiText::AlarmStateAcknowledged, language).toUtf8().constData(),
            alarm.acknowledgedBy.toUtf8().constData());
    }
    return uiText(UiText::AlarmStateRaised, language);
}

void OpenAlarmsList::rebuild() {
    // The current row's id is read before clear() deletes every item.
    const quint64 selected =
        currentItem() != nullptr ? currentItem()->data(0, kRoleAlarmId).toULongLong() : 0;
    clear();
    for (const OpenAlarm& a : alarms_.all()) {
        auto* item = new QTreeWidgetItem(
            QStringList{a.member, kindText(a.kind, language_),
                        a.raisedAt.toLocalTime().toString(QStringLiteral("HH:mm:ss")),
                        stateText(a, language_)});
        item->setData(0, kRoleAlarmId, a.id);
        // Only alarms still awaiting action are coloured: orange for man-down, red for every other
        // kind, with white text in all columns.
        if (!a.acknowledged() && !a.stopped()) {
            const QColor colour =
                a.kind == AlarmKind::ManDown ? QColor(255, 165, 0) : QColor(255, 0, 0);
            for (int c = 0; c < columnCount(); ++c) {
                item->setBackground(c, colour);
                item->setForeground(c, Qt::white);
            }
        }
        addTopLevelItem(item);
        // If the selected alarm is no longer open, no row becomes current.
        if (a.id == selected) {
            setCurrentItem(item);
        }
    }
}

void OpenAlarmsList::activated(QTreeWidgetItem* item) {
    if (item == nullptr) {
        return;
    }
    // The alarm can have closed since the row was built, so a null result is possible and ignored.
    const OpenAlarm* alarm = alarms_.find(item->data(0, kRoleAlarmId).toULongLong());
    if (alarm != nullptr && alarm->hasPosition()) {
        map_.centreOn(alarm->longitude, alarm->latitude);
    }
}

QStringList OpenAlarmsList::rowTexts(int row) const {
    QStringList out;
    // A row out of range yields an empty list.
    if (QTreeWidgetItem* item = topLevelItem(row)) {
        for (int c = 0; c < columnCount(); ++c) {
            out << item->text(c);
        }
    }
    return out;
}

} // namespace vantrel
