// Linear prediction helpers of the EVRC encoder: autocorrelation analysis and
// the conversions between prediction coefficients and line spectral
// frequencies. A(z) = 1 + a[1] z^-1 + ... + a[10] z^-10 throughout; frequencies
// are in cycles per sample (0 .. 0.5).
#pragma once

#include <array>

#include "voice/evrc/EvrcTables.h"

namespace vantrel::evrc {

using LpcCoeffs = std::array<float, kLpcOrder + 1>; // a[0] == 1
using Lsf = std::array<float, kLpcOrder>;

// Autocorrelation of the windowed signal, lags 0..10.
std::array<double, kLpcOrder + 1> autocorrelate(const float* x, const float* window, int n);

// Levinson-Durbin recursion. Returns false (and a flat filter) when the
// autocorrelation is degenerate, e.g. for digital silence.
bool levinson(const std::array<double, kLpcOrder + 1>& r, LpcCoeffs& a);

// Roots of the symmetric and antisymmetric polynomials of A(z). Returns false
// when fewer than ten ordered frequencies are found; lsf is then untouched.
bool lpcToLsf(const LpcCoeffs& a, Lsf& lsf);

LpcCoeffs lsfToLpc(const Lsf& lsf);

// a[k] * gamma^k: the filter with its poles or zeros drawn towards the origin.
LpcCoeffs bandwidthExpand(const LpcCoeffs& a, float gamma);

} // namespace vantrel::evrc
