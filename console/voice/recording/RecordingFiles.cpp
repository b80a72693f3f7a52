/*
 * Chooses and reserves a burst's recording file, and writes the two recording formats.
 * planRecording creates the day directory, builds a name from the user id, the start time and a
 * cleaned speaker name, and reserves the first free name by exclusive creation. The writers later
 * reopen that empty reserved file through openUntruncated without truncating anything. WavWriter
 * writes a zero-size header at open, counts data bytes as it appends and patches the two size
 * fields at close; repairWavSizes patches them from the file length for files that were never
 * closed.
 */
#include "voice/recording/RecordingFiles.h"

#include "app/PrivatePaths.h"

#include <QDir>

#include <cstring>
#include <limits>

namespace vantrel {
namespace {

// Little-endian, as RIFF requires: the low byte is stored first.
void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// RIFF size: everything after the first 8 bytes.
constexpr std::uint32_t kRiffOverhead = kWavHeaderSize - 8;
// Byte offsets of the RIFF size and the data size, the same places wavHeader writes them.
constexpr qint64 kRiffSizeOffset = 4;
constexpr qint64 kDataSizeOffset = 42;

// A file name may hold 255 bytes on the usual file systems.
constexpr qsizetype kMaxFileNameBytes = 255;
// Room kept for the suffix of a name already taken ("-999").
constexpr qsizetype kSuffixBytes = 4;
// With four bytes of room, the suffix goes no further than "-999", so at most 999 candidate names
// are tried.
constexpr int kMaxSuffix = 999;

bool forbiddenInFileName(char32_t c) {
    return c < 0x20 || c == 0x7F || c == U'/' || c == U'\\' || c == U':' || c == U'*' ||
           c == U'?' || c == U'"' || c == U'<' || c == U'>' || c == U'|';
}

// Bytes the code point takes in UTF-8: for example "é" (U+00E9) takes 2 and "€" (U+20AC) takes 3.
qsizetype utf8Length(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Opens file for writing without ever truncating what it holds: created anew,
// or, when it exists, taken only while still empty (a reserved name).
bool openUntruncated(QFile& file, const QString& path, ExistingFile existing) {
    file.setFileName(path);
    if (existing == ExistingFile::Replace) {
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    // Normal case: the name is not on disk yet and is created exclusively.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return true;
    }
    // ReadWrite rather than WriteOnly: in Qt, a write-only open of an existing file truncates it
    // unless it is combined with ReadOnly, Append or NewOnly, and the size check below must see
    // the file as it was.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        return false;
    }
    // A non-empty file is not a reservation. It is refused and left intact.
    if (file.size() != 0) {
        file.close();
        return false;
    }
    return true;
}

} // namespace

QString safeFileNamePart(const QString& name, qsizetype maxBytes) {
    QString out;
    qsizetype bytes = 0;
    // toUcs4 turns a lone surrogate into U+FFFD, so every unit is a whole character.
    for (char32_t c : name.toUcs4()) {
        if (forbiddenInFileName(c)) {
            c = U'_';
        }
        const qsizetype n = utf8Length(c);
        // Stops at the first character that would pass the limit instead of skipping it, so the
        // result is always a prefix of the cleaned name. For example, maxBytes 5 and "abcdé" (4 +
        // 2 bytes) give "abcd".
        if (bytes + n > maxBytes) {
            break;
        }
        bytes += n;
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

RecordingPlan planRecording(bool recordingOn, RecordFormat format, const QString& root,
                            const QDateTime& start, std::int32_t ownUserId, const QString& name) {
    RecordingPlan plan;
    // Returns status Off with an empty path, and nothing is created on disk.
    if (!recordingOn || name.isEmpty()) {
        return plan;
    }
    const QString day = start.toString(QStringLiteral("yyyyMMdd"));
    // cleanPath folds a root that ends in "/" into one separator, so the day directory has a
    // single form.
    const QString dayDir = QDir::cleanPath(root + QLatin1Char('/') + day);
    // A failure here ends the plan before any file name is tried.
    if (!makePrivatePath(dayDir)) {
        plan.status = RecordingPlan::Status::DayDirectoryFailed;
        return plan;
    }
    const QString stem = QStringLiteral("u") + QString::number(ownUserId) + QLatin1Char('-') +
                         start.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QLatin1Char('-');
    const QString extension =
        format == RecordFormat::Evr ? QStringLiteral(".evr") : QStringLiteral(".wav");
    // The speaker's name gets whatever the 255-byte file-name limit leaves. For example, user
    // 12345 gives a 23-byte stem, and with ".evr" and the suffix room the name may take 255 - 23 -
    // 4 - 4 = 224 bytes. The day directory does not count, because the limit applies to each path
    // component.
    const qsizetype room =
        kMaxFileNameBytes - stem.toUtf8().size() - extension.size() - kSuffixBytes;
    const QString base = dayDir + QLatin1Char('/') + stem + safeFileNamePart(name, room);
    for (int n = 1; n <= kMaxSuffix; ++n) {
        const QString path =
            base + (n == 1 ? QString() : QLatin1Char('-') + QString::number(n)) + extension;
        QFile reserve(path);
        // NewOnly creates the file exclusively, so two bursts racing for one name cannot both win.
        // The empty file left behind is the reservation that the writers' open accepts later.
        if (reserve.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            plan.status = RecordingPlan::Status::Ready;
            plan.path = path;
            return plan;
        }
        if (!reserve.exists()) {
            break; // not a name taken: the folder refuses files
        }
    }
    // Reached after 999 taken names, or when the directory refuses new files; the path stays
    // empty.
    plan.status = RecordingPlan::Status::FileReserveFailed;
    return plan;
}

// The "fmt " chunk is 18 bytes (16 of PCM format plus a zero extension size), so "data" sits at 38
// and its size at 42. The RIFF size is the data plus 38 (46 minus "RIFF" and its own size field);
// the byte rate is 8000 samples × 2 bytes.
std::array<std::uint8_t, kWavHeaderSize> wavHeader(std::uint32_t dataBytes) {
    std::array<std::uint8_t, kWavHeaderSize> h{};
    std::memcpy(&h[0], "RIFF", 4);
    put32(&h[4], dataBytes + kRiffOverhead);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    put32(&h[16], 18);
    put16(&h[20], 1);     // PCM
    put16(&h[22], 1);     // mono
    put32(&h[24], 8000);  // samples per second
    put32(&h[28], 16000); // bytes per second
    put16(&h[32], 2);     // block align
    put16(&h[34], 16);    // bits per sample
    put16(&h[36], 0);     // no extra format bytes
    std::memcpy(&h[38], "data", 4);
    put32(&h[42], dataBytes);
    return h;
}

bool repairWavSizes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        return false;
    }
    // A file shorter than the header yields fewer bytes and is refused by the size check below.
    const QByteArray head = file.read(kWavHeaderSize);
    // Bytes 8..41 of a zero-size header ("WAVE", the fmt chunk and the "data" tag) are what the
    // file must match. The size fields at 4..7 and 42..45 are not compared, since they are what
    // gets repaired.
    const auto expected = wavHeader(0);
    // Same layout as ours apart from the two sizes.
    if (head.size() != static_cast<int>(kWavHeaderSize) ||
        std::memcmp(head.data(), "RIFF", 4) != 0 ||
        std::memcmp(head.data() + 8, expected.data() + 8, 34) != 0) {
        return false;
    }
    const qint64 data = file.size() - static_cast<qint64>(kWavHeaderSize);
    // Data beyond what a 32-bit RIFF size can hold (4 GiB minus 38 bytes) is refused rather than
    // wrapped.
    if (data > std::numeric_limits<std::uint32_t>::max() - kRiffOverhead) {
        return false;
    }
    // Keep whole 16-bit samples only.
    const auto dataBytes = static_cast<std::uint32_t>(data & ~qint64{1});
    // For example, a 1047-byte file has 1001 data bytes, rounded down to 1000, which gives a RIFF
    // size of 1038. The odd trailing byte stays in the file but falls outside the data chunk.
    const auto fixed = wavHeader(dataBytes);
    // Only the two size fields are overwritten; the samples are left untouched.
    return file.seek(kRiffSizeOffset) &&
           file.write(reinterpret_cast<const char*>(&fixed[4]), 4) == 4 &&
           file.seek(kDataSizeOffset) &&
           file.write(reinterpret_cast<const char*>(&fixed[42]), 4) == 4 && file.flush();
}

bool EvrWriter::open(const QString& path, ExistingFile existing) {
    // Whatever this writer had open is closed first, so one writer holds one file at a time.
    close();
    return openUntruncated(file_, path, existing);
}

bool EvrWriter::append(const FrameSlot& slot) {
    if (!file_.isOpen()) {
        return false;
    }
    // The flush happens even when the write fell short, so whatever was written reaches the file.
    // The result is false if either step failed.
    const bool ok = file_.write(reinterpret_cast<const char*>(slot.data()), slot.size()) ==
                    static_cast<qint64>(slot.size());
    return file_.flush() && ok;
}

void EvrWriter::close() {
    if (file_.isOpen()) {
        file_.close();
    }
}

bool WavWriter::open(const QString& path, ExistingFile existing) {
    close();
    // Reset before the open, so a failed open keeps no count from the previous file.
    dataBytes_ = 0;
    if (!openUntruncated(file_, path, existing)) {
        return false;
    }
    const auto header = wavHeader(0);
    // The zero-size header is written at once, so the file is a well-formed empty WAV from the
    // start. If the header cannot be written, the file is closed and open fails.
    if (file_.write(reinterpret_cast<const char*>(header.data()), header.size()) !=
            static_cast<qint64>(header.size()) ||
        !file_.flush()) {
        file_.close();
        return false;
    }
    return true;
}

bool WavWriter::append(std::span<const std::uint8_t> pcm) {
    if (!file_.isOpen()) {
        return false;
    }
    // Written as a subtraction so that the check itself cannot overflow: dataBytes_ + 38 + size
    // must fit in 32 bits. Each accepted append keeps dataBytes_ within that bound.
    if (pcm.size() > std::numeric_limits<std::uint32_t>::max() - kRiffOverhead - dataBytes_) {
        return false; // a WAV file cannot describe more
    }
    const qint64 written =
        file_.write(reinterpret_cast<const char*>(pcm.data()), static_cast<qint64>(pcm.size()));
    // A partial write still counts its bytes, so the sizes written at close match what the file
    // holds.
    if (written > 0) {
        dataBytes_ += static_cast<std::uint32_t>(written);
    }
    return file_.flush() && written == static_cast<qint64>(pcm.size());
}

void WavWriter::close() {
    if (!file_.isOpen()) {
        return;
    }
    // The sizes are patched in place. If a seek fails, that field keeps its old value, and the
    // file is still closed.
    const auto header = wavHeader(dataBytes_);
    if (file_.seek(kRiffSizeOffset)) {
        file_.write(reinterpret_cast<const char*>(&header[4]), 4);
    }
    if (file_.seek(kDataSizeOffset)) {
        file_.write(reinterpret_cast<const char*>(&header[42]), 4);
    }
    file_.close();
    dataBytes_ = 0;
}

} // namespace vantrel
