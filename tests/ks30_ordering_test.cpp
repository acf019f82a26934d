// The graph routines of the block triangular ordering and the fusing and merging of blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ks30/ordering.hpp"
#include "tools/lib/random.hpp"

using namespace kelsparse;

namespace {

// A square pattern by columns, rows in the order the scans meet them (index 0 of each list first).
struct Pattern {
    int n;
    // colstart[j-1] is the 1-based position in rowind of column j's first row; for example,
    // columns {{2, 1}, {1}} give rowind {2, 1, 1, 0}, colstart {1, 3} and colcount {2, 1}.
    std::vector<int> rowind, colstart, colcount;  // 1-based contents

    explicit Pattern(const std::vector<std::vector<int>>& columns) : n(static_cast<int>(columns.size())) {
        for (const auto& rows : columns) {
            colstart.push_back(static_cast<int>(rowind.size()) + 1);
            colcount.push_back(static_cast<int>(rows.size()));
            rowind.insert(rowind.end(), rows.begin(), rows.end());
        }
        rowind.push_back(0);  // keeps data() valid for an empty pattern
    }
    bool has(int row, int col) const {
        // Turns the 1-based start into an iterator, so the search covers exactly the
        // colcount[col-1] rows of that column.
        const auto first = rowind.begin() + colstart[col - 1] - 1;
        return std::find(first, first + colcount[col - 1], row) != first + colcount[col - 1];
    }
};

// rowmatch[i-1] is the column paired with row i; matched counts the pairs that are entries of the
// pattern.
struct Matching {
    std::vector<int> rowmatch;
    int matched = 0;
};

Matching transversal(const Pattern& p) {
    Matching m;
    // The -7 fill makes any entry the routine fails to write show up in the comparisons.
    m.rowmatch.assign(p.n, -7);
    std::vector<int> work(4 * p.n, -7);
    ks30_max_transversal(p.n, p.rowind.data(), 0, p.colstart.data(), p.colcount.data(), m.rowmatch.data(), m.matched,
                         work.data());
    return m;
}

// nodeat[q-1] is the node at position q, and compstart holds the 1-based first position of each
// component; only the first ncomp entries of compstart are meaningful.
struct Ordering {
    std::vector<int> nodeat, compstart;
    int ncomp = 0;
};

Ordering components(const Pattern& p) {
    Ordering o;
    o.nodeat.assign(p.n, -7);
    o.compstart.assign(p.n, -7);
    std::vector<int> work(3 * p.n, -7);
    ks30_strong_components(p.n, p.rowind.data(), 0, p.colstart.data(), p.colcount.data(), o.nodeat.data(),
                           o.compstart.data(), o.ncomp, work.data());
    return o;
}

// Structural rank by a plain augmenting-path search, for comparison.
int reference_rank(const Pattern& p) {
    // Indexed by 1-based row; 0 marks a free row, otherwise the value is the column matched to
    // that row.
    std::vector<int> match(p.n + 1, 0);
    std::vector<int> seen;
    // A lambda cannot name itself, so it receives itself as self in order to recurse.
    auto augment = [&](auto&& self, int col) -> bool {
        for (int k = 0; k < p.colcount[col - 1]; ++k) {
            const int row = p.rowind[p.colstart[col - 1] - 1 + k];
            if (seen[row]) continue;
            seen[row] = 1;
            // Takes the row when it is free, or when its current column can be moved to another
            // row along an augmenting path.
            if (match[row] == 0 || self(self, match[row])) {
                match[row] = col;
                return true;
            }
        }
        return false;
    };
    int rank = 0;
    for (int col = 1; col <= p.n; ++col) {
        // Cleared before each starting column, so one search visits each row at most once and
        // ends.
        seen.assign(p.n + 1, 0);
        if (augment(augment, col)) ++rank;
    }
    return rank;
}

Pattern random_pattern(int n, int perColumn, std::uint64_t seed, bool withDiagonal) {
    tools::Random random(seed);
    std::vector<std::vector<int>> columns(n);
    for (int j = 1; j <= n; ++j) {
        auto& rows = columns[j - 1];
        if (withDiagonal) rows.push_back(j);
        // Gives 0 to perColumn draws; with perColumn 2 that is 0, 1 or 2 draws.
        const int count = static_cast<int>(random.next() % static_cast<std::uint64_t>(perColumn + 1));
        for (int k = 0; k < count; ++k) {
            const int row = 1 + static_cast<int>(random.next() % static_cast<std::uint64_t>(n));
            // Repeated rows are dropped, so a column can end up with fewer entries than were
            // drawn.
            if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
        }
        std::reverse(rows.begin(), rows.end());  // the diagonal is not met first
    }
    return Pattern(columns);
}

}  // namespace

