// The simulator's own parsers: client stream reassembly, voice and ping
// datagrams, scenario validation and control lines.
#include "Control.h"
#include "Field.h"
#include "FieldNetwork.h"
#include "Messages.h"
#include "Scenario.h"
#include "Voice.h"
#include "Wire.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace vantrel::pocsim;

namespace {

// Lets wire bytes be written as integer literals. Each value is narrowed to char, so values above
// 127 such as 0x9C keep their bit pattern in the array.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) {
        out.append(static_cast<char>(v));
    }
    return out;
}

// ---------------------------------------------------------------- frames

struct WorkedFrame {
    // Streamed after a failing expectation, so the output shows which worked example broke.
    const char* name;
    uint8_t command;
    QByteArray body;
    // The full expected encoding: a 4-byte big-endian length, the command byte, the body and four
    // checksum bytes. The length counts everything after itself, so the logout frame with an empty
    // body carries 5.
    QByteArray wire;
};

// Pins makeFrame to exact bytes and vrnCrc to fixed vectors. Any change to the header layout, to
// how the length is counted or to the checksum breaks these cases.
TEST(Frame, MatchesWorkedExamplesAndChecksumVectors) {
    const WorkedFrame cases[] = {
        {"logout", 0x08, {}, bytes({0, 0, 0, 5, 0x08, 0x11, 0x03, 0x07, 0x9C})},
        {"group query", 0x02, bytes({0x08, 0x01}),
         bytes({0, 0, 0, 7, 0x02, 0x08, 0x01, 0x19, 0x3C, 0x07, 0xED})},
        {"pong", 0x41, bytes({0x08, 0x00}),
         bytes({0, 0, 0, 7, 0x41, 0x08, 0x00, 0x19, 0xF4, 0x07, 0xAF})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(makeFrame(c.command, c.body).toHex(), c.wire.toHex()) << c.name;
    }
    // The empty input yields 1, so the checksum does not start from zero.
    EXPECT_EQ(vrnCrc(reinterpret_cast<const uint8_t*>("abc"), 3), 0x282717FDu);
    EXPECT_EQ(vrnCrc(reinterpret_cast<const uint8_t*>(""), 0), 1u);
}

// Three frames of different shapes: a 40-byte body, an empty body and a 300-byte body. The last
// has length 305, which needs two bytes of its length field, so chunk boundaries fall inside
// length fields, bodies and checksums.
QByteArray threeFrames() {
    return makeFrame(0x01, QByteArray(40, 'a')) + makeFrame(0x08, {}) +
           makeFrame(0x31, QByteArray(300, 'b'));
}

// The parameter is how many bytes are handed to the reader per append; the last append may be
// shorter.
class FrameChunks : public ::testing::TestWithParam<int> {};

TEST_P(FrameChunks, EveryFrameComesOutInOrderWhateverTheChunkSize) {
    const QByteArray stream = threeFrames();
    FrameReader reader;
    std::vector<Frame> got;
    // The values run from 1 byte up to 100000, which is larger than the stream and so delivers
    // everything in a single append.
    for (qsizetype at = 0; at < stream.size(); at += GetParam()) {
        reader.append(stream.constData() + at, std::min<qsizetype>(GetParam(), stream.size() - at));
        Frame f;
        FrameReader::Result r;
        // Drains every complete frame after each append. For a clean stream the loop must end on
        // NeedMore, never on BadChecksum or Broken.
        while ((r = reader.next(f)) == FrameReader::Result::Frame) {
            got.push_back(f);
        }
        ASSERT_EQ(r, FrameReader::Result::NeedMore);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].command, 0x01);
    EXPECT_EQ(got[0].body, QByteArray(40, 'a'));
    EXPECT_EQ(got[1].command, 0x08);
    EXPECT_TRUE(got[1].body.isEmpty());
    EXPECT_EQ(got[2].command, 0x31);
    EXPECT_EQ(got[2].body.size(), 300);
    // After the last frame nothing is left buffered, so the reader consumes each frame exactly up
    // to its checksum.
    EXPECT_EQ(reader.buffered(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameChunks, ::testing::Values(1, 2, 3, 4, 5, 9, 64, 100000));

TEST(Frame, BadChecksumSkipsOnlyThatFrame) {
    QByteArray bad = makeFrame(0x02, bytes({0x08, 0x01}));
    // Flipping the low bit of the final checksum byte spoils only the checksum. The length stays
    // valid, so the reader can still find where the next frame starts.
    bad[bad.size() - 1] = static_cast<char>(bad[bad.size() - 1] ^ 0x01);
    const QByteArray stream = bad + makeFrame(0x08, {});
    FrameReader reader;
    reader.append(stream.constData(), stream.size());
    Frame f;
    // The bad frame is reported together with its command. The next call resumes at the following
    // frame, so one corrupt frame costs only itself.
    EXPECT_EQ(reader.next(f), FrameReader::Result::BadChecksum);
    EXPECT_EQ(f.command, 0x02);
    EXPECT_EQ(reader.next(f), FrameReader::Result::Frame);
    EXPECT_EQ(f.command, 0x08);
    EXPECT_EQ(reader.next(f), FrameReader::Result::NeedMore);
}

TEST(Frame, LengthFieldOutsideFiveTo921600BreaksTheStreamForGood) {
    struct Case {
        uint32_t length;
        FrameReader::Result expected;
    };
    // Lengths 0 to 4 cannot hold the command byte and the checksum, and anything above 921600 is
    // refused. The two accepted edge values just wait, because only the length field was appended.
    const Case cases[] = {
        {0, FrameReader::Result::Broken},        {4, FrameReader::Result::Broken},
        {5, FrameReader::Result::NeedMore},      // an empty body: waits for its checksum
        {921600, FrameReader::Result::NeedMore}, // the largest frame: waits for the rest
        {921601, FrameReader::Result::Broken},   {0xFFFFFFFFu, FrameReader::Result::Broken},
    };
    for (const auto& c : cases) {
        QByteArray head(4, '\0');
        // Only the 4-byte length is written, with no command or body after it.
        writeBe32(head.data(), c.length);
        FrameReader reader;
        reader.append(head.constData(), head.size());
        Frame f;
        EXPECT_EQ(reader.next(f), c.expected) << c.length;
        // Once broken, the reader discards input. A good frame appended afterwards still yields
        // Broken and leaves nothing buffered, while brokenLength keeps the length that caused the
        // break.
        if (c.expected == FrameReader::Result::Broken) {
            EXPECT_EQ(reader.brokenLength(), c.length);
            const QByteArray good = makeFrame(0x08, {});
            reader.append(good.constData(), good.size());
            EXPECT_EQ(reader.next(f), FrameReader::Result::Broken)
                << "no recovery after " << c.length;
            EXPECT_EQ(reader.buffered(), 0);
        }
    }
}

// ---------------------------------------------------------------- datagrams

QByteArray voiceHeader(int count, int map0, int map1, int map2) {
    // A sixteen-byte header with the frame count at index 12 and a rate map in bytes 13 to 15, two
    // bits per frame from the high bits down. Every parsing case expects sender 1001 from these
    // bytes.
    QByteArray p =
        bytes({0xC0, 0x6F, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0x03, 0xE9, count, map0, map1, map2});
    return p;
}

// In the first case 0xAA, 0xAA, 0xA0 gives code 2 to ten frames of 10 bytes each, hence 100
// payload bytes. The refused cases are eleven frames, fewer than 16 bytes, a map asking for more
// payload than follows, 306 bytes in total, and a packet whose type byte marks a ping.
TEST(Voice, ParsesTheRateMapAndRefusesWhatDoesNotFit) {
    QByteArray payload;
    for (int i = 0; i < 236; ++i) {
        payload.append(static_cast<char>(i));
    }
    struct Case {
        const char* name;
        QByteArray packet;
        int frameCount; // -1: refused
    };
    // In the third case 0x18 is 00 01 10, codes 0, 1 and 2. Only the code-2 frame lands in frames,
    // so three counted frames parse as one.
    const Case cases[] = {
        {"ten half-rate frames", voiceHeader(10, 0xAA, 0xAA, 0xA0) + payload.left(100), 10},
        {"no frames", voiceHeader(0, 0, 0, 0), 0},
        {"codes 0 and 1 carry nothing", voiceHeader(3, 0x18, 0, 0) + payload.left(10), 1},
        {"eleven frames", voiceHeader(11, 0xAA, 0xAA, 0xAA) + payload.left(110), -1},
        {"15 bytes", voiceHeader(0, 0, 0, 0).left(15), -1},
        {"rate map wants 22 more bytes", voiceHeader(2, 0xF0, 0, 0) + payload.left(30), -1},
        {"larger than 300 bytes", voiceHeader(1, 0x80, 0, 0) + QByteArray(290, 'x'), -1},
        {"ping type", bytes({0xC0, 0x58}) + QByteArray(21, '\0'), -1},
    };
    for (const auto& c : cases) {
        const auto parsed = parseVoicePacket(c.packet);
        if (c.frameCount < 0) {
            EXPECT_FALSE(parsed) << c.name;
            continue;
        }
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(static_cast<int>(parsed->frames.size()), c.frameCount) << c.name;
        EXPECT_EQ(parsed->senderId, 1001u) << c.name;
    }
}

TEST(Voice, MixedRatesTakePayloadsFromTheirOffsets) {
    // 0xEC is 11 10 11 00, giving full, half, full. At 22 bytes per full frame and 10 per half
    // frame the payloads start at offsets 16, 38 and 48, and the used length is 16 + 22 + 10 + 22
    // = 70.
    QByteArray packet = voiceHeader(3, 0xEC, 0, 0); // codes 3, 2, 3
    for (int i = 0; i < 54; ++i) {
        packet.append(static_cast<char>(16 + i)); // each byte holds its own offset
    }
    const auto parsed = parseVoicePacket(packet);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->frames.size(), 3u);
    EXPECT_EQ(parsed->frames[0][0], kRateFull);
    EXPECT_EQ(parsed->frames[0][1], 16);
    EXPECT_EQ(parsed->frames[1][0], kRateHalf);
    EXPECT_EQ(parsed->frames[1][1], 38);
    // Each slot begins with its rate byte. A half-rate slot must be zero past its payload, because
    // buildVoicePacket takes the slots back as they are.
    EXPECT_EQ(parsed->frames[1][11], 0) << "a half-rate slot is zero after its 10 bytes";
    EXPECT_EQ(parsed->frames[2][1], 48);
    EXPECT_EQ(parsed->usedLength, 70);
    // Rebuilding from the parsed slots must reproduce the packet byte for byte, so the parser and
    // the builder stay inverse for mixed rates.
    const QByteArray rebuilt = buildVoicePacket(1, 1001, parsed->frames.data(), 3);
    EXPECT_EQ(rebuilt.toHex(), packet.toHex());
}

TEST(Voice, PingOfTheConsoleIsRecognisedAndAnsweredInKind) {
    // The console ping is 23 bytes. Its last eleven bytes are exactly the pong frame from the
    // worked examples, and the only non-zero byte before that, at index 11, matches the id 1 that
    // parsePing returns.
    const QByteArray consolePing =
        bytes({0xC0, 0x58, 0, 0, 0,    0,    0,    0,    0,    0,    0,   1,
               0,    0,    0, 7, 0x41, 0x08, 0x00, 0x19, 0xF4, 0x07, 0xAF});
    EXPECT_EQ(parsePing(consolePing), std::optional<uint32_t>(1u));
    EXPECT_EQ(buildPing(1).toHex(), consolePing.toHex());
    QByteArray bad = consolePing;
    // Zeroing the final checksum byte, or cutting the packet to 22 bytes, makes parsePing refuse.
    bad[22] = 0;
    EXPECT_FALSE(parsePing(bad));
    EXPECT_FALSE(parsePing(consolePing.left(22)));
}

TEST(Voice, EvrFilesMustBeWholeSlotsOfKnownRates) {
    struct Case {
        const char* name;
        QByteArray content;
        bool ok;
    };
    // Two 23-byte slots, each opened by a rate byte with the payload after it. Rates 3 and 4 load,
    // and setting the second slot's rate to 2 is refused.
    QByteArray two(46, '\0');
    two[0] = 3;
    two[23] = 4;
    QByteArray badRate = two;
    badRate[23] = 2;
    const Case cases[] = {
        {"two frameCount", two, true},
        {"a slot and a half", two.left(35), false},
        {"rate 2", badRate, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        // Each case gets its own temporary file. It is flushed so that loadEvr sees the content
        // while the file is still open.
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        file.write(c.content);
        file.flush();
        QString error;
        const auto loaded = loadEvr(file.fileName(), error);
        EXPECT_EQ(loaded.has_value(), c.ok) << c.name << ": " << error.toStdString();
    }
}

// ---------------------------------------------------------------- scenario

const char* kMinimal = R"({"accounts":[{"account":"a","password":"p","userId":1,"name":"A"}],
  "groups":[{"id":5,"name":"G","members":[1,2]}],
  "terminals":[{"id":2,"name":"T","position":[31.2,121.4]}]})";

