// Changed-columns mode: the columns flagged in IW(1..N) (flag 0: the column's values change in
// later factorizations) are moved behind the others inside each general block and counted in
// LBLOCK, so that a refactorization can keep the factors of the leading columns.
#include "ks30/analyse.hpp"

namespace kelsparse {

namespace {

constexpr int kChanges = 0;  // flag of a column whose values change

// JOB = 2 keeps the caller's order: every position from the first changing column on counts.
int trailing_from_first_change(const Ks30Analysis& run) {
    Vec1<int> columnAt = run.keep.columnAt();
    for (int p = 1; p <= run.N; ++p) {
        if (run.IW(columnAt(p)) == kChanges) return run.N + 1 - p;
    }
    return 0;
}

// Moves the changing columns of positions f..l to the back; returns how many there are.
int move_changing_columns_last(const Ks30Analysis& run, int f, int l) {
    Vec1<int> columnAt = run.keep.columnAt();
    int changing = 0;
    int front = f;
    int back = l;
    while (front <= back) {
        if (run.IW(columnAt(front)) == kChanges) {
            ++changing;
            const int column = columnAt(front);  // swap with the back; the front is looked at again
            columnAt(front) = columnAt(back);
            columnAt(back) = column;
            --back;
        } else {
            ++front;
        }
    }
    return changing;
}

}  // namespace

void ks30_order_changed_columns(Ks30Analysis& run) {
    Vec1<int> LBLOCK = run.keep.LBLOCK(run.NB);
    if (run.JOB == 2) {
        LBLOCK(1) = trailing_from_first_change(run);
        return;
    }
    int l = 0;
    for (int k = 1; k <= run.NB; ++k) {
        const int f = l + 1;
        l += run.keep.NBLOCK(k);
        LBLOCK(k) = run.keep.MBLOCK(k) < 0 ? 0 : move_changing_columns_last(run, f, l);
    }
}

}  // namespace kelsparse
