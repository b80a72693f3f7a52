/*
 * Wraps libavcodec for H.264 and libopus for speech in four classes, each owning its native
 * handles and freeing them in its destructor. A constructor that fails leaves its handle null,
 * ok() reports this, and the calls then return empty results or silence instead of failing.
 * Pictures go from QImage through RGB32 and swscale to YUV420P, then into one Annex B byte string;
 * decoding runs the reverse and yields an RGB32 QImage. Speech travels in fixed 640-byte, 20 ms
 * frames of 16-bit samples.
 */
#include "Codecs.h"

#include <QtGlobal>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#include <opus/opus.h>

namespace vantrel::voip::media {

H264Encoder::H264Encoder(VideoEncoderSettings settings) : settings_(settings) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        qWarning("voip: no libx264 encoder in libavcodec");
        return;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = settings_.size.width();
    c->height = settings_.size.height();
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, settings_.fps};
    c->framerate = AVRational{settings_.fps, 1};
    c->bit_rate = settings_.bitRate;
    // With the default 400000 bit/s, the peak rate is 500000 and the buffer is 200000 bits.
    c->rc_max_rate = settings_.bitRate * 5 / 4;
    // About half a second of buffer: the rate holds over short spans, so a
    // key frame does not flood a slow link.
    c->rc_buffer_size = settings_.bitRate / 2;
    // The default is 30 frames, one key frame every two seconds at 15 fps; with no B-frames, each
    // picture comes out as soon as it goes in.
    c->gop_size = settings_.keyIntervalFrames;
    c->max_b_frames = 0;
    c->thread_count = 1;
    av_opt_set(c->priv_data, "preset", "veryfast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "profile", "baseline", 0);
    av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
    // Parameter sets travel with every key frame: a receiver that joins or
    // recovers late needs nothing else. x264 speaks only of errors: its
    // banner and its closing statistics would land on stderr at every call.
    av_opt_set(c->priv_data, "x264-params", "repeat-headers=1:log=0", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        qWarning("voip: the H.264 encoder does not open");
        avcodec_free_context(&c);
        return;
    }
    // The context is set only after a successful open, so ok() is false for every failure above.
    context_ = c;
    frame_ = av_frame_alloc();
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = c->width;
    frame_->height = c->height;
    av_frame_get_buffer(frame_, 0);
    packet_ = av_packet_alloc();
}

H264Encoder::~H264Encoder() {
    sws_freeContext(scale_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

QByteArray H264Encoder::encode(const QImage& picture) {
    if (context_ == nullptr || picture.isNull()) {
        return {};
    }
    const QImage rgb = picture.format() == QImage::Format_RGB32
                           ? picture
                           : picture.convertToFormat(QImage::Format_RGB32);
    // The scaler is rebuilt only when the input size changes. It stretches to the encoder's size
    // without keeping the aspect ratio, e.g. 1280x720 to 640x480.
    if (scale_ == nullptr || scaleFrom_ != rgb.size()) {
        sws_freeContext(scale_);
        // Format_RGB32 pixels are 0xffRRGGBB words; in memory on a little-endian machine they read
        // blue, green, red, then the unused byte, hence BGRA.
        scale_ = sws_getContext(rgb.width(), rgb.height(), AV_PIX_FMT_BGRA, context_->width,
                                context_->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                nullptr, nullptr);
        scaleFrom_ = rgb.size();
    }
    // The encoder may still hold a reference to the frame's buffers from the previous call;
    // av_frame_make_writable gives the frame fresh ones in that case.
    if (scale_ == nullptr || av_frame_make_writable(frame_) < 0) {
        return {};
    }
    const uint8_t* src[] = {rgb.constBits()};
    const int srcStride[] = {static_cast<int>(rgb.bytesPerLine())};
    sws_scale(scale_, src, srcStride, 0, rgb.height(), frame_->data, frame_->linesize);
    // pts counts frames in the 1/fps time base, so pts 15 is one second at 15 fps.
    frame_->pts = pts_++;
    // A key-frame request applies to this one picture only; later pictures go back to the
    // encoder's own choice.
    frame_->pict_type = keyWanted_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    keyWanted_ = false;
    if (avcodec_send_frame(context_, frame_) < 0) {
        return {};
    }
    QByteArray out;
    // Drains every packet the encoder has ready and joins them into one access unit.
    while (avcodec_receive_packet(context_, packet_) == 0) {
        out.append(reinterpret_cast<const char*>(packet_->data), packet_->size);
        av_packet_unref(packet_);
    }
    return out;
}

H264Decoder::H264Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) {
        return;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    c->thread_count = 1; // frame threads would hold pictures back
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return;
    }
    context_ = c;
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
}

