/*
 * Runs the simulated server: a TCP listener for console sessions that exchange framed commands,
 * and a UDP socket for pings and voice. Each connection becomes a Session keyed by a serial.
 * onReadyRead splits frames and handleFrame dispatches them to per-command handlers. Replies pass
 * through framed and writeOut, where field-mode settings may drop, delay or split them through the
 * FieldNetwork. Floors per group, temporary calls, terminal bursts, alarms, last groups and voice
 * addresses link console actions to terminal actions driven by control methods such as talk,
 * raiseSos and goAway. Code that may have dropped a session looks it up again by serial.
 */
#include "Server.h"

#include "FieldNetwork.h"
#include "Log.h"
#include "Messages.h"

#include "engine/BroadcastType.h"

#include <QDateTime>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <cmath>

namespace vantrel::pocsim {

namespace {

// Used both as the listen backlog and as the cap on open sessions.
constexpr int kMaxSessions = 256;
// Socket data is read in pieces of this size, and frames are handled between pieces.
constexpr qint64 kReadChunk = 64 * 1024;
constexpr qint64 kSocketReadBuffer = 1024 * 1024;
// A client that lets this much of our output pile up is dropped.
constexpr qint64 kMaxPendingOutput = 8 * 1024 * 1024;
// Counts only the people joined by the caller. The caller comes on top.
constexpr int kMaxTempCallMembers = 64;
constexpr int kMaxTalkSeconds = 3600;
constexpr int kMaxAwaySeconds = 3600;
// One voice packet every 200 ms, so one second of talk is 5 packets.
constexpr int kPacketMs = 200;
// A history query samples each terminal at most about this many times; the sampling step grows to
// keep under it.
constexpr int kMaxHistoryPoints = 2000;
// The cap on the total number of points in one location reply, across all terminals.
constexpr size_t kMaxLocationPoints = 20000;
// The limit on message bytes for broadcasts started from control.
constexpr size_t kMaxBroadcastBytes = 39;
// The result code in acks for a refusal; 0 means success.
constexpr int32_t kRefused = -1;

// Broadcast types travel here as the messages' signed field.
constexpr int32_t wireType(BroadcastType type) {
    return static_cast<int32_t>(wireValue(type));
}

// For example, command 10 gives "0x0A".
QString hex(uint8_t command) {
    return QStringLiteral("0x") +
           QString::number(command, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string coordText(double degrees) {
    // Six decimals fit the 11 bytes of a coordinate text for any valid degree.
    return QString::number(degrees, 'f', 6).toStdString();
}

// The same format that handleLocalRequest parses back from history queries.
std::string timeText(const QDateTime& t) {
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

} // namespace

// Each user's group list is computed once. Scenario membership does not change at run time, so
// groupsOf_ stays valid.
PocServer::PocServer(Scenario scenario, Options options, QObject* parent)
    : QObject(parent), scenario_(std::move(scenario)), options_(std::move(options)),
      network_(new FieldNetwork(options_.seed, this)) {
    for (const Account& a : scenario_.accounts) {
        groupsOf_[a.userId] = scenario_.groupsOf(a.userId);
    }
    for (const Terminal& t : scenario_.terminals) {
        groupsOf_[t.id] = scenario_.groupsOf(t.id);
    }
}

PocServer::~PocServer() = default;

// A port of 0 in options lets the system choose one. The actual ports are read back into tcpPort_
// and udpPort_, so comeBack can listen on the same TCP port again. On a UDP failure, TCP is
// already listening when false is returned.
bool PocServer::start(QString& error) {
    tcp_ = new QTcpServer(this);
    tcp_->setMaxPendingConnections(kMaxSessions);
    if (!tcp_->listen(options_.address, options_.tcpPort)) {
        error = QStringLiteral("cannot listen on TCP %1:%2: %3")
                    .arg(options_.address.toString())
                    .arg(options_.tcpPort)
                    .arg(tcp_->errorString());
        return false;
    }
    tcpPort_ = tcp_->serverPort();
    connect(tcp_, &QTcpServer::newConnection, this, &PocServer::onNewConnection);

    udp_ = new QUdpSocket(this);
    if (!udp_->bind(options_.address, options_.udpPort)) {
        error = QStringLiteral("cannot bind UDP %1:%2: %3")
                    .arg(options_.address.toString())
                    .arg(options_.udpPort)
                    .arg(udp_->errorString());
        return false;
    }
    udpPort_ = udp_->localPort();
    connect(udp_, &QUdpSocket::readyRead, this, &PocServer::onUdpReady);
    logEvent(QStringLiteral("listening tcp %1:%2 udp %1:%3; %4 accounts, %5 groups, %6 terminals")
                 .arg(options_.address.toString())
                 .arg(tcpPort_)
                 .arg(udpPort_)
                 .arg(scenario_.accounts.size())
                 .arg(scenario_.groups.size())
                 .arg(scenario_.terminals.size()));
    return true;
}

// ---------------------------------------------------------------- connections

void PocServer::onNewConnection() {
    // Drains every pending connection on one signal.
    while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
        const QString peer =
            QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
        // While away the listener is closed, but connections already queued can still come out
        // here and are refused.
        if (static_cast<int>(sessions_.size()) >= kMaxSessions || away_) {
            logEvent(QStringLiteral("refused connection from %1: %2")
                         .arg(peer,
                              away_ ? QStringLiteral("away") : QStringLiteral("too many clients")));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto session = std::make_unique<Session>();
        session->serial = nextSerial_++;
        session->socket = socket;
        session->peer = peer;
        socket->setParent(this);
        // Bounds the bytes Qt buffers from a client, so unread input backs up in the socket rather
        // than in memory.
        socket->setReadBufferSize(kSocketReadBuffer);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const uint64_t serial = session->serial;
        // The lambdas capture the serial, not the Session, so a signal arriving after the session
        // is gone finds nothing and does nothing.
        connect(socket, &QTcpSocket::readyRead, this, [this, serial] { onReadyRead(serial); });
        connect(socket, &QTcpSocket::disconnected, this,
                [this, serial] { dropSession(serial, QStringLiteral("closed by the client")); });
        sessions_.emplace(serial, std::move(session));
        logEvent(QStringLiteral("c%1 connected from %2").arg(serial).arg(peer));
    }
}

PocServer::Session* PocServer::findSession(uint64_t serial) {
    const auto it = sessions_.find(serial);
    return it == sessions_.end() ? nullptr : it->second.get();
}

// Only logged-in sessions count. Logging in again clears the user from any older session at once,
// so at most one logged-in session per user is found.
PocServer::Session* PocServer::findSessionByUser(uint32_t userId) {
    for (auto& [serial, s] : sessions_) {
        if (s->account != nullptr && s->userId == userId) {
            return s.get();
        }
    }
    return nullptr;
}

int PocServer::loggedInCount() const {
    return static_cast<int>(std::count_if(sessions_.begin(), sessions_.end(), [](const auto& e) {
        return e.second->account != nullptr;
    }));
}

// An unknown serial returns quietly, so a drop queued by dropLater for a session that has already
// gone does nothing. The socket's signals are disconnected before abort, so its disconnected
// signal does not come back here.
void PocServer::dropSession(uint64_t serial, const QString& reason) {
    const auto it = sessions_.find(serial);
    if (it == sessions_.end()) {
        return;
    }
    logEvent(QStringLiteral("c%1 dropped (%2)").arg(serial).arg(reason));
    // Cleaning up finds the user through the session table, so it goes first;
    // nothing in it removes sessions, so the iterator stays good.
    leaveEverything(*it->second);
    std::unique_ptr<Session> s = std::move(it->second);
    sessions_.erase(it);
    network_->forget(serial);
    s->socket->disconnect(this);
    s->socket->abort();
    s->socket->deleteLater();
}

// Defers the drop to the event loop, so the Session is not destroyed while a caller further up the
// stack still holds a reference to it.
void PocServer::dropLater(uint64_t serial, const QString& reason) {
    QTimer::singleShot(0, this, [this, serial, reason] { dropSession(serial, reason); });
}

// The order matters. Leaving a temporary call first puts s.group back to homeGroup, and then any
// floor held in that group is released. Clearing the login fields last returns the session to its
// not-logged-in state. A session that is not logged in returns at once.
void PocServer::leaveEverything(Session& s) {
    if (s.account == nullptr) {
        return;
    }
    const uint32_t user = s.userId;
    if (tempCalls_.count(s.group) != 0) {
        leaveTempCall(user);
    }
    const auto floor = floors_.find(s.group);
    if (floor != floors_.end() && floor->second.holder == user) {
        releaseFloor(s.group, user);
    }
    s.account = nullptr;
    s.userId = 0;
    s.group = 0;
    s.position.reset();
}

// The outer loop reads socket data in 64 KiB pieces, and the inner loop takes whole frames from
// the session's FrameReader. The session is looked up again before each step because dropping a
// session destroys it.
void PocServer::onReadyRead(uint64_t serial) {
    for (;;) {
        Session* s = findSession(serial);
        if (s == nullptr) {
            return;
        }
        const QByteArray chunk = s->socket->read(kReadChunk);
        if (chunk.isEmpty()) {
            return;
        }
        s->reader.append(chunk.constData(), chunk.size());
        for (;;) {
            s = findSession(serial);
            if (s == nullptr) {
                return;
            }
            Frame frame;
            const FrameReader::Result r = s->reader.next(frame);
            if (r == FrameReader::Result::NeedMore) {
                break;
            }
            if (r == FrameReader::Result::Broken) {
                dropSession(
                    serial,
                    QStringLiteral("broken stream: length field %1").arg(s->reader.brokenLength()));
                return;
            }
            if (r == FrameReader::Result::BadChecksum) {
                // Only this frame is skipped. Reading continues with the next frame in the stream.
                logEvent(QStringLiteral("c%1 bad checksum on %2 (%3 body bytes), frame skipped")
                             .arg(serial)
                             .arg(hex(frame.command))
                             .arg(frame.body.size()));
                continue;
            }
            // A muted user's requests are read and consumed but never answered.
            if (field_.isMuted(s->userId)) {
                logEvent(QStringLiteral("c%1 %2 not answered (muted)")
                             .arg(serial)
                             .arg(hex(frame.command)));
                continue;
            }
            // Records the request being handled so framed can apply field-mode reply drops to its
            // first reply only.
            handling_ = Handling{serial, frame.command, false, false};
            handleFrame(*s, frame);
            handling_.reset();
        }
    }
}

// Sends nothing if the body could not be encoded or field mode swallows the frame.
void PocServer::send(Session& s, uint8_t command, const std::optional<QByteArray>& body) {
    if (const auto bytes = framed(s, command, body)) {
        writeOut(s, *bytes);
    }
}

// Only the first frame sent to the requesting session while its request is handled counts as the
// reply. Notices to other sessions and later frames pass unchanged. takeDrop decides from the
// user, the request command and the track flag whether that reply vanishes.
std::optional<QByteArray> PocServer::framed(Session& s, uint8_t command,
                                            const std::optional<QByteArray>& body) {
    if (!body) {
        logEvent(QStringLiteral("c%1 cannot encode %2, not sent").arg(s.serial).arg(hex(command)));
        return std::nullopt;
    }
    if (field_.isMuted(s.userId)) {
        return std::nullopt;
    }
    if (handling_ && handling_->serial == s.serial && !handling_->replied) {
        handling_->replied = true;
        if (field_.takeDrop(s.userId, handling_->request, handling_->track)) {
            logEvent(QStringLiteral("c%1 reply %2 to %3 dropped (field mode)")
                         .arg(s.serial)
                         .arg(hex(command))
                         .arg(hex(handling_->request)));
            return std::nullopt;
        }
    }
    return makeFrame(command, *body);
}

void PocServer::writeOut(Session& s, const QByteArray& bytes) {
    const TcpImpairment how = field_.tcpFor(s.userId);
    // Once a write waits, the ones after it wait behind it, or the stream breaks.
    if (!how.active() && !network_->hasPendingWrites(s.serial)) {
        writeNow(s.serial, bytes, false);
        return;
    }
    const uint64_t serial = s.serial;
    // Once a write is queued, the bytes held in the FieldNetwork plus Qt's own write buffer are
    // checked. More than 8 MiB schedules a drop.
    network_->passWrite(serial, how, bytes,
                        [this, serial](const QByteArray& piece) { writeNow(serial, piece, true); });
    if (network_->pendingBytes(serial) + s.socket->bytesToWrite() > kMaxPendingOutput) {
        dropLater(serial, QStringLiteral("client does not read its replies"));
    }
}

// Looks the session up by serial because delayed pieces may arrive after the session is gone.
void PocServer::writeNow(uint64_t serial, const QByteArray& bytes, bool flush) {
    Session* s = findSession(serial);
    if (s == nullptr) {
        return;
    }
    s->socket->write(bytes);
    if (flush) {
        // Out now, so that pieces written apart also leave apart.
        s->socket->flush();
    }
    if (s->socket->bytesToWrite() > kMaxPendingOutput) {
        dropLater(s->serial, QStringLiteral("client does not read its replies"));
    }
}

// Logged-in users never have id 0, so passing exceptUser 0 excludes nobody.
void PocServer::sendToGroup(uint32_t group, uint32_t exceptUser, uint8_t command,
                            const std::optional<QByteArray>& body) {
    for (auto& [serial, s] : sessions_) {
        if (s->account != nullptr && s->group == group && s->userId != exceptUser) {
            send(*s, command, body);
        }
    }
}

// Reaches every logged-in user sharing any scenario group with userId, whichever group they are in
// right now.
void PocServer::sendToWatchers(uint32_t userId, uint32_t exceptUser, uint8_t command,
                               const std::optional<QByteArray>& body) {
    for (auto& [serial, s] : sessions_) {
        if (s->account != nullptr && s->userId != exceptUser && shareGroup(s->userId, userId)) {
            send(*s, command, body);
        }
    }
}

// Port 0 means the client has not pinged yet, so its voice address is unknown. shaped false skips
// impairment, as for ping replies. The delayed send checks away_ again, since the server may have
// gone away in the meantime.
void PocServer::sendDatagram(const QByteArray& data, const QHostAddress& to, quint16 port,
                             uint32_t user, bool shaped) {
    if (field_.isMuted(user) || away_ || port == 0) {
        return;
    }
    const UdpImpairment how = shaped ? field_.udpFor(user) : UdpImpairment{};
    if (!how.active() || !how.outbound) {
        udp_->writeDatagram(data, to, port);
        return;
    }
    network_->passDatagram(how, [this, data, to, port] {
        if (!away_) {
            udp_->writeDatagram(data, to, port);
        }
    });
}

// ---------------------------------------------------------------- world state

const std::vector<uint32_t>& PocServer::groupsOf(uint32_t userId) const {
    // A static empty vector lets unknown users get a reference like everyone else.
    static const std::vector<uint32_t> none;
    const auto it = groupsOf_.find(userId);
    return it == groupsOf_.end() ? none : it->second;
}

// False if either user has no groups. The lists come from groupsOf_, not from the groups the users
// are currently in.
bool PocServer::shareGroup(uint32_t a, uint32_t b) const {
    const auto& ga = groupsOf(a);
    const auto& gb = groupsOf(b);
    return std::any_of(ga.begin(), ga.end(),
                       [&](uint32_t g) { return std::find(gb.begin(), gb.end(), g) != gb.end(); });
}

// A temporary call takes the place of the terminal's scenario group for as long as the terminal is
// in it.
uint32_t PocServer::groupOfTerminal(const Terminal& t) const {
    const auto it = terminalTempCall_.find(t.id);
    return it != terminalTempCall_.end() ? it->second : t.group;
}

// Resolution order: for a terminal, its temporary call or scenario group; otherwise the group of
// the logged-in session; then the group last entered before logging out; then the account's
// default. Unknown ids give 0.
uint32_t PocServer::groupOfUser(uint32_t userId) const {
    if (const Terminal* t = scenario_.findTerminal(userId)) {
        return groupOfTerminal(*t);
    }
    for (const auto& [serial, s] : sessions_) {
        if (s->account != nullptr && s->userId == userId) {
            return s->group;
        }
    }
    const auto last = lastGroup_.find(userId);
    if (last != lastGroup_.end()) {
        return last->second;
    }
    const Account* a = scenario_.findAccountById(userId);
    return a != nullptr ? a->defaultGroup : 0;
}

// A terminal is online according to its flag. An account is online only while it has a logged-in
// session.
bool PocServer::isOnline(uint32_t userId) const {
    if (const Terminal* t = scenario_.findTerminal(userId)) {
        return t->online;
    }
    return std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& e) {
        return e.second->account != nullptr && e.second->userId == userId;
    });
}

// A terminal's position is computed from its track at the current wall-clock time. A console has a
// position only after reporting one. Anyone else is at (0, 0).
GeoPoint PocServer::positionOf(uint32_t userId) const {
    if (const Terminal* t = scenario_.findTerminal(userId)) {
        return positionAt(t->track, QDateTime::currentMSecsSinceEpoch() / 1000.0);
    }
    for (const auto& [serial, s] : sessions_) {
        if (s->account != nullptr && s->userId == userId && s->position) {
            return *s->position;
        }
    }
    return {};
}

// The held list is moved out and its map entry erased before sending, so nothing sent during the
// loop changes the list being walked. With afterVoice, each notice follows after that receiver's
// overtake delay. Without it, notices go out at once.
void PocServer::releaseHeldNotices(uint32_t group, bool afterVoice) {
    const auto held = heldNotices_.find(group);
    if (held == heldNotices_.end()) {
        return;
    }
    const auto notices = std::move(held->second);
    heldNotices_.erase(held);
    for (const auto& entry : notices) {
        const uint64_t serial = entry.first;
        const std::optional<QByteArray>& notice = entry.second;
        Session* s = findSession(serial);
        if (s == nullptr) {
            continue;
        }
        if (!afterVoice) {
            send(*s, kMemberGetMic, notice);
            continue;
        }
        network_->after(field_.overtakeFor(s->userId), [this, serial, notice] {
            if (Session* late = findSession(serial)) {
                send(*late, kMemberGetMic, notice);
            }
        });
    }
}

// Only the current holder can release, so a stale release from a user who lost the floor changes
// nothing. The lost-mic notice goes to everyone in the group except the holder.
void PocServer::releaseFloor(uint32_t group, uint32_t holder) {
    const auto it = floors_.find(group);
    if (it == floors_.end() || it->second.holder != holder) {
        return;
    }
    // A talker who sent no voice: the others still hear who had the floor, first.
    releaseHeldNotices(group, false);
    floors_.erase(it);
    logEvent(QStringLiteral("floor of group %1 released by %2").arg(group).arg(holder));
    sendToGroup(group, holder, kMemberLostMic,
                encodeMemberLostMic(static_cast<int32_t>(holder), static_cast<int32_t>(group)));
}

// ---------------------------------------------------------------- frames

void PocServer::handleFrame(Session& s, const Frame& frame) {
    // Login, get-ip and pong are accepted before login. Every other command needs a logged-in
    // session.
    const uint8_t cmd = frame.command;
    if (cmd == kLogin) {
        handleLogin(s, frame.body);
        return;
    }
    if (cmd == kGetIp) {
        const auto req = decodeGetIp(frame.body);
        logEvent(QStringLiteral("c%1 get-ip %2").arg(s.serial).arg(req ? q(req->name1) : "?"));
        // The answer is the configured listen address as text, with the refusal code when the
        // request cannot be decoded.
        send(s, kGetIpAck,
             encodeGetIpAck(req ? 0 : kRefused, options_.address.toString().toStdString()));
        return;
    }
    if (cmd == kPong) {
        return; // a keepalive over TCP needs no answer
    }
    if (s.account == nullptr) {
        logEvent(QStringLiteral("c%1 %2 ignored before login").arg(s.serial).arg(hex(cmd)));
        return;
    }
    switch (cmd) {
    case kQueryGroup:
        handleQueryGroup(s);
        return;
    case kQueryMember:
        handleQueryMember(s, frame.body);
        return;
    case kEnterGroup:
        handleEnterGroup(s, frame.body);
        return;
    case kLeaveGroup:
        // Leaving a temporary call returns the user to their home group. Otherwise the group
        // becomes 0, so floor requests are refused until a group is entered again.
        if (tempCalls_.count(s.group) != 0) {
            leaveTempCall(s.userId);
        } else {
            releaseFloor(s.group, s.userId);
            s.group = 0;
        }
        logEvent(QStringLiteral("c%1 left its group").arg(s.serial));
        send(s, kLeaveGroup | kAckMask, encodeResultAck(0));
        return;
    case kRequestMic:
        handleRequestMic(s);
        return;
    case kReleaseMic:
        handleReleaseMic(s);
        return;
    case kLogout:
        logEvent(QStringLiteral("c%1 uid %2 logged out").arg(s.serial).arg(s.userId));
        // The TCP session stays open, and the client can log in on it again.
        leaveEverything(s);
        return;
    case kTempCall:
        handleTempCall(s, frame.body);
        return;
    case kLocalReport: {
        const auto pos = decodeLocalReport(frame.body);
        if (pos) {
            // Stored only when decoded. An undecodable report gets a refused ack and the old
            // position is kept.
            s.position = GeoPoint{pos->coord1, pos->coord2};
        }
        logEvent(QStringLiteral("c%1 position %2")
                     .arg(s.serial)
                     .arg(pos ? QStringLiteral("%1,%2").arg(pos->coord1).arg(pos->coord2)
                              : QStringLiteral("undecodable")));
        send(s, kLocalReport | kAckMask, encodeResultAck(pos ? 0 : kRefused));
        return;
    }
    case kReportAlarm: {
        const auto alarm = decodeReportAlarm(frame.body);
        logEvent(QStringLiteral("c%1 uid %2 raised SOS").arg(s.serial).arg(s.userId));
        send(s, kReportAlarm | kAckMask, encodeResultAck(alarm ? 0 : kRefused));
        if (alarm) {
            // The alarm's own coordinates are used if present, else the last reported position,
            // else (0, 0). The encoder takes longitude before latitude.
            const GeoPoint p = alarm->present ? GeoPoint{alarm->coord1, alarm->coord2}
                                              : s.position.value_or(GeoPoint{});
            sendToWatchers(s.userId, s.userId, kMemberReportAlarm,
                           encodeMemberReportAlarm(static_cast<int32_t>(s.userId),
                                                   static_cast<int32_t>(s.group), s.account->name,
                                                   p.lng, p.lat));
        }
        return;
    }
    case kStopAlarm:
        logEvent(QStringLiteral("c%1 uid %2 stopped SOS").arg(s.serial).arg(s.userId));
        send(s, kStopAlarm | kAckMask, encodeResultAck(0));
        sendToWatchers(
            s.userId, s.userId, kMemberStopAlarm,
            encodeMemberStopAlarm(static_cast<int32_t>(s.userId), static_cast<int32_t>(s.group)));
        return;
    case kSendBroadcast:
        handleBroadcast(s, frame.body);
        return;
    case kLocalRequest:
        handleLocalRequest(s, frame.body);
        return;
    default:
        logEvent(QStringLiteral("c%1 unknown command %2 (%3 body bytes) ignored")
                     .arg(s.serial)
                     .arg(hex(cmd))
                     .arg(frame.body.size()));
        return;
    }
}

// Checks run in order: decodable, logins not refused, known account, matching password. The first
// failure wins, and the ack carries kRefused with no data.
void PocServer::handleLogin(Session& s, const QByteArray& body) {
    const auto req = decodeLogin(body);
    const Account* account = req ? scenario_.findAccount(req->account) : nullptr;
    QString refusal;
    if (!req) {
        refusal = QStringLiteral("undecodable request");
    } else if (refuseLogins_) {
        refusal = QStringLiteral("logins are refused");
    } else if (account == nullptr) {
        refusal = QStringLiteral("unknown account");
    } else if (account->password != req->password) {
        refusal = QStringLiteral("wrong password");
    }
    if (!refusal.isEmpty()) {
        logEvent(QStringLiteral("c%1 login refused for '%2': %3")
                     .arg(s.serial)
                     .arg(req ? q(req->account) : QString())
                     .arg(refusal));
        send(s, kLogin | kAckMask, encodeLoginAck(kRefused, {}, {}));
        return;
    }
    // Logging in again on the same session first frees what the earlier login held.
    leaveEverything(s);
    // One connection per user: a console that comes back replaces its old link.
    for (auto& [serial, other] : sessions_) {
        if (serial != s.serial && other->account != nullptr && other->userId == account->userId) {
            // Runs now rather than later, so the old session's floor and call are freed before
            // this session takes the user id. Only the socket closes on the next event-loop turn.
            leaveEverything(*other);
            dropLater(serial, QStringLiteral("user %1 logged in again").arg(account->userId));
        }
    }
    s.account = account;
    s.userId = account->userId;
    // A console that reconnects only logs in again, so it finds itself in the
    // group it had entered before.
    const auto last = lastGroup_.find(account->userId);
    s.group = last != lastGroup_.end() ? last->second : account->defaultGroup;
    s.homeGroup = s.group;
    // The console keeps its voice socket across reconnections and pings only
    // every few seconds; until then it is reached where it last pinged from.
    const auto voice = voiceAddress_.find(account->userId);
    // A saved voice address is reused only when the new TCP connection comes from the same host.
    if (voice != voiceAddress_.end() && voice->second.first.isEqual(s.socket->peerAddress())) {
        s.udpAddress = voice->second.first;
        s.udpPort = voice->second.second;
    }
    logEvent(QStringLiteral("c%1 login ok '%2' uid %3 in group %4")
                 .arg(s.serial)
                 .arg(q(account->account))
                 .arg(account->userId)
                 .arg(s.group));
    // The reply goes through framed first, so field-mode drops apply to it. The extras are then
    // appended to the same write.
    auto reply =
        framed(s, kLogin | kAckMask,
               encodeLoginAck(0, MemberInfoData{account->userId, account->name, 1, account->attri},
                              ServerConfigData{static_cast<int32_t>(account->defaultGroup),
                                               scenario_.locationInterval}));
    if (reply) {
        // Field mode: events a real server may already have queued go out in
        // the very write of the login reply.
        writeOut(s, *reply + loginExtras(s));
    }
}

// Uses the terminal named by the field setting. When none is named, it picks the first online
// terminal in scenario order that shares a group with the user. A named terminal that does not
// exist gives no extras. Events are encoded in the listed order, and any that fail to encode are
// left out.
QByteArray PocServer::loginExtras(const Session& s) {
    const LoginExtras extras = field_.loginExtrasFor(s.userId);
    if (extras.events.empty()) {
        return {};
    }
    const Terminal* t = extras.from != 0 ? scenario_.findTerminal(extras.from) : nullptr;
    for (size_t i = 0; t == nullptr && extras.from == 0 && i < scenario_.terminals.size(); ++i) {
        const Terminal& candidate = scenario_.terminals[i];
        if (candidate.online && shareGroup(candidate.id, s.userId)) {
            t = &candidate;
        }
    }
    if (t == nullptr) {
        logEvent(QStringLiteral("c%1 no terminal for the login extras").arg(s.serial));
        return {};
    }
    const auto id = static_cast<int32_t>(t->id);
    const GeoPoint p = positionOf(t->id);
    QByteArray out;
    auto add = [&](uint8_t command, const std::optional<QByteArray>& body) {
        if (body) {
            out += makeFrame(command, *body);
        }
    };
    for (LoginExtra e : extras.events) {
        switch (e) {
        case LoginExtra::Sos:
            add(kMemberReportAlarm,
                encodeMemberReportAlarm(id, static_cast<int32_t>(groupOfTerminal(*t)), t->name,
                                        p.lng, p.lat));
            break;
        case LoginExtra::ManDown:
            add(kMemberSendBroadcast, encodeMemberSendBroadcast(wireType(BroadcastType::ManDown),
                                                                {}, t->name, p.lng, p.lat));
            break;
        case LoginExtra::Floor:
            add(kMemberGetMic, encodeMemberGetMic(id, static_cast<int32_t>(s.group), t->name));
            break;
        case LoginExtra::TempCall:
            add(kTempCallArrived, encodeTempCallArrived(t->name));
            break;
        }
    }
    logEvent(QStringLiteral("c%1 %2 events from terminal %3 in the login write")
                 .arg(s.serial)
                 .arg(extras.events.size())
                 .arg(t->id));
    return out;
}

// Lists every scenario group of the user in file order, not only the group the user is in now.
void PocServer::handleQueryGroup(Session& s) {
    std::vector<GroupInfoData> groups;
    for (uint32_t id : groupsOf(s.userId)) {
        const Group* g = scenario_.findGroup(id);
        groups.push_back(GroupInfoData{g->id, g->name, g->value});
    }
    logEvent(QStringLiteral("c%1 group query: %2 groups").arg(s.serial).arg(groups.size()));
    send(s, kQueryGroup | kAckMask, encodeGroupQueryAck(0, groups));
}

// Any requested group that is not the user's refuses the whole query. Each member goes into
// primaryIds if groupOfUser puts them in that group now, else into secondaryIds. For example, a
// console in groups 2 and 3 that is currently in 3 is secondary in 2. Details list every member
// either way.
void PocServer::handleQueryMember(Session& s, const QByteArray& body) {
    const auto ids = decodeMemberQuery(body);
    const auto& mine = groupsOf(s.userId);
    std::vector<MemberGroupData> reply;
    QString refusal;
    if (!ids) {
        refusal = QStringLiteral("undecodable request");
    }
    for (size_t i = 0; ids && i < ids->size() && refusal.isEmpty(); ++i) {
        const uint32_t gid = (*ids)[i];
        if (std::find(mine.begin(), mine.end(), gid) == mine.end()) {
            refusal = QStringLiteral("group %1 is not the user's").arg(gid);
            break;
        }
        const Group* g = scenario_.findGroup(gid);
        MemberGroupData data;
        data.groupId = gid;
        for (uint32_t member : g->members) {
            // Present: the member is in this group now (or was when last seen).
            (groupOfUser(member) == gid ? data.primaryIds : data.secondaryIds).push_back(member);
            const Terminal* t = scenario_.findTerminal(member);
            data.details.push_back(
                MemberInfoData{member, scenario_.nameOf(member), isOnline(member) ? 1 : 0,
                               t != nullptr ? t->attri : scenario_.findAccountById(member)->attri});
        }
        reply.push_back(std::move(data));
    }
    if (!refusal.isEmpty()) {
        logEvent(QStringLiteral("c%1 member query refused: %2").arg(s.serial).arg(refusal));
        send(s, kQueryMemberAck, encodeMemberQueryAck(kRefused, {}));
        return;
    }
    logEvent(QStringLiteral("c%1 member query: %2 groups").arg(s.serial).arg(reply.size()));
    send(s, kQueryMemberAck, encodeMemberQueryAck(0, reply));
}

void PocServer::handleEnterGroup(Session& s, const QByteArray& body) {
    const auto gid = decodeEnterGroup(body);
    const auto& mine = groupsOf(s.userId);
    // The id is checked to be positive before the cast to unsigned, so a negative id cannot wrap
    // into a large group id.
    if (!gid || *gid <= 0 ||
        std::find(mine.begin(), mine.end(), static_cast<uint32_t>(*gid)) == mine.end()) {
        logEvent(QStringLiteral("c%1 enter group %2 refused")
                     .arg(s.serial)
                     .arg(gid ? QString::number(*gid) : QStringLiteral("?")));
        send(s, kEnterGroup | kAckMask, encodeEnterGroupAck(kRefused, std::nullopt));
        return;
    }
    // The old temporary call is left and the old floor released before switching. lastGroup_ keeps
    // the choice for the next login.
    if (tempCalls_.count(s.group) != 0) {
        leaveTempCall(s.userId);
    }
    releaseFloor(s.group, s.userId);
    s.group = static_cast<uint32_t>(*gid);
    s.homeGroup = s.group;
    lastGroup_[s.userId] = s.group;
    logEvent(QStringLiteral("c%1 uid %2 entered group %3").arg(s.serial).arg(s.userId).arg(*gid));
    send(s, kEnterGroup | kAckMask, encodeEnterGroupAck(0, *gid));
}

// floors_[s.group] creates an empty Floor when none exists. A refusal erases it again if it is
// still empty, so refused requests leave no holder-0 entry behind.
void PocServer::handleRequestMic(Session& s) {
    Floor& floor = floors_[s.group];
    if (s.group == 0 || (floor.holder != 0 && floor.holder != s.userId)) {
        logEvent(QStringLiteral("c%1 uid %2 floor refused in group %3 (held by %4)")
                     .arg(s.serial)
                     .arg(s.userId)
                     .arg(s.group)
                     .arg(floor.holder));
        if (floor.holder == 0) {
            floors_.erase(s.group);
        }
        send(s, kRequestMic | kAckMask, encodeResultAck(kRefused));
        return;
    }
    // A repeated request by the holder is acked again, but no second notice goes out. The floor is
    // marked as held by a console (terminal false).
    const bool already = floor.holder == s.userId;
    floor = Floor{s.userId, s.account->priority, false};
    s.relayed = 0;
    logEvent(QStringLiteral("c%1 uid %2 got the floor of group %3")
                 .arg(s.serial)
                 .arg(s.userId)
                 .arg(s.group));
    send(s, kRequestMic | kAckMask, encodeResultAck(0));
    if (already) {
        return;
    }
    const auto notice = encodeMemberGetMic(static_cast<int32_t>(s.userId),
                                           static_cast<int32_t>(s.group), s.account->name);
    for (auto& [serial, other] : sessions_) {
        if (other->account == nullptr || other->group != s.group || other->userId == s.userId) {
            continue;
        }
        // Field mode: held until the talker's first voice packet has gone past.
        if (field_.overtakeFor(other->userId) > 0) {
            heldNotices_[s.group].push_back({serial, notice});
        } else {
            send(*other, kMemberGetMic, notice);
        }
    }
}

void PocServer::handleReleaseMic(Session& s) {
    const auto it = floors_.find(s.group);
    if (it != floors_.end() && it->second.holder == s.userId) {
        logEvent(QStringLiteral("c%1 uid %2 relayed %3 voice packets")
                     .arg(s.serial)
                     .arg(s.userId)
                     .arg(s.relayed));
        releaseFloor(s.group, s.userId);
    }
    // Releasing a floor one does not hold is harmless; the console sends a
    // second release after the floor was taken from it.
    send(s, kReleaseMic | kAckMask, encodeResultAck(0));
}

// ---------------------------------------------------------------- temporary calls

void PocServer::handleTempCall(Session& s, const QByteArray& body) {
    // Each requested id must be another person who is online, shares a group with the caller, is
    // not already listed, and fits under the 64 limit. Other ids are dropped silently. For
    // example, the caller's own id, 7, 7 again and an offline id give [7].
    const auto ids = decodeTempCall(body);
    if (!ids) {
        logEvent(QStringLiteral("c%1 temporary call: undecodable request").arg(s.serial));
        send(s, kTempCall | kAckMask, encodeTempCallAck(kRefused, {}));
        return;
    }
    // A single id 0 is how the console leaves its temporary call.
    if (ids->empty() || (ids->size() == 1 && ids->front() == 0)) {
        if (tempCalls_.count(s.group) != 0) {
            leaveTempCall(s.userId);
        }
        logEvent(QStringLiteral("c%1 uid %2 left its temporary call").arg(s.serial).arg(s.userId));
        send(s, kTempCall | kAckMask, encodeTempCallAck(0, {}));
        return;
    }
    std::vector<uint32_t> joined;
    for (uint32_t id : *ids) {
        if (id != s.userId && isOnline(id) && shareGroup(s.userId, id) &&
            std::find(joined.begin(), joined.end(), id) == joined.end() &&
            static_cast<int>(joined.size()) < kMaxTempCallMembers) {
            joined.push_back(id);
        }
    }
    if (joined.empty()) {
        logEvent(QStringLiteral("c%1 temporary call refused: nobody reachable").arg(s.serial));
        send(s, kTempCall | kAckMask, encodeTempCallAck(kRefused, {}));
        return;
    }
    // The call id is used wherever a group id goes: as a session's group, as the floors_ key and
    // as the sendToGroup target.
    const uint32_t callId = nextTempCallId_++;
    tempCalls_[callId] = TempCall{callId, s.userId, {}};
    // The caller joins first, so its own home group is saved before the others move.
    joinTempCall(s.userId, callId);
    for (uint32_t id : joined) {
        joinTempCall(id, callId);
    }
    QStringList names;
    for (uint32_t id : joined) {
        names << QString::number(id);
    }
    logEvent(QStringLiteral("c%1 uid %2 temporary call %3 with %4")
                 .arg(s.serial)
                 .arg(s.userId)
                 .arg(callId)
                 .arg(names.join(QLatin1Char(','))));
    send(s, kTempCall | kAckMask, encodeTempCallAck(0, joined));
    const auto arrived = encodeTempCallArrived(s.account->name);
    // Only members with console sessions are told. Terminals have no connection to send to.
    for (uint32_t id : joined) {
        if (Session* other = findSessionByUser(id)) {
            send(*other, kTempCallArrived, arrived);
        }
    }
}

// Leaves any other temporary call the user is in, stops a talking terminal, and releases any floor
// in the user's current group. It then moves consoles by session group, remembering the home
// group, and terminals by terminalTempCall_.
void PocServer::joinTempCall(uint32_t userId, uint32_t callId) {
    const uint32_t old = groupOfUser(userId);
    if (tempCalls_.count(old) != 0 && old != callId) {
        leaveTempCall(userId);
    }
    if (isTalking(userId)) {
        endBurst(userId, true);
    }
    releaseFloor(groupOfUser(userId), userId);
    tempCalls_[callId].members.push_back(userId);
    if (Session* s = findSessionByUser(userId)) {
        s->homeGroup = s->group;
        s->group = callId;
    } else {
        terminalTempCall_[userId] = callId;
    }
}

// The call continues only with at least two members and at least one console. Otherwise every
// remaining member is sent home, and the call's floor and record are removed. The member list is
// copied because the record is erased at the end. Bursts end without notices because the group
// itself is going away.
void PocServer::leaveTempCall(uint32_t userId) {
    const uint32_t callId = groupOfUser(userId);
    const auto it = tempCalls_.find(callId);
    if (it == tempCalls_.end()) {
        return;
    }
    if (isTalking(userId)) {
        endBurst(userId, true);
    }
    releaseFloor(callId, userId);
    auto& members = it->second.members;
    members.erase(std::remove(members.begin(), members.end(), userId), members.end());
    if (Session* s = findSessionByUser(userId)) {
        s->group = s->homeGroup;
    } else {
        terminalTempCall_.erase(userId);
    }
    const bool anyConsole = std::any_of(members.begin(), members.end(), [this](uint32_t id) {
        return findSessionByUser(id) != nullptr;
    });
    if (members.size() >= 2 && anyConsole) {
        logEvent(QStringLiteral("%1 left temporary call %2").arg(userId).arg(callId));
        sendToGroup(callId, 0, kTempCallState, encodeTempCallAck(0, members));
        return;
    }
    // Nobody left to talk to: the call ends for everyone still in it.
    logEvent(QStringLiteral("temporary call %1 ended").arg(callId));
    const std::vector<uint32_t> rest = members;
    sendToGroup(callId, 0, kTempCallState, encodeTempCallAck(kRefused, {}));
    for (uint32_t id : rest) {
        if (isTalking(id)) {
            endBurst(id, false);
        }
        if (Session* s = findSessionByUser(id)) {
            s->group = s->homeGroup;
        } else {
            terminalTempCall_.erase(id);
        }
    }
    floors_.erase(callId);
    tempCalls_.erase(callId);
}

// ---------------------------------------------------------------- location

void PocServer::handleLocalRequest(Session& s, const QByteArray& body) {
    const auto req = decodeLocationQuery(body);
    if (!req) {
        logEvent(QStringLiteral("c%1 location query: undecodable request").arg(s.serial));
        send(s, kLocalRequestAck, encodeLocationQueryAck(kRefused, {}));
        return;
    }
    std::vector<LocationPointData> points;
    const bool history = req->withTimeRange == 1;
    // Tells field mode whether this is a history query, so takeDrop can treat the two kinds of
    // query apart.
    if (handling_) {
        handling_->track = history;
    }
    if (!history) {
        const QDateTime now = QDateTime::currentDateTime();
        for (uint32_t id : req->ids) {
            // Known means a terminal, or a console that has reported a position.
            const bool known = scenario_.findTerminal(id) != nullptr ||
                               (findSessionByUser(id) && findSessionByUser(id)->position);
            if (!known || !shareGroup(s.userId, id)) {
                continue;
            }
            const GeoPoint p = positionOf(id);
            points.push_back(
                LocationPointData{id, coordText(p.lat), coordText(p.lng), timeText(now)});
        }
        logEvent(
            QStringLiteral("c%1 location query: %2 positions").arg(s.serial).arg(points.size()));
        send(s, kLocalRequestAck, encodeLocationQueryAck(0, points));
        return;
    }
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    const QDateTime start = QDateTime::fromString(q(req->startTime), format);
    const QDateTime end = QDateTime::fromString(q(req->endTime), format);
    // An end equal to the start is allowed and gives one sample per terminal.
    if (!start.isValid() || !end.isValid() || end < start) {
        logEvent(QStringLiteral("c%1 track query refused: bad time range '%2' '%3'")
                     .arg(s.serial)
                     .arg(q(req->startTime), q(req->endTime)));
        send(s, kLocalRequestAck, encodeLocationQueryAck(kRefused, {}));
        return;
    }
    const qint64 span = start.secsTo(end);
    // The step is at least locationInterval and at least span / 2000 + 1. For one day (86400 s)
    // with interval 30, the step is 44, giving 1964 samples from 0 to 86372.
    qint64 step = std::max<qint64>(1, scenario_.locationInterval);
    step = std::max(step, span / kMaxHistoryPoints + 1);
    for (uint32_t id : req->ids) {
        const Terminal* t = scenario_.findTerminal(id);
        if (t == nullptr || !shareGroup(s.userId, id)) {
            continue;
        }
        for (qint64 at = 0; at <= span && points.size() < kMaxLocationPoints; at += step) {
            const QDateTime when = start.addSecs(at);
            const GeoPoint p = positionAt(t->track, when.toMSecsSinceEpoch() / 1000.0);
            points.push_back(
                LocationPointData{id, coordText(p.lat), coordText(p.lng), timeText(when)});
        }
    }
    logEvent(QStringLiteral("c%1 track query %2..%3: %4 points")
                 .arg(s.serial)
                 .arg(q(req->startTime), q(req->endTime))
                 .arg(points.size()));
    send(s, kLocalRequestAck, encodeLocationQueryAck(0, points));
}

// ---------------------------------------------------------------- broadcasts

void PocServer::handleBroadcast(Session& s, const QByteArray& body) {
    // An undecodable broadcast gets no reply at all. Repeater types are routed to
    // handleRepeaterCommand. Any other type is relayed to watchers with the sender's name and the
    // given coordinates.
    const auto bc = decodeSendBroadcast(body);
    if (!bc) {
        logEvent(QStringLiteral("c%1 broadcast: undecodable request").arg(s.serial));
        return;
    }
    logEvent(QStringLiteral("c%1 uid %2 broadcast type %3 '%4'")
                 .arg(s.serial)
                 .arg(s.userId)
                 .arg(bc->type)
                 .arg(q(bc->message)));
    switch (static_cast<BroadcastType>(bc->type)) {
    case BroadcastType::RepeaterQueryChannel:
    case BroadcastType::RepeaterSetChannel:
    case BroadcastType::RepeaterPowerOn:
    case BroadcastType::RepeaterPowerOff:
        handleRepeaterCommand(s, *bc);
        return;
    default:
        break;
    }
    sendToWatchers(
        s.userId, s.userId, kMemberSendBroadcast,
        encodeMemberSendBroadcast(bc->type, bc->message, s.account->name, bc->lng, bc->lat));
}

void PocServer::handleRepeaterCommand(Session& s, const SendBroadcastData& bc) {
    // Splits the message on "|": field 1 is the repeater id and field 2 is the command text.
    // Problems are only logged, and the console gets no reply.
    const QStringList fields = q(bc.message).split(QLatin1Char('|'));
    bool ok = false;
    const uint32_t target = fields.size() >= 2 ? fields[1].toUInt(&ok) : 0;
    Terminal* t = ok ? scenario_.findTerminal(target) : nullptr;
    QString problem;
    if (t == nullptr || !t->repeater) {
        problem = QStringLiteral("no repeater %1").arg(fields.value(1));
    } else if (!t->online) {
        problem = QStringLiteral("repeater %1 is offline").arg(target);
    } else if (!shareGroup(s.userId, target)) {
        problem = QStringLiteral("repeater %1 is not in the user's groups").arg(target);
    }
    if (!problem.isEmpty()) {
        logEvent(QStringLiteral("c%1 repeater command unanswered: %2").arg(s.serial).arg(problem));
        return;
    }
    RepeaterState& rep = *t->repeater;
    const QString command = fields.value(2).trimmed();
    // Replies name the repeater first and then the user who asked: the console
    // acts only on replies whose second field is its own id.
    const QString prefix = QStringLiteral("%1|%2|").arg(target).arg(s.userId);
    const QString channelState = QStringLiteral("+csch:%1,%2").arg(rep.channel).arg(rep.channels);
    const GeoPoint where = positionOf(target);
    auto reply = [&](BroadcastType type, const QString& text) {
        const int32_t wire = wireType(type);
        logEvent(
            QStringLiteral("repeater %1 replies type %2 '%3'").arg(target).arg(wire).arg(text));
        const auto body = encodeMemberSendBroadcast(wire, (prefix + text).toStdString(), t->name,
                                                    where.lng, where.lat);
        // Replies go to every console sharing a group with the repeater, not only to the one that
        // asked.
        sendToWatchers(target, 0, kMemberSendBroadcast, body);
    };
    switch (static_cast<BroadcastType>(bc.type)) {
    case BroadcastType::RepeaterQueryChannel:
        reply(BroadcastType::RepeaterChannelReply, channelState);
        return;
    case BroadcastType::RepeaterSetChannel: {
        const QString want = QStringLiteral("at+csch=");
        bool numOk = false;
        // For example, "at+csch=5" on a 16-channel repeater sets channel 5. It then sends a set
        // reply followed by a channel reply, both carrying "+csch:5,16".
        const int channel = command.startsWith(want) ? command.mid(want.size()).toInt(&numOk) : 0;
        if (!numOk || channel < 1 || channel > rep.channels) {
            reply(BroadcastType::RepeaterSetChannelReply, QStringLiteral("ERROR"));
            return;
        }
        rep.channel = channel;
        const QString state = QStringLiteral("+csch:%1,%2").arg(rep.channel).arg(rep.channels);
        reply(BroadcastType::RepeaterSetChannelReply, state);
        reply(BroadcastType::RepeaterChannelReply, state);
        return;
    }
    case BroadcastType::RepeaterPowerOn:
        // The power flag is independent of the terminal's online flag.
        rep.powered = true;
        reply(BroadcastType::RepeaterPowerOnReply, QStringLiteral("OK"));
        return;
    default: // RepeaterPowerOff: handleBroadcast passes nothing else
        rep.powered = false;
        reply(BroadcastType::RepeaterPowerOffReply, QStringLiteral("OK"));
        return;
    }
}

// ---------------------------------------------------------------- voice

void PocServer::onUdpReady() {
    while (udp_->hasPendingDatagrams()) {
        // One byte larger than the limit, so an oversized datagram shows up as size above
        // kMaxDatagram instead of being cut silently.
        QByteArray buffer(kMaxDatagram + 1, '\0');
        QHostAddress from;
        quint16 port = 0;
        const qint64 size = udp_->readDatagram(buffer.data(), buffer.size(), &from, &port);
        if (size < 0) {
            return;
        }
        // While globally muted or away, datagrams are still read, so the socket empties, but they
        // are discarded.
        if (field_.isMuted(0) || away_) {
            continue;
        }
        if (size > kMaxDatagram) {
            logEvent(QStringLiteral("udp: datagram of more than %1 bytes from %2:%3 dropped")
                         .arg(kMaxDatagram)
                         .arg(from.toString())
                         .arg(port));
            continue;
        }
        buffer.truncate(size);
        if (const auto user = parsePing(buffer)) {
            Session* s = findSessionByUser(*user);
            // A ping counts only if it comes from the host of the user's TCP session. The address
            // is kept both in the session and in voiceAddress_ for later logins, and the reply is
            // sent unshaped.
            if (s == nullptr || !s->socket->peerAddress().isEqual(from)) {
                logEvent(QStringLiteral("udp: ping from %1:%2 for user %3 who is not logged in "
                                        "from there")
                             .arg(from.toString())
                             .arg(port)
                             .arg(*user));
                continue;
            }
            if (s->udpPort != port || !s->udpAddress.isEqual(from)) {
                logEvent(QStringLiteral("c%1 uid %2 voice address %3:%4")
                             .arg(s->serial)
                             .arg(*user)
                             .arg(from.toString())
                             .arg(port));
            }
            s->udpAddress = from;
            s->udpPort = port;
            voiceAddress_[*user] = {from, port};
            sendDatagram(buildPing(*user), from, port, *user, false);
            continue;
        }
        // Voice from a console on a field link reaches us late, doubled or not at all.
        const uint32_t sender = buffer.size() >= 12 ? readBe32(buffer.constData() + 8) : 0;
        const UdpImpairment how = field_.udpFor(sender);
        if (sender != 0 && how.inbound && how.active()) {
            network_->passDatagram(how, [this, buffer, from, port] {
                if (!away_) {
                    handleVoice(buffer, from, port);
                }
            });
            continue;
        }
        handleVoice(buffer, from, port);
    }
}

// Voice updates the sender's address just as a ping does. Only the parsed length is relayed, to
// everyone else in the sender's current group, with impairment chosen per receiver. Once a packet
// has gone out, the held floor notices follow.
void PocServer::handleVoice(const QByteArray& datagram, const QHostAddress& from, quint16 port) {
    QString why;
    const auto packet = parseVoicePacket(datagram, &why);
    if (!packet) {
        logEvent(QStringLiteral("udp: %1 bytes from %2:%3 dropped: %4")
                     .arg(datagram.size())
                     .arg(from.toString())
                     .arg(port)
                     .arg(why));
        return;
    }
    Session* s = findSessionByUser(packet->senderId);
    if (s == nullptr || !s->socket->peerAddress().isEqual(from)) {
        logEvent(QStringLiteral("udp: voice from %1:%2 for user %3 who is not logged in from there")
                     .arg(from.toString())
                     .arg(port)
                     .arg(packet->senderId));
        return;
    }
    s->udpAddress = from;
    s->udpPort = port;
    const auto floor = floors_.find(s->group);
    if (floor == floors_.end() || floor->second.holder != s->userId) {
        logEvent(
            QStringLiteral("c%1 uid %2 voice dropped: no floor").arg(s->serial).arg(s->userId));
        return;
    }
    ++s->relayed;
    const QByteArray relay = datagram.left(packet->usedLength);
    for (auto& [serial, other] : sessions_) {
        if (other.get() != s && other->account != nullptr && other->group == s->group) {
            sendDatagram(relay, other->udpAddress, other->udpPort, other->userId, true);
        }
    }
    releaseHeldNotices(s->group, true);
}

// ---------------------------------------------------------------- terminals

QString PocServer::talk(uint32_t terminalId, int seconds, const QString& evrPath) {
    const Terminal* t = scenario_.findTerminal(terminalId);
    if (t == nullptr) {
        return QStringLiteral("no terminal %1").arg(terminalId);
    }
    if (!t->online) {
        return QStringLiteral("terminal %1 is offline").arg(terminalId);
    }
    if (seconds < 1 || seconds > kMaxTalkSeconds) {
        return QStringLiteral("seconds must be 1 to %1").arg(kMaxTalkSeconds);
    }
    if (isTalking(terminalId)) {
        return QStringLiteral("terminal %1 is talking already").arg(terminalId);
    }
    std::vector<Slot> frames;
    if (!evrPath.isEmpty()) {
        QString error;
        auto loaded = loadEvr(evrPath, error);
        if (!loaded) {
            return error;
        }
        frames = std::move(*loaded);
    }
    const uint32_t group = groupOfTerminal(*t);
    Floor& floor = floors_[group];
    if (floor.holder != 0 && floor.priority >= t->priority) {
        return QStringLiteral("the floor of group %1 is held by %2").arg(group).arg(floor.holder);
    }
    if (floor.holder != 0) {
        // A higher priority takes the floor away from whoever holds it.
        const uint32_t loser = floor.holder;
        logEvent(QStringLiteral("terminal %1 takes the floor of group %2 from %3")
                     .arg(terminalId)
                     .arg(group)
                     .arg(loser));
        releaseHeldNotices(group, false);
        if (floor.terminal) {
            endBurst(loser, false);
        } else if (Session* s = findSessionByUser(loser)) {
            logEvent(QStringLiteral("c%1 uid %2 relayed %3 voice packets")
                         .arg(s->serial)
                         .arg(loser)
                         .arg(s->relayed));
            send(*s, kLostMic, QByteArray());
        }
    }
    floors_[group] = Floor{terminalId, t->priority, true};
    auto burst = std::make_unique<Burst>();
    burst->group = group;
    burst->frames = std::move(frames);
    // For example, 3 seconds gives 15 packets. The first goes out immediately and the rest every
    // 200 ms. The tick at 3000 ms finds none left and ends the burst with lost-mic notices.
    burst->packetsLeft = seconds * (1000 / kPacketMs);
    burst->timer = new QTimer(this);
    burst->timer->setTimerType(Qt::PreciseTimer);
    burst->timer->setInterval(kPacketMs);
    connect(burst->timer, &QTimer::timeout, this, [this, terminalId] { burstTick(terminalId); });
    burst->timer->start();
    bursts_[terminalId] = std::move(burst);
    logEvent(QStringLiteral("terminal %1 talks in group %2 for %3 s (%4)")
                 .arg(terminalId)
                 .arg(group)
                 .arg(seconds)
                 .arg(evrPath.isEmpty() ? QStringLiteral("generated frames") : evrPath));
    const auto notice =
        encodeMemberGetMic(static_cast<int32_t>(terminalId), static_cast<int32_t>(group), t->name);
    for (auto& [serial, s] : sessions_) {
        if (s->account == nullptr || s->group != group || s->userId == terminalId) {
            continue;
        }
        // Field mode: the first voice packet goes out this long before the notice.
        if (const int ahead = field_.overtakeFor(s->userId); ahead > 0) {
            network_->after(ahead, [this, serial = serial, notice] {
                if (Session* late = findSession(serial)) {
                    send(*late, kMemberGetMic, notice);
                }
            });
        } else {
            send(*s, kMemberGetMic, notice);
        }
    }
    burstTick(terminalId);
    return {};
}

// Frames from an EVR file are used cyclically via nextSlot; without a file, generated slots are
// used. The sequence number per terminal keeps rising across bursts.
void PocServer::burstTick(uint32_t terminalId) {
    const auto it = bursts_.find(terminalId);
    if (it == bursts_.end()) {
        return;
    }
    Burst& b = *it->second;
    if (b.packetsLeft <= 0) {
        endBurst(terminalId, true);
        return;
    }
    Slot frames[kFramesPerPacket];
    for (auto& slot : frames) {
        slot = b.frames.empty() ? generatedSlot(static_cast<uint32_t>(b.nextSlot))
                                : b.frames[b.nextSlot % b.frames.size()];
        ++b.nextSlot;
    }
    const QByteArray packet =
        buildVoicePacket(++sequences_[terminalId], terminalId, frames, kFramesPerPacket);
    for (auto& [serial, s] : sessions_) {
        if (s->account != nullptr && s->group == b.group) {
            sendDatagram(packet, s->udpAddress, s->udpPort, s->userId, true);
        }
    }
    --b.packetsLeft;
}

// notify true releases the floor and sends lost-mic notices. false only erases the floor if the
// terminal still holds it, without telling anyone.
void PocServer::endBurst(uint32_t terminalId, bool notify) {
    const auto it = bursts_.find(terminalId);
    if (it == bursts_.end()) {
        return;
    }
    const uint32_t group = it->second->group;
    it->second->timer->stop();
    it->second->timer->deleteLater();
    bursts_.erase(it);
    logEvent(QStringLiteral("terminal %1 stops talking").arg(terminalId));
    if (notify) {
        releaseFloor(group, terminalId);
    } else if (floors_.count(group) != 0 && floors_[group].holder == terminalId) {
        floors_.erase(group);
    }
}

QString PocServer::raiseSos(uint32_t terminalId) {
    const Terminal* t = scenario_.findTerminal(terminalId);
    if (t == nullptr || !t->online) {
        return t == nullptr ? QStringLiteral("no terminal %1").arg(terminalId)
                            : QStringLiteral("terminal %1 is offline").arg(terminalId);
    }
    const GeoPoint p = positionOf(terminalId);
    // Remembers the alarm kind so that stopAlarm knows whether a man-down clear must follow.
    alarms_[terminalId] = Alarm::Sos;
    logEvent(
        QStringLiteral("terminal %1 raises SOS at %2,%3").arg(terminalId).arg(p.lat).arg(p.lng));
    sendToWatchers(terminalId, 0, kMemberReportAlarm,
                   encodeMemberReportAlarm(static_cast<int32_t>(terminalId),
                                           static_cast<int32_t>(groupOfTerminal(*t)), t->name,
                                           p.lng, p.lat));
    return {};
}

QString PocServer::raiseManDown(uint32_t terminalId) {
    const Terminal* t = scenario_.findTerminal(terminalId);
    if (t == nullptr || !t->online) {
        return t == nullptr ? QStringLiteral("no terminal %1").arg(terminalId)
                            : QStringLiteral("terminal %1 is offline").arg(terminalId);
    }
    alarms_[terminalId] = Alarm::ManDown;
    // Man down goes out as a broadcast of that type with an empty message.
    return broadcast(terminalId, wireType(BroadcastType::ManDown), QString());
}

// Sends a stop even when no alarm was recorded, and for an offline terminal. A man-down alarm is
// also followed by an AlarmCleared broadcast.
QString PocServer::stopAlarm(uint32_t terminalId) {
    const Terminal* t = scenario_.findTerminal(terminalId);
    if (t == nullptr) {
        return QStringLiteral("no terminal %1").arg(terminalId);
    }
    const auto it = alarms_.find(terminalId);
    const bool manDown = it != alarms_.end() && it->second == Alarm::ManDown;
    if (it != alarms_.end()) {
        alarms_.erase(it);
    }
    logEvent(QStringLiteral("terminal %1 stops its alarm").arg(terminalId));
    sendToWatchers(terminalId, 0, kMemberStopAlarm,
                   encodeMemberStopAlarm(static_cast<int32_t>(terminalId),
                                         static_cast<int32_t>(groupOfTerminal(*t))));
    if (manDown) {
        const GeoPoint p = positionOf(terminalId);
        sendToWatchers(terminalId, 0, kMemberSendBroadcast,
                       encodeMemberSendBroadcast(wireType(BroadcastType::AlarmCleared), {}, t->name,
                                                 p.lng, p.lat));
    }
    return {};
}

// Only the terminal and the message length are checked. The type goes out as given.
QString PocServer::broadcast(uint32_t terminalId, int32_t type, const QString& message) {
    const Terminal* t = scenario_.findTerminal(terminalId);
    if (t == nullptr) {
        return QStringLiteral("no terminal %1").arg(terminalId);
    }
    const QByteArray text = message.toUtf8();
    if (static_cast<size_t>(text.size()) > kMaxBroadcastBytes) {
        return QStringLiteral("the message is longer than %1 bytes of UTF-8")
            .arg(kMaxBroadcastBytes);
    }
    const GeoPoint p = positionOf(terminalId);
    logEvent(QStringLiteral("terminal %1 broadcasts type %2 '%3' at %4,%5")
                 .arg(terminalId)
                 .arg(type)
                 .arg(message)
                 .arg(p.lat)
                 .arg(p.lng));
    sendToWatchers(terminalId, 0, kMemberSendBroadcast,
                   encodeMemberSendBroadcast(type, text.toStdString(), t->name, p.lng, p.lat));
    return {};
}

// Going offline ends any burst with notices, leaves any temporary call and forgets the alarm.
// Going online only sets the flag. No change returns empty without logging.
QString PocServer::setTerminalOnline(uint32_t terminalId, bool online) {
    Terminal* t = scenario_.findTerminal(terminalId);
    if (t == nullptr) {
        return QStringLiteral("no terminal %1").arg(terminalId);
    }
    if (t->online == online) {
        return {};
    }
    if (!online) {
        endBurst(terminalId, true);
        leaveTempCall(terminalId);
        alarms_.erase(terminalId);
    }
    t->online = online;
    logEvent(QStringLiteral("terminal %1 goes %2")
                 .arg(terminalId)
                 .arg(online ? QStringLiteral("online") : QStringLiteral("offline")));
    return {};
}

// ---------------------------------------------------------------- server-wide

QString PocServer::dropClients(uint32_t userId) {
    // userId 0 means every session, including ones not logged in. The serials are collected first
    // because dropSession erases entries from sessions_.
    std::vector<uint64_t> victims;
    for (const auto& [serial, s] : sessions_) {
        if (userId == 0 || (s->account != nullptr && s->userId == userId)) {
            victims.push_back(serial);
        }
    }
    if (userId != 0 && victims.empty()) {
        return QStringLiteral("user %1 is not logged in").arg(userId);
    }
    for (uint64_t serial : victims) {
        dropSession(serial, QStringLiteral("dropped by control"));
    }
    return {};
}

// Affects only logins from now on. Sessions already logged in stay.
void PocServer::setRefuseLogins(bool on) {
    refuseLogins_ = on;
    logEvent(on ? QStringLiteral("logins are refused") : QStringLiteral("logins are accepted"));
}

void PocServer::setMuted(bool on) {
    if (on) {
        // Uses user id 0, the same id onUdpReady checks before handling any datagram.
        field_.setMuted(0, std::nullopt);
    } else {
        field_.unmute(0);
    }
    logEvent(on ? QStringLiteral("muted: nothing is answered") : QStringLiteral("answering again"));
}

// Returns "error" followed by the message, or "ok" with an optional description.
QString PocServer::fieldCommand(const QStringList& words) {
    QString description;
    const QString error = field_.command(words, &description);
    if (!error.isEmpty()) {
        return QStringLiteral("error ") + error;
    }
    logEvent(QStringLiteral("field mode: %1").arg(field_.describe()));
    return description.isEmpty() ? QStringLiteral("ok") : QStringLiteral("ok ") + description;
}

// Closes the listener and drops every session. Datagrams are ignored until comeBack.
QString PocServer::goAway(int seconds) {
    if (seconds < 1 || seconds > kMaxAwaySeconds) {
        return QStringLiteral("seconds must be 1 to %1").arg(kMaxAwaySeconds);
    }
    if (away_) {
        return QStringLiteral("already away");
    }
    away_ = true;
    tcp_->close();
    dropClients(0);
    logEvent(QStringLiteral("away for %1 s").arg(seconds));
    QTimer::singleShot(seconds * 1000, this, &PocServer::comeBack);
    return {};
}

// Retries every second until the port can be taken again. away_ stays true until then, so the
// server keeps refusing in the meantime.
void PocServer::comeBack() {
    if (!tcp_->listen(options_.address, tcpPort_)) {
        logEvent(QStringLiteral("cannot listen again on %1:%2 (%3), retrying in 1 s")
                     .arg(options_.address.toString())
                     .arg(tcpPort_)
                     .arg(tcp_->errorString()));
        QTimer::singleShot(1000, this, &PocServer::comeBack);
        return;
    }
    away_ = false;
    logEvent(QStringLiteral("back, listening on tcp %1:%2")
                 .arg(options_.address.toString())
                 .arg(tcpPort_));
}

} // namespace vantrel::pocsim
