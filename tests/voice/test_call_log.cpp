// The call log (a finished burst and where it was spoken make one record),
// the no-recording watchdog and the recording clean-up, each on a temporary
// folder and a clock the test sets.
#include "voice/callrecords/CallLog.h"
#include "voice/callrecords/NoRecordingWatchdog.h"
#include "voice/callrecords/RecordingCleanup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

const QDate kToday(2026, 12, 6);
// The start carries 42 milliseconds, which appear as the last field of callTime.
const QDateTime kStart(kToday, QTime(9, 30, 15, 42));

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, int bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
}

CallContext groupCall() {
    CallContext c;
    c.ownUserId = 1001;
    c.ownUserName = "Dispatcher";
    c.groupName = "Patrol";
    return c;
}

// A temporary call with two other parties; it differs from the group call only in the flag and the
// party text.
CallContext temporaryCall() {
    CallContext c = groupCall();
    c.temporaryCall = true;
    c.temporaryParty = "Car 2, Car 3";
    return c;
}

} // namespace

TEST(CallLog, RecordOfABurst) {
    using D = VoiceBurst::Direction;
    struct Case {
        const char* name;
        D direction;
        CallContext context;
        qint64 ms; // from the start to the end
        Language language;
        QStringList fields; // caller, called, type, duration
    };
    // Durations are shown in whole seconds: 12300 ms gives 12, and a burst under a second, such as
    // 400 ms, still gives 1.
    const Case cases[] = {
        {"received in the group",
         D::In,
         groupCall(),
         12300,
         Language::English,
         {"Car 1", "Patrol", "Group call(Call in)", "12秒"}},
        {"own in the group, under a second",
         D::Out,
         groupCall(),
         400,
         Language::English,
         {"Car 1", "Patrol", "Group call", "1秒"}},
        {"received in a temporary call: called is the console",
         D::In,
         temporaryCall(),
         75000,
         Language::English,
         {"Car 1", "Dispatcher", "Private call(Call in)", "50秒"}},
        {"own in a temporary call: called is the other side",
         D::Out,
         temporaryCall(),
         3000,
         Language::SimplifiedChinese,
         {"Car 1", "Car 2, Car 3", "单呼", "3秒"}},
        {"seconds in Turkish too",
         D::In,
         groupCall(),
         7000,
         Language::Turkish,
         {"Car 1", "Patrol", "Grup arama(Gelen arama)", "7秒"}},
    };
    for (const Case& c : cases) {
        // Each burst starts at kStart and ends ms later; that end is what recordOf receives.
        const VoiceBurst burst{c.direction, "Car 1", kStart, "/rec/20261206/a.evr"};
        const auto r = CallLog::recordOf(burst, c.context, kStart.addMSecs(c.ms), c.language);
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ((QStringList{r->caller, r->called, r->callType, r->duration}), c.fields)
            << c.name;
        EXPECT_EQ(r->callTime, "2026-12-06 09:30:15 42") << c.name;
        EXPECT_EQ(r->ownId, "1001") << c.name;
        EXPECT_EQ(r->recordingPath, "/rec/20261206/a.evr") << c.name;
    }
    EXPECT_FALSE(CallLog::recordOf(VoiceBurst{D::In, "Car 1", kStart, {}}, groupCall(),
                                   kStart.addSecs(-5), Language::English))
        << "an end before the start (clock set back) has no duration";
}

