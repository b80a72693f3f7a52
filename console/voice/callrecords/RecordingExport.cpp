/*
 * Turns recordings into WAV files in an export directory. .evr files are read in chunks of whole
 * frame slots, each slot is decoded to PCM, and the PCM is appended to a WavWriter; .wav files are
 * copied instead. exportRecordings either opens one merged file, into which only .evr speech is
 * appended while .wav recordings are copied beside it, or writes one output file per recording.
 * The first failure or a false keepGoing ends the export, and the outcome still lists the files
 * written until then.
 */
#include "voice/callrecords/RecordingExport.h"

#include "voice/recording/RecordingFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace vantrel {

namespace {

// A chunk is kFrameSlotSize bytes times this; a read returning fewer bytes marks the end of the
// file.
constexpr qint64 kSlotsPerChunk = 250; // 5 s decoded per read and write

enum class Copy { Done, Failed, Interrupted };

// An empty keepGoing never interrupts.
bool going(const std::function<bool()>& keepGoing) {
    return !keepGoing || keepGoing();
}

// Appends the decoded speech of an .evr file to an open WAV writer.
Copy appendEvr(const QString& evrPath, WavWriter& wav, SpeechDecoder& decoder,
               const std::function<bool()>& keepGoing) {
    QFile in(evrPath);
    if (!in.open(QIODevice::ReadOnly)) {
        return Copy::Failed;
    }
    // Reset for each file so every recording decodes from a fresh decoder state.
    decoder.reset();
    std::vector<std::uint8_t> chunk(kFrameSlotSize * kSlotsPerChunk);
    std::vector<std::int16_t> pcm;
    for (;;) {
        const qint64 got =
            in.read(reinterpret_cast<char*>(chunk.data()), static_cast<qint64>(chunk.size()));
        if (got < 0) {
            return Copy::Failed;
        }
        // Bytes past the last whole slot are dropped, so a read of 0 bytes, or of less than one
        // slot, ends the copy as Done. For example, a read of 2.5 slots gives whole = 2.
        const std::size_t whole = static_cast<std::size_t>(got) / kFrameSlotSize;
        if (whole == 0) {
            return Copy::Done;
        }
        // Slot i decodes into its own run of kPcmSamplesPerFrame samples at offset i times that
        // count.
        pcm.assign(whole * kPcmSamplesPerFrame, 0);
        for (std::size_t i = 0; i < whole; ++i) {
            if (!going(keepGoing)) {
                return Copy::Interrupted;
            }
            FrameSlot slot;
            std::copy_n(chunk.begin() + static_cast<std::ptrdiff_t>(i * kFrameSlotSize),
                        kFrameSlotSize, slot.begin());
            decoder.decode(slot, pcm.data() + i * kPcmSamplesPerFrame);
        }
        // Samples are 16-bit, so the byte count is twice the sample count; they are written in
        // host byte order.
        if (!wav.append({reinterpret_cast<const std::uint8_t*>(pcm.data()), pcm.size() * 2})) {
            return Copy::Failed;
        }
        // A short read is the end of the file, which saves one more read; a full chunk loops
        // again.
        if (static_cast<std::size_t>(got) < chunk.size()) {
            return Copy::Done;
        }
    }
}

// A WAV recording copied under its own name (overwriting); a copy of a file
// left open by a crash gets its sizes repaired.
bool copyWav(const QString& source, const QString& directory, QString& target) {
    target = QDir(directory).filePath(QFileInfo(source).fileName());
    // Removing the target first would delete the source when both are the same file, so an export
    // into the recording's own folder leaves it as it is and counts as done.
    if (QFileInfo(target).absoluteFilePath() == QFileInfo(source).absoluteFilePath()) {
        return true;
    }
    QFile::remove(target);
    if (!QFile::copy(source, target)) {
        return false;
    }
    // Adds owner write permission so repairWavSizes and later overwrites can write to the copy
    // even when the source was read-only.
    QFile::setPermissions(target, QFile::permissions(target) | QFile::WriteOwner);
    repairWavSizes(target);
    return true;
}

// Matched case-sensitively on the last three characters; every other path is treated as .evr.
bool isWav(const QString& path) {
    return path.right(3) == u"wav";
}

} // namespace

