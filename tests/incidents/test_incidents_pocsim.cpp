// Alarms from the server simulator through the engine into the desk's open
// alarms and the journal, acknowledged at the desk and from vantrel-cli,
// escalated, and exported with the bursts and positions around them.
#include "PgCluster.h"
#include "PocsimProcess.h"
#include "WaitUntil.h"
#include "engine/CPocMainThread.h"
#include "incidents/IncidentJournal.h"
#include "incidents/IncidentRecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace vantrel;
using vantrel::test::PocsimProcess;
using vantrel::test::waitUntil;
using namespace std::chrono_literals;

namespace {

// Result of one CLI run: the exit code, with -1 when the process did not end normally; stdout as
// raw bytes so JSON lines can be parsed; stderr decoded as UTF-8 for failure messages.
struct CliRun {
    int code = -1;
    QByteArray out;
    QString err;
};

// Points XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_STATE_HOME at subfolders of home named after each
// variable, e.g. home/XDG_CONFIG_HOME, so every run in a test shares one private set of folders.
CliRun runCli(const QStringList& args, const QString& home) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        env.insert(QString::fromLatin1(v), home + u'/' + QString::fromLatin1(v));
    }
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VANTREL_CLI_BIN), args);
    CliRun r;
    // After 60 s without an exit the process is killed. Its exit status is then not NormalExit, so
    // the code comes out as -1 and the caller's EXPECT on the code fails with whatever stderr
    // held.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The desk without its window: the engine's alarms reach the open alarms as
// the main window hands them over (the group entered, the member's id when
// the group lists it), and the recorder keeps the journal.
class Desk {
public:
    // The initialiser order follows the declaration order: alarms_ and journal_ are built before
    // recorder_, which takes both. Every connection uses context_ as its context object, so no
    // lambda runs once the Desk is gone.
    Desk(PocsimProcess& sim, const QString& journalLocation)
        : engine_(config(sim), {}), journal_(journalLocation), recorder_(alarms_, journal_) {
        // Fills the name-to-id map that raise() reads. QHash::insert replaces an earlier id that
        // has the same name.
        QObject::connect(&engine_, &CPocMainThread::memberListReceived, &context_,
                         [this](const QList<MemberEntry>& users) {
                             for (const MemberEntry& u : users) {
                                 ids_.insert(u.name, u.userId);
                             }
                         });
        // SOS and man-down take the same path into the open alarms and differ only in kind.
        // alarmStopped does not close anything; the SOS case below expects the incident to keep
        // the Raised state.
        QObject::connect(
            &engine_, &CPocMainThread::sosAlarm, &context_,
            [this](const AlarmInfo& a) { raise(AlarmKind::Sos, a.name, a.latitude, a.longitude); });
        QObject::connect(&engine_, &CPocMainThread::manDownAlarm, &context_,
                         [this](const BroadcastInfo& b) {
                             raise(AlarmKind::ManDown, b.name, b.latitude, b.longitude);
                         });
        QObject::connect(&engine_, &CPocMainThread::alarmStopped, &context_,
                         [this] { alarms_.stopFromTerminal(); });
        // login() polls this flag. It only becomes true once the engine reports the group entered.
        QObject::connect(&engine_, &CPocMainThread::groupEntered, &context_,
                         [this] { loggedIn_ = true; });
    }
    ~Desk() { engine_.stop(); }

    // The journal must open before the engine starts, so a journal failure returns false with
    // lastError() set and no login attempted. The 100 ms watch is what the CLI acknowledgement
    // case relies on to reach alarms_ within its one-second wait.
    bool login() {
        if (!journal_.open()) {
            return false;
        }
        journal_.watch(100ms);
        engine_.start();
        engine_.startLogin();
        if (!waitUntil([this] { return loggedIn_; })) {
            return false;
        }
        // Login counts as done only once "Low" is in ids_. raise() looks the member id up by name,
        // and the SOS case expects id 201 for Low.
        engine_.queryMembers(1);
        return waitUntil([this] { return ids_.contains(QStringLiteral("Low")); });
    }

