// The voice path at run time with in-memory sound devices and a fake voice
// server on loopback: keepalive, received datagrams into the playout, captured
// speech into packets, the recording of bursts (with the mends: recorded
// without a speaker, paths per burst, nameless bursts), device failures and
// replays.
#include "VoiceTestKit.h"

#include "voice/VoiceService.h"
#include "voice/audio/PcmConverter.h"
#include "voice/capture/CRecordSound.h"
#include "voice/playout/CPlaySound.h"
#include "voice/recording/CWriteSoundFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <mutex>

using namespace vantrel;
using namespace vantrel::test;

namespace {

// The user id of the session snapshot below. Pings carry it big-endian at bytes 8..11 once logged
// in, sent packets carry it at the same place, and recordings of bursts are expected to be named
// starting with "u1234-".
constexpr qint32 kOwnId = 1234;

// Collects what the service reports through its signals and its log callback. The lambdas in
// make() connect without a context object, so they run in whichever thread emits; every write
// takes the mutex, and tests take it too before reading lists.
struct Seen {
    std::mutex mutex;
    int datagrams = 0;
    int encodedBlocks = 0;
    int inputFailures = 0;
    QList<MessageId> messages;
    QList<VoiceBurst> started;
    QList<VoiceBurst> ended;
    QStringList replaysFinished;
    QStringList logged; // diagnostic-log texts
};

// Each test builds the service with make() after choosing devices and session values. The fixture
// owns everything the service refers to: the codec, the in-memory devices, the fake server and the
// Seen record.
class VoicePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Recordings land in day subdirectories under this root; recordings() walks exactly that
        // one level.
        root_ = dir_.filePath(QStringLiteral("Record"));
        QDir().mkpath(root_);
    }

    // May be called again after voice_.reset(), as the two-format loop does, to get a fresh
    // service and codec. canEncode and canDecode go to the marking codec, so a test can run
    // without an encoder (talking refused) or without a decoder (replays end at once).
    void make(RecordFormat format = RecordFormat::Evr, bool record = true, bool canEncode = true,
              bool canDecode = true) {
        codec_ = std::make_unique<MarkCodec>(canEncode, canDecode);
        VoiceSettings settings;
        settings.serverAddress = QStringLiteral("127.0.0.1");
        settings.voicePort = server_.port();
        settings.openRecord = record;
        settings.recordFormat = format;
        settings.recordRoot = root_;
        settings.traceDir = dir_.path();
        // A pointer to seen_ rather than this: seen_ is declared before voice_, so it outlives
        // every callback the service can still make.
        auto* seenLog = &seen_;
        voice_ = std::make_unique<VoiceService>(settings, *codec_, devices_,
                                                [seenLog](const QString& text) {
                                                    std::lock_guard l(seenLog->mutex);
                                                    seenLog->logged << text;
                                                });
        // The service pulls the session through this source; the copy is taken under
        // sessionMutex_, so setTalker() and the userId changes made from the test thread are seen
        // on the service's next read.
        voice_->setSessionSource([this] {
            std::lock_guard lock(sessionMutex_);
            return session_;
        });
        auto* seen = &seen_;
        QObject::connect(voice_.get(), &VoiceService::voiceDatagramReceived, [seen] {
            std::lock_guard l(seen->mutex);
            ++seen->datagrams;
        });
        QObject::connect(voice_.get(), &VoiceService::speechBlockEncoded, [seen](int) {
            std::lock_guard l(seen->mutex);
            ++seen->encodedBlocks;
        });
        QObject::connect(voice_.get(), &VoiceService::audioInputFailed, [seen] {
            std::lock_guard l(seen->mutex);
            ++seen->inputFailures;
        });
        QObject::connect(voice_.get(), &VoiceService::userMessage, [seen](MessageId id) {
            std::lock_guard l(seen->mutex);
            seen->messages << id;
        });
        QObject::connect(voice_.get(), &VoiceService::burstStarted, [seen](const VoiceBurst& b) {
            std::lock_guard l(seen->mutex);
            seen->started << b;
        });
        QObject::connect(voice_.get(), &VoiceService::burstEnded, [seen](const VoiceBurst& b) {
            std::lock_guard l(seen->mutex);
            seen->ended << b;
        });
        QObject::connect(voice_.get(), &VoiceService::replayFinished, [seen](const QString& p) {
            std::lock_guard l(seen->mutex);
            seen->replaysFinished << p;
        });
        // start() fails with a message in error; the assertion prints it.
        QString error;
        ASSERT_TRUE(voice_->start(&error)) << error.toStdString();
    }

    // The name read when a received burst starts. An empty name means that burst opens no
    // recording, as the wav test checks.
    void setTalker(const QString& name) {
        std::lock_guard lock(sessionMutex_);
        session_.talkerName = name;
    }

    // Sends datagrams and waits until the voice thread has handled them all.
    void deliver(const QList<QByteArray>& datagrams) {
        // Only datagrams of 16 to 300 bytes are expected to raise the service's datagram counter,
        // so only those are awaited. Example: a 15-byte and a 301-byte datagram give counted 0 and
        // the wait returns at once; a 16-byte one gives 1.
        const quint64 before = voice_->counters().datagrams;
        quint64 counted = 0;
        for (const QByteArray& d : datagrams) {
            server_.sendTo(voice_->localPort(), d);
            counted += d.size() >= 16 && d.size() <= 300 ? 1 : 0;
        }
        ASSERT_TRUE(waitUntil([&] { return voice_->counters().datagrams >= before + counted; }));
        QThread::msleep(20);
        // After the counting, the voice thread and then the playout thread are drained, so the
        // blocks the datagrams produced have reached the device before the caller inspects it.
        voice_->sync();
        voice_->playout().sync();
    }

    // Feeds samples to the running input in uneven pieces.
    void speak(int blocks, int firstMark = 1) {
        // Block b is kPcmSamplesPerFrame samples all equal to firstMark + b, so each encoded frame
        // can be traced back to its block. The 37-sample pieces never line up with block edges:
        // with 160-sample blocks, two blocks go in as eight pieces of 37 and one of 24, so capture
        // must join samples across feeds.
        std::vector<std::int16_t> pcm;
        for (int b = 0; b < blocks; ++b) {
            pcm.insert(pcm.end(), kPcmSamplesPerFrame, static_cast<std::int16_t>(firstMark + b));
        }
        for (std::size_t at = 0; at < pcm.size(); at += 37) {
            devices_.feed(
                {pcm.begin() + static_cast<std::ptrdiff_t>(at),
                 pcm.begin() + static_cast<std::ptrdiff_t>(std::min(at + 37, pcm.size()))});
        }
    }

    // Drains the server until a datagram of this size arrives.
    std::optional<QByteArray> nextOfSize(int size) {
        // Skips at most 50 datagrams of other sizes, such as pings. Returns nothing as soon as the
        // server yields nothing.
        for (int i = 0; i < 50; ++i) {
            auto d = server_.next();
            if (!d) {
                return std::nullopt;
            }
            if (d->size() == size) {
                return d;
            }
        }
        return std::nullopt;
    }

    // Lists root/day/file for every file in every day directory; files directly under the root are
    // not listed.
    QStringList recordings() const {
        QStringList out;
        for (const QString& day : QDir(root_).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            for (const QString& f : QDir(root_ + u'/' + day).entryList(QDir::Files)) {
                out << root_ + u'/' + day + u'/' + f;
            }
        }
        return out;
    }

    // Announces the end of the received burst; waits until it has played out
    // and its recording is written.
    void endReceivedBurst() {
        // stopPlayout(Live) only announces the end: the counter rises once the queued speech has
        // played, and only then are the writes flushed.
        const quint64 before = voice_->counters().liveBurstsEnded;
        voice_->stopPlayout(PlayoutStop::Live);
        ASSERT_TRUE(waitUntil([&] { return voice_->counters().liveBurstsEnded > before; }));
        finishWrites();
    }

    // The voice thread is drained a second time after capture and playout, so that anything those
    // threads hand back to it is handled before the writer, drained last, closes files.
    void finishWrites() {
        voice_->sync();
        voice_->capture().sync();
        voice_->playout().sync();
        voice_->sync();
        voice_->writer().sync();
    }

    QTemporaryDir dir_;
    QString root_;
    FakeVoiceServer server_;
    MemoryAudioDevices devices_;
    std::unique_ptr<MarkCodec> codec_;
    std::mutex sessionMutex_;
    SessionSnapshot session_{kOwnId, QStringLiteral("Desk"), 10, 30, 0, 10, {}, {}, {}};
    Seen seen_;
    // Declared last, so it is destroyed first, while the codec, devices, server and seen_ it uses
    // still exist.
    std::unique_ptr<VoiceService> voice_;
};

