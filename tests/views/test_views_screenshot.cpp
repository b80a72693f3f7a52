// The logged-in main window against the server simulator, on a virtual X
// display, in English and Simplified Chinese: a terminal talking, an SOS
// prompt, a dropped connection repaired. The pictures are kept in the build
// folder (screenshots/). Skipped when Xvfb is not installed.
#include "PocsimProcess.h"

#include "app/Settings.h"
#include "controls/MessageBoxes.h"
#include "engine/CPocMainThread.h"
#include "views/CLoginDlg.h"
#include "views/CVantrelDlg.h"
#include "views/MapBridge.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// Set by main before any test runs; the test skips itself when no virtual display came up.
bool g_haveDisplay = false;

// Prompt sounds that do nothing, so alarms and calls play no audio during the test.
struct NoSounds : PromptSounds {
    void playOnce(const QString&) override {}
    void playLooping(const QString&) override {}
    void stop() override {}
};

// The parameter pairs the LanguageType code written to the configuration with the screenshot's
// file name.
class Screenshot : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

} // namespace

TEST_P(Screenshot, LoggedInMainWindow) {
    if (!g_haveDisplay) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    const auto [language, file] = GetParam();
    test::PocsimProcess pocsim({}, true);
    QTemporaryDir dir;
    {
        QFile ini(dir.filePath("Corvane.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // Writes the language, a saved user and password, and the simulator's address into the
        // configuration before Settings loads it.
        ini.write("[ProductInfo]\r\nLanguageType=" + QByteArray(language) +
                  "\r\n[UserInfo]\r\nUserID=dispatch\r\nUserPass=MTIzNA==\r\nSavePass=1\r\n"
                  "[NetworkSetup]\r\nIPaddr=" +
                  pocsim.address().toUtf8() + "\r\n");
    }
    Settings settings(dir.filePath("Corvane.ini"), dir.path() + "/");
    settings.load({});
    QStringList messages;
    // Collects every message box text for the failure output. The hook captures messages by
    // reference, so it is cleared at the end, before messages goes out of scope.
    setMessageHook([&](const QString& t, bool) { messages << t; });

    CPocMainThread engine(EngineConfig{}, {});
    engine.start();
    CLoginDlg login(settings, &engine);
    login.show();
    // startLogin must succeed at once; after that the dialog has up to 15 seconds to be accepted.
    ASSERT_TRUE(login.startLogin());
    ASSERT_TRUE(QTest::qWaitFor([&] { return login.result() == QDialog::Accepted; }, 15000))
        << messages.join('\n').toStdString() << pocsim.log();

    NoSounds sounds;
    NullMapBridge map;
    MainWindowContext ctx;
    ctx.settings = &settings;
    // The same engine serves as both the request target and the engine, and the window shares its
    // session.
    ctx.requests = &engine;
    ctx.engine = &engine;
    ctx.sounds = &sounds;
    ctx.map = &map;
    ctx.session = engine.session();
    ctx.programDir = QCoreApplication::applicationDirPath() + "/";
    ctx.callLogDir = dir.filePath("log") + "/";
    ctx.versionText = "Version : 0.1.0.0";
    CVantrelDlg window(ctx);
    window.resize(1200, 760);
    window.show();
    // Populated means there is at least one top-level group item that already has a child.
    const auto populated = [&] {
        QTreeWidget* t = window.tree();
        return t->topLevelItemCount() > 0 && t->topLevelItem(0)->childCount() > 0;
    };
    // The first group refresh comes a second after login.
    ASSERT_TRUE(QTest::qWaitFor(populated, 15000)) << pocsim.log();
    EXPECT_EQ(window.tree()->topLevelItemCount(), 3);
    const bool english = QByteArray(language) == "1";

    // A terminal talks: the window names it.
    EXPECT_TRUE(pocsim.command("talk 2001 3").startsWith("ok"));
    const QString talking = english ? "Caller:Car 1(Group call)" : "讲话人：Car 1(组呼)";
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.talkerText() == talking; }, 5000))
        << window.talkerText().toStdString();
    QTest::qWait(1200); // the talk duration has counted
    const QImage shot = window.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    QDir().mkpath(SCREENSHOT_DIR);
    EXPECT_TRUE(shot.save(QStringLiteral(SCREENSHOT_DIR "/") + file));
    // The talker text must change away from the talker once the talk ends, before the SOS step
    // begins.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.talkerText() != talking; }, 5000));

    // An SOS from a terminal: the window comes forward with a red prompt.
    EXPECT_TRUE(pocsim.command("sos 2003").startsWith("ok"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.alarms().open().isEmpty(); }, 5000));
    CDlgAlarmPrompt* prompt = window.alarms().open().first();
    EXPECT_EQ(prompt->text(), QStringLiteral("王伟"));
    // An alarm also maximizes the window.
    EXPECT_TRUE(window.isMaximized());
    QTest::qWait(200);
    EXPECT_TRUE(prompt->grab().toImage().save(QStringLiteral(SCREENSHOT_DIR "/alarm-") + file));
    prompt->acknowledgeButton()->click();
    EXPECT_TRUE(pocsim.command("stop 2003").startsWith("ok"));

    // The server drops the console: it says so, reconnects and logs in again.
    const QString lost =
        english ? "Server disconnection,auto reconnecting..." : "与服务器断开连接，正在自动重连...";
    // The window's handlers run first (connected first); take what they showed.
    QStringList shown;
    for (auto signal : {&CPocMainThread::connectionLost, &CPocMainThread::reconnected}) {
        // Each signal appends the status text shown at that moment, so shown ends up with one
        // entry per signal, in the order the signals fired.
        QObject::connect(&engine, signal, &window, [&] { shown << window.statusText(); });
    }
    EXPECT_TRUE(pocsim.command("drop").startsWith("ok"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Done when both captures are in and the status text is back to the group and user
            // line after logging in again.
            return shown.size() >= 2 &&
                   window.statusText() == QStringLiteral("Patrol 巡逻 | Dispatcher 调度台");
        },
        10000))
        << window.statusText().toStdString();
    const QString reconnecting =
        english ? "Succeed to reconnect to server,logining ..." : "重新连接服务器成功，正在登录...";
    EXPECT_EQ(shown, QStringList({lost, reconnecting}));
    setMessageHook({});
    // The engine is stopped before the window and the engine go out of scope.
    engine.stop();
}

