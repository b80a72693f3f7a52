// A call's media on loopback, end to end through two links as the console
// and the far end use them: bandwidth of a 640x480 15 frames/s picture and of
// speech, latency from handing a picture or 20 ms of speech to the sender to
// its decoded copy at the receiver (device buffers not included), and what
// 2 % loss with 40 ms jitter, a loss burst and a 2 s outage do.
// Also the start of a call: how long the first picture holds the sending
// thread and how soon the far end shows it.
// Prints two tables; run: build/bin/bench_media [seconds per case, default 10]
// [setup-first].
#include "video/media/MediaLink.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace vantrel::voip::media;

namespace {

constexpr int kMarkStep = 8;
constexpr int kMarkY = 200;
constexpr int kMarkSide = 48;
constexpr int kMarkPositions = (640 - kMarkSide) / kMarkStep;

// A scene with detail that moves (a panning texture) and a mark whose place
// names the picture, so the receiver can tell which one it decoded.
QImage scene(int n) {
    static const QImage texture = [] {
        QImage t(1280, 480, QImage::Format_RGB32);
        std::mt19937 r(7);
        for (int y = 0; y < t.height(); ++y) {
            for (int x = 0; x < t.width(); ++x) {
                const int base = 90 + int(60 * std::sin(x / 23.0) * std::cos(y / 31.0));
                const int grain = int(r() % 24);
                t.setPixel(x, y, qRgb(base + grain, base / 2 + grain, 140 - base / 3 + grain));
            }
        }
        return t;
    }();
    QImage image = texture.copy((n * 2) % 640, 0, 640, 480);
    QPainter p(&image);
    p.fillRect(0, kMarkY - 8, 640, kMarkSide + 16, Qt::black);
    p.fillRect((n % kMarkPositions) * kMarkStep, kMarkY, kMarkSide, kMarkSide,
               QColor(250, 240, 40));
    return image;
}

constexpr int kTones = 5;
// Opening the encoders holds the sending thread once at the start of a call;
// latency is taken after that.
constexpr qint64 kWarmUpMs = 2000;
double toneHz(int k) {
    return 300.0 + 250.0 * k;
}

int markIndex(const QImage& picture) {
    const int y = kMarkY + kMarkSide / 2;
    for (int x = 0; x < picture.width(); ++x) {
        const QColor c = picture.pixelColor(x, y);
        if (c.red() > 180 && c.green() > 170 && c.blue() < 120) {
            return (x + kMarkStep / 2) / kMarkStep;
        }
    }
    return -1;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())))];
}

struct Result {
    double videoKbps = 0, speechKbps = 0;
    double videoP50 = 0, videoP95 = 0, speechP50 = 0, speechP95 = 0;
    double concealedPct = 0;
    double picturesShownPct = 0;
    int keyRequests = 0;
    double recoverMs = NAN; // after the burst or outage: first picture and speech again
    double speechBackMs = NAN;
};

enum class Disturbance { None, Burst, Outage };