// An unreadable or missing file gives an empty array, so size checks fail rather than crash.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Big-endian 32-bit read. Each byte is cast to quint8 first, so a byte of 0x80 or above is not
// sign-extended. Example: bytes 52 49 46 46 give 0x52494646.
quint32 be32At(const QByteArray& d, int at) {
    return quint32(quint8(d[at])) << 24 | quint32(quint8(d[at + 1])) << 16 |
           quint32(quint8(d[at + 2])) << 8 | quint32(quint8(d[at + 3]));
}

TEST_F(VoicePathTest, PingAtStartThenEveryFifthTickAndAtOnceForANewLogin) {
    {
        std::lock_guard lock(sessionMutex_);
        session_.userId = 0; // not logged in yet
    }
    // make() sends a ping at once: 23 bytes, the two header bytes checked below, and user id 0
    // since nobody is logged in.
    make();
    auto first = server_.next();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 23);
    EXPECT_EQ(quint8((*first)[0]), 0xC0);
    EXPECT_EQ(quint8((*first)[1]), 0x58);
    EXPECT_EQ(be32At(*first, 8), 0u);

    // Logged in: the next tick announces the user at once...
    {
        std::lock_guard lock(sessionMutex_);
        session_.userId = kOwnId;
    }
    // The first tick after the user id changes from 0 sends a ping straight away.
    voice_->keepaliveTick();
    auto announced = server_.next();
    ASSERT_TRUE(announced);
    EXPECT_EQ(be32At(*announced, 8), quint32(kOwnId));

    // ...then pings follow the fifth-tick rhythm: ticks 2..5 are silent, the
    // count having gone on from the first tick.
    QList<int> pingTicks;
    for (int tick = 2; tick <= 11; ++tick) {
        voice_->keepaliveTick();
        voice_->sync();
        // Waits up to 50 ms; any datagram here is a ping, since nothing else is sent on these
        // ticks.
        if (server_.next(50)) {
            pingTicks << tick;
        }
    }
    EXPECT_EQ(pingTicks, (QList<int>{5, 10}));
}

