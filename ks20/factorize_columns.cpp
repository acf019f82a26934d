// KS20BD, JOB 1 and 3: the positions of the pivot order one at a time, left-looking.
#include "ks20/factorize.hpp"

namespace kelsparse::ks20bd {

bool factorize_columns(Factorize& f) {
    // Positions 1..kept are skipped, and the loop stops at the first position that fails, leaving
    // the later positions unprocessed.
    for (int j = f.kept + 1; j <= f.N; ++j) {
        if (!factorize_column(f, j)) return false;
    }
    return true;
}

bool factorize_column(Factorize& f, int j) {
    const int c = f.column_at(j);
    const int entries = f.column_end(c) - f.IPTRA(c) + 1;
    // At position NP+1 the full part is sized before make_room and its rows are placed after it,
    // since place_full_rows writes IRNF from full_rows_start.
    const bool fullPartStarts = j == f.NP + 1;
    if (fullPartStarts) size_full_part(f);
    if (!make_room(f, j, entries)) return false;
    if (fullPartStarts) place_full_rows(f);

    ColumnLists lists;
    if (!scatter(f, j, c, lists)) return false;
    symbolic(f, j, lists);
    numeric(f, lists);
    store_u_part(f, j, lists);
    // store_l_part sets this flag when it drops candidates, and prune then leaves the earlier
    // columns alone; resetting it here keeps one column's drops from reaching the next.
    f.columnDropped = false;
    if (j > f.NP) {
        gather_dense_column(f, j);
    } else {
        store_l_part(f, j, lists);
    }
    prune(f, j);
    if (f.store.counting) discard_u_parts(f, j, j);
    return true;
}

}  // namespace kelsparse::ks20bd