    // Public so the test body can drive the alarms and read the journal directly.
    CPocMainThread engine_;
    OpenAlarms alarms_;
    IncidentJournal journal_;
    IncidentRecorder recorder_;

private:
    // The desk logs in as alpha. The CLI runs in the test use beta.
    static EngineConfig config(PocsimProcess& sim) {
        EngineConfig c;
        c.serverAddress = sim.address();
        c.account = QStringLiteral("alpha");
        c.password = QStringLiteral("pw-a");
        c.signallingPort = sim.tcpPort();
        c.voicePort = sim.udpPort();
        c.refreshGroupInterval_s = 0;
        return c;
    }

    // The group is always group 1 with the name shown, whatever the alarm carried. A name not in
    // ids_ yields memberId 0 through QHash::value.
    void raise(AlarmKind kind, const QString& name, double lat, double lon) {
        OpenAlarm a;
        a.kind = kind;
        a.member = name;
        a.memberId = ids_.value(name);
        a.group = QStringLiteral("North 北");
        a.groupId = 1;
        a.latitude = lat;
        a.longitude = lon;
        alarms_.raise(a);
    }

    QObject context_;
    QHash<QString, qint32> ids_;
    bool loggedIn_ = false;
};

// Collects the lat and lon attributes of every trkpt element in document order and ignores all
// other elements. A missing attribute reads as 0.0.
QList<QPair<double, double>> gpxTrack(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QXmlStreamReader xml(&f);
    QList<QPair<double, double>> points;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"trkpt") {
            points.append({xml.attributes().value(QStringLiteral("lat")).toDouble(),
                           xml.attributes().value(QStringLiteral("lon")).toDouble()});
        }
    }
    return points;
}

} // namespace

// The parameter picks the journal backend: "sqlite" uses a file in the temporary home, and
// "postgres" uses the URI of a throwaway cluster.
class IncidentsAgainstTheServer : public ::testing::TestWithParam<const char*> {};