TEST_F(VoicePathTest, ReceivedDatagramsTickDecodeAndPlayInFrameOrder) {
    make();

    struct Case {
        const char* what;
        QByteArray datagram;
        int ticks;
        std::vector<std::int16_t> played; // one mark per block
    };
    // Twenty bytes with the same first two bytes as a ping: long enough to count as a datagram,
    // but not voice.
    QByteArray notVoice(20, '\0');
    notVoice[0] = char(0xC0);
    notVoice[1] = 0x58;
    // Byte 12 holds the frame count (the sent-packet test reads 10 there). Claiming 11 frames with
    // one present must drop the whole packet.
    QByteArray eleven = voicePacket({slotOf(3, 1)});
    eleven[12] = 11;
    // The expected samples follow rate*1000 + mark: slotOf(4, 7) plays as 4007 and slotOf(3, 1) as
    // 3001. Here only the two whole frames play.
    QByteArray cut = voicePacket({slotOf(3, 1), slotOf(4, 2), slotOf(3, 3)});
    cut.chop(5); // the last frame lies partly outside
    const Case cases[] = {
        {"15 bytes: not traffic", QByteArray(15, '\x6F'), 0, {}},
        {"16 bytes, N = 0", voicePacket({}).left(16), 1, {}},
        {"another type", notVoice, 1, {}},
        {"N = 11 dropped whole", eleven, 1, {}},
        {"mixed rates 4,3,4",
         voicePacket({slotOf(4, 7), slotOf(3, 8), slotOf(4, 9)}),
         1,
         {4007, 3008, 4009}},
        {"frames only from within", cut, 1, {3001, 4002}},
        {"over 300 bytes", QByteArray(301, '\x6F'), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs as its own burst: a notice, the datagram, then its end; takePlayed()
        // clears what an earlier case left.
        voice_->startPlayout();
        voice_->sync();
        devices_.takePlayed();
        const int before = seen_.datagrams;
        deliver({c.datagram});
        // For datagrams that should not count, deliver() returns at once; the pause gives a
        // wrongly counted datagram time to show up.
        if (c.ticks == 0) {
            QThread::msleep(50);
        }
        {
            std::lock_guard l(seen_.mutex);
            EXPECT_EQ(seen_.datagrams - before, c.ticks);
        }
        endReceivedBurst();
        const auto played = devices_.takePlayed();
        // One block per expected mark; only the first sample of each block is compared.
        ASSERT_EQ(played.size(), c.played.size() * kPcmSamplesPerFrame);
        for (std::size_t i = 0; i < c.played.size(); ++i) {
            EXPECT_EQ(played[i * kPcmSamplesPerFrame], c.played[i]);
        }
    }
}

TEST_F(VoicePathTest, SpeechWithoutANoticeIsHeldThenDroppedAndLogged) {
    make();
    deliver({voicePacket({slotOf(3, 1), slotOf(3, 2)})});
    EXPECT_TRUE(devices_.takePlayed().empty());
    EXPECT_EQ(voice_->counters().framesOrphaned, 0u); // still waiting for its notice
    // Held frames are dropped within three seconds when no notice comes. The log text names sender
    // 2001, the default sender of voicePacket.
    ASSERT_TRUE(waitUntil([&] { return voice_->counters().framesOrphaned == 2; }, 3000));
    {
        std::lock_guard l(seen_.mutex);
        EXPECT_TRUE(seen_.logged.contains(
            QStringLiteral(",Speech without floor notice dropped: 2 frames from 2001")))
            << seen_.logged.join(u'|').toStdString();
    }
    // A notice now finds nothing to claim.
    voice_->startPlayout();
    // The late notice opens and ends a burst, yet nothing held earlier is played or counted as
    // ahead.
    endReceivedBurst();
    EXPECT_TRUE(devices_.takePlayed().empty());
    EXPECT_EQ(voice_->counters().framesAhead, 0u);
}

// Packet p of a burst: ten half-rate frames marked p*10 .. p*10+9.
QByteArray burstPacket(int p, std::uint32_t sender = 2001) {
    // Frames use rate 3 and the packet sequence is p + 1. Example: p = 2 gives sequence 3 and
    // marks 20..29. The marks fit a byte up to p = 25.
    std::vector<FrameSlot> frames;
    for (int f = 0; f < 10; ++f) {
        frames.push_back(slotOf(3, static_cast<std::uint8_t>(p * 10 + f)));
    }
    return voicePacket(frames, static_cast<std::uint16_t>(p + 1), sender);
}

// The marks of the blocks played, one per block, leaving out concealment
// (silence from this codec).
std::vector<int> playedMarks(const std::vector<std::int16_t>& pcm) {
    // Rate-3 blocks play as 3000 + mark, so subtracting 3000 gives the mark; mark 0 still plays as
    // 3000 and is kept. Blocks starting with 0 are concealment and are left out.
    std::vector<int> out;
    for (std::size_t at = 0; at + kPcmSamplesPerFrame <= pcm.size(); at += kPcmSamplesPerFrame) {
        if (pcm[at] != 0) {
            out.push_back(pcm[at] - 3000);
        }
    }
    return out;
}

std::vector<int> evrMarks(const QByteArray& evr) {
    std::vector<int> out;
    // Reads the second byte of each 23-byte slot as the mark; a trailing partial slot is ignored.
    for (int at = 0; at + 23 <= evr.size(); at += 23) {
        out.push_back(quint8(evr[at + 1]));
    }
    return out;
}

// Example: {0, 1} gives 0..19, the marks burstPacket(0) and burstPacket(1) carry.
std::vector<int> markRange(std::initializer_list<int> packets) {
    std::vector<int> out;
    for (int p : packets) {
        for (int f = 0; f < 10; ++f) {
            out.push_back(p * 10 + f);
        }
    }
    return out;
}

TEST_F(VoicePathTest, SpeechAheadOfItsNoticeIsTheHeadOfTheBurst) {
    struct Case {
        const char* what;
        int ahead_ms; // the first two packets arrive this long before the notice
        std::vector<int> heard;
    };
    const Case cases[] = {
        {"at the same moment", 0, markRange({0, 1, 2, 3, 4})},
        {"60 ms ahead", 60, markRange({0, 1, 2, 3, 4})},
        {"400 ms ahead", 400, markRange({0, 1, 2, 3, 4})},
        {"700 ms ahead: not this burst's", 700, markRange({2, 3, 4})},
    };
    // One service for all cases; each round deletes its files, so the next round finds only its
    // own recording.
    make(RecordFormat::Evr);
    setTalker(QStringLiteral("Alpha"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        devices_.takePlayed();
        deliver({burstPacket(0), burstPacket(1)});
        // Up to 400 ms ahead, the two early packets become the burst's head; at 700 ms they are
        // not claimed, and only packets 2..4 are heard and recorded.
        QThread::msleep(static_cast<unsigned long>(c.ahead_ms));
        voice_->startPlayout();
        deliver({burstPacket(2), burstPacket(3), burstPacket(4)});
        endReceivedBurst();
        EXPECT_EQ(playedMarks(devices_.takePlayed()), c.heard);
        QStringList files = recordings();
        files.sort();
        ASSERT_FALSE(files.isEmpty());
        EXPECT_EQ(evrMarks(fileBytes(files.last())), c.heard);
        for (const QString& f : files) {
            QFile::remove(f);
        }
    }
}

TEST_F(VoicePathTest, ReorderedDoubledAndLostPacketsPlayOnceInOrderWithTheLossConcealed) {
    make(RecordFormat::Evr);
    setTalker(QStringLiteral("Alpha"));
    voice_->startPlayout();
    voice_->sync();
    // 2 before 1, 1 twice, 3 lost.
    deliver({burstPacket(0), burstPacket(2), burstPacket(1), burstPacket(1), burstPacket(4)});
    endReceivedBurst();
    const auto played = devices_.takePlayed();
    EXPECT_EQ(playedMarks(played), markRange({0, 1, 2, 4}));
    EXPECT_EQ(played.size(), 50 * kPcmSamplesPerFrame); // a packet's length concealed
    const VoiceCounters c = voice_->counters();
    EXPECT_EQ(c.duplicatePackets, 1u);
    EXPECT_EQ(c.framesConcealed, 10u);
    const QStringList files = recordings();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(evrMarks(fileBytes(files[0])), markRange({0, 1, 2, 4}));
}

TEST_F(VoicePathTest, TheEndOfABurstPlaysWhatIsQueuedBeforeTheDeviceCloses) {
    make(RecordFormat::Evr);
    setTalker(QStringLiteral("Alpha"));
    voice_->startPlayout();
    voice_->sync();
    deliver({burstPacket(0), burstPacket(1), burstPacket(2)});
    // The floor-lost notice right behind the last packet: 600 ms still queued.
    voice_->stopPlayout(PlayoutStop::Live);
    voice_->sync();
    // Right after the notice the device still runs, because 600 ms of speech are queued.
    EXPECT_TRUE(devices_.counts().outputRunning);
    ASSERT_TRUE(waitUntil([&] { return voice_->counters().liveBurstsEnded == 1; }));
    finishWrites();
    EXPECT_EQ(playedMarks(devices_.takePlayed()), markRange({0, 1, 2}));
    EXPECT_FALSE(devices_.counts().outputRunning);
}

TEST_F(VoicePathTest, ALostConnectionEndsTheBurstWithItsRealLength) {
    make(RecordFormat::Evr);
    setTalker(QStringLiteral("Alpha"));
    voice_->startPlayout();
    voice_->sync();
    QElapsedTimer clock;
    clock.start();
    deliver({burstPacket(0)});
    // The loss of the server connection must end the burst once its single packet has played.
    voice_->connectionLost();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard l(seen_.mutex);
        return seen_.ended.size() == 1;
    }));
    // Ended when its 200 ms had played, not at the next burst.
    EXPECT_LT(clock.elapsed(), 1500);
    finishWrites();
    EXPECT_FALSE(devices_.counts().outputRunning);
    const QStringList files = recordings();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(evrMarks(fileBytes(files[0])), markRange({0}));
    // A later packet of that speaker belongs to no burst.
    deliver({burstPacket(1)});
    // The later packet from the same sender adds nothing: the file stays ten slots, 230 bytes.
    EXPECT_EQ(QFileInfo(files[0]).size(), 10 * 23);
}

