// The TCP signalling connection: connect, the connection check, complete sends
// and the reassembly of received frames. Lives on the engine thread and is the
// only writer of its socket, so frames never interleave: QTcpSocket keeps what
// the kernel did not take yet and writes the rest as the socket drains.
#pragma once

#include "engine/EngineTypes.h"
#include "engine/FrameAssembler.h"
#include "engine/Services.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>

class QTcpSocket;

namespace vantrel {

// Counters any thread may read; owned by whoever outlives the link.
struct LinkCounters {
    std::atomic<quint64> connectAttempts{0};
    std::atomic<quint64> framesReceived{0};
    std::atomic<quint64> checksumFailures{0};
    std::atomic<quint64> brokenStreams{0};
    std::atomic<quint64> framesSent{0};
    // When the last frame arrived, in ms since the epoch; 0 before the first.
    std::atomic<qint64> lastFrameAt_ms{0};

    void frameReceived() {
        ++framesReceived;
        lastFrameAt_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    }

    LinkStats snapshot() const {
        LinkStats s;
        s.connectAttempts = connectAttempts;
        s.framesReceived = framesReceived;
        s.checksumFailures = checksumFailures;
        s.brokenStreams = brokenStreams;
        s.framesSent = framesSent;
        s.lastFrameAt_ms = lastFrameAt_ms;
        return s;
    }
};

class SignallingLink : public QObject {
    Q_OBJECT
public:
    // command and body of each verified frame, in arrival order.
    using FrameHandler = std::function<void(uint8_t command, const QByteArray& body)>;

    SignallingLink(EventLog& log, const EngineConfig& config, const EngineTimings& timings,
                   LinkCounters& counters, QObject* parent = nullptr);
    ~SignallingLink() override;

    void setFrameHandler(FrameHandler handler) { handler_ = std::move(handler); }

    // Starts connecting to a dotted IPv4 address; ends in connected() or
    // connectFailed(). Drops any current connection first.
    void connectToServer(const QString& address, quint16 port);
    // Closes the connection without reporting it as lost.
    void close();

    bool isConnected() const { return phase_ == Phase::Connected; }
    bool isConnecting() const { return phase_ == Phase::Connecting; }
    // The connection check: true when there is no connection standing.
    bool connectionLost() const { return !isConnected(); }

    // Queues one whole frame for sending; false when there is no connection
    // (the frame is dropped) or frame is empty.
    bool send(const QByteArray& frame);

signals:
    void connected();
    void connectFailed();
    // A received frame was dropped for its checksum.
    void checksumMismatch();
    // The peer closed or reset the connection, or the stream broke.
    void lost();

private:
    enum class Phase { Idle, Connecting, Connected };

    void onConnected();
    void onSocketError();
    void onDisconnected();
    void onReadyRead();
    void dropSocket();

    EventLog& log_;
    const EngineConfig& config_;
    const EngineTimings& timings_;
    LinkCounters& counters_;
    QPointer<QTcpSocket> socket_;
    QTimer connectTimer_;
    Phase phase_ = Phase::Idle;
    FrameAssembler assembler_;
    FrameHandler handler_;
    // Bumped whenever the socket changes, so a handler that closes the link
    // stops the delivery of frames read from the old one.
    quint64 generation_ = 0;
};

} // namespace vantrel
