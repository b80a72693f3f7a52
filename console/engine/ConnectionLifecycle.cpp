/*
 * A timer-driven state machine that keeps the link up after the login exchange. goOnline() starts
 * the keepalive, the silence probe and the group refresh. Every frame restarts the silence timer,
 * and while Online it also clears the answer deadline. Each sent query or login arms that deadline
 * if it is not already running; if it expires, it counts as a lost link. A loss closes the link,
 * raises the disconnected flag and reconnects to the server address from the session's login
 * record, pausing after each failure. A new connection leads to Relogging and a login that is
 * resent after each refusal up to a limit, then Offline. Stopped is final: goOnline() and reset()
 * ignore it.
 */
#include "engine/ConnectionLifecycle.h"

#include "engine/OutgoingFrames.h"

#include <algorithm>
#include <climits>

namespace vantrel {
namespace {

// The login sent on reconnection sets relogins_ to 1, and resendLogin() increments before each
// resend. Refusals are retried while relogins_ is below 11, so at most 11 logins go out before
// Offline.
constexpr int kMaxLoginAttempts = 11;

} // namespace

ConnectionLifecycle::ConnectionLifecycle(SignallingLink& link, Session& session,
                                         EngineEvents& events, VoicePath& voice, EventLog& log,
                                         const EngineConfig& config, const EngineTimings& timings,
                                         std::atomic<bool>& disconnected, QObject* parent)
    : QObject(parent), link_(link), session_(session), events_(events), voice_(voice), log_(log),
      config_(config), timings_(timings), keepalive_(this), refresh_(this), firstRefresh_(this),
      reconnectPause_(this), reloginDelay_(this), silence_(this), answerDeadline_(this),
      disconnected_(disconnected) {
    keepalive_.setInterval(timings_.keepalive);
    connect(&keepalive_, &QTimer::timeout, this, &ConnectionLifecycle::keepaliveTick);
    connect(&refresh_, &QTimer::timeout, this, &ConnectionLifecycle::refreshGroups);
    // setInterval copies the period, so timings_ is read only here. refresh_ keeps repeating and
    // gets its period from armRefresh(), because the config can change it.
    firstRefresh_.setSingleShot(true);
    firstRefresh_.setInterval(timings_.firstGroupRefresh);
    connect(&firstRefresh_, &QTimer::timeout, this, &ConnectionLifecycle::refreshGroups);
    reconnectPause_.setSingleShot(true);
    reconnectPause_.setInterval(timings_.reconnectPause);
    connect(&reconnectPause_, &QTimer::timeout, this, &ConnectionLifecycle::attemptReconnect);
    reloginDelay_.setSingleShot(true);
    reloginDelay_.setInterval(timings_.reloginDelay);
    connect(&reloginDelay_, &QTimer::timeout, this, &ConnectionLifecycle::resendLogin);
    silence_.setSingleShot(true);
    silence_.setInterval(timings_.silenceProbe);
    connect(&silence_, &QTimer::timeout, this, &ConnectionLifecycle::probeSilentServer);
    answerDeadline_.setSingleShot(true);
    answerDeadline_.setInterval(timings_.answerDeadline);
    connect(&answerDeadline_, &QTimer::timeout, this, &ConnectionLifecycle::onAnswerOverdue);

    // Each handler checks state_. Link signals that arrive during the initial login (Idle) or
    // after stop() change nothing.
    connect(&link_, &SignallingLink::lost, this, &ConnectionLifecycle::onLinkLost);
    connect(&link_, &SignallingLink::connected, this, &ConnectionLifecycle::onLinkConnected);
    connect(&link_, &SignallingLink::connectFailed, this,
            &ConnectionLifecycle::onLinkConnectFailed);
}

bool ConnectionLifecycle::logging() const {
    return config_.writeLog && log_.enabled();
}

void ConnectionLifecycle::goOnline() {
    if (state_ == State::Stopped) {
        return;
    }
    state_ = State::Online;
    disconnected_ = false;
    // A loss that came before this call was ignored while Idle. state_ is already Online here, so
    // onLinkLost() passes its guard and takes it up.
    if (link_.connectionLost()) {
        onLinkLost();
        return;
    }
    startPeriodic();
    firstRefresh_.start();
}

void ConnectionLifecycle::startPeriodic() {
    keepalive_.start();
    silence_.start();
    // The "Server silent" log counts seconds from here until the first frame arrives.
    lastFrame_.start();
    armRefresh();
}

void ConnectionLifecycle::armRefresh() {
    refresh_.stop();
    // A period of 0 or less leaves the refresh off. qint64 avoids int overflow: 30 s gives 30000
    // ms, while 3000000 s gives 3e9 ms, which is capped at INT_MAX.
    if (config_.refreshGroupInterval_s > 0) {
        // A timer takes at most INT_MAX milliseconds (about 24 days).
        refresh_.start(std::chrono::milliseconds(
            std::min<qint64>(qint64(config_.refreshGroupInterval_s) * 1000, INT_MAX)));
    }
}

void ConnectionLifecycle::refreshIntervalChanged() {
    // Only while the periodic work runs (the keepalive with it): otherwise it
    // starts with the new period once the console is back online.
    if (keepalive_.isActive()) {
        armRefresh();
    }
}

void ConnectionLifecycle::stopPeriodic() {
    keepalive_.stop();
    refresh_.stop();
    firstRefresh_.stop();
    silence_.stop();
    // Stopping the deadline here keeps an old unanswered request from declaring a loss later.
    // reconnectPause_ and reloginDelay_ stay running because the reconnect path still needs them.
    answerDeadline_.stop();
}

void ConnectionLifecycle::reset() {
    if (state_ == State::Stopped) {
        return;
    }
    stopPeriodic();
    reconnectPause_.stop();
    reloginDelay_.stop();
    state_ = State::Idle;
    disconnected_ = false;
}

void ConnectionLifecycle::stop() {
    // State comes first, so any handler that still runs sees Stopped and returns.
    state_ = State::Stopped;
    stopPeriodic();
    reconnectPause_.stop();
    reloginDelay_.stop();
}

void ConnectionLifecycle::keepaliveTick() {
    // The connection check; the socket's own signals normally get here first.
    if (link_.connectionLost()) {
        onLinkLost();
        return;
    }
    voice_.keepaliveTick();
}

void ConnectionLifecycle::refreshGroups() {
    // Nothing is sent on a lost link, so no deadline is armed for a query that never left.
    if (!link_.connectionLost()) {
        link_.send(outgoing::queryGroups());
        expectAnswer();
    }
}

void ConnectionLifecycle::expectAnswer() {
    // The first unanswered request sets the deadline; later ones do not move it.
    if (!answerDeadline_.isActive()) {
        answerDeadline_.start();
    }
}

void ConnectionLifecycle::onFrameReceived() {
    if (state_ != State::Online && state_ != State::Relogging) {
        return;
    }
    // While a login is out, only its answer counts (onLoginAccepted/Refused).
    if (state_ == State::Online) {
        answerDeadline_.stop();
    }
    // With no frame for the silence period, probeSilentServer() sends a group query and arms the
    // deadline. If that also goes unanswered, onAnswerOverdue() treats the link as lost.
    silence_.start();
    lastFrame_.start();
}

void ConnectionLifecycle::probeSilentServer() {
    if (state_ == State::Online || state_ == State::Relogging) {
        refreshGroups();
    }
}

void ConnectionLifecycle::onAnswerOverdue() {
    if (state_ != State::Online && state_ != State::Relogging) {
        return;
    }
    if (logging()) {
        // Integer division: 12345 ms since the last frame logs 12. If lastFrame_ was never
        // started, it logs 0.
        log_.write(QStringLiteral(",Server silent for %1 s!!!")
                       .arg(lastFrame_.isValid() ? lastFrame_.elapsed() / 1000 : 0));
    }
    onLinkLost();
}

// The guard means a loss is handled once, even when the keepalive check and the link signal both
// report it.
void ConnectionLifecycle::onLinkLost() {
    if (state_ != State::Online && state_ != State::Relogging) {
        return;
    }
    if (logging()) {
        log_.write(QStringLiteral(",DisConnect to Server!!!"));
    }
    link_.close();
    stopPeriodic();
    reloginDelay_.stop();
    disconnected_ = true;
    // Set before attemptReconnect(), which acts only in Reconnecting.
    state_ = State::Reconnecting;
    events_.connectionLost();
    attemptReconnect();
}

void ConnectionLifecycle::attemptReconnect() {
    if (state_ != State::Reconnecting) {
        return;
    }
    // The address comes from the session's login record, so the reconnection goes to the server
    // the login used; the port comes from the config.
    link_.connectToServer(textOf(session_.loginRecord().serverAddress), config_.signallingPort);
}

void ConnectionLifecycle::onLinkConnectFailed() {
    // The pause ends in attemptReconnect(), so failures loop until a connection stands or the
    // state changes.
    if (state_ == State::Reconnecting) {
        reconnectPause_.start();
    }
}

void ConnectionLifecycle::onLinkConnected() {
    if (state_ != State::Reconnecting) {
        return;
    }
    if (logging()) {
        log_.write(QStringLiteral(",SucceedConnect to Server!!!"));
    }
    // While Relogging, frames restart the silence timer but leave the deadline to the login
    // answer. The periodic work runs during the relogin as well.
    state_ = State::Relogging;
    events_.reconnected();
    disconnected_ = false;
    relogins_ = 1;
    startPeriodic();
    link_.send(outgoing::login(session_.loginRecord()));
    expectAnswer();
}

void ConnectionLifecycle::onLoginAccepted() {
    // An acceptance in any other state, such as the initial login's answer while Idle, changes
    // nothing here.
    if (state_ == State::Relogging) {
        state_ = State::Online;
        answerDeadline_.stop();
    }
}

void ConnectionLifecycle::onLoginRefused() {
    if (state_ != State::Online && state_ != State::Relogging) {
        return;
    }
    answerDeadline_.stop();
    // A refusal while Online is counted against the relogins_ left over from the last
    // reconnection; it starts at 0 if there was none.
    if (relogins_ < kMaxLoginAttempts) {
        reloginDelay_.start();
        return;
    }
    // Refused for good: close and stay offline until the program restarts.
    reloginDelay_.stop();
    stopPeriodic();
    link_.close();
    state_ = State::Offline;
    events_.wentOffline();
    events_.notice(UserMessage::ReloginFailed);
}

void ConnectionLifecycle::resendLogin() {
    if (state_ != State::Online && state_ != State::Relogging) {
        return;
    }
    // Counted before the send, so relogins_ equals the number of logins sent since the connection.
    ++relogins_;
    link_.send(outgoing::login(session_.loginRecord()));
    expectAnswer();
}

} // namespace vantrel
