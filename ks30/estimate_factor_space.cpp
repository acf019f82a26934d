// INFO(4): the LA that the factorization is expected to need. The stored matrix takes NE places;
// the factorization of each non-triangular block, in block order, needs the space its analysis
// estimated beyond what the factors of the earlier blocks occupy, and keeps part of it.
#include <algorithm>
#include <cstdint>

#include "ks30/analyse.hpp"

namespace kelsparse {

void ks30_estimate_factor_space(Ks30Analysis& run, int analysedBlocks) {
    Vec1<const int> needed = run.keep.IPTRL();  // per analysed block, last block first
    Vec1<const int> kept = run.keep.IPTRU();
    std::int64_t occupied = run.NE;
    std::int64_t estimate = 2 * std::int64_t{run.NE};
    for (int b = analysedBlocks; b >= 1; --b) {  // block order
        estimate = std::max(estimate, occupied + needed(b));
        occupied += kept(b);
    }
    run.INFO(4) = saturate_int(estimate);
}

}  // namespace kelsparse