TEST(CallLog, WritesNumberedLinesAndNothingForAnUnknownDuration) {
    QTemporaryDir dir;
    QDateTime now = kStart.addSecs(12);
    QStringList diagnostics;
    // The clock lambda reads now by reference, so setting now before each write moves the time the
    // log sees.
    CallLog log(
        dir.filePath("log"), Language::English, [&](const QString& l) { diagnostics << l; },
        [&] { return now; });
    const QString file = dir.filePath("log/CallRecord-ex2026-12-06.txt");

    const VoiceBurst received{VoiceBurst::Direction::In, "Car 1", kStart, "/rec/a.evr"};
    now = kStart.addSecs(-1);
    EXPECT_EQ(log.write(received, groupCall()).result, CallRecordBook::WriteResult::Skipped);
    EXPECT_FALSE(QFile::exists(file)) << "nothing is written for a negative duration";

    now = kStart.addSecs(12);
    const CallLog::Entry first = log.write(received, groupCall());
    EXPECT_EQ(first.result, CallRecordBook::WriteResult::Written);
    EXPECT_EQ(first.record.number, "1");
    // A write without a called party is skipped and takes no number, so the next written record is
    // numbered 2.
    CallContext noGroup = groupCall();
    noGroup.groupName.clear();
    EXPECT_EQ(log.write(received, noGroup).result, CallRecordBook::WriteResult::Skipped)
        << "no called one, no record";
    const CallLog::Entry second =
        log.write(VoiceBurst{VoiceBurst::Direction::Out, "Dispatcher", kStart, {}}, groupCall());
    EXPECT_EQ(second.record.number, "2");

    // Each line is tab-separated: number, caller, called, type, call time, own id, duration and
    // recording path, ending in CRLF. The second burst has no recording, so its last field is
    // empty. Both durations are 12 seconds because now is kStart plus 12.
    EXPECT_EQ(QString::fromUtf8(readAll(file)),
              QString::fromUtf8("1\tCar 1\tPatrol\tGroup call(Call in)\t2026-12-06 09:30:15 42\t"
                                "1001\t12秒\t/rec/a.evr\r\n"
                                "2\tDispatcher\tPatrol\tGroup call\t2026-12-06 09:30:15 42\t"
                                "1001\t12秒\t\r\n"));
    // There is one diagnostic line per written record, carrying its recording path; the skipped
    // writes add none.
    EXPECT_EQ(diagnostics, (QStringList{",WriteCallRecord():/rec/a.evr", ",WriteCallRecord():"}));
}

TEST(CallLog, TheFileIsNamedForTheDayTheBurstEnded) {
    QTemporaryDir dir;
    // The burst starts 10 seconds before midnight and ends 20 seconds later, 10 seconds into the
    // next day, so the file carries the next day's date.
    const QDateTime beforeMidnight(kToday, QTime(23, 59, 50));
    CallLog log(dir.filePath("log"), Language::English, {},
                [&] { return beforeMidnight.addSecs(20); });
    ASSERT_EQ(
        log.write(VoiceBurst{VoiceBurst::Direction::In, "Car 1", beforeMidnight, {}}, groupCall())
            .record.duration,
        "20秒");
    EXPECT_TRUE(QFile::exists(dir.filePath("log/CallRecord-ex2026-12-07.txt")));
}

// ---- no-recording watchdog

class Watchdog : public ::testing::Test {
protected:
    // Recordings live under rec in the temporary folder, in one subfolder per day named yyyyMMdd.
    void SetUp() override { root = dir.filePath("rec"); }
    QString todayFile(const char* name) const {
        return root + "/" + today.toString("yyyyMMdd") + "/" + name;
    }

    QTemporaryDir dir;
    QString root;
    // The watchdog's clock reads today, so a test can move the day by setting it.
    QDate today = kToday;
    NoRecordingWatchdog watchdog{[this] { return today; }};
    // Declared after watchdog, so the spy is constructed once the watchdog exists.
    QSignalSpy stalls{&watchdog, &NoRecordingWatchdog::stalled};
};

// arm keeps the period it is given, and arming with false disarms the watchdog.
TEST_F(Watchdog, ArmedOnlyWhenEnabledWithTheGivenPeriod) {
    watchdog.arm(false, root, 30min);
    EXPECT_FALSE(watchdog.armed());
    watchdog.arm(true, root, 30min);
    EXPECT_TRUE(watchdog.armed());
    EXPECT_EQ(watchdog.period(), 30min);
    watchdog.arm(false, root, 30min);
    EXPECT_FALSE(watchdog.armed()) << "turning the option off stops it";
}

// A check passes only if a newer recording appeared since arming or the previous check. A check
// with nothing new emits stalled once and disarms.
TEST_F(Watchdog, StallsWhenNoNewRecordingAppears) {
    watchdog.arm(true, root, 30min);
    writeFile(todayFile("a.evr"), 400);
    watchdog.check(); // a new recording since arming
    EXPECT_EQ(stalls.count(), 0);
    QTest::qWait(20); // a later modification time for the newest file
    writeFile(todayFile("b.evr"), 400);
    watchdog.check(); // another one
    EXPECT_EQ(stalls.count(), 0);
    watchdog.check(); // nothing new in the period
    EXPECT_EQ(stalls.count(), 1);
    EXPECT_FALSE(watchdog.armed());
}

