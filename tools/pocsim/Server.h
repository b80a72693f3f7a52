// The simulated PoC server: serves the signalling link (TCP) and the voice path
// (UDP) for any number of consoles, from a scenario of accounts, groups and
// simulated terminals. Single-threaded: everything runs on the thread that owns
// the object (the application's event loop); the control channel and the life
// mode drive it through the public actions below on that same thread.
#pragma once

#include "Field.h"
#include "Messages.h"
#include "Scenario.h"
#include "Voice.h"
#include "Wire.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QUdpSocket;

namespace vantrel::pocsim {

class FieldNetwork;

class PocServer : public QObject {
    Q_OBJECT

public:
    struct Options {
        QHostAddress address{QHostAddress::LocalHost};
        quint16 tcpPort = 2074; // 0: any free port
        quint16 udpPort = 2075; // 0: any free port
        quint32 seed = 1;       // of field mode's randomness
    };

    PocServer(Scenario scenario, Options options, QObject* parent = nullptr);
    ~PocServer() override;

    bool start(QString& error);
    quint16 tcpPort() const { return tcpPort_; }
    quint16 udpPort() const { return udpPort_; }
    const Scenario& scenario() const { return scenario_; }

    // Control actions: an empty string when done, else the reason why not.
    QString talk(uint32_t terminalId, int seconds, const QString& evrPath);
    QString raiseSos(uint32_t terminalId);
    QString raiseManDown(uint32_t terminalId);
    QString stopAlarm(uint32_t terminalId);
    QString broadcast(uint32_t terminalId, int32_t type, const QString& message);
    QString dropClients(uint32_t userId); // 0: every client
    QString setTerminalOnline(uint32_t terminalId, bool online);
    QString goAway(int seconds);
    void setRefuseLogins(bool on);
    void setMuted(bool on);
    // Field mode: settings from the scenario or a flag, and the control
    // commands field, mute, drop-reply and login-extras (answer as execute's).
    void setField(FieldSettings settings) { field_ = std::move(settings); }
    QString fieldCommand(const QStringList& words);

    int clientCount() const { return static_cast<int>(sessions_.size()); }
    int loggedInCount() const;
    bool isTalking(uint32_t terminalId) const { return bursts_.count(terminalId) != 0; }
    bool hasAlarm(uint32_t terminalId) const { return alarms_.count(terminalId) != 0; }

private:
    enum class Alarm { Sos, ManDown };

    struct Session {
        uint64_t serial = 0;
        QTcpSocket* socket = nullptr;
        QString peer;
        FrameReader reader;
        const Account* account = nullptr; // null until logged in
        uint32_t userId = 0;
        uint32_t group = 0;     // the group it is in: a scenario group or a temporary call
        uint32_t homeGroup = 0; // where it returns when its temporary call ends
        QHostAddress udpAddress;
        quint16 udpPort = 0;
        std::optional<GeoPoint> position;
        int relayed = 0; // voice packets relayed in the current burst
    };

    struct Floor {
        uint32_t holder = 0; // 0: free
        int priority = 0;
        bool terminal = false;
    };

    struct TempCall {
        uint32_t id = 0;
        uint32_t callerId = 0;
        std::vector<uint32_t> members; // consoles and terminals, the caller first
    };

    struct Burst {
        uint32_t group = 0;
        std::vector<Slot> frames; // empty: generated frames
        size_t nextSlot = 0;
        int packetsLeft = 0;
        QTimer* timer = nullptr;
    };

    void onNewConnection();
    void onReadyRead(uint64_t serial);
    void onUdpReady();
    void comeBack();

    Session* findSession(uint64_t serial);
    Session* findSessionByUser(uint32_t userId);
    void dropSession(uint64_t serial, const QString& reason);
    void dropLater(uint64_t serial, const QString& reason);
    void leaveEverything(Session& s);

