// The speech codec seen by the voice path: an EVRC decoder that turns one 23-byte
// frame slot into 160 samples, and an encoder that turns 160 samples into one
// half-rate payload. Every use (live speech, replay, export) gets its own
// decoder so that one never disturbs another's state.
#pragma once

#include "voice/transport/VoicePacket.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace vantrel {

inline constexpr std::size_t kPcmSamplesPerFrame = 160; // 20 ms at 8 kHz
inline constexpr std::size_t kPcmBlockBytes = kPcmSamplesPerFrame * 2;

class SpeechDecoder {
public:
    virtual ~SpeechDecoder() = default;
    // Forgets everything heard so far (a new talker, a new file).
    virtual void reset() = 0;
    // Decodes one slot (byte 0 the rate: 3 half, 4 full). On a slot it cannot
    // decode it writes silence and returns false.
    virtual bool decode(const FrameSlot& slot, std::int16_t* pcm160) = 0;
    // 20 ms in place of a frame that never came, carried on from what was
    // heard. A decoder without erasure handling writes silence and says false.
    virtual bool conceal(std::int16_t* pcm160) {
        std::fill_n(pcm160, kPcmSamplesPerFrame, std::int16_t{0});
        return false;
    }
};

class SpeechEncoder {
public:
    virtual ~SpeechEncoder() = default;
    virtual void reset() = 0;
    // Encodes 20 ms of speech into one 10-byte half-rate payload.
    virtual bool encode(const std::int16_t* pcm160, std::uint8_t* payload10) = 0;
};

// A source of decoders and encoders: the built-in codec or an external library.
class SpeechCodec {
public:
    virtual ~SpeechCodec() = default;
    virtual std::string name() const = 0;
    virtual std::unique_ptr<SpeechDecoder> makeDecoder() = 0;
    // Null when this codec cannot encode: talking must then be refused.
    virtual std::unique_ptr<SpeechEncoder> makeEncoder() = 0;
};

// Encodes one block and fills a whole frame slot (rate byte 3, payload, zeros).
inline bool encodeSlot(SpeechEncoder& encoder, const std::int16_t* pcm160, FrameSlot& slot) {
    slot.fill(0);
    slot[0] = kEvrcRateHalf;
    return encoder.encode(pcm160, slot.data() + 1);
}

} // namespace vantrel