// The name generator gives the instances readable names, English and SimplifiedChinese, instead of
// indices.
INSTANTIATE_TEST_SUITE_P(Languages, Screenshot,
                         ::testing::Values(std::make_pair("1", "main-en.png"),
                                           std::make_pair("0", "main-zh.png")),
                         [](const auto& info) {
                             return std::string(info.param.first) == "1" ? "English"
                                                                         : "SimplifiedChinese";
                         });

int main(int argc, char** argv) {
    // A private virtual display for this process.
    QProcess xvfb;
    const QString server = QStandardPaths::findExecutable("Xvfb");
    if (!server.isEmpty()) {
        // The display number is 100 plus the pid modulo 800, so it falls between :100 and :899. A
        // pid of 12345 gives :445, so parallel runs usually get different displays.
        const QString display = QStringLiteral(":%1").arg(100 + getpid() % 800);
        xvfb.start(server, {display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        const QString socket = "/tmp/.X11-unix/X" + display.mid(1);
        QElapsedTimer t;
        t.start();
        // Polls in 50 ms steps for up to five seconds until the server's socket appears, and
        // leaves early if Xvfb exits.
        while (xvfb.state() != QProcess::NotRunning && !QFile::exists(socket) &&
               t.elapsed() < 5000) {
            xvfb.waitForFinished(50);
        }
        g_haveDisplay = QFile::exists(socket) && xvfb.state() == QProcess::Running;
        if (g_haveDisplay) {
            // Set before QApplication is built, since that is when Qt picks the platform and
            // display.
            qputenv("DISPLAY", display.toUtf8());
            qputenv("QT_QPA_PLATFORM", "xcb");
        }
    }
    if (!g_haveDisplay) {
        // Without a display the application still needs a platform in order to start; the
        // screenshot test then skips.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int result = 0;
    {
        // The application lives in its own block, so it is destroyed before Xvfb is terminated.
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (xvfb.state() != QProcess::NotRunning) {
        xvfb.terminate();
        xvfb.waitForFinished(3000);
    }
    return result;
}
