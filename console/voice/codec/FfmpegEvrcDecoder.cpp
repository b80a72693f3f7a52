#include "voice/codec/FfmpegEvrcDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

namespace vantrel {
namespace {

std::int16_t toPcm16(float v) {
    const float scaled = std::nearbyint(v * 32768.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

} // namespace

FfmpegEvrcDecoder::FfmpegEvrcDecoder() {
    open();
}

FfmpegEvrcDecoder::~FfmpegEvrcDecoder() {
    close();
}

bool FfmpegEvrcDecoder::open() {
    // Lost or damaged frames are normal on a radio link; libavcodec would log
    // every concealed frame.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        if (av_log_get_level() > AV_LOG_ERROR) {
            av_log_set_level(AV_LOG_ERROR);
        }
    });
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_EVRC);
    if (!codec) {
        return false;
    }
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!context_ || !frame_ || !packet_) {
        close();
        return false;
    }
    context_->sample_rate = 8000;
    av_channel_layout_default(&context_->ch_layout, 1);
    if (avcodec_open2(context_, codec, nullptr) < 0) {
        close();
        return false;
    }
    return true;
}

void FfmpegEvrcDecoder::close() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

void FfmpegEvrcDecoder::reset() {
    // The EVRC decoder keeps its filter memories in private state that only a
    // fresh open clears.
    close();
    open();
}

bool FfmpegEvrcDecoder::decode(const FrameSlot& slot, std::int16_t* pcm160) {
    std::fill_n(pcm160, kPcmSamplesPerFrame, std::int16_t{0});
    if (!context_) {
        return false;
    }
    std::size_t payload = 0;
    if (slot[0] == kEvrcRateHalf) {
        payload = kEvrcHalfPayload;
    } else if (slot[0] == kEvrcRateFull) {
        payload = kEvrcFullPayload;
    } else {
        return false;
    }

    // The decoder reads a leading rate byte when the packet is one byte longer
    // than the rate's payload: exactly our slot's first 1 + payload bytes.
    return run(slot.data(), payload + 1, pcm160);
}

bool FfmpegEvrcDecoder::conceal(std::int16_t* pcm160) {
    std::fill_n(pcm160, kPcmSamplesPerFrame, std::int16_t{0});
    if (!context_) {
        return false;
    }
    // A lone rate byte of 14, the EVRC erasure rate, fits no rate's size: the
    // decoder takes the frame as erased and conceals it.
    static constexpr std::uint8_t kErasure[] = {14};
    return run(kErasure, sizeof kErasure, pcm160);
}

bool FfmpegEvrcDecoder::run(const std::uint8_t* bytes, std::size_t size, std::int16_t* pcm160) {
    if (av_new_packet(packet_, static_cast<int>(size)) < 0) {
        return false;
    }
    std::memcpy(packet_->data, bytes, size);
    const int sent = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    if (sent < 0) {
        return false;
    }
    const int got = avcodec_receive_frame(context_, frame_);
    if (got < 0) {
        return false;
    }
    bool ok = false;
    if (frame_->format == AV_SAMPLE_FMT_FLT && frame_->nb_samples > 0) {
        const auto* samples = reinterpret_cast<const float*>(frame_->data[0]);
        const int n = std::min<int>(frame_->nb_samples, static_cast<int>(kPcmSamplesPerFrame));
        for (int i = 0; i < n; ++i) {
            pcm160[i] = toPcm16(samples[i]);
        }
        ok = frame_->nb_samples == static_cast<int>(kPcmSamplesPerFrame);
    }
    av_frame_unref(frame_);
    return ok;
}

} // namespace vantrel
