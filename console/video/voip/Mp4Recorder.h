// Writes one call as an MP4 file with FFmpeg: MPEG-4 video and/or AAC speech
// (8 kHz mono). Used on the library's thread only. The file is written under a
// ".part" name and renamed when it is complete, so a crash never leaves a half
// MP4 that looks finished.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <memory>
#include <vector>

namespace vantrel::voip {

class Mp4Recorder {
public:
    enum class Tracks { Video, Speech, VideoAndSpeech };

    explicit Mp4Recorder(Tracks tracks = Tracks::Video);
    ~Mp4Recorder(); // closes (finishes) the file
    Mp4Recorder(const Mp4Recorder&) = delete;
    Mp4Recorder& operator=(const Mp4Recorder&) = delete;

    // The file opens with the first picture (with a video track) or the first
    // speech (speech only); speech before that is not kept. The picture size is
    // taken from the first frame; later frames of another size are scaled to
    // it. elapsed_ms: time since the call connected.
    bool addFrame(const QImage& frame, qint64 elapsed_ms);
    // 8 kHz 16-bit mono PCM, little-endian, in arrival order.
    bool addSpeech(const QByteArray& pcm);
    // Finishes the file; true when a playable file is at target().
    bool close();

    void setTarget(const QString& path) { target_ = path; }
    QString target() const { return target_; }
    QString partPath() const { return target_ + QStringLiteral(".part"); }
    QString error() const { return error_; }
    int framesWritten() const { return frames_; }

private:
    struct Av;
    bool open(int width, int height);
    bool openVideo(Av& av, int width, int height);
    bool openSpeech(Av& av);
    bool drainSpeech(bool flush);
    bool fail(const QString& why);

    std::unique_ptr<Av> av_;
    Tracks tracks_;
    QString target_;
    QString error_;
    std::vector<float> pendingSpeech_;
    qint64 lastPts_ = -1;
    qint64 speechPts_ = 0;
    int frames_ = 0;
    bool failed_ = false;
};

} // namespace vantrel::voip
