/*
 * Provides the speech measures used by the EVRC tests, plus WAV input and output for 8 kHz mono
 * 16-bit PCM. encodeAndJudge cuts PCM into 160-sample blocks, encodes each as a half-rate packet
 * with the project's encoder, and decodes it with the FFmpeg judge. compareSpeech first finds the
 * decoder's delay with findDelay and drops that many leading decoded samples. It then keeps the 20
 * ms frames whose input log energy lies near the loudest frame. Over those frames it gathers
 * energy statistics, an LPC-envelope spectral distance and autocorrelation pitch taken from 1 kHz
 * low-passed copies of both signals.
 */
#include "SpeechTools.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>

#include "EvrcJudge.h"
#include "voice/evrc/EvrcEncoder.h"

namespace vantrel::evrc::test {

namespace {

// One frame is 160 samples, which is 20 ms at 8 kHz.
constexpr int kFrame = 160;
constexpr int kOrder = 10;
// Frames more than this far below the loudest one are pauses.
constexpr double kActiveRangeDb = 40.0;
// An RMS of 30 sets an absolute floor of 20·log10(30) ≈ 29.5 dB. This matches the per-frame energy
// of 10·log10(mean square + 1), which gives about 29.55 dB at RMS 30.
constexpr double kMinActiveRms = 30.0;
// Pitch: normalised autocorrelation over 40 ms, 50..400 Hz.
constexpr int kPitchWindow = 320;
// At 8 kHz, lag 20 is 400 Hz and lag 160 is 50 Hz.
constexpr int kMinLag = 20;
constexpr int kMaxLag = 160;
// A window counts as voiced only when its best normalised correlation reaches 0.6.
constexpr double kVoicedCorrelation = 0.6;
// Envelopes are compared over the telephone band, on 128 points of 0..4 kHz.
constexpr int kEnvelopePoints = 128;
constexpr int kBandFirst = 300 * kEnvelopePoints / 4000;
constexpr int kBandEnd = 3400 * kEnvelopePoints / 4000;

// Reads little-endian. The top byte is cast before shifting so the shift by 24 happens in unsigned
// arithmetic.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// 10th-order LPC of a Hamming-windowed frame; returns the prediction error power.
double lpc(const float* x, int n, std::array<double, kOrder + 1>& a) {
    // n must exceed 1, because the window divides by n - 1.
    std::vector<double> w(n);
    for (int i = 0; i < n; ++i) {
        w[i] = x[i] * (0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / (n - 1)));
    }
    // Builds the autocorrelation for lags 0..10 of the windowed frame, for the Levinson–Durbin
    // recursion below.
    std::array<double, kOrder + 1> r{};
    for (int k = 0; k <= kOrder; ++k) {
        for (int i = k; i < n; ++i) {
            r[k] += w[i] * w[i - k];
        }
    }
    // Lifting r[0] slightly keeps the error power above zero. An all-zero frame gives r[0] = 1e-3
    // and every reflection coefficient 0, so a becomes [1, 0, …] and the function returns
    // 1e-3/160.
    r[0] = r[0] * 1.0001 + 1e-3;
    a.fill(0.0);
    a[0] = 1.0;
    double err = r[0];
    // Levinson–Durbin recursion. Step i turns the order i-1 predictor into the order i predictor.
    for (int i = 1; i <= kOrder; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j) {
            acc += a[j] * r[i - j];
        }
        const double k = -acc / err;
        // The update reads a[i-j] as it stood before this step, so a copy is needed. Updating in
        // place would mix old and new coefficients.
        std::array<double, kOrder + 1> prev = a;
        for (int j = 1; j < i; ++j) {
            a[j] = prev[j] + k * prev[i - j];
        }
        a[i] = k;
        // Each reflection coefficient shrinks the remaining prediction error by (1 - k²).
        err *= 1.0 - k * k;
    }
    // The error is divided by n to give a per-sample power, which the envelope uses as its gain.
    return err / n;
}

