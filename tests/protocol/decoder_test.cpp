// Decoders that fill caller records or report a result, fed hand-made bodies.
#include <tesslar/tesslar.h>

#include "pb_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using tesslar_test::Bytes;
using tesslar_test::Pb;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

Pb member(int32_t id, const std::string& name) {
    return Pb().i(1, id).str(2, name);
}

// A login record as the console leaves it before login, with sentinels in the
// fields the reply must not touch.
LoginRecord consoleRecord() {
    LoginRecord rec{};
    std::strcpy(rec.serverAddress, "10.0.0.9");
    std::strcpy(rec.account, "alice");
    std::strcpy(rec.password, "secret");
    rec.uiServerCfg = 0x12345678;
    rec.locationInterval = 11;
    rec.cfgOption3 = 22;
    rec.cfgOption4 = 33;
    rec.cfgOption5 = 44;
    rec.attri = 0xDEADBEEF;
    return rec;
}

// Runs the login decoder with stdout captured, because the decoder prints a diagnostic line when
// it succeeds and tests compare that text exactly; pass printed when the text matters.
int32_t unpackLogin(LoginRecord& rec, const Bytes& body, std::string* printed = nullptr) {
    // Capture starts before the call and the text is collected right after it, whatever the
    // result, so each call's output is read on its own.
    CaptureStdout();
    const int32_t r = proto_unpack_login_ack(&rec, body.data(), static_cast<uint32_t>(body.size()));
    const std::string out = GetCapturedStdout();
    if (printed != nullptr) {
        *printed = out;
    }
    return r;
}

TEST(LoginAck, FillsTheRecordAndPrintsTheDiagnosticLine) {
    // A result of 0, a member with id 42, a name, tag 3 and attri in tag 4, and a config with all
    // five tags; tag 3 of the config carries 0x1FF so the test can show how much of it is kept.
    const Bytes body =
        Pb().i(1, 0)
            .msg(2, member(42, "Dispatcher 1").i(3, 0x1234).i(4, int32_t(0xA0A0A0A0)))
            .msg(3, Pb().i(1, 7).i(2, 30).i(3, 0x1FF).i(4, -4).i(5, 5));
    LoginRecord rec = consoleRecord();
    std::string printed;
    // The decoder reports acceptance as 1, although the accepted result field on the wire is 0.
    ASSERT_EQ(unpackLogin(rec, body, &printed), 1);
    // The line shows the untouched uiServerCfg sentinel and the new attri, each as eight
    // lower-case hex digits, and ends in CR LF.
    EXPECT_EQ(printed, "uiServerCfg:12345678  attri:a0a0a0a0\r\n");
    EXPECT_EQ(rec.userId, 42);
    EXPECT_STREQ(rec.userName, "Dispatcher 1");
    // The signed value sent as int32_t(0xA0A0A0A0) keeps its bits, so it is compared as unsigned.
    EXPECT_EQ(rec.attri, 0xA0A0A0A0u);
    EXPECT_EQ(rec.defaultGroupId, 7);
    EXPECT_EQ(rec.locationInterval, 30);
    // Worked case: 0x1FF is sent and 0xFF comes back, so cfgOption3 keeps only the low eight bits.
    EXPECT_EQ(rec.cfgOption3, 0xFF);
    EXPECT_EQ(rec.cfgOption4, -4);
    EXPECT_EQ(rec.cfgOption5, 5);
    // The connection fields and uiServerCfg have nothing in the reply that maps to them, and must
    // come back as consoleRecord set them.
    EXPECT_STREQ(rec.serverAddress, "10.0.0.9");
    EXPECT_STREQ(rec.account, "alice");
    EXPECT_STREQ(rec.password, "secret");
    EXPECT_EQ(rec.uiServerCfg, 0x12345678u);
}

