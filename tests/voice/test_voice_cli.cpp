// vantrel-cli's voice commands against the server simulator: talking a WAV
// file to a monitoring client that records it (both formats), the call-record
// line, records search/csv/export, and the usage errors.
#include "PocsimProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <string_view>

namespace {

struct CliRun {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Waits up to timeout_ms, kills a hung process, then waits again so the exit code and all buffered
// output are read after it ends.
CliRun runCli(const QStringList& args, int timeout_ms = 30000) {
    QProcess p;
    p.start(QStringLiteral(VANTREL_CLI_BIN), args);
    CliRun r;
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
    }
    p.waitForFinished();
    r.code = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Searches subfolders too, because recordings land in day folders and call records in a log folder
// below the root.
QStringList filesUnder(const QString& dir, const QString& pattern) {
    QStringList out;
    QDirIterator it(dir, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        out << it.next();
    }
    return out;
}

// Two seconds of a 440 Hz tone at 16 kHz: the talk command converts it.
void writeToneWav(const QString& path) {
    // 2 s at 16 kHz is 32000 samples, or 64000 bytes; the header gives byte rate 32000 and block
    // align 2, and the RIFF size is 36 + 64000.
    const int rate = 16000, samples = rate * 2;
    QByteArray pcm;
    for (int i = 0; i < samples; ++i) {
        const auto v = static_cast<qint16>(8000 * std::sin(2 * M_PI * 440 * i / rate));
        pcm.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
    }
    // Appends v as n little-endian bytes, as each WAV header field needs.
    auto le = [](quint32 v, int n) {
        QByteArray b;
        for (int i = 0; i < n; ++i) {
            b.append(char((v >> (8 * i)) & 0xFF));
        }
        return b;
    };
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RIFF" + le(36 + pcm.size(), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
            le(rate, 4) + le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(pcm.size(), 4) +
            pcm);
}

// The parameter is both the --record-type value and the file extension searched for.
class VoiceCliTest : public ::testing::TestWithParam<const char*> {};

TEST_P(VoiceCliTest, TalkedFileIsRecordedListedAndExported) {
    const QString type = QString::fromLatin1(GetParam());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    writeToneWav(tone);
    vantrel::test::PocsimProcess sim({}, true);
    const QString records = dir.filePath(QStringLiteral("rec"));
    // Each account gets its own config file in the temporary folder, so the two clients share no
    // settings.
    auto login = [&](const QString& account, const QString& pw) {
        return QStringList{QStringLiteral("--config"),   dir.filePath(account + ".ini"),
                           QStringLiteral("--server"),   sim.address(),
                           QStringLiteral("--account"),  account,
                           QStringLiteral("--password"), pw};
    };

    QProcess monitor;
    monitor.start(QStringLiteral(VANTREL_CLI_BIN),
                  QStringList{QStringLiteral("monitor"), QStringLiteral("--for"),
                              QStringLiteral("8"), QStringLiteral("--record"), records,
                              QStringLiteral("--record-type"), type} +
                      login(QStringLiteral("beta"), QStringLiteral("pw-b")));
    QByteArray monitorOut;
    // Talking starts only once the monitor prints "logged_in"; the loop also ends when a read
    // waits 10 s with nothing.
    while (!monitorOut.contains("logged_in") && monitor.waitForReadyRead(10000)) {
        monitorOut += monitor.readAllStandardOutput();
    }
    ASSERT_TRUE(monitorOut.contains("logged_in"));

    const CliRun talk = runCli(
        QStringList{QStringLiteral("talk"), QStringLiteral("--group"), QStringLiteral("1"), tone} +
        login(QStringLiteral("alpha"), QStringLiteral("pw-a")));
    EXPECT_EQ(talk.code, 0) << talk.err.toStdString();
    // 100 blocks of speech: ten packets, none held back.
    EXPECT_TRUE(talk.out.contains("\"packets\":10")) << talk.out.toStdString();
    // The monitor was started with --for 8 and exits by itself; the extra read collects output
    // printed after the last wait.
    ASSERT_TRUE(monitor.waitForFinished(20000));
    monitorOut += monitor.readAllStandardOutput();

    // Expected sizes for 2 s of speech: .evr is 100 × 23 = 2300 bytes, and .wav is 46 + 100 × 320
    // = 32046 bytes.
    const QStringList files = filesUnder(records, QStringLiteral("u102-*-Alpha.") + type);
    ASSERT_EQ(files.size(), 1) << monitorOut.toStdString();
    const qint64 size = QFileInfo(files[0]).size();
    if (type == u"evr") {
        EXPECT_EQ(size, 100 * 23);
    } else {
        EXPECT_EQ(size, 46 + 100 * 320);
    }

    // The call-record log is split on CRLF; one burst must give exactly one line of eight
    // tab-separated fields.
    const QStringList lines = [&] {
        QFile f(filesUnder(records + QStringLiteral("/log"), QStringLiteral("CallRecord-ex*.txt"))
                    .value(0));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }();
    ASSERT_EQ(lines.size(), 1);
    const QStringList fields = lines[0].split(u'\t');
    ASSERT_EQ(fields.size(), 8);
    EXPECT_EQ(fields[1], QStringLiteral("Alpha"));
    EXPECT_EQ(fields[2], QStringLiteral("North 北"));
    EXPECT_EQ(fields[3], QStringLiteral("Group call(Call in)"));
    EXPECT_EQ(fields[5], QStringLiteral("102"));
    // The duration must be 1 to 99 followed by 秒, with no leading zero, so a zero-length record
    // fails.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[1-9][0-9]?秒$")).match(fields[6]).hasMatch())
        << fields[6].toStdString();
    // The last field is the recording's full path, which ties the call record to the file found
    // above.
    EXPECT_EQ(fields[7], files[0]);

    const CliRun search =
        runCli({QStringLiteral("records"), QStringLiteral("search"), QStringLiteral("--record"),
                records, QStringLiteral("--caller"), QStringLiteral("Alpha")});
    EXPECT_EQ(search.code, 0) << search.err.toStdString();
    EXPECT_TRUE(search.out.contains(files[0].toUtf8()));
    const CliRun none =
        runCli({QStringLiteral("records"), QStringLiteral("search"), QStringLiteral("--record"),
                records, QStringLiteral("--caller"), QStringLiteral("Nobody")});
    // A search with no match exits with 1 and gives its message on stderr.
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(none.err.contains("Failed to find the voice recording needed!"));

    const QString csv = dir.filePath(QStringLiteral("list.csv"));
    EXPECT_EQ(runCli({QStringLiteral("records"), QStringLiteral("csv"), csv,
                      QStringLiteral("--record"), records})
                  .code,
              0);
    QFile csvFile(csv);
    ASSERT_TRUE(csvFile.open(QIODevice::ReadOnly));
    // The CSV for one recording holds exactly two newline-ended lines.
    EXPECT_EQ(csvFile.readAll().count('\n'), 2);

    const QString out = dir.filePath(QStringLiteral("export"));
    const CliRun exported =
        runCli({QStringLiteral("records"), QStringLiteral("export"), out,
                QStringLiteral("--per-file"), QStringLiteral("--record"), records});
    // Per-file export gives 46 + 100 × 320 bytes for both record types: .evr is decoded and .wav
    // copied.
    EXPECT_EQ(exported.code, 0) << exported.err.toStdString();
    const QStringList wavs = filesUnder(out, QStringLiteral("*.wav"));
    ASSERT_EQ(wavs.size(), 1);
    EXPECT_EQ(QFileInfo(wavs[0]).size(), 46 + 100 * 320);
}

INSTANTIATE_TEST_SUITE_P(RecordTypes, VoiceCliTest, ::testing::Values("evr", "wav"));

// A monitoring console that records, against a simulator in field mode.
struct FieldMonitor {
    // Each monitor has its own temporary folder for its config and its recordings.
    QTemporaryDir dir;
    QString records;
    QProcess process;
    QByteArray out;

