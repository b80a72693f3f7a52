#include "VOIP.h"

#include "Mp4Recorder.h"
#include "video/wire/VoipWire.h"
#include "worker/WorkerThread.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCamera>
#include <QCameraDevice>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMutex>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QTransform>
#include <QVideoFrame>
#include <QVideoSink>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace vantrel::voip {

VideoRenderer::~VideoRenderer() = default;

namespace {

constexpr int kReconnectMs = 3000;
constexpr int kPingMs = 10000;
constexpr qsizetype kMaxPeerBytes = 64;

// Copies UTF-8 text into a C buffer, cut at a character boundary.
void copyName(const QString& name, char* out, int size) {
    QByteArray utf8 = name.toUtf8();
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

QByteArray peerText(const char* peer) {
    return peer == nullptr ? QByteArray() : QByteArray(peer).left(kMaxPeerBytes);
}

} // namespace

// Everything that touches the network, the calls and the renderers; lives on
// the library's thread.
class VoipSession : public QObject {
public:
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
    };

    using Emit = std::function<void(const std::function<void(const VoipEventHandler&, void*)>&)>;

    VoipSession(QString server, quint16 port, QByteArray userId, QByteArray name,
                QByteArray pocServer, Emit emitEvent)
        : server_(std::move(server)), port_(port), userId_(std::move(userId)),
          name_(std::move(name)), pocServer_(std::move(pocServer)), emit_(std::move(emitEvent)) {}

    void start() {
        socket_ = new QTcpSocket(this);
        reconnect_ = new QTimer(this);
        reconnect_->setSingleShot(true);
        ping_ = new QTimer(this);
        connect(reconnect_, &QTimer::timeout, this, [this] { dial(); });
        connect(ping_, &QTimer::timeout, this, [this] { send(encode(MsgType::Ping, {})); });
        connect(socket_, &QTcpSocket::connected, this, [this] {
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
    }

    void accept(const QByteArray& peer, RendererHandle renderer, bool save) {
        const auto it = calls_.find(peer);
        if (it == calls_.end() || !it->second.incoming || it->second.connected) {
            return;
        }
        it->second.renderer = renderer;
        it->second.save = save;
        send(encode(MsgType::Accept, {peer}));
    }

    void hangup(const QByteArray& peer) {
        const auto it = calls_.find(peer);
        if (it == calls_.end()) {
            return;
        }
        send(encode(MsgType::Hangup, {peer}));
        finish(it);
    }

    void leave() {
        while (!calls_.empty()) {
            hangup(calls_.begin()->first);
        }
    }

    void setRenderers(std::vector<RendererHandle> list) {
        renderers_ = std::move(list);
        // A call whose window is no longer shown stops drawing but goes on.
        for (auto& [peer, call] : calls_) {
            if (call.renderer != nullptr && std::find(renderers_.begin(), renderers_.end(),
                                                      call.renderer) == renderers_.end()) {
                call.renderer = nullptr;
            }
        }
    }

    void relayout() {
        for (auto& [peer, call] : calls_) {
            if (call.renderer != nullptr && !call.lastFrame.isNull()) {
                call.renderer->present(call.lastFrame);
            }
        }
    }

    void switchCamera(const QByteArray& peer) {
        if (calls_.count(peer) != 0) {
            send(encode(MsgType::Camera, {peer}));
        }
    }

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
        const QString dir = videoDir.isEmpty()
                                ? QDir::temp().filePath(QStringLiteral("Snapshot"))
                                : QDir(videoDir).absoluteFilePath(QStringLiteral("../Snapshot"));
        QDir().mkpath(dir);
        // Two snapshots in the same second must not overwrite each other.
        const QString stem =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
        QString path = QDir(dir).filePath(stem + QStringLiteral(".png"));
        for (int n = 2; QFileInfo::exists(path) && n < 1000; ++n) {
            path = QDir(dir).filePath(QStringLiteral("%1_%2.png").arg(stem).arg(n));
        }
        if (!it->second.lastFrame.save(path, "PNG")) {
            qWarning("voip: snapshot not written to %s", qPrintable(path));
            return;
        }
        const QByteArray cleanPath = QDir::cleanPath(path).toUtf8();
        emit_([&](const VoipEventHandler& h, void* ctx) {
            if (h.snapshotTaken) {
                h.snapshotTaken(ctx, peer.constData(), cleanPath.constData());
            }
        });
    }

    void setVideoDirectory(const QString& dir) { videoDir_ = dir; }
    QString videoDirectory() const { return videoDir_; }

    std::function<bool(const QByteArray&)> isMuted;
    QString speakerName;

    // The local camera into the preview window, where Qt Multimedia has one.
    void startPreview(RendererHandle window, const QString& cameraName) {
        stopPreview();
        const auto cameras = QMediaDevices::videoInputs();
        if (window == nullptr || cameras.isEmpty()) {
            return;
        }
        QCameraDevice device = QMediaDevices::defaultVideoInput();
        for (const QCameraDevice& c : cameras) {
            if (c.description() == cameraName) {
                device = c;
            }
        }
        preview_ = window;
        camera_ = new QCamera(device, this);
        capture_ = new QMediaCaptureSession(this);
        sink_ = new QVideoSink(this);
        capture_->setCamera(camera_);
        capture_->setVideoSink(sink_);
        previewClock_.start();
        connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            // A preview needs no more than about 15 pictures a second.
            if (preview_ != nullptr && previewClock_.elapsed() >= 66) {
                previewClock_.restart();
                preview_->present(frame.toImage());
            }
        });
        camera_->start();
    }

    void stopPreview() {
        if (camera_ != nullptr) {
            camera_->stop();
        }
        delete sink_;
        delete capture_;
        delete camera_;
        sink_ = nullptr;
        capture_ = nullptr;
        camera_ = nullptr;
        if (preview_ != nullptr) {
            preview_->clear();
            preview_ = nullptr;
        }
    }