Result run(int seconds, Impairment impairment, Disturbance disturbance) {
    // The far end runs on a thread of its own, as it does in another process:
    // encoding here does not hold its playout clock back.
    QThread farThread;
    farThread.start();
    QMutex mutex; // the far end's records, read here at the end
    MediaLink sender;
    auto* receiverPtr = new MediaLink;
    receiverPtr->moveToThread(&farThread);
    MediaLink& receiver = *receiverPtr;
    const quint16 a = sender.open(QHostAddress::LocalHost);
    quint16 b = 0;
    QMetaObject::invokeMethod(
        receiverPtr,
        [&] {
            b = receiver.open(QHostAddress::LocalHost);
            receiver.setRemote(QHostAddress::LocalHost, a);
            receiver.setImpairment(impairment);
        },
        Qt::BlockingQueuedConnection);
    sender.setRemote(QHostAddress::LocalHost, b);

    QElapsedTimer clock;
    clock.start();
    std::map<int, qint64> pictureSent; // mark index -> time of the latest picture with it
    std::vector<double> videoLatency;
    std::vector<qint64> speechBurstSent;
    std::vector<double> speechLatency;
    bool inLoud = false;
    qint64 lastPicture = -1, lastSpeech = -1;
    qint64 disturbanceEnd = -1;
    double recover = NAN, speechBack = NAN;

    receiver.onPicture = [&](const QImage& picture) {
        const QMutexLocker lock(&mutex);
        const qint64 now = clock.elapsed();
        const int index = markIndex(picture);
        const auto it = pictureSent.find(index);
        if (it != pictureSent.end() && now > kWarmUpMs) {
            videoLatency.push_back(double(now - it->second));
        }
        lastPicture = now;
        if (disturbanceEnd >= 0 && now > disturbanceEnd && std::isnan(recover)) {
            recover = double(now - disturbanceEnd);
        }
    };
    receiver.onSpeech = [&](const QByteArray& pcm) {
        const QMutexLocker lock(&mutex);
        const qint64 now = clock.elapsed();
        const auto* s = reinterpret_cast<const qint16*>(pcm.constData());
        double sum = 0;
        for (int i = 0; i < kSpeechFrameSamples; ++i) {
            sum += double(s[i]) * s[i];
        }
        const bool loud = std::sqrt(sum / kSpeechFrameSamples) > 1500;
        // A burst's start: its tone names it among five, so it is matched with
        // the latest burst of that tone sent.
        if (loud && !inLoud) {
            int tone = 0;
            double best = -1;
            for (int k = 0; k < kTones; ++k) {
                const double w = 2 * M_PI * toneHz(k) / kSpeechRate;
                double re = 0, im = 0;
                for (int i = 0; i < kSpeechFrameSamples; ++i) {
                    re += s[i] * std::cos(w * i);
                    im += s[i] * std::sin(w * i);
                }
                if (re * re + im * im > best) {
                    best = re * re + im * im;
                    tone = k;
                }
            }
            for (size_t n = speechBurstSent.size(); n-- > 0;) {
                if (int(n % kTones) == tone) {
                    if (now > kWarmUpMs) {
                        speechLatency.push_back(double(now - speechBurstSent[n]));
                    }
                    break;
                }
            }
        }
        inLoud = loud;
        if (loud) {
            lastSpeech = now;
            if (disturbanceEnd >= 0 && now > disturbanceEnd && std::isnan(speechBack)) {
                speechBack = double(now - disturbanceEnd);
            }
        }
    };

    int picture = 0;
    QTimer video;
    video.setTimerType(Qt::PreciseTimer);
    QObject::connect(&video, &QTimer::timeout, [&] {
        {
            const QMutexLocker lock(&mutex);
            pictureSent[picture % kMarkPositions] = clock.elapsed();
        }
        sender.sendPicture(scene(picture));
        ++picture;
    });
    video.start(1000 / 15);
    int frame = 0;
    QTimer speech;
    speech.setTimerType(Qt::PreciseTimer);
    QObject::connect(&speech, &QTimer::timeout, [&] {
        // 200 ms of tone every 600 ms: bursts whose starts can be timed.
        QByteArray pcm(kSpeechFrameBytes, '\0');
        const bool loud = frame % 30 < 10;
        if (loud) {
            if (frame % 30 == 0) {
                const QMutexLocker lock(&mutex);
                speechBurstSent.push_back(clock.elapsed());
            }
            auto* s = reinterpret_cast<qint16*>(pcm.data());
            const double hz = toneHz(int((speechBurstSent.size() - 1) % kTones));
            for (int i = 0; i < kSpeechFrameSamples; ++i) {
                s[i] = qint16(8000 * std::sin(2 * M_PI * hz * (frame * 320 + i) / 16000.0));
            }
        }
        sender.sendSpeech(pcm);
        ++frame;
    });
    speech.start(20);

    const qint64 half = seconds * 500;
    QTimer::singleShot(int(half), [&] {
        const int ms = disturbance == Disturbance::Burst ? 300 : 2000;
        if (disturbance == Disturbance::None) {
            return;
        }
        {
            const QMutexLocker lock(&mutex);
            disturbanceEnd = clock.elapsed() + ms;
        }
        QMetaObject::invokeMethod(receiverPtr, [&, ms] { receiver.startOutage(ms); });
        if (disturbance == Disturbance::Outage) {
            sender.startOutage(ms);
        }
    });
    QTimer::singleShot(seconds * 1000, [] { QCoreApplication::exit(); });
    QCoreApplication::exec();
    video.stop();
    speech.stop();
    MediaStats r;
    QMetaObject::invokeMethod(
        receiverPtr,
        [&] {
            r = receiver.stats();
            delete receiverPtr;
        },
        Qt::BlockingQueuedConnection);
    farThread.quit();
    farThread.wait();

    const MediaStats& s = sender.stats();
    Result out;
    // Link load: RTP plus 28 bytes of IP and UDP per packet.
    out.videoKbps = (s.videoBytesSent + 28.0 * s.videoPacketsSent) * 8 / seconds / 1000;
    out.speechKbps = (s.speechBytesSent + 28.0 * s.speechPacketsSent) * 8 / seconds / 1000;
    out.videoP50 = percentile(videoLatency, 50);
    out.videoP95 = percentile(videoLatency, 95);
    out.speechP50 = percentile(speechLatency, 50);
    out.speechP95 = percentile(speechLatency, 95);
    const int frames = r.speechFramesPlayed + r.speechFramesConcealed;
    out.concealedPct = frames > 0 ? 100.0 * r.speechFramesConcealed / frames : 0;
    out.picturesShownPct = picture > 0 ? 100.0 * r.picturesShown / picture : 0;
    out.keyRequests = r.keyRequestsSent;
    out.recoverMs = recover;
    out.speechBackMs = speechBack;
    return out;
}

