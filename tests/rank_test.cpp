/*
 * Checks the rank routines on factorizations produced by the test support's run object. identify
 * and pivots_of wrap ks21_identify_lu and ks20_extract_pivots for one factorized run. submatrix
 * builds a square matrix from the first rank entries of the returned row and column lists. The
 * tests start with the rank scan of a dense block and move to small hand-worked factorizations.
 * They end with generated and real singular matrices, whose selected submatrix is factorized again
 * to show that it reaches full rank.
 */
#include "kelsparse/rank.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "ks20/full_factor.hpp"
#include "rank/rank_steps.hpp"
#include "tests/support/ks20_run.hpp"
#include "tests/support/rank_checks.hpp"
#include "tests/support/test_matrices.hpp"
#include "tools/lib/generators.hpp"

using namespace kelsparse;
using test::Ks20Run;

namespace {

struct RankResult {
    // Starts at -1, so a call that never sets it fails the comparison with any expected rank.
    int rank = -1;
    std::vector<int> rows, cols;
};

RankResult identify(const Ks20Run& run) {
    RankResult r;
    r.rows.resize(static_cast<std::size_t>(run.a.m));
    r.cols.resize(static_cast<std::size_t>(run.a.n));
    // The lists are sized by run.a.m and run.a.n and filled by the call, which also needs one
    // scratch array of the larger of the two sizes.
    std::vector<int> work(static_cast<std::size_t>(std::max(run.a.m, run.a.n)));
    ks21_identify_lu(run.a.m, run.a.n, run.iq.data(), run.np, run.lfact, run.irnf.data(), run.iptrl.data(),
                     run.iptru.data(), r.rank, r.rows.data(), r.cols.data(), work.data());
    return r;
}

std::vector<double> pivots_of(const Ks20Run& run) {
    // The buffer holds the most pivots the run can have, the smaller of the two sizes.
    std::vector<double> pivots(static_cast<std::size_t>(std::min(run.a.m, run.a.n)));
    int count = -1;
    ks20_extract_pivots(run.a.m, run.a.n, run.np, run.lfact, run.fact.data(), run.irnf.data(), run.iptrl.data(),
                        run.iptru.data(), count, pivots.data());
    // Cut to the count the call reports, so a rank-deficient run yields fewer entries than the
    // buffer had.
    pivots.resize(static_cast<std::size_t>(count));
    return pivots;
}

// The submatrix of `a` on the first `rank` entries of the lists, in column form.
tools::ColumnMatrix submatrix(const tools::ColumnMatrix& a, const RankResult& r) {
    // Indexed by 1-based original row, it holds that row's 1-based place in the submatrix, or 0
    // for rows outside the first rank entries of r.rows. For example, rank 2 with rows {3, 1, 2}
    // gives newRow[3] = 1, newRow[1] = 2 and newRow[2] = 0.
    std::vector<int> newRow(static_cast<std::size_t>(a.m) + 1, 0);
    for (int k = 1; k <= r.rank; ++k) newRow[static_cast<std::size_t>(r.rows[static_cast<std::size_t>(k - 1)])] = k;
    tools::CoordinateMatrix sub;
    sub.m = sub.n = r.rank;
    for (int k = 1; k <= r.rank; ++k) {
        const int j = r.cols[static_cast<std::size_t>(k - 1)];
        // colStart and rowIndex are 1-based, hence the j - 1 and p - 1 offsets; column j's entries
        // run from colStart[j-1] up to, not including, colStart[j].
        for (int p = a.colStart[static_cast<std::size_t>(j - 1)]; p < a.colStart[static_cast<std::size_t>(j)]; ++p) {
            const int row = newRow[static_cast<std::size_t>(a.rowIndex[static_cast<std::size_t>(p - 1)])];
            // Entries in unselected rows map to 0 and are dropped; the k-th listed column becomes
            // column k.
            if (row > 0) sub.add(row, k, a.values[static_cast<std::size_t>(p - 1)]);
        }
    }
    return tools::to_columns(sub);
}

}  // namespace

