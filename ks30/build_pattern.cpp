// The pattern the ordering works on: the input columns 1..N written one after another from the
// column chains, each row once. A chain lists its column's entries by decreasing input position,
// so the latest entry of a row is kept and every earlier one is a duplicate.
#include "ks30/analyse.hpp"

namespace kelsparse {

void ks30_build_pattern(Ks30Analysis& run, int& NZ) {
    Vec1<int> rowind = run.IRN.from(run.NE + 1);
    Vec1<int> rowSeenIn = run.rowSeenIn();
    Vec1<int> start = run.patternStart();
    Vec1<int> count = run.patternCount();
    for (int i = 1; i <= run.M; ++i) rowSeenIn(i) = 0;
    NZ = 0;
    for (int j = 1; j <= run.N; ++j) {
        start(j) = NZ + 1;
        for (int e = run.chainHead()(j); e != 0; e = run.JCN(e)) {
            const int row = run.IRN(e);
            if (rowSeenIn(row) == j) {
                ++run.INFO(11);
                ks30_duplicate_message(run, NZ + 1, row, j);  // where the entry would have gone
                continue;
            }
            rowSeenIn(row) = j;
            rowind(++NZ) = row;
        }
        count(j) = NZ + 1 - start(j);
    }
    run.orderingCountedDuplicates = true;
}

}  // namespace kelsparse
