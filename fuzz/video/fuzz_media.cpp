// A burst of datagrams as a call's media socket receives them: each is a
// two-byte big-endian length and that many bytes. They take the path the
// receiving side takes (loss indication, RTP parse, the video and speech
// receive buffers, H.264 reassembly, the Opus decoder). The input's first byte
// also cuts an access unit into RTP payloads and back, which must give the same
// NAL units.
#include "video/media/Codecs.h"
#include "video/media/JitterBuffer.h"
#include "video/media/Rtp.h"

#include <cstdlib>

using namespace vantrel::voip::media;

namespace {

void receiveAll(const QByteArray& input) {
    JitterBuffer video;
    JitterBuffer speech(0, 16);
    H264Assembler assembler;
    static SpeechDecoder decoder;
    qint64 nowMs = 0;
    qsizetype at = 0;
    while (at + 2 <= input.size()) {
        const auto size =
            (static_cast<quint8>(input[at]) << 8) | static_cast<quint8>(input[at + 1]);
        at += 2;
        const QByteArray datagram = input.mid(at, size);
        at += size;
        nowMs += 7;
        if (isPictureLossIndication(datagram)) {
            continue;
        }
        const auto packet = RtpPacket::parse(datagram);
        if (!packet) {
            continue;
        }
        if (packet->payloadType == kVideoPayloadType) {
            video.push(*packet, nowMs);
            for (;;) {
                const JitterBuffer::Out out = video.pop(nowMs);
                if (out.kind == JitterBuffer::Out::Nothing) {
                    break;
                }
                if (out.kind == JitterBuffer::Out::Lost) {
                    assembler.lost();
                    continue;
                }
                const auto unit = assembler.add(out.packet.payload, out.packet.marker);
                if (unit && unit->intact && splitAnnexB(unit->annexB).isEmpty()) {
                    std::abort(); // an intact unit holds at least one NAL unit
                }
            }
        } else if (packet->payloadType == kSpeechPayloadType) {
            speech.push(*packet, nowMs);
            if (speech.depth() > 8) {
                speech.trim(4);
            }
            speech.skipToFirst();
            const JitterBuffer::Out out = speech.take();
            if (out.kind != JitterBuffer::Out::Nothing) {
                const bool lost = out.kind == JitterBuffer::Out::Lost;
                const QByteArray pcm = decoder.decode(lost ? QByteArray() : out.packet.payload);
                if (pcm.size() != kSpeechFrameBytes) {
                    std::abort(); // the playout clock counts on whole frames
                }
            }
        }
    }
}

// Cutting into payloads and reassembling must keep every NAL unit that can
// travel whole or in fragments (types 1-23).
void roundTrip(const QByteArray& accessUnit, qsizetype maxPayload) {
    const QList<QByteArray> nals = splitAnnexB(accessUnit);
    for (const QByteArray& nal : nals) {
        const int type = static_cast<quint8>(nal[0]) & 0x1F;
        if (type < 1 || type > 23) {
            return;
        }
    }
    H264Assembler assembler;
    const QList<QByteArray> payloads = h264Payloads(accessUnit, maxPayload);
    std::optional<H264Assembler::AccessUnit> unit;
    for (qsizetype i = 0; i < payloads.size(); ++i) {
        if (payloads[i].size() > maxPayload) {
            std::abort();
        }
        unit = assembler.add(payloads[i], i + 1 == payloads.size());
    }
    if (nals.isEmpty()) {
        return;
    }
    if (!unit || !unit->intact || splitAnnexB(unit->annexB) != nals) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    receiveAll(input);
    if (size > 0) {
        roundTrip(input.mid(1), 3 + data[0] % 64);
    }
    return 0;
}
