// UDP side of the server: voice packets (0xC0 0x6F), the client's keepalive
// ping (0xC0 0x58) and our answer to it, and the 23-byte frame slots that
// simulated terminals speak, read from .evr files or generated.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vantrel::pocsim {

inline constexpr int kSlotSize = 23;
inline constexpr int kFramesPerPacket = 10;
inline constexpr int kVoiceHeaderSize = 16;
inline constexpr int kPingSize = 23;
// Datagrams above this are not voice or ping: the client's own receive buffer.
inline constexpr int kMaxDatagram = 300;
// Longest .evr file taken for a talk burst (about an hour at full rate).
inline constexpr qint64 kMaxEvrBytes = 50LL * 3600 * kSlotSize;

inline constexpr uint8_t kRateHalf = 3;
inline constexpr uint8_t kRateFull = 4;

using Slot = std::array<uint8_t, kSlotSize>;

struct VoicePacket {
    uint16_t sequence = 0;
    uint32_t senderId = 0;
    std::vector<Slot> frames;
    // 16 bytes of header plus the payloads the rate map announces.
    int usedLength = 0;
};

// nullopt with a reason when the datagram is not a sound voice packet: shorter
// than 16 bytes, longer than kMaxDatagram, more than 10 frames, or a rate map
// announcing more payload than the datagram holds (the whole packet is dropped).
std::optional<VoicePacket> parseVoicePacket(const QByteArray& datagram, QString* why = nullptr);

// Frames of a rate other than half or full get no code and no payload.
QByteArray buildVoicePacket(uint16_t sequence, uint32_t senderId, const Slot* frames, int count);

// The sender's user id of a 23-byte keepalive (C0 58, six zero bytes, user id,
// then a pong frame with a good checksum); nullopt for anything else.
std::optional<uint32_t> parsePing(const QByteArray& datagram);
// Our answer has the same shape, naming the user it answers.
QByteArray buildPing(uint32_t userId);

// Reads a headerless .evr file of 23-byte slots, each of rate 3 or 4.
std::optional<std::vector<Slot>> loadEvr(const QString& path, QString& error);
// A stand-in half-rate frame for terminals that talk without a recording.
Slot generatedSlot(uint32_t index);

} // namespace vantrel::pocsim