TEST(LoginAck, AbsentOptionalsKeepOldValuesAndAttriBecomesZero) {
    // Fields in reverse order, plus an unknown tag, decode the same.
    const Bytes body =
        Pb().msg(3, Pb().i(1, -9)).u(15, 3).msg(2, member(5, std::string(49, 'u'))).i(1, 3);
    // The body sends config first, then an unknown tag 15, then member, and the result last, so
    // acceptance does not depend on field order.
    LoginRecord rec = consoleRecord();
    std::string printed;
    ASSERT_EQ(unpackLogin(rec, body, &printed), 1);
    // The member has no tag 4, so attri is reset to zero and prints as 00000000, while the
    // uiServerCfg sentinel is printed as before.
    EXPECT_EQ(printed, "uiServerCfg:12345678  attri:00000000\r\n");
    EXPECT_EQ(rec.userId, 5);
    // A 49-character name comes back whole.
    EXPECT_EQ(std::string(rec.userName), std::string(49, 'u'));
    EXPECT_EQ(rec.attri, 0u);
    EXPECT_EQ(rec.defaultGroupId, -9);
    // The config carries only tag 1, so the four option fields keep the sentinels 11, 22, 33 and
    // 44.
    EXPECT_EQ(rec.locationInterval, 11);
    EXPECT_EQ(rec.cfgOption3, 22);
    EXPECT_EQ(rec.cfgOption4, 33);
    EXPECT_EQ(rec.cfgOption5, 44);
}

// A refused or incomplete reply leaves the record exactly as it was and
// prints nothing: the console must not log in with half a record.
TEST(LoginAck, RefusedOrIncompleteRepliesLeaveTheRecordAlone) {
    // Both parts are valid on their own, a member with id and name and a config with a default
    // group; each case below drops or corrupts one piece around them.
    const Pb okMember = member(42, "d");
    const Pb okConfig = Pb().i(1, 7);
    const struct {
        const char* name;
        Bytes body;
    } cases[] = {
        {"refused", Pb().i(1, -1).msg(2, okMember).msg(3, okConfig)},
        {"empty body", Bytes{}},
        {"no member", Pb().i(1, 0).msg(3, okConfig)},
        {"no config", Pb().i(1, 0).msg(2, okMember)},
        {"member without name", Pb().i(1, 0).msg(2, Pb().i(1, 42)).msg(3, okConfig)},
        {"config without default group", Pb().i(1, 0).msg(2, okMember).msg(3, Pb().i(2, 30))},
        {"name longer than the member message",
         Pb().i(1, 0).msg(2, Pb().i(1, 42).raw({0x12, 0x09, 'n'})).msg(3, okConfig)},
        {"cut inside config", Pb().i(1, 0).msg(2, okMember).raw({0x1A, 0x02, 0x08})},
        {"result only", Pb().i(1, 0)},
    };
    // Each case starts from a fresh record and compares it byte for byte with a copy taken before
    // the call, so any write at all, even a partial one, would fail the case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoginRecord rec = consoleRecord();
        const LoginRecord before = rec;
        std::string printed;
        EXPECT_EQ(unpackLogin(rec, c.body, &printed), 0);
        EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0);
        // The diagnostic line appears only on success, so a rejected reply leaves stdout empty.
        EXPECT_EQ(printed, "");
    }
    // Null arguments are answered with 0 as well.
    LoginRecord rec{};
    // The two bytes are the whole encoding of result 0, one key byte and one value byte; the
    // temporary builder lives until the call returns.
    EXPECT_EQ(proto_unpack_login_ack(nullptr, Pb().i(1, 0).bytes().data(), 2), 0);
    // A null body is refused even though it comes with a nonzero length.
    EXPECT_EQ(proto_unpack_login_ack(&rec, nullptr, 5), 0);
}

using ResultDecoder = int32_t (*)(const unsigned char*, uint32_t);

// Feeds a body's data and narrowed size to any decoder of the result-only signature, so one table
// can drive all of them.
int32_t call(ResultDecoder d, const Bytes& body) {
    return d(body.data(), static_cast<uint32_t>(body.size()));
}

