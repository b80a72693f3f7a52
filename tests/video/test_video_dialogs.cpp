// The video dialogs as widgets, against libvoip and the simulator: a call that
// renders into its slot, a refusal shown and cleared, a hands-free call taking
// its slot, and the prompts' time-out.
#include "ImageChecks.h"
#include "PocsimProcess.h"
#include "WaitUntil.h"
#include "video/dialogs/CDlgVideo.h"
#include "video/dialogs/CDlgVideoCallIn.h"

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace vantrel;
using namespace vantrel::video;
using vantrel::test::distinctColours;
using vantrel::test::PocsimProcess;
using vantrel::test::waitUntil;

namespace {

// The prompt reads time from now_ms through the injected clock and advances only on tick(). At 19
// 999 ms it stays open. At 20 000 ms it emits hungUp once with the peer id and hides. A further
// tick emits nothing more. Both kinds of prompt behave alike.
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

// Every test gets its own simulator and a freshly initialised library. The event handler is
// pointed at the dialog's controller before Init(), so the first server events reach it. TearDown
// releases the library and clears the handler before the dialog is destroyed.
class VideoDialog : public ::testing::Test {
protected:
    void SetUp() override {
        dialog =
            std::make_unique<CDlgVideo>(api, Language::English, nullptr, [this] { return now_ms; });
        dialog->setMessagePresenter([this](const QString& m) { messages << m; });
        auto* voip = voip::VOIP::GetInstance();
        voip->SetOnEventHandler(VideoController::handler(), &dialog->controller());
        // The simulator's address is used for both server addresses, and the console logs in as
        // 1001.
        voip->Init(sim.address().toUtf8(), sim.address().toUtf8(), 8086, "1001", "Dispatcher");
        dialog->resize(800, 500);
        dialog->show();
        // Layout 2 shows four windows, so slots 0–3 are visible.
        dialog->setLayoutMode(2); // four windows
        // No test starts before the controller has seen the video server connect.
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

// now_ms moves 3 s past the connection, and one tick turns the title into 00:03. Any
// device-missing notices are appended after the time.
TEST_F(VideoDialog, VideoCallRendersIntoItsSlot) {
    dialog->callFromMenu(kMenuVideoCall, "2001", "Car 1");
    ASSERT_TRUE(waitUntil(
        [&] { return dialog->controller().slotTable().at(0).state == SlotState::Talking; }));
    now_ms += 3000;
    dialog->controller().tick();
    // A machine without a camera or microphone (CI) gets the slot's notice.
    const QString notices = QString(api.hasCamera() ? "" : "[no camera]") +
                            QString(api.hasMicrophone() ? "" : "[no microphone]");
    EXPECT_EQ(dialog->slotTitle(0), QStringLiteral("No. 1 00:03") + notices);
    ASSERT_TRUE(waitUntil([&] { return !dialog->surface(0)->picture().isNull(); }));
    // Pending paint events are processed before the grab, so the grab shows the rendered frame.
    QApplication::processEvents();
    const QImage grabbed = dialog->surface(0)->grab().toImage();
    // The grabbed picture must have more than 5 distinct colours, which rules out a blank or
    // uniform slot.
    EXPECT_GT(distinctColours(grabbed, 3), 5) << "the slot shows a blank picture";

    // The same member from the menu again: no second slot.
    dialog->callFromMenu(kMenuVoiceCall, "2001", "Car 1");
    QApplication::processEvents();
    EXPECT_EQ(dialog->controller().slotTable().at(1).state, SlotState::Free);
    EXPECT_EQ(messages, QStringList{"Car 1 Video call No. 1"});
}

// The simulator refuses the call to 2002. The reason stays in the title until 5 000 ms of injected
// time have passed and a tick has run.
TEST_F(VideoDialog, RefusedCallShowsItsReasonAndClearsAfterFiveSeconds) {
    dialog->callFromMenu(kMenuVideoCall, "2002", "Car 2");
    ASSERT_TRUE(waitUntil([&] { return dialog->slotTitle(0).contains("Call failed:"); }));
    EXPECT_EQ(dialog->slotTitle(0), QStringLiteral("No. 1 Call failed:addressee refuses"));
    now_ms += 5000;
    dialog->controller().tick();
    EXPECT_EQ(dialog->slotTitle(0), QStringLiteral("No. 1"));
}

// Slot 0 is busy with 2001, so a type-5 call from 2006 lands in slot 1. It renders there, and no
// prompt widget is ever created.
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
    // Emitting the accepted signal directly takes the place of clicking the prompt's button.
    emit prompt->accepted(prompt->peer(), 1);
    ASSERT_TRUE(waitUntil([&] {
        return dialog->controller().slotTable().at(0).state == SlotState::Talking;
    })) << sim.log();
    EXPECT_TRUE(waitUntil([&] { return !dialog->surface(0)->picture().isNull(); }));
}

// Escape and closing the window must both make the simulator refuse 2007. The simulator must also
// forget the call, so a later vhangup fails. The prompt must be gone or hidden, and no slot may
// hold 2007.
TEST_F(VideoDialog, EscapeOrClosingTheIncomingPromptRefusesTheCall) {
    const struct {
        const char* what;
        std::function<void(CDlgVideoCallIn&)> dismiss;
    } cases[] = {
        {"Escape", [](CDlgVideoCallIn& p) { QTest::keyClick(&p, Qt::Key_Escape); }},
        {"the close button", [](CDlgVideoCallIn& p) { p.close(); }},
    };
    // Counts the refusal lines in the simulator's stderr. Because log() accumulates, the count
    // only grows, and each case therefore waits for one more than before.
    auto refusals = [&] {
        const std::string log = sim.log();
        int n = 0;
        for (size_t at = log.find("refuses the call of 2007"); at != std::string::npos;
             at = log.find("refuses the call of 2007", at + 1)) {
            ++n;
        }
        return n;
    };
    int refused = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(sim.command(QStringLiteral("vcall 2007 1")), QStringLiteral("ok")) << c.what;
        ASSERT_TRUE(waitUntil([&] {
            const auto prompts = dialog->findChildren<CDlgVideoCallIn*>();
            return !prompts.isEmpty() && prompts.last()->isVisible();
        })) << c.what;
        // The QPointer becomes null if dismissing the prompt deletes it, so the check below never
        // touches a freed widget.
        QPointer<CDlgVideoCallIn> prompt = dialog->findChildren<CDlgVideoCallIn*>().last();
        c.dismiss(*prompt);
        // The far end hears the refusal and forgets the call.
        EXPECT_TRUE(waitUntil([&] { return refusals() == refused + 1; })) << c.what << sim.log();
        ++refused;
        EXPECT_TRUE(sim.command(QStringLiteral("vhangup 2007")).startsWith(QLatin1String("error")))
            << c.what;
        EXPECT_TRUE(prompt.isNull() || !prompt->isVisible()) << c.what;
        EXPECT_EQ(dialog->controller().slotTable().find("2007"), -1) << c.what;
    }
}

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform lets widgets show and be grabbed without a display. It has to be set
    // before the QApplication is built.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
