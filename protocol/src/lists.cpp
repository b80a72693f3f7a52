#include "lists.h"

#include <cstdlib>
#include <limits>
#include <mutex>

namespace tesslar {
namespace {

template <class List>
void destroyNodes(List* list) {
    if (list == nullptr) {
        return;
    }
    list->cursor = list->head;
    while (list->cursor != nullptr) {
        auto* next = list->cursor->next;
        std::free(list->cursor);
        list->cursor = next;
    }
    std::free(list);
}

template <class List>
auto* appendTo(List* list) {
    using Node = std::remove_pointer_t<decltype(list->head)>;
    using Count = decltype(list->count);
    if (static_cast<uint64_t>(list->count) >= std::numeric_limits<Count>::max()) {
        return static_cast<Node*>(nullptr);
    }
    auto* node = static_cast<Node*>(std::calloc(1, sizeof(Node)));
    if (node == nullptr) {
        return node;
    }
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
    void publish(List* fresh) {
        List* stale = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (current_ != handedOut_) {
                stale = current_; // never handed out: nobody can be reading it
            }
            current_ = fresh;
        }
        destroyList(stale);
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
            result = current_;
        }
        destroyList(stale);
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

void destroyList(GroupList* list) {
    destroyNodes(list);
}
void destroyList(UserList* list) {
    destroyNodes(list);
}
void destroyList(LocalList* list) {
    destroyNodes(list);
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

GroupNode* appendNode(GroupList* list) {
    return appendTo(list);
}
UserNode* appendNode(UserList* list) {
    return appendTo(list);
}
LocalNode* appendNode(LocalList* list) {
    return appendTo(list);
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