TEST(ResultAcks, DecideByACompleteResult) {
    const struct {
        const char* name;
        ResultDecoder decode;
    } decoders[] = {
        {"request mic", proto_unpack_request_mic_ack},
        {"release mic", proto_unpack_release_mic_ack},
        {"temp call", proto_unpack_temp_call_ack},
        {"local report", proto_unpack_local_report_ack},
        {"report alarm", proto_unpack_report_alarm_ack},
        {"stop alarm", proto_unpack_stop_alarm_ack},
    };
    // Across these bodies a result of zero or more is accepted and a negative one refused, field 1
    // must be present, a complete unknown trailing field is skipped, and a body that ends inside
    // any field is refused even after a good result.
    const struct {
        const char* name;
        Bytes body;
        int32_t expected;
    } bodies[] = {
        {"zero", Pb().i(1, 0), 1},
        {"positive", Pb().i(1, 5), 1},
        {"negative", Pb().i(1, -1), 0},
        {"empty", Bytes{}, 0},
        {"unknown tag only", Pb().i(9, 0), 0},
        {"result then a cut field", Pb().i(1, 0).raw({0x12, 0x05, 0x01}), 0},
        {"result cut in its varint", Bytes{0x08, 0x80}, 0},
        {"unknown trailing tag", Pb().i(1, 0).str(7, "x"), 1},
    };
    // Every decoder meets every body; the trace names both, so a failure shows which pair broke.
    for (const auto& d : decoders) {
        for (const auto& b : bodies) {
            SCOPED_TRACE(std::string(d.name) + " / " + b.name);
            EXPECT_EQ(call(d.decode, b.body), b.expected);
        }
    }
    // The temp-call reply's member list is skipped in both forms.
    EXPECT_EQ(call(proto_unpack_temp_call_ack, Pb().i(1, 0).unpacked(2, {1, 2, 3})), 1);
    // The packed list comes before the result here, so the result need not be the first field.
    EXPECT_EQ(call(proto_unpack_temp_call_ack, Pb().packed(2, {1, 2, 3}).i(1, 0)), 1);
}

// On success the decoder returns the group id from tag 2 instead of 1; any refused, incomplete or
// id-less reply gives 0, and a negative id is returned as it is.
TEST(EnterGroupAck, ReturnsTheGroupOfACompleteSuccessfulReply) {
    const struct {
        const char* name;
        Bytes body;
        int32_t expected;
    } cases[] = {
        {"entered", Pb().i(1, 0).i(2, 12), 12},
        {"negative id passed on", Pb().i(1, 0).i(2, -5), -5},
        {"no group id", Pb().i(1, 0), 0},
        {"refused", Pb().i(1, -3).i(2, 12), 0},
        {"group id cut short", Pb().i(1, 0).raw({0x10, 0x8C}), 0},
        {"no result", Pb().i(2, 12), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call(proto_unpack_enter_group_ack, c.body), c.expected);
    }
}

