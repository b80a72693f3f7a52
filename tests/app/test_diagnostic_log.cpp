/*
 * Tests DiagnosticLog, a log writer that produces UTF-16 files with a byte-order mark and CR LF
 * line ends. Each test pins the clock through setClock to a mutex-guarded QDateTime, so file names
 * and timestamps are predictable. It then opens the log against a temporary program folder and a
 * retry folder and reads the result back. linesOf checks the encoding and splits the text into
 * lines, and kLine parses each event line into month, day, time, milliseconds and event text. The
 * tests expect open to write a dash separator and an opening event, and close to write a closing
 * event.
 */
#include "app/DiagnosticLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

using vantrel::DiagnosticLog;

namespace {

// Fixed start day for every test clock, so expected file names come from fileName(kDay); the
// midnight test steps one day past it, which prints as 12-07.
const QDate kDay(2026, 12, 6);

// An unopenable file gives an empty array, so linesOf then fails its mark check instead of reading
// garbage.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file's lines after the byte-order mark; fails the test when the file does
// not start with exactly one mark or does not end with a line end.
QStringList linesOf(const QString& path) {
    const QByteArray bytes = readAll(path);
    EXPECT_TRUE(bytes.startsWith("\xFF\xFE"));
    EXPECT_EQ(bytes.size() % 2, 0);
    // Skips the two mark bytes and halves the rest: a 10-byte file yields 4 UTF-16 units of text.
    const QString text = QString::fromUtf16(
        reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    EXPECT_FALSE(text.contains(QChar(0xFEFF))) << "a second byte-order mark";
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    QStringList lines = text.split(QStringLiteral("\r\n"));
    // Splitting on CR LF leaves an empty element after the final line end; dropping it means
    // "a\r\nb\r\n" gives exactly two lines.
    lines.removeLast();
    return lines;
}

// "%m-%d %X" in the C locale, the milliseconds, the event.
const QRegularExpression
    kLine(QStringLiteral(R"(^(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) (\d+) (.*)$)"));

class DiagnosticLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 23:45:01.087 on kDay; the lambda reads now_ under its lock, so a test may move the clock
        // while the log is in use.
        now_ = QDateTime(kDay, QTime(23, 45, 1, 87));
        log_.setClock([this] { return now_.load(); });
        ASSERT_TRUE(QDir().mkpath(logDir()));
        ASSERT_TRUE(QDir().mkpath(retryDir()));
    }
    QString logDir() const { return dir_.filePath(QStringLiteral("prog")); }
    QString retryDir() const { return dir_.filePath(QStringLiteral("cwd")); }
    // A first open on kDay is expected to land here, in the program folder, not in the retry
    // folder.
    QString dayFile() const { return logDir() + u'/' + DiagnosticLog::fileName(kDay); }

    // The mutex lets writer threads read the time while the test thread assigns it; operator=
    // returns void, so assignments cannot be chained.
    struct Clock {
        QDateTime value;
        mutable std::mutex m;
        void operator=(const QDateTime& t) {
            std::lock_guard l(m);
            value = t;
        }
        QDateTime load() const {
            std::lock_guard l(m);
            return value;
        }
    } now_;
    QTemporaryDir dir_;
    DiagnosticLog log_;
};

// Without open, enabled() stays false, and neither write nor close may create a file in either
// folder.
TEST_F(DiagnosticLogTest, NeverOpenedWritesNothing) {
    EXPECT_FALSE(log_.enabled());
    log_.write(QStringLiteral(",OnStartPlaying:"));
    log_.close();
    EXPECT_TRUE(QDir(logDir()).isEmpty());
    EXPECT_TRUE(QDir(retryDir()).isEmpty());
}