TEST_P(IncidentsAgainstTheServer, AlarmsBecomeIncidentsAcknowledgedAtTheDeskAndFromTheCli) {
    QTemporaryDir home;
    std::unique_ptr<test::PgCluster> server;
    QString journalPath = home.filePath(QStringLiteral("incidents.db"));
    // With no usable PostgreSQL cluster the test is skipped, not failed, and the cluster's reason
    // is reported.
    if (QLatin1String(GetParam()) == QLatin1String("postgres")) {
        server = std::make_unique<test::PgCluster>();
        if (!server->skipReason().isEmpty()) {
            GTEST_SKIP() << server->skipReason().toStdString();
        }
        journalPath = server->uri();
    }
    PocsimProcess sim({}, true);
    Desk desk(sim, journalPath);
    // On failure the message carries both the journal's error and the simulator's log, so a failed
    // login can be traced to either side.
    ASSERT_TRUE(desk.login()) << desk.journal_.lastError().toStdString() << sim.log();
    // Every incidents command gets --journal appended, so the CLI works on the same journal the
    // desk records into.
    const auto cli = [&](const QStringList& args) {
        return runCli(args + QStringList{QStringLiteral("--journal"), journalPath}, home.path());
    };
    // Another account than the desk's: a second login of it would drop the desk.
    const QStringList login{QStringLiteral("--config"),   home.filePath(QStringLiteral("b.ini")),
                            QStringLiteral("--server"),   sim.address(),
                            QStringLiteral("--account"),  QStringLiteral("beta"),
                            QStringLiteral("--password"), QStringLiteral("pw-b")};

    // A burst of the member before its alarm, recorded by another console.
    const QString records = home.filePath(QStringLiteral("rec"));
    // The monitor must already be logged in when the simulator makes member 201 talk, or the burst
    // is not recorded. That is why the test reads stdout until "logged_in" before sending the talk
    // command.
    QProcess monitor;
    monitor.start(QStringLiteral(VANTREL_CLI_BIN),
                  {QStringLiteral("monitor"), QStringLiteral("--for"), QStringLiteral("5"),
                   QStringLiteral("--record"), records, QStringLiteral("--config"),
                   home.filePath(QStringLiteral("b.ini")), QStringLiteral("--server"),
                   sim.address(), QStringLiteral("--account"), QStringLiteral("beta"),
                   QStringLiteral("--password"), QStringLiteral("pw-b")});
    QByteArray monitorOut;
    // Stops at the first "logged_in" or after 10 s with no new output. The assertion below tells
    // the two apart.
    while (!monitorOut.contains("logged_in") && monitor.waitForReadyRead(10000)) {
        monitorOut += monitor.readAllStandardOutput();
    }
    ASSERT_TRUE(monitorOut.contains("logged_in"));
    ASSERT_TRUE(sim.command(QStringLiteral("talk 201 2")).startsWith("ok"));
    // Waiting for the monitor to exit on its own means its recordings are finished before the
    // export reads the records folder.
    ASSERT_TRUE(monitor.waitForFinished(20000));

    // SOS, cancelled by the terminal: recorded, not closed.
    desk.alarms_.setEscalationPeriod(400ms);
    // The escalation period is shortened beforehand, so an unacknowledged alarm escalates within
    // the waitUntil below.
    ASSERT_TRUE(sim.command(QStringLiteral("sos 201")).startsWith("ok"));
    ASSERT_TRUE(waitUntil([&] { return desk.alarms_.all().size() == 1; }));
    const quint64 sosAlarm = desk.alarms_.all().front().id;
    // The incident id in the journal differs from the alarm id in alarms_. The CLI addresses
    // incidents, and the desk addresses alarms.
    const qint64 sos = *desk.recorder_.incidentOf(sosAlarm);
    EXPECT_EQ(desk.journal_.find(sos)->member, QStringLiteral("Low"));
    EXPECT_EQ(desk.journal_.find(sos)->memberId, 201);
    ASSERT_TRUE(sim.command(QStringLiteral("stop 201")).startsWith("ok"));
    ASSERT_TRUE(waitUntil([&] { return desk.journal_.find(sos)->stoppedAt.isValid(); }));
    EXPECT_EQ(desk.journal_.find(sos)->state(), IncidentState::Raised);

    // Man-down, left alone: it escalates.
    ASSERT_TRUE(sim.command(QStringLiteral("mandown 202")).startsWith("ok"));
    // The man-down is the second open alarm, so it is read from back().
    ASSERT_TRUE(waitUntil([&] { return desk.alarms_.all().size() == 2; }));
    const quint64 fallAlarm = desk.alarms_.all().back().id;
    const qint64 fall = *desk.recorder_.incidentOf(fallAlarm);
    EXPECT_EQ(desk.journal_.find(fall)->kind, AlarmKind::ManDown);
    // With a 400 ms period and no acknowledgement, at least one escalation must be counted in the
    // journal.
    ASSERT_TRUE(waitUntil([&] { return desk.journal_.find(fall)->escalations >= 1; }));

    // The desk acknowledges the SOS (the prompt's button), the CLI the man-down.
    EXPECT_EQ(desk.alarms_.acknowledge(sosAlarm, QStringLiteral("desk-1")),
              OpenAlarms::Acknowledge::Done);
    // This is checked without waiting: the desk's acknowledgement must already be in the journal
    // when acknowledge() returns.
    EXPECT_EQ(desk.journal_.find(sos)->acknowledgedBy, QStringLiteral("desk-1"));
    // Acknowledges by incident id from a separate process. The desk learns of it only through the
    // journal.
    const CliRun ack =
        cli({QStringLiteral("incidents"), QStringLiteral("ack"), QString::number(fall),
             QStringLiteral("--by"), QStringLiteral("supervisor")});
    EXPECT_EQ(ack.code, 0) << ack.err.toStdString();
    // Waits up to 1000 ms for the acknowledgement written by the CLI to show up on the desk's open
    // alarm.
    ASSERT_TRUE(waitUntil([&] { return desk.alarms_.find(fallAlarm)->acknowledged(); }, 1000));
    EXPECT_EQ(desk.alarms_.find(fallAlarm)->acknowledgedBy, QStringLiteral("supervisor"));
    // With the SOS and the man-down both acknowledged, no alarm tone is asked for any more.
    EXPECT_FALSE(desk.alarms_.toneWanted());
    // A second acknowledgement is refused with exit code 5. Its message names the first
    // acknowledger, so the earlier entry is kept.
    const CliRun again =
        cli({QStringLiteral("incidents"), QStringLiteral("ack"), QString::number(fall),
             QStringLiteral("--by"), QStringLiteral("late")});
    EXPECT_EQ(again.code, 5);
    EXPECT_TRUE(again.err.contains(QLatin1String("supervisor"))) << again.err.toStdString();

    // Both incidents are acknowledged but not closed, so both count as open. The expected order,
    // man-down before SOS, puts the later incident first.
    const CliRun list = cli({QStringLiteral("incidents"), QStringLiteral("list"),
                             QStringLiteral("--open"), QStringLiteral("--json")});
    ASSERT_EQ(list.code, 0);
    QStringList who;
    // Output is one JSON object per line. The empty piece after the final newline is skipped.
    for (const QByteArray& line : list.out.split('\n')) {
        if (!line.isEmpty()) {
            who << QJsonDocument::fromJson(line)
                       .object()
                       .value(QStringLiteral("acknowledged_by"))
                       .toString();
        }
    }
    EXPECT_EQ(who, QStringList({QStringLiteral("supervisor"), QStringLiteral("desk-1")}));

    // The evidence of the SOS: the burst before it, the positions the server
    // gives for the member over the span.
    const QString evidence = home.filePath(QStringLiteral("evidence"));
    // The login arguments let the export query the server for positions. --record points it at the
    // monitor's recordings so it can find the burst that came before the SOS.
    const CliRun exported =
        cli(QStringList{QStringLiteral("incidents"), QStringLiteral("export"), QString::number(sos),
                        evidence, QStringLiteral("--record"), records, QStringLiteral("--before"),
                        QStringLiteral("120"), QStringLiteral("--after"), QStringLiteral("60")} +
            login);
    ASSERT_EQ(exported.code, 0) << exported.err.toStdString();
    QFile jsonFile(QDir(evidence).filePath(QStringLiteral("incident.json")));
    ASSERT_TRUE(jsonFile.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(jsonFile.readAll()).object();
    const QJsonArray bursts = json.value(QStringLiteral("bursts")).toArray();
    // Exactly one burst must fall inside the export span: the talk by Low before the SOS.
    ASSERT_EQ(bursts.size(), 1) << json.value(QStringLiteral("bursts")).toString().toStdString();
    EXPECT_EQ(bursts[0].toObject().value(QStringLiteral("caller")).toString(),
              QStringLiteral("Low"));
    // The burst's file name is relative to the evidence folder.
    EXPECT_TRUE(QFileInfo::exists(
        QDir(evidence).filePath(bursts[0].toObject().value(QStringLiteral("file")).toString())));

    const QJsonObject span = json.value(QStringLiteral("span")).toObject();
    // The span is stored as ISO text with milliseconds, while locate takes local time in
    // "yyyy-MM-dd HH:mm:ss", so the milliseconds are dropped.
    const auto local = [](const QJsonValue& v) {
        return QDateTime::fromString(v.toString(), Qt::ISODateWithMs)
            .toLocalTime()
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    // Asks the server directly for the same member and span, so the exported GPX can be compared
    // with an independent answer.
    const CliRun located =
        runCli(QStringList{QStringLiteral("locate"), QStringLiteral("201"),
                           QStringLiteral("--from"), local(span.value(QStringLiteral("from"))),
                           QStringLiteral("--to"), local(span.value(QStringLiteral("to")))} +
                   login,
               home.path());
    ASSERT_EQ(located.code, 0) << located.err.toStdString();
    QList<QPair<double, double>> reported;
    for (const QJsonValue& p : QJsonDocument::fromJson(located.out.trimmed())
                                   .object()
                                   .value(QStringLiteral("points"))
                                   .toArray()) {
        // coord1 is paired with the GPX lat and coord2 with lon. Both arrive as strings in the
        // JSON.
        reported.append({p[QStringLiteral("coord1")].toString().toDouble(),
                         p[QStringLiteral("coord2")].toString().toDouble()});
    }
    ASSERT_FALSE(reported.isEmpty());
    // The GPX points must match the server's answer exactly and in the same order.
    EXPECT_EQ(gpxTrack(QDir(evidence).filePath(QStringLiteral("positions.gpx"))), reported);

    // The checksum check runs only when sha256sum is on PATH. Its -c mode verifies every file
    // listed in the evidence folder's SHA256SUMS.
    const QString sha256sum = QStandardPaths::findExecutable(QStringLiteral("sha256sum"));
    if (!sha256sum.isEmpty()) {
        QProcess check;
        check.setWorkingDirectory(evidence);
        check.start(sha256sum, {QStringLiteral("-c"), QStringLiteral("SHA256SUMS")});
        ASSERT_TRUE(check.waitForFinished(10000));
        EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();
    }
}

// Each backend becomes its own test named after the parameter.
INSTANTIATE_TEST_SUITE_P(Journals, IncidentsAgainstTheServer,
                         ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return std::string(info.param); });

// What vantrel-cli incidents says when it cannot do what it was asked: a
// refusal or a usage error is never reported as done.
TEST(IncidentsCli, RefusalsAndMistakesAreNotReportedAsDone) {
    // Two incidents are recorded from the same alarm. The first, id 1, stays open; the second, id
    // 2, is closed with Outcome::Test. The inner block closes this journal before any CLI run
    // opens it.
    QTemporaryDir home;
    const QString journalPath = home.filePath(QStringLiteral("incidents.db"));
    {
        IncidentJournal journal(journalPath);
        ASSERT_TRUE(journal.open());
        OpenAlarm a;
        a.member = QStringLiteral("Car 1");
        // record() returns an optional id, and ids in a fresh journal start at 1.
        const qint64 open = *journal.record(a);
        const qint64 closed = *journal.record(a);
        ASSERT_EQ(open, 1);
        ASSERT_EQ(closed, 2);
        journal.close(closed, Outcome::Test, {}, QStringLiteral("sup"));
    }
    // Expected exit codes: 2 for usage mistakes, 5 for refusals about an unknown or closed
    // incident, 1 when the journal cannot be opened, and 0 for success.
    struct Case {
        const char* name;
        QStringList args;
        int code;
    };
    const Case cases[] = {
        {"unknown outcome", {"close", "1", "--outcome", "maybe"}, 2},
        {"close without outcome", {"close", "1"}, 2},
        {"id not a number", {"ack", "one"}, 2},
        {"unknown subcommand", {"forget", "1"}, 2},
        {"unknown kind", {"list", "--kind", "fire"}, 2},
        {"unknown incident", {"ack", "99"}, 5},
        {"closed incident", {"ack", "2"}, 5},
        {"closed twice", {"close", "2", "--outcome", "real"}, 5},
        {"show unknown", {"show", "99"}, 5},
        {"no such journal file", {"list", "--journal", home.filePath("none.db")}, 1},
        {"stats", {"stats"}, 0},
    };
    for (const Case& c : cases) {
        QStringList args = QStringList{QStringLiteral("incidents")} + c.args;
        // A case that names its own journal keeps it; every other case gets the prepared one.
        if (!c.args.contains(QStringLiteral("--journal"))) {
            args << QStringLiteral("--journal") << journalPath;
        }
        const CliRun r = runCli(args, home.path());
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err.toStdString();
    }
    // Reopened after all runs to show that the refused commands changed nothing: incident 1 has no
    // acknowledger and incident 2 keeps its outcome.
    IncidentJournal journal(journalPath);
    ASSERT_TRUE(journal.open());
    EXPECT_TRUE(journal.find(1)->acknowledgedBy.isEmpty());
    EXPECT_EQ(journal.find(2)->outcome, Outcome::Test);
}

// The QCoreApplication exists before any test runs, for the Qt objects that need one, such as the
// engine and the QProcess instances.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
