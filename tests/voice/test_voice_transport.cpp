// Voice datagram layout, parsing of hostile datagrams, batching and the keepalive schedule.
#include "voice/transport/VoicePacket.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>

using namespace vantrel;

namespace {

// Byte 0 holds the rate code, followed by payload bytes fill, fill+1, and so on, wrapping modulo
// 256. Full rate carries 22 bytes and half rate 10, as the size checks below show. The
// value-initialised tail stays zero.
FrameSlot slot(std::uint8_t rate, std::uint8_t fill) {
    FrameSlot s{};
    s[0] = rate;
    const std::size_t n = rate == kEvrcRateFull ? kEvrcFullPayload : kEvrcHalfPayload;
    for (std::size_t i = 0; i < n; ++i) {
        s[1 + i] = static_cast<std::uint8_t>(fill + i);
    }
    return s;
}

// Builds a 16-byte voice header. It has type bytes 0xC0 0x6F, sequence 0x1234 big-endian in bytes
// 2-3, sender 0x0102, and the frame count in byte 12. Three rate-map bytes follow, holding 2-bit
// codes with the first frame in the top bits. For example, 0xA0 is 10 10 00 00, which is two
// half-rate frames (code 2); full rate is code 3.
std::vector<std::uint8_t> header(std::uint8_t count, std::uint8_t map0, std::uint8_t map1 = 0,
                                 std::uint8_t map2 = 0) {
    return {0xC0, 0x6F, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0x01, 0x02, count, map0, map1, map2};
}

// Parses from an exact-size heap copy so that any read past the end is caught by ASan.
VoiceParseStatus parse(const std::vector<std::uint8_t>& bytes, std::vector<FrameSlot>& slots,
                       VoicePacketHeader* h = nullptr) {
    auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    // Takes the parsed header when the caller does not ask for it.
    VoicePacketHeader local;
    return parseVoicePacket({copy.get(), bytes.size()}, h ? *h : local, slots);
}

} // namespace

// The first nine adds only buffer, and the tenth completes the datagram. Frame i is filled from
// i*10, so the ten 10-byte payloads read 0..99 back to back, and the size is 16 + 10*10 = 116. The
// header carries sequence 1, sender 7, count 10, and ten code-2 pairs packed as 0xAA 0xAA 0xA0.
TEST(VoicePacket, TenHalfRateFramesMakeA116ByteDatagram) {
    VoiceBatcher batcher;
    std::vector<std::uint8_t> datagram;
    for (int i = 0; i < 9; ++i) {
        EXPECT_FALSE(
            batcher.add(slot(kEvrcRateHalf, static_cast<std::uint8_t>(i * 10)), 7, datagram));
    }
    ASSERT_TRUE(batcher.add(slot(kEvrcRateHalf, 90), 7, datagram));

    ASSERT_EQ(datagram.size(), 116u);
    const std::vector<std::uint8_t> head(datagram.begin(), datagram.begin() + 16);
    EXPECT_EQ(head, (std::vector<std::uint8_t>{0xC0, 0x6F, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7, 10, 0xAA,
                                               0xAA, 0xA0}));
    for (std::size_t i = 0; i < 100; ++i) {
        EXPECT_EQ(datagram[16 + i], i) << "payload byte " << i;
    }
    EXPECT_EQ(batcher.pending(), 0u);
}

TEST(VoicePacket, SequenceStartsAtOneAndWraps) {
    VoiceBatcher batcher;
    std::vector<std::uint8_t> datagram;
    auto sendOne = [&] {
        for (int i = 0; i < 10; ++i) {
            batcher.add(slot(kEvrcRateHalf, 0), 1, datagram);
        }
        // Ten adds complete exactly one datagram, whose big-endian sequence is read from bytes
        // 2-3.
        return static_cast<std::uint16_t>(datagram[2] << 8 | datagram[3]);
    };
    EXPECT_EQ(sendOne(), 1);
    // This sends sequences 2 through 65534, so the next datagram gets 65535 and the one after
    // wraps to 0.
    for (int i = 2; i < 65535; ++i) {
        sendOne();
    }
    EXPECT_EQ(sendOne(), 65535);
    EXPECT_EQ(sendOne(), 0);
}

// Without the reset, the seven leftover frames would complete a datagram on the third add.
TEST(VoicePacket, ResetDiscardsLeftoverFrames) {
    VoiceBatcher batcher;
    std::vector<std::uint8_t> datagram;
    for (int i = 0; i < 7; ++i) {
        batcher.add(slot(kEvrcRateHalf, 1), 1, datagram);
    }
    batcher.reset();
    for (int i = 0; i < 9; ++i) {
        EXPECT_FALSE(batcher.add(slot(kEvrcRateHalf, 2), 1, datagram));
    }
    EXPECT_TRUE(batcher.add(slot(kEvrcRateHalf, 2), 1, datagram));
}

