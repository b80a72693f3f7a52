// The names a map page may call on the console (the page's external object),
// their argument checks and their dispatch to the window that hosts the map.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <optional>

namespace vantrel {

// What a page's calls reach; implemented by the main window (or a test).
// Called on the user-interface thread.
class MapHost {
public:
    virtual ~MapHost() = default;
    virtual void showMessageBox(const QString& text) = 0;
    virtual void showBoxSelectMarker(const QString& markers) = 0;
    virtual void setCenterSpeakerState(bool on) = 0;
    virtual void memberCall(qint32 userId) = 0;
    virtual void memberTravel(qint32 userId) = 0;
    virtual void memberClick(qint32 userId) = 0;
    virtual void moveCenterFinished() = 0;
    virtual QString interestPoint() = 0;
    virtual void showFenceList(bool show) = 0;
    virtual void showFences() = 0;
    virtual void addFenceEvent(const QString& eventText) = 0;
    virtual void memberRealTimeLocation(qint32 userId) = 0;
};

// A host that takes every call and does nothing: for a page with no directory
// to act on (the real-time location window, benchmarks).
class NullMapHost : public MapHost {
public:
    void showMessageBox(const QString&) override {}
    void showBoxSelectMarker(const QString&) override {}
    void setCenterSpeakerState(bool) override {}
    void memberCall(qint32) override {}
    void memberTravel(qint32) override {}
    void memberClick(qint32) override {}
    void moveCenterFinished() override {}
    QString interestPoint() override { return QString(); }
    void showFenceList(bool) override {}
    void showFences() override {}
    void addFenceEvent(const QString&) override {}
    void memberRealTimeLocation(qint32) override {}
};

inline constexpr std::uint32_t kNotImplemented = 0x80004001u;

// The names in dispatch-id order (1..13).
enum class ExternalName {
    None = 0,
    ShowMessageBox = 1,
    GetProcessID,
    ShowBoxSelectMarker,
    GetCenterSpeakerState,
    BaiduMemCall,
    BaiduMemTravel,
    BaiduMemClick,
    MoveCenterFinished,
    GetInterestPoint,
    GetElectronicFence,
    ShowElectronicFence,
    MapAddFenceEvent,
    MapMemRealTimeLoc,
};
inline constexpr int kExternalNameCount = 13;

// Exact, case-sensitive lookup; None for anything else.
ExternalName externalNameId(const QString& name);
QString externalName(ExternalName id);

struct ExternalResult {
    bool implemented = false; // false: the page gets not-implemented
    QVariant value;           // GetProcessID: uint; GetInterestPoint: string
};

// Checks the argument count and types and calls the host. A page may call
// with anything; nothing here trusts it.
ExternalResult dispatchExternal(MapHost& host, const QString& name, const QVariantList& args,
                                std::uint32_t processId);

// A user id argument: decimal digits only, within int32; nullopt otherwise.
std::optional<qint32> externalUserId(const QString& text);

} // namespace vantrel
