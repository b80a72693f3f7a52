/*
 * Runs on the engine thread and joins the link, the login exchange, the dispatcher and the
 * lifecycle. Every frame from the link goes to the login exchange while it runs. Otherwise it goes
 * to the lifecycle and the dispatcher, but only while Online or Relogging. Each EngineEvents
 * report becomes a closure that emits the facade's signal, either at once or queued while events
 * are held. Login progress skips the queue, and login answers also update the lifecycle. The parts
 * hold config_ by reference, so replacing it here reaches all of them.
 */
#include "engine/EngineCore.h"

#include "engine/CPocMainThread.h"
#include "engine/OutgoingFrames.h"

namespace vantrel {

// Members initialize in declaration order, so config_ and timings_ exist before link_,
// dispatcher_, login_ and lifecycle_ bind references to them.
EngineCore::EngineCore(CPocMainThread& facade, const EngineConfig& config,
                       const EngineTimings& timings, Session& session, LinkCounters& counters,
                       std::atomic<bool>& disconnected, PromptSounds& sounds, VoicePath& voice,
                       EventLog& log)
    : facade_(facade), config_(config.sanitized()), timings_(timings), session_(session), log_(log),
      link_(log, config_, timings_, counters, this),
      dispatcher_(session, *this, sounds, voice, log, config_),
      login_(link_, session, *this, config_, timings_, this),
      lifecycle_(link_, session, *this, voice, log, config_, timings_, disconnected, this) {
    link_.setFrameHandler(
        [this](uint8_t command, const QByteArray& body) { onFrame(command, body); });
    // Frames the login exchange does not consume go straight to the dispatcher, bypassing the
    // state check in onFrame().
    login_.setPassOn([this](uint8_t command, const QByteArray& body) {
        dispatcher_.dispatch(command, reinterpret_cast<const uint8_t*>(body.constData()),
                             uint32_t(body.size()));
    });
    // Checksum mismatches matter only while a login runs; at other times they are ignored here.
    connect(&link_, &SignallingLink::checksumMismatch, this, [this] {
        if (login_.running()) {
            login_.onBadChecksum();
        }
    });
}

namespace {

// A client that holds events and never releases them must not grow without
// bound; this is minutes of a busy server's pushes.
constexpr size_t kMaxHeldEvents = 10000;

} // namespace

// When the queue is full, the oldest event is dropped and counted. With 10000 held, the 10001st
// removes the first and sets heldDropped_ to 1.
template <typename Emit>
void EngineCore::deliver(Emit&& emitIt) {
    if (!holding_) {
        emitIt();
        return;
    }
    if (held_.size() >= kMaxHeldEvents) {
        held_.pop_front();
        ++heldDropped_;
    }
    held_.emplace_back(std::forward<Emit>(emitIt));
}

void EngineCore::holdEvents() {
    holding_ = true;
}

void EngineCore::releaseEvents() {
    holding_ = false;
    if (heldDropped_ > 0 && logging()) {
        log_.write(QStringLiteral(",Held events dropped: %1").arg(heldDropped_));
    }
    heldDropped_ = 0;
    // The swap leaves held_ empty before any emission. An event that arrives during the loop goes
    // straight out, since holding_ is already false.
    std::deque<std::function<void()>> events;
    events.swap(held_);
    for (const auto& emitIt : events) {
        emitIt();
    }
}

bool EngineCore::logging() const {
    return config_.writeLog && log_.enabled();
}

// When no login runs and the lifecycle is Idle, Reconnecting, Offline or Stopped, the frame is
// dropped.
void EngineCore::onFrame(uint8_t command, const QByteArray& body) {
    if (login_.running()) {
        login_.onFrame(command, body);
        return;
    }
    using State = ConnectionLifecycle::State;
    const State state = lifecycle_.state();
    if (state == State::Online || state == State::Relogging) {
        lifecycle_.onFrameReceived();
        dispatcher_.dispatch(command, reinterpret_cast<const uint8_t*>(body.constData()),
                             uint32_t(body.size()));
    }
}

void EngineCore::startLogin(const EngineConfig* config) {
    if (stopped_) {
        return;
    }
    if (config) {
        // The new config goes through sanitized(). Because the parts hold config_ by reference,
        // they see it at once.
        config_ = config->sanitized();
    }
    // Each attempt connects afresh, as the login dialog always did.
    lifecycle_.reset();
    // The lifecycle is reset first, so a loss reported for the old connection finds it Idle and is
    // ignored.
    link_.close();
    login_.start();
}

void EngineCore::cancelLogin() {
    if (login_.running()) {
        login_.cancel();
        link_.close();
    }
}

void EngineCore::setRefreshGroupInterval(int seconds) {
    // Only the period changes, but the whole config passes through sanitized() again so the same
    // limits apply.
    EngineConfig changed = config_;
    changed.refreshGroupInterval_s = seconds;
    config_ = changed.sanitized();
    lifecycle_.refreshIntervalChanged();
}

void EngineCore::shutdown() {
    // stopped_ blocks later logins and keeps loginFinished() from calling goOnline(). The
    // lifecycle is Stopped before the link closes.
    stopped_ = true;
    login_.cancel();
    lifecycle_.stop();
    link_.close();
}

void EngineCore::requestFloor() {
    link_.send(outgoing::requestFloor(session_.currentGroupId()));
}

void EngineCore::releaseFloor() {
    link_.send(outgoing::releaseFloor(session_.currentGroupId()));
}

void EngineCore::queryGroups() {
    link_.send(outgoing::queryGroups());
}

void EngineCore::queryMembers(quint32 groupId) {
    link_.send(outgoing::queryMembers(groupId));
}

void EngineCore::enterGroup(quint32 groupId) {
    if (logging()) {
        log_.write(QStringLiteral(", 切换群组..."));
    }
    link_.send(outgoing::enterGroup(groupId));
}

void EngineCore::sendTempCall(const QList<quint32>& ids) {
    link_.send(outgoing::tempCall(ids));
}

void EngineCore::sendLocationRequest(const LocationRequest& request) {
    link_.send(outgoing::locationRequest(request));
}

void EngineCore::sendBroadcast(const BroadcastInfo& broadcast) {
    BroadcastRecord record;
    // The frame builder fills record with what it encoded. The log line reads from it, with
    // coordinates to 6 decimals.
    link_.send(outgoing::broadcast(session_.userId(), broadcast, &record));
    if (logging()) {
        log_.write(QStringLiteral(",SendBroadCastInfo:uiBCType:%1,dLng:%2,dLat:%3,cName:%4,cMsg:%5")
                       .arg(qint32(record.uiBCType))
                       .arg(QString::number(record.dLng, 'f', 6),
                            QString::number(record.dLat, 'f', 6), textOf(record.cName),
                            textOf(record.cMsg)));
    }
}

void EngineCore::memberGotFloor(const QString& talkerName) {
    deliver([this, talkerName] { emit facade_.memberGotFloor(talkerName); });
}
void EngineCore::memberReleasedFloor() {
    deliver([this] { emit facade_.memberReleasedFloor(); });
}
void EngineCore::floorGranted() {
    deliver([this] { emit facade_.floorGranted(); });
}
void EngineCore::floorEnded() {
    deliver([this] { emit facade_.floorEnded(); });
}
void EngineCore::floorRefused() {
    deliver([this] { emit facade_.floorRefused(); });
}
void EngineCore::groupListReceived(const QList<GroupEntry>& groups) {
    deliver([this, groups] { emit facade_.groupListReceived(groups); });
}
void EngineCore::memberListReceived(const QList<MemberEntry>& users) {
    deliver([this, users] { emit facade_.memberListReceived(users); });
}
void EngineCore::locationListReceived(const QList<LocationEntry>& points) {
    deliver([this, points] { emit facade_.locationListReceived(points); });
}
void EngineCore::groupEntered(quint32 groupId) {
    deliver([this, groupId] { emit facade_.groupEntered(groupId); });
}
void EngineCore::tempCallAccepted() {
    deliver([this] { emit facade_.tempCallAccepted(); });
}

void EngineCore::loginAccepted(const QString& userName) {
    // The lifecycle reaches Online before the event is queued or emitted.
    lifecycle_.onLoginAccepted();
    deliver([this, userName] { emit facade_.loginAccepted(userName); });
}

void EngineCore::loginRefused() {
    // The event goes out first, so receivers see loginRefused before any wentOffline or notice the
    // lifecycle may then deliver.
    deliver([this] { emit facade_.loginRefused(); });
    lifecycle_.onLoginRefused();
}

void EngineCore::tempCallArrived(const QString& callerName) {
    deliver([this, callerName] { emit facade_.tempCallArrived(callerName); });
}
void EngineCore::sosAlarm(const AlarmInfo& alarm) {
    deliver([this, alarm] { emit facade_.sosAlarm(alarm); });
}

void EngineCore::alarmStopped() {
    deliver([this] { emit facade_.alarmStopped(); });
}

void EngineCore::manDownAlarm(const BroadcastInfo& broadcast) {
    deliver([this, broadcast] { emit facade_.manDownAlarm(broadcast); });
}
void EngineCore::broadcastReceived(const BroadcastInfo& broadcast) {
    deliver([this, broadcast] { emit facade_.broadcastReceived(broadcast); });
}
void EngineCore::floorTakenAway() {
    deliver([this] { emit facade_.floorTakenAway(); });
}
void EngineCore::floorLost() {
    deliver([this] { emit facade_.floorLost(); });
}
void EngineCore::notice(UserMessage message) {
    deliver([this, message] { emit facade_.notice(message); });
}
void EngineCore::loginStepChanged(LoginStep step) {
    // Not passed through deliver(), so the login's progress is never held.
    emit facade_.loginStepChanged(step);
}

void EngineCore::loginFinished(UserMessage failure) {
    // Emitted before goOnline(). Receivers get loginFinished before a connectionLost that
    // goOnline() may report. UserMessage::None marks success.
    emit facade_.loginFinished(failure);
    if (failure == UserMessage::None && !stopped_) {
        lifecycle_.goOnline();
    }
}

void EngineCore::connectionLost() {
    deliver([this] { emit facade_.connectionLost(); });
}
void EngineCore::reconnected() {
    deliver([this] { emit facade_.reconnected(); });
}
void EngineCore::wentOffline() {
    deliver([this] { emit facade_.wentOffline(); });
}

} // namespace vantrel
