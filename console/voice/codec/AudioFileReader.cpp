/*
 * Decodes the preferred audio stream of any file libavformat opens into 8 kHz mono signed 16-bit
 * samples, appended to the caller's vector. faithfulPcm first screens raw PCM headers. In the main
 * loop, each packet of the chosen stream goes to the decoder, drain pulls out every ready frame,
 * and convert resamples each frame into pcm. Every libav object is held by a unique_ptr with a
 * matching closer, so every early return frees them.
 */
#include "voice/codec/AudioFileReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <string>

namespace vantrel {
namespace {

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Deleters for the unique_ptrs. Each libav free call takes the pointer's address and nulls it, so
// it is given the closer's local copy.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ResamplerCloser {
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

constexpr int kRate = 8000;

// Raw PCM is read as whole bytes per sample: a header with a sample size that
// is not whole bytes (7 bits) or with blocks that do not hold one sample per
// channel would be read as some other layout, of another length, without a
// word. Other codecs describe themselves.
bool faithfulPcm(const AVCodecParameters& p) {
    // libavcodec numbers its raw PCM codec ids from the first audio id up to the first ADPCM id.
    // Any id outside that range is left to describe itself.
    const bool pcm = p.codec_id >= AV_CODEC_ID_FIRST_AUDIO && p.codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
    if (!pcm) {
        return true;
    }
    const int bits = av_get_exact_bits_per_sample(p.codec_id);
    if (bits <= 0 || bits % 8 != 0) {
        return true; // packed formats of their own (DVD, Blu-ray PCM)
    }
    if (p.bits_per_coded_sample != 0 && p.bits_per_coded_sample != bits) {
        return false;
    }
    // The block alignment must equal channels times bytes per sample. For example, 16-bit stereo
    // needs 2 * 16 / 8 = 4, so a block_align of 6 is refused. A zero alignment or an unknown
    // channel count skips the check.
    return p.block_align == 0 || p.ch_layout.nb_channels <= 0 ||
           p.block_align == p.ch_layout.nb_channels * bits / 8;
}

} // namespace

bool readAudioAs8kMono(const std::string& path, std::vector<std::int16_t>& pcm, std::string& error,
                       double maxSeconds) {
    AVFormatContext* rawFormat = nullptr;
    if (int rc = avformat_open_input(&rawFormat, path.c_str(), nullptr, nullptr); rc < 0) {
        error = "cannot open " + path + ": " + avError(rc);
        return false;
    }
    std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
    if (int rc = avformat_find_stream_info(format.get(), nullptr); rc < 0) {
        error = "cannot read " + path + ": " + avError(rc);
        return false;
    }
    const AVCodec* codec = nullptr;
    // Asks libavformat for its preferred audio stream and the decoder for it. A stream this build
    // cannot decode gives a null codec.
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) {
        error = path + " holds no audio this build can decode";
        return false;
    }
    if (!faithfulPcm(*format->streams[stream]->codecpar)) {
        error = path + ": a header of " +
                std::to_string(format->streams[stream]->codecpar->bits_per_coded_sample) +
                " bits per sample in blocks of " +
                std::to_string(format->streams[stream]->codecpar->block_align) +
                " bytes cannot be read faithfully";
        return false;
    }
    std::unique_ptr<AVCodecContext, CodecCloser> decoder(avcodec_alloc_context3(codec));
    if (!decoder ||
        avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        error = "cannot decode the audio of " + path;
        return false;
    }

    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* rawSwr = nullptr;
    // Maps the decoder's own layout, sample format and rate to mono S16 at 8 kHz, so any channel
    // count is mixed down here. rawSwr is not yet owned, hence the explicit free on failure.
    if (swr_alloc_set_opts2(&rawSwr, &mono, AV_SAMPLE_FMT_S16, kRate, &decoder->ch_layout,
                            decoder->sample_fmt, decoder->sample_rate, 0, nullptr) < 0 ||
        swr_init(rawSwr) < 0) {
        swr_free(&rawSwr);
        error = "cannot convert the audio of " + path + " to 8 kHz mono";
        return false;
    }
    std::unique_ptr<SwrContext, ResamplerCloser> swr(rawSwr);
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    // Sample cap. The default 3600 s gives 3600 * 8000 = 28,800,000 samples.
    const std::size_t limit = static_cast<std::size_t>(maxSeconds * kRate);

    auto convert = [&](const AVFrame* in) -> bool {
        // room is the most samples the resampler may emit for this input plus what it already
        // buffers. A null frame asks for the buffered samples only, which flushes it.
        const int room = swr_get_out_samples(swr.get(), in ? in->nb_samples : 0);
        if (room < 0) {
            return false;
        }
        const std::size_t start = pcm.size();
        // pcm first grows by that upper bound so swr_convert writes straight into it, then shrinks
        // to what was produced. A negative count leaves pcm as it was.
        pcm.resize(start + static_cast<std::size_t>(room));
        auto* out = reinterpret_cast<std::uint8_t*>(pcm.data() + start);
        const int got =
            swr_convert(swr.get(), &out, room,
                        in ? const_cast<const std::uint8_t**>(in->extended_data) : nullptr,
                        in ? in->nb_samples : 0);
        pcm.resize(start + static_cast<std::size_t>(got > 0 ? got : 0));
        return got >= 0;
    };
    auto drain = [&]() -> bool {
        for (;;) {
            const int rc = avcodec_receive_frame(decoder.get(), frame.get());
            // EAGAIN means the decoder wants another packet; EOF means a flush is complete. Both
            // end the drain without error.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
                return true;
            }
            if (rc < 0) {
                error = "decoding " + path + " failed: " + avError(rc);
                return false;
            }
            const bool ok = convert(frame.get());
            av_frame_unref(frame.get());
            if (!ok) {
                error = "converting " + path + " failed";
                return false;
            }
            // The cap is tested after every frame, so decoding stops as soon as pcm passes it
            // instead of after the whole file.
            if (pcm.size() > limit) {
                error = path + " is longer than allowed";
                return false;
            }
        }
    };

    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream) {
            const int rc = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            // EAGAIN from send is not taken as failure; the drain that follows empties the
            // decoder's output.
            if (rc < 0 && rc != AVERROR(EAGAIN)) {
                error = "decoding " + path + " failed: " + avError(rc);
                return false;
            }
            if (!drain()) {
                return false;
            }
        } else {
            av_packet_unref(packet.get());
        }
    }
    // A null packet puts the decoder into draining mode, so the next drain collects its last
    // frames and then sees EOF.
    avcodec_send_packet(decoder.get(), nullptr);
    if (!drain()) {
        return false;
    }
    return convert(nullptr); // what the resampler still holds
}

} // namespace vantrel
