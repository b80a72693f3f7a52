/*
 * Builds and parses the length-framed messages of the video server connection. encode writes the
 * body size, the type byte and each field behind its 4-byte count; decodeBody splits a body back
 * into type and fields. MessageReader::next buffers fed bytes, waits for a whole frame, decodes it
 * and latches broken on any bad length or layout, so one bad frame ends the stream.
 */
#include "VoipWire.h"

#include <QtEndian>

namespace vantrel::voip {

namespace {

void putU32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

quint32 getU32(const char* at) {
    return qFromBigEndian<quint32>(at);
}

} // namespace

qint64 Message::number(qsizetype i) const {
    const QByteArray text = field(i);
    // Empty text, more than 18 characters or any non-digit (a sign or space too) give -1; 18
    // digits stay below 10^18 and cannot overflow qint64. "42" gives 4*10+2 = 42.
    if (text.isEmpty() || text.size() > 18) {
        return -1;
    }
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

QByteArray encode(MsgType type, const QList<QByteArray>& fields) {
    // The type byte plus 4 count bytes per field: fields "ab" and "" give 1+6+4 = 11, so the frame
    // is 15 bytes with its length prefix.
    qsizetype size = 1;
    for (const QByteArray& f : fields) {
        size += 4 + f.size();
    }
    QByteArray out;
    out.reserve(4 + size);
    putU32(out, static_cast<quint32>(size));
    out.append(static_cast<char>(type));
    for (const QByteArray& f : fields) {
        putU32(out, static_cast<quint32>(f.size()));
        out.append(f);
    }
    return out;
}

std::optional<Message> decodeBody(const QByteArray& body) {
    if (body.isEmpty()) {
        return std::nullopt;
    }
    Message m;
    m.type = static_cast<MsgType>(static_cast<quint8>(body[0]));
    qsizetype at = 1;
    while (at < body.size()) {
        // A ninth field or a remainder too short for a count rejects the whole body.
        if (m.fields.size() == kMaxFields || body.size() - at < 4) {
            return std::nullopt;
        }
        const quint32 length = getU32(body.constData() + at);
        at += 4;
        // Checked against the bytes left before advancing, so a field never reads past the body.
        if (length > static_cast<quint32>(body.size() - at)) {
            return std::nullopt;
        }
        m.fields.append(body.mid(at, length));
        at += length;
    }
    return m;
}

MessageReader::Status MessageReader::next(Message& out) {
    if (broken_) {
        return Status::Broken;
    }
    if (pending_.size() < 4) {
        return Status::NeedMore;
    }
    const quint32 length = getU32(pending_.constData());
    // Zero has no room for the type byte; an oversized length breaks at once rather than buffering
    // until it arrives.
    if (length == 0 || length > static_cast<quint32>(kMaxMessageBytes)) {
        broken_ = true;
        pending_.clear();
        return Status::Broken;
    }
    if (pending_.size() - 4 < static_cast<qsizetype>(length)) {
        return Status::NeedMore;
    }
    // Each call yields at most one message, though several frames may be buffered.
    auto message = decodeBody(pending_.mid(4, length));
    pending_.remove(0, 4 + length);
    if (!message) {
        broken_ = true;
        pending_.clear();
        return Status::Broken;
    }
    out = std::move(*message);
    return Status::Ok;
}

} // namespace vantrel::voip
