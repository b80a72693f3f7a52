// The three list decoders. Each reads its reply in one pass straight into a
// new list and publishes the list only when the whole body is well formed,
// every required field is present and the reply's result is not negative;
// otherwise the new list is released and the current one stays as it was.
// A text longer than its field is cut, not refused: one long name must not
// cost the operator every other group or member of the reply.
#include <tesslar/tesslar.h>

#include "lists.h"
#include "text.h"
#include "wire_reader.h"

#include <cstdint>
#include <new>
#include <vector>

namespace {

using tesslar::appendNode;
using tesslar::kCoordCapacity;
using tesslar::kNameCapacity;
using tesslar::kTimeCapacity;
using tesslar::WireReader;

// Owns a list under construction until it is published.
template <class List>
class FreshList {
public:
    explicit FreshList(List* list) : list_(list) {}
    ~FreshList() { tesslar::destroyList(list_); }
    FreshList(const FreshList&) = delete;
    FreshList& operator=(const FreshList&) = delete;

    List* get() const { return list_; }
    void publish() {
        tesslar::publishList(list_);
        list_ = nullptr;
    }

private:
    List* list_;
};

// Reads a reply of the form { 1: int32 result (required), 2: repeated element }
// and hands each element's bytes to readElement.
template <class ReadElement>
bool readReply(const unsigned char* body, uint32_t size, ReadElement&& readElement) {
    if (body == nullptr && size != 0) {
        return false;
    }
    WireReader reader(body, size);
    bool hasResult = false;
    int32_t result = -1;
    const bool fieldsRead = reader.fields([&](uint32_t field, uint32_t wire) {
        if (field == 1) {
            return hasResult = reader.int32(wire, result);
        }
        if (field == 2) {
            WireReader element(nullptr, 0);
            return reader.nested(wire, element) && readElement(element);
        }
        return reader.skip(wire);
    });
    return fieldsRead && hasResult && result >= 0;
}

// ---- groups ----

bool readGroupInfo(WireReader r, GroupList* list) {
    GroupNode* node = appendNode(list);
    if (node == nullptr) {
        return false;
    }
    bool hasId = false;
    bool hasName = false;
    bool hasValue = false;
    int32_t dropped = 0;
    const bool fieldsRead = r.fields([&](uint32_t field, uint32_t wire) {
        switch (field) {
        case 1:
            return hasId = r.int32(wire, node->groupId);
        case 2:
            return hasName = r.text(wire, node->groupName, kNameCapacity);
        case 3:
            return hasValue = r.int32(wire, node->groupValue);
        case 4:
            return r.int32(wire, dropped);
        default:
            return r.skip(wire);
        }
    });
    return fieldsRead && hasId && hasName && hasValue;
}

// ---- locations ----

bool readLocationPoint(WireReader r, LocalList* list) {
    LocalNode* node = appendNode(list);
    if (node == nullptr) {
        return false;
    }
    bool hasId = false;
    bool hasText1 = false;
    bool hasText2 = false;
    const bool fieldsRead = r.fields([&](uint32_t field, uint32_t wire) {
        switch (field) {
        case 1:
            return hasId = r.int32(wire, node->userId);
        case 2:
            return hasText1 = r.text(wire, node->coordText1, kCoordCapacity);
        case 3:
            return hasText2 = r.text(wire, node->coordText2, kCoordCapacity);
        case 4:
            return r.text(wire, node->timeText, kTimeCapacity);
        default:
            return r.skip(wire);
        }
    });
    return fieldsRead && hasId && hasText1 && hasText2;
}

// ---- users ----

// Ids -> nodes, open addressing: for each id the node appended last with it;
// the earlier nodes with the same id are chained behind it through
// previousSameId.
class IdIndex {
public:
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Slot {
        int32_t id;
        uint32_t node;
    };

    IdIndex() : slots_(kInitialSlots, Slot{0, kNone}), mask_(kInitialSlots - 1) {}

    uint32_t find(int32_t id) const {
        for (uint32_t i = hash(id) & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.node == kNone || s.id == id) {
                return s.node;
            }
        }
    }

    // Records node n under id; returns the node it replaces, or kNone.
    uint32_t add(int32_t id, uint32_t n) {
        if ((used_ + 1) * 2 > slots_.size()) {
            grow();
        }
        for (uint32_t i = hash(id) & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.node == kNone) {
                s = Slot{id, n};
                ++used_;
                return kNone;
            }
            if (s.id == id) {
                const uint32_t previous = s.node;
                s.node = n;
                return previous;
            }
        }
    }

