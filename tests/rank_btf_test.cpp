// ks21_identify_btf: the rank of a block triangular factorization and the rows and columns that
// carry it, read from what KS30AD and KS30BD left.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "kelsparse/rank.hpp"
#include "tests/support/ks30_run.hpp"
#include "tests/support/rank_checks.hpp"
#include "tests/support/test_matrices.hpp"
#include "tools/lib/generators.hpp"

using namespace kelsparse;
using kelsparse::test::Ks30Run;
using kelsparse::tools::CoordinateMatrix;

namespace {

struct RankResult {
    int rank = -1;
    int blocks = 0;
    std::vector<int> rows, cols;
};

// Analyses and factorizes `a` (a structurally singular matrix as one block), then identifies.
RankResult identify(const CoordinateMatrix& a, double zeroTolerance = 0.0) {
    Ks30Run r = test::make_ks30_run(a);
    r.ICNTL(7) = 0;
    r.CNTL(2) = 0.5;
    r.CNTL(4) = zeroTolerance;
    r.analyse();
    EXPECT_GE(r.INFO(1), 0) << "analysis";
    r.factorize_growing(1);
    EXPECT_GE(r.INFO(1), 0) << "factorization";
    RankResult result;
    result.blocks = r.NB();
    result.rows.assign(static_cast<std::size_t>(a.m), 0);
    result.cols.assign(static_cast<std::size_t>(a.n), 0);
    std::vector<int> work(static_cast<std::size_t>(std::max(a.m, a.n)), -1);
    ks21_identify_btf(a.m, a.n, r.la, r.irn.data(), r.keep.data(), result.rank, result.rows.data(), result.cols.data(),
                      work.data());
    EXPECT_EQ(result.rank, r.INFO(5)) << "the rank the factorization found";
    return result;
}

// The rank by rank submatrix on the first `rank` rows and columns of the lists.
CoordinateMatrix submatrix(const CoordinateMatrix& a, const RankResult& r) {
    std::vector<int> newRow(static_cast<std::size_t>(a.m) + 1, 0), newCol(static_cast<std::size_t>(a.n) + 1, 0);
    for (int k = 1; k <= r.rank; ++k) {
        newRow[static_cast<std::size_t>(r.rows[static_cast<std::size_t>(k - 1)])] = k;
        newCol[static_cast<std::size_t>(r.cols[static_cast<std::size_t>(k - 1)])] = k;
    }
    CoordinateMatrix sub;
    sub.m = sub.n = r.rank;
    for (int e = 0; e < a.entries(); ++e) {
        const int row = newRow[static_cast<std::size_t>(a.rows[static_cast<std::size_t>(e)])];
        const int col = newCol[static_cast<std::size_t>(a.cols[static_cast<std::size_t>(e)])];
        if (row > 0 && col > 0) sub.add(row, col, a.values[static_cast<std::size_t>(e)]);
    }
    return sub;
}

// A cycle of order 3: determinant a*d*f + b*c*e.
CoordinateMatrix cycle(double a, double c, double d, double e, double f, double b) {
    return test::from_dense({{a, 0, b},  //
                             {c, d, 0},
                             {0, e, f}});
}

}  // namespace

