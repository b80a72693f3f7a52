#include "controls/PushToTalkButton.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace vantrel {

PushToTalkButton::PushToTalkButton(QWidget* parent) : QPushButton(parent) {
    setCheckable(false);
    setMinimumHeight(48);
}

void PushToTalkButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        setDown(true);
        emit talkPressed();
        return;
    }
    QPushButton::mousePressEvent(event);
}

void PushToTalkButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        setDown(false);
        emit talkReleased(rect().contains(event->position().toPoint()));
        return;
    }
    QPushButton::mouseReleaseEvent(event);
}

void PushToTalkButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        if (!event->isAutoRepeat()) {
            setDown(true);
            emit talkPressed();
        }
        return;
    }
    QPushButton::keyPressEvent(event);
}

void PushToTalkButton::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        if (!event->isAutoRepeat()) {
            setDown(false);
            emit talkReleased(true);
        }
        return;
    }
    QPushButton::keyReleaseEvent(event);
}

bool SpaceKeyForwarder::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space) {
            if (event->type() == QEvent::KeyPress) {
                emit spacePressed();
            } else if (!key->isAutoRepeat()) {
                emit spaceReleased();
            }
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vantrel
