// The incident journal and its recorder: every alarm becomes an incident, the
// first acknowledgement stands across desks, a cancel is noted but never
// closes, and a console killed mid-incident finds its open incidents again.
#include "PgCluster.h"
#include "incidents/IncidentJournal.h"
#include "incidents/IncidentRecorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

OpenAlarm alarmOf(AlarmKind kind, const QString& member, const QString& group = {}) {
    OpenAlarm a;
    a.kind = kind;
    a.member = member;
    a.group = group;
    return a;
}

// setTimeSpec keeps the parsed clock reading and declares it UTC, so "01:00:00" means 01:00 UTC
// whatever the machine's zone, and equals the times the journal returns.
QDateTime utc(const char* text) {
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    t.setTimeSpec(Qt::UTC);
    return t;
}

// The shared server, started once for the whole run when a test asks for it.
test::PgCluster* cluster() {
    // A function-local static, built on the first call and kept until exit. A run that only
    // reaches the SQLite tests never starts the server.
    static std::unique_ptr<test::PgCluster> instance = std::make_unique<test::PgCluster>();
    return instance.get();
}

// Runs one statement over a separate connection named "raw", bypassing the journal. The inner
// scope destroys the QSqlDatabase handle before removeDatabase, which Qt requires for a connection
// still referenced. For the server, host, port and user come from the URI's query items, and the
// default "postgres" database is used.
bool rawExec(const QString& location, const QString& sql) {
    const bool server = IncidentJournal::isServerLocation(location);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(
            server ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        if (server) {
            // The journal's own reading of the URI is what is under test; the
            // fixture spells the socket out.
            const QUrlQuery query{QUrl(location)};
            db.setHostName(query.queryItemValue(QStringLiteral("host")));
            db.setPort(query.queryItemValue(QStringLiteral("port")).toInt());
            db.setUserName(query.queryItemValue(QStringLiteral("user")));
            db.setDatabaseName(QStringLiteral("postgres"));
        } else {
            db.setDatabaseName(location);
        }
        ok = db.open() && QSqlQuery(db).exec(sql);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    return ok;
}

// Every journal test runs against the SQLite file and the PostgreSQL server.
class JournalTest : public ::testing::TestWithParam<const char*> {
protected:
    // SQLite gets a fresh file in this test's own temporary folder, so it starts empty. The server
    // is shared by every test, so its tables are dropped first to give the same empty start.
    void SetUp() override {
        if (QLatin1String(GetParam()) == QLatin1String("sqlite")) {
            location_ = dir_.filePath(QStringLiteral("incidents.db"));
            return;
        }
        if (!cluster()->skipReason().isEmpty()) {
            GTEST_SKIP() << cluster()->skipReason().toStdString();
        }
        location_ = cluster()->uri();
        ASSERT_TRUE(rawExec(location_, QStringLiteral("drop table if exists incident_events, "
                                                      "incidents, journal_schema")));
    }
    QString path() const { return location_; }
    QTemporaryDir dir_;
    QString location_;
};

} // namespace

TEST_P(JournalTest, EachAlarmBecomesAnIncidentAndItsAcknowledgementSaysWhoAndWhen) {
    IncidentJournal journal(path());
    ASSERT_TRUE(journal.open()) << journal.lastError().toStdString();
    OpenAlarms alarms;
    IncidentRecorder recorder(alarms, journal);

    OpenAlarm sos = alarmOf(AlarmKind::Sos, QStringLiteral("Car 1"), QStringLiteral("Patrol"));
    sos.latitude = 22.5;
    sos.longitude = 114.1;
    sos.raisedAt = utc("2026-12-13T01:00:00");
    const quint64 a = alarms.raise(sos);
    const quint64 b = alarms.raise(alarmOf(AlarmKind::ManDown, QStringLiteral("Car 2")));
    OpenAlarm fence = alarmOf(AlarmKind::FenceExit, QStringLiteral("Car 3"));
    fence.fence = QStringLiteral("Depot");
    alarms.raise(fence);

    // The recorder turns each raise into a journal row at once, so the three raises yield three
    // incidents with no further call.
    const QList<Incident> all = journal.list();
    ASSERT_EQ(all.size(), 3);
    const Incident first = *journal.find(*recorder.incidentOf(a));
    EXPECT_EQ(first.kind, AlarmKind::Sos);
    EXPECT_EQ(first.member, QStringLiteral("Car 1"));
    EXPECT_EQ(first.group, QStringLiteral("Patrol"));
    EXPECT_DOUBLE_EQ(first.latitude, 22.5);
    EXPECT_EQ(first.raisedAt, sos.raisedAt);
    EXPECT_EQ(first.state(), IncidentState::Raised);
    EXPECT_EQ(all.front().fence, QStringLiteral("Depot")); // newest first

    const QDateTime when = utc("2026-12-13T01:00:07");
    alarms.acknowledge(a, QStringLiteral("alice"), when);
    const Incident acked = *journal.find(*recorder.incidentOf(a));
    EXPECT_EQ(acked.acknowledgedBy, QStringLiteral("alice"));
    EXPECT_EQ(acked.acknowledgedAt, when);
    EXPECT_EQ(acked.state(), IncidentState::Acknowledged);
    EXPECT_EQ(journal.find(*recorder.incidentOf(b))->state(), IncidentState::Raised);

    // The timeline holds the raise first and the acknowledgement second.
    const QList<IncidentEvent> lines = journal.events(acked.id);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1].what, IncidentEvent::What::Acknowledged);
    EXPECT_EQ(lines[1].by, QStringLiteral("alice"));
}

