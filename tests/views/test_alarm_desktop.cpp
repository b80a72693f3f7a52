// The desk under a real window manager (Xvfb and openbox), against the server
// simulator: alarm prompts leave the keyboard with the main window, the keys
// a dispatcher presses with them up dismiss nothing, push-to-talk reaches the
// server, and the tone lasts while any alarm waits. The offscreen platform has
// no focus or stacking, hence the real display. Skipped, saying why, when
// Xvfb, openbox or xdotool is missing.
#include "PocsimProcess.h"

#include "app/Settings.h"
#include "controls/MessageBoxes.h"
#include "engine/CPocMainThread.h"
#include "views/CLoginDlg.h"
#include "views/CVantrelDlg.h"
#include "views/MapBridge.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace vantrel;

namespace {

QString g_missing; // what the desktop lacks, empty when it is all there

// Keys and clicks as the X server gets them from a keyboard and a mouse.
bool xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

class AlarmsOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_missing.isEmpty()) {
            GTEST_SKIP() << g_missing.toStdString() << " missing: no desktop to test on";
        }
        pocsim = std::make_unique<test::PocsimProcess>(QStringList{}, true);
        QFile ini(dir.filePath("Corvane.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[ProductInfo]\r\nLanguageType=1\r\n[UserInfo]\r\nUserID=dispatch\r\n"
                  "UserPass=MTIzNA==\r\nSavePass=1\r\n[NetworkSetup]\r\nIPaddr=" +
                  pocsim->address().toUtf8() + "\r\n");
        ini.close();
        settings = std::make_unique<Settings>(dir.filePath("Corvane.ini"), dir.path() + "/");
        settings->load({});
        engine = std::make_unique<CPocMainThread>(EngineConfig{}, EngineServices{});
        engine->start();
        {
            CLoginDlg login(*settings, engine.get());
            login.show();
            ASSERT_TRUE(login.startLogin());
            ASSERT_TRUE(QTest::qWaitFor([&] { return login.result() == QDialog::Accepted; }, 15000))
                << pocsim->log();
        }
        MainWindowContext ctx;
        ctx.settings = settings.get();
        ctx.requests = engine.get();
        ctx.engine = engine.get();
        ctx.sounds = &sounds;
        ctx.map = &map;
        ctx.session = engine->session();
        ctx.programDir = QCoreApplication::applicationDirPath() + "/";
        ctx.callLogDir = dir.filePath("log") + "/";
        window = std::make_unique<CVantrelDlg>(ctx);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QTreeWidget* t = window->tree();
                return t->topLevelItemCount() > 0 && t->topLevelItem(0)->childCount() > 0;
            },
            15000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return keyboardWithWindow(); }, 5000));
    }

    void TearDown() override {
        window.reset();
        if (engine) {
            engine->stop();
        }
    }

    bool keyboardWithWindow() const {
        return QGuiApplication::focusWindow() == window->windowHandle();
    }

    // Three alarms from terminals, their prompts up.
    void raiseThree() {
        for (const char* c : {"sos 2003", "mandown 2002", "sos 2001"}) {
            ASSERT_TRUE(pocsim->command(c).startsWith("ok")) << c;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->alarms().open().size() == 3; }, 5000));
        QTest::qWait(500); // the window manager maps and stacks them
    }

    // Lets the key or click reach the X server and come back as events.
    static void settle() { QTest::qWait(300); }

    QTemporaryDir dir;
    std::unique_ptr<test::PocsimProcess> pocsim;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<CPocMainThread> engine;
    NullPromptSounds sounds;
    NullMapBridge map;
    std::unique_ptr<CVantrelDlg> window;
};

} // namespace

