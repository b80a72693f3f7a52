/*
 * Reads and writes the RTP media of a call: the fixed twelve-byte header, the picture-loss
 * message, and H.264, which the sender cuts with splitAnnexB and h264Payloads and the receiver
 * rebuilds with H264Assembler. The assembler keeps one half-built access unit across add calls.
 * Payloads must therefore arrive in sequence order, and gaps must be reported through lost(),
 * because add cannot see them.
 */
#include "Rtp.h"

#include <QtEndian>

namespace vantrel::voip::media {

namespace {

constexpr quint8 kNalFuA = 28;
constexpr quint8 kNalStapA = 24;
constexpr quint8 kNalIdr = 5;
const QByteArray kStartCode("\0\0\0\1", 4);

} // namespace

QByteArray RtpPacket::serialize() const {
    QByteArray out(kRtpHeaderBytes, '\0');
    // Version 2 with no padding, extension or CSRCs, so the header is always twelve bytes; payload
    // type 96 with the marker set gives a second byte of 0xE0.
    out[0] = static_cast<char>(0x80);
    out[1] = static_cast<char>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    qToBigEndian(sequence, out.data() + 2);
    qToBigEndian(timestamp, out.data() + 4);
    qToBigEndian(ssrc, out.data() + 8);
    return out + payload;
}

std::optional<RtpPacket> RtpPacket::parse(const QByteArray& datagram) {
    const auto* d = reinterpret_cast<const uchar*>(datagram.constData());
    qsizetype size = datagram.size();
    if (size < kRtpHeaderBytes || (d[0] >> 6) != 2) {
        return std::nullopt;
    }
    RtpPacket p;
    p.payloadType = d[1] & 0x7F;
    // RTCP packet types 200-206 land on 72-78 here.
    if (p.payloadType >= 72 && p.payloadType <= 78) {
        return std::nullopt;
    }
    p.marker = (d[1] & 0x80) != 0;
    p.sequence = qFromBigEndian<quint16>(d + 2);
    p.timestamp = qFromBigEndian<quint32>(d + 4);
    p.ssrc = qFromBigEndian<quint32>(d + 8);
    // Skips four bytes per CSRC, counted in the low nibble, so two CSRCs move the start to byte
    // 20; the size is checked further down.
    qsizetype at = kRtpHeaderBytes + 4 * (d[0] & 0x0F);
    if ((d[0] & 0x10) != 0) {
        if (size < at + 4) {
            return std::nullopt;
        }
        // An extension is a 16-bit profile and then a 16-bit length in 32-bit words, not counting
        // itself; a length of 3 after two CSRCs moves the start from byte 20 to byte 36.
        at += 4 + 4 * qsizetype(qFromBigEndian<quint16>(d + at + 2));
    }
    if ((d[0] & 0x20) != 0) {
        // The last byte counts the padding including itself, so zero is invalid, and the padding
        // may not reach back into the header.
        const quint8 padding = d[size - 1];
        if (padding == 0 || padding > size - at) {
            return std::nullopt;
        }
        size -= padding;
    }
    // CSRC lists or extensions that claim more bytes than the datagram holds end here.
    if (at > size) {
        return std::nullopt;
    }
    p.payload = datagram.mid(at, size - at);
    return p;
}

QByteArray pictureLossIndication(quint32 senderSsrc, quint32 mediaSsrc) {
    QByteArray out(12, '\0');
    out[0] = static_cast<char>(0x81); // version 2, FMT 1
    out[1] = static_cast<char>(206);
    qToBigEndian<quint16>(2, out.data() + 2); // length in words, minus one
    qToBigEndian(senderSsrc, out.data() + 4);
    qToBigEndian(mediaSsrc, out.data() + 8);
    return out;
}

bool isPictureLossIndication(const QByteArray& datagram) {
    // The mask ignores the padding bit, so a padded indication still counts.
    return datagram.size() >= 12 && (static_cast<quint8>(datagram[0]) & 0xDF) == 0x81 &&
           static_cast<quint8>(datagram[1]) == 206;
}

QList<QByteArray> splitAnnexB(const QByteArray& accessUnit) {
    QList<QByteArray> nals;
    const qsizetype n = accessUnit.size();
    const char* d = accessUnit.constData();
    qsizetype start = -1;
    qsizetype i = 0;
    // Bytes before the first start code are dropped, empty units are skipped, and the last unit
    // runs to the end untrimmed; 00 00 00 01 67 .. 00 00 01 68 .. gives two units, starting 67 and
    // 68.
    while (i + 2 < n) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            if (start >= 0) {
                qsizetype end = i;
                while (end > start && d[end - 1] == 0) {
                    --end; // the zero of a four-byte start code
                }
                if (end > start) {
                    nals.append(accessUnit.mid(start, end - start));
                }
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start >= 0 && start < n) {
        nals.append(accessUnit.mid(start));
    }
    return nals;
}

QList<QByteArray> h264Payloads(const QByteArray& accessUnit, qsizetype maxPayload) {
    QList<QByteArray> out;
    for (const QByteArray& nal : splitAnnexB(accessUnit)) {
        if (nal.size() <= maxPayload) {
            out.append(nal);
            continue;
        }
        const auto header = static_cast<quint8>(nal[0]);
        // The indicator is type 28 carrying the NAL header's forbidden and NRI bits; the original
        // type goes in the FU header, so the header byte itself is not copied and fragments start
        // at offset 1.
        const char indicator = static_cast<char>((header & 0xE0) | kNalFuA);
        const quint8 type = header & 0x1F;
        // Two bytes go to the indicator and the FU header. A 3000-byte NAL with a 1200 limit sends
        // its 2999 body bytes at offsets 1, 1199 and 2397, as payloads of 1200, 1200 and 605
        // bytes.
        const qsizetype chunk = maxPayload - 2;
        for (qsizetype at = 1; at < nal.size(); at += chunk) {
            const bool first = at == 1;
            const bool last = at + chunk >= nal.size();
            QByteArray p;
            p.reserve(maxPayload);
            p.append(indicator);
            p.append(static_cast<char>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type));
            p.append(nal.constData() + at, std::min(chunk, nal.size() - at));
            out.append(p);
        }
    }
    return out;
}