// Two journal objects on one location act as two desks. Bob, through deskB, acknowledges first.
// Alice's later call gets AlreadyAcknowledged with Bob's name and his exact time, and changes
// nothing.
TEST_P(JournalTest, TheFirstAcknowledgementStandsAndTheLaterOneLearnsWhoWasFaster) {
    IncidentJournal deskA(path());
    IncidentJournal deskB(path());
    ASSERT_TRUE(deskA.open());
    ASSERT_TRUE(deskB.open());
    const qint64 id = *deskA.record(alarmOf(AlarmKind::Sos, QStringLiteral("Car 1")));

    const auto first = deskB.acknowledge(id, QStringLiteral("bob"));
    const auto second = deskA.acknowledge(id, QStringLiteral("alice"));
    EXPECT_EQ(first.status, IncidentJournal::AckResult::Status::Done);
    EXPECT_EQ(second.status, IncidentJournal::AckResult::Status::AlreadyAcknowledged);
    EXPECT_EQ(second.by, QStringLiteral("bob"));
    EXPECT_EQ(second.at, first.at);
    EXPECT_EQ(deskA.find(id)->acknowledgedBy, QStringLiteral("bob"));
    // Only the winner's line is in the timeline.
    EXPECT_EQ(deskA.events(id).size(), 2);
    // An id that was never recorded yields Unknown rather than a write.
    EXPECT_EQ(deskA.acknowledge(id + 100, QStringLiteral("x")).status,
              IncidentJournal::AckResult::Status::Unknown);
}

TEST_P(JournalTest, ClosingTakesAnOutcomeOnceAndAClosedIncidentTakesNoAcknowledgement) {
    IncidentJournal journal(path());
    ASSERT_TRUE(journal.open());
    const qint64 id = *journal.record(alarmOf(AlarmKind::ManDown, QStringLiteral("Car 2")));
    EXPECT_EQ(journal.close(id, Outcome::FalseAlarm, QStringLiteral("dropped the radio"),
                            QStringLiteral("sup")),
              IncidentJournal::CloseResult::Done);
    EXPECT_EQ(journal.close(id, Outcome::Real, {}, QStringLiteral("other")),
              IncidentJournal::CloseResult::AlreadyClosed);
    EXPECT_EQ(journal.close(id + 1, Outcome::Real, {}, QStringLiteral("other")),
              IncidentJournal::CloseResult::Unknown);
    const Incident closed = *journal.find(id);
    EXPECT_EQ(closed.outcome, Outcome::FalseAlarm);
    EXPECT_EQ(closed.note, QStringLiteral("dropped the radio"));
    EXPECT_EQ(closed.closedBy, QStringLiteral("sup"));
    // A closed incident refuses the acknowledgement and leaves acknowledgedBy empty, as the next
    // line checks.
    EXPECT_EQ(journal.acknowledge(id, QStringLiteral("late")).status,
              IncidentJournal::AckResult::Status::Closed);
    EXPECT_TRUE(journal.find(id)->acknowledgedBy.isEmpty());
}

