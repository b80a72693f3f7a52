// Every map page loaded headless in Qt WebEngine: its script functions and
// their argument counts, markers, tracks and fences drawn, fence entry and
// exit reported, and the external object's answers. Requests that would leave
// the machine are blocked, so the pages run as they do without a network.
#include "HeadlessWebEngine.h"
#include "PocsimProcess.h"
#include "RecordingHost.h"
#include "map/MapPages.h"
#include "map/MapScript.h"
#include "views/map/CDlgRealTimeLocation.h"
#include "views/map/CMapView.h"
#include "views/map/CWebPage.h"
#include "views/map/MapPage.h"
#include "views/map/MapTileScheme.h"
#include "views/map/MapWiring.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel {
using test::OfflineInterceptor;
using test::RecordingHost;

namespace {

// Returns the test binary's folder with a trailing slash. Page files, the fence database and map
// data are found by appending names to it, so the map pages must be installed beside the
// executable.
QString programDir() {
    return QCoreApplication::applicationDirPath() + u'/';
}

// Polls `done` and pumps the event loop in slices of at most 20 ms between checks, so WebEngine
// callbacks, queued signals and timers get delivered while the test waits. It returns true as soon
// as the predicate holds, which can be before any events are pumped, and false once more than
// `timeout_ms` has passed. Given a predicate that stays false, it works as a sleep that keeps
// events flowing.
bool waitUntil(const std::function<bool()>& done, int timeout_ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Loads one map page at a time into a fresh MapPage. The page talks to a RecordingHost, and tests
// compare what the host heard. A single profile, with the interceptor that blocks network
// requests, is shared by all tests in the suite.
class MapPageTest : public ::testing::Test {
protected:
    // Created once in SetUpTestSuite, so the interceptor is attached before any page of this suite
    // loads.
    static inline QWebEngineProfile* profile = nullptr;
    static inline OfflineInterceptor* interceptor = nullptr;
    // Receives the page's calls to the external object. Tests compare its `calls` strings, such as
    // "box:hello", in the order they arrived.
    RecordingHost host;
    // Replaced by each `load`, so a test that loads several pages drops the previous page first.
    std::unique_ptr<MapPage> map;

    static void SetUpTestSuite() {
        profile = new QWebEngineProfile();
        interceptor = new OfflineInterceptor();
        profile->setUrlRequestInterceptor(interceptor);
    }

    // Builds a new MapPage on the shared profile and connects to its `loaded` signal before
    // starting the load, so an early signal is not missed. It then waits up to the default 20 s.
    // The result is false when the wait times out or when the page reports a failed load.
    bool load(const QString& file) {
        map = std::make_unique<MapPage>(host, profile);
        bool done = false;
        bool ok = false;
        QObject::connect(map.get(), &MapPage::loaded, [&](bool r) {
            done = true;
            ok = r;
        });
        map->load(programDir(), file);
        return waitUntil([&] { return done; }) && ok;
    }

    // Runs a script in the page and waits for its callback, recording a non-fatal failure with the
    // script text if none arrives. In that case the returned QVariant is invalid. JavaScript
    // objects come back as QVariantMap and arrays as lists.
    QVariant eval(const QString& script) {
        QVariant out;
        bool done = false;
        map->page()->runJavaScript(script, [&](const QVariant& v) {
            out = v;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; })) << script.toStdString();
        return out;
    }

    // Two separate checks. MapPage::call must accept the call, and its lastError explains a
    // refusal. The page must then answer through the callback within the default wait.
    QVariant call(const QString& name, const QStringList& args) {
        QVariant out;
        bool done = false;
        EXPECT_TRUE(map->call(name, args, [&](const QVariant& v) {
            out = v;
            done = true;
        })) << map->lastError().toStdString();
        EXPECT_TRUE(waitUntil([&] { return done; })) << name.toStdString();
        return out;
    }

    // `vantrelMapState` is the page's own report of what it has drawn: counts of markers, fences
    // and replay points, flags such as `noticeShown`, and more. Most assertions below read it.
    QVariantMap state() { return eval("window.vantrelMapState()").toMap(); }
};

// Maps each page function name to the number of declared parameters its JavaScript definition must
// have, as reported by the function's `length`. A page that renames a function or changes its
// parameter list fails the first test.
const char* kFunctionTable = R"({
  "AddMoreMarks": 8, "AddGroupRealTimeMarks": 1, "AddGroupRealTimeMark": 9,
  "CenterSpeakerLocate": 8, "SpeakerAnimation": 8, "markerEndAnimation": 0,
  "MemMapMarkerJdWd": 1, "StartMemMapMarker": 1, "movetopoint": 2,
  "MakeRealTimePolyline": 10, "MakePolylineNew": 9, "AddFenceBounds": 0,
  "clearFenceOverlays": 0, "justDeleteAllMark": 0, "ZoomIn": 0, "ZoomOut": 0,
  "MoveCenterToLocation": 2, "ShowDrawingManager": 0, "HideDrawingManager": 0,
  "SaveCppObject": 0, "SetCenterSpeakerState": 1, "RemoveMark": 1})";

// Loads every page listed by allMapPages in turn. For each one it checks the function table, then
// draws one marker, a three-point replay and two fences, and reads the counts back from the page's
// state.
TEST_F(MapPageTest, EveryPageDefinesTheFunctionsAndDraws) {
    for (const QString& file : allMapPages()) {
        SCOPED_TRACE(file.toStdString());
        ASSERT_TRUE(load(file));
        // Walks the table inside the page and collects each name that is not a function or whose
        // `length` differs from the table. The joined result is empty when all match. If
        // `movetopoint` were declared with three parameters, the result would be "movetopoint".
        const QString bad =
            eval(QStringLiteral("(function(t){var bad=[];for(var n in t){var f=window[n];"
                                "if(typeof f!=='function'||f.length!==t[n])bad.push(n);}"
                                "return bad.join(',');})(%1)")
                     .arg(QString::fromUtf8(kFunctionTable)))
                .toString();
        EXPECT_EQ(bad, "");
        // markerArguments lays out the marker's id, position, name, time and online flag in the
        // order the Google family of pages expects.
        EXPECT_TRUE(
            call("AddMoreMarks",
                 markerArguments({"2001", {121.47, 31.23}, "Car 1", "2026-05-01 10:00:00", "1"},
                                 MapFamily::Google))
                .toBool());
        // The three track points are given as longitude and latitude with a time label each. The
        // page's return value is the number of points it drew.
        EXPECT_EQ(call("MakePolylineNew", replayPolylineArguments(2001, "Car 1", "s", "e", 300,
                                                                  {{{121.47, 31.23}, "t1"},
                                                                   {{121.48, 31.24}, "t2"},
                                                                   {{121.49, 31.25}, "t3"}},
                                                                  MapFamily::Google))
                      .toInt(),
                  3);
        // Fence paths are text. "polygon:" is followed by lng,lat pairs separated by ';', and
        // "circle:" by lng,lat,radius. The page returns how many fences it took from the JSON
        // array, here two.
        EXPECT_EQ(
            call(
                "SetFenceList",
                {R"([{"name":"Depot","type":"GoogleArea","path":"polygon:121.4,31.2;121.5,31.2;121.5,31.3","allAlert":"true"},)"
                 R"({"name":"Gate","type":"GoogleArea","path":"circle:121.4,31.2,500"}])"})
                .toInt(),
            2);
        // Draws the fences stored by SetFenceList and returns how many were drawn.
        EXPECT_EQ(call("AddFenceBounds", {}).toInt(), 2);
        const QVariantMap s = state();
        EXPECT_EQ(s["markers"].toInt(), 1);
        EXPECT_EQ(s["replayPoints"].toInt(), 3);
        EXPECT_EQ(s["fences"].toInt(), 2);
        // Only pages whose file name contains "RealTime" report real-time mode.
        EXPECT_EQ(s["realTime"].toBool(), file.contains(QStringLiteral("RealTime")));
        // Tiles cannot load here: the grid and the notice stand in for them.
        EXPECT_TRUE(waitUntil([&] { return state()["noticeShown"].toBool(); }, 15000));
    }
}