struct FirstPicture {
    double heldMs = 0;  // the longest the sending thread spent in one sendPicture
    double shownMs = 0; // from the camera's first picture to the far end showing one
};

// The start of a call: the links are set up, the call is signalled (about
// 150 ms), then the camera delivers 15 pictures a second.
FirstPicture firstPicture(bool prepared) {
    QThread farThread;
    farThread.start();
    MediaLink sender;
    auto* receiverPtr = new MediaLink;
    receiverPtr->moveToThread(&farThread);
    QElapsedTimer clock;
    std::atomic<qint64> shownAt{-1};
    const quint16 a = sender.open(QHostAddress::LocalHost);
    quint16 b = 0;
    QMetaObject::invokeMethod(
        receiverPtr,
        [&] {
            b = receiverPtr->open(QHostAddress::LocalHost);
            receiverPtr->setRemote(QHostAddress::LocalHost, a);
            receiverPtr->onPicture = [&](const QImage&) {
                qint64 none = -1;
                shownAt.compare_exchange_strong(none, clock.elapsed());
            };
        },
        Qt::BlockingQueuedConnection);
    sender.setRemote(QHostAddress::LocalHost, b);
    if (prepared) {
        sender.prepareVideo();
    }
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 150) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    FirstPicture out;
    clock.start();
    for (int n = 0; shownAt < 0 && clock.elapsed() < 3000; ++n) {
        QElapsedTimer held;
        held.start();
        sender.sendPicture(scene(n));
        out.heldMs = std::max(out.heldMs, held.nsecsElapsed() / 1e6);
        while (clock.elapsed() < (n + 1) * 1000 / kVideoFps && shownAt < 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
    }
    out.shownMs = shownAt < 0 ? NAN : double(shownAt);
    QMetaObject::invokeMethod(
        receiverPtr, [&] { delete receiverPtr; }, Qt::BlockingQueuedConnection);
    farThread.quit();
    farThread.wait();
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    av_log_set_level(AV_LOG_WARNING); // x264's summary at each close is noise here
    const int seconds = argc > 1 ? std::max(4, atoi(argv[1])) : 10;
    const struct {
        const char* name;
        Impairment impairment;
        Disturbance disturbance;
    } cases[] = {
        {"loopback", {}, Disturbance::None},
        {"2% loss, 40 ms jitter", {0.02, 40}, Disturbance::None},
        {"+ 300 ms loss burst", {0.02, 40}, Disturbance::Burst},
        {"2 s outage", {}, Disturbance::Outage},
    };
    // The first encoder a process opens is the slowest (x264 sets up its
    // tables): "setup-first" as the second argument runs that order first.
    const bool setupFirst = argc > 2 && std::strcmp(argv[2], "setup-first") == 0;
    scene(0); // the scene's texture is drawn once, not inside a measurement
    std::printf("| call start | sending thread held ms | first picture shown after ms |\n"
                "|---|---|---|\n");
    for (const bool prepared : {setupFirst, !setupFirst}) {
        std::string held, shown;
        for (int i = 0; i < 3; ++i) {
            const FirstPicture f = firstPicture(prepared);
            held += (i > 0 ? ", " : "") + std::to_string(std::lround(f.heldMs));
            shown += (i > 0 ? ", " : "") + std::to_string(std::lround(f.shownMs));
        }
        std::printf("| %s | %s | %s |\n",
                    prepared ? "encoder opened at call setup" : "encoder opened at first picture",
                    held.c_str(), shown.c_str());
        std::fflush(stdout);
    }
    std::printf("\n| case | video kbit/s | speech kbit/s | picture latency p50/p95 ms | "
                "speech latency p50/p95 ms | speech concealed | pictures shown | key requests "
                "| picture / speech back after ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& c : cases) {
        const Result r = run(seconds, c.impairment, c.disturbance);
        std::printf("| %s | %.0f | %.1f | %.0f / %.0f | %.0f / %.0f | %.1f %% | %.0f %% | %d | ",
                    c.name, r.videoKbps, r.speechKbps, r.videoP50, r.videoP95, r.speechP50,
                    r.speechP95, r.concealedPct, r.picturesShownPct, r.keyRequests);
        if (c.disturbance == Disturbance::None) {
            std::printf("- |\n");
        } else {
            std::printf("%.0f / %.0f |\n", r.recoverMs, r.speechBackMs);
        }
        std::fflush(stdout);
    }
    return 0;
}