TEST(ScenarioFile, MinimalFileFillsDefaults) {
    QString error;
    // Account 1 and terminal 2 each belong only to group 5, so both take it as their default
    // group. A terminal given no online key comes up online.
    const auto s = parseScenario(kMinimal, error);
    ASSERT_TRUE(s) << error.toStdString();
    EXPECT_EQ(s->accounts[0].defaultGroup, 5u);
    EXPECT_EQ(s->terminals[0].group, 5u);
    EXPECT_TRUE(s->terminals[0].online);
    EXPECT_EQ(s->groupsOf(2), std::vector<uint32_t>{5});
}

// Each refusal must name where the bad value sits: its JSON path, or the terminal's id when it
// belongs to no group. The limits shown: a 1025-byte name and a 50-byte account are too long, user
// id 0 is refused, and members and default groups must name known ids. Also refused are a terminal
// id equal to an account's user id, latitude 91, track speed 500, and channel 5 with only four
// channels.
TEST(ScenarioFile, RefusesBadFilesNamingTheValue) {
    const std::string name1025(1025, 'n');
    const std::string account50(50, 'a');
    struct Case {
        std::string json;
        const char* where;
    };
    const Case cases[] = {
        {"[]", "JSON object"},
        {"{", "JSON error"},
        {R"({"groups":[]})", "accounts"},
        {R"({"accounts":[{"account":"a","password":"p","userId":0,"name":"A"}],"groups":[]})",
         "accounts[0].userId"},
        {R"({"accounts":[{"account":"a","password":"p","userId":1,"name":")" + name1025 +
             R"("}],"groups":[]})",
         "accounts[0].name"},
        {R"({"accounts":[{"account":")" + account50 +
             R"(","password":"p","userId":1,"name":"A"}],"groups":[]})",
         "accounts[0].account"},
        {R"({"accounts":[{"account":"a","password":"p","userId":1,"name":"A"}],
            "groups":[{"id":5,"name":"G","members":[1,9]}]})",
         "groups[0].members[1]"},
        {R"({"accounts":[{"account":"a","password":"p","userId":1,"name":"A","defaultGroup":6}],
            "groups":[{"id":5,"name":"G","members":[1]}]})",
         "accounts[0].defaultGroup"},
        {R"({"accounts":[{"account":"a","password":"p","userId":1,"name":"A"}],
            "terminals":[{"id":1,"name":"T","position":[0,0]}],"groups":[]})",
         "terminals[0].id"},
        {R"({"accounts":[{"account":"a","password":"p","userId":1,"name":"A"}],
            "terminals":[{"id":2,"name":"T","position":[91,0]}],"groups":[]})",
         "terminals[0].position"},
        {R"({"accounts":[{"account":"a","password":"p","userId":1,"name":"A"}],
            "terminals":[{"id":2,"name":"T","track":{"speed":500,"points":[[1,1]]}}],"groups":[]})",
         "terminals[0].track.speed"},
        {R"({"accounts":[{"account":"a","password":"p","userId":1,"name":"A"}],
            "terminals":[{"id":2,"name":"T","position":[1,1],"repeater":{"channels":4,"channel":5}}],
            "groups":[]})",
         "terminals[0].repeater.channel"},
        {R"({"accounts":[{"account":"a","password":"p","userId":1,"name":"A"}],
            "terminals":[{"id":2,"name":"T","position":[1,1]}],
            "groups":[{"id":5,"name":"G","members":[1]}]})",
         "terminal 2 is in no group"},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(parseScenario(QByteArray::fromStdString(c.json), error)) << c.where;
        // Only a substring is checked, so the wording around the path can change without breaking
        // the test.
        EXPECT_TRUE(error.contains(QLatin1String(c.where))) << error.toStdString();
    }
}

