// Texts longer than their field, both ways: every decoder that carries text
// keeps what fits, never half a character, and decodes the rest of the body;
// every builder cuts on a character boundary too.
#include <tesslar/tesslar.h>

#include "list_walk.h"
#include "pb_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tesslar_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// ASCII text of exactly `bytes` bytes.
std::string ascii(size_t bytes) {
    // Letters cycle a to z, so `ascii(28)` is the alphabet followed by "ab". Every character is
    // one byte, so the kept length is always exactly the usable capacity whenever the text is
    // longer.
    std::string s;
    for (size_t i = 0; i < bytes; ++i) {
        s += static_cast<char>('a' + i % 26);
    }
    return s;
}

// UTF-8 text of exactly `bytes` bytes made of two-, three- and four-byte
// characters (one ASCII letter first where the length needs it), so that the
// cuts fall inside characters of every width.
std::string multiByte(size_t bytes) {
    // In UTF-8 these characters are 3, 2, 3, 4 and 3 bytes wide, so repeating them puts cuts
    // inside characters of every width. For example, `multiByte(10)` gives 北é巡 (8 bytes); 😀 does
    // not fit and 2 bytes remain, so é is added.
    static const char* const kChars[] = {"北", "é", "巡", "😀", "台"};
    std::string s;
    size_t k = 0;
    while (s.size() < bytes) {
        // `k` advances on every pass, even when `next` is not used. For example, `multiByte(11)`
        // reaches 8 bytes, skips 😀 and adds é (10 bytes), then skips 台 with 1 byte left.
        const std::string next = kChars[k++ % 5];
        if (s.size() + next.size() <= bytes) {
            s += next;
        } else if (bytes - s.size() == 1) {
            // Only one byte can still be needed, and no multi-byte character fits in it. Putting
            // an ASCII letter at the front reaches the exact length without splitting any
            // character.
            s.insert(0, "x");
        } else {
            s += "é"; // two bytes left
        }
    }
    return s;
}

