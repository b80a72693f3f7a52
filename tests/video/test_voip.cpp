// libvoip against the simulator's video server: calls, refusals, incoming
// calls, rendering, recording and snapshots.
#include "ImageChecks.h"
#include "PocsimProcess.h"
#include "WaitUntil.h"
#include "video/voip/CameraFeed.h"
#include "video/voip/VOIP.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <cmath>
#include <functional>
#include <numeric>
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
    // Each accessor takes the mutex, so the test thread can read the count and last picture while
    // the library draws; a copy of the QImage is kept so later frames can be compared with it.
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
    // The lambdas capture nothing, so each fits a plain callback slot. The library hands back the
    // context pointer given to SetOnEventHandler, and self() casts it back to the Events that is
    // collecting lines.
    static VoipEventHandler handler() {
        VoipEventHandler h;
        h.serverConnected = [](void* c) { self(c)->add("connected"); };
        h.serverDisconnected = [](void* c) { self(c)->add("disconnected"); };
        h.callConnected = [](void* c, const char* p) {
            self(c)->add(QStringLiteral("up %1").arg(p));
        };
        // A failure reads "failed <peer> <reason>", so a test can wait for one reason code with a
        // single prefix such as "failed 2002 3".
        h.callFailed = [](void* c, const char* p, int r) {
            self(c)->add(QStringLiteral("failed %1 %2").arg(p).arg(r));
        };
        h.callEnded = [](void* c, const char* p, int r) {
            self(c)->add(QStringLiteral("ended %1 %2").arg(p).arg(r));
        };
        h.snapshotTaken = [](void* c, const char* p, const char* path) {
            self(c)->add(QStringLiteral("snapshot %1 %2").arg(p, QString::fromUtf8(path)));
        };
        // The line ends with the slot index the library chose, or -1; tests match on "incoming
        // <peer> <type> <slot>".
        h.incomingCall = [](void* c, const char* p, int type, int slot) {
            self(c)->add(QStringLiteral("incoming %1 %2 %3").arg(p).arg(type).arg(slot));
        };
        h.recordedFile = [](void* c, const char* from, const char* to) {
            self(c)->add(QStringLiteral("recorded %1 %2")
                             .arg(QString::fromUtf8(from), QString::fromUtf8(to)));
        };
        return h;
    }

    // Polls find() until a line with the prefix appears or the timeout passes (ten seconds by
    // default). A line left from earlier in the same test also satisfies it, so tests that repeat
    // a call clear the list first.
    bool waitFor(const QString& prefix, int timeout_ms = 10000) {
        return waitUntil([&] { return !find(prefix).isEmpty(); }, timeout_ms);
    }
    // Returns the first matching line in arrival order, or an empty string when none matches; the
    // tests check for "no such event" by testing isEmpty().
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
        // VOIP is a process-wide singleton, so each test points its callbacks at this fixture's
        // Events before Init can fire "connected".
        voip->SetOnEventHandler(Events::handler(), &events);
        voip->SetVideoDirectory(QDir(dir.path()).filePath(QStringLiteral("MP4")).toUtf8());
        voip->Init(sim.address().toUtf8(), sim.address().toUtf8(), kVideoServerPortForTests, "1001",
                   "Dispatcher");
        // A fatal assertion in SetUp skips the test body, and the simulator's log is attached to
        // explain why the server never connected.
        ASSERT_TRUE(events.waitFor(QStringLiteral("connected"))) << sim.log();
    }
    void TearDown() override {
        // Release comes before the handler is cleared, so callbacks raised during shutdown still
        // reach a live Events. Clearing it afterwards keeps a later test from calling into this
        // fixture once it is destroyed.
        voip->Release();
        voip->SetOnEventHandler({}, nullptr);
    }

    // The video server port; the life-mode test passes the same number as a literal.
    static constexpr uint16_t kVideoServerPortForTests = 8086;
    // Renderer windows outlive the library's use of them, as the console's do.
    Surface surfaces[3];
    // What the far end receives.
    QTemporaryDir farEnd;
    // Declared after farEnd because it reads farEnd.path() when constructed, and members are built
    // in declaration order. The simulator writes what it receives (pictures, RTP capture, decoded
    // audio) into that directory.
    PocsimProcess sim{{QStringLiteral("--video-record"), farEnd.path()}};
    QTemporaryDir dir;
    Events events;
    // Members are destroyed in reverse order, so surfaces, declared first, are destroyed last.
    VOIP* voip = VOIP::GetInstance();
};

