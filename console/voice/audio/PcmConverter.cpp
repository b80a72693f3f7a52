/*
 * Wraps one libswresample context: configure builds it for a pair of layouts and remembers them,
 * and convert then uses the remembered layouts to turn byte counts into frame counts. Until a
 * configure succeeds, convert does nothing.
 */
#include "voice/audio/PcmConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace vantrel {

namespace {

AVSampleFormat avFormat(SampleKind kind) {
    switch (kind) {
    case SampleKind::UInt8:
        return AV_SAMPLE_FMT_U8;
    case SampleKind::Int16:
        return AV_SAMPLE_FMT_S16;
    case SampleKind::Int32:
        return AV_SAMPLE_FMT_S32;
    case SampleKind::Float:
        return AV_SAMPLE_FMT_FLT;
    }
    return AV_SAMPLE_FMT_NONE;
}

// Range check before libswresample sees the layout: 1000 to 384000 Hz and 1 to 32 channels.
bool sane(const PcmLayout& layout) {
    return layout.rate >= 1000 && layout.rate <= 384000 && layout.channels >= 1 &&
           layout.channels <= 32;
}

} // namespace

int PcmLayout::bytesPerFrame() const {
    // Interleaved frame size, e.g. stereo Float is 2 * 4 = 8 bytes.
    return channels * av_get_bytes_per_sample(avFormat(kind));
}

PcmConverter::~PcmConverter() {
    swr_free(&swr_);
}

bool PcmConverter::configure(const PcmLayout& from, const PcmLayout& to) {
    // The old context goes first, so a failed configure leaves none and convert becomes a no-op.
    swr_free(&swr_);
    if (!sane(from) || !sane(to)) {
        return false;
    }
    AVChannelLayout inLayout;
    AVChannelLayout outLayout;
    av_channel_layout_default(&inLayout, from.channels);
    av_channel_layout_default(&outLayout, to.channels);
    const int rc = swr_alloc_set_opts2(&swr_, &outLayout, avFormat(to.kind), to.rate, &inLayout,
                                       avFormat(from.kind), from.rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0 || swr_init(swr_) < 0) {
        swr_free(&swr_);
        return false;
    }
    from_ = from;
    to_ = to;
    return true;
}

void PcmConverter::convert(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
    if (!swr_) {
        return;
    }
    // E.g. 320 bytes of 8 kHz mono Int16 give 160 frames; a trailing odd byte is dropped by the
    // division.
    const int inFrames =
        static_cast<int>(in.size() / static_cast<std::size_t>(from_.bytesPerFrame()));
    if (inFrames <= 0) {
        return; // a null input would flush the resampler
    }
    // Upper bound for this call, including samples the resampler still holds; out grows by that
    // much and is trimmed to what was really produced.
    const int maxOut = swr_get_out_samples(swr_, inFrames);
    if (maxOut <= 0) {
        return;
    }
    const std::size_t start = out.size();
    out.resize(start +
               static_cast<std::size_t>(maxOut) * static_cast<std::size_t>(to_.bytesPerFrame()));
    // Every format here is packed, so a single plane carries all channels.
    std::uint8_t* outPlanes[1] = {out.data() + start};
    const std::uint8_t* inPlanes[1] = {in.data()};
    const int produced = swr_convert(swr_, outPlanes, maxOut, inPlanes, inFrames);
    out.resize(start + static_cast<std::size_t>(produced > 0 ? produced : 0) *
                           static_cast<std::size_t>(to_.bytesPerFrame()));
}

} // namespace vantrel
