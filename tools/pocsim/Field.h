// Field mode settings: what real networks and servers do to a console's traffic
// (voice datagrams delayed with jitter, lost, doubled and reordered; signalling
// writes cut at odd places and delayed; a burst's voice ahead of its floor
// notice; events packed behind the login reply; replies that never come; a
// server that goes silent), for every console or for one user id. Read from
// the control channel and the scenario's "field" key; FieldNetwork carries
// the network part out.
#pragma once

#include <QDeadlineTimer>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace vantrel::pocsim {

inline constexpr int kMaxFieldDelayMs = 10000;
inline constexpr int kMaxTcpPieces = 64;
inline constexpr int kMaxTcpGapMs = 1000;
inline constexpr int kMaxMuteSeconds = 3600;
inline constexpr int kMaxDropCount = 1000000;
// A reordered datagram is held back this much longer than its delay: more than
// the 200 ms between the packets of a burst, so the next one passes it.
inline constexpr int kReorderHoldMs = 250;

struct UdpImpairment {
    double delayMs = 0;  // mean one-way delay
    double jitterMs = 0; // standard deviation of the delay, clipped at 0
    // Normal around the mean, or a Pareto tail (shape 3): most packets a
    // little early, a few very late, as on a congested radio link.
    bool pareto = false;
    double loss = 0; // probabilities, 0 to 1
    double duplicate = 0;
    double reorder = 0;
    bool outbound = true; // voice to the console
    bool inbound = false; // voice from the console
    bool active() const {
        return delayMs > 0 || jitterMs > 0 || loss > 0 || duplicate > 0 || reorder > 0;
    }
};

struct TcpImpairment {
    int pieces = 1;  // every write cut into this many pieces at random offsets
    int delayMs = 0; // every write waits this long
    int gapMs = 0;   // between the pieces of one write
    bool active() const { return pieces > 1 || delayMs > 0; }
};

enum class LoginExtra { Sos, ManDown, Floor, TempCall };

struct LoginExtras {
    std::vector<LoginExtra> events; // in this order, behind the login reply
    uint32_t from = 0;              // the terminal they name; 0: the first online one the user sees
};

// One console's settings, or everyone's; an unset part falls back to everyone's.
struct FieldProfile {
    std::optional<UdpImpairment> udp;
    std::optional<int> overtakeMs;
    std::optional<TcpImpairment> tcp;
    std::optional<LoginExtras> loginExtras;
};

// Replies to a request that are swallowed: the request is handled, its reply not sent.
struct DropRule {
    uint32_t user = 0;   // 0: every console
    uint8_t request = 0; // the request's command code
    int track = -1;      // location queries: -1 either, 0 current positions, 1 tracks
    int remaining = 1;
};

class FieldSettings {
public:
    // The realistic, harmless profile of --field mild and the demo.
    static FieldProfile mild();

    UdpImpairment udpFor(uint32_t user) const;
    int overtakeFor(uint32_t user) const;
    TcpImpairment tcpFor(uint32_t user) const;
    LoginExtras loginExtrasFor(uint32_t user) const;

    // Whether the reply to this request (from this user) is to be swallowed;
    // counts the rule down.
    bool takeDrop(uint32_t user, uint8_t request, bool track);
    // 0: muted for everyone; a user id: for that console. Muted at 0 also
    // mutes every user.
    bool isMuted(uint32_t user) const;

    // A control command (field, mute, drop-reply, login-extras): empty when
    // done, else why not. *answer gets a description for "field" alone.
    QString command(const QStringList& words, QString* answer = nullptr);
    // The scenario's "field" value; path names the offending value in error.
    bool applyJson(const QJsonValue& field, QString& error);

    FieldProfile& profile(uint32_t user) { return profiles_[user]; }
    void setMuted(uint32_t user, std::optional<int> seconds); // nullopt: until unmuted
    void unmute(uint32_t user);
    QString describe() const;

private:
    const FieldProfile* find(uint32_t user) const;

    std::map<uint32_t, FieldProfile> profiles_; // 0: every console
    std::vector<DropRule> drops_;
    std::map<uint32_t, QDeadlineTimer> muted_; // 0: every console
};

// The "field" key of a scenario file applied on top of base; no key leaves base.
std::optional<FieldSettings> loadFieldSettings(const QString& path, QString& error,
                                               FieldSettings base = {});

} // namespace vantrel::pocsim
