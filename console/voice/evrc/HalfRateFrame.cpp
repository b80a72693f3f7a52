/*
 * Packs and unpacks the 80-bit rate-1/2 packet. BitWriter clears the 10-byte buffer and then sets
 * bits from a running bit position, most significant bit first, and BitReader reads them back the
 * same way. packHalfRate and unpackHalfRate walk the same fields in the same order and widths: 7 +
 * 7 + 8 + 7 bits, then 3 + 10 + 4 per subframe, which is exactly 80 bits. A change to one function
 * must be mirrored in the other.
 */
#include "voice/evrc/HalfRateFrame.h"

#include <algorithm>

namespace vantrel::evrc {

namespace {

class BitWriter {
public:
    explicit BitWriter(std::span<std::uint8_t, kHalfRatePacketBytes> out) : out_(out) {
        // put only ORs in 1 bits, so the buffer must start at zero.
        std::fill(out_.begin(), out_.end(), std::uint8_t{0});
    }
    void put(unsigned value, int bits) {
        // Only the low `bits` bits of value are written, which is how oversized fields are cut.
        // For example, put(5, 3) at position 0 sets bits 0x80 and 0x20 of byte 0.
        for (int b = bits - 1; b >= 0; --b) {
            if ((value >> b) & 1u) {
                out_[pos_ / 8] |= static_cast<std::uint8_t>(0x80u >> (pos_ % 8));
            }
            ++pos_;
        }
    }

private:
    std::span<std::uint8_t, kHalfRatePacketBytes> out_;
    int pos_ = 0;
};

class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t, kHalfRatePacketBytes> in) : in_(in) {}
    unsigned get(int bits) {
        unsigned value = 0;
        for (int b = 0; b < bits; ++b) {
            // Bit pos_ % 8 is counted from the byte's most significant end, matching put.
            value = (value << 1) | ((in_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
            ++pos_;
        }
        return value;
    }

private:
    std::span<const std::uint8_t, kHalfRatePacketBytes> in_;
    int pos_ = 0;
};

} // namespace

void packHalfRate(const HalfRateFrame& frame, std::span<std::uint8_t, kHalfRatePacketBytes> out) {
    BitWriter w(out);
    w.put(frame.lsp[0], 7);
    w.put(frame.lsp[1], 7);
    w.put(frame.lsp[2], 8);
    w.put(frame.delay, 7);
    for (const HalfRateSubframe& s : frame.sub) {
        w.put(s.acbGain, 3);
        w.put(s.fcbShape, 10);
        w.put(s.fcbGain, 4);
    }
}

HalfRateFrame unpackHalfRate(std::span<const std::uint8_t, kHalfRatePacketBytes> in) {
    BitReader r(in);
    HalfRateFrame frame;
    frame.lsp[0] = static_cast<std::uint16_t>(r.get(7));
    frame.lsp[1] = static_cast<std::uint16_t>(r.get(7));
    frame.lsp[2] = static_cast<std::uint16_t>(r.get(8));
    frame.delay = static_cast<std::uint8_t>(r.get(7));
    for (HalfRateSubframe& s : frame.sub) {
        s.acbGain = static_cast<std::uint8_t>(r.get(3));
        s.fcbShape = static_cast<std::uint16_t>(r.get(10));
        s.fcbGain = static_cast<std::uint8_t>(r.get(4));
    }
    return frame;
}

} // namespace vantrel::evrc
