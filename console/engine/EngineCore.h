// The part of CPocMainThread that lives on the engine thread: it wires the
// link, the login exchange, the lifecycle and the dispatcher together and turns
// their reports into the facade's signals. Only CPocMainThread creates it.
#pragma once

#include "engine/ConnectionLifecycle.h"
#include "engine/EngineEvents.h"
#include "engine/LoginExchange.h"
#include "engine/SignalDispatcher.h"
#include "engine/SignallingLink.h"
#include "engine/TalkRules.h"

#include <QObject>

#include <deque>
#include <functional>

namespace vantrel {

class CPocMainThread;

class EngineCore : public QObject, public EngineEvents {
public:
    EngineCore(CPocMainThread& facade, const EngineConfig& config, const EngineTimings& timings,
               Session& session, LinkCounters& counters, std::atomic<bool>& disconnected,
               PromptSounds& sounds, VoicePath& voice, EventLog& log);

    void startLogin(const EngineConfig* config);
    // Events other than the login's own progress wait from holdEvents() until
    // releaseEvents(), then go out in order.
    void holdEvents();
    void releaseEvents();
    void cancelLogin();
    void shutdown();
    void setRefreshGroupInterval(int seconds);

    void requestFloor();
    void releaseFloor();
    void queryGroups();
    void queryMembers(quint32 groupId);
    void enterGroup(quint32 groupId);
    void sendTempCall(const QList<quint32>& ids);
    void sendLocationRequest(const LocationRequest& request);
    void sendBroadcast(const BroadcastInfo& broadcast);

    // EngineEvents: forwarded to the facade's signals.
    void memberGotFloor(const QString& talkerName) override;
    void memberReleasedFloor() override;
    void floorGranted() override;
    void floorEnded() override;
    void floorRefused() override;
    void groupListReceived(const QList<GroupEntry>& groups) override;
    void memberListReceived(const QList<MemberEntry>& users) override;
    void locationListReceived(const QList<LocationEntry>& points) override;
    void groupEntered(quint32 groupId) override;
    void tempCallAccepted() override;
    void loginAccepted(const QString& userName) override;
    void loginRefused() override;
    void tempCallArrived(const QString& callerName) override;
    void sosAlarm(const AlarmInfo& alarm) override;
    void alarmStopped() override;
    void manDownAlarm(const BroadcastInfo& broadcast) override;
    void broadcastReceived(const BroadcastInfo& broadcast) override;
    void floorTakenAway() override;
    void floorLost() override;
    void notice(UserMessage message) override;
    void loginStepChanged(LoginStep step) override;
    void loginFinished(UserMessage failure) override;
    void connectionLost() override;
    void reconnected() override;
    void wentOffline() override;

private:
    void onFrame(uint8_t command, const QByteArray& body);
    template <typename Emit>
    void deliver(Emit&& emitIt);
    bool logging() const;

    CPocMainThread& facade_;
    EngineConfig config_;
    EngineTimings timings_;
    Session& session_;
    EventLog& log_;
    SignallingLink link_;
    SignalDispatcher dispatcher_;
    LoginExchange login_;
    ConnectionLifecycle lifecycle_;
    bool stopped_ = false;
    bool holding_ = false;
    std::deque<std::function<void()>> held_;
    quint64 heldDropped_ = 0;
};

} // namespace vantrel
