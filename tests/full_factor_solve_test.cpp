// The dense factorization and solve of a full part on both sides of the order where the plain loops
// give way to the BLAS: the same pivots, and solutions that satisfy the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ks20/full_factor.hpp"
#include "ks20/solve.hpp"
#include "tools/lib/random.hpp"

using namespace kelsparse;

namespace {

// A random n by n block by columns whose diagonal dominates its rows and columns a little (so it
// is well conditioned) but is not the largest entry of every column (so rows are exchanged).
std::vector<double> random_block(int n, std::uint64_t seed) {
    tools::Random random(seed);
    std::vector<double> a(static_cast<std::size_t>(n) * n);
    for (double& v : a) v = random.uniform(-1.0, 1.0);
    for (int j = 0; j < n; ++j) a[static_cast<std::size_t>(j) * n + j] += 0.3 * n * (j % 2 == 0 ? 1.0 : -1.0);
    return a;
}

// b - op(A) x in the infinity norm, relative to |op(A)| |x| + |b| (the componentwise scale).
double relative_residual(const std::vector<double>& a, int n, bool transposed, const std::vector<double>& x,
                         const std::vector<double>& b) {
    double worst = 0.0;
    for (int i = 0; i < n; ++i) {
        double r = b[static_cast<std::size_t>(i)], scale = std::abs(r);
        for (int k = 0; k < n; ++k) {
            const double entry =
                transposed ? a[static_cast<std::size_t>(i) * n + k] : a[static_cast<std::size_t>(k) * n + i];
            r -= entry * x[static_cast<std::size_t>(k)];
            scale += std::abs(entry * x[static_cast<std::size_t>(k)]);
        }
        worst = std::max(worst, std::abs(r) / scale);
    }
    return worst;
}

}  // namespace

// Orders around the crossover, both dense solve choices (DTRSV and the column loops), plain and
// transposed: the loops and the BLAS pick the same pivots, and every solve has a residual of the size
// of the rounding. A backward stable solve of order n leaves a componentwise residual of at most a
// small multiple of n * eps; 1000 * n * eps leaves room for any rounding of the sums.
TEST(FullPartSolve, BothSidesOfTheCrossoverSolveTheSystem) {
    const int orders[] = {1, 2, 7, kSmallFullOrder - 1, kSmallFullOrder, kSmallFullOrder + 1, 2 * kSmallFullOrder + 3};
    std::uint64_t seed = 5;
    for (int n : orders) {
        const std::vector<double> a = random_block(n, seed++);
        std::vector<double> loops = a, blas = a;
        std::vector<int> loopPivots(static_cast<std::size_t>(n)), blasPivots(static_cast<std::size_t>(n));
        int loopRank = 0, blasRank = 0;
        ks20_full_factor_small(n, n, loops.data(), n, n, 0.0, loopPivots.data(), loopRank);
        ks20_full_factor_level2(n, n, blas.data(), n, 1, 0.0, blasPivots.data(), blasRank);
        SCOPED_TRACE(testing::Message() << "order " << n);
        ASSERT_EQ(loopRank, n);
        ASSERT_EQ(blasRank, n);
        EXPECT_EQ(loopPivots, blasPivots);

        std::vector<double> factors = a;
        std::vector<int> pivots(static_cast<std::size_t>(n));
        int rank = 0;
        ks20_full_factor(n, n, factors.data(), n, std::min(32, n), 0.0, pivots.data(), rank);
        ASSERT_EQ(rank, n);
        tools::Random random(seed++);
        std::vector<double> b(static_cast<std::size_t>(n));
        for (double& v : b) v = random.uniform(-1.0, 1.0);
        const double bound = 1000.0 * n * 0x1.0p-52;
        for (int trans : {0, 1}) {
            for (int nb : {0, 1}) {
                std::vector<double> x = b;
                ks20_solve_full_part(trans, n, n, factors.data(), n, pivots.data(), x.data(), nb);
                EXPECT_LT(relative_residual(a, n, trans == 1, x, b), bound) << "trans " << trans << " nb " << nb;
            }
        }
    }
}
