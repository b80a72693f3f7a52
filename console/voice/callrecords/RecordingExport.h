// Export of recordings to WAV: every selected recording merged into one
// "export-<yyyyMMdd-hhmmss>.wav", or one file per recording. .evr recordings
// are decoded with a decoder of the export's own, so live speech is never
// disturbed; WAV recordings are copied under their own names.
#pragma once

#include "app/Messages.h"
#include "voice/codec/SpeechCodec.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace vantrel {

struct ExportOutcome {
    enum class Status { Done, NothingSelected, CreateFailed, Interrupted, FileFailed };
    Status status = Status::Done;
    MessageId message = MessageId::ExportDoneFile; // what to show
    QString shownPath;   // the merged file or the directory, for the done messages
    QStringList written; // every file made or copied
};

// keepGoing is asked before every frame and every recording; when it says no
// (another member took the floor) the export stops with a failure. directory
// must exist.
ExportOutcome exportRecordings(const QStringList& recordings, const QString& directory,
                               bool oneFile, const QDateTime& now, SpeechCodec& codec,
                               const std::function<bool()>& keepGoing = {});

// Decodes one .evr file into a WAV file (8 kHz mono 16-bit). A partial last
// slot is ignored. False when a file cannot be read or written, or keepGoing
// said no.
bool decodeEvrToWav(const QString& evrPath, const QString& wavPath, SpeechDecoder& decoder,
                    const std::function<bool()>& keepGoing = {});

} // namespace vantrel
