/*
 * Runs the console from start to exit. It resolves file locations, loads settings, takes the
 * per-user lock, reports the previous crash, opens the diagnostic log and checks resources. It
 * then loops over the login dialog and the main window, building a new voice service, engine and
 * desks in each pass for the current language. A RestartUi result from login repeats the pass, and
 * anything else but Accepted ends the loop. Afterwards the lock is released before a requested
 * restart starts a detached copy, and the log is closed last.
 */
#include "desktop/CVantrelApp.h"

#include "app/AppPaths.h"
#include "app/DiagnosticLog.h"
#include "app/Settings.h"
#include "app/TerminationSignal.h"
#include "controls/MessageBoxes.h"
#include "controls/UiTexts.h"
#include "desktop/CrashHandler.h"
#include "desktop/DeskOpening.h"
#include "desktop/MapDesk.h"
#include "desktop/VideoDesk.h"
#include "engine/CPocMainThread.h"
#include "engine/DiagnosticEventLog.h"
#include "map/MapPages.h"
#include "video/calls/VideoStartup.h"
#include "video/voip/VOIP.h"
#include "views/CVantrelDlg.h"
#include "views/MapBridge.h"
#include "views/PromptSoundPlayer.h"
#include "voice/VoiceService.h"
#include "voice/audio/AudioDevices.h"
#include "voice/codec/BuiltinCodec.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <ctime>

#include <cstdio>
#include <unistd.h>

#ifndef VANTREL_VERSION
// Used when the build defines no version; versionText() then shows 0.0.0.0.
#define VANTREL_VERSION "0.0.0"
#endif

namespace vantrel {
namespace {

// Milliseconds since the process started (from /proc/self/stat's start time).
qint64 processUptime_ms() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    // -1 stands for unknown when either file cannot be read or parsed.
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray line = stat.readAll();
    // Fields after the command name (which may hold blanks) start past ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 20) {
        return -1;
    }
    // Index 19 counted from the state field is field 22 of the stat line: the start time in clock
    // ticks since boot.
    const double startTicks = fields[19].toDouble();
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double now_s = uptime.readAll().split(' ').value(0).toDouble();
    // Uptime minus start time, in seconds, times 1000; with an uptime of 500.0 s and a start of
    // 49000 ticks at 100 per second this gives (500 - 490) * 1000 = 10000 ms.
    return static_cast<qint64>((now_s - startTicks / ticks) * 1000.0);
}

} // namespace

QString instanceLockPath() {
    const QByteArray forced = qgetenv("VANTREL_INSTANCE_LOCK");
    if (!forced.isEmpty()) {
        return QString::fromLocal8Bit(forced);
    }
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) {
        dir = QDir::tempPath();
    }
    // The user id in the name gives each user a separate lock, so consoles of different users do
    // not block each other.
    return dir + QStringLiteral("/vantrel-console-%1.lock").arg(::getuid());
}

QString versionText() {
    QStringList parts = QString::fromLatin1(VANTREL_VERSION).split(QLatin1Char('.'));
    while (parts.size() < 4) {
        parts << QStringLiteral("0");
    }
    return QString::asprintf("Version : %d.%d.%d.%d", parts[0].toInt(), parts[1].toInt(),
                             parts[2].toInt(), parts[3].toInt());
}

namespace {

// A console without its sounds, pictures or map pages still runs, but silent
// and blank: say where it looked, so that a broken install is plain to see.
void reportResources(const QString& resourceDir, const Settings& settings, DiagnosticLog& log) {
    const SettingsValues values = settings.values();
    const QString needed[] = {
        QStringLiteral("sound/alarm.wav"),
        QStringLiteral("pic/Tree/MemberOnline.bmp"),
        QStringLiteral("map/") + mainMapPage(values.mapType, values.language),
    };
    QStringList missing;
    for (const QString& file : needed) {
        if (!QFileInfo::exists(resourceDir + file)) {
            missing << file;
        }
    }
    if (log.enabled()) {
        log.write(QStringLiteral("resources in ") + resourceDir);
    }
    // Missing files go to stderr whether or not the log is enabled; the log only records the
    // folder.
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "vantrel: missing in %s: %s\n", qPrintable(resourceDir),
                     qPrintable(missing.join(QStringLiteral(", "))));
    }
}

} // namespace

