#include "voice/evrc/EvrcEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "voice/evrc/Lpc.h"

namespace vantrel::evrc {

namespace {

constexpr int kLookahead = EvrcEncoder::kLookaheadSamples;
// Input kept from before the frame being coded, for the pitch analysis.
constexpr int kHistory = 160;
constexpr int kBufferLen = kHistory + kFrameSamples + kLookahead;
constexpr int kFrameStart = kHistory;

// The LPC analysis window: 160 samples centred on the end of the frame, since
// a decoder takes this frame's LSFs as the spectrum at the frame's end.
constexpr int kLpcWindow = 160;
constexpr int kLpcWindowStart = kFrameStart + kFrameSamples - kLpcWindow / 2;
// Gaussian lag window (bandwidth) and white-noise correction of the analysis.
constexpr double kLagWindowHz = 45.0;
constexpr double kNoiseFloor = 1.0001;

// Perceptual weighting W(z) = A(z/g1) / A(z/g2).
constexpr float kWeightNum = 0.92f;
constexpr float kWeightDen = 0.6f;
// A(z/g1) (1 - t z^-1): the tilt makes the searches keep the upper band, which
// a few pulses and the decoder's interpolation filter tend to lose.
constexpr float kWeightTilt = 0.3f;
// With so few pulses the error-minimising gains leave the speech several dB
// too quiet; the gain search also charges for the energy it loses.
constexpr float kEnergyMatch = 4.0f;
// The decoded speech (before the decoder's post-filter) is kept this far under
// the input's held peak, leaving the post-filter room, so that no input,
// full-scale noise and clipped speech included, decodes louder than itself.
constexpr float kPeakMargin = 0.7f;
// The held peak falls by 6 dB a second.
const float kPeakDecayPerBlock = static_cast<float>(std::pow(0.5, 1.0 / 50.0));

// Open-loop pitch: normalised correlation over the 160 samples around the
// frame's end, where the transmitted delay applies.
constexpr int kPitchWindow = 160;
constexpr int kPitchWindowStart = kFrameStart + kFrameSamples - kPitchWindow / 2;
// Below this correlation the frame is taken as unvoiced.
constexpr float kVoicedCorrelation = 0.35f;
// A delay's submultiple wins when its correlation comes this close.
constexpr float kSubmultipleRatio = 0.85f;
// Delays coded in full per voiced frame, the best by their score.
constexpr int kDelayTrials = 3;
// The error of a subframe whose speech would rise over the peak limit.
constexpr float kOverPeakError = 1e30f;

constexpr int kInterpPhases = 8;
constexpr int kInterpHalf = 8;
constexpr int kInterpTaps = 2 * kInterpHalf + 1;

// The input high-pass (second-order Butterworth) removes hum and DC, which
// the few fixed-codebook pulses would otherwise waste themselves on.
constexpr double kHighPassHz = 80.0;
constexpr double kSampleRate = 8000.0;

// Fractional-delay filter of the adaptive codebook: Hamming-windowed sinc
// with its cut-off at 0.9 of the band, eight phases of 17 taps, exactly as a
// decoder builds it.
struct DelayFilter {
    std::array<float, kInterpPhases * kInterpTaps> coeff{};
    DelayFilter() {
        const double window = 2.0 / (2.0 * kInterpHalf + 1.0);
        int idx = 0;
        for (int phase = 0; phase < kInterpPhases; ++phase) {
            const float frac = (static_cast<float>(phase) - kInterpPhases / 2.0f) / kInterpPhases;
            for (int n = -kInterpHalf; n <= kInterpHalf; ++n, ++idx) {
                const float band = static_cast<float>(std::numbers::pi * 0.9 * (frac - n));
                const float arg = static_cast<float>(std::numbers::pi * (frac - n));
                float c = 0.9f;
                if (band != 0.0f) {
                    c *= static_cast<float>((0.54 + 0.46 * std::cos(arg * window)) *
                                            std::sin(band) / band);
                }
                coeff[idx] = c;
            }
        }
    }
};

const DelayFilter& delayFilter() {
    static const DelayFilter filter;
    return filter;
}

// The excitation `delay` samples before `at`, interpolated to 1/8 sample.
float delayedSample(const float* at, float delay) {
    int offset = static_cast<int>(std::lrint(delay));
    auto phase = static_cast<std::int16_t>(
        (static_cast<double>(static_cast<float>(offset) - delay) + 0.5) * 8.0 + 0.5);
    if (phase == kInterpPhases) {
        phase = 0;
        --offset;
    }
    const float* src = at - offset - kInterpHalf;
    const float* c = &delayFilter().coeff[phase * kInterpTaps];
    float acc = 0.0f;
    for (int i = 0; i < kInterpTaps; ++i) {
        acc += c[i] * src[i];
    }
    return acc;
}

// Delay at the start and end of subframe j (and the following sample run).
std::array<float, 3> delayContour(float current, float previous, int j) {
    std::array<float, 3> d{};
    for (int k = 0; k < 3; ++k) {
        const double f = kDelayInterpolation[j + k];
        d[k] = static_cast<float>((1.0 - f) * previous + f * current);
    }
    return d;
}

int sharpeningLag(const std::array<float, 3>& d) {
    return static_cast<int>(std::lrint(static_cast<float>((d[1] + d[0]) / 2.0)));
}

// Adaptive-codebook vector of one subframe written at exc[0..len), reading the
// past excitation before exc: the delay glides from d[0] to d[1] across the
// subframe, and samples less than one delay back repeat the vector itself.
void adaptiveVector(float* exc, const std::array<float, 3>& d, int len) {
    const float step = (d[1] - d[0]) * (1.0f / static_cast<float>(len));
    for (int i = 0; i < len; ++i) {
        const float delay = d[0] + static_cast<float>(i) * step;
        exc[i] = delayedSample(exc + i, delay);
    }
}

Lsf interpolateLsf(const Lsf& prev, const Lsf& cur, int j) {
    const float w = kLsfInterpolation[j];
    const float wPrev = static_cast<float>(1.0 - w);
    Lsf out{};
    for (int i = 0; i < kLpcOrder; ++i) {
        out[i] = prev[i] * wPrev + cur[i] * w;
    }
    return out;
}

Lsf initialLsf() {
    Lsf lsf{};
    for (int i = 0; i < kLpcOrder; ++i) {
        lsf[i] = static_cast<float>((i + 1) * static_cast<double>(kInitialLsfStep));
    }
    return lsf;
}

float fcbGainLevel(int index) {
    return static_cast<float>(std::exp(kFcbGainStep * (index + 1)));
}

float dot(const float* a, const float* b, int n) {
    float s = 0.0f;
    for (int i = 0; i < n; ++i) {
        s += a[i] * b[i];
    }
    return s;
}

// Past samples kept for the filters: the weighting numerator reaches one
// sample further back than the LPC order.
constexpr int kHistoryTaps = kLpcOrder + 1;
using History = std::array<float, kHistoryTaps>;
using WeightNum = std::array<float, kHistoryTaps + 1>;

// y = x filtered by 1/A(z); hist holds the previous outputs, oldest first,
// and is updated.
void synthesise(const float* x, const LpcCoeffs& a, History& hist, float* y, int n) {
    std::array<float, kHistoryTaps + kMaxSubframeSamples> buf{};
    std::copy(hist.begin(), hist.end(), buf.begin());
    for (int i = 0; i < n; ++i) {
        float acc = x[i];
        for (int k = 1; k <= kLpcOrder; ++k) {
            acc -= a[k] * buf[kHistoryTaps + i - k];
        }
        buf[kHistoryTaps + i] = acc;
        y[i] = acc;
    }
    std::copy(buf.begin() + n, buf.begin() + n + kHistoryTaps, hist.begin());
}

// y = W(z) x where x[-11..-1] are readable; yHist as in synthesise().
void weight(const float* x, const WeightNum& num, const LpcCoeffs& den, History& yHist, float* y,
            int n) {
    std::array<float, kHistoryTaps + kMaxSubframeSamples> buf{};
    std::copy(yHist.begin(), yHist.end(), buf.begin());
    for (int i = 0; i < n; ++i) {
        float acc = 0.0f;
        for (int k = 0; k <= kHistoryTaps; ++k) {
            acc += num[k] * x[i - k];
        }
        for (int k = 1; k <= kLpcOrder; ++k) {
            acc -= den[k] * buf[kHistoryTaps + i - k];
        }
        buf[kHistoryTaps + i] = acc;
        y[i] = acc;
    }
    std::copy(buf.begin() + n, buf.begin() + n + kHistoryTaps, yHist.begin());
}

// Log power envelope of 1/A(z) at kEnvelopePoints frequencies across the
// speech band (300..3400 Hz), where the ear and the listener's handset care.
constexpr int kEnvelopePoints = 32;
using Envelope = std::array<float, kEnvelopePoints>;

struct EnvelopeGrid {
    std::array<std::array<float, kLpcOrder + 1>, kEnvelopePoints> cosine{}, sine{};
    EnvelopeGrid() {
        for (int f = 0; f < kEnvelopePoints; ++f) {
            const double hz = 300.0 + (3400.0 - 300.0) * (f + 0.5) / kEnvelopePoints;
            const double w = 2.0 * std::numbers::pi * hz / kSampleRate;
            for (int k = 0; k <= kLpcOrder; ++k) {
                cosine[f][k] = static_cast<float>(std::cos(w * k));
                sine[f][k] = static_cast<float>(std::sin(w * k));
            }
        }
    }
};

Envelope envelope(const LpcCoeffs& a) {
    static const EnvelopeGrid grid;
    Envelope env{};
    for (int f = 0; f < kEnvelopePoints; ++f) {
        float re = 0.0f;
        float im = 0.0f;
        for (int k = 0; k <= kLpcOrder; ++k) {
            re += a[k] * grid.cosine[f][k];
            im += a[k] * grid.sine[f][k];
        }
        env[f] = -std::log(re * re + im * im + 1e-12f);
    }
    return env;
}

// Sum of the squared differences of two envelopes, their mean level
// difference set aside (the gains carry the level).
float envelopeDistance(const Envelope& x, const Envelope& y) {
    float mean = 0.0f;
    for (int f = 0; f < kEnvelopePoints; ++f) {
        mean += x[f] - y[f];
    }
    mean /= kEnvelopePoints;
    float d2 = 0.0f;
    for (int f = 0; f < kEnvelopePoints; ++f) {
        const float d = x[f] - y[f] - mean;
        d2 += d * d;
    }
    return d2;
}

struct LsfChoice {
    std::array<std::uint16_t, 3> index{};
    Lsf lsf{};
};

// Moves a sorted list's last entry, just replaced, to its place by error.
template <typename List>
void sortLast(List& list) {
    for (size_t m = list.size() - 1; m > 0 && list[m].err < list[m - 1].err; --m) {
        std::swap(list[m], list[m - 1]);
    }
}

// Weighted split VQ of the LSFs. A decoder rejects a frame whose LSFs do not
// rise, or meet too closely at the splits, so only combinations it accepts
// are searched: the best few first-split entries, for each the best few
// second-split entries that clear the first, then the third-split entries
// clearing the second. The weighted distance only stands in for how far the
// spectra differ, so of the best few combinations it ranks the one whose
// envelope in the speech band comes closest to the target's is sent.
LsfChoice quantiseLsf(const Lsf& target) {
    std::array<float, kLpcOrder> w{};
    for (int i = 0; i < kLpcOrder; ++i) {
        const float lo = i == 0 ? 0.0f : target[i - 1];
        const float hi = i == kLpcOrder - 1 ? 0.5f : target[i + 1];
        w[i] = 1.0f / std::max(target[i] - lo, 1e-4f) + 1.0f / std::max(hi - target[i], 1e-4f);
    }
    auto error = [&](const float* entry, int first, int dim) {
        float e = 0.0f;
        for (int k = 0; k < dim; ++k) {
            const float diff = entry[k] - target[first + k];
            e += w[first + k] * diff * diff;
        }
        return e;
    };
    // Margin over the decoder's limit, so that rounding never decides.
    const auto minGap = static_cast<float>(kMinLsfSeparation + 1e-5);

    constexpr int kKeep1 = 8;
    constexpr int kKeep2 = 4;
    constexpr int kKeepCombos = 32;
    struct Cand {
        int index = -1;
        float err = std::numeric_limits<float>::max();
    };
    auto keepBest = [](auto& list, int index, float err) {
        if (err >= list.back().err) {
            return;
        }
        list.back() = Cand{index, err};
        sortLast(list);
    };

    std::array<Cand, kKeep1> best1{};
    for (int i = 0; i < 128; ++i) {
        keepBest(best1, i, error(kHalfRateLspCodebook1[i], 0, 3));
    }

    struct Combo {
        std::array<std::uint16_t, 3> index{};
        float err = std::numeric_limits<float>::max();
    };
    std::array<Combo, kKeepCombos> combos{};
    for (const Cand& c1 : best1) {
        if (c1.index < 0) {
            continue;
        }
        const float top1 = kHalfRateLspCodebook1[c1.index][2];
        std::array<Cand, kKeep2> best2{};
        for (int j = 0; j < 128; ++j) {
            if (kHalfRateLspCodebook2[j][0] - top1 <= minGap) {
                continue;
            }
            keepBest(best2, j, error(kHalfRateLspCodebook2[j], 3, 3));
        }
        for (const Cand& c2 : best2) {
            if (c2.index < 0) {
                continue;
            }
            const float top2 = kHalfRateLspCodebook2[c2.index][2];
            const float partial = c1.err + c2.err;
            if (partial >= combos.back().err) {
                continue;
            }
            for (int k = 0; k < 256; ++k) {
                if (kHalfRateLspCodebook3[k][0] - top2 <= minGap) {
                    continue;
                }
                const float total = partial + error(kHalfRateLspCodebook3[k], 6, 4);
                if (total < combos.back().err) {
                    combos.back() =
                        Combo{{static_cast<std::uint16_t>(c1.index),
                               static_cast<std::uint16_t>(c2.index), static_cast<std::uint16_t>(k)},
                              total};
                    sortLast(combos);
                }
            }
        }
    }
    auto toLsf = [](const std::array<std::uint16_t, 3>& index) {
        Lsf lsf{};
        for (int k = 0; k < 3; ++k) {
            lsf[k] = kHalfRateLspCodebook1[index[0]][k];
            lsf[3 + k] = kHalfRateLspCodebook2[index[1]][k];
        }
        for (int k = 0; k < 4; ++k) {
            lsf[6 + k] = kHalfRateLspCodebook3[index[2]][k];
        }
        return lsf;
    };
    LsfChoice choice{};
    if (combos.front().err == std::numeric_limits<float>::max()) {
        // Not reachable with the standard's codebooks; entry 0 of each split
        // is a combination every decoder accepts.
        choice.lsf = toLsf(choice.index);
        return choice;
    }
    const Envelope goal = envelope(lsfToLpc(target));
    float bestDist = std::numeric_limits<float>::max();
    for (const Combo& c : combos) {
        if (c.err == std::numeric_limits<float>::max()) {
            break;
        }
        const Lsf lsf = toLsf(c.index);
        const float dist = envelopeDistance(goal, envelope(lsfToLpc(lsf)));
        if (dist < bestDist) {
            bestDist = dist;
            choice.index = c.index;
            choice.lsf = lsf;
        }
    }
    return choice;
}

// Fixed-codebook pulse positions of track t (0..2), entry k (0..7).
constexpr int pulsePosition(int track, int k) {
    return k * kTrackSpacing + kTrackOffset[track];
}

} // namespace

struct EvrcEncoder::State {
    // Input conditioning.
    double hpB0 = 0, hpB1 = 0, hpB2 = 0, hpA1 = 0, hpA2 = 0;
    double hpX1 = 0, hpX2 = 0, hpY1 = 0, hpY2 = 0;
    std::array<float, kBufferLen> speech{};
    // Peak magnitude of the last input blocks (which the buffer spans), and
    // the input's slowly decaying peak.
    std::array<float, 3> blockPeak{};
    float peakHold = 0.0f;
    std::array<float, kLpcWindow> lpcWindow{};
    std::array<double, kLpcOrder + 1> lagWindow{};

