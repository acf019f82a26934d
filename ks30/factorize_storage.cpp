// KS30BD: the places the block factors take in the factor storage.
#include <algorithm>
#include <cstdint>

#include "ks30/factorize.hpp"

namespace kelsparse::ks30bd {

std::int64_t block_footprint(const Ks30Factorization& run, int k, int l) {
    Vec1<const int> IRNF = run.IRN.from(run.S() + run.used + 1);
    const std::int64_t mf = IRNF(2);                                  // rows of the full part
    const std::int64_t nf = run.keep.NBLOCK(k) - run.keep.MBLOCK(k);  // its columns
    return run.keep.IPTRL()(l) + std::max(mf * nf, mf + nf);
}

void forget_factors(Ks30Factorization& run) {
    for (int j = 1; j <= run.N; ++j) run.keep.IPTRL()(j) = run.keep.IPTRU()(j) = 0;
}

}  // namespace kelsparse::ks30bd
