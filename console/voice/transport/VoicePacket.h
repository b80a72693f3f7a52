// Voice datagrams exchanged with the PoC server on UDP: a 16-byte header and up
// to ten EVRC payloads, plus the batching of encoded frames into datagrams and
// the schedule of the UDP keepalive.
//
// Parsing treats its input as untrusted: it never reads outside the datagram,
// announces at most ten frames, and takes a frame only when its whole payload
// lies inside the received bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrel {

inline constexpr std::size_t kFrameSlotSize = 23; // rate byte + up to 22 payload bytes
inline constexpr std::size_t kVoiceHeaderSize = 16;
inline constexpr std::size_t kVoiceMaxFrames = 10;
inline constexpr std::size_t kVoiceMaxDatagram = 300; // larger than any valid packet (236)
inline constexpr std::uint8_t kVoiceMarker = 0xC0;
inline constexpr std::uint8_t kVoiceTypeVoice = 0x6F;

// EVRC rates as carried in byte 0 of a frame slot.
inline constexpr std::uint8_t kEvrcRateHalf = 3;
inline constexpr std::uint8_t kEvrcRateFull = 4;
inline constexpr std::size_t kEvrcHalfPayload = 10;
inline constexpr std::size_t kEvrcFullPayload = 22;

// One 20 ms EVRC frame: byte 0 the rate, then the payload (unused bytes zero).
using FrameSlot = std::array<std::uint8_t, kFrameSlotSize>;

struct VoicePacketHeader {
    std::uint16_t sequence = 0;
    std::uint32_t senderId = 0;
    std::uint8_t frameCount = 0;
};

enum class VoiceParseStatus {
    TooShort,      // under 16 bytes: not even counted as traffic
    NotVoice,      // another packet type: traffic, nothing to decode
    TooManyFrames, // more than ten frames announced: dropped whole
    Complete,      // every announced frame was taken
    Truncated,     // the datagram ended inside a payload: the frames before it were taken
};

// True when a datagram of this size counts as received traffic.
inline bool isVoiceTraffic(std::size_t size) {
    return size >= kVoiceHeaderSize;
}

// Splits a received datagram into frame slots, appended to slots in frame order.
VoiceParseStatus parseVoicePacket(std::span<const std::uint8_t> datagram, VoicePacketHeader& header,
                                  std::vector<FrameSlot>& slots);

// Builds one voice datagram from the given slots (at most ten). Slots whose rate
// is neither half nor full get no payload and rate code 0.
std::vector<std::uint8_t> buildVoicePacket(std::uint16_t sequence, std::uint32_t senderId,
                                           std::span<const FrameSlot> slots);

// Collects encoded frames and emits a datagram every ten frames (200 ms).
// Owned by the thread that encodes; not thread-safe.
class VoiceBatcher {
public:
    // Adds a frame; when it completes a batch, fills datagram and returns true.
    bool add(const FrameSlot& slot, std::uint32_t senderId, std::vector<std::uint8_t>& datagram);
    // Drops frames left over from the previous burst (called when the floor is granted).
    void reset() { count_ = 0; }
    std::size_t pending() const { return count_; }
    std::uint16_t lastSequence() const { return sequence_; }

private:
    std::array<FrameSlot, kVoiceMaxFrames> slots_{};
    std::size_t count_ = 0;
    std::uint16_t sequence_ = 0; // the first packet carries 1; wraps to 0 after 65535
};

// When to send the UDP keepalive: once as soon as the voice socket is ready, then
// on every fifth keepalive tick. Pings are never sent before the socket is ready.
class PingSchedule {
public:
    // The voice socket exists: returns true (send one ping now).
    bool socketReady() {
        ready_ = true;
        return true;
    }
    // One keepalive tick: returns true when a ping is due.
    bool tick() {
        const std::uint8_t before = ticks_++;
        if (before < 4) {
            return false;
        }
        ticks_ = 0;
        return ready_;
    }
    bool ready() const { return ready_; }

private:
    bool ready_ = false;
    std::uint8_t ticks_ = 0;
};

} // namespace vantrel
