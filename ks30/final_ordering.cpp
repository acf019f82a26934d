// The final ordering: the stored structure, the permutations in KEEP and the MAP rewritten so that
// rows and columns appear in the pivot order chosen block by block. IW(1..M) holds the final
// position of every row of the permuted matrix and IW(M+1..M+N) the permuted column at every
// final position. Values are not moved: A is scratch after the analysis.
#include "ks30/analyse.hpp"

namespace kelsparse {

namespace {

// Copies of the column pointers of the permuted storage, which are rewritten as the columns move.
struct OldPointers {
    Vec1<int> diagonal;     // N+1 entries: start of each column's diagonal-block part
    Vec1<int> offDiagonal;  // N+1 entries: each column's off-diagonal part ends here, from the back
};

OldPointers save_pointers(const Ks30Analysis& run) {
    OldPointers old{run.firstColumn(), run.firstColumn().from(run.N + 2)};
    for (int j = 1; j <= run.N + 1; ++j) {
        old.diagonal(j) = run.keep.IPTRD()(j);
        old.offDiagonal(j) = run.keep.IPTRO()(j);
    }
    return old;
}

// Rows and MAP targets of the entries at old positions first..last, moved to `next` onwards.
void move_entries(const Ks30Analysis& run, int first, int last, int& next) {
    Vec1<int> oldRows = run.IRN.from(run.NE + 1);
    for (int q = first; q <= last; ++q) {
        run.IRN(next) = run.rowOrder()(oldRows(q));  // the row's final position
        oldRows(q) = next++;                         // where the entry at q went
    }
}

void reorder_structure(Ks30Analysis& run) {
    for (int q = 1; q <= run.NE; ++q) run.IRN(run.NE + q) = run.IRN(q);
    const OldPointers old = save_pointers(run);
    Vec1<int> IPTRD = run.keep.IPTRD();
    Vec1<int> IPTRO = run.keep.IPTRO();
    int diagonalNext = 1;
    int offDiagonalNext = IPTRD(run.N + 1);
    for (int p = 1; p <= run.N; ++p) {
        const int h = run.columnOrder()(p);
        IPTRD(p) = diagonalNext;
        move_entries(run, old.diagonal(h), old.diagonal(h + 1) - 1, diagonalNext);
        IPTRO(p) = offDiagonalNext;
        move_entries(run, old.offDiagonal(h + 1) + 1, old.offDiagonal(h), offDiagonalNext);
    }
    IPTRO(run.N + 1) = offDiagonalNext;
}

void compose_permutations(Ks30Analysis& run) {
    Vec1<int> rowPosition = run.keep.rowPosition();
    Vec1<int> columnAt = run.keep.columnAt();
    Vec1<int> columnOrder = run.columnOrder();
    for (int i = 1; i <= run.M; ++i) rowPosition(i) = run.rowOrder()(rowPosition(i));
    for (int p = 1; p <= run.N; ++p) columnOrder(p) = columnAt(columnOrder(p));
    for (int p = 1; p <= run.N; ++p) columnAt(p) = columnOrder(p);
}

// Each entry's MAP follows its stored position; out-of-range entries (MAP 0) map to NE.
void rewrite_map(Ks30Analysis& run) {
    Vec1<const int> newPosition = run.IRN.from(run.NE + 1);
    for (int k = 1; k <= run.NE; ++k) run.JCN(k) = run.JCN(k) == 0 ? run.NE : newPosition(run.JCN(k));
}

}  // namespace

void ks30_final_ordering(Ks30Analysis& run) {
    reorder_structure(run);
    compose_permutations(run);
    rewrite_map(run);
    // IPTRL and IPTRU held the per-block estimates; the factorization fills them.
    for (int j = 1; j <= run.N; ++j) run.keep.IPTRL()(j) = run.keep.IPTRU()(j) = 0;
}

}  // namespace kelsparse