    // Analysis state.
    Lsf prevLsf{}; // unquantised, end of the previous frame
    int prevOpenLoopDelay = static_cast<int>(kInitialDelay);

    // Mirror of the decoder.
    Lsf prevQuantLsf{};
    float prevDelay = kInitialDelay;
    std::array<float, kExcitationHistory + kMaxSubframeSamples> exc{};

    // Filter memories (ten past outputs, oldest first).
    History synHist{};         // decoded speech before post-filtering
    History weightedHist{};    // weighted input speech
    History weightedSynHist{}; // weighted decoded speech

    State() {
        const double k = std::tan(std::numbers::pi * kHighPassHz / kSampleRate);
        const double norm = 1.0 / (1.0 + std::numbers::sqrt2 * k + k * k);
        hpB0 = norm;
        hpB1 = -2.0 * norm;
        hpB2 = norm;
        hpA1 = 2.0 * (k * k - 1.0) * norm;
        hpA2 = (1.0 - std::numbers::sqrt2 * k + k * k) * norm;
        for (int i = 0; i < kLpcWindow; ++i) {
            lpcWindow[i] = static_cast<float>(
                0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / (kLpcWindow - 1)));
        }
        for (int k2 = 0; k2 <= kLpcOrder; ++k2) {
            const double x = 2.0 * std::numbers::pi * kLagWindowHz * k2 / kSampleRate;
            lagWindow[k2] = std::exp(-0.5 * x * x);
        }
        lagWindow[0] = kNoiseFloor;
        reset();
    }

