/*
 * Turns keyboard, on-screen button and engine floor events into floor requests and releases on
 * EngineRequests, with the display signals that go with them. Presses and releases go through
 * pushToTalk, which refuses while disconnected and shows the released button only for button and
 * engine releases; held_ and buttonDown_ track the two inputs apart. onFloorLost is the one
 * release that skips pushToTalk.
 */
#include "engine/TalkController.h"

#include "engine/CPocMainThread.h"

namespace vantrel {

TalkController::TalkController(EngineRequests& engine, QObject* parent)
    : QObject(parent), engine_(engine) {}

void TalkController::attach(CPocMainThread& engine) {
    connect(&engine, &CPocMainThread::floorTakenAway, this, &TalkController::onFloorTakenAway);
    connect(&engine, &CPocMainThread::floorLost, this, &TalkController::onFloorLost);
}

void TalkController::keyPressed() {
    // Auto-repeat delivers more presses while the key is down; only the first one reaches
    // pushToTalk.
    if (held_) {
        return;
    }
    held_ = true;
    pushToTalk(true, Origin::Keyboard);
}

void TalkController::keyReleased() {
    if (!held_) {
        return;
    }
    held_ = false;
    pushToTalk(false, Origin::Keyboard);
}

void TalkController::buttonPressed() {
    // No guard here: each button press requests the floor again, and buttonDown_ is set even when
    // the request is refused.
    buttonDown_ = true;
    pushToTalk(true, Origin::ButtonOrEngine);
}

void TalkController::buttonReleased(bool pointerInside) {
    // A release outside the button still releases when the press began on it; a release inside
    // always releases, even without a recorded press.
    if (!pointerInside && !buttonDown_) {
        return;
    }
    buttonDown_ = false;
    pushToTalk(false, Origin::ButtonOrEngine);
}

void TalkController::onFloorTakenAway() {
    // Neither held_ nor buttonDown_ is cleared, so a later key release still sends one more
    // release.
    pushToTalk(false, Origin::ButtonOrEngine);
}

void TalkController::onFloorLost() {
    held_ = false;
    emit talkDisplayReset();
    // Bypasses pushToTalk, so the release goes out even while disconnected and no
    // NetworkDisconnected notice is shown.
    engine_.releaseFloor();
    emit notice(UserMessage::MicrophoneMissing);
}

void TalkController::onAudioInputFailed() {
    emit talkDisplayReset();
}

void TalkController::pushToTalk(bool press, Origin origin) {
    // Presses and releases alike are refused while disconnected; the held
    // flag keeps its value, so the next release after reconnection clears it.
    if (engine_.isDisconnected()) {
        emit notice(UserMessage::NetworkDisconnected);
        return;
    }
    if (press) {
        engine_.requestFloor();
        return;
    }
    if (origin == Origin::ButtonOrEngine) {
        emit buttonReleasedLook();
    }
    emit talkDisplayReset();
    engine_.releaseFloor();
}

void TalkController::enterGroup(quint32 groupId) {
    engine_.enterGroup(groupId);
}

void TalkController::queryMembers(quint32 groupId) {
    engine_.queryMembers(groupId);
}

void TalkController::queryGroups() {
    engine_.queryGroups();
}

bool TalkController::temporaryCall(const QList<quint32>& list, int count) {
    const auto ids = tempCallMembers(list, count);
    if (!ids) {
        return false;
    }
    engine_.sendTempCall(*ids);
    return true;
}

bool TalkController::requestLocation(const QList<quint32>& list, int count,
                                     const QString& timeRange) {
    const auto request = locationRequest(list, count, timeRange);
    if (!request) {
        return false;
    }
    engine_.sendLocationRequest(*request);
    return true;
}

void TalkController::sendBroadcast(const BroadcastInfo& broadcast) {
    engine_.sendBroadcast(broadcast);
}

} // namespace vantrel
