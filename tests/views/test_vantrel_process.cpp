// The vantrel program as a process: one console per machine, and the crash
// report on a fatal signal.
#include "desktop/CrashHandler.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Runs one console with the offscreen platform, a lock path the test chooses, XDG data and state
// homes inside the temporary folder, and that folder's Corvane.ini passed as --config. Destruction
// kills a console that is still running, so a failing test leaves no process behind.
struct Console {
    QProcess process;
    Console(const QTemporaryDir& dir, const QString& lock) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VANTREL_INSTANCE_LOCK", lock);
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("XDG_STATE_HOME", dir.filePath("state"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        process.start(VANTREL_BIN, {"--config", dir.filePath("Corvane.ini")});
        // A failed start is recorded but does not stop construction; later waits on the process
        // then time out instead.
        EXPECT_TRUE(process.waitForStarted(5000));
    }
    ~Console() {
        // Only a running process is killed, and the wait is capped at five seconds so teardown
        // cannot hang.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// Writes a minimal configuration with CRLF line endings, holding only [ProductInfo] and its
// LanguageType; the file is flushed and closed when f goes out of scope.
void writeIni(const QTemporaryDir& dir, const char* language) {
    QFile f(dir.filePath("Corvane.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("[ProductInfo]\r\nLanguageType=") + language + "\r\n");
}

} // namespace

// Each language code runs in a fresh temporary folder with its own lock, so one pass leaves
// nothing behind for the next; code "1" expects the English text and "0" the Chinese one.
TEST(SingleInstance, ASecondConsoleSaysSoInTheConfiguredLanguageAndExits) {
    const std::pair<const char*, const char*> languages[] = {
        {"1", "Already logined the dispatch system, please do not repeat to login !"},
        {"0", "已经登录调度系统，请勿重复登录！"},
    };
    for (const auto& [language, message] : languages) {
        QTemporaryDir dir;
        writeIni(dir, language);
        const QString lock = dir.filePath("console.lock");
        Console first(dir, lock);
        // The second console starts only after the first has created its lock file, so the two
        // never race for it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(lock); }, 10000));

        Console second(dir, lock);
        // Exit code and standard error are read only once the second console has finished; a
        // second console that stays up fails here.
        ASSERT_TRUE(second.process.waitForFinished(10000));
        EXPECT_EQ(second.process.exitCode(), 1);
        EXPECT_TRUE(QString::fromUtf8(second.process.readAllStandardError()).contains(message))
            << language;
        EXPECT_EQ(first.process.state(), QProcess::Running) << "the first is untouched";
    }
}

// A configuration file with lines that cannot be read: the console names them
// (standard error and the day's log) and adds nothing to the file, not even
// the defaults of the keys it lacks.
TEST(Configuration, UnreadableLinesAreNamedAndTheFileIsLeftAsItWas) {
    QTemporaryDir dir;
    // The fourth line starts with a control byte, so it is the line the report must name: the
    // lines are [ProductInfo], LanguageType, WriteLog, then the bad one.
    const QByteArray content = "[ProductInfo]\r\nLanguageType=1\r\nWriteLog=1\r\n\x01garbage\r\n";
    const QString ini = dir.filePath("Corvane.ini");
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    // The modification time is set back a day, so any rewrite of the file, even with the same
    // bytes and within the same second, shows up as a changed time at the end.
    ASSERT_TRUE(
        f.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    f.close();
    // The time is read back from the file system rather than taken from the value that was set, so
    // the final comparison uses the file system's own precision.
    const QDateTime written = QFileInfo(ini).lastModified();
    const QString logPath = QFileInfo(VANTREL_BIN).absolutePath() + "/log" +
                            QDate::currentDate().toString("yyyy-MM-dd") + ".txt";
    // The day's log size before this run, 0 if the file does not exist yet; only bytes appended
    // after this point are checked.
    const qint64 before = QFileInfo(logPath).size();

    const QString report = ini + ": line 4 could not be read";
    Console console(dir, dir.filePath("console.lock"));
    // No event loop runs here: wait on the pipe itself.
    console.process.setReadChannel(QProcess::StandardError);
    QString err;
    QElapsedTimer waited;
    waited.start();
    // Reads until the report appears, 20 seconds pass or the console exits, whichever comes first.
    while (!err.contains(report) && waited.elapsed() < 20000 &&
           console.process.state() == QProcess::Running) {
        console.process.waitForReadyRead(200);
        err += QString::fromUtf8(console.process.readAllStandardError());
    }
    EXPECT_TRUE(err.contains(report)) << err.toStdString();
    ::kill(static_cast<pid_t>(console.process.processId()), SIGTERM);
    // The log is opened only once the console has ended, so the process can no longer append to it
    // while it is read.
    ASSERT_TRUE(console.process.waitForFinished(10000));
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    ASSERT_TRUE(log.seek(before));
    const QByteArray bytes = log.readAll();
    // The log is read as UTF-16 with two bytes per character; halving the size drops an odd
    // trailing byte.
    EXPECT_TRUE(
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2)
            .contains(report));
    QFile after(ini);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    // The bytes and the modification time must both be unchanged: the console reports the bad line
    // but must not rewrite the file.
    EXPECT_EQ(after.readAll(), content);
    EXPECT_EQ(QFileInfo(ini).lastModified(), written);
}

// tm_year counts from 1900 and tm_mon from 0, so month 2 must appear as 03; the name is year,
// month and day, an underscore, hours, minutes and seconds, then .dmp.
TEST(CrashReport, FileNamedAfterTheLocalTime) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 15;
    t.tm_hour = 23;
    t.tm_min = 45;
    t.tm_sec = 1;
    EXPECT_EQ(vantrel::crashFileName(t), "20240315_234501.dmp");
}

TEST(CrashReport, AFatalSignalWritesTheReportAndTheMessage) {
    QTemporaryDir dir;
    writeIni(dir, "1");
    Console console(dir, dir.filePath("console.lock"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return QFile::exists(dir.filePath("console.lock")); }, 10000));
    ::kill(static_cast<pid_t>(console.process.processId()), SIGSEGV);
    // SIGSEGV, signal 11 on Linux, is sent from outside; the console must still write its message
    // to standard error and one report into its working folder.
    ASSERT_TRUE(console.process.waitForFinished(10000));
    const QString err = QString::fromUtf8(console.process.readAllStandardError());
    EXPECT_TRUE(err.contains("I'm so sorry, but the program crashed.\r\ndump file : "))
        << err.toStdString();
    // The working directory is the temporary folder, so exactly one .dmp file there belongs to
    // this crash.
    const QStringList dumps = QDir(dir.path()).entryList({"*.dmp"});
    ASSERT_EQ(dumps.size(), 1);
    QFile report(dir.filePath(dumps.first()));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QByteArray body = report.readAll();
    EXPECT_TRUE(body.startsWith("signal 11")) << body.constData();
    EXPECT_TRUE(body.contains("stack:"));

    // The crashed console's lock does not keep the next one out, and the next
    // one tells the operator, once, that the last run crashed and where its
    // report is.
    const QString expected =
        "I'm so sorry, but the program crashed.\r\ndump file : " + dir.filePath(dumps.first());
    QString told;
    {
        // The next console lives in its own block so its destructor kills it before the third one
        // starts. The crashed console left its lock behind, and this console must start anyway.
        Console next(dir, dir.filePath("console.lock"));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // No event loop here: wait on the pipe itself.
                next.process.waitForReadyRead(100);
                told += QString::fromUtf8(next.process.readAllStandardError());
                return told.contains(expected);
            },
            10000))
            << told.toStdString();
        // Still running: the stale lock did not make it refuse to start as a second instance.
        EXPECT_EQ(next.process.state(), QProcess::Running) << told.toStdString();
    }
    Console third(dir, dir.filePath("console.lock"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return QFile::exists(dir.filePath("console.lock")); }, 10000));
    QString thirdTold;
    // Reads standard error for about a second at most, ten waits of up to 100 ms each, after the
    // third console holds its lock.
    for (int i = 0; i < 10; ++i) {
        third.process.waitForReadyRead(100);
        thirdTold += QString::fromUtf8(third.process.readAllStandardError());
    }
    EXPECT_FALSE(thirdTold.contains("crashed")) << "said once only";
}

