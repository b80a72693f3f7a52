// The dispatcher: for each command, the records, sounds, log lines, voice-path
// calls and events it produces, in order.
#include "Recorder.h"
#include "Wire.h"

#include "engine/SignalDispatcher.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace enginetest;
using wire::Body;

// Our user id in the login record. A repeater reply is handed on only when its message holds this
// id between bars, as in "at|4321|ok".
constexpr qint32 kOwnId = 4321;

// Every recorder writes into one journal, so a single list shows event, sound, voice-path and log
// reactions interleaved in the order they happened. The members are declared so that each is built
// before the dispatcher that receives it.
struct Fixture {
    Journal journal;
    Session session;
    RecordingEvents events{journal};
    RecordingSounds sounds{journal};
    RecordingVoice voice{journal};
    RecordingLog log{journal};
    EngineConfig config;
    SignalDispatcher dispatcher{session, events, sounds, voice, log, config};

    // Turns logging on and gives the session our id and the talker name Alice, which the floor log
    // lines of the cases end with.
    Fixture() {
        config.writeLog = true;
        LoginRecord record{};
        record.userId = kOwnId;
        session.setLoginRecord(record);
        session.setTalkerName(QStringLiteral("Alice"));
    }
    // Returns every journal line so far, not only this call's; tests that dispatch more than once
    // clear the journal before the call they check.
    QStringList dispatch(uint8_t command, const QByteArray& body) {
        dispatcher.dispatch(command, reinterpret_cast<const uint8_t*>(body.constData()),
                            uint32_t(body.size()));
        return journal.lines();
    }
};

// Field 1 is the type, 2 the message, 3 the name, 4 the longitude 113.5 and 5 the latitude 22.25.
QByteArray broadcastBody(int type, const char* message, const char* name) {
    return Body().varint(1, type).text(2, message).text(3, name).real(4, 113.5).real(5, 22.25);
}

// The log line expected for a broadcast: the body as hex after 0x, the type, both coordinates with
// six decimals (113.5 as 113.500000), the name and the message.
QString broadcastLog(const QByteArray& body, int type, const QString& name,
                     const QString& message) {
    return QStringLiteral("log ,PTT_PROTO_MEM_SEND_BC:BCInfo:0x") + body.toHex() +
           QStringLiteral(" uiBCType:%1,dLng:113.500000,dLat:22.250000,cName:%2,cMsg:%3")
               .arg(type)
               .arg(name, message);
}

// replaying is copied into the voice recorder before dispatch, for the floor case that must stop a
// replay first.
struct Case {
    const char* name;
    uint8_t command;
    QByteArray body;
    bool replaying;
    QStringList expected;
};

const QByteArray kGetMic = Body().varint(1, 1).varint(2, 2).text(4, "Bob");
const QByteArray kBc16 = broadcastBody(16, "fall", "Eve");
const QByteArray kBc17 = broadcastBody(17, "", "Eve");
// Type-21 replies for our id, for id 1234 and with nothing before the first bar, then the message
// addressed to us under unlisted type 22.
const QByteArray kBc21Mine = broadcastBody(21, "at|4321|ok", "Rpt");
const QByteArray kBc21Other = broadcastBody(21, "at|1234|ok", "Rpt");
const QByteArray kBc21Leading = broadcastBody(21, "|4321|ok", "Rpt");
const QByteArray kBc22Mine = broadcastBody(22, "at|4321|ok", "Rpt");

