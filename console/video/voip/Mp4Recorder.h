// Writes one call's pictures as an MPEG-4 video in an MP4 file with FFmpeg.
// Used on the library's thread only. The file is written under a ".part" name
// and renamed when it is complete, so a crash never leaves a half MP4 that
// looks finished.
#pragma once

#include <QImage>
#include <QString>
#include <memory>

namespace vantrel::voip {

class Mp4Recorder {
public:
    Mp4Recorder();
    ~Mp4Recorder(); // closes (finishes) the file
    Mp4Recorder(const Mp4Recorder&) = delete;
    Mp4Recorder& operator=(const Mp4Recorder&) = delete;

    // The picture size is taken from the first frame; later frames of another
    // size are scaled to it. elapsed_ms: time since the call connected.
    bool addFrame(const QImage& frame, qint64 elapsed_ms);
    // Finishes the file; true when a playable file is at targetPath().
    bool close();

    void setTarget(const QString& path) { target_ = path; }
    QString target() const { return target_; }
    QString partPath() const { return target_ + QStringLiteral(".part"); }
    QString error() const { return error_; }
    int framesWritten() const { return frames_; }

private:
    bool open(int width, int height);
    bool encode(bool flush);

    struct Av;
    std::unique_ptr<Av> av_;
    QString target_;
    QString error_;
    qint64 lastPts_ = -1;
    int frames_ = 0;
    bool failed_ = false;
};

} // namespace vantrel::voip
