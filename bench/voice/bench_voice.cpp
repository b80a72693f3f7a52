// Voice-path figures: from a voice datagram sent to the socket to its ten
// frames decoded and queued for playout in the jitter buffer (p50/p99), built-in EVRC decoding
// speed against real time, and how many bursts' worth of .evr slots per second the recording writer
// appends and flushes.
#include "voice/VoiceService.h"
#include "voice/codec/BuiltinCodec.h"
#include "voice/codec/FfmpegEvrcDecoder.h"
#include "voice/recording/CWriteSoundFile.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace vantrel;

namespace {

// Half-rate frames of a voiced, gliding signal from our own encoder.
std::vector<FrameSlot> speechFrames(int count) {
    auto codec = makeBuiltinCodec();
    auto encoder = codec->makeEncoder();
    std::vector<FrameSlot> out;
    std::int16_t pcm[kPcmSamplesPerFrame];
    int n = 0;
    for (int f = 0; f < count; ++f) {
        for (auto& s : pcm) {
            const double t = n++ / 8000.0;
            const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
            s = static_cast<std::int16_t>(6000 * env *
                                          (std::sin(2 * M_PI * (140 + 20 * std::sin(t)) * t) +
                                           0.5 * std::sin(2 * M_PI * 600 * t)));
        }
        FrameSlot slot;
        encodeSlot(*encoder, pcm, slot);
        out.push_back(slot);
    }
    return out;
}

void DatagramToQueued(benchmark::State& state) {
    auto codec = makeBuiltinCodec();
    MemoryAudioDevices devices;
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t queued = 0;
    VoiceSettings settings;
    settings.serverAddress = QStringLiteral("127.0.0.1");
    settings.voicePort = 9; // nothing listens: pings go nowhere
    VoiceService voice(settings, *codec, devices);
    voice.setSessionSource([] {
        SessionSnapshot s;
        s.userId = 1001;
        return s;
    });
    voice.start();
    std::vector<double> inThread_us, cpu_us;
    voice.setQueuedHook([&](qint64 sinceRead_us, qint64 cpu) {
        {
            std::lock_guard lock(mutex);
            ++queued;
            inThread_us.push_back(static_cast<double>(sinceRead_us));
            cpu_us.push_back(static_cast<double>(cpu));
        }
        cv.notify_one();
    });
    voice.startPlayout();
    voice.sync();

    const auto frames = speechFrames(10);
    QUdpSocket sender;
    std::vector<double> latencies_us;
    std::size_t expected = 0;
    std::uint16_t sequence = 0;
    for (auto _ : state) {
        ++expected;
        // A burst's packets in order: once playing, each is decoded on arrival.
        const auto packet = buildVoicePacket(++sequence, 2001, frames);
        const auto start = std::chrono::steady_clock::now();
        sender.writeDatagram(reinterpret_cast<const char*>(packet.data()),
                             static_cast<qint64>(packet.size()), QHostAddress::LocalHost,
                             voice.localPort());
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(2), [&] { return queued >= expected; })) {
            state.SkipWithError("blocks did not arrive");
            break;
        }
        const auto end = std::chrono::steady_clock::now();
        lock.unlock();
        const double us = std::chrono::duration<double, std::micro>(end - start).count();
        latencies_us.push_back(us);
        state.SetIterationTime(us / 1e6);
        devices.takePlayed();
        // Real time between packets, as a talker sends them.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (latencies_us.empty()) {
        return;
    }
    const auto at = [](std::vector<double> v, double q) {
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
    };
    // From the send, through the loopback and the thread wake-ups...
    state.counters["p50_us"] = at(latencies_us, 0.50);
    state.counters["p99_us"] = at(latencies_us, 0.99);
    state.counters["max_us"] = at(latencies_us, 1.0);
    // ...and on the voice thread alone, from the read to the queued PCM.
    std::lock_guard lock(mutex);
    state.counters["thread_p50_us"] = at(inThread_us, 0.50);
    state.counters["thread_p99_us"] = at(inThread_us, 0.99);
    // ...and the work itself: the voice thread's CPU time for it.
    state.counters["cpu_p99_us"] = at(cpu_us, 0.99);
}
BENCHMARK(DatagramToQueued)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

void BuiltinDecoding(benchmark::State& state) {
    const auto frames = speechFrames(500); // 10 s
    FfmpegEvrcDecoder decoder;
    std::int16_t pcm[kPcmSamplesPerFrame];
    for (auto _ : state) {
        decoder.reset();
        for (const FrameSlot& slot : frames) {
            decoder.decode(slot, pcm);
        }
        benchmark::DoNotOptimize(pcm);
    }
    // Seconds of speech decoded per second of one core: the real-time factor.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * frames.size() * 0.020,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BuiltinDecoding)->Unit(benchmark::kMillisecond);

void RecordingWriter(benchmark::State& state) {
    // One second of 100 simultaneous bursts: 5000 slots, each flushed.
    constexpr int kSlots = 100 * 50;
    QTemporaryDir dir;
    CWriteSoundFile writer;
    const auto frames = speechFrames(50);
    int round = 0;
    for (auto _ : state) {
        const QString path = dir.filePath(QStringLiteral("b%1.evr").arg(round++ % 4));
        writer.openEvr(path);
        for (int i = 0; i < kSlots; ++i) {
            writer.appendEvr(path, frames[i % frames.size()]);
        }
        writer.closeEvr(path);
        writer.sync();
    }
    state.counters["bursts_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 100, benchmark::Counter::kIsRate);
    state.counters["slots_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kSlots, benchmark::Counter::kIsRate);
}
BENCHMARK(RecordingWriter)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
