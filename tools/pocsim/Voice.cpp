/*
 * Encodes and decodes the UDP voice and keepalive datagrams, and supplies the 23-byte slots that
 * terminals send. A voice datagram has a 16-byte header: the sequence at bytes 2–3, the sender at
 * 8–11, the frame count at 12, and a 2-bit rate code per frame packed into bytes 13–15. The
 * payloads follow in frame order. A slot stores the rate byte first, then the payload. Building
 * and parsing share these constants, so a packed half- or full-rate slot parses back with the same
 * rate and payload bytes. The ping reuses the header layout, with a signalling frame from Wire
 * appended.
 */
#include "Voice.h"

#include "Messages.h"
#include "Wire.h"

#include <QFile>

namespace vantrel::pocsim {

namespace {

constexpr uint8_t kVoiceMark = 0xC0;
constexpr uint8_t kTypeVoice = 0x6F;
constexpr uint8_t kTypePing = 0x58;
constexpr uint8_t kCodeHalf = 2;
constexpr uint8_t kCodeFull = 3;
// A full slot is 1 rate byte plus 22, filling all 23 bytes. A parsed half-rate slot leaves its
// last 12 bytes zero, because the slot is zero-initialised.
constexpr int kHalfPayload = 10;
constexpr int kFullPayload = 22;

// Callers pass null when they do not want the reason.
void fail(QString* why, const QString& text) {
    if (why != nullptr) {
        *why = text;
    }
}

} // namespace

std::optional<VoicePacket> parseVoicePacket(const QByteArray& datagram, QString* why) {
    const auto size = static_cast<int>(datagram.size());
    if (size < kVoiceHeaderSize || size > kMaxDatagram) {
        fail(why, QStringLiteral("size %1").arg(size));
        return std::nullopt;
    }
    const auto* d = reinterpret_cast<const uint8_t*>(datagram.constData());
    if (d[0] != kVoiceMark || d[1] != kTypeVoice) {
        fail(why, QStringLiteral("not a voice packet"));
        return std::nullopt;
    }
    // At most 10 frames, whose codes fit in header bytes 13–15, with frame i in byte 13 + i/4.
    const int count = d[12];
    if (count > kFramesPerPacket) {
        fail(why, QStringLiteral("%1 frames").arg(count));
        return std::nullopt;
    }
    VoicePacket packet;
    packet.sequence = static_cast<uint16_t>((d[2] << 8) | d[3]);
    packet.senderId = readBe32(datagram.constData() + 8);
    int pos = kVoiceHeaderSize;
    for (int i = 0; i < count; ++i) {
        // Codes are packed from the most significant pair down. For example, frame 5 is byte 14
        // shifted right by 4, then masked.
        const uint8_t code = (d[13 + i / 4] >> (6 - 2 * (i % 4))) & 0x3u;
        const int payload = code == kCodeHalf ? kHalfPayload : code == kCodeFull ? kFullPayload : 0;
        // Codes 0 and 1 carry no payload and add no slot, so frames can end up shorter than the
        // count byte.
        if (payload == 0) {
            continue;
        }
        // Checked before copying, so a truncated datagram is rejected whole instead of yielding
        // its first frames.
        if (pos + payload > size) {
            fail(why, QStringLiteral("rate map needs more than %1 bytes").arg(size));
            return std::nullopt;
        }
        Slot slot{};
        slot[0] = code == kCodeHalf ? kRateHalf : kRateFull;
        std::copy(d + pos, d + pos + payload, slot.begin() + 1);
        packet.frames.push_back(slot);
        pos += payload;
    }
    // Bytes after the last announced payload are left unread; usedLength marks where the announced
    // content ends.
    packet.usedLength = pos;
    return packet;
}

QByteArray buildVoicePacket(uint16_t sequence, uint32_t senderId, const Slot* frames, int count) {
    // Clamping keeps every code inside the three map bytes of the header.
    count = std::clamp(count, 0, kFramesPerPacket);
    QByteArray packet(kVoiceHeaderSize, '\0');
    packet[0] = static_cast<char>(kVoiceMark);
    packet[1] = static_cast<char>(kTypeVoice);
    packet[2] = static_cast<char>(sequence >> 8);
    packet[3] = static_cast<char>(sequence);
    writeBe32(packet.data() + 8, senderId);
    packet[12] = static_cast<char>(count);
    for (int i = 0; i < count; ++i) {
        const uint8_t rate = frames[i][0];
        // Such a frame is still counted in byte 12 but gets zero bits and no payload, which
        // parseVoicePacket then skips.
        const uint8_t code = rate == kRateHalf ? kCodeHalf : rate == kRateFull ? kCodeFull : 0;
        if (code == 0) {
            continue;
        }
        // OR, because up to four frames share one map byte.
        packet[13 + i / 4] = static_cast<char>(packet[13 + i / 4] | (code << (6 - 2 * (i % 4))));
        const int payload = code == kCodeHalf ? kHalfPayload : kFullPayload;
        packet.append(reinterpret_cast<const char*>(frames[i].data() + 1), payload);
    }
    return packet;
}

std::optional<uint32_t> parsePing(const QByteArray& datagram) {
    // Exact size: a 12-byte header, then a frame of 5 header bytes, 2 body bytes and a 4-byte
    // checksum, 23 in all.
    if (datagram.size() != kPingSize) {
        return std::nullopt;
    }
    const auto* d = reinterpret_cast<const uint8_t*>(datagram.constData());
    if (d[0] != kVoiceMark || d[1] != kTypePing) {
        return std::nullopt;
    }
    const char* frame = datagram.constData() + 12;
    const uint32_t length = readBe32(frame);
    // The frame length must be 7 and the command kPong, and the checksum stored after the frame
    // must match.
    if (length != kFrameHeaderSize + 2 || static_cast<uint8_t>(frame[4]) != kPong ||
        readBe32(frame + length) != vrnCrc(reinterpret_cast<const uint8_t*>(frame), length)) {
        return std::nullopt;
    }
    // The user id is at bytes 8–11, as in a voice packet.
    return readBe32(datagram.constData() + 8);
}

QByteArray buildPing(uint32_t userId) {
    QByteArray ping(12, '\0');
    ping[0] = static_cast<char>(kVoiceMark);
    ping[1] = static_cast<char>(kTypePing);
    writeBe32(ping.data() + 8, userId);
    // makeFrame adds the length and checksum, giving the 23-byte shape that parsePing accepts.
    ping.append(makeFrame(kPong, QByteArray("\x08\x00", 2)));
    return ping;
}

std::optional<std::vector<Slot>> loadEvr(const QString& path, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const qint64 size = file.size();
    // Rejected before reading: empty files, anything over kMaxEvrBytes, and sizes not divisible by
    // 23. For example, 46 bytes gives two slots, while 47 fails.
    if (size <= 0 || size > kMaxEvrBytes || size % kSlotSize != 0) {
        error = QStringLiteral("%1: %2 bytes is not a whole number of 23-byte frames (at most %3)")
                    .arg(path)
                    .arg(size)
                    .arg(kMaxEvrBytes);
        return std::nullopt;
    }
    const QByteArray data = file.read(size);
    if (data.size() != size) {
        error = QStringLiteral("%1: short read").arg(path);
        return std::nullopt;
    }
    std::vector<Slot> frames(static_cast<size_t>(size / kSlotSize));
    for (size_t i = 0; i < frames.size(); ++i) {
        std::copy_n(reinterpret_cast<const uint8_t*>(data.constData()) + i * kSlotSize, kSlotSize,
                    frames[i].begin());
        // Any other rate would be sent by buildVoicePacket with no payload, so the whole file is
        // refused.
        if (frames[i][0] != kRateHalf && frames[i][0] != kRateFull) {
            error = QStringLiteral("%1: slot %2 has rate %3").arg(path).arg(i).arg(frames[i][0]);
            return std::nullopt;
        }
    }
    return frames;
}

Slot generatedSlot(uint32_t index) {
    Slot slot{};
    slot[0] = kRateHalf;
    // A slowly changing pattern, so consecutive packets differ and a relay that
    // reorders or repeats them is visible.
    for (int i = 1; i <= kHalfPayload; ++i) {
        // For index 1, byte 1 is 7 + 13 = 20 and byte 2 is 33. The mask keeps each value within
        // one byte as the index grows.
        slot[static_cast<size_t>(i)] =
            static_cast<uint8_t>((index * 7u + static_cast<uint32_t>(i) * 13u) & 0xFFu);
    }
    return slot;
}

} // namespace vantrel::pocsim
