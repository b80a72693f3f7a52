// What the engine reports, as one typed call per event. CPocMainThread turns
// each call into a Qt signal of the same name; the dispatcher, the login
// exchange and the connection lifecycle call it on the engine thread. Data
// travels by value: nothing here refers to memory the engine keeps writing.
#pragma once

#include "engine/EngineTypes.h"

namespace vantrel {

class EngineEvents {
public:
    virtual ~EngineEvents() = default;

    // Signal events (the numbers the old design used are noted).
    virtual void memberGotFloor(const QString& talkerName) = 0; // 1; empty: none sent
    virtual void memberReleasedFloor() = 0;                     // 2
    virtual void floorGranted() = 0;                            // 3
    virtual void floorEnded() = 0;                              // 4
    // The server refused the console's floor request (someone else holds it).
    virtual void floorRefused() = 0;
    virtual void groupListReceived(const QList<GroupEntry>& groups) = 0;       // 5
    virtual void memberListReceived(const QList<MemberEntry>& users) = 0;      // 6
    virtual void locationListReceived(const QList<LocationEntry>& points) = 0; // 7
    virtual void groupEntered(quint32 groupId) = 0;                            // 8
    virtual void tempCallAccepted() = 0;                                       // 9
    virtual void loginAccepted(const QString& userName) = 0;                   // 10
    virtual void loginRefused() = 0;                                           // 11
    virtual void tempCallArrived(const QString& callerName) = 0;               // 12
    virtual void sosAlarm(const AlarmInfo& alarm) = 0;                         // 13
    // A member's alarm stopped: the prompts may close (the sound is already stopped).
    virtual void alarmStopped() = 0;
    virtual void manDownAlarm(const BroadcastInfo& broadcast) = 0;      // 14
    virtual void broadcastReceived(const BroadcastInfo& broadcast) = 0; // 15

    // Floor cases.
    virtual void floorTakenAway() = 0; // 1324: release push-to-talk
    virtual void floorLost() = 0;      // 1242: reset talk state, release again, tell the user

    // A message for the user in the configured language.
    virtual void notice(UserMessage message) = 0;

    // Login exchange.
    virtual void loginStepChanged(LoginStep step) = 0;
    // None on success; otherwise the reason to show.
    virtual void loginFinished(UserMessage failure) = 0;

    // Connection lifecycle.
    virtual void connectionLost() = 0; // "Server disconnection,auto reconnecting..."
    virtual void reconnected() = 0;    // "Succeed to reconnect to server,logining ..."
    virtual void wentOffline() = 0;    // re-login refused for good
};

} // namespace vantrel
