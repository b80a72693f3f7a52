// The call's codecs: H.264 pictures through libavcodec (libx264 to encode,
// tuned for real time: no B-frames, a key frame every two seconds and on
// request) and Opus speech through libopus (16 kHz mono, 20 ms frames, loss
// concealment on the receive side).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <memory>
#include <optional>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct OpusEncoder;
struct OpusDecoder;

namespace vantrel::voip::media {

inline constexpr int kSpeechRate = 16000;
inline constexpr int kSpeechFrameSamples = kSpeechRate / 50; // 20 ms
inline constexpr int kSpeechFrameBytes = kSpeechFrameSamples * 2;
inline constexpr int kSpeechRtpTicks = 960; // 20 ms at Opus's 48 kHz RTP clock
inline constexpr int kVideoFps = 15;
inline constexpr QSize kVideoSize(640, 480);

struct VideoEncoderSettings {
    QSize size = kVideoSize;
    int fps = kVideoFps;
    int bitRate = 400000;
    int keyIntervalFrames = 2 * kVideoFps;
};

class H264Encoder {
public:
    explicit H264Encoder(VideoEncoderSettings settings = {});
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    bool ok() const { return context_ != nullptr; }
    // The picture scaled to the encoder's size; an Annex B access unit, or
    // empty while the encoder holds the frame (never, with these settings).
    QByteArray encode(const QImage& picture);
    // The next picture becomes a key frame (a receiver lost one).
    void requestKeyFrame() { keyWanted_ = true; }

private:
    VideoEncoderSettings settings_;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scale_ = nullptr;
    QSize scaleFrom_;
    qint64 pts_ = 0;
    bool keyWanted_ = false;
};

class H264Decoder {
public:
    H264Decoder();
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    bool ok() const { return context_ != nullptr; }
    // A picture, or nullopt when the unit does not decode (or yields none).
    std::optional<QImage> decode(const QByteArray& accessUnit);

private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scale_ = nullptr;
};

class SpeechEncoder {
public:
    explicit SpeechEncoder(int bitRate = 16000);
    ~SpeechEncoder();
    SpeechEncoder(const SpeechEncoder&) = delete;
    SpeechEncoder& operator=(const SpeechEncoder&) = delete;

    bool ok() const { return encoder_ != nullptr; }
    // One 20 ms frame (kSpeechFrameBytes of s16le) to one Opus packet.
    QByteArray encode(const QByteArray& frame);

private:
    OpusEncoder* encoder_ = nullptr;
};

class SpeechDecoder {
public:
    SpeechDecoder();
    ~SpeechDecoder();
    SpeechDecoder(const SpeechDecoder&) = delete;
    SpeechDecoder& operator=(const SpeechDecoder&) = delete;

    bool ok() const { return decoder_ != nullptr; }
    // 20 ms of s16le speech from a packet; an empty packet conceals a lost one.
    QByteArray decode(const QByteArray& packet);

private:
    OpusDecoder* decoder_ = nullptr;
};

} // namespace vantrel::voip::media
