// The simulator's video side: its scenario key, its control commands, what
// it does with hostile clients, and its echo of a voice call in life mode.
#include "PocsimProcess.h"
#include "Scenario.h"
#include "Server.h"
#include "VideoServer.h"

#include <gtest/gtest.h>

#include "WaitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>
#include <cmath>

using namespace vantrel;
using namespace vantrel::pocsim;

namespace {

// Builds a scenario with online terminal 2001 and offline terminal 2005. The `video` text is
// spliced into 2001's object right after its position, so it must be empty or start with a comma.
QByteArray scenarioWith(const char* video) {
    return QByteArray(R"({"accounts":[{"account":"d","password":"p","userId":1001,"name":"D"}],
        "groups":[{"id":10,"name":"G","members":[1001,2001,2005]}],
        "terminals":[{"id":2001,"name":"Car 1","position":[31,121])") +
           video + R"(},{"id":2005,"name":"Car 5","online":false,"position":[31,121]}]})";
}

// A missing key means Accept. Four strings are known. An unknown string or a non-string value is
// rejected, and the error starts with the key's path.
TEST(PocsimVideo, ScenarioKey) {
    const struct {
        const char* entry;
        bool ok;
        VideoAnswer answer;
    } cases[] = {
        {"", true, VideoAnswer::Accept},
        {R"(,"video":"refuse")", true, VideoAnswer::Refuse},
        {R"(,"video":"busy")", true, VideoAnswer::Busy},
        {R"(,"video":"noanswer")", true, VideoAnswer::NoAnswer},
        {R"(,"video":"maybe")", false, VideoAnswer::Accept},
        {R"(,"video":3)", false, VideoAnswer::Accept},
    };
    for (const auto& c : cases) {
        QString error;
        const auto s = parseScenario(scenarioWith(c.entry), error);
        // ASSERT stops the loop on a mismatch, before `s` could be dereferenced when it holds no
        // value.
        ASSERT_EQ(s.has_value(), c.ok) << c.entry << " " << error.toStdString();
        if (s) {
            EXPECT_EQ(s->terminals[0].video, c.answer) << c.entry;
        } else {
            EXPECT_TRUE(error.startsWith("terminals[0].video: ")) << error.toStdString();
        }
    }
}

// Drives the video server's command parser in-process, with no child and no console connected.
// That is why a valid call to online 2001 ends in "no video console to call". A console id of 0
// and a fifth word both count as usage errors.
TEST(PocsimVideo, ControlCommands) {
    QString error;
    auto scenario = parseScenario(scenarioWith(""), error);
    ASSERT_TRUE(scenario) << error.toStdString();
    PocServer poc(std::move(*scenario), {});
    VideoServer video(poc);
    const struct {
        const char* line;
        const char* answer;
    } cases[] = {
        {"vcall", "error usage: vcall <id> <type 1-6> [<console id>]"},
        {"vcall 2001", "error usage: vcall <id> <type 1-6> [<console id>]"},
        {"vcall 2001 x", "error usage: vcall <id> <type 1-6> [<console id>]"},
        {"vcall 2001 1 0", "error usage: vcall <id> <type 1-6> [<console id>]"},
        {"vcall 2001 1 1001 5", "error usage: vcall <id> <type 1-6> [<console id>]"},
        {"vcall 2001 7", "error call type must be 1 to 6"},
        {"vcall 9999 1", "error no terminal 9999"},
        {"vcall 2005 1", "error terminal 2005 is offline"},
        {"vcall 2001 1", "error no video console to call"},
        {"vhangup", "error vhangup needs a terminal id"},
        {"vhangup 2001", "error terminal 2001 is in no call"},
        {"vfield 2 40", "ok"},
        {"vfield 0 0", "ok"},
        {"vfield 101 40", "error usage: vfield <loss % 0-100> <jitter ms 0-1000>"},
        {"vfield 2 -1", "error usage: vfield <loss % 0-100> <jitter ms 0-1000>"},
        {"vfield 2", "error usage: vfield <loss % 0-100> <jitter ms 0-1000>"},
        {"vfield x 40", "error usage: vfield <loss % 0-100> <jitter ms 0-1000>"},
        {"voutage 2000", "ok"},
        {"voutage 0", "error usage: voutage <ms 1-60000>"},
        {"voutage 60001", "error usage: voutage <ms 1-60000>"},
    };
    for (const auto& c : cases) {
        // Words are split on single spaces, the same way the tests write them.
        EXPECT_EQ(video.command(QString::fromUtf8(c.line).split(' ')), QString::fromUtf8(c.answer))
            << c.line;
    }
}

// Sends bytes as a fresh client; true when the server closed the connection.
bool serverDrops(const QString& address, const QByteArray& bytes) {
    // Each hostile input gets a fresh connection, so one dropped client cannot affect the next
    // case.
    QTcpSocket socket;
    socket.connectToHost(address, voip::kVideoServerPort);
    if (!socket.waitForConnected(3000)) {
        return false;
    }
    socket.write(bytes);
    socket.flush();
    // The server may already have closed the connection by the time of the flush, or it may close
    // it within 3 s. A connection still open after 3 s counts as not dropped.
    return socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(3000);
}

// After all four drops, a well-formed hello must still be answered with Welcome. This shows that
// the server survived the hostile clients and keeps serving others.
TEST(PocsimVideo, HostileClientsAreDroppedAndOthersServed) {
    test::PocsimProcess sim;
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"length beyond the limit", QByteArray("\xff\xff\xff\xff\x01", 5)},
        {"message before hello", voip::encode(voip::MsgType::Call, {"2001", "1"})},
        {"hello without a user id", voip::encode(voip::MsgType::Hello, {"", "x"})},
        {"field beyond its message", QByteArray("\x00\x00\x00\x06\x01\x00\x00\x00\x09x", 10)},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(serverDrops(sim.address(), c.bytes)) << c.what;
    }

    QTcpSocket good;
    good.connectToHost(sim.address(), voip::kVideoServerPort);
    ASSERT_TRUE(good.waitForConnected(3000));
    // A hello with three fields: user id, name and an empty third field.
    good.write(voip::encode(voip::MsgType::Hello, {"1001", "Dispatcher", ""}));
    ASSERT_TRUE(good.waitForReadyRead(3000));
    voip::MessageReader reader;
    reader.feed(good.readAll());
    voip::Message m;
    ASSERT_EQ(reader.next(m), voip::MessageReader::Status::Ok);
    EXPECT_EQ(m.type, voip::MsgType::Welcome);
}

// The console places a type-2 call to 2001 and announces its local media port. It then waits for
// Connected and for the simulator's own Media port. Next it sends a 300 ms tone, and it measures
// when the echoed tone comes back loud.
TEST(PocsimVideo, LifeModeEchoesAVoiceCallASecondLater) {
    test::PocsimProcess sim({QStringLiteral("--life")});
    QTcpSocket console;
    console.connectToHost(sim.address(), voip::kVideoServerPort);
    ASSERT_TRUE(console.waitForConnected(3000));
    voip::media::MediaLink media;
    // A returned port of 0 means the media link failed to open.
    const quint16 port = media.open(QHostAddress::AnyIPv4);
    ASSERT_NE(port, 0);
    console.write(voip::encode(voip::MsgType::Hello, {"1001", "Dispatcher", ""}));
    console.write(voip::encode(voip::MsgType::Call, {"2001", "2"}));
    console.write(voip::encode(voip::MsgType::Media, {"2001", QByteArray::number(port)}));

    voip::MessageReader reader;
    bool connected = false;
    // Drains every complete message from each read. A Media message whose field 1 is above 0
    // carries the simulator's media port.
    QObject::connect(&console, &QTcpSocket::readyRead, [&] {
        reader.feed(console.readAll());
        voip::Message m;
        while (reader.next(m) == voip::MessageReader::Status::Ok) {
            if (m.type == voip::MsgType::Media && m.number(1) > 0) {
                media.setRemote(QHostAddress(sim.address()), static_cast<quint16>(m.number(1)));
            }
            connected = connected || m.type == voip::MsgType::Connected;
        }
    });
    // waitUntil() runs the event loop, which is what lets readyRead fire here.
    ASSERT_TRUE(test::waitUntil([&] { return connected && media.hasRemote(); })) << sim.log();

    QElapsedTimer clock;
    qint64 heardAt = -1;
    // The callback computes the RMS of one frame of 16-bit samples. The tone's amplitude of 8000
    // gives an RMS near 5657, and silence gives 0, so a threshold of 1000 tells them apart. Only
    // the first loud frame is timed.
    media.onSpeech = [&](const QByteArray& pcm) {
        const auto* s = reinterpret_cast<const qint16*>(pcm.constData());
        double sum = 0;
        for (int i = 0; i < voip::media::kSpeechFrameSamples; ++i) {
            sum += double(s[i]) * s[i];
        }
        if (heardAt < 0 && std::sqrt(sum / voip::media::kSpeechFrameSamples) > 1000) {
            heardAt = clock.elapsed();
        }
    };
    // 300 ms of a tone, then silence.
    int frame = 0;
    QTimer speak;
    QObject::connect(&speak, &QTimer::timeout, [&] {
        QByteArray pcm(voip::media::kSpeechFrameBytes, '\0');
        // Frames 0–14 at one per 20 ms make the 300 ms of tone. Each frame's sample index is
        // offset by frame*320. Later frames stay all zero.
        if (frame < 15) {
            auto* s = reinterpret_cast<qint16*>(pcm.data());
            for (int i = 0; i < voip::media::kSpeechFrameSamples; ++i) {
                s[i] = static_cast<qint16>(
                    8000 * std::sin(2 * M_PI * 500 * (frame * 320 + i) / voip::media::kSpeechRate));
            }
        }
        media.sendSpeech(pcm);
        ++frame;
    });
    // The clock starts just before the first frame, so heardAt counts from the start of the tone.
    clock.start();
    speak.start(20);
    ASSERT_TRUE(test::waitUntil([&] { return heardAt >= 0; }, 4000))
        << "the terminal did not speak back; " << sim.log();
    // A second in the terminal, plus both ends' buffers and the network.
    EXPECT_GE(heardAt, kEchoDelayMs - 100);
    // The accepted echo time is kEchoDelayMs from 100 ms early to 500 ms late.
    EXPECT_LE(heardAt, kEchoDelayMs + 500);
}

} // namespace

// The QCoreApplication gives QProcess, the sockets and the timers their event loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
