// The EVRC rate-1/2 packet: 80 bits in 10 bytes, fields most significant bit
// first in the order of the standard's bit allocation table.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vantrel::evrc {

inline constexpr int kHalfRatePacketBytes = 10;
// Rate byte of a 23-byte frame slot that carries a rate-1/2 packet.
inline constexpr std::uint8_t kRateHalf = 3;

struct HalfRateSubframe {
    std::uint8_t acbGain = 0;   // 3 bits: index into the adaptive gain levels
    std::uint16_t fcbShape = 0; // 10 bits: pulse positions (3 x 3 bits) and sign
    std::uint8_t fcbGain = 0;   // 4 bits

    bool operator==(const HalfRateSubframe&) const = default;
};

struct HalfRateFrame {
    std::array<std::uint16_t, 3> lsp{}; // 7, 7 and 8 bits: split LSF codebook indices
    std::uint8_t delay = 0;             // 7 bits: pitch delay minus 20
    std::array<HalfRateSubframe, 3> sub{};

    bool operator==(const HalfRateFrame&) const = default;
};

// Fields wider than their bit allocation are cut to it.
void packHalfRate(const HalfRateFrame& frame, std::span<std::uint8_t, kHalfRatePacketBytes> out);
HalfRateFrame unpackHalfRate(std::span<const std::uint8_t, kHalfRatePacketBytes> in);

} // namespace vantrel::evrc
