// The decoders that fill caller records or report a reply's result.
//
// Every body is decoded completely into a local nanopb record (and local text
// buffers) before anything reaches the caller, so a body that breaks off or
// lacks a required field never hands over half a record: replies then count as
// failed, and the notices that the console acts on by code alone still return 1
// with the record untouched. A text longer than its field is not a broken body:
// it is cut at a character boundary and the rest of the message decodes.
#include <tesslar/tesslar.h>

#include "text.h"
#include "wire.h"

#include <tesslar.pb.h>

#include <algorithm>
#include <cstdio>

namespace {

using tesslar::bodyStream;
using tesslar::kAddressCapacity;
using tesslar::kNameCapacity;
using tesslar::kNoticeCapacity;
using tesslar::storeText;

// A received text field decoded into a local buffer of N bytes.
template <size_t N>
struct Text {
    // Zero-filled, so a field that never arrives reads as the empty string.
    char text[N] = {};
    // Set only by readText, which tells an absent field apart from one sent empty.
    bool present = false;
};

// Keeps what fits of the field, cut at a character boundary, and consumes the
// rest so that decoding goes on with the next field.
template <size_t N>
bool readText(pb_istream_t* stream, const pb_field_t*, void** arg) {
    // nanopb hands a string callback a substream limited to that field, so bytes_left is the
    // field's full length.
    auto* slot = static_cast<Text<N>*>(*arg);
    const size_t length = stream->bytes_left;
    // At most N - 1 bytes are kept, leaving room for the terminator; for N = 32 and a 40-byte
    // field, 31 bytes are read and the other 9 are consumed by the null-buffer read.
    const size_t read = std::min(length, N - 1);
    if (!pb_read(stream, reinterpret_cast<pb_byte_t*>(slot->text), read) ||
        !pb_read(stream, nullptr, length - read)) {
        return false;
    }
    // The terminator goes where utf8Prefix places the character boundary, never beyond N - 1
    // bytes.
    slot->text[tesslar::utf8Prefix(slot->text, length, N - 1)] = '\0';
    slot->present = true;
    return true;
}

// Must run before decodeBody, because pb_decode reads the callback and its slot when the field
// turns up.
template <size_t N>
void bind(pb_callback_t& field, Text<N>& slot) {
    field.funcs.decode = &readText<N>;
    field.arg = &slot;
}

template <class Msg>
bool decodeBody(const pb_msgdesc_t* fields, Msg& msg, const unsigned char* body, uint32_t size) {
    // A null body is accepted only as an empty one; it then decodes to defaults and fails if the
    // message has required fields.
    if (body == nullptr && size != 0) {
        return false;
    }
    pb_istream_t stream = bodyStream(body, size);
    return pb_decode(&stream, fields, &msg);
}

// Returns 1 only when the body decodes and its result is zero or more; a broken body and a
// negative result both give 0.
int32_t resultOnly(const unsigned char* body, uint32_t size) {
    tesslar_ResultAck msg = tesslar_ResultAck_init_zero;
    return decodeBody(tesslar_ResultAck_fields, msg, body, size) && msg.result >= 0 ? 1 : 0;
}

} // namespace

