/*
 * Implements the voice side of the command-line client: option checks, a VoiceSession for talk and
 * for monitor runs that record or play, and the offline records command. The session owns the
 * codec, the audio devices, the voice service and an optional call log. Calls must come in order:
 * prepare builds everything and prints why it failed, attach hooks the engine's signals, and
 * online opens the voice socket once logged in. For talk, the floor grant starts either a
 * microphone timer or lets the file device run, release hands the floor back, and the exit code
 * reaches the caller through the finished signal. recordsCommand only reads an existing record
 * folder and never logs in.
 */
#include "VoiceCommands.h"

#include "ExitCodes.h"
#include "MonitorCallLog.h"
#include "app/PrivatePaths.h"
#include "engine/CPocMainThread.h"
#include "voice/VoiceService.h"
#include "voice/audio/AudioDevices.h"
#include "voice/callrecords/CallRecords.h"
#include "voice/callrecords/RecordingExport.h"
#include "voice/codec/AudioFileReader.h"
#include "voice/codec/BuiltinCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTimer>

namespace vantrel::cli {

namespace {

// Counted from each floor request; if no grant arrives by then, the command ends with
// kExitFailure.
constexpr int kFloorTimeout_ms = 10000;
// Used both to reject a longer --mic and to cap how much of a talk file is read.
constexpr double kMaxTalkSeconds = 3600;
// After the last block: time for the encoder to send the final packet.
constexpr int kReleaseDelay_ms = 300;

// The call log writes here and recordsCommand searches the same folder, so both must use this
// helper.
QString logDirOf(const QString& recordDir) {
    return QDir(recordDir).filePath(QStringLiteral("log"));
}

} // namespace

// Talk always needs the voice path; monitor needs it only with --record or --play, so a plain
// monitor runs without a codec or audio devices.
bool needsVoice(const QString& command, const VoiceOptions& options) {
    return command == u"talk" ||
           (command == u"monitor" && (!options.recordDir.isEmpty() || options.play));
}

bool checkVoiceOptions(const QString& command, const VoiceOptions& o, QTextStream& err) {
    if (o.recordType != u"evr" && o.recordType != u"wav") {
        err << "--record-type is evr or wav\n";
        return false;
    }
    // Exactly one speech source is allowed: both sides are equal when both are missing (empty
    // file, micSeconds -1) or both are given (a file and --mic 5), and either case is refused.
    if (command == u"talk" && o.talkFile.isEmpty() == (o.micSeconds < 0)) {
        err << "talk takes FILE.wav or --mic SECONDS\n";
        return false;
    }
    if (o.micSeconds > kMaxTalkSeconds) {
        err << "--mic: at most 3600 seconds\n";
        return false;
    }
    return true;
}

VoiceSession::VoiceSession(const QString& command, const VoiceOptions& options,
                           const EngineConfig& config, EventPrinter& printer, QTextStream& err,
                           Language language)
    : command_(command), options_(options), config_(config), printer_(printer), err_(err),
      language_(language) {}

// Runs before any member destructor, because the service was built on references to *codec_ and
// *devices_.
VoiceSession::~VoiceSession() {
    voice_.reset(); // before the devices and the codec it uses
}

// Must run before attach and online, which both dereference voice_ without checking it.
bool VoiceSession::prepare() {
    std::string error;
    codec_ = openSpeechCodec(options_.codecLibrary.toStdString(), error);
    if (!codec_) {
        err_ << "codec: " << QString::fromStdString(error) << '\n';
        return false;
    }
    const bool talk = command_ == u"talk";
    if (talk && !options_.talkFile.isEmpty()) {
        std::vector<std::int16_t> pcm;
        // At 160 samples per 20 ms block, a 1.7 s file gives 13600 samples, 85 blocks and 8
        // packets; its last 5 blocks are never sent.
        if (!readAudioAs8kMono(options_.talkFile.toStdString(), pcm, error, kMaxTalkSeconds)) {
            err_ << options_.talkFile << ": " << QString::fromStdString(error) << '\n';
            return false;
        }
        // Whole packets of ten 20 ms blocks; a last partial one is never sent.
        filePackets_ = pcm.size() / 160 / 10;
        // The input ends on the capture thread; the release goes out from here,
        // once the blocks still on their way have left as packets.
        devices_ = std::make_unique<FileAudioDevices>(std::move(pcm), [this] {
            // Queued so that releaseWhenSent runs on this object's thread, not on the capture
            // thread that reports the end of the input.
            QMetaObject::invokeMethod(
                this, [this] { releaseWhenSent(0); }, Qt::QueuedConnection);
        });
    } else if (talk || options_.play) {
        // Microphone talk and monitor --play use the real input and output devices.
        devices_ = makeQtAudioDevices();
    } else {
        devices_ = std::make_unique<FileAudioDevices>(); // records without a speaker
    }

    VoiceSettings settings;
    settings.serverAddress = config_.serverAddress;
    settings.voicePort = config_.voicePort;
    // Recording is on only with --record; the folder is created before the service starts.
    settings.openRecord = !options_.recordDir.isEmpty();
    settings.recordFormat = options_.recordType == u"wav" ? RecordFormat::Wav : RecordFormat::Evr;
    settings.recordRoot = options_.recordDir;
    if (settings.openRecord) {
        if (!makePrivatePath(options_.recordDir)) {
            err_ << "cannot create " << options_.recordDir << '\n';
            return false;
        }
        settings.traceDir = logDirOf(options_.recordDir);
        QDir().mkpath(settings.traceDir);
        callLog_ = std::make_unique<MonitorCallLog>(logDirOf(options_.recordDir), language_, err_);
    }
    // The service holds the codec and devices by reference, so they must outlive it.
    voice_ = std::make_unique<VoiceService>(settings, *codec_, *devices_);
    if (talk && !voice_->canTalk()) {
        err_ << text(MessageId::SpeechEncoderMissing, language_) << '\n';
        return false;
    }
    connect(voice_.get(), &VoiceService::userMessage, this, [this](MessageId id) {
        err_ << text(id, language_) << '\n';
        err_.flush();
    });
    // A burst reaches the call log only after attach, since the log needs the engine's session; a
    // burst with a file also prints a recorded event.
    connect(voice_.get(), &VoiceService::burstEnded, this, [this](const VoiceBurst& b) {
        if (callLog_ && engine_) {
            callLog_->burstEnded(b, engine_->session());
        }
        if (!b.recordingPath.isEmpty()) {
            printer_.event(QStringLiteral("recorded"), {{QStringLiteral("talker"), b.talker},
                                                        {QStringLiteral("file"), b.recordingPath}});
        }
    });
    return true;
}

VoicePath* VoiceSession::voicePath() {
    return voice_.get();
}

// Group lists feed the call log for every command; the floor handling below is wired only for
// talk.
void VoiceSession::attach(CPocMainThread& engine) {
    engine_ = &engine;
    voice_->attach(engine);
    connect(&engine, &CPocMainThread::groupListReceived, this,
            [this](const QList<GroupEntry>& groups) {
                if (callLog_) {
                    callLog_->setGroups(groups);
                }
            });
    if (command_ != u"talk") {
        return;
    }
    // Fires once online has entered the requested group; granted_ stops a repeated group entry
    // from asking for the floor twice.
    connect(&engine, &CPocMainThread::groupEntered, this, [this](quint32 id) {
        if (options_.group != 0 && id == options_.group && !granted_) {
            requestFloor();
        }
    });
    // For --mic, a 2.5 s value releases after 2500 ms; a file talk releases from the device's
    // end-of-input callback instead.
    connect(&engine, &CPocMainThread::floorGranted, this, [this] {
        granted_ = true;
        printer_.event(QStringLiteral("floor_granted"));
        if (options_.micSeconds >= 0) {
            QTimer::singleShot(static_cast<int>(options_.micSeconds * 1000), this,
                               [this] { release(); });
        }
    });
    connect(voice_.get(), &VoiceService::audioInputFailed, this, [this] {
        release();
        emit finished(kExitFailure);
    });
    // Ends in success only if this side released, so a floor ended in any other way reports
    // kExitFailure.
    connect(&engine, &CPocMainThread::floorEnded, this, [this] {
        const VoiceCounters c = voice_->counters();
        printer_.event(QStringLiteral("talk_done"),
                       {{QStringLiteral("blocks"), qint64(c.blocksEncoded)},
                        {QStringLiteral("packets"), qint64(c.packetsSent)},
                        {QStringLiteral("dropped"), qint64(c.blocksDropped)}});
        emit finished(releasing_ ? kExitOk : kExitFailure);
    });
}

void VoiceSession::online() {
    QString error;
    if (!voice_->start(&error)) {
        err_ << "voice socket: " << error << '\n';
        emit finished(kExitNetwork);
        return;
    }
    if (command_ != u"talk") {
        return;
    }
    // With --group naming another group, the group is entered first and the groupEntered handler
    // asks for the floor; with group 0 or the current group, the floor is requested at once.
    if (options_.group != 0 && engine_->session().currentGroupId != options_.group) {
        engine_->enterGroup(options_.group);
    } else {
        requestFloor();
    }
}

// The timeout is not cancelled on a grant; it checks granted_ when it fires.
void VoiceSession::requestFloor() {
    engine_->requestFloor();
    QTimer::singleShot(kFloorTimeout_ms, this, [this] {
        if (!granted_) {
            err_ << "the floor was not granted\n";
            emit finished(kExitFailure);
        }
    });
}

// Polls until packetsSent reaches filePackets_, then waits kReleaseDelay_ms more. With 8 packets
// expected and 6 sent, it rechecks every 50 ms and releases anyway after 60 checks (3000 ms).
void VoiceSession::releaseWhenSent(int waited_ms) {
    // A loaded machine may still be encoding the last blocks: wait for them,
    // but never hold the floor for long.
    constexpr int kStep_ms = 50;
    constexpr int kMaxWait_ms = 3000;
    if ((voice_ && voice_->counters().packetsSent >= filePackets_) || waited_ms >= kMaxWait_ms) {
        QTimer::singleShot(kReleaseDelay_ms, this, [this] { release(); });
        return;
    }
    QTimer::singleShot(kStep_ms, this,
                       [this, waited_ms] { releaseWhenSent(waited_ms + kStep_ms); });
}

// Only the first release after a grant reaches the engine; releasing_ is set first so that
// floorEnded can tell this end from any other.
void VoiceSession::release() {
    if (releasing_ || !granted_) {
        return;
    }
    releasing_ = true;
    engine_->releaseFloor();
}

int recordsCommand(const QStringList& arguments, const VoiceOptions& o, const QString& from,
                   const QString& to, QTextStream& out, QTextStream& err) {
    const QString sub = arguments.value(0);
    const Language language = Language::English;
    // search takes no further argument, while export and csv take exactly one path; a missing
    // --record or an unknown subcommand also prints the usage.
    if (o.recordDir.isEmpty() || (sub != u"search" && sub != u"export" && sub != u"csv") ||
        (sub == u"search" && arguments.size() != 1) ||
        (sub != u"search" && arguments.size() != 2)) {
        err << "usage: vantrel-cli records search|export OUTDIR|csv OUT.csv --record DIR "
               "[--from TIME --to TIME] [--caller NAME] [--called NAME] [--call-type TYPE] "
               "[--per-file] [--stats]\n";
        return kExitUsage;
    }
    CallRecordFilter filter;
    filter.callType = o.callType;
    filter.caller = o.caller;
    filter.called = o.called;
    filter.begin = from.isEmpty() ? QStringLiteral("0") : from;
    filter.end = to.isEmpty() ? QStringLiteral("9") : to;
    // The bounds are compared as strings, and an end equal to the begin is refused too.
    if (!from.isEmpty() && !to.isEmpty() && to <= from) {
        err << text(MessageId::SearchEndNotAfterBegin, language) << '\n';
        return kExitUsage;
    }
    CallRecordBook book(logDirOf(o.recordDir));
    QStringList unreadable;
    const QList<CallRecord> found = searchCallRecords(book, filter, true, &unreadable);
    // Unreadable record files are reported, but the search still uses whatever could be read.
    for (const QString& path : unreadable) {
        err << text(MessageId::CallRecordFileOpenFailed, language) << ' ' << path << '\n';
    }
    // No match is a failure for every subcommand, so no empty CSV or export is written.
    if (found.isEmpty()) {
        err << text(MessageId::RecordingNotFound, language) << '\n';
        return kExitFailure;
    }
    EventPrinter printer(out, EventPrinter::Style::Json);
    if (sub == u"search") {
        for (const CallRecord& r : found) {
            printer.row({{QStringLiteral("number"), r.number},
                         {QStringLiteral("caller"), r.caller},
                         {QStringLiteral("called"), r.called},
                         {QStringLiteral("type"), r.callType},
                         {QStringLiteral("time"), r.callTime},
                         {QStringLiteral("duration"), r.duration},
                         {QStringLiteral("file"), r.recordingPath}},
                        {});
        }
        return kExitOk;
    }
    if (sub == u"csv") {
        const QByteArray csv = o.stats ? statisticsCsv(callerStatistics(found), language)
                                       : callListCsv(found, language);
        QFile file(arguments[1]);
        // A short write fails just as an open error does.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(csv) != csv.size()) {
            err << text(MessageId::CallListExportFailed, language) << '\n';
            return kExitFailure;
        }
        return kExitOk;
    }
    QStringList recordings;
    for (const CallRecord& r : found) {
        if (!r.recordingPath.isEmpty()) {
            recordings << r.recordingPath;
        }
    }
    std::string error;
    const auto codec = openSpeechCodec(o.codecLibrary.toStdString(), error);
    if (!codec) {
        err << "codec: " << QString::fromStdString(error) << '\n';
        return kExitFailure;
    }
    QDir().mkpath(arguments[1]);
    // The inverse of --per-file is passed here, with the current time.
    const ExportOutcome outcome = exportRecordings(recordings, arguments[1], !o.perFile,
                                                   QDateTime::currentDateTime(), *codec);
    if (outcome.status != ExportOutcome::Status::Done) {
        err << text(outcome.message, language) << '\n';
        return kExitFailure;
    }
    out << text(outcome.message, language) << outcome.shownPath << '\n';
    return kExitOk;
}

} // namespace vantrel::cli
