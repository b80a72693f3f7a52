// pocsim as a process: started on its own loopback address with free ports,
// driven through raw sockets (frames built here, bodies with nanopb) and its
// stdin control channel.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "PocsimProcess.h"
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QThread>
#include <QUdpSocket>

#include <pb_common.h>
#include <pb_decode.h>
#include <pb_encode.h>
#include <tesslar.pb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// ---------------------------------------------------------------- wire helpers

uint32_t crc(const QByteArray& data) {
    // Two running sums over the bytes, each passed through an XOR with 0x7DE after every addition;
    // s1 goes in the low half and s2 in the high half. The result has to match the simulator's
    // value bit for bit, so any change here breaks every frame in both directions. Empty input
    // gives s1 = 1 and s2 = 0, so the result is 1.
    uint32_t s1 = 1, s2 = 0;
    for (char c : data) {
        s1 = (s1 + static_cast<uint8_t>(c)) ^ 0x7DEu;
        s2 = (s2 + s1) ^ 0x7DEu;
    }
    return (s2 << 16) | s1;
}

QByteArray be32(uint32_t v) {
    // Most significant byte first. For example, 7 gives the bytes 00 00 00 07, which is how the
    // length field and the checksum go on the wire.
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
    return QByteArray(b, 4);
}

uint32_t readBe32(const QByteArray& d, qsizetype at) {
    // Reads four bytes big-endian, the reverse of be32(). Each byte goes through uint8_t first so
    // that bytes of 0x80 and above do not sign-extend into the bits above them. The caller must
    // make sure that at+3 lies inside d.
    return (uint32_t{static_cast<uint8_t>(d[at])} << 24) |
           (uint32_t{static_cast<uint8_t>(d[at + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(d[at + 2])} << 8) | static_cast<uint8_t>(d[at + 3]);
}

QByteArray frame(uint8_t command, const QByteArray& body) {
    // Layout is length(4) command(1) body checksum(4). The length counts everything after itself:
    // 1 command byte plus the body plus the 4 checksum bytes. For a 2-byte body it is 7, and the
    // whole frame is 11 bytes.
    QByteArray f = be32(static_cast<uint32_t>(5 + body.size()));
    f.append(static_cast<char>(command));
    f.append(body);
    // The checksum covers the length field, the command and the body, so it sits at offset
    // `length` in the frame. pump() relies on that layout.
    return f + be32(crc(f));
}

// Encodes into a fixed 4096-byte stack buffer. If encoding fails, for example when a message does
// not fit, a test failure is recorded and only the bytes written so far are returned.
template <typename T>
QByteArray encode(const pb_msgdesc_t* fields, const T& msg) {
    uint8_t buffer[4096];
    pb_ostream_t out = pb_ostream_from_buffer(buffer, sizeof buffer);
    EXPECT_TRUE(pb_encode(&out, fields, &msg));
    return QByteArray(reinterpret_cast<const char*>(buffer),
                      static_cast<qsizetype>(out.bytes_written));
}

// The texts the simulator sends are callback fields (they may be of any
// length): before a message is decoded each of them, in nested messages too,
// is pointed at a string that lives until the test ends; textOf() reads it.
bool readText(pb_istream_t* s, const pb_field_t*, void** arg) {
    // nanopb hands this callback a substream limited to the one string field, so bytes_left is the
    // whole text. The string is sized to it and filled in a single read. The arg must point to a
    // std::string.
    auto* out = static_cast<std::string*>(*arg);
    out->resize(s->bytes_left);
    return pb_read(s, reinterpret_cast<pb_byte_t*>(out->data()), out->size());
}

void bindTexts(const pb_msgdesc_t* fields, void* msg) {
    // A std::deque keeps the addresses of its existing elements when it grows at the end, so the
    // pointers stored in earlier messages stay valid for the rest of the test process.
    static std::deque<std::string> texts;
    pb_field_iter_t it;
    // Walks every field of the message descriptor. This has to run before pb_decode, because a
    // callback field without a decode function is skipped and its text would never be read.
    if (!pb_field_iter_begin(&it, fields, msg)) {
        return;
    }
    do {
        // Each callback string gets its own fresh, empty string. A field that is absent from the
        // body therefore reads back as an empty text rather than as a leftover value.
        if (PB_ATYPE(it.type) == PB_ATYPE_CALLBACK && PB_LTYPE(it.type) == PB_LTYPE_STRING) {
            auto* field = static_cast<pb_callback_t*>(it.pData);
            field->funcs.decode = readText;
            field->arg = &texts.emplace_back();
        } else if (PB_ATYPE(it.type) == PB_ATYPE_STATIC && PB_LTYPE_IS_SUBMSG(it.type)) {
            bindTexts(it.submsg_desc, it.pData);
        }
    } while (pb_field_iter_next(&it));
}

const char* textOf(const pb_callback_t& field) {
    // Valid only for a field of a message that went through decode(), readSub() or bindTexts(),
    // because arg must point at one of the bound strings.
    return static_cast<const std::string*>(field.arg)->c_str();
}

template <typename T>
bool decode(const QByteArray& body, const pb_msgdesc_t* fields, T& msg) {
    // Texts are bound first, so that callback strings anywhere in msg, including nested static
    // sub-messages, are captured during the single pb_decode pass.
    bindTexts(fields, &msg);
    pb_istream_t in = pb_istream_from_buffer(reinterpret_cast<const pb_byte_t*>(body.constData()),
                                             static_cast<size_t>(body.size()));
    return pb_decode(&in, fields, &msg);
}

bool writeIds(pb_ostream_t* s, const pb_field_t* f, void* const* arg) {
    // Writes every id with its own tag and varint, one per element. An empty vector writes
    // nothing, so the field is absent from the body.
    for (uint32_t id : *static_cast<const std::vector<uint32_t>*>(*arg)) {
        if (!pb_encode_tag_for_field(s, f) || !pb_encode_varint(s, id)) {
            return false;
        }
    }
    return true;
}

bool readIds(pb_istream_t* s, const pb_field_t*, void** arg) {
    // Reads exactly one varint for each call and appends it. Values are narrowed to 32 bits.
    uint64_t v = 0;
    if (!pb_decode_varint(s, &v)) {
        return false;
    }
    static_cast<std::vector<uint32_t>*>(*arg)->push_back(static_cast<uint32_t>(v));
    return true;
}

template <typename T, const pb_msgdesc_t* Fields>
bool readSub(pb_istream_t* s, const pb_field_t*, void** arg) {
    // Each item starts zeroed and gets its texts bound before decoding, so the copy pushed into
    // the vector carries callback args that point into the shared string deque. textOf() keeps
    // working on the stored copies.
    T item{};
    bindTexts(Fields, &item);
    if (!pb_decode(s, Fields, &item)) {
        return false;
    }
    static_cast<std::vector<T>*>(*arg)->push_back(item);
    return true;
}

QByteArray loginBody(const char* account, const char* password) {
    // The struct starts zeroed and strncpy is limited to size minus 1, so the last byte stays zero
    // and the text is always terminated. An account longer than the array is cut short.
    tesslar_LoginRequest r = tesslar_LoginRequest_init_zero;
    std::strncpy(r.account, account, sizeof r.account - 1);
    r.has_password = true;
    std::strncpy(r.password, password, sizeof r.password - 1);
    // Setting these has_ flags makes the optional fields go out on the wire with their zero or
    // empty values rather than being left out.
    r.has_extInt3 = r.has_extText6 = r.has_extInt7 = true;
    return encode(tesslar_LoginRequest_fields, r);
}

QByteArray idsBody(uint8_t command, std::vector<uint32_t> ids) {
    // Command 0x09 builds a TempCall carrying user ids. Any other command builds a MemberQuery
    // carrying group ids. ids is taken by value so the pointer in arg stays valid until encode()
    // returns.
    if (command == 0x09) {
        tesslar_TempCall r = tesslar_TempCall_init_zero;
        r.userIds.funcs.encode = writeIds;
        r.userIds.arg = &ids;
        return encode(tesslar_TempCall_fields, r);
    }
    tesslar_MemberQuery r = tesslar_MemberQuery_init_zero;
    r.groupIds.funcs.encode = writeIds;
    r.groupIds.arg = &ids;
    return encode(tesslar_MemberQuery_fields, r);
}

QByteArray enterBody(int32_t group) {
    tesslar_EnterGroup r = tesslar_EnterGroup_init_zero;
    r.groupId = group;
    return encode(tesslar_EnterGroup_fields, r);
}

QByteArray broadcastBody(int32_t type, const char* text) {
    tesslar_SendBroadcast r = tesslar_SendBroadcast_init_zero;
    r.uiBCType = type;
    // The coordinates are flagged as present even though they stay zero, so they are encoded. The
    // text is cut to the size of cMsg minus 1.
    r.has_cMsg = r.has_dLng = r.has_dLat = true;
    std::strncpy(r.cMsg, text, sizeof r.cMsg - 1);
    return encode(tesslar_SendBroadcast_fields, r);
}

QByteArray locationBody(std::vector<uint32_t> ids, const char* start, const char* end) {
    tesslar_LocationQuery r = tesslar_LocationQuery_init_zero;
    r.userIds.funcs.encode = writeIds;
    r.userIds.arg = &ids;
    // A null start means a query for the current positions without any time range. When start is
    // given, end must not be null, because it is copied without a check.
    if (start != nullptr) {
        r.withTimeRange = 1;
        r.has_startTime = r.has_endTime = true;
        std::strncpy(r.startTime, start, sizeof r.startTime - 1);
        std::strncpy(r.endTime, end, sizeof r.endTime - 1);
    }
    return encode(tesslar_LocationQuery_fields, r);
}

int32_t resultOf(const QByteArray& body) {
    // Decodes any reply body as a ResultAck and returns only its result field. The value stays 0
    // from the zero init if the field is absent.
    tesslar_ResultAck r = tesslar_ResultAck_init_zero;
    EXPECT_TRUE(decode(body, tesslar_ResultAck_fields, r));
    return r.result;
}

QByteArray voicePacket(uint32_t sender, uint16_t seq) {
    // Bytes 2 and 3 carry seq big-endian, bytes 4 to 7 are zero, bytes 8 to 11 carry the sender,
    // then come byte 12 and three fixed bytes at 13 to 15. That is a 16-byte header plus 100
    // payload bytes, 116 in all, which is the size the terminal-voice check expects.
    QByteArray p;
    p.append('\xC0')
        .append('\x6F')
        .append(static_cast<char>(seq >> 8))
        .append(static_cast<char>(seq));
    p.append(QByteArray(4, '\0')).append(be32(sender)).append('\x0A');
    p.append('\xAA').append('\xAA').append('\xA0');
    for (int i = 0; i < 100; ++i) {
        // Payload byte i is i + seq truncated to a char, so packets with different sequence
        // numbers carry different payloads.
        p.append(static_cast<char>(i + seq));
    }
    return p;
}

QByteArray pingFor(uint32_t user) {
    // A 12-byte header with the user id at offset 8, followed by a complete checksummed frame of
    // command 0x41. The tests expect the answer to be these same bytes, echoed unchanged.
    return QByteArray("\xC0\x58", 2) + QByteArray(6, '\0') + be32(user) +
           frame(0x41, QByteArray("\x08\x00", 2));
}

// ---------------------------------------------------------------- the process

struct Reply {
    // The command byte of a received frame. body holds only the bytes between the command and the
    // checksum.
    uint8_t command = 0;
    QByteArray body;
};

using Sim = vantrel::test::PocsimProcess;

// One console connection: a TCP link for frames and a UDP socket for voice and pings. Everything
// blocks through Qt's waitFor calls and no event loop runs, so data is only read inside pump() and
// datagram().
class Client {
public:
    // sim_ is held by reference, so the Sim must outlive the Client. Every test declares its Sim
    // first for that reason.
    explicit Client(Sim& sim) : sim_(sim) {
        socket_.connectToHost(sim.address(), sim.tcpPort());
        connected_ = socket_.waitForConnected(3000);
        if (connected_) {
            // The UDP socket goes on the same local address as the TCP link, with port 0 so the
            // system picks a free port. It is bound only if the connection succeeded.
            udp_.bind(socket_.localAddress(), 0);
        }
    }

    bool connected() const { return connected_; }
    // How many reads brought bytes: a write cut into pieces arrives in several.
    int reads() const { return reads_; }

    void send(uint8_t command, const QByteArray& body = {}) { sendRaw(frame(command, body)); }
    void sendRaw(const QByteArray& bytes) {
        // The wait flushes the write right away. With no event loop running, queued bytes would
        // otherwise not leave before the test starts waiting for a reply.
        socket_.write(bytes);
        socket_.waitForBytesWritten(1000);
    }

    // The next frame of this command, skipping others; nullopt on time-out.
    std::optional<Reply> expect(uint8_t command, int timeoutMs = 3000) {
        // Frames of other commands that are queued ahead of the match are thrown away for good.
        // Use next() when order or unexpected frames matter. The time-out is only checked between
        // 50 ms pumps, so a call can overrun it by up to about 50 ms.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            while (!frames_.empty()) {
                Reply r = frames_.front();
                frames_.pop_front();
                if (r.command == command) {
                    return r;
                }
            }
            pump(50);
        }
        return std::nullopt;
    }

    // The next frame of any command.
    std::optional<Reply> next(int timeoutMs = 3000) {
        QElapsedTimer t;
        t.start();
        // Returns a frame that is already queued without reading the socket at all. Otherwise it
        // pumps in 50 ms slices until one arrives or the time runs out.
        while (frames_.empty() && t.elapsed() < timeoutMs) {
            pump(50);
        }
        if (frames_.empty()) {
            return std::nullopt;
        }
        Reply r = frames_.front();
        frames_.pop_front();
        return r;
    }

    bool closedWithin(int timeoutMs) {
        QElapsedTimer t;
        t.start();
        // Pumping keeps reading, so Qt notices a close by the peer. Any state other than connected
        // counts as closed, and that includes a socket that never connected.
        while (socket_.state() == QAbstractSocket::ConnectedState && t.elapsed() < timeoutMs) {
            pump(50);
        }
        return socket_.state() != QAbstractSocket::ConnectedState;
    }

    tesslar_LoginAck login(const char* account, const char* password) {
        send(0x01, loginBody(account, password));
        tesslar_LoginAck ack = tesslar_LoginAck_init_zero;
        // The result is preset to -100, so a missing or undecodable reply reads as a refusal to
        // callers that check result >= 0.
        ack.result = -100;
        const auto reply = expect(0x81);
        EXPECT_TRUE(reply) << "no login reply for " << account;
        if (reply) {
            EXPECT_TRUE(decode(reply->body, tesslar_LoginAck_fields, ack));
        }
        return ack;
    }

    void sendDatagram(const QByteArray& data) {
        // Always sent to the simulator's UDP port from this client's own socket. The simulator
        // answers pings to the address the datagram came from.
        udp_.writeDatagram(data, QHostAddress(sim_.address()), sim_.udpPort());
    }

    std::optional<QByteArray> datagram(int timeoutMs = 2000) {
        QElapsedTimer t;
        t.start();
        while (!udp_.hasPendingDatagrams() && t.elapsed() < timeoutMs) {
            // Waits in slices of 1 to 50 ms, never past the time-out. For example, with 300 ms
            // allowed and 280 ms gone it waits 20 ms. A time-out of 0 does not wait at all and
            // returns only what is already pending.
            udp_.waitForReadyRead(
                static_cast<int>(std::clamp<qint64>(timeoutMs - t.elapsed(), 1, 50)));
        }
        if (!udp_.hasPendingDatagrams()) {
            return std::nullopt;
        }
        // The buffer is sized to the pending datagram, so the whole datagram is read in one piece
        // and nothing is cut off.
        QByteArray d(static_cast<qsizetype>(udp_.pendingDatagramSize()), '\0');
        udp_.readDatagram(d.data(), d.size());
        return d;
    }

private:
    void pump(int ms) {
        // Whatever has arrived is appended. Complete frames are cut off the front, and a partial
        // frame stays in buffer_ until a later pump brings the rest of it.
        socket_.waitForReadyRead(ms);
        const QByteArray got = socket_.readAll();
        reads_ += got.isEmpty() ? 0 : 1;
        buffer_.append(got);
        while (buffer_.size() >= 4) {
            const uint32_t length = readBe32(buffer_, 0);
            // Stops while fewer than length + 4 bytes are held. For example, a 7-byte length needs
            // 11 bytes before the frame can be taken.
            if (buffer_.size() < static_cast<qsizetype>(length) + 4) {
                break;
            }
            // A bad checksum records a failure, but the frame is still queued, so the caller goes
            // on to see it.
            EXPECT_EQ(readBe32(buffer_, length), crc(buffer_.left(length))) << "bad checksum";
            frames_.push_back(Reply{static_cast<uint8_t>(buffer_[4]), buffer_.mid(5, length - 5)});
            buffer_.remove(0, length + 4);
        }
    }

    Sim& sim_;
    QTcpSocket socket_;
    QUdpSocket udp_;
    bool connected_ = false;
    int reads_ = 0;
    QByteArray buffer_;
    std::deque<Reply> frames_;
};

