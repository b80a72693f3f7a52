// The main window's map: the page for the configured map type, the markers of
// members, speakers and alarms, fence alarms recorded in "fence.db", and track
// replay. Plugs into the main window as its MapBridge and answers the page's
// external calls; what needs the directory or the engine goes out as signals.
// Lives on the user-interface thread.
#pragma once

#include "app/LogSink.h"
#include "app/Messages.h"
#include "engine/ConfigLimits.h"
#include "engine/EngineTypes.h"
#include "engine/TalkRules.h"
#include "map/FenceAlarmSlots.h"
#include "map/FenceStore.h"
#include "map/LocationRequests.h"
#include "map/MapExternal.h"
#include "map/MapModes.h"
#include "map/MapScript.h"
#include "map/TrackReplay.h"
#include "views/MapBridge.h"
#include "views/map/CDlgFence.h"
#include "views/map/CDlgFenceAlarm.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QWebEngineView;

namespace vantrel {

class MapPage;

struct MapViewConfig {
    QString programDir; // ends with "/"; holds "map/" and "sound/"
    MapFamily mapType = MapFamily::Baidu;
    Language language = Language::SimplifiedChinese;
    QString fenceDatabase;         // usually programDir + "fence.db"
    bool fenceAlarmSwitch = false; // OneAlarmOutsideFence
    bool showFenceAlarms = true;   // the main window's alarm display
    int autoDelRecInterval_days = limits::AutoDelRecInterval_days.fallback;
    qint32 locationInterval = 30; // from the login reply
    qint32 paraIsolatedPoint = limits::ParaIsolatedPoint.fallback;
    bool onlyLocateCurDay = false; // show only positions reported today
    LogSink log;                   // may be empty
    // Map tiles on this machine (a folder of z/x/y tiles or an MBTiles file);
    // empty: the provider's servers.
    QString localTiles;
    // How long a location query waits for its reply before it is given up.
    qint64 locationTimeout_ms = LocationRequests::kDefaultTimeout_ms;
};

class CMapView : public QWidget, public MapBridge, private MapHost {
    Q_OBJECT
public:
    explicit CMapView(MapViewConfig config, QWidget* parent = nullptr);
    ~CMapView() override;

    MapPage& page() { return *page_; }
    FenceStore& fences() { return store_; }
    MapModes& modes() { return modes_; }
    MapFamily family() const { return family_; }
    QString programDir() const { return config_.programDir; }
    QString localTiles() const { return config_.localTiles; }
    MapFamily mapType() const { return config_.mapType; }
    Language language() const { return config_.language; }

    // MapBridge
    void addMarker(const QString& name, const QString& longitude, const QString& latitude,
                   const QString& time) override;
    void speakerStarted(const QString& name) override;
    void speakerEnded() override;
    bool available() const override;
    void alarmRaised(const QString& name, AlarmKind kind, double longitude, double latitude,
                     const QString& time) override;
    void alarmEnded(const QString& name) override;
    void centreOn(double longitude, double latitude) override;
    // While the link is down every member's marker shows offline.
    void setLinkUp(bool up) override;

    // The current group's members: names for markers, choices for fences.
    // Markers follow them: those of members no longer listed go (another
    // group was entered), and each shows whether its member is online.
    void setMembers(const QList<MemberEntry>& members);
    QList<MemberEntry> members() const { return members_.values(); }
    // An alarm's own marker beside the member's (SOS and man-down look
    // different); when the alarm ends only the member's normal marker stays.
    void showAlarmMark(const QString& name, bool manDown, GeoPoint wgs, const QString& time);
    void endAlarmMark(const QString& name);
    // Current positions (a location reply that is not a replay). While group
    // real-time tracking is on, each member's path is drawn as it moves and
    // the whole group is kept in view.
    void showPositions(const QList<LocationEntry>& points);

    // Track replay. The request is checked (the refusal is returned) and sent
    // through sender; the reply then goes to onLocationList.
    std::optional<MessageId>
    requestReplay(ReplayRequestState state, qint32 userId,
                  const std::function<void(const LocationRequest&)>& sender);
    // Remembers a position query (not a replay) that is about to go out, so
    // that its reply finds it.
    void noteLocationRequest(LocationKind kind, const QList<quint32>& ids);
    // A location reply, handled as the query it answers: a replayed track,
    // the operator's "Get location" (the map moves to the member), or
    // positions. Returns the message to show, if any; answered (when given)
    // receives the kind of query answered (nullopt: none waited for it).
    std::optional<MessageId> onLocationList(const QList<LocationEntry>& points,
                                            std::optional<LocationKind>* answered = nullptr);
    // The replay step in seconds, as the filter uses it and the operator sees it.
    qint64 replayStep() const {
        return replayStep_s(config_.locationInterval, config_.paraIsolatedPoint);
    }
    bool replayPending() const { return requests_.pending(LocationKind::Track); }
    bool locationPending(LocationKind kind) const { return requests_.pending(kind); }