// `vantrelCallExternal` returns a promise that rejects with an error whose `number` is
// kNotImplemented. That happens with no argument, with a number where text is needed, and with an
// unknown name. The trailing ";0" makes the script's result a plain number instead of the last
// promise, which runJavaScript cannot hand back.
TEST_F(MapPageTest, ExternalObjectAnswersAndRefuses) {
    ASSERT_TRUE(load(QStringLiteral("GoogleMap_English.html")));
    eval("window.__r={};"
         "vantrelCallExternal('GetProcessID').then(function(v){__r.pid=v;});"
         "vantrelCallExternal('ShowMessageBox').catch(function(e){__r.noArg=e.number;});"
         "vantrelCallExternal('ShowMessageBox',1).catch(function(e){__r.number=e.number;});"
         "vantrelCallExternal('NoSuchName','x').catch(function(e){__r.unknown=e.number;});"
         "vantrelExternal.ShowMessageBox('hello');"
         "vantrelExternal.BaiduMemCall('2001');"
         "vantrelExternal.GetInterestPoint().then(function(v){__r.poi=v;});0");
    // There are five promise outcomes (pid, noArg, number, unknown, poi) and two direct calls that
    // reach the host. Both counts must be complete before the results are read.
    ASSERT_TRUE(waitUntil([&] {
        return eval("Object.keys(window.__r).length").toInt() == 5 && host.calls.size() == 2;
    }));
    const QVariantMap r = eval("window.__r").toMap();
    // The host answers GetProcessID from this test process, so the page sees the test's own pid.
    EXPECT_EQ(r["pid"].toLongLong(), QCoreApplication::applicationPid());
    EXPECT_EQ(r["noArg"].toDouble(), double(kNotImplemented));
    EXPECT_EQ(r["number"].toDouble(), double(kNotImplemented));
    EXPECT_EQ(r["unknown"].toDouble(), double(kNotImplemented));
    // "poi" is the interest point the RecordingHost gives back.
    EXPECT_EQ(r["poi"].toString(), "poi");
    EXPECT_EQ(host.calls, (QStringList{"box:hello", "call:2001"}));
}

// Three fences, traced against three sightings. Depot alerts everyone. "Exit only" is a 3000 m
// circle for user 2001 with its own extraData. "Others" applies to user 9 only. The first sighting
// at 120.9 has no earlier state, so it raises nothing. At 121.05 the car is inside Depot and
// inside the circle, yet only Depot reports entry. At 121.2, 0.15° east of the circle's centre
// (well over 3 km), both Depot and "Exit only" report exit.
TEST_F(MapPageTest, FenceEntryAndExitReported) {
    ASSERT_TRUE(load(QStringLiteral("GdMap.html")));
    call(
        "SetFenceList",
        {R"([{"name":"Depot","type":"GaodeArea","path":"polygon:121.0,31.0;121.1,31.0;121.1,31.1;121.0,31.1","allAlert":"true"},)"
         R"({"name":"Exit only","type":"GaodeArea","path":"circle:121.05,31.05,3000","allAlert":"false","userMap":"2001","extraData":"alertType:2;"},)"
         R"({"name":"Others","type":"GaodeArea","path":"circle:121.05,31.05,3000","allAlert":"false","userMap":"9"}])"});
    // Passes the page's raw eight arguments: id, two zeros, name, time, online flag, then
    // longitude and latitude as text. The name's comma comes back as a space ("Car  1") in the
    // comma-separated event text, so the event's fields stay separable.
    auto at = [&](double lng, double lat, const QString& time) {
        call("AddMoreMarks",
             {"2001", "0", "0", "Car, 1", time, "1", coordText(lng), coordText(lat)});
    };
    at(120.9, 31.05, "2026-05-01 10:00:00"); // first sighting: no event
    at(121.05, 31.05, "2026-05-01 10:00:30");
    at(121.2, 31.05, "2026-05-01 10:01:00");
    // Waits for three host calls and prints all calls received if they do not arrive in time.
    ASSERT_TRUE(waitUntil([&] { return host.calls.size() >= 3; }))
        << host.calls.join("\n").toStdString();
    EXPECT_EQ(
        host.calls,
        (QStringList{"event:2001,Car  1,in,Depot,2026-05-01 10:00:30,121.050000,31.050000",
                     "event:2001,Car  1,out,Depot,2026-05-01 10:01:00,121.200000,31.050000",
                     "event:2001,Car  1,out,Exit only,2026-05-01 10:01:00,121.200000,31.050000"}));
}

// A polygon needs at least three vertices, so the one-point "Bad" fence is refused and only "Yard"
// is returned by TakeDrawnFences, as an "Area". The box 121–121.1 by 31–31.1 holds marker 5 but
// not marker 6 at 122.05. The selection therefore counts one marker and reports id and name to the
// host.
TEST_F(MapPageTest, DrawnFencesAndBoxSelection) {
    ASSERT_TRUE(load(QStringLiteral("Demo_English.html")));
    EXPECT_TRUE(call("AddDrawnFence", {"Yard", "polygon:121,31;121.1,31;121.1,31.1"}).toBool());
    EXPECT_FALSE(call("AddDrawnFence", {"Bad", "polygon:121,31"}).toBool());
    const auto drawn = QJsonDocument::fromJson(call("TakeDrawnFences", {}).toString().toUtf8());
    ASSERT_EQ(drawn.array().size(), 1);
    EXPECT_EQ(drawn.array().at(0).toObject().value(QStringLiteral("kind")).toString(), "Area");
    call("AddMoreMarks", {"5", "0", "0", "Five", "", "1", "121.05", "31.05"});
    call("AddMoreMarks", {"6", "0", "0", "Six", "", "0", "122.05", "31.05"});
    EXPECT_EQ(call("SelectMarkersIn", {"121,31,121.1,31.1"}).toInt(), 1);
    ASSERT_TRUE(waitUntil([&] { return host.calls.size() >= 2; }));
    EXPECT_EQ(host.calls, (QStringList{"fences:1", "select:5,Five"}));
    // justDeleteAllMark removes all markers, so the page's marker count falls to zero.
    EXPECT_TRUE(call("justDeleteAllMark", {}).toBool());
    EXPECT_EQ(state()["markers"].toInt(), 0);
}

