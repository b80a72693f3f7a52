// The world the simulator serves: dispatcher accounts, talk groups and the
// simulated terminals with their tracks, read from a JSON scenario file (format
// in README.md). Everything is checked on load; a bad file is refused whole,
// with the path of the offending value in the error.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::pocsim {

inline constexpr qint64 kMaxScenarioBytes = 4 * 1024 * 1024;
inline constexpr size_t kMaxAccounts = 1000;
inline constexpr size_t kMaxGroups = 1000;
inline constexpr size_t kMaxTerminals = 10000;
inline constexpr size_t kMaxTrackPoints = 1000;
// Credentials come back from the console in 50-byte fields (49 bytes of UTF-8).
inline constexpr size_t kMaxCredentialBytes = 49;
// Display names go out whole, however much longer than the console's fields
// (50 bytes, alarm names 40) they are: a real server does not cut them either.
inline constexpr size_t kMaxNameBytes = 1024;
inline constexpr double kMaxSpeedMps = 100.0;

struct GeoPoint {
    double lat = 0;
    double lng = 0;
};

// A closed loop through the points, travelled at a constant speed; one point
// (or speed 0) is a terminal that stays put.
struct Track {
    std::vector<GeoPoint> points;
    double speedMps = 0;
};

struct RepeaterState {
    int channel = 1;
    int channels = 16;
    bool powered = true;
};

// How a terminal meets a video call from a console.
enum class VideoAnswer { Accept, Refuse, Busy, NoAnswer };

struct Terminal {
    uint32_t id = 0;
    std::string name;
    bool online = true;
    int priority = 1;
    int32_t attri = 0;
    uint32_t group = 0; // the group it is in (its first group unless named)
    Track track;
    std::optional<RepeaterState> repeater;
    VideoAnswer video = VideoAnswer::Accept;
};

struct Group {
    uint32_t id = 0;
    std::string name;
    int32_t value = 0;
    std::vector<uint32_t> members; // account user ids and terminal ids
};

struct Account {
    std::string account;
    std::string password;
    uint32_t userId = 0;
    std::string name;
    uint32_t defaultGroup = 0;
    int priority = 1;
    int32_t attri = 0;
};

struct Scenario {
    int32_t locationInterval = 30;
    std::vector<Account> accounts;
    std::vector<Group> groups;
    std::vector<Terminal> terminals;

    const Account* findAccount(const std::string& account) const;
    const Account* findAccountById(uint32_t userId) const;
    const Group* findGroup(uint32_t id) const;
    Terminal* findTerminal(uint32_t id);
    const Terminal* findTerminal(uint32_t id) const;
    // Groups whose member list holds this user (account or terminal), in file order.
    std::vector<uint32_t> groupsOf(uint32_t userId) const;
    std::string nameOf(uint32_t userId) const;
};

std::optional<Scenario> parseScenario(const QByteArray& json, QString& error);
std::optional<Scenario> loadScenario(const QString& path, QString& error);

// Where a track puts its terminal at a given time (seconds since the epoch).
GeoPoint positionAt(const Track& track, double epochSeconds);
double distanceMetres(GeoPoint a, GeoPoint b);

} // namespace vantrel::pocsim