TEST(MaxTransversal, MatchesSmallPatterns) {
    struct Case {
        const char* what;
        std::vector<std::vector<int>> columns;
        int matched;
        std::vector<int> rowmatch;
    };
    // Trace of the second case: column 1 takes row 1, column 2 has only row 1, so the augment
    // moves column 1 to row 2, giving rowmatch {2, 1}. In the fourth case column 2 stays unmatched
    // but is given the free row 3.
    const Case cases[] = {
        {"cheap assignment takes the first stored free row", {{2, 1}, {1}}, 2, {2, 1}},
        {"augmenting path through a matched row", {{1, 2}, {1}}, 2, {2, 1}},
        {"augmenting path through two columns", {{1, 3}, {2, 1}, {2}}, 3, {2, 3, 1}},
        {"two columns share their only row: rank 2, completed", {{1}, {1}, {2, 3}}, 2, {1, 3, 2}},
        {"empty column", {{1, 2}, {}, {2}}, 2, {1, 3, 2}},
        {"a long augmenting path with backtracking", {{1, 2}, {1}, {2, 3}, {3, 4}, {3}}, 4, {2, 1, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Pattern p(c.columns);
        const Matching m = transversal(p);
        EXPECT_EQ(m.matched, c.matched);
        EXPECT_EQ(m.rowmatch, c.rowmatch);
    }
}

TEST(MaxTransversal, FindsTheStructuralRankOfRandomPatterns) {
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
        // n runs from 1 to 23, and the draws per column run from 1 to 3.
        const int n = 1 + static_cast<int>(seed % 23);
        const Pattern p = random_pattern(n, 1 + static_cast<int>(seed % 3), seed, false);
        const Matching m = transversal(p);
        SCOPED_TRACE(seed);
        EXPECT_EQ(m.matched, reference_rank(p));
        // ROWMATCH is a permutation, and the matched pairs are entries of the pattern.
        std::vector<int> sorted = m.rowmatch;
        std::sort(sorted.begin(), sorted.end());
        for (int k = 0; k < n; ++k) EXPECT_EQ(sorted[k], k + 1);
        int entries = 0;
        for (int i = 1; i <= n; ++i) entries += p.has(i, m.rowmatch[i - 1]) ? 1 : 0;
        // Only a lower bound: the pairs added to complete the permutation for rank-deficient
        // patterns need not be entries.
        EXPECT_GE(entries, m.matched);
    }
}

TEST(StrongComponents, OrdersSmallGraphs) {
    struct Case {
        const char* what;
        std::vector<std::vector<int>> columns;  // node k's edges are the rows of column k
        std::vector<int> nodeat, compstart;
    };
    // In the last case nodes 2 and 3 reach each other and node 1 reaches them, so the component
    // {3, 2} takes positions 1 and 2 and node 1 takes position 3.
    const Case cases[] = {
        {"diagonal: every node alone, in order", {{1}, {2}, {3}}, {1, 2, 3}, {1, 2, 3}},
        {"upper triangular keeps its order", {{1}, {1, 2}, {1, 2, 3}}, {1, 2, 3}, {1, 2, 3}},
        {"lower triangular is reversed", {{1, 2, 3}, {2, 3}, {3}}, {3, 2, 1}, {1, 2, 3}},
        {"a cycle is one component, root last", {{1, 2}, {2, 3}, {3, 1}}, {3, 2, 1}, {1}},
        {"cycle below a single node", {{1, 2}, {2, 3}, {3, 2}}, {3, 2, 1}, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ordering o = components(Pattern(c.columns));
        // An ASSERT, so that the slice taken below stays inside compstart.
        ASSERT_EQ(o.ncomp, static_cast<int>(c.compstart.size()));
        EXPECT_EQ(o.nodeat, c.nodeat);
        EXPECT_EQ(std::vector<int>(o.compstart.begin(), o.compstart.begin() + o.ncomp), c.compstart);
    }
}

TEST(StrongComponents, AgreeWithReachabilityOnRandomGraphs) {
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        const int n = 2 + static_cast<int>(seed % 29);
        const Pattern p = random_pattern(n, 2, 100 + seed, true);
        const Ordering o = components(p);
        SCOPED_TRACE(seed);
        // Reachability by Warshall's closure: reach[a][b] when b can be reached from a.
        std::vector<std::vector<char>> reach(n + 1, std::vector<char>(n + 1, 0));
        // Each node reaches itself and the rows of its column, which are its direct edges.
        for (int k = 1; k <= n; ++k) {
            reach[k][k] = 1;
            for (int e = 0; e < p.colcount[k - 1]; ++e) reach[k][p.rowind[p.colstart[k - 1] - 1 + e]] = 1;
        }
        // With via as the outer loop, reach[a][b] holds whenever a path from a to b passes only
        // through nodes up to via, which makes this the full closure.
        for (int via = 1; via <= n; ++via) {
            for (int a = 1; a <= n; ++a) {
                if (!reach[a][via]) continue;
                for (int b = 1; b <= n; ++b) reach[a][b] |= reach[via][b];
            }
        }
        std::vector<int> position(n + 1), component(n + 1);
        for (int b = 1; b <= o.ncomp; ++b) {
            // A block ends one place before the next block starts, and the last block ends at n;
            // with compstart {1, 3} and n = 3 the blocks are 1..2 and 3..3.
            const int last = b < o.ncomp ? o.compstart[b] - 1 : n;
            for (int q = o.compstart[b - 1]; q <= last; ++q) component[o.nodeat[q - 1]] = b;
        }
        for (int q = 1; q <= n; ++q) position[o.nodeat[q - 1]] = q;
        for (int a = 1; a <= n; ++a) {
            for (int b = 1; b <= n; ++b) {
                const bool together = reach[a][b] && reach[b][a];
                EXPECT_EQ(component[a] == component[b], together) << a << " " << b;
                // Every edge points to a component that is not later: block upper triangular.
                if (p.has(b, a)) {
                    EXPECT_LE(component[b], component[a]);
                }
            }
        }
    }
}

TEST(BlockSizes, FusesTriangularRunsAndMergesSmallBlocks) {
    struct Case {
        const char* what;
        int n;
        std::vector<int> componentSizes;
        int minBlock;
        std::vector<int> blocks;
    };
    // Trace of the second case with minimum 4: the block of 3 is too small, so it takes the two
    // 1x1 components after it, giving 5, and the 4 already meets the minimum. A negative size
    // gives the length of a run of 1x1 components fused into one triangular block.
    const Case cases[] = {
        {"1x1 runs become triangular blocks", 9, {3, 1, 1, 4}, 1, {3, -2, 4}},
        {"a small block absorbs the run after it", 9, {3, 1, 1, 4}, 4, {5, 4}},
        {"all 1x1: one triangular block", 4, {1, 1, 1, 1}, 1, {-4}},
        {"one component", 5, {5}, 3, {5}},
        {"runs at both ends", 7, {1, 1, 3, 1, 1}, 1, {-2, 3, -2}},
        {"two triangular runs merged into a general block", 5, {1, 1, 3}, 3, {5}},
        {"a small last block is not merged backwards", 5, {4, 1}, 2, {4, -1}},
        {"minimum below 1 means 1", 4, {2, 1, 1}, -5, {2, -2}},
        {"a chain of small blocks keeps absorbing", 6, {2, 2, 2}, 5, {6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> compstart;
        // Component starts are 1-based, so after the loop start is one past the last position, and
        // the check below confirms that the sizes add up to n.
        int start = 1;
        for (int size : c.componentSizes) {
            compstart.push_back(start);
            start += size;
        }
        ASSERT_EQ(start, c.n + 1);
        std::vector<int> sizes = compstart;  // written over the component starts, as KS30AD does
        const int nb =
            ks30_block_sizes(c.n, sizes.data(), static_cast<int>(compstart.size()), c.minBlock, sizes.data());
        // Only the first nb entries hold block sizes; the rest of the array keeps the old starts.
        EXPECT_EQ(std::vector<int>(sizes.begin(), sizes.begin() + nb), c.blocks);
    }
}
