/*
 * Parses and holds the field-mode settings. Control-channel words and scenario JSON are both
 * turned into a Knobs map and checked by one Checker, which keeps only the first error, prefixed
 * by the path of the bad value. Results land in FieldSettings as per-user profiles (key 0 for
 * every console), an ordered list of drop rules and a map of mute deadlines. The *For lookups fall
 * back part by part from the user's profile to key 0, so a console can override only its udp part
 * and still inherit everyone's tcp. describe() turns the whole state back into one line for a bare
 * "field" command.
 */
#include "Field.h"

#include "Scenario.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace vantrel::pocsim {

namespace {

// Knobs arrive as "key=value" words on the control channel and as JSON objects
// in a scenario; both become one map so that one set of checks serves both.
using Knobs = std::map<QString, QJsonValue>;

// One named reply kind: the request code whose reply is swallowed, and the value copied into
// DropRule::track, where -1 matches either kind of location query.
struct DropKind {
    const char* name;
    uint8_t request;
    int track;
};

// The names accepted by drop-reply and dropReplies; "location" and "track" share one request code
// and differ only in track, 0 or 1.
const DropKind kDropKinds[] = {
    {"login", 0x01, -1}, {"group", 0x02, -1},     {"enter", 0x04, -1},     {"leave", 0x05, -1},
    {"floor", 0x06, -1}, {"release", 0x07, -1},   {"tempcall", 0x09, -1},  {"report", 0x0A, -1},
    {"alarm", 0x22, -1}, {"stopalarm", 0x23, -1}, {"broadcast", 0x24, -1}, {"location", 0x30, 0},
    {"track", 0x30, 1},  {"member", 0x31, -1},    {"ip", 0x40, -1},
};

// Used both ways: names to enum when parsing a list, and enum back to name, by scanning, in
// describeProfile.
const std::pair<const char*, LoginExtra> kExtraNames[] = {
    {"sos", LoginExtra::Sos},
    {"mandown", LoginExtra::ManDown},
    {"floor", LoginExtra::Floor},
    {"tempcall", LoginExtra::TempCall},
};

// Writes into the caller's error string, so the outcome is read from that string or from ok();
// checks can keep running after a failure.
class Checker {
public:
    explicit Checker(QString& error) : error_(error) {}
    bool ok() const { return error_.isEmpty(); }
    // A later failure is ignored while error_ holds text, so the message always names the first
    // bad value even when several are wrong.
    void fail(const QString& where, const QString& what) {
        if (ok()) {
            error_ = where + QStringLiteral(": ") + what;
        }
    }

    // A missing key yields def without error; a present one must be a JSON double within lo..hi
    // inclusive. Example: loss="0.5" from the control channel becomes the double 0.5 and passes;
    // loss="high" stays a string and fails with "needs a number from 0 to 1".
    double number(const Knobs& k, const char* key, const QString& where, double lo, double hi,
                  double def) {
        const auto it = k.find(QLatin1String(key));
        if (it == k.end()) {
            return def;
        }
        const double v = it->second.toDouble(NAN);
        if (!it->second.isDouble() || std::isnan(v) || v < lo || v > hi) {
            fail(where + QLatin1Char('.') + QLatin1String(key),
                 QStringLiteral("needs a number from %1 to %2").arg(lo).arg(hi));
            return def;
        }
        return v;
    }

    // Range-checked through number(), then fractions are refused: pieces=2.5 fails with "needs a
    // whole number". The truncated value is still returned, so callers decide by ok() whether to
    // store it.
    int integer(const Knobs& k, const char* key, const QString& where, int lo, int hi, int def) {
        const double v = number(k, key, where, lo, hi, def);
        if (v != std::floor(v)) {
            fail(where + QLatin1Char('.') + QLatin1String(key),
                 QStringLiteral("needs a whole number"));
        }
        return static_cast<int>(v);
    }

