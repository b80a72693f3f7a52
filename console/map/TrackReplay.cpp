/*
 * Checks a track-replay request, turns the server's location entries into fixes and drops isolated
 * points. checkReplayRequest returns the first refusal in a fixed order. trackFixFromEntry parses
 * one entry. filterIsolatedPoints compares each fix with its neighbours, using trackDistance_m and
 * the step from replayStep_s, and returns the indices of the fixes it keeps.
 */
#include "map/TrackReplay.h"

#include <cfloat>
#include <cmath>

namespace vantrel {

std::optional<MessageId> checkReplayRequest(const ReplayRequestState& s) {
    if (s.trackingRunning) {
        return MessageId::TrackingNow;
    }
    if (s.checkedMembers <= 0) {
        return MessageId::TrackMemberMissing;
    }
    if (s.checkedMembers > 1) {
        return MessageId::TrackOneMemberOnly;
    }
    // Only a valid earlier time throttles. A request exactly 5000 ms after the last is still
    // refused, since the test is <=.
    if (s.lastRequest && s.lastRequest->isValid()) {
        const qint64 since_ms = s.lastRequest->msecsTo(s.now);
        // A clock set back counts as too soon rather than as long ago.
        if (since_ms <= kReplayMinSpacing_ms) {
            return MessageId::TrackReplayTooFrequent;
        }
    }
    // Same date is checked before the span, so a range crossing midnight reports TrackAcrossDays
    // rather than a span error.
    if (!s.start.isValid() || !s.end.isValid() || s.start.date() != s.end.date()) {
        return MessageId::TrackAcrossDays;
    }
    const qint64 span_s = s.start.secsTo(s.end);
    if (span_s > 86400) {
        return MessageId::TrackSpanTooLong;
    }
    if (span_s < 1) {
        return MessageId::TrackEndNotAfterBegin;
    }
    if (!s.linkUp) {
        return MessageId::TrackNetworkDisconnected;
    }
    return std::nullopt;
}

qint64 replayStep_s(qint32 locationInterval, qint32 paraIsolatedPoint) {
    // Multiplied in 64 bits so two large qint32 values cannot overflow. Example: 10 × 3 = 30 is
    // raised to 60, and zero or negative products also give 60.
    const qint64 step = qint64(locationInterval) * qint64(paraIsolatedPoint);
    return step < 60 ? 60 : step;
}

std::optional<TrackFix> trackFixFromEntry(const LocationEntry& entry) {
    bool latOk = false;
    bool lngOk = false;
    TrackFix fix;
    fix.lat = entry.coordText1.trimmed().toDouble(&latOk);
    fix.lng = entry.coordText2.trimmed().toDouble(&lngOk);
    if (!latOk || !lngOk || !std::isfinite(fix.lat) || !std::isfinite(fix.lng) ||
        std::abs(fix.lat) > 90 || std::abs(fix.lng) > 180) {
        return std::nullopt;
    }
    // Any other layout, such as one without seconds, gives an invalid time and so nullopt.
    const QDateTime time =
        QDateTime::fromString(entry.timeText.trimmed(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!time.isValid()) {
        return std::nullopt;
    }
    fix.time_s = time.toSecsSinceEpoch();
    return fix;
}

QString trackPointLogLine(const LocationEntry& entry) {
    // Longitude is printed before latitude, the reverse of the entry's field numbering.
    return QStringLiteral("uid:%1, location:%2,%3, time:%4")
        .arg(entry.userId)
        .arg(entry.coordText2, entry.coordText1, entry.timeText);
}

namespace {

// The filter's own value of pi, kept so that its figures match earlier logs.
constexpr double kFilterPi = 3.141592657;
constexpr double kSphereDiameter_m = 12756274.0;
constexpr double kTinyDistance = 2.220446049250313e-16;

qint64 timeGap_s(const TrackFix& a, const TrackFix& b) {
    return b.time_s - a.time_s;
}

} // namespace

// Haversine: h is the squared half-chord and diameter × asin(√h) is the arc. An infinite h maps to
// DBL_MAX, and a NaN or tiny h maps to the kTinyDistance floor, so callers never get zero or NaN.
double trackDistance_m(const TrackFix& a, const TrackFix& b) {
    const double toRad = kFilterPi / 180.0;
    const double phi1 = a.lat * toRad;
    const double phi2 = b.lat * toRad;
    const double dPhi = (b.lat - a.lat) * toRad;
    const double dLambda = (b.lng - a.lng) * toRad;
    const double sPhi = std::sin(dPhi / 2);
    const double sLambda = std::sin(dLambda / 2);
    double h = sPhi * sPhi + std::cos(phi1) * std::cos(phi2) * sLambda * sLambda;
    if (std::isinf(h)) {
        return DBL_MAX;
    }
    if (!(h >= kTinyDistance)) { // also catches NaN
        return kTinyDistance;
    }
    // Rounding can push h a hair above 1 for antipodal fixes; asin would give NaN.
    if (h > 1.0) {
        h = 1.0;
    }
    const double d = kSphereDiameter_m * std::asin(std::sqrt(h));
    if (!(d >= kTinyDistance)) {
        return kTinyDistance;
    }
    return d > DBL_MAX ? DBL_MAX : d;
}

// Each fix is judged against its raw neighbours in the input, not against the fixes kept so far,
// so a dropped outlier does not shift the window. Fix 0 is always kept. A fix whose time does not
// advance (tBefore ≤ 0) is never dropped.
TrackFilterResult filterIsolatedPoints(const QList<TrackFix>& fx, qint64 step_s, QStringList* log) {
    TrackFilterResult result;
    const qsizetype n = fx.size();
    if (n == 0) {
        return result;
    }
    result.kept.reserve(n);
    result.kept.push_back(0);
    char line[256];
    for (qsizetype i = 1; i < n; ++i) {
        const bool hasNext = i + 1 < n;
        const double dBefore = trackDistance_m(fx[i - 1], fx[i]);
        const qint64 tBefore = timeGap_s(fx[i - 1], fx[i]);
        double dAfter = 0;
        qint64 tAfter = 0;
        double distRatio = 0;
        if (hasNext) {
            dAfter = trackDistance_m(fx[i], fx[i + 1]);
            tAfter = timeGap_s(fx[i], fx[i + 1]);
            const double dSkip = trackDistance_m(fx[i - 1], fx[i + 1]);
            // Compares the direct hop with the detour. Example: dBefore 5000, dAfter 5000 and
            // dSkip 50 give 50 / 10000 = 0.005, under 0.1, which marks a spike out and back.
            // Points evenly spaced on a line give 1.
            if (dSkip > 0.1 && dAfter > 0.1 && dBefore > 0.1) {
                distRatio = std::abs(dSkip) / (std::abs(dAfter) + std::abs(dBefore));
            }
        }
        double vBefore = 0;
        double vAfter = 0;
        double vPrev = 0;
        double accel = 0;
        double speedRatio = 0;
        bool drop = false;
        bool gapReason = false;
        bool ratioReason = false;
        bool farReason = false;
        bool speedRatioReason = false;
        bool fastReason = false;
        bool nearReason = false;
        if (tBefore > 0) {
            vBefore = dBefore / double(tBefore);
            if (hasNext && tAfter > 0) {
                vAfter = dAfter / double(tAfter);
            }
            if (i > 1) {
                const qint64 tPrev = timeGap_s(fx[i - 2], fx[i - 1]);
                // Two fixes with the same time give no speed rather than infinity.
                if (tPrev != 0) {
                    vPrev = trackDistance_m(fx[i - 2], fx[i - 1]) / double(tPrev);
                }
                // accel only appears in the log; no drop rule uses it.
                accel = (vBefore - vPrev) / double(tBefore);
                // Example: vPrev 1, vAfter 1 and vBefore 20 give 20 / 22 ≈ 0.91, above 0.82, so a
                // sudden burst of speed drops the fix. It needs i > 1 and all three speeds above
                // 0.1.
                if (vBefore > 0.1 && vAfter > 0.1 && vPrev > 0.1) {
                    speedRatio = std::abs(vBefore) /
                                 (std::abs(vAfter) + std::abs(vBefore) + std::abs(vPrev));
                }
            }
            fastReason = vBefore > 240 || vAfter > 240;
            speedRatioReason = speedRatio > 0.82;
            // At the last fix dAfter and tAfter stay 0, so the distance and gap reasons cannot
            // fire there; the vAfter != 0 test keeps the missing next speed from counting as slow.
            farReason = dBefore > 1000 && dAfter > 1000;
            ratioReason = distRatio > 0 && distRatio < 0.1;
            gapReason = tBefore > step_s && tAfter > step_s;
            nearReason = dBefore < 0.01;
            const bool slow = vBefore < 0.001 || (vAfter != 0 && vAfter < 0.001);
            drop = fastReason || slow || speedRatioReason || farReason || ratioReason ||
                   gapReason || nearReason;
        }
        if (!drop) {
            result.kept.push_back(int(i));
        }
        if (log) {
            // Figures come in order: both distances, the distance ratio, both speeds,
            // acceleration, then the speed ratio; snprintf truncates to the 256-byte buffer.
            // Reason tags follow in a fixed order, and every examined fix gets a line, kept or
            // not.
            std::snprintf(line, sizeof line, "%6.0f,%6.0f,%+8.4f,%+8.2f,%+8.2f,%+8.2f,%+8.4f",
                          dBefore, dAfter, distRatio, vBefore, vAfter, accel, speedRatio);
            QString text = QString::fromLatin1(line);
            if (gapReason) {
                text += QStringLiteral(",时间间隔>");
            }
            if (ratioReason) {
                text += QStringLiteral(",距离比例<0.1");
            }
            if (farReason) {
                text += QStringLiteral(",距离>1000");
            }
            if (speedRatioReason) {
                text += QStringLiteral(",速度比例>0.82");
            }
            if (fastReason) {
                text += QStringLiteral(",速度>240");
            }
            if (nearReason) {
                text += QStringLiteral(",距离<0.01");
            }
            log->push_back(text);
        }
    }
    return result;
}

} // namespace vantrel
