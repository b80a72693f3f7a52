// The engine's outgoing interfaces to the rest of the console. The desktop
// window, vantrel-cli and the tests implement them. Every method is called on
// the engine thread; an implementation that needs another thread (sound
// playback, the voice threads, the log file) hands the work over itself and
// must not block for long.
#pragma once

#include "engine/EngineTypes.h"

#include <QString>

namespace vantrel {

// Prompt sounds, by file name relative to the program folder ("sound/alarm.wav").
class PromptSounds {
public:
    virtual ~PromptSounds() = default;
    virtual void playOnce(const QString& file) = 0;
    virtual void playLooping(const QString& file) = 0;
    // Ends any sound still playing.
    virtual void stop() = 0;
};

// The voice path: playout, capture, codec and the UDP keepalive. Filled by the
// voice subsystem; starting capture is a no-op when it has no capture thread.
class VoicePath {
public:
    virtual ~VoicePath() = default;
    virtual void startPlayout() = 0;
    virtual void stopPlayout(PlayoutStop kind) = 0;
    virtual void startCapture() = 0;
    virtual void stopCapture() = 0;
    // InitDecoder, then InitEncoder.
    virtual void resetCodec() = 0;
    // Empties the batch of encoded frames waiting to be sent.
    virtual void resetSendBatch() = 0;
    // Every keepalive period while connected; the UDP ping goes out every fifth.
    virtual void keepaliveTick() = 0;
    // Whether a recording is being replayed through the playout.
    virtual bool replayInProgress() = 0;
    // Clears the playout's replay flag and the call-record view's playing flag.
    virtual void clearReplayFlags() = 0;
};

// The diagnostic log (console/app writes the file and its time stamps).
class EventLog {
public:
    virtual ~EventLog() = default;
    virtual bool enabled() const = 0;
    // One event text, such as ",DisConnect to Server!!!".
    virtual void write(const QString& text) = 0;
};

// Implementations that do nothing, for callers without that part.
class NullPromptSounds final : public PromptSounds {
public:
    void playOnce(const QString&) override {}
    void playLooping(const QString&) override {}
    void stop() override {}
};

class NullVoicePath final : public VoicePath {
public:
    void startPlayout() override {}
    void stopPlayout(PlayoutStop) override {}
    void startCapture() override {}
    void stopCapture() override {}
    void resetCodec() override {}
    void resetSendBatch() override {}
    void keepaliveTick() override {}
    bool replayInProgress() override { return false; }
    void clearReplayFlags() override {}
};

class NullEventLog final : public EventLog {
public:
    bool enabled() const override { return false; }
    void write(const QString&) override {}
};

} // namespace vantrel