TEST_P(JournalTest, ACancelIsNotedOnTheIncidentOrItsCandidatesButNeverClosesIt) {
    IncidentJournal journal(path());
    ASSERT_TRUE(journal.open());
    OpenAlarms alarms;
    IncidentRecorder recorder(alarms, journal);

    // One sounding alarm: the cancel is its.
    const quint64 one = alarms.raise(alarmOf(AlarmKind::Sos, QStringLiteral("Car 1")));
    // With one alarm sounding, the cancel is attributed to it: stoppedAt is set, and a Stopped
    // line ends its timeline, yet the state stays Raised.
    alarms.stopFromTerminal();
    const Incident stopped = *journal.find(*recorder.incidentOf(one));
    EXPECT_TRUE(stopped.stoppedAt.isValid());
    EXPECT_EQ(stopped.state(), IncidentState::Raised);
    EXPECT_EQ(journal.events(stopped.id).last().what, IncidentEvent::What::Stopped);

    // Two more sounding: whose the next cancel is cannot be told.
    const quint64 two = alarms.raise(alarmOf(AlarmKind::Sos, QStringLiteral("Car 2")));
    const quint64 three = alarms.raise(alarmOf(AlarmKind::ManDown, QStringLiteral("Car 3")));
    // Car 1's alarm was already stopped, so two alarms sound. Neither gets stoppedAt; each
    // candidate only gets a StopUncertain line.
    alarms.stopFromTerminal();
    for (quint64 alarm : {two, three}) {
        const Incident candidate = *journal.find(*recorder.incidentOf(alarm));
        EXPECT_FALSE(candidate.stoppedAt.isValid());
        EXPECT_EQ(journal.events(candidate.id).last().what, IncidentEvent::What::StopUncertain);
    }
    IncidentFilter open;
    open.openOnly = true;
    // A cancel closes nothing, so all three incidents are still open.
    EXPECT_EQ(journal.list(open).size(), 3);

    // Acknowledged and cancelled, the first leaves the desk; the incident
    // waits for its outcome and is not brought back after a restart.
    alarms.acknowledge(one, QStringLiteral("alice"));
    // Acknowledged after its cancel, the alarm leaves OpenAlarms. The incident is marked cleared
    // but not closed, and unfinished() no longer lists it, leaving the other two.
    EXPECT_EQ(alarms.find(one), nullptr);
    const Incident cleared = *journal.find(stopped.id);
    EXPECT_TRUE(cleared.clearedAt.isValid());
    EXPECT_FALSE(cleared.closedAt.isValid());
    EXPECT_EQ(journal.unfinished().size(), 2);
}

TEST_P(JournalTest, EscalationsAreRecorded) {
    IncidentJournal journal(path());
    ASSERT_TRUE(journal.open());
    OpenAlarms alarms;
    IncidentRecorder recorder(alarms, journal);
    QSignalSpy escalated(&alarms, &OpenAlarms::escalated);
    // A 50 ms period makes the first escalation come well inside the 2 s wait.
    alarms.setEscalationPeriod(50ms);
    const quint64 sos = alarms.raise(alarmOf(AlarmKind::Sos, QStringLiteral("Car 1")));
    ASSERT_TRUE(escalated.wait(2000));
    const Incident incident = *journal.find(*recorder.incidentOf(sos));
    EXPECT_GE(incident.escalations, 1);
    EXPECT_EQ(journal.events(incident.id).last().what, IncidentEvent::What::Escalated);
}

TEST_P(JournalTest, AnAcknowledgementWrittenElsewhereSilencesTheDeskWithinASecond) {
    IncidentJournal desk(path());
    ASSERT_TRUE(desk.open());
    OpenAlarms alarms;
    IncidentRecorder recorder(alarms, desk);
    // The desk watches the journal every 100 ms. An acknowledgement written through another
    // journal object on the same location must reach OpenAlarms as toneChanged within a second.
    desk.watch(100ms);
    const quint64 sos = alarms.raise(alarmOf(AlarmKind::Sos, QStringLiteral("Car 1")));
    ASSERT_TRUE(alarms.toneWanted());

    IncidentJournal cli(path()); // the command line, another process in real use
    ASSERT_TRUE(cli.open());
    QSignalSpy tone(&alarms, &OpenAlarms::toneChanged);
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(cli.acknowledge(*recorder.incidentOf(sos), QStringLiteral("sup")).status,
              IncidentJournal::AckResult::Status::Done);
    ASSERT_TRUE(tone.wait(1000));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(alarms.find(sos)->acknowledgedBy, QStringLiteral("sup"));
    EXPECT_FALSE(alarms.toneWanted());

    // A close elsewhere takes it off the desk.
    QSignalSpy closed(&alarms, &OpenAlarms::closed);
    // A close through the other journal makes the watching desk emit closed and drop the alarm.
    cli.close(*recorder.incidentOf(sos), Outcome::Test, {}, QStringLiteral("sup"));
    ASSERT_TRUE(closed.wait(1000));
    EXPECT_EQ(alarms.find(sos), nullptr);
}