    void reset() {
        hpX1 = hpX2 = hpY1 = hpY2 = 0.0;
        speech.fill(0.0f);
        blockPeak.fill(0.0f);
        peakHold = 0.0f;
        prevLsf = initialLsf();
        prevQuantLsf = initialLsf();
        prevOpenLoopDelay = static_cast<int>(kInitialDelay);
        prevDelay = kInitialDelay;
        exc.fill(0.0f);
        synHist.fill(0.0f);
        weightedHist.fill(0.0f);
        weightedSynHist.fill(0.0f);
    }

    void takeInput(std::span<const std::int16_t, kFrameSamples> pcm) {
        std::memmove(speech.data(), speech.data() + kFrameSamples,
                     (kBufferLen - kFrameSamples) * sizeof(float));
        float* dst = speech.data() + kBufferLen - kFrameSamples;
        blockPeak[0] = blockPeak[1];
        blockPeak[1] = blockPeak[2];
        blockPeak[2] = 0.0f;
        for (int i = 0; i < kFrameSamples; ++i) {
            const double x = pcm[i];
            blockPeak[2] = std::max(blockPeak[2], static_cast<float>(std::fabs(x)));
            const double y = hpB0 * x + hpB1 * hpX1 + hpB2 * hpX2 - hpA1 * hpY1 - hpA2 * hpY2;
            hpX2 = hpX1;
            hpX1 = x;
            hpY2 = hpY1;
            hpY1 = y;
            dst[i] = static_cast<float>(y);
        }
        peakHold = std::max(peakHold * kPeakDecayPerBlock, blockPeak[2]);
    }

