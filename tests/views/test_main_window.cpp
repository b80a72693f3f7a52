// The main window driven by engine events and keys, with the engine replaced
// by a recorder of its requests.
#include "ViewsTestSupport.h"

#include "controls/PushToTalkButton.h"
#include "views/CVantrelDlg.h"
#include "views/CallRecordsView.h"
#include "voice/VoiceService.h"
#include "voice/audio/AudioDevices.h"
#include "voice/codec/BuiltinCodec.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace vantrel;
using namespace vantrel::test;

namespace {

// A member of the listed group; status 1 is online.
MemberEntry member(int id, const char* name, int status = 1) {
    MemberEntry e;
    e.userId = id;
    e.name = name;
    e.status = static_cast<quint8>(status);
    e.present = true;
    return e;
}

// Each test gets a window built on fakes; the language code goes into the settings text as
// LanguageType, "1" giving the English texts checked below and "0" the Chinese ones.
class MainWindow : public ::testing::Test {
protected:
    explicit MainWindow(const QByteArray& language = "1")
        : scratch("[ProductInfo]\r\nLanguageType=" + language + "\r\n") {}

    // The window starts with groups 10 and 20, which makes Patrol the current group; requests and
    // log lines from that start are cleared so each test sees only its own.
    void SetUp() override {
        MainWindowContext ctx = fakeWindowContext(*scratch.settings, requests, sounds, map,
                                                  scratch.dir.filePath("log") + "/");
        ctx.versionText = "Version : 0.1.0.0";
        ctx.log = &log;
        window = std::make_unique<CVantrelDlg>(ctx);
        window->onGroupList({{10, 1, "Patrol"}, {20, 2, "Security"}});
        requests.calls.clear();
        log.lines.clear();
    }

    void key(QEvent::Type type, bool autoRepeat = false) {
        // Space with its text; autoRepeat marks the extra press and release pairs a held key
        // produces.
        QKeyEvent e(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), autoRepeat);
        // Sent straight to the window, so the test does not depend on which widget has focus.
        QApplication::sendEvent(window.get(), &e);
    }

    ScratchSettings scratch;
    FakeRequests requests;
    FakeSounds sounds;
    FakeMap map;
    MessageCatcher messages;
    RecordingEventLog log;
    // Declared last so it is destroyed first, before the fakes and log its context was built from.
    std::unique_ptr<CVantrelDlg> window;
};

} // namespace

TEST_F(MainWindow, TalkerTextsFollowTheFloor) {
    window->onMemberGotFloor("Car 1");
    EXPECT_EQ(window->talkerText(), "Caller:Car 1(Group call)");
    window->onMemberReleasedFloor();
    // A release clears the caller, leaving only the prefix.
    EXPECT_EQ(window->talkerText(), "Caller;");
    window->onFloorGranted();
    EXPECT_EQ(window->talkerText(), "Caller:own(Group call)");
    window->onFloorEnded();
    EXPECT_EQ(window->talkerText(), "Caller;");

    window->onTempCallArrived("Car 2");
    window->onMemberGotFloor("Car 2");
    // Once a temporary call has arrived, the call type reads as a temporary group call.
    EXPECT_EQ(window->talkerText(), "Caller:Car 2(Temporary group call)");
}

TEST_F(MainWindow, AFloorEventWithoutANameChangesNothing) {
    window->onMemberGotFloor("Car 1");
    window->onMemberGotFloor("");
    EXPECT_EQ(window->talkerText(), "Caller:Car 1(Group call)");
}

TEST_F(MainWindow, EveryFinishedTalkIsACallRecord) {
    window->onMemberGotFloor("Car 1");
    // A second talker replacing the first still closes the first talk as its own record.
    window->onMemberGotFloor("Car 2"); // replaced without a release
    window->onMemberReleasedFloor();
    window->onMemberReleasedFloor(); // a second release writes nothing
    QTableWidget* list = window->records()->callList();
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->item(0, 1)->text(), "Car 1");
    EXPECT_EQ(list->item(1, 1)->text(), "Car 2");
    // Column 1 is the caller and column 3 the call type with its direction.
    EXPECT_EQ(list->item(1, 3)->text(), "Group call(Call in)");
}

