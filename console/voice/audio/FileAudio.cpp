/*
 * Plays a fixed sample buffer through the AudioInput interface at real-time pace, driven by a 20
 * ms precise QTimer on the input's thread, and reports the end through ended; the matching output
 * accepts and drops everything. Each input holds a reference to the devices' samples, so the
 * FileAudioDevices must outlive every input it makes.
 */
#include "voice/audio/AudioDevices.h"

#include <QElapsedTimer>
#include <QTimer>

namespace vantrel {

namespace {

constexpr int kBlockSamples = 160;
constexpr int kTick_ms = 20;

class FileInput final : public AudioInput {
public:
    FileInput(const std::vector<std::int16_t>& samples, std::function<void()> ended)
        : samples_(samples), ended_(std::move(ended)) {
        timer_.setInterval(kTick_ms);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }

    bool start(Samples samples) override {
        if (samples_.empty()) {
            return false;
        }
        sink_ = std::move(samples);
        at_ = 0;
        clock_.start();
        timer_.start();
        return true;
    }

    void stop() override {
        timer_.stop();
        sink_ = {};
    }

private:
    // Catches up with the clock, so that timer jitter never slows the speech.
    void tick() {
        // Blocks due so far, counting the one for the current tick: at 45 ms elapsed, (45/20 + 1)
        // * 160 = 480 samples, so a late tick that finds 160 already sent hands over two blocks at
        // once.
        const std::size_t due =
            static_cast<std::size_t>(clock_.elapsed() / kTick_ms + 1) * kBlockSamples;
        while (at_ < due && at_ < samples_.size() && sink_) {
            // The last block may be shorter than 160 samples.
            const std::size_t n = std::min<std::size_t>(kBlockSamples, samples_.size() - at_);
            sink_(std::span<const std::int16_t>(samples_.data() + at_, n));
            at_ += n;
        }
        if (at_ >= samples_.size()) {
            timer_.stop();
            if (ended_) {
                ended_();
            }
        }
    }

    const std::vector<std::int16_t>& samples_;
    std::function<void()> ended_;
    Samples sink_;
    std::size_t at_ = 0;
    QElapsedTimer clock_;
    QTimer timer_;
};

class DiscardOutput final : public AudioOutput {
public:
    bool start() override { return true; }
    void write(std::span<const std::int16_t>) override {}
    void stop() override {}
};

} // namespace

std::unique_ptr<AudioInput> FileAudioDevices::makeInput() {
    return std::make_unique<FileInput>(samples_, ended_);
}

std::unique_ptr<AudioOutput> FileAudioDevices::makeOutput() {
    return std::make_unique<DiscardOutput>();
}

} // namespace vantrel
