// Value types that cross the engine's boundary: the configuration the caller
// fills, timings, the messages the caller shows, and copies of the records the
// engine receives. Everything here is passed by value between threads.
#pragma once

#include "engine/BroadcastType.h"
#include "engine/ConfigLimits.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <chrono>

namespace vantrel {

// Filled by the caller (console/app reads the INI file; the CLI its options).
struct EngineConfig {
    QString serverAddress;                                    // IPaddr: dotted IPv4
    QString account;                                          // at most 19 bytes of UTF-8
    QString password;                                         // at most 49 bytes of UTF-8
    int loginTimeOut_s = limits::LoginTimeOut_s.fallback;     // LoginTimeOut
    int loginInterval_ms = limits::LoginInterval_ms.fallback; // LoginInterval
    bool writeLog = false; // WriteLog: gates every log line of the engine
    int refreshGroupInterval_s = limits::RefreshGroupInterval_s.fallback; // 0 disables the refresh
    int languageType = 1; // LanguageType: the caller picks message texts by it
    quint16 signallingPort = 2074;
    quint16 voicePort = 2075;

    // The same values with out-of-range numbers replaced by their defaults.
    EngineConfig sanitized() const {
        EngineConfig c = *this;
        c.loginTimeOut_s = limits::LoginTimeOut_s.held(c.loginTimeOut_s);
        c.loginInterval_ms = limits::LoginInterval_ms.held(c.loginInterval_ms);
        if (c.refreshGroupInterval_s < 0) {
            c.refreshGroupInterval_s = 0;
        }
        return c;
    }
};

// Fixed delays of the connection logic; tests shorten them.
struct EngineTimings {
    std::chrono::milliseconds keepalive{980};
    std::chrono::milliseconds loginResendDelay{300};
    std::chrono::milliseconds reloginDelay{100};
    std::chrono::milliseconds reconnectPause{1000};
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds firstGroupRefresh{1000};
    // 0: each login step gets LoginTimeOut seconds.
    std::chrono::milliseconds loginStepTimeout{0};
    // Online, no frame from the server for this long: ask for the group list,
    // which every server answers, to learn whether it is still there.
    std::chrono::milliseconds silenceProbe{20000};
    // A group query or login left without any frame in return for this long:
    // the server is taken as lost, as if the socket had dropped.
    std::chrono::milliseconds answerDeadline{10000};
};

// Messages the engine asks its caller to show; the caller owns the texts in the
// configured language. Zero means none.
enum class UserMessage {
    None = 0,
    IpAddressEmpty,           // "IP address is empty, please set IP!"
    AccountOrPasswordInvalid, // "Please input the correct account and password!"
    ServerUnreachable,        // "Please check the server work properly and make sure the network
                              // connected!"
    AccountOrPasswordWrong,   // "Account or password is wrong!"
    GroupInfoUnavailable,     // "Unable to get group information,please try later or ..."
    CannotEnterGroup,         // "Unable to enter in group,please try later or ..."
    ReloginFailed,            // "Account or password is wrong,fail to login!"
    NetworkDisconnected,      // "Network disconnection, please wait !"
    MicrophoneMissing,        // "Microphone missing !"
    CallingFailed,            // "Calling failed!"
    IpAddressInvalid,         // "The server IP address is invalid, please set IP!"
};

// Steps of the login exchange.
enum class LoginStep {
    Idle = 0,
    Connecting = 1,
    LoggingIn = 2,
    FetchingGroups = 3,
    EnteringGroup = 4,
    Done = 5,
};

// How a playout stop is meant: end of live speech, or a replay cut short.
enum class PlayoutStop { Live = 0, Replay = 1 };

// The last SOS alarm.
struct AlarmInfo {
    double latitude = 0;
    double longitude = 0;
    QString name;
};

// A broadcast, received or to send.
struct BroadcastInfo {
    quint32 type = 0; // as on the wire: a BroadcastType or any other value
    QString name;
    QString message;
    double longitude = 0;
    double latitude = 0;
};

struct GroupEntry {
    qint32 groupId = 0;
    qint32 groupValue = 0;
    QString name;
};

struct MemberEntry {
    qint32 userId = 0;
    qint32 attri = 0;
    bool present = false;
    quint8 status = 0;
    QString name;
};

struct LocationEntry {
    qint32 userId = 0;
    QString coordText1;
    QString coordText2;
    QString timeText;
};

// A copy of the session records, taken under the engine's guard.
struct SessionSnapshot {
    qint32 userId = 0;
    QString userName;
    qint32 defaultGroupId = 0;
    qint32 locationInterval = 0;
    quint32 attri = 0;
    quint32 currentGroupId = 0;
    QString talkerName;
    AlarmInfo lastAlarm;
    BroadcastInfo lastBroadcast;
};

// Counters for diagnostics.
struct LinkStats {
    quint64 connectAttempts = 0;
    quint64 framesReceived = 0;
    quint64 checksumFailures = 0;
    quint64 brokenStreams = 0;
    quint64 framesSent = 0;
    qint64 lastFrameAt_ms = 0; // since the epoch; 0: no frame yet
};

} // namespace vantrel
