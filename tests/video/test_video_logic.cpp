// The video dialog's logic without widgets: slots, layouts, titles, prompts and
// the hand-over of the library's callbacks.
#include "video/calls/VideoController.h"
#include "video/calls/VideoStartup.h"

#include <gtest/gtest.h>

#include "app/DiagnosticLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <thread>

using namespace vantrel;
using namespace vantrel::video;

namespace {

// Records each library call as one text line in `calls`. Window handles print as slot numbers, or
// -1 for a handle that is not one of `windows()`. The bool arguments print as 1 or 0.
class RecordingApi : public VideoCallApi {
public:
    void call(const QString& peer, int type, voip::RendererHandle window, bool save) override {
        calls << QStringLiteral("call %1 %2 %3 %4")
                     .arg(peer)
                     .arg(type)
                     .arg(windowIndex(window))
                     .arg(save);
    }
    void accept(const QString& peer, voip::RendererHandle window, bool save) override {
        calls << QStringLiteral("accept %1 %2 %3").arg(peer).arg(windowIndex(window)).arg(save);
    }
    void hangup(const QString& peer) override { calls << QStringLiteral("hangup %1").arg(peer); }
    void mute(const QString& peer, bool on) override {
        calls << QStringLiteral("mute %1 %2").arg(peer).arg(on);
    }
    void setRendererWindowList(const std::vector<voip::RendererHandle>& windows) override {
        QStringList ids;
        for (auto* w : windows) {
            ids << QString::number(windowIndex(w));
        }
        calls << QStringLiteral("windows ") + ids.join(',');
    }
    bool hasCamera() override { return camera; }
    bool hasMicrophone() override { return microphone; }
    bool camera = true;
    bool microphone = true;

    // Stand-in window handles: the address of an element of `ids`.
    std::array<int, kSlotCount> ids{};
    // Handle i is the address of ids[i], and windowIndex() maps a handle back to i by that
    // address.
    std::array<voip::RendererHandle, kSlotCount> windows() {
        std::array<voip::RendererHandle, kSlotCount> w{};
        for (int i = 0; i < kSlotCount; ++i) {
            w[static_cast<size_t>(i)] =
                reinterpret_cast<voip::RendererHandle>(&ids[static_cast<size_t>(i)]);
        }
        return w;
    }
    int windowIndex(voip::RendererHandle w) {
        for (int i = 0; i < kSlotCount; ++i) {
            if (reinterpret_cast<void*>(w) == &ids[static_cast<size_t>(i)]) {
                return i;
            }
        }
        return -1;
    }

    QStringList calls;
};

// The controller gets the recording api, one handle per slot and a clock reading now_ms. It is
// told that the server is connected, so that calls are allowed. Members are built in declaration
// order, so api exists before controller.
class VideoLogic : public ::testing::Test {
protected:
    VideoLogic() : controller(api, api.windows(), [this] { return now_ms; }) {
        controller.onServerConnected(true);
        QObject::connect(&controller, &VideoController::message,
                         [this](const QString& m) { messages << m; });
    }

