/*
 * Shows one call prompt and reports its outcome once. The buttons, Escape, the window's close and
 * the one-second countdown all end in finish(), which emits accepted or hungUp and then closes;
 * dismiss() closes without emitting. The done_ flag is the shared state that lets only the first
 * of these paths act, and the ring sound exists only for incoming prompts.
 */
#include "CDlgVideoCallIn.h"

#include "app/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace vantrel::video {

// The countdown starts from the clock parameter, which is read before it is moved into clock_.
// countdown_ is declared before clock_, so clock_ would still be empty at that point.
CDlgVideoCallIn::CDlgVideoCallIn(PromptCountdown::Kind kind, const QString& peer,
                                 const QString& name, int callType, Language language, Clock clock,
                                 QWidget* parent)
    : QDialog(parent), countdown_(kind, clock()), peer_(peer), callType_(callType),
      language_(language), clock_(std::move(clock)) {
    setWindowTitle(callTypeTitle(callType, language));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        name + text(MessageId::VideoInviting, language) + callTypeTitle(callType, language), this));
    countdownLabel_ = new QLabel(countdownText(), this);
    layout->addWidget(countdownLabel_);
    auto* buttons = new QHBoxLayout;
    if (kind == PromptCountdown::Kind::Incoming) {
        auto* accept = new QPushButton(text(MessageId::VideoAccept, language), this);
        auto* refuse = new QPushButton(text(MessageId::VideoRefuse, language), this);
        connect(accept, &QPushButton::clicked, this, [this] { finish(true); });
        connect(refuse, &QPushButton::clicked, this, [this] { finish(false); });
        buttons->addWidget(accept);
        buttons->addWidget(refuse);
        // Only incoming prompts ring, so ring_ stays null for outgoing ones; this is why dismiss()
        // and finish() check it before stopping it.
        ring_ = new QSoundEffect(this);
        ring_->setSource(
            QUrl::fromLocalFile(resourceDirectory(QCoreApplication::applicationDirPath()) +
                                QStringLiteral("sound/sound_call_dial_incoming.wav")));
        ring_->setLoopCount(QSoundEffect::Infinite);
        ring_->play();
    } else {
        auto* hangup = new QPushButton(text(MessageId::VideoHangUp, language), this);
        connect(hangup, &QPushButton::clicked, this, [this] { finish(false); });
        buttons->addWidget(hangup);
    }
    layout->addLayout(buttons);
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &CDlgVideoCallIn::tick);
    // The timer ticks every 1000 ms, so the label refreshes once a second and the time-out is
    // noticed at the first tick after the countdown expires.
    timer_->start(1000);
}

CDlgVideoCallIn::~CDlgVideoCallIn() = default;

QString CDlgVideoCallIn::countdownText() const {
    return countdown_.text(clock_(), language_);
}

void CDlgVideoCallIn::tick() {
    countdownLabel_->setText(countdownText());
    if (countdown_.expired(clock_())) {
        finish(false);
    }
}

void CDlgVideoCallIn::reject() {
    // Both Escape and closing the window come here (QDialog routes its close
    // event through reject()); a prompt that is already done just goes.
    finish(false);
    QDialog::reject();
}

void CDlgVideoCallIn::dismiss() {
    // Setting done_ first means the close() below, which passes through reject() and finish(),
    // emits no signal.
    done_ = true;
    timer_->stop();
    if (ring_ != nullptr) {
        ring_->stop();
    }
    close();
}

void CDlgVideoCallIn::finish(bool accept) {
    // This keeps a later path from producing a second outcome, e.g. a tick reaching the time-out
    // after Refuse was already pressed.
    if (done_) {
        return;
    }
    done_ = true;
    timer_->stop();
    if (ring_ != nullptr) {
        ring_->stop();
    }
    if (accept) {
        emit accepted(peer_, callType_);
    } else {
        emit hungUp(peer_);
    }
    close();
}

} // namespace vantrel::video
