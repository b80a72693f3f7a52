// The evidence of one incident: which bursts belong to it, the positions as
// GPX, and a manifest that `sha256sum -c` checks, failing once a file changed.
#include "incidents/EvidenceExport.h"
#include "voice/codec/BuiltinCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

Incident sosAt(const QDateTime& at) {
    Incident i;
    i.id = 7;
    i.kind = AlarmKind::Sos;
    i.member = QStringLiteral("Car 1");
    i.group = QStringLiteral("Patrol");
    i.raisedAt = at.toUTC();
    i.latitude = 31.2;
    i.longitude = 121.4;
    return i;
}

CallRecord burst(const QString& caller, const QString& called, const QDateTime& start,
                 const QString& recording = {}) {
    CallRecord r;
    r.caller = caller;
    r.called = called;
    r.callType = QStringLiteral("Group call");
    r.callTime = callTimeText(start);
    r.duration = QStringLiteral("4");
    r.recordingPath = recording;
    return r;
}

const QDateTime kAlarm = QDateTime(QDate(2026, 12, 13), QTime(10, 0, 0)); // local time

} // namespace

// Each case is checked alone against a window of 300 s on either side of the alarm. By the
// expected flags, a burst counts when its caller is the incident's member (byMember true) or its
// called party is the incident's group (byMember false). The edges show the window is closed: +300
// s is taken and ±301 s is not. The "too early" burst is also to the group, so time alone excludes
// it.
TEST(EvidenceBursts, TheMembersAndItsGroupsBurstsWithinTheSpan) {
    struct Case {
        const char* name;
        CallRecord record;
        bool taken;
        bool byMember;
    };
    const Case cases[] = {
        {"member, before", burst("Car 1", "Other", kAlarm.addSecs(-60)), true, true},
        {"group, after", burst("Car 9", "Patrol", kAlarm.addSecs(120)), true, false},
        {"group, at the far edge", burst("Car 9", "Patrol", kAlarm.addSecs(300)), true, false},
        {"member, too early", burst("Car 1", "Patrol", kAlarm.addSecs(-301)), false, false},
        {"group, too late", burst("Car 9", "Patrol", kAlarm.addSecs(301)), false, false},
        {"someone else elsewhere", burst("Car 9", "Other", kAlarm), false, false},
        {"unreadable time",
         [] {
             // burstsAround reads the start back from callTime, so overwriting only that text with
             // something unparseable is enough to make an otherwise matching burst drop out.
             CallRecord r = burst("Car 1", "Patrol", kAlarm);
             r.callTime = QStringLiteral("yesterday");
             return r;
         }(),
         false, false},
    };
    for (const Case& c : cases) {
        // A single record goes in, so the result can only be of size 0 or 1.
        const QList<EvidenceBurst> found = burstsAround(sosAt(kAlarm), {c.record}, 300s, 300s);
        ASSERT_EQ(found.size(), c.taken ? 1 : 0) << c.name;
        if (c.taken) {
            EXPECT_EQ(found[0].member, c.byMember) << c.name;
        }
    }
}

