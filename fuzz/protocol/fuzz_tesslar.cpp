// libFuzzer entry for every Tesslar decoder: the first byte picks the decoder,
// the rest is the body, copied into an exact-size heap block so that any read
// past it is reported. Lists that decode are taken and walked, and a user list
// is compared with one built the plain way (nanopb decoding, every detail
// updating every matching node so far by a full scan, names cut to 49 bytes by
// whole characters).
#include <tesslar/tesslar.h>

#include <pb_decode.h>
#include <tesslar.pb.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

size_t leadWidth(unsigned char lead) {
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Every byte from 0xC0 up starts a character whose continuation bytes follow,
// and no continuation byte stands alone.
bool wellFormed(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t width = leadWidth(lead);
        if ((lead & 0xC0) == 0x80 || lead >= 0xF8 || i + width > text.size()) {
            return false;
        }
        for (size_t k = 1; k < width; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += width;
    }
    return true;
}

// A name as the library must keep it: for well-formed text the longest prefix
// of whole characters within 49 bytes, found by walking forward; otherwise
// only its bounds are known (empty: any cut within three bytes of 49 will do).
// Either way the name ends at its first zero byte.
struct PlainName {
    std::string exact;
    std::string raw;
    bool wellFormed;
};

PlainName plainCut(const std::string& text) {
    PlainName out{{}, text.substr(0, strnlen(text.c_str(), text.size())), wellFormed(text)};
    if (out.wellFormed) {
        size_t kept = 0;
        while (kept < text.size() && kept + leadWidth(text[kept]) <= 49) {
            kept += leadWidth(text[kept]);
        }
        out.exact = text.substr(0, kept);
        out.exact.resize(strnlen(out.exact.c_str(), out.exact.size()));
    }
    return out;
}

bool sameName(const PlainName& plain, const std::string& kept) {
    if (plain.wellFormed) {
        return kept == plain.exact;
    }
    const size_t bound = std::min<size_t>(plain.raw.size(), 49);
    return kept.size() <= bound && kept.size() + 3 >= bound &&
           plain.raw.compare(0, kept.size(), kept) == 0;
}

struct PlainUser {
    int32_t userId;
    uint8_t present;
    uint8_t status;
    int32_t attri;
    PlainName userName;
};

using PlainUsers = std::vector<PlainUser>;

template <uint8_t Present>
bool plainIds(pb_istream_t* stream, const pb_field_t*, void** arg) {
    if (stream->bytes_left == 0) {
        return true; // an empty packed list
    }
    uint64_t id = 0;
    if (!pb_decode_varint(stream, &id)) {
        return false;
    }
    static_cast<PlainUsers*>(*arg)->push_back(
        PlainUser{static_cast<int32_t>(static_cast<uint32_t>(id)), Present, 0, 0, {{}, {}, true}});
    return true;
}

bool plainName(pb_istream_t* stream, const pb_field_t*, void** arg) {
    auto* name = static_cast<std::string*>(*arg);
    name->resize(stream->bytes_left);
    return pb_read(stream, reinterpret_cast<pb_byte_t*>(name->data()), name->size());
}

bool plainDetail(pb_istream_t* stream, const pb_field_t*, void** arg) {
    tesslar_MemberInfo info = tesslar_MemberInfo_init_zero;
    std::string name;
    info.userName.funcs.decode = &plainName;
    info.userName.arg = &name;
    if (!pb_decode(stream, tesslar_MemberInfo_fields, &info)) {
        return false;
    }
    const PlainName cut = plainCut(name);
    for (PlainUser& u : *static_cast<PlainUsers*>(*arg)) {
        if (u.userId == info.userId) {
            u.status = static_cast<uint8_t>(info.status);
            u.attri = info.attri;
            u.userName = cut;
        }
    }
    return true;
}

bool plainGroup(pb_istream_t* stream, const pb_field_t*, void** arg) {
    tesslar_MemberGroup group = tesslar_MemberGroup_init_zero;
    group.primaryIds.funcs.decode = &plainIds<1>;
    group.primaryIds.arg = *arg;
    group.secondaryIds.funcs.decode = &plainIds<0>;
    group.secondaryIds.arg = *arg;
    group.details.funcs.decode = &plainDetail;
    group.details.arg = *arg;
    return pb_decode(stream, tesslar_MemberGroup_fields, &group);
}

// A reply the library accepted must decode the plain way to the same list.
void compareUsers(const unsigned char* body, uint32_t size, const UserList* list) {
    PlainUsers plain;
    tesslar_MemberQueryAck ack = tesslar_MemberQueryAck_init_zero;
    ack.groups.funcs.decode = &plainGroup;
    ack.groups.arg = &plain;
    pb_istream_t stream = pb_istream_from_buffer(body, size);
    if (!pb_decode(&stream, tesslar_MemberQueryAck_fields, &ack) || ack.result < 0 ||
        plain.size() != list->count) {
        __builtin_trap();
    }
    const UserNode* node = list->head;
    for (const PlainUser& u : plain) {
        if (node == nullptr || node->userId != u.userId || node->present != u.present ||
            node->status != u.status || node->attri != u.attri ||
            !sameName(u.userName, node->userName)) {
            __builtin_trap();
        }
        node = node->next;
    }
}

template <class List>
void walk(const List* list) {
    if (list == nullptr) {
        return;
    }
    uint32_t n = 0;
    for (auto* node = list->head; node != nullptr; node = node->next) {
        if (node->next != nullptr && node->next->prev != node) {
            __builtin_trap();
        }
        ++n;
    }
    if (n != static_cast<uint32_t>(list->count)) {
        __builtin_trap();
    }
}

void checkText(const char* text, size_t capacity) {
    if (memchr(text, 0, capacity) == nullptr) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The alarm decoders report failures on standard output; keep it quiet.
    FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t selector = data[0];
    const auto n = static_cast<uint32_t>(size - 1);
    auto body = std::make_unique<unsigned char[]>(n);
    std::memcpy(body.get(), data + 1, n);
    const unsigned char* b = body.get();

    switch (selector % 18) {
    case 0: {
        LoginRecord rec{};
        if (proto_unpack_login_ack(&rec, b, n) != 0) {
            checkText(rec.userName, sizeof rec.userName);
        }
        break;
    }
    case 1:
        if (proto_unpack_query_group_ack(b, n) != 0) {
            walk(proto_get_group_list());
        }
        break;
    case 2:
        if (proto_unpack_query_member_ack(b, n) != 0) {
            const UserList* users = proto_get_user_list();
            walk(users);
            compareUsers(b, n, users);
        }
        break;
    case 3:
        if (proto_unpack_local_request_ack(b, n) != 0) {
            walk(proto_get_local_list());
        }
        break;
    case 4:
        proto_unpack_enter_group_ack(b, n);
        break;
    case 5:
        proto_unpack_request_mic_ack(b, n);
        break;
    case 6:
        proto_unpack_release_mic_ack(b, n);
        break;
    case 7:
        proto_unpack_temp_call_ack(b, n);
        break;
    case 8:
        proto_unpack_local_report_ack(b, n);
        break;
    case 9:
        proto_unpack_report_alarm_ack(b, n);
        break;
    case 10:
        proto_unpack_stop_alarm_ack(b, n);
        break;
    case 11: {
        char address[16];
        proto_unpack_get_ip_ack(address, b, n);
        checkText(address, sizeof address);
        break;
    }
    case 12: {
        MemberGetMicRecord rec{};
        proto_unpack_member_get_mic(&rec, b, n);
        checkText(rec.speakerName, sizeof rec.speakerName);
        break;
    }
    case 13: {
        MemberLostMicRecord rec{};
        proto_unpack_member_lost_mic(&rec, b, n);
        break;
    }
    case 14: {
        TempCallArrivedRecord rec{};
        proto_unpack_temp_call_arrived(&rec, b, n);
        checkText(rec.callerName, sizeof rec.callerName);
        break;
    }
    case 15: {
        double lat = 0;
        double lng = 0;
        char name[40];
        proto_unpack_member_report_alarm(b, n, &lat, &lng, name);
        checkText(name, sizeof name);
        break;
    }
    case 16:
        proto_unpack_member_stop_alarm(b, n);
        break;
    default: {
        BroadcastRecord bc{};
        proto_unpack_member_send_broadcast(b, n, &bc);
        checkText(bc.cMsg, sizeof bc.cMsg);
        checkText(bc.cName, sizeof bc.cName);
        break;
    }
    }
    return 0;
}
