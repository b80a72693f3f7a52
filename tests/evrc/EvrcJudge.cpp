/*
 * Wraps libavcodec's EVRC decoder so tests can decode packets one at a time and count the frames
 * it treats as erased. libavcodec reports erasures only through its log, so the first judge built
 * installs a process-wide log callback, and that callback bumps an atomic counter. The constructor
 * finds the decoder, allocates the context, packet and frame, and opens the decoder at 8 kHz mono.
 * Each decode call copies the bytes into the packet, sends it, and receives exactly one 160-sample
 * float frame. It credits the counter's change over those two calls to this judge, then rescales
 * the frame to the 16-bit range.
 */
#include "EvrcJudge.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

namespace vantrel::evrc::test {

namespace {

// libavcodec reports erasures only through its log; the log callback is
// process-wide, so count them there and let each decode call read the count.
std::atomic<int> g_erasureReports{0};

// Matches on the format string, not the formatted text. Lower AV_LOG levels are more severe, so
// this counts warnings and anything worse.
void countErasures(void* avcl, int level, const char* fmt, va_list args) {
    if (level <= AV_LOG_WARNING && fmt != nullptr && std::strstr(fmt, "frame erasure") != nullptr) {
        g_erasureReports.fetch_add(1);
    }
    // Only errors and worse reach the default logger, so the decoder's warnings, erasure reports
    // among them, are silenced.
    if (level <= AV_LOG_ERROR) {
        av_log_default_callback(avcl, level, fmt, args);
    }
}

// call_once keeps the hook from being set again when many judges are built, even from several
// threads.
void installLogHook() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(countErasures); });
}

} // namespace

FfmpegEvrcJudge::FfmpegEvrcJudge() {
    installLogHook();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_EVRC);
    if (codec == nullptr) {
        throw std::runtime_error("libavcodec has no EVRC decoder");
    }
    ctx_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (ctx_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
        throw std::runtime_error("out of memory");
    }
    // The rate and mono layout must be set before avcodec_open2, which reads them when it opens
    // the decoder.
    ctx_->sample_rate = 8000;
    av_channel_layout_default(&ctx_->ch_layout, 1);
    if (avcodec_open2(ctx_, codec, nullptr) < 0) {
        throw std::runtime_error("cannot open the EVRC decoder");
    }
}

// Each free function takes the pointer's address and leaves the member null.
FfmpegEvrcJudge::~FfmpegEvrcJudge() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
}

// Expects one packet to yield one frame. A second frame from the same packet would be left queued
// in the decoder.
std::array<float, 160> FfmpegEvrcJudge::decode(std::span<const std::uint8_t> packet) {
    std::array<float, 160> out{};
    if (av_new_packet(packet_, static_cast<int>(packet.size())) < 0) {
        throw std::runtime_error("out of memory");
    }
    std::memcpy(packet_->data, packet.data(), packet.size());
    // The count is taken before the send because libavcodec may log an erasure during either the
    // send or the receive.
    const int before = g_erasureReports.load();
    const int sent = avcodec_send_packet(ctx_, packet_);
    // The packet is released before the send result is checked, so a refused packet leaves no data
    // behind for the next call.
    av_packet_unref(packet_);
    if (sent < 0) {
        throw std::runtime_error("the EVRC decoder refused a packet");
    }
    if (avcodec_receive_frame(ctx_, frame_) < 0) {
        throw std::runtime_error("the EVRC decoder returned no frame");
    }
    // Counts every matching log line made between the two loads.
    erasures_ += g_erasureReports.load() - before;
    // 160 samples is 20 ms at 8 kHz. With AV_SAMPLE_FMT_FLT, data[0] holds the mono samples as
    // floats.
    if (frame_->nb_samples != 160 || frame_->format != AV_SAMPLE_FMT_FLT) {
        throw std::runtime_error("unexpected EVRC decoder output");
    }
    const auto* samples = reinterpret_cast<const float*>(frame_->data[0]);
    for (int i = 0; i < 160; ++i) {
        // ±1.0 maps to ±32768 with no clipping, so 0.5 becomes 16384 and an overshoot of 1.2 stays
        // at 39321.6.
        out[i] = samples[i] * 32768.0f;
    }
    // Unreffing the frame lets the next avcodec_receive_frame fill it again.
    av_frame_unref(frame_);
    return out;
}

} // namespace vantrel::evrc::test
