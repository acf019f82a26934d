// KS20BD symbolic step: which earlier pivots column j reaches, by a depth-first search from its rows
// over the L columns of the earlier pivots (Gilbert-Peierls), and which rows it fills.
#include <cstdlib>

#include "ks20/factorize.hpp"

namespace kelsparse::ks20bd {
namespace {

// The search from the pivotal row `row` for column j: every pivot reachable from it joins the U list
// after all pivots reachable from it (post-order). The stack of positions grows downward from just
// below the staged indices; the U list grows upward from the front.
void search_from(Factorize& f, int j, int row, ColumnLists& lists) {
    Vec1<int> mark = f.rowMark();
    Vec1<int> searchPos = f.searchPos();
    auto level = [&](int d) -> int& { return f.IRNF(lists.stage - d); };  // the stack grows downward
    auto push = [&](int k, int& depth) {
        ++depth;
        level(depth) = k;
        searchPos(k) = f.IPTRU(k) + 2;  // the L rows after the pivot row
    };
    int depth = 0;
    push(-f.IP(row), depth);
    while (depth > 0) {
        const int k = level(depth);
        const int searchEnd = std::abs(f.colEnd()(k));
        bool descended = false;
        for (int p = searchPos(k); p <= searchEnd; ++p) {
            const int next = f.IRNF(p);
            if (mark(next) == j) continue;  // met before in this column
            mark(next) = j;
            if (f.IP(next) < 0) {  // pivotal: go into its L column first
                searchPos(k) = p + 1;
                push(-f.IP(next), depth);
                descended = true;
                break;
            }
        }
        if (!descended) {
            --depth;  // every pivot below k is listed: k follows them
            f.IRNF(lists.first + lists.uCount) = k;
            ++lists.uCount;
        }
    }
}

// A row of column j without a pivot, met by the search, becomes a candidate once (its mark turns
// from j to -j, which no staged row carries any more).
void list_candidate(Factorize& f, int j, int row, ColumnLists& lists) {
    Vec1<int> mark = f.rowMark();
    if (f.IP(row) < 0 || mark(row) != j) return;
    mark(row) = -j;
    f.IRNF(lists.first + lists.uCount + lists.candCount) = row;
    ++lists.candCount;
}

}  // namespace

void symbolic(Factorize& f, int j, ColumnLists& lists) {
    Vec1<int> mark = f.rowMark();
    lists.first = f.store.front + 1;
    lists.uCount = lists.candCount = 0;
    for (int t = 0; t < lists.stageCount; ++t) {
        const int row = f.IRNF(lists.stage + t);
        if (mark(row) == j) continue;
        mark(row) = j;
        if (f.IP(row) < 0) search_from(f, j, row, lists);
    }
    if (j > f.NP) return;  // the rows of the full part are gathered in their own order
    // The candidates are the rows without a pivot that the search met: in the input column or in
    // the searched part of an L column on the U list.
    for (int t = 0; t < lists.stageCount; ++t) list_candidate(f, j, f.IRNF(lists.stage + t), lists);
    for (int u = 0; u < lists.uCount; ++u) {
        const int k = f.IRNF(lists.first + u);
        const int searchEnd = std::abs(f.colEnd()(k));
        for (int p = f.IPTRU(k) + 2; p <= searchEnd; ++p) list_candidate(f, j, f.IRNF(p), lists);
    }
}

}  // namespace kelsparse::ks20bd
