// RTP packets of a call's media: the fixed header, H.264 in single-NAL and
// FU-A packets, and the picture-loss indication a receiver sends to ask for a
// key frame. Everything read here comes from the network and is untrusted.
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <optional>

namespace vantrel::voip::media {

inline constexpr quint8 kVideoPayloadType = 96;   // H.264, 90 kHz clock
inline constexpr quint8 kSpeechPayloadType = 111; // Opus, 48 kHz clock
inline constexpr qsizetype kMaxRtpPayload = 1200; // fits a 1280-byte path with headers
inline constexpr qsizetype kRtpHeaderBytes = 12;

struct RtpPacket {
    quint8 payloadType = 0;
    bool marker = false;
    quint16 sequence = 0;
    quint32 timestamp = 0;
    quint32 ssrc = 0;
    QByteArray payload;

    QByteArray serialize() const;
    // nullopt for anything that is not an RTP version 2 media packet (RTCP
    // included); padding, CSRCs and header extensions are skipped.
    static std::optional<RtpPacket> parse(const QByteArray& datagram);
};

// RTCP payload-specific feedback, picture loss (PT 206, FMT 1).
QByteArray pictureLossIndication(quint32 senderSsrc, quint32 mediaSsrc);
bool isPictureLossIndication(const QByteArray& datagram);

// Splits an Annex B access unit (start-code separated NAL units) into NAL units.
QList<QByteArray> splitAnnexB(const QByteArray& accessUnit);

// Payloads for one access unit: a NAL unit that fits goes whole, a larger one
// as FU-A fragments. The last payload carries the marker.
QList<QByteArray> h264Payloads(const QByteArray& accessUnit, qsizetype maxPayload = kMaxRtpPayload);

// Rebuilds access units from H.264 payloads given in sequence order. A lost
// packet (a gap the caller reports) spoils the access unit it falls in; the
// caller drops spoilt ones and waits for a key frame.
class H264Assembler {
public:
    struct AccessUnit {
        QByteArray annexB;
        bool intact = true;
        bool keyFrame = false; // carries an IDR slice
    };

    // Payload of the next packet in order; an access unit when `marker` ends one.
    std::optional<AccessUnit> add(const QByteArray& payload, bool marker);
    void lost() { spoilt_ = true; }

private:
    void appendNal(const char* data, qsizetype size);

    QByteArray unit_;
    bool spoilt_ = false;
    bool key_ = false;
    bool inFragment_ = false;
};

// Unwraps 16-bit sequence numbers into a running count.
class SequenceUnwrapper {
public:
    qint64 unwrap(quint16 sequence);

private:
    bool started_ = false;
    qint64 last_ = 0;
};

} // namespace vantrel::voip::media
