// A call's media: RTP packets as they are read from untrusted datagrams, H.264
// split into packets and put back together, the receive buffer's ordering, the
// codecs' round trip, and two links on loopback.
#include "video/media/Codecs.h"
#include "video/media/JitterBuffer.h"
#include "video/media/MediaLink.h"
#include "video/media/Rtp.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <cmath>

using namespace vantrel::voip::media;

namespace {

// Builds a NAL unit of exactly size bytes: the header byte followed by size - 1 copies of fill, so
// nal(0x65, 3000, 'k') is 3000 bytes long.
QByteArray nal(quint8 header, qsizetype size, char fill) {
    return QByteArray(1, static_cast<char>(header)) + QByteArray(size - 1, fill);
}

// Joins NAL units into one Annex B stream by putting the four-byte start code 00 00 00 01 before
// each unit. This is the form h264Payloads is given and the form the assembler's annexB must
// match.
QByteArray annexB(const QList<QByteArray>& nals) {
    QByteArray out;
    for (const QByteArray& n : nals) {
        out += QByteArray("\0\0\0\1", 4) + n;
    }
    return out;
}

TEST(Rtp, HeaderRoundTripsAndMalformedDatagramsAreRefused) {
    RtpPacket p;
    p.payloadType = kVideoPayloadType;
    p.marker = true;
    // 0xFFFE sits next to the 16-bit wrap and 0x80000001 has its top bit set, so the round trip
    // checks values near the top of their ranges.
    p.sequence = 0xFFFE;
    p.timestamp = 0x80000001;
    p.ssrc = 0x12345678;
    p.payload = "abc";
    const auto back = RtpPacket::parse(p.serialize());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->payloadType, p.payloadType);
    EXPECT_TRUE(back->marker);
    EXPECT_EQ(back->sequence, p.sequence);
    EXPECT_EQ(back->timestamp, p.timestamp);
    EXPECT_EQ(back->ssrc, p.ssrc);
    EXPECT_EQ(back->payload, p.payload);

    // Each bad datagram below is this valid serialization with one change, so each refusal comes
    // from that change alone.
    const QByteArray good = p.serialize();
    // Copies the good datagram and overwrites the single byte at index at, leaving every other
    // byte as it was.
    auto with = [&](int at, quint8 value) {
        QByteArray d = good;
        d[at] = static_cast<char>(value);
        return d;
    };
    const struct {
        const char* what;
        QByteArray datagram;
    } bad[] = {
        {"shorter than a header", good.left(11)},
        {"version 1", with(0, 0x40)},
        {"an RTCP packet", pictureLossIndication(1, 2)},
        {"padding longer than the packet", with(0, 0xA0) + QByteArray(1, char(200))},
        {"zero padding", with(0, 0xA0) + QByteArray(1, '\0')},
        {"CSRCs beyond the end", with(0, 0x8F)},
        {"an extension beyond the end", with(0, 0x90)},
    };
    // Every case must be refused. The label is streamed into the failure message to show which
    // case failed.
    for (const auto& c : bad) {
        EXPECT_FALSE(RtpPacket::parse(c.datagram).has_value()) << c.what;
    }
    // parse refuses the picture loss indication, but its own check must still recognise it, while
    // an ordinary RTP datagram must not pass that check.
    EXPECT_TRUE(isPictureLossIndication(pictureLossIndication(1, 2)));
    EXPECT_FALSE(isPictureLossIndication(good));
}

