// The three list decoders. Each builds its new list privately while nanopb
// walks the reply, and publishes it only when the whole body decoded and the
// reply's result is not negative; otherwise the new list is released and the
// current one stays as it was.
#include <tesslar/tesslar.h>

#include "lists.h"
#include "text.h"
#include "wire.h"

#include <tesslar.pb.h>

#include <cstdlib>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

using tesslar::appendNode;
using tesslar::bodyStream;
using tesslar::decodeIdElement;
using tesslar::storeText;

// Owns a list under construction until it is published.
template <class List>
class FreshList {
public:
    FreshList() : list_(static_cast<List*>(std::calloc(1, sizeof(List)))) {}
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

// Decodes body with the list callback already set in msg, then publishes or
// drops the new list. Result 1 only for a complete body with result >= 0.
template <class List, class Ack>
int32_t finishRebuild(FreshList<List>& fresh, const pb_msgdesc_t* fields, Ack& msg,
                      const unsigned char* body, uint32_t size) {
    if (fresh.get() == nullptr || (body == nullptr && size != 0)) {
        return 0;
    }
    pb_istream_t stream = bodyStream(body, size);
    if (!pb_decode(&stream, fields, &msg) || msg.result < 0) {
        return 0;
    }
    fresh.publish();
    return 1;
}

// ---- groups ----

bool decodeGroupInfo(pb_istream_t* stream, const pb_field_t*, void** arg) {
    tesslar_GroupInfo info = tesslar_GroupInfo_init_zero;
    if (!pb_decode(stream, tesslar_GroupInfo_fields, &info)) {
        return false;
    }
    GroupNode* node = appendNode(static_cast<GroupList*>(*arg));
    if (node == nullptr) {
        return false;
    }
    node->groupId = info.groupId;
    node->groupValue = info.groupValue;
    storeText(node->groupName, info.groupName);
    return true;
}

// ---- locations ----

bool decodeLocationPoint(pb_istream_t* stream, const pb_field_t*, void** arg) {
    tesslar_LocationPoint point = tesslar_LocationPoint_init_zero;
    if (!pb_decode(stream, tesslar_LocationPoint_fields, &point)) {
        return false;
    }
    LocalNode* node = appendNode(static_cast<LocalList*>(*arg));
    if (node == nullptr) {
        return false;
    }
    node->userId = point.userId;
    storeText(node->coordText1, point.coordText1);
    storeText(node->coordText2, point.coordText2);
    if (point.has_timeText) {
        storeText(node->timeText, point.timeText);
    }
    return true;
}

// ---- users ----

// Appends user nodes and applies member details in the order the reply
// carries them. A detail updates every node with its id that exists when the
// detail is read, in any group so far; nodes appended later keep their zeros.
// The index makes that linear: id -> first and last node with the id, and
// per node the next node with the same id.
class UserListBuilder {
public:
    explicit UserListBuilder(UserList* list) : list_(list) {}

    bool addId(uint32_t id, uint8_t present) noexcept {
        try {
            UserNode* node = appendNode(list_);
            if (node == nullptr) {
                return false;
            }
            node->userId = static_cast<int32_t>(id);
            node->present = present;
            const auto index = static_cast<uint32_t>(nodes_.size());
            nodes_.push_back(node);
            nextSameId_.push_back(kNone);
            auto [slot, inserted] = byId_.try_emplace(node->userId, Chain{index, index});
            if (!inserted) {
                nextSameId_[slot->second.last] = index;
                slot->second.last = index;
            }
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    void applyDetail(const tesslar_MemberInfo& detail) const {
        auto slot = byId_.find(detail.userId);
        if (slot == byId_.end()) {
            return;
        }
        for (uint32_t i = slot->second.first; i != kNone; i = nextSameId_[i]) {
            UserNode* node = nodes_[i];
            node->status = static_cast<uint8_t>(detail.status);
            storeText(node->userName, detail.userName);
            node->attri = detail.attri;
        }
    }

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Chain {
        uint32_t first;
        uint32_t last;
    };

    UserList* list_;
    std::vector<UserNode*> nodes_;
    std::vector<uint32_t> nextSameId_;
    std::unordered_map<int32_t, Chain> byId_;
};

template <uint8_t Present>
bool decodeMemberIds(pb_istream_t* stream, const pb_field_t*, void** arg) {
    uint32_t id = 0;
    return decodeIdElement(stream, &id) && static_cast<UserListBuilder*>(*arg)->addId(id, Present);
}

bool decodeMemberDetail(pb_istream_t* stream, const pb_field_t*, void** arg) {
    tesslar_MemberInfo detail = tesslar_MemberInfo_init_zero;
    if (!pb_decode(stream, tesslar_MemberInfo_fields, &detail)) {
        return false;
    }
    static_cast<const UserListBuilder*>(*arg)->applyDetail(detail);
    return true;
}

bool decodeMemberGroup(pb_istream_t* stream, const pb_field_t*, void** arg) {
    tesslar_MemberGroup group = tesslar_MemberGroup_init_zero;
    group.primaryIds.funcs.decode = &decodeMemberIds<1>;
    group.primaryIds.arg = *arg;
    group.secondaryIds.funcs.decode = &decodeMemberIds<0>;
    group.secondaryIds.arg = *arg;
    group.details.funcs.decode = &decodeMemberDetail;
    group.details.arg = *arg;
    return pb_decode(stream, tesslar_MemberGroup_fields, &group);
}

} // namespace

int32_t proto_unpack_query_group_ack(const unsigned char* body, uint32_t size) {
    FreshList<GroupList> fresh;
    tesslar_GroupQueryAck msg = tesslar_GroupQueryAck_init_zero;
    msg.groups.funcs.decode = &decodeGroupInfo;
    msg.groups.arg = fresh.get();
    return finishRebuild(fresh, tesslar_GroupQueryAck_fields, msg, body, size);
}

int32_t proto_unpack_local_request_ack(const unsigned char* body, uint32_t size) {
    FreshList<LocalList> fresh;
    tesslar_LocationQueryAck msg = tesslar_LocationQueryAck_init_zero;
    msg.points.funcs.decode = &decodeLocationPoint;
    msg.points.arg = fresh.get();
    return finishRebuild(fresh, tesslar_LocationQueryAck_fields, msg, body, size);
}

int32_t proto_unpack_query_member_ack(const unsigned char* body, uint32_t size) {
    try {
        FreshList<UserList> fresh;
        UserListBuilder builder(fresh.get());
        tesslar_MemberQueryAck msg = tesslar_MemberQueryAck_init_zero;
        msg.groups.funcs.decode = &decodeMemberGroup;
        msg.groups.arg = &builder;
        return finishRebuild(fresh, tesslar_MemberQueryAck_fields, msg, body, size);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}
