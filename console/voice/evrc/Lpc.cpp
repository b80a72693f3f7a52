#include "voice/evrc/Lpc.h"

#include <cmath>
#include <numbers>

namespace vantrel::evrc {

namespace {

constexpr int kHalfOrder = kLpcOrder / 2;
// Frequency grid on which the polynomial sign changes are looked for; fine
// enough to separate the closest pairs a lag-windowed analysis produces.
constexpr int kGridPoints = 256;
constexpr int kBisections = 12;

struct CosineGrid {
    std::array<double, kGridPoints + 1> x{};
    CosineGrid() {
        for (int i = 0; i <= kGridPoints; ++i) {
            x[i] = std::cos(std::numbers::pi * i / kGridPoints);
        }
    }
};

// c[0] + sum c[m] T_m(x) for m = 1..5 (Clenshaw).
double chebyshev(const std::array<double, kHalfOrder + 1>& c, double x) {
    double b1 = 0.0;
    double b2 = 0.0;
    for (int m = kHalfOrder; m >= 1; --m) {
        const double b0 = c[m] + 2.0 * x * b1 - b2;
        b2 = b1;
        b1 = b0;
    }
    return c[0] + x * b1 - b2;
}

// Roots in x = cos(w), w rising from 0 to pi; returns how many were found.
int findRoots(const std::array<double, kHalfOrder + 1>& c, std::array<double, kHalfOrder>& roots) {
    static const CosineGrid grid;
    int found = 0;
    double xPrev = grid.x[0];
    double fPrev = chebyshev(c, xPrev);
    for (int i = 1; i <= kGridPoints && found < kHalfOrder; ++i) {
        const double x = grid.x[i];
        const double f = chebyshev(c, x);
        if ((fPrev <= 0.0 && f > 0.0) || (fPrev >= 0.0 && f < 0.0) || f == 0.0) {
            double lo = xPrev;
            double hi = x;
            double fLo = fPrev;
            for (int k = 0; k < kBisections; ++k) {
                const double mid = 0.5 * (lo + hi);
                const double fMid = chebyshev(c, mid);
                if ((fLo <= 0.0) == (fMid <= 0.0)) {
                    lo = mid;
                    fLo = fMid;
                } else {
                    hi = mid;
                }
            }
            const double root = (fLo == 0.0) ? lo : 0.5 * (lo + hi);
            roots[found++] = root;
            xPrev = x;
            fPrev = chebyshev(c, x);
            if (f == 0.0) {
                // Step past an exact zero so it is not counted twice.
                if (i < kGridPoints) {
                    ++i;
                    xPrev = grid.x[i];
                    fPrev = chebyshev(c, xPrev);
                }
            }
            continue;
        }
        xPrev = x;
        fPrev = f;
    }
    return found;
}

} // namespace

std::array<double, kLpcOrder + 1> autocorrelate(const float* x, const float* window, int n) {
    std::array<float, 256> w{};
    const int len = n < 256 ? n : 256;
    for (int i = 0; i < len; ++i) {
        w[i] = x[i] * window[i];
    }
    std::array<double, kLpcOrder + 1> r{};
    for (int k = 0; k <= kLpcOrder; ++k) {
        double sum = 0.0;
        for (int i = k; i < len; ++i) {
            sum += static_cast<double>(w[i]) * w[i - k];
        }
        r[k] = sum;
    }
    return r;
}

bool levinson(const std::array<double, kLpcOrder + 1>& r, LpcCoeffs& a) {
    a.fill(0.0f);
    a[0] = 1.0f;
    if (!(r[0] > 0.0) || !std::isfinite(r[0])) {
        return false;
    }
    std::array<double, kLpcOrder + 1> cur{};
    std::array<double, kLpcOrder + 1> prev{};
    cur[0] = 1.0;
    double err = r[0];
    for (int i = 1; i <= kLpcOrder; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j) {
            acc += cur[j] * r[i - j];
        }
        const double k = -acc / err;
        if (!(std::fabs(k) < 1.0)) {
            return false;
        }
        prev = cur;
        for (int j = 1; j < i; ++j) {
            cur[j] = prev[j] + k * prev[i - j];
        }
        cur[i] = k;
        err *= 1.0 - k * k;
    }
    for (int i = 1; i <= kLpcOrder; ++i) {
        a[i] = static_cast<float>(cur[i]);
    }
    return true;
}

