// libvoip against the simulator's video server: calls, refusals, incoming
// calls, rendering, recording and snapshots.
#include "ImageChecks.h"
#include "PocsimProcess.h"
#include "WaitUntil.h"
#include "video/voip/VOIP.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace vantrel::voip;
using vantrel::test::distinctColours;
using vantrel::test::PocsimProcess;
using vantrel::test::waitUntil;

namespace {

// An in-memory renderer window.
class Surface : public VideoRenderer {
public:
    void present(const QImage& frame) override {
        QMutexLocker lock(&mutex_);
        last_ = frame;
        ++frames_;
    }
    void clear() override {
        QMutexLocker lock(&mutex_);
        cleared_ = true;
    }
    int frames() {
        QMutexLocker lock(&mutex_);
        return frames_;
    }
    QImage last() {
        QMutexLocker lock(&mutex_);
        return last_;
    }

private:
    QMutex mutex_;
    QImage last_;
    int frames_ = 0;
    bool cleared_ = false;
};

// Collects the callbacks as text lines ("failed 2002 3").
class Events {
public:
    static VoipEventHandler handler() {
        VoipEventHandler h;
        h.serverConnected = [](void* c) { self(c)->add("connected"); };
        h.serverDisconnected = [](void* c) { self(c)->add("disconnected"); };
        h.callConnected = [](void* c, const char* p) {
            self(c)->add(QStringLiteral("up %1").arg(p));
        };
        h.callFailed = [](void* c, const char* p, int r) {
            self(c)->add(QStringLiteral("failed %1 %2").arg(p).arg(r));
        };
        h.callEnded = [](void* c, const char* p, int r) {
            self(c)->add(QStringLiteral("ended %1 %2").arg(p).arg(r));
        };
        h.snapshotTaken = [](void* c, const char* p, const char* path) {
            self(c)->add(QStringLiteral("snapshot %1 %2").arg(p, QString::fromUtf8(path)));
        };
        h.incomingCall = [](void* c, const char* p, int type, int slot) {
            self(c)->add(QStringLiteral("incoming %1 %2 %3").arg(p).arg(type).arg(slot));
        };
        h.recordedFile = [](void* c, const char* from, const char* to) {
            self(c)->add(QStringLiteral("recorded %1 %2")
                             .arg(QString::fromUtf8(from), QString::fromUtf8(to)));
        };
        return h;
    }

    bool waitFor(const QString& prefix, int timeout_ms = 10000) {
        return waitUntil([&] { return !find(prefix).isEmpty(); }, timeout_ms);
    }
    QString find(const QString& prefix) {
        QMutexLocker lock(&mutex_);
        for (const QString& e : list_) {
            if (e.startsWith(prefix)) {
                return e;
            }
        }
        return {};
    }
    QStringList all() {
        QMutexLocker lock(&mutex_);
        return list_;
    }
    void clear() {
        QMutexLocker lock(&mutex_);
        list_.clear();
    }

private:
    static Events* self(void* c) { return static_cast<Events*>(c); }
    void add(const QString& e) {
        QMutexLocker lock(&mutex_);
        list_ << e;
    }
    QMutex mutex_;
    QStringList list_;
};

class VoipTest : public ::testing::Test {
protected:
    void SetUp() override {
        voip->SetOnEventHandler(Events::handler(), &events);
        voip->SetVideoDirectory(QDir(dir.path()).filePath(QStringLiteral("MP4")).toUtf8());
        voip->Init(sim.address().toUtf8(), sim.address().toUtf8(), kVideoServerPortForTests, "1001",
                   "Dispatcher");
        ASSERT_TRUE(events.waitFor(QStringLiteral("connected"))) << sim.log();
    }
    void TearDown() override {
        voip->Release();
        voip->SetOnEventHandler({}, nullptr);
    }