TEST_F(VoicePathTest, TwentyFiveCapturedBlocksSendTwoPacketsOfTen) {
    // Recording off, so only sending is checked.
    make(RecordFormat::Evr, false);
    server_.next(); // the first ping
    // After this the first sent packet is expected to carry sequence 1.
    voice_->resetSendBatch();
    voice_->startCapture();
    voice_->sync();
    voice_->capture().sync();
    // In two halves: a device delivers in real time, and more than 480 ms
    // waiting for the encoder would be dropped.
    speak(13);
    ASSERT_TRUE(waitUntil([&] { return voice_->counters().blocksEncoded == 13; }));
    speak(12, 14);
    // 116 bytes = a 16-byte header plus ten frames of 10 bytes each, frame f starting at byte 16 +
    // f*10.
    auto first = nextOfSize(116);
    auto second = nextOfSize(116);
    ASSERT_TRUE(first && second);
    // 25 blocks fill two packets of ten; the remaining five wait for a tenth that never comes.
    EXPECT_FALSE(server_.next(300)); // the last five frames are never sent
    for (const auto& [packet, sequence, mark] :
         {std::tuple{*first, 1, 1}, std::tuple{*second, 2, 11}}) {
        // Sequence is big-endian in bytes 2..3, bytes 4..7 are zero, 8..11 the own id, byte 12 the
        // frame count, and bytes 13..15 fixed.
        EXPECT_EQ(quint8(packet[0]), 0xC0);
        EXPECT_EQ(packet[1], 'o');
        EXPECT_EQ((quint8(packet[2]) << 8) | quint8(packet[3]), sequence);
        EXPECT_EQ(be32At(packet, 4), 0u);
        EXPECT_EQ(be32At(packet, 8), quint32(kOwnId));
        EXPECT_EQ(packet[12], 10);
        EXPECT_EQ(packet.mid(13, 3), QByteArray("\xAA\xAA\xA0", 3));
        for (int f = 0; f < 10; ++f) {
            EXPECT_EQ(quint8(packet[16 + f * 10]), mark + f) << "frame " << f;
        }
    }
    std::lock_guard l(seen_.mutex);
    EXPECT_EQ(seen_.encodedBlocks, 25);
}

