// One incident as evidence in a folder: incident.json (the incident, its
// timeline, the bursts and positions around it), the recordings of the
// member's and its group's bursts as WAV, the positions as GPX, the timeline
// as CSV, and SHA256SUMS over every file, so that `sha256sum -c SHA256SUMS`
// shows a file changed after the export.
#pragma once

#include "incidents/Incident.h"
#include "voice/callrecords/CallRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace vantrel {

class SpeechCodec;

struct EvidencePoint {
    double latitude = 0;
    double longitude = 0;
    QDateTime at;
};

struct EvidenceBurst {
    CallRecord record;
    QDateTime start;     // from the record's call time (the desk's local time)
    bool member = false; // the member talked; otherwise someone of its group
};

// The bursts whose start lies from `before` ahead of the alarm to `after`
// past it, spoken by the member or to its group; oldest first.
QList<EvidenceBurst> burstsAround(const Incident& incident, const QList<CallRecord>& records,
                                  std::chrono::seconds before, std::chrono::seconds after);

// A call record's "yyyy-MM-dd HH:mm:ss ms" in local time; null when unreadable.
QDateTime callRecordTime(const QString& callTime);

QByteArray positionsGpx(const Incident& incident, const QList<EvidencePoint>& points);
QByteArray timelineCsv(const Incident& incident, const QList<IncidentEvent>& events,
                       const QList<EvidenceBurst>& bursts);

struct EvidenceRequest {
    Incident incident;
    QList<IncidentEvent> events;
    QList<CallRecord> records; // the call records to look through
    QList<EvidencePoint> positions;
    bool positionsQueried = false; // false: none were asked for (no server); says so in the JSON
    std::chrono::seconds before{300};
    std::chrono::seconds after{300};
    QString directory; // made when missing; files of the same names are replaced
};

struct EvidenceResult {
    bool ok = false;
    QString error;
    QStringList files;         // relative to the directory, SHA256SUMS last
    int recordingsMissing = 0; // bursts whose recording file is gone
};

// progress(done, total) after every file; returning false stops the export
// (a failure). The decoder for .evr recordings comes from codec.
EvidenceResult exportEvidence(const EvidenceRequest& request, SpeechCodec& codec,
                              const std::function<bool(int, int)>& progress = {});

} // namespace vantrel
