/*
 * Runs one online command (groups, members, call, locate, broadcast, monitor or talk) by logging
 * in with the engine and driving a Qt event loop until a result or an error ends it. OnlineRun
 * checks the arguments, builds the engine configuration from options and read-only settings,
 * optionally prepares a VoiceSession, connects engine signals, starts the login and runs
 * QCoreApplication::exec. Signals and timers end the loop through finish, which keeps only the
 * first exit code, so a late timeout cannot overwrite a result.
 */
#include "OnlineCommands.h"

#include "EventPrinter.h"
#include "ExitCodes.h"
#include "app/AppPaths.h"
#include "app/DiagnosticLog.h"
#include "app/EngineMessageText.h"
#include "app/Settings.h"
#include "app/TerminationSignal.h"
#include "engine/CPocMainThread.h"
#include "engine/DiagnosticEventLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QTimer>

#include <memory>
#include <optional>

namespace vantrel::cli {
namespace {

// How long a one-shot command waits for the server's answer after login.
constexpr int kReplyTimeout_ms = 10000;
// Upper bound of a whole login exchange, beyond the engine's own step time-outs.
constexpr int kLoginGuard_ms = 60000;

QJsonObject memberJson(const MemberEntry& m) {
    return {{QStringLiteral("id"), m.userId},
            {QStringLiteral("name"), m.name},
            {QStringLiteral("online"), m.present},
            {QStringLiteral("status"), m.status},
            {QStringLiteral("attri"), m.attri}};
}

QJsonObject broadcastJson(const BroadcastInfo& b) {
    return {{QStringLiteral("type"), static_cast<qint64>(b.type)},
            {QStringLiteral("name"), b.name},
            {QStringLiteral("message"), b.message},
            {QStringLiteral("lng"), b.longitude},
            {QStringLiteral("lat"), b.latitude}};
}

// Each argument must be a non-zero unsigned number, and one bad value stops with a message. An
// empty list returns false with no message, leaving the usage line printed by run() to explain.
bool parseIds(const QStringList& args, QList<quint32>& ids, QTextStream& err) {
    for (const QString& a : args) {
        bool ok = false;
        const uint id = a.toUInt(&ok);
        if (!ok || id == 0) {
            err << "not a member id: " << a << '\n';
            return false;
        }
        ids << id;
    }
    return !ids.isEmpty();
}

class OnlineRun {
public:
    OnlineRun(const OnlineOptions& o, QTextStream& out, QTextStream& err)
        : o_(o), err_(err),
          printer_(out, o.text ? EventPrinter::Style::Text : EventPrinter::Style::Json) {}

    int run();

private:
    void configure();
    bool checkArguments();
    void connectEvents();
    void loggedIn();
    void finish(int code) {
        if (!exitCode_) {
            exitCode_ = code;
            QCoreApplication::exit(code);
        }
    }
    void fail(int code, UserMessage message) {
        err_ << engineMessageText(message, language_) << '\n';
        err_.flush();
        finish(code);
    }
    // If the reply arrives first, finish already holds its code and this timeout changes nothing.
    void expectReply() {
        QTimer::singleShot(kReplyTimeout_ms, engine_.get(), [this] {
            err_ << "no answer from the server\n";
            finish(kExitNetwork);
        });
    }
    bool monitoring() const { return o_.command == QLatin1String("monitor"); }

