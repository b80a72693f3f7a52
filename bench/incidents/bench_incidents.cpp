// The incident journal at scale: listing and filtering 100,000 incidents in
// the SQLite file, and the time from an alarm raised on the desk to its
// incident committed.
#include "incidents/IncidentJournal.h"
#include "incidents/IncidentRecorder.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace vantrel {
namespace {

constexpr int kIncidents = 100'000;

// One journal of 100,000 incidents over a year, a third acknowledged, most
// closed, made once for every benchmark.
IncidentJournal& bigJournal() {
    static QTemporaryDir dir;
    static std::unique_ptr<IncidentJournal> journal = [] {
        auto j = std::make_unique<IncidentJournal>(dir.filePath(QStringLiteral("incidents.db")));
        j->open();
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-365);
        for (int i = 0; i < kIncidents; ++i) {
            OpenAlarm a;
            a.kind = AlarmKind(i % 4);
            a.member = QStringLiteral("Car %1").arg(i % 500);
            a.group = QStringLiteral("Group %1").arg(i % 20);
            a.raisedAt = start.addSecs(qint64(i) * 315);
            if (i % 3 == 0) {
                a.acknowledgedBy = QStringLiteral("desk");
                a.acknowledgedAt = a.raisedAt.addSecs(i % 90);
            }
            const qint64 id = *j->record(a);
            if (i % 10 != 0) {
                j->close(id, Outcome(i % 4), {}, QStringLiteral("desk"), a.raisedAt.addSecs(600));
            }
        }
        return j;
    }();
    return *journal;
}

void BM_ListAll(benchmark::State& state) {
    IncidentJournal& j = bigJournal();
    for (auto _ : state) {
        const QList<Incident> all = j.list();
        benchmark::DoNotOptimize(all.size());
        state.counters["rows"] = double(all.size());
    }
}
BENCHMARK(BM_ListAll)->Unit(benchmark::kMillisecond);

void BM_FilterOpen(benchmark::State& state) {
    IncidentJournal& j = bigJournal();
    IncidentFilter f;
    f.openOnly = true;
    for (auto _ : state) {
        const QList<Incident> open = j.list(f);
        state.counters["rows"] = double(open.size());
    }
}
BENCHMARK(BM_FilterOpen)->Unit(benchmark::kMillisecond);

void BM_FilterMemberKindSpan(benchmark::State& state) {
    IncidentJournal& j = bigJournal();
    IncidentFilter f;
    f.member = QStringLiteral("Car 42");
    f.kind = AlarmKind::FenceEntry; // Car 42's alarms are all of this kind
    f.from = QDateTime::currentDateTimeUtc().addDays(-200);
    f.to = QDateTime::currentDateTimeUtc().addDays(-20);
    for (auto _ : state) {
        const QList<Incident> found = j.list(f);
        state.counters["rows"] = double(found.size());
    }
}
BENCHMARK(BM_FilterMemberKindSpan)->Unit(benchmark::kMillisecond);

// What the incident view does on every refresh: the newest page of what the
// filter takes, and the statistics of all of it.
void BM_ViewRefreshAll(benchmark::State& state) {
    IncidentJournal& j = bigJournal();
    IncidentFilter f;
    for (auto _ : state) {
        const IncidentStats s = j.stats(f);
        f.limit = 1000;
        const QList<Incident> page = j.list(f);
        f.limit = 0;
        state.counters["rows"] = double(s.total);
        benchmark::DoNotOptimize(page.size());
    }
}
BENCHMARK(BM_ViewRefreshAll)->Unit(benchmark::kMillisecond);

void BM_FilterMonthAndStats(benchmark::State& state) {
    IncidentJournal& j = bigJournal();
    IncidentFilter f;
    f.from = QDateTime::currentDateTimeUtc().addDays(-60);
    f.to = QDateTime::currentDateTimeUtc().addDays(-30);
    for (auto _ : state) {
        const IncidentStats s = incidentStats(j.list(f));
        state.counters["rows"] = double(s.total);
    }
}
BENCHMARK(BM_FilterMonthAndStats)->Unit(benchmark::kMillisecond);

// From OpenAlarms::raise to the incident and its first line committed.
void BM_AlarmToJournal(benchmark::State& state) {
    QTemporaryDir dir;
    IncidentJournal journal(dir.filePath(QStringLiteral("incidents.db")));
    journal.open();
    OpenAlarms alarms;
    IncidentRecorder recorder(alarms, journal);
    OpenAlarm a;
    a.kind = AlarmKind::Sos;
    a.member = QStringLiteral("Car 1");
    for (auto _ : state) {
        const quint64 id = alarms.raise(a);
        benchmark::DoNotOptimize(recorder.incidentOf(id));
        state.PauseTiming();
        alarms.close(id);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AlarmToJournal)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace vantrel

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