std::string speakerOf(const std::optional<Reply>& r) {
    // Decodes the body of a floor notice and returns the speaker's name. A missing reply is
    // recorded as a failure.
    tesslar_MemberGetMic m = tesslar_MemberGetMic_init_zero;
    EXPECT_TRUE(r && decode(r->body, tesslar_MemberGetMic_fields, m));
    return textOf(m.speakerName);
}

tesslar_MemberSendBroadcast broadcastOf(const std::optional<Reply>& r) {
    // Returns a zeroed broadcast with a recorded failure if the reply is missing or does not
    // decode.
    tesslar_MemberSendBroadcast b = tesslar_MemberSendBroadcast_init_zero;
    EXPECT_TRUE(r && decode(r->body, tesslar_MemberSendBroadcast_fields, b));
    return b;
}

// ---------------------------------------------------------------- login and directory

TEST(Pocsim, LoginIsAcceptedOrRefused) {
    // Each case opens its own connection to one simulator. A refuseAll case wraps its login in
    // "refuse on" and "refuse off", so the cases after it are not refused.
    Sim sim;
    struct Case {
        const char* account;
        const char* password;
        bool refuseAll;
        int32_t userId; // 0: refused
        const char* name;
    };
    const Case cases[] = {
        {"alpha", "pw-a", false, 101, "Alpha"}, {"beta", "pw-b", false, 102, "Beta 贝塔"},
        {"alpha", "pw-b", false, 0, ""},        {"nobody", "pw-a", false, 0, ""},
        {"alpha", "pw-a", true, 0, ""},
    };
    for (const auto& c : cases) {
        if (c.refuseAll) {
            ASSERT_EQ(sim.command(QStringLiteral("refuse on")), QStringLiteral("ok"));
        }
        Client client(sim);
        ASSERT_TRUE(client.connected());
        const tesslar_LoginAck ack = client.login(c.account, c.password);
        if (c.userId == 0) {
            // A userId of 0 in the table means the login must come back with a negative result.
            // That covers a wrong password, an unknown account and a global refusal.
            EXPECT_LT(ack.result, 0) << c.account << "/" << c.password;
        } else {
            EXPECT_GE(ack.result, 0) << c.account;
            EXPECT_EQ(ack.member.userId, c.userId);
            EXPECT_STREQ(textOf(ack.member.userName), c.name);
            // On success the reply also carries the scenario's configuration, checked here against
            // default group 1 and interval 30.
            EXPECT_EQ(ack.config.defaultGroupId, 1);
            EXPECT_EQ(ack.config.locationInterval, 30);
        }
        if (c.refuseAll) {
            ASSERT_EQ(sim.command(QStringLiteral("refuse off")), QStringLiteral("ok"));
        }
    }
}

struct MemberGroupView {
    int32_t groupId = 0;
    std::vector<uint32_t> primary, secondary;
    std::vector<tesslar_MemberInfo> details;
};

