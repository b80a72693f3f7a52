/*
 * Converts between voice datagrams and 23-byte frame slots. The header carries a big-endian
 * sequence at bytes 2-3, a big-endian sender id at bytes 8-11 and a frame count at byte 12. A
 * two-bit rate code per frame in bytes 13-15 says how many payload bytes that frame adds after the
 * header, in frame order. Parsing and building share one code table (2 is half rate, 3 is full
 * rate, the rest carry no payload). VoiceBatcher feeds ten slots at a time to the builder and
 * numbers each datagram.
 */
#include "voice/transport/VoicePacket.h"

#include <algorithm>

namespace vantrel {
namespace {

// Two bits per frame in bytes 13..15, frame 0 in the top bits of byte 13.
constexpr std::size_t kRateMapOffset = 13;
constexpr std::uint8_t kCodeHalf = 2;
constexpr std::uint8_t kCodeFull = 3;

// Frame 5, for example, is in byte 13 + 5/4 = 14 at shift 6 - 2×1 = 4, that is bits 5..4. Ten
// frames need 20 bits, which ends inside byte 15.
std::uint8_t rateCode(std::span<const std::uint8_t> datagram, std::size_t frame) {
    const std::uint8_t byte = datagram[kRateMapOffset + frame / 4];
    return static_cast<std::uint8_t>((byte >> (6 - 2 * (frame % 4))) & 0x3);
}

} // namespace

VoiceParseStatus parseVoicePacket(std::span<const std::uint8_t> datagram, VoicePacketHeader& header,
                                  std::vector<FrameSlot>& slots) {
    // Every fixed offset read below (up to byte 15) is covered by this length check.
    if (datagram.size() < kVoiceHeaderSize) {
        return VoiceParseStatus::TooShort;
    }
    if (datagram[1] != kVoiceTypeVoice) {
        return VoiceParseStatus::NotVoice;
    }

    header.sequence = static_cast<std::uint16_t>(datagram[2] << 8 | datagram[3]);
    header.senderId = std::uint32_t{datagram[8]} << 24 | std::uint32_t{datagram[9]} << 16 |
                      std::uint32_t{datagram[10]} << 8 | std::uint32_t{datagram[11]};
    header.frameCount = datagram[12];
    // Checked before the loop, so rateCode never reads past byte 15, where frame 9's code lies.
    if (header.frameCount > kVoiceMaxFrames) {
        return VoiceParseStatus::TooManyFrames;
    }

    std::size_t pos = kVoiceHeaderSize;
    for (std::size_t i = 0; i < header.frameCount; ++i) {
        const std::uint8_t code = rateCode(datagram, i);
        std::size_t payload = 0;
        std::uint8_t rate = 0;
        if (code == kCodeHalf) {
            payload = kEvrcHalfPayload;
            rate = kEvrcRateHalf;
        } else if (code == kCodeFull) {
            payload = kEvrcFullPayload;
            rate = kEvrcRateFull;
        } else {
            continue; // codes 0 and 1 carry no payload
        }
        // Later payloads sit behind this one, so once one is cut short none follow.
        if (datagram.size() - pos < payload) {
            return VoiceParseStatus::Truncated;
        }
        // Value-initialized, so the bytes after a half-rate payload (slot bytes 11..22) stay zero.
        FrameSlot slot{};
        slot[0] = rate;
        std::copy_n(datagram.begin() + static_cast<std::ptrdiff_t>(pos), payload, slot.begin() + 1);
        // Slots are appended, never cleared. On Truncated, the frames parsed before the short one
        // remain in the vector.
        slots.push_back(slot);
        pos += payload;
    }
    return VoiceParseStatus::Complete;
}

std::vector<std::uint8_t> buildVoicePacket(std::uint16_t sequence, std::uint32_t senderId,
                                           std::span<const FrameSlot> slots) {
    const std::size_t count = std::min(slots.size(), kVoiceMaxFrames);
    // The header starts zeroed: rate codes are OR-ed into bytes 13..15, and bytes 4..7 are never
    // set.
    std::vector<std::uint8_t> out(kVoiceHeaderSize, 0);
    // The capacity assumes every frame is full rate: 16 + 10 × 22 = 236 bytes at most.
    out.reserve(kVoiceHeaderSize + count * kEvrcFullPayload);
    out[0] = kVoiceMarker;
    out[1] = kVoiceTypeVoice;
    out[2] = static_cast<std::uint8_t>(sequence >> 8);
    out[3] = static_cast<std::uint8_t>(sequence);
    out[8] = static_cast<std::uint8_t>(senderId >> 24);
    out[9] = static_cast<std::uint8_t>(senderId >> 16);
    out[10] = static_cast<std::uint8_t>(senderId >> 8);
    out[11] = static_cast<std::uint8_t>(senderId);
    out[12] = static_cast<std::uint8_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
        const FrameSlot& slot = slots[i];
        std::uint8_t code = 0;
        std::size_t payload = 0;
        if (slot[0] == kEvrcRateHalf) {
            code = kCodeHalf;
            payload = kEvrcHalfPayload;
        } else if (slot[0] == kEvrcRateFull) {
            code = kCodeFull;
            payload = kEvrcFullPayload;
        }
        // For example, a full-rate frame 2 ORs code 3 at shift 2 into byte 13, which is 0x0C.
        out[kRateMapOffset + i / 4] |= static_cast<std::uint8_t>(code << (6 - 2 * (i % 4)));
        // A slot of any other rate has payload 0, so it adds no bytes.
        out.insert(out.end(), slot.begin() + 1,
                   slot.begin() + 1 + static_cast<std::ptrdiff_t>(payload));
    }
    return out;
}

bool VoiceBatcher::add(const FrameSlot& slot, std::uint32_t senderId,
                       std::vector<std::uint8_t>& datagram) {
    // count_ reaches 10 with the tenth frame, so the batch is always complete when it is sent.
    slots_[count_++] = slot;
    if (count_ < kVoiceMaxFrames) {
        return false;
    }
    // The sequence advances only when a datagram is emitted, so frames discarded by reset use up
    // no number.
    ++sequence_;
    datagram = buildVoicePacket(sequence_, senderId, slots_);
    count_ = 0;
    return true;
}

} // namespace vantrel
