// The login dialog's exchange: connect, login, group query, enter group. Driven
// by a timer at LoginInterval; each step has LoginTimeOut to succeed. A step
// that sees no success on a tick resends its request after a pause while the
// retry counter (shared by steps 2-4, reset only by a success, and so carried
// over into the next attempt) is below 3; otherwise it waits for its time-out
// and fails. Lives on the engine thread and uses the engine's link; config
// (already sanitized) is read when an attempt starts.
#pragma once

#include "engine/EngineEvents.h"
#include "engine/EngineTypes.h"
#include "engine/Session.h"
#include "engine/SignallingLink.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>

namespace vantrel {

class LoginExchange : public QObject {
    Q_OBJECT
public:
    // What one tick's look at the received frames found. (2, a frame still
    // incomplete, does not arise: the link keeps a partial frame for later.)
    enum class FrameCheck {
        OtherFrame = 0,
        Nothing = 1,
        BadChecksum = 3,
        LoginAccepted = 4,
        LoginRefused = 5,
        GroupsAccepted = 6,
        GroupsRefused = 7,
        EnterAccepted = 8,
        EnterRefused = 9,
    };

    LoginExchange(SignallingLink& link, Session& session, EngineEvents& events,
                  const EngineConfig& config, const EngineTimings& timings,
                  QObject* parent = nullptr);

    // Checks the fields and starts a new attempt. Reports loginFinished() with
    // the reason at once when a field is missing or too long.
    void start();
    // Stops the attempt without reporting.
    void cancel();

    bool running() const { return step_ != LoginStep::Idle && step_ != LoginStep::Done; }
    LoginStep step() const { return step_; }
    int retryCounter() const { return retries_; }

    // Every frame the link receives while the exchange runs.
    void onFrame(uint8_t command, const QByteArray& body);
    // Where frames that answer nothing of the exchange go, in arrival order:
    // a server may push an alarm or a floor notice right behind the login
    // reply, and those must not be lost.
    using FrameSink = std::function<void(uint8_t command, const QByteArray& body)>;
    void setPassOn(FrameSink sink) { passOn_ = std::move(sink); }
    // A checksum failure seen by the link.
    void onBadChecksum() { sawBadChecksum_ = true; }

private:
    void tick();
    void enterStep(LoginStep step);
    void sendStepRequest();
    void stepFailed();
    void finish(UserMessage failure);
    bool stepTimedOut() const;
    FrameCheck checkFrames();
    void passOn(uint8_t command, const QByteArray& body);
    void resendAfterPause();

    SignallingLink& link_;
    Session& session_;
    EngineEvents& events_;
    const EngineConfig& config_;
    const EngineTimings& timings_;
    QTimer ticker_;
    QTimer resendTimer_;
    QElapsedTimer stepClock_;
    LoginStep step_ = LoginStep::Idle;
    int retries_ = 0;
    std::deque<std::pair<uint8_t, QByteArray>> inbox_;
    bool sawBadChecksum_ = false;
    FrameSink passOn_;
};

} // namespace vantrel
