#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "kelsparse/diag.hpp"
#include "kelsparse/ks20.hpp"
#include "kelsparse/onebased.hpp"
#include "ks20/full_factor.hpp"
#include "ks20/solve.hpp"
#include "tests/support/ks20_run.hpp"
#include "tests/support/test_matrices.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/random.hpp"

using namespace kelsparse;
using test::Ks20Run;

namespace {

constexpr double kResidualLimit = 1e-13;
constexpr double kEpsilon = 0x1p-52;
constexpr double kUnitRoundoff = kEpsilon / 2;

// k u / (1 - k u): the relative error that k roundings may add up to.
double rounding_gamma(int k) {
    const double ku = k * kUnitRoundoff;
    return ku / (1 - ku);
}

// The column form back in coordinate form, for the residuals.
tools::CoordinateMatrix coordinates(const tools::ColumnMatrix& a) {
    tools::CoordinateMatrix c;
    c.m = a.m;
    c.n = a.n;
    for (int j = 1; j <= a.n; ++j) {
        for (int p = a.colStart[static_cast<std::size_t>(j - 1)]; p < a.colStart[static_cast<std::size_t>(j)]; ++p) {
            c.add(a.rowIndex[static_cast<std::size_t>(p - 1)], j, a.values[static_cast<std::size_t>(p - 1)]);
        }
    }
    return c;
}

// The factors KS20BD left in the storage of `run`, read in place.
struct StoredFactors {
    explicit StoredFactors(const Ks20Run& run)
        : FACT(run.fact.data()),
          IRNF(run.irnf.data()),
          IPTRU(run.iptru.data()),
          iptrl(run.iptrl.data()),
          n(run.a.n),
          np(run.np),
          mf(run.irnf[1]),
          q(IPTRL(n)),
          full(run.fact.data() + q, std::max(mf, 1)) {
        rank = std::min(mf, n - np);  // of the full part: its last positive pivot record
        while (rank >= 1 && IRNF(q + mf + rank) <= 0) --rank;
    }

    Vec1<const double> FACT;
    Vec1<const int> IRNF, IPTRU;
    Vec1<const int> iptrl;
    int n, np, mf, q;
    Mat1<const double> full;  // the full part's dense factors: unit L below the diagonal, U on and above
    int rank = 0;