// A single 0x08 byte is the key of field 1 with no value, and this cut-short floor reply is
// treated like a refusal. A negative result gives an error sound and notice for a temp call and
// nothing for release, state, group or entry replies. Reply 0x8A and request code 0x01 give
// nothing. During a replay, playout is stopped before the flags are cleared.
std::vector<Case> cases() {
    return {
        {"FloorGranted",
         0x86,
         wire::result(0),
         false,
         {"sound once sound/sound_media_me_on.wav", "event 3", "batch reset", "capture start"}},
        {"FloorRefused",
         0x86,
         wire::result(-1),
         false,
         {"sound once sound/sound_media_error.wav", "floor refused"}},
        {"FloorAckCutShort",
         0x86,
         QByteArray("\x08", 1),
         false,
         {"sound once sound/sound_media_error.wav", "floor refused"}},
        {"ReleaseAck",
         0x87,
         wire::result(0),
         false,
         {"log ,PTT_PROTO_RELEA_MIC|PTT_PROTO_ACK_MASK:Alice", "capture stop", "event 4"}},
        {"ReleaseRefused", 0x87, wire::result(-1), false, {}},
        {"FloorTakenAway",
         0xC2,
         QByteArray(),
         false,
         {"1324", "log ,PTT_PROTO_LOST_MIC:Alice", "capture stop", "event 4", "1242"}},
        {"MemberGotFloor",
         0xC7,
         kGetMic,
         false,
         {"codec reset", "replay flags cleared", "event 1 Bob", "playout start"}},
        {"MemberGotFloorDuringReplay",
         0xC7,
         kGetMic,
         true,
         {"codec reset", "playout stop replay", "replay flags cleared", "event 1 Bob",
          "playout start"}},
        {"MemberGotFloorNameless",
         0xC7,
         Body().varint(1, 1).varint(2, 2),
         false,
         {"codec reset", "replay flags cleared", "event 1 ", "playout start"}},
        {"MemberLostFloor",
         0xC8,
         Body().varint(1, 1).varint(2, 2),
         false,
         {"playout stop live", "log ,PTT_PROTO_MEM_LOST_MIC:Alice", "event 2"}},
        {"TempCallAccepted",
         0x89,
         wire::result(0),
         false,
         {"sound once sound/sound_call_dial_incoming.wav", "event 9"}},
        {"TempCallRefused",
         0x89,
         wire::result(-3),
         false,
         {"sound once sound/sound_callerror.wav",
          QString("notice %1").arg(int(UserMessage::CallingFailed))}},
        {"TempCallState", 0xCA, wire::result(0), false, {"event 9"}},
        {"TempCallStateRefused", 0xCA, wire::result(-1), false, {}},
        {"TempCallArrived",
         0xCC,
         Body().text(1, "Carol"),
         false,
         {"sound once sound/sound_call_dial_incoming.wav", "codec reset", "event 12 Carol"}},
        {"TempCallArrivedNameless",
         0xCC,
         Body().text(1, ""),
         false,
         {"sound once sound/sound_call_dial_incoming.wav", "codec reset"}},
        {"SosAlarm",
         0xCD,
         Body().varint(1, 1).varint(2, 2).text(3, "Dan").real(4, 113.5).real(5, 22.25),
         false,
         {"event 13 Dan",
          "log ,PTT_PROTO_MEM_REPORT_ALM:dLng:113.500000,dLat:22.250000,cName:Dan"}},
        {"AlarmStopped",
         0xCE,
         QByteArray(),
         false,
         {"log ,PTT_PROTO_MEM_STOP_ALM:", "alarm stopped"}},
        {"ManDown", 0xCF, kBc16, false, {"event 14 Eve", broadcastLog(kBc16, 16, "Eve", "fall")}},
        {"ManDownOver", 0xCF, kBc17, false, {"event 15 ", broadcastLog(kBc17, 17, "Eve", "")}},
        {"RepeaterReplyForUs",
         0xCF,
         kBc21Mine,
         false,
         {"event 15 at|4321|ok", broadcastLog(kBc21Mine, 21, "Rpt", "at|4321|ok")}},
        {"RepeaterReplyForOther",
         0xCF,
         kBc21Other,
         false,
         {broadcastLog(kBc21Other, 21, "Rpt", "at|1234|ok")}},
        {"RepeaterReplyLeadingBar",
         0xCF,
         kBc21Leading,
         false,
         {broadcastLog(kBc21Leading, 21, "Rpt", "|4321|ok")}},
        {"BroadcastOfUnlistedType",
         0xCF,
         kBc22Mine,
         false,
         {broadcastLog(kBc22Mine, 22, "Rpt", "at|4321|ok")}},
        {"EnterGroup", 0x84, wire::enterAck(0, 7), false, {"event 8 7"}},
        {"EnterGroupRefused", 0x84, wire::enterAck(-1, 7), false, {}},
        {"LoginAccepted", 0x81, wire::loginAck(0, 99, "Zed", 3), false, {"event 10 Zed"}},
        {"LoginRefused", 0x81, wire::loginAck(-1, 99, "Zed", 3), false, {"event 11"}},
        {"GroupList", 0x82, wire::groupAck(0, {{1, "One"}, {2, "Two"}}), false, {"event 5 2"}},
        {"GroupListRefused", 0x82, wire::groupAck(-1, {{1, "One"}}), false, {}},
        {"UnlistedReply", 0x8A, wire::result(0), false, {}},
        {"OwnRequestCode", 0x01, wire::result(0), false, {}},
    };
}

