/*
 * Drives one TCP connection through three phases: Idle, Connecting and Connected. An attempt
 * started by connectToServer ends in connected() or connectFailed(); an error or peer close while
 * connected ends in lost(); close() ends the connection without a signal. Every teardown goes
 * through dropSocket, which bumps generation_. Deferred failures and frame delivery compare a
 * saved generation with the current one and stop once their socket is gone. Received bytes pass
 * through the frame assembler, and whole frames reach the handler only after a read pass is
 * complete.
 */
#include "engine/SignallingLink.h"

#include <QTcpSocket>

#include <vector>

namespace vantrel {

SignallingLink::SignallingLink(EventLog& log, const EngineConfig& config,
                               const EngineTimings& timings, LinkCounters& counters,
                               QObject* parent)
    : QObject(parent), log_(log), config_(config), timings_(timings), counters_(counters),
      connectTimer_(this) {
    connectTimer_.setSingleShot(true);
    // Acts only while still connecting, so a timeout that fires after the connection came up or
    // was dropped does nothing.
    connect(&connectTimer_, &QTimer::timeout, this, [this] {
        if (phase_ == Phase::Connecting) {
            dropSocket();
            emit connectFailed();
        }
    });
}

SignallingLink::~SignallingLink() {
    dropSocket();
}

void SignallingLink::connectToServer(const QString& address, quint16 port) {
    dropSocket();
    // Counted even when the address is refused below.
    ++counters_.connectAttempts;
    // Set before the address check, so the deferred failure below still sees Connecting.
    phase_ = Phase::Connecting;
    QHostAddress host;
    // setAddress also accepts IPv6 text; the protocol check refuses it.
    if (!host.setAddress(address) || host.protocol() != QAbstractSocket::IPv4Protocol) {
        // Reported from the event loop, like every other failed connect.
        QTimer::singleShot(0, this, [this, generation = generation_] {
            if (generation == generation_ && phase_ == Phase::Connecting) {
                phase_ = Phase::Idle;
                emit connectFailed();
            }
        });
        return;
    }
    // Parented to the link, so it is freed with it. socket_ is a QPointer and reads null once the
    // socket is deleted.
    auto* socket = new QTcpSocket(this);
    socket_ = socket;
    connect(socket, &QTcpSocket::connected, this, &SignallingLink::onConnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &SignallingLink::onSocketError);
    connect(socket, &QTcpSocket::disconnected, this, &SignallingLink::onDisconnected);
    connect(socket, &QTcpSocket::readyRead, this, &SignallingLink::onReadyRead);
    connectTimer_.start(timings_.connectTimeout);
    socket->connectToHost(host, port);
}

void SignallingLink::close() {
    dropSocket();
}

void SignallingLink::dropSocket() {
    connectTimer_.stop();
    ++generation_;
    phase_ = Phase::Idle;
    // Partial frame bytes from the old stream must not join the next one.
    assembler_.reset();
    if (QTcpSocket* socket = socket_.data()) {
        socket_.clear();
        // Signals are cut before abort, so the abort's own disconnected or error signal cannot
        // re-enter the link. deleteLater is used because this may run inside one of the socket's
        // own signal handlers.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void SignallingLink::onConnected() {
    connectTimer_.stop();
    phase_ = Phase::Connected;
    // Turns off Nagle batching, so small signalling frames go out at once.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    emit connected();
}

void SignallingLink::onSocketError() {
    if (phase_ == Phase::Connecting) {
        dropSocket();
        emit connectFailed();
    } else if (phase_ == Phase::Connected) {
        dropSocket();
        emit lost();
    }
}

void SignallingLink::onDisconnected() {
    if (phase_ == Phase::Connected) {
        dropSocket();
        emit lost();
    }
}

void SignallingLink::onReadyRead() {
    const quint64 generation = generation_;
    std::vector<std::pair<uint8_t, QByteArray>> frames;
    char chunk[64 * 1024];
    while (socket_ && generation == generation_ && socket_->bytesAvailable() > 0) {
        const qint64 n = socket_->read(chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        // Failures are counted as the difference over this one feed, so one signal covers every
        // frame dropped in the chunk.
        const uint64_t badBefore = assembler_.checksumFailures();
        const auto result = assembler_.feed(
            reinterpret_cast<const uint8_t*>(chunk), size_t(n),
            [&frames](const FrameAssembler::Frame& f) {
                frames.emplace_back(f.command, QByteArray(reinterpret_cast<const char*>(f.body),
                                                          qsizetype(f.bodySize)));
            });
        if (const uint64_t bad = assembler_.checksumFailures() - badBefore) {
            counters_.checksumFailures += bad;
            emit checksumMismatch();
        }
        // On a broken stream, frames completed before the break are still delivered. The link is
        // then dropped and reported lost, unless a handler has already changed the generation.
        if (result == FrameAssembler::Result::Broken) {
            ++counters_.brokenStreams;
            if (config_.writeLog && log_.enabled()) {
                log_.write(QStringLiteral(",Broken signalling stream: frame length %1, "
                                          "reconnecting")
                               .arg(assembler_.brokenLength()));
            }
            // Frames completed before the break are still good.
            for (const auto& [command, body] : frames) {
                counters_.frameReceived();
                if (handler_ && generation == generation_) {
                    handler_(command, body);
                }
            }
            if (generation == generation_) {
                dropSocket();
                emit lost();
            }
            return;
        }
    }
    // Delivery starts only after all buffered chunks are read, so handlers never run inside the
    // assembler. If a handler closes or reconnects the link, the remaining frames are discarded.
    for (const auto& [command, body] : frames) {
        if (generation != generation_) {
            return;
        }
        counters_.frameReceived();
        if (handler_) {
            handler_(command, body);
        }
    }
}

bool SignallingLink::send(const QByteArray& frame) {
    // An empty frame is how a builder reports failure, so it is refused rather than written.
    if (frame.isEmpty() || phase_ != Phase::Connected || !socket_) {
        return false;
    }
    // write() takes the whole frame into the socket's buffer or fails; the
    // socket finishes partial kernel writes from the event loop.
    if (socket_->write(frame) != frame.size()) {
        return false;
    }
    // Counts frames taken into the socket's buffer, not frames the kernel has sent.
    ++counters_.framesSent;
    return true;
}

} // namespace vantrel