bool lpcToLsf(const LpcCoeffs& a, Lsf& lsf) {
    // P(z) = A(z) + z^-11 A(1/z) and Q(z) = A(z) - z^-11 A(1/z), with their
    // trivial roots at z = -1 and z = 1 divided out, are symmetric of order 10:
    // on the unit circle each is a cosine series in w, i.e. a Chebyshev
    // series in cos(w).
    std::array<double, kHalfOrder + 1> p{};
    std::array<double, kHalfOrder + 1> q{};
    double pPrev = 0.0;
    double qPrev = 0.0;
    for (int k = 0; k <= kHalfOrder; ++k) {
        const double ak = a[k];
        const double aMirror = (kLpcOrder + 1 - k <= kLpcOrder) ? a[kLpcOrder + 1 - k] : 0.0;
        p[k] = ak + aMirror - pPrev;
        q[k] = ak - aMirror + qPrev;
        pPrev = p[k];
        qPrev = q[k];
    }
    // Coefficient of T_m is 2 * p[5 - m]; T_0 takes p[5] once.
    std::array<double, kHalfOrder + 1> cp{};
    std::array<double, kHalfOrder + 1> cq{};
    for (int m = 1; m <= kHalfOrder; ++m) {
        cp[m] = 2.0 * p[kHalfOrder - m];
        cq[m] = 2.0 * q[kHalfOrder - m];
    }
    cp[0] = p[kHalfOrder];
    cq[0] = q[kHalfOrder];

    std::array<double, kHalfOrder> rp{};
    std::array<double, kHalfOrder> rq{};
    if (findRoots(cp, rp) != kHalfOrder || findRoots(cq, rq) != kHalfOrder) {
        return false;
    }
    Lsf out{};
    for (int i = 0; i < kHalfOrder; ++i) {
        out[2 * i] = static_cast<float>(std::acos(rp[i]) / (2.0 * std::numbers::pi));
        out[2 * i + 1] = static_cast<float>(std::acos(rq[i]) / (2.0 * std::numbers::pi));
    }
    for (int i = 1; i < kLpcOrder; ++i) {
        if (!(out[i] > out[i - 1])) {
            return false;
        }
    }
    lsf = out;
    return true;
}

LpcCoeffs lsfToLpc(const Lsf& lsf) {
    // Products of second-order sections 1 - 2 cos(w) z^-1 + z^-2: the even
    // frequencies build P, the odd ones Q.
    std::array<double, kLpcOrder + 2> p{};
    std::array<double, kLpcOrder + 2> q{};
    p[0] = 1.0;
    q[0] = 1.0;
    for (int i = 0; i < kHalfOrder; ++i) {
        const double cp = -2.0 * std::cos(2.0 * std::numbers::pi * lsf[2 * i]);
        const double cq = -2.0 * std::cos(2.0 * std::numbers::pi * lsf[2 * i + 1]);
        const int n = 2 * i; // current degree
        for (int k = n + 2; k >= 2; --k) {
            p[k] += cp * p[k - 1] + p[k - 2];
            q[k] += cq * q[k - 1] + q[k - 2];
        }
        p[1] += cp * p[0];
        q[1] += cq * q[0];
    }
    LpcCoeffs a{};
    a[0] = 1.0f;
    for (int k = 1; k <= kLpcOrder; ++k) {
        // (1 + z^-1) P'(z) and (1 - z^-1) Q'(z), averaged.
        const double pk = p[k] + p[k - 1];
        const double qk = q[k] - q[k - 1];
        a[k] = static_cast<float>(0.5 * (pk + qk));
    }
    return a;
}

LpcCoeffs bandwidthExpand(const LpcCoeffs& a, float gamma) {
    LpcCoeffs out{};
    float g = 1.0f;
    for (int k = 0; k <= kLpcOrder; ++k) {
        out[k] = a[k] * g;
        g *= gamma;
    }
    return out;
}

} // namespace vantrel::evrc