TEST_F(MainWindow, TemporaryGroupTogglesCaptionAndButton) {
    EXPECT_EQ(window->captionText(), "Group location: Patrol");
    EXPECT_EQ(window->tempButtonText(), "Temporary group call");
    window->onTempCallArrived("Car 2");
    EXPECT_EQ(window->captionText(), "Group location: temporary group");
    EXPECT_EQ(window->tempButtonText(), "Cancel temporary group call");
    // Pressing the button now leaves the temporary group (a call naming 0).
    window->temporaryCallSelected();
    EXPECT_EQ(requests.calls, QStringList{"temp 0"});
    // Acceptance of the leave brings back the group caption and the button's first text.
    window->onTempCallAccepted();
    EXPECT_EQ(window->captionText(), "Group location: Patrol");
    EXPECT_EQ(window->tempButtonText(), "Temporary group call");
}

TEST_F(MainWindow, EnteringAGroupWaitsForTheAcknowledgement) {
    QTreeWidgetItem* security = window->tree()->topLevelItem(1);
    ASSERT_NE(security, nullptr);
    window->onTempCallArrived("Car 2");
    // While a temporary call is active, entering a group first leaves it with a temp call naming
    // 0, then asks to enter group 20.
    window->enterGroupOf(security);
    EXPECT_EQ(requests.calls, QStringList({"temp 0", "enter 20"}));
    EXPECT_EQ(window->directory().currentGroupId(), 10);
    EXPECT_FALSE(security->font(0).bold());

    window->onGroupEntered(0); // ignored
    EXPECT_EQ(window->directory().currentGroupId(), 10);
    window->onGroupEntered(20);
    EXPECT_EQ(window->directory().currentGroupId(), 20);
    // The entered group's node becomes bold, and caption and button read as for a normal group.
    EXPECT_TRUE(security->font(0).bold());
    EXPECT_EQ(window->captionText(), "Group location: Security");
    EXPECT_EQ(window->tempButtonText(), "Temporary group call");
}

TEST_F(MainWindow, ReturnOnAGroupEntersIt) {
    window->show();
    window->tree()->setFocus();
    window->tree()->setCurrentItem(window->tree()->topLevelItem(1));
    // Return on the current item enters that group, just as enterGroupOf does.
    QTest::keyClick(window->tree(), Qt::Key_Return);
    EXPECT_EQ(requests.calls, QStringList{"enter 20"});
}

TEST_F(MainWindow, GroupNodesAreRebuiltOnlyWhenTheListChanged) {
    const int before = window->groupRebuilds();
    // An identical list leaves the nodes as they are yet still asks for the current group's
    // members.
    window->onGroupList({{10, 1, "Patrol"}, {20, 2, "Security"}});
    EXPECT_EQ(window->groupRebuilds(), before);
    EXPECT_EQ(requests.calls, QStringList{"members 10"}) << "members of the current group";
    window->onGroupList({{10, 1, "Patrol"}, {20, 2, "Guards"}});
    EXPECT_EQ(window->groupRebuilds(), before + 1);
    // A rename rebuilds once; a node's label is the group name with its count in brackets.
    EXPECT_EQ(window->tree()->topLevelItem(1)->text(0), "Guards (0)");
}

TEST_F(MainWindow, MembersAreShownInOrderUnderTheirGroup) {
    // Amy and Car 1 are online and zed is offline, so online members come first in ordinal name
    // order and the label shows online over total, 2/3.
    window->onMemberList({member(2, "zed", 0), member(3, "Car 1"), member(4, "Amy")});
    QTreeWidgetItem* patrol = window->tree()->topLevelItem(0);
    ASSERT_EQ(patrol->childCount(), 3);
    EXPECT_EQ(patrol->child(0)->text(0), "Amy");
    EXPECT_EQ(patrol->child(1)->text(0), "Car 1");
    EXPECT_EQ(patrol->child(2)->text(0), "zed");
    EXPECT_EQ(patrol->text(0), "Patrol (2/3)");
}

