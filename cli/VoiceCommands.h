// The voice side of vantrel-cli: talking from a WAV file or the microphone,
// recording every burst while monitoring (day folders, file names, call
// records, as the console does), and the offline "records" commands.
#pragma once

#include "EventPrinter.h"
#include "app/Messages.h"
#include "engine/EngineTypes.h"

#include <QObject>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <memory>

namespace vantrel {
class AudioDevices;
class CPocMainThread;
class SpeechCodec;
class VoicePath;
class VoiceService;
} // namespace vantrel

namespace vantrel::cli {

class MonitorCallLog;

struct VoiceOptions {
    QString recordDir; // monitor --record: recordings in DIR/<day>, call records in DIR/log
    QString recordType = "evr"; // evr | wav
    bool play = false;          // monitor: play received speech on the default output
    QString talkFile;           // talk FILE.wav
    double micSeconds = -1;     // talk --mic SECONDS: the default input instead of a file
    quint32 group = 0;          // talk --group ID
    QString codecLibrary;       // an external EVRC library (VANTREL_CODEC)
    // records: filters and forms of output.
    QString caller;
    QString called;
    QString callType;
    bool perFile = false; // export: one WAV per recording
    bool stats = false;   // csv: the per-caller statistics
};

// Whether the command needs the voice path.
bool needsVoice(const QString& command, const VoiceOptions& options);
// Checks the voice options of a command; says why not in err.
bool checkVoiceOptions(const QString& command, const VoiceOptions& options, QTextStream& err);

class VoiceSession : public QObject {
    Q_OBJECT
public:
    VoiceSession(const QString& command, const VoiceOptions& options, const EngineConfig& config,
                 EventPrinter& printer, QTextStream& err, Language language);
    ~VoiceSession() override;

    // Loads the codec, reads the talk file, builds the voice service. False
    // with the reason printed.
    bool prepare();
    VoicePath* voicePath();
    // Connects to the engine's events (before it starts).
    void attach(CPocMainThread& engine);
    // Logged in: opens the voice socket; talk asks for the floor.
    void online();

signals:
    // The command is over with this exit code.
    void finished(int code);

private:
    void requestFloor();
    void release();

    QString command_;
    VoiceOptions options_;
    EngineConfig config_;
    EventPrinter& printer_;
    QTextStream& err_;
    Language language_;
    CPocMainThread* engine_ = nullptr;
    std::unique_ptr<SpeechCodec> codec_;
    std::unique_ptr<AudioDevices> devices_;
    std::unique_ptr<VoiceService> voice_;
    std::unique_ptr<MonitorCallLog> callLog_;
    bool granted_ = false;
    bool releasing_ = false;
    quint64 filePackets_ = 0; // packets a talked file makes
    void releaseWhenSent(int waited_ms);
};

// records search|export|csv, offline.
int recordsCommand(const QStringList& arguments, const VoiceOptions& options, const QString& from,
                   const QString& to, QTextStream& out, QTextStream& err);

} // namespace vantrel::cli
