// The on-screen push-to-talk button: press inside starts talking, release ends
// it whether or not the pointer is still inside. Space on the focused button
// behaves the same, so the button is usable without a mouse. While the console
// holds the floor it turns red and shows where it talks and for how long.
#pragma once

#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

namespace vantrel {

class PushToTalkButton : public QPushButton {
    Q_OBJECT
public:
    explicit PushToTalkButton(QWidget* parent = nullptr);

    // The floor is the console's: red, "where" and the time talked (m:ss),
    // counted from now. showIdle() brings back the button's own text.
    void showTransmitting(const QString& where);
    void showIdle();
    bool transmitting() const { return onAir_.isValid(); }

signals:
    void talkPressed();
    void talkReleased(bool pointerInside);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void showOnAir();

    QString idleText_;
    QString where_;
    QElapsedTimer onAir_;
    QTimer tick_;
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
