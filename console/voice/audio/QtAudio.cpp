// The default input and output devices through Qt Multimedia (QAudioSource,
// QAudioSink in push mode), converting when the device will not take 8 kHz
// mono 16-bit PCM.
#include "voice/audio/AudioDevices.h"
#include "voice/audio/PcmConverter.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>

namespace vantrel {

namespace {

constexpr int kInputQueue_ms = 480;   // what may wait at the input device
constexpr int kOutputBuffer_ms = 200; // the device's own buffer
constexpr int kOutputBacklog_s = 60;  // queued beyond it before the oldest is dropped
constexpr int kDrainPeriod_ms = 10;

const PcmLayout kVoiceLayout{kVoiceSampleRate, 1, SampleKind::Int16};

// The voice path's own format; a device that supports it needs no converter.
QAudioFormat voiceFormat() {
    QAudioFormat format;
    format.setSampleRate(kVoiceSampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

// Null for a sample format without a SampleKind, which makes chooseFormat give up on the device.
std::optional<PcmLayout> layoutOf(const QAudioFormat& format) {
    PcmLayout layout;
    layout.rate = format.sampleRate();
    layout.channels = format.channelCount();
    switch (format.sampleFormat()) {
    case QAudioFormat::UInt8:
        layout.kind = SampleKind::UInt8;
        break;
    case QAudioFormat::Int16:
        layout.kind = SampleKind::Int16;
        break;
    case QAudioFormat::Int32:
        layout.kind = SampleKind::Int32;
        break;
    case QAudioFormat::Float:
        layout.kind = SampleKind::Float;
        break;
    default:
        return std::nullopt;
    }
    return layout;
}

// The format to open the device with, and a converter when it is not ours.
bool chooseFormat(const QAudioDevice& device, bool toDevice, QAudioFormat& format,
                  std::unique_ptr<PcmConverter>& converter) {
    // The converter is dropped first, so a device that takes the voice format directly is fed
    // unconverted.
    format = voiceFormat();
    converter.reset();
    if (device.isFormatSupported(format)) {
        return true;
    }
    format = device.preferredFormat();
    const auto layout = layoutOf(format);
    if (!layout) {
        return false;
    }
    converter = std::make_unique<PcmConverter>();
    // toDevice picks the direction: voice to device for output, device to voice for input. A
    // failed configure fails the open.
    return toDevice ? converter->configure(kVoiceLayout, *layout)
                    : converter->configure(*layout, kVoiceLayout);
}

class QtInput final : public AudioInput {
public:
    ~QtInput() override { stop(); }

    bool start(Samples samples) override {
        // A second start releases the previous source before opening the current default device.
        stop();
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) {
            return false;
        }
        QAudioFormat format;
        if (!chooseFormat(device, false, format, converter_)) {
            return false;
        }
        source_ = std::make_unique<QAudioSource>(device, format);
        // bytesForDuration takes microseconds: 480 ms at 8 kHz mono Int16 is 7680 bytes.
        source_->setBufferSize(format.bytesForDuration(kInputQueue_ms * 1000));
        io_ = source_->start();
        // stop releases the half-opened source, so a failed start leaves nothing running.
        if (!io_ || source_->error() != QAudio::NoError) {
            stop();
            return false;
        }
        // The sink is kept only once the device runs; readyRead is connected with io_ as context,
        // and stop disconnects io_ before stopping, so no drain runs afterwards.
        samples_ = std::move(samples);
        QObject::connect(io_, &QIODevice::readyRead, io_, [this] { drain(); });
        return true;
    }

    void stop() override {
        if (source_) {
            if (io_) {
                QObject::disconnect(io_, nullptr, nullptr, nullptr);
            }
            source_->stop();
            source_.reset();
        }
        io_ = nullptr;
        samples_ = {};
        pending_.clear();
    }

private:
    void drain() {
        if (!io_) {
            return;
        }
        const QByteArray bytes = io_->readAll();
        if (bytes.isEmpty()) {
            return;
        }
        std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                          static_cast<std::size_t>(bytes.size()));
        if (converter_) {
            // converted_ is reused between reads and cleared first, since convert appends.
            converted_.clear();
            converter_->convert(raw, converted_);
            raw = converted_;
        }
        // Keep an odd byte for the next read.
        pending_.insert(pending_.end(), raw.begin(), raw.end());
        // E.g. 7 pending bytes give 3 samples, and the seventh byte waits for the next read.
        const std::size_t whole = pending_.size() / 2;
        if (whole == 0) {
            return;
        }
        std::vector<std::int16_t> pcm(whole);
        std::memcpy(pcm.data(), pending_.data(), whole * 2);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole * 2));
        if (samples_) {
            samples_(pcm);
        }
    }

    std::unique_ptr<QAudioSource> source_;
    QIODevice* io_ = nullptr;
    std::unique_ptr<PcmConverter> converter_;
    std::vector<std::uint8_t> converted_;
    std::vector<std::uint8_t> pending_;
    Samples samples_;
};