TEST_F(VoipTest, VideoCallRendersAMovingPictureUntilHangup) {
    Surface& slot = surfaces[0];
    voip->Call("2001", CallVideo, &slot, false);
    ASSERT_TRUE(events.waitFor(QStringLiteral("up 2001"))) << sim.log();
    // Waiting for three frames lets the decoder get past its first pictures before the test
    // samples one to check for content and movement.
    ASSERT_TRUE(waitUntil([&] { return slot.frames() >= 3; }));
    const QImage first = slot.last();
    EXPECT_GT(distinctColours(first, 4), 4) << "a blank picture";
    ASSERT_TRUE(waitUntil([&] { return slot.last() != first; })) << "the picture does not move";

    voip->Hangup("2001");
    // Any frame drawn after Hangup returned would raise the count during the 400 ms wait.
    const int frames = slot.frames();
    QThread::msleep(400);
    EXPECT_EQ(slot.frames(), frames) << "drawn into a window after Hangup returned";
    // A call ended by the console itself raises no "ended" callback; only a hang-up from the far
    // end does.
    EXPECT_TRUE(events.find(QStringLiteral("ended")).isEmpty()) << "own hang-up is no callback";

    // The terminal is free again once the console hung up.
    voip->Call("2001", CallVoice, &slot, false);
    EXPECT_TRUE(events.waitFor(QStringLiteral("up 2001"))) << events.all().join('\n').toStdString();
}

TEST_F(VoipTest, ABadNetworkOrAnOutageNeitherEndsTheCallNorStopsThePicture) {
    // settle_ms is how long the impairment lasts: zero for lasting loss and jitter, the outage's
    // own 2000 ms for the outage.
    const struct {
        const char* what;
        const char* command;
        int settle_ms; // until the network is back
    } cases[] = {
        {"2 % loss and 40 ms jitter", "vfield 2 40", 0},
        {"a 2 s outage", "voutage 2000", 2000},
    };
    Surface& slot = surfaces[0];
    voip->Call("2001", CallVideo, &slot, false);
    ASSERT_TRUE(events.waitFor(QStringLiteral("up 2001"))) << sim.log();
    ASSERT_TRUE(waitUntil([&] { return slot.frames() >= 3; }));
    for (const auto& c : cases) {
        EXPECT_EQ(sim.command(QString::fromLatin1(c.command)), QStringLiteral("ok")) << c.what;
        // Sleeping through the outage means the counting below starts once the network is back.
        QThread::msleep(static_cast<unsigned long>(c.settle_ms));
        // Pictures come again within a second of the network's return, and
        // keep coming (ten a second when nothing is lost; a loaded test
        // machine may show fewer).
        const int before = slot.frames();
        EXPECT_TRUE(waitUntil([&] { return slot.frames() > before; }, 1000)) << c.what;
        QThread::msleep(2000);
        // Two seconds at ten pictures a second would give 20; the threshold of 6 leaves room for
        // loss and a slow machine while still proving the stream recovered.
        EXPECT_GE(slot.frames() - before, 6) << c.what;
    }
    EXPECT_TRUE(events.find(QStringLiteral("ended")).isEmpty())
        << events.all().join('\n').toStdString();
    voip->Hangup("2001");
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
    // None of the failed calls may ever draw into the window it was given.
    EXPECT_EQ(slot.frames(), 0);
}

TEST_F(VoipTest, ASecondCallToTheSameTerminalIsRefusedLocally) {
    Surface& a = surfaces[0];
    Surface& b = surfaces[1];
    voip->Call("2004", CallVideo, &a, false); // rings without an answer
    // The first call is still ringing, so the library refuses the duplicate before contacting the
    // server.
    voip->Call("2004", CallVideo, &b, false);
    EXPECT_TRUE(events.waitFor(QStringLiteral("failed 2004 2")));
    // Hangs up the first, still ringing call so TearDown starts from no active calls.
    voip->Hangup("2004");
}

