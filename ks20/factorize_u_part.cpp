// KS20BD U part: the entries of column j in the rows of earlier pivots, stored in the order of the
// U list (or dropped below the drop tolerance).
#include <cmath>

#include "ks20/factorize.hpp"

namespace kelsparse::ks20bd {

void store_u_part(Factorize& f, int j, const ColumnLists& lists) {
    int write = f.store.front;
    for (int u = 0; u < lists.uCount; ++u) {
        const int k = f.IRNF(lists.first + u);
        const int pivotRow = f.pivot_row(k);
        if (f.dropTol > 0.0 && std::abs(f.W(pivotRow)) < f.dropTol) {
            ++f.INFO(6);
        } else {
            ++write;
            f.IRNF(write) = k;
            f.FACT(write) = f.W(pivotRow);
        }
        f.W(pivotRow) = 0.0;
    }
    f.IPTRU(j) = write;
}

}  // namespace kelsparse::ks20bd
