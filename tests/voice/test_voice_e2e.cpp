// End to end with real sound devices: a private PulseAudio daemon
// (scripts/pulse-session.sh) gives a pipe source as the microphone and a null
// sink as the speaker. One vantrel-cli talks from the microphone while speech
// is fed into the pipe; a second one, logged in to the same group of the
// server simulator, records every burst. The received recording, decoded,
// must carry the speech: its 20 ms energy envelope follows the input's.
#include "PocsimProcess.h"

#include "voice/codec/AudioFileReader.h"
#include "voice/codec/FfmpegEvrcDecoder.h"
#include "voice/playout/CPlaySound.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <numeric>

using namespace vantrel;

namespace {

constexpr int kFrame = 160; // 20 ms

std::vector<double> envelope_dB(const std::vector<std::int16_t>& pcm) {
    std::vector<double> e;
    for (std::size_t at = 0; at + kFrame <= pcm.size(); at += kFrame) {
        double sum = 0;
        for (int i = 0; i < kFrame; ++i) {
            sum += double(pcm[at + i]) * pcm[at + i];
        }
        e.push_back(10 * std::log10(sum / kFrame + 1.0));
    }
    return e;
}

double pearson(const std::vector<double>& a, const std::vector<double>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    if (n < 2) {
        return 0;
    }
    const double ma = std::accumulate(a.begin(), a.begin() + n, 0.0) / n;
    const double mb = std::accumulate(b.begin(), b.begin() + n, 0.0) / n;
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

// The best correlation of the input's envelope with the decoded one, the
// decoded speech starting up to two seconds late.
double bestCorrelation(const std::vector<double>& input, const std::vector<double>& decoded) {
    double best = -1;
    for (std::size_t lag = 0; lag < 100 && lag < decoded.size(); ++lag) {
        best = std::max(best, pearson(input, {decoded.begin() + lag, decoded.end()}));
    }
    return best;
}

bool waitForLine(QProcess& p, const QByteArray& needle, QByteArray& seen, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    while (!seen.contains(needle) && t.elapsed() < timeout_ms) {
        p.waitForReadyRead(100);
        seen += p.readAllStandardOutput();
        if (p.state() == QProcess::NotRunning) {
            break;
        }
    }
    return seen.contains(needle);
}

TEST(RealAudio, SpeechFromTheMicrophoneReachesTheOtherConsolesRecording) {
    const QString fifo = qEnvironmentVariable("VANTREL_PULSE_FIFO");
    if (fifo.isEmpty() || qEnvironmentVariable("PULSE_SERVER").isEmpty()) {
        GTEST_SKIP() << "no private PulseAudio daemon (scripts/pulse-session.sh)";
    }
    if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty()) {
        GTEST_SKIP() << "espeak-ng is not installed";
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString speechWav = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("espeak-ng"),
                                {QStringLiteral("-w"), speechWav,
                                 QStringLiteral("Unit seven, proceed to the north gate. "
                                                "Over and out.")}),
              0);
    std::vector<std::int16_t> speech;
    std::string error;
    ASSERT_TRUE(readAudioAs8kMono(speechWav.toStdString(), speech, error)) << error;
    ASSERT_GT(speech.size(), 8000u * 2);

    test::PocsimProcess sim({}, true);
    const QString records = dir.filePath(QStringLiteral("records"));
    auto cli = [&](const QString& account, const QString& password, const QStringList& args) {
        auto p = std::make_unique<QProcess>();
        p->setProgram(QStringLiteral(VANTREL_CLI_BIN));
        p->setArguments(args + QStringList{QStringLiteral("--config"),
                                           dir.filePath(account + QStringLiteral(".ini")),
                                           QStringLiteral("--server"), sim.address(),
                                           QStringLiteral("--account"), account,
                                           QStringLiteral("--password"), password});
        p->start();
        return p;
    };

    auto monitor = cli(QStringLiteral("beta"), QStringLiteral("pw-b"),
                       {QStringLiteral("monitor"), QStringLiteral("--for"), QStringLiteral("60"),
                        QStringLiteral("--record"), records, QStringLiteral("--play")});
    QByteArray monitorOut;
    ASSERT_TRUE(waitForLine(*monitor, "logged_in", monitorOut, 15000))
        << monitorOut.toStdString() << monitor->readAllStandardError().toStdString();
    QThread::msleep(300); // its first ping