    // The page's fence event text, as MapAddFenceEvent hands it over.
    FenceStore::RecordOutcome recordFenceEvent(const QString& eventText,
                                               const QDateTime& now = QDateTime::currentDateTime());
    // Stores the shapes drawn on the page since the last call (names checked).
    void takeDrawnFences();
    void redrawFences();
    QStringList fenceEventLines() const { return eventLines_; }
    CDlgFence* fenceList() const { return fenceList_; }

    // Zoom buttons and re-centring; the page reports MoveCenterFinished.
    void zoomIn();
    void zoomOut();
    void moveCenterTo(GeoPoint wgs);

    // The text the page asks for with GetInterestPoint.
    void setInterestPoint(const QString& text) { interestPoint_ = text; }
    // The console's own switch for centring on the speaker, kept in step
    // with the page's button; the refusal to show, if any.
    std::optional<MessageId> toggleCenterOnSpeaker();
    // A member's marker placed by the operator ("Map Marker"): kept as a
    // marker of the fence list, drawn at once. False when it cannot be stored.
    bool placeMemberMarker(const QString& name, GeoPoint wgs);
    // The last known position of a member, if it has a marker.
    std::optional<GeoPoint> lastPosition(qint32 userId) const;

signals:
    void callMember(qint32 userId);                   // BaiduMemCall
    void replayMember(qint32 userId);                 // BaiduMemTravel
    void toggleMemberCheck(qint32 userId);            // BaiduMemClick
    void checkMembers(const QList<qint32>& ids);      // box selection
    void realTimeLocation(qint32 userId);             // MapMemRealTimeLoc
    void moveCenterDone();                            // refresh the group, hide the waiting window
    void message(vantrel::MessageId id);              // show in the configured language
    void locationGivenUp(vantrel::LocationKind kind); // a query had no reply in time
    void modesChanged();                              // tracking or centring switched by the page
    void messageText(const QString& text);            // a text that is not in the table
    void fenceEventListed(const QString& line);
    // An entry or exit that alarms (recorded, not one already alarmed).
    void fenceAlarmRaised(const vantrel::FenceEvent& event);

private:
    // MapHost
    void showMessageBox(const QString& text) override;
    void showBoxSelectMarker(const QString& markers) override;
    void setCenterSpeakerState(bool on) override;
    void memberCall(qint32 userId) override { emit callMember(userId); }
    void memberTravel(qint32 userId) override { emit replayMember(userId); }
    void memberClick(qint32 userId) override { emit toggleMemberCheck(userId); }
    void moveCenterFinished() override { emit moveCenterDone(); }
    QString interestPoint() override { return interestPoint_; }
    void showFenceList(bool show) override;
    void showFences() override { redrawFences(); }
    void addFenceEvent(const QString& eventText) override { recordFenceEvent(eventText); }
    void memberRealTimeLocation(qint32 userId) override { emit realTimeLocation(userId); }

    void housekeeping();
    // The database failure text for operation, shown once the event loop runs.
    void databaseFailedLater(const char* operation);
    void log(const QString& line) const;
    QString nameOf(qint32 userId) const;
    void showAlarm(const FenceEvent& event);
    void pageLoaded(bool ok);
    QString memberState(qint32 userId) const;
    void restyleMembers();
    void drawReplay(const PendingLocation& request, const QList<LocationEntry>& points,
                    std::optional<MessageId>* message);
    void expireLocationRequests();
    void armLocationTimer();

    MapViewConfig config_;
    MapFamily family_;
    MapPage* page_ = nullptr;
    QWebEngineView* view_ = nullptr;
    FenceStore store_;
    FenceAlarmSlots slots_;
    std::array<QPointer<CDlgFenceAlarm>, FenceAlarmSlots::kSlots> alarms_{};
    QPointer<CDlgFence> fenceList_;
    MapModes modes_;
    QHash<qint32, MemberEntry> members_;
    QHash<QString, MarkerInfo> lastMarks_; // by marker name, for the speaker
    QHash<qint32, TrackPoint> trail_;      // last position per member while tracking
    QStringList eventLines_;
    QString interestPoint_;
    bool linkUp_ = true;
    QTimer housekeeping_;
    std::optional<QDateTime> lastReplay_;
    LocationRequests requests_;
    QElapsedTimer clock_;
    QTimer locationTimer_;
};

} // namespace vantrel