    int IPTRL(int j) const { return j == 0 ? 2 : iptrl(j); }  // the factors start at position 3
    bool has_pivot(int j) const { return IPTRL(j) > IPTRU(j); }
    // The pivot of sparse step j, which stores its reciprocal first in its L part.
    double pivot(int j) const { return 1.0 / FACT(IPTRU(j) + 1); }
    // Row i of the full part's unit lower triangular factor, column c.
    double lower(int i, int c) const { return i == c ? 1.0 : i > c ? full(i, c) : 0.0; }
};

// The absolute values of the accepted pivots: the sparse ones in step order, then those of the full
// part.
std::vector<double> accepted_pivots(const Ks20Run& run) {
    const StoredFactors f(run);
    std::vector<double> pivots;
    for (int j = 1; j <= f.np; ++j) {
        if (f.has_pivot(j)) pivots.push_back(std::abs(f.pivot(j)));
    }
    for (int k = 1; k <= f.rank; ++k) pivots.push_back(std::abs(f.full(k, k)));
    return pivots;
}

// || |L| |U| || / ||A|| for the stored factors, in the infinity norm (the one norm when `transposed`).
// Column j of A (in the column order) is the sum over the earlier pivots k of L(k) U(k,j), with L(k)
// the reduced column of pivot k as stored and U(k,j) = u(k,j)/p(k), plus its own reduced column: L(j)
// for a sparse pivot, else its column of the full part, which is P^T L U by the dense factors.
double lu_growth(const Ks20Run& run, bool transposed) {
    const StoredFactors f(run);
    auto at = [](int i) { return static_cast<std::size_t>(i); };
    std::vector<double> rowSumU(at(run.a.n + 1), 0.0), colSumL(at(run.a.n + 1), 0.0);  // by sparse pivot
    for (int k = 1; k <= f.np; ++k) {
        if (!f.has_pivot(k)) continue;
        rowSumU[at(k)] = 1.0;  // the unit diagonal
        colSumL[at(k)] = std::abs(f.pivot(k));
        for (int p = f.IPTRU(k) + 2; p <= f.IPTRL(k); ++p) colSumL[at(k)] += std::abs(f.FACT(p));
    }
    std::vector<double> colSum(colSumL);  // of |L||U|, by position
    for (int j = 2; j <= run.a.n; ++j) {
        for (int p = f.IPTRL(j - 1) + 1; p <= f.IPTRU(j); ++p) {
            rowSumU[at(f.IRNF(p))] += std::abs(f.FACT(p));
            colSum[at(j)] += colSumL[at(f.IRNF(p))] * std::abs(f.FACT(p));
        }
    }
    std::vector<double> rowSum(at(run.a.m + 1), 0.0);  // of |L||U|, by row of A
    for (int k = 1; k <= f.np; ++k) {
        if (!f.has_pivot(k)) continue;
        rowSum[at(f.IRNF(f.IPTRU(k) + 1))] += std::abs(f.pivot(k)) * rowSumU[at(k)];
        for (int p = f.IPTRU(k) + 2; p <= f.IPTRL(k); ++p)
            rowSum[at(f.IRNF(p))] += std::abs(f.FACT(p)) * rowSumU[at(k)];
    }
    // The full part on its leading columns up to its rank (rejected columns are not part of the
    // factors), its rows then put back in their order before the row interchanges.
    std::vector<double> fullRowSum(at(f.mf + 1), 0.0);
    for (int c = 1; c <= f.rank; ++c) {
        for (int i = 1; i <= f.mf; ++i) {
            double entry = 0.0;  // (|L||U|)(i, c)
            for (int k = 1; k <= std::min(i, c); ++k) entry += f.lower(i, k) * std::abs(f.full(k, c));
            fullRowSum[at(i)] += entry;
            colSum[at(f.np + c)] += entry;
        }
    }
    for (int k = f.rank; k >= 1; --k) std::swap(fullRowSum[at(k)], fullRowSum[at(f.IRNF(f.q + f.mf + k))]);
    for (int i = 1; i <= f.mf; ++i) rowSum[at(f.IRNF(f.q + i))] += fullRowSum[at(i)];
    const std::vector<double>& sums = transposed ? colSum : rowSum;
    return *std::max_element(sums.begin(), sums.end()) / tools::norm_inf(coordinates(run.a), transposed);
}

// The scaled residual that solving with the stored factors and forming the residual can leave: the
// solution solves (A + E) x = b with |E| <= gamma(3n) |L||U|, and the residual adds gamma(n+1)
// (|b| + |A||x|); n = max(M, N) bounds the length of every sum.
double residual_bound(const Ks20Run& run, bool transposed) {
    const int n = std::max(run.a.m, run.a.n);
    return rounding_gamma(3 * n) * lu_growth(run, transposed) + rounding_gamma(n + 1);
}

// What the elimination can leave of an entry that is zero in exact arithmetic, with threshold u: the
// entry less at most k = min(M, N) products l v, |l| <= 1/u, each v an entry of U, and the growth of
// these factorizations keeps the entries of U at the size of those of A; so k (1 + k/u) eps max|a|.
// A pivot tolerance of this size rejects the residue of a dependent column under any rounding.
double rounding_noise(const tools::ColumnMatrix& a, double threshold) {
    double largest = 0.0;
    for (double v : a.values) largest = std::max(largest, std::abs(v));
    const int k = std::min(a.m, a.n);
    return k * (1 + k / threshold) * kEpsilon * largest;
}

}  // namespace