// Names stand beside the dots from street zoom on, and go when the
// map is zoomed out again (they would cover one another); hovering still names
// a dot at any zoom.
TEST_F(MapPageTest, DotsAreNamedAtStreetZoom) {
    // Two cars are a few hundred metres apart and one is far off. The page's label helper sets the
    // zoom and returns the names it shows. The far marker is named too, so labelling does not
    // depend on the view's bounds.
    ASSERT_TRUE(load(allMapPages().first()));
    for (const MarkerInfo& m : {MarkerInfo{"2001", {121.4737, 31.2304}, "Car 1", "t", "1"},
                                MarkerInfo{"2002", {121.4747, 31.2310}, "Car 2", "t", "0"},
                                MarkerInfo{"2003", {122.9, 32.9}, "Far away", "t", "1"}}) {
        ASSERT_TRUE(call("AddMoreMarks", markerArguments(m, MapFamily::Google)).toBool());
    }
    // After the first positions' framing has had its turn.
    QElapsedTimer framed;
    framed.start();
    // A one-second pause with events flowing, so the page's own first framing cannot change the
    // zoom under the steps below. The result is ignored.
    waitUntil([&] { return framed.elapsed() > 1000; });
    const struct {
        int zoom;
        const char* names;
    } steps[] = {{14, ""}, {15, "Car 1,Car 2,Far away"}, {17, "Car 1,Car 2,Far away"}, {12, ""}};
    for (const auto& s : steps) {
        const QVariantMap shown =
            eval(QStringLiteral("window.vantrelMapLabels(%1)").arg(s.zoom)).toMap();
        EXPECT_EQ(shown["zoom"].toInt(), s.zoom);
        EXPECT_EQ(shown["names"].toString(), s.names) << s.zoom;
    }
}

// CWebPage reports a fixed error text with no page at all, and another when the page has no script
// loaded. On a loaded page, `movetopoint` with three arguments against its two parameters is
// refused before it is sent. `result` starts as 1 so the last check proves the callback replaced
// it with an invalid value when the unknown function threw.
TEST_F(MapPageTest, ScriptCallErrors) {
    CWebPage none(nullptr);
    EXPECT_EQ(none.lastError(), "JSCall Error:\nNULL pointer");
    EXPECT_FALSE(none.callJScript("ZoomIn"));
    QWebEnginePage blank(profile);
    CWebPage notLoaded(&blank);
    EXPECT_FALSE(notLoaded.callJScript("ZoomIn"));
    EXPECT_EQ(notLoaded.lastError(), "JSCall Error:\nCannot GetScript");
    ASSERT_TRUE(load(QStringLiteral("DemoRealTime.html")));
    EXPECT_FALSE(map->call("movetopoint", {"1", "2", "3"}));
    EXPECT_TRUE(map->lastError().startsWith("JSCall Error:\n"));
    // A missing function throws in the page; the call itself went out.
    QVariant result = 1;
    bool done = false;
    EXPECT_TRUE(map->call("NoSuchFunction", {}, [&](const QVariant& v) {
        result = v;
        done = true;
    }));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(result.isValid());
}

// The main window's map end to end: members drawn, a fence around a path
// raising entry and exit that land in the database and the CSV, one alarm per
// member and fence, and a track replay drawn or refused.
class MapViewTest : public ::testing::Test {
protected:
    // Holds fence.db for the test and is removed with it, so each test starts with an empty fence
    // store.
    QTemporaryDir dir;
    std::unique_ptr<CMapView> view;

    // Opens the main window's map on the Google family in English with fence alarms on, and waits
    // until the page is usable. In the member entries the fourth field is the online flag: Car 1
    // is online and Car 2 offline, and later tests switch it to take a member offline.
    void SetUp() override {
        MapViewConfig config;
        config.programDir = programDir();
        config.mapType = MapFamily::Google;
        config.language = Language::English;
        config.fenceDatabase = dir.filePath("fence.db");
        config.fenceAlarmSwitch = true;
        config.locationInterval = 30;
        config.paraIsolatedPoint = 10;
        config.locationTimeout_ms = 2000;
        view = std::make_unique<CMapView>(config);
        view->resize(800, 600);
        view->show();
        ASSERT_TRUE(waitUntil([&] { return view->available(); }));
        view->setMembers({{2001, 0, true, 1, "Car 1"}, {2002, 0, true, 0, "Car 2"}});
    }

