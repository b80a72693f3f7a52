// The desktop console and vantrel-cli write the same call record for the same
// burst: the window fed a finished burst, and the monitoring client's call log
// fed the same burst in the same session, leave byte-identical files.
#include "ViewsTestSupport.h"

#include "MonitorCallLog.h"
#include "views/CVantrelDlg.h"
#include "views/CallRecordsView.h"

#include <QDir>
#include <QFile>
#include <QTableWidget>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::test;

namespace {

// The 42 ms part of the start reappears in every expected line as the trailing " 42" of the call
// time, so the millisecond field is checked as well.
const QDateTime kStart(QDate(2026, 12, 6), QTime(9, 30, 15, 42));

// Joins every CallRecord*.txt file in name order, each as its file name, a newline and its whole
// content, so one comparison covers both which files exist and what they hold; a folder with no
// records, or none at all, yields an empty array.
QByteArray callRecordFiles(const QString& logDir) {
    QByteArray all;
    const QDir dir(logDir);
    for (const QString& name : dir.entryList({"CallRecord*.txt"}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly)) {
            all += name.toUtf8() + '\n' + f.readAll();
        }
    }
    return all;
}

// The same session on both sides: user 1001 "Dispatcher" in group 10 "Patrol".
struct Desktop {
    ScratchSettings scratch;
    FakeRequests requests;
    FakeSounds sounds;
    FakeMap map;
    QDateTime now;
    std::unique_ptr<CVantrelDlg> window;

    explicit Desktop(const QByteArray& languageCode)
        : scratch("[ProductInfo]\r\nLanguageType=" + languageCode + "\r\n") {
        MainWindowContext ctx =
            fakeWindowContext(*scratch.settings, requests, sounds, map, logDir());
        // The clock reads `now` when it is called, so setting `now` after construction and before
        // the burst ends decides the duration that is written.
        ctx.clock = [this] { return now; };
        window = std::make_unique<CVantrelDlg>(ctx);
        window->onGroupList({{10, 1, "Patrol"}, {20, 2, "Security"}});
    }
    QString logDir() const { return scratch.dir.filePath("log") + "/"; }
};

struct Cli {
    QTemporaryDir dir;
    QString err;
    QTextStream errStream{&err};
    QDateTime now;
    cli::MonitorCallLog log;
    SessionSnapshot session;

    // logDir() is safe to call here because `dir` and `errStream` are declared before `log` and so
    // are built first.
    explicit Cli(Language language) : log(logDir(), language, errStream, [this] { return now; }) {
        log.setGroups({{10, 1, "Patrol"}, {20, 2, "Security"}});
        session.userId = 1001;
        session.userName = "Dispatcher";
        session.currentGroupId = 10;
    }
    QString logDir() const { return dir.filePath("log") + "/"; }
};

} // namespace

TEST(CallLogFrontEnds, DesktopAndCliWriteTheSameRecord) {
    using D = VoiceBurst::Direction;
    struct Case {
        const char* name;
        QByteArray languageCode; // LanguageType as the INI holds it
        Language language;
        D direction;
        const char* talker;
        qint64 ms; // from the start to the end
        const char* recording;
        QByteArray line; // empty: nothing written
    };
    // The durations show the rounding: 12300 ms is written as 12秒, 300 ms is raised to 1秒, 75000
    // ms is capped at 50秒, and an end 5000 ms before the start writes nothing.
    const Case cases[] = {
        {"received, twelve seconds", "1", Language::English, D::In, "Car 1", 12300,
         "/rec/20261206/a.evr",
         "1\tCar 1\tPatrol\tGroup call(Call in)\t2026-12-06 09:30:15 42\t1001\t12秒\t"
         "/rec/20261206/a.evr\r\n"},
        {"own, under a second", "1", Language::English, D::Out, "Dispatcher", 300, "",
         "1\tDispatcher\tPatrol\tGroup call\t2026-12-06 09:30:15 42\t1001\t1秒\t\r\n"},
        {"received in Chinese, over fifty seconds", "0", Language::SimplifiedChinese, D::In, "王伟",
         75000, "", "1\t王伟\tPatrol\t组呼(呼入)\t2026-12-06 09:30:15 42\t1001\t50秒\t\r\n"},
        {"an end before the start", "1", Language::English, D::In, "Car 1", -5000, "", ""},
    };
    for (const Case& c : cases) {
        const VoiceBurst burst{c.direction, QString::fromUtf8(c.talker), kStart,
                               QString::fromUtf8(c.recording)};
        // A new desktop and client for each case keep the record files apart, so every written
        // line is numbered 1.
        Desktop desktop(c.languageCode);
        desktop.now = kStart.addMSecs(c.ms);
        desktop.window->onBurstEnded(burst);
        Cli cli(c.language);
        cli.now = desktop.now;
        cli.log.burstEnded(burst, cli.session);

        const QByteArray written = callRecordFiles(desktop.logDir());
        EXPECT_EQ(written, callRecordFiles(cli.logDir())) << c.name;
        // The file name takes the burst's start date, 2026-12-06.
        EXPECT_EQ(written,
                  c.line.isEmpty() ? QByteArray() : "CallRecord-ex2026-12-06.txt\n" + c.line)
            << c.name;
        // The window lists a call only when a record was written.
        EXPECT_EQ(desktop.window->records()->callList()->rowCount(), c.line.isEmpty() ? 0 : 1)
            << c.name;
        // Even the refused case must not print an error on the client side.
        EXPECT_TRUE(cli.err.isEmpty()) << c.name;
    }
}

// Only the desktop follows temporary calls: the called one is whoever the
// talker spoke to, never the caption's label.
TEST(CallLogFrontEnds, DesktopTemporaryCallRecords) {
    Desktop desktop("1");
    // Four seconds after kStart, so both records read 4秒.
    desktop.now = kStart.addSecs(4);
    desktop.window->onTempCallArrived("Car 2");
    desktop.window->onBurstEnded({VoiceBurst::Direction::In, "Car 2", kStart, {}});
    // The own burst follows the incoming call, so its called party is Car 2 and it takes the next
    // number, 2.
    desktop.window->onBurstEnded({VoiceBurst::Direction::Out, "Dispatcher", kStart, {}});
    EXPECT_EQ(callRecordFiles(desktop.logDir()),
              "CallRecord-ex2026-12-06.txt\n"
              "1\tCar 2\tDispatcher\tPrivate call(Call in)\t2026-12-06 09:30:15 42\t1001\t4秒\t\r\n"
              "2\tDispatcher\tCar 2\tPrivate call\t2026-12-06 09:30:15 42\t1001\t4秒\t\r\n");
}
