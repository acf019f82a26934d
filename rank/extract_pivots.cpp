// ks20_extract_pivots: the pivot values of one KS20 factorization in pivot order.
#include <algorithm>
#include <cstdint>

#include "kelsparse/onebased.hpp"
#include "kelsparse/rank.hpp"

namespace kelsparse {

void ks20_extract_pivots(int /*M*/, int N, int NP, int /*LFACT*/, const double* fact, const int* irnf, const int* iptrl,
                         const int* iptru, int& NZPVT, double* pivots) {
    Vec1<const double> FACT(fact);
    Vec1<const int> IRNF(irnf), IPTRL(iptrl), IPTRU(iptru);
    Vec1<double> PIVOTS(pivots);
    int k = 0;
    // Sparse steps store the reciprocal of their pivot first in the L part.
    for (int j = 1; j <= NP; ++j) {
        if (IPTRU(j) < IPTRL(j)) PIVOTS(++k) = 1.0 / FACT(IPTRU(j) + 1);
    }
    // The full part's pivots stand on its diagonal, up to the first step without one.
    const int q = IPTRL(N);
    const int mf = IRNF(2);
    const int nf = N - NP;
    if (mf > 0 && nf > 0) {
        for (int i = 1; i <= std::min(mf, nf); ++i) {
            if (IRNF(q + mf + i) < 0) break;
            PIVOTS(++k) = FACT(q + (std::int64_t(i) - 1) * mf + i);
        }
    }
    NZPVT = k;
}

}  // namespace kelsparse
