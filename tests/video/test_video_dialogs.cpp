// The video dialogs as widgets, against libvoip and the simulator: a call that
// renders into its slot, a refusal shown and cleared, a hands-free call taking
// its slot, and the prompts' time-out.
#include "ImageChecks.h"
#include "PocsimProcess.h"
#include "WaitUntil.h"
#include "video/dialogs/CDlgVideo.h"
#include "video/dialogs/CDlgVideoCallIn.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

using namespace vantrel;
using namespace vantrel::video;
using vantrel::test::distinctColours;
using vantrel::test::PocsimProcess;
using vantrel::test::waitUntil;

namespace {

TEST(CallPrompt, UnansweredPromptsHangUpAtTwentySeconds) {
    for (const auto kind : {PromptCountdown::Kind::Incoming, PromptCountdown::Kind::Outgoing}) {
        qint64 now_ms = 0;
        CDlgVideoCallIn prompt(kind, "2001", "Car 1", 1, Language::English, [&] { return now_ms; });
        QSignalSpy hungUp(&prompt, &CDlgVideoCallIn::hungUp);
        QSignalSpy accepted(&prompt, &CDlgVideoCallIn::accepted);
        prompt.show();
        EXPECT_TRUE(prompt.countdownText().startsWith("20s Automatic "));
        now_ms = 19999;
        prompt.tick();
        EXPECT_EQ(hungUp.count(), 0);
        EXPECT_TRUE(prompt.isVisible());
        now_ms = 20000;
        prompt.tick();
        ASSERT_EQ(hungUp.count(), 1);
        EXPECT_EQ(hungUp.at(0).at(0).toString(), QStringLiteral("2001"));
        EXPECT_FALSE(prompt.isVisible());
        prompt.tick(); // a late tick after closing does nothing more
        EXPECT_EQ(hungUp.count(), 1);
        EXPECT_EQ(accepted.count(), 0);
    }
}

class VideoDialog : public ::testing::Test {
protected:
    void SetUp() override {
        dialog =
            std::make_unique<CDlgVideo>(api, Language::English, nullptr, [this] { return now_ms; });
        dialog->setMessagePresenter([this](const QString& m) { messages << m; });
        auto* voip = voip::VOIP::GetInstance();
        voip->SetOnEventHandler(VideoController::handler(), &dialog->controller());
        voip->Init(sim.address().toUtf8(), sim.address().toUtf8(), 8086, "1001", "Dispatcher");
        dialog->resize(800, 500);
        dialog->show();
        dialog->setLayoutMode(2); // four windows
        ASSERT_TRUE(waitUntil([&] { return dialog->controller().serverConnected(); })) << sim.log();
    }
    void TearDown() override {
        voip::VOIP::GetInstance()->Release();
        voip::VOIP::GetInstance()->SetOnEventHandler({}, nullptr);
        dialog.reset();
    }

    PocsimProcess sim;
    VoipLibraryApi api;
    qint64 now_ms = 0;
    QStringList messages;
    std::unique_ptr<CDlgVideo> dialog;
};

TEST_F(VideoDialog, VideoCallRendersIntoItsSlot) {
    dialog->callFromMenu(kMenuVideoCall, "2001", "Car 1");
    ASSERT_TRUE(waitUntil(
        [&] { return dialog->controller().slotTable().at(0).state == SlotState::Talking; }));
    now_ms += 3000;
    dialog->controller().tick();
    EXPECT_EQ(dialog->slotTitle(0), QStringLiteral("No. 1 00:03"));
    ASSERT_TRUE(waitUntil([&] { return !dialog->surface(0)->picture().isNull(); }));
    QApplication::processEvents();
    const QImage grabbed = dialog->surface(0)->grab().toImage();
    EXPECT_GT(distinctColours(grabbed, 3), 5) << "the slot shows a blank picture";

    // The same member from the menu again: no second slot.
    dialog->callFromMenu(kMenuVoiceCall, "2001", "Car 1");
    QApplication::processEvents();
    EXPECT_EQ(dialog->controller().slotTable().at(1).state, SlotState::Free);
    EXPECT_EQ(messages, QStringList{"Car 1 Video call No. 1"});
}

TEST_F(VideoDialog, RefusedCallShowsItsReasonAndClearsAfterFiveSeconds) {
    dialog->callFromMenu(kMenuVideoCall, "2002", "Car 2");
    ASSERT_TRUE(waitUntil([&] { return dialog->slotTitle(0).contains("Call failed:"); }));
    EXPECT_EQ(dialog->slotTitle(0), QStringLiteral("No. 1 Call failed:addressee refuses"));
    now_ms += 5000;
    dialog->controller().tick();
    EXPECT_EQ(dialog->slotTitle(0), QStringLiteral("No. 1"));
}

TEST_F(VideoDialog, HandsFreeCallTakesTheNamedSlotWithoutAPrompt) {
    dialog->callFromMenu(kMenuVideoCall, "2001", "Car 1");
    ASSERT_TRUE(waitUntil(
        [&] { return dialog->controller().slotTable().at(0).state == SlotState::Talking; }));
    EXPECT_EQ(sim.command(QStringLiteral("vcall 2006 5")), QStringLiteral("ok"));
    ASSERT_TRUE(waitUntil([&] {
        return dialog->controller().slotTable().at(1).state == SlotState::Talking;
    })) << sim.log();
    EXPECT_EQ(dialog->controller().slotTable().at(1).peer, QStringLiteral("2006"));
    EXPECT_TRUE(waitUntil([&] { return !dialog->surface(1)->picture().isNull(); }));
    EXPECT_TRUE(dialog->findChildren<CDlgVideoCallIn*>().isEmpty());
}

TEST_F(VideoDialog, IncomingVideoCallRingsWithThePromptAndAcceptTakesAFreeSlot) {
    EXPECT_EQ(sim.command(QStringLiteral("vcall 2007 1")), QStringLiteral("ok"));
    ASSERT_TRUE(waitUntil([&] { return !dialog->findChildren<CDlgVideoCallIn*>().isEmpty(); }));
    CDlgVideoCallIn* prompt = dialog->findChildren<CDlgVideoCallIn*>().first();
    emit prompt->accepted(prompt->peer(), 1);
    ASSERT_TRUE(waitUntil([&] {
        return dialog->controller().slotTable().at(0).state == SlotState::Talking;
    })) << sim.log();
    EXPECT_TRUE(waitUntil([&] { return !dialog->surface(0)->picture().isNull(); }));
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
