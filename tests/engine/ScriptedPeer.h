// A scripted PoC server on loopback for the engine tests: it accepts the
// engine's connections, reassembles what the engine sends and answers with
// hand-written frames.
#pragma once

#include "Wire.h"

#include "engine/FrameAssembler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace enginetest {

// Runs the test thread's event loop until pred holds or timeout_ms passes.
inline bool waitFor(const std::function<bool()>& pred, int timeout_ms = 5000) {
    // Checks pred before every wait, so a predicate that already holds returns true at once, even
    // with a zero timeout. Between checks it runs a nested event loop for about 5 ms, which lets
    // the test thread's sockets and timers deliver their signals. It returns false once the
    // elapsed time exceeds timeout_ms.
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > timeout_ms) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The predicate never holds, so this always runs the full ms while processing events; the false
// result is discarded.
inline void settle(int ms) {
    waitFor([] { return false; }, ms);
}

// The constructor starts listening on loopback. Each accepted socket gets its own FrameAssembler,
// and every frame it completes is recorded in arrival order with its connection index, answered
// from answers, and then passed to onFrame. All sending goes to the most recently accepted
// connection.
class ScriptedPeer {
public:
    // connection is the index into connections_ in accept order, starting at 0.
    struct Received {
        int connection = 0;
        uint8_t command = 0;
        QByteArray body;
    };
    // How the peer answers one request kind.
    enum class Answer { Accept, Refuse, Silent };

    // Port 0 lets the system pick a free port; port() reports the one chosen.
    ScriptedPeer() {
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
        listen();
    }

    // port_ changes only when listening succeeds, so a failed call keeps the previous port.
    bool listen(quint16 port = 0) {
        const bool ok = server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), port);
        if (ok) {
            port_ = server_.serverPort();
        }
        return ok;
    }
    // Closing the server only stops new connections; sockets already accepted stay open.
    void stopListening() { server_.close(); }
    quint16 port() const { return port_; }

    // Answers for login, group query and enter group.
    std::map<uint8_t, Answer> answers = {{0x01, Answer::Accept},
                                         {0x02, Answer::Accept},
                                         {0x04, Answer::Accept},
                                         {0x06, Answer::Accept}};
    // Extra reaction to every frame, after the answers.
    std::function<void(const Received&)> onFrame;

    // Does nothing before any connection exists; flush pushes the bytes out immediately instead of
    // waiting for the event loop.
    void send(const QByteArray& bytes) {
        if (QTcpSocket* s = current()) {
            s->write(bytes);
            s->flush();
        }
    }
    // Writes one byte at a time with a pause, so the engine reads tiny chunks.
    void sendBytewise(const QByteArray& bytes) {
        // usleep blocks the test thread, so no events run during the whole call; each byte is
        // written and flushed on its own.
        for (char c : bytes) {
            send(QByteArray(1, c));
            QThread::usleep(300);
        }
    }
    // Aborted entries stay in connections_, so connectionCount still counts them while
    // openConnections drops them.
    void dropConnections() {
        for (auto& c : connections_) {
            if (c.socket) {
                c.socket->abort();
            }
        }
    }
    // Stops reading (the kernel buffers fill and the engine's writes stall).
    void pauseReading(bool paused) {
        // A 1024-byte read buffer caps how much Qt pulls from the kernel, and 0 means unlimited.
        // On resume, a zero-delay timer calls readFrom because data already waiting would
        // otherwise sit until more arrives. The buffer change touches only the current socket, but
        // paused_ stops reads on every connection, and accept applies the cap to new ones.
        paused_ = paused;
        if (QTcpSocket* s = current()) {
            s->setReadBufferSize(paused ? 1024 : 0);
            if (!paused) {
                QTimer::singleShot(0, s, [this, s] { readFrom(s); });
            }
        }
    }

    int connectionCount() const { return int(connections_.size()); }
    int openConnections() const {
        int n = 0;
        for (const auto& c : connections_) {
            n += c.socket && c.socket->state() == QAbstractSocket::ConnectedState;
        }
        return n;
    }
    const std::vector<Received>& received() const { return received_; }
    // A negative connection, the default, counts matches on all connections.
    int count(uint8_t command, int connection = -1) const {
        int n = 0;
        for (const auto& r : received_) {
            n += r.command == command && (connection < 0 || r.connection == connection);
        }
        return n;
    }
    std::vector<uint8_t> commands() const {
        std::vector<uint8_t> out;
        for (const auto& r : received_) {
            out.push_back(r.command);
        }
        return out;
    }
    // Sums over every connection ever accepted, including dropped ones.
    uint64_t checksumFailures() const {
        uint64_t n = 0;
        for (const auto& c : connections_) {
            n += c.assembler->checksumFailures();
        }
        return n;
    }
    bool anyBroken() const {
        for (const auto& c : connections_) {
            if (c.assembler->broken()) {
                return true;
            }
        }
        return false;
    }

