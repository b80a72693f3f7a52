/*
 * Reads a JSON scenario into accounts, terminals and groups, refusing the whole file at the first
 * bad value, and then answers lookups over the result and places terminals along their tracks.
 * parseScenario reads the lists in a fixed order: accounts, then terminals, then groups. That
 * order lets group member ids be checked against the user ids already collected. A final pass then
 * resolves each account's default group and each terminal's group from group membership. A single
 * Reader carries the first error with its JSON path, and every loop stops once it has failed.
 * positionAt moves a terminal around a closed loop of points at constant speed, using great-circle
 * distance.
 */
#include "Scenario.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

namespace vantrel::pocsim {

namespace {

// With the lower bound of 1 in id(), this keeps 0 out of every valid id, so 0 can mean "not given"
// for defaultGroup and group.
constexpr double kMaxId = 2147483647.0; // ids travel as int32 in some messages

// Reads typed values out of JSON objects, keeping the first error and where it was.
class Reader {
public:
    // Stays empty while every read passes. After a failure it holds "path: message" for the first
    // failure only.
    QString error;

    bool ok() const { return error.isEmpty(); }
    // Readers keep being called after a failure, but later failures cannot replace the message, so
    // the reported path is where parsing first went wrong.
    void fail(const QString& where, const QString& what) {
        if (error.isEmpty()) {
            error = where + QStringLiteral(": ") + what;
        }
    }

    // Accepts only a JSON number with no fraction from 1 to kMaxId. For example 0, 3.5, the string
    // "7" and 2147483648 all fail. On failure it returns 0, which callers may store, but the
    // scenario is then discarded because error is set.
    uint32_t id(const QJsonValue& v, const QString& where) {
        if (!v.isDouble() || v.toDouble() != std::floor(v.toDouble()) || v.toDouble() < 1 ||
            v.toDouble() > kMaxId) {
            fail(where, QStringLiteral("needs a whole number from 1 to 2147483647"));
            return 0;
        }
        return static_cast<uint32_t>(v.toDouble());
    }

    // A missing key yields def without any error. A present key must be a whole number in [lo,
    // hi], both ends included. On failure def is returned, so the caller's struct is still filled
    // while the error names the key's path.
    int integer(const QJsonObject& o, const char* key, const QString& where, int def, int lo,
                int hi) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined()) {
            return def;
        }
        if (!v.isDouble() || v.toDouble() != std::floor(v.toDouble()) || v.toDouble() < lo ||
            v.toDouble() > hi) {
            fail(where + QLatin1Char('.') + QLatin1String(key),
                 QStringLiteral("needs a whole number from %1 to %2").arg(lo).arg(hi));
            return def;
        }
        return static_cast<int>(v.toDouble());
    }

    // Optional keys may be absent, but a present key must be a non-empty string whether required
    // or not. Length is counted in UTF-8 bytes, not characters. With maxBytes 49, a text of 25
    // two-byte characters (50 bytes) fails.
    std::string text(const QJsonObject& o, const char* key, const QString& where, bool required,
                     size_t maxBytes) {
        const QJsonValue v = o.value(QLatin1String(key));
        const QString path = where + QLatin1Char('.') + QLatin1String(key);
        if (v.isUndefined() && !required) {
            return {};
        }
        if (!v.isString() || v.toString().isEmpty()) {
            fail(path, QStringLiteral("needs a non-empty text"));
            return {};
        }
        const QByteArray utf8 = v.toString().toUtf8();
        if (static_cast<size_t>(utf8.size()) > maxBytes) {
            fail(path, QStringLiteral("is longer than %1 bytes of UTF-8").arg(maxBytes));
            return {};
        }
        return utf8.toStdString();
    }

    // The order is latitude then longitude, with |lat| <= 90 and |lng| <= 180, both ends included.
    // Failure yields a default point at (0, 0).
    GeoPoint point(const QJsonValue& v, const QString& where) {
        // toArray on a value that is not an array returns an empty array, so this can run before
        // the isArray check below.
        const QJsonArray a = v.toArray();
        if (!v.isArray() || a.size() != 2 || !a[0].isDouble() || !a[1].isDouble() ||
            std::abs(a[0].toDouble()) > 90.0 || std::abs(a[1].toDouble()) > 180.0) {
            fail(where, QStringLiteral("needs [latitude, longitude] in degrees"));
            return {};
        }
        return GeoPoint{a[0].toDouble(), a[1].toDouble()};
    }

