// vantrel-cli: the headless client. It logs in with the same engine as the
// desktop console, for scripting, monitoring and recording without a desktop.
#include "ExitCodes.h"
#include "FileCommands.h"
#include "IncidentCommands.h"
#include "OnlineCommands.h"
#include "VoiceCommands.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

using namespace vantrel::cli;

namespace {

// Printed when no command is given and appended to the --help description; encode, decode and
// records never log in.
const char* const kUsage = R"(Commands:
  groups                         log in, print the groups, exit
  members [GROUP_ID]             print the members of a group (default: the group entered at login)
  monitor [--for SECONDS]        stay online; print every event as one JSON object per line
  call ID [ID ...]               place a temporary call; print the outcome
  locate ID [ID ...] [--from "YYYY-MM-DD HH:MM:SS" --to "..."]   print the location reply
  broadcast --type N --message TEXT
  encode IN.wav OUT.evr          encode speech (any audio file) to an .evr recording
  decode IN.evr OUT.wav          decode an .evr recording to WAV
  talk [--group ID] FILE.wav     take the floor, send the file's speech in real time, release
  talk [--group ID] --mic SECONDS   the same from the default input
  monitor --record DIR [--record-type evr|wav] [--play]   record every burst (DIR/<day>/,
                                 call records in DIR/log/); play received speech with --play
  records search --record DIR [--from T --to T] [--caller N] [--called N] [--call-type T]
  records export OUTDIR --record DIR [--per-file] [filters]   recordings to WAV
  records csv OUT.csv --record DIR [--stats] [filters]        the call list (or statistics) as CSV
  incidents list [--open] [--json] [--kind K] [--member NAME] [--from T --to T]
  incidents show ID | ack ID [--by NAME] | stats [--from T --to T]
  incidents close ID --outcome real|false|test|duplicate [--note TEXT] [--by NAME]
  incidents export ID DIR [--record DIR] [--before S] [--after S]   evidence: incident.json,
                                 WAV, GPX (positions asked of the server), CSV, SHA256SUMS
                                 (--journal FILE|postgresql://... names the journal))";

} // namespace

// Reads every option once, then dispatches in this order: encode and decode, records, incidents,
// and every other command to runOnlineCommand. Each branch's return value becomes the process exit
// code.
int main(int argc, char** argv) {
    // Standard output carries our JSON lines only: whatever a library prints
    // there goes to standard error instead.
    const int outFd = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    // outFd, the saved copy of the original standard output, is the only way left to reach it
    // after dup2; AutoCloseHandle lets the QFile close it.
    QFile outFile;
    outFile.open(outFd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantrel-cli"));
    // out writes to the saved descriptor; anything written to STDOUT_FILENO now lands on standard
    // error, next to err.
    QTextStream out(&outFile);
    QTextStream err(stderr);

    QCommandLineParser parser;
    // The help text is this description, then kUsage, then the option list.
    parser.setApplicationDescription(QStringLiteral("Headless PoC dispatch client.\n\n") +
                                     QString::fromUtf8(kUsage));
    parser.addHelpOption();
    // All options are registered on one parser whatever the command, so any command accepts any
    // option and ignores the ones it does not read.
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("Configuration file."),
                                    QStringLiteral("PATH"));
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("Server address (dotted IPv4)."),
                                    QStringLiteral("IP"));
    const QCommandLineOption account(QStringLiteral("account"), QStringLiteral("Account."),
                                     QStringLiteral("NAME"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("Password."),
                                      QStringLiteral("PW"));
    // Read as an integer below; an absent --lang becomes -1.
    const QCommandLineOption lang(QStringLiteral("lang"),
                                  QStringLiteral("Language of messages: 0 Simplified Chinese, 1 "
                                                 "English, 2 Turkish, 3 Traditional Chinese."),
                                  QStringLiteral("0..3"));
    // A plain switch that reaches only the online commands, through OnlineOptions.
    const QCommandLineOption text(QStringLiteral("text"),
                                  QStringLiteral("Print a human-readable table instead of JSON."));
    const QCommandLineOption forSeconds(QStringLiteral("for"),
                                        QStringLiteral("monitor: stop after this many seconds."),
                                        QStringLiteral("SECONDS"));
    // --from and --to are shared: locate, records and incidents all read the same two values.
    const QCommandLineOption from(QStringLiteral("from"), QStringLiteral("locate: history start."),
                                  QStringLiteral("TIME"));
    const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("locate: history end."),
                                QStringLiteral("TIME"));
    const QCommandLineOption type(QStringLiteral("type"), QStringLiteral("broadcast: its type."),
                                  QStringLiteral("N"));
    const QCommandLineOption message(
        QStringLiteral("message"), QStringLiteral("broadcast: its text."), QStringLiteral("TEXT"));
    parser.addOptions(
        {config, server, account, password, lang, text, forSeconds, from, to, type, message});
    // Voice: talk, monitor --record, records.
    const QCommandLineOption record(QStringLiteral("record"), QStringLiteral("Recording folder."),
                                    QStringLiteral("DIR"));
    // When absent, the record type becomes evr below.
    const QCommandLineOption recordType(QStringLiteral("record-type"),
                                        QStringLiteral("evr (default) or wav."),
                                        QStringLiteral("T"));
    const QCommandLineOption play(QStringLiteral("play"), QStringLiteral("Play received speech."));
    // Read with toUInt, so an absent or non-numeric value gives 0, which the talk session treats
    // as no group.
    const QCommandLineOption group(QStringLiteral("group"),
                                   QStringLiteral("talk: group to talk in."), QStringLiteral("ID"));
    // Read as a double; without --mic, micSeconds stays -1.
    const QCommandLineOption mic(QStringLiteral("mic"),
                                 QStringLiteral("talk: speak from the default input."),
                                 QStringLiteral("SECONDS"));
    const QCommandLineOption caller(QStringLiteral("caller"), QStringLiteral("records: caller."),
                                    QStringLiteral("NAME"));
    const QCommandLineOption called(QStringLiteral("called"), QStringLiteral("records: called."),
                                    QStringLiteral("NAME"));
    const QCommandLineOption callType(QStringLiteral("call-type"),
                                      QStringLiteral("records: call type text."),
                                      QStringLiteral("TYPE"));
    // A switch; the export receives its inverse as a flag.
    const QCommandLineOption perFile(QStringLiteral("per-file"),
                                     QStringLiteral("records export: one WAV per recording."));
    const QCommandLineOption stats(QStringLiteral("stats"),
                                   QStringLiteral("records csv: per-caller statistics."));
    parser.addOptions(
        {record, recordType, play, group, mic, caller, called, callType, perFile, stats});
    // Incidents.
    const QCommandLineOption journal(QStringLiteral("journal"),
                                     QStringLiteral("incidents: the journal (file or URI)."),
                                     QStringLiteral("LOCATION"));
    const QCommandLineOption openOnly(QStringLiteral("open"),
                                      QStringLiteral("incidents list: only open ones."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("incidents list: one JSON object per line."));
    const QCommandLineOption kind(QStringLiteral("kind"),
                                  QStringLiteral("incidents list: sos, mandown, fence-entry, "
                                                 "fence-exit."),
                                  QStringLiteral("K"));
    const QCommandLineOption member(QStringLiteral("member"),
                                    QStringLiteral("incidents list: the member's name."),
                                    QStringLiteral("NAME"));
    const QCommandLineOption outcome(QStringLiteral("outcome"),
                                     QStringLiteral("incidents close: real, false, test, "
                                                    "duplicate."),
                                     QStringLiteral("O"));
    const QCommandLineOption note(QStringLiteral("note"), QStringLiteral("incidents close: note."),
                                  QStringLiteral("TEXT"));
    const QCommandLineOption by(QStringLiteral("by"),
                                QStringLiteral("incidents ack/close: who (default: the account)."),
                                QStringLiteral("NAME"));
    // --before and --after are read with toInt; when absent they become -1 in IncidentOptions.
    const QCommandLineOption before(QStringLiteral("before"),
                                    QStringLiteral("incidents export: seconds before the alarm."),
                                    QStringLiteral("S"));
    const QCommandLineOption after(QStringLiteral("after"),
                                   QStringLiteral("incidents export: seconds after the alarm."),
                                   QStringLiteral("S"));
    parser.addOptions({journal, openOnly, json, kind, member, outcome, note, by, before, after});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do."));

    // parse, unlike process, returns instead of exiting, so an unknown option gives the parser's
    // message on err and kExitUsage.
    if (!parser.parse(QCoreApplication::arguments())) {
        err << parser.errorText() << '\n';
        return kExitUsage;
    }
    // Handled here so that the help text goes to out, the saved standard output.
    if (parser.isSet(QStringLiteral("help"))) {
        out << parser.helpText();
        return kExitOk;
    }
    const QStringList args = parser.positionalArguments();
    // With no command, the usage goes to standard error and the exit code marks a usage error.
    if (args.isEmpty()) {
        err << "no command given\n" << kUsage << '\n';
        return kExitUsage;
    }
    const QString command = args.first();
    const QStringList rest = args.mid(1);

    // encode and decode run before any other option is read and take only the two paths.
    if (command == QLatin1String("encode") || command == QLatin1String("decode")) {
        if (rest.size() != 2) {
            err << "usage: vantrel-cli " << command << " IN OUT\n";
            return kExitUsage;
        }
        return command == QLatin1String("encode") ? encodeCommand(rest[0], rest[1], err)
                                                  : decodeCommand(rest[0], rest[1], err);
    }

    // Built for every remaining command: records reads these options directly, and the online
    // commands carry them in OnlineOptions.
    VoiceOptions voice;
    voice.recordDir = parser.value(record);
    voice.recordType = parser.isSet(recordType) ? parser.value(recordType) : QStringLiteral("evr");
    voice.play = parser.isSet(play);
    voice.group = parser.value(group).toUInt();
    // isSet separates an absent --mic (-1, no microphone) from a given one.
    voice.micSeconds = parser.isSet(mic) ? parser.value(mic).toDouble() : -1;
    // For talk, the first positional argument after the command is the WAV file; rest.value gives
    // an empty string when there is none.
    voice.talkFile = command == QLatin1String("talk") ? rest.value(0) : QString();
    // The external codec library comes only from the environment.
    voice.codecLibrary = qEnvironmentVariable("VANTREL_CODEC");
    voice.caller = parser.value(caller);
    voice.called = parser.value(called);
    voice.callType = parser.value(callType);
    voice.perFile = parser.isSet(perFile);
    voice.stats = parser.isSet(stats);
    // records works offline, so it returns before any login option is gathered.
    if (command == QLatin1String("records")) {
        return recordsCommand(rest, voice, parser.value(from), parser.value(to), out, err);
    }

    OnlineOptions options;
    options.voice = voice;
    options.configPath = parser.value(config);
    options.server = parser.value(server);
    options.account = parser.value(account);
    options.password = parser.value(password);
    // Tells an empty --password apart from one that was never given.
    options.passwordGiven = parser.isSet(password);
    // -1 leaves the language as configured.
    options.language = parser.isSet(lang) ? parser.value(lang).toInt() : -1;
    options.text = parser.isSet(text);
    options.command = command;
    options.arguments = rest;
    options.forSeconds = parser.isSet(forSeconds) ? parser.value(forSeconds).toDouble() : -1;
    options.from = parser.value(from);
    options.to = parser.value(to);
    options.broadcastType = parser.value(type);
    options.broadcastMessage = parser.value(message);
    // True only when both --type and --message are given.
    options.broadcastGiven = parser.isSet(type) && parser.isSet(message);
    // incidents gets its own options plus a full copy of the online ones, and shares --record,
    // --from and --to with the other commands.
    if (command == QLatin1String("incidents")) {
        IncidentOptions incidents;
        incidents.journal = parser.value(journal);
        incidents.openOnly = parser.isSet(openOnly);
        incidents.json = parser.isSet(json);
        incidents.kind = parser.value(kind);
        incidents.member = parser.value(member);
        incidents.from = parser.value(from);
        incidents.to = parser.value(to);
        incidents.outcome = parser.value(outcome);
        incidents.note = parser.value(note);
        incidents.by = parser.value(by);
        incidents.recordDir = parser.value(record);
        incidents.before_s = parser.isSet(before) ? parser.value(before).toInt() : -1;
        incidents.after_s = parser.isSet(after) ? parser.value(after).toInt() : -1;
        incidents.online = options;
        return incidentsCommand(rest, incidents, out, err);
    }
    // Every other command, including one that no branch here recognises, goes to runOnlineCommand.
    return runOnlineCommand(options, out, err);
}