// A x = b and A^T x = b on generated and real matrices of full rank, square and rectangular both
// ways, with sparse, mixed and dense factorizations, each dense variant and both dense solves.
TEST(Ks20cdSolve, ResidualsAreSmallForEveryNonSingularMatrix) {
    std::vector<test::NamedMatrix> matrices = {{"convdiff2d", tools::convection_diffusion_2d(15)},
                                               {"convdiff3d", tools::convection_diffusion_3d(7)},
                                               {"circuit", tools::circuit_like(800, 4)},
                                               {"arrowhead", tools::arrowhead(80)}};
    for (test::NamedMatrix& real : test::real_matrices()) matrices.push_back(std::move(real));
    int checked = 0;
    for (const test::NamedMatrix& m : matrices) {
        const tools::ColumnMatrix a = tools::to_columns(m.coordinate);
        const tools::CoordinateMatrix summed = coordinates(a);
        const int dense = std::min(a.n, 120);
        for (int np : {a.n - dense, a.n - dense / 4, a.n}) {
            for (int blockSize : {32, 1, 0}) {
                SCOPED_TRACE(testing::Message() << m.name << " NP = " << np << " ICNTL(5) = " << blockSize);
                Ks20Run run = test::make_ks20_run(a, np);
                run.icntl[4] = blockSize;
                // The natural column order fills in much more than an analysed one; u = 0.5 keeps the
                // growth of nnc1374 within the limit (u = 0.1 leaves it at about 4e-13).
                run.cntl[1] = 0.5;
                // A square system is solved to a small residual even when a pivot is a rounding
                // residue (the solve is backward stable and the growth small). A rectangular one has equations beyond
                // the pivots, met only when the pivot columns (rows) are independent beyond rounding: with a zero
                // tolerance the residue of a dependent column of lp_afiro, 0 or 5e-17 by the BLAS's rounding, would be
                // taken as a pivot.
                if (a.m != a.n) run.cntl[3] = rounding_noise(a, run.cntl[1]);
                run.factorize_growing(1);
                ASSERT_GE(run.info[0], 0);
                if (run.info[4] < std::min(a.m, a.n)) break;  // numerically singular: see the rank tests
                const auto [plain, transposed] = test::consistent_residuals(run, summed);
                EXPECT_LT(plain, kResidualLimit);
                EXPECT_LT(transposed, kResidualLimit);
                ++checked;
            }
        }
    }
    EXPECT_GE(checked, 12 * 3);
}

// A column order IQ: the plain solution comes back in the columns of A, the transposed solve takes
// the right-hand side in them; refactorizing with JOB 2 on new values solves the new system. The
// random order makes the factors grow (|L||U| about 1e3 ||A||), so the residuals are held to the
// bound of that growth.
TEST(Ks20cdSolve, ColumnOrderAndRefactorizedValues) {
    const tools::ColumnMatrix a = tools::to_columns(tools::circuit_like(500, 2));
    std::vector<int> order(static_cast<std::size_t>(a.n));
    std::iota(order.begin(), order.end(), 1);
    tools::Random random(8);
    for (std::size_t k = order.size() - 1; k > 0; --k) std::swap(order[k], order[random.below(k + 1)]);
    Ks20Run run = test::make_ks20_run(a, a.n - 60);
    run.iq = order;
    run.factorize_growing(1);
    ASSERT_EQ(run.info[0], 0);
    auto [plain, transposed] = test::consistent_residuals(run, coordinates(a));
    EXPECT_LT(plain, residual_bound(run, false));
    EXPECT_LT(transposed, residual_bound(run, true));

    for (double& v : run.a.values) v *= random.uniform(0.5, 1.5);
    run.factorize(2);
    ASSERT_EQ(run.info[0], 0);
    std::tie(plain, transposed) = test::consistent_residuals(run, coordinates(run.a));
    EXPECT_LT(plain, residual_bound(run, false));
    EXPECT_LT(transposed, residual_bound(run, true));
}