    // An empty where marks the top level, so the path is just the key, for example "accounts"
    // rather than ".accounts". A missing optional key gives an empty array, which the caller's
    // loop then skips.
    QJsonArray array(const QJsonObject& o, const char* key, const QString& where, size_t max,
                     bool required) {
        const QJsonValue v = o.value(QLatin1String(key));
        const QString path =
            where.isEmpty() ? QLatin1String(key) : where + QLatin1Char('.') + QLatin1String(key);
        if (v.isUndefined() && !required) {
            return {};
        }
        if (!v.isArray()) {
            fail(path, QStringLiteral("needs an array"));
            return {};
        }
        if (static_cast<size_t>(v.toArray().size()) > max) {
            fail(path, QStringLiteral("has more than %1 entries").arg(max));
            return {};
        }
        return v.toArray();
    }
};

// Builds prefixes such as "accounts[2]", which begin every error path for that entry.
QString at(const char* list, qsizetype i) {
    return QStringLiteral("%1[%2]").arg(QLatin1String(list)).arg(i);
}

// A terminal gives either position, a single fixed point, or track, which holds points and an
// optional speed. When track is present, position is ignored. An absent speed stays 0, which
// positionAt treats as standing still at the first point.
void readTrack(Reader& r, const QJsonObject& o, const QString& where, Terminal& t) {
    const QJsonValue position = o.value(QLatin1String("position"));
    const QJsonValue track = o.value(QLatin1String("track"));
    if (track.isUndefined()) {
        t.track.points.push_back(r.point(position, where + QStringLiteral(".position")));
        return;
    }
    const QString path = where + QStringLiteral(".track");
    if (!track.isObject()) {
        r.fail(path, QStringLiteral("needs an object"));
        return;
    }
    const QJsonObject to = track.toObject();
    // Required, so a track object without a points array fails here.
    const QJsonArray points = r.array(to, "points", path, kMaxTrackPoints, true);
    for (qsizetype i = 0; i < points.size(); ++i) {
        t.track.points.push_back(r.point(points[i], path + QStringLiteral(".points[%1]").arg(i)));
    }
    // An empty points array passes array() but leaves the terminal with no position, so it is
    // refused here.
    if (r.ok() && t.track.points.empty()) {
        r.fail(path + QStringLiteral(".points"), QStringLiteral("needs at least one point"));
    }
    const QJsonValue speed = to.value(QLatin1String("speed"));
    if (!speed.isUndefined()) {
        // Speed is in metres per second, from 0 to kMaxSpeedMps with both ends included. Only a
        // valid value is stored.
        if (!speed.isDouble() || speed.toDouble() < 0 || speed.toDouble() > kMaxSpeedMps) {
            r.fail(path + QStringLiteral(".speed"),
                   QStringLiteral("needs metres per second from 0 to %1").arg(kMaxSpeedMps));
        } else {
            t.track.speedMps = speed.toDouble();
        }
    }
}

} // namespace

// Returns the first match or nullptr. The pointer refers into accounts, so it stays valid only
// while that vector is not resized.
const Account* Scenario::findAccount(const std::string& account) const {
    const auto it = std::find_if(accounts.begin(), accounts.end(),
                                 [&](const Account& a) { return a.account == account; });
    return it == accounts.end() ? nullptr : &*it;
}

const Account* Scenario::findAccountById(uint32_t userId) const {
    const auto it = std::find_if(accounts.begin(), accounts.end(),
                                 [&](const Account& a) { return a.userId == userId; });
    return it == accounts.end() ? nullptr : &*it;
}

const Group* Scenario::findGroup(uint32_t id) const {
    const auto it =
        std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.id == id; });
    return it == groups.end() ? nullptr : &*it;
}

// Returns a mutable pointer, so callers can change a terminal's live fields such as online or
// repeater.
Terminal* Scenario::findTerminal(uint32_t id) {
    const auto it = std::find_if(terminals.begin(), terminals.end(),
                                 [&](const Terminal& t) { return t.id == id; });
    return it == terminals.end() ? nullptr : &*it;
}

const Terminal* Scenario::findTerminal(uint32_t id) const {
    return const_cast<Scenario*>(this)->findTerminal(id);
}

// A user listed in no group gets an empty vector. parseScenario refuses a scenario where that
// happens.
std::vector<uint32_t> Scenario::groupsOf(uint32_t userId) const {
    std::vector<uint32_t> out;
    for (const Group& g : groups) {
        if (std::find(g.members.begin(), g.members.end(), userId) != g.members.end()) {
            out.push_back(g.id);
        }
    }
    return out;
}

