// KS20BD numeric step: the L columns of the reached pivots update the work vector, in topological
// order (the reverse of the U list).
#include <cmath>

#include "ks20/factorize.hpp"

namespace kelsparse::ks20bd {

void numeric(Factorize& f, const ColumnLists& lists) {
    for (int u = lists.uCount - 1; u >= 0; --u) {
        const int k = f.IRNF(lists.first + u);
        const int pivotRow = f.pivot_row(k);
        if (std::abs(f.W(pivotRow)) < f.dropTol) continue;  // below the drop tolerance: no update
        // W(pivotRow) becomes the stored U entry -u(k,j)/p(k); the L entries hold l(i,k)*p(k).
        const double multiplier = -f.W(pivotRow) * f.FACT(f.IPTRU(k) + 1);
        f.W(pivotRow) = multiplier;
        for (int p = f.IPTRU(k) + 2; p <= f.IPTRL(k); ++p) f.W(f.IRNF(p)) += f.FACT(p) * multiplier;
        f.RINFO(1) += 1.0 + 2.0 * (f.IPTRL(k) - f.IPTRU(k) - 1);
    }
}

}  // namespace kelsparse::ks20bd
