// The residual of the current iterate and its componentwise backward errors. An equation i is of
// the first kind when |b(i)| + (|S| |x|)(i) stands clear of rounding noise; its backward error is
// |r(i)| / (|b(i)| + (|S| |x|)(i)). The others (of the second kind) are measured against
// (|S| |x|)(i) + ||x|| (|S| e)(i), which stays meaningful when b(i) and the products vanish.
#include <cmath>

#include "ks30/solve.hpp"

namespace kelsparse {

namespace {

constexpr double kNoiseFactor = 1000.0;  // the rounding noise threshold, in units of g * epsilon
constexpr int kFirstKind = 1;
constexpr int kSecondKind = 2;

// max(current, value), where a NaN value, once met, stays: a solution that is not a number must
// not look accurate.
double raise_to(double current, double value) {
    return (value > current || std::isnan(value)) ? value : current;
}

}  // namespace

void ks30_residual_and_sums(Ks30Solve& s) {
    Vec1<double> r = s.residual(), products = s.absProducts(), entries = s.absEntries();
    for (int i = 1; i <= s.d; ++i) {
        r(i) = s.RHS(i);
        products(i) = 0.0;
        entries(i) = 0.0;
    }
    Vec1<const int> IPTRD = s.keep.IPTRD(), IPTRO = s.keep.IPTRO();
    // Each column's diagonal-block entries, then its off-diagonal ones: every stored entry once.
    auto visit = [&](int j, int first, int last) {
        for (int p = first; p <= last; ++p) {
            const int row = s.IRN(p);
            if (s.transposed) {  // equation j of A^T x = b
                const double product = s.A(p) * s.X(row);
                r(j) -= product;
                products(j) += std::abs(product);
                entries(j) += std::abs(s.A(p));
            } else {
                const double product = s.A(p) * s.X(j);
                r(row) -= product;
                products(row) += std::abs(product);
                entries(row) += std::abs(s.A(p));
            }
        }
    };
    for (int j = 1; j <= s.N; ++j) {
        visit(j, IPTRD(j), IPTRD(j + 1) - 1);
        visit(j, IPTRO(j), IPTRO(j + 1) - 1);
    }
}

void ks30_backward_errors(Ks30Solve& s) {
    Vec1<const double> r = s.residual(), products = s.absProducts(), entries = s.absEntries();
    s.xNorm = 0.0;
    for (int i = 1; i <= s.g; ++i) s.xNorm = raise_to(s.xNorm, std::abs(s.X(i)));
    s.omega1 = s.omega2 = 0.0;
    const double noise = kNoiseFactor * s.epsilon * s.g;
    for (int i = 1; i <= s.d; ++i) {
        const double b = std::abs(s.RHS(i));
        const double threshold = noise * (b + s.xNorm * entries(i));
        if (b + products(i) > threshold) {
            s.IW(i) = kFirstKind;
            s.omega1 = raise_to(s.omega1, std::abs(r(i)) / (b + products(i)));
        } else {
            s.IW(i) = kSecondKind;
            // A zero threshold (b = 0 and an empty or zero equation) adds nothing.
            if (!(threshold <= 0.0)) {
                s.omega2 = raise_to(s.omega2, std::abs(r(i)) / (products(i) + s.xNorm * entries(i)));
            }
        }
    }
}

}  // namespace kelsparse