void H264Assembler::appendNal(const char* data, qsizetype size) {
    if (size <= 0) {
        return;
    }
    key_ = key_ || (static_cast<quint8>(data[0]) & 0x1F) == kNalIdr;
    unit_.append(kStartCode);
    unit_.append(data, size);
}

std::optional<H264Assembler::AccessUnit> H264Assembler::add(const QByteArray& payload,
                                                            bool marker) {
    if (!payload.isEmpty()) {
        const auto* d = reinterpret_cast<const uchar*>(payload.constData());
        const quint8 type = d[0] & 0x1F;
        if (type == kNalFuA) {
            if (payload.size() < 2) {
                spoilt_ = true;
            } else {
                const bool start = (d[1] & 0x80) != 0;
                const bool end = (d[1] & 0x40) != 0;
                if (start) {
                    if (inFragment_) {
                        spoilt_ = true; // the previous fragment's end went missing
                    }
                    // The original NAL header, rebuilt from the indicator and the FU header.
                    const char header = static_cast<char>((d[0] & 0xE0) | (d[1] & 0x1F));
                    key_ = key_ || (d[1] & 0x1F) == kNalIdr;
                    unit_.append(kStartCode);
                    unit_.append(header);
                    inFragment_ = true;
                } else if (!inFragment_) {
                    spoilt_ = true; // a middle without its start
                }
                // A middle or end fragment whose start was lost adds nothing, so no headless NAL
                // data enters the unit.
                if (inFragment_) {
                    unit_.append(payload.constData() + 2, payload.size() - 2);
                }
                if (end) {
                    inFragment_ = false;
                }
            }
        } else if (type == kNalStapA) {
            qsizetype at = 1;
            // Each aggregated unit follows a 16-bit big-endian size; a size that runs past the
            // payload spoils the unit and drops the rest of the packet.
            while (at + 2 <= payload.size()) {
                const qsizetype size = qFromBigEndian<quint16>(d + at);
                at += 2;
                if (size > payload.size() - at) {
                    spoilt_ = true;
                    break;
                }
                appendNal(payload.constData() + at, size);
                at += size;
            }
        } else if (type >= 1 && type <= 23) {
            // A whole NAL unit inside a fragment means that fragment's end was lost.
            if (inFragment_) {
                spoilt_ = true;
                inFragment_ = false;
            }
            appendNal(payload.constData(), payload.size());
        } else {
            // Type 0 and the aggregation and fragmentation types other than STAP-A and FU-A are
            // not handled, so they spoil the unit.
            spoilt_ = true;
        }
    }
    if (!marker) {
        if (unit_.size() > 4 * 1024 * 1024) {
            // A sender that never marks an end must not grow this without bound.
            unit_.clear();
            spoilt_ = true;
        }
        return std::nullopt;
    }
    // The unit is intact only with no reported loss, no open fragment and some data; the reset
    // lets the next packet start afresh whatever happened here.
    AccessUnit done{unit_, !spoilt_ && !inFragment_ && !unit_.isEmpty(), key_};
    unit_.clear();
    spoilt_ = false;
    key_ = false;
    inFragment_ = false;
    return done;
}

qint64 SequenceUnwrapper::unwrap(quint16 sequence) {
    if (!started_) {
        started_ = true;
        // Starting one wrap up keeps the count positive when a packet older than the first
        // arrives.
        last_ = 0x10000 + sequence;
        return last_;
    }
    // Any step within 32767 counts as forward or backward: after 65535 (count 0x1FFFF), sequence 0
    // steps by 1 to 0x20000, and a late 65534 then steps by -2.
    const auto delta = static_cast<qint16>(static_cast<quint16>(sequence - last_));
    last_ += delta;
    return last_;
}

} // namespace vantrel::voip::media