std::vector<MemberGroupView> memberQuery(Client& c, uint32_t group, int32_t* result) {
    // Asks about one group with request 0x31 and waits for reply 0x83. If no reply comes, an empty
    // list is returned and *result is left as the caller set it.
    c.send(0x31, idsBody(0x31, {group}));
    const auto reply = c.expect(0x83);
    EXPECT_TRUE(reply);
    std::vector<MemberGroupView> out;
    if (!reply) {
        return out;
    }
    // Two passes: the group ids and lists of each MemberGroup are read by a
    // callback that decodes the sub-message with its own list callbacks.
    struct Ctx {
        // A lambda without captures converts to the plain function pointer that nanopb needs, so
        // its state has to travel through arg instead.
        std::vector<MemberGroupView>* out;
    } ctx{&out};
    tesslar_MemberQueryAck ack = tesslar_MemberQueryAck_init_zero;
    ack.groups.arg = &ctx;
    ack.groups.funcs.decode = [](pb_istream_t* s, const pb_field_t*, void** arg) -> bool {
        auto* views = static_cast<Ctx*>(*arg)->out;
        // Each call decodes one MemberGroup. A new view is appended first and its vectors receive
        // the id lists and details through the nested callbacks.
        views->emplace_back();
        MemberGroupView& v = views->back();
        tesslar_MemberGroup g = tesslar_MemberGroup_init_zero;
        g.primaryIds.funcs.decode = readIds;
        g.primaryIds.arg = &v.primary;
        g.secondaryIds.funcs.decode = readIds;
        g.secondaryIds.arg = &v.secondary;
        g.details.funcs.decode = readSub<tesslar_MemberInfo, tesslar_MemberInfo_fields>;
        g.details.arg = &v.details;
        if (!pb_decode(s, tesslar_MemberGroup_fields, &g)) {
            return false;
        }
        v.groupId = g.groupId;
        return true;
    };
    EXPECT_TRUE(decode(reply->body, tesslar_MemberQueryAck_fields, ack));
    *result = ack.result;
    return out;
}

TEST(Pocsim, GroupAndMemberRepliesDescribeTheScenario) {
    Sim sim;
    Client alpha(sim);
    ASSERT_GE(alpha.login("alpha", "pw-a").result, 0);

    // 0x02 requests the group list and is answered with 0x82. The body is a hand-encoded protobuf
    // message.
    alpha.send(0x02, QByteArray("\x08\x01", 2));
    const auto groupsReply = alpha.expect(0x82);
    ASSERT_TRUE(groupsReply);
    std::vector<tesslar_GroupInfo> groups;
    tesslar_GroupQueryAck gack = tesslar_GroupQueryAck_init_zero;
    // Groups arrive as a repeated callback field, so each GroupInfo is decoded by readSub() and
    // collected in order.
    gack.groups.funcs.decode = readSub<tesslar_GroupInfo, tesslar_GroupInfo_fields>;
    gack.groups.arg = &groups;
    ASSERT_TRUE(decode(groupsReply->body, tesslar_GroupQueryAck_fields, gack));
    EXPECT_GE(gack.result, 0);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].groupId, 1);
    EXPECT_STREQ(textOf(groups[0].groupName), "North 北");
    EXPECT_EQ(groups[0].groupValue, 7);
    EXPECT_EQ(groups[1].groupId, 2);
    EXPECT_STREQ(textOf(groups[1].groupName), "South");

    // Group 2: alpha is a member but sits in group 1, so it is not present there.
    int32_t result = -100;
    auto south = memberQuery(alpha, 2, &result);
    EXPECT_GE(result, 0);
    ASSERT_EQ(south.size(), 1u);
    EXPECT_EQ(south[0].groupId, 2);
    // Ids are compared in the order the simulator lists them, so a change in its ordering fails
    // here just as a change in membership would.
    EXPECT_EQ(south[0].primary, (std::vector<uint32_t>{103, 205}));
    EXPECT_EQ(south[0].secondary, (std::vector<uint32_t>{101}));
    ASSERT_EQ(south[0].details.size(), 3u);
    struct Expected {
        int32_t id;
        const char* name;
        int32_t status;
    };
    const Expected details[] = {{101, "Alpha", 1}, {103, "Gamma", 0}, {205, "South unit", 1}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(south[0].details[i].userId, details[i].id);
        EXPECT_STREQ(textOf(south[0].details[i].userName), details[i].name);
        EXPECT_TRUE(south[0].details[i].has_status);
        EXPECT_EQ(south[0].details[i].status, details[i].status) << details[i].id;
    }

    // Online state follows the control channel.
    auto statusOf = [&](uint32_t id) {
        // Queries group 1 again on every call, so each status reflects the latest control command.
        // An id that is not listed gives -1, and at(0) throws if no group came back.
        int32_t r = 0;
        const auto north = memberQuery(alpha, 1, &r);
        for (const auto& d : north.at(0).details) {
            if (static_cast<uint32_t>(d.userId) == id) {
                return d.status;
            }
        }
        return -1;
    };
    EXPECT_EQ(statusOf(201), 1);
    EXPECT_EQ(statusOf(203), 0);
    // Control commands answer "ok" on success. Member 201 goes from online to offline and 203 from
    // offline to online.
    ASSERT_EQ(sim.command(QStringLiteral("offline 201")), QStringLiteral("ok"));
    ASSERT_EQ(sim.command(QStringLiteral("online 203")), QStringLiteral("ok"));
    EXPECT_EQ(statusOf(201), 0);
    EXPECT_EQ(statusOf(203), 1);

    // A group the user is not in is refused.
    Client gamma(sim);
    ASSERT_GE(gamma.login("gamma", "pw-c").result, 0);
    // gamma belongs to no shared group with 1, so the query must be refused with a negative
    // result.
    memberQuery(gamma, 1, &result);
    EXPECT_LT(result, 0);
}

TEST(Pocsim, EnterGroupOnlyIntoOwnGroups) {
    Sim sim;
    Client alpha(sim);
    ASSERT_GE(alpha.login("alpha", "pw-a").result, 0);
    struct Case {
        int32_t group;
        bool ok;
    };
    // The order is part of the case: the console enters 2, fails on 99, goes back to 1 and fails
    // on 0. Every request gets a 0x84 reply, whether it is accepted or not.
    for (const Case c : {Case{2, true}, Case{99, false}, Case{1, true}, Case{0, false}}) {
        alpha.send(0x04, enterBody(c.group));
        const auto reply = alpha.expect(0x84);
        ASSERT_TRUE(reply);
        tesslar_EnterGroupAck ack = tesslar_EnterGroupAck_init_zero;
        ASSERT_TRUE(decode(reply->body, tesslar_EnterGroupAck_fields, ack));
        EXPECT_EQ(ack.result >= 0, c.ok) << c.group;
        if (c.ok) {
            // Only accepted entries are checked for echoing the group id.
            EXPECT_TRUE(ack.has_groupId);
            EXPECT_EQ(ack.groupId, c.group);
        }
    }
}

// ---------------------------------------------------------------- floor and voice

TEST(Pocsim, FloorIsGrantedRefusedAndTakenAway) {
    Sim sim;
    Client alpha(sim), beta(sim);
    ASSERT_GE(alpha.login("alpha", "pw-a").result, 0);
    ASSERT_GE(beta.login("beta", "pw-b").result, 0);

    // 0x06 asks for the floor and 0x86 answers it. Other consoles are told who speaks with 0xC7
    // and are told of a release with 0xC8, while the speaker itself gets 0x87 when it releases.
    alpha.send(0x06);
    ASSERT_TRUE(alpha.expect(0x86));
    EXPECT_EQ(speakerOf(beta.expect(0xC7)), "Alpha");
    beta.send(0x06);
    const auto refused = beta.expect(0x86);
    ASSERT_TRUE(refused);
    EXPECT_LT(resultOf(refused->body), 0);
    alpha.send(0x07);
    const auto released = alpha.expect(0x87);
    ASSERT_TRUE(released);
    EXPECT_GE(resultOf(released->body), 0);
    EXPECT_TRUE(beta.expect(0xC8));

    // A lower priority terminal cannot speak over the console; a higher one can.
    alpha.send(0x06);
    const auto granted = alpha.expect(0x86);
    ASSERT_TRUE(granted);
    EXPECT_GE(resultOf(granted->body), 0);
    EXPECT_EQ(speakerOf(beta.expect(0xC7)), "Alpha");
    // The control command "talk" starts a burst from a terminal. 201 is refused while alpha
    // speaks, and 202 is accepted and takes the floor away.
    EXPECT_TRUE(sim.command(QStringLiteral("talk 201 1")).startsWith(QLatin1String("error")));
    EXPECT_EQ(sim.command(QStringLiteral("talk 202 1")), QStringLiteral("ok"));
    // next() is used rather than expect(), so the check sees 0xC2 arriving ahead of the new
    // speaker's notice.
    const auto lost = alpha.next();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->command, 0xC2) << "the floor is taken before the new talker is named";
    EXPECT_EQ(speakerOf(alpha.expect(0xC7)), "High 高");
    EXPECT_EQ(speakerOf(beta.expect(0xC7)), "High 高");
    beta.send(0x06);
    const auto busy = beta.expect(0x86);
    ASSERT_TRUE(busy);
    EXPECT_LT(resultOf(busy->body), 0);
    // The burst ends on its own and frees the floor.
    EXPECT_TRUE(alpha.expect(0xC8, 4000));
    EXPECT_TRUE(beta.expect(0xC8, 4000));
    // alpha lost the floor earlier but still gets a 0x87 answer when it releases.
    alpha.send(0x07);
    ASSERT_TRUE(alpha.expect(0x87));
    beta.send(0x06);
    const auto free = beta.expect(0x86);
    ASSERT_TRUE(free);
    EXPECT_GE(resultOf(free->body), 0);
}

