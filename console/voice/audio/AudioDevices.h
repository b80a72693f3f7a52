// The sound devices the voice path uses, behind one interface: the Qt
// Multimedia devices for real use and an in-memory pair for tests and
// benchmarks. Every stream is 8 kHz mono 16-bit PCM on this side; an
// implementation converts when the hardware wants another format.
//
// Threads: an input or output is made, used and destroyed on one thread (the
// capture or playout thread) that runs an event loop; the in-memory devices'
// test controls may be called from any thread.
#pragma once

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace vantrel {

inline constexpr int kVoiceSampleRate = 8000;

class AudioInput {
public:
    using Samples = std::function<void(std::span<const std::int16_t>)>;
    virtual ~AudioInput() = default;
    // Opens the default input and delivers its speech to samples, in pieces of
    // any length, on this thread's event loop. False when it cannot be opened.
    virtual bool start(Samples samples) = 0;
    virtual void stop() = 0;
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Opens the default output. False when it cannot be opened.
    virtual bool start() = 0;
    // Queues samples behind those already waiting.
    virtual void write(std::span<const std::int16_t> samples) = 0;
    // Drops what is still queued and closes the device.
    virtual void stop() = 0;
    // How long what was written still takes to play, as far as this side knows.
    virtual int queued_ms() const { return 0; }
};

class AudioDevices {
public:
    virtual ~AudioDevices() = default;
    virtual std::unique_ptr<AudioInput> makeInput() = 0;
    virtual std::unique_ptr<AudioOutput> makeOutput() = 0;
};

// The system's default devices through Qt Multimedia.
std::unique_ptr<AudioDevices> makeQtAudioDevices();

// An input that speaks the given samples in real time (20 ms at a time) and
// then calls ended (on the input's thread); an output that discards what it
// is given. For talking from a file and for recording without a speaker.
class FileAudioDevices final : public AudioDevices {
public:
    // Without samples the input cannot be opened.
    explicit FileAudioDevices(std::vector<std::int16_t> samples = {},
                              std::function<void()> ended = {})
        : samples_(std::move(samples)), ended_(std::move(ended)) {}
    std::unique_ptr<AudioInput> makeInput() override;
    std::unique_ptr<AudioOutput> makeOutput() override;

private:
    std::vector<std::int16_t> samples_;
    std::function<void()> ended_;
};

// Devices in memory: the input plays what feed() is given, the output keeps
// what it was asked to play.
class MemoryAudioDevices final : public AudioDevices {
public:
    std::unique_ptr<AudioInput> makeInput() override;
    std::unique_ptr<AudioOutput> makeOutput() override;

    // Whether opening succeeds from now on (both default to true).
    void setInputAvailable(bool available);
    void setOutputAvailable(bool available);

    // Hands samples to the started input (on its thread); dropped when none runs.
    void feed(std::vector<std::int16_t> samples);

    // Everything written to outputs since the last takePlayed().
    std::vector<std::int16_t> takePlayed();
    // Waits until at least count samples were written or the timeout passed.
    bool waitPlayed(std::size_t count, int timeout_ms);
    // Called on the playout thread after every write (benchmarks).
    void setWriteHook(std::function<void(std::size_t totalSamples)> hook);

    struct Counts {
        int inputOpens = 0;
        int inputStops = 0;
        int outputOpens = 0;
        int outputStops = 0;
        bool inputRunning = false;
        bool outputRunning = false;
    };
    Counts counts() const;

private:
    friend class MemoryInput;
    friend class MemoryOutput;

    mutable std::mutex mutex_;
    std::condition_variable played_;
    bool inputAvailable_ = true;
    bool outputAvailable_ = true;
    Counts counts_;
    std::vector<std::int16_t> playedSamples_;
    std::size_t playedTotal_ = 0;
    std::function<void(std::size_t)> writeHook_;
    // The running input: its thread's context object and its sink.
    QObject* inputContext_ = nullptr;
    AudioInput::Samples inputSink_;
};

} // namespace vantrel