TEST_F(VoicePathTest, DeviceFailuresAreReportedAndReceivedBurstIsStillRecorded) {
    // Both devices fail to open: the failures must be reported while received speech still reaches
    // the recording.
    devices_.setInputAvailable(false);
    devices_.setOutputAvailable(false);
    make(RecordFormat::Evr);
    voice_->startCapture();
    setTalker(QStringLiteral("Alpha"));
    voice_->startPlayout();
    voice_->sync(); // the floor notice comes before the speech
    QList<QByteArray> second;
    for (int p = 0; p < 5; ++p) {
        std::vector<FrameSlot> frames;
        for (int f = 0; f < 10; ++f) {
            frames.push_back(slotOf(3, static_cast<std::uint8_t>(p * 10 + f)));
        }
        second << voicePacket(frames, static_cast<std::uint16_t>(p + 1));
    }
    deliver(second);
    endReceivedBurst();
    voice_->stopCapture();
    finishWrites();
    {
        std::lock_guard l(seen_.mutex);
        EXPECT_TRUE(seen_.messages.contains(MessageId::AudioInputOpenFailed));
        EXPECT_TRUE(seen_.messages.contains(MessageId::AudioOutputOpenFailed));
        EXPECT_EQ(seen_.inputFailures, 1);
    }
    EXPECT_TRUE(devices_.takePlayed().empty());
    // Nothing for the own burst (no device, no file); a second of received
    // speech in 50 slots.
    const QStringList files = recordings();
    ASSERT_EQ(files.size(), 1) << files.join(u' ').toStdString();
    EXPECT_TRUE(files[0].endsWith(QStringLiteral("-Alpha.evr")));
    EXPECT_TRUE(QFileInfo(files[0]).fileName().startsWith(QStringLiteral("u1234-")));
    const QByteArray evr = fileBytes(files[0]);
    // 1150 bytes = 50 frames of 23: five packets of ten.
    ASSERT_EQ(evr.size(), 1150);
    // The last slot is packet 4, frame 9, so its mark is 4*10 + 9 = 49, stored byte for byte.
    EXPECT_EQ(evr.mid(23 * 49, 23),
              QByteArray::fromRawData(reinterpret_cast<const char*>(slotOf(3, 49).data()), 23));
}

TEST_F(VoicePathTest, WavBurstOfFiftyBlocksAndNamelessBurstLeavesThePreviousFileAlone) {
    make(RecordFormat::Wav);
    setTalker(QStringLiteral("Alpha"));
    voice_->startPlayout();
    voice_->sync(); // the floor notice comes before the speech
    QList<QByteArray> second;
    for (int p = 0; p < 5; ++p) {
        second << voicePacket(std::vector<FrameSlot>(10, slotOf(3, 1)),
                              static_cast<std::uint16_t>(p + 1));
    }
    deliver(second);
    endReceivedBurst();
    QStringList files = recordings();
    ASSERT_EQ(files.size(), 1);
    // 16046 bytes = a 46-byte header plus 50 blocks of 320 bytes (160 samples of 2 bytes).
    EXPECT_EQ(QFileInfo(files[0]).size(), 16046);

    // A burst whose notice names nobody opens nothing: the earlier file keeps
    // its speech even though the talker name was never changed back.
    setTalker(QString());
    voice_->startPlayout();
    voice_->sync();
    deliver({voicePacket(std::vector<FrameSlot>(10, slotOf(3, 2)))});
    endReceivedBurst();
    // The nameless burst writes no file and does not touch the existing one.
    EXPECT_EQ(recordings(), files);
    EXPECT_EQ(QFileInfo(files[0]).size(), 16046);
}

TEST_F(VoicePathTest, OverlappingOwnAndReceivedBurstsNeverCloseEachOthersFile) {
    make(RecordFormat::Evr);
    voice_->startCapture(); // own burst "Desk"
    voice_->sync();
    voice_->capture().sync();
    speak(3);
    ASSERT_TRUE(waitUntil([&] { return voice_->counters().blocksEncoded == 3; }));
    // A received burst starts: its file replaces ours in the writer...
    setTalker(QStringLiteral("Bravo"));
    voice_->startPlayout();
    voice_->sync();
    deliver({voicePacket({slotOf(3, 1), slotOf(3, 2)})});
    // ...and the end of our burst must not close it.
    voice_->stopCapture();
    finishWrites();
    // Sequence 2 continues the received burst after the own burst has ended.
    deliver({voicePacket({slotOf(3, 3)}, 2)});
    endReceivedBurst();
    QString bravo;
    for (const QString& f : recordings()) {
        if (f.endsWith(QStringLiteral("-Bravo.evr"))) {
            bravo = f;
        }
    }
    ASSERT_FALSE(bravo.isEmpty());
    // Three slots: two from the first packet and one from the packet sent after the own burst
    // ended, so that end left the Bravo file open.
    EXPECT_EQ(QFileInfo(bravo).size(), 3 * 23);

    std::lock_guard l(seen_.mutex);
    ASSERT_EQ(seen_.started.size(), 2);
    EXPECT_EQ(seen_.started[0].direction, VoiceBurst::Direction::Out);
    EXPECT_EQ(seen_.started[0].talker, QStringLiteral("Desk"));
    EXPECT_EQ(seen_.started[1].recordingPath, bravo);
    EXPECT_EQ(seen_.ended.size(), 2);
}