TEST(GetIpAck, AddressIsFilledWhateverTheResult) {
    const struct {
        const char* name;
        Bytes body;
        int32_t expected;
        const char* address;
    } cases[] = {
        {"success", Pb().i(1, 0).str(2, "192.168.100.200"), 1, "192.168.100.200"},
        {"refused", Pb().i(1, -1).str(2, "10.0.0.1"), 0, "10.0.0.1"},
        {"no address", Pb().i(1, 0), 0, ""},
        {"address of 16 bytes is cut", Pb().i(1, 0).str(2, "1234567890123456"), 1,
         "123456789012345"},
        {"address cut short on the wire", Pb().i(1, 0).raw({0x12, 0x05, '1', '2'}), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer is filled with 'X' and has no terminator, so EXPECT_STREQ passes only if the
        // decoder writes one; the cases show a terminator is written even when the address is
        // missing or cut short.
        char address[16];
        std::memset(address, 'X', sizeof address);
        // A refused reply still copies the address but returns 0; a 16-character address is cut to
        // 15 characters plus the terminator.
        EXPECT_EQ(
            proto_unpack_get_ip_ack(address, c.body.data(), static_cast<uint32_t>(c.body.size())),
            c.expected);
        EXPECT_STREQ(address, c.address);
    }
}

TEST(Notices, MemberGetMic) {
    MemberGetMicRecord rec{};
    // Tags 3 and 4 are optional, and their presence is reported through hasField3 and
    // hasSpeakerName.
    const Bytes full = Pb().i(1, 1).i(2, -2).i(3, 3).str(4, "Unit 7");
    EXPECT_EQ(proto_unpack_member_get_mic(&rec, full.data(), uint32_t(full.size())), 1);
    EXPECT_EQ(rec.field1, 1);
    EXPECT_EQ(rec.field2, -2);
    EXPECT_EQ(rec.hasField3, 1);
    EXPECT_EQ(rec.field3, 3);
    EXPECT_EQ(rec.hasSpeakerName, 1);
    EXPECT_STREQ(rec.speakerName, "Unit 7");

    // Absent optionals leave their slots as the caller set them; a body that
    // does not decode leaves the whole record alone and still reports 1.
    const Bytes bare = Pb().i(1, 4).i(2, 5);
    // The trailing key has no value after it, so the body breaks only after tags 1, 4 and 2 were
    // read complete.
    const Bytes broken = Pb().i(1, 4).str(4, "Unit 7").i(2, 5).raw({0x18});
    MemberGetMicRecord a{};
    EXPECT_EQ(proto_unpack_member_get_mic(&a, bare.data(), uint32_t(bare.size())), 1);
    EXPECT_EQ(a.field1, 4);
    EXPECT_EQ(a.hasField3, 0);
    EXPECT_EQ(a.hasSpeakerName, 0);
    EXPECT_STREQ(a.speakerName, "");
    MemberGetMicRecord b{};
    // Notice decoders of this kind report 1 even when the body does not decode, so the record
    // fields are the only sign of failure.
    EXPECT_EQ(proto_unpack_member_get_mic(&b, broken.data(), uint32_t(broken.size())), 1);
    // field1 stays zero even though the body's first field carried 4, so nothing is written before
    // the whole body has been checked.
    EXPECT_EQ(b.field1, 0);
    EXPECT_EQ(b.hasSpeakerName, 0);
}

TEST(Notices, LostMicAndTempCallArrived) {
    MemberLostMicRecord lost{};
    // The fields are in reverse order; both are needed, since the partial body with only tag 1
    // leaves field1 at zero.
    const Bytes l = Pb().i(2, 9).i(1, 8);
    EXPECT_EQ(proto_unpack_member_lost_mic(&lost, l.data(), uint32_t(l.size())), 1);
    EXPECT_EQ(lost.field1, 8);
    EXPECT_EQ(lost.field2, 9);
    MemberLostMicRecord partial{};
    const Bytes p = Pb().i(1, 8);
    EXPECT_EQ(proto_unpack_member_lost_mic(&partial, p.data(), uint32_t(p.size())), 1);
    EXPECT_EQ(partial.field1, 0);

    TempCallArrivedRecord arrived{};
    const Bytes a = Pb().str(1, std::string(49, 'c'));
    EXPECT_EQ(proto_unpack_temp_call_arrived(&arrived, a.data(), uint32_t(a.size())), 1);
    EXPECT_EQ(std::string(arrived.callerName), std::string(49, 'c'));
    TempCallArrivedRecord broken{};
    // The length says more bytes follow than the body holds, so callerName stays empty while the
    // call still returns 1.
    const Bytes t = Pb().raw({0x0A, 0x32, 'c', 'c'});
    EXPECT_EQ(proto_unpack_temp_call_arrived(&broken, t.data(), uint32_t(t.size())), 1);
    EXPECT_STREQ(broken.callerName, "");
}

TEST(Notices, MemberReportAlarm) {
    const struct {
        const char* name;
        Bytes body;
        double lat, lng;
        const char* who;
        const char* printed;
    } cases[] = {
        {"complete", Pb().i(1, 1).i(2, 2).str(3, "Unit 3").f64(4, 113.5).f64(5, 22.25), 22.25,
         113.5, "Unit 3", ""},
        {"no position or name", Pb().i(1, 1).i(2, 2), 0, 0, "", ""},
        {"missing required", Pb().i(1, 1).str(3, "Unit 3").f64(4, 113.5), 0, 0, "",
         "Unpack member alarm error!!!!\r\n"},
        {"name cut short on the wire", Pb().i(1, 1).i(2, 2).raw({0x1A, 0x28, 'n'}), 0, 0, "",
         "Unpack member alarm error!!!!\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sentinels of -1 and an unterminated run of 'X' show that every output is written in
        // every case: absent fields become 0 and an empty name, even when the error line is
        // printed.
        double lat = -1;
        double lng = -1;
        char name[40];
        std::memset(name, 'X', sizeof name);
        CaptureStdout();
        // The decoder returns 1 in every case, including those that print the error line.
        EXPECT_EQ(proto_unpack_member_report_alarm(c.body.data(), uint32_t(c.body.size()), &lat,
                                                   &lng, name),
                  1);
        EXPECT_EQ(GetCapturedStdout(), c.printed);
        EXPECT_EQ(lat, c.lat);
        EXPECT_EQ(lng, c.lng);
        EXPECT_STREQ(name, c.who);
    }
}

TEST(Notices, MemberStopAlarm) {
    // Tags 1 and 2 are both needed; unlike the alarm report, a failure here returns 0 as well as
    // printing its line.
    const Bytes ok = Pb().i(1, 1).i(2, 2);
    const Bytes bad = Pb().i(1, 1);
    CaptureStdout();
    EXPECT_EQ(proto_unpack_member_stop_alarm(ok.data(), uint32_t(ok.size())), 1);
    EXPECT_EQ(GetCapturedStdout(), "");
    CaptureStdout();
    EXPECT_EQ(proto_unpack_member_stop_alarm(bad.data(), uint32_t(bad.size())), 0);
    EXPECT_EQ(GetCapturedStdout(), "Unpack member stop alarm error!!!!\r\n");
}

TEST(Notices, MemberSendBroadcastUsesItsOwnTags) {
    BroadcastRecord bc{};
    // Tag 2 is the message text, tag 3 the name, tag 4 the longitude and tag 5 the latitude.
    const Bytes full = Pb().i(1, 2).str(2, "hello").str(3, "Unit 9").f64(4, 113.5).f64(5, 22.25);
    EXPECT_EQ(proto_unpack_member_send_broadcast(full.data(), uint32_t(full.size()), &bc), 1);
    EXPECT_EQ(bc.uiBCType, 2u);
    EXPECT_STREQ(bc.cMsg, "hello");
    EXPECT_STREQ(bc.cName, "Unit 9");
    EXPECT_EQ(bc.dLng, 113.5);
    EXPECT_EQ(bc.dLat, 22.25);

    // A type-only body overwrites uiBCType and leaves cMsg, cName and both coordinates as they
    // were, whereas the alarm report zeroes its absent outputs.
    BroadcastRecord kept{};
    std::strcpy(kept.cMsg, "old");
    std::strcpy(kept.cName, "old");
    kept.dLng = 1;
    kept.dLat = 2;
    const Bytes typeOnly = Pb().i(1, 7);
    EXPECT_EQ(proto_unpack_member_send_broadcast(typeOnly.data(), uint32_t(typeOnly.size()), &kept),
              1);
    EXPECT_EQ(kept.uiBCType, 7u);
    EXPECT_STREQ(kept.cMsg, "old");
    EXPECT_STREQ(kept.cName, "old");
    EXPECT_EQ(kept.dLng, 1);
    EXPECT_EQ(kept.dLat, 2);
}

} // namespace