    // Reads the page state of the view's own page rather than a MapPage, waiting up to 20 s for
    // the answer.
    QVariantMap state() {
        QVariant out;
        bool done = false;
        view->page().page()->runJavaScript("window.vantrelMapState()", [&](const QVariant& v) {
            out = v;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return out.toMap();
    }

    // Latitude comes before longitude here, the reverse of the page calls above. coordText formats
    // both with six decimals, as "121.050000" in the events shows.
    static LocationEntry at(qint32 id, double lat, double lng, const QString& time) {
        return {id, coordText(lat), coordText(lng), time};
    }
};

// The fence is stored through the fence store and then drawn with redrawFences. Both members are
// first seen outside the fence. Car 1 then moves inside and back out. Only the entry reaches the
// list, the database and the CSV, because one member and fence raise one alarm.
TEST_F(MapViewTest, FenceAroundAPathRaisesEntryAndExit) {
    ASSERT_TRUE(view->fences().saveFence({"Depot", "GoogleArea",
                                          "polygon:121.0,31.0;121.1,31.0;121.1,31.1;121.0,31.1", "",
                                          "true", ""}));
    view->redrawFences();
    QStringList listed;
    QObject::connect(view.get(), &CMapView::fenceEventListed,
                     [&](const QString& line) { listed << line; });
    view->showPositions({at(2001, 31.05, 120.9, "2026-05-01 10:00:00"),
                         at(2002, 31.05, 120.9, "2026-05-01 10:00:00")});
    view->showPositions({at(2001, 31.05, 121.05, "2026-05-01 10:00:30")});
    view->showPositions({at(2001, 31.05, 121.2, "2026-05-01 10:01:00")});
    // Prints the page's marker count on failure, which tells whether positions were drawn at all.
    ASSERT_TRUE(waitUntil([&] { return !listed.isEmpty(); })) << state()["markers"].toInt();
    // The exit of the same member and fence is not a second alarm.
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(listed.size(), 1);
    EXPECT_TRUE(listed[0].contains("2001  Car 1  in  Depot")) << listed[0].toStdString();
    const auto rows = view->fences().events();
    // The stored event carries the entry's locate time, not the later exit.
    ASSERT_EQ(rows->size(), 1);
    EXPECT_EQ(rows->front().event.locateTime, "2026-05-01 10:00:30");
    const QString csv = QString::fromUtf8(*view->fences().exportAlarmRecords(Language::English));
    // The CSV quotes each field and uses the member's name as given in the member list.
    EXPECT_TRUE(csv.contains("\"2001\",\"Car 1\",\"in\",\"Depot\"")) << csv.toStdString();
    EXPECT_EQ(state()["markers"].toInt(), 2);
    EXPECT_EQ(state()["fences"].toInt(), 1);
}

// A position is shown before group tracking is switched on. The toggle must report nothing (false
// or empty) for the test to go on. The two later points, 0.001° apart, make one real-time line.
TEST_F(MapViewTest, GroupTrackingDrawsPaths) {
    view->showPositions({at(2001, 31.0, 121.0, "2026-05-01 10:00:00")});
    ASSERT_FALSE(view->modes().toggleGroupTracking());
    view->showPositions({at(2001, 31.0, 121.0, "2026-05-01 10:00:00")});
    view->showPositions({at(2001, 31.001, 121.0, "2026-05-01 10:00:10")});
    EXPECT_TRUE(waitUntil([&] { return state()["realTimeLines"].toInt() == 1; }));
}

// A group watched in real time: after every update each member is inside the
// view, each has its one marker and its trail, and small moves do not zoom.
TEST_F(MapViewTest, GroupTrackingKeepsTheGroupInView) {
    // Five online members, with ids 3001 to 3005.
    QList<MemberEntry> group;
    for (int i = 0; i < 5; ++i) {
        group.push_back({3001 + i, 0, true, 1, QStringLiteral("Unit %1").arg(i)});
    }
    view->setMembers(group);
    ASSERT_FALSE(view->modes().toggleGroupTracking());
    // Spread (degrees around a centre) and a drift of the whole group.
    struct Update {
        double spread;
        double drift;
        // The zoom is compared with the previous update's zoom only where this is true. Updates
        // marked false may zoom because the group grows, shrinks or drifts far.
        bool sameZoom; // as the update before
    } updates[] = {{0.01, 0, false},  {0.011, 0.0005, true}, {0.3, 0, false},
                   {0.3, 0.8, false}, {0.31, 0.8, true},     {0.004, 0.8, false}};
    // Each update is ten seconds after the one before. `zoom` starts at -1, and the first update
    // is not compared.
    int second = 0;
    int zoom = -1;
    for (const Update& u : updates) {
        SCOPED_TRACE(u.spread);
        QList<LocationEntry> points;
        const QString time = QDateTime(QDate(2026, 5, 1), QTime(10, 0, 0))
                                 .addSecs(second += 10)
                                 .toString("yyyy-MM-dd HH:mm:ss");
        for (int i = 0; i < 5; ++i) {
            // Places the five members evenly on a circle of radius `spread` around 31.2, 121.4 +
            // drift. Member 0, at angle 0, sits at latitude 31.2 and longitude 121.4 + drift +
            // spread.
            const double angle = i * 2 * M_PI / 5;
            points << at(3001 + i, 31.2 + u.spread * std::sin(angle),
                         121.4 + u.drift + u.spread * std::cos(angle), time);
        }
        view->showPositions(points);
        // After each update all five members must be inside the view and each must have exactly
        // one marker. The wait stops as soon as both hold.
        ASSERT_TRUE(waitUntil([&] {
            const QVariantMap s = state();
            return s["inView"].toInt() == 5 && s["markers"].toInt() == 5;
        })) << state()["inView"].toInt();
        const int now = state()["zoom"].toInt();
        if (u.sameZoom) {
            EXPECT_EQ(now, zoom);
        }
        zoom = now;
    }
    // Tracking draws one trail per member, and no separate real-time marks are left behind.
    EXPECT_EQ(state()["realTimeLines"].toInt(), 5);
    EXPECT_EQ(state()["realTimeMarks"].toInt(), 0);
}

// Markers show what is true now: another group's members replace the
// previous group's, an offline member looks offline, and an alarm's marker
// goes when the alarm ends while the member's own marker stays.
TEST_F(MapViewTest, MarkersFollowTheGroupAndTheAlarms) {
    // Marker names currently on the page.
    auto names = [&] { return state()["names"].toStringList(); };
    view->showPositions({at(2001, 31.2, 121.4, "2026-05-01 10:00:00"),
                         at(2002, 31.21, 121.41, "2026-05-01 10:00:00")});
    // An alarm marker takes the member's name plus "-SOSALARM" and sits beside the member's own
    // marker. That gives four names with the second alarm below.
    view->addMarker("Car 1-SOSALARM", "121.400000", "31.200000", "2026-05-01 10:00:05");
    // CMapView serves as a MapBridge, and the alarm and link calls are made through that
    // interface.
    MapBridge& bridge = *view;
    bridge.alarmRaised("Car 2", AlarmKind::ManDown, 121.41, 31.21, "2026-05-01 10:00:06");
    ASSERT_TRUE(waitUntil([&] { return names().size() == 4; })) << names().join(',').toStdString();
    EXPECT_EQ(state()["states"].toMap()["Car 1-SOSALARM"].toString(), "SOS");
    EXPECT_EQ(state()["states"].toMap()["Car 2-SOSALARM"].toString(), "MANDOWN");
    // The member's own marker keeps its online state, here "0" for offline Car 2, while its alarm
    // marker shows the alarm kind.
    EXPECT_EQ(state()["states"].toMap()["Car 2"].toString(), "0");

    // Ending Car 1's alarm removes only its alarm marker, leaving three names.
    bridge.alarmEnded("Car 1");
    ASSERT_TRUE(waitUntil([&] { return names().size() == 3; }));
    EXPECT_EQ(names(), (QStringList{"Car 1", "Car 2", "Car 2-SOSALARM"}));

    // Another group: only its members, and the alarm still open.
    view->setMembers({{3001, 0, true, 1, "Van A"}, {3002, 0, true, 1, "Van B"}});
    view->showPositions({at(3001, 31.3, 121.5, "2026-05-01 10:01:00"),
                         at(3002, 31.31, 121.51, "2026-05-01 10:01:00")});
    ASSERT_TRUE(waitUntil([&] {
        return names() == QStringList{"Car 2-SOSALARM", "Van A", "Van B"};
    })) << names().join(',').toStdString();
    // Van B goes offline with the next member list.
    view->setMembers({{3001, 0, true, 1, "Van A"}, {3002, 0, true, 0, "Van B"}});
    // Changing only the online flag in the member list is enough to redraw the marker as offline.
    EXPECT_TRUE(waitUntil([&] { return state()["states"].toMap()["Van B"].toString() == "0"; }));
    bridge.alarmEnded("Car 2");
    EXPECT_TRUE(waitUntil([&] { return names() == QStringList{"Van A", "Van B"}; }));
    // Without the link nobody is known to be online; with it back they are.
    bridge.setLinkUp(false);
    EXPECT_TRUE(waitUntil([&] { return state()["states"].toMap()["Van A"].toString() == "0"; }));
    bridge.setLinkUp(true);
    EXPECT_TRUE(waitUntil([&] { return state()["states"].toMap()["Van A"].toString() == "1"; }));
    EXPECT_EQ(state()["states"].toMap()["Van B"].toString(), "0");
}

// Every name the page may call on the console reaches what handles it in the
// main window's map.
TEST_F(MapViewTest, EveryPageCallReachesItsHandler) {
    // Each handler appends a short tag to `heard`. A case passes when its tag appears within five
    // seconds.
    QStringList heard;
    CMapView* v = view.get();
    QObject::connect(v, &CMapView::checkMembers, [&](const QList<qint32>& ids) {
        heard << QString("check %1").arg(ids.value(0));
    });
    QObject::connect(v, &CMapView::callMember,
                     [&](qint32 id) { heard << QString("call %1").arg(id); });
    QObject::connect(v, &CMapView::replayMember,
                     [&](qint32 id) { heard << QString("travel %1").arg(id); });
    QObject::connect(v, &CMapView::toggleMemberCheck,
                     [&](qint32 id) { heard << QString("click %1").arg(id); });
    QObject::connect(v, &CMapView::moveCenterDone, [&] { heard << "moved"; });
    QObject::connect(v, &CMapView::realTimeLocation,
                     [&](qint32 id) { heard << QString("realtime %1").arg(id); });
    QObject::connect(v, &CMapView::fenceEventListed, [&](const QString&) { heard << "event"; });
    QObject::connect(v, &CMapView::modesChanged, [&] { heard << "modes"; });
    // Runs a script for its effect and waits until the page has run it.
    auto page = [&](const QString& script) {
        bool done = false;
        v->page().page()->runJavaScript(script, [&](const QVariant&) { done = true; });
        EXPECT_TRUE(waitUntil([&] { return done; }));
    };
    // For calls that return a promise. The resolved value is put in `window.__v` and polled. An
    // undefined `__v` comes back as an invalid QVariant, so the loop continues until the promise
    // resolves. Each poll runs its own inner wait inside the outer predicate.
    auto pageValue = [&](const QString& script) {
        page("window.__v=undefined;" + script + ".then(function(x){window.__v=x;});0");
        QVariant out;
        EXPECT_TRUE(waitUntil([&] {
            bool done = false;
            v->page().page()->runJavaScript("window.__v", [&](const QVariant& r) {
                out = r;
                done = true;
            });
            waitUntil([&] { return done; });
            return out.isValid();
        }));
        return out;
    };
    // The message box is modal: close it once it shows.
    QString boxText;
    // Every 50 ms, closes whatever QMessageBox is the active modal widget and keeps its text. The
    // box's own event loop still delivers this timer, so a box opened from a page call does not
    // block the test.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxText = box->text();
            box->close();
        }
    });
    closer.start(50);
    // The fence saved here is what ShowElectronicFence draws further down. The interest point is
    // what GetInterestPoint must return.
    ASSERT_TRUE(v->fences().saveFence(
        {"Yard", "GoogleArea", "polygon:121.0,31.0;121.1,31.0;121.1,31.1", "", "true", ""}));
    v->setInterestPoint("121.5,31.2");
    struct Case {
        const char* script;
        // Also a fragment that `heard.contains` must find, for example "event" for any fence event
        // line.
        QString heard; // what the map passed on; empty: checked below
    } cases[] = {
        {"vantrelExternal.ShowBoxSelectMarker('2001,Car 1')", "check 2001"},
        {"vantrelExternal.BaiduMemCall('2001')", "call 2001"},
        {"vantrelExternal.BaiduMemTravel('2002')", "travel 2002"},
        {"vantrelExternal.BaiduMemClick('2002')", "click 2002"},
        {"vantrelExternal.MapMemRealTimeLoc('2001')", "realtime 2001"},
        {"vantrelExternal.MapAddFenceEvent('2001,Car 1,in,Yard,2026-05-01 10:00:00,1,2')", "event"},
        {"vantrelExternal.GetCenterSpeakerState('1')", "modes"},
        {"MoveCenterToLocation('121.600000','31.300000')", "moved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        heard.clear();
        page(QString::fromUtf8(c.script));
        EXPECT_TRUE(waitUntil([&] { return heard.contains(c.heard); }, 5000))
            << heard.join('|').toStdString();
    }
    // GetCenterSpeakerState('1') in the cases above turned centring on the speaker on.
    EXPECT_TRUE(v->modes().centerOnSpeaker());
    // And the console's own switch reaches the page's button.
    EXPECT_EQ(v->toggleCenterOnSpeaker(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return !state()["centreOnSpeaker"].toBool(); }));

    page("vantrelExternal.ShowMessageBox('hello')");
    EXPECT_TRUE(waitUntil([&] { return boxText == "hello"; }));
    EXPECT_EQ(pageValue("vantrelExternal.GetInterestPoint()").toString(), "121.5,31.2");
    EXPECT_EQ(pageValue("vantrelExternal.GetProcessID()").toLongLong(),
              QCoreApplication::applicationPid());
    page("vantrelExternal.ShowElectronicFence()");
    // Draws the stored fences, so the page's fence count becomes the single "Yard".
    EXPECT_TRUE(waitUntil([&] { return state()["fences"].toInt() == 1; }));
    // "1" opens the fence list with the drawing tools; anything else closes both.
    page("vantrelExternal.GetElectronicFence('1')");
    // fenceList() is checked before use, since the list window is only looked for here after the
    // page asks to open it.
    ASSERT_TRUE(waitUntil([&] { return v->fenceList() && v->fenceList()->isVisible(); }));
    EXPECT_TRUE(waitUntil([&] { return state()["drawingTools"].toBool(); }));
    page("vantrelExternal.GetElectronicFence('0')");
    EXPECT_TRUE(waitUntil([&] { return !v->fenceList()->isVisible(); }));
    EXPECT_TRUE(waitUntil([&] { return !state()["drawingTools"].toBool(); }));
    // Closing the list by hand puts the tools away too.
    page("vantrelExternal.GetElectronicFence('1')");
    ASSERT_TRUE(waitUntil([&] { return state()["drawingTools"].toBool(); }));
    // Closing the window directly, not through the page, must also hide the drawing tools.
    v->fenceList()->close();
    EXPECT_TRUE(waitUntil([&] { return !state()["drawingTools"].toBool(); }));
}

