/*
 * Writes one incident's evidence folder. burstsAround picks the call records in a window around
 * the alarm; exportEvidence then copies or decodes their recordings, builds incident.json,
 * timeline.csv and positions.gpx from the same bursts, and last hashes every written file into
 * SHA256SUMS. The helpers return bytes and leave writing to writeFile, which replaces a file only
 * on a complete write. A failure returns at once with error set and ok false, leaving the files
 * already written in place.
 */
#include "incidents/EvidenceExport.h"

#include "incidents/IncidentJson.h"
#include "voice/callrecords/RecordingExport.h"
#include "voice/codec/SpeechCodec.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <algorithm>

namespace vantrel {

namespace {

QString csvCell(const QString& text) {
    QString cell = text;
    // Every cell is quoted and inner quotes doubled, so commas and line breaks in a note stay in
    // one cell: a"b becomes "a""b".
    cell.replace(u'"', QStringLiteral("\"\""));
    return u'"' + cell + u'"';
}

// A name that is safe in any file system and keeps the evidence readable.
QString safeName(const QString& text) {
    // Each run of other characters becomes one underscore, so "Unit 7/B" gives "Unit_7_B"; the
    // result is cut to 40 characters.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_.-]+"));
    QString name = text;
    name.replace(unsafe, QStringLiteral("_"));
    return name.left(40);
}

bool writeFile(const QString& path, const QByteArray& bytes, QString* error) {
    // QSaveFile writes beside the target and commit() puts it in place, so a failed or short write
    // leaves any earlier file untouched; error must not be null.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QByteArray sha256Of(const QString& path, bool* ok) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    *ok = file.open(QIODevice::ReadOnly) && hash.addData(&file);
    return hash.result().toHex();
}

} // namespace

QDateTime callRecordTime(const QString& callTime) {
    // Only the first 19 characters are parsed, dropping the trailing milliseconds; the result is
    // in local time and invalid when the text does not match.
    return QDateTime::fromString(callTime.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QList<EvidenceBurst> burstsAround(const Incident& incident, const QList<CallRecord>& records,
                                  std::chrono::seconds before, std::chrono::seconds after) {
    QList<EvidenceBurst> out;
    // Both bounds are inclusive: raised at 12:00:00 with 300 s each way keeps starts from 11:55:00
    // to 12:05:00.
    const QDateTime from = incident.raisedAt.addSecs(-before.count());
    const QDateTime to = incident.raisedAt.addSecs(after.count());
    for (const CallRecord& r : records) {
        const QDateTime start = callRecordTime(r.callTime);
        if (!start.isValid() || start < from || start > to) {
            continue;
        }
        // An empty member or group name matches nothing; member stays true when both match, so the
        // flag tells who spoke rather than why the burst was kept.
        const bool member = !incident.member.isEmpty() && r.caller == incident.member;
        const bool group = !incident.group.isEmpty() && r.called == incident.group;
        if (member || group) {
            out.append({r, start, member});
        }
    }
    // stable_sort keeps the records' own order for bursts that start in the same second.
    std::stable_sort(out.begin(), out.end(), [](const EvidenceBurst& a, const EvidenceBurst& b) {
        return a.start < b.start;
    });
    return out;
}

QByteArray positionsGpx(const Incident& incident, const QList<EvidencePoint>& points) {
    QByteArray gpx;
    QXmlStreamWriter w(&gpx);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("gpx"));
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("1.1"));
    w.writeAttribute(QStringLiteral("creator"), QStringLiteral("vantrel"));
    w.writeDefaultNamespace(QStringLiteral("http://www.topografix.com/GPX/1/1"));
    // The lambda opens the element and leaves it open, so the caller can add a name inside a
    // waypoint and must close it itself; times are written in UTC.
    const auto point = [&w](const QString& element, double lat, double lon, const QDateTime& at) {
        w.writeStartElement(element);
        w.writeAttribute(QStringLiteral("lat"), QString::number(lat, 'f', 7));
        w.writeAttribute(QStringLiteral("lon"), QString::number(lon, 'f', 7));
        if (at.isValid()) {
            w.writeTextElement(QStringLiteral("time"), at.toUTC().toString(Qt::ISODate));
        }
    };
    if (incident.hasPosition()) {
        point(QStringLiteral("wpt"), incident.latitude, incident.longitude,
              incident.positionAt.isValid() ? incident.positionAt : incident.raisedAt);
        w.writeTextElement(QStringLiteral("name"), kindWord(incident.kind));
        w.writeEndElement();
    }
    // A track with one segment is always written, empty when there are no points.
    w.writeStartElement(QStringLiteral("trk"));
    w.writeTextElement(QStringLiteral("name"), incident.member);
    w.writeStartElement(QStringLiteral("trkseg"));
    for (const EvidencePoint& p : points) {
        point(QStringLiteral("trkpt"), p.latitude, p.longitude, p.at);
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return gpx;
}

QByteArray timelineCsv(const Incident& incident, const QList<IncidentEvent>& events,
                       const QList<EvidenceBurst>& bursts) {
    struct Line {
        QDateTime at;
        QStringList cells;
    };
    QList<Line> lines;
    for (const IncidentEvent& e : events) {
        // The empty fourth cell keeps event rows as wide as burst rows, which carry the
        // recording's file name there.
        lines.append({e.at, {eventWord(e.what), e.by, e.detail, QString()}});
    }
    for (const EvidenceBurst& b : bursts) {
        lines.append({b.start,
                      {QStringLiteral("burst"), b.record.caller,
                       b.record.called + QStringLiteral(" ") + b.record.duration + u's',
                       QFileInfo(b.record.recordingPath).fileName()}});
    }
    // Events were appended first, so at an equal time an event sorts before a burst.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.at < b.at; });
    QByteArray csv = "time,incident,what,by,detail,recording\n";
    for (const Line& l : lines) {
        QStringList row{csvCell(isoTime(l.at)), csvCell(QString::number(incident.id))};
        for (const QString& c : l.cells) {
            row << csvCell(c);
        }
        csv += row.join(u',').toUtf8() + '\n';
    }
    return csv;
}

EvidenceResult exportEvidence(const EvidenceRequest& request, SpeechCodec& codec,
                              const std::function<bool(int, int)>& progress) {
    EvidenceResult result;
    const QDir dir(request.directory);
    if (!QDir().mkpath(request.directory)) {
        result.error = QStringLiteral("cannot make %1").arg(request.directory);
        return result;
    }
    const QList<EvidenceBurst> bursts =
        burstsAround(request.incident, request.records, request.before, request.after);
    // One step per burst plus the three documents and SHA256SUMS: two bursts give a total of 6 and
    // calls from progress(1, 6) to progress(6, 6).
    const int total = int(bursts.size()) + 4;
    int done = 0;
    const auto step = [&]() { return !progress || progress(++done, total); };
    const auto stopped = [&result] {
        result.error = QStringLiteral("export stopped");
        return result;
    };

    // Recordings first: incident.json names the files that were written.
    QJsonArray burstList;
    // One decoder serves every .evr file; when makeDecoder yields none, the first non-WAV
    // recording fails the whole export.
    const std::unique_ptr<SpeechDecoder> decoder = codec.makeDecoder();
    int n = 0;
    for (const EvidenceBurst& b : bursts) {
        ++n;
        QString written;
        const QString source = b.record.recordingPath;
        if (!source.isEmpty() && QFileInfo::exists(source)) {
            // n counts every burst, written or not, so numbers skip missing ones: the files are
            // 001 and 003 when the second recording is gone.
            const QString name = QStringLiteral("recordings/%1-%2-%3.wav")
                                     .arg(n, 3, 10, QLatin1Char('0'))
                                     .arg(b.start.toString(QStringLiteral("yyyyMMdd-HHmmss")),
                                          safeName(b.record.caller));
            dir.mkpath(QStringLiteral("recordings"));
            const QString target = dir.filePath(name);
            // QFile::copy does not overwrite, so an older file of the same name is removed first.
            QFile::remove(target);
            const bool ok = source.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive)
                                ? QFile::copy(source, target)
                                : decoder && decodeEvrToWav(source, target, *decoder);
            if (!ok) {
                result.error = QStringLiteral("cannot convert %1").arg(source);
                return result;
            }
            written = name;
            result.files << name;
        } else {
            // A missing recording is not an error; its burst gets a null file in the JSON.
            ++result.recordingsMissing;
        }
        burstList.append(QJsonObject{
            {QStringLiteral("start"), isoTime(b.start)},
            {QStringLiteral("caller"), b.record.caller},
            {QStringLiteral("called"), b.record.called},
            {QStringLiteral("call_type"), b.record.callType},
            {QStringLiteral("duration"), b.record.duration},
            {QStringLiteral("by_member"), b.member},
            {QStringLiteral("file"),
             written.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(written)},
        });
        if (!step()) {
            return stopped();
        }
    }

    QJsonArray points;
    for (const EvidencePoint& p : request.positions) {
        points.append(QJsonObject{{QStringLiteral("latitude"), p.latitude},
                                  {QStringLiteral("longitude"), p.longitude},
                                  {QStringLiteral("at"), isoTime(p.at)}});
    }
    QJsonObject json = incidentJson(request.incident);
    json.insert(QStringLiteral("timeline"), eventsJson(request.events));
    json.insert(QStringLiteral("bursts"), burstList);
    // Null says positions were never asked for, while an empty array says none were found.
    json.insert(QStringLiteral("positions"),
                request.positionsQueried ? QJsonValue(points) : QJsonValue(QJsonValue::Null));
    json.insert(QStringLiteral("span"),
                QJsonObject{{QStringLiteral("from"),
                             isoTime(request.incident.raisedAt.addSecs(-request.before.count()))},
                            {QStringLiteral("to"),
                             isoTime(request.incident.raisedAt.addSecs(request.after.count()))}});

    const QList<std::pair<QString, QByteArray>> documents{
        {QStringLiteral("incident.json"), QJsonDocument(json).toJson(QJsonDocument::Indented)},
        {QStringLiteral("timeline.csv"), timelineCsv(request.incident, request.events, bursts)},
        {QStringLiteral("positions.gpx"), positionsGpx(request.incident, request.positions)},
    };
    for (const auto& [name, bytes] : documents) {
        // writeFile has already set result.error; files lists only what was written before.
        if (!writeFile(dir.filePath(name), bytes, &result.error)) {
            return result;
        }
        result.files << name;
        if (!step()) {
            return stopped();
        }
    }

    // The manifest in sha256sum's own format: "<hex>  <name>".
    QByteArray sums;
    // result.files holds the recordings and the three documents in write order; SHA256SUMS is
    // added after the loop, so it never lists itself.
    for (const QString& name : result.files) {
        bool ok = false;
        const QByteArray hex = sha256Of(dir.filePath(name), &ok);
        if (!ok) {
            result.error = QStringLiteral("cannot read %1").arg(name);
            return result;
        }
        sums += hex + "  " + name.toUtf8() + '\n';
    }
    if (!writeFile(dir.filePath(QStringLiteral("SHA256SUMS")), sums, &result.error)) {
        return result;
    }
    result.files << QStringLiteral("SHA256SUMS");
    // The last step's answer is ignored: every file is written by then.
    step();
    result.ok = true;
    return result;
}

} // namespace vantrel
