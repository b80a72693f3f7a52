// The list decoders: crafted replies -> lists, refused and broken replies
// keeping the previous list, and the hand-over rule of the accessors.
#include <tesslar/tesslar.h>

#include "list_walk.h"
#include "pb_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tesslar_test;

// Adapters from a Bytes body to each list decoder; each returns 1 when it accepts the reply and
// builds a new list, which the matching proto_get_*_list accessor then returns.
int32_t unpackGroups(const Bytes& b) {
    return proto_unpack_query_group_ack(b.data(), static_cast<uint32_t>(b.size()));
}
int32_t unpackMembers(const Bytes& b) {
    return proto_unpack_query_member_ack(b.data(), static_cast<uint32_t>(b.size()));
}
int32_t unpackLocations(const Bytes& b) {
    return proto_unpack_local_request_ack(b.data(), static_cast<uint32_t>(b.size()));
}

// Tag 1 is the group id, tag 2 the name and tag 3 the value, which rows reports as groupValue.
Pb group(int32_t id, const std::string& name, int32_t value) {
    return Pb().i(1, id).str(2, name).i(3, value);
}
// Tag 3 of a detail becomes the node's status and tag 4 its attri.
Pb detail(int32_t id, const std::string& name, int32_t status, int32_t attri) {
    return Pb().i(1, id).str(2, name).i(3, status).i(4, attri);
}

TEST(GroupList, BuildsNodesInReplyOrder) {
    // The first group has an extra tag 4 that is dropped; the second shows a negative id and value
    // and a 49-character name; the third has an empty name.
    const Bytes body = Pb().i(1, 0)
                           .msg(2, group(10, "Dispatch", 3).i(4, 9))
                           .msg(2, group(-2, std::string(49, 'g'), -7))
                           .msg(2, group(30, "", 0));
    ASSERT_EQ(unpackGroups(body), 1);
    EXPECT_EQ(
        rows(proto_get_group_list()),
        (std::vector<GroupRow>{{10, 3, "Dispatch"}, {-2, -7, std::string(49, 'g')}, {30, 0, ""}}));

    // A reply with only a result is accepted: the accessor returns a non-null list with a null
    // head and a count of 0.
    ASSERT_EQ(unpackGroups(Pb().i(1, 0)), 1);
    const GroupList* empty = proto_get_group_list();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->head, nullptr);
    EXPECT_EQ(rows(empty), std::vector<GroupRow>{});
}

TEST(GroupList, RefusedOrBrokenRepliesKeepThePreviousList) {
    ASSERT_EQ(unpackGroups(Pb().i(1, 0).msg(2, group(1, "kept", 1))), 1);
    const GroupList* before = proto_get_group_list();
    // In order: refused, no result, a second group without a value, a name cut short, and a
    // truncated field after a valid group; the last shows the whole body is checked before the
    // list is replaced.
    const Bytes bad[] = {
        Pb().i(1, -1).msg(2, group(2, "new", 2)),
        Pb().msg(2, group(2, "new", 2)),
        Pb().i(1, 0).msg(2, group(2, "new", 2)).msg(2, Pb().i(1, 3).str(2, "no value")),
        Pb().i(1, 0).msg(2, Pb().i(1, 2).raw({0x12, 0x32, 'x'}).i(3, 2)), // name cut short
        Pb().i(1, 0).msg(2, group(2, "new", 2)).raw({0x12, 0x09, 0x08}),
    };
    for (const auto& body : bad) {
        EXPECT_EQ(unpackGroups(body), 0);
    }
    // The accessor returns the very same pointer, so a refused reply does not republish the list.
    EXPECT_EQ(proto_get_group_list(), before);
    EXPECT_EQ(rows(before), (std::vector<GroupRow>{{1, 1, "kept"}}));
}

