// Pushes 5,000 member markers to a loaded map page (headless WebEngine) and
// prints how long it takes until the page holds them all: in one batched
// round trip, and as one script call per marker.
#include "HeadlessWebEngine.h"
#include "map/MapPages.h"
#include "map/MapScript.h"
#include "views/map/MapPage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <cstdio>

using namespace vantrel;

namespace {

// Runs the event loop in 5 ms slices until done() holds or the timeout passes. The final done()
// reports the outcome even if the condition became true during the last slice.
bool waitFor(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeout_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

// The script result arrives asynchronously through the callback, so this waits up to 30 s on the
// flag. If the reply never comes, it returns -1.
int markerCount(MapPage& map) {
    int n = -1;
    bool done = false;
    map.page()->runJavaScript("window.vantrelMapState().markers", [&](const QVariant& v) {
        n = v.toInt();
        done = true;
    });
    waitFor([&] { return done; }, 30000);
    return n;
}

} // namespace

int main(int argc, char** argv) {
    test::prepareHeadlessWebEngine();
    QApplication app(argc, argv);
    // The interceptor is set on the profile that each MapPage below is given, so the page's
    // requests pass through it.
    test::OfflineInterceptor offline;
    QWebEngineProfile profile;
    profile.setUrlRequestInterceptor(&offline);
    NullMapHost host;
    const int kMarkers = 5000;

    // Each mode gets a newly constructed and loaded page, so markers from the batched run do not
    // add to the count of the per-call run.
    for (const bool batched : {true, false}) {
        MapPage map(host, &profile);
        bool loaded = false;
        QObject::connect(&map, &MapPage::loaded, [&](bool ok) { loaded = ok; });
        map.load(QCoreApplication::applicationDirPath() + u'/', QStringLiteral("GoogleMap.html"));
        // loaded takes the ok value of the signal, so a failed load leaves it false and ends the
        // program after the 30 s wait.
        if (!waitFor([&] { return loaded; }, 30000)) {
            std::printf("page did not load\n");
            return 1;
        }
        QList<QPair<QString, QStringList>> calls;
        for (int i = 0; i < kMarkers; ++i) {
            // Markers lie on a grid 100 wide with 0.01 degree spacing. For example, i = 250 lands
            // at 121.5, 31.02 with id 10250.
            const MarkerInfo m{QString::number(10000 + i),
                               {121.0 + (i % 100) * 0.01, 31.0 + (i / 100) * 0.01},
                               QStringLiteral("Member %1").arg(i),
                               QStringLiteral("2026-05-01 10:00:00"),
                               QStringLiteral("1")};
            calls.push_back(
                {QStringLiteral("AddMoreMarks"), markerArguments(m, MapFamily::Google)});
        }
        // The timer starts after the arguments are built, so only sending the calls and the count
        // query that follows are measured.
        QElapsedTimer t;
        t.start();
        if (batched) {
            map.callMany(calls);
        } else {
            for (const auto& [name, args] : calls) {
                map.call(name, args);
            }
        }
        // Elapsed time is read after markerCount returns, so it includes that query's round trip.
        const int n = markerCount(map);
        std::printf("%s: %d markers on the page in %lld ms\n",
                    batched ? "one batched call" : "one call per marker", n,
                    static_cast<long long>(t.elapsed()));
    }
    return 0;
}
