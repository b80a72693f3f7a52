#include "incidents/IncidentJson.h"

namespace vantrel {

QString isoTime(const QDateTime& at) {
    return at.isValid() ? at.toUTC().toString(Qt::ISODateWithMs) : QString();
}

namespace {

QJsonValue timeOrNull(const QDateTime& at) {
    return at.isValid() ? QJsonValue(isoTime(at)) : QJsonValue(QJsonValue::Null);
}

QJsonValue textOrNull(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

QJsonObject incidentJson(const Incident& i) {
    QJsonObject o{
        {QStringLiteral("id"), i.id},
        {QStringLiteral("kind"), kindWord(i.kind)},
        {QStringLiteral("state"), stateWord(i.state())},
        {QStringLiteral("member"), i.member},
        {QStringLiteral("member_id"), i.memberId},
        {QStringLiteral("group"), i.group},
        {QStringLiteral("group_id"), i.groupId},
        {QStringLiteral("fence"), textOrNull(i.fence)},
        {QStringLiteral("raised_at"), timeOrNull(i.raisedAt)},
        {QStringLiteral("acknowledged_by"), textOrNull(i.acknowledgedBy)},
        {QStringLiteral("acknowledged_at"), timeOrNull(i.acknowledgedAt)},
        {QStringLiteral("stopped_at"), timeOrNull(i.stoppedAt)},
        {QStringLiteral("escalations"), i.escalations},
        {QStringLiteral("cleared_at"), timeOrNull(i.clearedAt)},
        {QStringLiteral("closed_at"), timeOrNull(i.closedAt)},
        {QStringLiteral("closed_by"), textOrNull(i.closedBy)},
        {QStringLiteral("outcome"),
         i.outcome ? QJsonValue(outcomeWord(*i.outcome)) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("note"), textOrNull(i.note)},
    };
    if (i.hasPosition()) {
        o.insert(QStringLiteral("position"),
                 QJsonObject{{QStringLiteral("latitude"), i.latitude},
                             {QStringLiteral("longitude"), i.longitude},
                             {QStringLiteral("at"), timeOrNull(i.positionAt)}});
    } else {
        o.insert(QStringLiteral("position"), QJsonValue(QJsonValue::Null));
    }
    return o;
}

QJsonObject eventJson(const IncidentEvent& e) {
    return {
        {QStringLiteral("at"), timeOrNull(e.at)},
        {QStringLiteral("what"), eventWord(e.what)},
        {QStringLiteral("by"), textOrNull(e.by)},
        {QStringLiteral("detail"), textOrNull(e.detail)},
    };
}

QJsonArray eventsJson(const QList<IncidentEvent>& events) {
    QJsonArray a;
    for (const IncidentEvent& e : events) {
        a.append(eventJson(e));
    }
    return a;
}

QJsonObject statsJson(const IncidentStats& s) {
    QJsonObject kinds;
    for (const auto& [kind, count] : s.byKind) {
        kinds.insert(kindWord(kind), count);
    }
    QJsonObject outcomes;
    for (const auto& [outcome, count] : s.byOutcome) {
        outcomes.insert(outcome ? outcomeWord(*outcome) : QStringLiteral("open"), count);
    }
    const auto ms = [](const std::optional<qint64>& v) {
        return v ? QJsonValue(double(*v)) : QJsonValue(QJsonValue::Null);
    };
    return {
        {QStringLiteral("total"), s.total},
        {QStringLiteral("acknowledged"), s.acknowledged},
        {QStringLiteral("ack_median_ms"), ms(s.ackMedian_ms)},
        {QStringLiteral("ack_p90_ms"), ms(s.ackP90_ms)},
        {QStringLiteral("by_kind"), kinds},
        {QStringLiteral("by_outcome"), outcomes},
    };
}

} // namespace vantrel