bool decodeEvrToWav(const QString& evrPath, const QString& wavPath, SpeechDecoder& decoder,
                    const std::function<bool()>& keepGoing) {
    WavWriter wav;
    if (!wav.open(wavPath, ExistingFile::Replace)) {
        return false;
    }
    const Copy result = appendEvr(evrPath, wav, decoder, keepGoing);
    // Closed whatever the result; after a failure the partly written WAV is not removed.
    wav.close();
    return result == Copy::Done;
}

ExportOutcome exportRecordings(const QStringList& recordings, const QString& directory,
                               bool oneFile, const QDateTime& now, SpeechCodec& codec,
                               const std::function<bool()>& keepGoing) {
    ExportOutcome out;
    if (recordings.isEmpty()) {
        out.status = ExportOutcome::Status::NothingSelected;
        out.message = MessageId::NoRecordingToExport;
        return out;
    }
    // The decoder is made per export and may be null. That is allowed only when every recording is
    // a .wav, and then *decoder below is never used.
    const std::unique_ptr<SpeechDecoder> decoder = codec.makeDecoder();
    if (!decoder && !std::all_of(recordings.begin(), recordings.end(), isWav)) {
        // No EVRC decoder: an .evr recording would be exported as silence.
        out.status = ExportOutcome::Status::CreateFailed;
        out.message = MessageId::SpeechDecoderMissing;
        return out;
    }
    if (oneFile) {
        const QString merged = QDir(directory).filePath(
            QStringLiteral("export-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss")) +
            QStringLiteral(".wav"));
        WavWriter wav;
        if (!wav.open(merged, ExistingFile::Replace)) {
            out.status = ExportOutcome::Status::CreateFailed;
            out.message = MessageId::ExportFileCreateFailed;
            return out;
        }
        // Listed before anything is appended, so an interrupted export still reports the merged
        // file.
        out.written << merged;
        for (const QString& recording : recordings) {
            Copy step = Copy::Done;
            if (!going(keepGoing)) {
                step = Copy::Interrupted;
            } else if (isWav(recording)) {
                QString copied;
                step = copyWav(recording, directory, copied) ? Copy::Done : Copy::Failed;
                if (step == Copy::Done) {
                    out.written << copied;
                }
            } else {
                step = appendEvr(recording, wav, *decoder, keepGoing);
            }
            // Every failure here, including a failed read or copy, is reported as Interrupted.
            if (step != Copy::Done) {
                wav.close();
                out.status = ExportOutcome::Status::Interrupted;
                out.message = MessageId::ExportInterrupted;
                return out;
            }
        }
        wav.close();
        out.message = MessageId::ExportDoneFile;
        out.shownPath = merged;
        return out;
    }
    for (const QString& recording : recordings) {
        bool ok = going(keepGoing);
        QString target;
        if (ok && isWav(recording)) {
            ok = copyWav(recording, directory, target);
        } else if (ok) {
            // completeBaseName keeps all dots but the last, so "a.b.evr" becomes "a.b.wav".
            target = QDir(directory).filePath(QFileInfo(recording).completeBaseName() +
                                              QStringLiteral(".wav"));
            ok = decodeEvrToWav(recording, target, *decoder, keepGoing);
        }
        // Files written before this failure stay on disk and in written.
        if (!ok) {
            out.status = ExportOutcome::Status::FileFailed;
            out.message = MessageId::ExportFileFailed;
            return out;
        }
        out.written << target;
    }
    out.message = MessageId::ExportDoneFolder;
    out.shownPath = directory;
    return out;
}

} // namespace vantrel