// Eliminating a column that depends exactly on an earlier one leaves 0 or a rounding residue,
// depending on how the BLAS rounds: -1 + 1.06 fl(1/1.06) is 0 when the product is rounded before
// the sum and -5.4e-17 when the two are fused. A zero tolerance takes the residue as a pivot, so the
// rank and the columns that carry it follow the rounding; a tolerance above the rounding noise
// rejects the column under either rounding. Either way the rank is the number of stored pivots, and
// the solves meet their equations, but for a residue pivot the equation of a column it displaced.
TEST(Ks20cdSolve, DependentColumnUnderEitherRounding) {
    auto columns = [](int m, const std::vector<std::vector<double>>& cols) {
        tools::CoordinateMatrix c;
        c.m = m;
        c.n = static_cast<int>(cols.size());
        for (int j = 1; j <= c.n; ++j) {
            for (int i = 1; i <= m; ++i) {
                const double v = cols[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(i - 1)];
                if (v != 0.0) c.add(i, j, v);
            }
        }
        return tools::to_columns(c);
    };
    struct Case {
        const char* name;
        tools::ColumnMatrix a;
        int rank;            // of the columns that are independent beyond rounding
        bool residueAlways;  // a residue under any rounding
    };
    const double nextAbove1 = 1 + kEpsilon;
    const Case cases[] = {
        // Column 2 is minus column 1: its residue, when there is one, displaces column 3.
        {"wide", columns(2, {{1.06, 1}, {-1.06, -1}, {0, 1}}), 2, false},
        {"square", columns(3, {{1.06, 1, 0}, {-1.06, -1, 0}, {0, 1, 1}}), 2, false},
        // Column 2 one unit of rounding away from minus column 1: a residue of about 2e-16 always.
        {"square, one unit apart", columns(3, {{1.06, 1, 0}, {-1.06, -nextAbove1, 0}, {0, 1, 1}}), 2, true},
    };
    for (const Case& c : cases) {
        const int full = std::min(c.a.m, c.a.n);
        for (int np : {0, c.a.n}) {
            for (int blockSize : {32, 1, 0}) {
                for (bool tolerance : {false, true}) {
                    Ks20Run run = test::make_ks20_run(c.a, np, 20);
                    const double noise = rounding_noise(c.a, run.cntl[1]);
                    run.icntl[4] = blockSize;
                    run.cntl[3] = tolerance ? noise : 0.0;
                    SCOPED_TRACE(testing::Message() << c.name << " NP = " << np << " ICNTL(5) = " << blockSize
                                                    << " CNTL(4) = " << run.cntl[3]);
                    run.factorize(1);
                    ASSERT_GE(run.info[0], 0);
                    const std::vector<double> pivots = accepted_pivots(run);
                    ASSERT_FALSE(pivots.empty());
                    EXPECT_EQ(run.info[4], static_cast<int>(pivots.size()));
                    EXPECT_EQ(run.info[0], run.info[4] < full ? 1 : 0);
                    const bool residue = *std::min_element(pivots.begin(), pivots.end()) <= noise;
                    if (tolerance) {
                        EXPECT_FALSE(residue);
                    } else if (c.residueAlways) {
                        EXPECT_TRUE(residue);
                    }
                    // A residue pivot adds the dependent column to the rank, as far as there is room.
                    EXPECT_EQ(run.info[4], std::min(c.rank + (residue ? 1 : 0), full));

                    const auto [plain, transposed] = test::consistent_residuals(run, coordinates(c.a));
                    EXPECT_LT(plain, residual_bound(run, false));
                    // The transposed system of a wide matrix has an equation per column: that of the
                    // column a residue pivot displaced need not be met.
                    if (!residue || c.a.m == c.a.n) {
                        EXPECT_LT(transposed, residual_bound(run, true));
                    }
                }
            }
        }
    }
}

// The written-out 3x3 matrix: TRANS is read by its lowest bit; the solution is exact.
TEST(Ks20cdSolve, TransIsReadByItsLowestBit) {
    Ks20Run run = test::make_ks20_run(test::three_by_three(), 1, 20);
    run.factorize(1);
    const std::vector<double> b = {3, 4, 6};  // A (1, 1, 1) + (0, 0, 1)
    for (int trans : {0, 1, 2, 3, -1}) {
        SCOPED_TRACE(testing::Message() << "TRANS = " << trans);
        std::vector<double> x(3), w(3);
        int info[15] = {7};
        KS20CD(3, 3, run.icntl.data(), run.iq.data(), run.np, trans, run.lfact, run.fact.data(), run.irnf.data(),
               run.iptrl.data(), run.iptru.data(), b.data(), x.data(), w.data(), info);
        EXPECT_EQ(info[0], 7);  // not written on success
        // A x = b has x = (0.88, 1.04, 1.24); A^T x = b has x = (1.04, 0.92, 1.24).
        const std::vector<double> expected =
            (trans & 1) ? std::vector<double>{1.04, 0.92, 1.24} : std::vector<double>{0.88, 1.04, 1.24};
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(x[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)], 1e-15);
    }
}