    // LSFs of the spectrum at the end of the frame being coded.
    Lsf analyseSpectrum(LpcCoeffs& a) {
        auto r = autocorrelate(&speech[kLpcWindowStart], lpcWindow.data(), kLpcWindow);
        for (int k = 0; k <= kLpcOrder; ++k) {
            r[k] *= lagWindow[k];
        }
        Lsf lsf = prevLsf;
        if (!levinson(r, a) || !lpcToLsf(a, lsf)) {
            // Silence or a degenerate spectrum: hold the previous envelope.
            lsf = prevLsf;
            a = lsfToLpc(lsf);
        }
        return lsf;
    }

    // Delay with the highest normalised correlation of the (smoothed) LPC
    // residual around the frame's end, preferring submultiples that come
    // close, since a delay's multiples correlate as well as the delay.
    int openLoopDelay(const LpcCoeffs& a, float& correlation) const {
        constexpr int kFirst = kPitchWindowStart - kMaxDelay - 4;
        constexpr int kLen = kBufferLen - kFirst;
        std::array<float, kLen> res{};
        for (int n = 0; n < kLen; ++n) {
            const int at = kFirst + n;
            float acc = 0.0f;
            for (int k = 0; k <= kLpcOrder; ++k) {
                acc += a[k] * speech[at - k];
            }
            res[n] = acc;
        }
        // A short low-pass keeps the first formants' harmonics, where pitch lives.
        std::array<float, kLen> x{};
        for (int n = 4; n < kLen; ++n) {
            x[n] =
                (res[n] + 2.0f * res[n - 1] + 3.0f * res[n - 2] + 2.0f * res[n - 3] + res[n - 4]) *
                (1.0f / 9.0f);
        }
        const int w0 = kPitchWindowStart - kFirst;
        const float e0 = dot(&x[w0], &x[w0], kPitchWindow);
        std::array<float, kMaxDelay + 1> corr{};
        int best = prevOpenLoopDelay;
        float bestCorr = -1.0f;
        for (int lag = kMinDelay; lag <= kMaxDelay; ++lag) {
            const float c = dot(&x[w0], &x[w0 - lag], kPitchWindow);
            const float e = dot(&x[w0 - lag], &x[w0 - lag], kPitchWindow);
            const float denom = std::sqrt(e0 * e);
            corr[lag] = denom > 0.0f ? c / denom : 0.0f;
            if (corr[lag] > bestCorr) {
                bestCorr = corr[lag];
                best = lag;
            }
        }
        for (int div = 4; div >= 2; --div) {
            const int base = (best + div / 2) / div;
            for (int lag = std::max(kMinDelay, base - 1); lag <= std::min(kMaxDelay, base + 1);
                 ++lag) {
                if (corr[lag] >= kSubmultipleRatio * bestCorr) {
                    correlation = corr[lag];
                    return lag;
                }
            }
        }
        correlation = bestCorr;
        return best;
    }

