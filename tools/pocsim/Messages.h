// Message bodies the simulator reads from clients and writes to them, on top of
// the nanopb-generated schema. Every decode is bounded by the body size and by
// kMaxIds for id lists. Texts go out whole, however long: cutting a name that
// is longer than the console's field is the console's job.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::pocsim {

// Longest id list taken from one request.
inline constexpr size_t kMaxIds = 4096;

// Commands of the signalling link.
enum Command : uint8_t {
    kLogin = 0x01,
    kQueryGroup = 0x02,
    kEnterGroup = 0x04,
    kLeaveGroup = 0x05,
    kRequestMic = 0x06,
    kReleaseMic = 0x07,
    kLogout = 0x08,
    kTempCall = 0x09,
    kLocalReport = 0x0A,
    kReportAlarm = 0x22,
    kStopAlarm = 0x23,
    kSendBroadcast = 0x24,
    kLocalRequest = 0x30,
    kQueryMember = 0x31,
    kGetIp = 0x40,
    kPong = 0x41,
    // 0x30 | 0x80 = 0xB0 and 0x40 | 0x80 = 0xC0: kLocalRequestAck and kGetIpAck are their requests
    // with this bit set.
    kAckMask = 0x80,
    kLocalRequestAck = 0xB0,
    kQueryMemberAck = 0x83,
    kGetIpAck = 0xC0,
    kLostMic = 0xC2,
    kMemberGetMic = 0xC7,
    kMemberLostMic = 0xC8,
    kTempCallState = 0xCA,
    kTempCallArrived = 0xCC,
    kMemberReportAlarm = 0xCD,
    kMemberStopAlarm = 0xCE,
    kMemberSendBroadcast = 0xCF,
};

// Cuts text to at most maxBytes bytes without splitting a UTF-8 character.
std::string_view cutUtf8(std::string_view text, size_t maxBytes);

// ---- Requests ----
struct LoginRequestData {
    std::string account;
    std::string password;
};
struct LocationQueryData {
    std::vector<uint32_t> ids;
    // Copied from the request as is; startTime and endTime stay empty when the request leaves them
    // out.
    int32_t withTimeRange = 0;
    std::string startTime;
    std::string endTime;
};
struct SendBroadcastData {
    int32_t type = 0;
    std::string message;
    // 0 when the broadcast carried no coordinates.
    double lng = 0;
    double lat = 0;
};
struct PositionData {
    // Whether the message carried coordinates; when false, coord1 and coord2 are 0.
    bool present = false;
    double coord1 = 0;
    double coord2 = 0;
};
struct GetIpData {
    std::string name1;
    std::string name2;
};

// Each decode returns nullopt when the body does not parse.
std::optional<LoginRequestData> decodeLogin(const QByteArray& body);
std::optional<int32_t> decodeEnterGroup(const QByteArray& body);
// Also nullopt when the list holds more than kMaxIds ids, as for decodeMemberQuery and
// decodeLocationQuery.
std::optional<std::vector<uint32_t>> decodeTempCall(const QByteArray& body);
std::optional<std::vector<uint32_t>> decodeMemberQuery(const QByteArray& body);
std::optional<LocationQueryData> decodeLocationQuery(const QByteArray& body);
std::optional<SendBroadcastData> decodeSendBroadcast(const QByteArray& body);
std::optional<PositionData> decodeLocalReport(const QByteArray& body);
std::optional<PositionData> decodeReportAlarm(const QByteArray& body);
std::optional<GetIpData> decodeGetIp(const QByteArray& body);

// ---- Replies and notices (nullopt: the body could not be encoded) ----
struct MemberInfoData {
    // Sent as int32_t; status and attri are always sent, even when 0.
    uint32_t userId = 0;
    std::string name;
    int32_t status = 0;
    int32_t attri = 0;
};
struct GroupInfoData {
    uint32_t groupId = 0;
    std::string name;
    int32_t value = 0;
};
struct MemberGroupData {
    uint32_t groupId = 0;
    // Each id is written with its own tag, in the unpacked form; details become MemberInfo
    // submessages.
    std::vector<uint32_t> primaryIds;
    std::vector<uint32_t> secondaryIds;
    std::vector<MemberInfoData> details;
};
struct LocationPointData {
    uint32_t userId = 0;
    std::string coordText1;
    std::string coordText2;
    // Left out of the reply when empty; the two coordinate texts are always sent.
    std::string timeText;
};
struct ServerConfigData {
    int32_t defaultGroupId = 0;
    // Always sent, even when 0.
    int32_t locationInterval = 0;
};

// Every encode returns nullopt when the body would exceed kMaxReplyBody or nanopb fails; texts and
// lists are read from the arguments during the call, so they need not outlive it.
std::optional<QByteArray> encodeLoginAck(int32_t result, const MemberInfoData& member,
                                         const ServerConfigData& config);
std::optional<QByteArray> encodeGroupQueryAck(int32_t result,
                                              const std::vector<GroupInfoData>& groups);
std::optional<QByteArray> encodeMemberQueryAck(int32_t result,
                                               const std::vector<MemberGroupData>& groups);
// nullopt for groupId leaves the field out of the reply.
std::optional<QByteArray> encodeEnterGroupAck(int32_t result, std::optional<int32_t> groupId);
std::optional<QByteArray> encodeResultAck(int32_t result);
std::optional<QByteArray> encodeTempCallAck(int32_t result, const std::vector<uint32_t>& ids);
std::optional<QByteArray> encodeLocationQueryAck(int32_t result,
                                                 const std::vector<LocationPointData>& points);
std::optional<QByteArray> encodeGetIpAck(int32_t result, std::string_view address);
std::optional<QByteArray> encodeMemberGetMic(int32_t speakerId, int32_t groupId,
                                             std::string_view speakerName);
std::optional<QByteArray> encodeMemberLostMic(int32_t speakerId, int32_t groupId);
std::optional<QByteArray> encodeTempCallArrived(std::string_view callerName);
// Coordinates are always sent, as in encodeMemberSendBroadcast.
std::optional<QByteArray> encodeMemberReportAlarm(int32_t userId, int32_t groupId,
                                                  std::string_view name, double lng, double lat);
std::optional<QByteArray> encodeMemberStopAlarm(int32_t userId, int32_t groupId);
std::optional<QByteArray> encodeMemberSendBroadcast(int32_t type, std::string_view message,
                                                    std::string_view name, double lng, double lat);

} // namespace vantrel::pocsim
