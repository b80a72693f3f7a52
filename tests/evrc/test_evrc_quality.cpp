// Speech quality of the EVRC encoder as FFmpeg's decoder renders it, sentence
// by sentence (espeak-ng English and Mandarin, made by make_speech.sh):
// energy envelope, spectral envelope and pitch against the input, and clipped
// loud speech that must neither be erased nor blow up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "SpeechTools.h"
#include "voice/evrc/EvrcEncoder.h"

namespace vantrel::evrc::test {
namespace {

constexpr double kMinEnergyCorrelation = 0.90;
constexpr double kMaxSpectralDistanceDb = 4.0;
constexpr double kMinPitchAgreement = 0.80;
// The spectral distance sees shapes only, the correlation no offset: the level
// itself must hold too.
constexpr double kMaxLevelDifferenceDb = 3.0;
// Enough frames for the figures to mean something.
constexpr int kMinActiveFrames = 50;
constexpr int kMinVoicedFrames = 30;

// The sentences make_speech.sh writes.
const std::vector<std::string> kSentences = {
    "en_us_male", "en_us_female", "en_gb_slow", "en_us_fast_quiet",
    "zh_male",    "zh_female",    "zh_fast",
};

std::vector<std::int16_t> loadSentence(const std::string& name) {
    const std::filesystem::path path = std::filesystem::path(EVRC_SPEECH_DIR) / (name + ".wav");
    if (!std::filesystem::exists(path)) {
        ADD_FAILURE() << path << " is missing; make it with " << EVRC_MAKE_SPEECH << " "
                      << EVRC_SPEECH_DIR << " (ctest runs it first)";
        return {};
    }
    return readWav(path);
}

class SentenceQuality : public testing::TestWithParam<std::string> {};

TEST_P(SentenceQuality, MeetsTheQualityThresholds) {
    const std::vector<std::int16_t> pcm = loadSentence(GetParam());
    ASSERT_FALSE(pcm.empty());
    const RoundTrip rt = encodeAndJudge(pcm);
    const SpeechFigures fig = compareSpeech(toFloat(pcm), rt.decoded);

    std::cout << GetParam() << ": energy correlation " << fig.energyCorrelation
              << ", spectral distance " << fig.spectralDistanceDb << " dB, pitch agreement "
              << fig.pitchAgreement << " (" << fig.voicedFrames << " voiced of " << fig.activeFrames
              << " active frames), level " << fig.levelDifferenceDb << " dB, delay " << fig.delay
              << "\n";
    RecordProperty("energy_correlation", std::to_string(fig.energyCorrelation));
    RecordProperty("spectral_distance_db", std::to_string(fig.spectralDistanceDb));
    RecordProperty("pitch_agreement", std::to_string(fig.pitchAgreement));

    EXPECT_EQ(rt.erasures, 0);
    EXPECT_EQ(fig.delay, EvrcEncoder::kLookaheadSamples);
    ASSERT_GE(fig.activeFrames, kMinActiveFrames);
    ASSERT_GE(fig.voicedFrames, kMinVoicedFrames);
    EXPECT_GE(fig.energyCorrelation, kMinEnergyCorrelation);
    EXPECT_LE(fig.spectralDistanceDb, kMaxSpectralDistanceDb);
    EXPECT_GE(fig.pitchAgreement, kMinPitchAgreement);
    EXPECT_LE(std::fabs(fig.levelDifferenceDb), kMaxLevelDifferenceDb);
}

INSTANTIATE_TEST_SUITE_P(Espeak, SentenceQuality, testing::ValuesIn(kSentences),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

TEST(ClippedSpeech, IsNeitherErasedNorLouderThanItsInput) {
    for (const std::string& name : {std::string("en_us_male"), std::string("zh_female")}) {
        SCOPED_TRACE(name);
        std::vector<std::int16_t> pcm = loadSentence(name);
        ASSERT_FALSE(pcm.empty());
        // 18 dB of gain: the loud parts clip hard at full scale.
        for (std::int16_t& s : pcm) {
            s = static_cast<std::int16_t>(std::clamp(s * 8, -32768, 32767));
        }
        const RoundTrip rt = encodeAndJudge(pcm);
        EXPECT_EQ(rt.erasures, 0);
        EXPECT_LE(peak(rt.decoded), peak(toFloat(pcm)));
        std::cout << name << " clipped: input peak " << peak(toFloat(pcm)) << ", decoded peak "
                  << peak(rt.decoded) << ", rms " << rms(toFloat(pcm)) << " -> " << rms(rt.decoded)
                  << "\n";
        EXPECT_GT(rms(rt.decoded), 0.25f * rms(toFloat(pcm))) << "the speech vanished";
    }
}

} // namespace
} // namespace vantrel::evrc::test
