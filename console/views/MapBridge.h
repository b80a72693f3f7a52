// What the main window asks of the map page. The map view plugs in here; until
// it does, the null bridge ignores every call.
#pragma once

#include "alarms/AlarmKind.h"

#include <QString>

namespace vantrel {

class MapBridge {
public:
    virtual ~MapBridge() = default;
    // A named marker at a position; texts as the page takes them ("%.6f",
    // "yyyy-MM-dd HH:mm:ss").
    virtual void addMarker(const QString& name, const QString& longitude, const QString& latitude,
                           const QString& time) = 0;
    virtual void speakerStarted(const QString& name) = 0;
    virtual void speakerEnded() = 0;
    virtual bool available() const = 0;

    // Alarm markers: an alarm of its own kind at the member's position, and
    // the member's normal marker back once the alarm has ended.
    virtual void alarmRaised(const QString& name, AlarmKind kind, double longitude, double latitude,
                             const QString& time) {
        (void)name, (void)kind, (void)longitude, (void)latitude, (void)time;
    }
    virtual void alarmEnded(const QString& name) { (void)name; }
    // Brings a position to the middle of the map.
    virtual void centreOn(double longitude, double latitude) { (void)longitude, (void)latitude; }
    // While the link is down nobody's presence is known.
    virtual void setLinkUp(bool up) { (void)up; }
};

class NullMapBridge final : public MapBridge {
public:
    void addMarker(const QString&, const QString&, const QString&, const QString&) override {}
    void speakerStarted(const QString&) override {}
    void speakerEnded() override {}
    bool available() const override { return false; }
};

} // namespace vantrel
