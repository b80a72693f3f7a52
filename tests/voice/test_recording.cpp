// Recording files: names and day folders, byte layouts, crash safety, and the
// writer thread's handling of overlapping and nameless bursts.
#include "voice/recording/CWriteSoundFile.h"
#include "voice/recording/RecordingFiles.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>

using namespace vantrel;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::uint32_t le32(const QByteArray& b, int at) {
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

FrameSlot halfSlot(std::uint8_t v) {
    FrameSlot s{};
    s[0] = kEvrcRateHalf;
    for (int i = 1; i <= 10; ++i) {
        s[i] = v;
    }
    return s;
}

const QDateTime kStart(QDate(2024, 3, 15), QTime(9, 5, 7));

} // namespace

TEST(RecordingPlan, NamesAndDayFolders) {
    QTemporaryDir root;
    struct Case {
        bool on;
        RecordFormat format;
        QString name;
        RecordingPlan::Status status;
        QString relative;
    };
    const Case cases[] = {
        {true, RecordFormat::Evr, "Alpha", RecordingPlan::Status::Ready,
         "/20240315/u1234-20240315-090507-Alpha.evr"},
        {true, RecordFormat::Wav, QString::fromUtf8("张三"), RecordingPlan::Status::Ready,
         QString::fromUtf8("/20240315/u1234-20240315-090507-张三.wav")},
        {true, RecordFormat::Evr, "", RecordingPlan::Status::Off, ""},
        {false, RecordFormat::Evr, "Alpha", RecordingPlan::Status::Off, ""},
    };
    for (const Case& c : cases) {
        const auto plan = planRecording(c.on, c.format, root.path(), kStart, 1234, c.name);
        EXPECT_EQ(plan.status, c.status) << c.name.toStdString();
        EXPECT_EQ(plan.path, c.relative.isEmpty() ? QString() : root.path() + c.relative);
    }
}

TEST(RecordingPlan, OffCreatesNoFolderAndBlockedFolderFails) {
    QTemporaryDir root;
    planRecording(false, RecordFormat::Evr, root.path(), kStart, 1, "A");
    EXPECT_FALSE(QDir(root.path() + "/20240315").exists());

    QFile blocker(root.path() + "/20240315");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto plan = planRecording(true, RecordFormat::Evr, root.path(), kStart, 1, "A");
    EXPECT_EQ(plan.status, RecordingPlan::Status::DayDirectoryFailed);
    EXPECT_TRUE(plan.path.isEmpty());
}

// Recordings are the account's: a day folder is its owner's only, whatever
// the umask (the recording root may itself be new, under a missing parent).
TEST(RecordingPlan, DayFoldersAreTheOwnersOnly) {
    for (const mode_t mask : {mode_t(022), mode_t(000)}) {
        const mode_t previous = ::umask(mask);
        QTemporaryDir root;
        const QString recordings = root.path() + "/PocData/Record";
        const auto plan = planRecording(true, RecordFormat::Evr, recordings, kStart, 1, "A");
        ::umask(previous);
        ASSERT_EQ(plan.status, RecordingPlan::Status::Ready);
        for (const QString& folder :
             {root.path() + "/PocData", recordings, recordings + "/20240315"}) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u) << folder.toStdString() << " umask " << mask;
        }
    }
}

