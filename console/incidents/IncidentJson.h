// Incidents, their timelines and statistics as JSON: what the command line
// prints and the evidence export writes to incident.json.
#pragma once

#include "incidents/Incident.h"

#include <QJsonArray>
#include <QJsonObject>

namespace vantrel {

// Times as ISO 8601 UTC with milliseconds; absent values are null.
QJsonObject incidentJson(const Incident& incident);
QJsonObject eventJson(const IncidentEvent& event);
QJsonArray eventsJson(const QList<IncidentEvent>& events);
QJsonObject statsJson(const IncidentStats& stats);
QString isoTime(const QDateTime& at);

} // namespace vantrel