// Two bursts of one speaker that start in the same second would get one name:
// each keeps its own file, and each burst names its own.
TEST_F(VoicePathTest, TwoBurstsInOneSecondKeepTwoFiles) {
    for (const RecordFormat format : {RecordFormat::Evr, RecordFormat::Wav}) {
        SCOPED_TRACE(format == RecordFormat::Evr ? "evr" : "wav");
        make(format);
        setTalker(QStringLiteral("Unit 1/2"));
        // Early in a second, so that both bursts start within it.
        ASSERT_TRUE(waitUntil([] { return QTime::currentTime().msec() < 150; }, 1500));
        for (std::uint8_t mark : {1, 2}) {
            voice_->startPlayout();
            voice_->sync();
            deliver({voicePacket(std::vector<FrameSlot>(10, slotOf(3, mark)))});
            endReceivedBurst();
        }
        const QString ext = format == RecordFormat::Evr ? ".evr" : ".wav";
        // Sizes for ten frames: 230 bytes as evr, 46 + 3200 = 3246 as wav.
        const qint64 size = format == RecordFormat::Evr ? 10 * 23 : 46 + 10 * 320;
        std::unique_lock l(seen_.mutex);
        ASSERT_EQ(seen_.ended.size(), 2);
        const QString first = seen_.ended[0].recordingPath;
        const QString second = seen_.ended[1].recordingPath;
        // The slash in the talker name becomes an underscore in the file name.
        EXPECT_TRUE(first.endsWith("-Unit 1_2" + ext)) << first.toStdString();
        EXPECT_EQ(second, first.chopped(4) + "-2" + ext);
        QStringList files = recordings();
        files.sort();
        // The second name sorts first: after "Unit 1_2" it has '-' (0x2D), the first has '.'
        // (0x2E).
        EXPECT_EQ(files, QStringList({second, first}));
        for (const QString& f : files) {
            EXPECT_EQ(QFileInfo(f).size(), size) << f.toStdString();
        }
        EXPECT_TRUE(seen_.messages.isEmpty());
        seen_.ended.clear();
        seen_.started.clear();
        // Released before the service is destroyed, since callbacks fired during teardown take the
        // same mutex.
        l.unlock();
        voice_.reset();
        // Each format pass starts from an empty root with a fresh service.
        QDir(root_).removeRecursively();
        QDir().mkpath(root_);
    }
}

// The floor granted again in quick succession (a repeated acknowledgement)
// is one burst: one record, one file with all of its speech.
TEST_F(VoicePathTest, RepeatedFloorGrantIsOneBurst) {
    make(RecordFormat::Evr);
    // Repeated at once: the capture thread learns of the start only later.
    for (int i = 0; i < 20; ++i) {
        // Twenty grants queued before the capture thread handles the first one must still start
        // only one burst.
        voice_->startCapture();
    }
    voice_->sync();
    voice_->capture().sync();
    speak(5);
    ASSERT_TRUE(waitUntil([&] { return voice_->counters().blocksEncoded == 5; }));
    voice_->stopCapture();
    finishWrites();
    const QStringList files = recordings();
    ASSERT_EQ(files.size(), 1) << files.join(u' ').toStdString();
    // Five blocks, five 23-byte slots: the repeats opened no second file.
    EXPECT_EQ(QFileInfo(files[0]).size(), 5 * 23);
    std::lock_guard l(seen_.mutex);
    EXPECT_EQ(seen_.started.size(), 1);
    ASSERT_EQ(seen_.ended.size(), 1);
    EXPECT_EQ(seen_.ended[0].recordingPath, files[0]);
}

// Recording settings changed during a session apply from the next burst.
TEST_F(VoicePathTest, RecordingSettingsApplyFromTheNextBurst) {
    make(RecordFormat::Evr, false);
    const QString later = dir_.filePath(QStringLiteral("Later"));
    const struct {
        bool on;
        RecordFormat format;
        QString root;
        QString expectedEnd; // empty: no recording
    } steps[] = {
        {false, RecordFormat::Evr, root_, {}},
        {true, RecordFormat::Wav, later, "-Alpha.wav"},
        {true, RecordFormat::Evr, root_, "-Alpha.evr"},
        {false, RecordFormat::Evr, root_, {}},
    };
    setTalker(QStringLiteral("Alpha"));
    for (const auto& step : steps) {
        // Changed before the burst starts, so this burst is already recorded under the new
        // settings, or not at all.
        voice_->setRecording(step.on, step.format, step.root);
        voice_->startPlayout();
        voice_->sync();
        deliver({voicePacket(std::vector<FrameSlot>(10, slotOf(3, 1)))});
        endReceivedBurst();
        std::lock_guard l(seen_.mutex);
        ASSERT_FALSE(seen_.ended.isEmpty());
        const QString path = seen_.ended.last().recordingPath;
        if (step.expectedEnd.isEmpty()) {
            EXPECT_TRUE(path.isEmpty()) << path.toStdString();
            continue;
        }
        // The path must sit under the root of this step, the "Later" directory for the wav step.
        EXPECT_TRUE(path.startsWith(step.root + u'/')) << path.toStdString();
        EXPECT_TRUE(path.endsWith(step.expectedEnd)) << path.toStdString();
        EXPECT_GT(QFileInfo(path).size(), 0) << path.toStdString();
    }
}

// FFmpeg built without EVRC: received speech is still recorded, a replay of
// an .evr recording ends at once, and nothing dereferences the missing decoder.
TEST_F(VoicePathTest, WithoutADecoderSpeechIsRecordedAndReplaysEnd) {
    // Arguments: record on, encoder present, decoder missing.
    make(RecordFormat::Evr, true, true, false);
    setTalker(QStringLiteral("Alpha"));
    voice_->startPlayout();
    voice_->sync();
    deliver({voicePacket(std::vector<FrameSlot>(10, slotOf(3, 1)))});
    voice_->resetCodec();
    endReceivedBurst();
    const QStringList files = recordings();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(QFileInfo(files[0]).size(), 10 * 23);

    // The replay still starts; with no decoder it is expected to report its end without playing.
    ASSERT_EQ(voice_->replay(files[0]), VoiceService::ReplayResult::Started);
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard l(seen_.mutex);
        return seen_.replaysFinished == QStringList{files[0]};
    }));
    EXPECT_FALSE(voice_->replayInProgress());
}