    static constexpr uint16_t kVideoServerPortForTests = 8086;
    // Renderer windows outlive the library's use of them, as the console's do.
    Surface surfaces[3];
    PocsimProcess sim;
    QTemporaryDir dir;
    Events events;
    VOIP* voip = VOIP::GetInstance();
};

TEST_F(VoipTest, VideoCallRendersAMovingPictureUntilHangup) {
    Surface& slot = surfaces[0];
    voip->Call("2001", CallVideo, &slot, false);
    ASSERT_TRUE(events.waitFor(QStringLiteral("up 2001"))) << sim.log();
    ASSERT_TRUE(waitUntil([&] { return slot.frames() >= 3; }));
    const QImage first = slot.last();
    EXPECT_GT(distinctColours(first, 4), 4) << "a blank picture";
    ASSERT_TRUE(waitUntil([&] { return slot.last() != first; })) << "the picture does not move";

    voip->Hangup("2001");
    const int frames = slot.frames();
    QThread::msleep(400);
    EXPECT_EQ(slot.frames(), frames) << "drawn into a window after Hangup returned";
    EXPECT_TRUE(events.find(QStringLiteral("ended")).isEmpty()) << "own hang-up is no callback";

    // The terminal is free again once the console hung up.
    voip->Call("2001", CallVoice, &slot, false);
    EXPECT_TRUE(events.waitFor(QStringLiteral("up 2001"))) << events.all().join('\n').toStdString();
}

TEST_F(VoipTest, FailedCallsCarryTheirReason) {
    const struct {
        const char* peer;
        int type;
        int reason;
    } cases[] = {
        {"2002", CallVideo, FailRefused},     {"2003", CallVideo, FailBusy},
        {"2005", CallVideo, FailPeerOffline}, {"3001", CallVideo, FailPeerOffline},
        {"9999", CallVoice, FailPeerOffline}, {"2001", 9, FailSystemError},
    };
    Surface& slot = surfaces[0];
    for (const auto& c : cases) {
        voip->Call(c.peer, c.type, &slot, false);
        EXPECT_TRUE(events.waitFor(QStringLiteral("failed %1 %2").arg(c.peer).arg(c.reason)))
            << c.peer << ": " << events.all().join('\n').toStdString();
    }
    EXPECT_EQ(slot.frames(), 0);
}

TEST_F(VoipTest, ASecondCallToTheSameTerminalIsRefusedLocally) {
    Surface& a = surfaces[0];
    Surface& b = surfaces[1];
    voip->Call("2004", CallVideo, &a, false); // rings without an answer
    voip->Call("2004", CallVideo, &b, false);
    EXPECT_TRUE(events.waitFor(QStringLiteral("failed 2004 2")));
    voip->Hangup("2004");
}

TEST_F(VoipTest, IncomingCalls) {
    const RendererHandle list[] = {&surfaces[0], &surfaces[1], &surfaces[2]};
    voip->SetRendererWindowList(list, 3);
    voip->Call("2001", CallVideo, &surfaces[0], false);
    ASSERT_TRUE(events.waitFor(QStringLiteral("up 2001")));

    // Hands-free: the library takes the first free slot without asking.
    EXPECT_EQ(sim.command(QStringLiteral("vcall 2006 5")), QStringLiteral("ok"));
    ASSERT_TRUE(events.waitFor(QStringLiteral("incoming 2006 5 1")))
        << events.all().join('\n').toStdString();
    EXPECT_TRUE(waitUntil([&] { return surfaces[1].frames() >= 2; }));

    // A video call waits for Accept, then plays where the console says.
    EXPECT_EQ(sim.command(QStringLiteral("vcall 2007 1")), QStringLiteral("ok"));
    ASSERT_TRUE(events.waitFor(QStringLiteral("incoming 2007 1 ")));
    QThread::msleep(300);
    EXPECT_EQ(surfaces[2].frames(), 0);
    voip->Accept("2007", &surfaces[2], false);
    EXPECT_TRUE(waitUntil([&] { return surfaces[2].frames() >= 2; }));

    // The terminal hangs up.
    EXPECT_EQ(sim.command(QStringLiteral("vhangup 2006")), QStringLiteral("ok"));
    EXPECT_TRUE(events.waitFor(QStringLiteral("ended 2006 1")));
}

TEST_F(VoipTest, HandsFreeCallWithNoFreeSlotIsHungUp) {
    Surface& only = surfaces[0];
    const RendererHandle list[] = {&only};
    voip->SetRendererWindowList(list, 1);
    voip->Call("2001", CallVideo, &only, false);
    ASSERT_TRUE(events.waitFor(QStringLiteral("up 2001")));
    EXPECT_EQ(sim.command(QStringLiteral("vcall 2006 6")), QStringLiteral("ok"));
    ASSERT_TRUE(events.waitFor(QStringLiteral("incoming 2006 6 -1")));
    // The simulator has forgotten the call: the terminal can call again.
    EXPECT_TRUE(
        waitUntil([&] { return sim.command(QStringLiteral("vhangup 2006")).startsWith("error"); }));
}

// What FFmpeg finds in a recording: "video mpeg4 176x144", "audio aac 8000",
// and the number of packets.
struct Mp4Contents {
    QStringList streams;
    int packets = 0;
};

Mp4Contents readMp4(const QString& path) {
    Mp4Contents out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) != 0) {
        return out;
    }
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVCodecParameters* par = format->streams[i]->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
                out.streams << QStringLiteral("video %1 %2x%3")
                                   .arg(avcodec_get_name(par->codec_id))
                                   .arg(par->width)
                                   .arg(par->height);
            } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
                out.streams << QStringLiteral("audio %1 %2")
                                   .arg(avcodec_get_name(par->codec_id))
                                   .arg(par->sample_rate);
            }
        }
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            ++out.packets;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&format);
    return out;
}