// Wire-format rules, on the group reply: what must be refused, and unusual
// but well-formed encodings that must decode.
TEST(GroupList, WireFormatRules) {
    const Pb g = group(1, "A", 2);
    // Wire types 3 and 4 are refused rather than skipped; a known field sent with the wrong wire
    // type is refused; and an empty group fails because id, name and value are required.
    const struct {
        const char* name;
        Bytes body;
    } malformed[] = {
        {"field number 0", Pb().i(1, 0).raw({0x00, 0x00})},
        {"wire type 3", Pb().i(1, 0).raw({0x1B})},
        {"wire type 4", Pb().i(1, 0).raw({0x1C})},
        {"wire type 6", Pb().i(1, 0).raw({0x1E, 0x00})},
        {"wire type 7", Pb().i(1, 0).raw({0x1F, 0x00})},
        {"result sent as text", Pb().str(1, "0").msg(2, g)},
        {"group sent as a varint", Pb().i(1, 0).u(2, 1)},
        {"group id sent as fixed64", Pb().i(1, 0).msg(2, Pb().f64(1, 1).str(2, "A").i(3, 2))},
        {"name sent as a varint", Pb().i(1, 0).msg(2, Pb().i(1, 1).u(2, 0).i(3, 2))},
        {"dropped field sent as text", Pb().i(1, 0).msg(2, Pb(g).str(4, "x"))},
        {"varint of eleven bytes",
         Pb().raw({0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00})},
        // Found by fuzz_tesslar: a tenth varint byte above 1 was taken with its
        // extra bits dropped.
        {"varint beyond 64 bits",
         Pb().raw({0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02})},
        {"key beyond 32 bits", Pb().i(1, 0).raw({0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x00})},
        {"length past the end", Pb().i(1, 0).raw({0x12, 0x7F, 0x08, 0x01})},
        {"huge length", Pb().i(1, 0).raw({0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
        {"unknown fixed64 cut short", Pb().i(1, 0).raw({0x29, 0x01, 0x02})},
        {"unknown fixed32 cut short", Pb().i(1, 0).raw({0x2D, 0x01})},
        {"empty group", Pb().i(1, 0).raw({0x12, 0x00})},
    };
    for (const auto& c : malformed) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unpackGroups(c.body), 0);
    }

    // In the ten-byte case 0xFFFFFFFF00000007 becomes 7; in the overlong case 0x81 0x80 0x00 is 1
    // written in three bytes; in the repeated-scalar case result -1 then 0 is accepted and id 1
    // then 5 gives 5.
    const struct {
        const char* name;
        Bytes body;
        std::vector<GroupRow> expected;
    } wellFormed[] = {
        {"unknown fields of every wire type are skipped",
         Pb().u(9, 1)
             .f64(10, 1)
             .str(11, "x")
             .raw({0x65, 1, 2, 3, 4})
             .i(1, 0)
             .msg(2, Pb(g).u(9, 1).f64(10, 1).str(11, "x").raw({0x65, 1, 2, 3, 4})),
         {{1, 2, "A"}}},
        {"a repeated scalar keeps the last value",
         Pb().i(1, -1).i(1, 0).msg(2, Pb(g).i(1, 5).str(2, "B")),
         {{5, 2, "B"}}},
        {"ten-byte varints keep their low 32 bits",
         Pb().i(1, 0).msg(2, Pb().u(1, 0xFFFFFFFF00000007ull).str(2, "A").i(3, -3)),
         {{7, -3, "A"}}},
        {"overlong varints are still varints",
         Pb().raw({0x08, 0x80, 0x00})
             .msg(2, Pb().raw({0x08, 0x81, 0x80, 0x00}).str(2, "A").i(3, 2)),
         {{1, 2, "A"}}},
        {"a name with a zero byte ends there",
         Pb().i(1, 0).msg(2, Pb().i(1, 1).str(2, std::string("ab\0cd", 5)).i(3, 2)),
         {{1, 2, "ab"}}},
    };
    // Each accepted body replaces the list, so the expected rows hold only that body's groups.
    for (const auto& c : wellFormed) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(unpackGroups(c.body), 1);
        EXPECT_EQ(rows(proto_get_group_list()), c.expected);
    }
}

struct MemberCase {
    const char* name;
    Bytes body;
    std::vector<UserRow> expected;
};