    // Keys outside the known ones are refused, so that a typo does not pass as "off".
    void onlyKeys(const Knobs& k, const QString& where, std::initializer_list<const char*> keys) {
        // Each unknown key calls fail, but only the first one reaches the error text.
        for (const auto& entry : k) {
            const QString& key = entry.first;
            if (std::none_of(keys.begin(), keys.end(),
                             [&](const char* known) { return key == QLatin1String(known); })) {
                fail(where, QStringLiteral("unknown key '%1'").arg(key));
            }
        }
    }

private:
    QString& error_;
};

// Every key not given defaults to 0, so the result replaces any earlier udp part as a whole; dist
// and dir are matched against fixed words. Example: dir=in gives inbound true and outbound false,
// while leaving dir out keeps the UdpImpairment default of outbound only.
UdpImpairment readUdp(Checker& c, const Knobs& k, const QString& where) {
    c.onlyKeys(k, where, {"delay", "jitter", "dist", "loss", "dup", "reorder", "dir"});
    UdpImpairment u;
    u.delayMs = c.number(k, "delay", where, 0, kMaxFieldDelayMs, 0);
    u.jitterMs = c.number(k, "jitter", where, 0, kMaxFieldDelayMs, 0);
    u.loss = c.number(k, "loss", where, 0, 1, 0);
    u.duplicate = c.number(k, "dup", where, 0, 1, 0);
    u.reorder = c.number(k, "reorder", where, 0, 1, 0);
    const auto dist = k.find(QStringLiteral("dist"));
    if (dist != k.end()) {
        const QString d = dist->second.toString();
        if (d == QLatin1String("normal") || d == QLatin1String("pareto")) {
            u.pareto = d == QLatin1String("pareto");
        } else {
            c.fail(where + QStringLiteral(".dist"), QStringLiteral("needs normal or pareto"));
        }
    }
    const auto dir = k.find(QStringLiteral("dir"));
    if (dir != k.end()) {
        const QString d = dir->second.toString();
        if (d == QLatin1String("out") || d == QLatin1String("in") || d == QLatin1String("both")) {
            u.outbound = d != QLatin1String("in");
            u.inbound = d != QLatin1String("out");
        } else {
            c.fail(where + QStringLiteral(".dir"), QStringLiteral("needs out, in or both"));
        }
    }
    return u;
}

TcpImpairment readTcp(Checker& c, const Knobs& k, const QString& where) {
    c.onlyKeys(k, where, {"pieces", "delay", "gap"});
    TcpImpairment t;
    // Read before gap, because gap's default below depends on it: pieces=4 without gap gives gapMs
    // 2, pieces=1 gives 0.
    t.pieces = c.integer(k, "pieces", where, 1, kMaxTcpPieces, 1);
    t.delayMs = c.integer(k, "delay", where, 0, kMaxFieldDelayMs, 0);
    // Pieces written back to back would leave in one segment: by default a
    // short gap makes the reader see them apart.
    t.gapMs = c.integer(k, "gap", where, 0, kMaxTcpGapMs, t.pieces > 1 ? 2 : 0);
    return t;
}

// Order and duplicates are kept, so "sos,sos" yields two Sos events. The first unknown name fails
// and gives nullopt; an empty list gives no events and from 0.
std::optional<LoginExtras> readExtras(Checker& c, const QStringList& names, const QString& where) {
    LoginExtras e;
    for (const QString& name : names) {
        const auto it = std::find_if(std::begin(kExtraNames), std::end(kExtraNames),
                                     [&](const auto& n) { return name == QLatin1String(n.first); });
        if (it == std::end(kExtraNames)) {
            c.fail(where, QStringLiteral("'%1' is not sos, mandown, floor or tempcall").arg(name));
            return std::nullopt;
        }
        e.events.push_back(it->second);
    }
    return e;
}

// "0x" followed by a hex code from 0x01 to 0x7F is taken as a raw request code with track -1;
// anything else must be a name from kDropKinds.
std::optional<DropRule> readDrop(Checker& c, const QString& kind, const QString& where) {
    DropRule rule;
    bool hexOk = false;
    // Without the "0x" prefix hexOk stays false, and "0x0" or "0x80" are out of range, so these
    // fall through to the name lookup and then fail.
    const uint code = kind.startsWith(QLatin1String("0x")) ? kind.mid(2).toUInt(&hexOk, 16) : 0;
    if (hexOk && code > 0 && code < 0x80) {
        rule.request = static_cast<uint8_t>(code);
        return rule;
    }
    for (const DropKind& k : kDropKinds) {
        if (kind == QLatin1String(k.name)) {
            rule.request = k.request;
            rule.track = k.track;
            return rule;
        }
    }
    c.fail(where, QStringLiteral("'%1' is not a reply kind (login, group, member, enter, leave, "
                                 "floor, release, tempcall, report, alarm, stopalarm, broadcast, "
                                 "location, track, ip) nor a request code 0x01-0x7F")
                      .arg(kind));
    return std::nullopt;
}

// A control word becomes a JSON double when the whole text parses as a number, else a string, so
// Checker sees the same types as from scenario JSON: "40" becomes 40.0, "pareto" stays text.
QJsonValue wordValue(const QString& text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? QJsonValue(v) : QJsonValue(text);
}

// One clause per set part, in the order udp, overtake, tcp, login-extras, joined by "; "; an empty
// result makes describe() skip the profile. The %7 placed after jitter appends " dist=pareto" only
// for the Pareto tail.
QString describeProfile(const FieldProfile& p) {
    QStringList parts;
    if (p.udp) {
        const UdpImpairment& u = *p.udp;
        parts << QStringLiteral("udp delay=%1 jitter=%2%7 loss=%3 dup=%4 reorder=%5 dir=%6")
                     .arg(u.delayMs)
                     .arg(u.jitterMs)
                     .arg(u.loss)
                     .arg(u.duplicate)
                     .arg(u.reorder)
                     .arg(u.inbound ? (u.outbound ? "both" : "in") : "out")
                     .arg(u.pareto ? " dist=pareto" : "");
    }
    if (p.overtakeMs) {
        parts << QStringLiteral("overtake=%1").arg(*p.overtakeMs);
    }
    if (p.tcp) {
        parts << QStringLiteral("tcp pieces=%1 delay=%2 gap=%3")
                     .arg(p.tcp->pieces)
                     .arg(p.tcp->delayMs)
                     .arg(p.tcp->gapMs);
    }
    if (p.loginExtras) {
        QStringList names;
        for (LoginExtra e : p.loginExtras->events) {
            // Maps each enum back to its name by a linear scan of kExtraNames.
            for (const auto& [name, value] : kExtraNames) {
                if (value == e) {
                    names << QLatin1String(name);
                }
            }
        }
        parts << QStringLiteral("login-extras=%1 from=%2")
                     .arg(names.join(QLatin1Char(',')))
                     .arg(p.loginExtras->from);
    }
    return parts.join(QStringLiteral("; "));
}

// Applies one profile object of the scenario (everyone's or a console's).
void applyProfileJson(Checker& c, const QJsonObject& o, const QString& where, FieldProfile& p,
                      std::vector<DropRule>& drops, uint32_t user) {
    // Copied into Knobs so that onlyKeys and integer can check the object's top-level keys as
    // well.
    Knobs top;
    for (auto it = o.begin(); it != o.end(); ++it) {
        top[it.key()] = it.value();
    }
    c.onlyKeys(top, where,
               {"profile", "udp", "overtake", "tcp", "loginExtras", "loginExtrasFrom",
                "dropReplies", "consoles"});
    // Per-console objects cannot nest further consoles; there the key is reported as unknown,
    // while at user 0 onlyKeys already accepted it.
    if (top.count(QStringLiteral("consoles")) != 0 && user != 0) {
        c.fail(where, QStringLiteral("unknown key 'consoles'"));
    }
    // Handled before the other keys: "mild" replaces the whole profile, so udp, tcp or overtake in
    // the same object then override parts of it; "off" is accepted and leaves p as it is.
    const QJsonValue profile = o.value(QLatin1String("profile"));
    if (!profile.isUndefined()) {
        if (profile.toString() == QLatin1String("mild")) {
            p = FieldSettings::mild();
        } else if (profile.toString() != QLatin1String("off")) {
            c.fail(where + QStringLiteral(".profile"), QStringLiteral("needs mild or off"));
        }
    }
    // Gives nullopt both when the key is absent and when it is not an object (after failing), so
    // only well-formed objects reach readUdp or readTcp.
    auto knobsOf = [&](const char* key) -> std::optional<Knobs> {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined()) {
            return std::nullopt;
        }
        if (!v.isObject()) {
            c.fail(where + QLatin1Char('.') + QLatin1String(key),
                   QStringLiteral("needs an object"));
            return std::nullopt;
        }
        Knobs k;
        const QJsonObject ko = v.toObject();
        for (auto it = ko.begin(); it != ko.end(); ++it) {
            k[it.key()] = it.value();
        }
        return k;
    };
    if (const auto udp = knobsOf("udp")) {
        p.udp = readUdp(c, *udp, where + QStringLiteral(".udp"));
    }
    if (const auto tcp = knobsOf("tcp")) {
        p.tcp = readTcp(c, *tcp, where + QStringLiteral(".tcp"));
    }
    if (top.count(QStringLiteral("overtake")) != 0) {
        p.overtakeMs = c.integer(top, "overtake", where, 0, kMaxFieldDelayMs, 0);
    }
    // A non-array reads as an empty list and fails with "needs an array"; non-string elements
    // become empty names, which readExtras refuses. loginExtrasFrom is read only when the list
    // parsed, otherwise it is accepted and ignored.
    const QJsonValue extras = o.value(QLatin1String("loginExtras"));
    if (!extras.isUndefined()) {
        QStringList names;
        for (const QJsonValue& v : extras.toArray()) {
            names << v.toString();
        }
        if (!extras.isArray()) {
            c.fail(where + QStringLiteral(".loginExtras"), QStringLiteral("needs an array"));
        }
        p.loginExtras = readExtras(c, names, where + QStringLiteral(".loginExtras"));
        if (p.loginExtras && top.count(QStringLiteral("loginExtrasFrom")) != 0) {
            p.loginExtras->from =
                static_cast<uint32_t>(c.integer(top, "loginExtrasFrom", where, 1, INT32_MAX, 0));
        }
    }
    // The loop stops at the first failure through c.ok(). Each rule is tagged with this profile's
    // user and appended to the shared drops_, so scenario rules and control rules form one list
    // checked in order.
    const QJsonValue dropReplies = o.value(QLatin1String("dropReplies"));
    if (!dropReplies.isUndefined()) {
        const QJsonArray list = dropReplies.toArray();
        if (!dropReplies.isArray()) {
            c.fail(where + QStringLiteral(".dropReplies"), QStringLiteral("needs an array"));
        }
        for (qsizetype i = 0; i < list.size() && c.ok(); ++i) {
            const QString at = where + QStringLiteral(".dropReplies[%1]").arg(i);
            Knobs k;
            const QJsonObject ko = list[i].toObject();
            for (auto it = ko.begin(); it != ko.end(); ++it) {
                k[it.key()] = it.value();
            }
            c.onlyKeys(k, at, {"reply", "count"});
            // A missing or non-string reply reads as an empty name, which readDrop refuses.
            auto rule = readDrop(c, ko.value(QLatin1String("reply")).toString(), at + ".reply");
            if (rule) {
                rule->user = user;
                rule->remaining = c.integer(k, "count", at, 1, kMaxDropCount, 1);
                drops.push_back(*rule);
            }
        }
    }
}

} // namespace