// Names as speakers carry them: what no file name may hold here or on the
// systems recordings are copied to is replaced, and a long name is cut on a
// character boundary to what a file name may hold.
TEST(RecordingPlan, SpeakerNamesBecomeSafeFileNames) {
    QTemporaryDir root;
    const QString longChinese(300, QChar(0x5F20)); // 3 bytes each in UTF-8
    const struct {
        QString name;
        QString part; // what follows "u1234-20240315-090507-" (empty: check the length only)
    } cases[] = {
        {"Unit 1/2", "Unit 1_2"},
        {"Ops: north", "Ops_ north"},
        {"a\\b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
        {QString("tab\there\nnul") + QChar(0) + "end" + QChar(0x7F), "tab_here_nul_end_"},
        {QString::fromUtf8("张三 Ü"), QString::fromUtf8("张三 Ü")},
        {QString(400, 'x'), ""},
        {longChinese, ""},
        {"x" + longChinese, ""}, // the cut falls inside a character unless it is kept whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.left(20).toStdString());
        const auto plan = planRecording(true, RecordFormat::Evr, root.path(), kStart, 1234, c.name);
        ASSERT_EQ(plan.status, RecordingPlan::Status::Ready);
        const QString file = QFileInfo(plan.path).fileName();
        EXPECT_TRUE(QFileInfo::exists(plan.path)) << "reserved";
        EXPECT_EQ(QFileInfo(plan.path).path(), root.path() + "/20240315");
        EXPECT_LE(file.toUtf8().size(), 255);
        EXPECT_EQ(QString::fromUtf8(file.toUtf8()), file) << "whole characters only";
        EXPECT_FALSE(file.contains(QChar(0xFFFD)));
        if (!c.part.isEmpty()) {
            EXPECT_EQ(file, "u1234-20240315-090507-" + c.part + ".evr");
        } else {
            EXPECT_GE(file.toUtf8().size(), 240) << "cut no more than needed";
        }
    }
}

// A second burst that would get the name of one already stored (the same
// speaker in the same second) gets a file of its own, and the stored one keeps
// what it holds.
TEST(RecordingPlan, TakenNamesGetASuffixAndAreNeverTruncated) {
    QTemporaryDir root;
    const auto first = planRecording(true, RecordFormat::Wav, root.path(), kStart, 1234, "Alpha");
    ASSERT_EQ(first.status, RecordingPlan::Status::Ready);
    {
        QFile f(first.path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        f.write("speech");
    }
    QStringList paths{first.path};
    for (int n = 2; n <= 3; ++n) {
        const auto again =
            planRecording(true, RecordFormat::Wav, root.path(), kStart, 1234, "Alpha");
        ASSERT_EQ(again.status, RecordingPlan::Status::Ready);
        EXPECT_EQ(again.path, root.path() + "/20240315/u1234-20240315-090507-Alpha-" +
                                  QString::number(n) + ".wav");
        paths << again.path;
    }
    EXPECT_EQ(readAll(first.path), "speech");

    // The writers open a reserved (empty) file, never one that holds anything.
    WavWriter wav;
    EXPECT_FALSE(wav.open(first.path));
    EXPECT_EQ(readAll(first.path), "speech");
    EXPECT_TRUE(wav.open(paths[1]));
    wav.close();
    EXPECT_EQ(QFileInfo(paths[1]).size(), 46);
    EvrWriter evr;
    EXPECT_FALSE(evr.open(first.path));
    EXPECT_EQ(readAll(first.path), "speech");
    // A file the user names as the output of a conversion may be replaced.
    EXPECT_TRUE(evr.open(first.path, ExistingFile::Replace));
    evr.close();
    EXPECT_EQ(QFileInfo(first.path).size(), 0);
}

TEST(RecordingFormats, OneSecondOfEvrIs50SlotsFlushedAsTheyCome) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.evr";
    EvrWriter writer;
    ASSERT_TRUE(writer.open(path));
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(writer.append(halfSlot(static_cast<std::uint8_t>(i))));
        ASSERT_EQ(QFileInfo(path).size(), 23 * (i + 1)) << "slot " << i << " not on disk yet";
    }
    writer.close();
    const QByteArray bytes = readAll(path);
    ASSERT_EQ(bytes.size(), 1150);
    EXPECT_EQ(bytes[23 * 7], char(3));
    EXPECT_EQ(bytes[23 * 7 + 10], char(7));
    EXPECT_EQ(bytes[23 * 7 + 11], char(0));
}

