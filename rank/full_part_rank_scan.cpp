// The rank of a dense full part and which of its rows and columns carry the pivots, read from the
// pivot record of its factorization.
#include <utility>

#include "rank/rank_steps.hpp"

namespace kelsparse::rank {

int full_part_rank_scan(int MF, int NF, Vec1<const int> F, Vec1<int> RF, Vec1<int> CF) {
    int rank = 0;
    for (int i = 1; i <= NF; ++i) {  // pivotal steps come first: positive (or 0) record values
        if (F(i) < 0) break;
        RF(i) = 1;
        CF(i) = 1;
        rank = i;
    }
    for (int i = rank + 1; i <= MF; ++i) RF(i) = 0;
    for (int i = rank + 1; i <= NF; ++i) CF(i) = 0;
    // Undo the column moves in increasing step order and the row exchanges in decreasing order. A
    // record value outside the block names nothing to exchange with.
    for (int i = rank + 1; i <= NF; ++i) {
        if (-F(i) >= 1 && -F(i) <= NF) std::swap(CF(i), CF(-F(i)));
    }
    for (int i = rank; i >= 1; --i) {
        if (F(i) >= 1 && F(i) <= MF) std::swap(RF(i), RF(F(i)));
    }
    return rank;
}

}  // namespace kelsparse::rank