FieldProfile FieldSettings::mild() {
    FieldProfile p;
    // A good mobile link: some tens of ms, a little jitter, rare loss.
    UdpImpairment u;
    u.delayMs = 40;
    u.jitterMs = 12;
    u.loss = 0.005;
    u.duplicate = 0.001;
    p.udp = u;
    p.overtakeMs = 20;
    // In field order: 2 pieces per write, 5 ms delay, 2 ms gap between pieces.
    p.tcp = TcpImpairment{2, 5, 2};
    return p;
}

// Unlike profile(), never creates an entry; the pointer stays valid only until profiles_ changes.
const FieldProfile* FieldSettings::find(uint32_t user) const {
    const auto it = profiles_.find(user);
    return it == profiles_.end() ? nullptr : &it->second;
}

// The user's own udp part wins; if it is unset, everyone's is used, else an inactive default.
// Example: user 7 with only tcp set gets key 0's udp. For user 0 the key is checked twice, with
// the same result.
UdpImpairment FieldSettings::udpFor(uint32_t user) const {
    for (uint32_t key : {user, 0u}) {
        if (const FieldProfile* p = find(key); p != nullptr && p->udp) {
            return *p->udp;
        }
    }
    return {};
}

// Same fallback as udpFor, giving 0 ms when neither profile sets it.
int FieldSettings::overtakeFor(uint32_t user) const {
    for (uint32_t key : {user, 0u}) {
        if (const FieldProfile* p = find(key); p != nullptr && p->overtakeMs) {
            return *p->overtakeMs;
        }
    }
    return 0;
}

