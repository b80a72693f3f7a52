// The call-record views over real record files: search form, statistics, CSV.
#include "ViewsTestSupport.h"

#include "views/CallRecordsView.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <QThread>

#include <atomic>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::test;

namespace {

// `book` writes under dir/log/ and `view` reads through it, so their declaration order after `dir`
// matters.
struct CallRecordsFixture : ::testing::Test {
    QTemporaryDir dir;
    CallRecordBook book{dir.filePath("log") + "/"};
    MessageCatcher messages;
    CallRecordsView view{book, dir.path(), Language::English};

    // The duration is written as bare seconds. A failed ASSERT here returns only from this helper,
    // yet it still fails the test.
    void write(const char* caller, const char* type, const QDateTime& when, int seconds) {
        CallRecord r;
        r.caller = caller;
        r.called = "Patrol";
        r.callType = type;
        r.callTime = callTimeText(when);
        r.ownId = "1001";
        r.duration = QString::number(seconds);
        // Each record is filed under its own date, so the one three days back goes to another
        // day's file.
        ASSERT_EQ(book.write(r, when.date()), CallRecordBook::WriteResult::Written);
    }
};

} // namespace

TEST_F(CallRecordsFixture, SearchFiltersByTimeCallerAndType) {
    // The default search range covers only today, which leaves the record from three days ago out
    // of the three that are found.
    const QDateTime today(QDate::currentDate(), QTime(10, 0));
    write("Car 1", "Group call(Call in)", today, 4);
    write("Car 2", "Group call(Call in)", today.addSecs(60), 6);
    write("Car 1", "Private call(Call in)", today.addSecs(120), 5);
    write("Car 1", "Group call(Call in)", today.addDays(-3), 9);

    // The filters narrow the results step by step: 3 records for today, 2 from Car 1, and 1 once
    // the type must be Private call(Call in).
    EXPECT_EQ(view.search().size(), 3) << "today only";
    view.callerEdit()->setText("Car 1");
    EXPECT_EQ(view.search().size(), 2);
    view.typeBox()->setCurrentText("Private call(Call in)");
    ASSERT_EQ(view.search().size(), 1);
    // Column 5 holds the duration, which is 5 for the private call.
    EXPECT_EQ(view.localList()->item(0, 5)->text(), "5");

    view.callerEdit()->clear();
    // Index 0 clears the type filter, so the search returns all three of today's records again.
    view.typeBox()->setCurrentIndex(0);
    view.search();
    // One row each for Car 1 and Car 2, plus a total row.
    ASSERT_EQ(view.statisticsList()->rowCount(), 3) << "two callers and the sum";
    EXPECT_EQ(view.statisticsList()->item(0, 0)->text(), "Car 1");
    EXPECT_EQ(view.statisticsList()->item(0, 1)->text(), "2");
    // Car 1 has two calls, of 4 and 5 seconds, which gives 9.
    EXPECT_EQ(view.statisticsList()->item(0, 2)->text(), "9");
    EXPECT_TRUE(messages.texts.isEmpty());
}

TEST_F(CallRecordsFixture, AnEndNotAfterTheBeginIsRefused) {
    // An end equal to the begin counts as not later, so the search is refused with a message.
    view.endEdit()->setDateTime(view.beginEdit()->dateTime());
    EXPECT_TRUE(view.search().isEmpty());
    EXPECT_EQ(messages.texts,
              QStringList{"the ending time should be later than beginning time when search!"});
}

TEST_F(CallRecordsFixture, CsvExportsAndTheirFailure) {
    CallRecord r;
    r.number = "1";
    r.caller = "Car 1";
    r.callType = "Group call";
    // addCall adds a row to the call list without writing a file, and the export reads that list.
    view.addCall(r);
    const QString path = dir.filePath("calls.csv");
    ASSERT_TRUE(view.exportCallList(path));
    QFile csv(path);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // The export has one newline after the header and one after the single row.
    EXPECT_EQ(csv.readAll().count('\n'), 2) << "header and one row";

    // The export does not create missing folders, so it fails and shows a message.
    EXPECT_FALSE(view.exportCallList(dir.filePath("missing/folder/calls.csv")));
    EXPECT_EQ(messages.texts, QStringList{"Failed to create export-call-list file!"});
}

TEST_F(CallRecordsFixture, FreeSpaceLineIsShown) {
    EXPECT_TRUE(view.freeSpaceLabel()->text().startsWith("Local recording disk("))
        << view.freeSpaceLabel()->text().toStdString();
}

namespace {
// A view with one searched row that names a recording.
struct WithRecording : CallRecordsFixture {
    // The recording file is created empty but has to exist, because the search leaves out records
    // whose recording is gone. At 9:00 today the record falls in the default range, and row 0 is
    // selected for replay and export.
    void SetUp() override {
        CallRecord r;
        r.caller = "Car 1";
        r.called = "Patrol";
        r.ownId = "1001";
        r.callType = "Group call(Call in)";
        r.callTime = callTimeText(QDateTime(QDate::currentDate(), QTime(9, 0)));
        r.duration = "3秒";
        r.recordingPath = dir.filePath("a.evr");
        QFile recording(r.recordingPath);
        ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
        ASSERT_EQ(book.write(r, QDate::currentDate()), CallRecordBook::WriteResult::Written);
        ASSERT_EQ(view.search().size(), 1);
        view.localList()->selectRow(0);
    }
};
} // namespace

