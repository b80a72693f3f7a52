/*
 * Hands pictures from the video library's thread to the GUI thread. present() stores a copy under
 * the mutex and queues a repaint; paintEvent() reads the copy back through picture() and draws it
 * letterboxed on black.
 */
#include "VideoSurface.h"

#include <QPainter>

namespace vantrel::video {

VideoSurface::VideoSurface(QWidget* parent) : QWidget(parent) {
    setMinimumSize(160, 120);
    // paintEvent always fills the whole rectangle black first, so Qt need not clear the background
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoSurface::present(const QImage& frame) {
    {
        QMutexLocker lock(&mutex_);
        picture_ = frame;
    }
    // The call is queued so that update() runs on the widget's own thread rather than on the
    // library's thread.
    QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

void VideoSurface::clear() {
    present(QImage());
}

void VideoSurface::setFullScreen(bool on) {
    QMetaObject::invokeMethod(
        this, [this, on] { applyFullScreen(on); }, Qt::QueuedConnection);
}

void VideoSurface::applyFullScreen(bool on) {
    // A child widget goes full screen as a window of its own and comes back.
    setWindowFlag(Qt::Window, on);
    if (on) {
        showFullScreen();
    } else {
        showNormal();
        show();
    }
}

QImage VideoSurface::picture() const {
    QMutexLocker lock(&mutex_);
    return picture_;
}

void VideoSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QImage picture = this->picture();
    if (picture.isNull()) {
        return;
    }
    // For example, a 640x480 picture in an 800x400 widget scales to 533x400 and is drawn at x 133,
    // y 0, with black bars on either side.
    QSize size = picture.size().scaled(this->size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture);
}

} // namespace vantrel::video