TEST_F(AlarmsOnTheDesktop, KeysWithPromptsUpDismissNothingAndSpaceTalks) {
    raiseThree();
    // The prompts came up beside each other, leaving the keyboard where it was.
    EXPECT_TRUE(keyboardWithWindow());
    const QList<CDlgAlarmPrompt*> prompts = window->alarms().open();
    for (int i = 0; i < prompts.size(); ++i) {
        EXPECT_TRUE(prompts[i]->isVisible());
        for (int j = 0; j < i; ++j) {
            EXPECT_FALSE(prompts[i]->frameGeometry().intersects(prompts[j]->frameGeometry()))
                << "prompt " << i << " covers prompt " << j;
        }
    }

    for (const char* key : {"Return", "KP_Enter", "Escape", "space"}) {
        ASSERT_TRUE(xdotool({"key", key}));
        settle();
        EXPECT_EQ(window->alarms().open().size(), 3) << key;
    }
    // Even a click on a prompt's text leaves the keyboard with the window.
    const QPoint onText = prompts[0]->mapToGlobal(QPoint(prompts[0]->width() / 2, 20));
    ASSERT_TRUE(xdotool(
        {"mousemove", QString::number(onText.x()), QString::number(onText.y()), "click", "1"}));
    settle();
    EXPECT_TRUE(keyboardWithWindow());
    EXPECT_EQ(window->openAlarms().unacknowledged(), 3);

    // Held Space is push-to-talk: the server hears a floor request.
    const std::string before = pocsim->log();
    ASSERT_TRUE(xdotool({"keydown", "space"}));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const std::string log = pocsim->log().substr(before.size());
            return log.find("got the floor") != std::string::npos ||
                   log.find("floor refused") != std::string::npos;
        },
        5000))
        << pocsim->log();
    ASSERT_TRUE(xdotool({"keyup", "space"}));
    settle();
    EXPECT_EQ(window->alarms().open().size(), 3);
}

TEST_F(AlarmsOnTheDesktop, TheToneLastsWhileAnyAlarmWaits) {
    raiseThree();
    EXPECT_FALSE(window->alarmTone().playing().isEmpty());

    // The man-down's button, clicked as a dispatcher would.
    CDlgAlarmPrompt* fall = window->alarms().open().value(1);
    ASSERT_NE(fall, nullptr);
    ASSERT_EQ(fall->kind(), AlarmKind::ManDown);
    const quint64 fallId = fall->alarmId();
    QPushButton* button = fall->acknowledgeButton();
    const QPoint at = button->mapToGlobal(button->rect().center());
    ASSERT_TRUE(
        xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->alarms().open().size() == 2; }, 3000));
    EXPECT_EQ(window->openAlarms().find(fallId)->acknowledgedBy, engine->session().userName);
    EXPECT_EQ(window->alarmTone().playing(), "sound/alarm.wav");

    // A cancel with two alarms waiting cannot be told whose: the tone goes on.
    ASSERT_TRUE(pocsim->command("stop 2003").startsWith("ok"));
    settle();
    EXPECT_EQ(window->alarmTone().playing(), "sound/alarm.wav");
    EXPECT_EQ(window->alarms().open().size(), 2);
}

int main(int argc, char** argv) {
    QStringList missing;
    for (const char* program : {"Xvfb", "openbox", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            missing << QString::fromLatin1(program);
        }
    }
    QProcess xvfb;
    QProcess openbox;
    if (missing.isEmpty()) {
        const QString display = QStringLiteral(":%1").arg(100 + (getpid() + 400) % 800);
        xvfb.start(QStringLiteral("Xvfb"),
                   {display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
        const QString socket = "/tmp/.X11-unix/X" + display.mid(1);
        QElapsedTimer t;
        t.start();
        while (xvfb.state() != QProcess::NotRunning && !QFile::exists(socket) &&
               t.elapsed() < 5000) {
            xvfb.waitForFinished(50);
        }
        if (QFile::exists(socket) && xvfb.state() == QProcess::Running) {
            qputenv("DISPLAY", display.toUtf8());
            qputenv("QT_QPA_PLATFORM", "xcb");
            openbox.start(QStringLiteral("openbox"), {"--sm-disable"});
            // openbox has taken the screen well within this.
            QThread::msleep(1000);
        } else {
            missing << QStringLiteral("a working Xvfb");
        }
    }
    g_missing = missing.join(QStringLiteral(", "));
    if (!g_missing.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        setMessageHook([](const QString&, bool) {});
        result = RUN_ALL_TESTS();
        setMessageHook({});
    }
    for (QProcess* p : {&openbox, &xvfb}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            p->waitForFinished(3000);
        }
    }
    return result;
}
