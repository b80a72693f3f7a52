// Speed of the built-in EVRC encoder, and of FFmpeg's EVRC decoder on the
// packets it makes. The target is at least 50x real time for encoding on one
// core: a 20 ms frame in at most 0.4 ms of CPU time ("per_frame", "x_realtime").
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "EvrcJudge.h"
#include "SpeechTools.h"
#include "voice/evrc/EvrcEncoder.h"

namespace {

using namespace vantrel::evrc;

// Length of one frame in seconds. setCounters multiplies the frame count by it to turn frames into
// seconds of speech for x_realtime.
constexpr double kFrameSeconds = 0.02;

// All espeak-ng sentences of the quality test, made on first use.
const std::vector<std::int16_t>& speech() {
    // The lambda runs only on the first call, so the speech script runs at most once per process
    // and every benchmark here encodes the same samples.
    static const std::vector<std::int16_t> pcm = [] {
        const std::string dir = EVRC_SPEECH_DIR;
        const std::string command = std::string("bash '") + EVRC_MAKE_SPEECH + "' '" + dir + "'";
        // If the script exits with a non-zero status, the whole process stops rather than
        // benchmarking on absent or partial speech.
        if (std::system(command.c_str()) != 0) {
            std::cerr << "cannot make the test speech with " << EVRC_MAKE_SPEECH << "\n";
            std::exit(1);
        }
        std::vector<std::int16_t> all;
        // Directory iteration order is unspecified, so the order in which files are joined can
        // differ between systems. Names starting with a dot are skipped.
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() == ".wav" &&
                entry.path().filename().string().front() != '.') {
                const auto s = test::readWav(entry.path());
                all.insert(all.end(), s.begin(), s.end());
            }
        }
        // Drops the tail shorter than one frame, so every &pcm[i] taken in the frame loops has a
        // whole frame after it.
        all.resize(all.size() / kFrameSamples * kFrameSamples);
        return all;
    }();
    return pcm;
}

using Slot = std::array<std::uint8_t, 1 + kHalfRatePacketBytes>;

// Encodes all the speech once with one encoder. Each Slot holds the rate byte kRateHalf followed
// by the packet, so the decode benchmark times decoding alone.
const std::vector<Slot>& packets() {
    static const std::vector<Slot> all = [] {
        std::vector<Slot> out;
        EvrcEncoder encoder;
        const auto& pcm = speech();
        for (size_t i = 0; i < pcm.size(); i += kFrameSamples) {
            // Brace initialisation puts kRateHalf in byte 0 and zeroes the rest before the encoder
            // writes from byte 1.
            Slot s{kRateHalf};
            encoder.encode(&pcm[i], s.data() + 1);
            out.push_back(s);
        }
        return out;
    }();
    return all;
}

// total counts frames over all iterations. kIsRate divides by measured time, and kInvert makes
// per_frame the time per frame. For example, 1000 frames taking 0.2 s give per_frame 0.2 ms and
// x_realtime 100.
void setCounters(benchmark::State& state, size_t frames) {
    const auto total = static_cast<double>(frames) * static_cast<double>(state.iterations());
    state.counters["per_frame"] =
        benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] =
        benchmark::Counter(total * kFrameSeconds, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
}

void BM_EvrcEncode(benchmark::State& state) {
    const auto& pcm = speech();
    EvrcEncoder encoder;
    std::array<std::uint8_t, kHalfRatePacketBytes> packet{};
    for (auto _ : state) {
        // Resetting each pass makes every pass start from the same encoder state instead of the
        // state left by the previous pass's last frame.
        encoder.reset();
        for (size_t i = 0; i < pcm.size(); i += kFrameSamples) {
            encoder.encode(&pcm[i], packet.data());
            benchmark::DoNotOptimize(packet);
        }
    }
    setCounters(state, pcm.size() / kFrameSamples);
}
BENCHMARK(BM_EvrcEncode)->Unit(benchmark::kMillisecond);

void BM_FfmpegEvrcDecode(benchmark::State& state) {
    const auto& all = packets();
    for (auto _ : state) {
        // A fresh decoder each pass keeps state from carrying over between passes, and its
        // construction is counted in the timed loop.
        test::FfmpegEvrcJudge decoder;
        for (const Slot& s : all) {
            benchmark::DoNotOptimize(decoder.decode(s));
        }
    }
    setCounters(state, all.size());
}
BENCHMARK(BM_FfmpegEvrcDecode)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