TEST_F(DiagnosticLogTest, TwoRunsOfOneDayShareTheFile) {
    const QString separator(106, u'-');
    ASSERT_TRUE(log_.open(logDir(), retryDir()));
    EXPECT_TRUE(log_.enabled());
    EXPECT_EQ(log_.path(), dayFile());
    log_.write(QStringLiteral(",SucceedConnect to Server!!!"));
    log_.close();
    EXPECT_FALSE(log_.enabled());
    EXPECT_TRUE(log_.path().isEmpty());
    // This write after close must be dropped; the count of 7 lines below proves it never reached
    // the file.
    log_.write(QStringLiteral(",after close"));

    // A second object on the same day must append to the same file rather than truncate it, so the
    // file holds two runs.
    DiagnosticLog second;
    second.setClock([this] { return now_.load(); });
    ASSERT_TRUE(second.open(logDir(), retryDir()));
    EXPECT_EQ(second.path(), dayFile());
    second.close();

    const QStringList lines = linesOf(dayFile());
    ASSERT_EQ(lines.size(), 7);
    // nullptr marks where a separator line is expected; the other entries are the events expected
    // at those positions.
    const char16_t* events[] = {nullptr,         u",进入系统!!!", u",SucceedConnect to Server!!!",
                                u",退出系统!!!", nullptr,         u",进入系统!!!",
                                u",退出系统!!!"};
    for (int i = 0; i < lines.size(); ++i) {
        if (events[i] == nullptr) {
            EXPECT_EQ(lines[i], separator);
            continue;
        }
        const auto m = kLine.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(m.captured(7), QString::fromUtf16(events[i]));
    }
}

// Milliseconds are written without zero padding while the date and clock fields keep two digits,
// e.g. 00:00:00.005 on 15 March reads "03-15 00:00:00 5".
TEST_F(DiagnosticLogTest, LineFormatReadsBack) {
    struct Case {
        QTime time;
        const char* millis;
    };
    const Case cases[] = {
        {QTime(23, 45, 1, 87), "87"},
        {QTime(0, 0, 0, 5), "5"},
        {QTime(9, 7, 3, 0), "0"},
        {QTime(12, 59, 59, 999), "999"},
    };
    for (const Case& c : cases) {
        const QString line = DiagnosticLog::composeLine(QDateTime(QDate(2026, 3, 15), c.time),
                                                        QStringLiteral(",OnStopPlaying()"));
        ASSERT_TRUE(line.endsWith(QStringLiteral("\r\n")));
        // Drops the CR LF so the anchored pattern sees only the line text.
        const auto m = kLine.match(line.chopped(2));
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        EXPECT_EQ(m.captured(1), QStringLiteral("03"));
        EXPECT_EQ(m.captured(2), QStringLiteral("15"));
        // Milliseconds are compared separately through capture 6, so only hours, minutes and
        // seconds are compared here.
        EXPECT_EQ(QTime(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(5).toInt()),
                  QTime(c.time.hour(), c.time.minute(), c.time.second()));
        EXPECT_EQ(m.captured(6), QString::fromLatin1(c.millis));
        EXPECT_EQ(m.captured(7), QStringLiteral(",OnStopPlaying()"));
    }
}

// Each line-break character becomes one space: CR LF gives two spaces and a lone LF gives one, so
// "a\r\nb\nc" matches "a  b c". An event three times too long is cut, so the line fits in
// kMaxEventLength plus 64 characters for timestamp and line end.
TEST_F(DiagnosticLogTest, EventTextStaysOnOneBoundedLine) {
    const QDateTime t(kDay, QTime(1, 2, 3, 4));
    EXPECT_EQ(DiagnosticLog::composeLine(t, QStringLiteral(",讲话者:a\r\nb\nc")),
              DiagnosticLog::composeLine(t, QStringLiteral(",讲话者:a  b c")));
    const QString huge(DiagnosticLog::kMaxEventLength * 3, u'x');
    EXPECT_LE(DiagnosticLog::composeLine(t, huge).size(), DiagnosticLog::kMaxEventLength + 64);
}

// The file is chosen from the day of open, so a write after midnight still goes into that file but
// carries the new date. The four lines are separator, opening event, this write, and closing
// event.
TEST_F(DiagnosticLogTest, RunAcrossMidnightKeepsTheStartDay) {
    ASSERT_TRUE(log_.open(logDir(), retryDir()));
    now_ = QDateTime(kDay.addDays(1), QTime(0, 0, 2, 1));
    log_.write(QStringLiteral(",after midnight"));
    log_.close();
    EXPECT_EQ(QDir(logDir()).entryList(QDir::Files), QStringList{DiagnosticLog::fileName(kDay)});
    const QStringList lines = linesOf(dayFile());
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("12-07 00:00:02 1 ,after midnight")));
}

