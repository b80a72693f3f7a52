/*
 * Runs playout on one worker thread. Each public call queues a closure, so doStart, doStop,
 * doFinish and doPlay run in call order on that thread, and only that work touches output_,
 * recording_, starts_ and the trace file. playing_ and writer_ are atomics so other threads can
 * read or set them. A live start opens the recording before the device, and a live stop closes it
 * before stopping the device. WAV blocks are recorded even while nothing is playing.
 */
#include "voice/playout/CPlaySound.h"

#include "voice/recording/CWriteSoundFile.h"

#include <QDir>
#include <QTimer>

namespace vantrel {

CPlaySound::CPlaySound(AudioDevices& devices, const QString& traceDir, LogSink log)
    : devices_(devices), log_(std::move(log)), thread_(QStringLiteral("CPlaySound")) {
    // If the file cannot be opened, trace_ stays closed and trace() writes nothing.
    if (!traceDir.isEmpty()) {
        trace_.setFileName(QDir(traceDir).filePath(QStringLiteral("playsound.log")));
        trace_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    }
    thread_.start();
}

CPlaySound::~CPlaySound() {
    thread_.stop([this] {
        doStop(PlayMode::Live);
        output_.reset(); // the device goes with the thread that made it
        trace("Ending the play device");
    });
}

void CPlaySound::setWriter(CWriteSoundFile* writer) {
    writer_.store(writer, std::memory_order_release);
}

void CPlaySound::start(PlayMode mode, const RecordingTarget& target) {
    // The target is captured by value because the call returns before doStart runs.
    thread_.post([this, mode, target] { doStart(mode, target); });
}

void CPlaySound::stop(PlayMode mode) {
    thread_.post([this, mode] { doStop(mode); });
}

void CPlaySound::finish() {
    thread_.post([this] { doFinish(); });
}

void CPlaySound::play(const PcmBlock& block) {
    thread_.post([this, block] { doPlay(block); });
}

void CPlaySound::play(std::vector<PcmBlock> blocks) {
    thread_.post([this, blocks = std::move(blocks)] {
        for (const PcmBlock& block : blocks) {
            doPlay(block);
        }
    });
}

void CPlaySound::sync() {
    // Work is queued in call order, so once this empty call has run, everything queued before it
    // is done.
    thread_.call([] {});
}

void CPlaySound::doStart(PlayMode mode, const RecordingTarget& target) {
    // Bumped on every start, so a finish timer left over from an earlier burst sees a different
    // count and does nothing.
    ++starts_;
    if (playing()) {
        doStop(PlayMode::Live);
    } else if (recording_.active()) {
        // For example, an earlier start opened the recording but the device failed, leaving
        // playing_ false with recording_ still set.
        doStop(PlayMode::Live); // a live recording left open by a failed device
    }
    trace(" Starting playing");
    CWriteSoundFile* writer = writer_.load(std::memory_order_acquire);
    if (mode == PlayMode::Live && target.active() && writer) {
        recording_ = target;
        if (log_) {
            log_(QStringLiteral(",OnStartPlaying:") + target.path);
        }
        if (target.format == RecordFormat::Evr) {
            writer->openEvr(target.path);
        } else {
            writer->openWav(target.path);
        }
    }
    if (!output_) {
        output_ = devices_.makeOutput();
    }
    // On failure the recording stays open and playing_ stays false. doPlay then still appends WAV
    // data but writes nothing to the device.
    if (!output_->start()) {
        trace("Failed to open the output device");
        emit outputOpenFailed();
        return;
    }
    playing_.store(true, std::memory_order_release);
}

void CPlaySound::doStop(PlayMode mode) {
    // A replay stop leaves the live recording alone.
    if (mode == PlayMode::Live) {
        if (log_) {
            log_(QStringLiteral(",OnStopPlaying()"));
        }
        CWriteSoundFile* writer = writer_.load(std::memory_order_acquire);
        if (recording_.active() && writer) {
            if (recording_.format == RecordFormat::Evr) {
                writer->closeEvr(recording_.path);
            } else {
                writer->closeWav(recording_.path);
            }
        }
        recording_ = {};
    }
    if (!playing()) {
        return;
    }
    trace(" Stopped  playing");
    output_->stop();
    playing_.store(false, std::memory_order_release);
}

void CPlaySound::doFinish() {
    // What the device still holds plays out; the sound server's own buffer
    // gets a little more.
    constexpr int kServerSlack_ms = 60;
    const int left_ms = playing() && output_ ? output_->queued_ms() : 0;
    if (left_ms <= 0) {
        doStop(PlayMode::Live);
        return;
    }
    // For example, 100 ms still queued gives a timer of 160 ms. The captured start count makes the
    // stop apply only if no new start came in between.
    QTimer::singleShot(left_ms + kServerSlack_ms, Qt::PreciseTimer, [this, start = starts_] {
        if (start == starts_) {
            doStop(PlayMode::Live);
        }
    });
}

void CPlaySound::doPlay(const PcmBlock& block) {
    CWriteSoundFile* writer = writer_.load(std::memory_order_acquire);
    // This comes before the playing() check, so a burst is recorded even when the device could not
    // be opened.
    if (recording_.active() && recording_.format == RecordFormat::Wav && writer) {
        writer->appendWav(recording_.path, QByteArray(reinterpret_cast<const char*>(block.data()),
                                                      static_cast<qsizetype>(kPcmBlockBytes)));
    }
    if (!playing()) {
        return;
    }
    trace("playing sound data....");
    output_->write(block);
}

void CPlaySound::trace(const char* text) {
    if (!trace_.isOpen()) {
        return;
    }
    // Past 256 KiB the file is emptied and begun again.
    if (trace_.size() > kTraceLimitBytes) {
        // A developer trace: keep the latest stretch rather than grow forever.
        trace_.resize(0);
        trace_.seek(0);
        trace_.write("(trace restarted)\n");
    }
    trace_.write(text);
    trace_.write("\n");
    trace_.flush();
}

} // namespace vantrel
