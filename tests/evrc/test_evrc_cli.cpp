// The command-line round trip: `vantrel-cli encode` turns a speech file into an
// .evr recording that both `vantrel-cli decode` and FFmpeg's decoder, reading
// the recording's slots directly, turn back into the same speech.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "EvrcJudge.h"
#include "SpeechTools.h"

namespace vantrel::evrc::test {
namespace {

namespace fs = std::filesystem;

// The command goes through the shell with stderr merged into stdout. The result is std::system's
// status, which is 0 when the command exits cleanly.
int runCli(const std::string& args) {
    const std::string command = std::string(VANTREL_CLI_BIN) + " " + args + " 2>&1";
    return std::system(command.c_str());
}

// Level difference is printed but not checked. Only energy correlation, spectral distance and
// pitch agreement have thresholds.
void expectSpeech(const char* how, const std::vector<std::int16_t>& input,
                  const std::vector<float>& decoded) {
    const SpeechFigures fig = compareSpeech(toFloat(input), decoded);
    std::cout << how << ": energy correlation " << fig.energyCorrelation << ", spectral distance "
              << fig.spectralDistanceDb << " dB, pitch agreement " << fig.pitchAgreement
              << ", level " << fig.levelDifferenceDb << " dB\n";
    EXPECT_GE(fig.energyCorrelation, 0.92) << how;
    EXPECT_LE(fig.spectralDistanceDb, 3.4) << how;
    EXPECT_GE(fig.pitchAgreement, 0.85) << how;
}

class CliRoundTrip : public testing::TestWithParam<std::string> {};

TEST_P(CliRoundTrip, DecodesBackToTheSpeech) {
    const fs::path wav = fs::path(EVRC_SPEECH_DIR) / (GetParam() + ".wav");
    ASSERT_TRUE(fs::exists(wav)) << wav << " missing (ctest makes it first)";
    // Each parameter gets its own temporary directory, so the two instances do not share files.
    const fs::path dir = fs::temp_directory_path() / ("vantrel-cli-evrc-" + GetParam());
    fs::create_directories(dir);
    const fs::path evr = dir / "speech.evr", back = dir / "back.wav";

    ASSERT_EQ(runCli("encode '" + wav.string() + "' '" + evr.string() + "'"), 0);
    ASSERT_EQ(runCli("decode '" + evr.string() + "' '" + back.string() + "'"), 0);
    const std::vector<std::int16_t> input = readWav(wav);
    // The recording must hold whole 23-byte slots.
    ASSERT_EQ(fs::file_size(evr) % 23, 0u);
    // One slot per started 160-sample frame, so 16001 samples need 101 slots.
    EXPECT_EQ(fs::file_size(evr) / 23, (input.size() + 159) / 160);

    expectSpeech("vantrel-cli decode", input, toFloat(readWav(back)));

    std::ifstream in(evr, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    FfmpegEvrcJudge ffmpeg;
    std::vector<float> decoded;
    // Only the first 11 bytes of each slot reach FFmpeg. The remaining 12 bytes are ignored.
    for (std::size_t at = 0; at + 23 <= bytes.size(); at += 23) {
        // A slot is the rate byte and the payload: exactly the packet FFmpeg takes.
        const auto pcm = ffmpeg.decode(std::span(bytes).subspan(at, 11));
        decoded.insert(decoded.end(), pcm.begin(), pcm.end());
    }
    EXPECT_EQ(ffmpeg.erasures(), 0);
    expectSpeech("FFmpeg on the .evr slots", input, decoded);
    // Only reached when no ASSERT failed first, so a failed run leaves its directory behind.
    fs::remove_all(dir);
}

// Each instance is named after its parameter string.
INSTANTIATE_TEST_SUITE_P(Espeak, CliRoundTrip, testing::Values("en_us_male", "zh_female"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

} // namespace
} // namespace vantrel::evrc::test