private:
    struct Connection {
        QTcpSocket* socket = nullptr;
        std::unique_ptr<vantrel::FrameAssembler> assembler;
    };

    // The last connection in accept order, or null before any.
    QTcpSocket* current() const {
        return connections_.empty() ? nullptr : connections_.back().socket;
    }

    void accept() {
        // Drains every pending connection, since one newConnection signal can stand for several.
        // LowDelayOption turns off Nagle batching so small frames leave at once.
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            if (paused_) {
                s->setReadBufferSize(1024);
            }
            connections_.push_back({s, std::make_unique<vantrel::FrameAssembler>()});
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { readFrom(s); });
        }
    }

    // While paused, returns without reading, leaving the bytes in the socket. A socket not found
    // in connections_ is ignored.
    void readFrom(QTcpSocket* s) {
        if (paused_) {
            return;
        }
        int index = -1;
        for (size_t i = 0; i < connections_.size(); ++i) {
            if (connections_[i].socket == s) {
                index = int(i);
            }
        }
        if (index < 0) {
            return;
        }
        const QByteArray bytes = s->readAll();
        // Completed frames are collected first and handled only after feed returns, so answer and
        // onFrame never run inside the assembler's callback. Each body is copied into a QByteArray
        // so that the Received owns its bytes.
        std::vector<Received> frames;
        connections_[size_t(index)].assembler->feed(
            reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()),
            [&](const vantrel::FrameAssembler::Frame& f) {
                frames.push_back(
                    {index, f.command,
                     QByteArray(reinterpret_cast<const char*>(f.body), qsizetype(f.bodySize))});
            });
        for (const Received& r : frames) {
            received_.push_back(r);
            answer(r);
            if (onFrame) {
                onFrame(r);
            }
        }
    }

    // Commands missing from answers, or set to Silent, get no reply. Refuse sends the same
    // acknowledgement with result -1 instead of 0. Each reply carries the request command with
    // 0x80 set (0x01 gives 0x81). Replies go to the latest connection, which need not be
    // r.connection.
    void answer(const Received& r) {
        const auto it = answers.find(r.command);
        if (it == answers.end() || it->second == Answer::Silent) {
            return;
        }
        const bool ok = it->second == Answer::Accept;
        switch (r.command) {
        case 0x01:
            // The login ack names default group 7, which matches the single group in the group ack
            // and the id in the enter ack.
            send(wire::frame(0x81, wire::loginAck(ok ? 0 : -1, 100, "Disp", 7)));
            break;
        case 0x02:
            send(wire::frame(0x82, wire::groupAck(ok ? 0 : -1, {{7, "Ops"}})));
            break;
        case 0x04:
            send(wire::frame(0x84, wire::enterAck(ok ? 0 : -1, 7)));
            break;
        case 0x06:
            send(wire::frame(0x86, wire::result(ok ? 0 : -1)));
            break;
        // A command added to answers without a case here gets no reply.
        default:
            break;
        }
    }

    QTcpServer server_;
    quint16 port_ = 0;
    bool paused_ = false;
    std::vector<Connection> connections_;
    std::vector<Received> received_;
};

} // namespace enginetest