TEST(Pocsim, VoiceIsRelayedToTheGroupAndPingsAnswered) {
    Sim sim;
    Client alpha(sim), beta(sim), gamma(sim);
    ASSERT_GE(alpha.login("alpha", "pw-a").result, 0);
    ASSERT_GE(beta.login("beta", "pw-b").result, 0);

    // Each logged-in console gets its own ping back unchanged. The ping also tells the simulator
    // where to send that console's voice.
    for (auto [client, id] : {std::pair{&alpha, 101u}, std::pair{&beta, 102u}}) {
        client->sendDatagram(pingFor(id));
        const auto pong = client->datagram();
        ASSERT_TRUE(pong) << id;
        EXPECT_EQ(pong->toHex(), pingFor(id).toHex());
    }
    // Not logged in: no answer.
    gamma.sendDatagram(pingFor(103));
    // gamma connected but never logged in, so its ping goes unanswered within 300 ms.
    EXPECT_FALSE(gamma.datagram(300));

    // Without the floor nothing is relayed.
    alpha.sendDatagram(voicePacket(101, 1));
    EXPECT_FALSE(beta.datagram(300));

    alpha.send(0x06);
    ASSERT_TRUE(alpha.expect(0x86));
    const QByteArray packet = voicePacket(101, 2);
    alpha.sendDatagram(packet);
    const auto relayed = beta.datagram();
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->toHex(), packet.toHex());
    // The speaker gets no copy of its own voice. The check waits 200 ms.
    EXPECT_FALSE(alpha.datagram(200)) << "no echo to the talker";
    alpha.send(0x07);
    ASSERT_TRUE(alpha.expect(0x87));

    // A terminal's burst reaches every console in its group.
    ASSERT_EQ(sim.command(QStringLiteral("talk 201 1")), QStringLiteral("ok"));
    for (Client* c : {&alpha, &beta}) {
        const auto voice = c->datagram();
        ASSERT_TRUE(voice);
        // 116 bytes is the same layout that voicePacket() builds: a 16-byte header followed by 100
        // payload bytes.
        ASSERT_EQ(voice->size(), 116);
        EXPECT_EQ(static_cast<uint8_t>((*voice)[1]), 0x6F);
        EXPECT_EQ(readBe32(*voice, 8), 201u);
        EXPECT_EQ((*voice)[12], 10);
        EXPECT_EQ(voice->mid(13, 3).toHex(), QByteArray("aaaaa0"));
    }

    // From a recording: a full-rate and a half-rate slot, looped.
    ASSERT_TRUE(alpha.expect(0xC8, 4000));
    QTemporaryFile evr;
    ASSERT_TRUE(evr.open());
    // 46 bytes: byte 0, 22 bytes, byte 23 and 22 more bytes. In the second run only the first 10
    // bytes differ from 0x7F.
    QByteArray recording(46, '\0');
    recording[0] = 4;
    recording[23] = 3;
    for (int i = 1; i <= 22; ++i) {
        recording[i] = static_cast<char>(0x40 + i);
        recording[23 + i] = static_cast<char>(i <= 10 ? 0x80 + i : 0x7F); // 0x7F: not sent
    }
    evr.write(recording);
    evr.flush();
    // Drains any datagrams left from the previous burst, so the next one read comes from the
    // recording.
    while (alpha.datagram(100)) {
    }
    ASSERT_EQ(sim.command(QStringLiteral("talk 201 1 ") + evr.fileName()), QStringLiteral("ok"));
    const auto recorded = alpha.datagram();
    ASSERT_TRUE(recorded);
    // 22 bytes plus the 10 that are not 0x7F make 32 payload bytes. The expected size is a 16-byte
    // header plus five times those 32 bytes, 176 in all.
    ASSERT_EQ(recorded->size(), 16 + 5 * 22 + 5 * 10);
    EXPECT_EQ(recorded->mid(13, 3).toHex(), QByteArray("eeeee0"));
    EXPECT_EQ(recorded->mid(16, 32), recording.mid(1, 22) + recording.mid(24, 10));
    EXPECT_FALSE(recorded->contains('\x7F'));
}

TEST(Pocsim, VoiceReachesAConsoleThatLoggedInAgainBeforeItsNextPing) {
    Sim sim;
    Client beta(sim);
    ASSERT_GE(beta.login("beta", "pw-b").result, 0);
    // This socket is separate from every Client, so it outlives the first connection, just as a
    // console's voice port would.
    QUdpSocket voice; // the console keeps this socket across reconnections
    ASSERT_TRUE(voice.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    {
        Client alpha(sim);
        ASSERT_GE(alpha.login("alpha", "pw-a").result, 0);
        voice.writeDatagram(pingFor(101), QHostAddress(sim.address()), sim.udpPort());
        ASSERT_TRUE(voice.waitForReadyRead(2000));
        // Reading into a null buffer of size 0 discards the ping answer.
        voice.readDatagram(nullptr, 0);
        ASSERT_EQ(sim.command(QStringLiteral("drop 101")), QStringLiteral("ok"));
        // After "drop" the simulator closes alpha's TCP link. The inner scope then destroys that
        // client.
        EXPECT_TRUE(alpha.closedWithin(2000));
    }
    // The new login sends no fresh ping from the voice socket. The relay has to reach the address
    // learned before the drop.
    Client alpha(sim);
    ASSERT_GE(alpha.login("alpha", "pw-a").result, 0);
    beta.sendDatagram(pingFor(102));
    ASSERT_TRUE(beta.datagram());
    beta.send(0x06);
    ASSERT_TRUE(beta.expect(0x86));
    const QByteArray packet = voicePacket(102, 1);
    beta.sendDatagram(packet);
    ASSERT_TRUE(voice.waitForReadyRead(2000));
    QByteArray got(static_cast<qsizetype>(voice.pendingDatagramSize()), '\0');
    voice.readDatagram(got.data(), got.size());
    EXPECT_EQ(got.toHex(), packet.toHex());
}

TEST(Pocsim, TemporaryCallGathersReachableMembers) {
    Sim sim;
    Client alpha(sim), beta(sim);
    ASSERT_GE(alpha.login("alpha", "pw-a").result, 0);
    ASSERT_GE(beta.login("beta", "pw-b").result, 0);

    // 0x09 starts a temporary call and 0x89 answers it. A call whose only member is offline is
    // refused.
    alpha.send(0x09, idsBody(0x09, {203}));
    const auto nobody = alpha.expect(0x89);
    ASSERT_TRUE(nobody);
    EXPECT_LT(resultOf(nobody->body), 0) << "203 is offline";

    alpha.send(0x09, idsBody(0x09, {102, 201, 203}));
    const auto ack = alpha.expect(0x89);
    ASSERT_TRUE(ack);
    std::vector<uint32_t> joined;
    tesslar_TempCallAck tack = tesslar_TempCallAck_init_zero;
    tack.userIds.funcs.decode = readIds;
    tack.userIds.arg = &joined;
    ASSERT_TRUE(decode(ack->body, tesslar_TempCallAck_fields, tack));
    EXPECT_GE(tack.result, 0);
    // Offline 203 is left out. The ack lists only the members who joined, in the order they were
    // asked for.
    EXPECT_EQ(joined, (std::vector<uint32_t>{102, 201}));
    const auto arrived = beta.expect(0xCC);
    ASSERT_TRUE(arrived);
    tesslar_TempCallArrived who = tesslar_TempCallArrived_init_zero;
    ASSERT_TRUE(decode(arrived->body, tesslar_TempCallArrived_fields, who));
    EXPECT_STREQ(textOf(who.callerName), "Alpha");

    // The call has a floor of its own.
    beta.send(0x06);
    ASSERT_TRUE(beta.expect(0x86));
    EXPECT_EQ(speakerOf(alpha.expect(0xC7)), "Beta 贝塔");
    // The caller leaves; beta and the terminal stay and are told.
    alpha.send(0x09, idsBody(0x09, {0}));
    ASSERT_TRUE(alpha.expect(0x89));
    const auto state = beta.expect(0xCA);
    ASSERT_TRUE(state);
    EXPECT_GE(resultOf(state->body), 0);
}

// ---------------------------------------------------------------- alarms, broadcasts, locations

TEST(Pocsim, AlarmsReachTheConsolesThatSeeTheTerminal) {
    Sim sim;
    Client alpha(sim), gamma(sim);
    ASSERT_GE(alpha.login("alpha", "pw-a").result, 0);
    ASSERT_GE(gamma.login("gamma", "pw-c").result, 0);

    // "sos" raises an alarm for a terminal. Consoles that share a group with it get 0xCD carrying
    // its name and position.
    ASSERT_EQ(sim.command(QStringLiteral("sos 201")), QStringLiteral("ok"));
    const auto sos = alpha.expect(0xCD);
    ASSERT_TRUE(sos);
    tesslar_MemberReportAlarm alarm = tesslar_MemberReportAlarm_init_zero;
    ASSERT_TRUE(decode(sos->body, tesslar_MemberReportAlarm_fields, alarm));
    EXPECT_STREQ(textOf(alarm.cName), "Low");
    EXPECT_DOUBLE_EQ(alarm.dLat, 31.2);
    EXPECT_DOUBLE_EQ(alarm.dLng, 121.4);
    // The 300 ms wait is how long the check allows an alarm to reach gamma before deciding none
    // came.
    EXPECT_FALSE(gamma.expect(0xCD, 300)) << "gamma shares no group with 201";

    // A man-down alarm arrives as a 0xCF broadcast of type 16, and "stop" follows it with 0xCE and
    // a type 17 broadcast. Both consoles see 205.
    ASSERT_EQ(sim.command(QStringLiteral("mandown 205")), QStringLiteral("ok"));
    for (Client* c : {&alpha, &gamma}) {
        const auto b = broadcastOf(c->expect(0xCF));
        EXPECT_EQ(b.uiBCType, 16);
        EXPECT_STREQ(textOf(b.cName), "South unit");
    }
    ASSERT_EQ(sim.command(QStringLiteral("stop 205")), QStringLiteral("ok"));
    for (Client* c : {&alpha, &gamma}) {
        EXPECT_TRUE(c->expect(0xCE));
        EXPECT_EQ(broadcastOf(c->expect(0xCF)).uiBCType, 17) << "man-down cleared";
    }

    EXPECT_TRUE(sim.command(QStringLiteral("sos 203")).startsWith(QLatin1String("error")))
        << "203 is offline";
    // Broadcast text is passed through as UTF-8, so the Chinese characters have to arrive
    // unchanged.
    EXPECT_EQ(sim.command(QStringLiteral("broadcast 201 5 hello 你好")), QStringLiteral("ok"));
    const auto text = broadcastOf(alpha.expect(0xCF));
    EXPECT_EQ(text.uiBCType, 5);
    EXPECT_STREQ(textOf(text.cMsg), "hello 你好");
    // A 40-character text is refused by the control channel rather than being cut short.
    EXPECT_TRUE(sim.command(QStringLiteral("broadcast 201 5 ") + QString(40, QLatin1Char('x')))
                    .startsWith(QLatin1String("error")));
}

TEST(Pocsim, RepeaterCommandsAreAnsweredNamingTheSender) {
    Sim sim;
    Client alpha(sim);
    ASSERT_GE(alpha.login("alpha", "pw-a").result, 0);
    struct Case {
        int32_t type;
        const char* message;
        std::vector<std::pair<int32_t, const char*>> replies;
    };
    // The cases depend on their order. The channel set to 5 by the second case is what the third
    // one reads back, and 17 is refused, which leaves it at 5.
    const Case cases[] = {
        {20, "101|204|at+csch?", {{21, "204|101|+csch:3,16"}}},
        {22, "101|204|at+csch=5", {{23, "204|101|+csch:5,16"}, {21, "204|101|+csch:5,16"}}},
        {20, "101|204|at+csch?", {{21, "204|101|+csch:5,16"}}},
        {22, "101|204|at+csch=17", {{23, "204|101|ERROR"}}},
        {26, "101|204", {{27, "204|101|OK"}}},
        {24, "101|204", {{25, "204|101|OK"}}},
        {20, "101|201|at+csch?", {}}, // not a repeater: no answer
        {20, "garbage", {}},
    };
    for (const auto& c : cases) {
        alpha.send(0x24, broadcastBody(c.type, c.message));
        // Every answer comes as a 0xCF broadcast named after the repeater. A case may expect
        // several answers, and they are checked in the order listed.
        for (const auto& [type, text] : c.replies) {
            const auto b = broadcastOf(alpha.expect(0xCF));
            EXPECT_EQ(b.uiBCType, type) << c.message;
            EXPECT_STREQ(textOf(b.cMsg), text) << c.message;
            EXPECT_STREQ(textOf(b.cName), "Relay");
        }
        if (c.replies.empty()) {
            // Cases that expect no answer allow 300 ms for a stray 0xCF to show up.
            EXPECT_FALSE(alpha.expect(0xCF, 300)) << c.message;
        }
    }
}

std::vector<tesslar_LocationPoint> locate(Client& c, QByteArray body, int32_t* result) {
    // 0x30 asks for locations and 0xB0 answers. Points are collected through readSub(). *result is
    // written even without a reply, and then reads 0 from the zero init.
    c.send(0x30, body);
    const auto reply = c.expect(0xB0);
    EXPECT_TRUE(reply);
    std::vector<tesslar_LocationPoint> points;
    tesslar_LocationQueryAck ack = tesslar_LocationQueryAck_init_zero;
    ack.points.funcs.decode = readSub<tesslar_LocationPoint, tesslar_LocationPoint_fields>;
    ack.points.arg = &points;
    EXPECT_TRUE(reply && decode(reply->body, tesslar_LocationQueryAck_fields, ack));
    *result = ack.result;
    return points;
}

TEST(Pocsim, LocationsFollowTheTracks) {
    Sim sim;
    Client alpha(sim);
    ASSERT_GE(alpha.login("alpha", "pw-a").result, 0);
    int32_t result = -100;

    // No time range, so this asks for the current positions. The unknown id is left out, and the
    // points follow the order of the request.
    const auto now = locate(alpha, locationBody({201, 202, 999}, nullptr, nullptr), &result);
    EXPECT_GE(result, 0);
    ASSERT_EQ(now.size(), 2u) << "999 is nobody";
    EXPECT_EQ(now[0].userId, 201);
    EXPECT_STREQ(textOf(now[0].coordText1), "31.200000");
    EXPECT_STREQ(textOf(now[0].coordText2), "121.400000");
    // The time text must be a local date and time in the form YYYY-MM-DD HH:MM:SS.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(QString::fromUtf8(textOf(now[0].timeText)))
                    .hasMatch())
        << textOf(now[0].timeText);
    // 202 moves, so its latitude is only checked within a small band.
    const double lat = std::atof(textOf(now[1].coordText1));
    EXPECT_GE(lat, 31.0);
    EXPECT_LE(lat, 31.001);

    const auto track =
        locate(alpha, locationBody({202}, "2024-03-15 10:00:00", "2024-03-15 10:02:00"), &result);
    EXPECT_GE(result, 0);
    // From 10:00:00 to 10:02:00 in 30 s steps with both ends kept gives 120 / 30 + 1 = 5 points.
    ASSERT_EQ(track.size(), 5u) << "every 30 s, both ends included";
    EXPECT_STREQ(textOf(track[0].timeText), "2024-03-15 10:00:00");
    EXPECT_STREQ(textOf(track[1].timeText), "2024-03-15 10:00:30");
    EXPECT_STREQ(textOf(track[4].timeText), "2024-03-15 10:02:00");
    EXPECT_STRNE(textOf(track[0].coordText1), textOf(track[1].coordText1)) << "202 moves at 10 m/s";

    // A reversed range and a start that is not a date are both refused with a negative result.
    locate(alpha, locationBody({202}, "2024-03-15 10:02:00", "2024-03-15 10:00:00"), &result);
    EXPECT_LT(result, 0);
    locate(alpha, locationBody({202}, "yesterday", "2024-03-15 10:00:00"), &result);
    EXPECT_LT(result, 0);
}

