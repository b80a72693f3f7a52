// One thread keeps rebuilding the lists while another takes and walks them,
// as the console's engine and user-interface threads do. Run under ASan (and
// by hand under TSan) to catch a list released while it is being read.
#include <tesslar/tesslar.h>

#include "pb_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using tesslar_test::Bytes;
using tesslar_test::Pb;

// A member reply whose every node carries a name derived from its id and the
// round, so a reader can tell a consistent list from a torn or reused one.
Bytes memberReply(uint32_t round, uint32_t members) {
    Pb group = Pb().i(1, 1);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < members; ++i) {
        ids.push_back(round * 1000 + i);
    }
    group.packed(2, ids);
    for (uint32_t id : ids) {
        group.msg(4, Pb().i(1, static_cast<int32_t>(id)).str(2, "u" + std::to_string(id)));
    }
    return Pb().i(1, 0).msg(2, group);
}

Bytes groupReply(uint32_t round, uint32_t groups) {
    Pb reply = Pb().i(1, 0);
    for (uint32_t i = 0; i < groups; ++i) {
        const auto id = static_cast<int32_t>(round * 1000 + i);
        reply.msg(2, Pb().i(1, id).str(2, "g" + std::to_string(id)).i(3, id));
    }
    return reply;
}

TEST(Handover, ReaderWalksWhileDecoderRebuilds) {
    constexpr uint32_t kRounds = 16;
    std::vector<Bytes> members;
    std::vector<Bytes> groups;
    for (uint32_t r = 1; r <= kRounds; ++r) {
        members.push_back(memberReply(r, 20 + r));
        groups.push_back(groupReply(r, 10 + r));
    }
    const Bytes refused = Pb().i(1, -1).msg(2, Pb().i(1, 1).packed(2, {1, 2, 3}));

    // Start from lists of this test, whatever earlier tests left behind.
    ASSERT_EQ(proto_unpack_query_member_ack(members[0].data(), uint32_t(members[0].size())), 1);
    ASSERT_EQ(proto_unpack_query_group_ack(groups[0].data(), uint32_t(groups[0].size())), 1);

    std::atomic<bool> done{false};
    std::thread decoder([&] {
        for (int i = 0; i < 3000 && !done; ++i) {
            const Bytes& m = members[i % kRounds];
            const Bytes& g = groups[i % kRounds];
            EXPECT_EQ(proto_unpack_query_member_ack(m.data(), uint32_t(m.size())), 1);
            EXPECT_EQ(proto_unpack_query_group_ack(g.data(), uint32_t(g.size())), 1);
            EXPECT_EQ(proto_unpack_query_member_ack(refused.data(), uint32_t(refused.size())), 0);
        }
        done = true;
    });

    // Walks what the reader took; false on the first inconsistency.
    auto walkUsers = [](const UserList* users, long& walked) {
        uint32_t n = 0;
        const int32_t round = users->head ? users->head->userId / 1000 : 0;
        for (const UserNode* u = users->head; u != nullptr; u = u->next, ++n) {
            if (u->userId / 1000 != round ||
                std::string(u->userName) != "u" + std::to_string(u->userId)) {
                return false;
            }
        }
        walked += n;
        return n == users->count;
    };
    auto walkGroups = [](const GroupList* list, long& walked) {
        uint32_t n = 0;
        for (const GroupNode* g = list->head; g != nullptr; g = g->next, ++n) {
            if (std::string(g->groupName) != "g" + std::to_string(g->groupId)) {
                return false;
            }
        }
        walked += n;
        return n == list->count;
    };

    long walked = 0;
    bool consistent = true;
    while (!done && consistent) {
        consistent =
            walkUsers(proto_get_user_list(), walked) && walkGroups(proto_get_group_list(), walked);
    }
    done = true;
    decoder.join();
    EXPECT_TRUE(consistent);
    EXPECT_GT(walked, 0);
}

} // namespace
