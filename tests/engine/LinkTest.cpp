// The engine against a scripted server on loopback: login exchange, connection
// lifecycle, floor control end to end, reassembly over a real socket, and
// complete, unmixed sends.
#include "Recorder.h"
#include "ScriptedPeer.h"

#include "engine/CPocMainThread.h"
#include "engine/TalkController.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace enginetest;
using Answer = ScriptedPeer::Answer;

// The fixture runs a real engine against ScriptedPeer on loopback. services records calls to
// sounds, voice and log, and events records the engine's signals. services and events are declared
// before the recorders that take them by reference, so they are built first.
class Link : public testing::Test {
protected:
    Journal services;
    RecordingSounds sounds{services};
    RecordingVoice voice{services};
    RecordingLog log{services};
    Journal events; // the engine's signals, as they reach this thread
    RecordingEvents recorder{events};
    ScriptedPeer peer;
    EngineConfig config;
    EngineTimings timings;
    std::unique_ptr<CPocMainThread> engine;
    QObject context;

    // Timeouts and pauses are kept short so tests finish quickly. firstGroupRefresh of one hour
    // keeps the scheduled refresh out of every test, and a refresh interval of 0 leaves the
    // periodic refresh off unless a test sets it.
    Link() {
        config.serverAddress = QStringLiteral("127.0.0.1");
        config.account = QStringLiteral("disp01");
        config.password = QStringLiteral("secret");
        config.signallingPort = peer.port();
        config.loginInterval_ms = 100;
        config.writeLog = true;
        config.refreshGroupInterval_s = 0;
        timings.loginStepTimeout = std::chrono::milliseconds(1000);
        timings.reconnectPause = std::chrono::milliseconds(300);
        timings.firstGroupRefresh = std::chrono::hours(1);
        timings.keepalive = std::chrono::milliseconds(100);
    }
    // Resetting in the destructor body ends the engine before any member is destroyed, including
    // context and the recorders its connections call into.
    ~Link() override { engine.reset(); }

    void create() {
        // timings and config are read here, so a test must change them before calling create() or
        // loginOk().
        engine = std::make_unique<CPocMainThread>(config, EngineServices{&sounds, &voice, &log},
                                                  timings);
        CPocMainThread* e = engine.get();
        RecordingEvents* r = &recorder;
        auto* c = &context;
        using E = CPocMainThread;
        // Every connection uses context as its receiver, so each lambda runs on the test thread.
        // All of them are made before start(), so no early signal is missed.
        QObject::connect(e, &E::memberGotFloor, c, [r](const QString& n) { r->memberGotFloor(n); });
        QObject::connect(e, &E::memberReleasedFloor, c, [r] { r->memberReleasedFloor(); });
        QObject::connect(e, &E::floorGranted, c, [r] { r->floorGranted(); });
        QObject::connect(e, &E::floorEnded, c, [r] { r->floorEnded(); });
        QObject::connect(e, &E::groupListReceived, c,
                         [r](const auto& g) { r->groupListReceived(g); });
        QObject::connect(e, &E::groupEntered, c, [r](quint32 id) { r->groupEntered(id); });
        QObject::connect(e, &E::loginAccepted, c, [r](const QString& n) { r->loginAccepted(n); });
        QObject::connect(e, &E::loginRefused, c, [r] { r->loginRefused(); });
        QObject::connect(e, &E::tempCallArrived, c,
                         [r](const QString& n) { r->tempCallArrived(n); });
        QObject::connect(e, &E::sosAlarm, c, [r](const AlarmInfo& a) { r->sosAlarm(a); });
        QObject::connect(e, &E::manDownAlarm, c,
                         [r](const BroadcastInfo& b) { r->manDownAlarm(b); });
        QObject::connect(e, &E::floorTakenAway, c, [r] { r->floorTakenAway(); });
        QObject::connect(e, &E::floorLost, c, [r] { r->floorLost(); });
        QObject::connect(e, &E::notice, c, [r](UserMessage m) { r->notice(m); });
        QObject::connect(e, &E::loginStepChanged, c, [r](LoginStep s) { r->loginStepChanged(s); });
        QObject::connect(e, &E::loginFinished, c, [r](UserMessage m) { r->loginFinished(m); });
        QObject::connect(e, &E::connectionLost, c, [r] { r->connectionLost(); });
        QObject::connect(e, &E::reconnected, c, [r] { r->reconnected(); });
        QObject::connect(e, &E::wentOffline, c, [r] { r->wentOffline(); });
        // Starting the engine does not log in; login() or startLogin() must follow.
        engine->start();
    }

