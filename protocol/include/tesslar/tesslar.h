/*
 * Tesslar: builds and parses the signalling frames exchanged with a PoC server.
 *
 * A frame is a 4-byte big-endian length (5 + body size), a 1-byte command code,
 * a protocol-buffers body and a 4-byte big-endian VRN_CRC over length and body.
 * Builders write one whole frame into the caller's buffer and return its size
 * (0 when nothing could be encoded). Decoders take a frame's body (without the
 * 5-byte header and the checksum) and fill caller-owned records or rebuild one
 * of the three lists that the library keeps.
 *
 * Security model: every decoder treats its input as untrusted. It never reads
 * outside [body, body + size), never writes outside the record or text buffer it
 * is given, and bounds every text by the field's capacity; a malformed body makes
 * the call fail (or, where noted, report success with zeroed fields) and never
 * crashes. The exported builders cannot know the caller's buffer size: their
 * output is bounded by TESSLAR_MAX_FIXED_FRAME, except the two list builders,
 * which have sized variants (tesslar_make_*_sized) that never write past the
 * given capacity.
 *
 * Threads: builders and decoders may run on any one thread at a time. A list
 * obtained from proto_get_*_list stays valid until the next successful decode
 * of the same kind has been followed by a further call of that accessor (see
 * the list accessors below), so a reader on another thread can walk the list it
 * took while the next reply is being decoded.
 */
#ifndef TESSLAR_TESSLAR_H
#define TESSLAR_TESSLAR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TESSLAR_API __declspec(dllexport)
#else
#define TESSLAR_API __attribute__((visibility("default")))
#endif

/* Command codes. A reply carries its request's code with TESSLAR's ack bit set. */
#define PTT_PROTO_ACK_MASK 0x80u

#define PTT_PROTO_LOGIN 0x01u
#define PTT_PROTO_QUERY_GROUP 0x02u
#define PTT_PROTO_ENTER_GROUP 0x04u
#define PTT_PROTO_LEAVE_GROUP 0x05u
#define PTT_PROTO_REQ_MIC 0x06u
#define PTT_PROTO_RELEA_MIC 0x07u
#define PTT_PROTO_LOGOUT 0x08u
#define PTT_PROTO_TEMP_CALL 0x09u
#define PTT_PROTO_LOCAL_REPORT 0x0Au
#define PTT_PROTO_REPORT_ALM 0x22u
#define PTT_PROTO_STOP_ALM 0x23u
#define PTT_PROTO_SEND_BC 0x24u
#define PTT_PROTO_LOCAL_REQUEST 0x30u
#define PTT_PROTO_QUERY_MEMBER 0x31u
#define PTT_PROTO_GET_IP 0x40u
#define PTT_PROTO_PONG 0x41u

/* Replies (request code | PTT_PROTO_ACK_MASK; the member query's reply is 0x83). */
#define PTT_PROTO_LOGIN_ACK 0x81u
#define PTT_PROTO_QUERY_GROUP_ACK 0x82u
#define PTT_PROTO_QUERY_MEMBER_ACK 0x83u
#define PTT_PROTO_ENTER_GROUP_ACK 0x84u
#define PTT_PROTO_REQ_MIC_ACK 0x86u
#define PTT_PROTO_RELEA_MIC_ACK 0x87u
#define PTT_PROTO_TEMP_CALL_ACK 0x89u
#define PTT_PROTO_LOCAL_REPORT_ACK 0x8Au
#define PTT_PROTO_REPORT_ALM_ACK 0xA2u
#define PTT_PROTO_STOP_ALM_ACK 0xA3u
#define PTT_PROTO_LOCAL_REQUEST_ACK 0xB0u
#define PTT_PROTO_GET_IP_ACK 0xC0u

/* Notices the server sends unasked. */
#define PTT_PROTO_LOST_MIC 0xC2u
#define PTT_PROTO_MEM_GET_MIC 0xC7u
#define PTT_PROTO_MEM_LOST_MIC 0xC8u
#define PTT_PROTO_TEMP_CALL_STATE 0xCAu
#define PTT_PROTO_TEMP_CALL_ARRIVED 0xCCu
#define PTT_PROTO_MEM_REPORT_ALM 0xCDu
#define PTT_PROTO_MEM_STOP_ALM 0xCEu
#define PTT_PROTO_MEM_SEND_BC 0xCFu

/* Frame geometry. */
#define TESSLAR_HEADER_SIZE 5u
#define TESSLAR_CHECKSUM_SIZE 4u
#define TESSLAR_FRAME_OVERHEAD 9u
/* Largest body any builder encodes (the frame writer's output limit). */
#define TESSLAR_MAX_BODY 10240000u
/* Upper bound of the frame written by every builder other than the two list
 * builders (temp call, location request): the texts are cut at their limits,
 * on a UTF-8 character boundary. */