// Terminals are searched before accounts. parseScenario refuses an id used by both, so the order
// only matters for scenarios built elsewhere. An unknown id gives an empty name.
std::string Scenario::nameOf(uint32_t userId) const {
    if (const Terminal* t = findTerminal(userId)) {
        return t->name;
    }
    if (const Account* a = findAccountById(userId)) {
        return a->name;
    }
    return {};
}

// The size check comes before JSON parsing, so oversized input is refused without building a
// document. All lists share one Reader. After a failure, the partly read entry is still pushed,
// but the returned value is empty whenever r has failed.
std::optional<Scenario> parseScenario(const QByteArray& json, QString& error) {
    if (json.size() > kMaxScenarioBytes) {
        error = QStringLiteral("scenario is larger than %1 bytes").arg(kMaxScenarioBytes);
        return std::nullopt;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    // A top-level array or scalar parses with NoError, which is why there is a second message for
    // a document that is not an object.
    if (doc.isNull() || !doc.isObject()) {
        error = parseError.error != QJsonParseError::NoError
                    ? QStringLiteral("JSON error at offset %1: %2")
                          .arg(parseError.offset)
                          .arg(parseError.errorString())
                    : QStringLiteral("the scenario must be a JSON object");
        return std::nullopt;
    }
    const QJsonObject root = doc.object();
    Reader r;
    Scenario s;
    // Defaults to 30 and must be between 1 and 86400 when given.
    s.locationInterval =
        r.integer(root, "locationInterval", QStringLiteral("scenario"), 30, 1, 86400);
    // Account user ids and terminal ids go into this one set, so an account and a terminal may not
    // share an id. Group members are later checked against it.
    std::set<uint32_t> userIds;

    // Required. More than kMaxAccounts entries fails before any entry is read.
    const QJsonArray accounts = r.array(root, "accounts", {}, kMaxAccounts, true);
    for (qsizetype i = 0; i < accounts.size() && r.ok(); ++i) {
        const QString where = at("accounts", i);
        // toObject of a non-object yields an empty object, so the first required key then fails
        // with this entry's path.
        const QJsonObject o = accounts[i].toObject();
        Account a;
        a.account = r.text(o, "account", where, true, kMaxCredentialBytes);
        a.password = r.text(o, "password", where, true, kMaxCredentialBytes);
        a.userId = r.id(o.value(QLatin1String("userId")), where + QStringLiteral(".userId"));
        a.name = r.text(o, "name", where, true, kMaxNameBytes);
        a.priority = r.integer(o, "priority", where, 1, 0, 15);
        // attri accepts the full int32 range, so only its type and wholeness are checked.
        a.attri = r.integer(o, "attri", where, 0, INT32_MIN, INT32_MAX);
        const QJsonValue def = o.value(QLatin1String("defaultGroup"));
        // Absent means 0, which is filled in once groups are known. A present value must pass
        // id().
        a.defaultGroup = def.isUndefined() ? 0 : r.id(def, where + QStringLiteral(".defaultGroup"));
        // Skipped after an earlier failure, so the set only ever holds ids that passed.
        if (r.ok() && !userIds.insert(a.userId).second) {
            r.fail(where + QStringLiteral(".userId"), QStringLiteral("is used twice"));
        }
        // Searches only the accounts pushed in earlier iterations, so a duplicate is caught at its
        // second occurrence.
        if (r.ok() && s.findAccount(a.account) != nullptr) {
            r.fail(where + QStringLiteral(".account"), QStringLiteral("is used twice"));
        }
        s.accounts.push_back(std::move(a));
    }

    // Optional: a scenario may have accounts and groups only.
    const QJsonArray terminals = r.array(root, "terminals", {}, kMaxTerminals, false);
    for (qsizetype i = 0; i < terminals.size() && r.ok(); ++i) {
        const QString where = at("terminals", i);
        const QJsonObject o = terminals[i].toObject();
        Terminal t;
        t.id = r.id(o.value(QLatin1String("id")), where + QStringLiteral(".id"));
        t.name = r.text(o, "name", where, true, kMaxNameBytes);
        // toBool(true) makes a missing or non-boolean online value count as online.
        t.online = o.value(QLatin1String("online")).toBool(true);
        t.priority = r.integer(o, "priority", where, 1, 0, 15);
        t.attri = r.integer(o, "attri", where, 0, INT32_MIN, INT32_MAX);
        const QJsonValue group = o.value(QLatin1String("group"));
        t.group = group.isUndefined() ? 0 : r.id(group, where + QStringLiteral(".group"));
        readTrack(r, o, where, t);
        const QJsonValue rep = o.value(QLatin1String("repeater"));
        if (!rep.isUndefined()) {
            // A repeater value that is not an object gives an empty object, so every setting takes
            // its default: 16 channels, on channel 1, powered.
            const QJsonObject ro = rep.toObject();
            const QString rw = where + QStringLiteral(".repeater");
            RepeaterState state;
            state.channels = r.integer(ro, "channels", rw, 16, 1, 999);
            // The upper bound is the channel count just read. For example, channels 8 makes
            // channel 9 fail.
            state.channel = r.integer(ro, "channel", rw, 1, 1, state.channels);
            state.powered = ro.value(QLatin1String("powered")).toBool(true);
            t.repeater = state;
        }
        const QJsonValue video = o.value(QLatin1String("video"));
        if (!video.isUndefined()) {
            // toString of a non-string gives an empty text, which falls through to the error
            // branch.
            const QString answer = video.toString();
            if (answer == QLatin1String("accept")) {
                t.video = VideoAnswer::Accept;
            } else if (answer == QLatin1String("refuse")) {
                t.video = VideoAnswer::Refuse;
            } else if (answer == QLatin1String("busy")) {
                t.video = VideoAnswer::Busy;
            } else if (answer == QLatin1String("noanswer")) {
                t.video = VideoAnswer::NoAnswer;
            } else {
                r.fail(where + QStringLiteral(".video"),
                       QStringLiteral("must be accept, refuse, busy or noanswer"));
            }
        }
        // Shares the set with accounts, so a terminal id matching any account user id is refused
        // too.
        if (r.ok() && !userIds.insert(t.id).second) {
            r.fail(where + QStringLiteral(".id"), QStringLiteral("is used twice"));
        }
        s.terminals.push_back(std::move(t));
    }

    // Required, and at least one group must result (checked below).
    const QJsonArray groups = r.array(root, "groups", {}, kMaxGroups, true);
    std::set<uint32_t> groupIds;
    for (qsizetype i = 0; i < groups.size() && r.ok(); ++i) {
        const QString where = at("groups", i);
        const QJsonObject o = groups[i].toObject();
        Group g;
        g.id = r.id(o.value(QLatin1String("id")), where + QStringLiteral(".id"));
        g.name = r.text(o, "name", where, true, kMaxNameBytes);
        g.value = r.integer(o, "value", where, 0, INT32_MIN, INT32_MAX);
        // The member limit is the largest number of distinct ids the scenario can hold.
        const QJsonArray members = r.array(o, "members", where, kMaxAccounts + kMaxTerminals, true);
        std::set<uint32_t> seen;
        for (qsizetype m = 0; m < members.size() && r.ok(); ++m) {
            const QString mw = where + QStringLiteral(".members[%1]").arg(m);
            const uint32_t id = r.id(members[m], mw);
            // Members must be ids already read from accounts or terminals, which is why groups are
            // read last.
            if (r.ok() && userIds.count(id) == 0) {
                r.fail(mw, QStringLiteral("%1 is neither an account nor a terminal").arg(id));
            } else if (r.ok() && !seen.insert(id).second) {
                r.fail(mw, QStringLiteral("%1 is listed twice").arg(id));
            }
            // Pushed even after a failure. The scenario is discarded in that case.
            g.members.push_back(id);
        }
        if (r.ok() && !groupIds.insert(g.id).second) {
            r.fail(where + QStringLiteral(".id"), QStringLiteral("is used twice"));
        }
        s.groups.push_back(std::move(g));
    }
    // An empty groups array passes array() but is refused here.
    if (r.ok() && s.groups.empty()) {
        r.fail(QStringLiteral("groups"), QStringLiteral("needs at least one group"));
    }

    // Cross references, once every list is known.
    for (size_t i = 0; i < s.accounts.size() && r.ok(); ++i) {
        Account& a = s.accounts[i];
        // A defaultGroup of 0 becomes the first group in file order that lists the user. For
        // example, a user in groups 5 then 2 gets 5. A named default must be one of the user's
        // groups.
        const std::vector<uint32_t> mine = s.groupsOf(a.userId);
        const QString where = at("accounts", static_cast<qsizetype>(i));
        if (mine.empty()) {
            r.fail(where, QStringLiteral("user %1 is in no group").arg(a.userId));
        } else if (a.defaultGroup == 0) {
            a.defaultGroup = mine.front();
        } else if (std::find(mine.begin(), mine.end(), a.defaultGroup) == mine.end()) {
            r.fail(where + QStringLiteral(".defaultGroup"),
                   QStringLiteral("user %1 is not a member of group %2")
                       .arg(a.userId)
                       .arg(a.defaultGroup));
        }
    }
    for (size_t i = 0; i < s.terminals.size() && r.ok(); ++i) {
        Terminal& t = s.terminals[i];
        // The same resolution applies to terminals: group 0 becomes the terminal's first group,
        // and a named group must list the terminal.
        const std::vector<uint32_t> mine = s.groupsOf(t.id);
        const QString where = at("terminals", static_cast<qsizetype>(i));
        if (mine.empty()) {
            r.fail(where, QStringLiteral("terminal %1 is in no group").arg(t.id));
        } else if (t.group == 0) {
            t.group = mine.front();
        } else if (std::find(mine.begin(), mine.end(), t.group) == mine.end()) {
            r.fail(
                where + QStringLiteral(".group"),
                QStringLiteral("terminal %1 is not a member of group %2").arg(t.id).arg(t.group));
        }
    }
    // Only reached with an error after every pass has stopped. No partly filled scenario is
    // returned.
    if (!r.ok()) {
        error = r.error;
        return std::nullopt;
    }
    return s;
}

// Reads at most one byte more than the limit. That is enough for parseScenario to see an oversized
// file as too large without reading all of it. Errors from parsing get the path as a prefix.
std::optional<Scenario> loadScenario(const QString& path, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray data = file.read(kMaxScenarioBytes + 1);
    std::optional<Scenario> s = parseScenario(data, error);
    if (!s) {
        error = path + QStringLiteral(": ") + error;
    }
    return s;
}

// Haversine distance on a sphere with a mean radius of 6371 km. One degree of latitude gives about
// 111195 m. min(1, h) keeps asin in its domain when rounding pushes h just above 1 for nearly
// opposite points.
double distanceMetres(GeoPoint a, GeoPoint b) {
    constexpr double kEarthRadius = 6371000.0;
    constexpr double kRad = std::numbers::pi / 180.0;
    const double dLat = (b.lat - a.lat) * kRad;
    const double dLng = (b.lng - a.lng) * kRad;
    const double h =
        std::sin(dLat / 2) * std::sin(dLat / 2) +
        std::cos(a.lat * kRad) * std::cos(b.lat * kRad) * std::sin(dLng / 2) * std::sin(dLng / 2);
    return 2 * kEarthRadius * std::asin(std::sqrt(std::min(1.0, h)));
}

// The loop length includes the leg from the last point back to the first. Distance travelled is
// speed times time, with negative times counted as 0, wrapped into one loop by fmod. The leg
// holding that distance is then interpolated linearly in degrees. Example: two points 1000 m apart
// at speed 10 and time 150 s give loop 2000 and along 1500. After the first leg along is 500 on
// the return leg, so f is 0.5, the midpoint.
GeoPoint positionAt(const Track& track, double epochSeconds) {
    if (track.points.empty()) {
        return {};
    }
    const size_t n = track.points.size();
    if (n == 1 || track.speedMps <= 0) {
        return track.points.front();
    }
    double loop = 0;
    for (size_t i = 0; i < n; ++i) {
        loop += distanceMetres(track.points[i], track.points[(i + 1) % n]);
    }
    // All points identical gives a loop of 0, so the terminal stays at the first point.
    if (loop <= 0) {
        return track.points.front();
    }
    double along = std::fmod(track.speedMps * std::max(0.0, epochSeconds), loop);
    for (size_t i = 0; i < n; ++i) {
        const GeoPoint a = track.points[i];
        const GeoPoint b = track.points[(i + 1) % n];
        const double leg = distanceMetres(a, b);
        // Zero-length legs are passed over, so f never divides by zero.
        if (along <= leg && leg > 0) {
            const double f = along / leg;
            return GeoPoint{a.lat + (b.lat - a.lat) * f, a.lng + (b.lng - a.lng) * f};
        }
        along -= leg;
    }
    // Reached only when rounding leaves along slightly past the last leg.
    return track.points.front();
}

} // namespace vantrel::pocsim
