// Speech quality of the EVRC encoder as FFmpeg's decoder renders it, sample
// by sample (espeak-ng English and Mandarin: the sentences of make_speech.sh
// and the wider set of make_varied_speech.sh): energy envelope, spectral
// envelope and pitch against the input, and clipped loud speech that must
// neither be erased nor blow up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "SpeechTools.h"
#include "voice/evrc/EvrcEncoder.h"

namespace vantrel::evrc::test {
namespace {

constexpr double kMinEnergyCorrelation = 0.92;
constexpr double kMinPitchAgreement = 0.85;
// The spectral distance sees shapes only, the correlation no offset: the level
// itself must hold too.
constexpr double kMaxLevelDifferenceDb = 3.0;
// Enough frames for the figures to mean something.
constexpr int kMinActiveFrames = 50;
constexpr int kMinVoicedFrames = 30;

struct SpeechSet {
    const char* folder;
    const char* script; // makes the folder's samples
    double maxSpectralDistanceDb;
};
const SpeechSet kSentenceSet{EVRC_SPEECH_DIR, EVRC_MAKE_SPEECH, 3.4};
// More voices, rates, voice pitches and levels than the sentences.
const SpeechSet kVariedSet{EVRC_VARIED_SPEECH_DIR, EVRC_MAKE_VARIED_SPEECH, 3.5};

struct Sample {
    const SpeechSet* set;
    std::string name;
};
void PrintTo(const Sample& sample, std::ostream* os) {
    *os << sample.name;
}

// The samples each script writes.
const std::vector<Sample> kSentences = {
    {&kSentenceSet, "en_us_male"}, {&kSentenceSet, "en_us_female"},
    {&kSentenceSet, "en_gb_slow"}, {&kSentenceSet, "en_us_fast_quiet"},
    {&kSentenceSet, "zh_male"},    {&kSentenceSet, "zh_female"},
    {&kSentenceSet, "zh_fast"},
};
const std::vector<Sample> kVaried = {
    {&kVariedSet, "en_m1_normal"},     {&kVariedSet, "en_f1_high"},
    {&kVariedSet, "en_f4_slow_quiet"}, {&kVariedSet, "en_m7_low_loud"},
    {&kVariedSet, "en_klatt_fast"},    {&kVariedSet, "en_rp_m6"},
    {&kVariedSet, "en_f5_top_pitch"},  {&kVariedSet, "en_m3_deep"},
    {&kVariedSet, "en_grandpa"},       {&kVariedSet, "en_very_fast"},
    {&kVariedSet, "zh_f4_normal"},     {&kVariedSet, "zh_m4_low_slow"},
    {&kVariedSet, "zh_f1_high_fast"},  {&kVariedSet, "zh_klatt_quiet"},
    {&kVariedSet, "zh_m6_loud"},       {&kVariedSet, "zh_f2_mid"},
    {&kVariedSet, "zh_m1_deep"},       {&kVariedSet, "zh_f5_top_pitch"},
    {&kVariedSet, "zh_very_quiet"},
};

std::vector<std::int16_t> loadSample(const Sample& sample) {
    const std::filesystem::path path =
        std::filesystem::path(sample.set->folder) / (sample.name + ".wav");
    if (!std::filesystem::exists(path)) {
        ADD_FAILURE() << path << " is missing; make it with " << sample.set->script << " "
                      << sample.set->folder << " (ctest runs it first)";
        return {};
    }
    return readWav(path);
}

std::vector<std::int16_t> loadSentence(const std::string& name) {
    return loadSample({&kSentenceSet, name});
}

class SentenceQuality : public testing::TestWithParam<Sample> {};

TEST_P(SentenceQuality, MeetsTheQualityThresholds) {
    const std::vector<std::int16_t> pcm = loadSample(GetParam());
    ASSERT_FALSE(pcm.empty());
    const RoundTrip rt = encodeAndJudge(pcm);
    const SpeechFigures fig = compareSpeech(toFloat(pcm), rt.decoded);

    std::cout << GetParam().name << ": energy correlation " << fig.energyCorrelation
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
    EXPECT_LE(fig.spectralDistanceDb, GetParam().set->maxSpectralDistanceDb);
    EXPECT_GE(fig.pitchAgreement, kMinPitchAgreement);
    EXPECT_LE(std::fabs(fig.levelDifferenceDb), kMaxLevelDifferenceDb);
}

std::string sampleName(const testing::TestParamInfo<Sample>& info) {
    return info.param.name;
}
INSTANTIATE_TEST_SUITE_P(Espeak, SentenceQuality, testing::ValuesIn(kSentences), sampleName);
INSTANTIATE_TEST_SUITE_P(EspeakVaried, SentenceQuality, testing::ValuesIn(kVaried), sampleName);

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