TEST_F(VoipTest, SavedCallsAreMp4FilesThatFfmpegReads) {
    const struct {
        int type;
        QStringList streams;
    } cases[] = {
        {CallVideo, {"video mpeg4 176x144", "audio aac 8000"}},
        {CallVoice, {"audio aac 8000"}},
        {CallMonitor, {"video mpeg4 176x144"}},
    };
    Surface& slot = surfaces[0];
    for (const auto& c : cases) {
        voip->Call("2001", c.type, &slot, true);
        ASSERT_TRUE(events.waitFor(QStringLiteral("up 2001"))) << c.type;
        QThread::msleep(1500);
        voip->Hangup("2001");
        ASSERT_TRUE(waitUntil([&] {
            return events.all().filter(QStringLiteral("recorded ")).size() > 0;
        })) << c.type;
        const QStringList recorded =
            events.all().filter(QStringLiteral("recorded ")).at(0).split(' ');
        ASSERT_EQ(recorded.size(), 3);
        const QString mp4 = recorded[2];
        EXPECT_TRUE(mp4.startsWith(QDir(dir.path()).filePath(QStringLiteral("MP4/2001_"))));
        EXPECT_TRUE(mp4.endsWith(QStringLiteral(".mp4")));
        EXPECT_FALSE(QFileInfo::exists(recorded[1])) << "the .part file was left behind";
        const Mp4Contents contents = readMp4(mp4);
        EXPECT_EQ(contents.streams, c.streams) << c.type;
        EXPECT_GE(contents.packets, 10) << c.type;
        QFile::remove(mp4); // the next recording may fall in the same second
        events.clear();
    }
}

TEST_F(VoipTest, SnapshotsArePngFilesBesideTheRecordings) {
    Surface& slot = surfaces[0];
    voip->Call("2001", CallVideo, &slot, false);
    ASSERT_TRUE(events.waitFor(QStringLiteral("up 2001")));
    ASSERT_TRUE(waitUntil([&] { return slot.frames() >= 2; }));
    voip->Snapshot("2001");
    voip->Snapshot("2001"); // the same second: a second file, not an overwrite
    ASSERT_TRUE(waitUntil(
        [&] { return events.all().filter(QStringLiteral("snapshot 2001 ")).size() == 2; }));
    QSet<QString> paths;
    for (const QString& e : events.all().filter(QStringLiteral("snapshot 2001 "))) {
        const QString png = e.section(' ', 2);
        paths.insert(png);
        EXPECT_TRUE(png.startsWith(QDir(dir.path()).filePath(QStringLiteral("Snapshot/"))));
        const QImage shot(png);
        EXPECT_EQ(shot.size(), QSize(176, 144));
        EXPECT_GT(distinctColours(shot, 4), 4);
    }
    EXPECT_EQ(paths.size(), 2);
}

// The demo's simulator rings the console now and then by itself.
TEST(VoipLifeMode, TerminalsVideoCallTheConsole) {
    PocsimProcess sim(
        {QStringLiteral("--life"), QStringLiteral("--life-speed"), QStringLiteral("100")});
    Events events;
    VOIP* voip = VOIP::GetInstance();
    voip->SetOnEventHandler(Events::handler(), &events);
    voip->Init(sim.address().toUtf8(), sim.address().toUtf8(), 8086, "1001", "Dispatcher");
    // A video call with a prompt: no slot is taken until the console accepts.
    EXPECT_TRUE(events.waitFor(QStringLiteral("incoming ")))
        << events.all().join('\n').toStdString() << sim.log();
    const QStringList words = events.find(QStringLiteral("incoming ")).split(' ');
    EXPECT_EQ(words.value(2), QStringLiteral("1"));
    voip->Release();
    voip->SetOnEventHandler({}, nullptr);
}

TEST(VoipWithoutServer, CallsFailAsOfflineAndNothingCrashes) {
    Events events;
    VOIP* voip = VOIP::GetInstance();
    voip->SetOnEventHandler(Events::handler(), &events);
    Surface slot;
    voip->Call("2001", CallVideo, &slot, false); // never initialised
    EXPECT_TRUE(events.waitFor(QStringLiteral("failed 2001 1")));
    // A video server that is not there: calls fail as offline too.
    voip->Init("127.0.0.1", "127.0.0.1", 1, "1001", "Dispatcher");
    voip->Call("2002", CallVideo, &slot, false);
    EXPECT_TRUE(events.waitFor(QStringLiteral("failed 2002 1")));
    voip->Hangup("2002");
    voip->Release();
    voip->Release();
    voip->SetOnEventHandler({}, nullptr);
    EXPECT_TRUE(events.find(QStringLiteral("connected")).isEmpty());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