TEST_F(MainWindow, MemberCommandsGoToTheFirstPartThatTakesThem) {
    QStringList taken;
    // The map takes its entries, the video part its own; neither sees the rest.
    window->addMemberCommandHandler([&](MemberCommand c, qint32 id, const QString& name) {
        if (c != MemberCommand::GetTrack && c != MemberCommand::MapMarker) {
            return false;
        }
        taken << QStringLiteral("map %1 %2").arg(id).arg(name);
        return true;
    });
    // Added second, so it sees only what the map handler declined: GetTrack never reaches it,
    // VideoCall does.
    window->addMemberCommandHandler([&](MemberCommand c, qint32 id, const QString&) {
        if (c != MemberCommand::VideoCall && c != MemberCommand::GetTrack) {
            return false;
        }
        taken << QStringLiteral("video %1").arg(id);
        return true;
    });
    // Expected per command: what a handler took, the request sent, and whether a message was
    // shown; a command no handler takes is handled by the window itself.
    const struct {
        MemberCommand command;
        QString taken, request, message;
    } cases[] = {
        {MemberCommand::GetTrack, "map 2001 Car 1", "", ""},
        {MemberCommand::MapMarker, "map 2001 Car 1", "", ""},
        {MemberCommand::VideoCall, "video 2001", "", ""},
        {MemberCommand::PrivateCall, "", "temp 2001", ""},
        {MemberCommand::GetLocation, "", "locate", ""},
        {MemberCommand::VideoMonitor, "", "", "not available"},
    };
    for (const auto& c : cases) {
        taken.clear();
        requests.calls.clear();
        messages.texts.clear();
        window->runMemberCommand(c.command, 2001, "Car 1");
        // Joined with '|', so a command taken by both handlers would show two entries and fail.
        EXPECT_EQ(taken.join('|'), c.taken) << static_cast<int>(c.command);
        EXPECT_EQ(requests.calls.join('|'), c.request) << static_cast<int>(c.command);
        EXPECT_EQ(messages.texts.size(), c.message.isEmpty() ? 0 : 1)
            << static_cast<int>(c.command);
    }
}

