/*
 * Builds the group, user and local lists in chunked storage and keeps, for each kind, the newest
 * published list and the one last handed to the reader. newList allocates a zeroed header block
 * whose first member is the public list, so blockOf turns a List* back into its block. append
 * carves nodes from the newest chunk and links them at the tail, and destroy frees every chunk and
 * then the block. Each ListSlot's publish and take share one mutex and free replaced lists outside
 * it.
 */
#include "lists.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <type_traits>

namespace tesslar {
namespace {

// Header of one node array: the nodes start at chunk + 1, used of capacity are handed out, and
// next points to the previously filled chunk, so the chain runs newest first.
struct Chunk {
    Chunk* next;
    uint32_t used;
    uint32_t capacity;
};

// The header block: the public header first, so a List* is the block's address.
template <class List>
struct ListBlock {
    List list;
    Chunk* chunks;
};

// The node type is whatever List::head points to, so one template serves all three kinds.
template <class List>
using NodeOf = std::remove_pointer_t<decltype(List::head)>;

template <class List>
ListBlock<List>* blockOf(List* list) {
    static_assert(std::is_standard_layout_v<ListBlock<List>>);
    return reinterpret_cast<ListBlock<List>*>(list);
}

// Chunk sizes double from 16 up to 512 nodes: 16, 32, 64, 128, 256, 512, 512 and so on, so 1000
// nodes take six chunks.
constexpr uint32_t kFirstChunkNodes = 16;
constexpr uint32_t kLargestChunkNodes = 512;

template <class List>
List* newList() {
    // calloc zeroes the whole block, so a new list has null head and tail, a zero count and no
    // chunks.
    auto* block = static_cast<ListBlock<List>*>(std::calloc(1, sizeof(ListBlock<List>)));
    return block != nullptr ? &block->list : nullptr;
}

template <class List>
void destroy(List* list) {
    if (list == nullptr) {
        return;
    }
    ListBlock<List>* block = blockOf(list);
    for (Chunk* c = block->chunks; c != nullptr;) {
        Chunk* next = c->next;
        std::free(c);
        c = next;
    }
    std::free(block);
}

template <class List>
NodeOf<List>* append(List* list) {
    using Node = NodeOf<List>;
    using Count = decltype(list->count);
    // Nodes follow the Chunk header directly, so its size must keep them aligned.
    static_assert(sizeof(Chunk) % alignof(Node) == 0);
    // Refused before any allocation, so count never wraps past its type's maximum.
    if (static_cast<uint64_t>(list->count) >= std::numeric_limits<Count>::max()) {
        return nullptr;
    }
    ListBlock<List>* block = blockOf(list);
    Chunk* chunk = block->chunks;
    if (chunk == nullptr || chunk->used == chunk->capacity) {
        const uint32_t capacity =
            chunk == nullptr ? kFirstChunkNodes : std::min(chunk->capacity * 2, kLargestChunkNodes);
        // Not zeroed here: each node is cleared as it is handed out, while it is
        // in cache anyway.
        auto* fresh = static_cast<Chunk*>(std::malloc(sizeof(Chunk) + capacity * sizeof(Node)));
        if (fresh == nullptr) {
            return nullptr;
        }
        fresh->next = chunk;
        fresh->used = 0;
        fresh->capacity = capacity;
        block->chunks = chunk = fresh;
    }
    Node* node = reinterpret_cast<Node*>(chunk + 1) + chunk->used++;
    *node = Node{};
    node->prev = list->tail;
    if (list->tail != nullptr) {
        list->tail->next = node;
    } else {
        list->head = node;
    }
    list->tail = node;
    ++list->count;
    return node;
}

// One slot per kind: the newest list and the one the reader took last.
template <class List>
class ListSlot {
public:
    // Trace: publish A; take returns A; publish B leaves A alone because the reader holds it;
    // publish C frees B, which was never handed out; take frees A and returns C.
    void publish(List* fresh) {
        List* stale = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (current_ != handedOut_) {
                stale = current_; // never handed out: nobody can be reading it
            }
            current_ = fresh;
        }
        // Freed after the lock is released, so the mutex is not held while a whole list is freed;
        // destroy ignores null.
        destroy(stale);
    }

    List* take() {
        List* stale = nullptr;
        List* result = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (handedOut_ != current_) {
                stale = handedOut_; // the reader is back, so it is done with it
                handedOut_ = current_;
            }
            // Null until the first publish.
            result = current_;
        }
        destroy(stale);
        return result;
    }

private:
    std::mutex mutex_;
    List* current_ = nullptr;
    List* handedOut_ = nullptr;
};

ListSlot<GroupList> groupSlot;
ListSlot<UserList> userSlot;
ListSlot<LocalList> localSlot;

} // namespace

GroupList* newGroupList() {
    return newList<GroupList>();
}
UserList* newUserList() {
    return newList<UserList>();
}
LocalList* newLocalList() {
    return newList<LocalList>();
}

void destroyList(GroupList* list) {
    destroy(list);
}
void destroyList(UserList* list) {
    destroy(list);
}
void destroyList(LocalList* list) {
    destroy(list);
}

GroupNode* appendNode(GroupList* list) {
    return append(list);
}
UserNode* appendNode(UserList* list) {
    return append(list);
}
LocalNode* appendNode(LocalList* list) {
    return append(list);
}

void publishList(GroupList* fresh) {
    groupSlot.publish(fresh);
}
void publishList(UserList* fresh) {
    userSlot.publish(fresh);
}
void publishList(LocalList* fresh) {
    localSlot.publish(fresh);
}

} // namespace tesslar

GroupList* proto_get_group_list(void) {
    return tesslar::groupSlot.take();
}
UserList* proto_get_user_list(void) {
    return tesslar::userSlot.take();
}
LocalList* proto_get_local_list(void) {
    return tesslar::localSlot.take();
}
