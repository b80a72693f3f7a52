// Coordinates, page choice, script calls, the page's external names, the mode
// rules, replay checks, the isolated-point filter and location replies matched
// to their queries.
#include "RecordingHost.h"
#include "map/LocationRequests.h"
#include "map/MapCoordinates.h"
#include "map/MapExternal.h"
#include "map/MapModes.h"
#include "map/MapPages.h"
#include "map/MapScript.h"
#include "map/MapTiles.h"
#include "map/TrackReplay.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cfloat>

namespace vantrel {
using test::RecordingHost;
namespace {

// Published pairs of the two offsets (the widely used open-source reference
// values for (116.404, 39.915)).
TEST(MapCoordinates, KnownPairs) {
    // gcj02ToBd09 is given the same input here, treated as if already GCJ-02. The tolerance is
    // 1e-9 degrees.
    const GeoPoint gcj = wgs84ToGcj02({116.404, 39.915});
    EXPECT_NEAR(gcj.lng, 116.41024449916938, 1e-9);
    EXPECT_NEAR(gcj.lat, 39.91640428150164, 1e-9);
    const GeoPoint bd = gcj02ToBd09({116.404, 39.915});
    EXPECT_NEAR(bd.lng, 116.41036949371029, 1e-9);
    EXPECT_NEAR(bd.lat, 39.92133699351021, 1e-9);
}

// Per the cases: GoogleChina and AutoNavi shift into GCJ-02 inside the China rectangle; Google
// never shifts; Bing shifts only on the mainland, so Taipei stays put; Baidu adds its own offset
// on top of GCJ-02 inside China and applies only that offset outside.
TEST(MapCoordinates, PerFamilyChoice) {
    const GeoPoint beijing{116.391350, 39.907723};
    const GeoPoint taipei{121.5654, 25.0330};
    const GeoPoint outside{10.0, 50.0};
    const GeoPoint gcjBeijing = wgs84ToGcj02(beijing);
    struct Case {
        MapFamily family;
        GeoPoint in;
        GeoPoint expected;
    } cases[] = {
        {MapFamily::GoogleChina, beijing, gcjBeijing},
        {MapFamily::AutoNavi, beijing, gcjBeijing},
        {MapFamily::Google, beijing, beijing},
        {MapFamily::Bing, beijing, gcjBeijing},
        {MapFamily::Bing, taipei, taipei},
        {MapFamily::Baidu, beijing, gcj02ToBd09(gcjBeijing)},
        {MapFamily::GoogleChina, outside, outside},
        {MapFamily::Bing, outside, outside},
        // Outside China only Baidu's own offset applies.
        {MapFamily::Baidu, outside, gcj02ToBd09(outside)},
    };
    for (const Case& c : cases) {
        const GeoPoint got = displayPosition(c.family, c.in);
        // EXPECT_DOUBLE_EQ allows only a few ULPs, so displayPosition must compute exactly what
        // the direct calls compute.
        EXPECT_DOUBLE_EQ(got.lng, c.expected.lng) << int(c.family) << " " << c.in.lng;
        EXPECT_DOUBLE_EQ(got.lat, c.expected.lat) << int(c.family) << " " << c.in.lng;
    }
    const GeoPoint bdOutside = displayPosition(MapFamily::Baidu, outside);
    EXPECT_NE(bdOutside.lng, outside.lng);
    // Taipei is inside the China rectangle, so GCJ itself would shift it.
    EXPECT_NE(wgs84ToGcj02(taipei).lng, taipei.lng);
}

// The edges are inclusive on all four sides: longitude 72.004 to 137.8347 and latitude 0.8293 to
// 55.8271 count as inside, and one step past any edge is outside.
TEST(MapCoordinates, ChinaRectangleEdgesInclusive) {
    struct Case {
        GeoPoint p;
        bool outside;
    } cases[] = {
        {{72.004, 30}, false},   {{72.0039, 30}, true},  {{137.8347, 30}, false},
        {{137.8348, 30}, true},  {{100, 0.8293}, false}, {{100, 0.8292}, true},
        {{100, 55.8271}, false}, {{100, 55.8272}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outsideChina(c.p), c.outside) << c.p.lng << "," << c.p.lat;
    }
}

// Mainland is decided by inclusion and exclusion rectangles, with corners inclusive for both. A
// point on an exclusion corner is excluded, one just west of it is included, and a point on an
// edge shared by two inclusions is included.
TEST(MapCoordinates, MainlandRegionRectangles) {
    struct Case {
        GeoPoint p;
        bool mainland;
    } cases[] = {
        {{116.39, 39.91}, true},          // Beijing
        {{121.4737, 31.2304}, true},      // Shanghai
        {{121.5654, 25.0330}, false},     // Taipei: first exclusion
        {{119.921265, 25.398623}, false}, // exclusion corner, inclusive
        {{119.921264, 25.398623}, true},  // just west of it
        {{105.8542, 21.0285}, false},     // Hanoi
        {{79.4462, 49.2204}, true},       // north-west corner of the first inclusion
        {{96.33, 42.8899}, true},         // shared edge of two inclusions
        {{111.744104, 17.871542}, true},  // south-east corner of the Hainan rectangle
        {{111.744105, 17.871542}, false}, {{2.35, 48.85}, false}, // Paris
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inMainlandChina(c.p), c.mainland) << c.p.lng << "," << c.p.lat;
    }
}

// The real-time page equals the main page for both Google families. AutoNavi has its own real-time
// page, and Bing and Baidu share DemoRealTime. Baidu has no Turkish page and falls back to the
// English one.
TEST(MapPages, PagePerTypeAndLanguage) {
    using M = MapFamily;
    using L = Language;
    struct Case {
        MapFamily type;
        Language language;
        const char* main;
        const char* realTime;
    } cases[] = {
        {M::GoogleChina, L::English, "GoogleMapChina_English.html", "GoogleMapChina_English.html"},
        {M::GoogleChina, L::Turkish, "GoogleMapChina_Turkish.html", "GoogleMapChina_Turkish.html"},
        {M::GoogleChina, L::TraditionalChinese, "GoogleMapChina.html", "GoogleMapChina.html"},
        {M::Google, L::SimplifiedChinese, "GoogleMap.html", "GoogleMap.html"},
        {M::Google, L::English, "GoogleMap_English.html", "GoogleMap_English.html"},
        {M::AutoNavi, L::English, "GdMap.html", "GdRealTimeMap.html"},
        {M::Bing, L::English, "BingMap_English.html", "DemoRealTime.html"},
        {M::Bing, L::Turkish, "BingMap_Turkish.html", "DemoRealTime.html"},
        {M::Bing, L::TraditionalChinese, "BingMap_Tradition.html", "DemoRealTime.html"},
        {M::Bing, L::SimplifiedChinese, "BingMap_Chinese.html", "DemoRealTime.html"},
        {M::Baidu, L::English, "Demo_English.html", "DemoRealTime.html"},
        {M::Baidu, L::Turkish, "Demo_English.html", "DemoRealTime.html"},
        {M::Baidu, L::TraditionalChinese, "Demo.html", "DemoRealTime.html"},
        {M::Baidu, L::SimplifiedChinese, "Demo.html", "DemoRealTime.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.type)) + "/" + std::to_string(int(c.language)));
        EXPECT_EQ(mainMapPage(c.type, c.language), c.main);
        EXPECT_EQ(realTimeMapPage(c.type, c.language), c.realTime);
        EXPECT_TRUE(allMapPages().contains(mainMapPage(c.type, c.language)));
    }
    // Backslashes become slashes, a trailing separator is tolerated, and the "map" subfolder is
    // inserted before the page name.
    EXPECT_EQ(mapPageUrl(QStringLiteral("C:\\prog\\"), QStringLiteral("Demo.html")).toString(),
              QStringLiteral("file:///C:/prog/map/Demo.html"));
    EXPECT_EQ(mapPageUrl(QStringLiteral("/opt/v"), QStringLiteral("GdMap.html")).toString(),
              QStringLiteral("file:///opt/v/map/GdMap.html"));
}

// Arguments are passed as one array of quoted strings, with quote, backslash and newline escaped;
// "</script>" passes unchanged. The function name must be a plain identifier. Only 0, 1, 2, 8, 9
// or 10 arguments are accepted, which covers the 8, 9 and 10 produced by the marker and polyline
// builders below.
TEST(MapScript, CallTextQuotesEveryArgument) {
    const auto call = scriptCallText(QStringLiteral("AddMoreMarks"),
                                     {"1", "a'b", "c\"d", "e\\f", "</script>", "\n", "", "x"});
    ASSERT_TRUE(call);
    EXPECT_TRUE(
        call->contains(QStringLiteral(R"(["1","a'b","c\"d","e\\f","</script>","\n","","x"])")))
        << call->toStdString();
    QString error;
    EXPECT_FALSE(scriptCallText(QStringLiteral("a b"), {}, &error));
    EXPECT_FALSE(scriptCallText(QStringLiteral("alert('x')"), {}, &error));
    for (int n = 0; n <= 11; ++n) {
        QStringList args;
        for (int i = 0; i < n; ++i) {
            args << QString::number(i);
        }
        const bool allowed = n == 0 || n == 1 || n == 2 || n == 8 || n == 9 || n == 10;
        EXPECT_EQ(scriptCallText(QStringLiteral("f"), args, &error).has_value(), allowed) << n;
    }
}

// Arguments 1 and 2 are the WGS-84 longitude and latitude with six decimals. Arguments 6 and 7 are
// the position for the given family, here GCJ-02 for AutoNavi.
TEST(MapScript, MarkerArgumentsCarryBothPositions) {
    const MarkerInfo m{
        "3", {116.391350, 39.907723}, "Car 1-SOSALARM", "2026-01-02 03:04:05", "SOS"};
    const QStringList args = markerArguments(m, MapFamily::AutoNavi);
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[1], "116.391350");
    EXPECT_EQ(args[2], "39.907723");
    EXPECT_EQ(args[3], "Car 1-SOSALARM");
    EXPECT_EQ(args[6], coordText(wgs84ToGcj02(m.wgs).lng));
    EXPECT_EQ(args[7], coordText(wgs84ToGcj02(m.wgs).lat));
    // The first argument joins the points as "lng,lat" with ";", and the second joins their times
    // the same way. Google applies no shift, so 10 and 20 print as given.
    const QStringList line = replayPolylineArguments(
        7, "A", "s", "e", 300, {{{10, 20}, "t1"}, {{10.5, 20.5}, "t2"}}, MapFamily::Google);
    ASSERT_EQ(line.size(), 9);
    EXPECT_EQ(line[0], "10.000000,20.000000;10.500000,20.500000");
    EXPECT_EQ(line[1], "t1;t2");
    EXPECT_EQ(realTimeMarkArguments(1, "A", {{1, 2}, "t"}, "1", true, MapFamily::Google).size(), 9);
    EXPECT_EQ(
        realTimePolylineArguments(1, "A", {{1, 2}, "t"}, {{1, 3}, "u"}, "1", MapFamily::Google)
            .size(),
        10);
}

// Every name from 1 to kExternalNameCount maps back to its own id. Lookup is exact and
// case-sensitive, and a list of names matches none.
TEST(MapExternal, NamesAndDispatchIds) {
    for (int i = 1; i <= kExternalNameCount; ++i) {
        EXPECT_EQ(int(externalNameId(externalName(ExternalName(i)))), i);
    }
    EXPECT_EQ(externalNameId("GetProcessID"), ExternalName::GetProcessID);
    EXPECT_EQ(externalNameId("getprocessid"), ExternalName::None);
    EXPECT_EQ(externalNameId("GetProcessID,ShowMessageBox"), ExternalName::None);
}

// Per the cases, dispatch checks the argument count and that each is a string. Member ids must be
// all digits and fit the id type, so "20x1" and "99999999999" are refused. Clicking member 0 is
// accepted but reaches no host callback. The last argument of dispatchExternal is what
// GetProcessID returns.
TEST(MapExternal, DispatchChecksCountTypeAndIds) {
    struct Case {
        const char* name;
        QVariantList args;
        bool implemented;
        const char* call; // what the host saw, "" for nothing
    } cases[] = {
        {"ShowMessageBox", {QString("hi")}, true, "box:hi"},
        {"ShowMessageBox", {}, false, ""},
        {"ShowMessageBox", {QString("a"), QString("b")}, false, ""},
        {"ShowMessageBox", {42}, false, ""},
        {"GetCenterSpeakerState", {QString("1")}, true, "center:1"},
        {"GetCenterSpeakerState", {QString("0")}, true, "center:0"},
        {"BaiduMemCall", {QString("2001")}, true, "call:2001"},
        {"BaiduMemCall", {QString("20x1")}, false, ""},
        {"BaiduMemCall", {QString("99999999999")}, false, ""},
        {"BaiduMemTravel", {QString("5")}, true, "travel:5"},
        {"BaiduMemClick", {QString("0")}, true, ""},
        {"BaiduMemClick", {QString("8")}, true, "click:8"},
        {"MoveCenterFinished", {QString("")}, true, "moved"},
        {"GetElectronicFence", {QString("1")}, true, "fences:1"},
        {"ShowElectronicFence", {}, true, "redraw"},
        {"MapAddFenceEvent", {QString("1,a,in,f,t,1,2")}, true, "event:1,a,in,f,t,1,2"},
        {"MapMemRealTimeLoc", {QString("12")}, true, "realtime:12"},
        {"ShowBoxSelectMarker", {QString("1,a;2,b")}, true, "select:1,a;2,b"},
        {"NoSuchName", {}, false, ""},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        const ExternalResult r = dispatchExternal(host, c.name, c.args, 77);
        EXPECT_EQ(r.implemented, c.implemented) << c.name;
        EXPECT_EQ(host.calls.join("|"), QString(c.call)) << c.name;
    }
    RecordingHost host;
    // GetProcessID takes no argument and returns the value passed in. GetInterestPoint returns the
    // host's interestPoint().
    EXPECT_EQ(dispatchExternal(host, "GetProcessID", {}, 4242).value.toUInt(), 4242u);
    EXPECT_FALSE(dispatchExternal(host, "GetProcessID", {QString("x")}, 1).implemented);
    EXPECT_EQ(dispatchExternal(host, "GetInterestPoint", {}, 1).value.toString(), "poi");
}

// An empty result means the toggle took effect, and a message id means it was refused. The trace:
// centring on, tracking refused, centring off, tracking on, centring refused.
TEST(MapModes, TrackingAndCentringExcludeEachOther) {
    MapModes m;
    EXPECT_FALSE(m.toggleCenterOnSpeaker());
    EXPECT_EQ(m.toggleGroupTracking(), MessageId::CancelCenterOnCallerFirst);
    EXPECT_FALSE(m.groupTracking());
    EXPECT_EQ(m.centerMenuText(), MessageId::MenuCancelCenterOnCaller);
    EXPECT_FALSE(m.toggleCenterOnSpeaker());
    EXPECT_FALSE(m.toggleGroupTracking());
    EXPECT_EQ(m.toggleCenterOnSpeaker(), MessageId::CancelGroupTrackingFirst);
    EXPECT_EQ(m.groupTrackingMenuText(), MessageId::MenuCancelGroupTracking);
    // The page may switch centring on anyway; tracking then gives way.
    EXPECT_EQ(m.pageCenterSpeakerState(true), MessageId::TrackingConflictCancelled);
    EXPECT_FALSE(m.groupTracking());
    EXPECT_TRUE(m.centerOnSpeaker());
    EXPECT_FALSE(m.pageCenterSpeakerState(false));
}

TEST(MapModes, LocationFilters) {
    // With the flag set, member 2, the only entry whose fourth field is 0, is left out.
    QList<MemberEntry> members{{1, 0, true, 1, "a"}, {2, 0, true, 0, "b"}, {3, 0, false, 1, "c"}};
    EXPECT_EQ(membersToLocate(members, false), (QList<quint32>{1, 2, 3}));
    EXPECT_EQ(membersToLocate(members, true), (QList<quint32>{1, 3}));
    const QDate today(2026, 12, 12);
    // With the today-only flag false, yesterday's position is shown. With it true, one second
    // before midnight is hidden and midnight itself is shown.
    EXPECT_TRUE(positionShown("2026-12-11 10:00:00", today, false));
    EXPECT_FALSE(positionShown("2026-12-11 23:59:59", today, true));
    EXPECT_TRUE(positionShown("2026-12-12 00:00:00", today, true));
}

// ---- replay requests ----

ReplayRequestState validRequest() {
    // A request that passes every check: one member, a one-hour span ending an hour before now,
    // and the link up. Each case below changes only what it names.
    ReplayRequestState s;
    s.checkedMembers = 1;
    s.now = QDateTime(QDate(2026, 5, 1), QTime(12, 0, 0));
    s.start = QDateTime(QDate(2026, 5, 1), QTime(10, 0, 0));
    s.end = QDateTime(QDate(2026, 5, 1), QTime(11, 0, 0));
    s.linkUp = true;
    return s;
}

// The "tracking first of all" case also leaves no member checked, and it still gets TrackingNow,
// so the tracking check comes before the member count. Five seconds after the last request is too
// soon, six is enough, and a last request in the future is refused as well.
TEST(TrackReplay, RequestChecksInOrder) {
    const QDate day(2026, 5, 1);
    struct Case {
        const char* what;
        std::function<void(ReplayRequestState&)> change;
        std::optional<MessageId> expected;
    } cases[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"tracking first of all",
         [](auto& s) {
             s.trackingRunning = true;
             s.checkedMembers = 0;
         },
         MessageId::TrackingNow},
        {"none checked", [](auto& s) { s.checkedMembers = 0; }, MessageId::TrackMemberMissing},
        {"two checked", [](auto& s) { s.checkedMembers = 2; }, MessageId::TrackOneMemberOnly},
        {"5 s after the last", [](auto& s) { s.lastRequest = s.now.addSecs(-5); },
         MessageId::TrackReplayTooFrequent},
        {"6 s after the last", [](auto& s) { s.lastRequest = s.now.addSecs(-6); }, std::nullopt},
        {"clock set back", [](auto& s) { s.lastRequest = s.now.addSecs(60); },
         MessageId::TrackReplayTooFrequent},
        {"across days", [&](auto& s) { s.end = QDateTime(day.addDays(1), QTime(0, 0, 0)); },
         MessageId::TrackAcrossDays},
        {"whole day",
         [&](auto& s) {
             s.start = QDateTime(day, QTime(0, 0, 0));
             s.end = QDateTime(day, QTime(23, 59, 59));
         },
         std::nullopt},
        {"zero span", [&](auto& s) { s.end = s.start; }, MessageId::TrackEndNotAfterBegin},
        {"one second", [&](auto& s) { s.end = s.start.addSecs(1); }, std::nullopt},
        {"reversed", [&](auto& s) { s.end = s.start.addSecs(-1); },
         MessageId::TrackEndNotAfterBegin},
        {"link down", [](auto& s) { s.linkUp = false; }, MessageId::TrackNetworkDisconnected},
    };
    for (const Case& c : cases) {
        ReplayRequestState s = validRequest();
        c.change(s);
        EXPECT_EQ(checkReplayRequest(s), c.expected) << c.what;
    }
    // 86,400 s passes the length check: only reachable across a day, which the
    // day check refuses first, so the length rule is tried on its own here.
    ReplayRequestState s = validRequest();
    s.start = QDateTime(day, QTime(0, 0, 0));
    s.end = s.start.addSecs(86400);
    // A span of exactly 86,400 s from midnight ends at the next midnight and is refused as
    // crossing days.
    EXPECT_EQ(checkReplayRequest(s), MessageId::TrackAcrossDays);
}

TEST(TrackReplay, StepAndFixParsing) {
    // The step is the product of the two arguments with a floor of 60: 30 × 10 = 300, 5 × 10 = 50
    // gives 60, and 0 gives 60. The largest int squared is computed in 64 bits without overflow.
    EXPECT_EQ(replayStep_s(30, 10), 300);
    EXPECT_EQ(replayStep_s(5, 10), 60);
    EXPECT_EQ(replayStep_s(0, 10), 60);
    EXPECT_EQ(replayStep_s(2147483647, 2147483647), qint64(2147483647) * 2147483647);

    // The first coordinate text is the latitude and the second the longitude.
    const auto fix = trackFixFromEntry({1, "31.2354", "121.475", "2026-05-01 10:00:00"});
    ASSERT_TRUE(fix);
    EXPECT_DOUBLE_EQ(fix->lat, 31.2354);
    EXPECT_DOUBLE_EQ(fix->lng, 121.475);
    // Refused in turn: text that is not a number, a latitude of 91, nan, a date without a time,
    // and an empty time.
    for (const LocationEntry& bad : QList<LocationEntry>{{1, "x", "121", "2026-05-01 10:00:00"},
                                                         {1, "91", "121", "2026-05-01 10:00:00"},
                                                         {1, "nan", "1", "2026-05-01 10:00:00"},
                                                         {1, "1", "1", "2026-05-01"},
                                                         {1, "1", "1", ""}}) {
        EXPECT_FALSE(trackFixFromEntry(bad)) << bad.coordText1.toStdString();
    }
    // The log line prints longitude before latitude, the reverse of the entry's order.
    EXPECT_EQ(trackPointLogLine({7, "31.1", "121.2", "t"}), "uid:7, location:121.2,31.1, time:t");
}

TEST(TrackReplay, DistanceClamps) {
    const TrackFix a{31.0, 121.0, 0};
    // Two equal points come out as DBL_EPSILON, not 0.
    EXPECT_DOUBLE_EQ(trackDistance_m(a, a), 2.220446049250313e-16);
    // One degree of latitude on this sphere with the filter's own pi.
    EXPECT_NEAR(trackDistance_m(a, {32.0, 121.0, 0}), 12756274.0 / 2 * 3.141592657 / 180, 1e-6);
    // Antipodes: a rounds to about 1; never NaN.
    const double far = trackDistance_m({0, 0, 0}, {0, 180, 0});
    EXPECT_NEAR(far, 12756274.0 / 2 * 3.141592657, 1.0);
}

// Small tracks at about 10 m/s along a meridian; one per drop rule. 0.0001
// degrees of latitude is about 11.13 m.
QList<TrackFix> track(std::initializer_list<std::pair<double, qint64>> latAndTime) {
    // Every fix shares longitude 121.0; only the latitude and time vary.
    QList<TrackFix> out;
    for (auto [lat, t] : latAndTime) {
        out.push_back({lat, 121.0, t});
    }
    return out;
}

// One log line is written for every fix after the first, and the reason is checked only in the
// line of the second fix. At 0.0001° per second a leg is about 11 m/s; 0.01° in one second is
// about 1113 m/s. In the gap case the 400 s legs exceed the 300 passed in. Fixes with the same
// time are kept, so a zero time difference does not trip a speed rule.
TEST(TrackReplay, IsolatedPointFilterRules) {
    struct Case {
        const char* rule;
        QList<TrackFix> fixes;
        QList<int> kept;
        const char* reason; // in the log line of the second fix, "" for none
    } cases[] = {
        {"steady track stays",
         track({{30.0, 0}, {30.0001, 1}, {30.0002, 2}, {30.0003, 3}}),
         {0, 1, 2, 3},
         ""},
        {"speed before > 240", track({{30.0, 0}, {30.01, 1}, {30.0101, 2}}), {0, 2}, ",速度>240"},
        // The fix after the jump arrives too fast as well.
        {"speed after > 240", track({{30.0, 0}, {30.0001, 1}, {30.0101, 2}}), {0}, ",速度>240"},
        {"standing still", track({{30.0, 0}, {30.0, 10}, {30.0001, 11}}), {0, 2}, ",距离<0.01"},
        {"crawling before < 0.001 m/s",
         track({{30.0, 0}, {30.00000001, 10}, {30.00010001, 11}}),
         {0, 2},
         ""},
        {"crawling after", track({{30.0, 0}, {30.0001, 1}, {30.00010001, 1000}}), {0}, ""},
        {"spike out and back",
         track({{30.0, 0}, {30.0010, 10}, {30.00001, 20}}),
         {0, 2},
         ",距离比例<0.1"},
        {"far both ways", track({{30.0, 0}, {30.01, 60}, {30.02, 120}}), {0, 2}, ",距离>1000"},
        {"gap both ways", track({{30.0, 0}, {30.0001, 400}, {30.0002, 800}}), {0, 2}, ",时间间隔>"},
        {"same time stays", track({{30.0, 0}, {30.0001, 0}, {30.0002, 1}}), {0, 1, 2}, ""},
        {"single fix", track({{30.0, 0}}), {0}, ""},
    };
    for (const Case& c : cases) {
        QStringList log;
        const TrackFilterResult r = filterIsolatedPoints(c.fixes, 300, &log);
        EXPECT_EQ(r.kept, c.kept) << c.rule;
        EXPECT_EQ(log.size(), std::max<qsizetype>(0, c.fixes.size() - 1)) << c.rule;
        if (*c.reason) {
            EXPECT_TRUE(log[0].contains(QString::fromUtf8(c.reason)))
                << c.rule << ": " << log[0].toStdString();
        }
    }
}

TEST(TrackReplay, SpeedRatioAndLogFigures) {
    QStringList log;
    // A burst of speed between two calm legs: speed ratio above 0.82.
    const auto burst = track(
        {{30.0, 0}, {30.0001, 10}, {30.0002, 20}, {30.0020, 30}, {30.00201, 40}, {30.00202, 50}});
    // Legs of about 11 m per 10 s, then about 200 m, then about 1 m, drop fix 3. Its reason is in
    // log[2], since the log starts at fix 1.
    const auto kept = filterIsolatedPoints(burst, 300, &log).kept;
    EXPECT_FALSE(kept.contains(3)) << log.join("\n").toStdString();
    EXPECT_TRUE(log[2].contains(QStringLiteral(",速度比例>0.82"))) << log[2].toStdString();
    // Figures line format.
    EXPECT_TRUE(log[0].startsWith("    11,    11,")) << log[0].toStdString();
}

// The filter itself caps nothing: a steady track of 721 fixes keeps all 721. A steady track of 720
// keeps exactly kMaxReplayPoints, so that constant is 720.
TEST(TrackReplay, SevenHundredTwentyPointLimit) {
    QList<TrackFix> fixes;
    for (int i = 0; i < 721; ++i) {
        fixes.push_back({30.0 + i * 0.0001, 121.0, qint64(i) * 10});
    }
    const auto all = filterIsolatedPoints(fixes, 300);
    EXPECT_EQ(all.kept.size(), 721);
    EXPECT_GT(all.kept.size(), kMaxReplayPoints);
    fixes.removeLast();
    EXPECT_EQ(filterIsolatedPoints(fixes, 300).kept.size(), kMaxReplayPoints);
}

// Which waiting query a location reply answers. Queries are listed oldest
// first; the case names the kind taken, or none.
TEST(LocationRequests, ReplyFindsItsQuery) {
    using K = LocationKind;
    // A query: its kind, the member ids asked for, and for a track the start and end of its span.
    struct Query {
        K kind;
        QList<quint32> ids;
        QString start{};
        QString end{};
    };
    const QString s = "2026-05-01 10:00:00", e = "2026-05-01 11:00:00";
    const LocationEntry now1{2001, "31.2", "121.4", "2026-05-01 12:00:00"};
    const LocationEntry now2{2002, "31.2", "121.4", "2026-05-01 12:00:00"};
    const LocationEntry t1{2001, "31.2", "121.4", "2026-05-01 10:00:00"};
    const LocationEntry t2{2001, "31.2", "121.5", "2026-05-01 10:00:30"};
    struct Case {
        const char* what;
        QList<Query> queries;
        QList<LocationEntry> reply;
        std::optional<K> taken;
        int left;
    } cases[] = {
        {"a track reply goes to the replay even when a position query is older",
         {{K::Current, {2001}}, {K::Track, {2001}, s, e}},
         {t1, t2},
         K::Track,
         1},
        {"a position during a replay goes to its own query",
         {{K::Track, {2001}, s, e}, {K::Current, {2001}}},
         {now1},
         K::Current,
         1},
        {"a position outside the track's span is not the track",
         {{K::Track, {2001}, s, e}},
         {now1},
         std::nullopt,
         1},
        {"a one-point track within the span is still the track's",
         {{K::Track, {2001}, s, e}},
         {t1},
         K::Track,
         0},
        {"the real-time window's query, not the older group query",
         {{K::Group, {2001, 2002}}, {K::RealTime, {2001}}},
         {now1},
         K::RealTime,
         1},
        {"the group's reply names members the single query did not ask for",
         {{K::RealTime, {2001}}, {K::Group, {2001, 2002}}},
         {now1, now2},
         K::Group,
         1},
        {"an empty reply answers the oldest query",
         {{K::Track, {2001}, s, e}, {K::Current, {2001}}},
         {},
         K::Track,
         1},
        {"a reply naming a member nobody asked for answers nothing",
         {{K::Current, {2001}}},
         {now2},
         std::nullopt,
         1},
        {"nothing waits", {}, {now1}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocationRequests requests;
        for (const Query& q : c.queries) {
            // The third argument is the time of asking in milliseconds. Every query here is added
            // at 0.
            requests.add(q.kind, q.ids, 0, q.start, q.end);
        }
        // match() removes the query it takes. Expiring far in the future then returns every query
        // still waiting, which is what left counts.
        const auto taken = requests.match(c.reply);
        EXPECT_EQ(taken ? std::optional(taken->kind) : std::nullopt, c.taken);
        EXPECT_EQ(int(requests.expire(1'000'000).size()), c.left);
    }
}

// A query without a reply is given up after the time-out, and only then; the
// operator hears of the ones he asked for.
TEST(LocationRequests, QueriesWithoutReplyAreGivenUp) {
    // Per the numbers, a query's deadline is its time of asking plus the 15000 ms time-out: 1000 +
    // 15000 = 16000 for the track. Expiry at 15999 gives nothing, expiry at 16000 gives the track,
    // and the group's 5000 + 15000 = 20000 becomes the next deadline.
    LocationRequests requests(15000);
    EXPECT_EQ(requests.nextDeadline_ms(), std::nullopt);
    requests.add(LocationKind::Track, {2001}, 1000, "a", "b");
    requests.add(LocationKind::Group, {2001, 2002}, 5000);
    EXPECT_EQ(requests.nextDeadline_ms(), 16000);
    EXPECT_TRUE(requests.expire(15999).isEmpty());
    EXPECT_TRUE(requests.pending(LocationKind::Track));
    const auto gone = requests.expire(16000);
    ASSERT_EQ(gone.size(), 1);
    EXPECT_EQ(gone[0].kind, LocationKind::Track);
    EXPECT_FALSE(requests.pending(LocationKind::Track));
    EXPECT_EQ(requests.nextDeadline_ms(), 20000);
    // Only the track and current-position queries have a failure message. Group and real-time
    // time-outs pass silently.
    EXPECT_EQ(locationFailureMessage(LocationKind::Track), MessageId::TrackNotFound);
    EXPECT_EQ(locationFailureMessage(LocationKind::Current), MessageId::LocateFailed);
    EXPECT_EQ(locationFailureMessage(LocationKind::Group), std::nullopt);
    EXPECT_EQ(locationFailureMessage(LocationKind::RealTime), std::nullopt);
}

// The tile address a page asks for: plain numbers within the zoom level, and
// nothing that could walk out of the tile folder.
TEST(MapTiles, TilePathsFromThePage) {
    // A valid path is "/z/x/y" with an optional ".png". x and y must be below 2^z. Zoom 25, signs,
    // "..", an extra or empty segment, a missing leading slash, and a number too big to parse are
    // all refused.
    struct Case {
        const char* path;
        std::optional<std::array<int, 3>> at;
    } cases[] = {
        {"/0/0/0.png", std::array{0, 0, 0}},
        {"/3/7/5.png", std::array{3, 7, 5}},
        {"/3/7/5", std::array{3, 7, 5}},
        {"/3/8/5.png", std::nullopt}, // x beyond 2^3 - 1
        {"/3/0/8.png", std::nullopt},
        {"/25/0/0.png", std::nullopt},
        {"/3/-1/5.png", std::nullopt},
        {"/3/+1/5.png", std::nullopt},
        {"/3/../5.png", std::nullopt},
        {"/3/1/2/5.png", std::nullopt},
        {"3/1/5.png", std::nullopt},
        {"/3//5.png", std::nullopt},
        {"/99999999999/1/1.png", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto at = parseTilePath(QString::fromLatin1(c.path));
        ASSERT_EQ(at.has_value(), c.at.has_value());
        if (at) {
            EXPECT_EQ((std::array{at->z, at->x, at->y}), *c.at);
        }
    }
}

// The same small tile set as a folder and as an MBTiles file: each tile found
// where the page counts it (MBTiles counts rows from the south), a missing
// tile or one that is no image answers nothing, and a file that is no
// MBTiles is refused.
TEST(MapTiles, FolderAndMbTilesServeTheSameTiles) {
    QTemporaryDir dir;
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8);
    // Each tile gets distinct bytes: the PNG signature followed by z·100 + x·10 + y, so tile (1,
    // 1, 0) ends in "110".
    auto tileBytes = [&](int z, int x, int y) {
        return png + QByteArray::number(z * 100 + x * 10 + y);
    };
    ASSERT_TRUE(QDir(dir.path()).mkpath("tiles"));
    {
        // A named connection keeps this writer apart from any other connection in the process.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "make-mbtiles");
        db.setDatabaseName(dir.filePath("set.mbtiles"));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("CREATE TABLE tiles (zoom_level integer, tile_column integer, "
                           "tile_row integer, tile_data blob)"));
        for (int z = 0; z <= 1; ++z) {
            for (int x = 0; x < (1 << z); ++x) {
                for (int y = 0; y < (1 << z); ++y) {
                    QDir(dir.path()).mkpath(QString("tiles/%1/%2").arg(z).arg(x));
                    QFile f(dir.filePath(QString("tiles/%1/%2/%3.png").arg(z).arg(x).arg(y)));
                    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                    f.write(tileBytes(z, x, y));
                    q.prepare("INSERT INTO tiles VALUES (?, ?, ?, ?)");
                    q.addBindValue(z);
                    q.addBindValue(x);
                    // MBTiles counts rows from the south, so y is stored as 2^z − 1 − y. For z =
                    // 1, y = 0 that is row 1.
                    q.addBindValue((1 << z) - 1 - y);
                    q.addBindValue(tileBytes(z, x, y));
                    ASSERT_TRUE(q.exec());
                }
            }
        }
        db.close();
    }
    // The connection is removed only after db has gone out of scope, as Qt requires.
    QSqlDatabase::removeDatabase("make-mbtiles");
    // The folder's tile 1/1/1 is overwritten with non-image bytes. The MBTiles copy keeps the real
    // tile, and the loop below does not ask either source for it.
    QFile notAnImage(dir.filePath("tiles/1/1/1.png"));
    ASSERT_TRUE(notAnImage.open(QIODevice::WriteOnly));
    notAnImage.write("<html>");
    notAnImage.close();

    for (const QString& path : {dir.filePath("tiles"), dir.filePath("set.mbtiles")}) {
        SCOPED_TRACE(path.toStdString());
        QString error;
        const auto source = MapTileSource::open(path, &error);
        ASSERT_TRUE(source) << error.toStdString();
        const auto north = source->tile({1, 0, 0});
        ASSERT_TRUE(north);
        EXPECT_EQ(north->data, tileBytes(1, 0, 0));
        EXPECT_EQ(north->mimeType, "image/png");
        EXPECT_EQ(source->tile({1, 1, 0})->data, tileBytes(1, 1, 0));
        // Zoom 2 was never written, so neither source answers.
        EXPECT_FALSE(source->tile({2, 0, 0}));
    }
    // The folder copy of tile 1/1/1 is not an image and must answer nothing.
    EXPECT_FALSE(MapTileSource::open(dir.filePath("tiles"))->tile({1, 1, 1}));
    QString error;
    // A single PNG file is neither a tile folder nor an MBTiles file: open fails and sets the
    // error. A missing path fails too.
    EXPECT_FALSE(MapTileSource::open(dir.filePath("tiles/0/0/0.png"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(MapTileSource::open(dir.filePath("missing")));
}

} // namespace
} // namespace vantrel