// Steps without a pivot give zero components; a full part without rows gives zeros for its columns.
TEST(Ks20cdSolve, ComponentsWithoutPivotAreZero) {
    // Column 2 has no acceptable pivot (zero tolerance 0.01); row 3 is left for the full part.
    tools::ColumnMatrix a = test::three_by_three();
    a.values[2] = a.values[3] = 1e-3;
    Ks20Run run = test::make_ks20_run(a, 3, 20);
    run.cntl[3] = 0.01;
    run.factorize(1);
    ASSERT_EQ(run.info[0], 1);
    const std::vector<double> b = {1, 1, 1};
    EXPECT_EQ(run.solve(b, false)[1], 0.0);  // position 2
    EXPECT_EQ(run.solve(b, true)[2], 0.0);   // row 3

    // Wider than tall with every row pivotal before NP: MF = 0 and the last two columns get 0.
    tools::ColumnMatrix wide;
    wide.m = 2;
    wide.n = 4;
    wide.colStart = {1, 2, 3, 4, 5};
    wide.rowIndex = {1, 2, 1, 2};
    wide.values = {2, 4, 1, 1};
    Ks20Run wideRun = test::make_ks20_run(wide, 2, 20);
    wideRun.factorize(1);
    ASSERT_EQ(wideRun.info[0], 0);
    ASSERT_EQ(wideRun.irnf[1], 0);
    EXPECT_EQ(wideRun.solve({2, 8}, false), (std::vector<double>{1, 2, 0, 0}));
}

// The dense solve on a block of deficient rank: the components beyond the rank are zero, and the
// DTRSV and the loop forms agree.
TEST(Ks20cdSolve, DenseSolveOfADeficientBlock) {
    // Rank 2 of 3: column 3 = column 1 + column 2.
    std::vector<double> block = {4, 1, 2, 1, 3, 1, 5, 4, 3};
    int pivots[3] = {0, 0, 0};
    int rank = 0;
    ks20_full_factor(3, 3, block.data(), 3, 1, 1e-12, pivots, rank);
    ASSERT_EQ(rank, 2);
    for (int trans : {0, 1}) {
        std::vector<double> looped = {1, 2, 3}, blas = looped;
        ks20_solve_full_part(trans, 3, 3, block.data(), 3, pivots, looped.data(), 0);
        ks20_solve_full_part(trans, 3, 3, block.data(), 3, pivots, blas.data(), 1);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(looped[static_cast<std::size_t>(i)], blas[static_cast<std::size_t>(i)], 1e-14);
        EXPECT_EQ(std::count(looped.begin(), looped.end(), 0.0), 1);
    }
}

// M < 1 or N < 1: status -1 with its two-line message after an empty line; X is not touched.
TEST(Ks20cdMessages, ErrorMessage) {
    Ks20Run run = test::make_ks20_run(test::three_by_three(), 3, 20);
    double x[3] = {5, 5, 5}, w[3];
    int info[15] = {0};
    const double b[3] = {1, 1, 1};
    const std::string text = test::captured_messages(run, 1, [&] {
        KS20CD(0, 3, run.icntl.data(), run.iq.data(), 3, 0, run.lfact, run.fact.data(), run.irnf.data(),
               run.iptrl.data(), run.iptru.data(), b, x, w, info);
    });
    EXPECT_EQ(info[0], -1);
    EXPECT_EQ(x[0], 5.0);
    EXPECT_EQ(text, "\n **** Error return from KS20CD ****\n M =       0 N =       3\n");
}

// The entry and exit dumps: summary at level 3; factors, B and X at level 4.
TEST(Ks20cdMessages, EntryAndExitDumps) {
    Ks20Run run = test::make_ks20_run(test::three_by_three(), 1, 20);
    run.factorize(1);
    const std::vector<double> b = {3, -4, 5};
    const std::string summary = test::captured_messages(run, 3, [&] { run.solve(b, true); });
    EXPECT_EQ(summary,
              "\n"
              " Entering KS20CD with M=     3 N =     3 NP =   1 TRANS = T\n"
              " Size of full submatrix    2 by    2\n");
    const std::string full = test::captured_messages(run, 4, [&] { run.solve(b, false); });
    EXPECT_EQ(full,
              "\n"
              " Entering KS20CD with M=     3 N =     3 NP =   1 TRANS = F\n"
              " Size of full submatrix    2 by    2\n"
              " Column    1 of L  5.0000E-01    1  1.0000E+00    2\n"
              " Column    3 of U -5.0000E-01    1\n"
              " Full part\n"
              "           1           2\n"
              "   2  3.0000E+00 -5.0000E-01\n"
              "   3  3.3333E-01  4.1667E+00\n"
              " B = .3000E+01-.4000E+01 .5000E+01\n"
              " Leaving KS20CD with X =\n"
              "     .6800E+00-.1560E+01 .1640E+01\n");
}
