#include "Mp4Recorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace vantrel::voip {

namespace {

QString avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// BT.601 studio range, chroma from the top-left pixel of each 2x2 block.
void toYuv420(const QImage& rgb, AVFrame* frame) {
    for (int y = 0; y < rgb.height(); ++y) {
        const uchar* in = rgb.constScanLine(y);
        uint8_t* luma = frame->data[0] + y * frame->linesize[0];
        for (int x = 0; x < rgb.width(); ++x) {
            const int r = in[3 * x], g = in[3 * x + 1], b = in[3 * x + 2];
            luma[x] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
            if ((x | y) % 2 == 0) {
                uint8_t* cb = frame->data[1] + (y / 2) * frame->linesize[1];
                uint8_t* cr = frame->data[2] + (y / 2) * frame->linesize[2];
                cb[x / 2] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
                cr[x / 2] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
            }
        }
    }
}

} // namespace

struct Mp4Recorder::Av {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool headerWritten = false;

    ~Av() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format != nullptr) {
            if (format->pb != nullptr) {
                avio_closep(&format->pb);
            }
            avformat_free_context(format);
        }
    }
};

Mp4Recorder::Mp4Recorder() = default;

Mp4Recorder::~Mp4Recorder() {
    close();
}

bool Mp4Recorder::open(int width, int height) {
    auto av = std::make_unique<Av>();
    const QByteArray path = QFile::encodeName(partPath());
    int rc = avformat_alloc_output_context2(&av->format, nullptr, "mp4", path.constData());
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (rc < 0 || codec == nullptr) {
        error_ = QStringLiteral("no MP4 muxer or MPEG-4 encoder");
        return false;
    }
    av->stream = avformat_new_stream(av->format, nullptr);
    av->codec = avcodec_alloc_context3(codec);
    av->frame = av_frame_alloc();
    av->packet = av_packet_alloc();
    if (av->stream == nullptr || av->codec == nullptr || av->frame == nullptr ||
        av->packet == nullptr) {
        error_ = QStringLiteral("out of memory");
        return false;
    }
    // MPEG-4 part 2 wants even sizes.
    av->codec->width = width & ~1;
    av->codec->height = height & ~1;
    av->codec->pix_fmt = AV_PIX_FMT_YUV420P;
    av->codec->time_base = AVRational{1, 1000}; // pictures arrive at their own pace
    av->codec->framerate = AVRational{10, 1};
    av->codec->gop_size = 20;
    av->codec->bit_rate = 400000;
    if (av->format->oformat->flags & AVFMT_GLOBALHEADER) {
        av->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if ((rc = avcodec_open2(av->codec, codec, nullptr)) < 0 ||
        (rc = avcodec_parameters_from_context(av->stream->codecpar, av->codec)) < 0) {
        error_ = QStringLiteral("encoder: ") + avError(rc);
        return false;
    }
    av->stream->time_base = av->codec->time_base;
    av->frame->format = av->codec->pix_fmt;
    av->frame->width = av->codec->width;
    av->frame->height = av->codec->height;
    if ((rc = av_frame_get_buffer(av->frame, 0)) < 0) {
        error_ = QStringLiteral("frame: ") + avError(rc);
        return false;
    }
    QDir().mkpath(QFileInfo(target_).absolutePath());
    if ((rc = avio_open(&av->format->pb, path.constData(), AVIO_FLAG_WRITE)) < 0) {
        error_ = QStringLiteral("cannot write %1: %2").arg(partPath(), avError(rc));
        return false;
    }
    if ((rc = avformat_write_header(av->format, nullptr)) < 0) {
        error_ = QStringLiteral("header: ") + avError(rc);
        return false;
    }
    av->headerWritten = true;
    av_ = std::move(av);
    return true;
}

bool Mp4Recorder::addFrame(const QImage& picture, qint64 elapsed_ms) {
    if (failed_ || target_.isEmpty() || picture.isNull()) {
        return false;
    }
    if (!av_ && !open(picture.width(), picture.height())) {
        failed_ = true;
        QFile::remove(partPath());
        return false;
    }
    // Two pictures in the same millisecond would share a time stamp.
    if (elapsed_ms <= lastPts_) {
        return true;
    }
    QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    if (rgb.width() != av_->codec->width || rgb.height() != av_->codec->height) {
        rgb = rgb.scaled(av_->codec->width, av_->codec->height, Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
    }
    if (av_frame_make_writable(av_->frame) < 0) {
        return false;
    }
    toYuv420(rgb, av_->frame);
    av_->frame->pts = elapsed_ms;
    lastPts_ = elapsed_ms;
    if (avcodec_send_frame(av_->codec, av_->frame) < 0 || !encode(false)) {
        return false;
    }
    ++frames_;
    return true;
}

bool Mp4Recorder::encode(bool flush) {
    if (flush) {
        avcodec_send_frame(av_->codec, nullptr);
    }
    for (;;) {
        const int rc = avcodec_receive_packet(av_->codec, av_->packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
            return true;
        }
        if (rc < 0) {
            error_ = QStringLiteral("encode: ") + avError(rc);
            return false;
        }
        av_packet_rescale_ts(av_->packet, av_->codec->time_base, av_->stream->time_base);
        av_->packet->stream_index = av_->stream->index;
        const int wrc = av_interleaved_write_frame(av_->format, av_->packet);
        if (wrc < 0) {
            error_ = QStringLiteral("write: ") + avError(wrc);
            return false;
        }
    }
}

bool Mp4Recorder::close() {
    if (!av_) {
        return false;
    }
    const bool flushed = encode(true);
    const bool trailer = av_->headerWritten && av_write_trailer(av_->format) >= 0;
    av_.reset();
    if (!flushed || !trailer || frames_ == 0) {
        QFile::remove(partPath());
        return false;
    }
    QFile::remove(target_);
    return QFile::rename(partPath(), target_);
}

} // namespace vantrel::voip
