// KS20BD pruning: once column j has a pivot, an earlier L column k that reaches it (k on j's U list,
// the pivot row of j among k's rows) has nothing left for later searches beyond its rows that are
// pivotal now: any other row of k is also a row of j's L column. After the last sparse position
// every L column reached is pruned, since the search never lists the rows of the full part.
#include <utility>

#include "ks20/factorize.hpp"

namespace kelsparse::ks20bd {
namespace {

bool has_row(const Factorize& f, int k, int row) {
    for (int p = f.IPTRU(k) + 2; p <= f.IPTRL(k); ++p) {
        if (f.IRNF(p) == row) return true;
    }
    return false;
}

// Moves the rows of L column k that are pivotal now (values with them) to the front of its
// entries after the pivot, and lets the search see only those.
void prune_column(Factorize& f, int k) {
    int prefixEnd = f.IPTRU(k) + 1;
    for (int p = f.IPTRU(k) + 2; p <= f.IPTRL(k); ++p) {
        if (f.IP(f.IRNF(p)) >= 0) continue;
        ++prefixEnd;
        std::swap(f.IRNF(p), f.IRNF(prefixEnd));
        std::swap(f.FACT(p), f.FACT(prefixEnd));
    }
    f.colEnd()(k) = -prefixEnd;
}

}  // namespace

void prune(Factorize& f, int j) {
    if (f.columnDropped) return;  // the L part of j may lack rows of k
    const int uStart = f.u_start(j);
    const bool sparsePosition = j <= f.NP;
    if (sparsePosition && !f.has_pivot(j)) return;
    const int pivotRow = sparsePosition ? f.pivot_row(j) : 0;
    for (int p = uStart; p <= f.IPTRU(j); ++p) {
        const int k = f.IRNF(p);
        if (f.colEnd()(k) <= 0) continue;  // pruned already
        if (sparsePosition && !has_row(f, k, pivotRow)) continue;
        prune_column(f, k);
    }
}

}  // namespace kelsparse::ks20bd