TEST(ScenarioFile, TrackLoopsThroughItsPointsAtItsSpeed) {
    Track track;
    track.points = {{31.0, 121.0}, {31.001, 121.0}};
    track.speedMps = 10;
    // 0.001 degree of latitude is about 111.2 m. At 10 m/s one leg takes leg/10 seconds, so leg/20
    // seconds is halfway, at latitude 31.0005.
    const double leg = distanceMetres(track.points[0], track.points[1]);
    ASSERT_NEAR(leg, 111.2, 0.5);
    const auto at = [&](double s) { return positionAt(track, s); };
    EXPECT_NEAR(at(0).lat, 31.0, 1e-9);
    EXPECT_NEAR(at(leg / 20).lat, 31.0005, 1e-7);
    EXPECT_NEAR(at(leg / 10).lat, 31.001, 1e-7);
    // After the last point the position heads back toward the first. It is halfway at 1.5 legs and
    // at the start again after two.
    EXPECT_NEAR(at(leg / 10 * 1.5).lat, 31.0005, 1e-7) << "on the way back";
    EXPECT_NEAR(at(leg / 10 * 2).lat, 31.0, 1e-7) << "round and again";
    // At speed 0 the position stays at the first point whatever the time.
    track.speedMps = 0;
    EXPECT_NEAR(at(1000).lat, 31.0, 1e-9);
}

