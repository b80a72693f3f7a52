/*
 * Maps the names a map page calls to ids, checks their arguments and forwards them to a MapHost.
 * dispatchExternal checks in order: known name, the exact argument count from kNames, a first
 * argument that is a QString no longer than kMaxArgument_chars, and for member calls a digit-only
 * user id. Any failure returns a default ExternalResult, which reports the call as not
 * implemented. kNames must follow the ExternalName order, since an id is its table index plus one.
 */
#include "map/MapExternal.h"

#include <array>

namespace vantrel {

namespace {

struct NameInfo {
    const char16_t* name;
    int argCount; // every argument is one string
};

// Entry i is the name for ExternalName(i + 1); a new name needs an enum value, a larger
// kExternalNameCount and an entry at the matching position.
constexpr std::array<NameInfo, kExternalNameCount> kNames{{
    {u"ShowMessageBox", 1},
    {u"GetProcessID", 0},
    {u"ShowBoxSelectMarker", 1},
    {u"GetCenterSpeakerState", 1},
    {u"BaiduMemCall", 1},
    {u"BaiduMemTravel", 1},
    {u"BaiduMemClick", 1},
    {u"MoveCenterFinished", 1},
    {u"GetInterestPoint", 0},
    {u"GetElectronicFence", 1},
    {u"ShowElectronicFence", 0},
    {u"MapAddFenceEvent", 1},
    {u"MapMemRealTimeLoc", 1},
}};

// Longest text a page may hand over in one argument (a box selection of
// thousands of markers fits).
constexpr qsizetype kMaxArgument_chars = 1 << 20;

} // namespace

// Linear search over the 13 entries: "BaiduMemCall" is entry 4 and returns ExternalName(5), which
// is BaiduMemCall.
ExternalName externalNameId(const QString& name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (name == QStringView(kNames[i].name)) {
            return ExternalName(int(i) + 1);
        }
    }
    return ExternalName::None;
}

QString externalName(ExternalName id) {
    // None and any value outside 1..13 fall outside the table and give an empty string.
    const int i = int(id) - 1;
    if (i < 0 || i >= kExternalNameCount) {
        return QString();
    }
    return QString::fromUtf16(kNames[std::size_t(i)].name);
}

std::optional<qint32> externalUserId(const QString& text) {
    // More than 10 digits cannot fit in int32; the loop rejects signs, spaces and any other
    // non-digit before the text is parsed.
    if (text.isEmpty() || text.size() > 10) {
        return std::nullopt;
    }
    for (QChar c : text) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    // Ten digits can still exceed int32, as "2147483648" or "9999999999" do; these are refused
    // rather than wrapped. "0" passes.
    if (!ok || v > 2147483647) {
        return std::nullopt;
    }
    return qint32(v);
}

ExternalResult dispatchExternal(MapHost& host, const QString& name, const QVariantList& args,
                                std::uint32_t processId) {
    const ExternalName id = externalNameId(name);
    if (id == ExternalName::None) {
        return {};
    }
    // id is not None here, so this index lies within kNames.
    if (args.size() != kNames[std::size_t(int(id) - 1)].argCount) {
        return {};
    }
    QString arg;
    if (!args.isEmpty()) {
        // Only a real string is accepted; a number or other variant is refused rather than
        // converted.
        if (args[0].typeId() != QMetaType::QString) {
            return {};
        }
        arg = args[0].toString();
        if (arg.size() > kMaxArgument_chars) {
            return {};
        }
    }
    ExternalResult ok{true, {}};
    // Parses arg as a user id; the host is called only for a valid id, otherwise the result is not
    // implemented.
    auto withUser = [&](auto&& call) {
        const auto user = externalUserId(arg);
        if (!user) {
            return ExternalResult{};
        }
        call(*user);
        return ok;
    };
    switch (id) {
    case ExternalName::ShowMessageBox:
        host.showMessageBox(arg);
        return ok;
    case ExternalName::GetProcessID:
        return {true, QVariant::fromValue<uint>(processId)};
    case ExternalName::ShowBoxSelectMarker:
        host.showBoxSelectMarker(arg);
        return ok;
    case ExternalName::GetCenterSpeakerState:
        // Only the exact text "1" means on; anything else, "true" included, means off.
        host.setCenterSpeakerState(arg == u"1");
        return ok;
    case ExternalName::BaiduMemCall:
        return withUser([&](qint32 u) { host.memberCall(u); });
    case ExternalName::BaiduMemTravel:
        return withUser([&](qint32 u) { host.memberTravel(u); });
    case ExternalName::BaiduMemClick:
        return withUser([&](qint32 u) {
            // A user id of 0 still reports success, but the host is not called.
            if (u != 0) {
                host.memberClick(u);
            }
        });
    case ExternalName::MoveCenterFinished:
        host.moveCenterFinished();
        return ok;
    case ExternalName::GetInterestPoint:
        return {true, host.interestPoint()};
    case ExternalName::GetElectronicFence:
        host.showFenceList(arg == u"1");
        return ok;
    case ExternalName::ShowElectronicFence:
        host.showFences();
        return ok;
    case ExternalName::MapAddFenceEvent:
        host.addFenceEvent(arg);
        return ok;
    case ExternalName::MapMemRealTimeLoc:
        return withUser([&](qint32 u) { host.memberRealTimeLocation(u); });
    case ExternalName::None:
        break;
    }
    // Reached for None, which already returned above, or for an id value without a case.
    return {};
}

} // namespace vantrel