TcpImpairment FieldSettings::tcpFor(uint32_t user) const {
    for (uint32_t key : {user, 0u}) {
        if (const FieldProfile* p = find(key); p != nullptr && p->tcp) {
            return *p->tcp;
        }
    }
    return {};
}

LoginExtras FieldSettings::loginExtrasFor(uint32_t user) const {
    for (uint32_t key : {user, 0u}) {
        if (const FieldProfile* p = find(key); p != nullptr && p->loginExtras) {
            return *p->loginExtras;
        }
    }
    return {};
}

// The first matching rule in insertion order wins; a rule with user 0 matches every user, and
// track -1 matches both kinds of location query. Example: a rule with count 2 swallows two replies
// and is then erased.
bool FieldSettings::takeDrop(uint32_t user, uint8_t request, bool track) {
    for (auto it = drops_.begin(); it != drops_.end(); ++it) {
        if ((it->user == 0 || it->user == user) && it->request == request &&
            (it->track < 0 || (it->track == 1) == track)) {
            if (--it->remaining <= 0) {
                drops_.erase(it);
            }
            // Returning right after the erase means the invalidated iterator is never advanced.
            return true;
        }
    }
    return false;
}

// The everyone mute at key 0 is checked first, then the user's own; the break stops a second
// identical look-up when user is 0. An expired deadline counts as unmuted but stays in the map
// until overwritten or unmuted.
bool FieldSettings::isMuted(uint32_t user) const {
    for (uint32_t key : {0u, user}) {
        const auto it = muted_.find(key);
        if (it != muted_.end() && !it->second.hasExpired()) {
            return true;
        }
        if (user == 0) {
            break;
        }
    }
    return false;
}