TEST_F(VoipTest, IncomingCalls) {
    const RendererHandle list[] = {&surfaces[0], &surfaces[1], &surfaces[2]};
    // Slot indices in "incoming" callbacks count into this list; surfaces[0] is taken by the
    // outgoing call, so the first free slot is 1.
    voip->SetRendererWindowList(list, 3);
    voip->Call("2001", CallVideo, &surfaces[0], false);
    ASSERT_TRUE(events.waitFor(QStringLiteral("up 2001")));

    // Hands-free: the library takes the first free slot without asking.
    EXPECT_EQ(sim.command(QStringLiteral("vcall 2006 5")), QStringLiteral("ok"));
    ASSERT_TRUE(events.waitFor(QStringLiteral("incoming 2006 5 1")))
        << events.all().join('\n').toStdString();
    // Two frames in surfaces[1] show the hands-free call is actually drawn in slot 1 and not only
    // reported there.
    EXPECT_TRUE(waitUntil([&] { return surfaces[1].frames() >= 2; }));

    // A video call waits for Accept, then plays where the console says.
    EXPECT_EQ(sim.command(QStringLiteral("vcall 2007 1")), QStringLiteral("ok"));
    // The trailing space matches any slot value, because a prompted call has no slot assigned
    // until the console accepts it.
    ASSERT_TRUE(events.waitFor(QStringLiteral("incoming 2007 1 ")));
    QThread::msleep(300);
    // No picture may reach surfaces[2] before Accept; the 300 ms wait gives a wrong early start
    // time to show up.
    EXPECT_EQ(surfaces[2].frames(), 0);
    voip->Accept("2007", &surfaces[2], false);
    EXPECT_TRUE(waitUntil([&] { return surfaces[2].frames() >= 2; }));

    // The terminal hangs up.
    EXPECT_EQ(sim.command(QStringLiteral("vhangup 2006")), QStringLiteral("ok"));
    // The "1" is the reason the library reports for a hang-up by the terminal.
    EXPECT_TRUE(events.waitFor(QStringLiteral("ended 2006 1")));
}

TEST_F(VoipTest, HandsFreeCallPassesOverThePreviewWindow) {
    const RendererHandle list[] = {&surfaces[0], &surfaces[1]};
    voip->SetRendererWindowList(list, 2);
    voip->SetCameraId(kTestCameraName);
    // The preview draws into slot 0 of the window list, so the incoming hands-free call must skip
    // it and take slot 1.
    voip->SetPreviewWindow(&surfaces[0]);
    voip->StartPreview();
    ASSERT_TRUE(waitUntil([&] { return surfaces[0].frames() >= 2; })) << "no preview";
    EXPECT_EQ(sim.command(QStringLiteral("vcall 2006 5")), QStringLiteral("ok"));
    EXPECT_TRUE(events.waitFor(QStringLiteral("incoming 2006 5 1")))
        << events.all().join('\n').toStdString();
    voip->StopPreview();
    const int previewFrames = surfaces[0].frames();
    QThread::msleep(300);
    // Once StopPreview returns, the preview must no longer draw; the count is compared across a
    // 300 ms wait.
    EXPECT_EQ(surfaces[0].frames(), previewFrames) << "drawn into after StopPreview returned";
}

TEST_F(VoipTest, HandsFreeCallWithNoFreeSlotIsHungUp) {
    Surface& only = surfaces[0];
    const RendererHandle list[] = {&only};
    // A single-slot list, already filled by the outgoing call, leaves the hands-free call nowhere
    // to go, so the callback reports slot -1.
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

// Opens the file with FFmpeg, lists each video and audio stream in stream order, then counts
// packets by reading to the end. An unreadable file returns an empty result; the packet count
// stays 0 when stream info cannot be found. The format context is closed on every path after a
// successful open.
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
        // av_packet_unref drops each packet's payload before the next read, so a single allocated
        // packet is reused for the whole file.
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
        // The final true asks the library to record this call to an MP4 in the video directory set
        // in SetUp.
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
        // The first path is the temporary file that is written during the call; it must be gone
        // once the final .mp4 exists.
        EXPECT_FALSE(QFileInfo::exists(recorded[1])) << "the .part file was left behind";
        const Mp4Contents contents = readMp4(mp4);
        EXPECT_EQ(contents.streams, c.streams) << c.type;
        // At least 10 packets across 1.5 s of call shows media was actually written, not just the
        // container headers.
        EXPECT_GE(contents.packets, 10) << c.type;
        QFile::remove(mp4); // the next recording may fall in the same second
        // Clearing is needed because the next iteration waits on "up 2001", which would otherwise
        // match this iteration's line at once.
        events.clear();
    }
}