// "Map Marker": the operator's marker is kept with the fence list's markers
// and drawn.
TEST_F(MapViewTest, MemberMarkerIsKept) {
    // The marker is stored as a fence-list row of type GoogleMarker, with its position as
    // "marker:lng,lat" with six decimals, and drawn with the fences. A name containing a comma is
    // refused.
    EXPECT_TRUE(view->placeMemberMarker("Car 1", {121.47, 31.23}));
    const auto rows = view->fences().fences(MapFamily::Google);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1);
    EXPECT_EQ(rows->front().type, "GoogleMarker");
    EXPECT_EQ(rows->front().path, "marker:121.470000,31.230000");
    EXPECT_TRUE(waitUntil([&] { return state()["fences"].toInt() == 1; }));
    EXPECT_FALSE(view->placeMemberMarker("Bad,name", {121.47, 31.23}));
}

TEST_F(MapViewTest, FenceListImportExport) {
    // A fence list for the Google family over the view's fence store. Its messages go to the sink
    // instead of dialog boxes, so the test can read them.
    CDlgFence list(view->fences(), MapFamily::Google, Language::English);
    QStringList said;
    list.setMessageSink([&](const QString& t) { said << t; });
    // Writes the bytes and returns the path. The file is closed when `f` goes out of scope, before
    // the import reads it.
    auto write = [&](const QString& name, const QByteArray& data) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return f.fileName();
    };
    // Each line has seven '|'-separated fields ending in CRLF. The Bing family area on the third
    // line is not counted for this Google list and is not exported.
    ASSERT_TRUE(
        list.importFile(write("in.txt", "A|GoogleArea|polygon:1,1;2,1;2,2|1|false|alertType:0;|\r\n"
                                        "M|GoogleMarker|marker:1,1||||\r\n"
                                        "B|BingArea|polygon:1,1;2,1;2,2||true||\r\n")));
    EXPECT_EQ(list.areaCount(), 1);
    EXPECT_EQ(list.markerCount(), 1);
    ASSERT_TRUE(list.exportFile(dir.filePath("out.txt")));
    QFile out(dir.filePath("out.txt"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    // Export writes the Google family rows back in the same seven-field form.
    EXPECT_EQ(out.readAll(), "A|GoogleArea|polygon:1,1;2,1;2,2|1|false|alertType:0;|\r\n"
                             "M|GoogleMarker|marker:1,1||||\r\n");
    // The second line has four fields instead of seven. The whole file is then refused with the
    // line number named, and the first line is not added either, so the area count stays at one.
    EXPECT_FALSE(list.importFile(write("bad.txt", "C|GoogleArea|p||||\r\nD|GoogleArea|p|\r\n")));
    EXPECT_EQ(said, (QStringList{"Line 2 of the fence file is malformed: nothing was imported!"}));
    EXPECT_EQ(list.areaCount(), 1);
    EXPECT_FALSE(list.importFile(dir.filePath("missing.txt")));
    EXPECT_EQ(said.last(), "Fence file open failed!");
    // Fences are found by name together with type.
    ASSERT_TRUE(list.deleteFence("A", "GoogleArea"));
    EXPECT_EQ(list.areaCount(), 0);
    EXPECT_TRUE(list.exportAlarmRecords(dir.filePath("AlartRecord.csv")));
    // A path in a folder that does not exist cannot be created, and this failure has its own
    // message.
    EXPECT_FALSE(list.exportAlarmRecords(dir.filePath("no/such/dir/x.csv")));
    EXPECT_EQ(said.last(), "Failed to create export-alarm-record file!");
}

TEST_F(MapViewTest, FenceEventTextsFromThePage) {
    // The time stamped on a recorded event line. The event text's own time field ("t") is not used
    // for it.
    const QDateTime now(QDate(2026, 5, 1), QTime(9, 0, 0));
    QList<FenceEvent> alarmed;
    QObject::connect(view.get(), &CMapView::fenceAlarmRaised,
                     [&](const FenceEvent& e) { alarmed << e; });
    // The text's fields are id, name, "in" or "out", fence, time, longitude and latitude. A second
    // event for the same member and fence comes back AlreadyAlarmed, whatever its direction. A
    // text with only three fields gives Disabled.
    EXPECT_EQ(view->recordFenceEvent("2002,Car 2,out,Yard,t,1,2", now),
              FenceStore::RecordOutcome::Recorded);
    EXPECT_EQ(view->recordFenceEvent("2002,Car 2,in,Yard,t,1,2", now),
              FenceStore::RecordOutcome::AlreadyAlarmed);
    EXPECT_EQ(view->recordFenceEvent("2002,Car 2,in", now), FenceStore::RecordOutcome::Disabled);
    ASSERT_EQ(view->fenceEventLines().size(), 1);
    // The line joins the stamp and the fields with two spaces and leaves out the text's time
    // field.
    EXPECT_EQ(view->fenceEventLines()[0], "2026-05-01 09:00:00  2002  Car 2  out  Yard  1  2");
    // Only the recorded one alarms (and so becomes an open alarm and an incident).
    ASSERT_EQ(alarmed.size(), 1);
    EXPECT_EQ(alarmed[0].event, "out");
    EXPECT_EQ(alarmed[0].fenceName, "Yard");
}

// One checked member, the link up, and a one-hour range ending an hour before `now`. The sender
// only keeps the last request, so the test can inspect what would have gone to the engine.
TEST_F(MapViewTest, TrackReplayDrawnOrRefused) {
    std::optional<LocationRequest> sent;
    auto sender = [&](const LocationRequest& r) { sent = r; };
    ReplayRequestState request;
    request.checkedMembers = 1;
    request.linkUp = true;
    request.now = QDateTime(QDate(2026, 5, 1), QTime(12, 0, 0));
    request.start = QDateTime(QDate(2026, 5, 1), QTime(10, 0, 0));
    request.end = QDateTime(QDate(2026, 5, 1), QTime(11, 0, 0));
    ASSERT_EQ(view->requestReplay(request, 2001, sender), std::nullopt);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->ids, (QList<quint32>{2001}));
    EXPECT_TRUE(sent->withTimeRange);
    EXPECT_EQ(sent->startTime, "2026-05-01 10:00:00");
    // While the reply is awaited, and within 5 s, a second request is refused.
    EXPECT_EQ(view->requestReplay(request, 2001, sender), MessageId::TrackingNow);
    QList<LocationEntry> track;
    for (int i = 0; i < 10; ++i) {
        track << at(2001, 31.0 + i * 0.001, 121.0,
                    QDateTime(QDate(2026, 5, 1), QTime(10, 0, 0))
                        .addSecs(i * 30)
                        .toString("yyyy-MM-dd HH:mm:ss"));
    }
    // A reply with ten points is accepted and ends the wait, and the ten points are drawn as a
    // replay.
    EXPECT_EQ(view->onLocationList(track), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return state()["replayPoints"].toInt() == 10; }));
    // The gap is counted from the last accepted request's `now`. At 5 s a new request is refused,
    // and at 6 s it is accepted.
    request.now = request.now.addSecs(5);
    EXPECT_EQ(view->requestReplay(request, 2001, sender), MessageId::TrackReplayTooFrequent);
    request.now = request.now.addSecs(1);
    ASSERT_EQ(view->requestReplay(request, 2001, sender), std::nullopt);
    // An empty reply also ends the wait, but it reports that no track was found.
    EXPECT_EQ(view->onLocationList({}), MessageId::TrackNotFound);
    request.now = request.now.addSecs(6);
    // Another 6 s on, a request goes out again. Its reply of 721 points, ten seconds apart, is
    // refused as too many.
    ASSERT_EQ(view->requestReplay(request, 2001, sender), std::nullopt);
    track.clear();
    for (int i = 0; i < 721; ++i) {
        track << at(2001, 31.0 + i * 0.0001, 121.0,
                    QDateTime(QDate(2026, 5, 1), QTime(10, 0, 0))
                        .addSecs(i * 10)
                        .toString("yyyy-MM-dd HH:mm:ss"));
    }
    EXPECT_EQ(view->onLocationList(track), MessageId::TooManyTrackPoints);
}