TEST(VoicePacket, ParseOutcomes) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        VoiceParseStatus status;
        std::size_t frames;
    };
    // Two half-rate frames are announced, but only 15 of their 20 payload bytes follow, so the
    // first frame is kept and the status is Truncated.
    std::vector<std::uint8_t> halfTwoShort = header(2, 0xA0);
    halfTwoShort.resize(16 + 15); // second payload cut short
    std::vector<std::uint8_t> otherType = header(1, 0x80);
    otherType[1] = 0x70;
    otherType.resize(26);
    // The count is 11, with eleven half-rate codes and all 110 payload bytes present, so only the
    // count is rejected and no slot is kept.
    std::vector<std::uint8_t> fourteenHalf = header(11, 0xAA, 0xAA, 0xA8);
    fourteenHalf.resize(16 + 110);
    // Map 0x10 gives codes 0 and 1, which yield no slot. Map 0x18 adds a half-rate third frame
    // whose payload is absent, so the result is Truncated with zero slots.
    const Case cases[] = {
        {"15 bytes", std::vector<std::uint8_t>(15, 0), VoiceParseStatus::TooShort, 0},
        {"empty voice packet", header(0, 0), VoiceParseStatus::Complete, 0},
        {"other type", otherType, VoiceParseStatus::NotVoice, 0},
        {"eleven frames", fourteenHalf, VoiceParseStatus::TooManyFrames, 0},
        {"announced but missing", header(3, 0xA8), VoiceParseStatus::Truncated, 0},
        {"second payload cut short", halfTwoShort, VoiceParseStatus::Truncated, 1},
        {"codes 0 and 1 carry nothing", header(2, 0x10), VoiceParseStatus::Complete, 0},
        {"skipped codes, then a missing payload", header(4, 0x18), VoiceParseStatus::Truncated, 0},
    };
    for (const Case& c : cases) {
        std::vector<FrameSlot> slots;
        EXPECT_EQ(parse(c.bytes, slots), c.status) << c.name;
        EXPECT_EQ(slots.size(), c.frames) << c.name;
    }
}

TEST(VoicePacket, MixedRatesTakePayloadsInOrder) {
    // Codes 3, 2, 3: payloads at offsets 16, 38 and 48.
    std::vector<std::uint8_t> bytes = header(3, 0xEC);
    bytes.resize(16 + 22 + 10 + 22);
    // Numbering payload bytes 0..69 makes each slot's first byte equal to its offset minus 16 (0,
    // 22 and 32), and the last full-rate byte equal to 53.
    std::iota(bytes.begin() + 16, bytes.end(), std::uint8_t{0});
    std::vector<FrameSlot> slots;
    VoicePacketHeader h;
    ASSERT_EQ(parse(bytes, slots, &h), VoiceParseStatus::Complete);
    EXPECT_EQ(h.sequence, 0x1234);
    EXPECT_EQ(h.senderId, 0x0102u);
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots[0][0], kEvrcRateFull);
    EXPECT_EQ(slots[0][1], 0);
    EXPECT_EQ(slots[1][0], kEvrcRateHalf);
    EXPECT_EQ(slots[1][1], 22);
    EXPECT_EQ(slots[1][11], 0) << "bytes past a half-rate payload stay zero";
    EXPECT_EQ(slots[2][0], kEvrcRateFull);
    EXPECT_EQ(slots[2][1], 32);
    EXPECT_EQ(slots[2][22], 53);
}

TEST(VoicePacket, BuildThenParseRoundTrips) {
    const std::vector<FrameSlot> in = {slot(kEvrcRateFull, 1), slot(kEvrcRateHalf, 50),
                                       slot(kEvrcRateHalf, 70), slot(kEvrcRateFull, 90),
                                       slot(kEvrcRateHalf, 120)};
    // Three half-rate and two full-rate frames give 16 + 30 + 44 = 90 bytes. Comparing whole slots
    // also checks the zero tails the parser leaves.
    const auto bytes = buildVoicePacket(42, 0xDEADBEEF, in);
    EXPECT_EQ(bytes.size(), 16u + 3 * 10 + 2 * 22);
    std::vector<FrameSlot> out;
    VoicePacketHeader h;
    ASSERT_EQ(parse(bytes, out, &h), VoiceParseStatus::Complete);
    EXPECT_EQ(h.senderId, 0xDEADBEEFu);
    EXPECT_EQ(out, in);
}

// There is no ping in the first four ticks, after which the socket reports ready; then ticks 5, 10
// and 15 ping.
TEST(PingSchedule, OnceWhenReadyThenEveryFifthTick) {
    PingSchedule ping;
    std::vector<int> pingTicks;
    for (int tick = 1; tick <= 4; ++tick) {
        if (ping.tick()) {
            pingTicks.push_back(tick);
        }
    }
    EXPECT_TRUE(pingTicks.empty());
    EXPECT_TRUE(ping.socketReady());
    for (int tick = 5; tick <= 16; ++tick) {
        if (ping.tick()) {
            pingTicks.push_back(tick);
        }
    }
    EXPECT_EQ(pingTicks, (std::vector<int>{5, 10, 15}));
}
