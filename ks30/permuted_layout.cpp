// The permuted matrix, built by columns in the upper halves of A and IRN: the entries of each
// column inside its diagonal block from the front, the off-diagonal ones from the back. Every
// entry's MAP (JCN) gets its position in this layout; duplicates are summed into the position
// of the first occurrence. The row indices are then moved down into IRN(1..NE).
#include "ks30/analyse.hpp"

namespace kelsparse {

namespace {

struct LayoutFill {
    Ks30Analysis& run;
    Vec1<int> rowSeenIn = run.rowSeenIn();      // per permuted row: the column it was last seen in
    Vec1<int> rowStoredAt = run.rowStoredAt();  // per permuted row: its position in that column
    Vec1<double> values = run.A.from(run.NE + 1);
    Vec1<int> rows = run.IRN.from(run.NE + 1);
    int front = 1;      // next diagonal-block position (P1)
    int back = run.NE;  // next off-diagonal position (P2)

    void store(int position, int row, double value, int j) {
        values(position) = value;
        rows(position) = row;
        rowSeenIn(row) = j;
        rowStoredAt(row) = position;
    }

    // Column j (positions f..l of its block): walk the chain of its input column.
    void fill_column(int j, int f, int l, bool triangular) {
        run.keep.IPTRD()(j) = front;
        run.keep.IPTRO()(j) = back;
        if (triangular) store(front++, j, 0.0, j);  // the diagonal first; its entry is summed in
        int e = run.chainHead()(run.keep.columnAt()(j));
        for (int steps = 0; e != 0 && steps < run.NE; ++steps) {
            const int next = run.JCN(e);
            const int row = run.keep.rowPosition()(run.IRN(e));
            if (rowSeenIn(row) == j) {
                sum_duplicate(e, row, j);
            } else if (run.M == run.N && (row < f || row > l)) {
                run.JCN(e) = back;
                store(back--, row, run.A(e), j);
            } else {
                run.JCN(e) = front;
                store(front++, row, run.A(e), j);
            }
            e = next;
        }
    }

    // A second entry of a row in column j. The placeholder diagonal of a triangular block is
    // completed this way too; triangular blocks exist only when the ordering has already counted
    // the duplicates, so it is never counted.
    void sum_duplicate(int e, int row, int j) {
        const int position = rowStoredAt(row);
        if (!run.orderingCountedDuplicates) {
            ++run.INFO(11);
            ks30_duplicate_message(run, e, run.IRN(e), run.keep.columnAt()(j));
        }
        run.JCN(e) = position;
        values(position) += run.A(e);
    }
};

}  // namespace

void ks30_build_permuted_layout(Ks30Analysis& run) {
    LayoutFill fill{run};
    for (int i = 1; i <= run.M; ++i) fill.rowSeenIn(i) = 0;
    run.keep.NB() = run.NB;
    int l = 0;
    for (int k = 1; k <= run.NB; ++k) {
        const int f = l + 1;
        l += run.keep.NBLOCK(k);
        const bool triangular = run.keep.MBLOCK(k) < 0;
        for (int j = f; j <= l; ++j) fill.fill_column(j, f, l, triangular);
    }
    run.keep.IPTRD()(run.N + 1) = fill.front;
    run.keep.IPTRO()(run.N + 1) = fill.back;

    // Row indices down into the first half; the gap left by duplicates and out-of-range entries
    // is cleared. The values stay in A(NE+1..2NE).
    for (int q = 1; q < fill.front; ++q) run.IRN(q) = fill.rows(q);
    for (int q = fill.back + 1; q <= run.NE; ++q) run.IRN(q) = fill.rows(q);
    for (int q = fill.front; q <= fill.back; ++q) run.IRN(q) = 0;
}

}  // namespace kelsparse
