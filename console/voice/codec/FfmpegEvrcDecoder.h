// EVRC decoding by FFmpeg's libavcodec: the built-in decoder.
#pragma once

#include "voice/codec/SpeechCodec.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace vantrel {

class FfmpegEvrcDecoder final : public SpeechDecoder {
public:
    FfmpegEvrcDecoder();
    ~FfmpegEvrcDecoder() override;
    FfmpegEvrcDecoder(const FfmpegEvrcDecoder&) = delete;
    FfmpegEvrcDecoder& operator=(const FfmpegEvrcDecoder&) = delete;

    // False when libavcodec has no EVRC decoder or it could not be opened.
    bool valid() const { return context_ != nullptr; }
    void reset() override;
    bool decode(const FrameSlot& slot, std::int16_t* pcm160) override;
    // An erasure frame: the decoder repeats and fades what it last heard.
    bool conceal(std::int16_t* pcm160) override;

private:
    bool open();
    bool run(const std::uint8_t* packet, std::size_t size, std::int16_t* pcm160);
    void close();

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

} // namespace vantrel
