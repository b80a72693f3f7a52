// Keeps the console online after login: the keepalive tick, the group refresh,
// the reaction to a lost connection, reconnection for as long as the engine
// runs (one attempt, then a pause of about a second after each failure), the
// login after a reconnection and its refusals (up to 11 attempts, 100 ms apart,
// then offline for good), and the watch for a server that keeps the socket
// open but answers nothing (treated as a lost connection). Everything is timer- and socket-event
// driven: no thread of its own, no polling loop. Lives on the engine thread. The disconnected flag
// it keeps is an atomic that other threads may read.
#pragma once

#include "engine/EngineEvents.h"
#include "engine/EngineTypes.h"
#include "engine/Services.h"
#include "engine/Session.h"
#include "engine/SignallingLink.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>

namespace vantrel {

class ConnectionLifecycle : public QObject {
    Q_OBJECT
public:
    enum class State {
        Idle,         // not logged in yet
        Online,       // logged in, connection standing
        Reconnecting, // connection lost, trying to get it back
        Relogging,    // reconnected, login sent, waiting for the answer
        Offline,      // login refused after reconnection: stays so
        Stopped,      // the engine is ending
    };

    ConnectionLifecycle(SignallingLink& link, Session& session, EngineEvents& events,
                        VoicePath& voice, EventLog& log, const EngineConfig& config,
                        const EngineTimings& timings, std::atomic<bool>& disconnected,
                        QObject* parent = nullptr);

    // The login exchange succeeded: start the periodic work.
    void goOnline();
    // Back to Idle for a new login exchange (the login dialog opened again).
    void reset();
    // Ends everything, for good: no more attempts.
    void stop();

    // The configuration's group refresh period changed: while online the
    // refresh timer starts over with it.
    void refreshIntervalChanged();

    // Any frame from the server: it is alive.
    void onFrameReceived();

    // Login answers that arrive through the dispatcher.
    void onLoginAccepted();
    void onLoginRefused();

    State state() const { return state_; }
    int reloginCounter() const { return relogins_; }
    // The disconnected flag: from a loss until a reconnection stands. Any thread.
    bool disconnected() const { return disconnected_.load(); }

private:
    void onLinkLost();
    void onLinkConnected();
    void onLinkConnectFailed();
    void attemptReconnect();
    void keepaliveTick();
    void refreshGroups();
    void resendLogin();
    void probeSilentServer();
    void onAnswerOverdue();
    void expectAnswer();
    bool logging() const;
    void startPeriodic();
    void stopPeriodic();
    void armRefresh();

    SignallingLink& link_;
    Session& session_;
    EngineEvents& events_;
    VoicePath& voice_;
    EventLog& log_;
    const EngineConfig& config_;
    const EngineTimings& timings_;
    QTimer keepalive_;
    QTimer refresh_;
    QTimer firstRefresh_;
    QTimer reconnectPause_;
    QTimer reloginDelay_;
    QTimer silence_;
    QTimer answerDeadline_;
    QElapsedTimer lastFrame_;
    State state_ = State::Idle;
    int relogins_ = 0;
    std::atomic<bool>& disconnected_;
};

} // namespace vantrel
