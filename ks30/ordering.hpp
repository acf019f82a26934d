// The graph routines of the block triangular ordering and the post-processing of their output.
//
// Both graph routines take the pattern of a square N by N matrix stored by columns without
// duplicates: column j holds ROWIND(COLSTART(j)) .. ROWIND(COLSTART(j)+COLCOUNT(j)-1). The order
// of the rows inside a column matters: every scan starts at the first stored entry and the first
// acceptable entry wins. NZ (the pattern length) is not read.
#pragma once

namespace kelsparse {

// Maximum transversal by depth-first search with look-ahead. On return NMATCHED is the number of
// matched columns (the structural rank) and ROWMATCH(i) the column matched to row i; when
// NMATCHED < N the unmatched rows, in increasing order, receive the unmatched columns, in
// increasing order, so that ROWMATCH is a permutation. WORK has 4N integers.
void ks30_max_transversal(int N, const int* ROWIND, int NZ, const int* COLSTART, const int* COLCOUNT, int* ROWMATCH,
                          int& NMATCHED, int* WORK);

// Strongly connected components (Tarjan, explicit stack) of the graph whose node k has the edges
// k -> i for every row i of column k. On return NCOMP is the number of components, NODEAT(p) the
// node at position p and COMPSTART(b) the first position of component b. A component is numbered
// only after every node it reaches, so the permuted matrix is block upper triangular. WORK has
// 3N integers.
void ks30_strong_components(int N, const int* ROWIND, int NZ, const int* COLSTART, const int* COLCOUNT, int* NODEAT,
                            int* COMPSTART, int& NCOMP, int* WORK);

// Turns the NCOMP component starts of an order-N ordering into the signed block sizes: runs of
// 1 by 1 components fused into triangular blocks (size -t), then, when there is more than one
// block, every block smaller than max(1, minBlock) merged with the blocks after it into a general
// block. SIZES receives the NB sizes (it may be the same array as COMPSTART). Returns NB.
int ks30_block_sizes(int N, const int* COMPSTART, int NCOMP, int minBlock, int* SIZES);

}  // namespace kelsparse
