// The directory's copies of the group and member lists: when the tree must be
// rebuilt, the member order and the online counts.
#include "views/DirectoryModel.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// Keeps the rows in the order given, which matters because the model counts a reordered list as a
// change.
QList<GroupEntry> groups(std::initializer_list<std::tuple<int, int, const char*>> rows) {
    QList<GroupEntry> out;
    for (const auto& [id, value, name] : rows) {
        out.append({id, value, QString::fromUtf8(name)});
    }
    return out;
}

// Status is narrowed to quint8 and present defaults to true; the tests use 0 for offline, 1 for
// online and 2 for another state.
MemberEntry member(int id, const char* name, int status, bool present = true) {
    MemberEntry m;
    m.userId = id;
    m.name = QString::fromUtf8(name);
    m.status = static_cast<quint8>(status);
    m.present = present;
    return m;
}

// One row of the rebuild table: a label printed on failure, the list applied after the base list,
// and whether that second applyGroups must return true.
struct GroupChange {
    const char* what;
    QList<GroupEntry> next;
    bool rebuild;
};

} // namespace

TEST(DirectoryGroups, RebuildOnlyWhenTheListChanged) {
    const auto base = groups({{10, 1, "Patrol"}, {20, 2, "Security"}});
    const GroupChange cases[] = {
        {"same list", base, false},
        {"one more", groups({{10, 1, "Patrol"}, {20, 2, "Security"}, {30, 3, "Logistics"}}), true},
        {"one fewer", groups({{10, 1, "Patrol"}}), true},
        {"swapped", groups({{20, 2, "Security"}, {10, 1, "Patrol"}}), true},
        {"renamed", groups({{10, 1, "Patrol"}, {20, 2, "Guards"}}), true},
        {"value changed", groups({{10, 1, "Patrol"}, {20, 5, "Security"}}), true},
    };
    for (const GroupChange& c : cases) {
        // A fresh model for each case, so the second list is always compared with base rather than
        // with the previous case's list.
        DirectoryModel d;
        EXPECT_TRUE(d.applyGroups(base)) << "the first list always builds the tree";
        EXPECT_EQ(d.applyGroups(c.next), c.rebuild) << c.what;
    }
}

TEST(DirectoryGroups, CountsSurviveARefreshAndIdTextListsEveryGroup) {
    DirectoryModel d;
    d.applyGroups(groups({{10, 1, "Patrol"}, {20, 2, "Security"}}));
    // Two members of group 10 have status 1 and one of them is not present, so the counts are
    // online 2 and onlinePresent 1.
    d.applyMembers(10, {member(1, "a", 1), member(2, "b", 1, false), member(3, "c", 0)});
    // The new list reorders groups 10 and 20 and adds 30; group 10 keeps its counts across the
    // rebuild, and the new group starts at zero.
    d.applyGroups(groups({{20, 2, "Security"}, {10, 1, "Patrol"}, {30, 3, "New"}}));
    ASSERT_NE(d.group(10), nullptr);
    EXPECT_EQ(d.group(10)->online, 2);
    EXPECT_EQ(d.group(10)->onlinePresent, 1);
    EXPECT_EQ(d.group(30)->online, 0);
    // The id text follows the newest list's order, each id followed by '#'.
    EXPECT_EQ(d.groupIdText(), "20#10#30#");
}

TEST(DirectoryMembers, OnlineFirstThenNamesInOrdinalOrder) {
    DirectoryModel d;
    d.setOwnUserId(2);
    d.applyGroups(groups({{10, 1, "Patrol"}}));
    d.applyMembers(10, {member(1, "zoe", 0), member(2, "Bob", 1), member(3, "alice", 1),
                        member(4, "Carl", 2), member(5, "adam", 0), member(6, "王伟", 1)});
    QStringList order;
    for (const MemberRow& m : d.members(10)) {
        order << m.name;
    }
    // "1" online < "2" other state < "9" offline; upper case before lower case.
    EXPECT_EQ(order, QStringList({"Bob", "alice", "王伟", "Carl", "adam", "zoe"}));
    // Bob is first: online, upper case, and marked self because his id 2 matches the own user id;
    // idKey pads the id to eight digits.
    const MemberRow bob = d.members(10).first();
    EXPECT_TRUE(bob.self);
    EXPECT_EQ(bob.idKey, "00000002");
    // zoe, status 0, ends the list with the offline key.
    EXPECT_EQ(d.members(10).last().onlineKey, "9");
}

TEST(DirectoryMembers, RedrawOnlyWhenSomethingShownChanged) {
    const QList<MemberEntry> base = {member(1, "a", 1), member(2, "b", 0)};
    struct Case {
        const char* what;
        QList<MemberEntry> next;
        bool redraw;
    } cases[] = {
        {"same", base, false},
        {"same, other order", {member(2, "b", 0), member(1, "a", 1)}, false},
        {"went online", {member(1, "a", 1), member(2, "b", 1)}, true},
        {"renamed", {member(1, "a", 1), member(2, "B", 0)}, true},
        {"left the group", {member(1, "a", 1, false), member(2, "b", 0)}, true},
        {"new member", {member(1, "a", 1), member(3, "b", 0)}, true},
        {"one fewer", {member(1, "a", 1)}, true},
    };
    for (const Case& c : cases) {
        DirectoryModel d;
        d.applyGroups(groups({{10, 1, "Patrol"}}));
        d.applyMembers(10, base);
        // A pure reordering returns false; a change of status, name, presence or id, or a member
        // fewer, returns true.
        EXPECT_EQ(d.applyMembers(10, c.next), c.redraw) << c.what;
    }
}

TEST(DirectoryMembers, AGroupNoLongerListedKeepsItsMembersButNoCounts) {
    DirectoryModel d;
    d.applyGroups(groups({{10, 1, "Patrol"}}));
    // Members are stored for group 99 even though no listed group has that id, and they add
    // nothing to group 10's counts.
    d.applyMembers(99, {member(1, "a", 1)});
    EXPECT_EQ(d.members(99).size(), 1);
    EXPECT_EQ(d.group(10)->online, 0);
}
