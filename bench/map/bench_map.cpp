// The isolated-point filter on a long track and the cost of recording one
// fence event in the SQLite file.
#include "map/FenceStore.h"
#include "map/TrackReplay.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>

namespace vantrel {
namespace {

QList<TrackFix> wanderingTrack(int n) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> step(-0.0002, 0.0002);
    QList<TrackFix> fixes;
    fixes.reserve(n);
    double lat = 31.2;
    double lng = 121.4;
    for (int i = 0; i < n; ++i) {
        lat += step(rng);
        lng += step(rng);
        // Every 50th fix a spike, every 500th a long pause.
        const double spike = i % 50 == 25 ? 0.02 : 0.0;
        fixes.push_back({lat + spike, lng, qint64(i) * 30 + (i % 500 == 0 ? 3600 : 0)});
    }
    return fixes;
}

void BM_IsolatedPointFilter(benchmark::State& state) {
    const QList<TrackFix> fixes = wanderingTrack(int(state.range(0)));
    for (auto _ : state) {
        auto r = filterIsolatedPoints(fixes, 300);
        benchmark::DoNotOptimize(r.kept.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IsolatedPointFilter)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_IsolatedPointFilterWithLog(benchmark::State& state) {
    const QList<TrackFix> fixes = wanderingTrack(int(state.range(0)));
    for (auto _ : state) {
        QStringList log;
        auto r = filterIsolatedPoints(fixes, 300, &log);
        benchmark::DoNotOptimize(r.kept.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IsolatedPointFilterWithLog)->Arg(100000)->Unit(benchmark::kMillisecond);

// Each iteration a new member, so every event is looked up and both rows
// inserted; the alarm table grows as it does over a day.
void BM_FenceEventRecorded(benchmark::State& state) {
    QTemporaryDir dir;
    FenceStore store(dir.filePath(kFenceDatabaseFile));
    if (!store.open()) {
        state.SkipWithError("no database");
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    int user = 0;
    for (auto _ : state) {
        const FenceEvent e{QString::number(++user),
                           QStringLiteral("Car"),
                           QStringLiteral("in"),
                           QStringLiteral("Depot"),
                           QStringLiteral("2026-05-01 10:00:00"),
                           QStringLiteral("121.500000"),
                           QStringLiteral("31.200000")};
        if (store.recordEvent(e, now, true) != FenceStore::RecordOutcome::Recorded) {
            state.SkipWithError("not recorded");
        }
    }
}
BENCHMARK(BM_FenceEventRecorded)->Unit(benchmark::kMicrosecond);

// A repeated event of an already alarmed member: the lookup alone.
void BM_FenceEventAlreadyAlarmed(benchmark::State& state) {
    QTemporaryDir dir;
    FenceStore store(dir.filePath(kFenceDatabaseFile));
    store.open();
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 10000; ++i) {
        store.recordEvent({QString::number(i), "Car", "in", "Depot", "", "", ""}, now, true);
    }
    const FenceEvent e{"5000", "Car", "out", "Depot", "", "", ""};
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.recordEvent(e, now, true));
    }
}
BENCHMARK(BM_FenceEventAlreadyAlarmed)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace vantrel

BENCHMARK_MAIN();
