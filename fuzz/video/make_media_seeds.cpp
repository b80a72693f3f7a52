// Writes the seeds of fuzz_media into the folder given: real packets of a
// short call (a key frame and a following frame cut into RTP packets, Opus
// speech, a loss indication) in the fuzzer's length-prefixed form.
#include "video/media/Codecs.h"
#include "video/media/Rtp.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QtEndian>
#include <cmath>
#include <cstdio>

using namespace vantrel::voip::media;

namespace {

// Each datagram gets the two-byte big-endian length prefix that fuzz_media reads back; for
// example, a 300-byte packet is preceded by 01 2C.
QByteArray framed(const QList<QByteArray>& datagrams) {
    QByteArray out;
    for (const QByteArray& d : datagrams) {
        char size[2];
        qToBigEndian<quint16>(static_cast<quint16>(d.size()), size);
        out.append(size, 2);
        out.append(d);
    }
    return out;
}

// sequence is taken by reference, so a second call goes on numbering where the first stopped. The
// marker bit is set only on the last payload of the access unit.
QList<QByteArray> videoPackets(const QByteArray& accessUnit, quint16& sequence, quint32 timestamp) {
    QList<QByteArray> out;
    const QList<QByteArray> payloads = h264Payloads(accessUnit);
    for (qsizetype i = 0; i < payloads.size(); ++i) {
        RtpPacket p{kVideoPayloadType, i + 1 == payloads.size(), sequence++, timestamp, 0x1234,
                    payloads[i]};
        out.append(p.serialize());
    }
    return out;
}

// True only when the file opened and every byte of data was written.
bool write(const QDir& dir, const QString& name, const QByteArray& data) {
    QFile f(dir.filePath(name));
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

} // namespace

// Exits with 2 on wrong usage, 1 when encoding or any write failed, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_media_seeds <folder>\n");
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    // A small picture keeps the seeds small; a gradient gives x264 some work.
    H264Encoder encoder({QSize(64, 48), kVideoFps, 100000, 30});
    QImage picture(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            picture.setPixel(x, y, qRgb(x * 4, y * 5, (x + y) * 2));
        }
    }
    const QByteArray key = encoder.encode(picture);
    picture.setPixel(10, 10, qRgb(255, 255, 255));
    // The second encode of the slightly changed picture yields a frame that follows the key frame.
    const QByteArray next = encoder.encode(picture);
    quint16 sequence = 100;
    QList<QByteArray> video = videoPackets(key, sequence, 9000);
    // Sequence numbers run on from 100 across both frames, while the RTP timestamps differ (9000,
    // then 15000).
    video += videoPackets(next, sequence, 15000);

    SpeechEncoder speechEncoder;
    QList<QByteArray> speech;
    for (int i = 0; i < 3; ++i) {
        QByteArray pcm(kSpeechFrameBytes, '\0');
        for (int s = 0; s < kSpeechFrameSamples; ++s) {
            qToLittleEndian<qint16>(
                static_cast<qint16>(8000 * std::sin((i * kSpeechFrameSamples + s) * 0.1)),
                pcm.data() + 2 * s);
        }
        // Sequence numbers 65534, 65535 and then 0 (65536 cast to 16 bits) make the speech seed
        // cross the wraparound. Timestamps advance one frame's ticks per packet.
        RtpPacket p{kSpeechPayloadType,
                    false,
                    static_cast<quint16>(65534 + i),
                    static_cast<quint32>(i * kSpeechRtpTicks),
                    0x5678,
                    speechEncoder.encode(pcm)};
        speech.append(p.serialize());
    }

    // Fragmented NAL units need a payload smaller than the key frame's slice.
    QList<QByteArray> fragmented;
    const QList<QByteArray> payloads = h264Payloads(key, 200);
    for (qsizetype i = 0; i < payloads.size(); ++i) {
        fragmented.append(RtpPacket{kVideoPayloadType, i + 1 == payloads.size(),
                                    static_cast<quint16>(i), 0, 1, payloads[i]}
                              .serialize());
    }

    // The && chain stops at the first failure, so later files are then not written. The leading
    // byte 60 of access_unit makes the fuzzer's round trip cut into payloads of at most 3 + 60 %
    // 64 = 63 bytes.
    const bool ok = !key.isEmpty() && write(dir, "video_frames", framed(video)) &&
                    write(dir, "video_fragments", framed(fragmented)) &&
                    write(dir, "speech", framed(speech)) &&
                    write(dir, "mixed_with_loss_indication",
                          framed({video.first(), speech.first(), pictureLossIndication(1, 2),
                                  video.last(), speech.last()})) &&
                    write(dir, "access_unit", QByteArray(1, char(60)) + key);
    return ok ? 0 : 1;
}
