// Every decoder fed every prefix of a valid body, each prefix in its own
// exact-size heap block so the sanitizer build reports any read past the end.
#include <tesslar/tesslar.h>

#include "pb_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using tesslar_test::Bytes;
using tesslar_test::Pb;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

using Decode = std::function<int32_t(const unsigned char*, uint32_t)>;

// Pairs a decoder with one complete, valid body. The test cuts that body into every shorter
// prefix.
struct DecoderCase {
    const char* name;
    Decode decode;
    Bytes body;
};

Pb memberInfo(int32_t id) {
    // Tag 4 is -1, which `Pb::i` sign-extends to a ten-byte varint, the longest form a prefix can
    // cut into.
    return Pb().i(1, id).str(2, "Member " + std::to_string(id)).i(3, 1).i(4, -1);
}

// Decoders that need an output record write into statics, so the lambdas can stay capture-free.
// What they write is never checked here. The bodies mix packed and unpacked repeats, negative
// values and multi-byte varints such as 300 and 70000.
std::vector<DecoderCase> decoderCases() {
    static LoginRecord login;
    static MemberGetMicRecord getMic;
    static MemberLostMicRecord lostMic;
    static TempCallArrivedRecord arrived;
    static BroadcastRecord bc;
    static char address[16];
    static double lat, lng;
    static char name[40];
    // A body holding only a zero result field, shared by the three cases whose replies have
    // nothing else.
    const Bytes result = Pb().i(1, 0);
    return {
        {"login", [](auto b, auto n) { return proto_unpack_login_ack(&login, b, n); },
         Pb().i(1, 0).msg(2, memberInfo(42)).msg(3, Pb().i(1, 7).i(2, 30).i(3, 1).i(4, 2).i(5, 3))},
        {"group list", proto_unpack_query_group_ack,
         Pb().i(1, 0)
             .msg(2, Pb().i(1, 1).str(2, "Alpha").i(3, 5).i(4, 1))
             .msg(2, Pb().i(1, -2).str(2, "Beta").i(3, -5))},
        {"user list", proto_unpack_query_member_ack,
         Pb().i(1, 0)
             .msg(2, Pb().i(1, 1).unpacked(2, {1, 300}).packed(3, {70000}).msg(4, memberInfo(300)))
             .msg(2, Pb().i(1, 2).packed(2, {1}).msg(4, memberInfo(1)))},
        {"location list", proto_unpack_local_request_ack,
         Pb().i(1, 0)
             .msg(2, Pb().i(1, 5).str(2, "113.1").str(3, "22.2").str(4, "2024-01-02 03:04:05"))
             .msg(2, Pb().i(1, 6).str(2, "1").str(3, "2"))},
        {"enter group", proto_unpack_enter_group_ack, Pb().i(1, 0).i(2, -300)},
        {"request mic", proto_unpack_request_mic_ack, Pb().i(1, 1000)},
        {"release mic", proto_unpack_release_mic_ack, result},
        {"temp call", proto_unpack_temp_call_ack, Pb().i(1, 0).unpacked(2, {1, 2}).packed(2, {3})},
        {"local report", proto_unpack_local_report_ack, result},
        {"report alarm", proto_unpack_report_alarm_ack, result},
        {"stop alarm", proto_unpack_stop_alarm_ack, result},
        {"get ip", [](auto b, auto n) { return proto_unpack_get_ip_ack(address, b, n); },
         Pb().i(1, 0).str(2, "192.168.1.1")},
        {"member get mic",
         [](auto b, auto n) { return proto_unpack_member_get_mic(&getMic, b, n); },
         Pb().i(1, 1).i(2, 2).i(3, 3).str(4, "Unit 7")},
        {"member lost mic",
         [](auto b, auto n) { return proto_unpack_member_lost_mic(&lostMic, b, n); },
         Pb().i(1, 1).i(2, -2)},
        {"temp call arrived",
         [](auto b, auto n) { return proto_unpack_temp_call_arrived(&arrived, b, n); },
         Pb().str(1, "Caller")},
        {"member report alarm",
         [](auto b, auto n) { return proto_unpack_member_report_alarm(b, n, &lat, &lng, name); },
         Pb().i(1, 1).i(2, 2).str(3, "Unit 3").f64(4, 113.5).f64(5, 22.25)},
        {"member stop alarm", proto_unpack_member_stop_alarm, Pb().i(1, 1).i(2, 2)},
        {"member send broadcast",
         [](auto b, auto n) { return proto_unpack_member_send_broadcast(b, n, &bc); },
         Pb().i(1, 1).str(2, "msg").str(3, "Unit 9").f64(4, 1.0).f64(5, 2.0)},
    };
}

TEST(Truncation, EveryPrefixOfEveryBody) {
    for (const auto& c : decoderCases()) {
        SCOPED_TRACE(c.name);
        CaptureStdout(); // the alarm decoders print on failure
        // Lengths 0 to size − 1 cover every strict prefix. Return values are ignored, since only
        // reads past each block's end matter here. A zero-length block from `make_unique` is still
        // a distinct allocation.
        for (size_t len = 0; len < c.body.size(); ++len) {
            auto prefix = std::make_unique<unsigned char[]>(len);
            std::memcpy(prefix.get(), c.body.data(), len);
            c.decode(prefix.get(), static_cast<uint32_t>(len));
        }
        GetCapturedStdout();
        // The whole body itself is a valid, successful reply.
        auto whole = std::make_unique<unsigned char[]>(c.body.size());
        std::memcpy(whole.get(), c.body.data(), c.body.size());
        CaptureStdout();
        const int32_t full = c.decode(whole.get(), static_cast<uint32_t>(c.body.size()));
        GetCapturedStdout();
        // Guards against a body that no decoder accepts, which would make the prefix loop
        // meaningless.
        EXPECT_NE(full, 0);
    }
}

// A login reply cut anywhere never half-fills the record.
TEST(Truncation, LoginPrefixesFillAllOrNothing) {
    // The same login body as in `decoderCases`.
    const Bytes body =
        Pb().i(1, 0).msg(2, memberInfo(42)).msg(3, Pb().i(1, 7).i(2, 30).i(3, 1).i(4, 2).i(5, 3));
    CaptureStdout();
    for (size_t len = 0; len < body.size(); ++len) {
        // A fresh zeroed record for each length keeps values from an earlier cut from passing a
        // later check.
        LoginRecord rec{};
        auto prefix = std::make_unique<unsigned char[]>(len);
        std::memcpy(prefix.get(), body.data(), len);
        const int32_t r = proto_unpack_login_ack(&rec, prefix.get(), static_cast<uint32_t>(len));
        // On failure the record must still be all zero. On success every value must be present, so
        // no cut leaves a partly filled record.
        if (r == 0) {
            EXPECT_EQ(rec.userId, 0) << len;
            EXPECT_EQ(rec.defaultGroupId, 0) << len;
            EXPECT_STREQ(rec.userName, "") << len;
        } else {
            EXPECT_EQ(rec.userId, 42) << len;
            EXPECT_EQ(rec.defaultGroupId, 7) << len;
        }
    }
    GetCapturedStdout();
}

} // namespace
