// Reading speech files of any rate and layout as 8 kHz mono.
#include "voice/codec/AudioFileReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace vantrel;

namespace {

// Writes the lowest byte of v first, the little-endian order WAV needs: v = 16 in 4 bytes gives 10
// 00 00 00 in hex.
void put(std::ofstream& f, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        f.put(static_cast<char>(v >> (8 * i)));
    }
}

// A plain PCM WAV file of a sine on every channel.
std::string writeSine(const std::string& name, int rate, int channels, double hz, double seconds) {
    // The header is 44 bytes: the RIFF size is 36 plus the data size, format 1 is PCM, at 16 bits
    // per sample. For one second of 44100 Hz stereo, data is 44100 × 2 × 2 = 176400 bytes and the
    // RIFF size is 176436.
    const auto path = (std::filesystem::temp_directory_path() / name).string();
    std::ofstream f(path, std::ios::binary);
    const auto frames = static_cast<std::uint32_t>(rate * seconds);
    const std::uint32_t data = frames * channels * 2;
    f.write("RIFF", 4);
    put(f, 36 + data, 4);
    f.write("WAVEfmt ", 8);
    put(f, 16, 4);
    put(f, 1, 2);
    put(f, channels, 2);
    put(f, rate, 4);
    put(f, rate * channels * 2, 4);
    put(f, channels * 2, 2);
    put(f, 16, 2);
    f.write("data", 4);
    put(f, data, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // An amplitude of 12000 stays well inside int16, and every channel gets the same sample.
        const auto s = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * hz * i / rate));
        for (int c = 0; c < channels; ++c) {
            put(f, static_cast<std::uint16_t>(s), 2);
        }
    }
    return path;
}

// Counts sign changes between neighbouring samples. A 500 Hz tone crosses zero twice per cycle, so
// it crosses 1000 times in one second.
int zeroCrossings(const std::vector<std::int16_t>& pcm) {
    int n = 0;
    for (std::size_t i = 1; i < pcm.size(); ++i) {
        n += (pcm[i - 1] < 0) != (pcm[i] < 0);
    }
    return n;
}

} // namespace

TEST(AudioFileReader, ConvertsRateAndChannels) {
    struct Case {
        int rate;
        int channels;
    };
    for (const Case c : {Case{8000, 1}, Case{44100, 2}, Case{16000, 1}}) {
        const auto path = writeSine("vantrel-sine-" + std::to_string(c.rate) + ".wav", c.rate,
                                    c.channels, 500.0, 1.0);
        std::vector<std::int16_t> pcm;
        std::string error;
        ASSERT_TRUE(readAudioAs8kMono(path, pcm, error)) << error;
        // Whatever the input rate, one second must come out as about 8000 samples, within 1
        // percent.
        EXPECT_NEAR(static_cast<double>(pcm.size()), 8000.0, 80.0) << c.rate;
        EXPECT_NEAR(zeroCrossings(pcm), 1000, 20) << "a 500 Hz tone stays 500 Hz at " << c.rate;
        std::remove(path.c_str());
    }
}

TEST(AudioFileReader, RefusesWhatIsNotAudio) {
    const auto junk = (std::filesystem::temp_directory_path() / "vantrel-junk.wav").string();
    std::ofstream(junk) << "this is not a sound file at all";
    // A two-second file checked against a one-second limit: readable audio that is too long must
    // still be refused with an error.
    const auto longFile = writeSine("vantrel-long.wav", 8000, 1, 300.0, 2.0);
    struct Case {
        std::string path;
        double maxSeconds;
    };
    for (const Case& c : {Case{"/nonexistent/file.wav", 60}, Case{junk, 60}, Case{longFile, 1}}) {
        std::vector<std::int16_t> pcm;
        std::string error;
        EXPECT_FALSE(readAudioAs8kMono(c.path, pcm, error, c.maxSeconds)) << c.path;
        EXPECT_FALSE(error.empty());
    }
    std::remove(junk.c_str());
    std::remove(longFile.c_str());
}