// ---------------------------------------------------------------- robustness

TEST(Pocsim, BrokenStreamDropsThatClientOnly) {
    Sim sim;
    Client good(sim);
    ASSERT_GE(good.login("alpha", "pw-a").result, 0);
    // Each case is written by a fresh client: a length of 0, a length of 4 (below the 5-byte
    // minimum of a command plus a checksum), a huge length with only 100 bytes behind it, text
    // that is not a frame at all, and a good frame followed by a length of 0xFFFFFFFF.
    const QByteArray cases[] = {
        be32(0) + QByteArray("\x01xxxxxxxx", 9),
        be32(4) + QByteArray("\x01xxxxxxxx", 9),
        be32(921601) + QByteArray(100, 'x'),
        QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n"),
        frame(0x02, QByteArray("\x08\x01", 2)) + be32(0xFFFFFFFF),
    };
    for (const QByteArray& garbage : cases) {
        Client bad(sim);
        ASSERT_TRUE(bad.connected());
        bad.sendRaw(garbage);
        // The hex dump of the bytes is attached so a failing case can be identified.
        EXPECT_TRUE(bad.closedWithin(3000)) << garbage.toHex().toStdString();
        good.send(0x02, QByteArray("\x08\x01", 2));
        EXPECT_TRUE(good.expect(0x82)) << "the other client is still served";
    }

    // A bad checksum spoils only its own frame; the link stays.
    Client sloppy(sim);
    QByteArray bad = frame(0x01, loginBody("beta", "pw-b"));
    // Flips one bit in the last checksum byte. The frame keeps its length, so the stream stays in
    // step for the good frame that follows.
    bad[bad.size() - 1] = static_cast<char>(bad[bad.size() - 1] ^ 0x40);
    sloppy.sendRaw(bad + frame(0x01, loginBody("beta", "pw-b")));
    const auto ack = sloppy.next();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->command, 0x81);
    EXPECT_FALSE(sloppy.next(300)) << "one answer only, to the good frame";
}

TEST(Pocsim, FramesInOneByteChunksAndBackToBackAreAllAnswered) {
    Sim sim;
    Client c(sim);
    const QByteArray login = frame(0x01, loginBody("alpha", "pw-a"));
    // Sends the login one byte per write, 0.5 ms apart, so the simulator has to put the frame back
    // together from many reads.
    for (char byte : login) {
        c.sendRaw(QByteArray(1, byte));
        QThread::usleep(500);
    }
    // Three requests in a single write. Their four replies, the login reply included, must come
    // back whole and in the order they were asked.
    c.sendRaw(frame(0x02, QByteArray("\x08\x01", 2)) + frame(0x31, idsBody(0x31, {1})) +
              frame(0x04, enterBody(2)));
    for (uint8_t expected : {0x81, 0x82, 0x83, 0x84}) {
        const auto r = c.next();
        ASSERT_TRUE(r) << int(expected);
        EXPECT_EQ(r->command, expected);
        EXPECT_GE(resultOf(r->body), 0);
    }
}

// ---------------------------------------------------------------- control channel

TEST(Pocsim, ControlDropsMutesAndGoesAway) {
    Sim sim;
    {
        Client alpha(sim);
        ASSERT_GE(alpha.login("alpha", "pw-a").result, 0);
        // "clients" reports the connections and the logged-in sessions, which here are one of
        // each.
        EXPECT_EQ(sim.command(QStringLiteral("clients")),
                  QStringLiteral("ok clients=1 logged_in=1"));
        EXPECT_EQ(sim.command(QStringLiteral("drop 101")), QStringLiteral("ok"));
        EXPECT_TRUE(alpha.closedWithin(2000));
        // A second drop of the same user fails, because no session is left to drop.
        EXPECT_TRUE(sim.command(QStringLiteral("drop 101")).startsWith(QLatin1String("error")));
    }
    {
        Client alpha(sim);
        ASSERT_EQ(sim.command(QStringLiteral("mute on")), QStringLiteral("ok"));
        alpha.send(0x01, loginBody("alpha", "pw-a"));
        // The login sent while muted gets no answer, and the login() after "mute off" sends a new
        // request of its own.
        EXPECT_FALSE(alpha.next(500)) << "muted";
        ASSERT_EQ(sim.command(QStringLiteral("mute off")), QStringLiteral("ok"));
        EXPECT_GE(alpha.login("alpha", "pw-a").result, 0);

        ASSERT_EQ(sim.command(QStringLiteral("away 1")), QStringLiteral("ok"));
        EXPECT_TRUE(alpha.closedWithin(2000));
        Client early(sim);
        // While away, a new connection either fails or is closed at once. Both outcomes pass.
        EXPECT_FALSE(early.connected() && !early.closedWithin(300)) << "nobody listens while away";
    }
    // Sleeps past the one-unit away period asked for, so the listener is back before the next
    // connection.
    QThread::msleep(1200);
    Client back(sim);
    ASSERT_TRUE(back.connected());
    EXPECT_GE(back.login("alpha", "pw-a").result, 0);

    for (const char* bad :
         {"talk", "talk 201 0", "away 0", "refuse maybe", "frobnicate", "drop x"}) {
        // Every malformed or unknown command must answer with a line that starts with "error ".
        EXPECT_TRUE(sim.command(QString::fromLatin1(bad)).startsWith(QLatin1String("error ")))
            << bad;
    }
}