int32_t proto_unpack_login_ack(LoginRecord* login, const unsigned char* body, uint32_t size) {
    tesslar_LoginAck msg = tesslar_LoginAck_init_zero;
    Text<kNameCapacity> userName;
    bind(msg.member.userName, userName);
    // login is left untouched on every failure, a negative result included.
    if (login == nullptr || !decodeBody(tesslar_LoginAck_fields, msg, body, size) ||
        msg.result < 0) {
        return 0;
    }
    const tesslar_MemberInfo& member = msg.member;
    const tesslar_ServerConfig& config = msg.config;
    // A missing attri reads as 0.
    const uint32_t attri = member.has_attri ? static_cast<uint32_t>(member.attri) : 0;

    login->userId = member.userId;
    std::printf("uiServerCfg:%08x  attri:%08x\r\n", login->uiServerCfg, attri);
    std::fflush(stdout);
    login->attri = attri;
    // When the reply carries no name, the stored text is empty, since the slot starts zeroed.
    storeText(login->userName, userName.text);
    login->defaultGroupId = config.defaultGroupId;
    // Optional config fields overwrite the record only when present; otherwise the values already
    // in login stay.
    if (config.has_locationInterval) {
        login->locationInterval = config.locationInterval;
    }
    if (config.has_option3) {
        // Narrowed to eight bits, so a value of 300 arrives as 44.
        login->cfgOption3 = static_cast<uint8_t>(config.option3);
    }
    if (config.has_option4) {
        login->cfgOption4 = config.option4;
    }
    if (config.has_option5) {
        login->cfgOption5 = config.option5;
    }
    return 1;
}

int32_t proto_unpack_enter_group_ack(const unsigned char* body, uint32_t size) {
    tesslar_EnterGroupAck msg = tesslar_EnterGroupAck_init_zero;
    if (!decodeBody(tesslar_EnterGroupAck_fields, msg, body, size) || msg.result < 0) {
        return 0;
    }
    // 0 stands for failure and for an absent id alike, so callers cannot tell either from a group
    // id of 0.
    return msg.has_groupId ? msg.groupId : 0;
}

int32_t proto_unpack_request_mic_ack(const unsigned char* body, uint32_t size) {
    return resultOnly(body, size);
}

int32_t proto_unpack_release_mic_ack(const unsigned char* body, uint32_t size) {
    return resultOnly(body, size);
}

int32_t proto_unpack_local_report_ack(const unsigned char* body, uint32_t size) {
    return resultOnly(body, size);
}

int32_t proto_unpack_report_alarm_ack(const unsigned char* body, uint32_t size) {
    return resultOnly(body, size);
}

int32_t proto_unpack_stop_alarm_ack(const unsigned char* body, uint32_t size) {
    return resultOnly(body, size);
}

int32_t proto_unpack_temp_call_ack(const unsigned char* body, uint32_t size) {
    // The reply's id list is skipped: no decode callback is set for it.
    tesslar_TempCallAck msg = tesslar_TempCallAck_init_zero;
    return decodeBody(tesslar_TempCallAck_fields, msg, body, size) && msg.result >= 0 ? 1 : 0;
}

int32_t proto_unpack_get_ip_ack(char* address, const unsigned char* body, uint32_t size) {
    tesslar_GetIpAck msg = tesslar_GetIpAck_init_zero;
    Text<kAddressCapacity> reply;
    bind(msg.address, reply);
    const bool decoded = decodeBody(tesslar_GetIpAck_fields, msg, body, size);
    if (address != nullptr) {
        // The caller's buffer gets a string whenever it is given, an empty one if the body did not
        // decode, whatever the result says.
        storeText(address, kAddressCapacity, decoded ? reply.text : "");
    }
    return decoded && msg.result >= 0 ? 1 : 0;
}

int32_t proto_unpack_member_get_mic(MemberGetMicRecord* rec, const unsigned char* body,
                                    uint32_t size) {
    tesslar_MemberGetMic msg = tesslar_MemberGetMic_init_zero;
    Text<kNameCapacity> speakerName;
    bind(msg.speakerName, speakerName);
    // The notice returns 1 even when the record is null or the body is broken; the record is then
    // untouched.
    if (rec == nullptr || !decodeBody(tesslar_MemberGetMic_fields, msg, body, size)) {
        return 1;
    }
    rec->field1 = msg.field1;
    rec->field2 = msg.field2;
    // The has flags are only ever set, never cleared, so a flag left by an earlier notice stays 1
    // when this one lacks the field.
    if (msg.has_field3) {
        rec->hasField3 = 1;
        rec->field3 = msg.field3;
    }
    if (speakerName.present) {
        rec->hasSpeakerName = 1;
        storeText(rec->speakerName, speakerName.text);
    }
    return 1;
}