    // How well a delay lets the adaptive codebook predict the frame's ideal
    // excitation, with the decoder's own delay contour, per subframe at its
    // best gain.
    float delayScore(int delay, const float* target) const {
        const float current = static_cast<float>(delay);
        const float previous = std::fabs(current - prevDelay) > kMaxDelayStep ? current : prevDelay;
        std::array<float, kExcitationHistory + kFrameSamples> buf{};
        std::copy(exc.begin(), exc.begin() + kExcitationHistory, buf.begin());
        float score = 0.0f;
        int offset = 0;
        for (int j = 0; j < kSubframes; ++j) {
            const int len = kSubframeSamples[j];
            float* v = &buf[kExcitationHistory + offset];
            adaptiveVector(v, delayContour(current, previous, j), len);
            const float c = dot(v, target + offset, len);
            const float e = dot(v, v, len);
            if (c > 0.0f && e > 0.0f) {
                score += c * c / e;
            }
            offset += len;
        }
        return score;
    }

    void encode(std::span<const std::int16_t, kFrameSamples> pcm, HalfRateFrame& frame);
    // Codes one subframe and brings the decoder's mirror up to it; returns
    // the weighted error it leaves, as the gain search charges it (huge when
    // the speech could not be kept under the peak limit).
    float encodeSubframe(int j, int offset, const LpcCoeffs& aq, const LpcCoeffs& au,
                         const std::array<float, 3>& delays, float peakLimit,
                         HalfRateSubframe& out);
};