TEST_F(MainWindow, MapSelectionChecksMembersInTheTree) {
    window->onMemberList({member(2001, "Car 1"), member(2002, "Car 2"), member(2003, "Car 3")});
    auto sorted = [&] {
        // The order of checkedMembers is not part of the check, so the ids are sorted first.
        QList<qint32> ids = window->checkedMembers();
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    window->checkMembers({2001, 2003, 9999}); // a box on the map; 9999 is not listed
    EXPECT_EQ(sorted(), QList<qint32>({2001, 2003}));
    window->checkMembers({2002}); // a second box adds to the first
    EXPECT_EQ(sorted(), QList<qint32>({2001, 2002, 2003}));
    window->toggleMemberCheck(2001); // a click on a marker
    EXPECT_EQ(sorted(), QList<qint32>({2002, 2003}));
    window->toggleMemberCheck(2001);
    EXPECT_EQ(sorted(), QList<qint32>({2001, 2002, 2003}));
    // memberName reads the listed members and gives an empty text for an unknown id.
    EXPECT_EQ(window->memberName(2002), "Car 2");
    EXPECT_EQ(window->memberName(9999), "");
}

TEST_F(MainWindow, HeldSpaceWithKeyRepeatSendsOneRequestAndOneRelease) {
    key(QEvent::KeyPress);
    // Five auto-repeated release and press pairs, as a held key produces; none of them reaches the
    // requests.
    for (int i = 0; i < 5; ++i) {
        key(QEvent::KeyRelease, true);
        key(QEvent::KeyPress, true);
    }
    key(QEvent::KeyRelease);
    // Only the real first press asks for the floor and only the final release gives it back.
    EXPECT_EQ(requests.calls, QStringList({"floor", "release"}));
}

TEST_F(MainWindow, SpaceForwardedByTheTreeAndTheButtonTalkToo) {
    window->show();
    // Space on the tree and a mouse press on the push-to-talk button drive the same floor requests
    // as Space on the window.
    QTest::keyPress(window->tree(), Qt::Key_Space);
    QTest::keyRelease(window->tree(), Qt::Key_Space);
    QTest::mousePress(window->pushToTalkButton(), Qt::LeftButton);
    QTest::mouseRelease(window->pushToTalkButton(), Qt::LeftButton);
    EXPECT_EQ(requests.calls, QStringList({"floor", "release", "floor", "release"}));
    EXPECT_EQ(window->talkerText(), "Speaker;") << "the release resets the talk display";
}

TEST_F(MainWindow, APressWhileDisconnectedShowsTheMessageAndSendsNothing) {
    // The fake reports the link as down, so the press must stop before any request.
    requests.disconnected = true;
    key(QEvent::KeyPress);
    EXPECT_TRUE(requests.calls.isEmpty());
    ASSERT_FALSE(messages.texts.isEmpty());
    EXPECT_EQ(messages.texts.first(), "Network disconnection, please wait !");
}

TEST_F(MainWindow, EscapeAndEnterDoNotCloseTheWindow) {
    window->show();
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindow, TrafficLineSharesOneCounter) {
    // The line shows one number with a direction; a speech block sets it to 116, the first
    // datagram after that shows the same 116 as RECV, and the second 117.
    window->onSpeechBlock(116);
    EXPECT_EQ(window->trafficText(), "SEND:116");
    window->onVoiceDatagram();
    EXPECT_EQ(window->trafficText(), "RECV:116");
    window->onVoiceDatagram();
    EXPECT_EQ(window->trafficText(), "RECV:117");
}

// The voice path reports straight to the window that shows it: traffic, and a
// failed audio input that ends the talk display.
TEST(MainWindowVoice, TheVoicePathsReportsReachTheWindow) {
    // A real VoiceService on the built-in codec and in-memory audio devices, handed to the window
    // through ctx.voice; its signals are emitted by hand below.
    ScratchSettings scratch("[ProductInfo]\r\nLanguageType=1\r\n");
    FakeRequests requests;
    FakeSounds sounds;
    FakeMap map;
    const std::unique_ptr<SpeechCodec> codec = makeBuiltinCodec();
    MemoryAudioDevices devices;
    VoiceService voice(VoiceSettings{}, *codec, devices);
    MainWindowContext ctx = fakeWindowContext(*scratch.settings, requests, sounds, map,
                                              scratch.dir.filePath("log") + "/");
    ctx.voice = &voice;
    CVantrelDlg window(ctx);

    emit voice.speechBlockEncoded(116);
    EXPECT_EQ(window.trafficText(), "SEND:116");
    emit voice.voiceDatagramReceived();
    EXPECT_EQ(window.trafficText(), "RECV:116");

    window.onFloorGranted();
    ASSERT_EQ(window.talkerText(), "Caller:own(Group call)");
    // A failed audio input while the console holds the floor resets the talk display.
    emit voice.audioInputFailed();
    EXPECT_EQ(window.talkerText(), "Speaker;"); // the talk display's reset
}

TEST_F(MainWindow, ConnectionStatusTexts) {
    window->onConnectionLost();
    // Disconnect, reconnect and login each replace the status line; after login it reads the group
    // and the user name separated by '|'.
    EXPECT_EQ(window->statusText(), "Server disconnection,auto reconnecting...");
    window->onReconnected();
    EXPECT_EQ(window->statusText(), "Succeed to reconnect to server,logining ...");
    window->onLoginAccepted("Dispatcher");
    EXPECT_EQ(window->statusText(), "Patrol | Dispatcher");
}

TEST_F(MainWindow, StatusLineNamesTheGroupEnteredLast) {
    EXPECT_EQ(window->statusText(), "Patrol | Dispatcher");
    window->enterGroupOf(window->tree()->topLevelItem(1));
    EXPECT_EQ(window->statusText(), "Patrol | Dispatcher") << "not before the acknowledgement";
    window->onGroupEntered(20);
    EXPECT_EQ(window->statusText(), "Security | Dispatcher");
    // A re-login after a dropped connection keeps the group entered since.
    window->onConnectionLost();
    window->onReconnected();
    window->onLoginAccepted("Dispatcher");
    EXPECT_EQ(window->statusText(), "Security | Dispatcher");
}

// The group list comes with the login; the window asking again on opening
// only doubled the first refresh.
TEST(MainWindowOpening, SendsNoGroupQuery) {
    ScratchSettings scratch("[ProductInfo]\r\nLanguageType=1\r\n");
    FakeRequests requests;
    FakeSounds sounds;
    FakeMap map;
    CVantrelDlg window(fakeWindowContext(*scratch.settings, requests, sounds, map,
                                         scratch.dir.filePath("log") + "/"));
    window.show();
    // Lets queued events run for 50 ms after showing, so a query sent from the opening would be
    // recorded.
    QTest::qWait(50);
    EXPECT_EQ(requests.count("groups"), 0) << requests.calls.join('|').toStdString();
}

TEST_F(MainWindow, TalkAndGroupListLinesInTheDiagnosticLog) {
    // Each case: a label, the event, and the exact lines it must add to the log.
    const struct {
        const char* what;
        std::function<void()> event;
        QStringList lines;
    } cases[] = {
        {"a member talks", [&] { window->onMemberGotFloor("Car 1 巡逻"); }, {",讲话者:Car 1 巡逻"}},
        {"a floor notice without a name", [&] { window->onMemberGotFloor(""); }, {}},
        {"the member releases",
         [&] { window->onMemberReleasedFloor(); },
         {",结束讲话 OnUiMsg:UI_MSG_MEM_RES_MIC:"}},
        {"the console's floor is granted", [&] { window->onFloorGranted(); }, {}},
        {"the console's floor ends",
         [&] { window->onFloorEnded(); },
         {",结束讲话 OnUiMsg:UI_MSG_RES_MIC_OK:"}},
        {"the same group list again",
         [&] {
             window->onGroupList({{10, 1, "Patrol"}, {20, 2, "Security"}});
         },
         {",GetGroupToArr:共 2 个:10#20#"}},
        {"a changed group list",
         [&] {
             window->onGroupList({{30, 0, "Gate"}, {10, 1, "Patrol"}, {20, 2, "Guards"}});
         },
         {",GetGroupToArr:共 3 个:30#10#20#"}},
        {"an empty group list", [&] { window->onGroupList({}); }, {",GetGroupToArr:共 0 个:"}},
    };
    // The log is cleared before each event, so a case sees only its own lines; granting the floor
    // and a floor notice without a name write none, and every group list, changed or not, logs its
    // count and ids in order with '#' after each.
    for (const auto& c : cases) {
        log.lines.clear();
        c.event();
        EXPECT_EQ(log.lines, c.lines) << c.what;
    }

    // WriteLog off: not a line.
    log.on = false;
    log.lines.clear();
    // The same events again with logging off.
    for (const auto& c : cases) {
        c.event();
    }
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
}

TEST_F(MainWindow, MemberMenuHasEveryEntryInOrder) {
    // The exact order, with the three empty texts at their places between blocks of entries.
    EXPECT_EQ(window->memberMenuTexts(),
              QStringList({"Private call", "", "Get location", "Get track", "Map Marker",
                           "Real-time positioning", "", "Voice call", "Video call", "Video no hint",
                           "Video transfer", "Video monitor", "", "Repeater control"}));
}

TEST_F(MainWindow, RepeaterRepliesReachTheOpenDialog) {
    window->openRepeaterFor(2012);
    // The query goes out as one broadcast naming the member id 2012 given to openRepeaterFor.
    window->repeater()->queryButton()->click();
    ASSERT_EQ(requests.broadcasts.size(), 1);
    EXPECT_EQ(requests.broadcasts[0].message, "1001|2012|at+csch?");
    BroadcastInfo reply;
    reply.type = 21;
    // A reply of type 21 naming the two ids in the other order; the numbers after +csch: fill the
    // current and total fields.
    reply.message = "2012|1001|+csch:3,16";
    window->onBroadcast(reply);
    EXPECT_EQ(window->repeater()->currentField()->text(), "3");
    EXPECT_EQ(window->repeater()->totalField()->text(), "16");
}

namespace {
class MainWindowChinese : public MainWindow {
protected:
    // Language code 0 selects the Chinese texts.
    MainWindowChinese() : MainWindow("0") {}
};
} // namespace

TEST_F(MainWindowChinese, TextsFollowTheLanguage) {
    window->onMemberGotFloor("王伟");
    EXPECT_EQ(window->talkerText(), "讲话人：王伟(组呼)");
    EXPECT_EQ(window->captionText(), "所在群组：Patrol");
    // An SOS alarm opens an alarm window whose title carries the alarm count.
    window->onSosAlarm({1, 1, "王伟"});
    EXPECT_EQ(window->alarms().open().first()->windowTitle(), "SOS报警 — 共1个报警");
}

// The watchdog's own rules are tested with a folder alone (test_call_log);
// here, that the window arms it from the settings and ends on a stall.
TEST(NoRecordingWatchdog, AStallClosesTheWindowWithARestartRequest) {
    ScratchSettings scratch;
    const QString root = scratch.dir.filePath("rec") + "/";
    {
        QFile ini(scratch.dir.filePath("Corvane.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // Recording on, restart on no recording, an interval of 30 and the recording root; the
        // period check below shows the interval is read in minutes.
        ini.write("[ProductInfo]\r\nLanguageType=1\r\nOpenRecord=1\r\nNoRecRebootPro=1\r\n"
                  "NoRecInterval=30\r\nRecordPath=" +
                  root.toUtf8() + "\r\n");
    }
    Settings settings(scratch.dir.filePath("Corvane.ini"), scratch.dir.path() + "/");
    settings.load({});
    FakeRequests requests;
    FakeSounds sounds;
    FakeMap map;
    // Storage is set up before the window is built from these settings.
    settings.setupStorage("dispatch");
    CVantrelDlg window(
        fakeWindowContext(settings, requests, sounds, map, scratch.dir.filePath("log") + "/"));
    window.show();
    ASSERT_TRUE(window.watchdog().armed());
    EXPECT_EQ(window.watchdog().period(), std::chrono::minutes(30));
    EXPECT_TRUE(window.cleanup().running());

    // The test's recording goes in today's yyyyMMdd folder under the recording root.
    const QDir today(root + QDate::currentDate().toString("yyyyMMdd"));
    ASSERT_TRUE(today.mkpath("."));
    QFile f(today.filePath("a.evr"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(400, 'x'));
    f.close();
    window.watchdog().check(); // a new recording since the start
    EXPECT_FALSE(window.restartRequested());
    EXPECT_TRUE(window.isVisible());
    window.watchdog().check(); // nothing new in the period
    // The second check finds nothing new since the first, so the window asks for a restart and
    // hides.
    EXPECT_TRUE(window.restartRequested());
    EXPECT_FALSE(window.isVisible());
}

TEST(NoRecordingWatchdog, NotArmedWithoutItsOption) {
    // Recording is on but NoRecRebootPro is 0, so the watchdog stays unarmed.
    ScratchSettings scratch("[ProductInfo]\r\nOpenRecord=1\r\nNoRecRebootPro=0\r\n");
    FakeRequests requests;
    FakeSounds sounds;
    FakeMap map;
    CVantrelDlg window(fakeWindowContext(*scratch.settings, requests, sounds, map,
                                         scratch.dir.filePath("log") + "/"));
    EXPECT_FALSE(window.watchdog().armed());
}
