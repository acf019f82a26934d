// KS20BD scatter: the input column goes into the dense work vector W, its row indices are staged
// below the full part, and every row is marked so that a duplicate shows.
#include "ks20/factorize.hpp"

namespace kelsparse::ks20bd {

bool scatter(Factorize& f, int j, int c, ColumnLists& lists) {
    const int first = f.IPTRA(c);
    const int last = f.column_end(c);
    lists.stageCount = last - first + 1;
    lists.stage = static_cast<int>(f.store.stage_end()) - lists.stageCount;
    Vec1<int> mark = f.rowMark();
    for (int p = first; p <= last; ++p) {
        const int row = f.IRNA(p);
        if (row < 1 || row > f.M || mark(row) == -j) {
            f.INFO(1) = kStatusBadColumn;
            f.INFO(4) = saturate_int(f.store.required);
            if (row < 1 || row > f.M) {
                report_out_of_range(f, row, c);
            } else {
                report_duplicate(f, row, c);
            }
            return false;
        }
        mark(row) = -j;  // staged for column j
        f.IRNF(lists.stage + (p - first)) = row;
        f.W(row) = f.AA(p);
    }
    return true;
}

}  // namespace kelsparse::ks20bd