// In a UserRow, present is 1 for ids listed under tag 2 and 0 for ids under tag 3; nodes follow
// wire order; a detail updates every node with its id that exists when it is read, in any group,
// and only its low status byte is kept.
std::vector<MemberCase> memberCases() {
    // Worked case: ids 1 and 2 under tag 2 and 3 under tag 3 give three nodes; the detail for 2
    // sets status 0x1234 as 0x34, and node 1 has no detail, so it stays zero with an empty name.
    return {
        {"primary then secondary ids, details update their nodes",
         Pb().i(1, 0).msg(2, Pb().i(1, 100)
                                 .unpacked(2, {1, 2})
                                 .unpacked(3, {3})
                                 .msg(4, detail(2, "Two", 0x1234, -1))
                                 .msg(4, detail(3, "Three", 1, 5))),
         {{1, 1, 0, 0, ""}, {2, 1, 0x34, -1, "Two"}, {3, 0, 1, 5, "Three"}}},
        {"packed lists decode like unpacked ones",
         Pb().i(1, 0).msg(2, Pb().i(1, 100)
                                 .packed(2, {1, 2})
                                 .packed(3, {3})
                                 .msg(4, detail(2, "Two", 0x1234, -1))
                                 .msg(4, detail(3, "Three", 1, 5))),
         {{1, 1, 0, 0, ""}, {2, 1, 0x34, -1, "Two"}, {3, 0, 1, 5, "Three"}}},
        {"an id in two groups gives two nodes, both updated",
         Pb().i(1, 0)
             .msg(2, Pb().i(1, 1).unpacked(2, {7}))
             .msg(2, Pb().i(1, 2).unpacked(3, {7}).msg(4, detail(7, "Seven", 2, 3))),
         {{7, 1, 2, 3, "Seven"}, {7, 0, 2, 3, "Seven"}}},
        {"a detail without a node changes nothing",
         Pb().i(1, 0).msg(2, Pb().i(1, 1).unpacked(2, {1}).msg(4, detail(99, "Nobody", 1, 1))),
         {{1, 1, 0, 0, ""}}},
        {"a detail reaches nodes of earlier groups",
         Pb().i(1, 0)
             .msg(2, Pb().i(1, 1).unpacked(2, {5}))
             .msg(2, Pb().i(1, 2).unpacked(2, {6}).msg(4, detail(5, "Five", 1, 1))),
         {{5, 1, 1, 1, "Five"}, {6, 1, 0, 0, ""}}},
        {"a detail does not reach nodes appended after it",
         Pb().i(1, 0)
             .msg(2, Pb().i(1, 1).unpacked(2, {5}).msg(4, detail(5, "Five", 1, 1)))
             .msg(2, Pb().i(1, 2).unpacked(2, {5})),
         {{5, 1, 1, 1, "Five"}, {5, 1, 0, 0, ""}}},
        {"within a group, wire order decides",
         Pb().i(1, 0).msg(2, Pb().i(1, 1)
                                 .unpacked(2, {4})
                                 .msg(4, detail(4, "Four", 1, 1))
                                 .msg(4, detail(8, "Eight", 1, 1))
                                 .unpacked(3, {8, 4})),
         {{4, 1, 1, 1, "Four"}, {8, 0, 0, 0, ""}, {4, 0, 0, 0, ""}}},
        {"a later detail overwrites an earlier one, absent fields become zero",
         Pb().i(1, 0).msg(2, Pb().i(1, 1)
                                 .unpacked(2, {4})
                                 .msg(4, detail(4, "Four", 1, 1))
                                 .msg(4, Pb().i(1, 4).str(2, "4"))),
         {{4, 1, 0, 0, "4"}}},
        {"ids keep their bits; result after the groups",
         Pb().msg(2, Pb().i(1, 1).packed(2, {0xFFFFFFFFu, 0})).i(1, 2),
         {{-1, 1, 0, 0, ""}, {0, 1, 0, 0, ""}}},
        {"an empty packed list adds nothing",
         Pb().i(1, 0).msg(2, Pb().i(1, 1).raw({0x12, 0x00}).unpacked(3, {6})),
         {{6, 0, 0, 0, ""}}},
        {"a reply without groups gives an empty list", Pb().i(1, 0), {}},
    };
}

// The cases run in order, and each accepted reply replaces the list left by the one before.
TEST(UserList, RepliesToLists) {
    for (const auto& c : memberCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(unpackMembers(c.body), 1);
        EXPECT_EQ(rows(proto_get_user_list()), c.expected);
    }
}

TEST(UserList, RefusedOrBrokenRepliesKeepThePreviousList) {
    ASSERT_EQ(unpackMembers(Pb().i(1, 0).msg(
                  2, Pb().i(1, 1).unpacked(2, {1}).msg(4, detail(1, "kept", 1, 1)))),
              1);
    const UserList* before = proto_get_user_list();
    const Pb fine = Pb().i(1, 1).unpacked(2, {2});
    // Each body breaks one rule, from a refused or missing result to a malformed list or detail,
    // and each must leave the earlier list published.
    const Bytes bad[] = {
        Pb().i(1, -1).msg(2, fine),
        Pb().msg(2, fine),
        Pb().i(1, 0).msg(2, fine).msg(2, Pb().unpacked(2, {3})), // no group id
        Pb().i(1, 0).msg(2, Pb(fine).msg(4, Pb().i(1, 2))),      // detail without name
        Pb().i(1, 0).msg(2, Pb(fine).msg(4, Pb().i(1, 2).raw({0x12, 0x32, 'n'}))), // name cut short
        Pb().i(1, 0).msg(2, Pb().i(1, 1).raw({0x12, 0x03, 0x01, 0x02})), // packed list cut
        Pb().i(1, 0).msg(2, Pb().i(1, 1).raw({0x12, 0x01, 0x80})),       // varint cut in a list
        Pb().i(1, 0).msg(2, Pb().i(1, 1).f64(2, 1)),                     // id sent as fixed64
        // Found by fuzz_tesslar: an id whose varint runs past 64 bits.
        Pb().i(1, 0).msg(2, Pb().i(1, 1).raw({0x12, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xEF, 0x02})),
    };
    for (const auto& body : bad) {
        EXPECT_EQ(unpackMembers(body), 0);
    }
    EXPECT_EQ(proto_get_user_list(), before);
    EXPECT_EQ(rows(before), (std::vector<UserRow>{{1, 1, 1, 1, "kept"}}));
}