    // Builds the line the recorder writes when a login ends; UserMessage::None marks success.
    static QString finished(UserMessage m) { return QString("finished %1").arg(int(m)); }

    // Runs one login attempt and waits for its end.
    QString login() {
        // Counting the earlier "finished" lines keeps the end of a previous attempt from
        // satisfying this wait.
        const int before = int(events.lines().filter("finished").size());
        engine->startLogin();
        waitFor([&] { return events.lines().filter("finished").size() > before; }, 8000);
        const QStringList done = events.lines().filter("finished");
        // "no end" marks an attempt that did not finish within 8 s, so the comparison fails with a
        // readable value.
        return done.size() > before ? done.last() : QString("no end");
    }

    // The journals are cleared so each test sees only its own lines. The ASSERT inside a void
    // helper only returns from the helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void loginOk() {
        create();
        ASSERT_EQ(login(), finished(UserMessage::None));
        events.clear();
        services.clear();
    }
};

TEST_F(Link, LoginConnectsLogsInFetchesGroupsAndEntersTheDefaultGroup) {
    create();
    ASSERT_EQ(login(), finished(UserMessage::None));
    // Fixes the order of login progress: steps 1 to 5, with each answer's event recorded between
    // the step that waits for it and the next step.
    EXPECT_EQ(events.lines(), QStringList({"step 1", "step 2", "step 3", "event 5 1", "step 4",
                                           "event 8 7", "step 5", "finished 0"}));
    // Exactly three requests, one per login stage, with no resends when every answer arrives.
    EXPECT_EQ(peer.commands(), std::vector<uint8_t>({0x01, 0x02, 0x04}));
    const QByteArray loginBody = peer.received()[0].body;
    // Fields 1 and 2 of the login body carry the account and password from config.
    EXPECT_EQ(wire::text(loginBody, 1), "disp01");
    EXPECT_EQ(wire::text(loginBody, 2), "secret");

    const SessionSnapshot s = engine->session();
    EXPECT_EQ(s.userId, 100);
    EXPECT_EQ(s.userName, "Disp");
    EXPECT_EQ(s.currentGroupId, 7u);
    EXPECT_FALSE(engine->isDisconnected());
    // Keepalive ticks run every 100 ms after login, so two of them show the timer was started.
    EXPECT_TRUE(waitFor([&] { return voice.ticks.load() >= 2; })) << "keepalive ticks";
}

struct LoginFailure {
    const char* name;
    std::map<uint8_t, Answer> answers;
    UserMessage reason;
    // A count of 3 is the first send plus two resends.
    uint8_t resent; // the request of the failing step, sent once and resent twice
};

class LoginFailures : public Link, public testing::WithParamInterface<LoginFailure> {};

TEST_P(LoginFailures, ResendTwiceThenFailAfterTheStepTimeOut) {
    peer.answers = GetParam().answers;
    create();
    EXPECT_EQ(login(), finished(GetParam().reason));
    EXPECT_EQ(peer.count(GetParam().resent), 3);
    // A failed login must also close its socket, not only report the failure.
    EXPECT_TRUE(waitFor([&] { return peer.openConnections() == 0; })) << "socket left open";
}

