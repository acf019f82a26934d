// From strongly connected components to diagonal blocks: fuse runs of 1 by 1 components into
// triangular blocks, then merge blocks that are too small with their successors.
#include <algorithm>
#include <cstdlib>

#include "kelsparse/onebased.hpp"
#include "ks30/ordering.hpp"

namespace kelsparse {

namespace {

// Sizes of the components, with every run of 1 by 1 components as one block of negative size.
// SIZES may be COMPSTART: the write position never passes the read position.
int fuse_triangular_runs(int N, Vec1<const int> COMPSTART, int NCOMP, Vec1<int> SIZES) {
    int blocks = 0;
    for (int b = 1; b <= NCOMP; ++b) {
        const int size = (b < NCOMP ? COMPSTART(b + 1) : N + 1) - COMPSTART(b);
        if (size == 1 && blocks > 0 && SIZES(blocks) < 0) {
            --SIZES(blocks);  // extends the triangular run
        } else {
            SIZES(++blocks) = size == 1 ? -1 : size;
        }
    }
    return blocks;
}

// Merges in place: a block smaller than minSize absorbs the next one and becomes general.
int merge_small_blocks(int blocks, int minSize, Vec1<int> SIZES) {
    if (blocks <= 1) return blocks;
    int finalBlocks = 1;
    for (int b = 2; b <= blocks; ++b) {
        int& current = SIZES(finalBlocks);
        if (std::abs(current) < minSize) {
            current = std::abs(current) + std::abs(SIZES(b));
        } else {
            SIZES(++finalBlocks) = SIZES(b);
        }
    }
    return finalBlocks;
}

}  // namespace

int ks30_block_sizes(int N, const int* compstart, int NCOMP, int minBlock, int* sizes) {
    Vec1<int> SIZES(sizes);
    const int blocks = fuse_triangular_runs(N, compstart, NCOMP, SIZES);
    return merge_small_blocks(blocks, std::max(1, minBlock), SIZES);
}

}  // namespace kelsparse
