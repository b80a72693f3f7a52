// Acts on every verified frame the server sends once the console is online:
// unpacks the body with Tesslar, updates the session records, plays the prompt
// sound, writes the log line, drives the voice path and reports the engine
// event, in that fixed order per command. One table maps command codes to
// handlers; codes it does not list are dropped. Runs on the engine thread.
// config is read at each frame (only WriteLog matters here).
#pragma once

#include "engine/EngineEvents.h"
#include "engine/Services.h"
#include "engine/Session.h"

#include <array>
#include <cstdint>

namespace vantrel {

class SignalDispatcher {
public:
    SignalDispatcher(Session& session, EngineEvents& events, PromptSounds& sounds, VoicePath& voice,
                     EventLog& log, const EngineConfig& config);

    // body: the frame without header and checksum.
    void dispatch(uint8_t command, const uint8_t* body, uint32_t size);
    // Whether the table has a handler for command.
    static bool handles(uint8_t command);

    // Sound files, as given to PromptSounds.
    static constexpr const char* kFloorGrantedSound = "sound/sound_media_me_on.wav";
    static constexpr const char* kFloorErrorSound = "sound/sound_media_error.wav";
    static constexpr const char* kCallIncomingSound = "sound/sound_call_dial_incoming.wav";
    static constexpr const char* kCallErrorSound = "sound/sound_callerror.wav";

private:
    using Handler = void (SignalDispatcher::*)(const uint8_t*, uint32_t);

    void onLoginAck(const uint8_t* body, uint32_t size);
    void onGroupQueryAck(const uint8_t* body, uint32_t size);
    void onMemberQueryAck(const uint8_t* body, uint32_t size);
    void onEnterGroupAck(const uint8_t* body, uint32_t size);
    void onRequestMicAck(const uint8_t* body, uint32_t size);
    void onReleaseMicAck(const uint8_t* body, uint32_t size);
    void onTempCallAck(const uint8_t* body, uint32_t size);
    void onLocationAck(const uint8_t* body, uint32_t size);
    void onLostMic(const uint8_t* body, uint32_t size);
    void onMemberGetMic(const uint8_t* body, uint32_t size);
    void onMemberLostMic(const uint8_t* body, uint32_t size);
    void onTempCallState(const uint8_t* body, uint32_t size);
    void onTempCallArrived(const uint8_t* body, uint32_t size);
    void onMemberReportAlarm(const uint8_t* body, uint32_t size);
    void onMemberStopAlarm(const uint8_t* body, uint32_t size);
    void onMemberBroadcast(const uint8_t* body, uint32_t size);

    bool logging() const;
    void log(const QString& text);
    void endMemberBurst(const QString& logLine);

    static const std::array<Handler, 256> kTable;

    Session& session_;
    EngineEvents& events_;
    PromptSounds& sounds_;
    VoicePath& voice_;
    EventLog& log_;
    const EngineConfig& config_;
    // A member holds the floor of the group entered: from its 0xC7 to its
    // 0xC8, or until the console enters another group, whose server sends no
    // end for a burst of the group left.
    bool memberTalking_ = false;
};

// Copies of Tesslar's current lists, taken right after a successful decode.
QList<GroupEntry> copyGroupList();
QList<MemberEntry> copyUserList();
QList<LocationEntry> copyLocationList();

} // namespace vantrel