class Dispatch : public testing::TestWithParam<Case> {};

// A fresh fixture per case, so no journal line or session state carries over.
TEST_P(Dispatch, ProducesItsReactionsInOrder) {
    Fixture f;
    f.voice.replaying = GetParam().replaying;
    EXPECT_EQ(f.dispatch(GetParam().command, GetParam().body), GetParam().expected);
}

// Test names are the case names, which gtest requires to be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, Dispatch, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every repeater reply addressed to us is handed on; the commands and other
// types around them are only logged.
TEST(DispatchBroadcasts, OnlyRepeaterRepliesAreHandedOn) {
    // Of types 18 to 28, only the odd ones from 21 to 27 are handed on. Every row's message is
    // addressed to our id, and the handed-on event comes before the log line.
    const struct {
        int type;
        bool handedOn;
    } table[] = {{18, false}, {19, false}, {20, false}, {21, true}, {22, false}, {23, true},
                 {24, false}, {25, true},  {26, false}, {27, true}, {28, false}};
    for (const auto& row : table) {
        Fixture f;
        const QByteArray body = broadcastBody(row.type, "Rpt|4321|ok", "Rpt");
        QStringList expected{broadcastLog(body, row.type, "Rpt", "Rpt|4321|ok")};
        if (row.handedOn) {
            expected.prepend("event 15 Rpt|4321|ok");
        }
        EXPECT_EQ(f.dispatch(0xCF, body), expected) << "type " << row.type;
    }
}

// The alarm and the broadcast are kept in the session snapshot and also handed to the events
// recorder.
TEST(DispatchRecords, AlarmAndBroadcastRecordsAreKeptAndHandedOutAsCopies) {
    Fixture f;
    f.dispatch(0xCD, Body().varint(1, 1).varint(2, 2).text(3, "Dan").real(4, 113.5).real(5, 22.25));
    f.dispatch(0xCF, kBc16);
    const SessionSnapshot s = f.session.snapshot();
    EXPECT_EQ(s.lastAlarm.name, "Dan");
    EXPECT_DOUBLE_EQ(s.lastAlarm.longitude, 113.5);
    EXPECT_DOUBLE_EQ(s.lastAlarm.latitude, 22.25);
    EXPECT_EQ(f.events.alarm.name, "Dan");
    EXPECT_EQ(s.lastBroadcast.type, 16u);
    EXPECT_EQ(s.lastBroadcast.message, "fall");
    EXPECT_EQ(f.events.broadcast.name, "Eve");
}

// After Bob takes the floor, the member-lost log line names Bob instead of the session's Alice;
// clearing the journal leaves only the second dispatch's lines.
TEST(DispatchRecords, MemberGotFloorNamesTheTalkerInLaterLogLines) {
    Fixture f;
    f.dispatch(0xC7, kGetMic);
    f.journal.clear();
    EXPECT_EQ(f.dispatch(0xC8, Body().varint(1, 1).varint(2, 2)),
              QStringList({"playout stop live", "log ,PTT_PROTO_MEM_LOST_MIC:Bob", "event 2"}));
}