TEST_F(MapViewTest, RealTimeWindowJoinsPositions) {
    // A real-time window for member 2001. It takes positions for that member only, and it keeps
    // the ones that arrive before its page is ready.
    CDlgRealTimeLocation window(2001, "Car 1", programDir(), MapFamily::Bing, Language::English);
    window.show();
    window.addPosition(at(2001, 31.0, 121.0, "2026-05-01 10:00:00"));
    window.addPosition(at(2002, 31.5, 121.0, "2026-05-01 10:00:00")); // someone else
    ASSERT_TRUE(waitUntil([&] { return window.page().isReady(); }));
    window.addPosition(at(2001, 31.001, 121.0, "2026-05-01 10:00:30"));
    // Two points: the one added before the page was ready and the one added after. The other
    // member's position is not counted.
    EXPECT_EQ(window.pointsDrawn(), 2);
    QVariantMap s;
    // Polls the window's page state until the two points form one line. The last state read is
    // then checked for a single moving mark.
    ASSERT_TRUE(waitUntil([&] {
        bool done = false;
        window.page().page()->runJavaScript("window.vantrelMapState()", [&](const QVariant& v) {
            s = v.toMap();
            done = true;
        });
        waitUntil([&] { return done; });
        return s["realTimeLines"].toInt() == 1;
    }));
    EXPECT_EQ(s["realTimeMarks"].toInt(), 1);
    EXPECT_EQ(s["family"].toString(), "baidu");
}