TEST(Rtp, AccessUnitsSurviveFragmentationAndLossSpoilsOnlyItsUnit) {
    // Parameter sets, then an IDR slice three packets long.
    const QList<QByteArray> nals = {nal(0x67, 20, 's'), nal(0x68, 6, 'p'), nal(0x65, 3000, 'k')};
    const QByteArray unit = annexB(nals);
    // 1200 is the largest payload allowed. The expected count of five means each parameter set
    // travels alone, at indexes 0 and 1, and the 3000-byte slice is cut into three fragments at
    // indexes 2 to 4, which the case table below drops one at a time.
    const QList<QByteArray> payloads = h264Payloads(unit, 1200);
    ASSERT_EQ(payloads.size(), 5);
    for (const QByteArray& p : payloads) {
        EXPECT_LE(p.size(), 1200);
    }
    // In H.264 the low five bits of the first byte give the NAL type, and type 28 marks a
    // fragmentation unit.
    EXPECT_EQ(static_cast<quint8>(payloads[2][0]) & 0x1F, 28) << "a large NAL goes as FU-A";

    const struct {
        const char* what;
        int dropped; // index of a payload that goes missing, -1 none
        bool intact;
    } cases[] = {
        {"every packet", -1, true},
        {"a parameter set lost", 0, false},
        {"the first fragment lost", 2, false},
        {"a middle fragment lost", 3, false},
        {"the last fragment lost", 4, false},
    };
    // For each case a fresh assembler gets the payloads in order, with the marker only on the last
    // one, and the dropped payload is skipped.
    for (const auto& c : cases) {
        H264Assembler assembler;
        std::optional<H264Assembler::AccessUnit> out;
        for (qsizetype i = 0; i < payloads.size(); ++i) {
            const bool last = i + 1 == payloads.size();
            if (i == c.dropped) {
                // A missing payload is reported with lost() in its place, as a receiver would do
                // on a sequence gap.
                assembler.lost();
                // When the dropped payload is the last one, its marker still arrives with an empty
                // payload. This lets the assembler close the unit, so out gets a value.
                if (last) {
                    out = assembler.add({}, true);
                }
                continue;
            }
            out = assembler.add(payloads[i], last);
        }
        // Any single loss must still yield a unit, flagged as not intact rather than withheld.
        ASSERT_TRUE(out.has_value()) << c.what;
        EXPECT_EQ(out->intact, c.intact) << c.what;
        if (c.intact) {
            EXPECT_TRUE(out->keyFrame) << c.what;
            EXPECT_EQ(out->annexB, unit) << c.what;
        }
        // The next unit starts clean.
        const auto next = assembler.add(nal(0x41, 50, 'd'), true);
        ASSERT_TRUE(next.has_value());
        EXPECT_TRUE(next->intact) << c.what;
        EXPECT_FALSE(next->keyFrame) << c.what;
    }
}

TEST(Rtp, HostilePayloadsSpoilTheUnitWithoutReadingPastTheirEnd) {
    const struct {
        const char* what;
        QByteArray payload;
    } cases[] = {
        {"FU-A without its header", QByteArray(1, char(0x7C))},
        {"FU-A middle without a start", QByteArray("\x7C\x05xyz", 5)},
        {"STAP-A naming more than it holds", QByteArray("\x78\x00\x40\x67", 4)},
        {"reserved NAL type", QByteArray("\x1E\x00", 2)},
    };
    for (const auto& c : cases) {
        H264Assembler assembler;
        // Each payload arrives alone with the marker set, so the assembler must close the unit at
        // once and report it as spoiled.
        const auto out = assembler.add(c.payload, true);
        ASSERT_TRUE(out.has_value()) << c.what;
        EXPECT_FALSE(out->intact) << c.what;
    }
}

// Makes a packet whose payload is its sequence number as decimal text, so the output order can be
// compared as strings such as "10".
RtpPacket numbered(quint16 seq) {
    RtpPacket p;
    p.sequence = seq;
    p.payload = QByteArray::number(seq);
    return p;
}

