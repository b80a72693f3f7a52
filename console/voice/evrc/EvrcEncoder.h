// The console's own EVRC encoder: 20 ms of 8 kHz 16-bit mono speech in, one
// standard rate-1/2 packet (80 bits, 10 bytes) out, readable by any
// conforming EVRC decoder.
//
// It is a code-excited linear prediction coder that keeps an exact copy of
// the decoder's adaptive-codebook memory and delay contour, so that every
// choice is judged against what a decoder will actually rebuild. Gains are
// chosen to keep the speech's energy as well as its waveform, and the decoded
// speech is held under the input's recent peak, so that no input (full-scale
// noise, clipped speech) decodes louder than itself. It does not modify the
// speech to fit the delay contour, nor suppress noise.
//
// Packet form for decoders: the 10 bytes are the bare rate-1/2 payload. In a
// 23-byte frame slot they follow the rate byte 3 (kRateHalf). FFmpeg's EVRC
// decoder (AV_CODEC_ID_EVRC) accepts one frame per packet either as the rate
// byte followed by the payload (11 bytes) or as the bare payload (10 bytes),
// telling the rate from the packet size; a whole 23-byte slot also decodes
// (its rate byte wins over the size), with a one-off size warning.
//
// Threading: an encoder has no shared state; use one instance per talk-burst
// stream, from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "voice/evrc/EvrcTables.h"
#include "voice/evrc/HalfRateFrame.h"

namespace vantrel::evrc {

class EvrcEncoder {
public:
    // The encoder looks this far ahead: decoded speech lags the input by this
    // many samples.
    static constexpr int kLookaheadSamples = 80;

    EvrcEncoder();
    ~EvrcEncoder();
    EvrcEncoder(EvrcEncoder&&) noexcept;
    EvrcEncoder& operator=(EvrcEncoder&&) noexcept;
    EvrcEncoder(const EvrcEncoder&) = delete;
    EvrcEncoder& operator=(const EvrcEncoder&) = delete;

    // Forgets all past speech: the next packet starts a stream that a freshly
    // reset decoder follows exactly.
    void reset();

    void encode(std::span<const std::int16_t, kFrameSamples> pcm,
                std::span<std::uint8_t, kHalfRatePacketBytes> packet);
    void encode(const std::int16_t* pcm160, std::uint8_t* packet10) {
        encode(std::span<const std::int16_t, kFrameSamples>(pcm160, kFrameSamples),
               std::span<std::uint8_t, kHalfRatePacketBytes>(packet10, kHalfRatePacketBytes));
    }

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vantrel::evrc