// What the map asks of the engine: positions for each member list (online
// members only when so set), a call for a member the page names, real-time
// location of an online member, and replies turned into markers.
class FakeRequests : public EngineRequests {
public:
    QList<LocationRequest> locations;
    QList<QList<quint32>> calls;
    bool isDisconnected() const override { return false; }
    void requestFloor() override {}
    void releaseFloor() override {}
    void queryGroups() override {}
    void queryMembers(quint32) override {}
    void enterGroup(quint32) override {}
    void sendTempCall(const QList<quint32>& ids) override { calls << ids; }
    void sendLocationRequest(const LocationRequest& r) override { locations << r; }
    void sendBroadcast(const BroadcastInfo&) override {}
};

TEST_F(MapViewTest, WiringToTheEngine) {
    // An engine with a default configuration that is not started. Only its signals are emitted, to
    // drive the wiring.
    CPocMainThread engine(EngineConfig{});
    FakeRequests requests;
    QList<MessageId> shown;
    // With the flag passed as true, the member list yields a location request for the online
    // member alone, without a time range. Messages for the operator are collected in `shown`.
    MapWiring wiring(*view, engine, requests, true, [&](MessageId id) { shown << id; });
    emit engine.memberListReceived({{2001, 0, true, 1, "Car 1"}, {2002, 0, true, 0, "Car 2"}});
    ASSERT_EQ(requests.locations.size(), 1);
    EXPECT_EQ(requests.locations[0].ids, (QList<quint32>{2001}));
    EXPECT_FALSE(requests.locations[0].withTimeRange);
    emit engine.locationListReceived({at(2001, 31.2, 121.4, "2026-05-01 10:00:00")});
    EXPECT_TRUE(waitUntil([&] { return state()["markers"].toInt() == 1; }));
    // An empty answer to the periodic query says nothing.
    emit engine.locationListReceived({});
    EXPECT_TRUE(shown.isEmpty());

    // The server, not the map, decides whether an offline member can be called.
    emit view->callMember(2002);
    emit view->callMember(2001);
    emit view->callMember(4242); // not in the group
    EXPECT_EQ(requests.calls, (QList<QList<quint32>>{{2002}, {2001}}));
    // Real-time location is requested only for the online member, so 2002 adds nothing and 2001
    // adds the second request.
    emit view->realTimeLocation(2002);
    EXPECT_EQ(requests.locations.size(), 1);
    emit view->realTimeLocation(2001);
    ASSERT_EQ(requests.locations.size(), 2);
    EXPECT_EQ(requests.locations[1].ids, (QList<quint32>{2001}));
}