// Gives the width from the UTF-8 lead byte: below 0x80 is 1, 0xE0 and up is 3, 0xF0 and up is 4,
// and every other value is 2. That includes the continuation bytes 0x80 to 0xBF.
size_t charWidth(unsigned char lead) {
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

// What a field of `capacity` bytes (terminator included) must keep: whole
// characters from the start while they fit.
std::string expectedCut(const std::string& text, size_t capacity) {
    // One byte of `capacity` is reserved for the terminator, so `capacity` must be at least 1.
    // Take 17 × 巡 (51 bytes) with capacity 50: 49 bytes are usable, 16 characters take 48, and a
    // 17th would end at 51, so 48 bytes are kept.
    size_t kept = 0;
    while (kept < text.size()) {
        const size_t width = charWidth(static_cast<unsigned char>(text[kept]));
        if (kept + width > capacity - 1) {
            break;
        }
        kept += width;
    }
    return text.substr(0, kept);
}

// Adapts a `Bytes` body to decoders that take a pointer and a 32-bit length.
int32_t unpack(int32_t (*decode)(const unsigned char*, uint32_t), const Bytes& body) {
    return decode(body.data(), static_cast<uint32_t>(body.size()));
}

// One text field of one decoder: `decode` puts the text into a body beside
// other content, decodes it, checks that the other content came through and
// returns the text as the caller's record or list holds it.
struct TextField {
    const char* name;
    // Byte size of the destination field including its terminator, as `expectedCut` expects it.
    size_t capacity;
    // Builds a body around the text, runs the decoder and checks the neighbouring fields with
    // EXPECTs. It returns the decoded text, or an empty string when the row count is wrong.
    std::function<std::string(const std::string&)> decode;
};

// Each entry places the long text before other fields or rows. A decoder that stopped after
// cutting the text would then fail the neighbour checks inside the lambda.
std::vector<TextField> textFields() {
    return {
        {"login reply: own name", 50,
         [](const std::string& text) {
             // The nested message at tag 2 carries the id (42), the name at tag 2 and `attri` at
             // tag 4. The message at tag 3 carries the default group (10) and the interval (30),
             // and it comes after the name.
             const Bytes body = Pb().i(1, 0)
                                    .msg(2, Pb().i(1, 42).str(2, text).i(4, 7))
                                    .msg(3, Pb().i(1, 10).i(2, 30));
             LoginRecord rec{};
             // Anything the login decoder prints is captured and thrown away. It is not checked
             // here.
             CaptureStdout();
             EXPECT_EQ(proto_unpack_login_ack(&rec, body.data(), uint32_t(body.size())), 1);
             GetCapturedStdout();
             EXPECT_EQ(rec.userId, 42);
             EXPECT_EQ(rec.attri, 7u);
             EXPECT_EQ(rec.defaultGroupId, 10);
             EXPECT_EQ(rec.locationInterval, 30);
             return std::string(rec.userName);
         }},
        {"group reply: group name", 50,
         [](const std::string& text) {
             // The long name sits in the middle row. "First" and "Last" must both come through
             // intact, which shows that decoding resumes at the next row after the cut.
             const Bytes body = Pb().i(1, 0)
                                    .msg(2, Pb().i(1, 1).str(2, "First").i(3, 5))
                                    .msg(2, Pb().i(1, 2).str(2, text).i(3, 6))
                                    .msg(2, Pb().i(1, 3).str(2, "Last").i(3, 7));
             EXPECT_EQ(unpack(proto_unpack_query_group_ack, body), 1);
             const std::vector<GroupRow> got = rows(proto_get_group_list());
             EXPECT_EQ(got.size(), 3u);
             // Returning early keeps `got[1]` and `got[2]` from indexing past a shorter list.
             if (got.size() != 3) {
                 return std::string();
             }
             EXPECT_EQ(got[0], (GroupRow{1, 5, "First"}));
             EXPECT_EQ(got[2], (GroupRow{3, 7, "Last"}));
             EXPECT_EQ(got[1].groupId, 2);
             EXPECT_EQ(got[1].groupValue, 6);
             return got[1].groupName;
         }},
        {"member reply: member name", 50,
         [](const std::string& text) {
             // The first group lists ids 11 and 12 at tag 2 and 13 at tag 3, each with an info
             // message. The second group lists only 14 and has no info message. This gives four
             // rows, and row 14 has an empty name.
             const Bytes body =
                 Pb().i(1, 0)
                     .msg(2, Pb().i(1, 1)
                                 .unpacked(2, {11, 12})
                                 .unpacked(3, {13})
                                 .msg(4, Pb().i(1, 11).str(2, "Before").i(3, 1).i(4, 2))
                                 .msg(4, Pb().i(1, 12).str(2, text).i(3, 1).i(4, 3))
                                 .msg(4, Pb().i(1, 13).str(2, "After").i(3, 0).i(4, 4)))
                     .msg(2, Pb().i(1, 2).unpacked(2, {14}));
             EXPECT_EQ(unpack(proto_unpack_query_member_ack, body), 1);
             const std::vector<UserRow> got = rows(proto_get_user_list());
             EXPECT_EQ(got.size(), 4u);
             if (got.size() != 4) {
                 return std::string();
             }
             EXPECT_EQ(got[0], (UserRow{11, 1, 1, 2, "Before"}));
             EXPECT_EQ(got[2], (UserRow{13, 0, 0, 4, "After"}));
             EXPECT_EQ(got[3], (UserRow{14, 1, 0, 0, ""}));
             // `attri` comes from tag 4 of the member's info message, which is 3 for member 12.
             EXPECT_EQ(got[1].attri, 3);
             return got[1].userName;
         }},
        {"location reply: first coordinate", 12,
         [](const std::string& text) {
             // Coordinates have a 12-byte field, so even the short lengths in the main test cross
             // the limit. The second row has no tag 4, so its time comes out empty.
             const Bytes body = Pb().i(1, 0)
                                    .msg(2, Pb().i(1, 5).str(2, text).str(3, "22.5").str(4, "t"))
                                    .msg(2, Pb().i(1, 6).str(2, "1").str(3, "2"));
             EXPECT_EQ(unpack(proto_unpack_local_request_ack, body), 1);
             const std::vector<LocalRow> got = rows(proto_get_local_list());
             EXPECT_EQ(got.size(), 2u);
             if (got.size() != 2) {
                 return std::string();
             }
             EXPECT_EQ(got[1], (LocalRow{6, "1", "2", ""}));
             EXPECT_EQ(got[0].coordText2, "22.5");
             EXPECT_EQ(got[0].timeText, "t");
             return got[0].coordText1;
         }},
        {"location reply: second coordinate", 12,
         [](const std::string& text) {
             const Bytes body =
                 Pb().i(1, 0).msg(2, Pb().i(1, 5).str(2, "113.1").str(3, text).str(4, "t"));
             EXPECT_EQ(unpack(proto_unpack_local_request_ack, body), 1);
             const std::vector<LocalRow> got = rows(proto_get_local_list());
             EXPECT_EQ(got.size(), 1u);
             if (got.size() != 1) {
                 return std::string();
             }
             EXPECT_EQ(got[0].coordText1, "113.1");
             EXPECT_EQ(got[0].timeText, "t");
             return got[0].coordText2;
         }},
        {"location reply: time", 20,
         [](const std::string& text) {
             // The time field holds 20 bytes. A second row follows, so a cut time must not stop
             // the list from reaching 2 rows.
             const Bytes body = Pb().i(1, 0)
                                    .msg(2, Pb().i(1, 5).str(2, "1").str(3, "2").str(4, text))
                                    .msg(2, Pb().i(1, 6).str(2, "3").str(3, "4"));
             EXPECT_EQ(unpack(proto_unpack_local_request_ack, body), 1);
             const std::vector<LocalRow> got = rows(proto_get_local_list());
             EXPECT_EQ(got.size(), 2u);
             return got.empty() ? std::string() : got[0].timeText;
         }},
        {"get-ip reply: address", 16,
         [](const std::string& text) {
             // The text is written before the result field (tag 1). The decoder therefore has to
             // read the result from after the cut text, out of tag order.
             const Bytes body = Pb().str(2, text).i(1, 0);
             char address[16];
             std::memset(address, 'X', sizeof address);
             EXPECT_EQ(proto_unpack_get_ip_ack(address, body.data(), uint32_t(body.size())), 1);
             EXPECT_NE(std::memchr(address, 0, sizeof address), nullptr);
             return std::string(address);
         }},
        {"floor notice: speaker", 50,
         [](const std::string& text) {
             // The speaker name (tag 4) is written ahead of tags 2 and 3, so those values are read
             // only after the cut.
             const Bytes body = Pb().i(1, 1).str(4, text).i(2, 2).i(3, 3);
             MemberGetMicRecord rec{};
             EXPECT_EQ(proto_unpack_member_get_mic(&rec, body.data(), uint32_t(body.size())), 1);
             EXPECT_EQ(rec.field1, 1);
             EXPECT_EQ(rec.field2, 2);
             EXPECT_EQ(rec.field3, 3);
             EXPECT_EQ(rec.hasSpeakerName, 1);
             return std::string(rec.speakerName);
         }},
        {"temporary call notice: caller", 50,
         [](const std::string& text) {
             const Bytes body = Pb().str(1, text);
             TempCallArrivedRecord rec{};
             EXPECT_EQ(proto_unpack_temp_call_arrived(&rec, body.data(), uint32_t(body.size())), 1);
             return std::string(rec.callerName);
         }},
        {"alarm notice: name", 40,
         [](const std::string& text) {
             // Tag 4 comes back as the longitude and tag 5 as the latitude, as the expectations
             // below show.
             const Bytes body = Pb().i(1, 1).i(2, 2).str(3, text).f64(4, 113.5).f64(5, 22.25);
             double lat = 0;
             double lng = 0;
             char name[40];
             // Capturing output here also serves as a check, because any printed text fails the
             // comparison two lines below.
             CaptureStdout();
             EXPECT_EQ(proto_unpack_member_report_alarm(body.data(), uint32_t(body.size()), &lat,
                                                        &lng, name),
                       1);
             EXPECT_EQ(GetCapturedStdout(), "") << "no decoding error";
             EXPECT_EQ(lat, 22.25);
             EXPECT_EQ(lng, 113.5);
             return std::string(name);
         }},
        {"broadcast notice: text", 40,
         [](const std::string& text) {
             // Text at tag 2 and sender at tag 3 share a 40-byte capacity. Tag 4 goes to `dLng`
             // and tag 5 to `dLat`.
             const Bytes body = Pb().i(1, 9).str(2, text).str(3, "Unit 9").f64(4, 1.5).f64(5, 2.5);
             BroadcastRecord bc{};
             EXPECT_EQ(proto_unpack_member_send_broadcast(body.data(), uint32_t(body.size()), &bc),
                       1);
             EXPECT_EQ(bc.uiBCType, 9u);
             EXPECT_STREQ(bc.cName, "Unit 9");
             EXPECT_EQ(bc.dLng, 1.5);
             EXPECT_EQ(bc.dLat, 2.5);
             return std::string(bc.cMsg);
         }},
        {"broadcast notice: sender", 40,
         [](const std::string& text) {
             // Tags 3 and 2 are written in swapped order, so the message at tag 2 is read after
             // the cut sender.
             const Bytes body = Pb().i(1, 9).str(3, text).str(2, "msg").f64(4, 1.5).f64(5, 2.5);
             BroadcastRecord bc{};
             EXPECT_EQ(proto_unpack_member_send_broadcast(body.data(), uint32_t(body.size()), &bc),
                       1);
             EXPECT_STREQ(bc.cMsg, "msg");
             EXPECT_EQ(bc.dLat, 2.5);
             return std::string(bc.cName);
         }},
    };
}

TEST(LongTexts, EveryDecoderCutsOnACharacterBoundaryAndDecodesTheRest) {
    for (const TextField& field : textFields()) {
        // The lengths around this field's capacity and around the 50-byte name
        // fields, and one far beyond.
        const std::set<size_t> lengths = {
            field.capacity - 1, field.capacity, field.capacity + 1, 49, 50, 51, 80};
        for (size_t length : lengths) {
            for (const std::string& text : {ascii(length), multiByte(length)}) {
                // Guards the generators, so a wrong-length text cannot pass unnoticed.
                ASSERT_EQ(text.size(), length);
                SCOPED_TRACE(std::string(field.name) + ", " + std::to_string(length) +
                             " bytes: " + text);
                // For ASCII text of 13 bytes into a 12-byte field, 11 bytes are expected. For
                // multi-byte text the expected result can be shorter, ending at the last whole
                // character.
                EXPECT_EQ(field.decode(text), expectedCut(text, field.capacity));
            }
        }
    }
}

// The example from the field: a group named with 17 Chinese characters is 51
// bytes and comes through as its first 16.
TEST(LongTexts, SeventeenChineseCharactersKeepSixteen) {
    std::string name;
    for (int i = 0; i < 17; ++i) {
        name += "巡";
    }
    // 17 characters × 3 bytes each is 51 bytes, one more than the 50-byte field.
    ASSERT_EQ(name.size(), 51u);
    const Bytes body = Pb().i(1, 0).msg(2, Pb().i(1, 1).str(2, name).i(3, 0));
    ASSERT_EQ(unpack(proto_unpack_query_group_ack, body), 1);
    // `substr(0, 48)` is 16 whole characters. The 49 usable bytes have no room for the third byte
    // of the 17th.
    EXPECT_EQ(rows(proto_get_group_list()), (std::vector<GroupRow>{{1, 0, name.substr(0, 48)}}));
}

// A text that is not UTF-8 is still cut at the capacity, not dropped.
TEST(LongTexts, BytesThatAreNotUtf8AreCutAtTheCapacity) {
    // 0x80 is only ever a UTF-8 continuation byte. `charWidth` would count each one as two bytes
    // wide, so the expected 49 bytes (capacity 50 minus the terminator) is written out directly.
    const std::string continuationOnly(60, '\x80');
    TempCallArrivedRecord rec{};
    const Bytes body = Pb().str(1, continuationOnly);
    EXPECT_EQ(proto_unpack_temp_call_arrived(&rec, body.data(), uint32_t(body.size())), 1);
    EXPECT_EQ(std::string(rec.callerName), continuationOnly.substr(0, 49));
}

// The builders' cuts: each text longer than its limit goes out as the longest
// whole-character prefix that fits.
TEST(LongTexts, BuildersCutOnACharacterBoundary) {
    struct Case {
        const char* name;
        // Stored as limit + 1 so that `expectedCut` can be reused unchanged.
        size_t capacity; // limit + 1
        std::function<Bytes(const std::string&)> build;
        // The wire tag under which the text must appear in the built body.
        uint32_t tag; // of the text in the body
    };
    // Runs a builder into a buffer of maximum frame size and trims it to the returned length. A
    // zero or negative result yields an empty frame, which then fails the size assertion below.
    const auto frame = [](const std::function<int32_t(unsigned char*)>& builder) {
        Bytes out(TESSLAR_MAX_FIXED_FRAME);
        const int32_t n = builder(out.data());
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    };
    const Case cases[] = {
        {"login account", 20,
         [&](const std::string& t) {
             LoginRecord rec{};
             // Copies at most the array's size. A long text therefore fills the whole array with
             // no terminator, while shorter texts stay terminated because the record is
             // zero-initialised.
             std::memcpy(rec.account, t.data(), std::min(t.size(), sizeof rec.account));
             return frame([&](auto o) { return proto_make_login_packet(&rec, o); });
         },
         1},
        {"login password", 50,
         [&](const std::string& t) {
             LoginRecord rec{};
             std::memcpy(rec.password, t.data(), std::min(t.size(), sizeof rec.password));
             return frame([&](auto o) { return proto_make_login_packet(&rec, o); });
         },
         2},
        {"login text 6", 16,
         [&](const std::string& t) {
             LoginRecord rec{};
             std::memcpy(rec.extText6, t.data(), std::min(t.size(), sizeof rec.extText6));
             return frame([&](auto o) { return proto_make_login_packet(&rec, o); });
         },
         6},
        {"broadcast text", 40,
         [&](const std::string& t) {
             BroadcastRecord bc{};
             // Copies at most one byte less than the array, so the last byte of the
             // zero-initialised array stays a terminator.
             std::memcpy(bc.cMsg, t.data(), std::min(t.size(), sizeof bc.cMsg - 1));
             return frame([&](auto o) { return proto_make_broadcast_packet(1, &bc, o); });
         },
         2},
        {"location query start time", 20,
         [&](const std::string& t) {
             static const uint32_t ids[] = {5, 0};
             return frame([&](auto o) {
                 // The builder receives the full, untruncated text through `c_str()`.
                 return proto_make_local_request_packet(ids, 1, t.c_str(), "e", o);
             });
         },
         3},
        {"get-ip first name", 50,
         [&](const std::string& t) {
             return frame([&](auto o) { return proto_make_get_ip_packet(t.c_str(), "s", o); });
         },
         1},
        {"get-ip second name", 50,
         [&](const std::string& t) {
             return frame([&](auto o) { return proto_make_get_ip_packet("f", t.c_str(), o); });
         },
         2},
    };
    for (const Case& c : cases) {
        for (size_t length : {c.capacity - 1, c.capacity, c.capacity + 1, size_t{80}}) {
            for (const std::string& text : {ascii(length), multiByte(length)}) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(length) +
                             " bytes: " + text);
                const Bytes f = c.build(text);
                ASSERT_GT(f.size(), TESSLAR_FRAME_OVERHEAD);
                // Drops the first 5 and last 4 bytes of the frame and hex-encodes the rest. In the
                // spaced hex, pattern spaces line up only with byte boundaries, so a match cannot
                // start mid-byte.
                const std::string body = hex(f.data() + 5, f.size() - 9);
                // The pattern includes the key and length prefix, so only the exact cut length
                // matches. For example, 80 ASCII bytes for the login account must appear as tag 1
                // with length 19.
                EXPECT_NE(body.find(hex(Pb().str(c.tag, expectedCut(text, c.capacity)))),
                          std::string::npos)
                    << body;
            }
        }
    }
}

} // namespace