private:
    using MsgType = voip::MsgType;

    void dial() {
        socket_->abort();
        socket_->connectToHost(server_, port_);
    }

    void send(const QByteArray& bytes) {
        if (socket_ != nullptr && socket_->state() == QAbstractSocket::ConnectedState) {
            socket_->write(bytes);
        }
    }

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
        reader_ = MessageReader();
        if (!reconnect_->isActive()) {
            reconnect_->start(kReconnectMs);
        }
    }

    void onReadable() {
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
            if (it != calls_.end() && !it->second.connected) {
                it->second.connected = true;
                it->second.since.start();
                if (it->second.save) {
                    const int type = it->second.type;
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
        case MsgType::Video:
            if (it != calls_.end() && it->second.connected) {
                if (auto frame = videoFrame(m)) {
                    showFrame(peer, it->second, *frame);
                }
            }
            return;
        case MsgType::Audio:
            if (it != calls_.end() && it->second.connected) {
                const QByteArray pcm = m.field(1);
                // The recording keeps the call as it was, muted or not.
                if (it->second.recorder && !it->second.recorder->addSpeech(pcm) &&
                    !it->second.recorder->error().isEmpty()) {
                    qWarning("voip: recording of %s: %s", peer.constData(),
                             qPrintable(it->second.recorder->error()));
                    it->second.recorder.reset();
                }
                if (!(isMuted && isMuted(peer))) {
                    play(it->second, pcm);
                }
            }
            return;
        default:
            return;
        }
    }

    void incoming(const QByteArray& peer, int type) {
        if (peer.isEmpty() || type < CallVideo || type > CallUpload) {
            send(encode(MsgType::Hangup, {peer}));
            return;
        }
        if (calls_.count(peer) != 0) {
            return; // the server already knows this call; a repeat changes nothing
        }
        const int slot = freeSlot();
        CallState& call = calls_[peer];
        call.type = type;
        call.incoming = true;
        const bool automatic = type == CallNoHint || type == CallUpload;
        if (automatic) {
            if (slot < 0) {
                hangup(peer);
            } else {
                call.renderer = renderers_[static_cast<size_t>(slot)];
                send(encode(MsgType::Accept, {peer}));
            }
        }
        emit_([&](const VoipEventHandler& h, void* ctx) {
            if (h.incomingCall) {
                h.incomingCall(ctx, peer.constData(), type, slot);
            }
        });
    }

    int freeSlot() const {
        for (size_t i = 0; i < renderers_.size(); ++i) {
            bool used = renderers_[i] == nullptr;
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

    // 8 kHz mono speech to the chosen playout device (or the default one).
    // Without a device the speech is dropped; a device that falls behind drops
    // blocks instead of queueing them.
    void play(CallState& call, const QByteArray& pcm) {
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
            QAudioFormat format;
            format.setSampleRate(8000);
            format.setChannelCount(1);
            format.setSampleFormat(QAudioFormat::Int16);
            call.speaker = std::make_unique<QAudioSink>(device, format);
            call.speakerIo = call.speaker->start();
        }
        if (call.speakerIo != nullptr && call.speaker->bytesFree() >= pcm.size()) {
            call.speakerIo->write(pcm);
        }
    }

    QString recordingPath(const QByteArray& peer) const {
        const QString dir = videoDir_.isEmpty() ? QDir::tempPath() : videoDir_;
        return QDir(dir).filePath(
            QStringLiteral("%1_%2.mp4")
                .arg(QString::fromUtf8(peer),
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"))));
    }

    std::map<QByteArray, CallState>::iterator finish(std::map<QByteArray, CallState>::iterator it) {
        CallState& call = it->second;
        if (call.speaker) {
            call.speaker->stop();
        }
        if (call.renderer != nullptr) {
            call.renderer->clear();
        }
        if (call.recorder) {
            const QString part = call.recorder->partPath();
            const QString target = call.recorder->target();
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
        return calls_.erase(it);
    }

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
    bool welcomed_ = false;
    QString videoDir_;
    std::vector<RendererHandle> renderers_;
    std::map<QByteArray, CallState> calls_;
    RendererHandle preview_ = nullptr;
    QCamera* camera_ = nullptr;
    QMediaCaptureSession* capture_ = nullptr;
    QVideoSink* sink_ = nullptr;
    QElapsedTimer previewClock_;
};

struct VOIP::Impl {
    QMutex mutex; // guards handler, context, muted, videoDir, session pointer
    VoipEventHandler handler;
    void* context = nullptr;
    std::map<QByteArray, bool> muted;
    QString videoDir;
    QString camera, speaker, microphone;
    RendererHandle preview = nullptr;
    // Shared, so that a call racing Release() still holds a live (stopped)
    // worker, which drops its work.
    std::shared_ptr<WorkerThread> thread;
    VoipSession* session = nullptr; // lives on thread, which deletes it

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

VOIP::~VOIP() {
    Release();
}

VOIP* VOIP::GetInstance() {
    static VOIP instance;
    return &instance;
}

void VOIP::Init(const char* videoServer, const char* pocServer, uint16_t port, const char* userId,
                const char* userName) {
    Release();
    if (videoServer == nullptr || userId == nullptr) {
        return;
    }
    auto thread = std::make_shared<WorkerThread>(QStringLiteral("voip"));
    Impl* impl = d.get();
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
    {
        QMutexLocker lock(&d->mutex);
        d->thread = thread;
        d->session = session;
        dir = d->videoDir;
        speaker = d->speaker;
    }
    d->post([dir, speaker](VoipSession& s) {
        s.setVideoDirectory(dir);
        s.speakerName = speaker;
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
        d->session = nullptr; // calls from now on are answered as offline
    }
    if (thread == nullptr) {
        return;
    }
    thread->stop([session] { session->stop(); });
    QMutexLocker lock(&d->mutex);
    d->muted.clear();
}

void VOIP::SetOnEventHandler(const VoipEventHandler& handler, void* context) {
    QMutexLocker lock(&d->mutex);
    d->handler = handler;
    d->context = context;
}

void VOIP::SetVideoDirectory(const char* folder) {
    const QString dir = QString::fromUtf8(folder != nullptr ? folder : "");
    {
        QMutexLocker lock(&d->mutex);
        d->videoDir = dir;
    }
    d->post([dir](VoipSession& s) { s.setVideoDirectory(dir); });
}

void VOIP::SetCameraId(const char* name) {
    QMutexLocker lock(&d->mutex);
    d->camera = QString::fromUtf8(name != nullptr ? name : "");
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
    QMutexLocker lock(&d->mutex);
    d->microphone = QString::fromUtf8(name != nullptr ? name : "");
}

int VOIP::VideoDeviceList(char** names, int count, int size) {
    QStringList list;
    for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
        list << device.description();
    }
    return fillNames(list, names, count, size);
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
    d->post([p](VoipSession& s) { s.hangup(p); }, true);
}

void VOIP::Leave() {
    {
        QMutexLocker lock(&d->mutex);
        d->muted.clear();
    }
    d->post([](VoipSession& s) { s.leave(); }, true);
}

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

void VOIP::SetPreviewWindow(RendererHandle renderer) {
    QMutexLocker lock(&d->mutex);
    d->preview = renderer;
}

void VOIP::StartPreview() {
    RendererHandle preview = nullptr;
    QString camera;
    {
        QMutexLocker lock(&d->mutex);
        preview = d->preview;
        camera = d->camera;
    }
    d->post([preview, camera](VoipSession& s) { s.startPreview(preview, camera); });
}

void VOIP::StopPreview() {
    // Blocking: after this the preview window is no longer drawn into.
    d->post([](VoipSession& s) { s.stopPreview(); }, true);
}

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
    d->post([p](VoipSession& s) { s.snapshot(p, s.videoDirectory()); });
}

} // namespace vantrel::voip
