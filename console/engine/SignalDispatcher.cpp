/*
 * Turns each verified server frame into effects. dispatch looks the command code up in kTable, a
 * 256-entry array of member-function pointers built once from VANTREL_DISPATCH_TABLE, and calls
 * the handler. The handler unpacks the body, then updates the session records, prompt sounds, log,
 * voice path and engine events. Handlers share one piece of state, memberTalking_: a member taking
 * the floor sets it, and endMemberBurst or a new login clears it. The list acknowledgements copy
 * the decoder's current linked lists into QLists right after their decode succeeds. A log line is
 * written only while both the WriteLog setting and the log itself are on.
 */
#include "engine/SignalDispatcher.h"

#include "engine/BroadcastType.h"
#include "engine/TalkRules.h"

#include <cstring>

namespace vantrel {
namespace {

// The dispatch table: command code and handler.
#define VANTREL_DISPATCH_TABLE(X)                                                                  \
    X(PTT_PROTO_LOGIN_ACK, onLoginAck)                                                             \
    X(PTT_PROTO_QUERY_GROUP_ACK, onGroupQueryAck)                                                  \
    X(PTT_PROTO_QUERY_MEMBER_ACK, onMemberQueryAck)                                                \
    X(PTT_PROTO_ENTER_GROUP_ACK, onEnterGroupAck)                                                  \
    X(PTT_PROTO_REQ_MIC_ACK, onRequestMicAck)                                                      \
    X(PTT_PROTO_RELEA_MIC_ACK, onReleaseMicAck)                                                    \
    X(PTT_PROTO_TEMP_CALL_ACK, onTempCallAck)                                                      \
    X(PTT_PROTO_LOCAL_REQUEST_ACK, onLocationAck)                                                  \
    X(PTT_PROTO_LOST_MIC, onLostMic)                                                               \
    X(PTT_PROTO_MEM_GET_MIC, onMemberGetMic)                                                       \
    X(PTT_PROTO_MEM_LOST_MIC, onMemberLostMic)                                                     \
    X(PTT_PROTO_TEMP_CALL_STATE, onTempCallState)                                                  \
    X(PTT_PROTO_TEMP_CALL_ARRIVED, onTempCallArrived)                                              \
    X(PTT_PROTO_MEM_REPORT_ALM, onMemberReportAlarm)                                               \
    X(PTT_PROTO_MEM_STOP_ALM, onMemberStopAlarm)                                                   \
    X(PTT_PROTO_MEM_SEND_BC, onMemberBroadcast)

// Lists come from a peer: never walk more nodes than this, whatever the links say.
constexpr int kMaxListNodes = 1 << 20;
// The log's body dump is cut after this many bytes.
constexpr uint32_t kMaxDumpBytes = 512;

// Fixed notation with six decimals: 121.5 becomes "121.500000", the form the alarm and broadcast
// log lines use for coordinates.
QString fixed6(double v) {
    return QString::number(v, 'f', 6);
}

// Hex text of at most kMaxDumpBytes bytes. A 10-byte body gives 20 hex digits; a 600-byte body
// gives its first 512 bytes as 1024 digits followed by "...".
QString hexDump(const uint8_t* body, uint32_t size) {
    const uint32_t shown = size < kMaxDumpBytes ? size : kMaxDumpBytes;
    QString dump = QByteArray(reinterpret_cast<const char*>(body), shown).toHex();
    if (shown < size) {
        dump += QStringLiteral("...");
    }
    return dump;
}

} // namespace

// Built once at static initialisation. Every code not named in VANTREL_DISPATCH_TABLE stays a null
// pointer, which is how handles() and dispatch() recognise unknown commands.
const std::array<SignalDispatcher::Handler, 256> SignalDispatcher::kTable = [] {
    std::array<Handler, 256> table{};
#define VANTREL_DISPATCH_ENTRY(code, handler) table[code] = &SignalDispatcher::handler;
    VANTREL_DISPATCH_TABLE(VANTREL_DISPATCH_ENTRY)
#undef VANTREL_DISPATCH_ENTRY
    return table;
}();

SignalDispatcher::SignalDispatcher(Session& session, EngineEvents& events, PromptSounds& sounds,
                                   VoicePath& voice, EventLog& log, const EngineConfig& config)
    : session_(session), events_(events), sounds_(sounds), voice_(voice), log_(log),
      config_(config) {}

bool SignalDispatcher::handles(uint8_t command) {
    return kTable[command] != nullptr;
}

void SignalDispatcher::dispatch(uint8_t command, const uint8_t* body, uint32_t size) {
    // A code with a null entry is dropped without looking at its body.
    if (const Handler handler = kTable[command]) {
        (this->*handler)(body, size);
    }
}

// config_ is a reference, so a change to WriteLog takes effect at the next call.
bool SignalDispatcher::logging() const {
    return config_.writeLog && log_.enabled();
}

void SignalDispatcher::log(const QString& text) {
    if (logging()) {
        log_.write(text);
    }
}

void SignalDispatcher::onLoginAck(const uint8_t* body, uint32_t size) {
    // The unpack writes into a copy of the stored login record. The copy replaces the stored one
    // only when the login is accepted, so a refusal leaves the session as it was.
    LoginRecord record = session_.loginRecord();
    if (proto_unpack_login_ack(&record, body, size)) {
        session_.setLoginRecord(record);
        // A new session: a burst of the connection lost ended with it.
        memberTalking_ = false;
        events_.loginAccepted(textOf(record.userName));
    } else {
        events_.loginRefused();
    }
}

void SignalDispatcher::onGroupQueryAck(const uint8_t* body, uint32_t size) {
    if (proto_unpack_query_group_ack(body, size)) {
        events_.groupListReceived(copyGroupList());
    }
}

void SignalDispatcher::onMemberQueryAck(const uint8_t* body, uint32_t size) {
    if (proto_unpack_query_member_ack(body, size)) {
        events_.memberListReceived(copyUserList());
    }
}

void SignalDispatcher::onEnterGroupAck(const uint8_t* body, uint32_t size) {
    const int32_t groupId = proto_unpack_enter_group_ack(body, size);
    // A zero group id is taken as a failed entry and changes nothing.
    if (groupId != 0) {
        // Leaving a group in the middle of a member's burst ends that burst
        // here: no end of it will come, and its record would run on.
        if (memberTalking_ && quint32(groupId) != session_.currentGroupId()) {
            // The comparison must read the old current group, so it comes before
            // setCurrentGroupId. Re-entering the group that is already current keeps the burst
            // running.
            endMemberBurst(QStringLiteral(",Group left during a burst:") + session_.talkerName());
        }
        session_.setCurrentGroupId(quint32(groupId));
        events_.groupEntered(quint32(groupId));
    }
}

void SignalDispatcher::onRequestMicAck(const uint8_t* body, uint32_t size) {
    if (proto_unpack_request_mic_ack(body, size)) {
        // On a grant, the send batch is emptied before capture starts, so no encoded frames left
        // from an earlier batch go out with this one. On a refusal, capture is never started.
        sounds_.playOnce(QLatin1String(kFloorGrantedSound));
        events_.floorGranted();
        voice_.resetSendBatch();
        voice_.startCapture();
    } else {
        sounds_.playOnce(QLatin1String(kFloorErrorSound));
        events_.floorRefused();
    }
}

void SignalDispatcher::onReleaseMicAck(const uint8_t* body, uint32_t size) {
    if (proto_unpack_release_mic_ack(body, size)) {
        // The line names the last member talker stored in the session, not this console's own
        // user.
        log(QStringLiteral(",PTT_PROTO_RELEA_MIC|PTT_PROTO_ACK_MASK:") + session_.talkerName());
        voice_.stopCapture();
        events_.floorEnded();
    }
}

void SignalDispatcher::onTempCallAck(const uint8_t* body, uint32_t size) {
    if (proto_unpack_temp_call_ack(body, size)) {
        sounds_.playOnce(QLatin1String(kCallIncomingSound));
        events_.tempCallAccepted();
    } else {
        sounds_.playOnce(QLatin1String(kCallErrorSound));
        // A refused temporary call gets a user notice, not an event of its own.
        events_.notice(UserMessage::CallingFailed);
    }
}

void SignalDispatcher::onLocationAck(const uint8_t* body, uint32_t size) {
    if (proto_unpack_local_request_ack(body, size)) {
        events_.locationListReceived(copyLocationList());
    }
}

void SignalDispatcher::onLostMic(const uint8_t*, uint32_t) {
    // The body is ignored. The order of steps is: floorTakenAway is reported, the log line is
    // written, capture stops, and only then are floorEnded and floorLost reported.
    events_.floorTakenAway();
    log(QStringLiteral(",PTT_PROTO_LOST_MIC:") + session_.talkerName());
    voice_.stopCapture();
    events_.floorEnded();
    events_.floorLost();
}

void SignalDispatcher::onMemberGetMic(const uint8_t* body, uint32_t size) {
    MemberGetMicRecord record;
    // Zeroed first, so any field the unpack leaves unset reads as zero or empty.
    std::memset(&record, 0, sizeof record);
    if (!proto_unpack_member_get_mic(&record, body, size)) {
        return;
    }
    voice_.resetCodec();
    // A replay still running is stopped before live playout starts for the new talker. Both replay
    // flags are cleared even when no replay was running.
    if (voice_.replayInProgress()) {
        voice_.stopPlayout(PlayoutStop::Replay);
    }
    voice_.clearReplayFlags();
    // Without a speaker name, the talker is stored as an empty string, replacing the earlier name.
    const QString talker = record.hasSpeakerName ? textOf(record.speakerName) : QString();
    // Stored before memberGotFloor, so a session snapshot taken during that event already holds
    // the new name.
    session_.setTalkerName(talker);
    events_.memberGotFloor(talker);
    // Set before playout starts. onEnterGroupAck relies on it to know that a burst is open.
    memberTalking_ = true;
    voice_.startPlayout();
}

void SignalDispatcher::onMemberLostMic(const uint8_t* body, uint32_t size) {
    MemberLostMicRecord record;
    std::memset(&record, 0, sizeof record);
    if (!proto_unpack_member_lost_mic(&record, body, size)) {
        return;
    }
    // Nothing clears talkerName when a burst ends, so the log still names the member whose burst
    // this was.
    endMemberBurst(QStringLiteral(",PTT_PROTO_MEM_LOST_MIC:") + session_.talkerName());
}

// The shared end of a member's burst, used by the member-lost-mic frame and by a group change
// during a burst. onMemberLostMic calls it even when memberTalking_ is already false.
void SignalDispatcher::endMemberBurst(const QString& logLine) {
    memberTalking_ = false;
    voice_.stopPlayout(PlayoutStop::Live);
    log(logLine);
    events_.memberReleasedFloor();
}

void SignalDispatcher::onTempCallState(const uint8_t* body, uint32_t size) {
    // Reuses the temporary-call acknowledgement's unpack. Only a success is reported; a failure is
    // dropped with no sound or notice.
    if (proto_unpack_temp_call_ack(body, size)) {
        events_.tempCallAccepted();
    }
}

void SignalDispatcher::onTempCallArrived(const uint8_t* body, uint32_t size) {
    TempCallArrivedRecord record;
    std::memset(&record, 0, sizeof record);
    if (!proto_unpack_temp_call_arrived(&record, body, size)) {
        return;
    }
    // The sound and the codec reset happen for every arrival that decodes; only the event needs a
    // non-empty caller name.
    sounds_.playOnce(QLatin1String(kCallIncomingSound));
    voice_.resetCodec();
    const QString caller = textOf(record.callerName);
    if (!caller.isEmpty()) {
        events_.tempCallArrived(caller);
    }
}

void SignalDispatcher::onMemberReportAlarm(const uint8_t* body, uint32_t size) {
    // Cleared before decoding, so a frame that fails to unpack leaves an empty last alarm instead
    // of the previous one.
    session_.setLastAlarm(AlarmInfo{});
    double latitude = 0;
    double longitude = 0;
    // Zero-filled, so textOf stops at the unpack's terminator, or at 40 bytes when none was
    // written.
    char name[40] = {};
    if (!proto_unpack_member_report_alarm(body, size, &latitude, &longitude, name)) {
        return;
    }
    // The tone is the desk's: it follows every open alarm, not the last frame.
    const AlarmInfo alarm{latitude, longitude, textOf(name)};
    session_.setLastAlarm(alarm);
    events_.sosAlarm(alarm);
    if (logging()) {
        // Longitude is logged before latitude, each with six decimals.
        log_.write(QStringLiteral(",PTT_PROTO_MEM_REPORT_ALM:dLng:%1,dLat:%2,cName:%3")
                       .arg(fixed6(alarm.longitude), fixed6(alarm.latitude), alarm.name));
    }
}

void SignalDispatcher::onMemberStopAlarm(const uint8_t*, uint32_t) {
    log(QStringLiteral(",PTT_PROTO_MEM_STOP_ALM:"));
    events_.alarmStopped();
}

void SignalDispatcher::onMemberBroadcast(const uint8_t* body, uint32_t size) {
    BroadcastRecord record;
    std::memset(&record, 0, sizeof record);
    if (!proto_unpack_member_send_broadcast(body, size, &record)) {
        return;
    }
    // The dump is built from the raw body, and only when logging is on.
    const QString dump = logging() ? hexDump(body, size) : QString();
    BroadcastInfo info;
    info.type = record.uiBCType;
    info.latitude = record.dLat;
    info.longitude = record.dLng;
    info.name = textOf(record.cName);
    info.message = textOf(record.cMsg);
    // Every decoded broadcast becomes the last broadcast, whatever its type, including types that
    // raise no event.
    session_.setLastBroadcast(info);
    switch (static_cast<BroadcastType>(info.type)) {
    case BroadcastType::ManDown:
        events_.manDownAlarm(info);
        break;
    case BroadcastType::AlarmCleared:
        // The man-down is over. It may follow a 0xCE that could not be told
        // whose, or come alone: the desk takes it for a man-down's cancel.
        events_.broadcastReceived(info);
        break;
    case BroadcastType::RepeaterChannelReply:
    case BroadcastType::RepeaterSetChannelReply:
    case BroadcastType::RepeaterPowerOnReply:
    case BroadcastType::RepeaterPowerOffReply:
        // Repeater replies are reported only when broadcastAddressedTo finds this console's user
        // id in the message. Replies meant for other users are still stored and logged.
        if (broadcastAddressedTo(info.message, session_.userId())) {
            events_.broadcastReceived(info);
        }
        break;
    // Other types raise no event but are still stored and logged.
    default:
        break;
    }
    if (logging()) {
        // The type is printed as a signed number, after the hex dump.
        log_.write(
            QStringLiteral(",PTT_PROTO_MEM_SEND_BC:BCInfo:0x%1 "
                           "uiBCType:%2,dLng:%3,dLat:%4,cName:%5,cMsg:%6")
                .arg(dump)
                .arg(qint32(info.type))
                .arg(fixed6(info.longitude), fixed6(info.latitude), info.name, info.message));
    }
}

// Walks the decoder's linked list from its head, keeping the list order. A missing list gives an
// empty QList. The guard ends the walk after kMaxListNodes (1,048,576) nodes even if the links
// form a cycle.
QList<GroupEntry> copyGroupList() {
    QList<GroupEntry> out;
    const GroupList* list = proto_get_group_list();
    int guard = 0;
    for (const GroupNode* n = list ? list->head : nullptr; n && guard < kMaxListNodes;
         n = n->next, ++guard) {
        out.append(GroupEntry{n->groupId, n->groupValue, textOf(n->groupName)});
    }
    return out;
}

// The same walk as copyGroupList. Any non-zero present value counts as present.
QList<MemberEntry> copyUserList() {
    QList<MemberEntry> out;
    const UserList* list = proto_get_user_list();
    int guard = 0;
    for (const UserNode* n = list ? list->head : nullptr; n && guard < kMaxListNodes;
         n = n->next, ++guard) {
        out.append(
            MemberEntry{n->userId, n->attri, n->present != 0, n->status, textOf(n->userName)});
    }
    return out;
}

// The same walk. Each node's two coordinate texts and its time text are copied as they are,
// without parsing.
QList<LocationEntry> copyLocationList() {
    QList<LocationEntry> out;
    const LocalList* list = proto_get_local_list();
    int guard = 0;
    for (const LocalNode* n = list ? list->head : nullptr; n && guard < kMaxListNodes;
         n = n->next, ++guard) {
        out.append(LocationEntry{n->userId, textOf(n->coordText1), textOf(n->coordText2),
                                 textOf(n->timeText)});
    }
    return out;
}

} // namespace vantrel