    void handleFrame(Session& s, const Frame& frame);
    void handleLogin(Session& s, const QByteArray& body);
    void handleQueryGroup(Session& s);
    void handleQueryMember(Session& s, const QByteArray& body);
    void handleEnterGroup(Session& s, const QByteArray& body);
    void handleRequestMic(Session& s);
    void handleReleaseMic(Session& s);
    void handleTempCall(Session& s, const QByteArray& body);
    void handleLocalRequest(Session& s, const QByteArray& body);
    void handleBroadcast(Session& s, const QByteArray& body);
    void handleRepeaterCommand(Session& s, const SendBroadcastData& bc);
    void handleVoice(const QByteArray& datagram, const QHostAddress& from, quint16 port);

    void send(Session& s, uint8_t command, const std::optional<QByteArray>& body);
    // The frame to write, or nothing when it must not go out (not encodable,
    // muted, or a reply field mode swallows).
    std::optional<QByteArray> framed(Session& s, uint8_t command,
                                     const std::optional<QByteArray>& body);
    void writeOut(Session& s, const QByteArray& bytes);
    void writeNow(uint64_t serial, const QByteArray& bytes, bool flush);
    QByteArray loginExtras(const Session& s);
    void sendToGroup(uint32_t group, uint32_t exceptUser, uint8_t command,
                     const std::optional<QByteArray>& body);
    void sendToWatchers(uint32_t userId, uint32_t exceptUser, uint8_t command,
                        const std::optional<QByteArray>& body);
    // user: the console it goes to (0: none known); shaped: voice that field
    // mode's UDP settings delay, lose, double and reorder.
    void sendDatagram(const QByteArray& data, const QHostAddress& to, quint16 port, uint32_t user,
                      bool shaped);

    // Members of the scenario that can see each other share a scenario group.
    bool shareGroup(uint32_t a, uint32_t b) const;
    const std::vector<uint32_t>& groupsOf(uint32_t userId) const;
    uint32_t groupOfTerminal(const Terminal& t) const;
    uint32_t groupOfUser(uint32_t userId) const;
    bool isOnline(uint32_t userId) const;
    GeoPoint positionOf(uint32_t userId) const;

    void releaseFloor(uint32_t group, uint32_t holder);
    // Sends the floor notices held for a console's burst in this group: after
    // the overtake time when its first voice packet has just gone out, else now.
    void releaseHeldNotices(uint32_t group, bool afterVoice);
    void leaveTempCall(uint32_t userId);
    void joinTempCall(uint32_t userId, uint32_t callId);
    void endBurst(uint32_t terminalId, bool notify);
    void burstTick(uint32_t terminalId);

    Scenario scenario_;
    Options options_;
    QTcpServer* tcp_ = nullptr;
    QUdpSocket* udp_ = nullptr;
    quint16 tcpPort_ = 0;
    quint16 udpPort_ = 0;
    bool refuseLogins_ = false;
    FieldSettings field_;
    FieldNetwork* network_ = nullptr;
    // The request being handled: the first frame to its sender is its reply.
    struct Handling {
        uint64_t serial = 0;
        uint8_t request = 0;
        bool track = false;
        bool replied = false;
    };
    std::optional<Handling> handling_;
    bool away_ = false;
    uint64_t nextSerial_ = 1;
    uint32_t nextTempCallId_ = 0x40000001;

    std::map<uint64_t, std::unique_ptr<Session>> sessions_;
    std::map<uint32_t, Floor> floors_;              // by group (scenario or temporary)
    std::map<uint32_t, TempCall> tempCalls_;        // by temporary call id
    std::map<uint32_t, uint32_t> terminalTempCall_; // terminal id -> temporary call id
    std::map<uint32_t, uint32_t> lastGroup_;        // user id -> last group entered
    std::map<uint32_t, std::pair<QHostAddress, quint16>> voiceAddress_; // user id -> last ping
    std::map<uint32_t, std::unique_ptr<Burst>> bursts_;                 // by talking terminal
    std::map<uint32_t, uint16_t> sequences_; // voice sequence per terminal
    std::map<uint32_t, Alarm> alarms_;       // active alarms by terminal
    std::map<uint32_t, std::vector<uint32_t>> groupsOf_;
    // Floor notices of a console's burst, by group, waiting for its first voice packet.
    std::map<uint32_t, std::vector<std::pair<uint64_t, std::optional<QByteArray>>>> heldNotices_;
};

} // namespace vantrel::pocsim