// Evaluates gain / |A(e^{jw})|² at 128 bin centres spanning 0..π. Bin f sits at 31.25·(f + 0.5)
// Hz, so bin 0 is at 15.6 Hz.
std::array<double, kEnvelopePoints> envelopeDb(const float* x, int n) {
    std::array<double, kOrder + 1> a{};
    const double gain = lpc(x, n, a);
    std::array<double, kEnvelopePoints> env{};
    for (int f = 0; f < kEnvelopePoints; ++f) {
        const double w = std::numbers::pi * (f + 0.5) / kEnvelopePoints;
        double re = 0.0;
        double im = 0.0;
        for (int k = 0; k <= kOrder; ++k) {
            re += a[k] * std::cos(w * k);
            im -= a[k] * std::sin(w * k);
        }
        // The 1e-9 keeps the logarithm finite if the ratio underflows to zero.
        env[f] = 10.0 * std::log10(gain / (re * re + im * im) + 1e-9);
    }
    return env;
}

// Second-order low-pass at 1 kHz: pitch lives in the low harmonics.
std::vector<float> lowPass(const std::vector<float>& x) {
    // Bilinear-transform Butterworth biquad with k = tan(π·1000/8000) ≈ 0.414 and a Q of 1/√2. The
    // numerator gains b0, 2·b0, b0 give unity gain at DC.
    const double k = std::tan(std::numbers::pi * 1000.0 / 8000.0);
    const double norm = 1.0 / (1.0 + std::numbers::sqrt2 * k + k * k);
    const double b0 = k * k * norm, b1 = 2 * b0, b2 = b0;
    const double a1 = 2.0 * (k * k - 1.0) * norm;
    const double a2 = (1.0 - std::numbers::sqrt2 * k + k * k) * norm;
    std::vector<float> y(x.size());
    // The filter state starts at zero, so each call filters its signal from rest.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double v = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = v;
        y[i] = static_cast<float>(v);
    }
    return y;
}

// F0 in Hz of the 40 ms around a frame's centre, or 0 when unvoiced.
double pitchHz(const std::vector<float>& x, size_t centre) {
    // The window starts at centre - 160 and the longest lag reads 161 samples further back, so
    // centre must be at least 321. Frames 0 and 1 (centres 80 and 240) therefore always come out
    // unvoiced.
    if (centre < kPitchWindow / 2 + kMaxLag + 1 || centre + kPitchWindow / 2 > x.size()) {
        return 0.0;
    }
    const float* s = &x[centre - kPitchWindow / 2];
    // Sized 162 so lags up to kMaxLag + 1 can be stored.
    std::array<double, kMaxLag + 2> r{};
    double e0 = 0.0;
    for (int i = 0; i < kPitchWindow; ++i) {
        e0 += static_cast<double>(s[i]) * s[i];
    }
    double best = -1.0;
    int bestLag = 0;
    // Lags 19 and 161 are computed only so that every candidate in 20..160 has both neighbours for
    // the peak test and the parabola.
    for (int lag = kMinLag - 1; lag <= kMaxLag + 1; ++lag) {
        double c = 0.0;
        double e = 0.0;
        for (int i = 0; i < kPitchWindow; ++i) {
            c += static_cast<double>(s[i]) * s[i - lag];
            e += static_cast<double>(s[i - lag]) * s[i - lag];
        }
        // Correlation normalised by both window energies, so the result lies in -1..1.
        r[lag] = (e0 > 0 && e > 0) ? c / std::sqrt(e0 * e) : 0.0;
    }
    // Only lags 20..160 can win. Ties keep the shorter lag because the test is strict.
    for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
        if (r[lag] > best) {
            best = r[lag];
            bestLag = lag;
        }
    }
    if (best < kVoicedCorrelation) {
        return 0.0;
    }
    // The shortest lag that is nearly as periodic is the period, not a multiple.
    for (int lag = kMinLag; lag < bestLag; ++lag) {
        // Guards against picking a multiple of the period. If the best is lag 120 with 0.80 and
        // lag 60 is a local peak with 0.75 (at least 0.72), then lag 60 wins, giving 133 Hz
        // instead of 67 Hz.
        if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            bestLag = lag;
            break;
        }
    }
    // Parabolic refinement around the peak.
    const double l = r[bestLag - 1], c = r[bestLag], rr = r[bestLag + 1];
    // denom is negative only when the three points bend downward, as at a true maximum. Otherwise
    // no shift is applied.
    const double denom = l - 2.0 * c + rr;
    // Moves the lag to the parabola's vertex. With l = 0.80, c = 0.90 and rr = 0.85, denom is
    // -0.15 and shift is 0.167, so lag 40 gives 8000/40.167 ≈ 199.2 Hz.
    const double shift = denom < 0.0 ? 0.5 * (l - rr) / denom : 0.0;
    // The shift is clamped to half a sample so the refinement cannot leave the peak's own bin.
    return 8000.0 / (bestLag + std::clamp(shift, -0.5, 0.5));
}

} // namespace