int32_t proto_unpack_member_lost_mic(MemberLostMicRecord* rec, const unsigned char* body,
                                     uint32_t size) {
    tesslar_MemberLostMic msg = tesslar_MemberLostMic_init_zero;
    // The record is written only after the whole body has decoded.
    if (rec != nullptr && decodeBody(tesslar_MemberLostMic_fields, msg, body, size)) {
        rec->field1 = msg.field1;
        rec->field2 = msg.field2;
    }
    return 1;
}

int32_t proto_unpack_temp_call_arrived(TempCallArrivedRecord* rec, const unsigned char* body,
                                       uint32_t size) {
    tesslar_TempCallArrived msg = tesslar_TempCallArrived_init_zero;
    Text<kNameCapacity> callerName;
    bind(msg.callerName, callerName);
    if (rec != nullptr && decodeBody(tesslar_TempCallArrived_fields, msg, body, size)) {
        // The caller's name is stored even when absent, as an empty string.
        storeText(rec->callerName, callerName.text);
    }
    return 1;
}

int32_t proto_unpack_member_report_alarm(const unsigned char* body, uint32_t size, double* lat,
                                         double* lng, char* name) {
    tesslar_MemberReportAlarm msg = tesslar_MemberReportAlarm_init_zero;
    Text<kNoticeCapacity> cName;
    bind(msg.cName, cName);
    if (!decodeBody(tesslar_MemberReportAlarm_fields, msg, body, size)) {
        std::fputs("Unpack member alarm error!!!!\r\n", stdout);
        std::fflush(stdout);
        // On a broken body the partly decoded record and name are reset, so the outputs get zeros
        // and an empty name instead of half a message.
        msg = tesslar_MemberReportAlarm_init_zero;
        cName = {};
    }
    if (lat != nullptr) {
        *lat = msg.has_dLat ? msg.dLat : 0.0;
    }
    if (lng != nullptr) {
        *lng = msg.has_dLng ? msg.dLng : 0.0;
    }
    if (name != nullptr) {
        storeText(name, kNoticeCapacity, cName.text);
    }
    return 1;
}

// Unlike the other notices, a broken stop-alarm body returns 0.
int32_t proto_unpack_member_stop_alarm(const unsigned char* body, uint32_t size) {
    tesslar_MemberStopAlarm msg = tesslar_MemberStopAlarm_init_zero;
    if (!decodeBody(tesslar_MemberStopAlarm_fields, msg, body, size)) {
        std::fputs("Unpack member stop alarm error!!!!\r\n", stdout);
        std::fflush(stdout);
        return 0;
    }
    return 1;
}

int32_t proto_unpack_member_send_broadcast(const unsigned char* body, uint32_t size,
                                           BroadcastRecord* bc) {
    tesslar_MemberSendBroadcast msg = tesslar_MemberSendBroadcast_init_zero;
    Text<kNoticeCapacity> cMsg;
    Text<kNoticeCapacity> cName;
    bind(msg.cMsg, cMsg);
    bind(msg.cName, cName);
    // A null record or a broken body still returns 1, leaving bc untouched.
    if (bc == nullptr || !decodeBody(tesslar_MemberSendBroadcast_fields, msg, body, size)) {
        return 1;
    }
    bc->uiBCType = static_cast<uint32_t>(msg.uiBCType);
    // Only the fields the notice carries overwrite bc; absent ones keep the caller's values.
    if (cMsg.present) {
        storeText(bc->cMsg, cMsg.text);
    }
    if (cName.present) {
        storeText(bc->cName, cName.text);
    }
    if (msg.has_dLng) {
        bc->dLng = msg.dLng;
    }
    if (msg.has_dLat) {
        bc->dLat = msg.dLat;
    }
    return 1;
}