int CVantrelApp::run(const QStringList& arguments) {
    const QString programDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    const auto locations =
        AppLocations::resolve(programDir, configOverride(arguments),
                              QProcessEnvironment::systemEnvironment(), QDir::currentPath());
    Settings settings(locations.iniFile, locations.dataDir);
    settings.load(video::queryVideoDevices(*voip::VOIP::GetInstance()));
    Language language = settings.language();
    // Set before anything else can fail, so that a crash from here on reports in the configured
    // language; it is set again in each pass after the language may have changed.
    setCrashMessage(text(MessageId::ProgramCrashed, language).toStdString());

    // A console that crashed leaves its report's path here for the next start.
    const QString crashNotice =
        QFileInfo(locations.iniFile).absolutePath() + QStringLiteral("/vantrel-crash-notice");
    setCrashNoticeFile(crashNotice.toStdString());

    QLockFile lock(instanceLockPath());
    lock.setStaleLockTime(0); // a crashed console's lock is taken over (its pid is gone)
    // tryLock(0) returns at once. LockFailedError means another live console holds the lock; any
    // other error means the lock file could not be made.
    if (!lock.tryLock(0)) {
        if (lock.error() == QLockFile::LockFailedError) {
            showMessage(nullptr, MessageId::AlreadyRunning, language);
        } else {
            showMessage(nullptr, MessageId::CreateMutexError, language);
        }
        return 1;
    }

    // The last run crashed: say so once, with where its report is.
    const std::string lastCrash = takeCrashNotice(crashNotice.toStdString());
    // The %s in the crash message is replaced by the report's path.
    if (!lastCrash.empty()) {
        showMessage(nullptr,
                    text(MessageId::ProgramCrashed, language)
                        .replace(QStringLiteral("%s"), QString::fromStdString(lastCrash)),
                    language);
    }

    // The session ending (SIGTERM) or Ctrl+C ends the console as its own quit
    // would: every dialog's loop returns, and the log and recordings are closed.
    TerminationSignal termination;
    QObject::connect(&termination, &TerminationSignal::requested, qApp,
                     [] { QCoreApplication::exit(0); });

    DiagnosticLog diagLog;
    // A log that cannot be opened stops the program only when the settings ask for a log.
    if (settings.values().writeLog && !diagLog.open(locations.logDir, locations.logRetryDir)) {
        showMessage(nullptr, MessageId::LogFileCreationFailed, language);
        return 1;
    }
    DiagnosticEventLog logAdapter(diagLog);
    reportResources(locations.resourceDir, settings, diagLog);
    // Unreadable ini lines are reported once to the log, with the leading comma of the other log
    // lines here, and to stderr.
    if (const QString report = unreadableLinesReport(locations.iniFile, settings.unreadableLines());
        !report.isEmpty()) {
        if (diagLog.enabled()) {
            diagLog.write(QStringLiteral(",") + report);
        }
        std::fprintf(stderr, "vantrel: %s\n", qPrintable(report));
    }
    PromptSoundPlayer sounds(locations.resourceDir);
    // The codec and the audio devices are made once and outlive every pass of the loop, which only
    // borrows them.
    const std::unique_ptr<SpeechCodec> codec = makeBuiltinCodec();
    const std::unique_ptr<AudioDevices> devices = makeQtAudioDevices();
    bool restartProgram = false;
    bool restartUi = true;
    // restartUi starts true so that the loop runs at least once; each pass resets both flags.
    while (restartUi) {
        restartUi = false;
        restartProgram = false;
        language = settings.language();
        setCrashMessage(text(MessageId::ProgramCrashed, language).toStdString());
        EngineConfig config;
        config.languageType = static_cast<int>(language);
        const auto stored = settings.loadLogin();
        VoiceSettings voiceSettings;
        voiceSettings.serverAddress = stored ? stored->serverAddress : QString();
        VoiceService voice(voiceSettings, *codec, *devices, diagLog.sink());
        QString voiceError;
        const bool voiceUp = voice.start(&voiceError);
        // Without the voice service the console still runs: the engine and the window get null
        // instead, and the user is told once per pass.
        if (!voiceUp) {
            if (diagLog.enabled()) {
                diagLog.write(QStringLiteral(",VoiceService start failed: ") + voiceError);
            }
            showMessage(nullptr, MessageId::RecordThreadStartFailed, language);
        }
        CPocMainThread engine(config, {&sounds, voiceUp ? &voice : nullptr, &logAdapter});
        if (voiceUp) {
            voice.attach(engine);
        }
        engine.start();
        DeskOpening opening(engine);
        if (qEnvironmentVariableIsSet("VANTREL_TRACE_STARTUP")) {
            // Start-up figure for the benchmarks: reported once the login
            // dialog's event loop runs.
            QTimer::singleShot(0, qApp, [] {
                std::fprintf(stderr, "vantrel: login dialog shown %lld ms after start\n",
                             static_cast<long long>(processUptime_ms()));
            });
        }
        const DeskOpening::Login login = opening.login(settings);
        // RestartUi rebuilds everything of this pass, voice and engine included; a rejected or
        // failed login leaves the loop with restartProgram still false.
        if (login == DeskOpening::Login::RestartUi) {
            restartUi = true;
            continue;
        }
        if (login != DeskOpening::Login::Accepted) {
            break;
        }
        const EngineConfig& loggedIn = opening.loggedIn();
        const SessionSnapshot session = engine.session();
        const auto saved = settings.loadLogin();
        // Each storage problem is shown as its own message; the account comes from the saved
        // login, or is empty if there is none.
        for (MessageId failure : settings.setupStorage(saved ? saved->account : QString())) {
            showMessage(nullptr, failure, language);
        }
        const SettingsValues values = settings.values();
        if (voiceUp) {
            voice.setServer(loggedIn.serverAddress, loggedIn.voicePort);
            voice.setRecording(values.openRecord, values.recordFormat, values.recordPath);
        }
        MainWindowContext ctx;
        ctx.settings = &settings;
        ctx.sounds = &sounds;
        ctx.log = &logAdapter;
        ctx.session = session;
        ctx.programDir = locations.resourceDir;
        // Call logs go under the data folder, or beside the program when no data folder is set.
        ctx.callLogDir =
            (locations.dataDir.isEmpty() ? programDir : locations.dataDir) + QStringLiteral("log/");
        ctx.versionText = versionText();
        ctx.voice = voiceUp ? &voice : nullptr;
        ctx.codec = codec.get();
        OpenAlarms openAlarms;
        ctx.openAlarms = &openAlarms;
        // "fence.db" beside the program, or with the user's data when the
        // program is installed or its folder is read-only.
        const QString fenceDir =
            locations.filesBeside || locations.dataDir.isEmpty() ? programDir : locations.dataDir;
        MapDesk mapDesk(settings, diagLog, locations.resourceDir, fenceDir, session, engine);
        ctx.map = &mapDesk.bridge();
        installCrashHandler(true);
        VideoDesk videoDesk(settings, diagLog, language);
        // The callback lets both desks attach to the new window; the window is owned here and
        // destroyed at the end of the pass.
        const std::unique_ptr<CVantrelDlg> window = opening.openWindow(ctx, [&](CVantrelDlg& w) {
            mapDesk.attach(w);
            videoDesk.attach(w);
        });
        window->exec();
        videoDesk.detach();
        // Read before the window is destroyed; because the flag is reset at the start of each
        // pass, only the last pass's value survives the loop.
        restartProgram = window->restartRequested();
        engine.stop(); // closes the signalling connection; nothing is sent on exit
    }
    if (diagLog.enabled()) {
        diagLog.write(QString::fromUtf16(kLogDialogsClosed));
    }
    // The lock is released before the new copy starts, so that copy can take it.
    lock.unlock();
    if (restartProgram) {
        // Started with the same arguments minus the program name, and detached so that it keeps
        // running after this process exits.
        QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments.mid(1));
    }
    diagLog.close(); // its last line is ",退出系统!!!"
    return 0;
}

} // namespace vantrel
