// The vantrel program as a process: one console per machine, and the crash
// report on a fatal signal.
#include "desktop/CrashHandler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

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
        EXPECT_TRUE(process.waitForStarted(5000));
    }
    ~Console() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

void writeIni(const QTemporaryDir& dir, const char* language) {
    QFile f(dir.filePath("Corvane.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("[ProductInfo]\r\nLanguageType=") + language + "\r\n");
}

} // namespace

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
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(lock); }, 10000));

        Console second(dir, lock);
        ASSERT_TRUE(second.process.waitForFinished(10000));
        EXPECT_EQ(second.process.exitCode(), 1);
        EXPECT_TRUE(QString::fromUtf8(second.process.readAllStandardError()).contains(message))
            << language;
        EXPECT_EQ(first.process.state(), QProcess::Running) << "the first is untouched";
    }
}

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
    ASSERT_TRUE(console.process.waitForFinished(10000));
    const QString err = QString::fromUtf8(console.process.readAllStandardError());
    EXPECT_TRUE(err.contains("I'm so sorry, but the program crashed.\r\ndump file : "))
        << err.toStdString();
    const QStringList dumps = QDir(dir.path()).entryList({"*.dmp"});
    ASSERT_EQ(dumps.size(), 1);
    QFile report(dir.filePath(dumps.first()));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QByteArray body = report.readAll();
    EXPECT_TRUE(body.startsWith("signal 11")) << body.constData();
    EXPECT_TRUE(body.contains("stack:"));

    // The crashed console's lock does not keep the next one out.
    Console next(dir, dir.filePath("console.lock"));
    EXPECT_FALSE(next.process.waitForFinished(2000))
        << next.process.readAllStandardError().constData();
}