TEST_F(VoipTest, SnapshotsAreBmpFilesBesideTheRecordings) {
    Surface& slot = surfaces[0];
    voip->Call("2001", CallVideo, &slot, false);
    ASSERT_TRUE(events.waitFor(QStringLiteral("up 2001")));
    ASSERT_TRUE(waitUntil([&] { return slot.frames() >= 2; }));
    voip->Snapshot("2001");
    // A second request within the same second must produce a second file and not overwrite the
    // first.
    voip->Snapshot("2001"); // the same second: a second file, not an overwrite
    ASSERT_TRUE(waitUntil(
        [&] { return events.all().filter(QStringLiteral("snapshot 2001 ")).size() == 2; }));
    QSet<QString> paths;
    for (const QString& e : events.all().filter(QStringLiteral("snapshot 2001 "))) {
        // section(' ', 2) takes everything from the third field on, so the path survives even if
        // it holds spaces.
        const QString bmp = e.section(' ', 2);
        paths.insert(bmp);
        EXPECT_TRUE(bmp.startsWith(QDir(dir.path()).filePath(QStringLiteral("Snapshot/"))));
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("/\\d{14}(_2)?\\.bmp$")).match(bmp).hasMatch())
            << bmp.toStdString();
        const QImage shot(bmp, "BMP");
        EXPECT_EQ(shot.size(), QSize(176, 144));
        EXPECT_GT(distinctColours(shot, 4), 4);
    }
    EXPECT_EQ(paths.size(), 2);
}

// The test camera's yellow mark in a received picture: its left edge, or -1.
int markX(const QImage& picture) {
    // Scans one row through the middle of the mark, left to right, and returns the first pixel
    // that passes the yellow threshold: strong red and green, weak blue.
    const int y = kTestPatternMarkY + kTestPatternMarkSide / 2;
    for (int x = 0; x < picture.width(); ++x) {
        const QColor c = picture.pixelColor(x, y);
        if (c.red() > 200 && c.green() > 190 && c.blue() < 110) {
            return x;
        }
    }
    return -1;
}

TEST_F(VoipTest, VideoCallCarriesTheCameraToTheFarEnd) {
    voip->SetCameraId(kTestCameraName);
    voip->Call("2001", CallVideo, &surfaces[0], false);
    ASSERT_TRUE(events.waitFor(QStringLiteral("up 2001"))) << sim.log();
    QThread::msleep(2500);
    voip->Hangup("2001");

    const QStringList pictures =
        QDir(farEnd.path()).entryList({QStringLiteral("2001_*.png")}, QDir::Files, QDir::Name);
    // 2.5 s of call at 15 pictures a second would give about 37; 15 is the floor that still proves
    // the camera stream flowed.
    ASSERT_GE(pictures.size(), 15) << "15 pictures a second expected; " << sim.log();
    QSet<int> positions;
    int withMark = 0;
    for (const QString& name : pictures) {
        const QImage picture(QDir(farEnd.path()).filePath(name));
        EXPECT_EQ(picture.size(), QSize(640, 480)) << name.toStdString();
        const int x = markX(picture);
        if (x >= 0) {
            ++withMark;
            // Positions are grouped into 8-pixel bins so jitter of a few pixels does not count as
            // movement; ten distinct bins mean the mark crossed at least 80 pixels.
            positions.insert(x / 8);
        }
    }
    // Integer arithmetic: with 37 pictures, 37 * 9 / 10 = 33 must show the mark.
    EXPECT_GE(withMark, pictures.size() * 9 / 10) << "the mark is missing from pictures";
    EXPECT_GE(positions.size(), 10) << "the mark does not move";
}

// One datagram of the far end's capture.
struct Captured {
    quint32 ms = 0;
    QByteArray bytes;
};

// The capture is a run of records, each a 4-byte big-endian millisecond time, a 4-byte big-endian
// length, then that many bytes. A record whose length runs past the end of the file stops the
// parse, so a capture cut off mid-write yields only its whole records.
std::vector<Captured> readCapture(const QString& path) {
    QFile file(path);
    std::vector<Captured> out;
    if (!file.open(QIODevice::ReadOnly)) {
        return out;
    }
    const QByteArray all = file.readAll();
    for (qsizetype at = 0; at + 8 <= all.size();) {
        const auto ms = qFromBigEndian<quint32>(all.constData() + at);
        const auto size = qFromBigEndian<quint32>(all.constData() + at + 4);
        at += 8;
        if (size > static_cast<quint32>(all.size() - at)) {
            break;
        }
        out.push_back({ms, all.mid(at, size)});
        at += size;
    }
    return out;
}

