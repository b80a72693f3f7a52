// The frame-building exports. Every builder fills a nanopb record and hands it
// to writeFrame; the fixed-size ones are bounded by TESSLAR_MAX_FIXED_FRAME,
// the two list builders by the caller's capacity (or, unsized, by the body
// limit, as callers that predate the sized variants expect).
#include <tesslar/tesslar.h>

#include "text.h"
#include "wire.h"

#include <tesslar.pb.h>

#include <cstring>

namespace {

using tesslar::cutText;
using tesslar::encodeIdElement;
using tesslar::writeFrame;

// Capacity passed on by the unsized list builders: the largest body plus the frame's overhead, so
// their callers' output buffers must hold that many bytes.
constexpr size_t kUnsizedListCapacity = TESSLAR_MAX_BODY + TESSLAR_FRAME_OVERHEAD;

// Used by every builder whose record has no list; the caller's buffer must hold
// TESSLAR_MAX_FIXED_FRAME bytes, since that is the only bound writeFrame is given.
template <class Msg>
int32_t writeFixed(uint8_t command, const pb_msgdesc_t* fields, const Msg& msg,
                   unsigned char* out) {
    return writeFrame(command, fields, &msg, out, TESSLAR_MAX_FIXED_FRAME);
}

// Writes value as a base-128 varint, low seven bits first, with the high bit set on every byte but
// the last, and returns the byte count, 1 to 5 for a 32-bit value; for example 300 becomes 0xAC
// 0x02.
size_t putVarint(pb_byte_t* out, uint32_t value) {
    size_t n = 0;
    while (value >= 0x80) {
        out[n++] = static_cast<pb_byte_t>(value | 0x80);
        value >>= 7;
    }
    out[n++] = static_cast<pb_byte_t>(value);
    return n;
}

// Reaches the encoder through the callback's arg so it knows the list length; ids may be null only
// when count is 0.
struct CountedIds {
    const uint32_t* ids;
    uint32_t count;
};

// Temp calls can name tens of thousands of members: their keys and varints are
// gathered in a local buffer and written in blocks rather than one call each.
bool encodeCountedIds(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    const auto* list = static_cast<const CountedIds*>(*arg);
    constexpr size_t kMaxElement = 5 + 5; // key and value, each at most 5 bytes
    pb_byte_t block[1024];
    size_t used = 0;
    pb_byte_t key[5];
    // The key is the same for every element, so it is built once from the tag shifted left by
    // three and the varint wire type; each id is then written unpacked, as key followed by value.
    const size_t keySize = putVarint(key, (field->tag << 3) | PB_WT_VARINT);
    for (uint32_t i = 0; i < list->count; ++i) {
        // The block is flushed before an element could overflow it: used is at most 1014 when an
        // element is appended, and an element adds at most 10 bytes, so used never passes 1024.
        if (used > sizeof block - kMaxElement) {
            if (!pb_write(stream, block, used)) {
                return false;
            }
            used = 0;
        }
        std::memcpy(block + used, key, keySize);
        used += keySize;
        used += putVarint(block + used, list->ids[i]);
    }
    // Writes the last partial block; with count 0 nothing is written and the field is absent from
    // the body.
    return pb_write(stream, block, used);
}

// Reads ids up to the first zero, so a null pointer sends no ids and an id of 0 can never be sent;
// each element costs one encodeIdElement call.
bool encodeZeroEndedIds(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    const auto* ids = static_cast<const uint32_t*>(*arg);
    for (; ids != nullptr && *ids != 0; ++ids) {
        if (!encodeIdElement(stream, field->tag, *ids)) {
            return false;
        }
    }
    return true;
}

// arg points at exactly one id, here the caller's parameter, which stays alive because encoding
// finishes inside writeFixed.
bool encodeOneId(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    return encodeIdElement(stream, field->tag, *static_cast<const uint32_t*>(*arg));
}

} // namespace

// Returns 0 without writing when login is null; otherwise it returns the frame length that
// writeFrame reports.
int32_t proto_make_login_packet(const LoginRecord* login, unsigned char* out) {
    if (login == nullptr) {
        return 0;
    }
    tesslar_LoginRequest msg = tesslar_LoginRequest_init_zero;
    // cutText is given both sizes, the message field's and the record array's, so each text is
    // bounded by the smaller of the two.
    cutText(msg.account, sizeof msg.account, login->account, sizeof login->account);
    // Setting the has_ flags makes nanopb encode these optional fields even when they hold zero or
    // an empty string.
    msg.has_password = true;
    cutText(msg.password, sizeof msg.password, login->password, sizeof login->password);
    msg.has_extInt3 = true;
    msg.extInt3 = login->extInt3;
    cutText(msg.extText4, sizeof msg.extText4, login->extText4, sizeof login->extText4);
    cutText(msg.extText5, sizeof msg.extText5, login->extText5, sizeof login->extText5);
    msg.has_extText6 = true;
    cutText(msg.extText6, sizeof msg.extText6, login->extText6, sizeof login->extText6);
    msg.has_extInt7 = true;
    msg.extInt7 = login->extInt7;
    return writeFixed(PTT_PROTO_LOGIN, tesslar_LoginRequest_fields, msg, out);
}

