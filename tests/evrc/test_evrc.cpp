// The EVRC encoder's packets, judged by FFmpeg's decoder: the bit layout, that
// no input yields a packet a decoder rejects or that makes it blow up, and that
// encoder instances are independent and reset cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "EvrcJudge.h"
#include "SpeechTools.h"
#include "voice/evrc/EvrcEncoder.h"
#include "voice/evrc/HalfRateFrame.h"

namespace vantrel::evrc::test {
namespace {

using Packet = std::array<std::uint8_t, kHalfRatePacketBytes>;

// --- Packet layout ---------------------------------------------------------

struct FieldCase {
    // Label shown by SCOPED_TRACE when an expectation fails.
    const char* name;
    // Sets only this field to its all-ones value, leaving the rest of the frame as constructed.
    std::function<void(HalfRateFrame&)> setAllOnes;
    int firstBit; // counted from the most significant bit of byte 0
    int width;
};

// The rate-1/2 bit allocation, field by field in transmission order.
const std::vector<FieldCase>& fieldCases() {
    // Thirteen fields whose widths add up to 80 bits. Each firstBit is the previous firstBit plus
    // its width, so the fields tile bits 0..79 with no gaps.
    static const std::vector<FieldCase> cases = {
        {"lsp0", [](HalfRateFrame& f) { f.lsp[0] = 0x7f; }, 0, 7},
        {"lsp1", [](HalfRateFrame& f) { f.lsp[1] = 0x7f; }, 7, 7},
        {"lsp2", [](HalfRateFrame& f) { f.lsp[2] = 0xff; }, 14, 8},
        {"delay", [](HalfRateFrame& f) { f.delay = 0x7f; }, 22, 7},
        {"acb0", [](HalfRateFrame& f) { f.sub[0].acbGain = 7; }, 29, 3},
        {"fcb0", [](HalfRateFrame& f) { f.sub[0].fcbShape = 0x3ff; }, 32, 10},
        {"gain0", [](HalfRateFrame& f) { f.sub[0].fcbGain = 15; }, 42, 4},
        {"acb1", [](HalfRateFrame& f) { f.sub[1].acbGain = 7; }, 46, 3},
        {"fcb1", [](HalfRateFrame& f) { f.sub[1].fcbShape = 0x3ff; }, 49, 10},
        {"gain1", [](HalfRateFrame& f) { f.sub[1].fcbGain = 15; }, 59, 4},
        {"acb2", [](HalfRateFrame& f) { f.sub[2].acbGain = 7; }, 63, 3},
        {"fcb2", [](HalfRateFrame& f) { f.sub[2].fcbShape = 0x3ff; }, 66, 10},
        {"gain2", [](HalfRateFrame& f) { f.sub[2].fcbGain = 15; }, 76, 4},
    };
    return cases;
}

// Bit 0 is the top bit of byte 0. For example, bit 22 is byte 2, shifted right by 1.
bool bitSet(const Packet& p, int bit) {
    return ((p[bit / 8] >> (7 - bit % 8)) & 1) != 0;
}

// For each field, the test expects exactly that field's bits to be set and all 80 others clear.
// This includes the expectation that a default frame packs to zeros. Unpacking must then give back
// the same frame.
TEST(HalfRatePacket, EachFieldOccupiesItsBitsMostSignificantFirst) {
    for (const FieldCase& c : fieldCases()) {
        SCOPED_TRACE(c.name);
        HalfRateFrame frame;
        c.setAllOnes(frame);
        Packet packet{};
        packHalfRate(frame, packet);
        for (int bit = 0; bit < 80; ++bit) {
            EXPECT_EQ(bitSet(packet, bit), bit >= c.firstBit && bit < c.firstBit + c.width)
                << "bit " << bit;
        }
        EXPECT_EQ(unpackHalfRate(packet), frame);
    }
}

// The second half shows that a value too wide for its field keeps only its low bits and leaves
// neighbouring fields untouched. 0xff in the 7-bit delay becomes 0x7f, and 0x1f in a 4-bit gain
// becomes 0x0f.
TEST(HalfRatePacket, MixedFieldsRoundTripAndOverwideValuesAreCut) {
    HalfRateFrame frame;
    frame.lsp = {0x55, 0x2a, 0xa5};
    frame.delay = 100;
    frame.sub[0] = {5, 0x2d3, 9};
    frame.sub[1] = {2, 0x1a5, 6};
    frame.sub[2] = {7, 0x3c0, 1};
    Packet packet{};
    packHalfRate(frame, packet);
    EXPECT_EQ(unpackHalfRate(packet), frame);

    HalfRateFrame wide = frame;
    wide.delay = 0xff;          // 7-bit field
    wide.sub[1].fcbGain = 0x1f; // 4-bit field
    packHalfRate(wide, packet);
    HalfRateFrame cut = frame;
    cut.delay = 0x7f;
    cut.sub[1].fcbGain = 0x0f;
    EXPECT_EQ(unpackHalfRate(packet), cut);
}

// --- Inputs that must not trouble a decoder --------------------------------

constexpr int kSeconds = 2;
// 2 seconds at 8 kHz is 16000 samples, which is exactly 100 frames.
constexpr int kSamples = kSeconds * 8000;

// Rounds to the nearest integer and saturates at the 16-bit limits.
std::vector<std::int16_t> clip(const std::vector<double>& x) {
    std::vector<std::int16_t> out(x.size());
    std::transform(x.begin(), x.end(), out.begin(), [](double v) {
        return static_cast<std::int16_t>(std::lrint(std::clamp(v, -32768.0, 32767.0)));
    });
    return out;
}

// A linear sweep from 100 Hz to 3800 Hz at amplitude 16000. The phase is accumulated so the
// waveform stays continuous while the frequency changes.
std::vector<std::int16_t> sineSweep() {
    std::vector<double> x(kSamples);
    double phase = 0.0;
    for (int i = 0; i < kSamples; ++i) {
        const double hz = 100.0 + (3800.0 - 100.0) * i / kSamples;
        phase += 2.0 * std::numbers::pi * hz / 8000.0;
        x[i] = 16000.0 * std::sin(phase);
    }
    return clip(x);
}

std::vector<std::int16_t> whiteNoise() {
    // A fixed seed makes the noise the same on every run of a given build.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> dist(-32768, 32767);
    std::vector<std::int16_t> x(kSamples);
    for (auto& v : x) {
        v = static_cast<std::int16_t>(dist(rng));
    }
    return x;
}

std::vector<std::int16_t> fullScaleSquare() {
    std::vector<std::int16_t> x(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        // Each half-cycle lasts 20 samples, so the period is 40 samples: 8000/40 = 200 Hz.
        x[i] = (i / 20) % 2 == 0 ? std::int16_t{32767} : std::int16_t{-32768}; // 200 Hz
    }
    return x;
}

// A vowel-like buzz (glottal pulses through three formants) driven far past
// full scale, so it arrives clipped flat.
std::vector<std::int16_t> clippedVowel() {
    // The pitch wobbles between 90 and 130 Hz over each second.
    std::vector<double> x(kSamples);
    const std::array<double, 3> formantHz{700.0, 1200.0, 2600.0};
    std::array<std::array<double, 2>, 3> mem{};
    for (int i = 0; i < kSamples; ++i) {
        const double period =
            8000.0 / (110.0 + 20.0 * std::sin(2.0 * std::numbers::pi * i / 8000.0));
        // One unit impulse per pitch period.
        double v = std::fmod(i, period) < 1.0 ? 1.0 : 0.0;
        for (int f = 0; f < 3; ++f) {
            // Each formant is a two-pole resonator with poles at radius 0.97. The three resonators
            // are chained, each feeding the next.
            const double r = 0.97;
            const double c = 2.0 * r * std::cos(2.0 * std::numbers::pi * formantHz[f] / 8000.0);
            const double y = v + c * mem[f][0] - r * r * mem[f][1];
            mem[f][1] = mem[f][0];
            mem[f][0] = y;
            v = y;
        }
        // The gain of 6000 drives the resonant peaks well past 32767, so clip flattens them.
        x[i] = v * 6000.0;
    }
    return clip(x);
}

struct RobustnessCase {
    const char* name;
    std::function<std::vector<std::int16_t>()> make;
};

// For each signal, the test expects no erasures and only finite samples. The decoded peak must not
// exceed the input peak, and the decoded RMS must stay above 5 % of the input's.
TEST(EvrcEncoder, NoInputYieldsAnErasureOrAnOutputLouderThanItself) {
    const std::vector<RobustnessCase> cases = {
        {"sine sweep", sineSweep},
        {"white noise", whiteNoise},
        {"full-scale square", fullScaleSquare},
        {"clipped vowel", clippedVowel},
    };
    for (const RobustnessCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::int16_t> input = c.make();
        const RoundTrip rt = encodeAndJudge(input);
        EXPECT_EQ(rt.erasures, 0);
        // A failed ASSERT returns from the whole test, so the remaining cases are skipped.
        ASSERT_TRUE(std::all_of(rt.decoded.begin(), rt.decoded.end(),
                                [](float v) { return std::isfinite(v); }));
        const float inPeak = peak(toFloat(input));
        std::cout << c.name << ": input peak " << inPeak << ", decoded peak " << peak(rt.decoded)
                  << ", rms " << rms(toFloat(input)) << " -> " << rms(rt.decoded) << "\n";
        EXPECT_LE(peak(rt.decoded), inPeak) << "input peak " << inPeak;
        EXPECT_GT(rms(rt.decoded), 0.05f * rms(toFloat(input))) << "the signal vanished";
    }
}

TEST(EvrcEncoder, SilenceDecodesToNearSilence) {
    const RoundTrip rt = encodeAndJudge(std::vector<std::int16_t>(kSamples, 0));
    EXPECT_EQ(rt.erasures, 0);
    std::cout << "silence: decoded peak " << peak(rt.decoded) << ", rms " << rms(rt.decoded)
              << "\n";
    EXPECT_LT(peak(rt.decoded), 32.0f); // -60 dB below full scale
    // RMS must stay below 8 on the 16-bit scale.
    EXPECT_LT(rms(rt.decoded), 8.0f);
}

// --- Instances and reset ---------------------------------------------------

std::vector<Packet> encodeAll(EvrcEncoder& encoder, const std::vector<std::int16_t>& pcm) {
    std::vector<Packet> packets;
    // Only whole frames are encoded and a short tail is dropped, unlike encodeAndJudge, which pads
    // it. These packets carry no rate byte.
    for (size_t start = 0; start + kFrameSamples <= pcm.size(); start += kFrameSamples) {
        Packet p{};
        encoder.encode(&pcm[start], p.data());
        packets.push_back(p);
    }
    return packets;
}

// After reset, a reused encoder must produce exactly the same packets as a fresh one given the
// same input.
TEST(EvrcEncoder, ResetStartsAStreamThatAFreshDecoderFollows) {
    const std::vector<std::int16_t> first = clippedVowel();
    const std::vector<std::int16_t> second = sineSweep();

    EvrcEncoder fresh;
    const std::vector<Packet> expected = encodeAll(fresh, second);

    EvrcEncoder reused;
    encodeAll(reused, first);
    reused.reset();
    const std::vector<Packet> afterReset = encodeAll(reused, second);
    EXPECT_EQ(afterReset, expected);

    // And the first packet after the reset decodes cleanly on its own.
    FfmpegEvrcJudge judge;
    // The packet form that encodeAndJudge uses: the rate byte, then the payload.
    std::array<std::uint8_t, 11> slot{kRateHalf};
    std::copy(afterReset.front().begin(), afterReset.front().end(), slot.begin() + 1);
    // The decoded samples are discarded. Only the absence of a throw and the erasure count matter
    // here.
    judge.decode(slot);
    EXPECT_EQ(judge.erasures(), 0);
}

// Encoding two signals frame by frame in alternation must give the same packets as encoding each
// alone.
TEST(EvrcEncoder, InterleavedInstancesDoNotShareState) {
    const std::vector<std::int16_t> a = clippedVowel();
    const std::vector<std::int16_t> b = whiteNoise();
    EvrcEncoder soloA;
    EvrcEncoder soloB;
    const std::vector<Packet> expectedA = encodeAll(soloA, a);
    const std::vector<Packet> expectedB = encodeAll(soloB, b);

    EvrcEncoder encA;
    EvrcEncoder encB;
    std::vector<Packet> gotA;
    std::vector<Packet> gotB;
    // The loop is bounded by a's length. Both inputs are 16000 samples long.
    for (size_t start = 0; start + kFrameSamples <= a.size(); start += kFrameSamples) {
        Packet p{};
        encA.encode(&a[start], p.data());
        gotA.push_back(p);
        // Reusing p is harmless because push_back has already stored A's packet.
        encB.encode(&b[start], p.data());
        gotB.push_back(p);
    }
    EXPECT_EQ(gotA, expectedA);
    EXPECT_EQ(gotB, expectedB);
}

// --- What the decoder takes ------------------------------------------------

TEST(EvrcEncoder, DecoderReadsTheSameFrameInEachPacketForm) {
    const std::vector<std::int16_t> pcm = clippedVowel();
    EvrcEncoder encoder;
    const std::vector<Packet> packets = encodeAll(encoder, pcm);

    struct Form {
        const char* name;
        std::function<std::vector<std::uint8_t>(const Packet&)> wrap;
    };
    // Three wrappings of the same payload: with the rate byte, bare, and inside a zero-padded
    // 23-byte slot.
    const std::vector<Form> forms = {
        {"rate byte + payload",
         [](const Packet& p) {
             std::vector<std::uint8_t> v(1 + p.size());
             v[0] = kRateHalf;
             std::copy(p.begin(), p.end(), v.begin() + 1);
             return v;
         }},
        {"bare payload",
         [](const Packet& p) { return std::vector<std::uint8_t>(p.begin(), p.end()); }},
        {"23-byte frame slot",
         [](const Packet& p) {
             std::vector<std::uint8_t> v(23, 0);
             v[0] = kRateHalf;
             std::copy(p.begin(), p.end(), v.begin() + 1);
             return v;
         }},
    };
    std::vector<float> reference;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        // A fresh judge for each form, so every form starts from the same decoder state.
        FfmpegEvrcJudge judge;
        std::vector<float> out;
        for (const Packet& p : packets) {
            const auto frame = judge.decode(form.wrap(p));
            out.insert(out.end(), frame.begin(), frame.end());
        }
        EXPECT_EQ(judge.erasures(), 0);
        // The first form's output becomes the reference. The later forms must match it sample for
        // sample, with floats compared exactly.
        if (reference.empty()) {
            reference = out;
        } else {
            EXPECT_EQ(out, reference);
        }
    }
}

} // namespace
} // namespace vantrel::evrc::test