    qint64 now_ms = 1000000;
    RecordingApi api;
    VideoController controller;
    QStringList messages;
};

// Below an hour the format is two-digit minutes and seconds. Hours and days are added unpadded, so
// 90061 s = 1 day + 1 h + 1 min + 1 s gives " 1:1:01:01". Negative values clamp to 00:00.
TEST(VideoSlotsText, CallDurations) {
    const struct {
        qint64 seconds;
        const char* text;
    } cases[] = {{0, " 00:00"},         {59, " 00:59"},        {61, " 01:01"},
                 {3599, " 59:59"},      {3600, " 1:00:00"},    {86399, " 23:59:59"},
                 {86400, " 1:0:00:00"}, {90061, " 1:1:01:01"}, {-5, " 00:00"}};
    for (const auto& c : cases) {
        EXPECT_EQ(formatCallDuration(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
    }
}

// The text shows the whole seconds left of 20, counted down per full second. At 999 ms it still
// shows 20, and at 1 000 ms it shows 19. At 19 999 ms it shows 1 and has not expired. From 20 000
// ms on it shows 0 and has expired.
TEST(VideoSlotsText, PromptCountdown) {
    const struct {
        PromptCountdown::Kind kind;
        qint64 after_ms;
        const char* text;
        bool expired;
    } cases[] = {
        {PromptCountdown::Kind::Outgoing, 0, "20s Automatic hangup 。。。", false},
        {PromptCountdown::Kind::Outgoing, 999, "20s Automatic hangup 。。。", false},
        {PromptCountdown::Kind::Outgoing, 1000, "19s Automatic hangup 。。。", false},
        {PromptCountdown::Kind::Incoming, 0, "20s Automatic rejection 。。。", false},
        {PromptCountdown::Kind::Incoming, 19999, "1s Automatic rejection 。。。", false},
        {PromptCountdown::Kind::Incoming, 20000, "0s Automatic rejection 。。。", true},
        {PromptCountdown::Kind::Incoming, 3600000, "0s Automatic rejection 。。。", true},
    };
    for (const auto& c : cases) {
        // Each prompt starts at 5 000 ms, so every check is made relative to a start time that is
        // not zero.
        const PromptCountdown prompt(c.kind, 5000);
        EXPECT_EQ(prompt.text(5000 + c.after_ms, Language::English), QString::fromUtf8(c.text));
        EXPECT_EQ(prompt.expired(5000 + c.after_ms), c.expired) << c.after_ms;
    }
}

// Only a non-zero dotted IPv4 address with four octets, each in range, counts as configured. IPv6
// and host names do not.
TEST(VideoStartup, InitOnlyWithAVideoServerAddress) {
    const struct {
        const char* address;
        bool configured;
    } cases[] = {{"192.168.1.20", true}, {"127.0.0.1", true},     {"", false},
                 {"0.0.0.0", false},     {"1.2.3", false},        {"300.1.1.1", false},
                 {"::1", false},         {"video.example", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(videoServerConfigured(QString::fromUtf8(c.address)), c.configured) << c.address;
    }
}

TEST(VideoMenu, CommandsPlaceTheirCallTypes) {
    const struct {
        int command;
        int type;
    } cases[] = {{32793, 1}, {32794, 2}, {32797, 3}, {32796, 4}, {32799, 5}, {32795, 0}, {0, 0}};
    for (const auto& c : cases) {
        // The two unlisted commands, 32795 and 0, map to 0.
        EXPECT_EQ(callTypeForMenuCommand(c.command), c.type) << c.command;
    }
}

// Layouts 0–4 show 1, 2, 4, 4 and 8 windows, and any other index shows all 8. Each setLayout sends
// exactly one window list, holding the visible handles in slot order.
TEST_F(VideoLogic, LayoutsShowAndSendExactlyTheirWindows) {
    const struct {
        int layout;
        int visible;
        const char* windows;
    } cases[] = {{0, 1, "windows 0"},
                 {1, 2, "windows 0,1"},
                 {2, 4, "windows 0,1,2,3"},
                 {3, 4, "windows 0,1,2,3"},
                 {4, 8, "windows 0,1,2,3,4,5,6,7"},
                 {9, 8, "windows 0,1,2,3,4,5,6,7"},
                 {-1, 8, "windows 0,1,2,3,4,5,6,7"}};
    for (const auto& c : cases) {
        api.calls.clear();
        controller.setLayout(c.layout);
        EXPECT_EQ(controller.slotTable().visibleCount(), c.visible) << c.layout;
        EXPECT_EQ(api.calls, QStringList{QString::fromUtf8(c.windows)}) << c.layout;
    }
}

// With two visible slots and saving on, a second call to the same peer returns AlreadyInSlot and
// reaches no library call. A third peer gets NoFreeSlot. Each call line reads as peer, type,
// window and save.
TEST_F(VideoLogic, SlotAllocation) {
    controller.setLayout(1); // two windows
    api.calls.clear();
    controller.setSaveVideo(true);

    EXPECT_EQ(controller.placeCall("2001", "Car 1", 1), VideoController::Placed::Ok);
    EXPECT_EQ(controller.placeCall("2001", "Car 1", 2), VideoController::Placed::AlreadyInSlot);
    EXPECT_EQ(messages.value(0), QStringLiteral("Car 1 Video call No. 1"));
    EXPECT_EQ(controller.placeCall("2002", "Car 2", 2), VideoController::Placed::Ok);
    EXPECT_EQ(controller.placeCall("2003", "Car 3", 1), VideoController::Placed::NoFreeSlot);
    EXPECT_EQ(messages.value(1), QStringLiteral("No player window available! "));
    EXPECT_EQ(api.calls, (QStringList{"call 2001 1 0 1", "call 2002 2 1 1"}));

    // An accepted incoming call also needs a visible free window.
    EXPECT_EQ(controller.acceptIncoming("2004", 1), -1);
    EXPECT_EQ(messages.value(2), QStringLiteral("No player window available! "));

    // Hanging up frees the slot for the next call.
    controller.hangupSlot(0);
    EXPECT_EQ(api.calls.last(), QStringLiteral("hangup 2001"));
    EXPECT_EQ(controller.placeCall("2003", "Car 3", 1), VideoController::Placed::Ok);
    EXPECT_EQ(api.calls.last(), QStringLiteral("call 2003 1 0 1"));
}

// While the server is disconnected, placeCall() only reports that fact. No library call is made.
TEST_F(VideoLogic, NoCallWhileTheVideoServerIsAway) {
    controller.onServerConnected(false);
    EXPECT_EQ(controller.placeCall("2001", "Car 1", 1), VideoController::Placed::Disconnected);
    EXPECT_EQ(messages, QStringList{"Video Server disconnection,please wait!"});
    EXPECT_TRUE(api.calls.isEmpty());
}

// Reasons 3, 4 and 7 have their own text, and 42 falls back to "System error". The title holds for
// 4 999 ms and clears on the tick at 5 000 ms, which also frees the slot. Each case then reuses
// slot 0.
TEST_F(VideoLogic, FailuresShowTheirReasonForFiveSeconds) {
    const struct {
        int reason;
        const char* title;
    } cases[] = {{3, "No. 1 Call failed:addressee refuses"},
                 {4, "No. 1 Call failed:The other party is busy"},
                 {7, "No. 1 Call failed:Call timeout"},
                 {42, "No. 1 Call failed:System error"}};
    for (const auto& c : cases) {
        ASSERT_EQ(controller.placeCall("2002", "Car 2", 1), VideoController::Placed::Ok);
        controller.onCallFailed("2002", c.reason);
        EXPECT_EQ(controller.slotTitle(0), QString::fromUtf8(c.title));
        now_ms += 4999;
        controller.tick();
        EXPECT_EQ(controller.slotTitle(0), QString::fromUtf8(c.title));
        now_ms += 1;
        controller.tick();
        EXPECT_EQ(controller.slotTitle(0), QStringLiteral("No. 1"));
        EXPECT_EQ(controller.slotTable().at(0).state, SlotState::Free);
    }
}

// The talking time counts from onCallConnected: 65 000 ms gives 01:05. Each toggleMute() flips the
// state and sends it on. After the peer hangs up, the title shows the end reason while the slot is
// already free. The next call clears that title. Saving was never turned on here, so the last
// field is 0.
TEST_F(VideoLogic, TalkingTitleCountsAndShowsMute) {
    controller.placeCall("2001", "Car 1", 1);
    controller.onCallConnected("2001");
    now_ms += 65000;
    EXPECT_EQ(controller.slotTitle(0), QStringLiteral("No. 1 01:05"));
    controller.toggleMute(0);
    EXPECT_EQ(api.calls.last(), QStringLiteral("mute 2001 1"));
    EXPECT_EQ(controller.slotTitle(0), QStringLiteral("No. 1 01:05[mute]"));
    controller.toggleMute(0);
    EXPECT_EQ(api.calls.last(), QStringLiteral("mute 2001 0"));
    EXPECT_EQ(controller.slotTitle(0), QStringLiteral("No. 1 01:05"));
    controller.onCallEnded("2001", voip::EndPeerHangup);
    EXPECT_EQ(controller.slotTitle(0), QStringLiteral("No. 1 Call End:The other party hangs up"));
    // The slot is free at once: the next call, to anyone, takes it.
    EXPECT_EQ(controller.slotTable().at(0).state, SlotState::Free);
    EXPECT_EQ(controller.placeCall("2002", "Car 2", 1), VideoController::Placed::Ok);
    EXPECT_EQ(api.calls.last(), QStringLiteral("call 2002 1 0 0"));
    EXPECT_EQ(controller.slotTable().find("2002"), 0);
    EXPECT_EQ(controller.slotTitle(0), QStringLiteral("No. 1"));
}

// A missing device is named in the slot only when the call type sends from it,
// in the console's language, and the call still connects.
TEST_F(VideoLogic, AMissingDeviceTheCallNeedsIsNamedInItsSlot) {
    const struct {
        int callType;
        bool camera, microphone;
        Language language;
        const char* title;
    } cases[] = {
        {1, true, true, Language::English, "No. 1 00:00"},
        {1, false, true, Language::English, "No. 1 00:00[no camera]"},
        {1, true, false, Language::English, "No. 1 00:00[no microphone]"},
        {1, false, false, Language::Turkish, "No. 1 00:00[kamera yok][mikrofon yok]"},
        {1, false, false, Language::SimplifiedChinese, "第 1 路 00:00[无摄像头][无麦克风]"},
        {2, false, false, Language::TraditionalChinese, "第 1 路 00:00[無麥克風]"},
        {2, false, true, Language::English, "No. 1 00:00"},
        {4, false, false, Language::English, "No. 1 00:00"}, // monitoring sends nothing
    };
    // Type 1 needs both the camera and the microphone. Type 2 needs only the microphone, and type
    // 4 needs neither. A camera notice comes before a microphone notice.
    for (const auto& c : cases) {
        api.camera = c.camera;
        api.microphone = c.microphone;
        controller.setLanguage(c.language);
        ASSERT_EQ(controller.placeCall("2001", "Car 1", c.callType), VideoController::Placed::Ok);
        controller.onCallConnected("2001");
        EXPECT_EQ(controller.slotTable().at(0).state, SlotState::Talking) << c.title;
        EXPECT_EQ(controller.slotTitle(0), QString::fromUtf8(c.title));
        controller.hangupSlot(0);
        controller.tick();
        // The next call starts with a clean title.
        api.camera = api.microphone = true;
        ASSERT_EQ(controller.placeCall("2002", "Car 2", 1), VideoController::Placed::Ok);
        EXPECT_EQ(controller.slotTitle(0).contains('['), false) << c.title;
        controller.hangupSlot(0);
    }
}

// The preview takes the first free visible slot, and calls pass over it. When both windows are
// taken, reservePreview() returns -1 and posts the no-window message. releasePreview() leaves a
// call's slot alone. Freeing the preview sends no hangup.
TEST_F(VideoLogic, ThePreviewHoldsItsSlotAgainstCalls) {
    controller.setLayout(1); // two windows
    const int preview = controller.reservePreview();
    ASSERT_EQ(preview, 0);
    EXPECT_TRUE(controller.isPreview(preview));
    int slot = -1;
    ASSERT_EQ(controller.placeCall("2001", "Car 1", 1, &slot), VideoController::Placed::Ok);
    EXPECT_EQ(slot, 1) << "a call took the preview's window";
    // Both windows busy: neither a call nor a second preview gets one.
    EXPECT_EQ(controller.placeCall("2002", "Car 2", 1), VideoController::Placed::NoFreeSlot);
    EXPECT_EQ(controller.reservePreview(), -1);
    EXPECT_EQ(messages.last(), QStringLiteral("No player window available! "));

    controller.releasePreview(1); // a call's slot is not the preview's to free
    EXPECT_EQ(controller.slotTable().find("2001"), 1);
    controller.releasePreview(preview);
    EXPECT_EQ(controller.slotTable().at(0).state, SlotState::Free);
    EXPECT_EQ(controller.placeCall("2002", "Car 2", 1, &slot), VideoController::Placed::Ok);
    EXPECT_EQ(slot, 0);
    EXPECT_FALSE(api.calls.filter(QStringLiteral("hangup")).size()) << "the preview is no call";
}

// The library hears about a folder only when the saved value differs from the current one and is
// not empty. It is sent with "/MP4" appended. videoPath() follows the saved value at every step,
// including when it is empty. That is why setting /srv/calls after the clearing step counts as a
// change again.
TEST_F(VideoLogic, AChangedVideoFolderReachesTheLibrary) {
    QStringList set;
    const auto record = [&](const QString& folder) { set << folder; };
    controller.setVideoPath(QStringLiteral("/data/video"));
    const struct {
        const char* what;
        QString saved;
        QStringList expect; // SetVideoDirectory calls so far
    } steps[] = {
        {"unchanged", QStringLiteral("/data/video"), {}},
        {"changed", QStringLiteral("/srv/calls"), {"/srv/calls/MP4"}},
        {"saved again unchanged", QStringLiteral("/srv/calls"), {"/srv/calls/MP4"}},
        {"cleared: nothing to record into", QString(), {"/srv/calls/MP4"}},
        {"set again", QStringLiteral("/srv/calls"), {"/srv/calls/MP4", "/srv/calls/MP4"}},
    };
    for (const auto& s : steps) {
        applyVideoFolder(controller, s.saved, record);
        EXPECT_EQ(set, s.expect) << s.what;
        EXPECT_EQ(controller.videoPath(), s.saved) << s.what << ": snapshots go elsewhere";
    }
}

// A snapshot is kept as BMP under VideoPath/Snapshot with the source's base name. A name already
// taken gets "_2". The source is removed unless it was already in place. A missing source yields
// an empty path.
TEST_F(VideoLogic, SnapshotsAreKeptAsBmpInTheVideoFolder) {
    QTemporaryDir dir;
    controller.setVideoPath(dir.filePath(QStringLiteral("Video")));
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(QColor(10, 200, 30));
    const struct {
        const char* what;
        QString from;   // where the library put it
        QString expect; // relative to VideoPath; empty: not kept
    } cases[] = {
        {"from a temporary folder", dir.filePath(QStringLiteral("tmp/20261213031500.bmp")),
         QStringLiteral("Snapshot/20261213031500.bmp")},
        {"a PNG becomes BMP", dir.filePath(QStringLiteral("tmp/20261213031501.png")),
         QStringLiteral("Snapshot/20261213031501.bmp")},
        {"the same second again", dir.filePath(QStringLiteral("tmp2/20261213031500.bmp")),
         QStringLiteral("Snapshot/20261213031500_2.bmp")},
        {"already in place", dir.filePath(QStringLiteral("Video/Snapshot/20261213031502.bmp")),
         QStringLiteral("Snapshot/20261213031502.bmp")},
        {"a file that is gone", dir.filePath(QStringLiteral("tmp/missing.bmp")), QString()},
    };
    for (const auto& c : cases) {
        // A file is written only for the cases expected to be kept, so the missing case really has
        // no file.
        if (!c.expect.isEmpty()) {
            QDir().mkpath(QFileInfo(c.from).path());
            ASSERT_TRUE(picture.save(c.from)) << c.what;
        }
        const QString kept = controller.onSnapshotTaken("2001", c.from);
        if (c.expect.isEmpty()) {
            EXPECT_TRUE(kept.isEmpty()) << c.what;
            continue;
        }
        EXPECT_EQ(kept, QDir(dir.filePath(QStringLiteral("Video"))).filePath(c.expect)) << c.what;
        const QImage back(kept, "BMP");
        EXPECT_EQ(back.pixelColor(5, 5), QColor(10, 200, 30)) << c.what;
        // Afterwards the source must exist exactly when it is itself the kept file.
        EXPECT_EQ(QFileInfo::exists(c.from), kept == c.from) << c.what << ": left behind";
    }
}

// A type-1 call prompts without taking a slot, and accepting it puts it in the first free slot,
// which is 1 because 2001 holds slot 0. A type-5 call goes to the slot index the library passes,
// here 4, with its name taken from the lookup. A window of -1 is reported and takes nothing. Type
// 3 is hung up with a message.
TEST_F(VideoLogic, IncomingCalls) {
    QSignalSpy prompts(&controller, &VideoController::incomingPrompt);
    controller.setNameLookup(
        [](const QString& id) { return id == "2006" ? QStringLiteral("Bodycam") : QString(); });

    // Video and voice calls ask first; accepting takes the first free slot.
    controller.placeCall("2001", "Car 1", 1);
    controller.onIncomingCall("2007", 1, 1);
    ASSERT_EQ(prompts.count(), 1);
    EXPECT_EQ(controller.slotTable().at(1).state, SlotState::Free);
    EXPECT_EQ(controller.acceptIncoming("2007", 1), 1);
    EXPECT_EQ(api.calls.last(), QStringLiteral("accept 2007 1 0"));

    // Hands-free takes the slot the library names, without a prompt.
    controller.onIncomingCall("2006", 5, 4);
    EXPECT_EQ(prompts.count(), 1);
    EXPECT_EQ(controller.slotTable().at(4).peer, QStringLiteral("2006"));
    EXPECT_EQ(controller.slotTable().at(4).name, QStringLiteral("Bodycam"));

    // No window from the library: reported, nothing taken.
    controller.onIncomingCall("2008", 6, -1);
    EXPECT_EQ(messages.last(), QStringLiteral("No player window available! "));
    EXPECT_EQ(controller.slotTable().find("2008"), -1);

    // Types the console does not take are refused.
    controller.onIncomingCall("2009", 3, 0);
    EXPECT_EQ(api.calls.last(), QStringLiteral("hangup 2009"));
    EXPECT_EQ(messages.last(), QStringLiteral("Unsupported call type!"));

    controller.refuseIncoming("2010");
    EXPECT_EQ(api.calls.last(), QStringLiteral("hangup 2010"));
}

TEST_F(VideoLogic, CallEventsAreLogged) {
    QTemporaryDir dir;
    DiagnosticLog log;
    ASSERT_TRUE(log.open(dir.path(), dir.path()));
    controller.setLog(&log);
    controller.placeCall("2001", "Car 1", 1);
    controller.onCallConnected("2001");
    controller.hangupSlot(0);
    controller.placeCall("2002", "Car 2", 1);
    controller.onCallFailed("2002", 3);
    controller.placeCall("2003", "Car 3", 1);
    controller.onCallConnected("2003");
    controller.onCallEnded("2003", voip::EndNetworkError);
    const QString path = log.path();
    log.close();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The log is read as UTF-16, so the text holds half as many code units as the file has bytes.
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    qsizetype at = 0;
    for (const char* line : {",CallSuccess:2001", ",Hangup:2001", ",CallFailure:2002",
                             ",CallSuccess:2003", ",CallDisconnected:2003"}) {
        // Each marker must appear after the previous one. indexOf returns -1 for a missing marker,
        // which fails EXPECT_GT. Using max keeps `at` from going back after a miss.
        const qsizetype found = text.indexOf(QString::fromUtf8(line), at);
        EXPECT_GT(found, at) << line << " missing or out of order";
        at = std::max(at, found);
    }
}

// The handler is called from another thread, and the thread is joined before any check. The state
// must not change until processEvents() runs on the test thread. That proves the callbacks are
// queued to the controller's thread rather than run on the caller's.
TEST_F(VideoLogic, LibraryCallbacksOnlyArriveAsQueuedCalls) {
    controller.placeCall("2001", "Car 1", 1);
    const voip::VoipEventHandler h = VideoController::handler();
    std::thread library([&] {
        h.callConnected(&controller, "2001");
        h.serverDisconnected(&controller);
    });
    library.join();
    EXPECT_EQ(controller.slotTable().at(0).state, SlotState::Calling);
    EXPECT_TRUE(controller.serverConnected());
    QCoreApplication::processEvents();
    EXPECT_EQ(controller.slotTable().at(0).state, SlotState::Talking);
    EXPECT_FALSE(controller.serverConnected());
}

} // namespace

// The QCoreApplication provides the event loop that the queued callbacks and signal spies need.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
