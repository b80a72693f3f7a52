/*
 * Runs audio capture on its own worker thread: start and stop post work to it, and sync blocks
 * until all work posted before it has run. Captured samples are gathered into fixed-size blocks in
 * partial_. Each full block goes to the sink and, for a WAV target, is appended to the writer's
 * file. EVR targets are only opened and closed on the writer here.
 */
#include "voice/capture/CRecordSound.h"

#include "voice/recording/CWriteSoundFile.h"

#include <algorithm>

namespace vantrel {

CRecordSound::CRecordSound(AudioDevices& devices, BlockSink sink, LogSink log)
    : devices_(devices), sink_(std::move(sink)), log_(std::move(log)),
      thread_(QStringLiteral("CRecordSound")) {
    thread_.start();
}

CRecordSound::~CRecordSound() {
    // The final stop and the release of input_ run on the worker thread before it ends.
    thread_.stop([this] {
        if (recording()) {
            doStop();
        }
        input_.reset();
    });
}

void CRecordSound::setWriter(CWriteSoundFile* writer) {
    // The release store pairs with the acquire loads, so a writer set from another thread is seen
    // by the worker and the sample callback.
    writer_.store(writer, std::memory_order_release);
}

void CRecordSound::start(const RecordingTarget& target) {
    thread_.post([this, target] { doStart(target); });
}

void CRecordSound::stop() {
    thread_.post([this] { doStop(); });
}

void CRecordSound::sync() {
    thread_.call([] {});
}

void CRecordSound::doStart(const RecordingTarget& target) {
    if (recording()) {
        return;
    }
    if (!input_) {
        // The input device is made once and then reused for every recording.
        input_ = devices_.makeInput();
    }
    partialCount_ = 0;
    // If the input fails to start, recording stays false and no file is opened.
    if (!input_->start([this](std::span<const std::int16_t> s) { onSamples(s); })) {
        emit inputOpenFailed();
        return;
    }
    recording_.store(true, std::memory_order_release);
    CWriteSoundFile* writer = writer_.load(std::memory_order_acquire);
    // With no writer or an inactive target, nothing is written to disk, but blocks still reach the
    // sink.
    if (writer && target.active()) {
        target_ = target;
        if (log_) {
            log_(QStringLiteral(",OnStartRecording:") + target.path);
        }
        if (target.format == RecordFormat::Evr) {
            writer->openEvr(target.path);
        } else {
            writer->openWav(target.path);
        }
    }
}

void CRecordSound::doStop() {
    if (log_) {
        log_(QStringLiteral(",OnStopRecording()"));
    }
    CWriteSoundFile* writer = writer_.load(std::memory_order_acquire);
    // Files are closed even when recording had already stopped, and target_ is cleared either way.
    if (writer && target_.active()) {
        if (target_.format == RecordFormat::Evr) {
            writer->closeEvr(target_.path);
        } else {
            writer->closeWav(target_.path);
        }
    }
    target_ = {};
    if (!recording()) {
        return;
    }
    input_->stop();
    recording_.store(false, std::memory_order_release);
    partialCount_ = 0; // a partial block at the end is not speech worth a frame
}

void CRecordSound::onSamples(std::span<const std::int16_t> samples) {
    while (!samples.empty() && recording()) {
        const std::size_t take = std::min(samples.size(), partial_.size() - partialCount_);
        std::copy_n(samples.begin(), take,
                    partial_.begin() + static_cast<std::ptrdiff_t>(partialCount_));
        partialCount_ += take;
        samples = samples.subspan(take);
        // A block that is not yet full waits for more samples; leftover samples in a longer span
        // start the next block on the next loop pass.
        if (partialCount_ < partial_.size()) {
            break;
        }
        partialCount_ = 0;
        if (sink_) {
            sink_(partial_);
        }
        CWriteSoundFile* writer = writer_.load(std::memory_order_acquire);
        if (writer && target_.active() && target_.format == RecordFormat::Wav) {
            writer->appendWav(target_.path,
                              QByteArray(reinterpret_cast<const char*>(partial_.data()),
                                         static_cast<qsizetype>(kPcmBlockBytes)));
        }
    }
}

} // namespace vantrel