int32_t proto_make_query_group_packet(unsigned char* out) {
    tesslar_GroupQuery msg = tesslar_GroupQuery_init_default;
    // mode is always sent as 1; default initialisation leaves the other fields at their declared
    // defaults.
    msg.mode = 1;
    return writeFixed(PTT_PROTO_QUERY_GROUP, tesslar_GroupQuery_fields, msg, out);
}

int32_t proto_make_query_member_packet(uint32_t groupId, unsigned char* out) {
    tesslar_MemberQuery msg = tesslar_MemberQuery_init_zero;
    // The single group id goes out as a one-element repeated field through encodeOneId.
    msg.groupIds.funcs.encode = &encodeOneId;
    msg.groupIds.arg = &groupId;
    return writeFixed(PTT_PROTO_QUERY_MEMBER, tesslar_MemberQuery_fields, msg, out);
}

int32_t proto_make_enter_group_packet(int32_t groupId, unsigned char* out) {
    tesslar_EnterGroup msg = tesslar_EnterGroup_init_zero;
    msg.groupId = groupId;
    return writeFixed(PTT_PROTO_ENTER_GROUP, tesslar_EnterGroup_fields, msg, out);
}

// The int32 parameter is ignored here and in the mic request and release builders: their bodies
// are empty, so the frame is told apart by its command alone.
int32_t proto_make_leave_group_packet(int32_t, unsigned char* out) {
    tesslar_LeaveGroup msg = tesslar_LeaveGroup_init_zero;
    return writeFixed(PTT_PROTO_LEAVE_GROUP, tesslar_LeaveGroup_fields, msg, out);
}

int32_t proto_make_request_mic_packet(int32_t, unsigned char* out) {
    tesslar_RequestMic msg = tesslar_RequestMic_init_zero;
    return writeFixed(PTT_PROTO_REQ_MIC, tesslar_RequestMic_fields, msg, out);
}

int32_t proto_make_release_mic_packet(int32_t, unsigned char* out) {
    tesslar_ReleaseMic msg = tesslar_ReleaseMic_init_zero;
    return writeFixed(PTT_PROTO_RELEA_MIC, tesslar_ReleaseMic_fields, msg, out);
}

int32_t proto_make_logout_packet(unsigned char* out) {
    tesslar_Logout msg = tesslar_Logout_init_zero;
    return writeFixed(PTT_PROTO_LOGOUT, tesslar_Logout_fields, msg, out);
}

// The unsized form: the caller's buffer must hold kUnsizedListCapacity bytes.
int32_t proto_make_temp_call_packet(const uint32_t* ids, uint32_t count, unsigned char* out) {
    return tesslar_make_temp_call_packet_sized(ids, count, out, kUnsizedListCapacity);
}

int32_t tesslar_make_temp_call_packet_sized(const uint32_t* ids, uint32_t count, unsigned char* out,
                                            uint32_t capacity) {
    // A null list with count 0 is accepted and yields a temp call that names no ids.
    if (ids == nullptr && count != 0) {
        return 0;
    }
    // list lives on this stack frame and msg points at it, which holds because writeFrame encodes
    // before returning.
    CountedIds list{ids, count};
    tesslar_TempCall msg = tesslar_TempCall_init_zero;
    msg.userIds.funcs.encode = &encodeCountedIds;
    msg.userIds.arg = &list;
    return writeFrame(PTT_PROTO_TEMP_CALL, tesslar_TempCall_fields, &msg, out, capacity);
}

int32_t proto_make_local_report_packet(int32_t kind, double a, double b, unsigned char* out) {
    tesslar_LocalReport msg = tesslar_LocalReport_init_zero;
    msg.has_kind = true;
    msg.kind = kind;
    // The arguments cross over: b goes to coord1 and a to coord2, the same order the alarm report
    // below uses.
    msg.position.coord1 = b;
    msg.position.coord2 = a;
    return writeFixed(PTT_PROTO_LOCAL_REPORT, tesslar_LocalReport_fields, msg, out);
}

// The leading int32 is not sent; only the two coordinates are.
int32_t proto_make_report_alarm_packet(int32_t, double a, double b, unsigned char* out) {
    tesslar_ReportAlarm msg = tesslar_ReportAlarm_init_zero;
    msg.has_coord1 = true;
    msg.coord1 = b;
    msg.has_coord2 = true;
    msg.coord2 = a;
    return writeFixed(PTT_PROTO_REPORT_ALM, tesslar_ReportAlarm_fields, msg, out);
}

