// What the video dialog and the call prompts do, without widgets: places and
// accepts calls through the video library, keeps the slots, reacts to the
// library's callbacks and times out failures. Lives on the user-interface
// thread; the library's callbacks reach it only as queued calls (handler()).
#pragma once

#include "VideoSlots.h"
#include "app/Messages.h"
#include "video/voip/VOIP.h"

#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <vector>

namespace vantrel {
class DiagnosticLog;
}

namespace vantrel::video {

// The library operations the console needs; VoipLibraryApi forwards to
// VOIP::GetInstance(), tests record.
class VideoCallApi {
public:
    virtual ~VideoCallApi() = default;
    virtual void call(const QString& peer, int callType, voip::RendererHandle window,
                      bool save) = 0;
    virtual void accept(const QString& peer, voip::RendererHandle window, bool save) = 0;
    virtual void hangup(const QString& peer) = 0;
    virtual void mute(const QString& peer, bool on) = 0;
    virtual void setRendererWindowList(const std::vector<voip::RendererHandle>& windows) = 0;
    // Whether the library has any camera / microphone to send from.
    virtual bool hasCamera() { return true; }
    virtual bool hasMicrophone() { return true; }
};

class VoipLibraryApi : public VideoCallApi {
public:
    void call(const QString& peer, int callType, voip::RendererHandle window, bool save) override;
    void accept(const QString& peer, voip::RendererHandle window, bool save) override;
    void hangup(const QString& peer) override;
    void mute(const QString& peer, bool on) override;
    void setRendererWindowList(const std::vector<voip::RendererHandle>& windows) override;
    bool hasCamera() override;
    bool hasMicrophone() override;
};

class VideoController : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    VideoController(VideoCallApi& api, std::array<voip::RendererHandle, kSlotCount> windows,
                    Clock clock, QObject* parent = nullptr);

    // Callbacks for VOIP::SetOnEventHandler with this controller as context;
    // the controller must outlive VOIP::Release().
    static voip::VoipEventHandler handler();

    void setLanguage(Language language) { language_ = language; }
    void setSaveVideo(bool on) { saveVideo_ = on; }
    // The VideoPath folder: snapshots are kept in its "Snapshot" folder.
    void setVideoPath(const QString& folder) { videoPath_ = folder; }
    QString videoPath() const { return videoPath_; }
    void setLog(DiagnosticLog* log) { log_ = log; }
    void setNameLookup(std::function<QString(const QString&)> nameOf) {
        nameOf_ = std::move(nameOf);
    }
    bool serverConnected() const { return serverConnected_; }

    enum class Placed { Ok, Disconnected, AlreadyInSlot, NoFreeSlot };
    // A call from the member menu; the reason for not placing it is also
    // reported through message().
    Placed placeCall(const QString& peer, const QString& name, int callType,
                     int* slotOut = nullptr);
    void setLayout(int layout);
    void hangupSlot(int slot);
    // The outgoing prompt's "Hang up" and its time-out.
    void hangupCall(const QString& peer);
    void toggleMute(int slot);
    // The local preview holds a slot like a call, so that no call renders into
    // its window: the first free slot, or -1 (reported through message()).
    int reservePreview();
    void releasePreview(int slot);
    bool isPreview(int slot) const;

    // The prompt's buttons and time-out.
    int acceptIncoming(const QString& peer, int callType);
    void refuseIncoming(const QString& peer);

    // Once a second from the dialog's timer: expires shown failures.
    void tick();
    QString slotTitle(int slot) const { return slots_.title(slot, clock_(), language_); }
    const VideoSlots& slotTable() const { return slots_; }

    // Library events (queued onto this thread by handler()).
    void onServerConnected(bool connected);
    void onCallConnected(const QString& peer);
    void onCallFailed(const QString& peer, int reason);
    void onCallEnded(const QString& peer, int reason);
    void onIncomingCall(const QString& peer, int callType, int slot);
    // The library's picture becomes <VideoPath>/Snapshot/<yyyyMMddHHmmss>.bmp;
    // returns where it is now (empty when it could not be kept).
    QString onSnapshotTaken(const QString& peer, const QString& path);

signals:
    void message(const QString& text);
    void slotChanged(int slot);
    // Types 1 and 2: the dialog opens the incoming prompt (ring, 20 s).
    void incomingPrompt(const QString& peer, const QString& name, int callType);
    // The dialog opens the outgoing prompt for this call.
    void outgoingPrompt(const QString& peer, const QString& name, int callType);
    // The call was answered, failed or ended: a prompt for it closes.
    void promptDone(const QString& peer);

private:
    void writeLog(const QString& event);
    QString failureText(int reason) const;
    QString nameOf(const QString& peer) const;

    VideoCallApi& api_;
    std::array<voip::RendererHandle, kSlotCount> windows_;
    Clock clock_;
    VideoSlots slots_;
    Language language_ = Language::English;
    bool saveVideo_ = false;
    QString videoPath_;
    bool serverConnected_ = false;
    DiagnosticLog* log_ = nullptr;
    std::function<QString(const QString&)> nameOf_;
};

} // namespace vantrel::video