// Replaces any earlier deadline for that key; a count starts now, and Forever never expires.
void FieldSettings::setMuted(uint32_t user, std::optional<int> seconds) {
    muted_[user] = seconds ? QDeadlineTimer(std::chrono::seconds(*seconds))
                           : QDeadlineTimer(QDeadlineTimer::Forever);
}

void FieldSettings::unmute(uint32_t user) {
    muted_.erase(user);
}

// Profiles come out in ascending user id order since profiles_ is a std::map, with "all" for key
// 0, followed by each drop rule and each unexpired mute; "off" when none of these gives text.
QString FieldSettings::describe() const {
    QStringList parts;
    for (const auto& [user, p] : profiles_) {
        const QString text = describeProfile(p);
        if (!text.isEmpty()) {
            parts << (user == 0 ? QStringLiteral("all: ") : QStringLiteral("%1: ").arg(user)) +
                         text;
        }
    }
    for (const DropRule& d : drops_) {
        parts << QStringLiteral("drop 0x%1%2 x%3 for %4")
                     .arg(d.request, 2, 16, QLatin1Char('0'))
                     .arg(d.track < 0 ? "" : (d.track == 1 ? " track" : " location"))
                     .arg(d.remaining)
                     .arg(d.user == 0 ? QStringLiteral("all") : QString::number(d.user));
    }
    for (const auto& [user, until] : muted_) {
        if (!until.hasExpired()) {
            parts << QStringLiteral("muted %1")
                         .arg(user == 0 ? QStringLiteral("all") : QString::number(user));
        }
    }
    return parts.isEmpty() ? QStringLiteral("off") : parts.join(QStringLiteral(" | "));
}

