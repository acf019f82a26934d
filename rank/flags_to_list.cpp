// Flags to the list form of the rank queries: flagged indices from the front, the others from the
// back.
#include "rank/rank_steps.hpp"

namespace kelsparse::rank {

void flags_to_list(int count, Vec1<int> FLAGS, Vec1<int> IW) {
    if (count < 1) return;
    for (int l = 1; l <= count; ++l) IW(l) = FLAGS(l);
    int front = 0;
    int back = count + 1;
    for (int l = 1; l <= count; ++l) {
        if (IW(l) == 1) {
            FLAGS(++front) = l;
        } else {
            FLAGS(--back) = l;
        }
    }
}

}  // namespace kelsparse::rank
