// Test-side speech helpers: WAV files, encode-and-judge round trips, and the
// measures that compare decoded speech with its input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vantrel::evrc::test {

// 8 kHz mono 16-bit PCM only; throws std::runtime_error for anything else.
std::vector<std::int16_t> readWav(const std::filesystem::path& path);
void writeWav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples);

struct RoundTrip {
    std::vector<float> decoded; // FFmpeg's output, 16-bit scale, unclipped
    int erasures = 0;
};
// Encodes whole 20 ms frames of pcm (a short tail is padded with zeros) with
// a fresh encoder and decodes every packet with FFmpeg's EVRC decoder.
RoundTrip encodeAndJudge(const std::vector<std::int16_t>& pcm);

// Lag (0..maxLag samples) at which decoded best matches the input.
int findDelay(const std::vector<float>& input, const std::vector<float>& decoded, int maxLag);

struct SpeechFigures {
    int delay = 0;
    int activeFrames = 0;
    int voicedFrames = 0;         // voiced in both input and decoded speech
    double energyCorrelation = 0; // Pearson, 20 ms log energies
    double levelDifferenceDb = 0; // mean 20 ms log energy, decoded minus input
    // Mean log-spectral distance of the 10th-order LPC envelopes (shapes, their
    // mean level difference removed), 300..3400 Hz.
    double spectralDistanceDb = 0;
    double pitchAgreement = 0; // share of voiced frames with F0 within 10 %
};
// Aligns decoded speech with its input and measures it over the input's
// active-speech frames.
SpeechFigures compareSpeech(const std::vector<float>& input, const std::vector<float>& decoded);

std::vector<float> toFloat(const std::vector<std::int16_t>& pcm);
float peak(const std::vector<float>& x);
float rms(const std::vector<float>& x);

} // namespace vantrel::evrc::test