void EvrcEncoder::State::encode(std::span<const std::int16_t, kFrameSamples> pcm,
                                HalfRateFrame& frame) {
    takeInput(pcm);

    LpcCoeffs aEnd{};
    const Lsf lsf = analyseSpectrum(aEnd);
    const LsfChoice q = quantiseLsf(lsf);
    frame.lsp = q.index;

    std::array<LpcCoeffs, kSubframes> aq{};
    std::array<LpcCoeffs, kSubframes> au{};
    for (int j = 0; j < kSubframes; ++j) {
        aq[j] = lsfToLpc(interpolateLsf(prevQuantLsf, q.lsf, j));
        au[j] = lsfToLpc(interpolateLsf(prevLsf, lsf, j));
    }

    // The frame's ideal excitation: the input's prediction residual.
    std::array<float, kFrameSamples> residual{};
    for (int j = 0, offset = 0; j < kSubframes; offset += kSubframeSamples[j], ++j) {
        for (int i = 0; i < kSubframeSamples[j]; ++i) {
            const int at = kFrameStart + offset + i;
            float acc = 0.0f;
            for (int k = 0; k <= kLpcOrder; ++k) {
                acc += au[j][k] * speech[at - k];
            }
            residual[offset + i] = acc;
        }
    }

    float voicing = 0.0f;
    const int openLoop = openLoopDelay(aEnd, voicing);
    // Candidates near the open-loop delay and, to keep the contour smooth,
    // near the previous frame's delay.
    std::array<int, 8> candidates{};
    int count = 0;
    auto add = [&](int d) {
        d = std::clamp(d, kMinDelay, kMaxDelay);
        if (std::find(candidates.begin(), candidates.begin() + count, d) ==
            candidates.begin() + count) {
            candidates[count++] = d;
        }
    };
    for (int d = -2; d <= 2; ++d) {
        add(openLoop + d);
    }
    const int prev = static_cast<int>(std::lrint(prevDelay));
    for (int d = -1; d <= 1 && count < static_cast<int>(candidates.size()); ++d) {
        add(prev + d);
    }
    // Delays by their score, best first (unused slots last).
    std::array<std::pair<float, int>, candidates.size()> ranked{};
    ranked.fill({std::numeric_limits<float>::max(), kMinDelay});
    int trials = 1;
    if (voicing >= kVoicedCorrelation) {
        for (int i = 0; i < count; ++i) {
            ranked[i] = {-delayScore(candidates[i], residual.data()), candidates[i]};
        }
        std::sort(ranked.begin(), ranked.end());
        trials = std::min(count, kDelayTrials);
    } else {
        // Unvoiced: hold the delay so that the next voiced frame starts from
        // a contour the decoder already follows.
        ranked[0].second = std::clamp(prev, kMinDelay, kMaxDelay);
    }
    prevOpenLoopDelay = openLoop;
    const float peakLimit =
        kPeakMargin * std::min(32767.0f, std::max(peakHold, *std::max_element(blockPeak.begin(),
                                                                              blockPeak.end())));

    // The score judges the adaptive codebook alone; the best few delays are
    // coded in full, and the one that leaves the least weighted error is sent.
    struct Trial {
        std::array<float, kExcitationHistory + kMaxSubframeSamples> exc;
        History synHist, weightedHist, weightedSynHist;
        std::array<HalfRateSubframe, kSubframes> sub;
        int delay = 0;
        float error = std::numeric_limits<float>::max();
    };
    const auto save = [&](int delay, float error) {
        return Trial{exc, synHist, weightedHist, weightedSynHist, frame.sub, delay, error};
    };
    const auto restore = [&](const Trial& t) {
        exc = t.exc;
        synHist = t.synHist;
        weightedHist = t.weightedHist;
        weightedSynHist = t.weightedSynHist;
        frame.sub = t.sub;
    };
    const Trial start = save(0, 0.0f);
    Trial best;
    for (int t = 0; t < trials; ++t) {
        if (t > 0) {
            restore(start);
        }
        int delay = ranked[t].second;
        // A frame of nothing but zero fields reads as an erasure to a decoder.
        if (delay == kMinDelay && q.index == std::array<std::uint16_t, 3>{0, 0, 0}) {
            delay = kMinDelay + 1;
        }
        const auto current = static_cast<float>(delay);
        const float previous = std::fabs(current - prevDelay) > kMaxDelayStep ? current : prevDelay;
        float error = 0.0f;
        for (int j = 0, offset = 0; j < kSubframes; offset += kSubframeSamples[j], ++j) {
            error += encodeSubframe(j, offset, aq[j], au[j], delayContour(current, previous, j),
                                    peakLimit, frame.sub[j]);
        }
        if (error < best.error || t == 0) {
            best = save(delay, error);
        }
    }
    if (trials > 1) {
        restore(best);
    }
    frame.delay = static_cast<std::uint8_t>(best.delay - kMinDelay);

    prevDelay = static_cast<float>(best.delay);
    prevLsf = lsf;
    prevQuantLsf = q.lsf;
}