// The header counts users in 16 bits: a reply with more nodes than that is
// refused instead of leaving a count that disagrees with the list.
TEST(UserList, MoreNodesThanTheCountCanHoldIsRefused) {
    // Ids 1 to 65535 fill the 16-bit count exactly; one more node in a second group would make
    // 65536.
    std::vector<uint32_t> ids(65535);
    for (size_t i = 0; i < ids.size(); ++i) {
        ids[i] = static_cast<uint32_t>(i + 1);
    }
    ASSERT_EQ(unpackMembers(Pb().i(1, 0).msg(2, Pb().i(1, 1).packed(2, ids))), 1);
    const UserList* full = proto_get_user_list();
    EXPECT_EQ(full->count, 65535);
    EXPECT_EQ(full->tail->userId, 65535);

    // The second group adds id 1 again as a node, one past what the count can hold, so the whole
    // reply is refused.
    EXPECT_EQ(
        unpackMembers(
            Pb().i(1, 0).msg(2, Pb().i(1, 1).packed(2, ids)).msg(2, Pb().i(1, 2).packed(3, {1}))),
        0);
    EXPECT_EQ(proto_get_user_list(), full);
}

// Coordinates and time arrive as text and are kept verbatim; the time is optional and becomes
// empty, but both coordinate texts are required.
TEST(LocalList, BuildsPointsWithTheirTexts) {
    const Bytes body =
        Pb().i(1, 0)
            .msg(
                2,
                Pb().i(1, 5).str(2, "113.123456").str(3, "22.654321").str(4, "2024-01-02 03:04:05"))
            .msg(2, Pb().i(1, 6).str(2, "1").str(3, "2"));
    ASSERT_EQ(unpackLocations(body), 1);
    EXPECT_EQ(rows(proto_get_local_list()),
              (std::vector<LocalRow>{{5, "113.123456", "22.654321", "2024-01-02 03:04:05"},
                                     {6, "1", "2", ""}}));

    const LocalList* before = proto_get_local_list();
    // Refused, cut-short and missing-coordinate replies each return 0, and the earlier two-point
    // list stays published.
    EXPECT_EQ(unpackLocations(Pb().i(1, -2).msg(2, Pb().i(1, 7).str(2, "1").str(3, "2"))), 0);
    EXPECT_EQ(unpackLocations(Pb().i(1, 0).msg(2, Pb().i(1, 7).raw({0x12, 0x0C, '1'}))),
              0); // text cut short
    EXPECT_EQ(unpackLocations(Pb().i(1, 0).msg(2, Pb().i(1, 7).str(2, "1"))), 0);
    EXPECT_EQ(proto_get_local_list(), before);
    EXPECT_EQ(rows(before).size(), 2u);
}

// A list the reader took stays readable while newer replies are decoded; the
// reader gets the newest one when it asks again.
TEST(Handover, TakenListOutlivesLaterDecodes) {
    // The first list is taken before two later decodes replace it.
    ASSERT_EQ(unpackGroups(Pb().i(1, 0).msg(2, group(1, "first", 1))), 1);
    const GroupList* taken = proto_get_group_list();
    ASSERT_EQ(unpackGroups(Pb().i(1, 0).msg(2, group(2, "second", 2))), 1);
    ASSERT_EQ(unpackGroups(Pb().i(1, 0).msg(2, group(3, "third", 3))), 1);
    // Under ASan a released list would be reported here.
    EXPECT_EQ(rows(taken), (std::vector<GroupRow>{{1, 1, "first"}}));
    const GroupList* newest = proto_get_group_list();
    EXPECT_EQ(rows(newest), (std::vector<GroupRow>{{3, 3, "third"}}));
    // Asking again with no new decode returns the same pointer, not a fresh copy.
    EXPECT_EQ(proto_get_group_list(), newest);
}

} // namespace