class QtOutput final : public AudioOutput {
public:
    QtOutput() {
        // The timer runs only while bytes wait in backlog_; drain starts and stops it.
        drainTimer_.setInterval(kDrainPeriod_ms);
        QObject::connect(&drainTimer_, &QTimer::timeout, [this] { drain(); });
    }
    ~QtOutput() override { stop(); }

    bool start() override {
        // Like the input, a restart first tears down the previous sink and its backlog.
        stop();
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
            return false;
        }
        QAudioFormat format;
        if (!chooseFormat(device, true, format, converter_)) {
            return false;
        }
        sink_ = std::make_unique<QAudioSink>(device, format);
        // A 200 ms device buffer; bytes beyond it wait in backlog_ and go out on later drains.
        sink_->setBufferSize(format.bytesForDuration(kOutputBuffer_ms * 1000));
        sink_->setVolume(1.0);
        io_ = sink_->start();
        if (!io_ || sink_->error() != QAudio::NoError) {
            stop();
            return false;
        }
        // The backlog limit in device bytes: 60 s (60,000,000 µs) at 8 kHz mono Int16 is 960000
        // bytes.
        backlogLimit_ =
            static_cast<std::size_t>(format.bytesForDuration(kOutputBacklog_s * 1000000LL));
        format_ = format;
        return true;
    }

    int queued_ms() const override {
        if (!sink_) {
            return 0;
        }
        // Bytes still in the device buffer, clamped at zero, plus the backlog, turned into time:
        // 1600 bytes at 8 kHz mono Int16 is 100000 µs, reported as 100 ms.
        const qint64 inSink = std::max<qint64>(0, sink_->bufferSize() - sink_->bytesFree());
        const qint64 bytes = inSink + static_cast<qint64>(backlog_.size());
        return static_cast<int>(format_.durationForBytes(static_cast<qint32>(bytes)) / 1000);
    }

    void write(std::span<const std::int16_t> samples) override {
        if (!io_) {
            return;
        }
        std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(samples.data()),
                                          samples.size_bytes());
        // Converting before queuing keeps backlog_ in the device format, which the limit and
        // queued_ms both assume.
        if (converter_) {
            converted_.clear();
            converter_->convert(raw, converted_);
            raw = converted_;
        }
        backlog_.insert(backlog_.end(), raw.begin(), raw.end());
        // Overflow drops the oldest bytes: with a 960000-byte limit and 960320 bytes queued, the
        // first 320 bytes (20 ms) go.
        if (backlog_.size() > backlogLimit_) {
            backlog_.erase(backlog_.begin(),
                           backlog_.begin() +
                               static_cast<std::ptrdiff_t>(backlog_.size() - backlogLimit_));
        }
        // Written right away, so audio reaches the device without waiting for a timer tick.
        drain();
    }

    void stop() override {
        // The timer stops first so no drain runs against the sink being torn down; reset discards
        // what the device buffer still holds before stop.
        drainTimer_.stop();
        backlog_.clear();
        if (sink_) {
            sink_->reset();
            sink_->stop();
            sink_.reset();
        }
        io_ = nullptr;
    }

private:
    // Hands the device what fits; the rest waits for the next tick.
    void drain() {
        if (!io_ || !sink_) {
            return;
        }
        while (!backlog_.empty()) {
            const qsizetype free = sink_->bytesFree();
            if (free <= 0) {
                break;
            }
            const qsizetype chunk =
                std::min<qsizetype>(free, static_cast<qsizetype>(backlog_.size()));
            // A deque is not contiguous, so the chunk is copied out before io_->write.
            std::vector<char> bytes(backlog_.begin(), backlog_.begin() + chunk);
            const qint64 written = io_->write(bytes.data(), chunk);
            if (written <= 0) {
                break;
            }
            // Only what the device accepted is erased; a short write leaves the rest in front for
            // the next pass.
            backlog_.erase(backlog_.begin(),
                           backlog_.begin() + static_cast<std::ptrdiff_t>(written));
        }
        // A full device buffer leaves bytes waiting, so the timer keeps ticking every 10 ms until
        // they are gone.
        if (backlog_.empty()) {
            drainTimer_.stop();
        } else if (!drainTimer_.isActive()) {
            drainTimer_.start();
        }
    }

    std::unique_ptr<QAudioSink> sink_;
    QIODevice* io_ = nullptr;
    std::unique_ptr<PcmConverter> converter_;
    std::vector<std::uint8_t> converted_;
    std::deque<std::uint8_t> backlog_;
    std::size_t backlogLimit_ = 0;
    QAudioFormat format_;
    QTimer drainTimer_;
};

class QtAudioDevices final : public AudioDevices {
public:
    // Each call gives a new, unopened device; nothing is shared between them.
    std::unique_ptr<AudioInput> makeInput() override { return std::make_unique<QtInput>(); }
    std::unique_ptr<AudioOutput> makeOutput() override { return std::make_unique<QtOutput>(); }
};

} // namespace

std::unique_ptr<AudioDevices> makeQtAudioDevices() {
    return std::make_unique<QtAudioDevices>();
}

} // namespace vantrel