TEST_F(VoicePathTest, TalkingIsRefusedWithoutAnEncoder) {
    make(RecordFormat::Evr, true, false);
    EXPECT_FALSE(voice_->canTalk());
    voice_->startCapture();
    voice_->sync();
    voice_->capture().sync();
    // Without an encoder the input device is never opened, and one message and one input failure
    // are reported.
    EXPECT_EQ(devices_.counts().inputOpens, 0);
    std::lock_guard l(seen_.mutex);
    EXPECT_EQ(seen_.messages, QList<MessageId>{MessageId::SpeechEncoderMissing});
    EXPECT_EQ(seen_.inputFailures, 1);
    EXPECT_TRUE(seen_.started.isEmpty());
}

// Destroyed while the voice thread still has talk requests queued: they reach
// capture and playout that are still there, and the last own burst's file is
// closed whole.
TEST_F(VoicePathTest, DestroyedWithTalkRequestsStillQueued) {
    make(RecordFormat::Wav);
    // 2000 requests queued fast, so many are still waiting when the service is destroyed below.
    for (int i = 0; i < 500; ++i) {
        voice_->startCapture();
        voice_->stopCapture();
        voice_->startPlayout();
        voice_->stopPlayout(PlayoutStop::Live);
    }
    voice_->startCapture();
    voice_.reset();
    EXPECT_FALSE(devices_.counts().inputRunning);
    EXPECT_FALSE(devices_.counts().outputRunning);
    // Each wav left behind must be complete: at least a 44-byte header starting with "RIFF".
    for (const QString& path : recordings()) {
        const QByteArray wav = fileBytes(path);
        ASSERT_GE(wav.size(), 44) << path.toStdString();
        EXPECT_EQ(be32At(wav, 0), 0x52494646u) << path.toStdString(); // "RIFF"
    }
}

TEST_F(VoicePathTest, ReplayPlaysTheWholeFileAndEndsItself) {
    make(RecordFormat::Evr, false);
    const QString evr = dir_.filePath(QStringLiteral("r.evr"));
    {
        QFile f(evr);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Alternating rates: even i is rate 3, odd i rate 4, so slot 39 plays as 4039.
        for (int i = 0; i < 40; ++i) {
            f.write(reinterpret_cast<const char*>(slotOf(i % 2 ? 4 : 3, std::uint8_t(i)).data()),
                    23);
        }
        f.write("partial", 7); // a crash mid-write leaves a partial slot
    }
    ASSERT_EQ(voice_->replay(evr), VoiceService::ReplayResult::Started);
    EXPECT_TRUE(voice_->replayInProgress());
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard l(seen_.mutex);
        return !seen_.replaysFinished.isEmpty();
    }));
    EXPECT_FALSE(voice_->replayInProgress());
    const auto played = devices_.takePlayed();
    // Forty blocks: the seven-byte partial slot plays nothing.
    ASSERT_EQ(played.size(), 40 * kPcmSamplesPerFrame);
    EXPECT_EQ(played[39 * kPcmSamplesPerFrame], 4039);
    // The playout thread stops the device after the end is announced.
    EXPECT_TRUE(waitUntil([&] { return !devices_.counts().outputRunning; }));
}

TEST_F(VoicePathTest, AReplayStartedWhileABurstPlaysOutIsNotEndedByIt) {
    make(RecordFormat::Evr, false);
    const QString evr = dir_.filePath(QStringLiteral("long.evr"));
    {
        QFile f(evr);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < 500; ++i) { // ten seconds
            f.write(reinterpret_cast<const char*>(slotOf(3, 5).data()), 23);
        }
    }
    setTalker(QStringLiteral("Alpha"));
    voice_->startPlayout();
    voice_->sync();
    deliver({burstPacket(0), burstPacket(1), burstPacket(2)});
    voice_->stopPlayout(PlayoutStop::Live); // 600 ms still to play
    ASSERT_EQ(voice_->replay(evr), VoiceService::ReplayResult::Started);
    // 1200 ms covers the 600 ms of queued speech: the live burst ends once, while the replay goes
    // on with the device still open.
    QThread::msleep(1200);
    voice_->sync();
    voice_->playout().sync();
    EXPECT_EQ(voice_->counters().liveBurstsEnded, 1u);
    EXPECT_TRUE(voice_->replayInProgress());
    EXPECT_TRUE(devices_.counts().outputRunning);
    // Ends the replay so the test leaves no ten-second replay running at teardown.
    voice_->stopReplay();
}

