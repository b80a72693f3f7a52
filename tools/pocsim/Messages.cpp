/*
 * Converts between the simulator's plain request and reply structs and the nanopb-generated
 * messages. Incoming bodies go through decodeBody, with repeated id fields collected through
 * readId; outgoing ones are built with encode callbacks that point into the caller's structs and
 * are then sized and written by encodeBody. Those callbacks hold raw pointers, so every struct and
 * text they reference has to live until encodeBody returns, which holds here because each encode
 * function builds and encodes its message in one call.
 */
#include "Messages.h"

#include "Wire.h"

#include <pb_decode.h>
#include <pb_encode.h>
#include <tesslar.pb.h>

#include <cstring>

namespace vantrel::pocsim {

namespace {

// Writes a text whole: names go out at whatever length the scenario gives them,
// as a real server's may, and the console has to cope.
template <typename Text>
bool writeText(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    // Text is any type with data() and size(), such as std::string or std::string_view.
    const auto* text = static_cast<const Text*>(*arg);
    return pb_encode_tag_for_field(stream, field) &&
           pb_encode_string(stream, reinterpret_cast<const pb_byte_t*>(text->data()), text->size());
}

// Binds a text field of an outgoing message to text, which must outlive the
// encoding.
template <typename Text>
void setText(pb_callback_t& field, const Text& text) {
    field.funcs.encode = &writeText<Text>;
    // nanopb keeps the argument as a non-const pointer; writeText only reads through it.
    field.arg = const_cast<Text*>(&text);
}

template <size_t N>
std::string getText(const char (&src)[N]) {
    // Fixed-size char arrays from nanopb: strnlen stops at the first NUL or at N, so an array
    // filled to its end without a terminator is still read within bounds.
    return std::string(src, strnlen(src, N));
}

template <typename T>
bool decodeBody(const QByteArray& body, const pb_msgdesc_t* fields, T& msg) {
    pb_istream_t stream = pb_istream_from_buffer(
        reinterpret_cast<const pb_byte_t*>(body.constData()), static_cast<size_t>(body.size()));
    // The whole body is read; any failure, including one returned by a callback, makes the caller
    // return nullopt.
    return pb_decode(&stream, fields, &msg);
}

template <typename T>
std::optional<QByteArray> encodeBody(const pb_msgdesc_t* fields, const T& msg) {
    size_t size = 0;
    // Sizing runs the encode callbacks once and pb_encode runs them again, so they must write the
    // same bytes both times; bodies over kMaxReplyBody are refused.
    if (!pb_get_encoded_size(&size, fields, &msg) || size > kMaxReplyBody) {
        return std::nullopt;
    }
    // The buffer is exactly the computed size, so a second pass that wrote more than the first
    // would fail rather than overrun.
    QByteArray out(static_cast<qsizetype>(size), '\0');
    pb_ostream_t stream = pb_ostream_from_buffer(reinterpret_cast<pb_byte_t*>(out.data()), size);
    if (!pb_encode(&stream, fields, &msg)) {
        return std::nullopt;
    }
    return out;
}

// Called once per element, for the packed form as well as the plain one.
bool readId(pb_istream_t* stream, const pb_field_t*, void** arg) {
    auto* ids = static_cast<std::vector<uint32_t>*>(*arg);
    uint64_t value = 0;
    // Returning false aborts the whole decode, so a request carrying more than kMaxIds ids is
    // rejected, not cut short.
    if (!pb_decode_varint(stream, &value) || ids->size() >= kMaxIds) {
        return false;
    }
    ids->push_back(static_cast<uint32_t>(value));
    return true;
}

bool writeIds(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    // Each id goes out with its own tag, in the unpacked form; an empty list writes nothing.
    for (uint32_t id : *static_cast<const std::vector<uint32_t>*>(*arg)) {
        if (!pb_encode_tag_for_field(stream, field) || !pb_encode_varint(stream, id)) {
            return false;
        }
    }
    return true;
}

tesslar_MemberInfo toMemberInfo(const MemberInfoData& m) {
    tesslar_MemberInfo info = tesslar_MemberInfo_init_zero;
    info.userId = static_cast<int32_t>(m.userId);
    // The name is bound by address: the result must not outlive m.
    setText(info.userName, m.name);
    // status and attri are marked present, so they are sent even when 0.
    info.has_status = true;
    info.status = m.status;
    info.has_attri = true;
    info.attri = m.attri;
    return info;
}

bool writeMemberInfos(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    // Each element becomes its own submessage; texts inside it point into the vector's elements,
    // which stay put during encoding.
    for (const MemberInfoData& m : *static_cast<const std::vector<MemberInfoData>*>(*arg)) {
        const tesslar_MemberInfo info = toMemberInfo(m);
        if (!pb_encode_tag_for_field(stream, field) ||
            !pb_encode_submessage(stream, tesslar_MemberInfo_fields, &info)) {
            return false;
        }
    }
    return true;
}

bool writeGroupInfos(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    for (const GroupInfoData& g : *static_cast<const std::vector<GroupInfoData>*>(*arg)) {
        tesslar_GroupInfo info = tesslar_GroupInfo_init_zero;
        info.groupId = static_cast<int32_t>(g.groupId);
        setText(info.groupName, g.name);
        info.groupValue = g.value;
        if (!pb_encode_tag_for_field(stream, field) ||
            !pb_encode_submessage(stream, tesslar_GroupInfo_fields, &info)) {
            return false;
        }
    }
    return true;
}

bool writeMemberGroups(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    for (const MemberGroupData& g : *static_cast<const std::vector<MemberGroupData>*>(*arg)) {
        tesslar_MemberGroup group = tesslar_MemberGroup_init_zero;
        group.groupId = static_cast<int32_t>(g.groupId);
        group.primaryIds.funcs.encode = writeIds;
        // Both id lists and the details point into g, an element of the caller's vector.
        group.primaryIds.arg = const_cast<std::vector<uint32_t>*>(&g.primaryIds);
        group.secondaryIds.funcs.encode = writeIds;
        group.secondaryIds.arg = const_cast<std::vector<uint32_t>*>(&g.secondaryIds);
        group.details.funcs.encode = writeMemberInfos;
        group.details.arg = const_cast<std::vector<MemberInfoData>*>(&g.details);
        if (!pb_encode_tag_for_field(stream, field) ||
            !pb_encode_submessage(stream, tesslar_MemberGroup_fields, &group)) {
            return false;
        }
    }
    return true;
}

bool writeLocationPoints(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    for (const LocationPointData& p : *static_cast<const std::vector<LocationPointData>*>(*arg)) {
        tesslar_LocationPoint point = tesslar_LocationPoint_init_zero;
        point.userId = static_cast<int32_t>(p.userId);
        setText(point.coordText1, p.coordText1);
        setText(point.coordText2, p.coordText2);
        // An empty time text is left out of the point altogether, while both coordinate texts are
        // always sent, even when empty.
        if (!p.timeText.empty()) {
            setText(point.timeText, p.timeText);
        }
        if (!pb_encode_tag_for_field(stream, field) ||
            !pb_encode_submessage(stream, tesslar_LocationPoint_fields, &point)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string_view cutUtf8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    size_t n = maxBytes;
    // text[n] is the first byte left out; while it is a continuation byte (10xxxxxx) the cut would
    // split a character, so n steps back. Example: "aé" is 61 C3 A9; with maxBytes 2, text[2] = A9
    // is a continuation, so the result is "a".
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0u) == 0x80u) {
        --n;
    }
    // Input made only of continuation bytes backs off to an empty result.
    return text.substr(0, n);
}

std::optional<LoginRequestData> decodeLogin(const QByteArray& body) {
    tesslar_LoginRequest msg = tesslar_LoginRequest_init_zero;
    if (!decodeBody(body, tesslar_LoginRequest_fields, msg)) {
        return std::nullopt;
    }
    return LoginRequestData{getText(msg.account), getText(msg.password)};
}

std::optional<int32_t> decodeEnterGroup(const QByteArray& body) {
    tesslar_EnterGroup msg = tesslar_EnterGroup_init_zero;
    if (!decodeBody(body, tesslar_EnterGroup_fields, msg)) {
        return std::nullopt;
    }
    return msg.groupId;
}

std::optional<std::vector<uint32_t>> decodeTempCall(const QByteArray& body) {
    std::vector<uint32_t> ids;
    tesslar_TempCall msg = tesslar_TempCall_init_zero;
    msg.userIds.funcs.decode = readId;
    msg.userIds.arg = &ids;
    if (!decodeBody(body, tesslar_TempCall_fields, msg)) {
        return std::nullopt;
    }
    return ids;
}

std::optional<std::vector<uint32_t>> decodeMemberQuery(const QByteArray& body) {
    std::vector<uint32_t> ids;
    tesslar_MemberQuery msg = tesslar_MemberQuery_init_zero;
    msg.groupIds.funcs.decode = readId;
    msg.groupIds.arg = &ids;
    if (!decodeBody(body, tesslar_MemberQuery_fields, msg)) {
        return std::nullopt;
    }
    return ids;
}

std::optional<LocationQueryData> decodeLocationQuery(const QByteArray& body) {
    LocationQueryData data;
    tesslar_LocationQuery msg = tesslar_LocationQuery_init_zero;
    msg.userIds.funcs.decode = readId;
    // Ids are collected straight into the result, so data.ids is filled as decoding proceeds.
    msg.userIds.arg = &data.ids;
    if (!decodeBody(body, tesslar_LocationQuery_fields, msg)) {
        return std::nullopt;
    }
    data.withTimeRange = msg.withTimeRange;
    // Absent times stay empty strings.
    if (msg.has_startTime) {
        data.startTime = getText(msg.startTime);
    }
    if (msg.has_endTime) {
        data.endTime = getText(msg.endTime);
    }
    return data;
}

std::optional<SendBroadcastData> decodeSendBroadcast(const QByteArray& body) {
    tesslar_SendBroadcast msg = tesslar_SendBroadcast_init_zero;
    if (!decodeBody(body, tesslar_SendBroadcast_fields, msg)) {
        return std::nullopt;
    }
    SendBroadcastData data;
    data.type = msg.uiBCType;
    if (msg.has_cMsg) {
        data.message = getText(msg.cMsg);
    }
    // Absent coordinates become 0.0, as does a missing message text become empty.
    data.lng = msg.has_dLng ? msg.dLng : 0.0;
    data.lat = msg.has_dLat ? msg.dLat : 0.0;
    return data;
}

std::optional<PositionData> decodeLocalReport(const QByteArray& body) {
    tesslar_LocalReport msg = tesslar_LocalReport_init_zero;
    if (!decodeBody(body, tesslar_LocalReport_fields, msg)) {
        return std::nullopt;
    }
    // present is always true here: the coordinates inside the position submessage are taken as
    // given.
    return PositionData{true, msg.position.coord1, msg.position.coord2};
}

std::optional<PositionData> decodeReportAlarm(const QByteArray& body) {
    tesslar_ReportAlarm msg = tesslar_ReportAlarm_init_zero;
    if (!decodeBody(body, tesslar_ReportAlarm_fields, msg)) {
        return std::nullopt;
    }
    // present only when both coordinates came with the alarm.
    return PositionData{msg.has_coord1 && msg.has_coord2, msg.coord1, msg.coord2};
}

std::optional<GetIpData> decodeGetIp(const QByteArray& body) {
    tesslar_GetIp msg = tesslar_GetIp_init_zero;
    if (!decodeBody(body, tesslar_GetIp_fields, msg)) {
        return std::nullopt;
    }
    return GetIpData{getText(msg.name1), getText(msg.name2)};
}

std::optional<QByteArray> encodeLoginAck(int32_t result, const MemberInfoData& member,
                                         const ServerConfigData& config) {
    tesslar_LoginAck msg = tesslar_LoginAck_init_zero;
    msg.result = result;
    // The copied MemberInfo still points at member's name, so member must outlive encoding.
    msg.member = toMemberInfo(member);
    msg.config.defaultGroupId = config.defaultGroupId;
    // locationInterval is always sent; defaultGroupId goes out without a presence flag.
    msg.config.has_locationInterval = true;
    msg.config.locationInterval = config.locationInterval;
    return encodeBody(tesslar_LoginAck_fields, msg);
}

std::optional<QByteArray> encodeGroupQueryAck(int32_t result,
                                              const std::vector<GroupInfoData>& groups) {
    tesslar_GroupQueryAck msg = tesslar_GroupQueryAck_init_zero;
    msg.result = result;
    msg.groups.funcs.encode = writeGroupInfos;
    msg.groups.arg = const_cast<std::vector<GroupInfoData>*>(&groups);
    return encodeBody(tesslar_GroupQueryAck_fields, msg);
}

std::optional<QByteArray> encodeMemberQueryAck(int32_t result,
                                               const std::vector<MemberGroupData>& groups) {
    tesslar_MemberQueryAck msg = tesslar_MemberQueryAck_init_zero;
    msg.result = result;
    msg.groups.funcs.encode = writeMemberGroups;
    msg.groups.arg = const_cast<std::vector<MemberGroupData>*>(&groups);
    return encodeBody(tesslar_MemberQueryAck_fields, msg);
}

std::optional<QByteArray> encodeEnterGroupAck(int32_t result, std::optional<int32_t> groupId) {
    tesslar_EnterGroupAck msg = tesslar_EnterGroupAck_init_zero;
    msg.result = result;
    // With no group the groupId field is omitted rather than sent as 0.
    msg.has_groupId = groupId.has_value();
    msg.groupId = groupId.value_or(0);
    return encodeBody(tesslar_EnterGroupAck_fields, msg);
}

std::optional<QByteArray> encodeResultAck(int32_t result) {
    tesslar_ResultAck msg = tesslar_ResultAck_init_zero;
    msg.result = result;
    return encodeBody(tesslar_ResultAck_fields, msg);
}

std::optional<QByteArray> encodeTempCallAck(int32_t result, const std::vector<uint32_t>& ids) {
    tesslar_TempCallAck msg = tesslar_TempCallAck_init_zero;
    msg.result = result;
    msg.userIds.funcs.encode = writeIds;
    msg.userIds.arg = const_cast<std::vector<uint32_t>*>(&ids);
    return encodeBody(tesslar_TempCallAck_fields, msg);
}

std::optional<QByteArray> encodeLocationQueryAck(int32_t result,
                                                 const std::vector<LocationPointData>& points) {
    tesslar_LocationQueryAck msg = tesslar_LocationQueryAck_init_zero;
    msg.result = result;
    msg.points.funcs.encode = writeLocationPoints;
    msg.points.arg = const_cast<std::vector<LocationPointData>*>(&points);
    return encodeBody(tesslar_LocationQueryAck_fields, msg);
}

std::optional<QByteArray> encodeGetIpAck(int32_t result, std::string_view address) {
    tesslar_GetIpAck msg = tesslar_GetIpAck_init_zero;
    msg.result = result;
    setText(msg.address, address);
    return encodeBody(tesslar_GetIpAck_fields, msg);
}

std::optional<QByteArray> encodeMemberGetMic(int32_t speakerId, int32_t groupId,
                                             std::string_view speakerName) {
    tesslar_MemberGetMic msg = tesslar_MemberGetMic_init_zero;
    msg.field1 = speakerId;
    msg.field2 = groupId;
    setText(msg.speakerName, speakerName);
    return encodeBody(tesslar_MemberGetMic_fields, msg);
}

std::optional<QByteArray> encodeMemberLostMic(int32_t speakerId, int32_t groupId) {
    tesslar_MemberLostMic msg = tesslar_MemberLostMic_init_zero;
    msg.field1 = speakerId;
    msg.field2 = groupId;
    return encodeBody(tesslar_MemberLostMic_fields, msg);
}

std::optional<QByteArray> encodeTempCallArrived(std::string_view callerName) {
    tesslar_TempCallArrived msg = tesslar_TempCallArrived_init_zero;
    setText(msg.callerName, callerName);
    return encodeBody(tesslar_TempCallArrived_fields, msg);
}

std::optional<QByteArray> encodeMemberReportAlarm(int32_t userId, int32_t groupId,
                                                  std::string_view name, double lng, double lat) {
    tesslar_MemberReportAlarm msg = tesslar_MemberReportAlarm_init_zero;
    msg.field1 = userId;
    msg.field2 = groupId;
    setText(msg.cName, name);
    // Coordinates are always marked present, even when both are 0.
    msg.has_dLng = true;
    msg.dLng = lng;
    msg.has_dLat = true;
    msg.dLat = lat;
    return encodeBody(tesslar_MemberReportAlarm_fields, msg);
}

std::optional<QByteArray> encodeMemberStopAlarm(int32_t userId, int32_t groupId) {
    tesslar_MemberStopAlarm msg = tesslar_MemberStopAlarm_init_zero;
    msg.field1 = userId;
    msg.field2 = groupId;
    return encodeBody(tesslar_MemberStopAlarm_fields, msg);
}

std::optional<QByteArray> encodeMemberSendBroadcast(int32_t type, std::string_view message,
                                                    std::string_view name, double lng, double lat) {
    tesslar_MemberSendBroadcast msg = tesslar_MemberSendBroadcast_init_zero;
    msg.uiBCType = type;
    setText(msg.cMsg, message);
    setText(msg.cName, name);
    // Coordinates are always marked present, even when both are 0.
    msg.has_dLng = true;
    msg.dLng = lng;
    msg.has_dLat = true;
    msg.dLat = lat;
    return encodeBody(tesslar_MemberSendBroadcast_fields, msg);
}

} // namespace vantrel::pocsim
