// KS20BD full part: the rows left without a pivot and the positions after NP, held as a dense
// block at the back of FACT while the columns are processed, then factorized by ks20_full_factor.
#include <algorithm>

#include "ks20/factorize.hpp"
#include "ks20/full_factor.hpp"

namespace kelsparse::ks20bd {

void size_full_part(Factorize& f) {
    FactorStorage& store = f.store;
    store.mf = f.M - f.INFO(5);  // rows without a pivot so far
    // The rows without a pivot, in increasing index, take the positions after NP.
    int l = 0;
    for (int row = 1; row <= f.M; ++row) {
        if (f.IP(row) > 0) f.IP(row) = f.NP + ++l;
    }
    // Room for the block, and for its row indices and pivot record once moved behind the factors;
    // in counting mode only the row indices are held.
    store.fullSize = std::max(std::int64_t(store.mf) * store.nf, std::int64_t(store.mf) + store.nf);
    store.fullStart = std::int64_t(f.LFACT) + 1 - store.held_size();
}

void place_full_rows(Factorize& f) {
    const int first = f.store.full_rows_start();
    for (int row = 1; row <= f.M; ++row) {
        if (f.IP(row) > f.NP) f.IRNF(first + f.IP(row) - f.NP - 1) = row;
    }
}

void gather_dense_column(Factorize& f, int j) {
    const FactorStorage& store = f.store;
    const int first = store.full_rows_start();
    for (int l = 1; l <= store.mf; ++l) {
        const int row = f.IRNF(first + l - 1);
        if (!store.counting) f.FACT(store.full_value(l, j - f.NP)) = f.W(row);
        f.W(row) = 0.0;
    }
    f.IPTRL(j) = f.IPTRU(j);
    f.colEnd()(j) = f.IPTRL(j);
    f.store.front = f.IPTRL(j);
}

void factorize_full_part(Factorize& f) {
    const int q = f.IPTRL(f.N);
    const int mf = f.IRNF(2);
    const int nf = f.N - f.NP;
    int rank = 0;
    ks20_full_factor(mf, nf, f.FACT.at(q + 1), mf, std::min(f.ICNTL(5), nf), f.zeroTol, f.IRNF.at(q + mf + 1), rank);
    f.INFO(5) += rank;
    // The count does not depend on the rank; each product is formed in single precision.
    for (int k = 1; k <= std::min(mf, nf); ++k) {
        const float product = 2.0f * static_cast<float>(mf - k) * static_cast<float>(nf - k);
        f.RINFO(1) += static_cast<double>(mf + 1 - k) + static_cast<double>(product);
    }
}

}  // namespace kelsparse::ks20bd