#define TESSLAR_MAX_FIXED_FRAME 256u
/* Size of the UDP keepalive written by proto_make_ping_packet. */
#define TESSLAR_PING_SIZE 23u

/* The process-wide login record: the console fills the request fields, the
 * login reply decoder fills the rest. */
typedef struct LoginRecord {
    int32_t userId;
    char serverAddress[16];
    char account[20];
    char password[50];
    uint32_t uiServerCfg;
    char userName[52];
    int32_t extInt3;
    char extText4[10];
    char extText5[10];
    char extText6[16];
    int32_t extInt7;
    int32_t defaultGroupId;
    int32_t locationInterval;
    uint8_t cfgOption3;
    int32_t cfgOption4;
    int32_t cfgOption5;
    uint32_t attri;
} LoginRecord;

/* A broadcast, sent or received. */
typedef struct BroadcastRecord {
    uint32_t uiBCType;
    char cName[40];
    char cMsg[84];
    double dLng;
    double dLat;
} BroadcastRecord;

/* A member got the floor (0xC7). Has-flags are 32-bit booleans. */
typedef struct MemberGetMicRecord {
    int32_t field1;
    int32_t field2;
    int32_t hasField3;
    int32_t field3;
    int32_t hasSpeakerName;
    char speakerName[50];
} MemberGetMicRecord;

/* A member lost the floor (0xC8). */
typedef struct MemberLostMicRecord {
    int32_t field1;
    int32_t field2;
} MemberLostMicRecord;

/* A temporary call arrived (0xCC). */
typedef struct TempCallArrivedRecord {
    char callerName[50];
} TempCallArrivedRecord;

/* Group list: one node per group of the last successful group query reply. */
typedef struct GroupNode {
    int32_t groupId;
    int32_t groupValue;
    char groupName[52];
    struct GroupNode* next;
    struct GroupNode* prev;
} GroupNode;

typedef struct GroupList {
    uint16_t count;
    GroupNode* cursor;
    GroupNode* head;
    GroupNode* tail;
} GroupList;

/* User list: one node per id of the last successful member query reply. */
typedef struct UserNode {
    int32_t userId;
    int32_t attri;
    uint8_t present;
    uint8_t status;
    char userName[50];
    struct UserNode* next;
    struct UserNode* prev;
} UserNode;

typedef struct UserList {
    uint16_t count;
    UserNode* head;
    UserNode* tail;
    UserNode* cursor;
} UserList;

/* Location list: one node per point of the last successful location reply. */
typedef struct LocalNode {
    int32_t userId;
    char coordText1[12];
    char coordText2[12];
    char timeText[20];
    struct LocalNode* next;
    struct LocalNode* prev;
} LocalNode;

typedef struct LocalList {
    int32_t count;
    LocalNode* cursor;
    LocalNode* head;
    LocalNode* tail;
} LocalList;

/* Checksum: s1 = 1, s2 = 0; per byte s1 = (s1 + b) ^ 0x7DE, s2 = (s2 + s1) ^ 0x7DE;
 * result (s2 << 16) | s1 with s1 unmasked. 0 for a null pointer. */
TESSLAR_API uint32_t VRN_CRC(const unsigned char* data, uint32_t size);

/* ---- Builders: write one frame into out, return its size or 0. ---- */
TESSLAR_API int32_t proto_make_login_packet(const LoginRecord* login, unsigned char* out);
TESSLAR_API int32_t proto_make_query_group_packet(unsigned char* out);
TESSLAR_API int32_t proto_make_query_member_packet(uint32_t groupId, unsigned char* out);
TESSLAR_API int32_t proto_make_enter_group_packet(int32_t groupId, unsigned char* out);
TESSLAR_API int32_t proto_make_leave_group_packet(int32_t groupId, unsigned char* out);
TESSLAR_API int32_t proto_make_request_mic_packet(int32_t groupId, unsigned char* out);
TESSLAR_API int32_t proto_make_release_mic_packet(int32_t groupId, unsigned char* out);
TESSLAR_API int32_t proto_make_logout_packet(unsigned char* out);
TESSLAR_API int32_t proto_make_temp_call_packet(const uint32_t* ids, uint32_t count,
                                                unsigned char* out);
TESSLAR_API int32_t proto_make_local_report_packet(int32_t kind, double a, double b,
                                                   unsigned char* out);
TESSLAR_API int32_t proto_make_report_alarm_packet(int32_t unused, double a, double b,
                                                   unsigned char* out);
TESSLAR_API int32_t proto_make_stop_alarm_packet(int32_t unused, unsigned char* out);
TESSLAR_API int32_t proto_make_broadcast_packet(uint32_t userId, const BroadcastRecord* bc,
                                                unsigned char* out);
