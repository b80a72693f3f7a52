// Call records: what is written, what a search finds, what the clean-up deletes
// and what the CSV exports hold.
#include "voice/callrecords/CallRecords.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace vantrel;

namespace {

// A file that cannot be opened reads as an empty byte array, so a missing log file compares as
// empty text instead of aborting the test.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void touchDir(const QString& path) {
    QDir().mkpath(path);
}

// Opening in write-only mode is enough to create an empty file, which is all the clean-up and
// search tests need on disk.
void touchFile(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// The number is left empty because the book assigns it on write. The sixth field is always "1001"
// and the duration always "5秒". The field order matches the columns of the written line: number,
// caller, called, type, time, sixth field, duration, path.
CallRecord burst(const QString& caller, const QString& called, const QString& time,
                 const QString& type = QStringLiteral("Group call(Call in)"),
                 const QString& path = QString()) {
    return {QString(), caller, called, type, time, QStringLiteral("1001"), QStringLiteral("5秒"),
            path};
}

// Serves as "today" both for naming the daily log file and for judging the age of records in the
// clean-up.
const QDate kToday(2026, 12, 6);

} // namespace

TEST(CallRecords, RecordedDuration) {
    const QDateTime start(kToday, QTime(9, 0, 0));
    struct Case {
        qint64 ms;
        std::optional<int> seconds;
    };
    // 10999 ms gives 10, so whole seconds are truncated, yet 0 and 400 ms still count as 1. A
    // negative span yields no value at all.
    for (const Case c :
         {Case{75000, 50}, Case{400, 1}, Case{0, 1}, Case{10999, 10}, Case{-1000, std::nullopt}}) {
        EXPECT_EQ(recordedDurationSeconds(start, start.addMSecs(c.ms)), c.seconds) << c.ms;
    }
    // Shows the format: the date, the time to the second, then a space and the milliseconds.
    EXPECT_EQ(callTimeText(QDateTime(kToday, QTime(9, 5, 7, 45))), "2026-12-06 09:05:07 45");
}

TEST(CallRecords, WritesOneCleanLinePerBurst) {
    QTemporaryDir dir;
    QStringList log;
    // Log messages from the book are collected here so the test can check the first one.
    CallRecordBook book(dir.path() + "/log", [&](const QString& l) { log << l; });

    EXPECT_EQ(book.write(burst("Alpha", "", "2026-12-06 09:00:00 1"), kToday),
              CallRecordBook::WriteResult::Skipped);
    EXPECT_FALSE(QDir(dir.path() + "/log").exists()) << "a skipped record creates nothing";

    CallRecord first;
    // The tab inside the caller becomes a space in the file, because fields are tab-separated.
    // Each line ends in CRLF, and numbers count 1, 2 within the file.
    ASSERT_EQ(
        book.write(burst("Al\tpha", "Team 1", "2026-12-06 09:00:00 1", "Group call", "/rec/a.evr"),
                   kToday, &first),
        CallRecordBook::WriteResult::Written);
    ASSERT_EQ(book.write(burst("Bravo", "Team 1", "2026-12-06 09:01:00 2"), kToday),
              CallRecordBook::WriteResult::Written);
    EXPECT_EQ(first.number, "1");

    // The file is named from the date passed to write, in the form CallRecord-exYYYY-MM-DD.txt.
    const QString file = dir.path() + "/log/CallRecord-ex2026-12-06.txt";
    EXPECT_EQ(QString::fromUtf8(readAll(file)),
              QString::fromUtf8("1\tAl pha\tTeam 1\tGroup call\t2026-12-06 09:00:00 1\t1001\t5秒\t"
                                "/rec/a.evr\r\n"
                                "2\tBravo\tTeam 1\tGroup call(Call in)\t2026-12-06 09:01:00 2\t"
                                "1001\t5秒\t\r\n"));
    EXPECT_EQ(log.first(), ",WriteCallRecord():/rec/a.evr");

    // A search closes today's file; the next record reopens it under the new date.
    book.closeIfOpen(file);
    // After the file is closed, the date argument of the next write, here tomorrow, names a new
    // file.
    ASSERT_EQ(book.write(burst("Charlie", "Team 1", "2026-12-07 00:00:01 0"), kToday.addDays(1)),
              CallRecordBook::WriteResult::Written);
    EXPECT_TRUE(QFile::exists(dir.path() + "/log/CallRecord-ex2026-12-07.txt"));
}

TEST(CallRecords, SearchFilters) {
    QTemporaryDir dir;
    CallRecordBook book(dir.path() + "/log");
    // This recording exists on disk. The third record names gone.evr, which is never created, and
    // Bravo has no path at all.
    const QString kept = dir.path() + "/kept.evr";
    touchFile(kept);
    book.write(burst("Alpha", "Team 1", "2026-12-06 09:00:00 1", "Group call", kept), kToday);
    book.write(burst("Bravo", "Team 1", "2026-12-06 10:00:00 1", "Private call(Call in)"), kToday);
    book.write(burst("Alpha", "Team 2", "2026-12-06 11:00:00 1", "Group call(Call in)",
                     dir.path() + "/gone.evr"),
               kToday);

    struct Case {
        const char* name;
        CallRecordFilter filter;
        bool onlyExisting;
        QStringList callers;
    };
    const QString b = "2026-12-06 00:00:00", e = "2026-12-06 23:59:59";
    // Filter fields are type, caller, called, begin and end. "All", "Hepsi" and "" each leave a
    // field unfiltered. "Group call(Call out)" matches only the plain "Group call" record. With
    // onlyExisting set, Alpha/Team 2 drops because gone.evr is missing, while Bravo, with an empty
    // path, is kept.
    const Case cases[] = {
        {"all", {"All", "All", "All", b, e}, false, {"Alpha", "Bravo", "Alpha"}},
        {"Turkish all", {"Hepsi", "", "", b, e}, false, {"Alpha", "Bravo", "Alpha"}},
        {"own bursts", {"Group call(Call out)", "", "", b, e}, false, {"Alpha"}},
        {"caller", {"", "Alpha", "", b, e}, false, {"Alpha", "Alpha"}},
        {"called", {"", "", "Team 2", b, e}, false, {"Alpha"}},
        {"time range",
         {"", "", "", "2026-12-06 09:30:00", "2026-12-06 10:30:00"},
         false,
         {"Bravo"}},
        {"deleted recordings", {"", "", "", b, e}, true, {"Alpha", "Bravo"}},
    };
    for (const Case& c : cases) {
        QStringList callers;
        // Results come back in write order, which the caller lists depend on.
        for (const CallRecord& r : searchCallRecords(book, c.filter, c.onlyExisting)) {
            callers << r.caller;
        }
        EXPECT_EQ(callers, c.callers) << c.name;
    }
}

