/*
 * Fake devices whose input and output keep all their state in MemoryAudioDevices, under its one
 * mutex. A started input registers its sink and a context object living on the starting thread;
 * feed posts samples to that context so the sink runs on the input's own event loop. Each output
 * write appends to the played buffer, wakes waitPlayed and calls the write hook. Opens and stops
 * are counted, and a stop without a running start counts nothing.
 */
#include "voice/audio/AudioDevices.h"

#include <QMetaObject>
#include <QPointer>

#include <chrono>

namespace vantrel {

class MemoryInput final : public AudioInput {
public:
    explicit MemoryInput(MemoryAudioDevices& devices) : devices_(devices) {}
    // Unregisters the sink, so feed stops posting to this input once it is gone.
    ~MemoryInput() override { stop(); }

    bool start(Samples samples) override {
        std::lock_guard lock(devices_.mutex_);
        if (!devices_.inputAvailable_) {
            return false;
        }
        // The context is made once, on the thread of the first start, and reused, so later starts
        // keep delivering samples on that thread.
        if (!context_) {
            context_ = std::make_unique<QObject>(); // lives on the calling thread
        }
        devices_.inputContext_ = context_.get();
        devices_.inputSink_ = std::move(samples);
        ++devices_.counts_.inputOpens;
        devices_.counts_.inputRunning = true;
        running_ = true;
        return true;
    }

    void stop() override {
        std::lock_guard lock(devices_.mutex_);
        if (!running_) {
            return;
        }
        running_ = false;
        devices_.inputContext_ = nullptr;
        devices_.inputSink_ = {};
        ++devices_.counts_.inputStops;
        devices_.counts_.inputRunning = false;
    }

private:
    MemoryAudioDevices& devices_;
    std::unique_ptr<QObject> context_;
    bool running_ = false;
};

class MemoryOutput final : public AudioOutput {
public:
    explicit MemoryOutput(MemoryAudioDevices& devices) : devices_(devices) {}
    ~MemoryOutput() override { stop(); }

    bool start() override {
        std::lock_guard lock(devices_.mutex_);
        if (!devices_.outputAvailable_) {
            return false;
        }
        ++devices_.counts_.outputOpens;
        devices_.counts_.outputRunning = true;
        running_ = true;
        return true;
    }

    void write(std::span<const std::int16_t> samples) override {
        std::function<void(std::size_t)> hook;
        std::size_t total = 0;
        {
            // The hook and total are copied under the lock and used after it, so a hook that calls
            // takePlayed, counts or any other locking member does not deadlock on the
            // non-recursive mutex.
            std::lock_guard lock(devices_.mutex_);
            if (!running_) {
                return;
            }
            devices_.playedSamples_.insert(devices_.playedSamples_.end(), samples.begin(),
                                           samples.end());
            // playedTotal_ never resets, unlike playedSamples_, which takePlayed empties; the hook
            // sees the running total.
            devices_.playedTotal_ += samples.size();
            total = devices_.playedTotal_;
            hook = devices_.writeHook_;
        }
        devices_.played_.notify_all();
        if (hook) {
            hook(total);
        }
    }

    void stop() override {
        std::lock_guard lock(devices_.mutex_);
        if (!running_) {
            return;
        }
        running_ = false;
        ++devices_.counts_.outputStops;
        devices_.counts_.outputRunning = false;
    }

private:
    MemoryAudioDevices& devices_;
    bool running_ = false;
};

std::unique_ptr<AudioInput> MemoryAudioDevices::makeInput() {
    return std::make_unique<MemoryInput>(*this);
}

std::unique_ptr<AudioOutput> MemoryAudioDevices::makeOutput() {
    return std::make_unique<MemoryOutput>(*this);
}

void MemoryAudioDevices::setInputAvailable(bool available) {
    std::lock_guard lock(mutex_);
    inputAvailable_ = available;
}

void MemoryAudioDevices::setOutputAvailable(bool available) {
    std::lock_guard lock(mutex_);
    outputAvailable_ = available;
}

void MemoryAudioDevices::feed(std::vector<std::int16_t> samples) {
    std::lock_guard lock(mutex_);
    if (!inputContext_) {
        return;
    }
    // The sink runs on the input's thread and checks there that the input
    // still runs with the same context.
    QObject* context = inputContext_;
    QMetaObject::invokeMethod(
        context,
        [this, context, samples = std::move(samples)] {
            AudioInput::Samples sink;
            {
                std::lock_guard lock(mutex_);
                // A stop, or a restart by another input with a different context, between posting
                // and running drops these samples.
                if (inputContext_ != context) {
                    return;
                }
                // The sink is called outside the lock so it may itself call back into the devices.
                sink = inputSink_;
            }
            if (sink) {
                sink(samples);
            }
        },
        Qt::QueuedConnection);
}

std::vector<std::int16_t> MemoryAudioDevices::takePlayed() {
    std::lock_guard lock(mutex_);
    std::vector<std::int16_t> out;
    out.swap(playedSamples_);
    return out;
}

bool MemoryAudioDevices::waitPlayed(std::size_t count, int timeout_ms) {
    std::unique_lock lock(mutex_);
    // Counts only what was written since the last takePlayed, since that empties playedSamples_;
    // false when the timeout passes first.
    return played_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return playedSamples_.size() >= count; });
}

void MemoryAudioDevices::setWriteHook(std::function<void(std::size_t)> hook) {
    std::lock_guard lock(mutex_);
    writeHook_ = std::move(hook);
}

MemoryAudioDevices::Counts MemoryAudioDevices::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

} // namespace vantrel
