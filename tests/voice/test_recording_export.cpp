// Export of recordings: merged and per-file WAV output that other tools read
// as 8 kHz mono 16-bit, WAV recordings copied (and repaired), interruption by
// another talker, and the failure messages.
#include "VoiceTestKit.h"

#include "voice/callrecords/RecordingExport.h"
#include "voice/recording/RecordingFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace vantrel;
using namespace vantrel::test;

namespace {

class RecordingExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The "out" folder is made here so export tests have an existing target; the
        // missing-directory case points elsewhere on purpose.
        out_ = dir_.filePath(QStringLiteral("out"));
        QDir().mkpath(out_);
    }

    // Writes a bare .evr file: count copies of one 23-byte slot from slotOf, with no header, so 50
    // slots make one second and the mark tells files apart.
    QString evr(const QString& name, int count, std::uint8_t mark) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < count; ++i) {
            f.write(reinterpret_cast<const char*>(slotOf(3, mark).data()), 23);
        }
        return path;
    }

    QTemporaryDir dir_;
    QString out_;
    MarkCodec codec_;
    // Fixed clock: the merged export is named "export-" plus this time as yyyyMMdd-HHmmss, which
    // the first test checks by exact path.
    const QDateTime now_{QDate(2026, 12, 6), QTime(8, 9, 10)};
};

// QFileInfo reports 0 for a file that does not exist, so a missing output fails the size checks
// rather than crashing.
qint64 sizeOf(const QString& path) {
    return QFileInfo(path).size();
}

// What sox says of a file: "8000 1 16" for ours.
QString soxFormat(const QString& path) {
    // Runs sox three times, once each for rate, channels and bits; each prints one value, and they
    // are joined with spaces.
    QProcess sox;
    sox.start(QStringLiteral("sox"), {QStringLiteral("--i"), QStringLiteral("-r"), path});
    sox.waitForFinished();
    const QString rate = QString::fromUtf8(sox.readAllStandardOutput()).trimmed();
    sox.start(QStringLiteral("sox"), {QStringLiteral("--i"), QStringLiteral("-c"), path});
    sox.waitForFinished();
    const QString channels = QString::fromUtf8(sox.readAllStandardOutput()).trimmed();
    sox.start(QStringLiteral("sox"), {QStringLiteral("--i"), QStringLiteral("-b"), path});
    sox.waitForFinished();
    const QString bits = QString::fromUtf8(sox.readAllStandardOutput()).trimmed();
    return rate + u' ' + channels + u' ' + bits;
}

// Each decoded slot becomes 320 bytes of PCM, so the merged file is 46 + (50 + 25) × 320 = 24046
// bytes, and per-file exports keep each base name with .wav.
TEST_F(RecordingExportTest, MergedAndPerFileExportsAreValidWavFiles) {
    const QString a = evr(QStringLiteral("u1-20261206-080000-A.evr"), 50, 1);
    const QString b = evr(QStringLiteral("u1-20261206-080100-B.evr"), 25, 2);

    const ExportOutcome merged = exportRecordings({a, b}, out_, true, now_, codec_);
    EXPECT_EQ(merged.status, ExportOutcome::Status::Done);
    EXPECT_EQ(merged.message, MessageId::ExportDoneFile);
    EXPECT_EQ(merged.shownPath, out_ + QStringLiteral("/export-20261206-080910.wav"));
    EXPECT_EQ(sizeOf(merged.shownPath), 46 + 75 * 320);

    const ExportOutcome each = exportRecordings({a, b}, out_, false, now_, codec_);
    EXPECT_EQ(each.message, MessageId::ExportDoneFolder);
    EXPECT_EQ(each.shownPath, out_);
    ASSERT_EQ(each.written.size(), 2);
    EXPECT_EQ(each.written[1], out_ + QStringLiteral("/u1-20261206-080100-B.wav"));
    EXPECT_EQ(sizeOf(each.written[0]), 46 + 50 * 320);
    EXPECT_EQ(sizeOf(each.written[1]), 46 + 25 * 320);

    // The skip comes after the size checks, so a machine without sox still verifies the byte
    // counts.
    if (QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty()) {
        GTEST_SKIP() << "sox is not installed";
    }
    for (const QString& file : QStringList{merged.shownPath, each.written[0]}) {
        EXPECT_EQ(soxFormat(file), QStringLiteral("8000 1 16")) << file.toStdString();
    }
}