TEST(RankBtf, SmallFactorizations) {
    struct Case {
        const char* what;
        CoordinateMatrix a;
        int blocks, rank;
        std::vector<int> rows, cols;  // empty: only the list form is checked
    };
    const CoordinateMatrix tinyDiagonal = test::from_dense({{1e-300, 1, 0},  //
                                                            {0, 3, 0},
                                                            {0, 0, -2}});
    const Case cases[] = {
        {"non-singular blocks",
         test::coupled_blocks({cycle(2, 1, 3, 1, 4, 1), test::from_dense({{9}}), cycle(5, 1, 6, 1, 7, 1)}, 1),
         3,
         7,
         {1, 2, 3, 4, 5, 6, 7},
         {1, 2, 3, 4, 5, 6, 7}},
        {"only triangular blocks, whatever the diagonal", tinyDiagonal, 1, 3, {1, 2, 3}, {1, 2, 3}},
        {"a singular cycle between non-singular blocks",
         test::coupled_blocks({cycle(2, 1, 3, 1, 4, 1), cycle(1, 1, 1, -1, 1, 1), cycle(5, 1, 6, 1, 7, 1)}, 2),
         3,
         8,
         {},
         {}},
        {"two singular cycles",
         test::coupled_blocks({cycle(1, 1, 1, -1, 1, 1), test::from_dense({{9}}), cycle(2, 2, 2, -2, 2, 2)}, 3),
         3,
         5,
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RankResult r = identify(c.a);
        EXPECT_EQ(r.rank, c.rank);
        EXPECT_EQ(r.blocks, c.blocks);
        if (!c.rows.empty()) {
            EXPECT_EQ(r.rows, c.rows);
            EXPECT_EQ(r.cols, c.cols);
        }
        test::expect_rank_lists(r.rows, r.rank);
        test::expect_rank_lists(r.cols, r.rank);
        const RankResult sub = identify(submatrix(c.a, r));
        EXPECT_EQ(sub.rank, r.rank) << "the rank rows and columns carry a non-singular submatrix";
    }
}

// Rank-deficient matrices, generated and real: the lists are complete and the rows and columns
// they name carry a non-singular submatrix.
TEST(RankBtf, RankRowsAndColumnsCarryANonSingularSubmatrix) {
    // Grid blocks coupled upwards, a column of the second grid repeating another of its columns.
    CoordinateMatrix grid = tools::convection_diffusion_2d(5);
    CoordinateMatrix repeated;
    repeated.m = repeated.n = grid.n;
    for (int e = 0; e < grid.entries(); ++e) {
        const int col = grid.cols[static_cast<std::size_t>(e)];
        if (col == 8) continue;
        repeated.add(grid.rows[static_cast<std::size_t>(e)], col, grid.values[static_cast<std::size_t>(e)]);
        if (col == 7) repeated.add(grid.rows[static_cast<std::size_t>(e)], 8, grid.values[static_cast<std::size_t>(e)]);
    }
    std::vector<std::pair<std::string, CoordinateMatrix>> matrices = {
        {"repeated column",
         test::coupled_blocks({tools::convection_diffusion_2d(4), repeated, tools::convection_diffusion_2d(3)}, 7)},
    };
    for (const char* name : {"test_FW_2003", "zenios", "lp_afiro", "Groebner_id2003_aug"}) {
        if (!test::matrices_dir().empty()) matrices.emplace_back(name, test::real_matrix(name));
    }
    for (const auto& [name, a] : matrices) {
        SCOPED_TRACE(name);
        const RankResult r = identify(a, 1e-12);
        EXPECT_LE(r.rank, std::min(a.m, a.n));
        test::expect_rank_lists(r.rows, r.rank);
        test::expect_rank_lists(r.cols, r.rank);
        const RankResult sub = identify(submatrix(a, r));
        EXPECT_EQ(sub.rank, r.rank);
        if (name == "repeated column") {
            EXPECT_EQ(r.rank, a.n - 1);
            EXPECT_EQ(r.blocks, 3);
        }
    }
}

// KEEP and IRN changed after the factorization in ways that would send the walk outside ROWS, COLS
// or IRN: the query stays inside its arrays (each exactly as long as the header states) and reports
// a rank no larger than min(M, N) for what it could read.
TEST(RankBtf, WhatKeepHoldsNeverLeadsOutsideTheArrays) {
    struct Case {
        const char* what;
        bool rectangular;  // the 3 by 5 matrix (one block) instead of the three blocks
        int position;      // 1-based into KEEP
        int value;
    };
    // The three blocks of the square matrix: positions 1-2 (general), 3 (triangular), 4-5 (general).
    const CoordinateMatrix square = test::from_dense({{1, 2, 1, 0, 0},  //
                                                      {3, 4, 0, 1, 0},
                                                      {0, 0, 9, 0, 1},
                                                      {0, 0, 0, 5, 6},
                                                      {0, 0, 0, 7, 8}});
    const CoordinateMatrix wide = test::from_dense({{1, 2, 0, 3, 0},  //
                                                    {0, 4, 5, 0, 0},
                                                    {6, 0, 0, 7, 8}});
    const int M = 5, N = 5;
    const int block3 = M + 5 * N + 3 * 3;  // NBLOCK(3); MBLOCK(3) and KBLOCK(3) follow
    const Case cases[] = {
        {"a triangular block in a rectangular matrix", true, 3 + 5 * 5 + 3 + 1, -5},
        {"more sparse steps than columns", false, block3 + 1, 4},
        {"factors beyond IRN", false, block3 + 2, 1 << 20},
        {"factors before IRN", false, block3 + 2, -(1 << 20)},
        {"a full part beyond IRN", false, M + N + 5, 1 << 20},
        {"the factor storage beyond IRN", false, M + 4 * N + 2 + N, 1 << 20},
        {"more blocks than columns", false, M + 5 * N + 5, 1 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CoordinateMatrix& a = c.rectangular ? wide : square;
        Ks30Run r = test::make_ks30_run(a);
        r.analyse();
        r.factorize_growing(1);
        ASSERT_EQ(r.INFO(1), 0);
        std::vector<int> keep(r.keep.begin(), r.keep.begin() + (a.m + 9 * a.n + 2));
        keep[static_cast<std::size_t>(c.position - 1)] = c.value;
        int rank = -1;
        std::vector<int> rows(static_cast<std::size_t>(a.m)), cols(static_cast<std::size_t>(a.n));
        std::vector<int> work(static_cast<std::size_t>(std::max(a.m, a.n)));
        ks21_identify_btf(a.m, a.n, r.la, r.irn.data(), keep.data(), rank, rows.data(), cols.data(), work.data());
        EXPECT_GE(rank, 0);
        EXPECT_LE(rank, std::min(a.m, a.n));
    }
}
