// The codec layer: choosing and loading an external library, and the built-in
// FFmpeg decoder's handling of slots.
#include "voice/codec/BuiltinCodec.h"
#include "voice/codec/ExternalCodec.h"
#include "voice/codec/FfmpegEvrcDecoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace vantrel;

namespace {

// Builds the path of a fake codec library inside the FAKE_CODEC_DIR directory.
std::string fake(const char* name) {
    return std::string(FAKE_CODEC_DIR) + "/" + name;
}

} // namespace

TEST(ExternalCodec, LoadsAllFourEntryPoints) {
    std::string error;
    // On failure this returns null and fills the error text, which is streamed out if the
    // assertion fails.
    auto codec = openSpeechCodec(fake("libfake_evrc_full.so"), error);
    ASSERT_TRUE(codec) << error;
    auto decoder = codec->makeDecoder();
    auto encoder = codec->makeEncoder();
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(encoder);

    std::array<std::int16_t, 160> pcm{};
    pcm[0] = 0x1234;
    FrameSlot slot{};
    // encodeSlot puts the rate byte in slot[0] and the payload from slot[1] on. The fake encoder
    // repeats the low byte 0x34 of the first sample.
    ASSERT_TRUE(encodeSlot(*encoder, pcm.data(), slot));
    EXPECT_EQ(slot[0], kEvrcRateHalf);
    EXPECT_EQ(slot[1], 0x34);
    EXPECT_EQ(slot[10], 0x34);
    EXPECT_EQ(slot[11], 0) << "only ten payload bytes are taken from the encoder";

    std::array<std::int16_t, 160> out{};
    // The fake decoder writes the payload byte even into the last of the 160 samples.
    ASSERT_TRUE(decoder->decode(slot, out.data()));
    EXPECT_EQ(out[159], 0x34);
}

TEST(ExternalCodec, DecoderOnlyLibraryCannotTalk) {
    std::string error;
    // Loading directly shows that a library with decoder symbols only still loads, but it cannot
    // make an encoder.
    auto codec = ExternalCodec::load(fake("libfake_evrc_decoder_only.so"), error);
    ASSERT_TRUE(codec) << error;
    EXPECT_FALSE(codec->canEncode());
    EXPECT_EQ(codec->makeEncoder(), nullptr);
    EXPECT_NE(codec->makeDecoder(), nullptr);
}