// A WAV recording is copied beside the export rather than merged, and its zero sizes are repaired
// in the copy.
TEST_F(RecordingExportTest, WavRecordingsAreCopiedAndAnUnclosedOneRepaired) {
    const QString wavPath = dir_.filePath(QStringLiteral("u1-20261206-080000-C.wav"));
    {
        // Sizes still zero, as a crash leaves them.
        QFile f(wavPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const auto head = wavHeader(0);
        f.write(reinterpret_cast<const char*>(head.data()), head.size());
        f.write(QByteArray(640, '\x01'));
    }
    const QString a = evr(QStringLiteral("a.evr"), 10, 1);
    const ExportOutcome merged = exportRecordings({a, wavPath}, out_, true, now_, codec_);
    ASSERT_EQ(merged.status, ExportOutcome::Status::Done);
    EXPECT_EQ(sizeOf(merged.shownPath), 46 + 10 * 320); // the WAV is not merged
    const QString copy = out_ + QStringLiteral("/u1-20261206-080000-C.wav");
    ASSERT_TRUE(merged.written.contains(copy));
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray head = f.read(46);
    // Bytes 42 and 43 are the low half of the little-endian data length; after repair it must read
    // the 640 PCM bytes that were written.
    EXPECT_EQ(quint8(head[42]) | quint8(head[43]) << 8, 640);
}

// Without an EVRC decoder an .evr recording would be exported as silence: it
// is refused with the reason; WAV recordings need no decoder and still go.
TEST_F(RecordingExportTest, WithoutADecoderOnlyWavRecordingsAreExported) {
    MarkCodec noDecoder(true, false);
    const QString a = evr(QStringLiteral("a.evr"), 10, 1);
    const QString wavPath = dir_.filePath(QStringLiteral("b.wav"));
    {
        WavWriter w;
        ASSERT_TRUE(w.open(wavPath));
        const std::vector<std::uint8_t> pcm(3200, 1);
        ASSERT_TRUE(w.append(pcm));
        w.close();
    }
    // In both modes, a selection holding any .evr is refused whole, so even the WAV in it is not
    // written; the WAV alone then exports.
    for (const bool oneFile : {true, false}) {
        SCOPED_TRACE(oneFile);
        const ExportOutcome refused =
            exportRecordings({wavPath, a}, out_, oneFile, now_, noDecoder);
        EXPECT_EQ(refused.message, MessageId::SpeechDecoderMissing);
        EXPECT_TRUE(refused.written.isEmpty());
        const ExportOutcome wavOnly = exportRecordings({wavPath}, out_, oneFile, now_, noDecoder);
        EXPECT_EQ(wavOnly.status, ExportOutcome::Status::Done);
        EXPECT_TRUE(QFileInfo::exists(QDir(out_).filePath(QStringLiteral("b.wav"))));
    }
}

TEST_F(RecordingExportTest, FailuresAndInterruption) {
    const QString a = evr(QStringLiteral("a.evr"), 100, 1);
    // keepGoing returns true 30 times and then false, so the merged export of 100 slots stops with
    // Interrupted partway through.
    int framesLeft = 30;
    const auto newTalkerAfter30 = [&] { return framesLeft-- > 0; };

    struct Case {
        const char* what;
        QStringList recordings;
        QString directory;
        bool oneFile;
        std::function<bool()> keepGoing;
        ExportOutcome::Status status;
        MessageId message;
    };
    // Cases without an interruption pass an empty keepGoing; a missing directory is not created by
    // export, so it yields CreateFailed.
    const Case cases[] = {
        {"nothing selected",
         {},
         out_,
         true,
         {},
         ExportOutcome::Status::NothingSelected,
         MessageId::NoRecordingToExport},
        {"no such directory",
         {a},
         dir_.filePath(QStringLiteral("missing")),
         true,
         {},
         ExportOutcome::Status::CreateFailed,
         MessageId::ExportFileCreateFailed},
        {"merged, a new talker",
         {a},
         out_,
         true,
         newTalkerAfter30,
         ExportOutcome::Status::Interrupted,
         MessageId::ExportInterrupted},
        {"per file, unreadable",
         {dir_.filePath(QStringLiteral("gone.evr"))},
         out_,
         false,
         {},
         ExportOutcome::Status::FileFailed,
         MessageId::ExportFileFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The lambda holds framesLeft by reference and counts it down, so it is reset before every
        // case.
        framesLeft = 30;
        const ExportOutcome o =
            exportRecordings(c.recordings, c.directory, c.oneFile, now_, codec_, c.keepGoing);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.message, c.message);
    }
}

} // namespace
