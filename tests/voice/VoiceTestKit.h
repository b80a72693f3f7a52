// Shared pieces of the voice-path tests: a codec whose output shows what it was
// given, a fake voice server on loopback, and waiting helpers.
#pragma once

#include "voice/codec/SpeechCodec.h"
#include "voice/transport/VoicePacket.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QThread>
#include <QUdpSocket>

#include <functional>
#include <optional>

namespace vantrel::test {

// Decoding writes the slot's rate times 1000 plus its first payload byte into
// every sample; encoding writes the first sample's low byte into every payload
// byte. So a played block names the slot it came from, and a sent payload the
// block it was made of.
class MarkCodec final : public SpeechCodec {
public:
    // canDecode false: a codec without a decoder (FFmpeg built without EVRC).
    explicit MarkCodec(bool canEncode = true, bool canDecode = true)
        : canEncode_(canEncode), canDecode_(canDecode) {}
    std::string name() const override { return "mark"; }
    std::unique_ptr<SpeechDecoder> makeDecoder() override {
        struct Decoder final : SpeechDecoder {
            void reset() override {}
            bool decode(const FrameSlot& slot, std::int16_t* pcm) override {
                for (std::size_t i = 0; i < kPcmSamplesPerFrame; ++i) {
                    pcm[i] = static_cast<std::int16_t>(slot[0] * 1000 + slot[1]);
                }
                return true;
            }
        };
        if (!canDecode_) {
            return nullptr;
        }
        return std::make_unique<Decoder>();
    }
    std::unique_ptr<SpeechEncoder> makeEncoder() override {
        struct Encoder final : SpeechEncoder {
            void reset() override {}
            bool encode(const std::int16_t* pcm, std::uint8_t* payload) override {
                std::fill_n(payload, kEvrcHalfPayload, static_cast<std::uint8_t>(pcm[0] & 0xFF));
                return true;
            }
        };
        if (!canEncode_) {
            return nullptr;
        }
        return std::make_unique<Encoder>();
    }

private:
    bool canEncode_;
    bool canDecode_;
};

// Polls (running the main thread's events) until done() or the timeout.
inline bool waitUntil(const std::function<bool()>& done, int timeout_ms = 3000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

// The server's side of the voice socket, on 127.0.0.1.
class FakeVoiceServer {
public:
    FakeVoiceServer() { socket_.bind(QHostAddress::LocalHost, 0); }
    quint16 port() const { return socket_.localPort(); }

    // The next datagram, or nothing within the timeout.
    std::optional<QByteArray> next(int timeout_ms = 2000) {
        if (!socket_.hasPendingDatagrams() && !socket_.waitForReadyRead(timeout_ms)) {
            return std::nullopt;
        }
        QByteArray data(static_cast<int>(socket_.pendingDatagramSize()), '\0');
        socket_.readDatagram(data.data(), data.size(), &peer_, &peerPort_);
        return data;
    }
    // Sends to the client that last sent to us, or to the given port.
    void sendTo(quint16 port, const QByteArray& data) {
        socket_.writeDatagram(data, QHostAddress::LocalHost, port);
    }
    quint16 peerPort() const { return peerPort_; }

private:
    QUdpSocket socket_;
    QHostAddress peer_;
    quint16 peerPort_ = 0;
};

// A voice packet of the given slots (rates 3 and 4) from a talker.
inline QByteArray voicePacket(const std::vector<FrameSlot>& frames, std::uint16_t sequence = 1,
                              std::uint32_t sender = 2001) {
    const auto bytes = buildVoicePacket(sequence, sender, frames);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

inline FrameSlot slotOf(std::uint8_t rate, std::uint8_t mark) {
    FrameSlot s{};
    s[0] = rate;
    const std::size_t n = rate == kEvrcRateFull ? kEvrcFullPayload : kEvrcHalfPayload;
    for (std::size_t i = 1; i <= n; ++i) {
        s[i] = mark;
    }
    return s;
}

} // namespace vantrel::test
