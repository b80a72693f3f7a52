/*
 * A process-wide VOIP object takes calls from the host program, keeps what they set in an Impl
 * guarded by one mutex, and hands the real work to a VoipSession that runs on its own worker
 * thread. The session holds one TCP connection to the video server. It sends Hello on connect,
 * starts pings once Welcome arrives, and redials after a loss. It also keeps a map of calls keyed
 * by peer id, each with its own UDP media link, microphone, speaker, renderer and optional MP4
 * recorder. Server messages move each call along: Connected starts capture and recording, Failed
 * and Ended tear the call down, and Media names where to send packets. Events go back to the host
 * through a handler that is copied under the mutex for each event. Init must run before calls take
 * effect, and Release stops the session on its own thread before dropping it.
 */
#include "VOIP.h"

#include "CameraFeed.h"
#include "Mp4Recorder.h"
#include "video/media/MediaLink.h"
#include "video/wire/VoipWire.h"
#include "worker/WorkerThread.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QCameraDevice>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMutex>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QTransform>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace vantrel::voip {

VideoRenderer::~VideoRenderer() = default;

namespace {

// Delay before redialling after the connection is lost. onLost only starts the single-shot timer
// when it is not already pending, so a burst of loss signals still gives one redial.
constexpr int kReconnectMs = 3000;
// Ping interval. The timer only runs between a Welcome and the next loss.
constexpr int kPingMs = 10000;
// Peer ids from the API (peerText) and from server messages (handle) are both cut to this many
// bytes, so the same peer always gives the same map key.
constexpr qsizetype kMaxPeerBytes = 64;

// Copies UTF-8 text into a C buffer, cut at a character boundary.
void copyName(const QString& name, char* out, int size) {
    QByteArray utf8 = name.toUtf8();
    // Uses >= rather than > because the terminating zero needs a byte of its own.
    if (utf8.size() >= size) {
        qsizetype cut = size - 1;
        while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        utf8.truncate(cut);
    }
    std::memcpy(out, utf8.constData(), static_cast<size_t>(utf8.size()));
    out[utf8.size()] = '\0';
}

// Returns how many output slots were used, at most count, or 0 for a null array or a non-positive
// count or size. A null slot is skipped but still counted, so slot i always belongs to name i.
int fillNames(const QStringList& names, char** out, int count, int size) {
    if (out == nullptr || count <= 0 || size <= 0) {
        return 0;
    }
    int written = 0;
    for (const QString& name : names) {
        if (written == count) {
            break;
        }
        if (out[written] != nullptr) {
            copyName(name, out[written], size);
        }
        ++written;
    }
    return written;
}

// A null peer becomes an empty key. The cut is by bytes, with the same limit that handle applies
// to server fields.
QByteArray peerText(const char* peer) {
    return peer == nullptr ? QByteArray() : QByteArray(peer).left(kMaxPeerBytes);
}

// What the console sends in each call type: speech in video and voice calls,
// its camera in video calls; the camera modes bring the terminal's picture to
// the console only.
bool sendsSpeech(int type) {
    return type == CallVideo || type == CallVoice;
}
bool sendsPicture(int type) {
    return type == CallVideo;
}

// 16 kHz speech to the recorder's 8 kHz: each pair of samples averaged (the
// average is a crude low-pass, enough for a record of the call).
QByteArray halveRate(const QByteArray& pcm) {
    const auto* in = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype n = pcm.size() / 4;
    QByteArray out(n * 2, Qt::Uninitialized);
    auto* o = reinterpret_cast<qint16*>(out.data());
    for (qsizetype i = 0; i < n; ++i) {
        o[i] = static_cast<qint16>((int(in[2 * i]) + int(in[2 * i + 1])) / 2);
    }
    return out;
}

// One format serves both microphone and speaker: the media link's speech rate, one channel, 16-bit
// integer samples.
QAudioFormat speechFormat() {
    QAudioFormat format;
    format.setSampleRate(media::kSpeechRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

} // namespace

// Everything that touches the network, the calls and the renderers; lives on
// the library's thread.
class VoipSession : public QObject {
public:
    // Per-call state, created on placeCall or Incoming and destroyed only through finish.
    // rotation_deg affects what is shown and what snapshot saves, not what is recorded. since
    // starts at Connected and gives the recorder its timestamps.
    struct CallState {
        int type = 0;
        RendererHandle renderer = nullptr;
        bool save = false;
        bool incoming = false;
        bool connected = false;
        int rotation_deg = 0;
        QImage lastFrame;
        QElapsedTimer since;
        std::unique_ptr<Mp4Recorder> recorder;
        std::unique_ptr<QAudioSink> speaker;
        QIODevice* speakerIo = nullptr; // owned by `speaker`
        std::unique_ptr<media::MediaLink> media;
        std::unique_ptr<QAudioSource> microphone;
    };

    using Emit = std::function<void(const std::function<void(const VoipEventHandler&, void*)>&)>;

    // Only stores the settings. The socket and timers are created in start(), which must run on
    // the worker thread, because they are parented to the session.
    VoipSession(QString server, quint16 port, QByteArray userId, QByteArray name,
                QByteArray pocServer, Emit emitEvent)
        : server_(std::move(server)), port_(port), userId_(std::move(userId)),
          name_(std::move(name)), pocServer_(std::move(pocServer)), emit_(std::move(emitEvent)) {}

    // An error is only treated as a loss while the socket is not connected. A failure on a live
    // socket is left to the disconnected signal, so onLost does not run twice for it.
    void start() {
        socket_ = new QTcpSocket(this);
        reconnect_ = new QTimer(this);
        reconnect_->setSingleShot(true);
        ping_ = new QTimer(this);
        connect(reconnect_, &QTimer::timeout, this, [this] { dial(); });
        connect(ping_, &QTimer::timeout, this, [this] { send(encode(MsgType::Ping, {})); });
        connect(socket_, &QTcpSocket::connected, this, [this] {
            // The first message on every new connection: user id, display name and the other
            // server name, as given to Init.
            send(encode(MsgType::Hello, {userId_, name_, pocServer_}));
        });
        connect(socket_, &QTcpSocket::readyRead, this, [this] { onReadable(); });
        connect(socket_, &QTcpSocket::disconnected, this, [this] { onLost(); });
        connect(socket_, &QTcpSocket::errorOccurred, this, [this] {
            if (socket_->state() != QAbstractSocket::ConnectedState) {
                onLost();
            }
        });
        dial();
    }

    // Hangup goes out for outgoing calls and connected ones. An incoming call still ringing is
    // just dropped locally. The flush comes before the abort so these messages can leave, and the
    // session disconnects from the socket first so that the abort does not reach onLost and
    // schedule a redial.
    void stop() {
        for (auto& [peer, call] : calls_) {
            if (call.connected || !call.incoming) {
                send(encode(MsgType::Hangup, {peer}));
            }
        }
        socket_->flush();
        stopPreview();
        closeAll();
        reconnect_->stop();
        ping_->stop();
        socket_->disconnect(this);
        socket_->abort();
    }

    // Checked in this order: not welcomed gives FailOffline, an existing call with the peer gives
    // FailRepeated, and a type outside CallVideo..CallNoHint gives FailSystemError. The call entry
    // and its UDP port exist before the server answers.
    void placeCall(const QByteArray& peer, int type, RendererHandle renderer, bool save) {
        if (!welcomed_) {
            emitFailed(peer, FailOffline);
            return;
        }
        if (calls_.count(peer) != 0) {
            emitFailed(peer, FailRepeated);
            return;
        }
        if (type < CallVideo || type > CallNoHint) {
            emitFailed(peer, FailSystemError);
            return;
        }
        CallState& call = calls_[peer];
        call.type = type;
        call.renderer = renderer;
        call.save = save;
        send(encode(MsgType::Call, {peer, QByteArray::number(type)}));
        openMedia(peer, call);
    }

    // Only an incoming call that is not yet connected can be accepted. Anything else, including an
    // unknown peer, is ignored without an event.
    void accept(const QByteArray& peer, RendererHandle renderer, bool save) {
        const auto it = calls_.find(peer);
        if (it == calls_.end() || !it->second.incoming || it->second.connected) {
            return;
        }
        it->second.renderer = renderer;
        it->second.save = save;
        send(encode(MsgType::Accept, {peer}));
        openMedia(peer, it->second);
    }

    // A local hangup emits no callEnded event. finish still reports a recorded file, if one was
    // made.
    void hangup(const QByteArray& peer) {
        const auto it = calls_.find(peer);
        if (it == calls_.end()) {
            return;
        }
        send(encode(MsgType::Hangup, {peer}));
        finish(it);
    }

    // Each hangup erases the first entry, so the loop ends once every call is gone.
    void leave() {
        while (!calls_.empty()) {
            hangup(calls_.begin()->first);
        }
    }

    void setRenderers(std::vector<RendererHandle> list) {
        renderers_ = std::move(list);
        // A call whose window is no longer shown stops drawing but goes on.
        for (auto& [peer, call] : calls_) {
            // Only the window pointer is cleared. The call, its media and its recording go on, and
            // the last frame is kept for snapshots.
            if (call.renderer != nullptr && std::find(renderers_.begin(), renderers_.end(),
                                                      call.renderer) == renderers_.end()) {
                call.renderer = nullptr;
            }
        }
    }

    // Redraws each call's last shown frame, already rotated, into its window.
    void relayout() {
        for (auto& [peer, call] : calls_) {
            if (call.renderer != nullptr && !call.lastFrame.isNull()) {
                call.renderer->present(call.lastFrame);
            }
        }
    }

    // Only sends a Camera message to the server for a known call. The local CameraFeed is not
    // touched here.
    void switchCamera(const QByteArray& peer) {
        if (calls_.count(peer) != 0) {
            send(encode(MsgType::Camera, {peer}));
        }
    }

    // Cycles 0, 90, 180, 270, 0. The new angle applies from the next frame that showFrame
    // receives.
    void rotate(const QByteArray& peer) {
        const auto it = calls_.find(peer);
        if (it != calls_.end()) {
            it->second.rotation_deg = (it->second.rotation_deg + 90) % 360;
        }
    }

    void fullScreen(const QByteArray& peer, bool on) {
        const auto it = calls_.find(peer);
        if (it != calls_.end() && it->second.renderer != nullptr) {
            it->second.renderer->setFullScreen(on);
        }
    }

    void snapshot(const QByteArray& peer, const QString& videoDir) {
        const auto it = calls_.find(peer);
        if (it == calls_.end() || it->second.lastFrame.isNull()) {
            return;
        }
        // With no video directory the snapshot goes under the temp directory. Otherwise it goes to
        // a Snapshot folder beside it: "/data/Video" gives "/data/Video/../Snapshot", which
        // cleanPath later reports as "/data/Snapshot".
        const QString dir = videoDir.isEmpty()
                                ? QDir::temp().filePath(QStringLiteral("Snapshot"))
                                : QDir(videoDir).absoluteFilePath(QStringLiteral("../Snapshot"));
        QDir().mkpath(dir);
        // Two snapshots in the same second must not overwrite each other.
        const QString stem =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
        QString path = QDir(dir).filePath(stem + QStringLiteral(".bmp"));
        // Tries stem_2.bmp, stem_3.bmp and so on, up to stem_999.bmp.
        for (int n = 2; QFileInfo::exists(path) && n < 1000; ++n) {
            path = QDir(dir).filePath(QStringLiteral("%1_%2.bmp").arg(stem).arg(n));
        }
        if (!it->second.lastFrame.save(path, "BMP")) {
            qWarning("voip: snapshot not written to %s", qPrintable(path));
            return;
        }
        const QByteArray cleanPath = QDir::cleanPath(path).toUtf8();
        // Capturing by reference is fine because emit_ runs the callback before it returns.
        emit_([&](const VoipEventHandler& h, void* ctx) {
            if (h.snapshotTaken) {
                h.snapshotTaken(ctx, peer.constData(), cleanPath.constData());
            }
        });
    }

    void setVideoDirectory(const QString& dir) { videoDir_ = dir; }
    QString videoDirectory() const { return videoDir_; }

    // Set by Init to read Impl's muted map under its mutex. It may be empty, so each use checks it
    // first.
    std::function<bool(const QByteArray&)> isMuted;
    // Device names are compared with the Qt device description. An empty or unmatched name falls
    // back to the system default device.
    QString speakerName;

    QString cameraName;
    QString microphoneName;

    // The local camera into the preview window.
    void startPreview(RendererHandle window) {
        // Clears any earlier preview window first. A null window therefore just stops the preview.
        stopPreview();
        if (window == nullptr) {
            return;
        }
        preview_ = window;
        updateCamera();
    }

    void stopPreview() {
        if (preview_ != nullptr) {
            preview_->clear();
            preview_ = nullptr;
        }
        updateCamera();
    }

private:
    using MsgType = voip::MsgType;

    // One camera serves the preview and every video call; it runs while one
    // of them needs it.
    void updateCamera() {
        bool wanted = preview_ != nullptr;
        for (const auto& [peer, call] : calls_) {
            wanted = wanted || (call.connected && call.media && sendsPicture(call.type));
        }
        if (camera_ == nullptr) {
            camera_ = new CameraFeed(this);
            camera_->onPicture = [this](const QImage& picture) { onCameraPicture(picture); };
        }
        if (wanted && !camera_->running()) {
            if (!camera_->start(cameraName)) {
                qWarning("voip: no camera; video calls carry no picture from here");
            }
        } else if (!wanted && camera_->running()) {
            camera_->stop();
        }
    }

    // The same picture goes to the preview and to the link of each connected video call. A call
    // without a link is skipped.
    void onCameraPicture(const QImage& picture) {
        if (preview_ != nullptr) {
            preview_->present(picture);
        }
        for (auto& [peer, call] : calls_) {
            if (call.connected && call.media && sendsPicture(call.type)) {
                call.media->sendPicture(picture);
            }
        }
    }

    // The call's UDP port, named to the server; media flow once the call is
    // up and the server has named its own.
    void openMedia(const QByteArray& peer, CallState& call) {
        call.media = std::make_unique<media::MediaLink>();
        const quint16 port = call.media->open(QHostAddress::AnyIPv4);
        // Port 0 means the socket could not be opened. The call then has no media, startCapture
        // does nothing for it, and no Media message is sent.
        if (port == 0) {
            call.media.reset();
            return;
        }
        if (sendsPicture(call.type)) {
            call.media->prepareVideo();
        }
        // The callbacks capture the peer id, not the CallState, and look the call up again each
        // time, because the call may be erased by then. Media is ignored until the call is
        // connected.
        call.media->onPicture = [this, peer](const QImage& picture) {
            const auto it = calls_.find(peer);
            if (it != calls_.end() && it->second.connected) {
                showFrame(peer, it->second, picture);
            }
        };
        call.media->onSpeech = [this, peer](const QByteArray& pcm) {
            const auto it = calls_.find(peer);
            if (it != calls_.end() && it->second.connected) {
                hear(peer, it->second, pcm);
            }
        };
        send(encode(MsgType::Media, {peer, QByteArray::number(port)}));
    }

    void startCapture(const QByteArray& peer, CallState& call) {
        if (!call.media) {
            return;
        }
        if (sendsPicture(call.type)) {
            // Started before the microphone, so a missing microphone does not stop the picture.
            updateCamera();
        }
        if (sendsSpeech(call.type)) {
            QAudioDevice device = QMediaDevices::defaultAudioInput();
            // The last device whose description matches wins. Otherwise the default input stays.
            for (const QAudioDevice& d : QMediaDevices::audioInputs()) {
                if (!microphoneName.isEmpty() && d.description() == microphoneName) {
                    device = d;
                }
            }
            if (device.isNull()) {
                qWarning("voip: no microphone; the call to %s carries no speech from here",
                         peer.constData());
                return;
            }
            call.microphone = std::make_unique<QAudioSource>(device, speechFormat());
            // Room for four speech frames in the device buffer.
            call.microphone->setBufferSize(media::kSpeechFrameBytes * 4);
            QIODevice* io = call.microphone->start();
            if (io == nullptr) {
                call.microphone.reset();
                return;
            }
            media::MediaLink* link = call.media.get();
            // The link is the context object, so this connection goes away when finish destroys
            // the MediaLink. isMuted is read for every chunk, so Mute takes effect at once.
            connect(io, &QIODevice::readyRead, link, [this, peer, io, link] {
                QByteArray pcm = io->readAll();
                // Muted: the far end hears silence, and the stream goes on.
                if (isMuted && isMuted(peer)) {
                    pcm.fill('\0');
                }
                link->sendSpeech(pcm);
            });
        }
    }

    void hear(const QByteArray& peer, CallState& call, const QByteArray& pcm) {
        // The recording keeps the call as it was, muted or not.
        if (call.recorder && !call.recorder->addSpeech(halveRate(pcm)) &&
            !call.recorder->error().isEmpty()) {
            qWarning("voip: recording of %s: %s", peer.constData(),
                     qPrintable(call.recorder->error()));
            call.recorder.reset();
        }
        if (!(isMuted && isMuted(peer))) {
            play(call, pcm);
        }
    }

    void dial() {
        // Abort drops any half-open attempt before dialling again.
        socket_->abort();
        socket_->connectToHost(server_, port_);
    }

    // Anything sent while not connected is dropped, not queued.
    void send(const QByteArray& bytes) {
        if (socket_ != nullptr && socket_->state() == QAbstractSocket::ConnectedState) {
            socket_->write(bytes);
        }
    }

    // Reached from disconnected, errorOccurred and a broken stream, possibly more than once per
    // loss. The welcomed_ flag limits the call teardown and serverDisconnected to once. Each call
    // is erased before its callEnded, so the handler already sees it gone.
    void onLost() {
        ping_->stop();
        if (welcomed_) {
            welcomed_ = false;
            for (auto it = calls_.begin(); it != calls_.end();) {
                const QByteArray peer = it->first;
                it = finish(it);
                emitEnded(peer, EndNetworkError);
            }
            emit_([](const VoipEventHandler& h, void* ctx) {
                if (h.serverDisconnected) {
                    h.serverDisconnected(ctx);
                }
            });
        }
        // Bytes of a partly read message are thrown away, so the next connection starts on a
        // message boundary.
        reader_ = MessageReader();
        if (!reconnect_->isActive()) {
            reconnect_->start(kReconnectMs);
        }
    }

    void onReadable() {
        // Handles every complete message in the buffer and stops at NeedMore, which leaves a
        // partial message for the next read.
        reader_.feed(socket_->readAll());
        Message m;
        for (;;) {
            const auto status = reader_.next(m);
            if (status == MessageReader::Status::NeedMore) {
                return;
            }
            if (status == MessageReader::Status::Broken) {
                qWarning("voip: broken stream from the video server");
                socket_->abort();
                onLost();
                return;
            }
            handle(m);
        }
    }

    void handle(const Message& m) {
        const QByteArray peer = m.field(0).left(kMaxPeerBytes);
        const auto it = calls_.find(peer);
        switch (m.type) {
        // Only the first Welcome after a connect starts the ping timer and the serverConnected
        // event.
        case MsgType::Welcome:
            if (!welcomed_) {
                welcomed_ = true;
                ping_->start(kPingMs);
                emit_([](const VoipEventHandler& h, void* ctx) {
                    if (h.serverConnected) {
                        h.serverConnected(ctx);
                    }
                });
            }
            return;
        case MsgType::Connected:
            // Acts once per call, so a repeated Connected neither restarts capture nor makes a
            // second recorder.
            if (it != calls_.end() && !it->second.connected) {
                it->second.connected = true;
                it->second.since.start();
                startCapture(peer, it->second);
                if (it->second.save) {
                    const int type = it->second.type;
                    // CallVoice records speech only, CallVideo records picture and speech, and the
                    // camera modes record the picture only.
                    it->second.recorder = std::make_unique<Mp4Recorder>(
                        type == CallVoice   ? Mp4Recorder::Tracks::Speech
                        : type == CallVideo ? Mp4Recorder::Tracks::VideoAndSpeech
                                            : Mp4Recorder::Tracks::Video);
                    it->second.recorder->setTarget(recordingPath(peer));
                }
                emit_([&](const VoipEventHandler& h, void* ctx) {
                    if (h.callConnected) {
                        h.callConnected(ctx, peer.constData());
                    }
                });
            }
            return;
        case MsgType::Failed:
        case MsgType::Ended:
            if (it != calls_.end()) {
                finish(it);
                const int reason = static_cast<int>(m.number(1));
                if (m.type == MsgType::Failed) {
                    // A failure reason outside FailOffline..FailTimeout is reported as
                    // FailSystemError. For Ended, any reason other than EndNetworkError is
                    // reported as a peer hangup.
                    emitFailed(peer, reason >= FailOffline && reason <= FailTimeout
                                         ? reason
                                         : FailSystemError);
                } else {
                    emitEnded(peer, reason == EndNetworkError ? EndNetworkError : EndPeerHangup);
                }
            }
            return;
        case MsgType::Incoming:
            incoming(peer, static_cast<int>(m.number(1)));
            return;
        case MsgType::Media: {
            const qint64 port = m.number(1);
            if (it != calls_.end() && it->second.media && port > 0 && port <= 65535) {
                // Media packets go to the address of the server's TCP connection, at the port the
                // server named. Ports outside 1..65535 are ignored.
                it->second.media->setRemote(socket_->peerAddress(), static_cast<quint16>(port));
            }
            return;
        }
        default:
            return;
        }
    }

    void incoming(const QByteArray& peer, int type) {
        // An invalid offer is refused with a Hangup, even when the peer id is empty.
        if (peer.isEmpty() || type < CallVideo || type > CallUpload) {
            send(encode(MsgType::Hangup, {peer}));
            return;
        }
        if (calls_.count(peer) != 0) {
            return; // the server already knows this call; a repeat changes nothing
        }
        // Taken before the new call is inserted, so the new call's empty renderer does not count
        // as using a slot.
        const int slot = freeSlot();
        CallState& call = calls_[peer];
        call.type = type;
        call.incoming = true;
        // These two types are answered at once with a window of their own. Without a free window
        // the call is hung up and erased, and the event still reports slot -1. For other types the
        // slot is only a suggestion, and the host passes its window to Accept.
        const bool automatic = type == CallNoHint || type == CallUpload;
        if (automatic) {
            if (slot < 0) {
                hangup(peer);
            } else {
                call.renderer = renderers_[static_cast<size_t>(slot)];
                send(encode(MsgType::Accept, {peer}));
                openMedia(peer, call);
            }
        }
        emit_([&](const VoipEventHandler& h, void* ctx) {
            if (h.incomingCall) {
                h.incomingCall(ctx, peer.constData(), type, slot);
            }
        });
    }

    // Returns the index of the first window that is not null, not the preview and not in use by
    // any call, or -1. For example, windows [A, B, C] with B as the preview and A in a call give
    // 2.
    int freeSlot() const {
        for (size_t i = 0; i < renderers_.size(); ++i) {
            // The preview's window is taken as well as the calls'.
            bool used = renderers_[i] == nullptr || renderers_[i] == preview_;
            for (const auto& [peer, call] : calls_) {
                used = used || call.renderer == renderers_[i];
            }
            if (!used) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    void showFrame(const QByteArray& peer, CallState& call, const QImage& frame) {
        // A 90 or 270 degree turn swaps the width and the height of the stored frame. The recorder
        // gets the unrotated frame, timed in milliseconds since Connected.
        call.lastFrame = call.rotation_deg == 0
                             ? frame
                             : frame.transformed(QTransform().rotate(call.rotation_deg));
        if (call.renderer != nullptr) {
            call.renderer->present(call.lastFrame);
        }
        if (call.recorder && !call.recorder->addFrame(frame, call.since.elapsed()) &&
            !call.recorder->error().isEmpty()) {
            qWarning("voip: recording of %s: %s", peer.constData(),
                     qPrintable(call.recorder->error()));
            call.recorder.reset();
        }
    }

    // 16 kHz mono speech to the chosen playout device (or the default one).
    // Without a device the speech is dropped; a device that falls behind drops
    // blocks instead of queueing them.
    void play(CallState& call, const QByteArray& pcm) {
        // An odd byte count would leave half a sample, so such blocks are dropped like empty ones.
        if (pcm.isEmpty() || pcm.size() % 2 != 0) {
            return;
        }
        if (!call.speaker) {
            QAudioDevice device = QMediaDevices::defaultAudioOutput();
            for (const QAudioDevice& d : QMediaDevices::audioOutputs()) {
                if (!speakerName.isEmpty() && d.description() == speakerName) {
                    device = d;
                }
            }
            if (device.isNull()) {
                return;
            }
            // The sink is made on the first block of speech. If start() gives no device, speakerIo
            // stays null and every later block is dropped.
            call.speaker = std::make_unique<QAudioSink>(device, speechFormat());
            // A short device buffer: the jitter buffer already absorbs the
            // network, more here would only add delay.
            call.speaker->setBufferSize(media::kSpeechFrameBytes * 8);
            call.speakerIo = call.speaker->start();
        }
        // A block that does not fit whole is dropped entirely rather than written in part.
        if (call.speakerIo != nullptr && call.speaker->bytesFree() >= pcm.size()) {
            call.speakerIo->write(pcm);
        }
    }

    // Gives "<peer>_<yyyyMMddHHmmss>.mp4" in the video directory, or in the temp directory when
    // none is set. For example, peer "1001" gives "1001_<timestamp>.mp4".
    QString recordingPath(const QByteArray& peer) const {
        const QString dir = videoDir_.isEmpty() ? QDir::tempPath() : videoDir_;
        return QDir(dir).filePath(
            QStringLiteral("%1_%2.mp4")
                .arg(QString::fromUtf8(peer),
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"))));
    }

    std::map<QByteArray, CallState>::iterator finish(std::map<QByteArray, CallState>::iterator it) {
        CallState& call = it->second;
        // The microphone stops first, so no speech is read for a link that is about to go.
        if (call.microphone) {
            call.microphone->stop();
            call.microphone.reset();
        }
        // Computed before the media is reset, because updateCamera below must know whether this
        // call was using the camera.
        const bool hadPicture = call.connected && sendsPicture(call.type);
        call.media.reset();
        if (call.speaker) {
            call.speaker->stop();
        }
        if (call.renderer != nullptr) {
            call.renderer->clear();
        }
        if (call.recorder) {
            const QString part = call.recorder->partPath();
            const QString target = call.recorder->target();
            // The recordedFile event reports both the .part path and the final path, and only when
            // close() reports a playable file.
            if (call.recorder->close()) {
                const QByteArray s = part.toUtf8();
                const QByteArray t = target.toUtf8();
                emit_([&](const VoipEventHandler& h, void* ctx) {
                    if (h.recordedFile) {
                        h.recordedFile(ctx, s.constData(), t.constData());
                    }
                });
            }
        }
        // The camera check runs after the erase, so a call that has already ended no longer keeps
        // the camera running. The next iterator is returned for loops that erase as they go.
        auto next = calls_.erase(it);
        if (hadPicture) {
            updateCamera();
        }
        return next;
    }

    // No Hangup messages are sent here and no callEnded events are raised. Only recordedFile can
    // still fire.
    void closeAll() {
        while (!calls_.empty()) {
            finish(calls_.begin());
        }
    }

    void emitFailed(const QByteArray& peer, int reason) {
        emit_([&](const VoipEventHandler& h, void* ctx) {
            if (h.callFailed) {
                h.callFailed(ctx, peer.constData(), reason);
            }
        });
    }

    void emitEnded(const QByteArray& peer, int reason) {
        emit_([&](const VoipEventHandler& h, void* ctx) {
            if (h.callEnded) {
                h.callEnded(ctx, peer.constData(), reason);
            }
        });
    }

    QString server_;
    quint16 port_ = 0;
    QByteArray userId_;
    QByteArray name_;
    QByteArray pocServer_;
    Emit emit_;
    QTcpSocket* socket_ = nullptr;
    QTimer* reconnect_ = nullptr;
    QTimer* ping_ = nullptr;
    MessageReader reader_;
    // Set by the first Welcome after a connect and cleared by onLost. placeCall refuses calls
    // while it is false.
    bool welcomed_ = false;
    QString videoDir_;
    std::vector<RendererHandle> renderers_;
    // Keyed by the cut peer id. Each entry lives from the call offer until finish.
    std::map<QByteArray, CallState> calls_;
    RendererHandle preview_ = nullptr;
    CameraFeed* camera_ = nullptr;
};

// Kept on the calling side. Mute state and device settings can therefore be set without going to
// the worker thread, and the settings are carried into the next session that Init makes.
struct VOIP::Impl {
    QMutex mutex; // guards handler, context, muted, videoDir, session pointer
    VoipEventHandler handler;
    void* context = nullptr;
    // Read by the session through isMuted. An entry can exist for a peer with no call, and Hangup
    // or Leave removes it.
    std::map<QByteArray, bool> muted;
    QString videoDir;
    QString camera, speaker, microphone;
    RendererHandle preview = nullptr;
    // Shared, so that a call racing Release() still holds a live (stopped)
    // worker, which drops its work.
    std::shared_ptr<WorkerThread> thread;
    VoipSession* session = nullptr; // lives on thread, which deletes it

    // The handler and context are copied under the lock and called after the lock is released. A
    // handler can therefore call back into VOIP, for example Mute, without blocking on this mutex.
    void emitEvent(const std::function<void(const VoipEventHandler&, void*)>& call) {
        VoipEventHandler h;
        void* ctx = nullptr;
        {
            QMutexLocker lock(&mutex);
            h = handler;
            ctx = context;
        }
        call(h, ctx);
    }

    // Runs fn on the library's thread; blocking when the caller needs the
    // effect to be complete on return (never from the library's own thread,
    // where it simply runs).
    void post(std::function<void(VoipSession&)> fn, bool wait = false) {
        std::shared_ptr<WorkerThread> t;
        VoipSession* s = nullptr;
        {
            QMutexLocker lock(&mutex);
            t = thread;
            s = session;
        }
        if (t == nullptr) {
            return;
        }
        auto work = [s, fn = std::move(fn)] { fn(*s); };
        if (wait) {
            t->call(work);
        } else {
            t->post(work);
        }
    }
};

VOIP::VOIP() : d(std::make_unique<Impl>()) {}

// Reached when the process-wide instance is destroyed. A library that is still running is stopped
// then.
VOIP::~VOIP() {
    Release();
}

// Created on first use. C++ makes this initialisation safe across threads.
VOIP* VOIP::GetInstance() {
    static VOIP instance;
    return &instance;
}

void VOIP::Init(const char* videoServer, const char* pocServer, uint16_t port, const char* userId,
                const char* userName) {
    // A second Init replaces the running session. A null server or user id leaves the library
    // uninitialised, with Call answering FailOffline.
    Release();
    if (videoServer == nullptr || userId == nullptr) {
        return;
    }
    auto thread = std::make_shared<WorkerThread>(QStringLiteral("voip"));
    Impl* impl = d.get();
    // User id cut to 64 bytes, display name to 200 and the other server name to 64. Missing
    // optional names become empty.
    auto* session = new VoipSession(QString::fromUtf8(videoServer), port,
                                    QByteArray(userId).left(kMaxPeerBytes),
                                    QByteArray(userName != nullptr ? userName : "").left(200),
                                    QByteArray(pocServer != nullptr ? pocServer : "").left(64),
                                    [impl](const auto& call) { impl->emitEvent(call); });
    session->isMuted = [impl](const QByteArray& peer) {
        QMutexLocker lock(&impl->mutex);
        const auto it = impl->muted.find(peer);
        return it != impl->muted.end() && it->second;
    };
    thread->adopt(session);
    // Running before it is published: a call from another thread must find a
    // started worker, never one that would run the work on the caller.
    thread->start();
    QString dir;
    QString speaker;
    QString camera;
    QString microphone;
    {
        QMutexLocker lock(&d->mutex);
        d->thread = thread;
        d->session = session;
        dir = d->videoDir;
        speaker = d->speaker;
        camera = d->camera;
        microphone = d->microphone;
    }
    // Settings made before Init are copied under the same lock that publishes the session. start()
    // runs inside this work, so the socket and timers are created on the worker thread.
    d->post([dir, speaker, camera, microphone](VoipSession& s) {
        s.setVideoDirectory(dir);
        s.speakerName = speaker;
        s.cameraName = camera;
        s.microphoneName = microphone;
        s.start();
    });
}

void VOIP::Release() {
    std::shared_ptr<WorkerThread> thread;
    VoipSession* session = nullptr;
    {
        QMutexLocker lock(&d->mutex);
        thread = std::move(d->thread);
        session = d->session;
        // Clearing the session under the lock makes Call report FailOffline and makes post drop
        // its work from this point on.
        d->session = nullptr; // calls from now on are answered as offline
    }
    if (thread == nullptr) {
        return;
    }
    // session->stop() is handed to the worker's stop, so the hangups and teardown run on the
    // thread that owns the session.
    thread->stop([session] { session->stop(); });
    QMutexLocker lock(&d->mutex);
    d->muted.clear();
}

// Takes effect from the next event, since emitEvent copies both values each time.
void VOIP::SetOnEventHandler(const VoipEventHandler& handler, void* context) {
    QMutexLocker lock(&d->mutex);
    d->handler = handler;
    d->context = context;
}

// The setting is stored for a later Init and passed to the running session, if there is one. A
// null folder is the same as an empty one, meaning the temp directory.
void VOIP::SetVideoDirectory(const char* folder) {
    const QString dir = QString::fromUtf8(folder != nullptr ? folder : "");
    {
        QMutexLocker lock(&d->mutex);
        d->videoDir = dir;
    }
    d->post([dir](VoipSession& s) { s.setVideoDirectory(dir); });
}

// A null or empty name means the system default camera.
void VOIP::SetCameraId(const char* name) {
    const QString camera = QString::fromUtf8(name != nullptr ? name : "");
    {
        QMutexLocker lock(&d->mutex);
        d->camera = camera;
    }
    d->post([camera](VoipSession& s) { s.cameraName = camera; });
}

void VOIP::SetSpeakerId(const char* name) {
    const QString speaker = QString::fromUtf8(name != nullptr ? name : "");
    {
        QMutexLocker lock(&d->mutex);
        d->speaker = speaker;
    }
    d->post([speaker](VoipSession& s) { s.speakerName = speaker; });
}

void VOIP::SetMicrophoneId(const char* name) {
    const QString microphone = QString::fromUtf8(name != nullptr ? name : "");
    {
        QMutexLocker lock(&d->mutex);
        d->microphone = microphone;
    }
    d->post([microphone](VoipSession& s) { s.microphoneName = microphone; });
}

// Fills names with the camera names and returns the number of slots used, with the same rules as
// the audio lists below.
int VOIP::VideoDeviceList(char** names, int count, int size) {
    return fillNames(cameraNames(), names, count, size);
}

int VOIP::RecordAudioDeviceList(char** names, int count, int size) {
    QStringList list;
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        list << device.description();
    }
    return fillNames(list, names, count, size);
}

int VOIP::PlayoutAudioDeviceList(char** names, int count, int size) {
    QStringList list;
    for (const QAudioDevice& device : QMediaDevices::audioOutputs()) {
        list << device.description();
    }
    return fillNames(list, names, count, size);
}

// Answers FailOffline on the calling thread when there is no session. With a session, placeCall on
// the worker makes its own checks, including the connection to the server.
void VOIP::Call(const char* peer, int callType, RendererHandle renderer, bool saveVideo) {
    const QByteArray p = peerText(peer);
    VoipSession* session = nullptr;
    {
        QMutexLocker lock(&d->mutex);
        session = d->session;
    }
    if (session == nullptr) {
        // Not initialised: the same answer as a lost video server.
        d->emitEvent([&](const VoipEventHandler& h, void* ctx) {
            if (h.callFailed) {
                h.callFailed(ctx, p.constData(), FailOffline);
            }
        });
        return;
    }
    d->post([p, callType, renderer, saveVideo](VoipSession& s) {
        s.placeCall(p, callType, renderer, saveVideo);
    });
}

// Without a session this is dropped, and no event is sent.
void VOIP::Accept(const char* peer, RendererHandle renderer, bool saveVideo) {
    const QByteArray p = peerText(peer);
    d->post([p, renderer, saveVideo](VoipSession& s) { s.accept(p, renderer, saveVideo); });
}

void VOIP::Hangup(const char* peer) {
    const QByteArray p = peerText(peer);
    {
        QMutexLocker lock(&d->mutex);
        d->muted.erase(p);
    }
    // Blocking, so when Hangup returns the call has been torn down and any recording is closed.
    d->post([p](VoipSession& s) { s.hangup(p); }, true);
}

void VOIP::Leave() {
    {
        QMutexLocker lock(&d->mutex);
        d->muted.clear();
    }
    d->post([](VoipSession& s) { s.leave(); }, true);
}

// The array is copied before returning. The call blocks, so once it returns no call draws into a
// window that was removed from the list.
void VOIP::SetRendererWindowList(const RendererHandle* renderers, int count) {
    std::vector<RendererHandle> list;
    if (renderers != nullptr && count > 0) {
        list.assign(renderers, renderers + count);
    }
    d->post([list](VoipSession& s) { s.setRenderers(list); }, true);
}

void VOIP::RequestLayout() {
    d->post([](VoipSession& s) { s.relayout(); });
}

// Only stored. It takes effect at the next StartPreview.
void VOIP::SetPreviewWindow(RendererHandle renderer) {
    QMutexLocker lock(&d->mutex);
    d->preview = renderer;
}

void VOIP::StartPreview() {
    RendererHandle preview = nullptr;
    {
        QMutexLocker lock(&d->mutex);
        preview = d->preview;
    }
    d->post([preview](VoipSession& s) { s.startPreview(preview); });
}

void VOIP::StopPreview() {
    // Blocking: after this the preview window is no longer drawn into.
    d->post([](VoipSession& s) { s.stopPreview(); }, true);
}

// Always returns true. The flag is stored per peer even when there is no call, and it is read for
// every block of microphone and incoming speech.
bool VOIP::Mute(const char* peer, bool on) {
    QMutexLocker lock(&d->mutex);
    d->muted[peerText(peer)] = on;
    return true;
}

bool VOIP::IsMute(const char* peer) {
    QMutexLocker lock(&d->mutex);
    const auto it = d->muted.find(peerText(peer));
    return it != d->muted.end() && it->second;
}

void VOIP::SwitchCamera(const char* peer) {
    const QByteArray p = peerText(peer);
    d->post([p](VoipSession& s) { s.switchCamera(p); });
}

void VOIP::SetRotation(const char* peer) {
    const QByteArray p = peerText(peer);
    d->post([p](VoipSession& s) { s.rotate(p); });
}

void VOIP::SetFullScreen(const char* peer, bool on) {
    const QByteArray p = peerText(peer);
    d->post([p, on](VoipSession& s) { s.fullScreen(p, on); });
}

void VOIP::Snapshot(const char* peer) {
    const QByteArray p = peerText(peer);
    // The directory is read on the worker thread, so it reflects every SetVideoDirectory posted
    // before this call.
    d->post([p](VoipSession& s) { s.snapshot(p, s.videoDirectory()); });
}

} // namespace vantrel::voip
