// libvoip against the simulator's video server: calls, refusals, incoming
// calls, rendering, recording and snapshots.
#include "PocsimProcess.h"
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
using vantrel::test::PocsimProcess;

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

int distinctColours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            colours.insert(image.pixel(x, y));
        }
    }
    return static_cast<int>(colours.size());
}

bool waitUntil(const std::function<bool()>& done, int timeout_ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms) {
            return false;
        }
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    return true;
}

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
    EXPECT_GT(distinctColours(first), 4) << "a blank picture";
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

TEST_F(VoipTest, SavedCallIsAnMp4ThatFfmpegReads) {
    Surface& slot = surfaces[0];
    voip->Call("2001", CallVideo, &slot, true);
    ASSERT_TRUE(events.waitFor(QStringLiteral("up 2001")));
    ASSERT_TRUE(waitUntil([&] { return slot.frames() >= 15; }));
    voip->Snapshot("2001");
    ASSERT_TRUE(events.waitFor(QStringLiteral("snapshot 2001 ")));
    voip->Hangup("2001");
    ASSERT_TRUE(events.waitFor(QStringLiteral("recorded ")));

    const QStringList recorded = events.find(QStringLiteral("recorded ")).split(' ');
    ASSERT_EQ(recorded.size(), 3);
    const QString mp4 = recorded[2];
    EXPECT_TRUE(mp4.startsWith(QDir(dir.path()).filePath(QStringLiteral("MP4/2001_"))));
    EXPECT_TRUE(mp4.endsWith(QStringLiteral(".mp4")));
    EXPECT_FALSE(QFileInfo::exists(recorded[1])) << "the .part file was left behind";

    AVFormatContext* format = nullptr;
    ASSERT_EQ(avformat_open_input(&format, mp4.toUtf8().constData(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
    ASSERT_EQ(format->nb_streams, 1u);
    const AVCodecParameters* par = format->streams[0]->codecpar;
    EXPECT_EQ(par->codec_type, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(par->width, 176);
    EXPECT_EQ(par->height, 144);
    int packets = 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        ++packets;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    EXPECT_GE(packets, 10);

    const QString png = events.find(QStringLiteral("snapshot 2001 ")).section(' ', 2);
    EXPECT_TRUE(png.startsWith(QDir(dir.path()).filePath(QStringLiteral("Snapshot/"))));
    const QImage shot(png);
    EXPECT_EQ(shot.size(), QSize(176, 144));
    EXPECT_GT(distinctColours(shot), 4);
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
