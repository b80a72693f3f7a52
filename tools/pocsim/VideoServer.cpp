/*
 * Plays the terminals' side of video and voice calls with consoles over a TCP message link. A
 * console must send Hello first. It can then place calls, and it can answer or refuse the calls
 * that terminals place through the control channel's command. When it sends its UDP port in a
 * Media message, a MediaLink is opened for that call. Calls are kept in calls_ by terminal id,
 * each tied to its console's socket, and each owns a single-shot timer that resolves ringing.
 * While any call is talking, the shared media_ timer drives sendMedia, and received records what
 * consoles send when recordFolder_ is set.
 */
#include "VideoServer.h"

#include "Log.h"
#include "Server.h"
#include "VideoPicture.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>
#include <algorithm>

namespace vantrel::pocsim {

using voip::MsgType;

namespace {

// Reason numbers sent as the second field of Failed notices (3-7) and of Ended notices (1-2).
constexpr int kReasonRefused = 3;
constexpr int kReasonBusy = 4;
constexpr int kReasonPeerOffline = 5;
constexpr int kReasonSystemError = 6;
constexpr int kReasonTimeout = 7;
constexpr int kEndHangup = 1;
constexpr int kEndNetwork = 2;
// The period of media_: each tick sends one speech frame per call, and picture intervals are
// counted in these ticks.
constexpr int kSpeechTickMs = 20;
// The cap on PNG files written per call while recording.
constexpr int kMaxRecordedPictures = 2000;

// Ids go on the wire as decimal text; for example, 1001 becomes the bytes "1001".
QByteArray idText(uint32_t id) {
    return QByteArray::number(id);
}

} // namespace

// One per accepted socket, kept in clients_ under that socket. userId stays 0 until Hello, and
// handle rejects any other message until then.
struct VideoServer::Client {
    QTcpSocket* socket = nullptr;
    voip::MessageReader reader;
    uint32_t userId = 0; // 0 until Hello
    QByteArray name;
};

// One call, kept in calls_ under the terminal id, so a terminal is in at most one call. incoming
// marks calls that the terminal placed. talking becomes true once the call is connected, and
// sendMedia serves only such calls. frame and sample are the running counters passed to
// cameraPicture and toneBlock.
struct VideoServer::Call {
    QTcpSocket* console = nullptr;
    uint32_t terminal = 0;
    int type = 0;
    bool incoming = false;
    bool talking = false;
    bool backCamera = false;
    quint32 frame = 0;
    quint64 sample = 0;
    QTimer* timer = nullptr; // answer, refusal or give-up while ringing
    std::unique_ptr<voip::media::MediaLink> media;
    bool consolePortKnown = false;
    std::unique_ptr<QFile> speechRecord;
    std::unique_ptr<QFile> capture;
    QElapsedTimer captureClock;
    int picturesRecorded = 0;
    QByteArray echo; // speech heard, waiting to go back