/* ids end at the first 0 element; the times are sent only when withTimeRange is 1. */
TESSLAR_API int32_t proto_make_local_request_packet(const uint32_t* ids, uint8_t withTimeRange,
                                                    const char* startTime, const char* endTime,
                                                    unsigned char* out);
TESSLAR_API int32_t proto_make_get_ip_packet(const char* name1, const char* name2,
                                             unsigned char* out);
TESSLAR_API int32_t proto_make_pong_packet(unsigned char* out);
/* UDP keepalive: C0 58, six zero bytes, userId big-endian, then a pong frame (23 bytes). */
TESSLAR_API int32_t proto_make_ping_packet(uint32_t userId, unsigned char* out);

/* Sized variants of the list builders: write at most capacity bytes; return the
 * frame size, or 0 (nothing usable in out) when it does not fit or fails. */
TESSLAR_API int32_t tesslar_make_temp_call_packet_sized(const uint32_t* ids, uint32_t count,
                                                        unsigned char* out, uint32_t capacity);
TESSLAR_API int32_t tesslar_make_local_request_packet_sized(const uint32_t* ids,
                                                            uint8_t withTimeRange,
                                                            const char* startTime,
                                                            const char* endTime, unsigned char* out,
                                                            uint32_t capacity);

/* ---- Decoders: body = frame without header and checksum. ----
 * A reply counts as successful only when its whole body decodes (every
 * required field present) and its result is not negative; a failed reply
 * changes no record and no list. A text longer than its field does not fail
 * the body: it is cut to the field on a UTF-8 character boundary. The notices
 * (member get/lost mic, temp call arrived, member send broadcast) always return
 * 1 and fill their record only from a body that decodes completely. */
TESSLAR_API int32_t proto_unpack_login_ack(LoginRecord* login, const unsigned char* body,
                                           uint32_t size);
TESSLAR_API int32_t proto_unpack_query_group_ack(const unsigned char* body, uint32_t size);
TESSLAR_API int32_t proto_unpack_query_member_ack(const unsigned char* body, uint32_t size);
TESSLAR_API int32_t proto_unpack_local_request_ack(const unsigned char* body, uint32_t size);
TESSLAR_API int32_t proto_unpack_enter_group_ack(const unsigned char* body, uint32_t size);
TESSLAR_API int32_t proto_unpack_request_mic_ack(const unsigned char* body, uint32_t size);
TESSLAR_API int32_t proto_unpack_release_mic_ack(const unsigned char* body, uint32_t size);
TESSLAR_API int32_t proto_unpack_temp_call_ack(const unsigned char* body, uint32_t size);
TESSLAR_API int32_t proto_unpack_local_report_ack(const unsigned char* body, uint32_t size);
TESSLAR_API int32_t proto_unpack_report_alarm_ack(const unsigned char* body, uint32_t size);
TESSLAR_API int32_t proto_unpack_stop_alarm_ack(const unsigned char* body, uint32_t size);
/* address: 16 bytes, receives the reply's address text (empty when absent). */
TESSLAR_API int32_t proto_unpack_get_ip_ack(char* address, const unsigned char* body,
                                            uint32_t size);
TESSLAR_API int32_t proto_unpack_member_get_mic(MemberGetMicRecord* rec, const unsigned char* body,
                                                uint32_t size);
TESSLAR_API int32_t proto_unpack_member_lost_mic(MemberLostMicRecord* rec,
                                                 const unsigned char* body, uint32_t size);
TESSLAR_API int32_t proto_unpack_temp_call_arrived(TempCallArrivedRecord* rec,
                                                   const unsigned char* body, uint32_t size);
/* name: 40 bytes. lat = tag 5, lng = tag 4, name = tag 3. */
TESSLAR_API int32_t proto_unpack_member_report_alarm(const unsigned char* body, uint32_t size,
                                                     double* lat, double* lng, char* name);
TESSLAR_API int32_t proto_unpack_member_stop_alarm(const unsigned char* body, uint32_t size);
TESSLAR_API int32_t proto_unpack_member_send_broadcast(const unsigned char* body, uint32_t size,
                                                       BroadcastRecord* bc);

/* ---- List accessors: the current list, or null before the first success. ----
 * The group and user lists hold at most 65535 nodes (their count is 16 bits);
 * a reply with more is refused. A list returned here stays valid until this
 * accessor is called again after a later successful decode of the same kind:
 * the library keeps the list it last handed out alive while it builds and
 * publishes the next one. */
TESSLAR_API GroupList* proto_get_group_list(void);
TESSLAR_API UserList* proto_get_user_list(void);
TESSLAR_API LocalList* proto_get_local_list(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSLAR_TESSLAR_H */