TEST(JitterBuffer, PutsPacketsInOrderAndGivesUpOnMissingOnes) {
    const struct {
        const char* what;
        std::vector<quint16> arrivals;
        qint64 popAtMs; // all arrive at 0
        QStringList out;
    } cases[] = {
        {"in order", {10, 11, 12}, 0, {"10", "11", "12"}},
        {"reordered", {10, 12, 11}, 0, {"10", "11", "12"}},
        {"duplicates once", {10, 11, 11, 12}, 0, {"10", "11", "12"}},
        {"a gap waits", {10, 12}, 10, {"10"}},
        {"a gap given up", {10, 12}, 60, {"10", "lost", "12"}},
        {"across the wrap", {65534, 65535, 0, 1}, 0, {"65534", "65535", "0", "1"}},
        {"late after its place went", {10, 11, 9}, 0, {"10", "11"}},
    };
    for (const auto& c : cases) {
        // The gap cases pop at 10 ms and at 60 ms, on either side of the 50 passed here. At 10 ms
        // the gap still holds 12 back; at 60 ms the gap comes out as Lost and 12 follows.
        JitterBuffer buffer(50);
        QStringList got;
        for (quint16 seq : c.arrivals) {
            // Every packet arrives at time 0.
            buffer.push(numbered(seq), 0);
            // What is in order goes at once, as the link drains on arrival.
            for (auto out = buffer.pop(0); out.kind == JitterBuffer::Out::Packet;
                 out = buffer.pop(0)) {
                got << QString::fromLatin1(out.packet.payload);
            }
        }
        // The final drain at popAtMs carries on through Lost results and stops only at Nothing.
        for (auto out = buffer.pop(c.popAtMs); out.kind != JitterBuffer::Out::Nothing;
             out = buffer.pop(c.popAtMs)) {
            got << (out.kind == JitterBuffer::Out::Lost ? QStringLiteral("lost")
                                                        : QString::fromLatin1(out.packet.payload));
        }
        // In the late case, 9 arrives after 10 and 11 were handed out, so it is dropped rather
        // than emitted out of order. In the wrap case, 0 counts as the packet after 65535.
        EXPECT_EQ(got, c.out) << c.what;
    }
}

TEST(JitterBuffer, PlayoutClockConcealsGapsAndTrimsABacklog) {
    // With 0 passed, take() reports the missing 3 as lost at once rather than holding 4 back.
    JitterBuffer buffer(0);
    for (quint16 seq : {1, 2, 4}) {
        buffer.push(numbered(seq), 0);
    }
    QStringList got;
    // Five takes over 1, 2 and 4 give the two packets, then Lost for the missing 3, then 4, then
    // Nothing, written as "-".
    for (int i = 0; i < 5; ++i) {
        const auto out = buffer.take();
        got << (out.kind == JitterBuffer::Out::Packet ? QString::fromLatin1(out.packet.payload)
                : out.kind == JitterBuffer::Out::Lost ? QStringLiteral("lost")
                                                      : QStringLiteral("-"));
    }
    EXPECT_EQ(got, QStringList({"1", "2", "lost", "4", "-"}));

    for (quint16 seq = 5; seq < 25; ++seq) {
        buffer.push(numbered(seq), 0);
    }
    // Twenty packets, 5 to 24, are queued. Trimming to 3 drops the oldest 17, which leaves 22, 23
    // and 24.
    buffer.trim(3);
    EXPECT_EQ(buffer.depth(), 3);
    EXPECT_EQ(buffer.take().packet.payload, QByteArray("22")) << "the newest are kept";
}

// Paints a yellow 64 by 64 square on a dark blue frame, moved 8 pixels right for each step of
// shift, so each picture differs from the one before.
QImage picture(int shift) {
    QImage image(kVideoSize, QImage::Format_RGB32);
    image.fill(QColor(30, 40, 80));
    QPainter p(&image);
    p.fillRect(100 + shift * 8, 200, 64, 64, QColor(250, 240, 40));
    return image;
}

TEST(Codecs, PicturesRoundTripAndAKeyFrameComesOnRequest) {
    H264Encoder encoder;
    H264Decoder decoder;
    ASSERT_TRUE(encoder.ok());
    ASSERT_TRUE(decoder.ok());
    // A unit counts as a key frame if any of its NAL units has type 5, an IDR slice.
    const auto isKey = [](const QByteArray& unit) {
        for (const QByteArray& n : splitAnnexB(unit)) {
            if ((static_cast<quint8>(n[0]) & 0x1F) == 5) {
                return true;
            }
        }
        return false;
    };
    QList<bool> keys;
    for (int i = 0; i < 8; ++i) {
        // The request comes before the sixth picture, so the expected key frames are picture 0 and
        // picture 5 and no others.
        if (i == 5) {
            encoder.requestKeyFrame();
        }
        const QByteArray unit = encoder.encode(picture(i));
        // Each picture must give a unit at once. An encoder that held pictures back would leave
        // this unit empty.
        ASSERT_FALSE(unit.isEmpty()) << "held back picture " << i;
        keys << isKey(unit);
        const auto decoded = decoder.decode(unit);
        ASSERT_TRUE(decoded.has_value()) << i;
        ASSERT_EQ(decoded->size(), kVideoSize);
        // The mark is where it was painted.
        const QColor mark = decoded->pixelColor(100 + i * 8 + 32, 232);
        EXPECT_GT(mark.red(), 200) << i;
        EXPECT_LT(mark.blue(), 100) << i;
    }
    EXPECT_EQ(keys, QList<bool>({true, false, false, false, false, true, false, false}));
}