int32_t proto_make_stop_alarm_packet(int32_t, unsigned char* out) {
    tesslar_StopAlarm msg = tesslar_StopAlarm_init_zero;
    return writeFixed(PTT_PROTO_STOP_ALM, tesslar_StopAlarm_fields, msg, out);
}

// The leading uint32 is ignored; a null record returns 0 without writing.
int32_t proto_make_broadcast_packet(uint32_t, const BroadcastRecord* bc, unsigned char* out) {
    if (bc == nullptr) {
        return 0;
    }
    tesslar_SendBroadcast msg = tesslar_SendBroadcast_init_zero;
    // uiBCType is reinterpreted as signed, so a value above INT32_MAX arrives negative on the
    // wire.
    msg.uiBCType = static_cast<int32_t>(bc->uiBCType);
    msg.has_cMsg = true;
    cutText(msg.cMsg, sizeof msg.cMsg, bc->cMsg, sizeof bc->cMsg);
    msg.has_dLng = true;
    msg.dLng = bc->dLng;
    msg.has_dLat = true;
    msg.dLat = bc->dLat;
    return writeFixed(PTT_PROTO_SEND_BC, tesslar_SendBroadcast_fields, msg, out);
}

int32_t proto_make_local_request_packet(const uint32_t* ids, uint8_t withTimeRange,
                                        const char* startTime, const char* endTime,
                                        unsigned char* out) {
    return tesslar_make_local_request_packet_sized(ids, withTimeRange, startTime, endTime, out,
                                                   kUnsizedListCapacity);
}

int32_t tesslar_make_local_request_packet_sized(const uint32_t* ids, uint8_t withTimeRange,
                                                const char* startTime, const char* endTime,
                                                unsigned char* out, uint32_t capacity) {
    tesslar_LocationQuery msg = tesslar_LocationQuery_init_zero;
    msg.userIds.funcs.encode = &encodeZeroEndedIds;
    // The const_cast only fits nanopb's void* arg; encodeZeroEndedIds reads the array without
    // writing it, and a null ids sends an empty list.
    msg.userIds.arg = const_cast<uint32_t*>(ids);
    msg.withTimeRange = withTimeRange;
    // withTimeRange is sent as given, but the times are added only when it is exactly 1; any other
    // value, 2 included, goes out without times.
    if (withTimeRange == 1) {
        msg.has_startTime = true;
        cutText(msg.startTime, sizeof msg.startTime, startTime);
        msg.has_endTime = true;
        cutText(msg.endTime, sizeof msg.endTime, endTime);
    }
    return writeFrame(PTT_PROTO_LOCAL_REQUEST, tesslar_LocationQuery_fields, &msg, out, capacity);
}

int32_t proto_make_get_ip_packet(const char* name1, const char* name2, unsigned char* out) {
    tesslar_GetIp msg = tesslar_GetIp_init_zero;
    // Each name is cut to the size of its message field.
    cutText(msg.name1, sizeof msg.name1, name1);
    cutText(msg.name2, sizeof msg.name2, name2);
    return writeFixed(PTT_PROTO_GET_IP, tesslar_GetIp_fields, msg, out);
}

int32_t proto_make_pong_packet(unsigned char* out) {
    tesslar_Pong msg = tesslar_Pong_init_zero;
    // Marking value present makes the pong body carry an explicit zero instead of being empty.
    msg.has_value = true;
    msg.value = 0;
    return writeFixed(PTT_PROTO_PONG, tesslar_Pong_fields, msg, out);
}

int32_t proto_make_ping_packet(uint32_t userId, unsigned char* out) {
    // Ping is a pong frame preceded by a raw 12-byte prefix written here, not by writeFrame, so
    // out must hold kPrefix plus TESSLAR_MAX_FIXED_FRAME bytes.
    constexpr size_t kPrefix = 12;
    if (out == nullptr) {
        return 0;
    }
    // Two fixed bytes and six zero bytes, then userId with its most significant byte first; for
    // example, 0x01020304 ends the prefix with 01 02 03 04.
    const unsigned char prefix[kPrefix] = {0xC0,
                                           0x58,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           static_cast<unsigned char>(userId >> 24),
                                           static_cast<unsigned char>(userId >> 16),
                                           static_cast<unsigned char>(userId >> 8),
                                           static_cast<unsigned char>(userId)};
    std::memcpy(out, prefix, kPrefix);
    const int32_t pong = proto_make_pong_packet(out + kPrefix);
    // When the pong fails to build, the result is 0 even though the prefix has already been copied
    // into out.
    return pong == 0 ? 0 : static_cast<int32_t>(kPrefix) + pong;
}
