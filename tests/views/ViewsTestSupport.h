// Shared pieces of the desktop tests: a recorder of the engine requests, a
// recorder of prompt sounds and map calls, the message hook, a scratch INI.
#pragma once

#include "app/Settings.h"
#include "controls/MessageBoxes.h"
#include "engine/EngineRequests.h"
#include "engine/Services.h"
#include "views/CVantrelDlg.h"
#include "views/MapBridge.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace vantrel::test {

struct FakeRequests : EngineRequests {
    bool disconnected = false;
    QStringList calls;
    QList<BroadcastInfo> broadcasts;
    bool isDisconnected() const override { return disconnected; }
    void requestFloor() override { calls << "floor"; }
    void releaseFloor() override { calls << "release"; }
    void queryGroups() override { calls << "groups"; }
    void queryMembers(quint32 g) override { calls << QStringLiteral("members %1").arg(g); }
    void enterGroup(quint32 g) override { calls << QStringLiteral("enter %1").arg(g); }
    void sendTempCall(const QList<quint32>& ids) override {
        QStringList s;
        for (quint32 id : ids) {
            s << QString::number(id);
        }
        calls << "temp " + s.join(',');
    }
    void sendLocationRequest(const LocationRequest&) override { calls << "locate"; }
    void sendBroadcast(const BroadcastInfo& b) override {
        broadcasts << b;
        calls << "broadcast";
    }
    int count(const QString& c) const { return static_cast<int>(calls.count(c)); }
};

struct FakeSounds : PromptSounds {
    int stops = 0;
    void playOnce(const QString&) override {}
    void playLooping(const QString&) override {}
    void stop() override { ++stops; }
};

struct FakeMap : MapBridge {
    QStringList markers;
    void addMarker(const QString& name, const QString& lng, const QString& lat,
                   const QString&) override {
        markers << name + " " + lng + " " + lat;
    }
    void speakerStarted(const QString&) override {}
    void speakerEnded() override {}
    bool available() const override { return true; }
    // Alarm markers and centring, as "raised NAME KIND LNG LAT", "ended NAME",
    // "centre LNG LAT".
    QStringList alarms;
    void alarmRaised(const QString& name, AlarmKind kind, double lng, double lat,
                     const QString&) override {
        alarms << QString::asprintf("raised %s %d %.6f %.6f", name.toUtf8().constData(), int(kind),
                                    lng, lat);
    }
    void alarmEnded(const QString& name) override { alarms << "ended " + name; }
    void centreOn(double lng, double lat) override {
        alarms << QString::asprintf("centre %.6f %.6f", lng, lat);
    }
};

// The diagnostic log's event texts, as written; `on` is the WriteLog switch.
struct RecordingEventLog : EventLog {
    bool on = true;
    QStringList lines;
    bool enabled() const override { return on; }
    void write(const QString& text) override { lines << text; }
};

// Collects the texts of message boxes while alive.
struct MessageCatcher {
    QStringList texts;
    MessageCatcher() {
        setMessageHook([this](const QString& t, bool) { texts << t; });
    }
    ~MessageCatcher() { setMessageHook({}); }
};

// A Settings on a scratch INI file with the given lines (empty: no file).
struct ScratchSettings {
    QTemporaryDir dir;
    std::unique_ptr<Settings> settings;
    explicit ScratchSettings(const QByteArray& ini = {}) {
        if (!ini.isEmpty()) {
            QFile f(dir.filePath("Corvane.ini"));
            f.open(QIODevice::WriteOnly);
            f.write(ini);
        }
        settings = std::make_unique<Settings>(dir.filePath("Corvane.ini"), dir.path() + "/");
        settings->load({});
    }
};

// A main window's context on the fakes, with no engine and no voice: the
// dispatcher 1001 logged in to group 10.
inline MainWindowContext fakeWindowContext(Settings& settings, FakeRequests& requests,
                                           FakeSounds& sounds, FakeMap& map,
                                           const QString& callLogDir) {
    MainWindowContext ctx;
    ctx.settings = &settings;
    ctx.requests = &requests;
    ctx.sounds = &sounds;
    ctx.map = &map;
    ctx.session.userId = 1001;
    ctx.session.userName = "Dispatcher";
    ctx.session.currentGroupId = 10;
    ctx.callLogDir = callLogDir;
    return ctx;
}

} // namespace vantrel::test