// Every call opens and closes an encoder: the console's log must not fill
// with the codec's banner and statistics.
TEST(Codecs, EncodersOpenAndCloseSilently) {
    // Capture starts before the encoder is built and is read after its scope closes. Output from
    // construction, encoding and destruction is therefore all caught.
    testing::internal::CaptureStderr();
    {
        H264Encoder encoder;
        ASSERT_TRUE(encoder.ok());
        for (int i = 0; i < 3; ++i) {
            encoder.encode(picture(i));
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Codecs, SpeechRoundTripsAndLossIsConcealed) {
    SpeechEncoder encoder;
    SpeechDecoder decoder;
    ASSERT_TRUE(encoder.ok());
    ASSERT_TRUE(decoder.ok());
    // Computes the root mean square of 16-bit samples, that is, the square root of the mean of the
    // squared samples.
    auto energy = [](const QByteArray& pcm) {
        const auto* s = reinterpret_cast<const qint16*>(pcm.constData());
        double sum = 0;
        for (qsizetype i = 0; i < pcm.size() / 2; ++i) {
            sum += double(s[i]) * s[i];
        }
        return std::sqrt(sum / double(pcm.size() / 2));
    };
    double played = 0;
    for (int f = 0; f < 20; ++f) {
        QByteArray frame(kSpeechFrameBytes, Qt::Uninitialized);
        auto* s = reinterpret_cast<qint16*>(frame.data());
        for (int i = 0; i < kSpeechFrameSamples; ++i) {
            // Writes a 300 Hz sine at 16000 samples per second with amplitude 6000. The index f *
            // 320 + i continues the phase from one frame to the next when a frame holds 320
            // samples. The tone's RMS is about 6000 / √2 ≈ 4243, well above the 2000 checked
            // below.
            s[i] = static_cast<qint16>(6000 * std::sin(2 * M_PI * 300 * (f * 320 + i) / 16000.0));
        }
        const QByteArray packet = encoder.encode(frame);
        ASSERT_FALSE(packet.isEmpty());
        // At one packet every 20 ms, 100 bytes is 100 × 8 × 50 = 40000 bits per second.
        EXPECT_LT(packet.size(), 100) << "more than a 40 kbit/s packet";
        // Only the last frame's energy is kept, once the decoder has settled on the tone.
        played = energy(decoder.decode(packet));
    }
    EXPECT_GT(played, 2000) << "a tone comes out as a tone";
    // An empty packet is decoded as a lost one. It must still give a full-size frame, with energy
    // rather than silence.
    const QByteArray concealed = decoder.decode({});
    EXPECT_EQ(concealed.size(), kSpeechFrameBytes);
    EXPECT_GT(energy(concealed), 200) << "a lost frame is filled, not a hole";
    // Three bytes of garbage must still decode to a full-size frame.
    EXPECT_EQ(decoder.decode(QByteArray("\xff\xff\xff", 3)).size(), kSpeechFrameBytes);
}

} // namespace

// Picture and speech captured at the same instant reach the far end's screen
// and speaker close together: a scene turns bright and a tone starts at once,
// and the receiver notes when it shows the first bright picture and plays the
// first loud frame.
TEST(MediaLinkLoopback, PictureAndSpeechOfOneInstantArriveWithin80Ms) {
    static int argc = 1;
    static char name[] = "test_voip_media";
    static char* argv[] = {name, nullptr};
    // The links' sockets need an event loop. A QCoreApplication is made only if none exists yet,
    // and it is held in a static so it is created just once.
    static QCoreApplication* app =
        QCoreApplication::instance() != nullptr ? nullptr : new QCoreApplication(argc, argv);
    Q_UNUSED(app);

    // A clean loopback, and the far end's network delaying each datagram by up to 40 ms.
    const struct {
        const char* name;
        Impairment impairment;
    } cases[] = {{"offset_ms_loopback", {}}, {"offset_ms_jitter_40", {0, 40}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VideoEncoderSettings settings{QSize(320, 240), kVideoFps, 200000, 2 * kVideoFps};
        MediaLink sender(settings);
        MediaLink receiver(settings);
        // open returns the bound port, or 0 on failure. Each link is then pointed at the other's
        // port.
        const quint16 a = sender.open(QHostAddress::LocalHost);
        const quint16 b = receiver.open(QHostAddress::LocalHost);
        ASSERT_NE(a, 0);
        ASSERT_NE(b, 0);
        sender.setRemote(QHostAddress::LocalHost, b);
        receiver.setRemote(QHostAddress::LocalHost, a);
        // The impairment is set on the receiver only, so it affects only the datagrams the
        // receiver gets.
        receiver.setImpairment(c.impairment);
        sender.prepareVideo();

        QElapsedTimer clock;
        qint64 shownAt = -1;
        qint64 heardAt = -1;
        // The first picture whose centre pixel has a grey value above 160 marks the bright scene.
        // The dark frames (20, 20, 30) are far below that and the bright ones (240, 240, 230) far
        // above.
        receiver.onPicture = [&](const QImage& picture) {
            if (shownAt < 0 &&
                qGray(picture.pixel(picture.width() / 2, picture.height() / 2)) > 160) {
                shownAt = clock.elapsed();
            }
        };
        receiver.onSpeech = [&](const QByteArray& pcm) {
            const auto* s = reinterpret_cast<const qint16*>(pcm.constData());
            double energy = 0;
            for (qsizetype i = 0; i < pcm.size() / 2; ++i) {
                energy += double(s[i]) * s[i];
            }
            // Uses the same RMS as the codec test. The 440 Hz tone at amplitude 12000 has an RMS
            // near 8485 and silence has 0, against a threshold of 2000.
            if (heardAt < 0 && std::sqrt(energy / double(pcm.size() / 2)) > 2000) {
                heardAt = clock.elapsed();
            }
        };

        constexpr qint64 kChangeMs = 1000; // after the call has settled
        QImage dark(320, 240, QImage::Format_RGB32);
        dark.fill(QColor(20, 20, 30));
        QImage bright(320, 240, QImage::Format_RGB32);
        bright.fill(QColor(240, 240, 230));
        clock.start();
        qint64 nextPicture = 0;
        qint64 nextSpeech = 0;
        int sample = 0;
        // The loop runs until both events are seen or 2500 ms have passed, whichever comes first.
        while (clock.elapsed() < kChangeMs + 1500 && (shownAt < 0 || heardAt < 0)) {
            const qint64 now = clock.elapsed();
            if (now >= nextPicture) {
                // The switch goes by each picture's scheduled time, not by now, so picture and
                // tone both change at the scheduled 1000 ms.
                sender.sendPicture(nextPicture >= kChangeMs ? bright : dark);
                nextPicture += 1000 / kVideoFps;
            }
            // This is a while, not an if: if a pass ran late, every 20 ms frame already due is
            // sent, so speech keeps its rate.
            while (now >= nextSpeech) {
                QByteArray pcm(kSpeechFrameBytes, '\0');
                if (nextSpeech >= kChangeMs) {
                    auto* s = reinterpret_cast<qint16*>(pcm.data());
                    // sample keeps counting across frames, so the tone's phase carries on from one
                    // frame to the next.
                    for (int i = 0; i < kSpeechFrameSamples; ++i, ++sample) {
                        s[i] = static_cast<qint16>(12000 *
                                                   std::sin(sample * 2 * M_PI * 440 / kSpeechRate));
                    }
                }
                sender.sendSpeech(pcm);
                nextSpeech += 20;
            }
            // Lets the links' sockets and timers run for up to 1 ms between sends.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        ASSERT_GE(shownAt, kChangeMs) << "no bright picture arrived";
        ASSERT_GE(heardAt, kChangeMs) << "no tone arrived";
        // Writes the signed offset, speech time minus picture time, to the test report under the
        // case's name.
        RecordProperty(c.name, static_cast<int>(heardAt - shownAt));
        // The limit is on the absolute offset, so speech may lead or lag the picture by up to 80
        // ms.
        EXPECT_LE(std::abs(heardAt - shownAt), 80)
            << "picture shown after " << shownAt - kChangeMs << " ms, speech played after "
            << heardAt - kChangeMs << " ms";
    }
}