// Whether a datagram is RTP carrying an H.264 (96) or a single 20 ms Opus
// frame (111) payload, or a key frame request; what it is, for the test's
// message.
QString classify(const QByteArray& d) {
    // Twelve bytes with first byte 0x81 (version 2, feedback format 1) and packet type 206 (RTCP
    // payload-specific feedback) is a picture loss indication: the header plus two SSRCs.
    if (d.size() == 12 && static_cast<quint8>(d[0]) == 0x81 && static_cast<quint8>(d[1]) == 206) {
        return QStringLiteral("key frame request");
    }
    // Requires RTP version 2 and zero padding, extension and CSRC-count bits, so the payload
    // starts right after the fixed 12-byte header; at least one payload byte must follow.
    if (d.size() < 13 || (static_cast<quint8>(d[0]) >> 6) != 2 || (d[0] & 0x3F) != 0) {
        return QStringLiteral("not RTP");
    }
    const int pt = d[1] & 0x7F;
    const auto first = static_cast<quint8>(d[12]);
    if (pt == 96) {
        const int type = first & 0x1F;
        // Type 28 is an FU-A fragment, whose real NAL type sits in the next byte. Types 1 to 8
        // cover slices and parameter sets, and the forbidden-zero bit (0x80) must be clear.
        const int inner = type == 28 && d.size() > 13 ? (static_cast<quint8>(d[13]) & 0x1F) : type;
        return inner >= 1 && inner <= 8 && (first & 0x80) == 0 ? QStringLiteral("h264")
                                                               : QStringLiteral("bad h264");
    }
    if (pt == 111) {
        // TOC byte: the configuration names the frame size, code 0 one frame.
        const int config = first >> 3;
        // Opus configurations 0 to 11 step through 10, 20, 40, 60 ms, 12 to 15 through 10, 20 ms,
        // and 16 to 31 through 2.5, 5, 10, 20 ms; each branch picks the 20 ms entry of its cycle.
        const bool ms20 = config < 12   ? config % 4 == 1
                          : config < 16 ? config % 2 == 1
                                        : config % 4 == 3;
        return ms20 && (first & 3) == 0 ? QStringLiteral("opus") : QStringLiteral("bad opus");
    }
    return QStringLiteral("payload type %1").arg(pt);
}

// With IP and UDP headers, as a link carries it.
double kbitPerSecond(const std::vector<Captured>& packets, const QString& kind) {
    qint64 bytes = 0;
    quint32 first = UINT32_MAX;
    quint32 last = 0;
    for (const Captured& c : packets) {
        if (classify(c.bytes) == kind) {
            // 28 bytes are added for a 20-byte IPv4 header and an 8-byte UDP header.
            bytes += c.bytes.size() + 28;
            first = std::min(first, c.ms);
            last = std::max(last, c.ms);
        }
    }
    // Bits per millisecond equals kbit/s: 50 000 bytes between 0 and 1000 ms give 400. With fewer
    // than two matching datagrams, or all at one millisecond, last is not greater than first and
    // the rate is 0.
    return last > first ? bytes * 8.0 / (last - first) : 0;
}

TEST_F(VoipTest, CapturedMediaIsRtpWithH264WithinItsBandwidth) {
    voip->SetCameraId(kTestCameraName);
    voip->Call("2001", CallVideo, &surfaces[0], false);
    ASSERT_TRUE(events.waitFor(QStringLiteral("up 2001"))) << sim.log();
    QThread::msleep(4000);
    voip->Hangup("2001");
    const auto packets = readCapture(QDir(farEnd.path()).filePath(QStringLiteral("2001.rtp")));
    ASSERT_GT(packets.size(), 30u);
    QMap<QString, int> kinds;
    for (const Captured& c : packets) {
        // Counts datagrams by their classify() label so that any unexpected kind shows up with its
        // count in the message below.
        ++kinds[classify(c.bytes)];
    }
    // Speech goes too where the machine has a microphone.
    for (auto it = kinds.begin(); it != kinds.end(); ++it) {
        EXPECT_TRUE(it.key() == QLatin1String("h264") || it.key() == QLatin1String("opus") ||
                    it.key() == QLatin1String("key frame request"))
            << it.value() << " datagrams: " << it.key().toStdString();
    }
    EXPECT_GT(kinds.value(QStringLiteral("h264")), 30);
    EXPECT_LE(kbitPerSecond(packets, QStringLiteral("h264")), 600);
    // The Opus limit also holds when there is no microphone and no Opus traffic, since the rate is
    // then 0.
    EXPECT_LE(kbitPerSecond(packets, QStringLiteral("opus")), 40);
}

