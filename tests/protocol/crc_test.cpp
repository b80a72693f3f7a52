// VRN_CRC: the published examples, values pinned from an independent
// implementation, and the block loop against the per-byte recurrence.
#include <tesslar/tesslar.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Pseudo-random bytes (a classic LCG) so that s1 grows past 16 bits.
std::vector<unsigned char> lcgBytes(size_t n) {
    std::vector<unsigned char> out(n);
    uint32_t x = 1;
    for (auto& b : out) {
        x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
        b = static_cast<unsigned char>(x >> 16);
    }
    return out;
}

uint32_t bytewise(const unsigned char* d, size_t n) {
    uint32_t s1 = 1;
    uint32_t s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        s1 = (s1 + d[i]) ^ 0x7DEu;
        s2 = (s2 + s1) ^ 0x7DEu;
    }
    return (s2 << 16) | s1;
}

TEST(Crc, KnownValues) {
    const unsigned char abc[] = {'a', 'b', 'c'};
    const unsigned char logout[] = {0x00, 0x00, 0x00, 0x05, 0x08};
    EXPECT_EQ(VRN_CRC(nullptr, 0), 0u);
    EXPECT_EQ(VRN_CRC(nullptr, 100), 0u);
    EXPECT_EQ(VRN_CRC(abc, 0), 0x00000001u);
    EXPECT_EQ(VRN_CRC(abc, 3), 0x282717FDu);
    EXPECT_EQ(VRN_CRC(logout, 5), 0x1103079Cu);
}

TEST(Crc, UnmaskedFirstSumMergesIntoSecond) {
    // After 4096 of these bytes s1 is 0x5F2A4: its bit 18 lands in the upper
    // half. An Adler-style (masked) combination would give 0x06A9F2A4.
    const auto data = lcgBytes(4096);
    EXPECT_EQ(VRN_CRC(data.data(), 4096), 0x06ADF2A4u);
}

TEST(Crc, EveryLengthAndAlignmentMatchesBytewise) {
    const auto data = lcgBytes(1 << 12);
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t n = 0; n <= 80; ++n) {
            ASSERT_EQ(VRN_CRC(data.data() + offset, static_cast<uint32_t>(n)),
                      bytewise(data.data() + offset, n))
                << "offset " << offset << " length " << n;
        }
    }
    const auto big = lcgBytes((1 << 20) + 3);
    EXPECT_EQ(VRN_CRC(big.data(), static_cast<uint32_t>(big.size())),
              bytewise(big.data(), big.size()));
}

} // namespace