// A silent login and a refused login give the same reason. A failure at a later stage gives that
// stage's own reason, and only that stage's request is resent.
INSTANTIATE_TEST_SUITE_P(
    Steps, LoginFailures,
    testing::Values(
        LoginFailure{
            "LoginSilent", {{0x01, Answer::Silent}}, UserMessage::AccountOrPasswordWrong, 0x01},
        LoginFailure{
            "LoginRefused", {{0x01, Answer::Refuse}}, UserMessage::AccountOrPasswordWrong, 0x01},
        LoginFailure{"GroupsSilent",
                     {{0x01, Answer::Accept}, {0x02, Answer::Silent}},
                     UserMessage::GroupInfoUnavailable,
                     0x02},
        LoginFailure{"EnterGroupRefused",
                     {{0x01, Answer::Accept}, {0x02, Answer::Accept}, {0x04, Answer::Refuse}},
                     UserMessage::CannotEnterGroup,
                     0x04}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Link, LoginFailsWhenTheServerDoesNotAccept) {
    // With nothing listening the connection itself fails, before any request is sent.
    peer.stopListening();
    create();
    EXPECT_EQ(login(), finished(UserMessage::ServerUnreachable));
}

// Each case is checked before any socket opens. Empty fields, names such as localhost, addresses
// with three or five parts, and the long account and password shown are all refused.
TEST_F(Link, LoginRefusesMissingOrOverlongFieldsBeforeConnecting) {
    struct Fields {
        QString address, account, password;
        UserMessage reason;
    };
    const std::vector<Fields> cases = {
        {"", "disp01", "secret", UserMessage::IpAddressEmpty},
        {"127.0.1", "disp01", "secret", UserMessage::IpAddressInvalid},
        {"localhost", "disp01", "secret", UserMessage::IpAddressInvalid},
        {"127.0.0.1.1", "disp01", "secret", UserMessage::IpAddressInvalid},
        {"127.0.0.1", "", "secret", UserMessage::AccountOrPasswordInvalid},
        {"127.0.0.1", "disp01", "", UserMessage::AccountOrPasswordInvalid},
        {"127.0.0.1", QString(20, 'a'), "secret", UserMessage::AccountOrPasswordInvalid},
        {"127.0.0.1", "disp01", QString(50, 'p'), UserMessage::AccountOrPasswordInvalid},
    };
    create();
    for (const Fields& f : cases) {
        EngineConfig c = config;
        c.serverAddress = f.address;
        c.account = f.account;
        c.password = f.password;
        const int before = int(events.lines().filter("finished").size());
        engine->startLogin(c);
        ASSERT_TRUE(waitFor([&] { return events.lines().filter("finished").size() > before; }));
        EXPECT_EQ(events.lines().filter("finished").last(), finished(f.reason))
            << f.address.toStdString() << " " << f.account.toStdString();
    }
    // No case reached the peer, which shows the checks run before connecting.
    EXPECT_EQ(peer.connectionCount(), 0);
}

TEST_F(Link, RetryCounterCarriesOverIntoTheNextAttempt) {
    peer.answers[0x01] = Answer::Silent;
    create();
    ASSERT_EQ(login(), finished(UserMessage::AccountOrPasswordWrong));
    EXPECT_EQ(peer.count(0x01), 3);
    // The counter still stands at 3 or more: this attempt gets no resends.
    ASSERT_EQ(login(), finished(UserMessage::AccountOrPasswordWrong));
    // Only the single first send is added, with no resends.
    EXPECT_EQ(peer.count(0x01), 4);
    // A success resets it.
    peer.answers[0x01] = Answer::Accept;
    ASSERT_EQ(login(), finished(UserMessage::None));
    // One send: this attempt also started with the counter still raised.
    EXPECT_EQ(peer.count(0x01), 5);
}

// A period chosen in the settings takes effect at once, not at the next login;
// 0 stops the refresh.
TEST_F(Link, ANewGroupRefreshPeriodRearmsTheTimerAtOnce) {
    // Starting at an hour means the refreshes below can only come from the new one-second period
    // taking effect at once.
    config.refreshGroupInterval_s = 3600;
    loginOk();
    const int afterLogin = peer.count(0x02);
    engine->setRefreshGroupInterval(1);
    // Two refreshes within 3.5 s at a one-second period; waiting for an hour would fail this.
    EXPECT_TRUE(waitFor([&] { return peer.count(0x02) >= afterLogin + 2; }, 3500))
        << "refreshes: " << peer.count(0x02) - afterLogin;

    engine->setRefreshGroupInterval(0);
    settle(200); // a refresh already on the wire may still arrive
    const int stopped = peer.count(0x02);
    settle(1500);
    EXPECT_EQ(peer.count(0x02), stopped);
}

TEST_F(Link, ReconnectsAndLogsInAgainWhenTheServerComesBack) {
    ASSERT_NO_FATAL_FAILURE(loginOk());
    // The port is kept because config points at it, and the engine can only reconnect to the same
    // port.
    const quint16 port = peer.port();
    peer.stopListening();
    peer.dropConnections();
    ASSERT_TRUE(waitFor([&] { return events.count("connection lost") == 1; }));
    EXPECT_TRUE(engine->isDisconnected());
    settle(700); // a few failed attempts while the server is away
    ASSERT_TRUE(peer.listen(port));
    // The wait ends on the new login's event, after which the engine is online again.
    ASSERT_TRUE(waitFor([&] { return events.count("event 10 Disp") == 1; }));
    EXPECT_EQ(events.lines(), QStringList({"connection lost", "reconnected", "event 10 Disp"}));
    EXPECT_EQ(services.lines().filter("log ,"),
              QStringList({"log ,DisConnect to Server!!!", "log ,SucceedConnect to Server!!!"}));
    EXPECT_FALSE(engine->isDisconnected());
    // On the newest connection the login is sent exactly once.
    EXPECT_EQ(peer.count(0x01, peer.connectionCount() - 1), 1);
}

// A server may push alarms and notices in the same write as any answer of the
// login exchange. None is lost or doubled, and a client that subscribes late
// (holdEvents until its window connects) gets them all, in order, on release.
TEST_F(Link, EventsPushedWithTheLoginAnswersReachALateSubscriberInOrder) {
    // Four pushed frames whose events must show up in the order they were sent, next to the login
    // answer they ride with.
    const QByteArray pushed =
        wire::frame(0xCD, wire::Body().varint(1, 1).varint(2, 2).text(3, "Dan").real(4, 113.5).real(
                              5, 22.25)) +
        wire::frame(
            0xCF, wire::Body().varint(1, 16).text(2, "fall").text(3, "Eve").real(4, 1).real(5, 2)) +
        wire::frame(0xC7, wire::Body().varint(1, 1).varint(2, 2).text(4, "Bob")) +
        wire::frame(0xCC, wire::Body().text(1, "Carol"));
    const QStringList alarms = {"event 13 Dan", "event 14 Eve", "event 1 Bob", "event 12 Carol"};
    const struct {
        uint8_t request;
        QByteArray answer;
        // Each case attaches the pushed frames to a different login answer. The expected order
        // places the four alarms right after that answer's own event, or before all events when
        // riding with the first answer.
        QStringList delivered; // after the release, login progress aside
    } cases[] = {
        {0x01, wire::frame(0x81, wire::loginAck(0, 100, "Disp", 7)),
         alarms + QStringList{"event 5 1", "event 8 7"}},
        {0x02, wire::frame(0x82, wire::groupAck(0, {{7, "Ops"}})),
         QStringList{"event 5 1"} + alarms + QStringList{"event 8 7"}},
        {0x04, wire::frame(0x84, wire::enterAck(0, 7)),
         QStringList{"event 5 1", "event 8 7"} + alarms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.request));
        // Each case starts from a new engine and a clean journal, so nothing carries over from the
        // previous case.
        peer.dropConnections();
        engine.reset();
        events.clear();
        peer.answers[0x01] = peer.answers[0x02] = peer.answers[0x04] = Answer::Accept;
        // The peer stays silent on this request because onFrame below sends its answer by hand,
        // together with the pushed frames.
        peer.answers[c.request] = Answer::Silent;
        peer.onFrame = [&](const ScriptedPeer::Received& r) {
            if (r.command == c.request) {
                peer.send(c.answer + pushed); // one write
            }
        };
        create();
        engine->holdEvents();
        ASSERT_EQ(login(), finished(UserMessage::None));
        settle(300);
        // Matches only the event lines under test, leaving out login steps and other lines.
        const QRegularExpression shown("^event (1|5|8|12|13|14) ");
        EXPECT_TRUE(events.lines().filter(shown).isEmpty()) << "held until the release";
        engine->releaseEvents();
        // Six lines are the four alarms plus the two login events. The extra settle afterwards
        // would catch any line delivered twice.
        ASSERT_TRUE(waitFor([&] { return events.lines().filter(shown).size() >= 6; }))
            << events.lines().join(" | ").toStdString();
        settle(200);
        EXPECT_EQ(events.lines().filter(shown), c.delivered);
        peer.onFrame = nullptr;
    }
}

