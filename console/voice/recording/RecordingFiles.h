// Recording files of talk bursts: where a burst is stored, and the two formats
// (.evr: bare 23-byte frame slots; WAV: 8 kHz 16-bit mono PCM with an 18-byte
// "fmt " chunk). Writers flush every append so that a crash mid-burst loses at
// most the frame being written.
#pragma once

#include "app/SettingTypes.h"
#include "voice/transport/VoicePacket.h"

#include <QDateTime>
#include <QFile>
#include <QString>

#include <cstdint>
#include <span>

namespace vantrel {

// Outcome of choosing a burst's file.
struct RecordingPlan {
    enum class Status { Off, Ready, DayDirectoryFailed, FileReserveFailed };
    Status status = Status::Off;
    QString path; // empty unless Ready
};

// Forms "<root>/<yyyyMMdd>/u<userId>-<yyyyMMdd-hhmmss>-<name>.<evr|wav>",
// creates the day directory and reserves the file: it is created empty and
// exclusively, so a second burst that would get the same name (same speaker,
// same second) gets "-2", "-3"... before the extension instead of the first
// one's file. The name is made safe for a file name (safeFileNamePart). An
// empty name records nothing: a burst without a talker's name must never reuse
// (and truncate) the previous burst's file.
RecordingPlan planRecording(bool recordingOn, RecordFormat format, const QString& root,
                            const QDateTime& start, std::int32_t ownUserId, const QString& name);

// A speaker's name as part of a file name: characters no file name may hold
// on Linux or on Windows (recordings get copied there) -- "/", "\\", ":", "*",
// "?", "\"", "<", ">", "|" and control characters -- become "_", and the result
// is cut to at most maxBytes of UTF-8 without splitting a character.
QString safeFileNamePart(const QString& name, qsizetype maxBytes);

// Whether an open may replace a file that is already there: a recording never
// does; a file the user named as the output of a conversion or an export does.
enum class ExistingFile { Keep, Replace };

inline constexpr std::size_t kWavHeaderSize = 46;

// The 46-byte header for a file holding dataBytes of PCM.
std::array<std::uint8_t, kWavHeaderSize> wavHeader(std::uint32_t dataBytes);

// Brings the RIFF and data sizes of a WAV file of ours in line with its length
// (for files left open by a crash). Returns false when the file is not one of
// ours or cannot be written.
bool repairWavSizes(const QString& path);

// An .evr file being written: every slot is flushed as it arrives.
class EvrWriter {
public:
    // With ExistingFile::Keep, only a new or empty file (one reserved by
    // planRecording) is opened; a file holding anything is refused.
    bool open(const QString& path, ExistingFile existing = ExistingFile::Keep);
    bool isOpen() const { return file_.isOpen(); }
    bool append(const FrameSlot& slot);
    void close();
    QString path() const { return file_.fileName(); }

private:
    QFile file_;
};

// A WAV file being written. The sizes are rewritten at close; a file cut short
// by a crash is repaired by repairWavSizes.
class WavWriter {
public:
    bool open(const QString& path, ExistingFile existing = ExistingFile::Keep);
    bool isOpen() const { return file_.isOpen(); }
    bool append(std::span<const std::uint8_t> pcm);
    void close();
    QString path() const { return file_.fileName(); }

private:
    QFile file_;
    std::uint32_t dataBytes_ = 0;
};

} // namespace vantrel