    // Starts the monitor with no --record-type, so it records .evr, which recordings() searches
    // for; it returns false if login or the simulator's "voice address" log line does not appear
    // in time.
    bool start(vantrel::test::PocsimProcess& sim, int seconds) {
        records = dir.filePath(QStringLiteral("rec"));
        process.start(QStringLiteral(VANTREL_CLI_BIN),
                      {QStringLiteral("monitor"), QStringLiteral("--for"), QString::number(seconds),
                       QStringLiteral("--record"), records, QStringLiteral("--config"),
                       dir.filePath(QStringLiteral("beta.ini")), QStringLiteral("--server"),
                       sim.address(), QStringLiteral("--account"), QStringLiteral("beta"),
                       QStringLiteral("--password"), QStringLiteral("pw-b")});
        while (!out.contains("logged_in") && process.waitForReadyRead(10000)) {
            out += process.readAllStandardOutput();
        }
        if (!out.contains("logged_in")) {
            return false;
        }
        // The server relays speech only to a client whose voice address it
        // knows: a burst started before that would lose its head at the
        // server, whatever the client does.
        QElapsedTimer waited;
        waited.start();
        // Polls the simulator log every 20 ms for up to 10 s, processing events between checks.
        while (sim.log().find("voice address") == std::string::npos && waited.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(20);
        }
        return sim.log().find("voice address") != std::string::npos;
    }
    // Waits up to 30 s for the --for period to end, then appends any remaining stdout.
    bool finish() {
        const bool done = process.waitForFinished(30000);
        out += process.readAllStandardOutput();
        return done;
    }
    // Only .evr files whose names end in "-Low" count as this test's recordings.
    QStringList recordings() const { return filesUnder(records, QStringLiteral("*-Low.evr")); }
    // The duration column of the call records.
    QStringList durations() const {
        // Reads field 6 of each call-record line; with no log file, or too few fields on a line,
        // it yields an empty list or empty entries.
        QFile f(filesUnder(records + QStringLiteral("/log"), QStringLiteral("CallRecord-ex*.txt"))
                    .value(0));
        QStringList out;
        if (f.open(QIODevice::ReadOnly)) {
            for (const QString& line :
                 QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
                out << line.split(u'\t').value(6);
            }
        }
        return out;
    }
};

// Each case applies a "field overtake" command to a fresh simulator; the jittery case also sets a
// UDP delay, jitter and duplication on the simulator.
TEST(VoiceCliField, SpeechOvertakingItsFloorNoticeIsRecordedWhole) {
    struct Case {
        const char* what;
        const char* field;
    };
    const Case cases[] = {
        {"notice and first packet at the same moment", "field overtake 0"},
        {"first packet 60 ms ahead", "field overtake 60"},
        {"60 ms ahead on a jittery link", "field overtake 60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new simulator per case keeps field settings from carrying over to the next case.
        vantrel::test::PocsimProcess sim({}, true);
        ASSERT_TRUE(sim.command(QString::fromLatin1(c.field)).startsWith(u"ok"));
        if (std::string_view(c.what).find("jittery") != std::string_view::npos) {
            ASSERT_TRUE(sim.command(QStringLiteral("field udp delay=60 jitter=30 dup=0.1"))
                            .startsWith(u"ok"));
        }
        FieldMonitor monitor;
        ASSERT_TRUE(monitor.start(sim, 6));
        ASSERT_EQ(sim.command(QStringLiteral("talk 201 2")), QStringLiteral("ok"));
        ASSERT_TRUE(monitor.finish());
        const QStringList files = monitor.recordings();
        ASSERT_EQ(files.size(), 1) << monitor.out.toStdString();
        // Two seconds: 100 slots, the head included, each once.
        EXPECT_EQ(QFileInfo(files[0]).size(), 100 * 23);
    }
}

// A 20-second burst is cut about a second in by "away"; the monitor runs 7 s, so the burst must be
// closed by the lost connection.
TEST(VoiceCliField, ABurstCutByALostServerIsClosedWithItsRealLength) {
    vantrel::test::PocsimProcess sim({}, true);
    FieldMonitor monitor;
    ASSERT_TRUE(monitor.start(sim, 7));
    ASSERT_EQ(sim.command(QStringLiteral("talk 201 20")), QStringLiteral("ok"));
    // About a second of speech (near 50 slots) reaches the monitor before the server goes away.
    QThread::msleep(1000);
    ASSERT_TRUE(sim.command(QStringLiteral("away 4")).startsWith(u"ok"));
    ASSERT_TRUE(monitor.finish());
    // The burst ended with the connection: its file holds about a second and
    // its call record says so, not the time until the next burst.
    const QStringList files = monitor.recordings();
    ASSERT_EQ(files.size(), 1) << monitor.out.toStdString();
    const qint64 frames = QFileInfo(files[0]).size() / 23;
    // At 50 slots a second, 30 to 75 slots is 0.6 to 1.5 s, which leaves room for timing around
    // the one-second sleep.
    EXPECT_GE(frames, 30);
    EXPECT_LE(frames, 75);
    EXPECT_TRUE(monitor.out.contains("\"recorded\"")) << monitor.out.toStdString();
    const QStringList durations = monitor.durations();
    ASSERT_EQ(durations.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[12]秒$")).match(durations[0]).hasMatch())
        << durations[0].toStdString();
}

// Bad usage exits with 2, while a missing input file is a run failure that exits with 1 and names
// the path on stderr.
TEST(VoiceCliUsage, BadVoiceArgumentsAreRefused) {
    const struct {
        QStringList args;
        int code;
        const char* says;
    } cases[] = {
        {{"talk", "--server", "127.0.0.1"}, 2, "talk takes FILE.wav or --mic SECONDS"},
        {{"talk", "x.wav", "--mic", "3", "--server", "127.0.0.1"}, 2, "talk takes"},
        {{"monitor", "--record", "/tmp/x", "--record-type", "mp3", "--server", "127.0.0.1"},
         2,
         "--record-type is evr or wav"},
        {{"records", "search"}, 2, "usage: vantrel-cli records"},
        {{"talk", "/nonexistent.wav", "--server", "127.0.0.1"}, 1, "/nonexistent.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const CliRun r = runCli(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }
}

} // namespace

// The QCoreApplication is made before any test runs, and FieldMonitor::start processes events on
// it while it waits.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