// A server that keeps the socket open but answers nothing is lost all the same;
// one that answers the console's probes, however idle, is not.
TEST_F(Link, ASilentServerIsALostServerAndAnIdleOneIsNot) {
    // Set before loginOk because create() reads timings.
    timings.silenceProbe = std::chrono::milliseconds(300);
    timings.answerDeadline = std::chrono::milliseconds(400);
    ASSERT_NO_FATAL_FAILURE(loginOk());

    // Idle but answering: several probe periods pass without a loss.
    settle(1500);
    EXPECT_EQ(events.count("connection lost"), 0);
    // Group requests on the first connection show the console probing a quiet server, and the
    // answers keep it online.
    EXPECT_GE(peer.count(0x02, 0), 3) << "the console asks when the server has been quiet";

    // Muted: the socket stays open, nothing comes back.
    for (auto& answer : peer.answers) {
        answer.second = Answer::Silent;
    }
    ASSERT_TRUE(waitFor([&] { return events.count("connection lost") == 1; }, 3000));
    EXPECT_EQ(services.lines().filter("log ,").filter("Server silent").size(), 1);
    EXPECT_TRUE(services.lines().contains("log ,DisConnect to Server!!!"));

    // It speaks again: the console reconnects and logs in as after a dropped socket.
    peer.answers = {{0x01, Answer::Accept},
                    {0x02, Answer::Accept},
                    {0x04, Answer::Accept},
                    {0x06, Answer::Accept}};
    ASSERT_TRUE(waitFor([&] { return events.count("event 10 Disp") == 1; }, 3000))
        << events.lines().join(" | ").toStdString();
    // While it was mute, each reconnection's unanswered login dropped it again.
    const QStringList link =
        events.lines().filter(QRegularExpression("^(connection lost|reconnected)$"));
    ASSERT_GE(link.size(), 2);
    for (int i = 0; i < link.size(); ++i) {
        EXPECT_EQ(link[i], i % 2 == 0 ? "connection lost" : "reconnected");
    }
    EXPECT_EQ(link.last(), "reconnected");
    EXPECT_FALSE(engine->isDisconnected());
    const int losses = events.count("connection lost");
    settle(1000);
    // Once answers flow again, a further second passes without a new loss.
    EXPECT_EQ(events.count("connection lost"), losses) << "answering again keeps it online";
}

