// Numbers that EVRC (TIA/EIA IS-127, 3GPP2 C.S0014) fixes for its rate-1/2
// frames: frame geometry, parameter ranges and quantisation levels. A decoder
// reads our frames with exactly these values, so they are data, not tuning.
#pragma once

#include <array>
#include <cstdint>

namespace vantrel::evrc {

inline constexpr int kFrameSamples = 160; // 20 ms at 8000 Hz
inline constexpr int kSubframes = 3;
inline constexpr std::array<int, kSubframes> kSubframeSamples{53, 53, 54};
inline constexpr int kMaxSubframeSamples = 54;
inline constexpr int kLpcOrder = 10;

// The transmitted pitch delay covers 20..120 samples (7-bit code = delay - 20).
inline constexpr int kMinDelay = 20;
inline constexpr int kMaxDelay = 120;
// Delays further apart than this between frames are not interpolated.
inline constexpr float kMaxDelayStep = 15.0f;
// Past excitation a decoder keeps for its adaptive codebook.
inline constexpr int kExcitationHistory = 128;

// Line spectral frequencies (cycles per sample) a decoder starts from.
inline constexpr float kInitialLsfStep = 0.048f;
inline constexpr float kInitialDelay = 40.0f;
// A decoder rejects quantised LSFs that meet closer than this at a codebook
// split: 50 Hz expressed in cycles per sample times 2 pi, as the standard has it.
inline constexpr double kMinLsfSeparation = 0.05 / (2.0 * 3.14159265358979323846);

// Where, within the frame, the current LSF set weighs against the previous
// one, per subframe.
inline constexpr std::array<float, kSubframes> kLsfInterpolation{0.1667f, 0.5f, 0.8333f};
// Delay contour: fraction of the way from the previous frame's delay to this
// frame's at the start and end of each subframe (index j and j + 1).
inline constexpr std::array<float, 5> kDelayInterpolation{0.0f, 0.3313f, 0.6625f, 1.0f, 1.0f};

// Adaptive-codebook gain levels (3-bit index).
inline constexpr std::array<float, 8> kAcbGainLevels{0.0f, 0.3f, 0.55f, 0.7f,
                                                     0.8f, 0.9f, 1.0f,  1.2f};
// The fixed-codebook pulses are sharpened by the adaptive gain, held in this range.
inline constexpr float kMinSharpening = 0.2f;
inline constexpr float kMaxSharpening = 0.9f;
// Rate-1/2 fixed-codebook gain: exp(kFcbGainStep * (index + 1)), 4-bit index.
inline constexpr double kFcbGainStep = 0.5;
inline constexpr int kFcbGainLevels = 16;

// Rate-1/2 fixed codebook: three pulses, one per track of eight positions
// spaced 7 apart; the pulses carry signs +s, -s, +s for one sign bit s.
inline constexpr int kTrackPositions = 8;
inline constexpr int kTrackSpacing = 7;
inline constexpr std::array<int, 3> kTrackOffset{4, 2, 0};

// Rate-1/2 LSF split vector quantiser: 3 + 3 + 4 frequencies, 7 + 7 + 8 bits.
extern const float kHalfRateLspCodebook1[128][3];
extern const float kHalfRateLspCodebook2[128][3];
extern const float kHalfRateLspCodebook3[256][4];

} // namespace vantrel::evrc