// words[0], lowercased, picks mute, drop-reply or login-extras; any other name is handled as
// field. Gives an empty string on success, else the reason.
QString FieldSettings::command(const QStringList& words, QString* answer) {
    QString error;
    Checker c(error);
    const QString cmd = words.value(0).toLower();
    // "user=<id>" anywhere picks one console; the other words are the command's.
    uint32_t user = 0;
    QStringList args;
    Knobs knobs;
    for (qsizetype i = 1; i < words.size(); ++i) {
        const qsizetype eq = words[i].indexOf(QLatin1Char('='));
        // Words with no '=' or a leading '=' are positional arguments.
        if (eq <= 0) {
            args << words[i];
            continue;
        }
        const QString key = words[i].left(eq);
        const QString value = words[i].mid(eq + 1);
        if (key == QLatin1String("user")) {
            bool ok = false;
            user = value.toUInt(&ok);
            // 0 stands for every console in all three maps, so user=0 is refused as an id.
            if (!ok || user == 0 || user > INT32_MAX) {
                return QStringLiteral("user= needs a user id");
            }
        } else {
            knobs[key] = wordValue(value);
        }
    }
    const QString what = args.value(0);

    // Needs exactly one argument; without user= it mutes every console. Example: "mute 30 user=5"
    // silences user 5 for 30 s.
    if (cmd == QLatin1String("mute")) {
        if (args.size() != 1 || !knobs.empty()) {
            return QStringLiteral("usage: mute on|off|<seconds> [user=<id>]");
        }
        if (what == QLatin1String("off")) {
            unmute(user);
            return {};
        }
        if (what == QLatin1String("on")) {
            setMuted(user, std::nullopt);
            return {};
        }
        bool ok = false;
        const int seconds = what.toInt(&ok);
        if (!ok || seconds < 1 || seconds > kMaxMuteSeconds) {
            return QStringLiteral("mute needs on, off or 1 to %1 seconds").arg(kMaxMuteSeconds);
        }
        setMuted(user, seconds);
        return {};
    }
    if (cmd == QLatin1String("drop-reply")) {
        if (what == QLatin1String("off") && args.size() == 1 && knobs.empty()) {
            // Without user= every rule goes; with user=9 only rules made for user 9 go, and rules
            // for every console remain.
            std::erase_if(drops_, [&](const DropRule& d) { return user == 0 || d.user == user; });
            return {};
        }
        // One argument means count 1; a second is parsed as the count, as in "drop-reply floor 3
        // user=9".
        bool countOk = args.size() == 1;
        const int count = args.size() == 2 ? args[1].toInt(&countOk) : 1;
        if (args.isEmpty() || args.size() > 2 || !countOk || count < 1 || count > kMaxDropCount ||
            !knobs.empty()) {
            return QStringLiteral("usage: drop-reply <kind> [<count>] [user=<id>] | "
                                  "drop-reply off [user=<id>]");
        }
        auto rule = readDrop(c, what, QStringLiteral("drop-reply"));
        if (!rule) {
            return error;
        }
        rule->user = user;
        rule->remaining = count;
        drops_.push_back(*rule);
        return {};
    }
    if (cmd == QLatin1String("login-extras")) {
        if (args.size() != 1) {
            return QStringLiteral("usage: login-extras sos,mandown,floor,tempcall|off "
                                  "[from=<terminal id>] [user=<id>]");
        }
        if (what == QLatin1String("off")) {
            // Stores an empty LoginExtras instead of clearing the optional, so loginExtrasFor
            // finds it set and the user's empty list overrides everyone's.
            profiles_[user].loginExtras = LoginExtras{};
            return {};
        }
        // from is optional and defaults to 0; if given it must be 1 to INT32_MAX.
        c.onlyKeys(knobs, QStringLiteral("login-extras"), {"from"});
        auto extras = readExtras(c, what.split(QLatin1Char(','), Qt::SkipEmptyParts),
                                 QStringLiteral("login-extras"));
        const int from = c.integer(knobs, "from", QStringLiteral("login-extras"), 1, INT32_MAX, 0);
        // A passing check also means readExtras returned a value, so extras is dereferenced only
        // when set.
        if (!c.ok()) {
            return error;
        }
        extras->from = static_cast<uint32_t>(from);
        profiles_[user].loginExtras = *extras;
        return {};
    }

    // field ...
    if (args.isEmpty() && knobs.empty() && user == 0) {
        if (answer != nullptr) {
            *answer = describe();
        }
        return {};
    }
    // Without user= this clears every profile and every drop rule but leaves mutes; with user= it
    // erases that profile and keeps the drop rules.
    if (what == QLatin1String("off") && args.size() == 1 && knobs.empty()) {
        if (user == 0) {
            profiles_.clear();
            drops_.clear();
        } else {
            profiles_.erase(user);
        }
        return {};
    }
    if (what == QLatin1String("mild") && args.size() == 1 && knobs.empty()) {
        profiles_[user] = mild();
        return {};
    }
    // Replaces only the udp part, and only if every knob is valid; unset knobs default to 0, so
    // "field udp loss=0.1" also drops an earlier delay.
    if (what == QLatin1String("udp") && args.size() == 1) {
        const UdpImpairment u = readUdp(c, knobs, QStringLiteral("field udp"));
        if (c.ok()) {
            profiles_[user].udp = u;
        }
        return error;
    }
    if (what == QLatin1String("tcp") && args.size() == 1) {
        const TcpImpairment t = readTcp(c, knobs, QStringLiteral("field tcp"));
        if (c.ok()) {
            profiles_[user].tcp = t;
        }
        return error;
    }
    // The value is positional, as in "field overtake 30", wrapped into Knobs to reuse the range
    // and whole-number checks.
    if (what == QLatin1String("overtake") && args.size() == 2 && knobs.empty()) {
        Knobs k{{QStringLiteral("ms"), wordValue(args[1])}};
        const int ms = c.integer(k, "ms", QStringLiteral("field overtake"), 0, kMaxFieldDelayMs, 0);
        if (c.ok()) {
            profiles_[user].overtakeMs = ms;
        }
        return error;
    }
    return QStringLiteral("usage: field [udp delay= jitter= loss= dup= reorder= dir= | "
                          "tcp pieces= delay= gap= | overtake <ms> | mild | off] [user=<id>]");
}

