// The playout thread: owns the output device and plays 20 ms PCM blocks as
// they arrive, for live speech and for replays. For a live burst it also opens
// and closes the burst's recording and, for WAV recordings, hands every block
// to the writer.
//
// Threads: constructed and destroyed on one thread (the voice service's);
// every public method may be called from any thread and only queues the work
// onto the playout thread, in call order. playing() may be read anywhere.
// The developer trace "playsound.log" (one line per event, bounded in size)
// is written on the playout thread only.
#pragma once

#include "voice/VoiceTypes.h"
#include "voice/audio/AudioDevices.h"
#include "worker/WorkerThread.h"

#include <QFile>
#include <QObject>

#include <atomic>
#include <memory>
#include <vector>

namespace vantrel {

class CWriteSoundFile;

enum class PlayMode { Live = 0, Replay = 1 };

class CPlaySound : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kTraceLimitBytes = 256 * 1024;

    // traceDir: folder of "playsound.log" (empty: no trace).
    CPlaySound(AudioDevices& devices, const QString& traceDir, LogSink log = {});
    ~CPlaySound() override; // stops playing, then ends the thread

    void setWriter(CWriteSoundFile* writer);

    // Restarts the device (a burst or replay always starts afresh). A live
    // start opens target's recording first, so a burst is recorded even when
    // no output device can be opened. (The voice service hands it WAV targets
    // only: .evr files are opened by the thread that appends their slots.)
    void start(PlayMode mode, const RecordingTarget& target = {});
    // Live: closes the live recording, then stops the device. Replay: only
    // stops the device.
    void stop(PlayMode mode);
    // Ends a live burst once the device has played what it was given.
    void finish();
    void play(const PcmBlock& block);
    // The blocks of one datagram in one hand-over (one wake-up of the thread).
    void play(std::vector<PcmBlock> blocks);

    bool playing() const { return playing_.load(std::memory_order_acquire); }
    // Waits until the work queued so far is done (tests, shutdown).
    void sync();

signals:
    // "Failed to open Audio output equipment!" (emitted on the playout thread).
    void outputOpenFailed();

private:
    void doStart(PlayMode mode, const RecordingTarget& target);
    void doStop(PlayMode mode);
    void doFinish();
    void doPlay(const PcmBlock& block);
    void trace(const char* text);

    AudioDevices& devices_;
    LogSink log_;
    WorkerThread thread_;
    std::atomic<bool> playing_{false};
    std::atomic<CWriteSoundFile*> writer_{nullptr};
    // Owned by the playout thread.
    std::unique_ptr<AudioOutput> output_;
    RecordingTarget recording_; // the live burst being recorded
    quint64 starts_ = 0;        // a finish waiting for the device ends only its own burst
    QFile trace_;
};

} // namespace vantrel
