#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "kelsparse/ks20.hpp"
#include "kelsparse/rank.hpp"
#include "tests/support/ks20_run.hpp"
#include "tests/support/test_matrices.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/random.hpp"

using namespace kelsparse;
using test::Ks20Run;

namespace {

constexpr double kResidualLimit = 1e-13;

// The same pattern with every value multiplied by a factor in [1 - spread, 1 + spread]; the column
// form of `run` gets the same new values.
tools::CoordinateMatrix change_values(Ks20Run& run, double spread, std::uint64_t seed) {
    tools::Random random(seed);
    tools::CoordinateMatrix changed;
    changed.m = run.a.m;
    changed.n = run.a.n;
    for (int j = 1; j <= run.a.n; ++j) {
        for (int p = run.a.colStart[static_cast<std::size_t>(j - 1)]; p < run.a.colStart[static_cast<std::size_t>(j)];
             ++p) {
            double& value = run.a.values[static_cast<std::size_t>(p - 1)];
            value *= random.uniform(1.0 - spread, 1.0 + spread);
            changed.add(run.a.rowIndex[static_cast<std::size_t>(p - 1)], j, value);
        }
    }
    return changed;
}


std::vector<test::NamedMatrix> matrices() {
    std::vector<test::NamedMatrix> list = {{"convdiff2d", tools::convection_diffusion_2d(30)},
                                           {"convdiff3d", tools::convection_diffusion_3d(10)},
                                           {"circuit", tools::circuit_like(3000, 5)},
                                           {"arrowhead", tools::arrowhead(500)}};
    for (test::NamedMatrix& real : test::real_matrices()) list.push_back(std::move(real));
    return list;
}

}  // namespace

// The analysis, the factorization with its pivot sequence and LFACT estimate, and the solve, on
// generated and real matrices: small residuals both ways for every matrix of full rank, also after
// JOB 3 on new values; JOB 2 on the same values gives the same factors; for the matrices of
// deficient rank the rank query agrees with the factorization.
TEST(Ks20Pipeline, AnalyseFactorizeSolve) {
    for (const auto& [name, coordinate] : matrices()) {
        SCOPED_TRACE(name);
        const tools::ColumnMatrix a = tools::to_columns(coordinate);
        Ks20Run run = test::analyse_growing(a);
        ASSERT_GE(run.info[0], 0);
        const int estimate = run.lfact;
        const int calls = run.factorize_growing(1);
        ASSERT_GE(run.info[0], 0);
        EXPECT_EQ(calls, 1) << "LFACT estimated " << estimate << ", needed " << run.info[3];
        if (run.info[4] < std::min(a.m, a.n)) {
            std::vector<int> rows(static_cast<std::size_t>(a.m)), cols(static_cast<std::size_t>(a.n));
            std::vector<int> work(static_cast<std::size_t>(std::max(a.m, a.n)));
            int rank = -1;
            ks21_identify_lu(a.m, a.n, run.iq.data(), run.np, run.lfact, run.irnf.data(), run.iptrl.data(),
                             run.iptru.data(), rank, rows.data(), cols.data(), work.data());
            EXPECT_EQ(rank, run.info[4]);
            continue;
        }
        auto [plain, transposed] = test::consistent_residuals(run, coordinate);
        EXPECT_LT(plain, kResidualLimit);
        EXPECT_LT(transposed, kResidualLimit);

        // JOB 2 on the same values reproduces the factors exactly (it takes the pivots without a
        // new threshold test, so larger changes of the values belong to JOB 3).
        const Ks20Run first = run;
        run.factorize(2);
        ASSERT_EQ(run.info[0], 0);
        const int q = run.iptrl[static_cast<std::size_t>(a.n - 1)];
        const std::size_t factorEnd = static_cast<std::size_t>(q + run.irnf[1] * (a.n - run.np));
        EXPECT_TRUE(
            std::equal(run.fact.begin(), run.fact.begin() + static_cast<std::ptrdiff_t>(factorEnd), first.fact.begin()))
            << "JOB 2";

        const tools::CoordinateMatrix changed = change_values(run, 0.5, 4);
        run.factorize_growing(3);
        ASSERT_GE(run.info[0], 0);
        if (run.info[4] < std::min(a.m, a.n)) continue;
        std::tie(plain, transposed) = test::consistent_residuals(run, changed);
        EXPECT_LT(plain, kResidualLimit) << "JOB 3";
        EXPECT_LT(transposed, kResidualLimit) << "JOB 3";
    }
}
