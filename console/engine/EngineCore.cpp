#include "engine/EngineCore.h"

#include "engine/CPocMainThread.h"
#include "engine/OutgoingFrames.h"

namespace vantrel {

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
    connect(&link_, &SignallingLink::checksumMismatch, this, [this] {
        if (login_.running()) {
            login_.onBadChecksum();
        }
    });
}

bool EngineCore::logging() const {
    return config_.writeLog && log_.enabled();
}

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
        config_ = config->sanitized();
    }
    // Each attempt connects afresh, as the login dialog always did.
    lifecycle_.reset();
    link_.close();
    login_.start();
}

void EngineCore::cancelLogin() {
    if (login_.running()) {
        login_.cancel();
        link_.close();
    }
}

void EngineCore::shutdown() {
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
    emit facade_.memberGotFloor(talkerName);
}
void EngineCore::memberReleasedFloor() {
    emit facade_.memberReleasedFloor();
}
void EngineCore::floorGranted() {
    emit facade_.floorGranted();
}
void EngineCore::floorEnded() {
    emit facade_.floorEnded();
}
void EngineCore::groupListReceived(const QList<GroupEntry>& groups) {
    emit facade_.groupListReceived(groups);
}
void EngineCore::memberListReceived(const QList<MemberEntry>& users) {
    emit facade_.memberListReceived(users);
}
void EngineCore::locationListReceived(const QList<LocationEntry>& points) {
    emit facade_.locationListReceived(points);
}
void EngineCore::groupEntered(quint32 groupId) {
    emit facade_.groupEntered(groupId);
}
void EngineCore::tempCallAccepted() {
    emit facade_.tempCallAccepted();
}

void EngineCore::loginAccepted(const QString& userName) {
    lifecycle_.onLoginAccepted();
    emit facade_.loginAccepted(userName);
}

void EngineCore::loginRefused() {
    emit facade_.loginRefused();
    lifecycle_.onLoginRefused();
}

void EngineCore::tempCallArrived(const QString& callerName) {
    emit facade_.tempCallArrived(callerName);
}
void EngineCore::sosAlarm(const AlarmInfo& alarm) {
    emit facade_.sosAlarm(alarm);
}

void EngineCore::alarmStopped() {
    emit facade_.alarmStopped();
}

void EngineCore::manDownAlarm(const BroadcastInfo& broadcast) {
    emit facade_.manDownAlarm(broadcast);
}
void EngineCore::broadcastReceived(const BroadcastInfo& broadcast) {
    emit facade_.broadcastReceived(broadcast);
}
void EngineCore::floorTakenAway() {
    emit facade_.floorTakenAway();
}
void EngineCore::floorLost() {
    emit facade_.floorLost();
}
void EngineCore::notice(UserMessage message) {
    emit facade_.notice(message);
}
void EngineCore::loginStepChanged(LoginStep step) {
    emit facade_.loginStepChanged(step);
}

void EngineCore::loginFinished(UserMessage failure) {
    emit facade_.loginFinished(failure);
    if (failure == UserMessage::None && !stopped_) {
        lifecycle_.goOnline();
    }
}

void EngineCore::connectionLost() {
    emit facade_.connectionLost();
}
void EngineCore::reconnected() {
    emit facade_.reconnected();
}
void EngineCore::wentOffline() {
    emit facade_.wentOffline();
}

} // namespace vantrel
