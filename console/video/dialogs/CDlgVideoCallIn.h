// The call prompt: an incoming call (Accept / Refuse, ring sound) or an
// outgoing one (Hang up), each hanging up by itself after 20 seconds.
#pragma once

#include "video/calls/VideoSlots.h"

#include <QDialog>
#include <functional>

class QLabel;
class QSoundEffect;
class QTimer;

namespace vantrel::video {

class CDlgVideoCallIn : public QDialog {
    Q_OBJECT

public:
    using Clock = std::function<qint64()>;

    CDlgVideoCallIn(PromptCountdown::Kind kind, const QString& peer, const QString& name,
                    int callType, Language language, Clock clock, QWidget* parent = nullptr);
    ~CDlgVideoCallIn() override;

    QString peer() const { return peer_; }
    QString countdownText() const;
    // Once a second (public so that tests can drive the prompt with their clock).
    void tick();
    // The call was answered, failed or ended elsewhere: close without hanging up.
    void dismiss();

    // Escape and the window's close button: refuse (or hang up), like the
    // prompt's own button.
    void reject() override;

signals:
    void accepted(const QString& peer, int callType);
    // Refuse, Hang up, or the time-out.
    void hungUp(const QString& peer);

private:
    void finish(bool accept);

    PromptCountdown countdown_;
    QString peer_;
    int callType_ = 0;
    Language language_;
    Clock clock_;
    QLabel* countdownLabel_ = nullptr;
    QTimer* timer_ = nullptr;
    QSoundEffect* ring_ = nullptr;
    bool done_ = false;
};

} // namespace vantrel::video