// A reconnection whose login goes unanswered does not hang in between.
TEST_F(Link, AnUnansweredReloginDropsTheConnectionAndTriesAgain) {
    // A short answer deadline makes the unanswered login end quickly.
    timings.answerDeadline = std::chrono::milliseconds(400);
    ASSERT_NO_FATAL_FAILURE(loginOk());
    peer.answers[0x01] = Answer::Silent;
    peer.dropConnections();
    // Two losses are the dropped socket and then the first reconnection whose login went
    // unanswered. The third connection shows the engine tried again.
    ASSERT_TRUE(waitFor([&] { return events.count("connection lost") >= 2; }, 4000));
    EXPECT_GE(peer.connectionCount(), 3);
    peer.answers[0x01] = Answer::Accept;
    ASSERT_TRUE(waitFor([&] { return events.count("event 10 Disp") == 1; }, 4000));
}

TEST_F(Link, ReconnectionPausesBetweenFailedAttemptsAndEndsWithTheEngine) {
    // A one-second pause in 2.5 s allows roughly two or three attempts; the bounds leave room for
    // timing slack.
    timings.reconnectPause = std::chrono::milliseconds(1000);
    ASSERT_NO_FATAL_FAILURE(loginOk());
    const quint16 port = peer.port();
    peer.stopListening();
    peer.dropConnections();
    ASSERT_TRUE(waitFor([&] { return events.count("connection lost") == 1; }));
    const quint64 before = engine->linkStats().connectAttempts;
    settle(2500);
    const quint64 attempts = engine->linkStats().connectAttempts - before;
    EXPECT_GE(attempts, 2u);
    EXPECT_LE(attempts, 4u);

    // After stop() no attempt continues, so a server that listens again gets no new connection.
    engine->stop();
    const int connections = peer.connectionCount();
    ASSERT_TRUE(peer.listen(port));
    settle(1500);
    EXPECT_EQ(peer.connectionCount(), connections);
}

