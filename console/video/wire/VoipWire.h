// The video server protocol of our VOIP library, shared by the library and the
// simulator. One TCP connection per console to the video server (port 8086).
//
// Message: 4-byte big-endian length of what follows (1..kMaxMessageBytes), one
// type byte, then fields; each field is a 4-byte big-endian byte count and that
// many bytes. Numbers travel as decimal text, names as UTF-8.
//
//   console -> server                      server -> console
//   Hello   [userId, name, pocServer]      Welcome []
//   Call    [peer, callType]               Connected [peer]
//   Accept  [peer]                         Failed    [peer, reason 1..7]
//   Hangup  [peer]                         Ended     [peer, reason 1 hang-up | 2 network]
//   Camera  [peer]  (switch camera)        Incoming  [peer, callType, displayName]
//   Ping    []                             Media     [peer, udpPort]
//   Media   [peer, udpPort]
//
// The media of a call travel as RTP over UDP, not on this connection: each end
// names the UDP port it receives the call's media on in a Media message (the
// console once it places or accepts the call, the server in reply), and sends
// to the other's port at the address of this connection. Pictures are H.264
// (payload type 96), speech Opus at 16 kHz mono in 20 ms frames (111); a
// receiver that lost a picture asks for a key frame with an RTCP picture loss
// indication.
//
// Security: every message from the peer is untrusted; decode() bounds the
// message length, the field count and each field by the bytes present.
#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

namespace vantrel::voip {

inline constexpr quint16 kVideoServerPort = 8086;
inline constexpr qsizetype kMaxMessageBytes = 4 * 1024 * 1024;
inline constexpr qsizetype kMaxFields = 8;

enum class MsgType : quint8 {
    None = 0,
    Hello = 1,
    Call = 2,
    Accept = 3,
    Hangup = 4,
    Camera = 5,
    Ping = 6,
    Media = 7,
    Welcome = 64,
    Connected = 65,
    Failed = 66,
    Ended = 67,
    Incoming = 68,
};

struct Message {
    MsgType type = MsgType::None;
    QList<QByteArray> fields;

    QByteArray field(qsizetype i) const { return i < fields.size() ? fields[i] : QByteArray(); }
    // The field as a non-negative decimal number, or -1.
    qint64 number(qsizetype i) const;
};

QByteArray encode(MsgType type, const QList<QByteArray>& fields);

// Splits a byte stream into messages. A broken stream (bad length, bad field
// layout) is reported once and the reader stays broken: the connection must go.
class MessageReader {
public:
    enum class Status { Ok, NeedMore, Broken };

    void feed(const QByteArray& bytes) { pending_.append(bytes); }
    Status next(Message& out);
    qsizetype buffered() const { return pending_.size(); }

private:
    QByteArray pending_;
    bool broken_ = false;
};

std::optional<Message> decodeBody(const QByteArray& body);

} // namespace vantrel::voip
