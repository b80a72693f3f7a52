// The video server protocol: round trips and hostile input.
#include "video/wire/VoipWire.h"

#include <gtest/gtest.h>

using namespace vantrel::voip;

namespace {

// Writes n as four big-endian bytes, the length prefix of a message, so the tests can build broken
// frames by hand.
QByteArray lengthPrefix(quint32 n) {
    QByteArray b(4, '\0');
    b[0] = static_cast<char>(n >> 24);
    b[1] = static_cast<char>(n >> 16);
    b[2] = static_cast<char>(n >> 8);
    b[3] = static_cast<char>(n);
    return b;
}

} // namespace

TEST(VoipWire, MessagesSurviveAnyChunking) {
    const QByteArray stream = encode(MsgType::Call, {"2001", "1"}) + encode(MsgType::Welcome, {}) +
                              encode(MsgType::Incoming, {"2006", "5", QByteArray("Car 巡逻")});
    // Chunks of 1, 3 and 7 bytes split the prefixes and fields at many different points. A chunk
    // of 1000 is longer than the whole stream, so it feeds everything at once.
    for (qsizetype chunk : {1, 3, 7, 1000}) {
        MessageReader reader;
        QList<Message> got;
        for (qsizetype at = 0; at < stream.size(); at += chunk) {
            reader.feed(stream.mid(at, chunk));
            Message m;
            // Messages are drained after every feed, since one chunk may complete no message, one
            // or several.
            while (reader.next(m) == MessageReader::Status::Ok) {
                got.append(m);
            }
        }
        ASSERT_EQ(got.size(), 3) << "chunk " << chunk;
        EXPECT_EQ(got[0].type, MsgType::Call);
        EXPECT_EQ(got[0].number(0), 2001);
        EXPECT_TRUE(got[1].fields.isEmpty());
        EXPECT_EQ(got[2].field(2), QByteArray("Car 巡逻"));
        EXPECT_EQ(got[2].field(7), QByteArray()); // past the end: empty, not a crash
    }
}

TEST(VoipWire, BrokenStreamsAreRefusedAndStayRefused) {
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"zero length", lengthPrefix(0)},
        {"length over the limit", lengthPrefix(kMaxMessageBytes + 1)},
        {"field longer than the message", lengthPrefix(6) + QByteArray("\x02\x00\x00\x00\x09x", 6)},
        {"field header cut short", lengthPrefix(3) + QByteArray("\x02\x00\x00", 3)},
        {"too many fields", encode(MsgType::Call, QList<QByteArray>(kMaxFields + 1, "1"))},
    };
    for (const auto& c : cases) {
        MessageReader reader;
        reader.feed(c.bytes);
        Message m;
        EXPECT_EQ(reader.next(m), MessageReader::Status::Broken) << c.what;
        // A valid message fed after the break still gets Broken: once the reader has refused a
        // stream, it keeps refusing it.
        reader.feed(encode(MsgType::Welcome, {}));
        EXPECT_EQ(reader.next(m), MessageReader::Status::Broken) << c.what;
    }
}

TEST(VoipWire, NumbersAreStrictDecimal) {
    const struct {
        QByteArray text;
        qint64 value;
    } cases[] = {{"2001", 2001},
                 {"0", 0},
                 {"", -1},
                 {"-1", -1},
                 {"12a", -1},
                 {" 1", -1},
                 {"9999999999999999999", -1}};
    // Nineteen nines exceed the largest qint64, 9223372036854775807, so overflow gives -1. Empty,
    // signed and space-led text give -1 as well.
    for (const auto& c : cases) {
        Message m{MsgType::Call, {c.text}};
        EXPECT_EQ(m.number(0), c.value) << c.text.constData();
    }
}