// The full-part rank scan undoes the dense factorization's exchanges: the flagged row and column
// of a rank-1 block are where its nonzero pivot came from.
TEST(RankScan, FlagsStandAtTheFullPartsOwnPositions) {
    struct Case {
        const char* what;
        int mf, nf;
        std::vector<int> record;
        int rank;
        std::vector<int> rowFlags, colFlags;
    };
    // Rank-1 block: row 1 zero, row 3 = 2 * row 2; factorized below to get its record.
    std::vector<double> block = {0, 1, 2, 0, 2, 4, 0, 3, 6};
    std::vector<int> record(3);
    int rank = 0;
    // The block is stored by columns with leading dimension 3, so its columns are (0,1,2), (0,2,4)
    // and (0,3,6); the record and rank this call produces drive the third case.
    ks20_full_factor(3, 3, block.data(), 3, 32, 0.0, record.data(), rank);
    // In the rank-1 case the expected flags name row 3 and column 1, where the block holds 2; the
    // zero block flags nothing, and full rank flags everything.
    const Case cases[] = {
        {"full rank", 2, 2, {1, 2}, 2, {1, 1}, {1, 1}},
        {"zero block", 2, 3, {-1, -1, -1}, 0, {0, 0}, {0, 0, 0}},
        {"rank 1 after exchanges", 3, 3, record, 1, {0, 0, 1}, {1, 0, 0}},
        {"a record value of 0 counts as pivotal, with nothing to exchange", 1, 2, {0, -1}, 1, {1}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Flags start at 9, so each one must be written by the scan; a skipped position would keep
        // 9 and fail the comparison.
        std::vector<int> rowFlags(static_cast<std::size_t>(c.mf), 9), colFlags(static_cast<std::size_t>(c.nf), 9);
        EXPECT_EQ(rank::full_part_rank_scan(c.mf, c.nf, c.record.data(), rowFlags.data(), colFlags.data()), c.rank);
        EXPECT_EQ(rowFlags, c.rowFlags);
        EXPECT_EQ(colFlags, c.colFlags);
    }
}

// Small factorizations written out: rank, lists and pivots.
TEST(RankLu, SmallFactorizations) {
    struct Case {
        const char* what;
        tools::ColumnMatrix a;
        int np;
        std::vector<int> iq;
        double zeroTol;
        int rank;
        std::vector<int> rows, cols;
        std::vector<double> pivots;
    };
    tools::ColumnMatrix noPivot = test::three_by_three();
    noPivot.values[2] = noPivot.values[3] = 1e-3;  // column 2 without an acceptable pivot
    tools::ColumnMatrix wide;                      // 2 x 4, both rows pivotal before NP: no full part
    wide.m = 2;
    wide.n = 4;
    // Each column holds one entry: 2 in row 1, 4 in row 2, then 1 in row 1 and 1 in row 2.
    wide.colStart = {1, 2, 3, 4, 5};
    wide.rowIndex = {1, 2, 1, 2};
    wide.values = {2, 4, 1, 1};
    tools::ColumnMatrix diagonal;  // diag(10, 1, 1): the dense part fails the zero tolerance
    diagonal.m = diagonal.n = 3;
    diagonal.colStart = {1, 2, 3, 4};
    diagonal.rowIndex = {1, 2, 3};
    diagonal.values = {10, 1, 1};
    // Where the matrix is the same, the pivot products agree: 2 * 3 * 25/6 = 25 and 1 * 1 * 25 =
    // 25, since reordering columns changes the determinant at most in sign. In the noPivot cases
    // column 2 moves past the rank in the column list. With diag(10, 1, 1) under tolerance 5 only
    // the 10 is kept, and indices 3 and 2 follow it in that order.
    const Case cases[] = {
        {"non-singular, sparse only", test::three_by_three(), 3, {0}, 0.0, 3, {1, 2, 3}, {1, 2, 3}, {2, 3, 25.0 / 6}},
        {"non-singular, mixed", test::three_by_three(), 1, {0}, 0.0, 3, {1, 2, 3}, {1, 2, 3}, {2, 3, 25.0 / 6}},
        {"non-singular, dense only", test::three_by_three(), 0, {0}, 0.0, 3, {1, 2, 3}, {1, 2, 3}, {2, 3, 25.0 / 6}},
        {"column order given", test::three_by_three(), 3, {3, 1, 2}, 0.0, 3, {1, 2, 3}, {1, 2, 3}, {1, 1, 25}},
        {"a step without pivot", noPivot, 3, {0}, 0.01, 2, {1, 2, 3}, {1, 3, 2}, {2, -0.5}},
        {"the same step, column order given", noPivot, 3, {2, 1, 3}, 0.01, 2, {1, 2, 3}, {1, 3, 2}, {2, -0.5}},
        {"no full part", wide, 2, {0}, 0.0, 2, {1, 2}, {1, 2, 4, 3}, {2, 4}},
        {"full part below the tolerance", diagonal, 1, {0}, 5.0, 1, {1, 3, 2}, {1, 3, 2}, {10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ks20Run run = test::make_ks20_run(c.a, c.np, 20);
        // The case's column order replaces the run's before factorizing.
        run.iq = c.iq;
        // cntl[3] carries the case's zero tolerance.
        run.cntl[3] = c.zeroTol;
        run.factorize(1);
        ASSERT_GE(run.info[0], 0);
        const RankResult r = identify(run);
        EXPECT_EQ(r.rank, c.rank);
        // The rank found from the lists must also agree with info[4] from the factorization
        // itself.
        EXPECT_EQ(r.rank, run.info[4]);
        EXPECT_EQ(r.rows, c.rows);
        EXPECT_EQ(r.cols, c.cols);
        const std::vector<double> pivots = pivots_of(run);
        // ASSERT stops the case here, so the loop below never indexes past the shorter vector.
        ASSERT_EQ(pivots.size(), c.pivots.size());
        for (std::size_t k = 0; k < pivots.size(); ++k) EXPECT_NEAR(pivots[k], c.pivots[k], 1e-14);
    }
}

// Singular matrices, generated and real: the rank is the number of pivots, the lists are complete,
// and the rows and columns they name carry a non-singular submatrix.
TEST(RankLu, RankRowsAndColumnsCarryANonSingularSubmatrix) {
    struct Named {
        std::string name;
        tools::CoordinateMatrix coordinate;
    };
    // A grid matrix whose last column repeats its first and whose last row repeats row 1.
    tools::CoordinateMatrix repeated = tools::convection_diffusion_2d(10);
    // Fixed before the loop, so the entries added for column 101 are not scanned again.
    const std::size_t entries = repeated.values.size();
    for (std::size_t k = 0; k < entries; ++k) {
        // Each column-1 entry is copied into column 101, which then equals column 1, so the
        // columns cannot all be independent.
        if (repeated.cols[k] == 1) repeated.add(repeated.rows[k], 101, repeated.values[k]);
    }
    repeated.n = 101;
    std::vector<Named> matrices = {{"repeated column", repeated}};
    for (const char* name : {"test_FW_2003", "zenios", "lp_afiro", "Groebner_id2003_aug"}) {
        // Real matrices join the list only when a matrices directory is configured.
        if (!test::matrices_dir().empty()) matrices.push_back({name, test::real_matrix(name)});
    }
    for (const Named& m : matrices) {
        const tools::ColumnMatrix a = tools::to_columns(m.coordinate);
        // Two settings: a.n less at most 100, and a.n itself; for a 101-column matrix these are 1
        // and 101.
        for (int np : {a.n - std::min(a.n, 100), a.n}) {
            SCOPED_TRACE(testing::Message() << m.name << " NP = " << np);
            Ks20Run run = test::make_ks20_run(a, np);
            run.cntl[1] = 0.5;
            run.cntl[3] = 1e-12;
            run.factorize_growing(1);
            ASSERT_GE(run.info[0], 0);
            const RankResult r = identify(run);
            EXPECT_EQ(r.rank, run.info[4]);
            // One extracted pivot per unit of rank.
            EXPECT_EQ(static_cast<int>(pivots_of(run).size()), r.rank);
            test::expect_rank_lists(r.rows, r.rank);
            test::expect_rank_lists(r.cols, r.rank);

            // The submatrix on the listed rows and columns is factorized again with np equal to
            // its order; info[0] of 0 and info[4] equal to the rank show that it is non-singular.
            Ks20Run sub = test::make_ks20_run(submatrix(a, r), r.rank);
            sub.cntl[1] = 0.5;
            sub.factorize_growing(1);
            EXPECT_EQ(sub.info[0], 0);
            EXPECT_EQ(sub.info[4], r.rank);
        }
    }
}
