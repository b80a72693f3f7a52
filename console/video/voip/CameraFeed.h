// Where a call's outgoing pictures come from: the chosen camera through Qt
// Multimedia, or, for tests on machines without one, a synthetic camera that
// paints a moving mark. The synthetic one is offered only when the
// environment variable VANTREL_TEST_CAMERA is set (not empty); users' device
// lists show real cameras only. Lives on the library's thread.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QCamera;
class QMediaCaptureSession;
class QVideoSink;
class QTimer;

namespace vantrel::voip {

inline constexpr char kTestCameraName[] = "Test pattern";

// The synthetic camera's picture number `frame`: a dark background and a bright
// square that moves one step to the right per picture, wrapping around.
QImage testPattern(int frame);
// Where testPattern(frame) has its square (its left edge).
int testPatternMarkX(int frame);
inline constexpr int kTestPatternMarkSide = 64;
inline constexpr int kTestPatternMarkY = 208;

bool testCameraEnabled();
QStringList cameraNames();

class CameraFeed : public QObject {
public:
    explicit CameraFeed(QObject* parent = nullptr) : QObject(parent) {}
    ~CameraFeed() override;

    // Starts the named camera (the default one when the name is unknown);
    // false when the machine has none.
    bool start(const QString& name);
    void stop();
    bool running() const { return running_; }

    // Pictures at no more than 15 a second.
    std::function<void(const QImage&)> onPicture;

private:
    void deliver(const QImage& picture);

    QCamera* camera_ = nullptr;
    QMediaCaptureSession* capture_ = nullptr;
    QVideoSink* sink_ = nullptr;
    QTimer* synthetic_ = nullptr;
    int frame_ = 0;
    QElapsedTimer clock_;
    qint64 lastMs_ = -1000;
    bool running_ = false;
};

} // namespace vantrel::voip
