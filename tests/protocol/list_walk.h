// Walks the lists the library hands out into plain values, checking the links
// (prev, tail, count) on the way.
#pragma once

#include <tesslar/tesslar.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace tesslar_test {

// Plain copies of one node's fields, so tests compare whole lists as vectors; the defaulted ==
// compares every member.
struct GroupRow {
    int32_t groupId;
    int32_t groupValue;
    std::string groupName;
    bool operator==(const GroupRow&) const = default;
};

struct UserRow {
    int32_t userId;
    int present;
    int status;
    int32_t attri;
    std::string userName;
    bool operator==(const UserRow&) const = default;
};

struct LocalRow {
    int32_t userId;
    std::string coordText1;
    std::string coordText2;
    std::string timeText;
    bool operator==(const LocalRow&) const = default;
};

// These overloads let gtest print rows readably in failure messages instead of as raw bytes.
inline void PrintTo(const GroupRow& r, std::ostream* os) {
    *os << "{" << r.groupId << ", " << r.groupValue << ", \"" << r.groupName << "\"}";
}
inline void PrintTo(const UserRow& r, std::ostream* os) {
    *os << "{" << r.userId << ", present " << r.present << ", status " << r.status << ", attri "
        << r.attri << ", \"" << r.userName << "\"}";
}
inline void PrintTo(const LocalRow& r, std::ostream* os) {
    *os << "{" << r.userId << ", \"" << r.coordText1 << "\", \"" << r.coordText2 << "\", \""
        << r.timeText << "\"}";
}

// Works for any list with head, tail and count whose nodes link by next and prev, converting each
// node with toRow.
template <class List, class Row, class ToRow>
std::vector<Row> walk(const List* list, ToRow toRow) {
    std::vector<Row> rows;
    // A null list is recorded as a failure but still yields an empty vector, so the caller's
    // comparison fails too.
    if (list == nullptr) {
        ADD_FAILURE() << "no list";
        return rows;
    }
    // prev tracks the node visited last, so each node's prev must equal it and the head's prev
    // must be null.
    decltype(list->head) prev = nullptr;
    for (auto* node = list->head; node != nullptr; node = node->next) {
        EXPECT_EQ(node->prev, prev);
        rows.push_back(toRow(*node));
        prev = node;
    }
    // After the loop prev is the last node, or null for an empty list, and tail must match it.
    EXPECT_EQ(list->tail, prev);
    // The count field must equal the number of nodes actually reached through next.
    EXPECT_EQ(static_cast<size_t>(list->count), rows.size());
    return rows;
}

// Copying the name into std::string reads up to its first zero byte, which is how a name holding a
// zero byte comes back cut short.
inline std::vector<GroupRow> rows(const GroupList* list) {
    return walk<GroupList, GroupRow>(list, [](const GroupNode& n) {
        return GroupRow{n.groupId, n.groupValue, n.groupName};
    });
}

inline std::vector<UserRow> rows(const UserList* list) {
    return walk<UserList, UserRow>(list, [](const UserNode& n) {
        return UserRow{n.userId, n.present, n.status, n.attri, n.userName};
    });
}

inline std::vector<LocalRow> rows(const LocalList* list) {
    return walk<LocalList, LocalRow>(list, [](const LocalNode& n) {
        return LocalRow{n.userId, n.coordText1, n.coordText2, n.timeText};
    });
}

} // namespace tesslar_test