// ---------------------------------------------------------------- texts and lines

TEST(Texts, CutNeverSplitsAUtf8Character) {
    struct Case {
        std::string text;
        size_t max;
        std::string expected;
    };
    // Each of these characters is 3 bytes in UTF-8. A limit of 5 keeps one character and a limit
    // of 2 keeps none, because the cut backs off to the last whole character.
    const Case cases[] = {
        {"王伟", 6, "王伟"}, {"王伟", 5, "王"}, {"王伟", 3, "王"},
        {"王伟", 2, ""},     {"ab王", 4, "ab"}, {"abc", 2, "ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(cutUtf8(c.text, c.max)), c.expected) << c.text << " " << c.max;
    }
}

// Names go out whole, however much longer than the console's fields they are:
// cutting them is the console's job, and the simulator is how it is tried.
TEST(Texts, NamesGoOutWholeInEveryField) {
    // Mixes ASCII with 3-byte characters and grows past 80 bytes, so any byte-limited cut would
    // show as a missing substring.
    std::string name = "Car 1 巡逻车";
    while (name.size() < 80) {
        name += " 北区";
    }
    // The exact UTF-8 bytes of the name; each encoded body must contain them unbroken.
    const QByteArray whole = QByteArray::fromStdString(name);
    const MemberInfoData member{201, name, 1, 0};
    const struct {
        const char* field;
        std::optional<QByteArray> body;
    } cases[] = {
        {"login reply", encodeLoginAck(0, member, {1, 30})},
        {"group reply", encodeGroupQueryAck(0, {GroupInfoData{1, name, 0}})},
        {"member reply", encodeMemberQueryAck(0, {MemberGroupData{1, {201}, {}, {member}}})},
        {"floor notice", encodeMemberGetMic(201, 1, name)},
        {"temporary call notice", encodeTempCallArrived(name)},
        {"alarm notice", encodeMemberReportAlarm(201, 1, name, 121.4, 31.2)},
        {"broadcast notice", encodeMemberSendBroadcast(5, "msg", name, 121.4, 31.2)},
    };
    for (const auto& c : cases) {
        // Every encoder returns an optional, so a missing value would mean the encoder refused the
        // long name outright.
        ASSERT_TRUE(c.body) << c.field;
        EXPECT_TRUE(c.body->contains(whole)) << c.field;
    }
}

TEST(Texts, ControlLinesAreBoundedAndOverlongOnesReportedOnce) {
    LineSplitter lines;
    std::vector<std::optional<QString>> got;
    auto sink = [&](std::optional<QString> l) { got.push_back(std::move(l)); };
    // The CR of the CRLF is dropped, and "ta" waits in the splitter until the next feed completes
    // "talk 1 2".
    lines.feed("clients\r\nta", sink);
    lines.feed("lk 1 2\n", sink);
    // The x run and the y run have no newline between them, so they form one overlong line. It is
    // reported once, as an empty optional, when its newline arrives.
    lines.feed(QByteArray(kMaxControlLine + 10, 'x'), sink);
    lines.feed(QByteArray(kMaxControlLine, 'y') + "\nquit\n", sink);
    // Four results: two normal lines, one overlong marker, then quit, which is still read after
    // the overlong line.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], QStringLiteral("clients"));
    EXPECT_EQ(got[1], QStringLiteral("talk 1 2"));
    EXPECT_FALSE(got[2]);
    EXPECT_EQ(got[3], QStringLiteral("quit"));
}

// ---------------------------------------------------------------- field mode

FieldSettings fieldFrom(const char* json, QString& error) {
    // Only the value under "field" reaches applyJson. Problems are written into error, and the
    // settings are returned either way.
    FieldSettings f;
    f.applyJson(QJsonDocument::fromJson(json).object().value(QStringLiteral("field")), error);
    return f;
}

TEST(FieldSettings, ScenarioKeyIsCheckedNamingTheValue) {
    struct Case {
        const char* json;
        const char* error; // empty: accepted
    };
    // An empty expected string marks accepted input. Unknown keys are refused at every level,
    // including a consoles key nested inside one console's settings.
    const Case cases[] = {
        {R"({"field": {"udp": {"delay": 60, "jitter": 20, "loss": 0.02, "dir": "both"}}})", ""},
        {R"({"field": {"profile": "mild", "consoles": {"101": {"overtake": 60}}}})", ""},
        {R"({"field": {"dropReplies": [{"reply": "track", "count": 2}]}})", ""},
        {R"({"field": {"loginExtras": ["sos", "tempcall"], "loginExtrasFrom": 201}})", ""},
        {R"({"field": 5})", "field: needs an object"},
        {R"({"field": {"udp": {"loss": 1.5}}})", "field.udp.loss: needs a number from 0 to 1"},
        {R"({"field": {"udp": {"delay": "60"}}})", "field.udp.delay: needs a number"},
        {R"({"field": {"udp": {"delay": -1}}})", "field.udp.delay: needs a number"},
        {R"({"field": {"udp": {"dir": "up"}}})", "field.udp.dir: needs out, in or both"},
        {R"({"field": {"udp": {"dist": "gauss"}}})", "field.udp.dist: needs normal or pareto"},
        {R"({"field": {"udp": {"los": 0.1}}})", "field.udp: unknown key 'los'"},
        {R"({"field": {"udp": 1}})", "field.udp: needs an object"},
        {R"({"field": {"tcp": {"pieces": 1.5}}})", "field.tcp.pieces: needs a whole number"},
        {R"({"field": {"tcp": {"pieces": 65}}})", "field.tcp.pieces: needs a number from 1 to 64"},
        {R"({"field": {"overtake": 10001}})", "field.overtake: needs a number from 0 to 10000"},
        {R"({"field": {"profile": "wild"}})", "field.profile: needs mild or off"},
        {R"({"field": {"loginExtras": ["sos", "fire"]}})", "field.loginExtras: 'fire' is not"},
        {R"({"field": {"loginExtras": "sos"}})", "field.loginExtras: needs an array"},
        {R"({"field": {"dropReplies": [{"reply": "nap"}]}})", "field.dropReplies[0].reply: 'nap'"},
        {R"({"field": {"dropReplies": [{"reply": "group", "count": 0}]}})",
         "field.dropReplies[0].count: needs a number from 1"},
        {R"({"field": {"consoles": {"x": {}}}})",
         "field.consoles.x: the key needs to be a user id"},
        {R"({"field": {"consoles": {"101": {"consoles": {}}}}})",
         "field.consoles.101: unknown key 'consoles'"},
        {R"({"field": {"mute": 5}})", "field: unknown key 'mute'"},
    };
    for (const Case& c : cases) {
        QString error;
        fieldFrom(c.json, error);
        if (*c.error == '\0') {
            EXPECT_TRUE(error.isEmpty()) << c.json << ": " << error.toStdString();
        } else {
            // Only a prefix is compared, so the path and the start of the message are fixed while
            // the rest may vary. A string delay and a negative delay share one message.
            EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.error)))
                << c.json << ": " << error.toStdString();
        }
    }
}

