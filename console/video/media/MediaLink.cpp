#include "MediaLink.h"

#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <chrono>

namespace vantrel::voip::media {

namespace {

constexpr int kTickMs = 10;
// Speech waits this long in the buffer before it plays: room for 40 ms of
// jitter and a frame of capture blocks arriving together.
constexpr int kSpeechTargetMs = 60;
constexpr int kSpeechFrameMs = 20;
// Beyond this much speech in the buffer, the oldest is skipped: the delay
// must not grow without bound after late packets. Some senders deliver in
// bursts (a sound server handing over a quarter second at a time): each
// underrun adds a concealed frame, so the delay adapts up to this.
constexpr int kSpeechMaxMs = 400;
// Missing speech for this long is a pause, not loss: the clock stops and
// starts again with the next packet.
constexpr int kSpeechIdleMs = 300;
constexpr int kSpeechCheckFrames = 50;
constexpr int kKeyRequestGapMs = 250;
constexpr qsizetype kMaxDatagram = 2048;

} // namespace

MediaLink::MediaLink(VideoEncoderSettings video, QObject* parent)
    : QObject(parent), random_(std::random_device{}()), videoSettings_(video) {
    clock_.start();
    videoSsrc_ = random_();
    speechSsrc_ = random_();
    videoSeq_ = static_cast<quint16>(random_());
    speechSeq_ = static_cast<quint16>(random_());
    speechTs_ = random_();
}

MediaLink::~MediaLink() = default;

quint16 MediaLink::open(const QHostAddress& local) {
    socket_ = new QUdpSocket(this);
    if (!socket_->bind(local, 0)) {
        qWarning("voip: no UDP port for media: %s", qPrintable(socket_->errorString()));
        return 0;
    }
    connect(socket_, &QUdpSocket::readyRead, this, [this] { readDatagrams(); });
    tick_ = new QTimer(this);
    tick_->setTimerType(Qt::PreciseTimer);
    tick_->setInterval(kTickMs);
    connect(tick_, &QTimer::timeout, this, [this] {
        drainVideo();
        playSpeech();
    });
    tick_->start();
    return socket_->localPort();
}

quint16 MediaLink::localPort() const {
    return socket_ != nullptr ? socket_->localPort() : 0;
}

void MediaLink::setRemote(const QHostAddress& address, quint16 port) {
    remote_ = address;
    remotePort_ = port;
}

void MediaLink::startOutage(int ms) {
    outageUntil_ = now() + ms;
}

bool MediaLink::inOutage() const {
    return outageUntil_ >= 0 && now() < outageUntil_;
}

void MediaLink::transmit(const QByteArray& datagram) {
    if (socket_ == nullptr || remotePort_ == 0 || inOutage()) {
        return;
    }
    if (impairment_.loss > 0 &&
        std::uniform_real_distribution<double>(0, 1)(random_) < impairment_.loss) {
        return;
    }
    if (impairment_.jitterMs > 0) {
        const int delay = std::uniform_int_distribution<int>(0, impairment_.jitterMs)(random_);
        QTimer::singleShot(delay, Qt::PreciseTimer, this, [this, datagram] {
            socket_->writeDatagram(datagram, remote_, remotePort_);
        });
        return;
    }
    socket_->writeDatagram(datagram, remote_, remotePort_);
}

void MediaLink::prepareVideo() {
    if (videoEncoder_ || videoEncoderOpening_.valid()) {
        return;
    }
    videoEncoderOpening_ = std::async(std::launch::async, [settings = videoSettings_] {
        return std::make_unique<H264Encoder>(settings);
    });
}

void MediaLink::sendPicture(const QImage& picture) {
    if (videoEncoderOpening_.valid()) {
        if (videoEncoderOpening_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            return; // the camera's next picture will find it open
        }
        videoEncoder_ = videoEncoderOpening_.get();
    }
    if (!videoEncoder_) {
        videoEncoder_ = std::make_unique<H264Encoder>(videoSettings_);
    }
    const QByteArray unit = videoEncoder_->encode(picture);
    if (unit.isEmpty()) {
        return;
    }
    const auto ts = static_cast<quint32>(now() * 90);
    const QList<QByteArray> payloads = h264Payloads(unit);
    for (qsizetype i = 0; i < payloads.size(); ++i) {
        RtpPacket p;
        p.payloadType = kVideoPayloadType;
        p.marker = i + 1 == payloads.size();
        p.sequence = videoSeq_++;
        p.timestamp = ts;
        p.ssrc = videoSsrc_;
        p.payload = payloads[i];
        const QByteArray datagram = p.serialize();
        stats_.videoBytesSent += datagram.size();
        ++stats_.videoPacketsSent;
        transmit(datagram);
    }
}

void MediaLink::sendSpeech(const QByteArray& pcm) {
    if (!speechEncoder_) {
        speechEncoder_ = std::make_unique<SpeechEncoder>();
    }
    speechPending_.append(pcm);
    while (speechPending_.size() >= kSpeechFrameBytes) {
        const QByteArray packet = speechEncoder_->encode(speechPending_.left(kSpeechFrameBytes));
        speechPending_.remove(0, kSpeechFrameBytes);
        speechTs_ += kSpeechRtpTicks;
        if (packet.isEmpty()) {
            continue;
        }
        RtpPacket p;
        p.payloadType = kSpeechPayloadType;
        p.sequence = speechSeq_++;
        p.timestamp = speechTs_;
        p.ssrc = speechSsrc_;
        p.payload = packet;
        const QByteArray datagram = p.serialize();
        stats_.speechBytesSent += datagram.size();
        ++stats_.speechPacketsSent;
        transmit(datagram);
    }
}

void MediaLink::readDatagrams() {
    while (socket_->hasPendingDatagrams()) {
        const QNetworkDatagram d = socket_->receiveDatagram(kMaxDatagram);
        if (remotePort_ == 0 || d.senderAddress().toIPv4Address() != remote_.toIPv4Address() ||
            inOutage()) {
            continue;
        }
        if (impairment_.loss > 0 &&
            std::uniform_real_distribution<double>(0, 1)(random_) < impairment_.loss) {
            continue;
        }
        if (onDatagram) {
            onDatagram(d.data());
        }
        if (impairment_.jitterMs > 0) {
            const int delay = std::uniform_int_distribution<int>(0, impairment_.jitterMs)(random_);
            QTimer::singleShot(delay, Qt::PreciseTimer, this,
                               [this, data = d.data()] { receive(data); });
        } else {
            receive(d.data());
        }
    }
}

void MediaLink::receive(const QByteArray& datagram) {
    if (isPictureLossIndication(datagram)) {
        ++stats_.keyRequestsReceived;
        if (videoEncoder_) {
            videoEncoder_->requestKeyFrame();
        }
        return;
    }
    const auto packet = RtpPacket::parse(datagram);
    if (!packet) {
        return;
    }
    if (packet->payloadType == kVideoPayloadType) {
        stats_.videoBytesReceived += datagram.size();
        remoteVideoSsrc_ = packet->ssrc;
        videoIn_.push(*packet, now());
        drainVideo();
    } else if (packet->payloadType == kSpeechPayloadType) {
        stats_.speechBytesReceived += datagram.size();
        speechIn_.push(*packet, now());
        if (!playing_) {
            speechIn_.skipToFirst();
            playing_ = true;
            emptyTicks_ = 0;
            lowestDepth_ = speechIn_.depth();
            framesSinceCheck_ = 0;
            nextPlay_ = now() + kSpeechTargetMs;
        }
    }
}

void MediaLink::requestKeyFrame() {
    if (now() - lastKeyRequest_ < kKeyRequestGapMs) {
        return;
    }
    lastKeyRequest_ = now();
    ++stats_.keyRequestsSent;
    transmit(pictureLossIndication(0, remoteVideoSsrc_));
}

void MediaLink::drainVideo() {
    for (;;) {
        JitterBuffer::Out out = videoIn_.pop(now());
        if (out.kind == JitterBuffer::Out::Nothing) {
            break;
        }
        if (out.kind == JitterBuffer::Out::Lost) {
            assembler_.lost();
            continue;
        }
        auto unit = assembler_.add(out.packet.payload, out.packet.marker);
        if (!unit) {
            continue;
        }
        if (!unit->intact) {
            // Frames after a damaged one would smear: hold the last good
            // picture until a key frame starts a clean chain.
            waitingForKey_ = true;
        }
        if (!unit->intact || (waitingForKey_ && !unit->keyFrame)) {
            ++stats_.picturesDropped;
            requestKeyFrame();
            continue;
        }
        if (!videoDecoder_) {
            videoDecoder_ = std::make_unique<H264Decoder>();
        }
        const auto picture = videoDecoder_->decode(unit->annexB);
        if (!picture) {
            waitingForKey_ = true;
            ++stats_.picturesDropped;
            requestKeyFrame();
            continue;
        }
        waitingForKey_ = false;
        ++stats_.picturesShown;
        if (onPicture) {
            onPicture(*picture);
        }
    }
    if (waitingForKey_ && remoteVideoSsrc_ != 0) {
        requestKeyFrame(); // the key frame (or its request) may itself be lost
    }
}

void MediaLink::playSpeech() {
    if (!playing_) {
        return;
    }
    if (!speechDecoder_) {
        speechDecoder_ = std::make_unique<SpeechDecoder>();
    }
    const qsizetype maxFrames = kSpeechMaxMs / kSpeechFrameMs;
    if (speechIn_.depth() > maxFrames) {
        speechIn_.trim(kSpeechTargetMs / kSpeechFrameMs);
    }
    while (playing_ && now() >= nextPlay_) {
        nextPlay_ += kSpeechFrameMs;
        // After an underrun the clock has already filled the time; when what
        // comes next is not late but lost (a gap behind it), waiting for the
        // gap again would add its length to the delay for good.
        if (emptyTicks_ > 0 && speechIn_.gapBeforeFirst() * kSpeechFrameMs >= emptyTicks_) {
            speechIn_.skipToFirst();
        }
        const JitterBuffer::Out out = speechIn_.take();
        if (out.kind == JitterBuffer::Out::Nothing) {
            emptyTicks_ += kSpeechFrameMs;
            if (emptyTicks_ >= kSpeechIdleMs) {
                playing_ = false;
                return;
            }
            // A short gap: conceal it, the next packet may be just late.
            ++stats_.speechFramesConcealed;
            if (onSpeech) {
                onSpeech(speechDecoder_->decode({}));
            }
            continue;
        }
        emptyTicks_ = 0;
        // A delay that an underrun added and no longer needs goes again: when
        // for a whole second more than the target was waiting, one frame is
        // skipped.
        lowestDepth_ = std::min(lowestDepth_, speechIn_.depth());
        if (++framesSinceCheck_ == kSpeechCheckFrames) {
            if (lowestDepth_ > kSpeechTargetMs / kSpeechFrameMs) {
                speechIn_.take();
            }
            framesSinceCheck_ = 0;
            lowestDepth_ = speechIn_.depth();
        }
        const bool lost = out.kind == JitterBuffer::Out::Lost;
        const QByteArray pcm = speechDecoder_->decode(lost ? QByteArray() : out.packet.payload);
        if (lost) {
            ++stats_.speechFramesConcealed;
        } else {
            ++stats_.speechFramesPlayed;
        }
        if (onSpeech) {
            onSpeech(pcm);
        }
    }
}

} // namespace vantrel::voip::media
