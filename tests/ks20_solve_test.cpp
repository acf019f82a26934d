#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "kelsparse/diag.hpp"
#include "kelsparse/ks20.hpp"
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
// the right-hand side in them; refactorizing with JOB 2 on new values solves the new system.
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
    EXPECT_LT(plain, kResidualLimit);
    EXPECT_LT(transposed, kResidualLimit);

    for (double& v : run.a.values) v *= random.uniform(0.5, 1.5);
    run.factorize(2);
    ASSERT_EQ(run.info[0], 0);
    std::tie(plain, transposed) = test::consistent_residuals(run, coordinates(run.a));
    EXPECT_LT(plain, kResidualLimit);
    EXPECT_LT(transposed, kResidualLimit);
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