TEST(FieldSettings, OneConsolesSettingsFallBackToEveryonesPartByPart) {
    QString error;
    // Console 101 sets only udp, and console 102 sets only overtake. Each falls back to the shared
    // value for the other part, and console 103, which has no entry, gets the shared values.
    FieldSettings f = fieldFrom(R"({"field": {"udp": {"loss": 0.1}, "overtake": 30,
        "consoles": {"101": {"udp": {"loss": 0.5}}, "102": {"overtake": 0}},
        "dropReplies": [{"reply": "track"}, {"reply": "0x02", "count": 2}]}})",
                                error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(f.udpFor(101).loss, 0.5);
    EXPECT_EQ(f.overtakeFor(101), 30);
    EXPECT_EQ(f.udpFor(102).loss, 0.1);
    EXPECT_EQ(f.overtakeFor(102), 0);
    EXPECT_EQ(f.udpFor(103).loss, 0.1);

    // A rule is used up by the replies it swallows; location and track are told apart.
    EXPECT_FALSE(f.takeDrop(101, 0x30, false));
    EXPECT_TRUE(f.takeDrop(101, 0x30, true));
    EXPECT_FALSE(f.takeDrop(101, 0x30, true));
    // The 0x02 rule with count 2 is shared across consoles: one reply to 101 and one to 102 use it
    // up.
    EXPECT_TRUE(f.takeDrop(101, 0x02, false));
    EXPECT_TRUE(f.takeDrop(102, 0x02, false));
    EXPECT_FALSE(f.takeDrop(101, 0x02, false));

    // Everyone's mute covers every console; one console's only that one.
    ASSERT_TRUE(
        f.command({QStringLiteral("mute"), QStringLiteral("on"), QStringLiteral("user=101")})
            .isEmpty());
    // A mute for user 101 covers only that console; 0 is not covered by it.
    EXPECT_TRUE(f.isMuted(101));
    EXPECT_FALSE(f.isMuted(102));
    EXPECT_FALSE(f.isMuted(0));
    ASSERT_TRUE(f.command({QStringLiteral("mute"), QStringLiteral("on")}).isEmpty());
    EXPECT_TRUE(f.isMuted(102));
    EXPECT_TRUE(f.isMuted(0));
    ASSERT_TRUE(f.command({QStringLiteral("mute"), QStringLiteral("off")}).isEmpty());
    EXPECT_FALSE(f.isMuted(102));
    // Turning the shared mute off leaves the mute for console 101 in place.
    EXPECT_TRUE(f.isMuted(101));
}