// Speech-like test input at 8 kHz: syllables of a voiced sound (harmonics of
// 140 Hz) of varying length and loudness, with pauses between.
std::vector<qint16> syllables() {
    // At 8 kHz, n = ms * 8 samples; the ten syllables total 2440 ms and the pauses 1900 ms, giving
    // 34 720 samples.
    std::vector<qint16> pcm;
    const int lengths_ms[] = {180, 320, 120, 400, 240, 160, 300, 220, 140, 360};
    const int pauses_ms[] = {120, 80, 260, 100, 180, 300, 90, 150, 220, 400};
    for (int s = 0; s < 10; ++s) {
        const int n = lengths_ms[s] * 8;
        const double loud = 3000 + 1500 * (s % 4);
        for (int i = 0; i < n; ++i) {
            // Ramps up over the first and down over the last 200 samples (25 ms), so no syllable
            // starts or ends with a click.
            const double rise = std::min({1.0, i / 200.0, (n - i) / 200.0});
            double v = 0;
            for (int h = 1; h <= 8; ++h) {
                v += std::sin(2 * M_PI * 140 * h * i / 8000.0) / h;
            }
            // The harmonic sum peaks near 1 + 1/2 + ... + 1/8 ≈ 2.72; with the loudest level of
            // 7500, halving keeps the peak near 10 200, well inside 16 bits.
            pcm.push_back(static_cast<qint16>(loud * rise * v / 2));
        }
        pcm.insert(pcm.end(), static_cast<size_t>(pauses_ms[s] * 8), 0);
    }
    return pcm;
}

// 20 ms energy in dB.
std::vector<double> envelope(const qint16* pcm, size_t samples, size_t frame) {
    // Cuts the signal into whole frames and gives each frame's mean power in dB; a trailing
    // partial frame is dropped. Adding 1 before log10 makes pure silence 0 dB instead of minus
    // infinity.
    std::vector<double> e;
    for (size_t at = 0; at + frame <= samples; at += frame) {
        double sum = 0;
        for (size_t i = 0; i < frame; ++i) {
            sum += double(pcm[at + i]) * pcm[at + i];
        }
        e.push_back(10 * std::log10(sum / double(frame) + 1.0));
    }
    return e;
}

