// Quality and speed of the built-in EVRC encoder on every speech sample of the
// given folders, as FFmpeg's decoder renders it: one line per sample (spectral
// distance, energy correlation, pitch agreement, level), the worst of each, and
// the encoding speed in multiples of real time on one core.
//
//   evrc_quality_report FOLDER...
#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "SpeechTools.h"
#include "voice/evrc/EvrcEncoder.h"

namespace {

using namespace vantrel::evrc;

struct Sample {
    std::string name;
    std::vector<std::int16_t> pcm;
};

std::vector<Sample> loadFolder(const std::filesystem::path& dir) {
    std::vector<Sample> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const auto& p = entry.path();
        if (p.extension() == ".wav" && p.filename().string().front() != '.') {
            out.push_back({p.stem().string(), test::readWav(p)});
        }
    }
    std::sort(out.begin(), out.end(),
              [](const Sample& a, const Sample& b) { return a.name < b.name; });
    return out;
}

// Processor time of encoding everything (best of a few runs), so that other
// work on a busy machine does not count against the encoder.
double encodeRealTimeFactor(const std::vector<Sample>& samples) {
    size_t frames = 0;
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        const std::clock_t start = std::clock();
        frames = 0;
        for (const Sample& s : samples) {
            EvrcEncoder encoder;
            std::uint8_t packet[kHalfRatePacketBytes];
            for (size_t i = 0; i + kFrameSamples <= s.pcm.size(); i += kFrameSamples) {
                encoder.encode(&s.pcm[i], packet);
                ++frames;
            }
        }
        best = std::min(best, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    }
    return static_cast<double>(frames) * 0.02 / best;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER...\n", argv[0]);
        return 2;
    }
    std::vector<Sample> all;
    for (int i = 1; i < argc; ++i) {
        auto some = loadFolder(argv[i]);
        all.insert(all.end(), some.begin(), some.end());
    }
    if (all.empty()) {
        std::fprintf(stderr, "no .wav files in the folders given\n");
        return 1;
    }
    std::printf("%-20s %8s %8s %8s %8s %7s\n", "sample", "SD dB", "energy", "pitch", "level",
                "voiced");
    double worstSd = 0, worstEnergy = 1, worstPitch = 1, meanSd = 0;
    std::string worstSdName;
    for (const Sample& s : all) {
        const test::RoundTrip rt = test::encodeAndJudge(s.pcm);
        const test::SpeechFigures f = test::compareSpeech(test::toFloat(s.pcm), rt.decoded);
        std::printf("%-20s %8.3f %8.4f %8.3f %8.2f %7d%s\n", s.name.c_str(), f.spectralDistanceDb,
                    f.energyCorrelation, f.pitchAgreement, f.levelDifferenceDb, f.voicedFrames,
                    rt.erasures > 0 ? "  ERASURES" : "");
        if (f.spectralDistanceDb > worstSd) {
            worstSd = f.spectralDistanceDb;
            worstSdName = s.name;
        }
        worstEnergy = std::min(worstEnergy, f.energyCorrelation);
        worstPitch = std::min(worstPitch, f.pitchAgreement);
        meanSd += f.spectralDistanceDb;
    }
    std::printf("worst: SD %.3f dB (%s), energy %.4f, pitch %.3f; mean SD %.3f dB\n", worstSd,
                worstSdName.c_str(), worstEnergy, worstPitch, meanSd / all.size());
    std::printf("encoding: %.0fx real time\n", encodeRealTimeFactor(all));
    return 0;
}