// Each blocked name is a folder created at a candidate's path, tried in order: first the day file
// in prog, then retry names 1, 2, … in cwd. With 4 blocked, the day file and retries 1 to 3 are
// folders, so retry 4 is used. With all eleven blocked, open fails and path() is empty.
TEST_F(DiagnosticLogTest, UnopenableNamesAreSkippedInOrder) {
    struct Case {
        int blocked; // how many of the eleven names are directories
        QString expected;
    };
    const Case cases[] = {
        {0, dayFile()},
        {1, retryDir() + u'/' + DiagnosticLog::retryFileName(kDay, 1)},
        {4, retryDir() + u'/' + DiagnosticLog::retryFileName(kDay, 4)},
        {11, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocked);
        QTemporaryDir root;
        const QString prog = root.filePath(QStringLiteral("prog"));
        const QString cwd = root.filePath(QStringLiteral("cwd"));
        QDir().mkpath(prog);
        QDir().mkpath(cwd);
        // A folder where a log file belongs cannot be opened for writing, not
        // even by root.
        if (c.blocked >= 1) {
            QDir().mkpath(prog + u'/' + DiagnosticLog::fileName(kDay));
        }
        for (int n = 1; n < c.blocked; ++n) {
            QDir().mkpath(cwd + u'/' + DiagnosticLog::retryFileName(kDay, n));
        }

        DiagnosticLog log;
        log.setClock([this] { return now_.load(); });
        const bool opened = log.open(prog, cwd);
        EXPECT_EQ(opened, !c.expected.isEmpty());
        EXPECT_EQ(log.enabled(), opened);
        QString expected = c.expected;
        // The expectations were built from the fixture's folders and are mapped onto this case's
        // own temporary root.
        expected.replace(logDir(), prog).replace(retryDir(), cwd);
        EXPECT_EQ(log.path(), expected);
    }
}

// While log_ holds the day file, a second writer does not share it but takes retry name 1 in the
// retry folder.
TEST_F(DiagnosticLogTest, ASecondWriterMovesToTheNextName) {
    ASSERT_TRUE(log_.open(logDir(), retryDir()));
    DiagnosticLog other;
    other.setClock([this] { return now_.load(); });
    ASSERT_TRUE(other.open(logDir(), retryDir()));
    EXPECT_EQ(other.path(), retryDir() + u'/' + DiagnosticLog::retryFileName(kDay, 1));
}

// Four threads wait on go so that they start together, then each writes 400 lines whose length
// varies with i % 37. The file must hold 3 + 1600 whole lines, each thread's numbers in order from
// 0, and no failed writes.
TEST_F(DiagnosticLogTest, ConcurrentWritersLeaveWholeLines) {
    ASSERT_TRUE(log_.open(logDir(), retryDir()));
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 400;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int i = 0; i < kLinesEach; ++i) {
                // Vary the length so that torn writes would show.
                log_.write(QStringLiteral(",T%1:%2:").arg(t).arg(i) + QString(i % 37, u'浪'));
            }
        });
    }
    go.store(true);
    for (std::thread& th : threads) {
        th.join();
    }
    log_.close();

    const QStringList lines = linesOf(dayFile());
    ASSERT_EQ(lines.size(), 3 + kThreads * kLinesEach);
    std::map<int, int> nextPerThread;
    const QRegularExpression event(QStringLiteral("^,T(\\d):(\\d+):(浪*)$"));
    // Skips the separator and opening event at the top and the closing event at the end.
    for (qsizetype i = 2; i < lines.size() - 1; ++i) {
        const auto line = kLine.match(lines[i]);
        ASSERT_TRUE(line.hasMatch()) << lines[i].toStdString();
        const auto e = event.match(line.captured(7));
        ASSERT_TRUE(e.hasMatch()) << lines[i].toStdString();
        const int t = e.captured(1).toInt();
        const int n = e.captured(2).toInt();
        EXPECT_EQ(n, nextPerThread[t]++) << "lines of one thread stay in order";
        // The run of trailing characters must be exactly i % 37 long, so a line mixed with another
        // thread's text would fail here.
        EXPECT_EQ(e.captured(3).size(), n % 37);
    }
    EXPECT_EQ(log_.failedWrites(), 0);
}

} // namespace