float EvrcEncoder::State::encodeSubframe(int j, int offset, const LpcCoeffs& aq,
                                         const LpcCoeffs& au, const std::array<float, 3>& delays,
                                         float peakLimit, HalfRateSubframe& out) {
    const int len = kSubframeSamples[j];
    const LpcCoeffs wZeros = bandwidthExpand(au, kWeightNum);
    WeightNum wNum{};
    for (int k = 0; k <= kLpcOrder; ++k) {
        wNum[k] += wZeros[k];
        wNum[k + 1] -= kWeightTilt * wZeros[k];
    }
    const LpcCoeffs wDen = bandwidthExpand(au, kWeightDen);

    // Target: weighted input minus what the weighted synthesis filter rings
    // on with from the past.
    std::array<float, kMaxSubframeSamples> target{};
    std::array<float, kMaxSubframeSamples> ringing{}; // decoded speech if the excitation were zero
    weight(&speech[kFrameStart + offset], wNum, wDen, weightedHist, target.data(), len);
    {
        std::array<float, kHistoryTaps + kMaxSubframeSamples> ring{};
        std::copy(synHist.begin(), synHist.end(), ring.begin());
        History hist = synHist;
        const std::array<float, kMaxSubframeSamples> zeros{};
        synthesise(zeros.data(), aq, hist, &ring[kHistoryTaps], len);
        std::copy_n(&ring[kHistoryTaps], len, ringing.begin());
        History wHist = weightedSynHist;
        std::array<float, kMaxSubframeSamples> ringW{};
        weight(&ring[kHistoryTaps], wNum, wDen, wHist, ringW.data(), len);
        for (int i = 0; i < len; ++i) {
            target[i] -= ringW[i];
        }
    }

    // Impulse response of the weighted synthesis filter.
    std::array<float, kMaxSubframeSamples> h{};
    std::array<float, kMaxSubframeSamples> hSyn{}; // of the synthesis filter alone
    {
        std::array<float, kHistoryTaps + kMaxSubframeSamples> imp{};
        std::array<float, kMaxSubframeSamples> pulse{};
        pulse[0] = 1.0f;
        History hist{};
        synthesise(pulse.data(), aq, hist, &imp[kHistoryTaps], len);
        std::copy_n(&imp[kHistoryTaps], len, hSyn.begin());
        History wHist{};
        weight(&imp[kHistoryTaps], wNum, wDen, wHist, h.data(), len);
    }
    auto convolve = [&](const float* x, const float* resp, float* y) {
        for (int n = 0; n < len; ++n) {
            float acc = 0.0f;
            for (int k = 0; k <= n; ++k) {
                acc += x[k] * resp[n - k];
            }
            y[n] = acc;
        }
    };

    // Adaptive codebook, exactly as the decoder rebuilds it.
    float* excNow = &exc[kExcitationHistory];
    adaptiveVector(excNow, delays, len);
    std::array<float, kMaxSubframeSamples> v{};
    std::copy(excNow, excNow + len, v.begin());
    std::array<float, kMaxSubframeSamples> y{};
    convolve(v.data(), h.data(), y.data());
    std::array<float, kMaxSubframeSamples> ySyn{};
    convolve(v.data(), hSyn.data(), ySyn.data());
    const float xx = dot(target.data(), target.data(), len);
    const float xy = dot(target.data(), y.data(), len);
    const float yy = dot(y.data(), y.data(), len);

    int acbIndex = 0;
    {
        float bestErr = 0.0f; // error of gain 0, relative to xx
        for (int g = 1; g < static_cast<int>(kAcbGainLevels.size()); ++g) {
            const float gain = kAcbGainLevels[g];
            const float err = gain * gain * yy - 2.0f * gain * xy;
            if (err < bestErr) {
                bestErr = err;
                acbIndex = g;
            }
        }
    }

    const int lag = sharpeningLag(delays);
    // The decoder sharpens the pulses with a pitch comb; folding the comb into
    // the impulse response lets the search see the pulses as they will sound.
    auto sharpen = [&](const std::array<float, kMaxSubframeSamples>& resp, float gain,
                       std::array<float, kMaxSubframeSamples>& hs) {
        hs = resp;
        const float beta = std::clamp(gain, kMinSharpening, kMaxSharpening);
        for (int i = lag; i < len; ++i) {
            hs[i] += beta * hs[i - lag];
        }
    };

    std::array<float, kMaxSubframeSamples> hs{};
    sharpen(h, kAcbGainLevels[acbIndex], hs);
    std::array<float, kMaxSubframeSamples> x2{};
    for (int i = 0; i < len; ++i) {
        x2[i] = target[i] - kAcbGainLevels[acbIndex] * y[i];
    }

    // Correlations of the target with each pulse position, and of the
    // positions with each other. Positions past the subframe's end fall
    // outside what the decoder plays, so they count as nothing.
    std::array<std::array<float, kTrackPositions>, 3> d{};
    for (int t = 0; t < 3; ++t) {
        for (int k = 0; k < kTrackPositions; ++k) {
            const int p = pulsePosition(t, k);
            d[t][k] = p < len ? dot(&x2[p], hs.data(), len - p) : 0.0f;
        }
    }
    auto phi = [&](int a, int b) {
        if (a >= len || b >= len) {
            return 0.0f;
        }
        const int lo = std::max(a, b);
        float s = 0.0f;
        for (int n = lo; n < len; ++n) {
            s += hs[n - a] * hs[n - b];
        }
        return s;
    };
    std::array<std::array<float, kTrackPositions>, 3> diag{};
    std::array<std::array<float, kTrackPositions>, kTrackPositions> c01{}, c02{}, c12{};
    for (int t = 0; t < 3; ++t) {
        for (int k = 0; k < kTrackPositions; ++k) {
            const int p = pulsePosition(t, k);
            diag[t][k] = phi(p, p);
        }
    }
    for (int a = 0; a < kTrackPositions; ++a) {
        for (int b = 0; b < kTrackPositions; ++b) {
            c01[a][b] = phi(pulsePosition(0, a), pulsePosition(1, b));
            c02[a][b] = phi(pulsePosition(0, a), pulsePosition(2, b));
            c12[a][b] = phi(pulsePosition(1, a), pulsePosition(2, b));
        }
    }
    // Pulses +s, -s, +s: maximise (d . c)^2 / (c' Phi c).
    int best0 = 0, best1 = 0, best2 = 0;
    float bestNum = 0.0f;
    float bestDen = 1.0f;
    float bestCorr = 0.0f;
    for (int k0 = 0; k0 < kTrackPositions; ++k0) {
        for (int k1 = 0; k1 < kTrackPositions; ++k1) {
            const float n01 = d[0][k0] - d[1][k1];
            const float e01 = diag[0][k0] + diag[1][k1] - 2.0f * c01[k0][k1];
            for (int k2 = 0; k2 < kTrackPositions; ++k2) {
                const float num = n01 + d[2][k2];
                const float den = e01 + diag[2][k2] + 2.0f * c02[k0][k2] - 2.0f * c12[k1][k2];
                if (den <= 0.0f) {
                    continue;
                }
                if (num * num * bestDen > bestNum * den) {
                    bestNum = num * num;
                    bestDen = den;
                    bestCorr = num;
                    best0 = k0;
                    best1 = k1;
                    best2 = k2;
                }
            }
        }
    }
    const float sign = bestCorr < 0.0f ? -1.0f : 1.0f;
    const std::array<int, 3> pos{pulsePosition(0, best0), pulsePosition(1, best1),
                                 pulsePosition(2, best2)};

    // Both gains together, for the pulses as each adaptive gain sharpens them,
    // among the pairs that keep the decoded speech under the peak limit (or,
    // when none does, the pair that comes closest).
    auto maxAbs = [&](const std::array<float, kMaxSubframeSamples>& x) {
        float m = 0.0f;
        for (int n = 0; n < len; ++n) {
            m = std::max(m, std::fabs(x[n]));
        }
        return m;
    };
    const float ringingPeak = maxAbs(ringing);
    const float ySynPeak = maxAbs(ySyn);
    int fcbIndex = 0;
    float leftError = 0.0f;
    {
        float bestErr = std::numeric_limits<float>::max();
        float leastPeak = std::numeric_limits<float>::max();
        bool withinLimit = false;
        int bestAcb = acbIndex;
        std::array<float, kMaxSubframeSamples> hsg{};
        std::array<float, kMaxSubframeSamples> z{};
        std::array<float, kMaxSubframeSamples> zSyn{};
        const std::array<float, 3> pulseSign{sign, -sign, sign};
        auto placePulses = [&](const std::array<float, kMaxSubframeSamples>& resp,
                               std::array<float, kMaxSubframeSamples>& dst) {
            dst.fill(0.0f);
            for (int t = 0; t < 3; ++t) {
                for (int n = pos[t]; n < len; ++n) {
                    dst[n] += pulseSign[t] * resp[n - pos[t]];
                }
            }
        };
        for (int g = 0; g < static_cast<int>(kAcbGainLevels.size()); ++g) {
            const float ga = kAcbGainLevels[g];
            sharpen(h, ga, hsg);
            placePulses(hsg, z);
            sharpen(hSyn, ga, hsg);
            placePulses(hsg, zSyn);
            const float zSynPeak = maxAbs(zSyn);
            const float xz = dot(target.data(), z.data(), len);
            const float zz = dot(z.data(), z.data(), len);
            const float yz = dot(y.data(), z.data(), len);
            for (int c = 0; c < kFcbGainLevels; ++c) {
                const float gc = fcbGainLevel(c);
                const float yhat = ga * ga * yy + gc * gc * zz + 2.0f * ga * gc * yz;
                const float mse = yhat - 2.0f * ga * xy - 2.0f * gc * xz;
                const float gap = std::sqrt(xx) - std::sqrt(std::max(yhat, 0.0f));
                const float err = mse + kEnergyMatch * gap * gap;
                float peakNow = ringingPeak + ga * ySynPeak + gc * zSynPeak;
                if (peakNow > peakLimit) {
                    peakNow = 0.0f;
                    for (int n = 0; n < len; ++n) {
                        peakNow =
                            std::max(peakNow, std::fabs(ringing[n] + ga * ySyn[n] + gc * zSyn[n]));
                    }
                }
                const bool within = peakNow <= peakLimit;
                if (within && (!withinLimit || err < bestErr)) {
                    withinLimit = true;
                    bestErr = err;
                    bestAcb = g;
                    fcbIndex = c;
                } else if (!withinLimit && peakNow < leastPeak) {
                    leastPeak = peakNow;
                    bestAcb = g;
                    fcbIndex = c;
                }
            }
        }
        acbIndex = bestAcb;
        leftError = withinLimit ? xx + bestErr : kOverPeakError;
    }

    out.acbGain = static_cast<std::uint8_t>(acbIndex);
    out.fcbGain = static_cast<std::uint8_t>(fcbIndex);
    out.fcbShape =
        static_cast<std::uint16_t>(best0 | (best1 << 3) | (best2 << 6) | (sign < 0.0f ? 0x200 : 0));

    // Total excitation, built as the decoder builds it.
    std::array<float, kMaxSubframeSamples + 6> pulses{};
    pulses[pos[0]] += sign;
    pulses[pos[1]] -= sign;
    pulses[pos[2]] += sign;
    const float beta = std::clamp(kAcbGainLevels[acbIndex], kMinSharpening, kMaxSharpening);
    for (int i = lag; i < len; ++i) {
        pulses[i] += beta * pulses[i - lag];
    }
    const float ga = kAcbGainLevels[acbIndex];
    const float gc = fcbGainLevel(fcbIndex);
    for (int i = 0; i < len; ++i) {
        excNow[i] *= ga;
    }
    for (int i = 0; i < len; ++i) {
        excNow[i] += gc * pulses[i];
    }

    // Bring the filter memories up to the decoded subframe.
    std::array<float, kMaxSubframeSamples + kHistoryTaps> decoded{};
    std::copy(synHist.begin(), synHist.end(), decoded.begin());
    synthesise(excNow, aq, synHist, &decoded[kHistoryTaps], len);
    std::array<float, kMaxSubframeSamples> scratch{};
    weight(&decoded[kHistoryTaps], wNum, wDen, weightedSynHist, scratch.data(), len);

    std::memmove(exc.data(), exc.data() + len, kExcitationHistory * sizeof(float));
    return leftError;
}

EvrcEncoder::EvrcEncoder() : state_(std::make_unique<State>()) {}
EvrcEncoder::~EvrcEncoder() = default;
EvrcEncoder::EvrcEncoder(EvrcEncoder&&) noexcept = default;
EvrcEncoder& EvrcEncoder::operator=(EvrcEncoder&&) noexcept = default;

void EvrcEncoder::reset() {
    state_->reset();
}

void EvrcEncoder::encode(std::span<const std::int16_t, kFrameSamples> pcm,
                         std::span<std::uint8_t, kHalfRatePacketBytes> packet) {
    HalfRateFrame frame;
    state_->encode(pcm, frame);
    packHalfRate(frame, packet);
}

} // namespace vantrel::evrc
