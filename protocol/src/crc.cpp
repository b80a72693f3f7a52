// VRN_CRC: the frame checksum. Both sums wrap modulo 2^32 and s1 is OR-ed in
// unmasked, so it is not Adler-32 and no modular shortcut applies; each byte
// depends on the previous sums. Speed comes from reading eight bytes per load
// and keeping the two dependency chains short (one add and one xor each).
#include <tesslar/tesslar.h>

#include <cstring>

namespace {

constexpr uint32_t kMix = 0x7DE;

inline void step(uint32_t& s1, uint32_t& s2, uint32_t byte) {
    s1 = (s1 + byte) ^ kMix;
    s2 = (s2 + s1) ^ kMix;
}

} // namespace

uint32_t VRN_CRC(const unsigned char* data, uint32_t size) {
    if (data == nullptr) {
        return 0;
    }
    uint32_t s1 = 1;
    uint32_t s2 = 0;
    uint32_t i = 0;
    for (; size - i >= 8; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, data + i, sizeof word);
        if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) {
            word = __builtin_bswap64(word);
        }
        for (int k = 0; k < 8; ++k) {
            step(s1, s2, static_cast<uint32_t>(word >> (8 * k)) & 0xFFu);
        }
    }
    for (; i < size; ++i) {
        step(s1, s2, data[i]);
    }
    return (s2 << 16) | s1;
}