TEST(ExternalCodec, UnusableLibrariesSayWhy) {
    struct Case {
        const char* file;
        const char* expected;
    };
    const Case cases[] = {
        {"libfake_evrc_half_encoder.so", "lacks the symbol evrc_encode"},
        {"no-such-library.so", "cannot load codec library"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(openSpeechCodec(fake(c.file), error), nullptr) << c.file;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

// The desktop console keeps running on the built-in codec when the named
// library is unusable, and says why; a usable one is taken as it is.
TEST(ExternalCodec, ConsoleFallsBackToTheBuiltinCodecWithAReason) {
    // An empty library name means the built-in codec with no reason. A usable library keeps its
    // own name. An unusable one gives the built-in codec plus a reason naming both the library and
    // the error.
    const struct {
        std::string library;
        std::string codecName;
        const char* reason; // empty: no fallback
    } cases[] = {
        {"", "built-in", ""},
        {fake("libfake_evrc_full.so"), "", ""},
        {fake("no-such-library.so"), "built-in", "cannot load codec library"},
        {fake("libfake_evrc_half_encoder.so"), "built-in", "lacks the symbol evrc_encode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        std::string reason;
        const auto codec = openSpeechCodecOrBuiltin(c.library, reason);
        ASSERT_TRUE(codec);
        if (!c.codecName.empty()) {
            EXPECT_EQ(codec->name(), c.codecName);
        } else {
            EXPECT_NE(codec->name(), "built-in");
        }
        if (*c.reason == '\0') {
            EXPECT_TRUE(reason.empty()) << reason;
        } else {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
            EXPECT_NE(reason.find(c.library), std::string::npos) << reason;
        }
    }
}

TEST(BuiltinCodec, DecodesBothRatesAndRefusesOthers) {
    BuiltinCodec codec;
    // A directly built BuiltinCodec has no encoder, while the one from makeBuiltinCodec further
    // down does.
    EXPECT_EQ(codec.makeEncoder(), nullptr) << "no encoder was linked in";
    auto decoder = codec.makeDecoder();
    ASSERT_TRUE(decoder) << "libavcodec lacks its EVRC decoder";

    std::array<std::int16_t, 160> pcm{};
    FrameSlot half{};
    half[0] = kEvrcRateHalf;
    half[1] = 0x5A;
    EXPECT_TRUE(decoder->decode(half, pcm.data()));

    FrameSlot full{};
    full[0] = kEvrcRateFull;
    full[5] = 0x33;
    EXPECT_TRUE(decoder->decode(full, pcm.data()));

    // 7 is neither rate byte. The output is first filled with 99 to prove a failed decode
    // overwrites it with zeros.
    FrameSlot bogus{};
    bogus[0] = 7;
    pcm.fill(99);
    EXPECT_FALSE(decoder->decode(bogus, pcm.data()));
    EXPECT_EQ(pcm, (std::array<std::int16_t, 160>{})) << "an undecodable slot plays as silence";

    decoder->reset();
    EXPECT_TRUE(decoder->decode(half, pcm.data())) << "a reset decoder still decodes";
}

// Decoders from one codec must not share state.
TEST(BuiltinCodec, EachUseHasItsOwnDecoderState) {
    BuiltinCodec codec;
    auto live = codec.makeDecoder();
    auto replay = codec.makeDecoder();
    ASSERT_TRUE(live && replay);
    FrameSlot slot{};
    slot[0] = kEvrcRateFull;
    for (std::size_t i = 1; i < slot.size(); ++i) {
        // i*37 wraps modulo 256, giving a varied payload.
        slot[i] = static_cast<std::uint8_t>(i * 37);
    }
    std::array<std::int16_t, 160> a{}, b{};
    // Warm one decoder up; the other, fresh, must decode the next frame exactly
    // as a third fresh decoder does.
    for (int i = 0; i < 5; ++i) {
        live->decode(slot, a.data());
    }
    auto fresh = codec.makeDecoder();
    // The replay decoder writes into the same buffer the warm-up used, overwriting it, so a holds
    // only replay's first frame.
    replay->decode(slot, a.data());
    fresh->decode(slot, b.data());
    EXPECT_EQ(a, b);
}

TEST(BuiltinCodec, OwnEncoderRoundTripsThroughTheDecoder) {
    auto codec = makeBuiltinCodec();
    auto encoder = codec->makeEncoder();
    auto decoder = codec->makeDecoder();
    ASSERT_TRUE(encoder && decoder);

    // Two bursts of a voiced-like tone, with a reset between them as when
    // another member takes the floor: both must decode cleanly.
    for (int burst = 0; burst < 2; ++burst) {
        // Resetting both sides at each burst start mirrors a change of speaker.
        encoder->reset();
        decoder->reset();
        double inEnergy = 0, outEnergy = 0;
        for (int frame = 0; frame < 50; ++frame) {
            std::array<std::int16_t, 160> pcm{};
            for (int i = 0; i < 160; ++i) {
                // Samples are at 8000 Hz, so 160 samples make a 20 ms frame. The peaks add up to
                // 9000, inside the int16 range.
                const double t = (frame * 160 + i) / 8000.0;
                pcm[i] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 200 * t) +
                                                   3000 * std::sin(2 * M_PI * 400 * t));
            }
            FrameSlot slot{};
            ASSERT_TRUE(encodeSlot(*encoder, pcm.data(), slot));
            std::array<std::int16_t, 160> out{};
            ASSERT_TRUE(decoder->decode(slot, out.data()))
                << "burst " << burst << " frame " << frame;
            // Energy is summed only from frame 10 on, so the first ten frames (200 ms) stay out of
            // the comparison.
            if (frame >= 10) {
                for (int i = 0; i < 160; ++i) {
                    inEnergy += double(pcm[i]) * pcm[i];
                    outEnergy += double(out[i]) * out[i];
                }
            }
        }
        // Output energy must lie within a factor of ten of the input energy in either direction.
        EXPECT_GT(outEnergy, inEnergy * 0.1) << "burst " << burst;
        EXPECT_LT(outEnergy, inEnergy * 10) << "burst " << burst;
    }
}

TEST(BuiltinCodec, ALostFrameIsConcealedFromWhatWasHeardAndDecodingGoesOn) {
    auto codec = makeBuiltinCodec();
    auto encoder = codec->makeEncoder();
    auto decoder = codec->makeDecoder();
    ASSERT_TRUE(encoder && decoder);
    const auto energy = [](const std::array<std::int16_t, 160>& pcm) {
        double e = 0;
        for (const std::int16_t s : pcm) {
            e += double(s) * s;
        }
        return e;
    };
    std::array<std::int16_t, 160> pcm{}, out{};
    FrameSlot slot{};
    double heard = 0;
    for (int frame = 0; frame < 30; ++frame) {
        for (int i = 0; i < 160; ++i) {
            pcm[i] = static_cast<std::int16_t>(
                6000 * std::sin(2 * M_PI * 200 * (frame * 160 + i) / 8000.0));
        }
        ASSERT_TRUE(encodeSlot(*encoder, pcm.data(), slot));
        ASSERT_TRUE(decoder->decode(slot, out.data()));
        // Only the energy of the last decoded frame is kept, as the reference for the concealed
        // frame.
        heard = energy(out);
    }
    // Not silence: the speech carries on through the gap, then decoding resumes.
    ASSERT_TRUE(decoder->conceal(out.data()));
    EXPECT_GT(energy(out), heard * 0.05);
    // The same slot is decoded again after concealment, and it must still produce sound.
    ASSERT_TRUE(decoder->decode(slot, out.data()));
    EXPECT_GT(energy(out), 0.0);
}
