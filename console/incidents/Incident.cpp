/*
 * Maps the incident enums to and from the fixed words of the command line and exported files, and
 * reduces a list of incidents to counts and acknowledgement times. Each enum has one table of
 * value and word pairs, searched both ways by fromWord and toWord, so a new value needs one new
 * pair. incidentStats walks the incidents once, then sorts the waits for the percentiles and the
 * count lists by key.
 */
#include "incidents/Incident.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantrel {

namespace {

template <class E, std::size_t N>
std::optional<E> fromWord(const std::array<std::pair<E, const char*>, N>& words,
                          const QString& word) {
    for (const auto& [value, text] : words) {
        // The comparison is exact and case-sensitive: "SOS" gives nothing.
        if (word == QLatin1String(text)) {
            return value;
        }
    }
    return std::nullopt;
}

template <class E, std::size_t N>
QString toWord(const std::array<std::pair<E, const char*>, N>& words, E value) {
    for (const auto& [v, text] : words) {
        if (v == value) {
            return QString::fromLatin1(text);
        }
    }
    // A value missing from its table gives an empty word.
    return {};
}

constexpr std::array kOutcomes{
    std::pair{Outcome::Real, "real"},
    std::pair{Outcome::FalseAlarm, "false"},
    std::pair{Outcome::Test, "test"},
    std::pair{Outcome::Duplicate, "duplicate"},
};
constexpr std::array kKinds{
    std::pair{AlarmKind::Sos, "sos"},
    std::pair{AlarmKind::ManDown, "mandown"},
    std::pair{AlarmKind::FenceEntry, "fence-entry"},
    std::pair{AlarmKind::FenceExit, "fence-exit"},
};
constexpr std::array kStates{
    std::pair{IncidentState::Raised, "raised"},
    std::pair{IncidentState::Acknowledged, "acknowledged"},
    std::pair{IncidentState::Closed, "closed"},
};
// Shares "raised", "acknowledged" and "closed" with kStates, but each table is searched on its
// own.
constexpr std::array kEvents{
    std::pair{IncidentEvent::What::Raised, "raised"},
    std::pair{IncidentEvent::What::Acknowledged, "acknowledged"},
    std::pair{IncidentEvent::What::Stopped, "stopped"},
    std::pair{IncidentEvent::What::StopUncertain, "stop-uncertain"},
    std::pair{IncidentEvent::What::Escalated, "escalated"},
    std::pair{IncidentEvent::What::Cleared, "cleared"},
    std::pair{IncidentEvent::What::Closed, "closed"},
};

// Nearest rank: the smallest value with at least p of the values at or below it.
qint64 percentile(const std::vector<qint64>& sorted, double p) {
    // The list must not be empty. For five values, p 0.5 gives rank ceil(2.5) = 3, the third, and
    // p 0.9 gives rank 5, the largest; the clamp turns rank 0 from p 0 into 1.
    const auto rank = std::size_t(std::ceil(p * double(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

} // namespace

QString outcomeWord(Outcome outcome) {
    return toWord(kOutcomes, outcome);
}
std::optional<Outcome> outcomeFromWord(const QString& word) {
    return fromWord(kOutcomes, word);
}
QString kindWord(AlarmKind kind) {
    return toWord(kKinds, kind);
}
std::optional<AlarmKind> kindFromWord(const QString& word) {
    return fromWord(kKinds, word);
}
QString stateWord(IncidentState state) {
    return toWord(kStates, state);
}
std::optional<IncidentState> stateFromWord(const QString& word) {
    return fromWord(kStates, word);
}
QString eventWord(IncidentEvent::What what) {
    return toWord(kEvents, what);
}
std::optional<IncidentEvent::What> eventFromWord(const QString& word) {
    return fromWord(kEvents, word);
}

IncidentStats incidentStats(const QList<Incident>& incidents) {
    IncidentStats stats;
    stats.total = int(incidents.size());
    std::vector<qint64> waits;
    for (const Incident& i : incidents) {
        // Both the name and the time are needed; a time before the raise counts as a 0 ms wait
        // rather than a negative one.
        if (!i.acknowledgedBy.isEmpty() && i.acknowledgedAt.isValid()) {
            waits.push_back(std::max<qint64>(0, i.raisedAt.msecsTo(i.acknowledgedAt)));
        }
        auto kind = std::find_if(stats.byKind.begin(), stats.byKind.end(),
                                 [&](const auto& p) { return p.first == i.kind; });
        if (kind == stats.byKind.end()) {
            // The linear search keeps one pair per kind, in first-seen order until the sort below.
            stats.byKind.append({i.kind, 1});
        } else {
            ++kind->second;
        }
        auto outcome = std::find_if(stats.byOutcome.begin(), stats.byOutcome.end(),
                                    [&](const auto& p) { return p.first == i.outcome; });
        // An open incident has no outcome, so its count sits under an empty key.
        if (outcome == stats.byOutcome.end()) {
            stats.byOutcome.append({i.outcome, 1});
        } else {
            ++outcome->second;
        }
    }
    stats.acknowledged = int(waits.size());
    if (!waits.empty()) {
        std::sort(waits.begin(), waits.end());
        stats.ackMedian_ms = percentile(waits, 0.5);
        stats.ackP90_ms = percentile(waits, 0.9);
    }
    // In a fixed order, whatever order the rows came in.
    std::sort(stats.byKind.begin(), stats.byKind.end());
    // Keys are unique, so pairs order by key alone; the empty outcome sorts before every outcome.
    std::sort(stats.byOutcome.begin(), stats.byOutcome.end());
    return stats;
}

} // namespace vantrel