H264Decoder::~H264Decoder() {
    sws_freeContext(scale_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

std::optional<QImage> H264Decoder::decode(const QByteArray& accessUnit) {
    if (context_ == nullptr || accessUnit.isEmpty()) {
        return std::nullopt;
    }
    // av_new_packet adds the zeroed padding that libavcodec's readers expect after the data.
    if (av_new_packet(packet_, static_cast<int>(accessUnit.size())) < 0) {
        return std::nullopt;
    }
    std::memcpy(packet_->data, accessUnit.constData(), static_cast<size_t>(accessUnit.size()));
    const int sent = avcodec_send_packet(context_, packet_);
    // Ownership of the packet stays with the caller, so packet_ can be released right away for the
    // next call.
    av_packet_unref(packet_);
    if (sent < 0) {
        return std::nullopt;
    }
    std::optional<QImage> picture;
    while (avcodec_receive_frame(context_, frame_) == 0) {
        const int w = frame_->width;
        const int h = frame_->height;
        // Frames larger than 4096 on either side, empty frames, or frames flagged as damaged are
        // skipped; a unit made only of these returns nullopt.
        if (w < 1 || h < 1 || w > 4096 || h > 4096 || frame_->decode_error_flags != 0) {
            av_frame_unref(frame_);
            continue;
        }
        // The cached context is reused while the size and format stay the same; only the pixel
        // format changes, to BGRA, which matches Format_RGB32.
        scale_ = sws_getCachedContext(scale_, w, h, static_cast<AVPixelFormat>(frame_->format), w,
                                      h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (scale_ != nullptr) {
            QImage image(w, h, QImage::Format_RGB32);
            uint8_t* dst[] = {image.bits()};
            const int dstStride[] = {static_cast<int>(image.bytesPerLine())};
            sws_scale(scale_, frame_->data, frame_->linesize, 0, h, dst, dstStride);
            // If one unit yields several frames, the last one wins.
            picture = std::move(image);
        }
        av_frame_unref(frame_);
    }
    return picture;
}

SpeechEncoder::SpeechEncoder(int bitRate) {
    int error = 0;
    encoder_ = opus_encoder_create(kSpeechRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (error != OPUS_OK) {
        encoder_ = nullptr;
        return;
    }
    // At the default 16000 bit/s, a 20 ms packet averages about 40 bytes, well under the 400-byte
    // buffer in encode().
    opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bitRate));
    opus_encoder_ctl(encoder_, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(encoder_, OPUS_SET_COMPLEXITY(5));
}

SpeechEncoder::~SpeechEncoder() {
    opus_encoder_destroy(encoder_);
}

QByteArray SpeechEncoder::encode(const QByteArray& frame) {
    // Only whole frames are encoded: 320 samples of 2 bytes, i.e. 640 bytes; shorter or longer
    // input returns empty.
    if (encoder_ == nullptr || frame.size() != kSpeechFrameBytes) {
        return {};
    }
    unsigned char out[400];
    const int n = opus_encode(encoder_, reinterpret_cast<const opus_int16*>(frame.constData()),
                              kSpeechFrameSamples, out, sizeof out);
    return n > 0 ? QByteArray(reinterpret_cast<const char*>(out), n) : QByteArray();
}

SpeechDecoder::SpeechDecoder() {
    int error = 0;
    decoder_ = opus_decoder_create(kSpeechRate, 1, &error);
    if (error != OPUS_OK) {
        decoder_ = nullptr;
    }
}

SpeechDecoder::~SpeechDecoder() {
    opus_decoder_destroy(decoder_);
}

QByteArray SpeechDecoder::decode(const QByteArray& packet) {
    // The buffer is zero-filled, so a missing decoder yields 20 ms of silence.
    QByteArray pcm(kSpeechFrameBytes, '\0');
    if (decoder_ == nullptr) {
        return pcm;
    }
    // A null pointer with length 0 makes Opus conceal a lost frame based on what it played last.
    const auto* data =
        packet.isEmpty() ? nullptr : reinterpret_cast<const unsigned char*>(packet.constData());
    const int n = opus_decode(decoder_, data, static_cast<opus_int32>(packet.size()),
                              reinterpret_cast<opus_int16*>(pcm.data()), kSpeechFrameSamples, 0);
    if (n < 0) {
        // A packet that does not decode: conceal it like a lost one.
        if (opus_decode(decoder_, nullptr, 0, reinterpret_cast<opus_int16*>(pcm.data()),
                        kSpeechFrameSamples, 0) < 0) {
            // If concealment also fails, the frame is silence rather than half-written samples.
            pcm.fill('\0');
        }
    }
    return pcm;
}

} // namespace vantrel::voip::media
