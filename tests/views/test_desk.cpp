// Video calls on the desk: the main window's member menu reaches the video
// dialog, and the library starts from the configuration read after login.
#include "PocsimProcess.h"
#include "ViewsTestSupport.h"
#include "WaitUntil.h"
#include "app/DiagnosticLog.h"
#include "desktop/VideoDesk.h"
#include "video/dialogs/CDlgVideo.h"
#include "views/CVantrelDlg.h"

#include <gtest/gtest.h>

#include <QApplication>

using namespace vantrel;
using namespace vantrel::test;

namespace {

class VideoOnTheDesk : public ::testing::Test {
protected:
    // The window of a logged-in dispatcher on an INI with these lines.
    void open(const QByteArray& ini) {
        scratch = std::make_unique<ScratchSettings>(ini);
        window = std::make_unique<CVantrelDlg>(fakeWindowContext(
            *scratch->settings, requests, sounds, map, scratch->dir.filePath("log") + "/"));
        desk = std::make_unique<VideoDesk>(*scratch->settings, log, Language::English);
        desk->attach(*window);
        desk->dialog()->setMessagePresenter([this](const QString& m) { shown << m; });
    }
    void TearDown() override {
        if (desk) {
            desk->detach();
        }
        desk.reset();
        window.reset();
    }

    std::unique_ptr<ScratchSettings> scratch;
    FakeRequests requests;
    FakeSounds sounds;
    FakeMap map;
    DiagnosticLog log;
    QStringList shown;
    std::unique_ptr<CVantrelDlg> window;
    std::unique_ptr<VideoDesk> desk;
};

TEST_F(VideoOnTheDesk, MenuCallsReachTheTerminalAndItsPictureFillsASlot) {
    PocsimProcess sim;
    open("[NetworkSetup]\r\nIPaddr=" + sim.address().toUtf8() +
         "\r\nVideoIPaddr=" + sim.address().toUtf8() + "\r\n");
    video::CDlgVideo& dialog = *desk->dialog();
    ASSERT_TRUE(waitUntil([&] { return dialog.controller().serverConnected(); })) << sim.log();
    EXPECT_FALSE(dialog.isVisible());

    window->runMemberCommand(MemberCommand::VideoCall, 2001, "Car 1");
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_TRUE(waitUntil([&] {
        return dialog.controller().slotTable().at(0).state == video::SlotState::Talking;
    })) << sim.log();
    EXPECT_EQ(dialog.controller().slotTable().at(0).callType, 1);
    EXPECT_TRUE(waitUntil([&] { return !dialog.surface(0)->picture().isNull(); }));

    // Each menu entry is its own call type.
    const struct {
        MemberCommand command;
        qint32 terminal;
        int callType;
    } entries[] = {{MemberCommand::VoiceCall, 2006, 2},
                   {MemberCommand::VideoTransfer, 2007, 3},
                   {MemberCommand::VideoMonitor, 2002, 4},
                   {MemberCommand::VideoNoHint, 2003, 5}};
    dialog.setLayoutMode(4); // eight windows
    for (const auto& e : entries) {
        window->runMemberCommand(e.command, e.terminal, QStringLiteral("T%1").arg(e.terminal));
        const int slot = dialog.controller().slotTable().find(QString::number(e.terminal));
        ASSERT_GE(slot, 0) << e.terminal;
        EXPECT_EQ(dialog.controller().slotTable().at(slot).callType, e.callType) << e.terminal;
    }
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();

    // Closing the desk ends the calls; the terminal is free for the next console.
    desk->detach();
    EXPECT_TRUE(
        waitUntil([&] { return sim.command(QStringLiteral("vhangup 2001")).startsWith("error"); }));
}

TEST_F(VideoOnTheDesk, WithoutAVideoServerTheMenuSaysSoAndCallsNobody) {
    for (const QByteArray& ini :
         {QByteArray("[NetworkSetup]\r\nIPaddr=127.0.0.1\r\n"),
          QByteArray("[NetworkSetup]\r\nIPaddr=127.0.0.1\r\nVideoIPaddr=0.0.0.0\r\n")}) {
        shown.clear();
        open(ini);
        window->runMemberCommand(MemberCommand::VideoCall, 2001, "Car 1");
        EXPECT_EQ(shown, QStringList{"Video Server disconnection,please wait!"}) << ini.data();
        EXPECT_FALSE(desk->dialog()->isVisible());
        // The window's own entries stay the window's.
        window->runMemberCommand(MemberCommand::PrivateCall, 2001, "Car 1");
        EXPECT_EQ(requests.calls.value(requests.calls.size() - 1), QStringLiteral("temp 2001"));
        desk->detach();
    }
}

} // namespace
