/*
 * Runs video calls across a fixed set of player slots. VoipLibraryApi forwards to the library
 * singleton. handler() builds the callback table, whose entries queue each event onto the
 * controller's thread, where the on... methods update slots_ and emit slotChanged. Operator
 * actions claim a slot before the matching library call, or free it after. tick(), driven from
 * outside, frees failed slots once their time is up and re-announces talking ones.
 */
#include "VideoController.h"

#include "app/DiagnosticLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>

namespace vantrel::video {

void VoipLibraryApi::call(const QString& peer, int callType, voip::RendererHandle window,
                          bool save) {
    // The UTF-8 buffer is a temporary that lives until the call returns.
    voip::VOIP::GetInstance()->Call(peer.toUtf8().constData(), callType, window, save);
}

void VoipLibraryApi::accept(const QString& peer, voip::RendererHandle window, bool save) {
    voip::VOIP::GetInstance()->Accept(peer.toUtf8().constData(), window, save);
}

void VoipLibraryApi::hangup(const QString& peer) {
    voip::VOIP::GetInstance()->Hangup(peer.toUtf8().constData());
}

void VoipLibraryApi::mute(const QString& peer, bool on) {
    voip::VOIP::GetInstance()->Mute(peer.toUtf8().constData(), on);
}

void VoipLibraryApi::setRendererWindowList(const std::vector<voip::RendererHandle>& windows) {
    voip::VOIP::GetInstance()->SetRendererWindowList(windows.data(),
                                                     static_cast<int>(windows.size()));
}

namespace {

// The library's device lists, asked for one name only.
bool anyDevice(int (voip::VOIP::*list)(char**, int, int)) {
    // Asks for at most one name, in a 256-byte buffer; only the returned count matters, and any
    // positive count means a device exists.
    char name[256];
    char* names[] = {name};
    return (voip::VOIP::GetInstance()->*list)(names, 1, sizeof name) > 0;
}

} // namespace

bool VoipLibraryApi::hasCamera() {
    return anyDevice(&voip::VOIP::VideoDeviceList);
}

bool VoipLibraryApi::hasMicrophone() {
    return anyDevice(&voip::VOIP::RecordAudioDeviceList);
}

VideoController::VideoController(VideoCallApi& api,
                                 std::array<voip::RendererHandle, kSlotCount> windows, Clock clock,
                                 QObject* parent)
    : QObject(parent), api_(api), windows_(windows), clock_(std::move(clock)) {}

namespace {

// Hands one callback to the controller's thread; nothing else happens on the
// library's thread.
template <typename F>
void post(void* context, F&& f) {
    // The guarded pointer makes the queued call a no-op when the controller is deleted before the
    // call runs.
    QPointer<VideoController> controller(static_cast<VideoController*>(context));
    QMetaObject::invokeMethod(
        controller.data(),
        [controller, f = std::forward<F>(f)] {
            if (controller) {
                f(*controller);
            }
        },
        Qt::QueuedConnection);
}

} // namespace

voip::VoipEventHandler VideoController::handler() {
    voip::VoipEventHandler h;
    h.serverConnected = [](void* c) {
        post(c, [](VideoController& v) { v.onServerConnected(true); });
    };
    h.serverDisconnected = [](void* c) {
        post(c, [](VideoController& v) { v.onServerConnected(false); });
    };
    // Library strings are copied into QString here, on the library's thread, so the queued work
    // holds no char pointer.
    h.callConnected = [](void* c, const char* peer) {
        post(c, [p = QString::fromUtf8(peer)](VideoController& v) { v.onCallConnected(p); });
    };
    h.callFailed = [](void* c, const char* peer, int reason) {
        post(c, [p = QString::fromUtf8(peer), reason](VideoController& v) {
            v.onCallFailed(p, reason);
        });
    };
    h.callEnded = [](void* c, const char* peer, int reason) {
        post(c, [p = QString::fromUtf8(peer), reason](VideoController& v) {
            v.onCallEnded(p, reason);
        });
    };
    h.snapshotTaken = [](void* c, const char* peer, const char* path) {
        post(c, [p = QString::fromUtf8(peer), f = QString::fromUtf8(path)](VideoController& v) {
            v.onSnapshotTaken(p, f);
        });
    };
    h.incomingCall = [](void* c, const char* peer, int type, int slot) {
        post(c, [p = QString::fromUtf8(peer), type, slot](VideoController& v) {
            v.onIncomingCall(p, type, slot);
        });
    };
    return h;
}

void VideoController::writeLog(const QString& event) {
    if (log_ != nullptr) {
        log_->write(event);
    }
}

QString VideoController::nameOf(const QString& peer) const {
    const QString name = nameOf_ ? nameOf_(peer) : QString();
    return name.isEmpty() ? peer : name;
}

// Refusals come in order: no server, peer already in a slot, no free slot; each emits a message.
// The slot is occupied as Calling before api_.call, so the later callbacks find the peer through
// slots_.find.
VideoController::Placed VideoController::placeCall(const QString& peer, const QString& name,
                                                   int callType, int* slotOut) {
    if (!serverConnected_) {
        emit message(text(MessageId::VideoServerDisconnected, language_));
        return Placed::Disconnected;
    }
    const int existing = slots_.find(peer);
    if (existing >= 0) {
        const VideoSlot& s = slots_.at(existing);
        // Slots are shown counted from 1, so slot 0 reads as 1 in the VideoSlotTitle format.
        emit message(
            s.name + QLatin1Char(' ') + callTypeTitle(s.callType, language_) + QLatin1Char(' ') +
            QString::asprintf(text(MessageId::VideoSlotTitle, language_).toUtf8().constData(),
                              existing + 1));
        return Placed::AlreadyInSlot;
    }
    const int slot = slots_.firstFree();
    if (slot < 0) {
        emit message(text(MessageId::NoPlayerWindow, language_));
        return Placed::NoFreeSlot;
    }
    slots_.occupy(slot, peer, name, callType, SlotState::Calling);
    api_.call(peer, callType, windows_[static_cast<size_t>(slot)], saveVideo_);
    if (slotOut != nullptr) {
        *slotOut = slot;
    }
    emit slotChanged(slot);
    emit outgoingPrompt(peer, name, callType);
    return Placed::Ok;
}

void VideoController::setLayout(int layout) {
    slots_.setLayout(layout);
    // Only the first visibleCount windows go to the library; a visible count of 4 passes windows 0
    // to 3.
    api_.setRendererWindowList(std::vector<voip::RendererHandle>(
        windows_.begin(), windows_.begin() + slots_.visibleCount()));
}

void VideoController::hangupSlot(int slot) {
    if (!VideoSlots::valid(slot) || slots_.at(slot).state == SlotState::Free) {
        return;
    }
    const QString peer = slots_.at(slot).peer;
    if (!peer.isEmpty()) {
        api_.hangup(peer);
        writeLog(QStringLiteral(",Hangup:") + peer);
    }
    slots_.free(slot);
    emit slotChanged(slot);
}

// A peer held in no slot is still hung up in the library and logged.
void VideoController::hangupCall(const QString& peer) {
    const int slot = slots_.find(peer);
    if (slot >= 0) {
        hangupSlot(slot);
    } else {
        api_.hangup(peer);
        writeLog(QStringLiteral(",Hangup:") + peer);
    }
}

void VideoController::toggleMute(int slot) {
    // Only a talking slot can toggle; the slot keeps the flag, and the library is sent the new
    // state.
    if (VideoSlots::valid(slot) && slots_.at(slot).state == SlotState::Talking) {
        VideoSlot& s = slots_.at(slot);
        s.muted = !s.muted;
        api_.mute(s.peer, s.muted);
        emit slotChanged(slot);
    }
}

int VideoController::reservePreview() {
    const int slot = slots_.firstFree();
    if (slot < 0) {
        emit message(text(MessageId::NoPlayerWindow, language_));
        return -1;
    }
    // No terminal: hanging the slot up frees it without a call to the library.
    slots_.occupy(slot, QString(), QString(), voip::CallNone, SlotState::Ringing);
    emit slotChanged(slot);
    return slot;
}

bool VideoController::isPreview(int slot) const {
    // A ringing slot with an empty peer marks a preview; an incoming ringing slot carries its
    // peer.
    return VideoSlots::valid(slot) && slots_.at(slot).state == SlotState::Ringing &&
           slots_.at(slot).peer.isEmpty();
}

void VideoController::releasePreview(int slot) {
    if (isPreview(slot)) {
        slots_.free(slot);
        emit slotChanged(slot);
    }
}

int VideoController::acceptIncoming(const QString& peer, int callType) {
    const int slot = slots_.firstFree();
    if (slot < 0) {
        emit message(text(MessageId::NoPlayerWindow, language_));
        return -1;
    }
    slots_.occupy(slot, peer, nameOf(peer), callType, SlotState::Ringing);
    // Occupying the slot first reserves it, so a second acceptance gets another window.
    api_.accept(peer, windows_[static_cast<size_t>(slot)], saveVideo_);
    emit slotChanged(slot);
    return slot;
}

void VideoController::refuseIncoming(const QString& peer) {
    api_.hangup(peer);
    writeLog(QStringLiteral(",Hangup:") + peer);
}

void VideoController::tick() {
    const qint64 now = clock_();
    for (int i = 0; i < kSlotCount; ++i) {
        const VideoSlot& s = slots_.at(i);
        // A failed slot keeps its failure text until clock_() reaches clearAt_ms, and only then is
        // freed.
        if (s.state == SlotState::Failed && now >= s.clearAt_ms) {
            slots_.free(i);
            emit slotChanged(i);
        } else if (s.state == SlotState::Talking) {
            emit slotChanged(i); // the duration moves on
        }
    }
}

void VideoController::onServerConnected(bool connected) {
    serverConnected_ = connected;
}

void VideoController::onCallConnected(const QString& peer) {
    // promptDone is emitted before the slot lookup, so the prompt closes even for a peer without a
    // slot; the failure and end handlers do the same.
    emit promptDone(peer);
    const int slot = slots_.find(peer);
    if (slot < 0) {
        return;
    }
    slots_.talking(slot, clock_());
    VideoSlot& s = slots_.at(slot);
    // The types this end sends from: a video call its camera and microphone,
    // a voice call its microphone.
    s.noCamera = s.callType == voip::CallVideo && !api_.hasCamera();
    s.noMicrophone =
        (s.callType == voip::CallVideo || s.callType == voip::CallVoice) && !api_.hasMicrophone();
    writeLog(QStringLiteral(",CallSuccess:") + peer);
    emit slotChanged(slot);
}

QString VideoController::failureText(int reason) const {
    static constexpr MessageId kReasons[] = {
        MessageId::VideoFailOffline,     MessageId::VideoFailRepeated,
        MessageId::VideoFailRefused,     MessageId::VideoFailBusy,
        MessageId::VideoFailPeerOffline, MessageId::VideoFailSystemError,
        MessageId::VideoFailTimeout};
    // Library reasons 1 to 7 index the table from 1, so 3 gives VideoFailRefused; 0, negatives and
    // values above 7 give VideoFailSystemError.
    const MessageId id =
        reason >= 1 && reason <= 7 ? kReasons[reason - 1] : MessageId::VideoFailSystemError;
    return text(MessageId::VideoCallFailed, language_) + text(id, language_);
}

void VideoController::onCallFailed(const QString& peer, int reason) {
    writeLog(QStringLiteral(",CallFailure:") + peer);
    emit promptDone(peer);
    const int slot = slots_.find(peer);
    if (slot < 0) {
        return;
    }
    // fail is given the current time; tick frees the slot once its clearAt_ms is reached.
    slots_.fail(slot, failureText(reason), clock_());
    emit slotChanged(slot);
}

void VideoController::onCallEnded(const QString& peer, int reason) {
    writeLog(QStringLiteral(",CallDisconnected:") + peer);
    emit promptDone(peer);
    const int slot = slots_.find(peer);
    if (slot < 0) {
        return;
    }
    const MessageId why = reason == voip::EndNetworkError ? MessageId::VideoEndNetworkError
                                                          : MessageId::VideoEndPeerHangup;
    // An ended call gives its slot back at once; only a failure holds it.
    slots_.free(slot);
    // The status is written after free, so it is the slot's text from then on.
    slots_.at(slot).status = text(MessageId::VideoCallEnded, language_) + text(why, language_);
    emit slotChanged(slot);
}

// Returns the path of the picture to show, or empty. Without a video folder, the library's file is
// returned as it is. Otherwise the file is saved as BMP under videoPath_/Snapshot, keeping its
// base name and adding _2, _3 … while that name is taken. The library's file is deleted only after
// a successful save.
QString VideoController::onSnapshotTaken(const QString& peer, const QString& path) {
    Q_UNUSED(peer);
    const QFileInfo source(path);
    if (videoPath_.isEmpty() || !source.isFile()) {
        return source.isFile() ? path : QString();
    }
    const QDir target(QDir(videoPath_).filePath(QStringLiteral("Snapshot")));
    QDir().mkpath(target.path());
    // The library names the picture by the time it was taken; keep that name.
    QString stem = source.completeBaseName();
    if (stem.isEmpty()) {
        stem = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    }
    QString out = target.filePath(stem + QStringLiteral(".bmp"));
    // A source already at the target name is returned untouched, because saving over it and then
    // removing the source would delete it.
    if (QFileInfo(out).absoluteFilePath() == source.absoluteFilePath()) {
        return out;
    }
    for (int n = 2; QFileInfo::exists(out) && n < 1000; ++n) {
        out = target.filePath(QStringLiteral("%1_%2.bmp").arg(stem).arg(n));
    }
    const QImage picture(path);
    if (picture.isNull() || !picture.save(out, "BMP")) {
        qWarning("video: snapshot not saved as %s", qPrintable(out));
        return {};
    }
    QFile::remove(path);
    return out;
}

void VideoController::onIncomingCall(const QString& peer, int callType, int slot) {
    switch (callType) {
    case voip::CallVideo:
    case voip::CallVoice:
        emit incomingPrompt(peer, nameOf(peer), callType);
        return;
    case voip::CallNoHint:
    case voip::CallUpload:
        // For these types the library picks the slot, which must be visible and free.
        if (slot < 0 || slot >= slots_.visibleCount() || slots_.at(slot).state != SlotState::Free) {
            // The library has already hung up when it had no window to offer.
            if (slot >= 0) {
                api_.hangup(peer);
            }
            emit message(text(MessageId::NoPlayerWindow, language_));
            return;
        }
        slots_.occupy(slot, peer, nameOf(peer), callType, SlotState::Ringing);
        emit slotChanged(slot);
        return;
    // Any other call type is hung up and reported.
    default:
        api_.hangup(peer);
        emit message(text(MessageId::VideoCallTypeUnsupported, language_));
        return;
    }
}

} // namespace vantrel::video
