// The simulator's video server: the far end of the console's VOIP library on
// port 8086. Simulated terminals answer, refuse, are busy or do not answer as
// their scenario entry says ("video"), call the console on command, hang up,
// and stream their camera (and a tone on voice calls) while a call is up, as
// RTP over UDP like a real terminal. What the console sends them can be
// recorded (tests compare it with what went in); in echo mode a voice call
// hears itself back after a delay. Single-threaded, on the thread of the
// PocServer it reads terminals from.
#pragma once

#include "video/media/MediaLink.h"
#include "video/wire/VoipWire.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace vantrel::pocsim {

class PocServer;

inline constexpr int kMaxVideoClients = 64;
// A console that does not read its media falls behind: frames are skipped
// rather than queued beyond this.
inline constexpr qint64 kMaxVideoBacklog = 4 * 1024 * 1024;

struct VideoTiming {
    int answerMs = 800;         // a terminal picks up or refuses after this
    int noAnswerMs = 30000;     // an unanswered call fails with "timeout"
    int incomingRingMs = 30000; // a terminal's call to the console gives up
    int frameMs = 100;          // picture period
};

inline constexpr int kEchoDelayMs = 1000;

class VideoServer : public QObject {
    Q_OBJECT

public:
    explicit VideoServer(PocServer& poc, VideoTiming timing = {}, QObject* parent = nullptr);
    ~VideoServer() override;

    bool listen(const QHostAddress& address, quint16 port, QString& error);
    quint16 port() const;

    // Control actions: empty when done, else why not. consoleId 0: the first
    // connected console that shares a group with the terminal.
    QString terminalCalls(uint32_t terminalId, int callType, uint32_t consoleId);
    QString terminalHangsUp(uint32_t terminalId);
    // A control line split into words: vcall, vhangup or video; "ok..." or "error ...".
    QString command(const QStringList& words);
    int callCount() const { return static_cast<int>(calls_.size()); }

    // Each call's received speech goes to <folder>/<terminal>.s16 (16 kHz
    // s16le mono, as played out, losses concealed), its pictures to
    // <folder>/<terminal>_<nnnn>.png and its datagrams to <folder>/<terminal>.rtp
    // (each: milliseconds since the call's media began and byte count, both
    // 32-bit big-endian, then the datagram).
    void setRecordFolder(const QString& folder) { recordFolder_ = folder; }
    // Voice calls answer with what they heard kEchoDelayMs ago.
    void setEcho(bool on) { echo_ = on; }
    // The terminals' network: loss and jitter both ways (field mode).
    void setImpairment(const voip::media::Impairment& impairment);

private:
    struct Client;
    struct Call;

    void onConnection();
    void onReadable(QTcpSocket* socket);
    void onGone(QTcpSocket* socket);
    void handle(Client& client, const voip::Message& message);
    void placeCall(Client& client, uint32_t terminalId, int callType);
    void connectCall(uint32_t terminalId);
    void endCall(uint32_t terminalId, voip::MsgType notice, int reason);
    void sendMedia();
    void openMedia(uint32_t terminalId, Call& call);
    void received(uint32_t terminalId, const QImage* picture, const QByteArray* speech);
    void send(Client& client, const QByteArray& bytes);
    bool sharesGroup(uint32_t a, uint32_t b) const;

    PocServer& poc_;
    VideoTiming timing_;
    QTcpServer* tcp_ = nullptr;
    QTimer* media_ = nullptr;
    QString recordFolder_;
    bool echo_ = false;
    voip::media::Impairment impairment_;
    qint64 ticks_ = 0;
    std::map<QTcpSocket*, std::unique_ptr<Client>> clients_;
    std::map<uint32_t, std::unique_ptr<Call>> calls_; // by terminal: one call each
};

} // namespace vantrel::pocsim
