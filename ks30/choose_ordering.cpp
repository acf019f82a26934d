// The ordering: block triangular form when it is asked for and possible, otherwise one block in
// the identity order (JOB 1 and 3) or in the caller's order (JOB 2).
#include <algorithm>

#include "ks30/analyse.hpp"

namespace kelsparse {

void ks30_single_block(Ks30Analysis& run) {
    run.NB = 1;
    if (run.JOB != 2) {
        Vec1<int> rowPosition = run.keep.rowPosition();
        Vec1<int> columnAt = run.keep.columnAt();
        for (int i = 1; i <= run.M; ++i) rowPosition(i) = i;
        for (int j = 1; j <= run.N; ++j) columnAt(j) = j;
    }
    run.keep.NBLOCK(1) = run.N;
    run.keep.MBLOCK(1) = 0;
}

bool ks30_choose_ordering(Ks30Analysis& run) {
    const bool blockTriangular = run.M == run.N && run.N > std::max(1, run.ICNTL(6)) && run.JOB == 1;
    if (blockTriangular) return ks30_block_triangular_order(run);
    ks30_single_block(run);
    return true;
}

}  // namespace kelsparse