// However the engine ends, started or not and with requests queued, its thread
// and core end with it; requests after stop() are dropped.
TEST_F(Link, EveryWayToEndTheEngineEndsItsThread) {
    // None of these paths ever logs in. Requests queued before start() and sent after stop() must
    // not leave the thread running or open a connection.
    enum class End { DestroyUnstarted, StopUnstarted, StopTwice };
    const End ends[] = {End::DestroyUnstarted, End::StopUnstarted, End::StopTwice};
    for (End end : ends) {
        SCOPED_TRACE(int(end));
        engine = std::make_unique<CPocMainThread>(config, EngineServices{&sounds, &voice, &log},
                                                  timings);
        engine->queryGroups(); // waits for start()
        if (end == End::StopTwice) {
            engine->start();
        }
        if (end != End::DestroyUnstarted) {
            engine->stop();
        }
        if (end == End::StopTwice) {
            engine->stop();
        }
        engine->queryGroups();
        // start() after stop() must not bring the engine back.
        engine->start(); // no second life
        engine.reset();
    }
    EXPECT_EQ(peer.connectionCount(), 0);
}

TEST_F(Link, ReloginRefusedElevenTimesLeavesTheConsoleOffline) {
    ASSERT_NO_FATAL_FAILURE(loginOk());
    peer.answers[0x01] = Answer::Refuse;
    peer.dropConnections();
    ASSERT_TRUE(waitFor([&] { return events.count("offline") == 1; }));
    // The relogins all happen on the connection made after the drop.
    const int second = peer.connectionCount() - 1;
    // Eleven refused logins on that connection, each with its own event, and then the offline
    // notice as the last line.
    EXPECT_EQ(peer.count(0x01, second), 11);
    EXPECT_EQ(events.count("event 11"), 11);
    EXPECT_EQ(events.lines().last(), QString("notice %1").arg(int(UserMessage::ReloginFailed)));
    EXPECT_TRUE(waitFor([&] { return peer.openConnections() == 0; }));
    settle(1000);
    // Once offline, no new connection is made, and the console does not count itself as
    // disconnected.
    EXPECT_EQ(peer.connectionCount(), second + 1) << "no reconnection once offline";
    EXPECT_FALSE(engine->isDisconnected());
}

