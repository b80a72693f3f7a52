// Small value types shared by the capture, playout and transport threads.
#pragma once

#include "app/LogSink.h"
#include "voice/codec/SpeechCodec.h"
#include "voice/recording/RecordingFiles.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>

namespace vantrel {

// 20 ms of 8 kHz mono speech.
using PcmBlock = std::array<std::int16_t, kPcmSamplesPerFrame>;

// Where one talk burst is recorded. It travels with the start call of the
// thread that opens the file; an empty path records nothing.
struct RecordingTarget {
    QString path;
    RecordFormat format = RecordFormat::Evr;

    bool active() const { return !path.isEmpty(); }
};

// One talk burst, received or the console's own, as the call records need it.
struct VoiceBurst {
    enum class Direction { In = 0, Out = 1 };
    Direction direction = Direction::In;
    QString talker;
    QDateTime start;
    QString recordingPath; // empty when not recorded
};

} // namespace vantrel
