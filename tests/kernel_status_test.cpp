/*
 * Checks at compile time that the named status codes in kernel_status.hpp equal the constants
 * KS20AD, KS20BD and KS30BD set, then checks the statuses at run time. The KS20BD small-pivot
 * helpers are tested for their encoding, their saturation near INT_MIN and their inverse. For
 * KS30AD and KS30CD, each case starts from a fresh run made by make_ks30_run and changes it
 * through its own callable. Each case then reads INFO(1) as an exact status, or as a warning bit.
 */
#include "kelsparse/kernel_status.hpp"  // first: the header needs nothing before it

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kelsparse/ks30.hpp"
#include "ks20/analyse.hpp"
#include "ks20/factorize.hpp"
#include "ks30/factorize.hpp"
#include "tests/support/ks30_run.hpp"

namespace kelsparse {
namespace {

// The names of the sparse LU statuses and of KS30BD's are the values the routines themselves set.
static_assert(status::kBadOrder == kKs20adBadOrder && status::kBadOrder == ks20bd::kStatusBadOrder &&
              status::kBadOrder == ks30bd::kStatusBadOrder);
static_assert(status::kNoEntries == kKs20adNoEntries && status::kNoEntries == ks20bd::kStatusBadEntries &&
              status::kNoEntries == ks30bd::kStatusBadEntries);
static_assert(status::kShortOfSpace == kKs20adShortLA && status::kShortOfSpace == ks20bd::kStatusShortage &&
              status::kShortOfSpace == ks30bd::kStatusShortage);
// The KS20AD-only codes include two warning flags, rank-deficient and full-early, beside its
// errors.
static_assert(status::ks20ad::kDuplicate == kKs20adDuplicate && status::ks20ad::kBadSequence == kKs20adBadSequence &&
              status::ks20ad::kBadSearchLimit == kKs20adBadSearchLimit &&
              status::ks20ad::kBadIndex == kKs20adBadIndex &&
              status::ks20ad::kRankDeficientFlag == kKs20adRankDeficient &&
              status::ks20ad::kFullEarlyFlag == kKs20adNoPivot);
static_assert(status::ks20bd::kBadColumns == ks20bd::kStatusBadColumn &&
              status::ks20bd::kBadJob == ks20bd::kStatusBadJob &&
              status::ks20bd::kEntriesDropped == ks20bd::kStatusDroppedBefore &&
              status::ks20bd::kBadPivotCount == ks20bd::kStatusBadNp &&
              status::ks20bd::kRankDeficientFlag == ks20bd::kWarningRankDeficient);
static_assert(status::ks30bd::kBadAnalysis == ks30bd::kStatusBadAnalysis &&
              status::ks30bd::kBadJob == ks30bd::kStatusBadJob &&
              status::ks30bd::kBadJob == ks30bd::kStatusDroppedBefore &&
              status::ks30bd::kIncompatible == ks30bd::kStatusIncompatible &&
              status::ks30bd::kSwitchedFlag == ks30bd::kWarningSwitched &&
              status::ks30bd::kRankDeficientFlag == ks30bd::kWarningRankDeficient);

// The small-pivot status of KS20BD: -(7 + j) as the kernel forms it, saturated at INT_MIN.
TEST(KernelStatus, SmallPivotOfAPosition) {
    // Positions near INT_MAX - 7 drive the status to the edge of the int range: by the -(7 + j)
    // form, INT_MAX - 7 gives -INT_MAX, INT_MAX - 6 gives exactly INT_MIN, and INT_MAX would go
    // below it and so saturates to INT_MIN.
    for (const int position : {1, 2, 40, INT_MAX - 7, INT_MAX - 6, INT_MAX}) {
        // The subtraction is done in 64 bits, so it cannot overflow before saturate_int clamps it.
        const int expected = saturate_int(std::int64_t{ks20bd::kStatusSmallPivotBase} - position);
        EXPECT_EQ(status::ks20bd::small_pivot(position), expected) << position;
        EXPECT_TRUE(status::ks20bd::is_small_pivot(expected)) << position;
    }
    // Decoding an encoded status must give back its position, here 5.
    EXPECT_EQ(status::ks20bd::small_pivot_position(status::ks20bd::small_pivot(5)), 5);
    // Zero, a positive value and other negative statuses must not be read as small pivots.
    for (const int other : {0, 1, status::kShortOfSpace, status::ks20bd::kBadPivotCount}) {
        EXPECT_FALSE(status::ks20bd::is_small_pivot(other)) << other;
    }
}

// KS30AD and KS30CD state their statuses only as they set them: each name is what a call that
// meets its condition returns.
TEST(KernelStatus, BlockTriangularAnalysisAndSolveReturnTheNamedStatus) {
    // Symmetric and diagonally dominant, so nonsingular; every case that needs a valid matrix
    // starts from it.
    const tools::CoordinateMatrix nonsingular = test::from_dense({{4, 1, 0}, {1, 4, 1}, {0, 1, 4}});
    struct Case {
        std::string what;
        tools::CoordinateMatrix matrix;
        std::function<void(test::Ks30Run&)> call;
        int expected;
        bool flag;  // expected is a warning flag of INFO(1)
    };
    // Builds a call that runs only the analysis, with the given JOB.
    const auto analyse = [](int job) { return [job](test::Ks30Run& r) { r.analyse(job); }; };
    const auto solve = [](int job, int steps) {
        return [job, steps](test::Ks30Run& r) {
            // KS30CD is reached only after a successful analysis and factorization; a failing
            // ASSERT_EQ returns from this lambda alone, so KS30CD is then skipped.
            r.analyse();
            r.factorize_growing(1);
            ASSERT_EQ(r.INFO(1), 0);
            r.ICNTL(9) = steps;
            std::vector<double> rhs(3, 1.0), x(3), error(3);
            // The real workspace length depends on JOB and is taken from ks30_solve_work_length
            // for these sizes.
            std::vector<double> w(static_cast<std::size_t>(ks30_solve_work_length(3, 3, 0, job)));
            std::vector<int> iw(3);
            KS30CD(3, 3, 0, job, r.la, r.a.data(), r.irn.data(), r.keep.data(), r.cntl.data(), r.icntl.data(),
                   rhs.data(), x.data(), error.data(), w.data(), iw.data(), r.info.data());
        };
    };
    // In the structurally singular matrix, columns 1 and 2 hold entries only in row 1, so no
    // matching can give both a pivot row. The last case allows zero refinement steps with JOB 2
    // and expects the not-converged status.
    const std::vector<Case> cases = {
        {"KS30AD without columns", nonsingular,
         [](test::Ks30Run& r) {
             // An order of zero must give the bad-order status.
             r.n = 0;
             r.analyse();
         },
         status::kBadOrder, false},
        {"KS30AD without entries", nonsingular,
         [](test::Ks30Run& r) {
             // NE of zero must give the no-entries status even though the arrays still hold the
             // matrix.
             r.ne = 0;
             r.analyse();
         },
         status::kNoEntries, false},
        {"KS30AD structurally singular", test::from_triples(3, 3, {{1, 1, 1.}, {1, 2, 1.}, {2, 3, 1.}, {3, 3, 1.}}),
         analyse(1), status::ks30ad::kStructurallySingular, false},
        {"KS30AD JOB 2 without permutations", nonsingular, analyse(2), status::ks30ad::kBadPermutations, false},
        {"KS30AD JOB 4", nonsingular, analyse(4), status::ks30ad::kBadJob, false},
        {"KS30AD with a duplicate", test::from_triples(2, 2, {{1, 1, 1.}, {2, 2, 1.}, {2, 2, 1.}}), analyse(1),
         status::ks30ad::kDuplicatesFlag, true},
        {"KS30CD JOB 5", nonsingular, solve(5, 10), status::ks30cd::kBadJob, false},
        {"KS30CD refinement without steps", nonsingular, solve(2, 0), status::ks30cd::kNotConverged, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh run per case keeps one case's changes to n, ne or the controls out of the next.
        test::Ks30Run run = test::make_ks30_run(c.matrix);
        c.call(run);
        // Warning flags are bits of a positive INFO(1), and other warnings may be set with them,
        // so only the expected bit is tested.
        if (c.flag) {
            EXPECT_GT(run.INFO(1), 0);
            EXPECT_NE(run.INFO(1) & c.expected, 0);
        } else {
            EXPECT_EQ(run.INFO(1), c.expected);
        }
    }
}

}  // namespace
}  // namespace kelsparse
