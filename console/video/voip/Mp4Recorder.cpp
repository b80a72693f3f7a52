/*
 * Records a call to an MP4 file through FFmpeg: MPEG-4 part 2 video from QImages and AAC speech
 * from 8 kHz s16le mono, either track or both as Tracks says. The muxer and encoders open lazily,
 * on the first picture, or on the first speech when speech is the only track, and they all live in
 * one Av owned by the recorder. Output goes to partPath() and is renamed to the target only when
 * close succeeds with at least one frame written. A failed open marks the recorder failed and
 * removes the partial file, after which add calls return false.
 */
#include "Mp4Recorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
}

namespace vantrel::voip {

namespace {

constexpr int kSpeechRate = 8000;
// Speech waiting for its encoder is bounded: a minute of it.
constexpr size_t kMaxPendingSpeech = 60 * kSpeechRate;

QString avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// BT.601 studio range, chroma from the top-left pixel of each 2x2 block.
void toYuv420(const QImage& rgb, AVFrame* frame) {
    // Needs RGB888 (three bytes a pixel) at the frame's size; white 255,255,255 gives luma
    // ((220*255+128)>>8)+16 = 235 and both chroma values 128.
    for (int y = 0; y < rgb.height(); ++y) {
        const uchar* in = rgb.constScanLine(y);
        uint8_t* luma = frame->data[0] + y * frame->linesize[0];
        for (int x = 0; x < rgb.width(); ++x) {
            const int r = in[3 * x], g = in[3 * x + 1], b = in[3 * x + 2];
            luma[x] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
            // Only pixels with even x and even y write chroma.
            if ((x | y) % 2 == 0) {
                uint8_t* cb = frame->data[1] + (y / 2) * frame->linesize[1];
                uint8_t* cr = frame->data[2] + (y / 2) * frame->linesize[2];
                cb[x / 2] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
                cr[x / 2] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
            }
        }
    }
}

// One encoder and its stream in the file.
struct Track {
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;

    ~Track() {
        av_frame_free(&frame);
        avcodec_free_context(&codec);
    }
};

} // namespace

struct Mp4Recorder::Av {
    AVFormatContext* format = nullptr;
    AVPacket* packet = nullptr;
    std::unique_ptr<Track> video;
    std::unique_ptr<Track> speech;
    bool headerWritten = false;

    ~Av() {
        // The tracks are freed before the packet and the format context, and the output file is
        // closed only if avio_open set it.
        video.reset();
        speech.reset();
        av_packet_free(&packet);
        if (format != nullptr) {
            if (format->pb != nullptr) {
                avio_closep(&format->pb);
            }
            avformat_free_context(format);
        }
    }

