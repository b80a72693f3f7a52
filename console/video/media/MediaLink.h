// One call's media on the network: RTP over UDP between this end and the far
// one, whose port the video server connection negotiates. Sends pictures as
// H.264 and speech as Opus; receives both through a jitter buffer each, with
// speech played out on a steady 20 ms clock (lost frames concealed, no delay
// that grows) and pictures that freeze on loss until a key frame, which it
// asks the sender for. Lives on one thread with an event loop.
#pragma once

#include "Codecs.h"
#include "JitterBuffer.h"
#include "Rtp.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <functional>
#include <future>
#include <memory>
#include <random>

class QUdpSocket;
class QTimer;

namespace vantrel::voip::media {

struct MediaStats {
    qint64 videoBytesSent = 0; // RTP packets, headers included
    qint64 speechBytesSent = 0;
    qint64 videoBytesReceived = 0;
    qint64 speechBytesReceived = 0;
    int videoPacketsSent = 0;
    int speechPacketsSent = 0;
    int picturesShown = 0;
    int picturesDropped = 0; // spoilt by loss, or waiting for a key frame
    int speechFramesPlayed = 0;
    int speechFramesConcealed = 0;
    int keyRequestsSent = 0;
    int keyRequestsReceived = 0;
};

// What a bad network does to this end's datagrams, both ways.
struct Impairment {
    double loss = 0;  // 0..1
    int jitterMs = 0; // each datagram delayed by 0..jitterMs, uniformly
};

class MediaLink : public QObject {
public:
    explicit MediaLink(VideoEncoderSettings video = {}, QObject* parent = nullptr);
    ~MediaLink() override;

    // Binds a UDP port on `local`; 0 on failure.
    quint16 open(const QHostAddress& local = QHostAddress::Any);
    quint16 localPort() const;
    // Where media goes, and the only address media is taken from.
    void setRemote(const QHostAddress& address, quint16 port);
    bool hasRemote() const { return remotePort_ != 0; }

    // Opens the H.264 encoder on a thread of its own, so that the first
    // picture does not wait for it (x264 takes a while to start). Call it when
    // the call is set up; pictures handed over before it is ready are skipped.
    void prepareVideo();
    void sendPicture(const QImage& picture);
    // Any amount of 16 kHz s16le mono; sent in 20 ms frames.
    void sendSpeech(const QByteArray& pcm);

    void setImpairment(const Impairment& impairment) { impairment_ = impairment; }
    // Nothing goes or comes for this long, as when the network goes away.
    void startOutage(int ms);

    std::function<void(const QImage&)> onPicture;
    std::function<void(const QByteArray&)> onSpeech; // 20 ms frames, played-out order
    // Every datagram taken from the far end, as it came (a capture for tests).
    std::function<void(const QByteArray&)> onDatagram;
    const MediaStats& stats() const { return stats_; }

private:
    void readDatagrams();
    void receive(const QByteArray& datagram);
    void drainVideo();
    void playSpeech();
    void transmit(const QByteArray& datagram);
    void requestKeyFrame();
    bool inOutage() const;
    qint64 now() const { return clock_.elapsed(); }

    QUdpSocket* socket_ = nullptr;
    QTimer* tick_ = nullptr;
    QElapsedTimer clock_;
    QHostAddress remote_;
    quint16 remotePort_ = 0;
    Impairment impairment_;
    qint64 outageUntil_ = -1;
    std::mt19937 random_;
    MediaStats stats_;

    VideoEncoderSettings videoSettings_;
    std::unique_ptr<H264Encoder> videoEncoder_;
    std::future<std::unique_ptr<H264Encoder>> videoEncoderOpening_;
    std::unique_ptr<SpeechEncoder> speechEncoder_;
    quint32 videoSsrc_ = 0;
    quint32 speechSsrc_ = 0;
    quint16 videoSeq_ = 0;
    quint16 speechSeq_ = 0;
    quint32 speechTs_ = 0;
    QByteArray speechPending_;

    JitterBuffer videoIn_{50};
    H264Assembler assembler_;
    std::unique_ptr<H264Decoder> videoDecoder_;
    bool waitingForKey_ = true;
    qint64 lastKeyRequest_ = -1000;
    quint32 remoteVideoSsrc_ = 0;

    JitterBuffer speechIn_{0, 100};
    std::unique_ptr<SpeechDecoder> speechDecoder_;
    bool playing_ = false;
    qint64 nextPlay_ = 0;
    int emptyTicks_ = 0;
    qsizetype lowestDepth_ = 0;
    int framesSinceCheck_ = 0;
};

} // namespace vantrel::voip::media