TEST_P(JournalTest, FiltersSelectByStateKindMemberAndTime) {
    IncidentJournal journal(path());
    ASSERT_TRUE(journal.open());
    struct Row {
        AlarmKind kind;
        const char* member;
        const char* at;
        bool acked;
        bool closed;
    };
    // Rows are raised a day apart, so newest first is Car 3, Car 1, Car 2, Car 1. Raised means
    // neither acknowledged nor closed (Car 1 on 12-01). Acknowledged excludes the closed ManDown
    // row, which counts only as closed. Open means not closed.
    const Row rows[] = {
        {AlarmKind::Sos, "Car 1", "2026-12-01T10:00:00", false, false},
        {AlarmKind::Sos, "Car 2", "2026-12-02T10:00:00", true, false},
        {AlarmKind::ManDown, "Car 1", "2026-12-03T10:00:00", true, true},
        {AlarmKind::FenceEntry, "Car 3", "2026-12-04T10:00:00", false, true},
    };
    for (const Row& r : rows) {
        OpenAlarm a = alarmOf(r.kind, QString::fromLatin1(r.member));
        a.raisedAt = utc(r.at);
        const qint64 id = *journal.record(a);
        if (r.acked) {
            journal.acknowledge(id, QStringLiteral("desk"));
        }
        if (r.closed) {
            journal.close(id, Outcome::Real, {}, QStringLiteral("desk"));
        }
    }
    struct Case {
        const char* name;
        std::function<void(IncidentFilter&)> set;
        QStringList expected; // members, newest first
    };
    const Case cases[] = {
        {"all", [](IncidentFilter&) {}, {"Car 3", "Car 1", "Car 2", "Car 1"}},
        {"open", [](IncidentFilter& f) { f.openOnly = true; }, {"Car 2", "Car 1"}},
        {"raised", [](IncidentFilter& f) { f.state = IncidentState::Raised; }, {"Car 1"}},
        {"acknowledged",
         [](IncidentFilter& f) { f.state = IncidentState::Acknowledged; },
         {"Car 2"}},
        {"closed", [](IncidentFilter& f) { f.state = IncidentState::Closed; }, {"Car 3", "Car 1"}},
        {"kind", [](IncidentFilter& f) { f.kind = AlarmKind::Sos; }, {"Car 2", "Car 1"}},
        {"member",
         [](IncidentFilter& f) { f.member = QStringLiteral("Car 1"); },
         {"Car 1", "Car 1"}},
        {"span, end excluded",
         [](IncidentFilter& f) {
             // From is inclusive and to exclusive. Car 2 on 12-02 and Car 1 on 12-03 are in,
             // newest first; Car 3 at exactly 12-04 is out.
             f.from = utc("2026-12-02T10:00:00");
             f.to = utc("2026-12-04T10:00:00");
         },
         {"Car 1", "Car 2"}},
        {"limit", [](IncidentFilter& f) { f.limit = 1; }, {"Car 3"}},
    };
    for (const Case& c : cases) {
        QStringList members;
        IncidentFilter filter;
        c.set(filter);
        for (const Incident& i : journal.list(filter)) {
            members << i.member;
        }
        EXPECT_EQ(members, c.expected) << c.name;
        // The statistics read fewer columns; they must count the same rows.
        filter.limit = 0;
        const IncidentStats fromRows = incidentStats(journal.list(filter));
        const IncidentStats fromColumns = journal.stats(filter);
        EXPECT_EQ(fromColumns.total, fromRows.total) << c.name;
        EXPECT_EQ(fromColumns.acknowledged, fromRows.acknowledged) << c.name;
        EXPECT_EQ(fromColumns.byKind, fromRows.byKind) << c.name;
        EXPECT_EQ(fromColumns.byOutcome, fromRows.byOutcome) << c.name;
    }
}