    const OnlineOptions& o_;
    QTextStream& err_;
    EventPrinter printer_;
    Language language_ = Language::English;
    EngineConfig config_;
    std::unique_ptr<Settings> settings_;
    DiagnosticLog diagLog_;
    std::unique_ptr<DiagnosticEventLog> logAdapter_;
    std::unique_ptr<VoiceSession> voice_; // outlives the engine that calls it
    std::unique_ptr<CPocMainThread> engine_;
    // Empty until finish runs; run() returns it in preference to the event loop's own result.
    std::optional<int> exitCode_;
    // Becomes true once loginFinished reports success; before that, login acceptances are not
    // printed and the login guard still counts the run as logging in.
    bool online_ = false;
    QList<GroupEntry> groups_;
    QList<quint32> ids_;
    // The group asked for by members; 0 means none was given, and loggedIn then falls back to the
    // current or default group.
    quint32 memberGroup_ = 0;
};

void OnlineRun::configure() {
    const auto locations = AppLocations::resolve(
        QCoreApplication::applicationDirPath(),
        o_.configPath.isEmpty() ? std::nullopt : std::optional<QString>(o_.configPath),
        QProcessEnvironment::systemEnvironment(), QDir::currentPath());
    settings_ = std::make_unique<Settings>(locations.iniFile, locations.dataDir);
    // The client changes no setting, so it leaves the file as it found it.
    settings_->setReadOnly(true);
    settings_->load({});
    // Lines of the configuration file that could not be read are reported, but the run goes on
    // with what was read.
    if (const QString report =
            unreadableLinesReport(locations.iniFile, settings_->unreadableLines());
        !report.isEmpty()) {
        err_ << report << '\n';
    }
    const SettingsValues values = settings_->values();
    const auto login = settings_->loadLogin();

    // The address as stored: the engine says whether it is missing or invalid.
    config_.serverAddress = !o_.server.isEmpty() ? o_.server
                            : login              ? login->storedServerAddress
                                                 : "";
    // Options take precedence over the stored login; with neither, the field is empty.
    // passwordGiven lets an explicitly empty password override a stored one.
    config_.account = !o_.account.isEmpty() ? o_.account : login ? login->account : "";
    config_.password = o_.passwordGiven ? o_.password : login ? login->password : "";
    config_.loginTimeOut_s = login ? login->loginTimeOut_s : limits::LoginTimeOut_s.fallback;
    config_.loginInterval_ms = settings_->loginInterval_ms();
    config_.writeLog = values.writeLog;
    config_.refreshGroupInterval_s = values.refreshGroupPeriod_s();
    // A negative --language means none was given, so the configured language is used, and the
    // message language follows the same code.
    config_.languageType = o_.language >= 0 ? o_.language : static_cast<int>(values.language);
    language_ = languageFromCode(QString::number(config_.languageType));

    // The diagnostic log is opened only when the settings ask for it. A failure is reported but
    // the run continues, and the adapter is created either way.
    if (values.writeLog && !diagLog_.open(locations.logDir, locations.logRetryDir)) {
        err_ << text(MessageId::LogFileCreationFailed, language_) << '\n';
    }
    logAdapter_ = std::make_unique<DiagnosticEventLog>(diagLog_);
}

bool OnlineRun::checkArguments() {
    const QString& c = o_.command;
    const QStringList& a = o_.arguments;
    // Each command has its own argument rule: groups takes none, monitor none and talk at most
    // one, members an optional group id, call and locate one or more member ids, and broadcast
    // none but needs --broadcast with a numeric type. locate also needs both or neither of --from
    // and --to.
    if (c == QLatin1String("groups")) {
        return a.isEmpty();
    }
    if (c == QLatin1String("monitor") || c == QLatin1String("talk")) {
        return a.size() <= (c == QLatin1String("talk") ? 1 : 0) &&
               checkVoiceOptions(c, o_.voice, err_);
    }
    if (c == QLatin1String("members")) {
        if (a.size() > 1) {
            return false;
        }
        if (a.size() == 1) {
            bool ok = false;
            // A group of 0 parses fine and is treated by loggedIn as no group given.
            memberGroup_ = a[0].toUInt(&ok);
            return ok;
        }
        return true;
    }
    if (c == QLatin1String("call")) {
        return parseIds(a, ids_, err_);
    }
    if (c == QLatin1String("locate")) {
        if (o_.from.isEmpty() != o_.to.isEmpty()) {
            return false;
        }
        return parseIds(a, ids_, err_);
    }
    if (c == QLatin1String("broadcast")) {
        bool ok = false;
        o_.broadcastType.toUInt(&ok);
        return a.isEmpty() && o_.broadcastGiven && ok;
    }
    err_ << "unknown command: " << c << '\n';
    return false;
}

void OnlineRun::connectEvents() {
    CPocMainThread* e = engine_.get();
    // Events are printed only while monitoring. Other commands use the same signals only to
    // finish, and print their one result directly through printer_.
    auto show = [this](const QString& name, QJsonObject fields = {}) {
        if (monitoring()) {
            printer_.event(name, std::move(fields));
        }
    };
    QObject::connect(e, &CPocMainThread::memberGotFloor, e, [show](const QString& talker) {
        show(QStringLiteral("talk_start"), {{QStringLiteral("talker"), talker}});
    });
    QObject::connect(e, &CPocMainThread::memberReleasedFloor, e,
                     [show] { show(QStringLiteral("talk_end")); });
    QObject::connect(e, &CPocMainThread::floorGranted, e,
                     [show] { show(QStringLiteral("floor_granted")); });
    QObject::connect(e, &CPocMainThread::floorEnded, e,
                     [show] { show(QStringLiteral("floor_ended")); });
    QObject::connect(e, &CPocMainThread::floorLost, e,
                     [show] { show(QStringLiteral("floor_lost")); });
    QObject::connect(e, &CPocMainThread::groupEntered, e, [show](quint32 id) {
        show(QStringLiteral("group_entered"), {{QStringLiteral("group_id"), qint64(id)}});
    });
    QObject::connect(e, &CPocMainThread::tempCallArrived, e, [show](const QString& caller) {
        show(QStringLiteral("temp_call"), {{QStringLiteral("caller"), caller}});
    });
    QObject::connect(e, &CPocMainThread::sosAlarm, e, [show](const AlarmInfo& a) {
        show(QStringLiteral("sos"), {{QStringLiteral("name"), a.name},
                                     {QStringLiteral("lng"), a.longitude},
                                     {QStringLiteral("lat"), a.latitude}});
    });
    QObject::connect(e, &CPocMainThread::manDownAlarm, e, [show](const BroadcastInfo& b) {
        show(QStringLiteral("man_down"), broadcastJson(b));
    });
    QObject::connect(e, &CPocMainThread::alarmStopped, e,
                     [show] { show(QStringLiteral("alarm_stop")); });
    QObject::connect(e, &CPocMainThread::broadcastReceived, e, [show](const BroadcastInfo& b) {
        show(QStringLiteral("broadcast"), broadcastJson(b));
    });
    QObject::connect(e, &CPocMainThread::connectionLost, e,
                     [show] { show(QStringLiteral("connection_lost")); });
    QObject::connect(e, &CPocMainThread::reconnected, e,
                     [show] { show(QStringLiteral("reconnected")); });
    // Losing the session ends any command, monitor included, with the login exit code.
    QObject::connect(e, &CPocMainThread::wentOffline, e, [this, show] {
        show(QStringLiteral("offline"));
        fail(kExitLogin, UserMessage::ReloginFailed);
    });
    QObject::connect(e, &CPocMainThread::loginAccepted, e, [this, show](const QString& name) {
        // The first acceptance belongs to the login exchange, reported below.
        if (online_) {
            show(QStringLiteral("logged_in"), {{QStringLiteral("user_name"), name}});
        }
    });
    QObject::connect(e, &CPocMainThread::notice, e, [this, show](UserMessage m) {
        show(QStringLiteral("notice"),
             {{QStringLiteral("message"), engineMessageText(m, language_)}});
        // Only call treats a failed call as the end of the run; a monitor just prints the notice.
        if (m == UserMessage::CallingFailed && o_.command == QLatin1String("call")) {
            fail(kExitFailure, m);
        }
    });

    QObject::connect(
        e, &CPocMainThread::groupListReceived, e, [this, show](const QList<GroupEntry>& groups) {
            // Kept so loggedIn can print, for the groups command, the groups received by the time
            // the login finishes.
            groups_ = groups;
            show(QStringLiteral("group_list"), {{QStringLiteral("count"), groups.size()}});
        });
    QObject::connect(
        e, &CPocMainThread::memberListReceived, e, [this, show](const QList<MemberEntry>& users) {
            show(QStringLiteral("member_list"), {{QStringLiteral("count"), users.size()}});
            // The member_list event still goes to a monitor; only the members command prints rows
            // and ends the run.
            if (o_.command != QLatin1String("members")) {
                return;
            }
            for (const MemberEntry& m : users) {
                // In text style only id, name and online are printed, tab-separated; JSON style
                // prints all five fields.
                printer_.row(memberJson(m), {QStringLiteral("id"), QStringLiteral("name"),
                                             QStringLiteral("online")});
            }
            finish(kExitOk);
        });
    QObject::connect(
        e, &CPocMainThread::locationListReceived, e,
        [this, show](const QList<LocationEntry>& points) {
            QJsonArray list;
            for (const LocationEntry& p : points) {
                list.append(QJsonObject{{QStringLiteral("id"), p.userId},
                                        {QStringLiteral("coord1"), p.coordText1},
                                        {QStringLiteral("coord2"), p.coordText2},
                                        {QStringLiteral("time"), p.timeText}});
            }
            show(QStringLiteral("location_reply"), {{QStringLiteral("points"), list}});
            if (o_.command != QLatin1String("locate")) {
                return;
            }
            // Printed directly because show prints only while monitoring, so locate writes exactly
            // one location_reply line, the one queryPositions in the incidents export reads back.
            printer_.event(QStringLiteral("location_reply"), {{QStringLiteral("points"), list}});
            finish(kExitOk);
        });
    QObject::connect(e, &CPocMainThread::tempCallAccepted, e, [this, show] {
        show(QStringLiteral("temp_call_accepted"));
        if (o_.command == QLatin1String("call")) {
            printer_.event(QStringLiteral("temp_call_accepted"));
            finish(kExitOk);
        }
    });

    // Failures map to exit codes: an empty or invalid address or a wrong account or password count
    // as usage (2), an unreachable server as network (4), and anything else as a refused login
    // (3).
    QObject::connect(e, &CPocMainThread::loginFinished, e, [this](UserMessage failure) {
        if (failure != UserMessage::None) {
            const bool network = failure == UserMessage::ServerUnreachable;
            const bool usage = failure == UserMessage::IpAddressEmpty ||
                               failure == UserMessage::IpAddressInvalid ||
                               failure == UserMessage::AccountOrPasswordInvalid;
            fail(usage ? kExitUsage : network ? kExitNetwork : kExitLogin, failure);
            return;
        }
        loggedIn();
    });
}

void OnlineRun::loggedIn() {
    // Set first, so the loginAccepted handler reports any later acceptance as a logged_in event.
    online_ = true;
    if (voice_) {
        voice_->online();
    }
    const SessionSnapshot s = engine_->session();
    const QString& c = o_.command;
    if (monitoring()) {
        printer_.event(QStringLiteral("logged_in"), {{QStringLiteral("user_name"), s.userName},
                                                     {QStringLiteral("user_id"), s.userId}});
        // A negative --for monitors until interrupted or offline; otherwise 30 seconds, for
        // example, ends the run with success after 30000 ms.
        if (o_.forSeconds >= 0) {
            QTimer::singleShot(static_cast<int>(o_.forSeconds * 1000), engine_.get(),
                               [this] { finish(kExitOk); });
        }
    } else if (c == QLatin1String("groups")) {
        for (const GroupEntry& g : groups_) {
            printer_.row({{QStringLiteral("id"), g.groupId},
                          {QStringLiteral("name"), g.name},
                          {QStringLiteral("value"), g.groupValue}},
                         {QStringLiteral("id"), QStringLiteral("name")});
        }
        finish(kExitOk);
    } else if (c == QLatin1String("members")) {
        // The group given, else the session's current group, else its default group; at each step
        // a value of 0 counts as not set.
        const quint32 group = memberGroup_       ? memberGroup_
                              : s.currentGroupId ? s.currentGroupId
                                                 : static_cast<quint32>(s.defaultGroupId);
        engine_->queryMembers(group);
        expectReply();
    } else if (c == QLatin1String("call")) {
        engine_->sendTempCall(ids_);
        expectReply();
    } else if (c == QLatin1String("locate")) {
        LocationRequest request;
        request.ids = ids_;
        request.withTimeRange = !o_.from.isEmpty();
        request.startTime = o_.from;
        request.endTime = o_.to;
        engine_->sendLocationRequest(request);
        expectReply();
    } else if (c == QLatin1String("broadcast")) {
        BroadcastInfo b;
        b.type = o_.broadcastType.toUInt();
        b.message = o_.broadcastMessage;
        b.name = s.userName;
        engine_->sendBroadcast(b);
        // Nothing answers a broadcast; stop() sends what is queued before closing.
        printer_.event(QStringLiteral("broadcast_sent"), broadcastJson(b));
        finish(kExitOk);
    }
}

int OnlineRun::run() {
    // Arguments are checked before anything reads the settings or opens a log.
    if (!checkArguments()) {
        err_ << "usage: see vantrel-cli --help\n";
        return kExitUsage;
    }
    configure();

    // A voice session exists only for commands that need one; if preparing it fails, the run ends
    // before any engine is built.
    if (needsVoice(o_.command, o_.voice)) {
        voice_ = std::make_unique<VoiceSession>(o_.command, o_.voice, config_, printer_, err_,
                                                language_);
        if (!voice_->prepare()) {
            return kExitFailure;
        }
        QObject::connect(voice_.get(), &VoiceSession::finished, [this](int code) { finish(code); });
    }
    // The engine receives the voice path and the diagnostic log adapter, both owned by this run.
    engine_ = std::make_unique<CPocMainThread>(
        config_,
        EngineServices{nullptr, voice_ ? voice_->voicePath() : nullptr, logAdapter_.get()});
    connectEvents();
    if (voice_) {
        voice_->attach(*engine_);
    }

    // SIGINT/SIGTERM end a monitor cleanly.
    TerminationSignal interrupt;
    QObject::connect(&interrupt, &TerminationSignal::requested, [this] { finish(kExitOk); });
    // The guard fires once per run; it ends the run only if loginFinished has not yet reported
    // success.
    QTimer::singleShot(kLoginGuard_ms, engine_.get(), [this] {
        if (!online_) {
            err_ << "login did not finish\n";
            finish(kExitLogin);
        }
    });

    engine_->start();
    engine_->startLogin();
    const int code = QCoreApplication::exec();
    // Teardown happens after the loop returns, and the engine is destroyed before voice_ because
    // the engine calls into it.
    engine_->stop();
    engine_.reset();
    voice_.reset();
    if (diagLog_.enabled()) {
        diagLog_.close();
    }
    // A code set by finish wins; the loop's own result is used only when the loop ended some other
    // way.
    return exitCode_.value_or(code);
}

} // namespace

// Each call builds a fresh OnlineRun and returns only when its event loop has ended.
int runOnlineCommand(const OnlineOptions& options, QTextStream& out, QTextStream& err) {
    OnlineRun run(options, out, err);
    return run.run();
}

} // namespace vantrel::cli