    // Sends a frame (or the end, with nullptr) and writes what comes out.
    QString encode(Track& track, AVFrame* frame) {
        // With nullptr the encoder starts draining, and a failing send is not reported; the loop
        // then takes packets until EAGAIN, meaning more input is wanted, or EOF once draining
        // ends.
        if (avcodec_send_frame(track.codec, frame) < 0 && frame != nullptr) {
            return QStringLiteral("encoder refused a frame");
        }
        for (;;) {
            const int rc = avcodec_receive_packet(track.codec, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
                return {};
            }
            if (rc < 0) {
                return QStringLiteral("encode: ") + avError(rc);
            }
            // Packets come out in the codec's time base and are converted to the stream's, which
            // the muxer may change when it writes the header.
            av_packet_rescale_ts(packet, track.codec->time_base, track.stream->time_base);
            packet->stream_index = track.stream->index;
            const int wrc = av_interleaved_write_frame(format, packet);
            if (wrc < 0) {
                return QStringLiteral("write: ") + avError(wrc);
            }
        }
    }
};

Mp4Recorder::Mp4Recorder(Tracks tracks) : tracks_(tracks) {}

Mp4Recorder::~Mp4Recorder() {
    close();
}

bool Mp4Recorder::fail(const QString& why) {
    error_ = why;
    return false;
}

bool Mp4Recorder::openVideo(Av& av, int width, int height) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    av.video = std::make_unique<Track>();
    Track& t = *av.video;
    if (codec == nullptr || (t.stream = avformat_new_stream(av.format, nullptr)) == nullptr ||
        (t.codec = avcodec_alloc_context3(codec)) == nullptr ||
        (t.frame = av_frame_alloc()) == nullptr) {
        return fail(QStringLiteral("no MPEG-4 encoder"));
    }
    // MPEG-4 part 2 wants even sizes.
    t.codec->width = std::max(2, width & ~1);
    t.codec->height = std::max(2, height & ~1);
    t.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    t.codec->time_base = AVRational{1, 1000}; // pictures arrive at their own pace
    t.codec->framerate = AVRational{10, 1};
    t.codec->gop_size = 20;
    t.codec->bit_rate = 400000;
    // With this flag the encoder puts its headers in extradata, from which the muxer writes them
    // into the file header.
    if (av.format->oformat->flags & AVFMT_GLOBALHEADER) {
        t.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    int rc = 0;
    if ((rc = avcodec_open2(t.codec, codec, nullptr)) < 0 ||
        (rc = avcodec_parameters_from_context(t.stream->codecpar, t.codec)) < 0) {
        return fail(QStringLiteral("video encoder: ") + avError(rc));
    }
    t.stream->time_base = t.codec->time_base;
    t.frame->format = t.codec->pix_fmt;
    t.frame->width = t.codec->width;
    t.frame->height = t.codec->height;
    if ((rc = av_frame_get_buffer(t.frame, 0)) < 0) {
        return fail(QStringLiteral("video frame: ") + avError(rc));
    }
    return true;
}

bool Mp4Recorder::openSpeech(Av& av) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    av.speech = std::make_unique<Track>();
    Track& t = *av.speech;
    if (codec == nullptr || (t.stream = avformat_new_stream(av.format, nullptr)) == nullptr ||
        (t.codec = avcodec_alloc_context3(codec)) == nullptr ||
        (t.frame = av_frame_alloc()) == nullptr) {
        return fail(QStringLiteral("no AAC encoder"));
    }
    t.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    t.codec->sample_rate = kSpeechRate;
    av_channel_layout_default(&t.codec->ch_layout, 1);
    t.codec->bit_rate = 24000;
    t.codec->time_base = AVRational{1, kSpeechRate};
    if (av.format->oformat->flags & AVFMT_GLOBALHEADER) {
        t.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    int rc = 0;
    if ((rc = avcodec_open2(t.codec, codec, nullptr)) < 0 ||
        (rc = avcodec_parameters_from_context(t.stream->codecpar, t.codec)) < 0) {
        return fail(QStringLiteral("speech encoder: ") + avError(rc));
    }
    t.stream->time_base = t.codec->time_base;
    t.frame->format = t.codec->sample_fmt;
    t.frame->sample_rate = kSpeechRate;
    // drainSpeech cuts pending speech into blocks of this many samples; 1024 is used if the
    // encoder reports no frame size.
    t.frame->nb_samples = t.codec->frame_size > 0 ? t.codec->frame_size : 1024;
    av_channel_layout_copy(&t.frame->ch_layout, &t.codec->ch_layout);
    if ((rc = av_frame_get_buffer(t.frame, 0)) < 0) {
        return fail(QStringLiteral("speech frame: ") + avError(rc));
    }
    return true;
}

bool Mp4Recorder::open(int width, int height) {
    // Until the header is written, everything sits in this local Av, so any failing step frees it
    // on return and av_ stays empty.
    auto av = std::make_unique<Av>();
    const QByteArray path = QFile::encodeName(partPath());
    // The format is named, so the path's extension does not choose the muxer.
    if (avformat_alloc_output_context2(&av->format, nullptr, "mp4", path.constData()) < 0 ||
        (av->packet = av_packet_alloc()) == nullptr) {
        return fail(QStringLiteral("no MP4 muxer"));
    }
    if (tracks_ != Tracks::Speech && !openVideo(*av, width, height)) {
        return false;
    }
    if (tracks_ != Tracks::Video && !openSpeech(*av)) {
        return false;
    }
    QDir().mkpath(QFileInfo(target_).absolutePath());
    int rc = 0;
    if ((rc = avio_open(&av->format->pb, path.constData(), AVIO_FLAG_WRITE)) < 0) {
        return fail(QStringLiteral("cannot write %1: %2").arg(partPath(), avError(rc)));
    }
    if ((rc = avformat_write_header(av->format, nullptr)) < 0) {
        return fail(QStringLiteral("header: ") + avError(rc));
    }
    av->headerWritten = true;
    av_ = std::move(av);
    return true;
}

bool Mp4Recorder::addFrame(const QImage& picture, qint64 elapsed_ms) {
    if (failed_ || target_.isEmpty() || picture.isNull() || tracks_ == Tracks::Speech) {
        return false;
    }
    // The first picture fixes the video size; later pictures of another size are scaled to it,
    // ignoring the aspect ratio.
    if (!av_ && !open(picture.width(), picture.height())) {
        failed_ = true;
        QFile::remove(partPath());
        return false;
    }
    // Two pictures in the same millisecond would share a time stamp.
    if (elapsed_ms <= lastPts_) {
        return true;
    }
    Track& t = *av_->video;
    QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    if (rgb.width() != t.codec->width || rgb.height() != t.codec->height) {
        rgb = rgb.scaled(t.codec->width, t.codec->height, Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
    }
    // If the encoder still references the frame's buffers, this gives the frame new ones before
    // they are overwritten.
    if (av_frame_make_writable(t.frame) < 0) {
        return false;
    }
    toYuv420(rgb, t.frame);
    t.frame->pts = elapsed_ms;
    lastPts_ = elapsed_ms;
    const QString why = av_->encode(t, t.frame);
    if (!why.isEmpty()) {
        return fail(why);
    }
    ++frames_;
    return true;
}

bool Mp4Recorder::addSpeech(const QByteArray& pcm) {
    if (failed_ || target_.isEmpty() || tracks_ == Tracks::Video || pcm.size() % 2 != 0) {
        return false;
    }
    if (!av_) {
        // With both tracks, the file opens on the first picture, so speech before it is dropped
        // while still reporting success.
        if (tracks_ != Tracks::Speech) {
            return true; // kept from the first picture on
        }
        if (!open(0, 0)) {
            failed_ = true;
            QFile::remove(partPath());
            return false;
        }
    }
    // At 8 kHz the cap is 480 000 samples; reaching it returns a failure instead of growing the
    // buffer.
    if (pendingSpeech_.size() + static_cast<size_t>(pcm.size() / 2) > kMaxPendingSpeech) {
        return fail(QStringLiteral("speech encoder falls behind"));
    }
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
        // A sample of 16384 becomes 0.5, and -32768 becomes -1.
        pendingSpeech_.push_back(qFromLittleEndian<qint16>(pcm.constData() + i) / 32768.0f);
    }
    return drainSpeech(false);
}

bool Mp4Recorder::drainSpeech(bool flush) {
    Track& t = *av_->speech;
    const size_t block = static_cast<size_t>(t.frame->nb_samples);
    size_t used = 0;
    // Full blocks go out as they fill, and with flush a short remainder is padded with silence.
    // With 2500 samples and 1024-sample blocks, two blocks leave 452 behind; a flush then sends
    // those with 572 zeros, and speechPts_ still advances by 1024.
    while (pendingSpeech_.size() - used >= block || (flush && pendingSpeech_.size() > used)) {
        if (av_frame_make_writable(t.frame) < 0) {
            return fail(QStringLiteral("speech frame busy"));
        }
        auto* out = reinterpret_cast<float*>(t.frame->data[0]);
        const size_t n = std::min(block, pendingSpeech_.size() - used);
        std::copy_n(pendingSpeech_.begin() + static_cast<std::ptrdiff_t>(used), n, out);
        std::fill(out + n, out + block, 0.0f);
        t.frame->pts = speechPts_;
        speechPts_ += static_cast<qint64>(block);
        used += n;
        const QString why = av_->encode(t, t.frame);
        if (!why.isEmpty()) {
            return fail(why);
        }
        ++frames_;
    }
    // Used samples are erased once, after the loop, rather than after each block.
    pendingSpeech_.erase(pendingSpeech_.begin(),
                         pendingSpeech_.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
}

bool Mp4Recorder::close() {
    if (!av_) {
        return false;
    }
    bool ok = true;
    // Remaining speech is flushed before the speech encoder drains, so its last partial block
    // reaches the file.
    if (av_->speech) {
        ok = drainSpeech(true) && av_->encode(*av_->speech, nullptr).isEmpty();
    }
    if (av_->video) {
        ok = av_->encode(*av_->video, nullptr).isEmpty() && ok;
    }
    // Releasing av_ closes the output file before it is removed or renamed.
    const bool trailer = av_->headerWritten && av_write_trailer(av_->format) >= 0;
    av_.reset();
    if (!ok || !trailer || frames_ == 0) {
        QFile::remove(partPath());
        return false;
    }
    // QFile::rename does not overwrite an existing file, so an older recording at the target is
    // removed first.
    QFile::remove(target_);
    return QFile::rename(partPath(), target_);
}

} // namespace vantrel::voip