TEST_P(JournalTest, AJournalFromANewerProgramIsLeftAlone) {
    {
        IncidentJournal journal(path());
        ASSERT_TRUE(journal.open());
    }
    // The first journal is destroyed by the scope above before the schema row is bumped. Opening
    // must then refuse with an error mentioning "newer", rather than use or migrate the tables.
    ASSERT_TRUE(rawExec(path(), QStringLiteral("update journal_schema set version = 99")));
    IncidentJournal journal(path());
    EXPECT_FALSE(journal.open());
    EXPECT_TRUE(journal.lastError().contains(QLatin1String("newer")));
}

TEST(IncidentStats, TimeToAcknowledgeByNearestRankAndCountsByKindAndOutcome) {
    const QDateTime t0 = utc("2026-12-13T00:00:00");
    QList<Incident> incidents;
    // Waits of 1..10 s, and one never acknowledged.
    for (int s = 1; s <= 10; ++s) {
        Incident i;
        i.kind = s % 2 ? AlarmKind::Sos : AlarmKind::ManDown;
        i.raisedAt = t0;
        i.acknowledgedBy = QStringLiteral("desk");
        i.acknowledgedAt = t0.addSecs(s);
        if (s <= 3) {
            i.outcome = Outcome::Test;
        }
        incidents << i;
    }
    Incident unacked;
    unacked.kind = AlarmKind::FenceEntry;
    unacked.raisedAt = t0;
    incidents << unacked;

    const IncidentStats stats = incidentStats(incidents);
    EXPECT_EQ(stats.total, 11);
    EXPECT_EQ(stats.acknowledged, 10);
    EXPECT_EQ(stats.ackMedian_ms, 5000);
    EXPECT_EQ(stats.ackP90_ms, 9000);
    const QList<QPair<AlarmKind, int>> kinds{
        {AlarmKind::Sos, 5}, {AlarmKind::ManDown, 5}, {AlarmKind::FenceEntry, 1}};
    EXPECT_EQ(stats.byKind, kinds);
    EXPECT_EQ(stats.byOutcome.size(), 2);
    // An empty list has no median, so the value is empty rather than zero.
    EXPECT_FALSE(incidentStats({}).ackMedian_ms.has_value());
}

// The desk in a child process: raises alarms, acknowledges one, says so,
// and waits to be killed.
static int runDeskChild(const QString& path) {
    IncidentJournal journal(path);
    if (!journal.open()) {
        return 2;
    }
    OpenAlarms alarms;
    IncidentRecorder recorder(alarms, journal);
    alarms.raise(alarmOf(AlarmKind::Sos, QStringLiteral("Car 1")));
    const quint64 fall = alarms.raise(alarmOf(AlarmKind::ManDown, QStringLiteral("Car 2")));
    alarms.acknowledge(fall, QStringLiteral("alice"));
    const quint64 gone = alarms.raise(alarmOf(AlarmKind::FenceEntry, QStringLiteral("Car 3")));
    alarms.close(gone);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (;;) {
        QCoreApplication::processEvents();
        QThread::msleep(50);
    }
}

TEST_P(JournalTest, AConsoleKilledMidIncidentShowsItsOpenIncidentsAgain) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("INCIDENT_DESK_CHILD"), path());
    child.setProcessEnvironment(env);
    // The test binary starts itself; main sees the environment variable and runs the child desk
    // instead of the tests.
    child.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(child.waitForReadyRead(10000));
    ASSERT_EQ(child.readLine().trimmed(), QByteArray("ready"));
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(5000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    IncidentJournal journal(path());
    ASSERT_TRUE(journal.open());
    OpenAlarms alarms;
    QSignalSpy raised(&alarms, &OpenAlarms::raised);
    IncidentRecorder recorder(alarms, journal);
    // Only the two unclosed incidents come back, in raise order, marked restored, and Car 2 keeps
    // alice's acknowledgement. Car 1 is unacknowledged, so the tone is wanted again.
    EXPECT_EQ(recorder.restore(), 2);
    const QList<OpenAlarm> back = alarms.all();
    ASSERT_EQ(back.size(), 2);
    EXPECT_TRUE(back[0].restored);
    EXPECT_EQ(back[0].member, QStringLiteral("Car 1"));
    EXPECT_FALSE(back[0].acknowledged());
    EXPECT_EQ(back[1].acknowledgedBy, QStringLiteral("alice"));
    EXPECT_TRUE(alarms.toneWanted());
    // Restoring writes no new incidents.
    EXPECT_EQ(journal.list().size(), 3);
    // And the restored alarm is still the incident's: acknowledging it is recorded.
    alarms.acknowledge(back[0].id, QStringLiteral("bob"));
    EXPECT_EQ(journal.find(*recorder.incidentOf(back[0].id))->acknowledgedBy,
              QStringLiteral("bob"));
}

