/*
 * Implements the push-to-talk button and a space-key forwarder. A left mouse press or a
 * non-repeated Space press emits talkPressed(). Their releases emit talkReleased(), with the
 * pointer's position for the mouse and true for the key. showTransmitting() saves the idle text on
 * its first call and starts a clock plus a one-second timer that redraws the elapsed time through
 * showOnAir(). showIdle() stops both and puts the idle text back.
 */
#include "controls/PushToTalkButton.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace vantrel {

PushToTalkButton::PushToTalkButton(QWidget* parent) : QPushButton(parent) {
    setCheckable(false);
    setMinimumHeight(48);
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &PushToTalkButton::showOnAir);
}

void PushToTalkButton::showTransmitting(const QString& where) {
    if (!transmitting()) {
        // Only on the first call: a repeated showTransmitting() would otherwise save the on-air
        // text as the idle text.
        idleText_ = text();
    }
    where_ = where;
    onAir_.start();
    tick_.start();
    setStyleSheet(QStringLiteral("QPushButton { background: #c62828; color: white; "
                                 "font-weight: bold; border: 2px solid #7f0000; }"));
    showOnAir();
}

void PushToTalkButton::showIdle() {
    if (!transmitting()) {
        return;
    }
    tick_.stop();
    onAir_.invalidate();
    setStyleSheet(QString());
    setText(idleText_);
}

void PushToTalkButton::showOnAir() {
    // Whole seconds split into m:ss; for example 125000 ms gives 125 s, shown as 2:05.
    const qint64 s = onAir_.elapsed() / 1000;
    setText(QStringLiteral("\u25CF %1   %2:%3")
                .arg(where_)
                .arg(s / 60)
                .arg(s % 60, 2, 10, QLatin1Char('0')));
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
        // True only when released over the button; a press dragged outside reports false.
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
            // Every press is forwarded, auto-repeat included, but a release only when it is not
            // auto-repeated; the space event is consumed either way.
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
