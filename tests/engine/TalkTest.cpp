// Talk control: the request rules and the push-to-talk semantics.
#include "engine/TalkController.h"
#include "engine/TalkRules.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

using namespace vantrel;

// One row: the member list, the requested count, and the expected members, or nullopt when the
// request is rejected.
struct TempCallCase {
    const char* name;
    QList<quint32> list;
    int count;
    std::optional<QList<quint32>> expected;
};

class TempCallCount : public testing::TestWithParam<TempCallCase> {};

TEST_P(TempCallCount, NamesTheRightMembersOrNothing) {
    EXPECT_EQ(tempCallMembers(GetParam().list, GetParam().count), GetParam().expected);
}

// Count 0 gives {0} whatever the list holds. Count 1 gives the first id. A count equal to the list
// size gives the whole list. Any other count is rejected: 3 of four ids, 3 of two, -1, or 1 of an
// empty list.
INSTANTIATE_TEST_SUITE_P(
    Rules, TempCallCount,
    testing::Values(TempCallCase{"ZeroLeavesTheTemporaryGroup", {5, 6}, 0, QList<quint32>{0}},
                    TempCallCase{"ZeroWithEmptyList", {}, 0, QList<quint32>{0}},
                    TempCallCase{"OneTakesTheFirst", {5, 6, 7}, 1, QList<quint32>{5}},
                    TempCallCase{"OneOfAnEmptyList", {}, 1, std::nullopt},
                    TempCallCase{"CountBelowListSize", {5, 6, 7, 8}, 3, std::nullopt},
                    TempCallCase{"CountAboveListSize", {5, 6}, 3, std::nullopt},
                    TempCallCase{
                        "CountEqualsListSize", {5, 6, 7, 8}, 4, QList<quint32>{5, 6, 7, 8}},
                    TempCallCase{"Negative", {5}, -1, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// At 19 characters, kStamp + ";" + kStamp is 39 characters long with the semicolon at index 19.
const QString kStamp = QStringLiteral("2024-01-02 03:04:05"); // 19 characters

// The defaults let rows that expect no request give only the first five fields.
struct LocationCase {
    const char* name;
    QList<quint32> list;
    int count;
    QString range;
    bool sent;
    bool withRange = false;
    QString start = {};
    QString end = {};
};

class LocationRange : public testing::TestWithParam<LocationCase> {};

// When a request is produced, its ids always equal the input list.
TEST_P(LocationRange, SendsCurrentOrHistoryOrNothing) {
    const LocationCase& c = GetParam();
    const auto request = locationRequest(c.list, c.count, c.range);
    ASSERT_EQ(request.has_value(), c.sent);
    if (!request) {
        return;
    }
    EXPECT_EQ(request->ids, c.list);
    EXPECT_EQ(request->withTimeRange, c.withRange);
    EXPECT_EQ(request->startTime, c.start);
    EXPECT_EQ(request->endTime, c.end);
}

// A range shorter than 39 characters, empty or 38 'x', asks for current positions. A range of 39
// or more characters with ';' at index 19 asks for history: start is the first 19 characters and
// end is everything after the semicolon, so ".123" stays in end. A semicolon at 18, at 0, or
// missing rejects the range. A count other than the list size rejects the request, and so does an
// empty list.
INSTANTIATE_TEST_SUITE_P(
    Rules, LocationRange,
    testing::Values(
        LocationCase{"EmptyRangeAsksCurrent", {1, 2}, 2, "", true, false, "", ""},
        LocationCase{
            "ThirtyEightCharactersAsksCurrent", {1}, 1, QString(38, 'x'), true, false, "", ""},
        LocationCase{"ThirtyNineWithSemicolonAt19",
                     {1},
                     1,
                     kStamp + ";" + kStamp,
                     true,
                     true,
                     kStamp,
                     kStamp},
        LocationCase{
            "ThirtyNineWithSemicolonAt18", {1}, 1, kStamp.left(18) + ";" + kStamp + "x", false},
        LocationCase{"LongerEndPart",
                     {1},
                     1,
                     kStamp + ";" + kStamp + ".123",
                     true,
                     true,
                     kStamp,
                     kStamp + ".123"},
        LocationCase{"NoSemicolon", {1}, 1, QString(39, 'x'), false},
        LocationCase{"SemicolonFirst", {1}, 1, ";" + kStamp + kStamp, false},
        LocationCase{"CountNotListSize", {1, 2}, 1, "", false},
        LocationCase{"NoMembers", {}, 0, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct BarCase {
    const char* name;
    const char* message;
    bool forUs;
};

class BroadcastBars : public testing::TestWithParam<BarCase> {};

// 4321 stands in as the receiver's own id in every row.
TEST_P(BroadcastBars, SecondFieldMustBeOwnId) {
    EXPECT_EQ(broadcastAddressedTo(QString::fromUtf8(GetParam().message), 4321), GetParam().forUs);
}

// The second '|'-separated field must equal the id exactly, so "43210" fails, and two fields are
// enough. An empty first field, an empty second field, or no bar at all each reject.
INSTANTIATE_TEST_SUITE_P(Rules, BroadcastBars,
                         testing::Values(BarCase{"ThreeFields", "at|4321|ok", true},
                                         BarCase{"TwoFields", "at|4321", true},
                                         BarCase{"OtherId", "at|1234|ok", false},
                                         BarCase{"IdPrefix", "at|43210|ok", false},
                                         BarCase{"LeadingBar", "|4321|ok", false},
                                         BarCase{"EmptySecondField", "at||4321", false},
                                         BarCase{"NoBar", "4321", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Records what talk control asks of the engine.
class FakeEngine final : public EngineRequests {
public:
    // Set by a test to make isDisconnected report a lost connection.
    bool disconnected = false;
    QStringList calls;

    bool isDisconnected() const override { return disconnected; }
    void requestFloor() override { calls << "request"; }
    void releaseFloor() override { calls << "release"; }
    void queryGroups() override { calls << "groups"; }
    void queryMembers(quint32 id) override { calls << QString("members %1").arg(id); }
    void enterGroup(quint32 id) override { calls << QString("enter %1").arg(id); }
    // Records only how many ids were sent, not which.
    void sendTempCall(const QList<quint32>& ids) override {
        calls << QString("tempcall %1").arg(ids.size());
    }
    void sendLocationRequest(const LocationRequest& r) override {
        // withTimeRange is printed as 1 or 0, so "location 1 1" means one id with a time range.
        calls << QString("location %1 %2").arg(r.ids.size()).arg(r.withTimeRange);
    }
    void sendBroadcast(const BroadcastInfo& b) override { calls << "broadcast " + b.message; }
};

// Collects the controller's display signals in shown, in the order they are emitted.
struct Talk {
    FakeEngine engine;
    TalkController talk{engine};
    QStringList shown;
    Talk() {
        QObject::connect(&talk, &TalkController::talkDisplayReset, [this] { shown << "reset"; });
        QObject::connect(&talk, &TalkController::buttonReleasedLook,
                         [this] { shown << "button up"; });
        QObject::connect(&talk, &TalkController::notice,
                         [this](UserMessage m) { shown << QString("notice %1").arg(int(m)); });
    }
};

// Five presses from key repeat give one request and three releases give one release. Shown holds
// only "reset", with no "button up".
TEST(PushToTalk, KeyRepeatSendsOneRequestAndOneRelease) {
    Talk t;
    for (int i = 0; i < 5; ++i) {
        t.talk.keyPressed();
    }
    for (int i = 0; i < 3; ++i) {
        t.talk.keyReleased();
    }
    EXPECT_EQ(t.engine.calls, QStringList({"request", "release"}));
    EXPECT_EQ(t.shown, QStringList({"reset"})); // the key leaves the button's look alone
}

// A release with no press before it is ignored. After a press, a release with the pointer outside
// still releases the floor, emits "button up" then "reset", and leaves the button not down.
TEST(PushToTalk, ButtonReleaseCountsOutsideOnlyAfterAPress) {
    Talk t;
    t.talk.buttonReleased(false); // never pressed, pointer outside: nothing
    EXPECT_TRUE(t.engine.calls.isEmpty());
    t.talk.buttonPressed();
    t.talk.buttonReleased(false); // dragged out while held
    EXPECT_EQ(t.engine.calls, QStringList({"request", "release"}));
    EXPECT_EQ(t.shown, QStringList({"button up", "reset"}));
    EXPECT_FALSE(t.talk.buttonDown());
}

// While disconnected, the key and the button each emit a NetworkDisconnected notice, and neither
// reaches the engine.
TEST(PushToTalk, RefusedWhileDisconnected) {
    Talk t;
    t.engine.disconnected = true;
    t.talk.keyPressed();
    t.talk.buttonPressed();
    EXPECT_TRUE(t.engine.calls.isEmpty());
    const QString refusal = QString("notice %1").arg(int(UserMessage::NetworkDisconnected));
    EXPECT_EQ(t.shown, QStringList({refusal, refusal}));
}

// After a key press, losing the floor both ways sends two releases and ends with a
// MicrophoneMissing notice.
TEST(PushToTalk, FloorTakenAwayReleasesTwice) {
    Talk t;
    t.talk.keyPressed();
    t.talk.onFloorTakenAway();
    t.talk.onFloorLost();
    EXPECT_EQ(t.engine.calls, QStringList({"request", "release", "release"}));
    EXPECT_EQ(t.shown,
              QStringList({"button up", "reset", "reset",
                           QString("notice %1").arg(int(UserMessage::MicrophoneMissing))}));
    // The held flag is cleared, so the next key press asks again.
    t.talk.keyPressed();
    EXPECT_EQ(t.engine.calls.last(), "request");
}

// Rejected calls return false and reach no engine call; only the two valid ones are recorded.
TEST(TalkRequests, OnlyWellFormedRequestsReachTheEngine) {
    Talk t;
    EXPECT_FALSE(t.talk.temporaryCall({1, 2, 3, 4}, 3));
    EXPECT_TRUE(t.talk.temporaryCall({1, 2, 3, 4}, 4));
    EXPECT_FALSE(t.talk.requestLocation({1}, 1, kStamp.left(18) + ";" + kStamp + "x"));
    EXPECT_TRUE(t.talk.requestLocation({1}, 1, kStamp + ";" + kStamp));
    EXPECT_EQ(t.engine.calls, QStringList({"tempcall 4", "location 1 1"}));
}

} // namespace