// Each round, two threads open their own journals and spin on the atomic counter until both are
// ready, so the two acknowledgements race as closely as possible. Exactly one must win. The
// loser's result names the winner, and the timeline holds one acknowledgement after the raise.
TEST_P(JournalTest, TwoDesksAcknowledgingAtOnceGiveOneAcknowledgement) {
    IncidentJournal setup(path());
    ASSERT_TRUE(setup.open());
    for (int round = 0; round < 5; ++round) {
        const qint64 id =
            *setup.record(alarmOf(AlarmKind::Sos, QStringLiteral("Car %1").arg(round)));
        std::atomic<int> ready{0};
        IncidentJournal::AckResult results[2];
        std::vector<std::thread> desks;
        for (int d = 0; d < 2; ++d) {
            desks.emplace_back([&, d] {
                IncidentJournal desk(path()); // a connection of this thread's own
                if (!desk.open()) {
                    return;
                }
                ++ready;
                while (ready.load() < 2) {
                    std::this_thread::yield();
                }
                results[d] = desk.acknowledge(id, QStringLiteral("desk-%1").arg(d));
            });
        }
        for (std::thread& t : desks) {
            t.join();
        }
        const auto done = IncidentJournal::AckResult::Status::Done;
        const auto already = IncidentJournal::AckResult::Status::AlreadyAcknowledged;
        ASSERT_TRUE((results[0].status == done && results[1].status == already) ||
                    (results[0].status == already && results[1].status == done))
            << int(results[0].status) << " " << int(results[1].status);
        const QString winner = setup.find(id)->acknowledgedBy;
        EXPECT_EQ(results[0].by, winner);
        EXPECT_EQ(results[1].by, winner);
        EXPECT_EQ(setup.events(id).size(), 2); // one acknowledgement line
    }
}

// Each desk has its own OpenAlarms, recorder and journal on the shared server. The same member's
// SOS, seen 800 ms later on desk B, must join desk A's incident rather than start a second one.
TEST_P(JournalTest, TwoDesksShareTheIncidentAndSeeEachOthersAcknowledgementWithinASecond) {
    if (!IncidentJournal::isServerLocation(path())) {
        GTEST_SKIP() << "an SQLite journal belongs to one desk";
    }
    IncidentJournal journalA(path());
    IncidentJournal journalB(path());
    ASSERT_TRUE(journalA.open());
    ASSERT_TRUE(journalB.open());
    OpenAlarms deskA;
    OpenAlarms deskB;
    IncidentRecorder recorderA(deskA, journalA);
    IncidentRecorder recorderB(deskB, journalB);
    journalA.watch();
    journalB.watch();

    // The server tells both desks, a moment apart.
    OpenAlarm sos = alarmOf(AlarmKind::Sos, QStringLiteral("Car 1"));
    sos.raisedAt = QDateTime::currentDateTimeUtc();
    const quint64 a = deskA.raise(sos);
    sos.raisedAt = sos.raisedAt.addMSecs(800);
    const quint64 b = deskB.raise(sos);
    EXPECT_EQ(recorderA.incidentOf(a), recorderB.incidentOf(b));
    EXPECT_EQ(journalA.list().size(), 1);
    // Another member's alarm is an incident of its own.
    deskB.raise(alarmOf(AlarmKind::Sos, QStringLiteral("Car 2")));
    EXPECT_EQ(journalA.list().size(), 2);

    QSignalSpy tone(&deskB, &OpenAlarms::toneChanged);
    QElapsedTimer clock;
    clock.start();
    deskA.acknowledge(a, QStringLiteral("alice"));
    // Desk B learns of alice's acknowledgement only through its journal's watch, so this measures
    // the delay between desks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return deskB.find(b)->acknowledged(); }, 1000));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(deskB.find(b)->acknowledgedBy, QStringLiteral("alice"));
}

// The parameter string becomes the test name's suffix, e.g. Journals/JournalTest.X/sqlite.
INSTANTIATE_TEST_SUITE_P(Journals, JournalTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return std::string(info.param); });

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Checked before InitGoogleTest, so a child desk process never runs the test suite.
    if (qEnvironmentVariableIsSet("INCIDENT_DESK_CHILD")) {
        return runDeskChild(qEnvironmentVariable("INCIDENT_DESK_CHILD"));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