// The server ends no burst of a group the console has left: entering another
// group ends it, entering the same one again does not, and a burst already
// ended is not ended twice.
TEST(DispatchRecords, EnteringAnotherGroupEndsTheBurstOfTheGroupLeft) {
    const struct {
        const char* name;
        bool ended; // the member's 0xC8 came before the group change
        int32_t group;
        QStringList expected;
    } cases[] = {
        {"another group",
         false,
         8,
         {"playout stop live", "log ,Group left during a burst:Bob", "event 2", "event 8 8"}},
        {"the same group", false, 7, {"event 8 7"}},
        {"burst already ended", true, 8, {"event 8 8"}},
        {"burst of a connection lost, then a new login", false, 8, {"event 8 8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Every case starts in group 7 with Bob holding the floor there. Only a change to group 8
        // while his burst is open stops playout and logs the group left, and it does so before the
        // group event.
        f.dispatch(0x84, wire::enterAck(0, 7));
        f.dispatch(0xC7, kGetMic);
        if (c.ended) {
            f.dispatch(0xC8, Body().varint(1, 1).varint(2, 2));
        }
        // The login case is picked by its name: a login reply between the floor grant and the
        // group change leaves no burst to end.
        if (std::string_view(c.name).find("login") != std::string_view::npos) {
            f.dispatch(0x81, wire::loginAck(0, 99, "Zed", 3));
        }
        f.journal.clear();
        EXPECT_EQ(f.dispatch(0x84, wire::enterAck(0, c.group)), c.expected);
    }
}

TEST(DispatchRecords, ListsArriveAsCopies) {
    Fixture f;
    // The group list keeps each id and its UTF-8 name.
    f.dispatch(0x82, wire::groupAck(0, {{11, "Ops"}, {12, "调度"}}));
    ASSERT_EQ(f.events.groups.size(), 2);
    EXPECT_EQ(f.events.groups[1].groupId, 12);
    EXPECT_EQ(f.events.groups[1].name, QStringLiteral("调度"));

    // Group 11 lists ids 501 and 502 but gives details only for 501, so 501 is present with status
    // 1 and name Ann, while 502 is not present.
    const QByteArray members =
        Body().varint(1, 0).message(2, Body().varint(1, 11).varint(2, 501).varint(3, 502).message(
                                           4, Body().varint(1, 501).text(2, "Ann").varint(3, 1)));
    f.dispatch(0x83, members);
    ASSERT_EQ(f.events.users.size(), 2);
    EXPECT_EQ(f.events.users[0].userId, 501);
    EXPECT_TRUE(f.events.users[0].present);
    EXPECT_EQ(f.events.users[0].status, 1);
    EXPECT_EQ(f.events.users[0].name, "Ann");
    EXPECT_FALSE(f.events.users[1].present);

    const QByteArray points = Body().varint(1, 0).message(
        2, Body().varint(1, 501).text(2, "22.5").text(3, "113.9").text(4, "2024-01-02 03:04:05"));
    f.dispatch(0xB0, points);
    ASSERT_EQ(f.events.points.size(), 1);
    // The position texts are kept as sent, with field 3 arriving as coordText2.
    EXPECT_EQ(f.events.points[0].coordText2, "113.9");
    EXPECT_EQ(f.events.points[0].timeText, "2024-01-02 03:04:05");
}

TEST(DispatchRecords, NoLogLinesWhenLoggingIsOff) {
    Fixture f;
    // writeLog is switched off after the fixture is built and the log line disappears, so the
    // dispatcher reads the setting when it dispatches.
    f.config.writeLog = false;
    EXPECT_EQ(f.dispatch(0xCE, QByteArray()), QStringList({"alarm stopped"}));
}

} // namespace