private:
    static constexpr size_t kInitialSlots = 256;

    static uint32_t hash(int32_t id) {
        const uint32_t h = static_cast<uint32_t>(id) * 0x9E3779B1u;
        return h ^ (h >> 16);
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2, Slot{0, kNone});
        old.swap(slots_);
        mask_ = static_cast<uint32_t>(slots_.size() - 1);
        for (const Slot& s : old) {
            if (s.node == kNone) {
                continue;
            }
            uint32_t i = hash(s.id) & mask_;
            while (slots_[i].node != kNone) {
                i = (i + 1) & mask_;
            }
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    uint32_t mask_;
    size_t used_ = 0;
};

// Appends user nodes and applies member details in the order the reply
// carries them. A detail updates every node with its id that exists when the
// detail is read, in any group so far; nodes appended later keep their zeros.
class UserListBuilder {
public:
    explicit UserListBuilder(UserList* list) : list_(list) {}

    bool addId(uint32_t id, uint8_t present) {
        UserNode* node = appendNode(list_);
        if (node == nullptr) {
            return false;
        }
        node->userId = static_cast<int32_t>(id);
        node->present = present;
        const auto n = static_cast<uint32_t>(nodes_.size());
        nodes_.push_back(node);
        previousSameId_.push_back(index_.add(node->userId, n));
        return true;
    }

    void applyDetail(int32_t userId, const char* userName, int32_t status, int32_t attri) const {
        for (uint32_t n = index_.find(userId); n != IdIndex::kNone; n = previousSameId_[n]) {
            UserNode* node = nodes_[n];
            node->status = static_cast<uint8_t>(status);
            tesslar::storeText(node->userName, sizeof node->userName, userName);
            node->attri = attri;
        }
    }

private:
    UserList* list_;
    std::vector<UserNode*> nodes_;
    std::vector<uint32_t> previousSameId_;
    IdIndex index_;
};

bool readMemberDetail(WireReader r, const UserListBuilder& builder) {
    int32_t userId = 0;
    char userName[kNameCapacity] = {};
    int32_t status = 0;
    int32_t attri = 0;
    bool hasId = false;
    bool hasName = false;
    const bool fieldsRead = r.fields([&](uint32_t field, uint32_t wire) {
        switch (field) {
        case 1:
            return hasId = r.int32(wire, userId);
        case 2:
            return hasName = r.text(wire, userName, sizeof userName);
        case 3:
            return r.int32(wire, status);
        case 4:
            return r.int32(wire, attri);
        default:
            return r.skip(wire);
        }
    });
    if (!fieldsRead) {
        return false;
    }
    if (!hasId || !hasName) {
        return false;
    }
    builder.applyDetail(userId, userName, status, attri);
    return true;
}

bool readMemberGroup(WireReader r, UserListBuilder& builder) {
    bool hasGroupId = false;
    int32_t groupId = 0; // required, not kept
    auto primary = [&](uint32_t id) { return builder.addId(id, 1); };
    auto secondary = [&](uint32_t id) { return builder.addId(id, 0); };
    const bool fieldsRead = r.fields([&](uint32_t field, uint32_t wire) {
        WireReader detail(nullptr, 0);
        switch (field) {
        case 1:
            return hasGroupId = r.int32(wire, groupId);
        case 2:
            return r.ids(wire, primary);
        case 3:
            return r.ids(wire, secondary);
        case 4:
            return r.nested(wire, detail) && readMemberDetail(detail, builder);
        default:
            return r.skip(wire);
        }
    });
    return fieldsRead && hasGroupId;
}

} // namespace

int32_t proto_unpack_query_group_ack(const unsigned char* body, uint32_t size) {
    FreshList<GroupList> fresh(tesslar::newGroupList());
    if (fresh.get() == nullptr ||
        !readReply(body, size, [&](WireReader e) { return readGroupInfo(e, fresh.get()); })) {
        return 0;
    }
    fresh.publish();
    return 1;
}

int32_t proto_unpack_local_request_ack(const unsigned char* body, uint32_t size) {
    FreshList<LocalList> fresh(tesslar::newLocalList());
    if (fresh.get() == nullptr ||
        !readReply(body, size, [&](WireReader e) { return readLocationPoint(e, fresh.get()); })) {
        return 0;
    }
    fresh.publish();
    return 1;
}

int32_t proto_unpack_query_member_ack(const unsigned char* body, uint32_t size) {
    try {
        FreshList<UserList> fresh(tesslar::newUserList());
        if (fresh.get() == nullptr) {
            return 0;
        }
        UserListBuilder builder(fresh.get());
        if (!readReply(body, size, [&](WireReader e) { return readMemberGroup(e, builder); })) {
            return 0;
        }
        fresh.publish();
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}
