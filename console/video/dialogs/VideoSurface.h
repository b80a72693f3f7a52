// A renderer window: the video library draws a call's pictures into it from
// its own thread; the widget paints the latest one on the user-interface thread.
#pragma once

#include "video/voip/VOIP.h"

#include <QImage>
#include <QMutex>
#include <QWidget>

namespace vantrel::video {

class VideoSurface : public QWidget, public voip::VideoRenderer {
    Q_OBJECT

public:
    explicit VideoSurface(QWidget* parent = nullptr);

    // Library thread: keep the picture, ask for a repaint.
    void present(const QImage& frame) override;
    void clear() override;
    void setFullScreen(bool on) override;

    QImage picture() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyFullScreen(bool on);

    mutable QMutex mutex_;
    QImage picture_;
};

} // namespace vantrel::video