TEST(Pocsim, ControlPortTakesTheSameCommands) {
    // Port 0 lets the simulator choose a free control port, which the helper then reports.
    Sim sim({QStringLiteral("--control-port"), QStringLiteral("0")});
    ASSERT_NE(sim.controlPort(), 0);
    QTcpSocket control;
    control.connectToHost(sim.address(), sim.controlPort());
    ASSERT_TRUE(control.waitForConnected(3000));
    control.write("clients\nsos 999\n");
    QByteArray answers;
    QElapsedTimer t;
    t.start();
    // Both commands go out in one write. Reading continues until two lines have come back, for up
    // to 3 s, and they must answer in order, one line each.
    while (answers.count('\n') < 2 && t.elapsed() < 3000) {
        control.waitForReadyRead(50);
        answers += control.readAll();
    }
    EXPECT_EQ(answers, QByteArray("ok clients=0 logged_in=0\nerror no terminal 999\n"));
}

TEST(Pocsim, LifeModeMakesTerminalsTalkAndRaiseAlarms) {
    // Life mode at speed 200 with a fixed seed is expected to produce both events well within 15
    // s.
    Sim sim({QStringLiteral("--life"), QStringLiteral("--life-speed"), QStringLiteral("200"),
             QStringLiteral("--seed"), QStringLiteral("7")});
    Client alpha(sim);
    ASSERT_GE(alpha.login("alpha", "pw-a").result, 0);
    bool talked = false, alarmed = false;
    QElapsedTimer t;
    t.start();
    while (!(talked && alarmed) && t.elapsed() < 15000) {
        if (const auto r = alpha.next(200)) {
            talked = talked || r->command == 0xC7;
            // broadcastOf() is only reached for 0xCF frames, because && short-circuits.
            alarmed = alarmed || r->command == 0xCD ||
                      (r->command == 0xCF && broadcastOf(r).uiBCType == 16);
        }
    }
    EXPECT_TRUE(talked);
    EXPECT_TRUE(alarmed);
}

// ---------------------------------------------------------------- field mode

uint16_t sequenceOf(const QByteArray& datagram) {
    // Bytes 2 and 3 big-endian, where voicePacket() puts the sequence number.
    return static_cast<uint16_t>((static_cast<uint8_t>(datagram[2]) << 8) |
                                 static_cast<uint8_t>(datagram[3]));
}

struct VoiceRun {
    // Duplicates are kept, and packets that never arrive are absent from the list.
    std::vector<uint16_t> order; // sequence numbers in arrival order
    std::vector<double> delays;  // ms from our send to its arrival, per arrival
};

// Beta holds the floor of group 1 and sends n voice packets, one every 2 ms;
// what alpha receives meanwhile and in the following settle time.
VoiceRun relayVoice(Client& alpha, Client& beta, int n, int settleMs = 600) {
    // The pings make the simulator learn both consoles' UDP addresses, which the relay needs
    // before any voice can reach alpha.
    alpha.sendDatagram(pingFor(101));
    EXPECT_TRUE(alpha.datagram()) << "ping answered";
    beta.sendDatagram(pingFor(102));
    EXPECT_TRUE(beta.datagram()) << "ping answered";
    beta.send(0x06);
    EXPECT_TRUE(beta.expect(0x86));
    VoiceRun run;
    // Indexed by sequence number, from 1 to n. Index 0 is unused.
    std::vector<qint64> sentAt(static_cast<size_t>(n) + 1);
    QElapsedTimer clock;
    clock.start();
    auto take = [&](int waitMs) {
        // Waits up to waitMs for the first datagram only, then drains whatever else is already
        // queued without waiting.
        while (const auto d = alpha.datagram(waitMs)) {
            const uint16_t seq = sequenceOf(*d);
            run.order.push_back(seq);
            // A delay is only recorded for sequence numbers that were actually sent, so sentAt is
            // never read outside its range.
            if (seq >= 1 && seq <= n) {
                run.delays.push_back((clock.nsecsElapsed() - sentAt[seq]) / 1e6);
            }
            waitMs = 0;
        }
    };
    for (int i = 1; i <= n; ++i) {
        sentAt[static_cast<size_t>(i)] = clock.nsecsElapsed();
        // One packet every 2 ms, measured by busy polling with 1 ms reads, so arrivals are timed
        // while sending goes on.
        beta.sendDatagram(voicePacket(102, static_cast<uint16_t>(i)));
        const qint64 next = clock.elapsed() + 2;
        while (clock.elapsed() < next) {
            take(1);
        }
    }
    const qint64 end = clock.elapsed() + settleMs;
    while (clock.elapsed() < end) {
        take(10);
    }
    return run;
}

int overtaken(const std::vector<uint16_t>& order) {
    // Counts the arrivals whose number is below the highest seen so far. For example, the order
    // 1,3,2,4,2 gives 2. A repeat of the current highest does not count.
    int count = 0;
    uint16_t highest = 0;
    for (uint16_t seq : order) {
        count += seq < highest ? 1 : 0;
        highest = std::max(highest, seq);
    }
    return count;
}

TEST(PocsimField, UdpKnobsShapeTheVoiceAConsoleReceives) {
    struct Case {
        const char* command;
        // The comment on the range counts every datagram, including duplicates.
        int minCount, maxCount;       // datagrams alpha receives of 200 sent
        bool everyOne;                // every packet arrives at least once
        int minLate = 0, maxLate = 0; // arrivals after a later packet
        double minMean = 0, maxMean = 30, minSpread = 0,
               maxSpread = 15; // delay, ms (loose: a busy machine adds some)
    };
    // A fresh simulator is used for every case, so no knob setting carries over from one case to
    // the next.
    const int n = 200;
    const Case cases[] = {
        {"field off", n, n, true},
        {"field udp loss=0.5", 70, 130, false},
        {"field udp dup=0.5", 270, 330, true},
        {"field udp reorder=0.2", n, n, true, 20, 60, 0, 100, 0, 150},
        {"field udp delay=80 jitter=30", n, n, true, 20, n, 70, 110, 20, 45},
        {"field udp delay=50", n, n, true, 0, 0, 45, 80, 0, 15},
        {"field udp delay=80 jitter=30 dist=pareto", n, n, true, 20, n, 70, 110, 15, 50},
        // One console's settings leave the others alone.
        {"field udp loss=1 user=101", 0, 0, false},
        {"field udp loss=1 user=102", n, n, true},
        // Voice from the talker is lost on its way in.
        {"field udp loss=1 dir=in user=102", 0, 0, false},
        {"field udp loss=1 dir=both", 0, 0, false},
    };
    // Loss and duplication are checked only as ranges. For example, loss 0.5 on 200 packets must
    // leave between 70 and 130.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Sim sim;
        Client alpha(sim), beta(sim);
        ASSERT_GE(alpha.login("alpha", "pw-a").result, 0);
        ASSERT_GE(beta.login("beta", "pw-b").result, 0);
        ASSERT_EQ(sim.command(QString::fromLatin1(c.command)), QStringLiteral("ok"));
        const VoiceRun run = relayVoice(alpha, beta, n);
        const int count = static_cast<int>(run.order.size());
        EXPECT_GE(count, c.minCount);
        EXPECT_LE(count, c.maxCount);
        if (c.everyOne) {
            // Sorting and removing duplicates leaves the distinct numbers, which must be exactly n
            // when every packet has to arrive at least once.
            std::vector<uint16_t> seen = run.order;
            std::sort(seen.begin(), seen.end());
            seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
            EXPECT_EQ(seen.size(), static_cast<size_t>(n));
        }
        const int late = overtaken(run.order);
        EXPECT_GE(late, c.minLate);
        EXPECT_LE(late, c.maxLate);
        if (!run.delays.empty()) {
            // Mean and population standard deviation of the delays, dividing by the count. Cases
            // in which nothing arrives skip the check.
            double sum = 0, squares = 0;
            for (double d : run.delays) {
                sum += d;
            }
            const double mean = sum / static_cast<double>(run.delays.size());
            for (double d : run.delays) {
                squares += (d - mean) * (d - mean);
            }
            const double spread = std::sqrt(squares / static_cast<double>(run.delays.size()));
            EXPECT_GE(mean, c.minMean);
            EXPECT_LE(mean, c.maxMean);
            EXPECT_GE(spread, c.minSpread);
            EXPECT_LE(spread, c.maxSpread);
        }
    }
}

TEST(PocsimField, ASeedRepeatsTheSameLosses) {
    // Each run starts its own simulator with the given seed and records only the order of arrival.
    auto run = [](const char* seed) {
        Sim sim({QStringLiteral("--seed"), QString::fromLatin1(seed)});
        Client alpha(sim), beta(sim);
        EXPECT_GE(alpha.login("alpha", "pw-a").result, 0);
        EXPECT_GE(beta.login("beta", "pw-b").result, 0);
        EXPECT_EQ(sim.command(QStringLiteral("field udp loss=0.3 dup=0.2")), QStringLiteral("ok"));
        return relayVoice(alpha, beta, 100).order;
    };
    const auto first = run("5");
    // The same seed must repeat losses and duplicates exactly, and another seed must give a
    // different order.
    EXPECT_EQ(run("5"), first);
    EXPECT_NE(run("6"), first);
}

// When alpha sees a burst's first voice packet and its floor notice, ms from
// the start: a terminal's burst, or beta's, who sends its first packet 100 ms
// after it asked for the floor.
struct BurstStart {
    // -1 means the event was not seen before the 3 s limit.
    double voiceMs = -1, noticeMs = -1;
};

