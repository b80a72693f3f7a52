// Builders: exact frames for every export, the text cut-offs, the bound on
// fixed frames and the sized list builders.
#include <tesslar/tesslar.h>

#include "pb_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using tesslar_test::Bytes;
using tesslar_test::hex;
using tesslar_test::hexDouble;
using tesslar_test::Pb;

// Runs a builder into a buffer of TESSLAR_MAX_FIXED_FRAME bytes and keeps only as many bytes as it
// reports. A zero or negative return gives an empty Bytes, so a failing builder shows up as an
// empty frame.
Bytes build(const std::function<int32_t(unsigned char*)>& builder) {
    std::vector<unsigned char> out(TESSLAR_MAX_FIXED_FRAME);
    const int32_t n = builder(out.data());
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Splits a frame into its command and body after checking length and checksum.
struct Frame {
    // Fifth byte of the frame, right after the four length bytes.
    unsigned command = 0;
    // Hex text of the bytes between the command byte and the four-byte checksum trailer; it is
    // empty when the frame has no body.
    std::string body;
};

// Layout checked here: four big-endian length bytes, one command byte, the body, then a four-byte
// big-endian checksum. The length counts header and body but not the trailer, so the logout frame
// "00 00 00 05 08 11 03 07 9C" has length 5 and nine bytes in all.
Frame parseFrame(const Bytes& f) {
    Frame out;
    EXPECT_GE(f.size(), TESSLAR_FRAME_OVERHEAD);
    // On a short input the default Frame is returned, so the caller's comparisons fail instead of
    // offsets being computed past the end of the buffer.
    if (f.size() < TESSLAR_FRAME_OVERHEAD) {
        return out;
    }
    const uint32_t length =
        (uint32_t{f[0]} << 24) | (uint32_t{f[1]} << 16) | (uint32_t{f[2]} << 8) | f[3];
    EXPECT_EQ(length + TESSLAR_CHECKSUM_SIZE, f.size()) << "length counts header and body";
    // The checksum covers exactly the first length bytes: header included, trailer excluded.
    const uint32_t crc = VRN_CRC(f.data(), length);
    const unsigned char* trailer = f.data() + f.size() - 4;
    EXPECT_EQ(
        hex(trailer, 4),
        hex(Bytes{static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                  static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)}));
    out.command = f[4];
    // The body starts after the five header bytes and ends four bytes before the end, hence size
    // minus nine.
    out.body = hex(f.data() + 5, f.size() - 9);
    return out;
}

// Frames with no arguments. Logout has no body, the group query carries body 08 01 under command
// 0x02, and the pong carries 08 00 under command 0x41.
TEST(Frame, WorkedFrames) {
    EXPECT_EQ(hex(build(proto_make_logout_packet)), "00 00 00 05 08 11 03 07 9C");
    EXPECT_EQ(hex(build(proto_make_query_group_packet)), "00 00 00 07 02 08 01 19 3C 07 ED");
    EXPECT_EQ(hex(build(proto_make_pong_packet)), "00 00 00 07 41 08 00 19 F4 07 AF");
}

// A ping is a fixed twelve-byte prefix followed by a whole pong frame. Prefix bytes 8 to 11 hold
// the argument big-endian, as the second call with 0xA1B2C3D4 shows.
TEST(Frame, PingIsPrefixThenPong) {
    const Bytes ping = build([](unsigned char* o) { return proto_make_ping_packet(1, o); });
    EXPECT_EQ(hex(ping), "C0 58 00 00 00 00 00 00 00 00 00 01 "
                         "00 00 00 07 41 08 00 19 F4 07 AF");
    const Bytes other =
        build([](unsigned char* o) { return proto_make_ping_packet(0xA1B2C3D4u, o); });
    // Asserted so that the four-byte read at offset 8 stays inside the buffer.
    ASSERT_EQ(other.size(), TESSLAR_PING_SIZE);
    EXPECT_EQ(hex(other.data() + 8, 4), "A1 B2 C3 D4");
}

// One table row: name feeds SCOPED_TRACE, build is run through build(), and command and body are
// compared with what parseFrame returns.
struct BuilderCase {
    const char* name;
    std::function<int32_t(unsigned char*)> build;
    unsigned command;
    std::string body;
};

