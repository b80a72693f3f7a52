/*
 * Produces a call's outgoing pictures from either a Qt camera, whose frames are thinned to about
 * 15 a second, or a timer that paints testPattern pictures. Both paths end in deliver, which
 * stamps the time and hands the picture to onPicture. start calls stop first, so only one source
 * runs at a time.
 */
#include "CameraFeed.h"

#include <QCamera>
#include <QCameraDevice>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPainter>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

namespace vantrel::voip {

namespace {
// 1000/15 is 66 ms, so pictures at least 63 ms apart pass; a camera running at 30 a second yields
// about every second frame.
constexpr int kPictureGapMs = 1000 / 15 - 3; // a little slack for timer jitter
constexpr int kTestWidth = 640;
constexpr int kTestHeight = 480;
constexpr int kMarkStep = 8;
} // namespace

int testPatternMarkX(int frame) {
    const int travel = kTestWidth - kTestPatternMarkSide;
    // The square travels 640 - 64 = 576 pixels: frame 10 puts it at 80, and frame 72 brings it
    // back to 0.
    return (frame * kMarkStep) % travel;
}

QImage testPattern(int frame) {
    QImage image(kTestWidth, kTestHeight, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient background(0, 0, 0, kTestHeight);
    background.setColorAt(0, QColor(20, 30, 60));
    background.setColorAt(1, QColor(40, 20, 30));
    p.fillRect(image.rect(), background);
    // Stripes give the encoder some detail to work on, as a real scene would.
    for (int x = 0; x < kTestWidth; x += 80) {
        p.fillRect(x, 0, 4, kTestHeight, QColor(60, 70, 90));
    }
    p.fillRect(testPatternMarkX(frame), kTestPatternMarkY, kTestPatternMarkSide,
               kTestPatternMarkSide, QColor(250, 240, 40));
    return image;
}

bool testCameraEnabled() {
    return !qEnvironmentVariableIsEmpty("VANTREL_TEST_CAMERA");
}

QStringList cameraNames() {
    QStringList names;
    for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
        names << device.description();
    }
    if (testCameraEnabled()) {
        names << QString::fromLatin1(kTestCameraName);
    }
    return names;
}

CameraFeed::~CameraFeed() {
    stop();
}

bool CameraFeed::start(const QString& name) {
    stop();
    clock_.start();
    // Makes the first camera frame pass the gap check at once.
    lastMs_ = -1000;
    const auto cameras = QMediaDevices::videoInputs();
    // Tests select the synthetic camera by name, or get it when the machine
    // has no camera at all.
    if (testCameraEnabled() && (name == QLatin1String(kTestCameraName) || cameras.isEmpty())) {
        synthetic_ = new QTimer(this);
        synthetic_->setTimerType(Qt::PreciseTimer);
        connect(synthetic_, &QTimer::timeout, this, [this] { deliver(testPattern(frame_++)); });
        synthetic_->start(1000 / 15);
        running_ = true;
        return true;
    }
    if (cameras.isEmpty()) {
        return false;
    }
    QCameraDevice device = QMediaDevices::defaultVideoInput();
    // An unknown name keeps the default device; if two devices share a description, the last one
    // wins.
    for (const QCameraDevice& c : cameras) {
        if (c.description() == name) {
            device = c;
        }
    }
    camera_ = new QCamera(device, this);
    capture_ = new QMediaCaptureSession(this);
    sink_ = new QVideoSink(this);
    capture_->setCamera(camera_);
    capture_->setVideoSink(sink_);
    connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        // Frames inside the gap are dropped before being converted to images.
        if (clock_.elapsed() - lastMs_ >= kPictureGapMs) {
            deliver(frame.toImage());
        }
    });
    camera_->start();
    running_ = true;
    return true;
}

void CameraFeed::deliver(const QImage& picture) {
    // The time is stamped even for a null picture, which is not passed on.
    lastMs_ = clock_.elapsed();
    if (onPicture && !picture.isNull()) {
        onPicture(picture);
    }
}

void CameraFeed::stop() {
    // Deleting a null pointer does nothing, so stop may run when nothing was started, as start and
    // the destructor both do.
    if (camera_ != nullptr) {
        camera_->stop();
    }
    delete synthetic_;
    delete sink_;
    delete capture_;
    delete camera_;
    synthetic_ = nullptr;
    sink_ = nullptr;
    capture_ = nullptr;
    camera_ = nullptr;
    running_ = false;
}

} // namespace vantrel::voip