std::vector<std::int16_t> readWav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path.string());
    }
    // Reads the whole file into memory before any parsing.
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // Checks the RIFF tag at offset 0 and the WAVE tag at offset 8. The RIFF size field in between
    // is not checked.
    if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
        std::string(bytes.begin() + 8, bytes.begin() + 12) != "WAVE") {
        throw std::runtime_error(path.string() + " is not a WAV file");
    }
    bool formatOk = false;
    size_t pos = 12;
    // Walks the chunks in order. The fmt chunk must come before data, since data is rejected
    // unless a preceding fmt chunk matched.
    while (pos + 8 <= bytes.size()) {
        const std::string id(bytes.begin() + pos, bytes.begin() + pos + 4);
        const std::uint32_t size = le32(&bytes[pos + 4]);
        const size_t body = pos + 8;
        // The chunk size is compared with the bytes left, using a subtraction that cannot wrap
        // because body is never past the end.
        if (size > bytes.size() - body) {
            throw std::runtime_error(path.string() + ": truncated chunk " + id);
        }
        // Accepts a fmt chunk only with format tag 1 (PCM), 1 channel, 8000 Hz and 16 bits per
        // sample at offset 14. A later fmt chunk overrides an earlier one.
        if (id == "fmt " && size >= 16) {
            formatOk = le16(&bytes[body]) == 1 && le16(&bytes[body + 2]) == 1 &&
                       le32(&bytes[body + 4]) == 8000 && le16(&bytes[body + 14]) == 16;
        } else if (id == "data") {
            if (!formatOk) {
                throw std::runtime_error(path.string() + ": not 8 kHz mono 16-bit PCM");
            }
            // An odd trailing byte in the data chunk is dropped.
            std::vector<std::int16_t> samples(size / 2);
            for (size_t i = 0; i < samples.size(); ++i) {
                samples[i] = static_cast<std::int16_t>(le16(&bytes[body + 2 * i]));
            }
            return samples;
        }
        // Chunk bodies are padded to an even length, so an odd size skips one extra byte.
        pos = body + size + (size & 1);
    }
    // Reached when the chunks run out before any data chunk is found.
    throw std::runtime_error(path.string() + ": no audio data");
}

// Writes a 44-byte canonical header followed by the samples, little-endian.
void writeWav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.put(static_cast<char>((v >> (8 * i)) & 0xff));
        }
    };
    auto put16 = [&](std::uint16_t v) {
        out.put(static_cast<char>(v & 0xff));
        out.put(static_cast<char>(v >> 8));
    };
    // The size is cast to 32 bits, the width of the WAV size fields.
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size counts everything after its own field: the 36 header bytes that follow plus
    // the data.
    put32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(1);
    put32(8000);
    // Byte rate is 8000 samples × 2 bytes = 16000, and block align (the next field) is 2.
    put32(16000);
    put16(2);
    put16(16);
    out.write("data", 4);
    put32(dataBytes);
    for (std::int16_t s : samples) {
        put16(static_cast<std::uint16_t>(s));
    }
}