// A normal end writes the log's closing line once.
TEST(DiagnosticLogAtExit, ANormalEndWritesTheExitLineOnce) {
    QTemporaryDir dir;
    {
        QFile f(dir.filePath("Corvane.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[ProductInfo]\r\nLanguageType=1\r\nWriteLog=1\r\n");
    }
    // The day's log lies beside the program (a build folder is writable); other
    // tests may write to it too, so only what this run added counts.
    const QString logPath = QFileInfo(VANTREL_BIN).absolutePath() + "/log" +
                            QDate::currentDate().toString("yyyy-MM-dd") + ".txt";
    const qint64 before = QFileInfo(logPath).size();
    Console console(dir, dir.filePath("console.lock"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return QFile::exists(dir.filePath("console.lock")); }, 10000));
    // Half a second after the lock appears, SIGTERM is sent. NormalExit is then required, meaning
    // the console ends by returning rather than being terminated by the signal.
    QTest::qWait(500);
    ::kill(static_cast<pid_t>(console.process.processId()), SIGTERM);
    ASSERT_TRUE(console.process.waitForFinished(10000));
    EXPECT_EQ(console.process.exitStatus(), QProcess::NormalExit);
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    ASSERT_TRUE(log.seek(before));
    const QByteArray bytes = log.readAll();
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    // Only the text appended by this run is counted, so earlier runs and other tests writing the
    // same day's log do not matter; exactly one closing line is allowed.
    EXPECT_EQ(text.count(QString::fromUtf8(",退出系统!!!")), 1) << text.toStdString();
}
