// The signalling engine: one thread with its own event loop that owns the
// signalling socket, the frame reassembly, the login exchange, the connection
// lifecycle, the dispatcher and every send.
//
// Threads: the application (or vantrel-cli, or a test) constructs it on its
// main thread and calls start(), stop() and the destructor there. Every request
// method may be called from any thread: it queues the work onto the engine
// thread and returns. The service interfaces (PromptSounds, VoicePath,
// EventLog) are called on the engine thread. The signals are emitted on the
// engine thread; connect them with the default (auto) connection and they
// arrive queued, in emission order, on the receiver's thread.
#pragma once

#include "engine/EngineEvents.h"
#include "engine/EngineRequests.h"
#include "engine/EngineTypes.h"
#include "engine/Services.h"
#include "worker/WorkerThread.h"

#include <QObject>

#include <atomic>
#include <memory>

namespace vantrel {

class Session;
struct LinkCounters;
class EngineCore;

// The services the engine calls. They must outlive the engine; a null pointer
// selects the implementation that does nothing.
struct EngineServices {
    PromptSounds* sounds = nullptr;
    VoicePath* voice = nullptr;
    EventLog* log = nullptr;
};

class CPocMainThread : public QObject, public EngineRequests {
    Q_OBJECT
public:
    explicit CPocMainThread(const EngineConfig& config, EngineServices services = {},
                            const EngineTimings& timings = {}, QObject* parent = nullptr);
    ~CPocMainThread() override;

    // Starts the engine thread. Call once; requests made before are queued.
    void start();
    // Ends every activity (no reconnection attempt after it returns), closes
    // the socket and ends the thread. Called by the destructor too.
    void stop();

    // Runs the login exchange (connect, login, group query, enter group);
    // reports loginStepChanged() and finally loginFinished(). On success the
    // engine stays online and reconnects by itself from then on. The overload
    // replaces the configuration first (the login dialog rereads its settings).
    void startLogin();
    void startLogin(const EngineConfig& config);
    void cancelLogin();

    // A new period for the group-list refresh (seconds; 0 stops it). While
    // online the refresh timer restarts at once with it; a later login keeps
    // it too.
    void setRefreshGroupInterval(int seconds);

    // For a client whose receivers connect only after the login (the desktop
    // connects its main window once the login dialog has closed): from
    // holdEvents() on, every event but the login's own progress
    // (loginStepChanged, loginFinished) waits; releaseEvents() sends the
    // waiting ones in order and lets the rest through. Nothing the server
    // pushes right behind the login reply is lost. Call both from any thread;
    // they take effect in call order with the other requests.
    void holdEvents();
    void releaseEvents();

    // EngineRequests.
    bool isDisconnected() const override;
    void requestFloor() override;
    void releaseFloor() override;
    void queryGroups() override;
    void queryMembers(quint32 groupId) override;
    // Writes the log line ", 切换群组..." and sends enter group.
    void enterGroup(quint32 groupId) override;
    void sendTempCall(const QList<quint32>& ids) override;
    void sendLocationRequest(const LocationRequest& request) override;
    // Sends and writes ",SendBroadCastInfo:..." to the log.
    void sendBroadcast(const BroadcastInfo& broadcast) override;

    // The name of whoever holds the floor, as the window shows it (used in
    // the engine's log lines). The engine also sets it when a member gets the
    // floor.
    void setTalkerName(const QString& name);

    // Copies for any thread.
    SessionSnapshot session() const;
    LinkStats linkStats() const;

signals:
    // Engine events (old event codes in EngineEvents.h).
    void memberGotFloor(const QString& talkerName);
    void memberReleasedFloor();
    void floorGranted();
    void floorEnded();
    void floorRefused();
    void groupListReceived(const QList<vantrel::GroupEntry>& groups);
    void memberListReceived(const QList<vantrel::MemberEntry>& users);
    void locationListReceived(const QList<vantrel::LocationEntry>& points);
    void groupEntered(quint32 groupId);
    void tempCallAccepted();
    void loginAccepted(const QString& userName);
    void loginRefused();
    void tempCallArrived(const QString& callerName);
    void sosAlarm(const vantrel::AlarmInfo& alarm);
    void alarmStopped();
    void manDownAlarm(const vantrel::BroadcastInfo& broadcast);
    void broadcastReceived(const vantrel::BroadcastInfo& broadcast);
    void floorTakenAway();
    void floorLost();
    void notice(vantrel::UserMessage message);
    void loginStepChanged(vantrel::LoginStep step);
    void loginFinished(vantrel::UserMessage failure);
    void connectionLost();
    void reconnected();
    void wentOffline();

private:
    template <typename Work>
    void post(Work&& work);

    std::unique_ptr<Session> session_;
    std::unique_ptr<LinkCounters> counters_;
    std::atomic<bool> disconnected_{false};
    NullPromptSounds nullSounds_;
    NullVoicePath nullVoice_;
    NullEventLog nullLog_;
    WorkerThread thread_;
    EngineCore* core_ = nullptr; // lives on thread_
};

} // namespace vantrel
