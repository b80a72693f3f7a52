// Internal: the three lists the library keeps between calls, the only shared
// state in Tesslar. A decoder builds a new list privately and publishes it
// here; the accessors hand the current list to the console. Both sides take
// the slot's mutex, and a list that has been handed out is released only when
// the accessor is called again, so the reader can still walk the list it took
// while the next reply is decoded on another thread.
//
// A list's nodes live in a few chunks owned by its header block, so a list of
// tens of thousands of nodes costs a handful of allocations to build and to
// release. Readers see the ordinary linked nodes.
#pragma once

#include <tesslar/tesslar.h>

namespace tesslar {

// A new, empty list (zeroed header), or null when out of memory.
GroupList* newGroupList();
UserList* newUserList();
LocalList* newLocalList();

void destroyList(GroupList* list);
void destroyList(UserList* list);
void destroyList(LocalList* list);

// Appends a zeroed node at the tail; returns null when out of memory or when
// the list's count field cannot count one more node (65535 for the group and
// user lists), so count always equals the number of nodes.
GroupNode* appendNode(GroupList* list);
UserNode* appendNode(UserList* list);
LocalNode* appendNode(LocalList* list);

// Makes fresh (never null) the current list of its kind.
void publishList(GroupList* fresh);
void publishList(UserList* fresh);
void publishList(LocalList* fresh);

} // namespace tesslar