TEST(FieldNetwork, DelaysFollowTheirDistributionClippedAtZero) {
    struct Case {
        double mean, jitter;
        bool pareto;
        double minMean, maxMean, minSd, maxSd;
        double minP999, maxP999; // the 99.9th percentile: how heavy the tail is
    };
    // For mean 80 and jitter 30 the 99.9th percentile lies near 80 + 3.09 × 30 ≈ 173, inside 160
    // to 185. Jitter 0 gives exactly 50 on every draw.
    const Case cases[] = {
        {80, 30, false, 79, 81, 29, 31, 160, 185},
        {50, 0, false, 50, 50, 0, 0, 50, 50},
        // Mostly below zero: clipped, never negative, so the mean rises.
        {10, 50, false, 20, 30, 20, 40, 150, 180},
        // Same mean and spread, but nobody early by much and a long tail.
        {80, 30, true, 77, 83, 20, 40, 300, 500},
    };
    // One network serves every case, so draws continue from one case into the next.
    FieldNetwork network(7);
    for (const Case& c : cases) {
        UdpImpairment how;
        how.delayMs = c.mean;
        how.jitterMs = c.jitter;
        how.pareto = c.pareto;
        const int n = 20000;
        double sum = 0, squares = 0, lowest = 1e9;
        std::vector<double> draws;
        for (int i = 0; i < n; ++i) {
            draws.push_back(network.drawDelay(how));
            sum += draws.back();
            lowest = std::min(lowest, draws.back());
        }
        const double mean = sum / n;
        for (double d : draws) {
            squares += (d - mean) * (d - mean);
        }
        // Divides by n rather than n − 1; with 20000 draws the difference falls well inside the
        // bounds.
        const double sd = std::sqrt(squares / n);
        std::sort(draws.begin(), draws.end());
        // n * 999 / 1000 is index 19980. After sorting, 99.9% of the draws lie below it.
        const double p999 = draws[n * 999 / 1000];
        EXPECT_GE(p999, c.minP999) << c.mean << "/" << c.jitter;
        EXPECT_LE(p999, c.maxP999) << c.mean << "/" << c.jitter;
        // Clipping at zero is checked directly on the smallest draw, not inferred from the mean.
        EXPECT_GE(lowest, 0.0) << c.mean << "/" << c.jitter;
        EXPECT_GE(mean, c.minMean) << c.mean << "/" << c.jitter;
        EXPECT_LE(mean, c.maxMean) << c.mean << "/" << c.jitter;
        EXPECT_GE(sd, c.minSd) << c.mean << "/" << c.jitter;
        EXPECT_LE(sd, c.maxSd) << c.mean << "/" << c.jitter;
    }
}

} // namespace
