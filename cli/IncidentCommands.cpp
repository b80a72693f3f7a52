/*
 * Implements the incidents subcommands over an IncidentJournal. incidentsCommand checks arguments
 * and options, resolves the journal location and acting account from read-only settings, opens the
 * journal and dispatches. list and stats read filtered incidents; show, ack, close and export
 * first look the incident up by id. Export gathers the incident's events, call records and, when
 * login options are given, the member's positions fetched by running the online locate command,
 * then passes them all to exportEvidence.
 */
#include "IncidentCommands.h"

#include "ExitCodes.h"
#include "app/AppPaths.h"
#include "app/Settings.h"
#include "incidents/EvidenceExport.h"
#include "incidents/IncidentDesk.h"
#include "incidents/IncidentJournal.h"
#include "incidents/IncidentJson.h"
#include "voice/codec/BuiltinCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>

namespace vantrel::cli {

namespace {

const char* const kIncidentUsage =
    "usage: vantrel-cli incidents list [--open] [--json] [--kind K] [--member NAME] [--from T "
    "--to T]\n"
    "       vantrel-cli incidents show ID\n"
    "       vantrel-cli incidents ack ID [--by NAME]\n"
    "       vantrel-cli incidents close ID --outcome real|false|test|duplicate [--note TEXT] "
    "[--by NAME]\n"
    "       vantrel-cli incidents export ID DIR [--record DIR] [--before S] [--after S]\n"
    "       vantrel-cli incidents stats [--from T --to T]\n"
    "       (--journal FILE|postgresql://... names the journal; else the configured one)\n";

// Tries the fixed local form first, then ISO 8601 with optional milliseconds. Empty text, or text
// neither form accepts, gives an invalid QDateTime, which incidentsCommand rejects for --from and
// --to.
QDateTime parseTime(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!t.isValid()) {
        t = QDateTime::fromString(text, Qt::ISODateWithMs);
    }
    return t;
}

// What the settings give a subcommand: the journal location, the account used both to find it and
// to name who acts, and the settings values that hold the export defaults.
struct Context {
    QString location;
    QString account;
    SettingsValues values;
};

// Settings are loaded read-only, so this lookup never rewrites the configuration file. The account
// comes from --account, else the stored login, else stays empty. The location comes from
// --journal, else the configured journal for that account in the data folder.
Context resolve(const IncidentOptions& o) {
    const auto locations = AppLocations::resolve(
        QCoreApplication::applicationDirPath(),
        o.online.configPath.isEmpty() ? std::nullopt : std::optional<QString>(o.online.configPath),
        QProcessEnvironment::systemEnvironment(), QDir::currentPath());
    Settings settings(locations.iniFile, locations.dataDir);
    settings.setReadOnly(true);
    settings.load({});
    const auto login = settings.loadLogin();
    Context c;
    c.values = settings.values();
    c.account = !o.online.account.isEmpty() ? o.online.account : login ? login->account : QString();
    c.location = !o.journal.isEmpty() ? o.journal
                                      : incidentJournalLocation(c.values.incidentJournal,
                                                                locations.dataDir, c.account);
    return c;
}

// Names who acknowledges or closes: --by first, then the account, then the USER environment
// variable, and "cli" when none of these is set.
QString who(const IncidentOptions& o, const Context& c) {
    if (!o.by.isEmpty()) {
        return o.by;
    }
    if (!c.account.isEmpty()) {
        return c.account;
    }
    return qEnvironmentVariable("USER", QStringLiteral("cli"));
}

// One tab-separated line per incident; an empty acknowledger or a missing outcome prints as a
// dash, so every line keeps seven columns.
void printTable(const QList<Incident>& list, QTextStream& out) {
    for (const Incident& i : list) {
        out << i.id << '\t' << isoTime(i.raisedAt) << '\t' << kindWord(i.kind) << '\t'
            << stateWord(i.state()) << '\t' << i.member << '\t'
            << (i.acknowledgedBy.isEmpty() ? QStringLiteral("-") : i.acknowledgedBy) << '\t'
            << (i.outcome ? outcomeWord(*i.outcome) : QStringLiteral("-")) << '\n';
    }
}

// The member's positions over the span, asked of the server with the
// client's own "locate" (the engine's location query), its reply read back.
QList<EvidencePoint> queryPositions(const IncidentOptions& o, const Incident& incident,
                                    const QDateTime& from, const QDateTime& to, QTextStream& err,
                                    bool* queried) {
    // *queried becomes true only once a location_reply line is read, even one with no points;
    // every early return leaves it false.
    QList<EvidencePoint> points;
    *queried = false;
    if (incident.memberId == 0) {
        err << "positions: the incident names no member id; positions.gpx holds the alarm's "
               "position only\n";
        return points;
    }
    OnlineOptions online = o.online;
    online.command = QStringLiteral("locate");
    // Reuses the caller's login options and runs the full online locate command, with its output
    // captured in a string instead of the real output stream.
    online.arguments = {QString::number(incident.memberId)};
    online.from = from.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    online.to = to.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString captured;
    QTextStream capture(&captured);
    const int code = runOnlineCommand(online, capture, err);
    capture.flush();
    if (code != kExitOk) {
        err << "positions: the server could not be asked (exit " << code << ")\n";
        return points;
    }
    // Each captured line is parsed as a JSON object. Lines that are not location_reply events,
    // including other events and unparsable text, are skipped.
    for (const QString& line : captured.split(u'\n', Qt::SkipEmptyParts)) {
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
        if (event.value(QStringLiteral("event")).toString() != u"location_reply") {
            continue;
        }
        *queried = true;
        for (const QJsonValue& v : event.value(QStringLiteral("points")).toArray()) {
            const QJsonObject p = v.toObject();
            bool latOk = false;
            bool lonOk = false;
            EvidencePoint point;
            // Coordinates arrive as text and a point is kept only when both parse as numbers. A
            // point whose time does not parse is still kept, with an invalid time.
            point.latitude = p.value(QStringLiteral("coord1")).toString().toDouble(&latOk);
            point.longitude = p.value(QStringLiteral("coord2")).toString().toDouble(&lonOk);
            point.at = QDateTime::fromString(p.value(QStringLiteral("time")).toString(),
                                             QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (latOk && lonOk) {
                points.append(point);
            }
        }
    }
    return points;
}

int exportCommand(IncidentJournal& journal, const Incident& incident, const QString& directory,
                  const IncidentOptions& o, const Context& c, QTextStream& out, QTextStream& err) {
    EvidenceRequest request;
    request.incident = incident;
    request.events = journal.events(incident.id);
    // A non-negative option wins and the default of -1 falls back to the configured span; zero is
    // an accepted option value.
    request.before =
        std::chrono::seconds(o.before_s >= 0 ? o.before_s : c.values.evidenceBeforeAlarm_s());
    request.after =
        std::chrono::seconds(o.after_s >= 0 ? o.after_s : c.values.evidenceAfterAlarm_s());
    request.directory = directory;
    const QString recordDir = !o.recordDir.isEmpty() ? o.recordDir : c.values.recordPath;
    // Call records are read only when a record folder is given or configured, from the log file
    // inside it; otherwise request.records stays empty.
    if (!recordDir.isEmpty()) {
        CallRecordFilter filter;
        filter.begin = QStringLiteral("0");
        filter.end = QStringLiteral("9");
        CallRecordBook book(QDir(recordDir).filePath(QStringLiteral("log")));
        request.records = searchCallRecords(book, filter, false);
    }
    // Positions are asked for only when some login option is given, since the query logs in to the
    // server.
    const bool online =
        !o.online.server.isEmpty() || !o.online.account.isEmpty() || !o.online.configPath.isEmpty();
    if (online) {
        // The window runs from the alarm minus before to the alarm plus after: an alarm at
        // 12:00:00 with before 60 s and after 120 s asks from 11:59:00 to 12:02:00.
        request.positions = queryPositions(
            o, incident, incident.raisedAt.addSecs(-request.before.count()),
            incident.raisedAt.addSecs(request.after.count()), err, &request.positionsQueried);
    }
    std::string codecError;
    const auto codec = openSpeechCodec(o.online.voice.codecLibrary.toStdString(), codecError);
    if (!codec) {
        err << "codec: " << QString::fromStdString(codecError) << '\n';
        return kExitFailure;
    }
    const EvidenceResult result = exportEvidence(request, *codec);
    if (!result.ok) {
        err << result.error << '\n';
        return kExitFailure;
    }
    // Each written file is printed as a path inside the export folder. Missing recordings are
    // reported on the error stream but leave the exit code at success.
    for (const QString& f : result.files) {
        out << QDir(directory).filePath(f) << '\n';
    }
    if (result.recordingsMissing > 0) {
        err << result.recordingsMissing << " recording(s) no longer exist\n";
    }
    return kExitOk;
}

} // namespace

int incidentsCommand(const QStringList& arguments, const IncidentOptions& o, QTextStream& out,
                     QTextStream& err) {
    const QString sub = arguments.value(0);
    // The count includes the subcommand itself. export needs it, an id and a folder (3); show, ack
    // and close need it and an id (2); list and stats need only it (1).
    const bool needsId = sub == u"show" || sub == u"ack" || sub == u"close" || sub == u"export";
    const int expected = sub == u"export" ? 3 : needsId ? 2 : 1;
    bool idOk = true;
    // For list and stats no id is read and idOk stays true, so only subcommands that take an id
    // can fail on a non-numeric one.
    const qint64 id = needsId ? arguments.value(1).toLongLong(&idOk) : 0;
    // All option checks come before the journal is opened, so a usage error never touches it.
    if ((!needsId && sub != u"list" && sub != u"stats") || arguments.size() != expected || !idOk ||
        (sub == u"close" && !outcomeFromWord(o.outcome)) ||
        (!o.kind.isEmpty() && !kindFromWord(o.kind)) ||
        (!o.from.isEmpty() && !parseTime(o.from).isValid()) ||
        (!o.to.isEmpty() && !parseTime(o.to).isValid())) {
        err << kIncidentUsage;
        return kExitUsage;
    }
    const Context c = resolve(o);
    if (c.location.isEmpty()) {
        err << "no journal: give --journal, or an account (--account or the configuration)\n";
        return kExitUsage;
    }
    // A server URI gets no existence check; a local path that does not exist fails here, before
    // open() is called.
    if (!IncidentJournal::isServerLocation(c.location) && !QFileInfo::exists(c.location)) {
        err << "no incident journal at " << c.location << '\n';
        return kExitFailure;
    }
    IncidentJournal journal(c.location);
    if (!journal.open()) {
        err << "journal " << c.location << ": " << journal.lastError() << '\n';
        return kExitFailure;
    }

    if (sub == u"list") {
        IncidentFilter filter;
        filter.openOnly = o.openOnly;
        filter.member = o.member;
        filter.from = parseTime(o.from);
        filter.to = parseTime(o.to);
        if (!o.kind.isEmpty()) {
            filter.kind = kindFromWord(o.kind);
        }
        const QList<Incident> list = journal.list(filter);
        if (o.json) {
            for (const Incident& i : list) {
                out << QJsonDocument(incidentJson(i)).toJson(QJsonDocument::Compact) << '\n';
            }
        } else {
            printTable(list, out);
        }
        return kExitOk;
    }
    // stats filters only by --from and --to; --open, --kind and --member play no part.
    if (sub == u"stats") {
        IncidentFilter filter;
        filter.from = parseTime(o.from);
        filter.to = parseTime(o.to);
        out << QJsonDocument(statsJson(incidentStats(journal.list(filter))))
                   .toJson(QJsonDocument::Compact)
            << '\n';
        return kExitOk;
    }

    // Every remaining subcommand needs the incident, so an unknown id is refused once, here.
    const std::optional<Incident> incident = journal.find(id);
    if (!incident) {
        err << "no incident " << id << '\n';
        return kExitRefused;
    }
    if (sub == u"show") {
        QJsonObject json = incidentJson(*incident);
        json.insert(QStringLiteral("timeline"), eventsJson(journal.events(id)));
        out << QJsonDocument(json).toJson(QJsonDocument::Indented);
        return kExitOk;
    }
    if (sub == u"ack") {
        const auto result = journal.acknowledge(id, who(o, c));
        // Only Failed reaches the lines after the switch, where the journal's own error is printed
        // and the exit code marks a failure rather than a refusal.
        switch (result.status) {
        case IncidentJournal::AckResult::Status::Done:
            out << "acknowledged " << id << " by " << result.by << " at " << isoTime(result.at)
                << '\n';
            return kExitOk;
        case IncidentJournal::AckResult::Status::AlreadyAcknowledged:
            err << "incident " << id << " was already acknowledged by " << result.by << " at "
                << isoTime(result.at) << '\n';
            return kExitRefused;
        case IncidentJournal::AckResult::Status::Closed:
            err << "incident " << id << " is closed\n";
            return kExitRefused;
        case IncidentJournal::AckResult::Status::Unknown:
            err << "no incident " << id << '\n';
            return kExitRefused;
        case IncidentJournal::AckResult::Status::Failed:
            break;
        }
        err << "journal: " << journal.lastError() << '\n';
        return kExitFailure;
    }
    if (sub == u"close") {
        // outcomeFromWord was checked at the top for close, so it holds a value here.
        switch (journal.close(id, *outcomeFromWord(o.outcome), o.note, who(o, c))) {
        case IncidentJournal::CloseResult::Done:
            out << "closed " << id << " as " << o.outcome << '\n';
            return kExitOk;
        case IncidentJournal::CloseResult::AlreadyClosed:
            err << "incident " << id << " is already closed\n";
            return kExitRefused;
        case IncidentJournal::CloseResult::Unknown:
            err << "no incident " << id << '\n';
            return kExitRefused;
        case IncidentJournal::CloseResult::Failed:
            break;
        }
        err << "journal: " << journal.lastError() << '\n';
        return kExitFailure;
    }
    return exportCommand(journal, *incident, arguments[2], o, c, out, err);
}

} // namespace vantrel::cli