std::string repeat(char c, size_t n) {
    return std::string(n, c);
}

// Hex of the raw characters, so expected text fields are written in the same form as Frame::body.
std::string hexText(const std::string& s) {
    return hex(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// The ids and strings are function-local statics so that the captureless lambdas can refer to
// them, and so that their c_str pointers stay valid after the vector is returned.
std::vector<BuilderCase> builderCases() {
    // Chosen to need one, two and five varint bytes: 1 is 01, 300 is AC 02, and 0xFFFFFFFF is FF
    // FF FF FF 0F.
    static const uint32_t tempIds[] = {1, 300, 0xFFFFFFFFu};
    // The zero in third place ends the list, so 7 is never sent.
    static const uint32_t localIds[] = {5, 6, 0, 7};
    // Starts with zero, so no ids reach the body at all.
    static const uint32_t noIds[] = {0, 9};
    // Longer than the 49-byte cut applied to get-ip names.
    static const std::string longName = repeat('n', 60);
    // 23 characters long; the local request builder cuts it to the first 19.
    static const std::string longTime = "2024-01-02 03:04:05.678";
    // Bodies follow protobuf encoding. Key 08 is tag 1 as a varint; 0A, 12, 1A and 22 are tags 1
    // to 4 length-delimited; 09, 11, 19 and 21 are tags 1 to 4 as fixed 64-bit values. A negative
    // int32 becomes a ten-byte varint, while uint32 ids take at most five bytes. In the local
    // report body, 12 12 opens an 18-byte nested message that holds two tagged doubles.
    return {
        {"leave group ignores its argument",
         [](auto o) { return proto_make_leave_group_packet(77, o); }, 0x05, ""},
        {"request mic ignores its argument",
         [](auto o) { return proto_make_request_mic_packet(-5, o); }, 0x06, ""},
        {"release mic ignores its argument",
         [](auto o) { return proto_make_release_mic_packet(3, o); }, 0x07, ""},
        {"stop alarm ignores its argument",
         [](auto o) { return proto_make_stop_alarm_packet(9, o); }, 0x23, ""},
        {"member query writes one element",
         [](auto o) { return proto_make_query_member_packet(5, o); }, 0x31, "08 05"},
        {"member query id is unsigned",
         [](auto o) { return proto_make_query_member_packet(0xFFFFFFFFu, o); }, 0x31,
         "08 FF FF FF FF 0F"},
        {"enter group", [](auto o) { return proto_make_enter_group_packet(300, o); }, 0x04,
         "08 AC 02"},
        {"enter group negative id is sign-extended",
         [](auto o) { return proto_make_enter_group_packet(-1, o); }, 0x04,
         "08 FF FF FF FF FF FF FF FF FF 01"},
        {"enter group zero is still written",
         [](auto o) { return proto_make_enter_group_packet(0, o); }, 0x04, "08 00"},
        {"temp call writes one key per id",
         [](auto o) { return proto_make_temp_call_packet(tempIds, 3, o); }, 0x09,
         "08 01 08 AC 02 08 FF FF FF FF 0F"},
        {"temp call takes only count ids",
         [](auto o) { return proto_make_temp_call_packet(tempIds, 1, o); }, 0x09, "08 01"},
        {"temp call without ids", [](auto o) { return proto_make_temp_call_packet(nullptr, 0, o); },
         0x09, ""},
        {"local report puts b first",
         [](auto o) { return proto_make_local_report_packet(-2, 1.5, -2.25, o); }, 0x0A,
         "08 FE FF FF FF FF FF FF FF FF 01 12 12 09 " + hexDouble(-2.25) + " 11 " + hexDouble(1.5)},
        {"report alarm sends b as tag 3 and a as tag 4",
         [](auto o) { return proto_make_report_alarm_packet(1, 113.5, 22.25, o); }, 0x22,
         "19 " + hexDouble(22.25) + " 21 " + hexDouble(113.5)},
        {"local request stops at the first zero id",
         [](auto o) { return proto_make_local_request_packet(localIds, 0, "a", "b", o); }, 0x30,
         "08 05 08 06 10 00"},
        {"local request with a time range cuts times at 19 bytes",
         [](auto o) {
             // Expected body: ids 5 and 6, range 1 as 10 01, then the first time cut to 19 bytes
             // (length byte 13), then the one-byte second time.
             return proto_make_local_request_packet(localIds, 1, longTime.c_str(), "x", o);
         },
         0x30,
         "08 05 08 06 10 01 1A 13 " + hexText(longTime.substr(0, 19)) + " 22 01 " + hexText("x")},
        {"local request range other than 1 sends no times",
         [](auto o) { return proto_make_local_request_packet(noIds, 2, "a", "b", o); }, 0x30,
         "10 02"},
        {"local request null times read as empty",
         [](auto o) { return proto_make_local_request_packet(noIds, 1, nullptr, nullptr, o); },
         0x30, "10 01 1A 00 22 00"},
        {"get ip cuts names at 49 bytes",
         [](auto o) { return proto_make_get_ip_packet(longName.c_str(), "s", o); }, 0x40,
         "0A 31 " + hexText(longName.substr(0, 49)) + " 12 01 73"},
        {"get ip null names read as empty",
         [](auto o) { return proto_make_get_ip_packet(nullptr, nullptr, o); }, 0x40, "0A 00 12 00"},
    };
}

// Every row passes through parseFrame, so length and checksum are checked in each case before
// command and body are compared.
TEST(Builders, ExactBodies) {
    for (const auto& c : builderCases()) {
        SCOPED_TRACE(c.name);
        const Frame f = parseFrame(build(c.build));
        EXPECT_EQ(f.command, c.command);
        EXPECT_EQ(f.body, c.body);
    }
}

// The zero-initialised record shows that empty texts and zero integers are still written: each
// text as a zero-length field and each integer as 00.
TEST(Builders, LoginAlwaysCarriesAllSevenTags) {
    LoginRecord empty{};
    EXPECT_EQ(parseFrame(build([&](auto o) { return proto_make_login_packet(&empty, o); })).body,
              "0A 00 12 00 18 00 22 00 2A 00 32 00 38 00");

    LoginRecord rec{};
    std::strcpy(rec.account, "alice");
    std::strcpy(rec.password, "pw");
    rec.extInt3 = -1;
    std::strcpy(rec.extText4, "t4");
    std::strcpy(rec.extText5, "t5");
    std::strcpy(rec.extText6, "t6");
    rec.extInt7 = 101;
    std::strcpy(rec.serverAddress, "10.1.2.3"); // not part of the request
    const Frame f = parseFrame(build([&](auto o) { return proto_make_login_packet(&rec, o); }));
    EXPECT_EQ(f.command, 0x01u);
    EXPECT_EQ(f.body, hex(Pb().str(1, "alice")
                              .str(2, "pw")
                              .i(3, -1)
                              .str(4, "t4")
                              .str(5, "t5")
                              .str(6, "t6")
                              .i(7, 101)));
}

TEST(Builders, RecordTextsAreCutAndNeverReadPastTheirField) {
    // Every text filled to its last byte without a terminator: each is read
    // only within its own field and cut to its message limit.
    LoginRecord rec{};
    std::memset(rec.account, 'A', sizeof rec.account);
    std::memset(rec.password, 'P', sizeof rec.password);
    std::memset(rec.extText4, '4', sizeof rec.extText4);
    std::memset(rec.extText5, '5', sizeof rec.extText5);
    std::memset(rec.extText6, '6', sizeof rec.extText6);
    const Frame login = parseFrame(build([&](auto o) { return proto_make_login_packet(&rec, o); }));
    // Cut lengths: account 19, password 49, the fourth and fifth texts 9 each, and the sixth 15.
    // Integers left at zero are still sent.
    EXPECT_EQ(login.body, hex(Pb().str(1, repeat('A', 19))
                                  .str(2, repeat('P', 49))
                                  .i(3, 0)
                                  .str(4, repeat('4', 9))
                                  .str(5, repeat('5', 9))
                                  .str(6, repeat('6', 15))
                                  .i(7, 0)));

    BroadcastRecord bc{};
    bc.uiBCType = 3;
    std::memset(bc.cMsg, 'm', sizeof bc.cMsg);
    std::memset(bc.cName, 'x', sizeof bc.cName); // the name is not sent
    bc.dLng = 113.25;
    bc.dLat = -22.5;
    const Frame f =
        parseFrame(build([&](auto o) { return proto_make_broadcast_packet(7, &bc, o); }));
    EXPECT_EQ(f.command, 0x24u);
    // The message is cut to 39 bytes and the doubles go under tags 3 and 4. The first argument, 7,
    // does not appear in the body.
    EXPECT_EQ(f.body, hex(Pb().i(1, 3).str(2, repeat('m', 39)).f64(3, 113.25).f64(4, -22.5)));
}

// Each call is given a null pointer where the builder needs one, and each must return 0.
TEST(Builders, NullRecordsAndBuffersGiveZero) {
    unsigned char out[TESSLAR_MAX_FIXED_FRAME];
    const uint32_t ids[] = {1};
    EXPECT_EQ(proto_make_login_packet(nullptr, out), 0);
    EXPECT_EQ(proto_make_broadcast_packet(1, nullptr, out), 0);
    // A null id list with a nonzero count fails, whereas a null list with count 0 builds an
    // empty-bodied frame in the table above.
    EXPECT_EQ(proto_make_temp_call_packet(nullptr, 2, out), 0);
    EXPECT_EQ(proto_make_logout_packet(nullptr), 0);
    EXPECT_EQ(proto_make_ping_packet(1, nullptr), 0);
    // A capacity one below the frame overhead cannot hold even an empty-bodied frame, so the sized
    // builder returns 0.
    EXPECT_EQ(tesslar_make_temp_call_packet_sized(ids, 1, out, TESSLAR_FRAME_OVERHEAD - 1), 0);
}

// The largest inputs of every fixed builder fit in a heap buffer of exactly
// TESSLAR_MAX_FIXED_FRAME bytes (the sanitizer build catches any overrun).
TEST(Builders, FixedFramesStayWithinTheirBound) {
    LoginRecord login{};
    std::memset(login.account, 'A', sizeof login.account);
    std::memset(login.password, 'P', sizeof login.password);
    std::memset(login.extText4, '4', sizeof login.extText4);
    std::memset(login.extText5, '5', sizeof login.extText5);
    std::memset(login.extText6, '6', sizeof login.extText6);
    // INT32_MIN and -1 each encode as ten-byte varints, the longest form an int field can take.
    login.extInt3 = INT32_MIN;
    login.extInt7 = -1;
    BroadcastRecord bc{};
    // With the top bit set, this unsigned value needs a five-byte varint.
    bc.uiBCType = 0x80000000u;
    std::memset(bc.cMsg, 'm', sizeof bc.cMsg);
    // Far past the 49-byte cut, so the builder has to bound the copy itself.
    const std::string name(500, 'n');

    const std::vector<std::function<int32_t(unsigned char*)>> builders = {
        [&](auto o) { return proto_make_login_packet(&login, o); },
        [&](auto o) { return proto_make_broadcast_packet(0, &bc, o); },
        [&](auto o) { return proto_make_get_ip_packet(name.c_str(), name.c_str(), o); },
        [](auto o) { return proto_make_local_report_packet(INT32_MIN, 1e308, -1e308, o); },
        [](auto o) { return proto_make_enter_group_packet(INT32_MIN, o); },
        [](auto o) { return proto_make_query_member_packet(0xFFFFFFFFu, o); },
        [](auto o) { return proto_make_ping_packet(0xFFFFFFFFu, o); },
    };
    for (size_t i = 0; i < builders.size(); ++i) {
        // A fresh heap block of exactly the bound for each builder, so any write past the bound
        // lands outside the allocation.
        auto out = std::make_unique<unsigned char[]>(TESSLAR_MAX_FIXED_FRAME);
        const int32_t n = builders[i](out.get());
        EXPECT_GT(n, 0) << "builder " << i;
        // A negative n would cast to a huge value, so it fails this check as well.
        EXPECT_LE(static_cast<uint32_t>(n), TESSLAR_MAX_FIXED_FRAME) << "builder " << i;
    }
}

std::vector<uint32_t> manyIds(size_t n) {
    std::vector<uint32_t> ids(n);
    for (size_t i = 0; i < n; ++i) {
        // The product is formed in size_t and the cast keeps its low 32 bits.
        ids[i] = static_cast<uint32_t>(i * 2654435761u) | 1u; // never 0, mixed varint sizes
    }
    return ids;
}

// Builds the frame without the library's builders. The length is the body plus five header bytes,
// four checksum bytes follow, and both length and checksum are big-endian. An empty body gives
// length 5 and nine bytes, like the logout frame.
Bytes expectedFrame(unsigned command, const Bytes& body) {
    const uint32_t length = static_cast<uint32_t>(body.size()) + 5;
    Bytes f(length + 4);
    for (int k = 0; k < 4; ++k) {
        f[k] = static_cast<unsigned char>(length >> (24 - 8 * k));
    }
    f[4] = static_cast<unsigned char>(command);
    std::copy(body.begin(), body.end(), f.begin() + 5);
    const uint32_t crc = VRN_CRC(f.data(), length);
    for (int k = 0; k < 4; ++k) {
        f[length + k] = static_cast<unsigned char>(crc >> (24 - 8 * k));
    }
    return f;
}

TEST(SizedBuilders, TempCallWithManyIdsFitsOrWritesNothingPastCapacity) {
    const auto ids = manyIds(100000);
    // Each id costs a key byte plus one to five varint bytes, so exact is above 200000 and all
    // three capacities below fall short.
    const Bytes expected = expectedFrame(0x09, Pb().unpacked(1, ids));
    const auto count = static_cast<uint32_t>(ids.size());
    const auto exact = static_cast<uint32_t>(expected.size());

    for (uint32_t capacity : {5000u, 10000u, exact - 1}) {
        SCOPED_TRACE(capacity);
        // The buffer is exactly capacity bytes plus a guard the builder must not touch.
        constexpr size_t kGuard = 64;
        auto out = std::make_unique<unsigned char[]>(capacity + kGuard);
        // The guard is filled with 0xA5, so any write past capacity changes a byte that the loop
        // below checks.
        std::memset(out.get() + capacity, 0xA5, kGuard);
        EXPECT_EQ(tesslar_make_temp_call_packet_sized(ids.data(), count, out.get(), capacity), 0);
        for (size_t g = 0; g < kGuard; ++g) {
            ASSERT_EQ(out[capacity + g], 0xA5) << "guard byte " << g;
        }
    }

    // With exactly enough capacity, the sized builder returns the full frame length and the same
    // bytes as expectedFrame.
    auto out = std::make_unique<unsigned char[]>(exact);
    ASSERT_EQ(tesslar_make_temp_call_packet_sized(ids.data(), count, out.get(), exact),
              static_cast<int32_t>(exact));
    EXPECT_EQ(0, std::memcmp(out.get(), expected.data(), exact));

    // The unsized builder takes no capacity, so it is given exactly exact bytes and must produce
    // the same frame.
    Bytes unsized(exact);
    ASSERT_EQ(proto_make_temp_call_packet(ids.data(), count, unsized.data()),
              static_cast<int32_t>(exact));
    EXPECT_EQ(unsized, expected);
}

TEST(SizedBuilders, LocalRequestRespectsCapacity) {
    auto ids = manyIds(1000);
    // The trailing zero ends the id list, so the expected frame leaves it out.
    ids.push_back(0);
    // Range 1 sends both times, and at 19 characters each they are not cut.
    const Bytes expected = expectedFrame(0x30, Pb().unpacked(1, {ids.begin(), ids.end() - 1})
                                                   .i(2, 1)
                                                   .str(3, "2024-01-01 00:00:00")
                                                   .str(4, "2024-01-02 00:00:00"));
    const auto exact = static_cast<uint32_t>(expected.size());
    auto call = [&](unsigned char* out, uint32_t capacity) {
        return tesslar_make_local_request_packet_sized(ids.data(), 1, "2024-01-01 00:00:00",
                                                       "2024-01-02 00:00:00", out, capacity);
    };
    // A buffer one byte short must give 0.
    auto small = std::make_unique<unsigned char[]>(exact - 1);
    EXPECT_EQ(call(small.get(), exact - 1), 0);
    auto out = std::make_unique<unsigned char[]>(exact);
    ASSERT_EQ(call(out.get(), exact), static_cast<int32_t>(exact));
    EXPECT_EQ(0, std::memcmp(out.get(), expected.data(), exact));
}

} // namespace