TEST(CallRecords, CleanUpDeletesOnlyWhatIsOldAndOurs) {
    QTemporaryDir dir;
    const QString rec = dir.path() + "/rec", logs = dir.path() + "/log";
    // Only the two eight-digit names are read as dates; "2025-notes" and "20251205x" must survive.
    // Today is 2026-12-06 and the limit is 365 days, so 20251205 is 366 days old and goes, while
    // 20251206 is exactly 365 and stays.
    for (const char* d : {"20251205", "20251206", "2025-notes", "20251205x"}) {
        touchDir(rec + "/" + d);
    }
    // The folder is deleted with this file still inside it.
    touchFile(rec + "/20251205/u1-20251205-090000-A.evr");
    touchDir(logs);
    for (const char* f :
         {"CallRecord-ex2025-12-05.txt", "CallRecord-ex2025-12-06.txt", "CallRecord-notes.txt"}) {
        touchFile(logs + "/" + f);
    }

    QStringList log;
    const QStringList deleted =
        deleteOldRecords(rec, logs, 365, kToday, [&](const QString& l) { log << l; });
    // Folders are listed before log files. CallRecord-notes.txt, having no date, is kept.
    EXPECT_EQ(deleted, (QStringList{rec + "/20251205", logs + "/CallRecord-ex2025-12-05.txt"}));
    EXPECT_EQ(log, (QStringList{"DeleteFolder:" + rec + "/20251205",
                                "DeleteFile:" + logs + "/CallRecord-ex2025-12-05.txt"}));
    for (const char* kept : {"/20251206", "/2025-notes", "/20251205x"}) {
        EXPECT_TRUE(QDir(rec + kept).exists()) << kept;
    }
    EXPECT_TRUE(deleteOldRecords(rec, logs, 0, kToday).isEmpty()) << "0 keeps everything";
}

TEST(CallRecords, CsvExports) {
    // Initializer order is number, caller, called, type, time, sixth field, duration, path.
    const QList<CallRecord> records = {
        {"1", "Alpha", "Team \"1\"", "Group call", "2026-12-06 09:00:00 1", "1001", "5秒", ""},
        {"2", "Bravo", "Team 1", "Group call", "2026-12-06 09:01:00 1", "1001", "50秒", "/r/b.evr"},
        {"3", "Alpha", "Team 1", "Group call", "2026-12-06 09:02:00 1", "1001", "3秒", ""},
    };
    // The export starts with a UTF-8 BOM and quotes every field. Embedded quotes are doubled,
    // lines end in LF, and the sixth field is left out.
    EXPECT_EQ(QString::fromUtf8(callListCsv(records, Language::English)),
              QString::fromUtf8("\xEF\xBB\xBF\"Number\",\"Caller\",\"Called one\",\"Call type\","
                                "\"Call time\",\"Call duration\",\"Voice recording file\"\n"
                                "\"1\",\"Alpha\",\"Team \"\"1\"\"\",\"Group call\","
                                "\"2026-12-06 09:00:00 1\",\"5秒\",\"\"\n"
                                "\"2\",\"Bravo\",\"Team 1\",\"Group call\","
                                "\"2026-12-06 09:01:00 1\",\"50秒\",\"/r/b.evr\"\n"
                                "\"3\",\"Alpha\",\"Team 1\",\"Group call\","
                                "\"2026-12-06 09:02:00 1\",\"3秒\",\"\"\n"));
    // Rows follow each caller's first appearance. Alpha has 2 calls and 5+3=8 seconds; the total
    // row has an empty number, 3 calls and 5+50+3=58 seconds.
    EXPECT_EQ(
        QString::fromUtf8(statisticsCsv(callerStatistics(records), Language::SimplifiedChinese)),
        QString::fromUtf8("\xEF\xBB\xBF\"序号\",\"呼叫人\",\"呼叫次数\",\"讲话时长\"\n"
                          "\"1\",\"Alpha\",\"2\",\"8秒\"\n"
                          "\"2\",\"Bravo\",\"1\",\"50秒\"\n"
                          "\"\",\"总计\",\"3\",\"58秒\"\n"));
}

TEST(CallRecords, FreeSpaceLine) {
    QTemporaryDir dir;
    // It starts true, so the last check only passes if the function also writes false when there
    // is enough space.
    bool low = true;
    const QString line = freeSpaceText(dir.path(), Language::English, &low);
    EXPECT_TRUE(line.startsWith("Local recording disk(/")) << line.toStdString();
    EXPECT_TRUE(line.contains("GB,percentage ")) << line.toStdString();
    EXPECT_EQ(line.contains("No enough space"), low);
}