TEST(RecordingFormats, WavOf50BlocksHasExactHeader) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.wav";
    WavWriter writer;
    ASSERT_TRUE(writer.open(path));
    const std::vector<std::uint8_t> block(320, 0x11);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(writer.append(block));
    }
    writer.close();
    const QByteArray bytes = readAll(path);
    ASSERT_EQ(bytes.size(), 46 + 16000);
    const QByteArray expected = QByteArray::fromHex("52494646"
                                                    "a63e0000"
                                                    "57415645"
                                                    "666d7420"
                                                    "12000000"
                                                    "0100"
                                                    "0100"
                                                    "401f0000"
                                                    "803e0000"
                                                    "0200"
                                                    "1000"
                                                    "0000"
                                                    "64617461"
                                                    "803e0000");
    EXPECT_EQ(bytes.left(46).toHex(), expected.toHex());
    EXPECT_EQ(le32(bytes, 4), 16038u);
    EXPECT_EQ(le32(bytes, 42), 16000u);
}

TEST(RecordingFormats, WavLeftOpenByACrashIsRepaired) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/crash.wav";
    {
        auto writer = std::make_unique<WavWriter>();
        ASSERT_TRUE(writer->open(path));
        const std::vector<std::uint8_t> block(320, 0x22);
        for (int i = 0; i < 10; ++i) {
            writer->append(block);
        }
        // Simulate the process dying: copy what is on disk before any close.
        QFile::copy(path, path + ".snap");
    }
    const QString snap = path + ".snap";
    EXPECT_EQ(le32(readAll(snap), 42), 0u) << "sizes are only final at close";
    ASSERT_TRUE(repairWavSizes(snap));
    const QByteArray fixed = readAll(snap);
    EXPECT_EQ(le32(fixed, 42), 3200u);
    EXPECT_EQ(le32(fixed, 4), 3238u);

    QFile other(dir.path() + "/not.wav");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(QByteArray(100, 'x'));
    other.close();
    EXPECT_FALSE(repairWavSizes(other.fileName())) << "only our own layout is touched";
}

TEST(CWriteSoundFile, OverlappingAndNamelessBursts) {
    QTemporaryDir dir;
    QStringList lines;
    std::mutex linesLock;
    CWriteSoundFile writer([&](const QString& l) {
        std::lock_guard g(linesLock);
        lines << l;
    });
    const QString first = dir.path() + "/first.evr";
    const QString second = dir.path() + "/second.evr";

    writer.openEvr(first);
    for (int i = 0; i < 3; ++i) {
        writer.appendEvr(halfSlot(1));
    }
    writer.openEvr(second); // a second burst before the first closed
    writer.appendEvr(halfSlot(2));
    writer.closeEvr();
    // A burst without a name: the path is empty, nothing opens, its frames are dropped.
    writer.openEvr(QString());
    writer.appendEvr(halfSlot(3));
    writer.closeEvr();
    writer.sync();

    EXPECT_EQ(readAll(first).size(), 3 * 23) << "the first file was closed whole";
    EXPECT_EQ(readAll(second).size(), 23) << "and not truncated by the nameless burst";
    std::lock_guard g(linesLock);
    EXPECT_EQ(lines.first(), ",Evrc file:" + first + QString::fromUtf8(" create succeed！"));
    EXPECT_TRUE(lines.contains(",CloseEvrcFile:" + first));
    EXPECT_TRUE(lines.contains(",WriteToEvrcFile() Length:23"));
    EXPECT_EQ(lines.last(), ",CloseEvrcFile:" + second);
}

TEST(CWriteSoundFile, ReportsFilesItCannotCreate) {
    CWriteSoundFile writer;
    QSignalSpy spy(&writer, &CWriteSoundFile::creationFailed);
    writer.openEvr("/nonexistent-dir/x.evr");
    writer.openWav("/nonexistent-dir/x.wav");
    writer.appendWav(QByteArray(320, 0));
    writer.sync(); // the spy records on the writer thread, so both are in by now
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).value<RecordFormat>(), RecordFormat::Evr);
    EXPECT_EQ(spy.at(1).at(0).value<RecordFormat>(), RecordFormat::Wav);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
