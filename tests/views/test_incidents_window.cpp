// The incident window: acknowledging and closing from it reach the desk's
// open alarms, a faster desk is named, and the timeline plays the bursts
// around the alarm.
#include "views/IncidentsWindow.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// The members are initialized in declaration order, so dir and alarms exist before desk is built
// from them; the desk's journal file is incidents.db in the temporary folder.
struct Desk {
    Desk()
        : desk(alarms,
               {dir.filePath(QStringLiteral("incidents.db")), std::chrono::seconds(60), {}}) {}
    QTemporaryDir dir;
    OpenAlarms alarms;
    IncidentDesk desk;
};

// Raises an SOS in group Patrol for the given member and returns the alarm's id.
quint64 raiseSos(OpenAlarms& alarms, const QString& member) {
    OpenAlarm a;
    a.kind = AlarmKind::Sos;
    a.member = member;
    a.group = QStringLiteral("Patrol");
    return alarms.raise(a);
}

// Only the user is set, so acknowledgements and closes from the view are credited to alice.
IncidentsWindow::Hooks aliceHooks() {
    IncidentsWindow::Hooks hooks;
    hooks.user = QStringLiteral("alice");
    return hooks;
}

} // namespace

TEST(IncidentsWindow, AcknowledgingAndClosingFromTheViewReachTheOpenAlarms) {
    Desk d;
    ASSERT_TRUE(d.desk.ready());
    const quint64 alarm = raiseSos(d.alarms, QStringLiteral("Car 1"));
    IncidentsWindow view(d.desk, aliceHooks(), Language::English);
    ASSERT_EQ(view.list()->rowCount(), 1);
    // The desk's recorder has already opened an incident for the raised alarm; the view is pointed
    // at it by that incident's id.
    view.select(*d.desk.recorder()->incidentOf(alarm));

    view.acknowledgeSelected();
    ASSERT_NE(d.alarms.find(alarm), nullptr);
    EXPECT_EQ(d.alarms.find(alarm)->acknowledgedBy, QStringLiteral("alice"));
    // Acknowledging stops the alarm tone as well as recording alice on the open alarm, and column
    // 4 of the list shows the new state.
    EXPECT_FALSE(d.alarms.toneWanted());
    EXPECT_EQ(view.list()->item(0, 4)->text(), QStringLiteral("Acknowledged"));
    EXPECT_TRUE(view.statsText().startsWith(QLatin1String("Incidents: 1, acknowledged: 1;")))
        << view.statsText().toStdString();

    // Taken before closing, since after the close the alarm is gone from the open alarms and only
    // the journal holds the incident.
    const qint64 incident = view.selected();
    view.closeSelected(Outcome::FalseAlarm, QStringLiteral("pocket dial"));
    EXPECT_EQ(d.alarms.find(alarm), nullptr);
    const Incident closed = *d.desk.journal()->find(incident);
    EXPECT_EQ(closed.outcome, Outcome::FalseAlarm);
    EXPECT_EQ(closed.closedBy, QStringLiteral("alice"));
    // Column 6 of the row shows the outcome given to closeSelected.
    EXPECT_EQ(view.list()->item(0, 6)->text(), QStringLiteral("False alarm"));
}

TEST(IncidentsWindow, AFasterDeskIsNamedAndItsAcknowledgementStands) {
    Desk d;
    const quint64 alarm = raiseSos(d.alarms, QStringLiteral("Car 1"));
    const qint64 incident = *d.desk.recorder()->incidentOf(alarm);
    // A second journal on the same database file acts as another desk; bob acknowledges the
    // incident there before alice tries.
    IncidentJournal other(d.dir.filePath(QStringLiteral("incidents.db")));
    ASSERT_TRUE(other.open());
    ASSERT_EQ(other.acknowledge(incident, QStringLiteral("bob")).status,
              IncidentJournal::AckResult::Status::Done);

    IncidentsWindow view(d.desk, aliceHooks(), Language::English);
    view.select(incident);
    view.acknowledgeSelected();
    // Alice's attempt ends in a notice naming bob, and both the open alarm and the journal keep
    // bob as the one who acknowledged.
    EXPECT_TRUE(view.noticeText().endsWith(QLatin1String("bob")))
        << view.noticeText().toStdString();
    EXPECT_EQ(d.alarms.find(alarm)->acknowledgedBy, QStringLiteral("bob"));
    EXPECT_EQ(d.desk.journal()->find(incident)->acknowledgedBy, QStringLiteral("bob"));
}

TEST(IncidentsWindow, TheTimelinePlaysTheBurstsAroundTheAlarm) {
    Desk d;
    const QString logDir = d.dir.filePath(QStringLiteral("log"));
    const QString recording = d.dir.filePath(QStringLiteral("burst.evr"));
    // An empty file, so every record points at a recording that exists.
    QFile(recording).open(QIODevice::WriteOnly);
    const QDateTime now = QDateTime::currentDateTime();
    CallRecordBook book(logDir);
    // Three group calls 30, 20 and 10 seconds ago: Car 1's own, Car 7's to Patrol, and Car 7's to
    // another group.
    for (const auto& [caller, called, at] : {std::tuple{"Car 1", "Other", now.addSecs(-30)},
                                             std::tuple{"Car 7", "Patrol", now.addSecs(-20)},
                                             std::tuple{"Car 7", "Other", now.addSecs(-10)}}) {
        CallRecord r;
        r.caller = QString::fromUtf8(caller);
        r.called = QString::fromUtf8(called);
        r.callType = QStringLiteral("Group call");
        r.callTime = callTimeText(at);
        r.ownId = QStringLiteral("101");
        r.duration = QStringLiteral("3");
        r.recordingPath = recording;
        ASSERT_EQ(book.write(r, at.date()), CallRecordBook::WriteResult::Written);
    }
    // Closes the file the book still has open before the view reads the log folder.
    book.closeIfOpen(book.openPath());
    const quint64 alarm = raiseSos(d.alarms, QStringLiteral("Car 1"));
    QStringList played;
    IncidentsWindow::Hooks hooks;
    hooks.callLogDir = logDir;
    // Collects each path the view asks to play instead of playing it.
    hooks.play = [&](const QString& path) { played << path; };
    IncidentsWindow view(d.desk, hooks, Language::English);
    view.select(*d.desk.recorder()->incidentOf(alarm));

    QStringList bursts;
    for (int row = 0; row < view.timeline()->rowCount(); ++row) {
        // Column 1 holds the entry kind, column 2 the caller and column 4 the play button of a
        // burst.
        if (view.timeline()->item(row, 1)->text() == QStringLiteral("Burst")) {
            bursts << view.timeline()->item(row, 2)->text();
            auto* play = qobject_cast<QPushButton*>(view.timeline()->cellWidget(row, 4));
            ASSERT_NE(play, nullptr);
            play->click();
        }
    }
    // The member's own burst and its group's; not someone else's elsewhere.
    EXPECT_EQ(bursts, QStringList({QStringLiteral("Car 1"), QStringLiteral("Car 7")}));
    // Each click passes the burst's recording path to the play hook, once per shown burst.
    EXPECT_EQ(played, QStringList({recording, recording}));
}