    const double talk_s = double(speech.size()) / 8000 + 0.6;
    auto talker = cli(QStringLiteral("alpha"), QStringLiteral("pw-a"),
                      {QStringLiteral("talk"), QStringLiteral("--mic"), QString::number(talk_s)});
    QByteArray talkOut;
    ASSERT_TRUE(waitForLine(*talker, "floor_granted", talkOut, 15000))
        << talkOut.toStdString() << talker->readAllStandardError().toStdString();

    // Into the microphone in real time: speech, then silence to the end.
    QFile mic(fifo);
    ASSERT_TRUE(mic.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    std::vector<std::int16_t> feed(speech);
    feed.resize(static_cast<std::size_t>(talk_s * 8000) + 4000, 0);
    QElapsedTimer clock;
    clock.start();
    for (std::size_t at = 0; at < feed.size(); at += kFrame) {
        const auto n = std::min<std::size_t>(kFrame, feed.size() - at);
        mic.write(reinterpret_cast<const char*>(feed.data() + at), qint64(n * 2));
        const qint64 due_ms = qint64((at + n) / 8);
        if (due_ms > clock.elapsed()) {
            QThread::msleep(static_cast<unsigned long>(due_ms - clock.elapsed()));
        }
    }
    ASSERT_TRUE(talker->waitForFinished(20000));
    talkOut += talker->readAllStandardOutput();
    EXPECT_EQ(talker->exitCode(), 0)
        << talkOut.toStdString() << talker->readAllStandardError().toStdString();
    ASSERT_TRUE(waitForLine(*monitor, "recorded", monitorOut, 5000)) << monitorOut.toStdString();
    monitor->terminate();
    ASSERT_TRUE(monitor->waitForFinished(10000));

    QStringList evrs;
    QDirIterator it(records, {QStringLiteral("*.evr")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        evrs << it.next();
    }
    ASSERT_EQ(evrs.size(), 1) << monitorOut.toStdString();
    EXPECT_TRUE(evrs[0].endsWith(QStringLiteral("-Alpha.evr")));

    QFile evr(evrs[0]);
    ASSERT_TRUE(evr.open(QIODevice::ReadOnly));
    const QByteArray bytes = evr.readAll();
    ASSERT_EQ(bytes.size() % 23, 0);
    FfmpegEvrcDecoder decoder;
    ASSERT_TRUE(decoder.valid());
    std::vector<std::int16_t> decoded(std::size_t(bytes.size() / 23) * kFrame);
    for (qsizetype i = 0; i * 23 < bytes.size(); ++i) {
        FrameSlot slot;
        std::memcpy(slot.data(), bytes.constData() + i * 23, 23);
        decoder.decode(slot, decoded.data() + i * kFrame);
    }
    // Most of the speech arrived, and it is the speech that was spoken.
    EXPECT_GE(decoded.size(), speech.size() * 8 / 10);
    const double r = bestCorrelation(envelope_dB(speech), envelope_dB(decoded));
    std::printf("speech %.2f s, received %.2f s, envelope correlation %.3f\n",
                speech.size() / 8000.0, decoded.size() / 8000.0, r);
    EXPECT_GT(r, 0.7);
}

} // namespace

// The end of a received burst on the real output: the blocks already handed
// to the sound server play before the device closes, rather than being reset
// away with the floor-lost notice.
TEST(RealAudio, TheEndOfABurstWaitsForTheQueuedSpeech) {
    if (qEnvironmentVariable("PULSE_SERVER").isEmpty()) {
        GTEST_SKIP() << "no private PulseAudio daemon (scripts/pulse-session.sh)";
    }
    auto devices = vantrel::makeQtAudioDevices();
    vantrel::CPlaySound playout(*devices, QString());
    playout.start(vantrel::PlayMode::Live);
    playout.sync();
    ASSERT_TRUE(playout.playing()) << "no output device";
    // Half a second of speech, queued at once as after a jitter buffer's prefill.
    std::vector<vantrel::PcmBlock> blocks(25);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        for (std::size_t i = 0; i < vantrel::kPcmSamplesPerFrame; ++i) {
            blocks[b][i] = static_cast<std::int16_t>(
                8000 * std::sin(2 * M_PI * 440 * double(b * 160 + i) / 8000.0));
        }
    }
    playout.play(std::move(blocks));
    QElapsedTimer clock;
    clock.start();
    playout.finish();
    playout.sync();
    while (playout.playing() && clock.elapsed() < 3000) {
        QThread::msleep(10);
    }
    EXPECT_FALSE(playout.playing());
    // Closed once the speech had time to play, not at once.
    EXPECT_GE(clock.elapsed(), 300);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