TEST_F(Link, FloorGrantTakeAwayAndRefusal) {
    ASSERT_NO_FATAL_FAILURE(loginOk());
    TalkController talk(*engine);
    // attach links the controller to the engine's signals, so the press below waits for the grant.
    talk.attach(*engine);

    talk.keyPressed();
    ASSERT_TRUE(waitFor([&] { return events.count("event 3") == 1; }));
    // Granting the floor plays a sound, resets the batch and starts capture, in that order.
    EXPECT_EQ(services.lines(), QStringList({"sound once sound/sound_media_me_on.wav",
                                             "batch reset", "capture start"}));

    events.clear();
    // The peer sends this frame unprompted. The test expects two floor releases to reach the peer,
    // and capture to stop once.
    peer.send(wire::frame(0xC2));
    ASSERT_TRUE(waitFor([&] { return peer.count(0x07) == 2; })) << "two floor releases";
    EXPECT_EQ(events.lines(), QStringList({"1324", "event 4", "1242"}));
    EXPECT_EQ(services.count("capture stop"), 1);

    peer.answers[0x06] = Answer::Refuse;
    services.clear();
    talk.keyPressed(); // the held flag was cleared when the floor was lost
    ASSERT_TRUE(waitFor([&] { return services.lines().size() == 1; }));
    EXPECT_EQ(services.lines(), QStringList({"sound once sound/sound_media_error.wav"}));
    // Two requests in total: one from the first press and one from this refused press.
    EXPECT_EQ(peer.count(0x06), 2);
}

TEST_F(Link, FramesArriveInTinyChunksOrJoinedInOne) {
    ASSERT_NO_FATAL_FAILURE(loginOk());
    // Sending byte by byte forces the engine to reassemble frames across many reads of a real
    // socket.
    peer.sendBytewise(wire::frame(0xC7, wire::Body().varint(1, 1).varint(2, 2).text(4, "Bob")) +
                      wire::frame(0xCC, wire::Body().text(1, "Carol")));
    ASSERT_TRUE(waitFor([&] { return events.count("event 12 Carol") == 1; }));
    // Three frames in a single write. The empty-body frame between them gives no event line, but
    // its log line below shows it was handled.
    peer.send(wire::frame(0xCD, wire::Body().varint(1, 1).varint(2, 2).text(3, "Dan")) +
              wire::frame(0xCE) + wire::frame(0xCC, wire::Body().text(1, "Fay")));
    ASSERT_TRUE(waitFor([&] { return events.count("event 12 Fay") == 1; }));
    EXPECT_EQ(events.lines(),
              QStringList({"event 1 Bob", "event 12 Carol", "event 13 Dan", "event 12 Fay"}));
    // The cancel between them was dispatched too.
    EXPECT_EQ(services.count("log ,PTT_PROTO_MEM_STOP_ALM:"), 1);
}

TEST_F(Link, ABrokenStreamDropsTheConnectionAndTheEngineReconnects) {
    ASSERT_NO_FATAL_FAILURE(loginOk());
    QByteArray bad;
    // A length of 3 is too short for any frame, so the stream breaks at once.
    wire::putBe32(bad, 3);
    bad.append("\xC7junk");
    peer.send(bad);
    ASSERT_TRUE(waitFor([&] { return events.count("event 10 Disp") == 1; }));
    EXPECT_EQ(events.lines(), QStringList({"connection lost", "reconnected", "event 10 Disp"}));
    EXPECT_EQ(services.lines().filter("Broken signalling stream").size(), 1);
    EXPECT_EQ(engine->linkStats().brokenStreams, 1u);
    // The second connection is the reconnection after the break.
    EXPECT_EQ(peer.connectionCount(), 2);
}