BurstStart burstStart(Sim& sim, Client& alpha, Client* beta) {
    // Both consoles ping first, so the simulator knows where to send their voice.
    alpha.sendDatagram(pingFor(101));
    EXPECT_TRUE(alpha.datagram());
    if (beta != nullptr) {
        beta->sendDatagram(pingFor(102));
        EXPECT_TRUE(beta->datagram());
    }
    QElapsedTimer clock;
    clock.start();
    if (beta != nullptr) {
        beta->send(0x06);
    } else {
        // Without beta, terminal 201 starts a burst through the control channel, and its voice
        // needs no sending from the test.
        EXPECT_EQ(sim.command(QStringLiteral("talk 201 1")), QStringLiteral("ok"));
    }
    BurstStart at;
    bool spoke = beta == nullptr;
    while ((at.voiceMs < 0 || at.noticeMs < 0) && clock.elapsed() < 3000) {
        // beta's first voice packet goes out once 100 ms have passed since it asked for the floor.
        if (!spoke && clock.elapsed() >= 100) {
            beta->sendDatagram(voicePacket(102, 1));
            spoke = true;
        }
        if (at.voiceMs < 0 && alpha.datagram(1)) {
            at.voiceMs = clock.nsecsElapsed() / 1e6;
        }
        if (at.noticeMs < 0) {
            // next() takes any frame, and frames other than 0xC7 are dropped while the notice is
            // awaited.
            if (const auto r = alpha.next(1); r && r->command == 0xC7) {
                at.noticeMs = clock.nsecsElapsed() / 1e6;
            }
        }
    }
    return at;
}

TEST(PocsimField, TheFirstVoicePacketOvertakesTheFloorNotice) {
    struct Case {
        const char* command;
        bool consoleTalks;
        double minLead, maxLead; // how long before the notice the voice arrives, ms
    };
    // The lead is the notice time minus the first voice time, in ms. A lower bound of -1000
    // accepts a notice that comes first, and so does a console talking with overtake 0, where the
    // notice precedes the voice sent 100 ms later.
    const Case cases[] = {
        {"field overtake 0", false, -1000, 15},
        {"field overtake 60", false, 50, 110},
        {"field overtake 150 user=101", false, 140, 210},
        {"field overtake 150 user=102", false, -1000, 15},
        {"field overtake 0", true, -1000, -80},
        {"field overtake 60", true, 50, 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.consoleTalks ? " / console" : " / terminal"));
        Sim sim;
        Client alpha(sim), beta(sim);
        ASSERT_GE(alpha.login("alpha", "pw-a").result, 0);
        ASSERT_GE(beta.login("beta", "pw-b").result, 0);
        ASSERT_EQ(sim.command(QString::fromLatin1(c.command)), QStringLiteral("ok"));
        // A null beta makes a terminal burst, so each case tests one kind of speaker.
        const BurstStart at = burstStart(sim, alpha, c.consoleTalks ? &beta : nullptr);
        ASSERT_GE(at.voiceMs, 0);
        ASSERT_GE(at.noticeMs, 0);
        EXPECT_GE(at.noticeMs - at.voiceMs, c.minLead);
        EXPECT_LE(at.noticeMs - at.voiceMs, c.maxLead);
    }
    // A console that takes the floor and says nothing is still named before its release.
    Sim sim;
    Client alpha(sim), beta(sim);
    ASSERT_GE(alpha.login("alpha", "pw-a").result, 0);
    ASSERT_GE(beta.login("beta", "pw-b").result, 0);
    ASSERT_EQ(sim.command(QStringLiteral("field overtake 60")), QStringLiteral("ok"));
    beta.send(0x06);
    ASSERT_TRUE(beta.expect(0x86));
    // With overtake set, the notice is held back while no voice has come, so alpha sees nothing
    // for 200 ms.
    EXPECT_FALSE(alpha.next(200)) << "held for the first voice packet";
    beta.send(0x07);
    // On release the held notice goes out first, followed by the release notice.
    for (uint8_t expected : {0xC7, 0xC8}) {
        const auto r = alpha.next();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->command, expected);
    }
}

TEST(PocsimField, SplitAndDelayedWritesStillCarryWholeFrames) {
    struct Case {
        const char* command;
        int minReads;
        double minDelayMs;
    };
    // minReads is the least number of socket reads the three replies must take, and minDelayMs is
    // the earliest the first reply may arrive.
    const Case cases[] = {
        {"field tcp", 1, 0},
        {"field tcp pieces=4 gap=5", 4, 10},
        {"field tcp delay=80", 1, 70},
        {"field tcp pieces=64 delay=20 gap=1", 20, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Sim sim;
        Client alpha(sim);
        ASSERT_GE(alpha.login("alpha", "pw-a").result, 0);
        ASSERT_EQ(sim.command(QString::fromLatin1(c.command)), QStringLiteral("ok"));
        // Reads are counted from here, so the login traffic does not count toward the expected
        // number.
        const int before = alpha.reads();
        QElapsedTimer clock;
        clock.start();
        // Several requests at once: their replies must not interleave.
        alpha.sendRaw(frame(0x02, QByteArray("\x08\x01", 2)) + frame(0x31, idsBody(0x31, {1})) +
                      frame(0x04, enterBody(2)));
        const auto first = alpha.next();
        const double firstMs = clock.nsecsElapsed() / 1e6;
        ASSERT_TRUE(first);
        // The replies come back in request order. Pieces of different replies must not mix, or the
        // frame parsing in pump() would fail.
        EXPECT_EQ(first->command, 0x82);
        EXPECT_GE(firstMs, c.minDelayMs);
        for (uint8_t expected : {0x83, 0x84}) {
            const auto r = alpha.next();
            ASSERT_TRUE(r) << int(expected);
            EXPECT_EQ(r->command, expected);
            EXPECT_GE(resultOf(r->body), 0);
        }
        EXPECT_GE(alpha.reads() - before, c.minReads);
        // Checksums are checked frame by frame as they come in.
    }
}

TEST(PocsimField, DelayedRepliesThatPileUpDropTheClientAtOnce) {
    Sim sim;
    Client greedy(sim), other(sim);
    ASSERT_GE(greedy.login("alpha", "pw-a").result, 0);
    ASSERT_GE(other.login("beta", "pw-b").result, 0);
    // Only user 101's replies are delayed, and by 10 s, so closing the link within 8 s means the
    // build-up was noticed before any reply was due.
    ASSERT_EQ(sim.command(QStringLiteral("field tcp delay=10000 user=101")), QStringLiteral("ok"));
    // About 100 kB a reply: 8 MiB wait in the delay queue well before it lets any go.
    QByteArray requests;
    for (int i = 0; i < 100; ++i) {
        // Each request covers 24 h of track for 202, which makes its reply large.
        requests += frame(0x30, locationBody({202}, "2024-03-15 00:00:00", "2024-03-16 00:00:00"));
    }
    greedy.sendRaw(requests);
    EXPECT_TRUE(greedy.closedWithin(8000)) << "well before the first reply is due";
    other.send(0x02, QByteArray("\x08\x01", 2));
    // The unaffected client keeps getting answers afterwards.
    EXPECT_TRUE(other.expect(0x82)) << "the others are served on";
}

TEST(PocsimField, AMutedServerAnswersNothingUntilItsTimeIsUp) {
    struct Case {
        const char* mute;
        const char* unmute; // empty: the mute runs out on its own
        bool betaMuted;
    };
    // The first case mutes the whole server for 1 unit, the second mutes only alpha for 1 unit,
    // and the third mutes alpha until an explicit unmute.
    const Case cases[] = {
        {"mute 1", "", true},
        {"mute 1 user=101", "", false},
        {"mute on user=101", "mute off user=101", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mute);
        Sim sim;
        Client alpha(sim), beta(sim);
        ASSERT_GE(alpha.login("alpha", "pw-a").result, 0);
        ASSERT_GE(beta.login("beta", "pw-b").result, 0);
        QElapsedTimer clock;
        // The clock starts before the mute command, so the wait for it to expire counts from
        // before it took effect.
        clock.start();
        ASSERT_EQ(sim.command(QString::fromLatin1(c.mute)), QStringLiteral("ok"));
        alpha.send(0x02, QByteArray("\x08\x01", 2));
        alpha.sendDatagram(pingFor(101));
        beta.send(0x02, QByteArray("\x08\x01", 2));
        // Neither frames nor ping answers are given while muted, but the TCP link stays open.
        EXPECT_FALSE(alpha.next(600)) << "no frame while muted";
        EXPECT_FALSE(alpha.datagram(10)) << "no ping answer while muted";
        EXPECT_EQ(beta.expect(0x82, 600).has_value(), !c.betaMuted);
        EXPECT_TRUE(alpha.connected() && !alpha.closedWithin(10)) << "the link stays up";
        if (*c.unmute != '\0') {
            ASSERT_EQ(sim.command(QString::fromLatin1(c.unmute)), QStringLiteral("ok"));
        } else {
            // Sleeps until 1.1 s after the start, clamped at zero, to let a one-unit mute run out.
            QThread::msleep(
                static_cast<unsigned long>(std::max<qint64>(0, 1100 - clock.elapsed())));
        }
        alpha.send(0x02, QByteArray("\x08\x01", 2));
        const auto reply = alpha.next();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->command, 0x82);
        // The request sent during the mute is never answered later. Only the new one gets a reply.
        EXPECT_FALSE(alpha.next(300)) << "what came in while muted stays unanswered";
        alpha.sendDatagram(pingFor(101));
        EXPECT_TRUE(alpha.datagram());
    }
}

