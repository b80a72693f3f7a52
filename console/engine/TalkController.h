// Push-to-talk and the other talk requests, as the desktop window and
// vantrel-cli share them. It keeps the push-to-talk held flag (so key repeat
// sends one floor request and one release) and the on-screen button's own
// pressed flag, refuses while the connection is down, and checks temporary
// call and location requests before they go to the engine.
//
// Threads: constructed and called on the user-interface thread (the CLI's main
// thread); its signals are emitted there. The engine it is given may be on
// another thread: it only calls EngineRequests.
#pragma once

#include "engine/EngineRequests.h"

#include <QObject>

namespace vantrel {

class CPocMainThread;

class TalkController : public QObject {
    Q_OBJECT
public:
    explicit TalkController(EngineRequests& engine, QObject* parent = nullptr);

    // Connects the engine's floorTakenAway and floorLost signals to the
    // handlers below.
    void attach(CPocMainThread& engine);

    // Space key (or a list control forwarding it). Key repeat is harmless.
    void keyPressed();
    void keyReleased();
    // The push-to-talk button: press inside it; release with whether the
    // pointer is inside.
    void buttonPressed();
    void buttonReleased(bool pointerInside);

    // Engine reports.
    void onFloorTakenAway(); // as a release from the button
    void onFloorLost();      // reset, release once more, tell the user
    // The voice path's report (VoiceService::audioInputFailed, connected by
    // the window that owns both).
    void onAudioInputFailed();

    void enterGroup(quint32 groupId);
    void queryMembers(quint32 groupId);
    void queryGroups();
    // Sends a temporary call for count members of list (see tempCallMembers()).
    // Returns whether a request went out.
    bool temporaryCall(const QList<quint32>& list, int count);
    // Sends a location request (see locationRequest()); returns whether one
    // went out.
    bool requestLocation(const QList<quint32>& list, int count, const QString& timeRange);
    void sendBroadcast(const BroadcastInfo& broadcast);

    bool held() const { return held_; }
    bool buttonDown() const { return buttonDown_; }

signals:
    // Clear the speaker field, hide the talk indicators, stop the talk timers.
    void talkDisplayReset();
    // Draw the push-to-talk button released.
    void buttonReleasedLook();
    // Show this message in the configured language.
    void notice(vantrel::UserMessage message);

private:
    enum class Origin { Keyboard, ButtonOrEngine };
    void pushToTalk(bool press, Origin origin);

    EngineRequests& engine_;
    bool held_ = false;
    bool buttonDown_ = false;
};

} // namespace vantrel