TEST_F(VoicePathTest, ReplayRefusalsAndAMemberTakingTheFloorEndsIt) {
    make(RecordFormat::Evr, false);
    const QString evr = dir_.filePath(QStringLiteral("long.evr"));
    {
        QFile f(evr);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < 3000; ++i) { // a minute
            f.write(reinterpret_cast<const char*>(slotOf(3, 5).data()), 23);
        }
    }
    QFile::copy(evr, dir_.filePath(QStringLiteral("upper.WAV")));
    // An evr file under a .WAV name is refused as the wrong format.
    EXPECT_EQ(voice_->replay(dir_.filePath(QStringLiteral("upper.WAV"))),
              VoiceService::ReplayResult::WrongFormat);
    EXPECT_EQ(voice_->replay(dir_.filePath(QStringLiteral("none.evr"))),
              VoiceService::ReplayResult::Missing);

    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(voice_->replay(evr), VoiceService::ReplayResult::Started);
    ASSERT_TRUE(waitUntil([&] { return devices_.counts().outputRunning; }));
    // Paced: only about half a second runs ahead of the clock.
    QThread::msleep(200);
    voice_->sync();
    voice_->playout().sync();
    // At most half a second (25 blocks) ahead, plus one block per 20 ms played, plus 5 slack.
    // Example: 200 ms elapsed gives 25 + 10 + 5 = 40 blocks.
    const auto aheadLimit = static_cast<std::size_t>(25 + clock.elapsed() / 20 + 5);
    EXPECT_LE(devices_.takePlayed().size(), aheadLimit * kPcmSamplesPerFrame);

    // What the engine does when a member takes the floor.
    if (voice_->replayInProgress()) {
        voice_->stopPlayout(PlayoutStop::Replay);
    }
    voice_->clearReplayFlags();
    setTalker(QStringLiteral("Alpha"));
    voice_->startPlayout();
    // A live burst has started, so a new replay is refused as busy.
    EXPECT_EQ(voice_->replay(evr), VoiceService::ReplayResult::Busy);
    voice_->sync();
    voice_->playout().sync();
    devices_.takePlayed();
    QThread::msleep(250);
    voice_->sync();
    voice_->playout().sync();
    // The 250 ms wait would let leftover replay blocks reach the device; none may.
    EXPECT_TRUE(devices_.takePlayed().empty()); // no replay blocks behind live speech
    EXPECT_FALSE(voice_->replayInProgress());
    EXPECT_TRUE(voice_->playout().playing());
    // The cut replay is reported ended, so that its controls reset.
    std::lock_guard l(seen_.mutex);
    EXPECT_EQ(seen_.replaysFinished, QStringList{evr});
}

TEST_F(VoicePathTest, WavLeftOpenByACrashIsRepairedAtStart) {
    const QString day = QDir(root_).filePath(QDate::currentDate().toString(u"yyyyMMdd"));
    QDir().mkpath(day);
    const QString wav = day + QStringLiteral("/u1234-crash-Alpha.wav");
    {
        QFile f(wav);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A header whose sizes were never filled in, followed by 960 bytes of samples, as a crash
        // would leave.
        const auto head = wavHeader(0);
        f.write(reinterpret_cast<const char*>(head.data()), head.size());
        f.write(QByteArray(3 * 320, '\x02'));
    }
    make(RecordFormat::Wav);
    // The header here is 46 bytes, matching the sizes in the other wav tests.
    const QByteArray head = fileBytes(wav).left(46);
    // Bytes 42..43, little-endian, hold the data size: 3 blocks of 320 bytes.
    EXPECT_EQ(quint8(head[42]) | quint8(head[43]) << 8, 960);
    // Bytes 4..5 hold the RIFF size: data plus the 46-byte header minus the 8 bytes before the
    // size field, 960 + 38 = 998.
    EXPECT_EQ(quint8(head[4]) | quint8(head[5]) << 8, 960 + 38);
}

// Devices that want another format: 8 kHz mono 16-bit comes out with the
// same tone, level and length.
TEST(PcmConverter, DeviceFormatsToVoiceFormat) {
    const struct {
        PcmLayout device;
    } cases[] = {{{48000, 2, SampleKind::Float}},
                 {{44100, 1, SampleKind::Int16}},
                 {{16000, 1, SampleKind::Int32}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device.rate);
        PcmConverter converter;
        ASSERT_TRUE(converter.configure(c.device, {8000, 1, SampleKind::Int16}));
        // Rate frames make one second of input, so about 8000 samples must come out.
        const int frames = c.device.rate; // one second of 1 kHz at half scale
        std::vector<std::uint8_t> in(std::size_t(frames) * c.device.bytesPerFrame());
        for (int i = 0; i < frames; ++i) {
            const double v = 0.5 * std::sin(2 * M_PI * 1000.0 * i / c.device.rate);
            for (int ch = 0; ch < c.device.channels; ++ch) {
                std::uint8_t* at = in.data() + std::size_t(i) * c.device.bytesPerFrame() +
                                   std::size_t(ch) * (c.device.bytesPerFrame() / c.device.channels);
                if (c.device.kind == SampleKind::Float) {
                    const float f = float(v);
                    std::memcpy(at, &f, 4);
                } else if (c.device.kind == SampleKind::Int16) {
                    const auto s16 = std::int16_t(v * 32767);
                    std::memcpy(at, &s16, 2);
                } else {
                    const auto s32 = std::int32_t(v * 2147483647.0);
                    std::memcpy(at, &s32, 4);
                }
            }
        }
        std::vector<std::uint8_t> out;
        converter.convert(in, out);
        const std::size_t n = out.size() / 2;
        // About 8000 samples, within 1%.
        EXPECT_NEAR(double(n), 8000.0, 80.0);
        std::vector<std::int16_t> pcm(n);
        std::memcpy(pcm.data(), out.data(), n * 2);
        double sum = 0;
        int crossings = 0;
        // The first 400 output samples (50 ms) are skipped, since the resampler's start is not
        // settled.
        for (std::size_t i = 400; i < n; ++i) { // past the resampler's start
            sum += double(pcm[i]) * pcm[i];
            crossings += (pcm[i - 1] < 0) != (pcm[i] < 0);
        }
        const double rms = std::sqrt(sum / double(n - 400));
        // A half-scale sine has RMS 0.5 * 32767 / √2, about 11585; within 1200 the level is kept.
        EXPECT_NEAR(rms, 0.5 * 32767 / std::sqrt(2.0), 1200.0);
        // A 1 kHz tone crosses zero twice per cycle, 2000 times a second; within 40 the pitch is
        // kept.
        EXPECT_NEAR(crossings / (double(n - 400) / 8000.0), 2000.0, 40.0);
    }
}

} // namespace

int main(int argc, char** argv) {
    // A QCoreApplication exists for the whole run, before any test creates Qt objects.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