TEST(PocsimField, ADroppedReplyNeverComesAndTheNextOneDoes) {
    struct Step {
        bool beta;       // who asks: beta, else alpha
        uint8_t request; // 0x02 group, 0x31 member, 0x30 location
        bool track;      // location query with a time range
        bool answered;
    };
    struct Case {
        const char* rule;
        std::vector<Step> steps;
    };
    // Each rule drops matching replies until it is used up. Track and plain location queries count
    // separately, the group rule drops two replies whoever asks, and the user filter limits the
    // 0x31 rule to beta.
    const Case cases[] = {
        {"drop-reply track",
         {{false, 0x30, false, true}, {false, 0x30, true, false}, {false, 0x30, true, true}}},
        {"drop-reply location",
         {{false, 0x30, true, true}, {false, 0x30, false, false}, {false, 0x30, false, true}}},
        {"drop-reply group 2",
         {{false, 0x02, false, false}, {true, 0x02, false, false}, {false, 0x02, false, true}}},
        {"drop-reply 0x31 user=102",
         {{false, 0x31, false, true}, {true, 0x31, false, false}, {true, 0x31, false, true}}},
    };
    auto body = [](const Step& s) {
        if (s.request == 0x30) {
            return s.track ? locationBody({202}, "2024-03-15 10:00:00", "2024-03-15 10:01:00")
                           : locationBody({201}, nullptr, nullptr);
        }
        // A group request uses the same hand-encoded body as the other tests.
        return s.request == 0x31 ? idsBody(0x31, {1}) : QByteArray("\x08\x01", 2);
    };
    auto replyOf = [](uint8_t request) -> uint8_t {
        return request == 0x02 ? 0x82 : request == 0x30 ? 0xB0 : 0x83;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Sim sim;
        Client alpha(sim), beta(sim);
        ASSERT_GE(alpha.login("alpha", "pw-a").result, 0);
        ASSERT_GE(beta.login("beta", "pw-b").result, 0);
        ASSERT_EQ(sim.command(QString::fromLatin1(c.rule)), QStringLiteral("ok"));
        int i = 0;
        for (const Step& s : c.steps) {
            Client& who = s.beta ? beta : alpha;
            who.send(s.request, body(s));
            // Steps that expect no reply wait only 400 ms. next() is used, so any stray frame also
            // fails the step.
            const auto reply = who.next(s.answered ? 3000 : 400);
            EXPECT_EQ(reply.has_value(), s.answered) << "step " << i;
            if (reply) {
                EXPECT_EQ(reply->command, replyOf(s.request)) << "step " << i;
            }
            ++i;
        }
    }
}

TEST(PocsimField, EventsArriveInTheSameWriteAsTheLoginReply) {
    struct Case {
        const char* setting;
        const char* tcp; // TCP knobs, if any
        const char* account;
        const char* password;
        std::vector<uint8_t> commands; // in order
        int reads;                     // the reads they take
    };
    // Each case lists the frames that must follow a login, in order, and how many reads they take.
    // A single read means the reply and its events came in one write.
    const Case cases[] = {
        {"login-extras sos,mandown,floor,tempcall from=201",
         "",
         "alpha",
         "pw-a",
         {0x81, 0xCD, 0xCF, 0xC7, 0xCC},
         1},
        {"login-extras floor,sos", "", "alpha", "pw-a", {0x81, 0xC7, 0xCD}, 1},
        {"login-extras sos user=102", "", "alpha", "pw-a", {0x81}, 1},
        {"login-extras sos user=102", "", "beta", "pw-b", {0x81, 0xCD}, 1},
        {"login-extras off", "", "alpha", "pw-a", {0x81}, 1},
        // Cut in two pieces, one write takes two reads; a write of its own
        // for the events would take a third.
        {"login-extras sos,floor",
         "field tcp pieces=2 gap=60",
         "alpha",
         "pw-a",
         {0x81, 0xCD, 0xC7},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " / " + c.tcp + " / " + c.account);
        Sim sim;
        // The settings go in before any connection, so they apply to the very first login.
        ASSERT_EQ(sim.command(QString::fromLatin1(c.setting)), QStringLiteral("ok"));
        if (*c.tcp != '\0') {
            ASSERT_EQ(sim.command(QString::fromLatin1(c.tcp)), QStringLiteral("ok"));
        }
        // A bare socket is used instead of a Client, so every read is counted and the order of
        // frames is seen directly.
        QTcpSocket raw;
        raw.connectToHost(sim.address(), sim.tcpPort());
        ASSERT_TRUE(raw.waitForConnected(3000));
        raw.write(frame(0x01, loginBody(c.account, c.password)));
        QByteArray stream;
        int reads = 0;
        std::vector<uint8_t> commands;
        // Reading stops once all expected frames are parsed, or after 1 s without data.
        while (commands.size() < c.commands.size() && raw.waitForReadyRead(1000)) {
            stream += raw.readAll();
            ++reads;
            // Frames are cut off as soon as they are complete. A partial frame waits for the next
            // read.
            while (stream.size() >= 4 && stream.size() >= readBe32(stream, 0) + 4) {
                const uint32_t length = readBe32(stream, 0);
                ASSERT_EQ(readBe32(stream, length), crc(stream.left(length)));
                commands.push_back(static_cast<uint8_t>(stream[4]));
                const QByteArray body = stream.mid(5, length - 5);
                if (stream[4] == '\xCD') {
                    tesslar_MemberReportAlarm a = tesslar_MemberReportAlarm_init_zero;
                    ASSERT_TRUE(decode(body, tesslar_MemberReportAlarm_fields, a));
                    EXPECT_STREQ(textOf(a.cName), "Low");
                } else if (stream[4] == '\xCF') {
                    EXPECT_EQ(broadcastOf(Reply{0xCF, body}).uiBCType, 16);
                } else if (stream[4] == '\xC7') {
                    EXPECT_EQ(speakerOf(Reply{0xC7, body}), "Low");
                }
                stream.remove(0, length + 4);
            }
        }
        EXPECT_EQ(commands, c.commands);
        EXPECT_EQ(reads, c.reads);
        EXPECT_TRUE(stream.isEmpty());
        // Nothing beyond the listed frames may arrive within 200 ms.
        EXPECT_FALSE(raw.waitForReadyRead(200)) << "nothing follows";
    }
}

TEST(PocsimField, SettingsComeFromTheFlagTheScenarioAndTheControlChannel) {
    // The flag's profile, and the scenario's key on top of it.
    QFile base(QStringLiteral(POCSIM_SCENARIO));
    ASSERT_TRUE(base.open(QIODevice::ReadOnly));
    QJsonObject world = QJsonDocument::fromJson(base.readAll()).object();
    // The file's settings are udp loss 1 for everyone and overtake 30 for console 102. The
    // expected "field" line shows these merged over the mild profile's values.
    world[QStringLiteral("field")] = QJsonObject{
        {QStringLiteral("udp"), QJsonObject{{QStringLiteral("loss"), 1}}},
        {QStringLiteral("consoles"),
         QJsonObject{{QStringLiteral("102"), QJsonObject{{QStringLiteral("overtake"), 30}}}}}};
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(QJsonDocument(world).toJson());
    file.flush();
    {
        Sim sim({QStringLiteral("--field"), QStringLiteral("mild"), QStringLiteral("--scenario"),
                 file.fileName()});
        EXPECT_EQ(sim.command(QStringLiteral("field")),
                  QStringLiteral("ok all: udp delay=0 jitter=0 loss=1 dup=0 reorder=0 dir=out; "
                                 "overtake=20; tcp pieces=2 delay=5 gap=2 | 102: overtake=30"));
        Client alpha(sim), beta(sim);
        ASSERT_GE(alpha.login("alpha", "pw-a").result, 0);
        ASSERT_GE(beta.login("beta", "pw-b").result, 0);
        // 20 packets with a 300 ms settle. With loss 1, alpha must receive nothing.
        EXPECT_TRUE(relayVoice(alpha, beta, 20, 300).order.empty()) << "loss=1 from the file";
    }
    {
        Sim sim({QStringLiteral("--field"), QStringLiteral("mild")});
        // Without the file, the mild profile's own UDP delay and jitter show.
        EXPECT_TRUE(sim.command(QStringLiteral("field"))
                        .startsWith(QLatin1String("ok all: udp delay=40 jitter=12")));
        EXPECT_EQ(sim.command(QStringLiteral("field off")), QStringLiteral("ok"));
        EXPECT_EQ(sim.command(QStringLiteral("field")), QStringLiteral("ok off"));
        // Values out of range, unknown keys, missing arguments and bad user ids must all be
        // refused with an error line.
        for (const char* bad :
             {"field udp loss=2", "field udp lost=0.1", "field udp dir=up", "field tcp pieces=0",
              "field tcp pieces=65", "field overtake -1", "field overtake", "field wobble",
              "field udp loss=0.1 user=0", "mute 0", "mute 3601", "mute maybe",
              "drop-reply nothing", "drop-reply track 0", "drop-reply 0x80",
              "login-extras sos,boom", "login-extras", "login-extras sos from=x"}) {
            EXPECT_TRUE(sim.command(QString::fromLatin1(bad)).startsWith(QLatin1String("error ")))
                << bad;
        }
    }
    // A bad flag or field key stops the start with the reason.
    world[QStringLiteral("field")] =
        QJsonObject{{QStringLiteral("tcp"), QJsonObject{{QStringLiteral("pieces"), 0}}}};
    QTemporaryFile bad;
    ASSERT_TRUE(bad.open());
    bad.write(QJsonDocument(world).toJson());
    bad.flush();
    // Each pair is the extra arguments and a text that must appear in the error output.
    const std::pair<QStringList, const char*> refusals[] = {
        {{QStringLiteral("--field"), QStringLiteral("wild")}, "--field"},
        {{QStringLiteral("--scenario"), bad.fileName()}, "field.tcp.pieces"},
    };
    for (const auto& [args, reason] : refusals) {
        QProcess p;
        // The binary is started directly rather than through the helper, on port 0 everywhere,
        // with video off and stdin ignored, so it only has to reach its check of the arguments.
        p.start(QStringLiteral(POCSIM_BIN),
                QStringList{QStringLiteral("--address"), QStringLiteral("127.0.0.1"),
                            QStringLiteral("--tcp-port"), QStringLiteral("0"),
                            QStringLiteral("--udp-port"), QStringLiteral("0"),
                            QStringLiteral("--video-port"), QStringLiteral("off"),
                            QStringLiteral("--no-stdin")} +
                    args);
        ASSERT_TRUE(p.waitForFinished(5000));
        // Exit code 2 is how the simulator refuses bad settings at start.
        EXPECT_EQ(p.exitCode(), 2);
        EXPECT_TRUE(p.readAllStandardError().contains(reason)) << reason;
    }
}

} // namespace

int main(int argc, char** argv) {
    // A QCoreApplication exists for the whole run so the Qt socket and process classes have an
    // application object. exec() is never called, and every wait in the tests uses blocking
    // waitFor calls.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