// A desk without internet: the main map draws the tiles of a folder or an
// MBTiles file named in the configuration (a small set made here), and the
// notice about missing tiles stays away.
TEST(MapLocalTiles, PagesDrawLocalTiles) {
    QTemporaryDir dir;
    // A 256×256 tile filled with one colour per zoom, encoded as PNG in memory.
    auto pngTile = [](int z) {
        QImage image(256, 256, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(z * 60, 200, 220));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "make-page-mbtiles");
        db.setDatabaseName(dir.filePath("offline.mbtiles"));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("CREATE TABLE tiles (zoom_level integer, tile_column integer, "
                           "tile_row integer, tile_data blob)"));
        for (int z = 0; z <= 12; ++z) {
            // Shanghai, where the map opens, and a margin around it.
            const int n = 1 << z;
            const int cx = int((121.4737 + 180.0) / 360.0 * n);
            const double lat = 31.2304 * M_PI / 180.0;
            const int cy =
                int((1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / M_PI) / 2.0 * n);
            // A square of up to seven tiles per side around that tile, clamped to the grid. At z=1
            // this covers all four tiles.
            for (int x = std::max(0, cx - 3); x <= std::min(n - 1, cx + 3); ++x) {
                for (int y = std::max(0, cy - 3); y <= std::min(n - 1, cy + 3); ++y) {
                    const QByteArray tile = pngTile(z);
                    q.prepare("INSERT INTO tiles VALUES (?, ?, ?, ?)");
                    q.addBindValue(z);
                    q.addBindValue(x);
                    // MBTiles counts rows from the south, so row y is stored as n-1-y. The folder
                    // below keeps the north-counted y in "z/x/y.png".
                    q.addBindValue(n - 1 - y);
                    q.addBindValue(tile);
                    ASSERT_TRUE(q.exec());
                    QDir(dir.path()).mkpath(QString("folder/%1/%2").arg(z).arg(x));
                    QFile f(dir.filePath(QString("folder/%1/%2/%3.png").arg(z).arg(x).arg(y)));
                    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                    f.write(tile);
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("make-page-mbtiles");
    // The same checks run once for the MBTiles file and once for the folder, each with a new view.
    for (const QString& tiles : {dir.filePath("offline.mbtiles"), dir.filePath("folder")}) {
        SCOPED_TRACE(tiles.toStdString());
        MapViewConfig config;
        config.programDir = programDir();
        config.mapType = MapFamily::Google;
        config.language = Language::English;
        config.fenceDatabase = dir.filePath("fence.db");
        config.localTiles = tiles;
        CMapView view(config);
        view.resize(640, 480);
        view.show();
        ASSERT_TRUE(waitUntil([&] { return view.available(); }));
        QVariantMap s;
        auto fetch = [&] {
            bool done = false;
            view.page().page()->runJavaScript("window.vantrelMapState()", [&](const QVariant& v) {
                s = v.toMap();
                done = true;
            });
            waitUntil([&] { return done; });
            return s;
        };
        // `fetch` refreshes `s`, so the checks after the wait read the last state fetched. On
        // failure the page's tile error count is printed.
        EXPECT_TRUE(waitUntil([&] { return fetch()["tilesLoaded"].toInt() >= 4; }))
            << fetch()["tileErrors"].toInt();
        EXPECT_TRUE(s["localTiles"].toBool());
        EXPECT_FALSE(s["noticeShown"].toBool());
    }
}

// A fence database that cannot be opened is said, with the operation and
// the file's real name, once the window listens.
TEST(MapFenceDatabase, FailureAtStartIsShown) {
    // The database path lies under a folder that does not exist, so opening it fails when the view
    // starts.
    MapViewConfig config;
    config.programDir = programDir();
    config.mapType = MapFamily::Google;
    config.language = Language::English;
    config.fenceDatabase = "/nonexistent/folder/fence.db";
    CMapView view(config);
    QStringList said;
    // Connected only after construction. The test shows the failure text still arrives, once the
    // window is listening.
    QObject::connect(&view, &CMapView::messageText, [&](const QString& t) { said << t; });
    ASSERT_TRUE(waitUntil([&] { return !said.isEmpty(); }, 5000));
    EXPECT_EQ(said.front(), "Database connection failed,confirm database fence.db Is it under the "
                            "current path--InitFenceAlarmTable!");
}

// The map against the server simulator: each location reply reaches the query
// it answers, and a reply the server never sends is given up after the
// time-out, so replay is usable again.
class MapAgainstServer : public MapViewTest {
protected:
    std::unique_ptr<test::PocsimProcess> sim;
    std::unique_ptr<CPocMainThread> engine;
    std::unique_ptr<MapWiring> wiring;
    QList<MessageId> shown;

    // Starts the server simulator, points a real engine at its address and ports, and logs in. It
    // then wires the view to the engine, which serves both as event source and as request sender,
    // with the flag false. Finally it asks for group 10's members and waits until at least four of
    // their markers are drawn. On failure the simulator's log is printed.
    void SetUp() override {
        MapViewTest::SetUp();
        sim = std::make_unique<test::PocsimProcess>();
        EngineConfig config;
        config.serverAddress = sim->address();
        config.signallingPort = sim->tcpPort();
        config.voicePort = sim->udpPort();
        config.account = QStringLiteral("dispatch");
        config.password = QStringLiteral("1234");
        config.refreshGroupInterval_s = 0;
        engine = std::make_unique<CPocMainThread>(config, EngineServices{});
        bool loggedIn = false;
        QObject::connect(engine.get(), &CPocMainThread::loginFinished,
                         [&](UserMessage m) { loggedIn = m == UserMessage::None; });
        engine->start();
        engine->startLogin();
        ASSERT_TRUE(waitUntil([&] { return loggedIn; })) << sim->log();
        wiring = std::make_unique<MapWiring>(*view, *engine, *engine, false,
                                             [this](MessageId id) { shown << id; });
        engine->queryMembers(10);
        // The group's positions are drawn.
        ASSERT_TRUE(waitUntil([&] { return state()["markers"].toInt() >= 4; })) << sim->log();
    }
    // The wiring refers to the view and the engine, so it goes first. The engine is stopped before
    // it is destroyed, and the simulator it talks to goes last. The null check covers a SetUp that
    // failed before the engine was made.
    void TearDown() override {
        wiring.reset();
        if (engine) {
            engine->stop();
        }
        engine.reset();
        sim.reset();
    }

    // Asks for a replay of today's first twenty minutes for one member. The sender forwards the
    // request to the engine.
    std::optional<MessageId> replay(qint32 user, const QDateTime& now) {
        ReplayRequestState request;
        request.checkedMembers = 1;
        request.linkUp = true;
        request.now = now;
        request.start = QDateTime(QDate::currentDate(), QTime(0, 0, 0));
        request.end = QDateTime(QDate::currentDate(), QTime(0, 20, 0));
        CPocMainThread* e = engine.get();
        return view->requestReplay(request, user,
                                   [e](const LocationRequest& r) { e->sendLocationRequest(r); });
    }
};

TEST_F(MapAgainstServer, LostTrackReplyIsGivenUpAndOtherRepliesFindTheirQuery) {
    // Asks the simulator to withhold a track reply, which the steps below expect never to arrive.
    ASSERT_TRUE(sim->command("drop-reply track 1").startsWith("ok"));
    QDateTime now = QDateTime::currentDateTime();
    ASSERT_EQ(replay(2001, now), std::nullopt);
    // "Get location" while the track is awaited: its answer is a position,
    // and the replay still waits.
    wiring->locate(2001);
    // The position query sent while the track is awaited gets its own answer and ends only the
    // current-location wait.
    ASSERT_TRUE(waitUntil([&] { return !view->locationPending(LocationKind::Current); }));
    EXPECT_TRUE(view->replayPending());
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(replay(2001, now.addSecs(10)), MessageId::TrackingNow);
    // The track reply never comes: after the time-out the operator is told,
    // and the next replay goes out and is drawn.
    ASSERT_TRUE(waitUntil([&] { return !view->replayPending(); }, 10000));
    EXPECT_EQ(shown, QList<MessageId>{MessageId::TrackNotFound});
    ASSERT_EQ(replay(2001, now.addSecs(20)), std::nullopt);
    // The next request is answered and drawn, and it raises no further message.
    EXPECT_TRUE(waitUntil([&] { return state()["replayPoints"].toInt() > 10; }, 10000));
    EXPECT_FALSE(view->replayPending());
    EXPECT_EQ(shown, QList<MessageId>{MessageId::TrackNotFound});
}

TEST_F(MapAgainstServer, LostPositionReplySaysSo) {
    // Asks the simulator to withhold a position reply. The locate request then times out with
    // LocateFailed, and the current-location wait is cleared.
    ASSERT_TRUE(sim->command("drop-reply location 1").startsWith("ok"));
    wiring->locate(2002);
    ASSERT_TRUE(waitUntil([&] { return !shown.isEmpty(); }, 10000));
    EXPECT_EQ(shown, QList<MessageId>{MessageId::LocateFailed});
    EXPECT_FALSE(view->locationPending(LocationKind::Current));
}

} // namespace
} // namespace vantrel

int main(int argc, char** argv) {
    // Both run before QApplication is constructed, and this order is kept for WebEngine's setup.
    vantrel::test::prepareHeadlessWebEngine();
    vantrel::registerMapTileScheme();
    QApplication app(argc, argv);
    // The main window's map uses the default profile: keep it off the network too.
    vantrel::OfflineInterceptor offline;
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(&offline);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