RoundTrip encodeAndJudge(const std::vector<std::int16_t>& pcm) {
    EvrcEncoder encoder;
    FfmpegEvrcJudge judge;
    RoundTrip result;
    std::array<std::int16_t, kFrame> block{};
    // Every started block becomes one packet. For example, 16100 samples yield 101 packets, the
    // last holding 100 samples followed by 60 zeros.
    for (size_t start = 0; start < pcm.size(); start += kFrame) {
        // The zero fill pads the tail block. Without it, the last block would carry samples left
        // over from the previous one.
        block.fill(0);
        const size_t n = std::min<size_t>(kFrame, pcm.size() - start);
        std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(start), n, block.begin());
        // Byte 0 is the rate byte and the rest start at zero. The encoder writes its payload from
        // byte 1, and all 11 bytes go to the judge.
        std::array<std::uint8_t, 11> packet{kRateHalf};
        encoder.encode(block.data(), packet.data() + 1);
        const auto out = judge.decode(packet);
        result.decoded.insert(result.decoded.end(), out.begin(), out.end());
    }
    // The judge lives for the whole call, so its count covers every packet of this input.
    result.erasures = judge.erasures();
    return result;
}

// Tries each lag from 0 to maxLag and keeps the one with the highest normalised cross-correlation
// over the overlap. Ties keep the smaller lag, and if no lag has energy on both sides the result
// is 0.
int findDelay(const std::vector<float>& input, const std::vector<float>& decoded, int maxLag) {
    int best = 0;
    double bestCorr = -2.0;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double c = 0.0, ei = 0.0, ed = 0.0;
        // The overlap shrinks as the lag grows, so each lag is normalised over its own stretch of
        // samples.
        for (size_t n = 0; n + lag < decoded.size() && n < input.size(); ++n) {
            c += static_cast<double>(input[n]) * decoded[n + lag];
            ei += static_cast<double>(input[n]) * input[n];
            ed += static_cast<double>(decoded[n + lag]) * decoded[n + lag];
        }
        const double norm = (ei > 0 && ed > 0) ? c / std::sqrt(ei * ed) : 0.0;
        if (norm > bestCorr) {
            bestCorr = norm;
            best = lag;
        }
    }
    return best;
}

