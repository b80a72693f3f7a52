// The main window against the server simulator on a virtual X display with a
// window manager (openbox), as a dispatcher meets it: the link banner while the
// server is silent, a refused push-to-talk that keeps the talker shown, the
// refusal while disconnected that clears itself, and where the window opens.
// Skipped when Xvfb or openbox is not installed.
#include "PocsimProcess.h"
#include "WaitUntil.h"

#include "app/Settings.h"
#include "controls/MessageBoxes.h"
#include "controls/PushToTalkButton.h"
#include "controls/TalkNoticeLabel.h"
#include "engine/CPocMainThread.h"
#include "views/CLoginDlg.h"
#include "views/CVantrelDlg.h"
#include "views/LinkBanner.h"
#include "views/MapBridge.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace vantrel;
using vantrel::test::waitUntil;

namespace {

// Set in main only when the Xvfb socket has appeared, Xvfb is still running and openbox has
// started; every test of the fixture skips while it is false.
bool g_haveDesktop = false;

// Prompt sounds that do nothing, so the window's prompts make no noise under test.
struct NoSounds : PromptSounds {
    void playOnce(const QString&) override {}
    void playLooping(const QString&) override {}
    void stop() override {}
};

class DeskAtAGlance : public ::testing::Test {
protected:
    // The order matters: the ini names the simulator's address, settings are loaded before the
    // login dialog reads them, the engine runs before the login starts, and the context is filled
    // only after the login is accepted, so it can take the engine's session.
    void SetUp() override {
        if (!g_haveDesktop) {
            GTEST_SKIP() << "Xvfb or openbox is not installed";
        }
        QFile ini(dir.filePath("Corvane.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The login dialog reads the server address from IPaddr, so it is taken from the simulator
        // rather than fixed. The account and stored password are what the simulator is expected to
        // accept.
        ini.write("[ProductInfo]\r\nLanguageType=1\r\n[UserInfo]\r\nUserID=dispatch\r\n"
                  "UserPass=MTIzNA==\r\nSavePass=1\r\n[NetworkSetup]\r\nIPaddr=" +
                  sim.address().toUtf8() + "\r\n");
        ini.close();
        settings = std::make_unique<Settings>(dir.filePath("Corvane.ini"), dir.path() + "/");
        settings->load({});
        // Every message box text is collected instead of shown, so the tests can check that none
        // appeared and print them when a wait fails.
        setMessageHook([this](const QString& t, bool) { messages << t; });
        // A silent server is noticed within seconds instead of half a minute.
        EngineTimings timings;
        timings.silenceProbe = std::chrono::milliseconds(1500);
        timings.answerDeadline = std::chrono::milliseconds(1500);
        timings.reconnectPause = std::chrono::milliseconds(300);
        // Only the timings differ from the defaults; the config and services are default-built.
        engine = std::make_unique<CPocMainThread>(EngineConfig{}, EngineServices{}, timings);
        engine->start();
        CLoginDlg login(*settings, engine.get());
        login.show();
        // startLogin returns false when the form is refused. The exchange then runs on the engine,
        // so the dialog is polled for Accepted for up to 15 s.
        ASSERT_TRUE(login.startLogin());
        ASSERT_TRUE(waitUntil([&] { return login.result() == QDialog::Accepted; }, 15000))
            << messages.join('\n').toStdString() << sim.log();
        ctx.settings = settings.get();
        // The engine serves both as the request sink and as the engine.
        ctx.requests = engine.get();
        ctx.engine = engine.get();
        ctx.sounds = &sounds;
        ctx.map = &map;
        ctx.session = engine->session();
        ctx.programDir = QCoreApplication::applicationDirPath() + "/";
        ctx.callLogDir = dir.filePath("log") + "/";
        window = openWindow();
        // The tests start only once the first group in the tree has at least one member row, so
        // groupNodeText and the talker checks have something to read.
        ASSERT_TRUE(waitUntil(
            [&] {
                QTreeWidget* t = window->tree();
                return t->topLevelItemCount() > 0 && t->topLevelItem(0)->childCount() > 0;
            },
            15000))
            << sim.log();
    }

    // The hook captures this fixture, so it is cleared first. The window is destroyed while the
    // engine still runs, and only then is the engine stopped.
    void TearDown() override {
        setMessageHook({});
        window.reset();
        if (engine) {
            engine->stop();
        }
    }

    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
    std::unique_ptr<CVantrelDlg> openWindow() {
        auto w = std::make_unique<CVantrelDlg>(ctx);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }

    // Assumes the tree has a first top-level item, which SetUp has waited for.
    QString groupNodeText() const { return window->tree()->topLevelItem(0)->text(0); }

    // Declared first, so it is destroyed after the engine, settings and temporary directory that
    // use it.
    test::PocsimProcess sim{{}, true};
    QTemporaryDir dir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<CPocMainThread> engine;
    NoSounds sounds;
    NullMapBridge map;
    MainWindowContext ctx;
    QStringList messages;
    std::unique_ptr<CVantrelDlg> window;
};

} // namespace

// The banner counts the age of the last reply, so its text must change while the server stays
// muted. A "(?/" in the group row marks counts that are not known. Up to 20 s is allowed for the
// link to come back after unmuting.
TEST_F(DeskAtAGlance, AMutedServerShowsTheBannerUntilItSpeaksAgain) {
    LinkBanner* banner = window->linkBanner();
    EXPECT_TRUE(banner->isHidden());
    // The simulator answers each command with text that starts with "ok" when it was accepted.
    ASSERT_TRUE(sim.command("mute on").startsWith("ok"));
    ASSERT_TRUE(waitUntil([&] { return banner->isVisible(); }, 15000)) << sim.log();
    EXPECT_TRUE(banner->text().startsWith("No reply from the server for "))
        << banner->text().toStdString();
    EXPECT_TRUE(groupNodeText().contains("(?/")) << groupNodeText().toStdString();
    // The age counts on while the server stays silent, across reconnections.
    const QString first = banner->text();
    EXPECT_TRUE(waitUntil([&] { return banner->text() != first; }, 3000));
    EXPECT_TRUE(banner->isVisible());

    ASSERT_TRUE(sim.command("mute off").startsWith("ok"));
    EXPECT_TRUE(waitUntil([&] { return banner->isHidden(); }, 20000)) << sim.log();
    EXPECT_FALSE(groupNodeText().contains("(?/")) << groupNodeText().toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(DeskAtAGlance, ARefusedFloorRequestKeepsTheTalkerShownAndSaysBusy) {
    // Terminal 2001 takes the floor for a burst, which the window shows as the talker.
    ASSERT_TRUE(sim.command("talk 2001 10").startsWith("ok"));
    const QString talking = "Caller:Car 1(Group call)";
    ASSERT_TRUE(waitUntil([&] { return window->talkerText() == talking; }, 5000))
        << window->talkerText().toStdString();
    window->activateWindow();
    // Space acts as push-to-talk; the refusal comes from the server, hence the wait.
    QTest::keyPress(window.get(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil(
        [&] { return window->talkNotice()->shown() == TalkNoticeLabel::Shown::Busy; }, 5000))
        << sim.log();
    EXPECT_EQ(window->talkNotice()->text(), "Busy: Car 1 is talking");
    QTest::keyRelease(window.get(), Qt::Key_Space);
    // Waiting processes events, so the release and its answer are handled before the checks.
    QTest::qWait(800); // the release and its acknowledgement
    // The refusal must neither clear the talker nor leave the button transmitting, and the notice
    // stays up after the key is let go.
    EXPECT_EQ(window->talkerText(), talking);
    EXPECT_FALSE(window->pushToTalkButton()->transmitting());
    EXPECT_TRUE(window->talkNotice()->isVisible());
    // When the terminal's burst ends the floor is free: the notice goes.
    ASSERT_TRUE(sim.command("offline 2001").startsWith("ok"));
    EXPECT_TRUE(waitUntil([&] { return window->talkerText() != talking; }, 5000));
    EXPECT_TRUE(window->talkNotice()->isHidden());
}

TEST_F(DeskAtAGlance, PushToTalkWhileDisconnectedIsRefusedInPlaceAndClearsWhenBack) {
    // The simulator drops the link, and the engine is waited on until it reports the disconnect.
    ASSERT_TRUE(sim.command("away 4").startsWith("ok"));
    ASSERT_TRUE(waitUntil([&] { return engine->isDisconnected(); }, 5000));
    window->activateWindow();
    QTest::keyPress(window.get(), Qt::Key_Space);
    QTest::keyRelease(window.get(), Qt::Key_Space);
    // Checked without waiting: the refusal is shown as soon as the key events are handled, not
    // after a server answer.
    EXPECT_EQ(window->talkNotice()->shown(), TalkNoticeLabel::Shown::LinkDown);
    EXPECT_TRUE(window->talkNotice()->isVisible());
    EXPECT_TRUE(waitUntil([&] { return window->linkBanner()->isVisible(); }, 3000));
    // The refusal is shown in place: no modal dialog and no message box.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

    // Up to 20 s, since the engine must reconnect and log in again before the notice turns to
    // Restored.
    ASSERT_TRUE(waitUntil(
        [&] { return window->talkNotice()->shown() == TalkNoticeLabel::Shown::Restored; }, 20000))
        << sim.log();
    EXPECT_TRUE(window->talkNotice()->text().startsWith("Link restored at "));
    EXPECT_TRUE(window->linkBanner()->isHidden());
    // Back online, a press is a floor request again.
    QTest::keyPress(window.get(), Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return window->pushToTalkButton()->transmitting(); }, 5000));
    QTest::keyRelease(window.get(), Qt::Key_Space);
}

// The window remembers its placement between openings through the shared settings: maximised on
// first use, otherwise the last normal geometry or the maximised state.
TEST_F(DeskAtAGlance, OpensMaximisedTheFirstTimeThenWhereItWasLeft) {
    const QRect screen = window->screen()->availableGeometry();
    ASSERT_TRUE(waitUntil([&] { return window->isMaximized(); }, 5000));
    // Ten pixels of slack allow for the frame the window manager draws.
    EXPECT_GE(window->frameGeometry().width(), screen.width() - 10);

    window->showNormal();
    const QRect left(140, 120, 1300, 760); // above the window's least size
    window->setGeometry(left);
    ASSERT_TRUE(
        waitUntil([&] { return !window->isMaximized() && window->geometry() == left; }, 5000))
        << window->geometry().x() << "," << window->geometry().y() << " "
        << window->geometry().width() << "x" << window->geometry().height();
    // Closing the window, then destroying it, is what lets the next openWindow find the geometry
    // that was left.
    window->close();
    window.reset();

    window = openWindow();
    // Gives openbox time to map and place the new window before its geometry is read.
    QTest::qWait(300); // the window manager has placed it
    EXPECT_FALSE(window->isMaximized());
    EXPECT_EQ(window->geometry(), left)
        << window->geometry().x() << "," << window->geometry().y() << " "
        << window->geometry().width() << "x" << window->geometry().height();

    // Closed maximised, it opens maximised.
    window->showMaximized();
    ASSERT_TRUE(waitUntil([&] { return window->isMaximized(); }, 5000));
    window->close();
    window.reset();
    window = openWindow();
    EXPECT_TRUE(waitUntil([&] { return window->isMaximized(); }, 5000));
}

// Tests that need the desktop skip without it, but the binary still runs with the offscreen
// platform.
int main(int argc, char** argv) {
    // A private display with a window manager for this process.
    QProcess xvfb;
    QProcess openbox;
    const QString server = QStandardPaths::findExecutable("Xvfb");
    const QString manager = QStandardPaths::findExecutable("openbox");
    if (!server.isEmpty() && !manager.isEmpty()) {
        // A display number no other server holds (a taken one would make Xvfb quit).
        int number = 100 + (getpid() + 400) % 800;
        while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
            number = 100 + (number + 1 - 100) % 800;
        }
        const QString display = QStringLiteral(":%1").arg(number);
        // A 1920x1080 screen at 24-bit depth, with no TCP listener.
        xvfb.start(server, {display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
        const QString socket = "/tmp/.X11-unix/X" + display.mid(1);
        QElapsedTimer t;
        t.start();
        // Waits up to 5 s for the X socket. waitForFinished(50) acts as a 50 ms pause that also
        // ends early if Xvfb exits.
        while (xvfb.state() != QProcess::NotRunning && !QFile::exists(socket) &&
               t.elapsed() < 5000) {
            xvfb.waitForFinished(50);
        }
        if (QFile::exists(socket) && xvfb.state() == QProcess::Running) {
            // openbox gets DISPLAY through its own environment. This process's DISPLAY is set
            // afterwards, before QApplication is built.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("DISPLAY", display);
            openbox.setProcessEnvironment(env);
            openbox.start(manager, {});
            g_haveDesktop = openbox.waitForStarted(5000);
            QThread::msleep(500); // openbox takes the screen before the first window maps
            qputenv("DISPLAY", display.toUtf8());
            qputenv("QT_QPA_PLATFORM", "xcb");
        }
    }
    if (!g_haveDesktop) {
        std::fprintf(
            stderr, "no virtual desktop: Xvfb %s (%s), openbox %s\n",
            qPrintable(server.isEmpty() ? QStringLiteral("missing") : xvfb.errorString()),
            xvfb.readAllStandardError().constData(),
            qPrintable(manager.isEmpty() ? QStringLiteral("missing") : openbox.errorString()));
        // Lets QApplication start with no display, so the tests can report their skips.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    // openbox is stopped before the X server it draws on.
    for (QProcess* p : {&openbox, &xvfb}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            p->waitForFinished(3000);
        }
    }
    return result;
}