    ~Call() {
        // The timer may be the one whose timeout ends this call.
        timer->disconnect();
        // disconnect detaches the lambdas that would look the terminal up again. deleteLater
        // defers freeing the timer to the event loop, because erasing the call can happen while
        // this timer is still emitting its timeout.
        timer->stop();
        timer->deleteLater();
    }
};

VideoServer::VideoServer(PocServer& poc, VideoTiming timing, QObject* parent)
    : QObject(parent), poc_(poc), timing_(timing), tcp_(new QTcpServer(this)),
      media_(new QTimer(this)) {
    // media_ is a single timer shared by all calls. connectCall starts it; sendMedia stops it once
    // no call is talking, and onGone stops it when no call is left. PreciseTimer keeps the 20 ms
    // speech cadence close to real time.
    connect(tcp_, &QTcpServer::newConnection, this, &VideoServer::onConnection);
    media_->setInterval(kSpeechTickMs);
    media_->setTimerType(Qt::PreciseTimer);
    connect(media_, &QTimer::timeout, this, &VideoServer::sendMedia);
}

VideoServer::~VideoServer() = default;

bool VideoServer::listen(const QHostAddress& address, quint16 port, QString& error) {
    if (!tcp_->listen(address, port)) {
        error = QStringLiteral("video port %1: %2").arg(port).arg(tcp_->errorString());
        return false;
    }
    return true;
}

quint16 VideoServer::port() const {
    return tcp_->serverPort();
}

// The scenario's group lists are copied. Two users share a group when any id appears in both
// lists, so an empty list on either side means they do not.
bool VideoServer::sharesGroup(uint32_t a, uint32_t b) const {
    const auto ga = poc_.scenario().groupsOf(a);
    const auto gb = poc_.scenario().groupsOf(b);
    return std::any_of(ga.begin(), ga.end(),
                       [&](uint32_t g) { return std::find(gb.begin(), gb.end(), g) != gb.end(); });
}

void VideoServer::onConnection() {
    while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
        // Connections beyond kMaxVideoClients are aborted at once, before any message is read.
        if (clients_.size() >= static_cast<size_t>(kMaxVideoClients)) {
            logEvent(QStringLiteral("video: too many clients, connection closed"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto client = std::make_unique<Client>();
        client->socket = socket;
        clients_[socket] = std::move(client);
        // The lambdas capture the socket pointer, which is the map key; onReadable ignores a
        // socket that is no longer in clients_.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onGone(socket); });
    }
}

void VideoServer::onReadable(QTcpSocket* socket) {
    const auto it = clients_.find(socket);
    if (it == clients_.end()) {
        return;
    }
    Client& client = *it->second;
    // The reader buffers partial messages, and the loop handles every complete message buffered so
    // far.
    client.reader.feed(socket->readAll());
    voip::Message message;
    for (;;) {
        const auto status = client.reader.next(message);
        if (status == voip::MessageReader::Status::NeedMore) {
            return;
        }
        if (status == voip::MessageReader::Status::Broken) {
            logEvent(
                QStringLiteral("video: broken stream from user %1, dropped").arg(client.userId));
            socket->abort();
            return; // disconnected() cleans up
        }
        handle(client, message);
        // Handling a message can lead to this client being removed from clients_, after which
        // client would refer to freed memory, so the loop stops.
        if (clients_.count(socket) == 0) {
            return;
        }
    }
}

// Calls on that console are erased without any notice, and each Call's destructor retires its
// timer.
void VideoServer::onGone(QTcpSocket* socket) {
    for (auto it = calls_.begin(); it != calls_.end();) {
        if (it->second->console == socket) {
            logEvent(
                QStringLiteral("video: call of terminal %1 ends with its console").arg(it->first));
            it = calls_.erase(it);
        } else {
            ++it;
        }
    }
    // media_ stops here only when no call is left at all; otherwise sendMedia stops it once no
    // call is talking.
    if (calls_.empty()) {
        media_->stop();
    }
    clients_.erase(socket);
    socket->deleteLater();
}

void VideoServer::send(Client& client, const QByteArray& bytes) {
    client.socket->write(bytes);
}

void VideoServer::handle(Client& client, const voip::Message& m) {
    // Until Hello sets a non-zero userId, any other message closes the connection.
    if (client.userId == 0 && m.type != MsgType::Hello) {
        logEvent(QStringLiteral("video: message before hello, dropped"));
        client.socket->abort();
        return;
    }
    // The first field read as a number; for every message except Hello, it is the terminal id.
    const qint64 peer = m.number(0);
    switch (m.type) {
    case MsgType::Hello: {
        const qint64 id = m.number(0);
        // The id must fit in uint32_t and must not be 0, because 0 marks a client that has not
        // sent Hello.
        if (id < 1 || id > UINT32_MAX) {
            client.socket->abort();
            return;
        }
        client.userId = static_cast<uint32_t>(id);
        // The name is capped at 200 bytes before it is stored and logged.
        client.name = m.field(1).left(200);
        logEvent(QStringLiteral("video: user %1 '%2' connected")
                     .arg(client.userId)
                     .arg(QString::fromUtf8(client.name)));
        send(client, voip::encode(MsgType::Welcome, {}));
        return;
    }
    case MsgType::Call:
        if (peer < 1 || peer > UINT32_MAX) {
            // An id out of range fails with the system-error reason and echoes the first field as
            // received.
            send(client, voip::encode(MsgType::Failed, {m.field(0), idText(kReasonSystemError)}));
            return;
        }
        // The call type is the second field; placeCall rejects types outside 1-5.
        placeCall(client, static_cast<uint32_t>(peer), static_cast<int>(m.number(1)));
        return;
    case MsgType::Accept: {
        // A non-positive peer maps to end() instead of being cast to an id. Accept counts only on
        // the call's own console, for an incoming call that is still ringing.
        const auto it = peer > 0 ? calls_.find(static_cast<uint32_t>(peer)) : calls_.end();
        if (it == calls_.end() || it->second->console != client.socket || !it->second->incoming ||
            it->second->talking) {
            logEvent(QStringLiteral("video: accept of no ringing call from %1").arg(peer));
            return;
        }
        connectCall(it->first);
        return;
    }
    case MsgType::Hangup: {
        const auto it = peer > 0 ? calls_.find(static_cast<uint32_t>(peer)) : calls_.end();
        if (it != calls_.end() && it->second->console == client.socket) {
            // A hangup on an incoming call that is still ringing counts as refusing it. Either way
            // the call is erased and no notice goes back to the console.
            if (it->second->incoming && !it->second->talking) {
                logEvent(QStringLiteral("video: user %1 refuses the call of %2")
                             .arg(client.userId)
                             .arg(peer));
            } else {
                logEvent(
                    QStringLiteral("video: user %1 hangs up on %2").arg(client.userId).arg(peer));
            }
            calls_.erase(it);
        }
        return;
    }
    case MsgType::Camera: {
        const auto it = peer > 0 ? calls_.find(static_cast<uint32_t>(peer)) : calls_.end();
        if (it != calls_.end() && it->second->console == client.socket) {
            // Each Camera message flips between the front and back colours; cameraPicture reads
            // the flag on the next picture tick.
            it->second->backCamera = !it->second->backCamera;
        }
        return;
    }
    case MsgType::Media: {
        const auto it = peer > 0 ? calls_.find(static_cast<uint32_t>(peer)) : calls_.end();
        const qint64 port = m.number(1);
        if (it == calls_.end() || it->second->console != client.socket || port < 1 ||
            port > 65535) {
            return;
        }
        Call& call = *it->second;
        // The MediaLink is opened only on the first Media message for a call; a later Media
        // message only changes the remote port.
        if (!call.media) {
            openMedia(it->first, call);
        }
        // The console's media address is its TCP peer address together with the port it sent. The
        // reply carries the server's local media port, and consolePortKnown lets sendMedia start
        // sending.
        call.media->setRemote(client.socket->peerAddress(), static_cast<quint16>(port));
        call.consolePortKnown = true;
        send(client, voip::encode(MsgType::Media,
                                  {m.field(0), QByteArray::number(call.media->localPort())}));
        return;
    }
    case MsgType::Ping:
        return;
    default:
        logEvent(
            QStringLiteral("video: unknown message type %1 ignored").arg(static_cast<int>(m.type)));
        return;
    }
}

// The checks run in this order: call type, terminal exists and shares a group with the caller,
// terminal online, terminal not busy. The first check that fails sends Failed with its reason, and
// nothing is stored.
void VideoServer::placeCall(Client& client, uint32_t terminalId, int callType) {
    const QByteArray peer = idText(terminalId);
    auto fail = [&](int reason, const QString& why) {
        logEvent(QStringLiteral("video: call from %1 to %2 fails: %3")
                     .arg(client.userId)
                     .arg(terminalId)
                     .arg(why));
        send(client, voip::encode(MsgType::Failed, {peer, idText(reason)}));
    };
    const Terminal* t = poc_.scenario().findTerminal(terminalId);
    if (callType < 1 || callType > 5) {
        fail(kReasonSystemError, QStringLiteral("call type %1").arg(callType));
        return;
    }
    if (t == nullptr || !sharesGroup(client.userId, terminalId)) {
        fail(kReasonPeerOffline, QStringLiteral("not a terminal of this user"));
        return;
    }
    if (!t->online) {
        fail(kReasonPeerOffline, QStringLiteral("offline"));
        return;
    }
    // A terminal already in any call, or one that the scenario marks Busy, answers busy.
    if (calls_.count(terminalId) != 0 || t->video == VideoAnswer::Busy) {
        fail(kReasonBusy, QStringLiteral("busy"));
        return;
    }
    auto call = std::make_unique<Call>();
    call->console = client.socket;
    call->terminal = terminalId;
    call->type = callType;
    call->timer = new QTimer(this);
    call->timer->setSingleShot(true);
    // The timer pointer is kept because call is moved into calls_ on the next line.
    QTimer* timer = call->timer;
    calls_[terminalId] = std::move(call);
    logEvent(QStringLiteral("video: user %1 calls %2 (type %3)")
                 .arg(client.userId)
                 .arg(terminalId)
                 .arg(callType));

    // Monitoring and hands-free calls are taken without the terminal's user.
    const bool automatic = callType == 4 || callType == 5;
    // The terminal's VideoAnswer decides the outcome. Accept connects after answerMs, Refuse fails
    // with kReasonRefused after answerMs, and any other setting rings for noAnswerMs and then
    // fails with kReasonTimeout. Types 4 and 5 connect after a zero delay, which means on a later
    // pass of the event loop, after this function returns.
    if (automatic || t->video == VideoAnswer::Accept) {
        connect(timer, &QTimer::timeout, this, [this, terminalId] { connectCall(terminalId); });
        timer->start(automatic ? 0 : timing_.answerMs);
    } else if (t->video == VideoAnswer::Refuse) {
        connect(timer, &QTimer::timeout, this,
                [this, terminalId] { endCall(terminalId, MsgType::Failed, kReasonRefused); });
        timer->start(timing_.answerMs);
    } else {
        connect(timer, &QTimer::timeout, this,
                [this, terminalId] { endCall(terminalId, MsgType::Failed, kReasonTimeout); });
        timer->start(timing_.noAnswerMs);
    }
}

// Reached from the answer timer or from a console's Accept; the lookup covers a call that ended in
// between. Stopping the timer keeps an incoming call's ring timeout from ending the call once it
// is talking.
void VideoServer::connectCall(uint32_t terminalId) {
    const auto it = calls_.find(terminalId);
    if (it == calls_.end()) {
        return;
    }
    Call& call = *it->second;
    call.talking = true;
    call.timer->stop();
    // The console may already be gone from clients_, so Connected is sent only if it is found.
    const auto client = clients_.find(call.console);
    if (client != clients_.end()) {
        send(*client->second, voip::encode(MsgType::Connected, {idText(terminalId)}));
    }
    logEvent(QStringLiteral("video: call of terminal %1 connected").arg(terminalId));
    if (!media_->isActive()) {
        media_->start();
    }
}

// Sends the notice (Failed or Ended) with the terminal id and the reason to the console if it is
// still connected. It then erases the call, which is valid even when this runs from that call's
// own timer.
void VideoServer::endCall(uint32_t terminalId, MsgType notice, int reason) {
    const auto it = calls_.find(terminalId);
    if (it == calls_.end()) {
        return;
    }
    const auto client = clients_.find(it->second->console);
    if (client != clients_.end()) {
        send(*client->second, voip::encode(notice, {idText(terminalId), idText(reason)}));
    }
    logEvent(
        QStringLiteral("video: call of terminal %1 %2 (reason %3)")
            .arg(terminalId)
            .arg(notice == MsgType::Failed ? QStringLiteral("failed") : QStringLiteral("ended"))
            .arg(reason));
    calls_.erase(it);
}

// Returns an empty string on success, else the reason. Type 6 is accepted here, although placeCall
// accepts only 1-5.
QString VideoServer::terminalCalls(uint32_t terminalId, int callType, uint32_t consoleId) {
    const Terminal* t = poc_.scenario().findTerminal(terminalId);
    if (t == nullptr) {
        return QStringLiteral("no terminal %1").arg(terminalId);
    }
    if (!t->online) {
        return QStringLiteral("terminal %1 is offline").arg(terminalId);
    }
    if (callType < 1 || callType > 6) {
        return QStringLiteral("call type must be 1 to 6");
    }
    if (calls_.count(terminalId) != 0) {
        return QStringLiteral("terminal %1 is in a call").arg(terminalId);
    }
    Client* target = nullptr;
    // The target is the first logged-in client found that matches: with consoleId 0, any client
    // sharing a group with the terminal; otherwise, the client with that user id.
    for (auto& [socket, client] : clients_) {
        if (client->userId != 0 && (consoleId == 0 ? sharesGroup(client->userId, terminalId)
                                                   : client->userId == consoleId)) {
            target = client.get();
            break;
        }
    }
    if (target == nullptr) {
        return QStringLiteral("no video console to call");
    }
    auto call = std::make_unique<Call>();
    call->console = target->socket;
    call->terminal = terminalId;
    call->type = callType;
    call->incoming = true;
    call->timer = new QTimer(this);
    call->timer->setSingleShot(true);
    // An incoming call left unanswered for incomingRingMs ends with Ended and kEndHangup.
    connect(call->timer, &QTimer::timeout, this,
            [this, terminalId] { endCall(terminalId, MsgType::Ended, kEndHangup); });
    call->timer->start(timing_.incomingRingMs);
    calls_[terminalId] = std::move(call);
    // Incoming carries the terminal id, the call type and the terminal's name.
    send(*target, voip::encode(MsgType::Incoming, {idText(terminalId), idText(callType),
                                                   QByteArray::fromStdString(t->name)}));
    logEvent(QStringLiteral("video: terminal %1 calls user %2 (type %3)")
                 .arg(terminalId)
                 .arg(target->userId)
                 .arg(callType));
    return {};
}

QString VideoServer::terminalHangsUp(uint32_t terminalId) {
    if (calls_.count(terminalId) == 0) {
        return QStringLiteral("terminal %1 is in no call").arg(terminalId);
    }
    // The terminal's call ends with Ended and kEndHangup, whether it is still ringing or already
    // talking.
    endCall(terminalId, MsgType::Ended, kEndHangup);
    return {};
}

// Stored so that calls opened later receive it in openMedia, and passed on to every call that
// already has a MediaLink.
void VideoServer::setImpairment(const voip::media::Impairment& impairment) {
    impairment_ = impairment;
    for (auto& [id, call] : calls_) {
        if (call->media) {
            call->media->setImpairment(impairment);
        }
    }
}

void VideoServer::openMedia(uint32_t terminalId, Call& call) {
    // The terminal's camera is small; its encoder works at the picture's size.
    voip::media::VideoEncoderSettings settings;
    settings.size = QSize(kPictureWidth, kPictureHeight);
    // fps comes from frameMs: frameMs 100 gives 10 fps and a key frame every 20 frames, which is
    // every two seconds. The max with 1 keeps a frameMs of 0 from dividing by zero.
    settings.fps = 1000 / std::max(timing_.frameMs, 1);
    settings.bitRate = 150000;
    settings.keyIntervalFrames = 2 * settings.fps;
    call.media = std::make_unique<voip::media::MediaLink>(settings);
    // The media link binds to the same address that the TCP server listens on.
    call.media->open(tcp_->serverAddress());
    if (call.type != 2) { // a voice call sends no picture
        call.media->prepareVideo();
    }
    call.media->setImpairment(impairment_);
    // The callbacks capture terminalId rather than the Call, so received looks the call up each
    // time and ignores it once it has ended.
    call.media->onPicture = [this, terminalId](const QImage& picture) {
        received(terminalId, &picture, nullptr);
    };
    call.media->onSpeech = [this, terminalId](const QByteArray& pcm) {
        received(terminalId, nullptr, &pcm);
    };
    // Every datagram of the call is appended to <folder>/<terminal>.rtp. Append mode adds to an
    // earlier file for the same terminal, while the clock restarts at zero for each call.
    if (!recordFolder_.isEmpty()) {
        call.capture = std::make_unique<QFile>(
            QDir(recordFolder_).filePath(QStringLiteral("%1.rtp").arg(terminalId)));
        if (call.capture->open(QIODevice::WriteOnly | QIODevice::Append)) {
            call.captureClock.start();
            QFile* capture = call.capture.get();
            QElapsedTimer* clock = &call.captureClock;
            call.media->onDatagram = [capture, clock](const QByteArray& datagram) {
                // Each record is an 8-byte big-endian header, giving the milliseconds since
                // capture started and then the datagram length, followed by the datagram. For
                // example, a 172-byte datagram at 1500 ms starts with 00 00 05 DC 00 00 00 AC.
                char head[8];
                qToBigEndian(static_cast<quint32>(clock->elapsed()), head);
                qToBigEndian(static_cast<quint32>(datagram.size()), head + 4);
                capture->write(head, 8);
                capture->write(datagram);
                capture->flush();
            };
        }
    }
}

void VideoServer::received(uint32_t terminalId, const QImage* picture, const QByteArray* speech) {
    const auto it = calls_.find(terminalId);
    // Media that arrives while the call is ringing or after it has ended is dropped.
    if (it == calls_.end() || !it->second->talking) {
        return;
    }
    Call& call = *it->second;
    // Echo applies only to voice calls (type 2) with echo_ on. The buffer stops growing at 320000
    // bytes, and further speech is dropped until sendMedia drains it.
    if (speech != nullptr && echo_ && call.type == 2 && call.echo.size() < 10 * 32000) {
        call.echo.append(*speech);
    }
    if (recordFolder_.isEmpty()) {
        return;
    }
    const QString stem = QDir(recordFolder_).filePath(QString::number(terminalId));
    if (speech != nullptr) {
        // The speech file is created with the first speech that arrives. If opening it fails, the
        // pointer remains set, so later speech for that call is skipped without another attempt.
        if (!call.speechRecord) {
            call.speechRecord = std::make_unique<QFile>(stem + QStringLiteral(".s16"));
            if (!call.speechRecord->open(QIODevice::WriteOnly | QIODevice::Append)) {
                logEvent(QStringLiteral("video: cannot record to %1")
                             .arg(call.speechRecord->fileName()));
            }
        }
        if (call.speechRecord->isOpen()) {
            call.speechRecord->write(*speech);
            call.speechRecord->flush();
        }
    }
    // Pictures go to <stem>_NNNN.png, numbered from 0000; for example, 1001_0007.png is the eighth
    // picture of terminal 1001. At most kMaxRecordedPictures are written per call.
    if (picture != nullptr && call.picturesRecorded < kMaxRecordedPictures) {
        picture->save(QStringLiteral("%1_%2.png")
                          .arg(stem)
                          .arg(call.picturesRecorded++, 4, 10, QLatin1Char('0')));
    }
}

void VideoServer::sendMedia() {
    const QDateTime now = QDateTime::currentDateTime();
    const int samples = voip::media::kSpeechFrameSamples;
    // Converts frameMs to ticks: frameMs 100 gives 5, so pictures go out on ticks 0, 5, 10 and so
    // on. ticks_ is shared, so all calls send pictures on the same ticks.
    const qint64 picturePeriod = std::max(timing_.frameMs / kSpeechTickMs, 1);
    const bool pictureTick = ticks_++ % picturePeriod == 0;
    // Calls whose terminal has vanished or gone offline are collected here and ended after the
    // loop, because endCall erases entries from the calls_ being iterated.
    std::vector<uint32_t> gone;
    for (auto& [id, call] : calls_) {
        if (!call->talking) {
            continue;
        }
        const Terminal* t = poc_.scenario().findTerminal(id);
        if (t == nullptr || !t->online) {
            gone.push_back(id);
            continue;
        }
        // Nothing is sent until the console has given its port in a Media message.
        if (!call->media || !call->consolePortKnown) {
            continue;
        }
        if (pictureTick && call->type != 2) {
            call->media->sendPicture(
                cameraPicture(QString::fromStdString(t->name), now, call->frame, call->backCamera));
            ++call->frame;
        }
        // Only types 1 and 2 carry speech; the other types send pictures only.
        if (call->type == 1 || call->type == 2) {
            QByteArray speech;
            if (echo_ && call->type == 2) {
                // What was heard a second ago, silence until then.
                const qsizetype delayBytes = kEchoDelayMs * voip::media::kSpeechRate / 1000 * 2;
                if (call->echo.size() >= delayBytes + samples * 2) {
                    speech = call->echo.left(samples * 2);
                    call->echo.remove(0, samples * 2);
                } else {
                    speech = QByteArray(samples * 2, '\0');
                }
            } else {
                speech = toneBlock(call->sample, samples, voip::media::kSpeechRate);
            }
            call->media->sendSpeech(speech);
            // sample advances with every speech frame, so the next toneBlock continues where the
            // last block ended.
            call->sample += static_cast<quint64>(samples);
        }
    }
    for (const uint32_t id : gone) {
        endCall(id, MsgType::Ended, kEndNetwork);
    }
    // Checked after the offline calls have been ended: media_ stops once no call is talking, and
    // connectCall restarts it.
    bool anyTalking = false;
    for (const auto& [id, call] : calls_) {
        anyTalking = anyTalking || call->talking;
    }
    if (!anyTalking) {
        media_->stop();
    }
}

} // namespace vantrel::pocsim

namespace vantrel::pocsim {

// Control-channel commands for video. The answer is "ok" or "error " followed by the reason,
// except for the video command, which answers with its port.
QString VideoServer::command(const QStringList& words) {
    auto result = [](const QString& error) {
        return error.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error ") + error;
    };
    // Returns the given word as an integer in 1..UINT32_MAX, or 0 when the word is missing, not a
    // number, zero, negative or too large, so 0 means invalid in every check below.
    auto number = [&](qsizetype i) -> qint64 {
        bool ok = false;
        const qint64 value = i < words.size() ? words[i].toLongLong(&ok) : 0;
        return ok && value > 0 && value <= UINT32_MAX ? value : 0;
    };
    const QString cmd = words.value(0).toLower();
    const qsizetype args = words.size() - 1;
    const auto id = static_cast<uint32_t>(number(1));
    if (cmd == QLatin1String("video")) {
        return QStringLiteral("ok video=%1").arg(port());
    }
    if (cmd == QLatin1String("voutage")) {
        const qint64 ms = number(1);
        // Outages from 1 ms to one minute are accepted and apply to every call that has a
        // MediaLink.
        if (args != 1 || ms == 0 || ms > 60000) {
            return result(QStringLiteral("usage: voutage <ms 1-60000>"));
        }
        for (auto& [terminal, call] : calls_) {
            if (call->media) {
                call->media->startOutage(static_cast<int>(ms));
            }
        }
        return result({});
    }
    if (cmd == QLatin1String("vfield")) {
        bool lossOk = false;
        bool jitterOk = false;
        const double loss = words.value(1).toDouble(&lossOk);
        const int jitter = words.value(2).toInt(&jitterOk);
        if (args != 2 || !lossOk || !jitterOk || loss < 0 || loss > 100 || jitter < 0 ||
            jitter > 1000) {
            return result(QStringLiteral("usage: vfield <loss % 0-100> <jitter ms 0-1000>"));
        }
        // Loss is given in percent and stored as a fraction; for example, "vfield 5 40" sets a
        // loss of 0.05 and 40 ms of jitter.
        setImpairment({loss / 100.0, jitter});
        return result({});
    }
    if (cmd == QLatin1String("vhangup")) {
        return result(id == 0 || args != 1 ? QStringLiteral("vhangup needs a terminal id")
                                           : terminalHangsUp(id));
    }
    const qint64 type = number(2);
    const qint64 console = number(3);
    // Any command not matched above ends up here, so an unknown command gets the vcall usage. With
    // three arguments the console id must be valid; with two, console is 0 and terminalCalls picks
    // any console that shares a group.
    if (cmd != QLatin1String("vcall") || id == 0 || type == 0 || args < 2 || args > 3 ||
        (args == 3 && console == 0)) {
        return result(QStringLiteral("usage: vcall <id> <type 1-6> [<console id>]"));
    }
    // The type is capped at 99 before the int cast so a large value cannot wrap; terminalCalls
    // then rejects anything above 6.
    return result(terminalCalls(id, static_cast<int>(std::min<qint64>(type, 99)),
                                static_cast<uint32_t>(console)));
}

} // namespace vantrel::pocsim