TEST_F(Link, SendsFromSeveralThreadsArriveWholeAndInOrderThroughAStalledSocket) {
    ASSERT_NO_FATAL_FAILURE(loginOk());
    // With the peer not reading, sends pile up in the engine well beyond what the socket can
    // buffer.
    peer.pauseReading(true);
    constexpr int kThreads = 3;
    constexpr int kFrames = 40;
    constexpr int kIds = 20000; // about 100 KB a frame: far more than the socket buffers
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([this, t] {
            for (int i = 0; i < kFrames; ++i) {
                QList<quint32> ids(kIds, quint32(1000 + t));
                // The first id tags the sending thread, the second numbers its frames from 1 and
                // the rest fill the body, so the peer can check both wholeness and order.
                ids[0] = quint32(t + 1);
                ids[1] = quint32(i + 1);
                engine->sendTempCall(ids);
            }
        });
    }
    for (auto& s : senders) {
        s.join();
    }
    settle(300);
    peer.pauseReading(false);
    ASSERT_TRUE(waitFor([&] { return peer.count(0x09) == kThreads * kFrames; }, 20000));
    EXPECT_EQ(peer.checksumFailures(), 0u);
    // No checksum failure and no broken stream: frames from different threads may interleave, but
    // no frame was split by another.
    EXPECT_FALSE(peer.anyBroken());
    std::vector<uint64_t> next(kThreads, 1);
    for (const auto& r : peer.received()) {
        if (r.command != 0x09) {
            continue;
        }
        const std::vector<uint64_t> ids = wire::varints(r.body, 1);
        ASSERT_EQ(ids.size(), size_t(kIds));
        const size_t t = size_t(ids[0] - 1);
        ASSERT_LT(t, size_t(kThreads));
        // Per thread, the sequence numbers must arrive in sending order.
        EXPECT_EQ(ids[1], next[t]++) << "thread " << t;
        EXPECT_EQ(ids[kIds - 1], 1000 + t);
    }
}

TEST_F(Link, RequestsCarryTheirArgumentsAndLogLines) {
    ASSERT_NO_FATAL_FAILURE(loginOk());
    TalkController talk(*engine);
    const QString stamp = QStringLiteral("2024-01-02 03:04:05");
    talk.sendBroadcast({20, QString(), QStringLiteral("1|100|at+csch?"), 113.5, 22.25});
    talk.enterGroup(9);
    ASSERT_TRUE(talk.temporaryCall({5, 6, 7}, 3));
    ASSERT_TRUE(talk.requestLocation({8}, 1, stamp + ";" + stamp));
    ASSERT_TRUE(waitFor([&] { return peer.count(0x30) == 1; }));

    const auto& got = peer.received();
    // Seven requests: the three from login, then the four below in the order they were made.
    ASSERT_EQ(got.size(), 7u); // login, groups, enter group, then the four requests
    EXPECT_EQ(got[3].command, 0x24);
    EXPECT_EQ(wire::varints(got[3].body, 1), std::vector<uint64_t>({20}));
    EXPECT_EQ(wire::text(got[3].body, 2), "1|100|at+csch?");
    EXPECT_EQ(got[4].command, 0x04);
    EXPECT_EQ(wire::varints(got[4].body, 1), std::vector<uint64_t>({9}));
    EXPECT_EQ(got[5].command, 0x09);
    EXPECT_EQ(wire::varints(got[5].body, 1), std::vector<uint64_t>({5, 6, 7}));
    EXPECT_EQ(got[6].command, 0x30);
    EXPECT_EQ(wire::varints(got[6].body, 1), std::vector<uint64_t>({8}));
    EXPECT_EQ(wire::varints(got[6].body, 2), std::vector<uint64_t>({1}));
    EXPECT_EQ(wire::text(got[6].body, 3), stamp.toUtf8());
    EXPECT_EQ(wire::text(got[6].body, 4), stamp.toUtf8());

    // Only the broadcast and the group change write a log line, and the broadcast line carries its
    // arguments, with the empty name left blank.
    EXPECT_EQ(services.lines().filter("log ,"),
              QStringList({"log ,SendBroadCastInfo:uiBCType:20,dLng:113.500000,dLat:22.250000,"
                           "cName:,cMsg:1|100|at+csch?",
                           "log , 切换群组..."}));
}

} // namespace
