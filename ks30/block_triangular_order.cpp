// Block triangular ordering of a square matrix: a maximum transversal puts entries on the
// diagonal, the strongly connected components of the resulting graph give the diagonal blocks,
// and the blocks are fused and merged into the KEEP permutations and block triples.
#include <cstdlib>

#include "ks30/analyse.hpp"
#include "ks30/ordering.hpp"

namespace kelsparse {

namespace {

// The graph of the components: node k is row k with its matched column.
void build_node_columns(const Ks30Analysis& run) {
    Vec1<int> rowMatch = run.rowMatch();
    for (int k = 1; k <= run.N; ++k) {
        run.nodeStart()(k) = run.patternStart()(rowMatch(k));
        run.nodeCount()(k) = run.patternCount()(rowMatch(k));
    }
}

// Block triples from the signed block sizes, and the permutations from the component order: the
// row of node p goes to position p, and so does the column matched to it.
void store_blocks_and_permutations(Ks30Analysis& run, Vec1<const int> sizes) {
    for (int k = 1; k <= run.NB; ++k) {
        run.keep.NBLOCK(k) = std::abs(sizes(k));
        run.keep.MBLOCK(k) = sizes(k);
        run.keep.KBLOCK(k) = 0;
    }
    Vec1<int> rowPosition = run.keep.rowPosition();
    Vec1<int> columnAt = run.keep.columnAt();
    for (int p = 1; p <= run.N; ++p) {
        const int row = run.nodeAt()(p);
        rowPosition(row) = p;
        columnAt(p) = run.rowMatch()(row);
    }
}

}  // namespace

bool ks30_block_triangular_order(Ks30Analysis& run) {
    int nz = 0;
    ks30_build_pattern(run, nz);
    const int* rowind = run.IRN.at(run.NE + 1);
    Vec1<int> scratch = run.KEEP.from(2 * static_cast<std::ptrdiff_t>(run.N) + 1);

    int matched = 0;
    ks30_max_transversal(run.N, rowind, nz, run.patternStart().data(), run.patternCount().data(), run.rowMatch().data(),
                         matched, scratch.data());
    run.INFO(10) = matched;
    if (matched < run.N) {  // structurally singular
        if (run.ICNTL(7) != 0) {
            run.INFO(1) = -4;
            ks30_error_message(run);
            return false;
        }
        ks30_single_block(run);
        return true;
    }

    build_node_columns(run);
    int components = 0;
    ks30_strong_components(run.N, rowind, nz, run.nodeStart().data(), run.nodeCount().data(), run.nodeAt().data(),
                           run.compStart().data(), components, scratch.data());
    Vec1<int> sizes = run.compStart();  // the sizes are written over the component starts
    run.NB = ks30_block_sizes(run.N, sizes.data(), components, run.ICNTL(6), sizes.data());
    store_blocks_and_permutations(run, sizes);
    return true;
}

}  // namespace kelsparse
