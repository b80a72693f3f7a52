// The capture thread: owns the input device while the console holds the
// floor, cuts its speech into 20 ms blocks and hands each to a block sink (the
// encoder). It opens and closes the recording of the console's own burst and,
// for WAV recordings, hands every block to the writer itself.
//
// Threads: constructed and destroyed on one thread (the voice service's);
// every public method may be called from any thread and only queues the work
// onto the capture thread, in call order. The block sink and the signals run
// on the capture thread. recording() may be read anywhere.
#pragma once

#include "voice/VoiceTypes.h"
#include "voice/audio/AudioDevices.h"
#include "worker/WorkerThread.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <vector>

namespace vantrel {

class CWriteSoundFile;

class CRecordSound : public QObject {
    Q_OBJECT
public:
    using BlockSink = std::function<void(const PcmBlock&)>;

    CRecordSound(AudioDevices& devices, BlockSink sink, LogSink log = {});
    ~CRecordSound() override; // stops capture, then ends the thread

    void setWriter(CWriteSoundFile* writer);

    // Opens the input and starts delivering blocks; nothing happens while
    // already recording (no second file either). The recording is opened only
    // once the device runs.
    void start(const RecordingTarget& target);
    // Closes the burst's recording and the device.
    void stop();

    bool recording() const { return recording_.load(std::memory_order_acquire); }
    void sync();

signals:
    // "Failed to open Audio input equipment!" (emitted on the capture thread).
    void inputOpenFailed();

private:
    void doStart(const RecordingTarget& target);
    void doStop();
    void onSamples(std::span<const std::int16_t> samples);

    AudioDevices& devices_;
    BlockSink sink_;
    LogSink log_;
    WorkerThread thread_;
    std::atomic<bool> recording_{false};
    std::atomic<CWriteSoundFile*> writer_{nullptr};
    // Owned by the capture thread.
    std::unique_ptr<AudioInput> input_;
    RecordingTarget target_;
    PcmBlock partial_{};
    std::size_t partialCount_ = 0;
};

} // namespace vantrel