// An absent value changes nothing. The top-level object is applied onto profiles_[0] in place,
// then each consoles entry onto that user's profile, with paths such as
// "field.consoles.12.udp.loss"; parts applied before a failure stay applied.
bool FieldSettings::applyJson(const QJsonValue& field, QString& error) {
    Checker c(error);
    if (field.isUndefined()) {
        return true;
    }
    if (!field.isObject()) {
        c.fail(QStringLiteral("field"), QStringLiteral("needs an object"));
        return false;
    }
    const QJsonObject o = field.toObject();
    applyProfileJson(c, o, QStringLiteral("field"), profiles_[0], drops_, 0);
    // A non-object consoles reads as an empty object, so the loop below does nothing once the
    // failure is recorded.
    const QJsonObject consoles = o.value(QLatin1String("consoles")).toObject();
    if (!o.value(QLatin1String("consoles")).isUndefined() &&
        !o.value(QLatin1String("consoles")).isObject()) {
        c.fail(QStringLiteral("field.consoles"),
               QStringLiteral("needs an object of user id to settings"));
    }
    for (auto it = consoles.begin(); it != consoles.end() && c.ok(); ++it) {
        const QString where = QStringLiteral("field.consoles.") + it.key();
        bool ok = false;
        const uint user = it.key().toUInt(&ok);
        if (!ok || user == 0 || user > INT32_MAX) {
            c.fail(where, QStringLiteral("the key needs to be a user id"));
        } else if (!it.value().isObject()) {
            c.fail(where, QStringLiteral("needs an object"));
        } else {
            applyProfileJson(c, it.value().toObject(), where, profiles_[user], drops_, user);
        }
    }
    return c.ok();
}

// base is taken by value, so a failure leaves the caller's settings untouched. At most
// kMaxScenarioBytes are read; text that is not a JSON object gives an empty object with no "field"
// key, and base comes back unchanged.
std::optional<FieldSettings> loadFieldSettings(const QString& path, QString& error,
                                               FieldSettings base) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(kMaxScenarioBytes));
    FieldSettings settings = std::move(base);
    if (!settings.applyJson(doc.object().value(QLatin1String("field")), error)) {
        error = path + QStringLiteral(": ") + error;
        return std::nullopt;
    }
    return settings;
}

} // namespace vantrel::pocsim
