// The logged-in main window against the server simulator, on a virtual X
// display, in English and Simplified Chinese; the pictures are kept in the
// build folder (screenshots/). Skipped when Xvfb is not installed.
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
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

bool g_haveDisplay = false;

struct NoSounds : PromptSounds {
    void playOnce(const QString&) override {}
    void playLooping(const QString&) override {}
    void stop() override {}
};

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
        ini.write("[ProductInfo]\r\nLanguageType=" + QByteArray(language) +
                  "\r\n[UserInfo]\r\nUserID=dispatch\r\nUserPass=MTIzNA==\r\nSavePass=1\r\n"
                  "[NetworkSetup]\r\nIPaddr=" +
                  pocsim.address().toUtf8() + "\r\n");
    }
    Settings settings(dir.filePath("Corvane.ini"), dir.path() + "/");
    settings.load({});
    QStringList messages;
    setMessageHook([&](const QString& t, bool) { messages << t; });

    CPocMainThread engine(EngineConfig{}, {});
    engine.start();
    CLoginDlg login(settings, &engine);
    login.show();
    ASSERT_TRUE(login.startLogin());
    ASSERT_TRUE(QTest::qWaitFor([&] { return login.result() == QDialog::Accepted; }, 15000))
        << messages.join('\n').toStdString() << pocsim.log();

    NoSounds sounds;
    NullMapBridge map;
    MainWindowContext ctx;
    ctx.settings = &settings;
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
    const auto populated = [&] {
        QTreeWidget* t = window.tree();
        return t->topLevelItemCount() > 0 && t->topLevelItem(0)->childCount() > 0;
    };
    // The first group refresh comes a second after login.
    ASSERT_TRUE(QTest::qWaitFor(populated, 15000)) << pocsim.log();
    EXPECT_EQ(window.tree()->topLevelItemCount(), 3);
    window.onMemberGotFloor(QStringLiteral("Car 1"));
    QTest::qWait(300);

    const QImage shot = window.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    QDir().mkpath(SCREENSHOT_DIR);
    EXPECT_TRUE(shot.save(QStringLiteral(SCREENSHOT_DIR "/") + file));
    setMessageHook({});
    engine.stop();
}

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
        const QString display = QStringLiteral(":%1").arg(100 + getpid() % 800);
        xvfb.start(server, {display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        const QString socket = "/tmp/.X11-unix/X" + display.mid(1);
        QElapsedTimer t;
        t.start();
        while (xvfb.state() != QProcess::NotRunning && !QFile::exists(socket) &&
               t.elapsed() < 5000) {
            xvfb.waitForFinished(50);
        }
        g_haveDisplay = QFile::exists(socket) && xvfb.state() == QProcess::Running;
        if (g_haveDisplay) {
            qputenv("DISPLAY", display.toUtf8());
            qputenv("QT_QPA_PLATFORM", "xcb");
        }
    }
    if (!g_haveDisplay) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int result = 0;
    {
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
