// libvoip: video and point-to-point voice calls to single terminals, behind one
// class. The console uses the process-wide instance (VOIP::GetInstance()).
//
// Binding: the console links libvoip.so by its exported C++ names, like any
// shared library; it is not loaded at run time. The interface is a C++ class
// that passes Qt types (QImage, VideoRenderer), so a site that brings its own
// video library builds it against this header with the same compiler family
// and Qt 6, names it libvoip.so and puts it where the loader finds it before
// ours (LD_LIBRARY_PATH, or in place of the installed file).
//
// Threads: every operation may be called from any thread and returns without
// waiting for the network. The library runs its own thread; the event callbacks
// and VideoRenderer::present() are called on it, so a receiver must only hand
// the event on (a queued call) and never block on its user-interface thread.
// Init and Release belong to one thread (the console's user-interface thread)
// and must not overlap other operations from other threads.
#pragma once

#include <QImage>
#include <QtGlobal>
#include <cstdint>
#include <memory>

#if defined(VOIP_LIBRARY)
#define VOIP_EXPORT Q_DECL_EXPORT
#else
#define VOIP_EXPORT Q_DECL_IMPORT
#endif

namespace vantrel::voip {

// Where a call's picture goes: the console's renderer windows, or an in-memory
// surface in tests. present() and clear() run on the library's thread.
class VOIP_EXPORT VideoRenderer {
public:
    virtual ~VideoRenderer();
    virtual void present(const QImage& frame) = 0;
    virtual void clear() {}
    virtual void setFullScreen(bool on) { Q_UNUSED(on); }
};

using RendererHandle = VideoRenderer*;

// The video server's port.
inline constexpr uint16_t kDefaultVideoPort = 8086;

// Call types as the console numbers them.
enum CallMode : int {
    CallNone = 0,
    CallVideo = 1,
    CallVoice = 2,
    CallOrder = 3,
    CallMonitor = 4,
    CallNoHint = 5,
    CallUpload = 6,
};

// Reasons of the call-failed callback.
enum FailReason : int {
    FailOffline = 1, // not connected to the video server
    FailRepeated = 2,
    FailRefused = 3,
    FailBusy = 4,
    FailPeerOffline = 5,
    FailSystemError = 6,
    FailTimeout = 7,
};

// Reasons of the call-ended callback.
enum EndReason : int { EndPeerHangup = 1, EndNetworkError = 2 };

// The eight callbacks, each given the context of SetOnEventHandler. Text
// arguments are UTF-8 and valid only during the call. Any pointer may be null.
struct VoipEventHandler {
    void (*serverConnected)(void* context) = nullptr;
    void (*serverDisconnected)(void* context) = nullptr;
    void (*callConnected)(void* context, const char* peer) = nullptr;
    void (*callFailed)(void* context, const char* peer, int reason) = nullptr;
    void (*callEnded)(void* context, const char* peer, int reason) = nullptr;
    // The picture (BMP) written by Snapshot().
    void (*snapshotTaken)(void* context, const char* peer, const char* path) = nullptr;
    // slot: the renderer (index into SetRendererWindowList) that a call the
    // library takes by itself (types 5 and 6) plays in; -1 when none was free,
    // in which case the library has already hung up.
    void (*incomingCall)(void* context, const char* peer, int callType, int slot) = nullptr;
    // A recording is closed: written as sourcePath, now complete as targetPath.
    void (*recordedFile)(void* context, const char* sourcePath, const char* targetPath) = nullptr;
};

class VOIP_EXPORT VOIP {
public:
    static VOIP* GetInstance();

    // Connects (and keeps reconnecting) to the video server as this user.
    void Init(const char* videoServer, const char* pocServer, uint16_t port, const char* userId,
              const char* userName);
    // Ends every call, closes recordings and the connection, stops the thread.
    void Release();
    void SetOnEventHandler(const VoipEventHandler& handler, void* context);

    // Recordings go here as MP4; snapshots into the "Snapshot" folder beside it.
    void SetVideoDirectory(const char* folder);
    void SetCameraId(const char* name);
    void SetSpeakerId(const char* name);
    void SetMicrophoneId(const char* name);

    // Device names into `count` buffers of `size` bytes (NUL-terminated, cut at
    // a character boundary); returns the number written.
    int VideoDeviceList(char** names, int count, int size);
    int RecordAudioDeviceList(char** names, int count, int size);
    int PlayoutAudioDeviceList(char** names, int count, int size);

    void Call(const char* peer, int callType, RendererHandle renderer, bool saveVideo);
    void Accept(const char* peer, RendererHandle renderer, bool saveVideo);
    // After Hangup returns, the call's renderer is no longer used.
    void Hangup(const char* peer);
    void Leave();

    // After this returns, renderers not in the list are no longer used by the
    // calls the library placed in the list's slots.
    void SetRendererWindowList(const RendererHandle* renderers, int count);
    void RequestLayout();
    void SetPreviewWindow(RendererHandle renderer);
    void StartPreview();
    void StopPreview();

    bool Mute(const char* peer, bool on);
    bool IsMute(const char* peer);
    void SwitchCamera(const char* peer);
    void SetRotation(const char* peer);
    void SetFullScreen(const char* peer, bool on);
    void Snapshot(const char* peer);

    VOIP(const VOIP&) = delete;
    VOIP& operator=(const VOIP&) = delete;
    ~VOIP();

private:
    VOIP();
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace vantrel::voip
