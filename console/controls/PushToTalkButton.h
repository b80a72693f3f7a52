// The on-screen push-to-talk button: press inside starts talking, release ends
// it whether or not the pointer is still inside. Space on the focused button
// behaves the same, so the button is usable without a mouse.
#pragma once

#include <QPushButton>

namespace vantrel {

class PushToTalkButton : public QPushButton {
    Q_OBJECT
public:
    explicit PushToTalkButton(QWidget* parent = nullptr);

signals:
    void talkPressed();
    void talkReleased(bool pointerInside);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};

// Forwards the space key of the widget it is installed on as press/release
// (auto-repeat included; the receiver keeps the held flag).
class SpaceKeyForwarder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void spacePressed();
    void spaceReleased();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace vantrel