TEST(EvidenceGpx, TheTrackHoldsEveryPositionAndTheAlarmIsAWaypoint) {
    const QList<EvidencePoint> points{
        {31.0, 121.0, QDateTime(QDate(2026, 12, 13), QTime(9, 59, 30), Qt::UTC)},
        {31.001, 121.0, QDateTime(QDate(2026, 12, 13), QTime(10, 0, 0), Qt::UTC)},
    };
    QXmlStreamReader xml(positionsGpx(sosAt(kAlarm), points));
    QList<EvidencePoint> read;
    int waypoints = 0;
    while (!xml.atEnd()) {
        // A time element sets the last track point's time only while that time is still invalid. A
        // later time, such as one inside the waypoint after the track points, therefore cannot
        // overwrite it, and one met before any trkpt is ignored.
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            if (xml.name() == u"trkpt") {
                read.append({xml.attributes().value(QStringLiteral("lat")).toDouble(),
                             xml.attributes().value(QStringLiteral("lon")).toDouble(),
                             {}});
            } else if (xml.name() == u"wpt") {
                ++waypoints;
            } else if (xml.name() == u"time" && !read.isEmpty() && !read.last().at.isValid()) {
                read.last().at = QDateTime::fromString(xml.readElementText(), Qt::ISODate);
            }
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // Exactly one waypoint, the alarm's position from sosAt, must appear besides the two track
    // points.
    EXPECT_EQ(waypoints, 1);
    ASSERT_EQ(read.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_DOUBLE_EQ(read[i].latitude, points[i].latitude);
        EXPECT_DOUBLE_EQ(read[i].longitude, points[i].longitude);
        EXPECT_EQ(read[i].at, points[i].at);
    }
}

TEST(EvidenceExport, EveryFileIsInTheManifestAndAChangedOneFailsTheCheck) {
    const QString sha256sum = QStandardPaths::findExecutable(QStringLiteral("sha256sum"));
    // The manifest is judged by the real tool, so without it the test cannot say anything and
    // skips instead of failing.
    if (sha256sum.isEmpty()) {
        GTEST_SKIP() << "sha256sum is not installed";
    }
    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("talk.wav"));
    {
        QFile f(recording);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The bytes are arbitrary; what matters is that this path exists, unlike gone.evr below.
        f.write(QByteArray(44 + 320, '\x01'));
    }
    EvidenceRequest request;
    request.incident = sosAt(kAlarm);
    request.events = {{7, request.incident.raisedAt, IncidentEvent::What::Raised, {}, {}},
                      {7,
                       request.incident.raisedAt.addSecs(5),
                       IncidentEvent::What::Acknowledged,
                       QStringLiteral("alice"),
                       {}}};
    // The three bursts are all to the group. The first is in the span with a real recording. The
    // second is in the span, but its recording path was never written, which is what
    // recordingsMissing counts. The third, at +900 s, falls outside, so two bursts reach
    // incident.json.
    request.records = {
        burst("Car 1", "Patrol", kAlarm.addSecs(-10), recording),
        burst("Car 9", "Patrol", kAlarm.addSecs(20), dir.filePath(QStringLiteral("gone.evr"))),
        burst("Car 9", "Patrol", kAlarm.addSecs(900), recording)};
    request.positions = {{31.0, 121.0, kAlarm}};
    request.positionsQueried = true;
    request.directory = dir.filePath(QStringLiteral("evidence"));
    std::string error;
    const auto codec = openSpeechCodec({}, error);
    ASSERT_TRUE(codec) << error;
    QList<int> progress;
    // The callback returns true to let the export continue and records each report as a
    // percentage. The last report must be 100, so the export reports done == total at the end.
    const EvidenceResult result = exportEvidence(request, *codec, [&](int done, int total) {
        progress << done * 100 / total;
        return true;
    });
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.recordingsMissing, 1);
    EXPECT_EQ(progress.last(), 100);

    const QDir out(request.directory);
    const QJsonObject json = QJsonDocument::fromJson([&] {
                                 QFile f(out.filePath(QStringLiteral("incident.json")));
                                 f.open(QIODevice::ReadOnly);
                                 return f.readAll();
                             }())
                                 .object();
    const QJsonArray bursts = json.value(QStringLiteral("bursts")).toArray();
    ASSERT_EQ(bursts.size(), 2);
    const QString wav = bursts[0].toObject().value(QStringLiteral("file")).toString();
    EXPECT_TRUE(out.exists(wav)) << wav.toStdString();
    // The burst whose recording is missing stays in the evidence with a null file, not a dropped
    // entry.
    EXPECT_TRUE(bursts[1].toObject().value(QStringLiteral("file")).isNull());
    EXPECT_EQ(json.value(QStringLiteral("timeline")).toArray().size(), 2);
    // Expects acknowledged_by to be a JSON null: the incident in the request carries no
    // acknowledgedBy, even though the timeline holds an acknowledgement event.
    EXPECT_EQ(json.value(QStringLiteral("acknowledged_by")), QJsonValue());

    // Runs the checker in the export directory, where the manifest's relative names resolve, and
    // waits up to 10 s. Exit code 0 means every listed file matched its hash.
    const auto check = [&] {
        QProcess p;
        p.setWorkingDirectory(request.directory);
        p.start(sha256sum,
                {QStringLiteral("-c"), QStringLiteral("--quiet"), QStringLiteral("SHA256SUMS")});
        p.waitForFinished(10000);
        return p.exitCode();
    };
    ASSERT_EQ(check(), 0);
    QFile manifest(out.filePath(QStringLiteral("SHA256SUMS")));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    const QByteArray sums = manifest.readAll();
    for (const QString& name : {QStringLiteral("incident.json"), QStringLiteral("timeline.csv"),
                                QStringLiteral("positions.gpx"), wav}) {
        // The match takes sha256sum's line form, hash, two spaces, name, newline, so each file
        // must sit on its own line under exactly this relative name.
        EXPECT_TRUE(sums.contains("  " + name.toUtf8() + '\n')) << name.toStdString();
    }
    // One changed byte in any file is evident.
    for (const QString& name : {wav, QStringLiteral("timeline.csv")}) {
        QFile f(out.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const QByteArray original = f.readAll();
        QByteArray changed = original;
        // Flips the low bit of the second-to-last byte, leaving the last byte (a trailing newline
        // in the CSV) alone. The original is written back afterwards and the check must pass
        // again, so the second file is tested against an otherwise intact export.
        changed[changed.size() - 2] = char(changed[changed.size() - 2] ^ 1);
        f.seek(0);
        f.write(changed);
        f.close();
        EXPECT_NE(check(), 0) << name.toStdString();
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(original);
        f.close();
        EXPECT_EQ(check(), 0);
    }
}

int main(int argc, char** argv) {
    // Needed before the Qt process and file APIs used by the tests.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