double pearson(const std::vector<double>& a, const std::vector<double>& b) {
    const size_t n = std::min(a.size(), b.size());
    // Compares only the common length. Fewer than two points, or a series with no variance, gives
    // 0 and never divides by zero.
    if (n < 2) {
        return 0;
    }
    const double ma = std::accumulate(a.begin(), a.begin() + long(n), 0.0) / double(n);
    const double mb = std::accumulate(b.begin(), b.begin() + long(n), 0.0) / double(n);
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

TEST_F(VoipTest, VoiceCallCarriesTheMicrophoneToTheFarEnd) {
    const QString fifo = qEnvironmentVariable("VANTREL_PULSE_FIFO");
    // Both variables must name a private PulseAudio session, whose microphone is fed through the
    // FIFO; without them there is no way to inject speech.
    if (fifo.isEmpty() || qEnvironmentVariable("PULSE_SERVER").isEmpty()) {
        GTEST_SKIP() << "no private PulseAudio daemon (scripts/pulse-session.sh)";
    }
    voip->Call("2001", CallVoice, &surfaces[0], false);
    ASSERT_TRUE(events.waitFor(QStringLiteral("up 2001"))) << sim.log();

    // Into the microphone in real time, with silence before and after.
    std::vector<qint16> feed(4000, 0);
    const std::vector<qint16> speech = syllables();
    feed.insert(feed.end(), speech.begin(), speech.end());
    // Half a second of silence before the speech (4000 samples) and one second after (8000) let
    // the call settle and the tail arrive before Hangup.
    feed.resize(feed.size() + 8000, 0);
    QFile mic(fifo);
    ASSERT_TRUE(mic.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QElapsedTimer clock;
    clock.start();
    // Writes 160 samples (20 ms) at a time, then waits until the clock reaches the time those
    // samples cover. After the first chunk that is 20 ms, so the FIFO is fed at the rate of real
    // speech and not all at once.
    for (size_t at = 0; at < feed.size(); at += 160) {
        const auto n = std::min<size_t>(160, feed.size() - at);
        mic.write(reinterpret_cast<const char*>(feed.data() + at), qint64(n * 2));
        const qint64 due_ms = qint64((at + n) / 8);
        while (clock.elapsed() < due_ms) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
    }
    voip->Hangup("2001");

    QFile recording(QDir(farEnd.path()).filePath(QStringLiteral("2001.s16")));
    ASSERT_TRUE(recording.open(QIODevice::ReadOnly)) << sim.log();
    const QByteArray heard = recording.readAll();
    const auto* pcm = reinterpret_cast<const qint16*>(heard.constData());
    const std::vector<double> in = envelope(speech.data(), speech.size(), 160);
    // Both envelopes use 20 ms frames: 160 samples of the 8 kHz input, 320 samples of the far-end
    // file.
    const std::vector<double> out = envelope(pcm, size_t(heard.size() / 2), 320);
    ASSERT_GT(out.size(), in.size()) << "less speech arrived than was spoken";
    double best = -1;
    // The received envelope starts later than the spoken one by the call's delay and the leading
    // silence, so every offset is tried and the best correlation is kept.
    for (size_t lag = 0; lag + in.size() <= out.size(); ++lag) {
        best = std::max(best, pearson(in, {out.begin() + long(lag), out.end()}));
    }
    std::printf("envelope correlation %.3f\n", best);
    EXPECT_GE(best, 0.9);

    const auto packets = readCapture(QDir(farEnd.path()).filePath(QStringLiteral("2001.rtp")));
    ASSERT_GT(packets.size(), 100u);
    for (const Captured& c : packets) {
        // With speech injected, only 20 ms Opus datagrams are expected; unlike the video call, no
        // key frame request may appear.
        ASSERT_EQ(classify(c.bytes), QStringLiteral("opus"));
    }
    EXPECT_LE(kbitPerSecond(packets, QStringLiteral("opus")), 40);
}

// The demo's simulator rings the console now and then by itself.
TEST(VoipLifeMode, TerminalsVideoCallTheConsole) {
    // --life makes the simulator place calls on its own; the speed argument makes them come soon
    // enough for the default wait.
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
    // value() returns an empty string if the line has fewer fields, so a short line fails the
    // comparison instead of going out of range.
    EXPECT_EQ(words.value(2), QStringLiteral("1"));
    voip->Release();
    voip->SetOnEventHandler({}, nullptr);
}

TEST(VoipWithoutServer, CallsFailAsOfflineAndNothingCrashes) {
    Events events;
    VOIP* voip = VOIP::GetInstance();
    voip->SetOnEventHandler(Events::handler(), &events);
    Surface slot;
    // Call before Init must still report a failure through the handler and not crash.
    voip->Call("2001", CallVideo, &slot, false); // never initialised
    EXPECT_TRUE(events.waitFor(QStringLiteral("failed 2001 1")));
    // A video server that is not there: calls fail as offline too.
    voip->Init("127.0.0.1", "127.0.0.1", 1, "1001", "Dispatcher");
    voip->Call("2002", CallVideo, &slot, false);
    EXPECT_TRUE(events.waitFor(QStringLiteral("failed 2002 1")));
    voip->Hangup("2002");
    voip->Release();
    // A second Release must be harmless.
    voip->Release();
    voip->SetOnEventHandler({}, nullptr);
    // Neither the uninitialised state nor an unreachable server may ever report a server
    // connection.
    EXPECT_TRUE(events.find(QStringLiteral("connected")).isEmpty());
}

} // namespace

int main(int argc, char** argv) {
    // No camera on a test machine: the synthetic one stands in.
    qputenv("VANTREL_TEST_CAMERA", "1");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