SpeechFigures compareSpeech(const std::vector<float>& input, const std::vector<float>& decoded) {
    SpeechFigures fig;
    // Searches delays up to 400 samples, which is 50 ms.
    fig.delay = findDelay(input, decoded, 400);
    std::vector<float> out;
    // When decoded is no longer than the delay, out stays empty and frames is 0. Every figure
    // except delay then stays 0.
    if (decoded.size() > static_cast<size_t>(fig.delay)) {
        out.assign(decoded.begin() + fig.delay, decoded.end());
    }
    const size_t frames = std::min(input.size(), out.size()) / kFrame;

    std::vector<double> energyIn(frames), energyOut(frames);
    double loudest = -1e9;
    for (size_t f = 0; f < frames; ++f) {
        double ei = 0, eo = 0;
        for (int i = 0; i < kFrame; ++i) {
            ei += static_cast<double>(input[f * kFrame + i]) * input[f * kFrame + i];
            eo += static_cast<double>(out[f * kFrame + i]) * out[f * kFrame + i];
        }
        // Adding 1 before the logarithm makes a silent frame 0 dB instead of minus infinity.
        energyIn[f] = 10.0 * std::log10(ei / kFrame + 1.0);
        energyOut[f] = 10.0 * std::log10(eo / kFrame + 1.0);
        loudest = std::max(loudest, energyIn[f]);
    }
    // A loudest frame of 80 dB puts the floor at 40 dB. A loudest frame of 60 dB would give 20 dB,
    // which the 29.5 dB minimum overrides.
    const double floorDb = std::max(loudest - kActiveRangeDb, 20.0 * std::log10(kMinActiveRms));

    // The whole signals are filtered once so each pitch window, which reaches back across earlier
    // frames, sees the filter in its steady state.
    const std::vector<float> lowIn = lowPass(input);
    const std::vector<float> lowOut = lowPass(out);
    double sumI = 0, sumO = 0, sumII = 0, sumOO = 0, sumIO = 0, lsd = 0;
    int agree = 0;
    for (size_t f = 0; f < frames; ++f) {
        // Only the input's level decides which frames are active. A decoded frame that came out
        // silent is still measured.
        if (energyIn[f] < floorDb) {
            continue;
        }
        ++fig.activeFrames;
        sumI += energyIn[f];
        sumO += energyOut[f];
        sumII += energyIn[f] * energyIn[f];
        sumOO += energyOut[f] * energyOut[f];
        sumIO += energyIn[f] * energyOut[f];

        const auto envIn = envelopeDb(&input[f * kFrame], kFrame);
        const auto envOut = envelopeDb(&out[f * kFrame], kFrame);
        // Shapes only: the level is measured by the energies.
        double mean = 0.0;
        // The mean dB offset over the band is removed first, so a uniform gain change adds nothing
        // to the distance.
        for (int k = kBandFirst; k < kBandEnd; ++k) {
            mean += envIn[k] - envOut[k];
        }
        mean /= kBandEnd - kBandFirst;
        double d2 = 0.0;
        for (int k = kBandFirst; k < kBandEnd; ++k) {
            const double d = envIn[k] - envOut[k] - mean;
            d2 += d * d;
        }
        // Per-frame RMS deviation in dB over the 99 band bins. These values are averaged over the
        // active frames below.
        lsd += std::sqrt(d2 / (kBandEnd - kBandFirst));

        // Pitch is measured around the middle sample of the frame in both signals.
        const size_t centre = f * kFrame + kFrame / 2;
        const double f0In = pitchHz(lowIn, centre);
        const double f0Out = pitchHz(lowOut, centre);
        if (f0In > 0.0 && f0Out > 0.0) {
            ++fig.voicedFrames;
            // An agreement means the decoded F0 is within 10 % of the input's: at 120 Hz input,
            // anything from 108 to 132 Hz counts.
            if (std::fabs(f0Out - f0In) <= 0.1 * f0In) {
                ++agree;
            }
        }
    }
    const double n = fig.activeFrames;
    // With one active frame or none, the energy and spectral figures stay 0.
    if (n > 1) {
        // Population covariance and variances from running sums. A constant level on either side
        // gives a correlation of 0.
        const double cov = sumIO / n - (sumI / n) * (sumO / n);
        const double varI = sumII / n - (sumI / n) * (sumI / n);
        const double varO = sumOO / n - (sumO / n) * (sumO / n);
        fig.energyCorrelation = (varI > 0 && varO > 0) ? cov / std::sqrt(varI * varO) : 0.0;
        fig.levelDifferenceDb = (sumO - sumI) / n;
        fig.spectralDistanceDb = lsd / n;
    }
    // The share is taken only over frames voiced in both signals, so active but unvoiced frames do
    // not lower it.
    fig.pitchAgreement = fig.voicedFrames > 0 ? static_cast<double>(agree) / fig.voicedFrames : 0.0;
    return fig;
}

std::vector<float> toFloat(const std::vector<std::int16_t>& pcm) {
    return {pcm.begin(), pcm.end()};
}

// Returns 0 for an empty vector.
float peak(const std::vector<float>& x) {
    float p = 0.0f;
    for (float v : x) {
        p = std::max(p, std::fabs(v));
    }
    return p;
}

// Sums in double to limit rounding over long signals. Returns 0 for an empty vector.
float rms(const std::vector<float>& x) {
    double s = 0.0;
    for (float v : x) {
        s += static_cast<double>(v) * v;
    }
    return x.empty() ? 0.0f : static_cast<float>(std::sqrt(s / x.size()));
}

} // namespace vantrel::evrc::test