TEST_F(Watchdog, TheNewestRecordingMustHoldSpeech) {
    struct Case {
        int bytes;
        bool stalls;
    };
    // Sizes of 0 and of one byte below kMinRecordingBytes count as no speech and stall; exactly
    // kMinRecordingBytes is enough.
    for (const Case c : {Case{0, true}, Case{NoRecordingWatchdog::kMinRecordingBytes - 1, true},
                         Case{NoRecordingWatchdog::kMinRecordingBytes, false}}) {
        // Each case starts from an empty folder, a cleared spy and a fresh arming.
        QDir(root).removeRecursively();
        stalls.clear();
        watchdog.arm(true, root, 30min);
        writeFile(todayFile("a.evr"), c.bytes);
        watchdog.check();
        EXPECT_EQ(stalls.count(), c.stalls ? 1 : 0) << c.bytes << " bytes";
    }
}

TEST_F(Watchdog, OnlyTodaysFolderCountsAndReArmingStartsAfresh) {
    watchdog.arm(true, root, 30min);
    // A recording in the previous day's folder does not count, so the first check stalls.
    writeFile(root + "/" + today.addDays(-1).toString("yyyyMMdd") + "/old.evr", 400);
    watchdog.check();
    EXPECT_EQ(stalls.count(), 1) << "yesterday's recordings say nothing about today";

    writeFile(todayFile("a.evr"), 400);
    // Arming again, with the same period or a new one, takes the recordings already there as new,
    // so neither following check stalls.
    watchdog.arm(true, root, 30min);
    watchdog.check();
    watchdog.arm(true, root, 10min); // the settings changed
    watchdog.check();
    EXPECT_EQ(stalls.count(), 1) << "after arming, the recordings there count as new";
}

TEST_F(Watchdog, ItsTimerChecks) {
    // With a 10 ms period the timer checks the empty folder on its own; wait runs the event loop
    // for up to two seconds.
    watchdog.arm(true, root, 10ms);
    EXPECT_TRUE(stalls.wait(2000)) << "an empty folder stalls at the first tick";
    EXPECT_FALSE(watchdog.armed());
}

// ---- recording clean-up

TEST(RecordingCleanup, RunsAtStartThenEveryTwelveHoursWithTheCurrentSettings) {
    QTemporaryDir dir;
    const QString rec = dir.filePath("rec"), logs = dir.filePath("log");
    for (const char* day : {"20251205", "20251206", "20261201"}) {
        writeFile(rec + "/" + day + "/a.evr", 400);
    }
    for (const char* date : {"2025-12-05", "2025-12-06"}) {
        writeFile(logs + "/CallRecord-ex" + date + ".txt", 10);
    }

    // With 365 days kept, the folder one year and one day before kToday is deleted at start and
    // the one exactly 365 days before stays. Call-log files follow the same rule by the date in
    // their name.
    RecordingCleanup::Policy policy{rec, 365};
    QStringList diagnostics;
    // The policy is fetched through a lambda on each run, so changing policy takes effect without
    // building a new cleanup.
    RecordingCleanup cleanup(
        logs, [&] { return policy; }, [] { return kToday; },
        [&](const QString& l) { diagnostics << l; });
    EXPECT_FALSE(cleanup.running());
    cleanup.start();
    EXPECT_TRUE(cleanup.running());
    EXPECT_EQ(cleanup.period(), 12h);
    EXPECT_FALSE(QDir(rec + "/20251205").exists()) << "deleted at start";
    EXPECT_FALSE(QFile::exists(logs + "/CallRecord-ex2025-12-05.txt"));
    EXPECT_TRUE(QDir(rec + "/20251206").exists());
    EXPECT_EQ(diagnostics, (QStringList{"DeleteFolder:" + rec + "/20251205",
                                        "DeleteFile:" + logs + "/CallRecord-ex2025-12-05.txt"}));

    policy.keepDays = 0;
    EXPECT_TRUE(cleanup.run().isEmpty()) << "0 keeps everything";
    policy.keepDays = 3; // the settings changed: the next run keeps three days
    // With 3 days kept, the newest folder, five days before kToday, goes as well. The deleted
    // paths are sorted so the check does not depend on their order.
    QStringList deleted = cleanup.run();
    deleted.sort();
    EXPECT_EQ(deleted, (QStringList{logs + "/CallRecord-ex2025-12-06.txt", rec + "/20251206",
                                    rec + "/20261201"}));
}

// QCoreApplication is needed for the timers and signal spies that the watchdog tests wait on.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
