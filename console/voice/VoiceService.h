// The voice path at run time, as the engine calls it: the UDP voice socket and
// its keepalive, received speech through a jitter buffer into the playout
// (speech that overtakes its floor notice by up to half a second is kept as
// the burst's head), encoding captured
// blocks into 116-byte packets, the recording of every burst, and the replay
// of recordings through the playout.
//
// Threads: the service runs a voice thread of its own. It owns the UDP socket
// (bound to an ephemeral port at start, so the receive side never spins), the
// live, replay decoders and the encoder, the send batch, the ping schedule,
// the bursts' recording targets and the replay loop; neither the engine thread
// nor the user interface ever waits for speech work. Construct, start() and
// destroy the service on the main thread. The VoicePath methods are called by
// the engine on its thread and only queue work, in call order; the other
// public methods may be called from any thread. Signals are emitted on the
// voice, capture or playout thread: connect with the default connection.
//
// Every datagram is untrusted: at most 300 bytes are taken, shorter than 16
// are not even counted, and frames are only read from within the datagram.
#pragma once

#include "app/Messages.h"
#include "engine/EngineTypes.h"
#include "engine/Services.h"
#include "voice/VoiceTypes.h"
#include "voice/audio/AudioDevices.h"
#include "worker/WorkerThread.h"

#include <QDateTime>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

namespace vantrel {

class CPlaySound;
class CPocMainThread;
class CRecordSound;
class CWriteSoundFile;
class VoiceWorker;

struct VoiceSettings {
    QString serverAddress; // dotted IPv4 of the signalling server
    quint16 voicePort = 2075;
    bool openRecord = false;
    RecordFormat recordFormat = RecordFormat::Evr;
    QString recordRoot;
    QString traceDir; // folder of "playsound.log"; empty: no trace
};

// The flags the service and its voice thread both read and write.
struct VoiceSharedFlags {
    std::atomic<quint16> localPort{0};
    std::atomic<bool> replaying{false};
    std::atomic<quint64> replayRequests{0}; // the latest replay() call
    std::atomic<int> captureQueue{0};       // captured blocks waiting for the encoder
};

struct VoiceCounters {
    quint64 datagrams = 0;     // counted as traffic (16 bytes or more)
    quint64 framesDecoded = 0; // slots handed to the live playout
    quint64 framesPlayed = 0;  // received frames handed to the device
    quint64 framesConcealed = 0;
    quint64 duplicatePackets = 0;
    quint64 latePackets = 0;       // came after their turn (still recorded)
    quint64 framesOverBacklog = 0; // dropped beyond a second waiting
    quint64 playoutGaps = 0;       // the device ran dry mid-burst
    quint64 framesAhead = 0;       // came before their floor notice and were kept
    quint64 framesOrphaned = 0;    // no floor notice came for them
    quint64 liveBurstsEnded = 0;   // received bursts played out and closed
    quint64 packetsSent = 0;
    quint64 pingsSent = 0;
    quint64 blocksEncoded = 0;
    quint64 blocksDropped = 0; // captured blocks beyond the 480 ms queue
};

class VoiceService : public QObject, public VoicePath {
    Q_OBJECT
public:
    // At most this many captured blocks (480 ms) wait for the encoder.
    static constexpr int kCaptureQueueBlocks = 24;

    using SessionSource = std::function<SessionSnapshot()>;
    enum class ReplayResult { Started, Busy, Missing, OpenFailed, WrongFormat };

    // codec and devices must outlive the service. log receives diagnostic-log
    // event texts (any thread); leave it empty when that log is off.
    VoiceService(const VoiceSettings& settings, SpeechCodec& codec, AudioDevices& devices,
                 LogSink log = {});
    ~VoiceService() override;

    // Where the own user id and name and the talker's name come from.
    void setSessionSource(SessionSource source);
    // The engine's session as the source. The service's own signals are
    // connected by whoever shows them (the window, vantrel-cli).
    void attach(CPocMainThread& engine);

    // Binds the socket, starts the threads, repairs WAV recordings left open by
    // a crash and sends the first ping. False (with a reason) when the socket
    // cannot be bound.
    bool start(QString* error = nullptr);
    quint16 localPort() const { return shared_.localPort.load(); }
    void setServer(const QString& address, quint16 port);
    void setRecording(bool on, RecordFormat format, const QString& root);
    // Whether the codec can encode: without an encoder, talking is refused.
    bool canTalk() const { return canTalk_; }

    // VoicePath (engine thread).
    void startPlayout() override;
    void stopPlayout(PlayoutStop kind) override;
    void startCapture() override;
    void stopCapture() override;
    void resetCodec() override;
    void resetSendBatch() override;
    void keepaliveTick() override;
    bool replayInProgress() override { return shared_.replaying.load(); }
    // Also ends an export in progress: another member has the floor.
    void clearReplayFlags() override;

    // Plays a recording (".evr" decoded, ".wav" read) through the playout,
    // paced so that only about half a second waits at the device. Refused while
    // a talk burst runs; a running replay is stopped first.
    ReplayResult replay(const QString& path);
    void stopReplay();

    // The export flag: set by an export while it runs, cleared when another
    // member takes the floor.
    void beginExport() { exporting_.store(true); }
    bool exportAllowed() const { return exporting_.load(); }
    void endExport() { exporting_.store(false); }

    VoiceCounters counters() const;
    CPlaySound& playout() { return *playout_; }
    CRecordSound& capture() { return *capture_; }
    CWriteSoundFile& writer() { return *writer_; }
    // Waits until the voice thread has done the work queued so far.
    void sync();
    // The signalling connection is gone: the received burst in progress plays
    // what is queued and ends (its recording closed, burstEnded emitted).
    void connectionLost();
    // Called on the voice thread each time a datagram's frames were queued for
    // playout, with the microseconds since the datagram was read, in wall
    // time and in the voice thread's CPU time (benchmarks).
    void setQueuedHook(std::function<void(qint64 sinceRead_us, qint64 cpu_us)> hook);

signals:
    void voiceDatagramReceived();
    void speechBlockEncoded(int byteCount);
    // The talk display must be reset: the input could not be opened or there
    // is no encoder (userMessage says which).
    void audioInputFailed();
    void userMessage(vantrel::MessageId message);
    void burstStarted(const vantrel::VoiceBurst& burst);
    // A received burst ends once the speech queued for it has been played.
    void burstEnded(const vantrel::VoiceBurst& burst);
    // A replay ended: played out, stopped, or cut by a member taking the floor.
    void replayFinished(const QString& path);

private:
    template <typename Work>
    void post(Work&& work);
    SessionSnapshot snapshot() const;

    SessionSource sessionSource_; // set before start(), read-only afterwards
    SpeechCodec& codec_;
    AudioDevices& devices_;
    LogSink log_;
    bool canTalk_ = false;
    VoiceSharedFlags shared_;
    std::atomic<bool> exporting_{false};
    std::atomic<bool> burstRunning_{false};
    std::atomic<quint64> blocksDropped_{0};

    mutable WorkerThread thread_; // counters() asks it
    std::unique_ptr<CWriteSoundFile> writer_;
    std::unique_ptr<CPlaySound> playout_;
    std::unique_ptr<CRecordSound> capture_;
    VoiceWorker* worker_ = nullptr; // lives on thread_, which deletes it
};

} // namespace vantrel

Q_DECLARE_METATYPE(vantrel::VoiceBurst)
