// KS30BD: a triangular block is solved from the stored matrix as long as its diagonal holds.
#include <algorithm>
#include <cmath>

#include "ks30/factorize.hpp"

namespace kelsparse::ks30bd {

bool triangular_block_holds(const Ks30Factorization& run, int f, int l) {
    const double zeroTolerance = std::max(0.0, run.CNTL(4));
    Vec1<const int> IPTRD = run.keep.IPTRD();
    for (int j = f; j <= l; ++j) {
        if (std::abs(run.A(IPTRD(j))) <= zeroTolerance) return false;  // the diagonal entry comes first
    }
    return true;
}

}  // namespace kelsparse::ks30bd