TEST_F(WithRecording, ReplayRefusedOrCountedDown) {
    // No replay function is set yet, so the only result is one message.
    view.startReplay();
    EXPECT_EQ(messages.texts.size(), 1) << "no replay until the voice path is there";

    using Answer = CallRecordsView::ReplayAnswer;
    QStringList asked;
    Answer answer{Answer::Kind::Refused, MessageId::RecordingFileMissing};
    view.setReplay(
        [&](const QString& path) {
            asked << path;
            return answer;
        },
        [] {});
    // A refusal is shown through its message id and starts nothing.
    view.startReplay();
    EXPECT_EQ(asked, QStringList{dir.filePath("a.evr")});
    EXPECT_FALSE(view.replaying());
    EXPECT_EQ(messages.texts.size(), 2);
    EXPECT_EQ(messages.texts.value(1), "The voice recording file no exist!");

    // Refused during a talk burst: nothing at all happens.
    answer = {Answer::Kind::Ignored, {}};
    view.startReplay();
    EXPECT_FALSE(view.replaying());
    EXPECT_EQ(messages.texts.size(), 2);
    EXPECT_TRUE(view.countdownLabel()->text().isEmpty());

    // Started: counted down from the record's duration ("3秒").
    answer = {};
    view.startReplay();
    EXPECT_TRUE(view.replaying());
    EXPECT_EQ(view.countdownLabel()->text(), "3 s");
    // A late end of another recording leaves this replay alone; its own end,
    // however it came (played out, or a member taking the floor), resets it.
    view.replayFinished(dir.filePath("other.evr"));
    EXPECT_TRUE(view.replaying());
    view.replayFinished(dir.filePath("a.evr"));
    EXPECT_FALSE(view.replaying());
    EXPECT_TRUE(view.countdownLabel()->text().isEmpty());
}

// A search shows its range; records whose recording is gone are not listed,
// and nothing found is said.
TEST_F(WithRecording, SearchListsExistingRecordingsAndSaysWhenNoneIsFound) {
    const QString format = "yyyy-MM-dd HH:mm:ss";
    // The range label joins begin and end in the format below, with " to " between them.
    EXPECT_EQ(view.rangeLabel()->text(), view.beginEdit()->dateTime().toString(format) + " to " +
                                             view.endEdit()->dateTime().toString(format));
    EXPECT_TRUE(messages.texts.isEmpty());
    // Once the recording is deleted, the record is dropped from the search, and the empty result
    // shows its message.
    ASSERT_TRUE(QFile::remove(dir.filePath("a.evr")));
    EXPECT_TRUE(view.search().isEmpty());
    EXPECT_EQ(view.localList()->rowCount(), 0);
    EXPECT_EQ(messages.texts, QStringList{"Failed to find the voice recording needed!"});
}

// A call of this session joins the call list, and the local-records list too
// when it has a recording.
TEST_F(CallRecordsFixture, NewCallsWithARecordingJoinTheLocalList) {
    const struct {
        const char* recording;
        int localRows;
    } calls[] = {{"", 0}, {"/r/u1-a.evr", 1}, {"", 1}, {"/r/u1-b.wav", 2}};
    int callRows = 0;
    for (const auto& c : calls) {
        CallRecord r;
        r.caller = "Car 1";
        r.recordingPath = c.recording;
        view.addCall(r);
        EXPECT_EQ(view.callList()->rowCount(), ++callRows);
        EXPECT_EQ(view.localList()->rowCount(), c.localRows) << c.recording;
    }
    // The later recording ends up in row 1, and column 6 holds its path.
    EXPECT_EQ(view.localList()->item(1, 6)->text(), "/r/u1-b.wav");
}

TEST_F(WithRecording, ExportRunsOffTheUiThreadAndIsStoppedWithTheView) {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> offUiThread{false};
    // The view is created on the heap so that it can be destroyed while its export is still
    // running.
    auto* view2 = new CallRecordsView(book, dir.path(), Language::English);
    view2->search();
    view2->localList()->selectRow(0);
    view2->setExport(
        [&](const QStringList&, const QString&) {
            offUiThread = QThread::currentThread() != qApp->thread();
            // The export keeps running until the cancel function is called, so the test only ends
            // if destroying the view cancels it.
            while (!cancelled) {
                QThread::msleep(5);
            }
            return std::make_pair(MessageId::ExportInterrupted, QString());
        },
        [&] { cancelled = true; });
    view2->exportTo(dir.path());
    // Waits up to 2000 ms for the export function to be seen running on a thread other than the
    // application's.
    EXPECT_TRUE(QTest::qWaitFor([&] { return offUiThread.load(); }, 2000));
    EXPECT_TRUE(view2->exporting());
    delete view2; // must not leave the export running against a dead voice path
    EXPECT_TRUE(cancelled);
}

TEST_F(WithRecording, FinishedExportShowsItsMessage) {
    view.setExport(
        [](const QStringList& files, const QString& to) {
            // The message text joins the target folder and the number of files, here "/out/" and
            // 1.
            return std::make_pair(MessageId::ExportDoneFolder, to + QString::number(files.size()));
        },
        [] {});
    view.exportTo("/out/");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !messages.texts.isEmpty(); }, 2000));
    EXPECT_EQ(messages.texts, QStringList{"The selected voice recording succeed to download into "
                                          "following file folder: /out/1"});
}
