#include "ks20/full_factor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "tools/lib/random.hpp"

using namespace kelsparse;

namespace {

// A dense block by columns, as the factorization receives it.
struct Block {
    int m = 0;
    int n = 0;
    std::vector<double> a;
    double& operator()(int i, int j) { return a[static_cast<std::size_t>((i - 1) + (j - 1) * m)]; }
    double operator()(int i, int j) const { return a[static_cast<std::size_t>((i - 1) + (j - 1) * m)]; }
};

// An m by n block of rank at most `rank` (the product of random m x rank and rank x n factors);
// `rank` >= min(m, n) gives a random block of full rank.
Block random_block(int m, int n, int rank, std::uint64_t seed) {
    tools::Random random(seed);
    Block b{m, n, std::vector<double>(static_cast<std::size_t>(m) * n, 0.0)};
    if (rank >= std::min(m, n)) {
        for (double& v : b.a) v = random.uniform(-1.0, 1.0);
        return b;
    }
    std::vector<double> left(static_cast<std::size_t>(m) * rank), right(static_cast<std::size_t>(rank) * n);
    for (double& v : left) v = random.uniform(-1.0, 1.0);
    for (double& v : right) v = random.uniform(-1.0, 1.0);
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= m; ++i) {
            double sum = 0.0;
            for (int k = 0; k < rank; ++k)
                sum +=
                    left[static_cast<std::size_t>(i - 1 + k * m)] * right[static_cast<std::size_t>(k + (j - 1) * rank)];
            b(i, j) = sum;
        }
    }
    return b;
}

struct Factors {
    Block lu;
    std::vector<int> ipiv;
    int rank = -1;
};

using Variant = void (*)(int, int, double*, int, int, double, int*, int&);

Factors factorize(const Block& input, Variant variant, int panel, double tol) {
    Factors f{input, std::vector<int>(static_cast<std::size_t>(std::max(input.n, 1)), 0), -1};
    variant(input.m, input.n, f.lu.a.data(), std::max(input.m, 1), panel, tol, f.ipiv.data(), f.rank);
    return f;
}

// Largest |P A Q - L U| over the pivotal columns, relative to the largest |A|: the row exchanges
// and the column moves are replayed from the pivot record.
double reconstruction_error(const Block& input, const Factors& f) {
    const int m = input.m, n = input.n, r = f.rank;
    std::vector<int> rows(static_cast<std::size_t>(m)), cols(static_cast<std::size_t>(n));
    std::iota(rows.begin(), rows.end(), 1);
    std::iota(cols.begin(), cols.end(), 1);
    for (int last = n; last > r; --last)
        std::swap(cols[static_cast<std::size_t>(-f.ipiv[last - 1] - 1)], cols[static_cast<std::size_t>(last - 1)]);
    for (int k = 1; k <= r; ++k)
        std::swap(rows[static_cast<std::size_t>(k - 1)], rows[static_cast<std::size_t>(f.ipiv[k - 1] - 1)]);
    double largest = 0.0, error = 0.0;
    for (double v : input.a) largest = std::max(largest, std::abs(v));
    for (int j = 1; j <= r; ++j) {
        for (int i = 1; i <= m; ++i) {
            double product = 0.0;
            for (int k = 1; k <= std::min({i, j, r}); ++k) {
                const double lower = (k == i) ? 1.0 : f.lu(i, k);
                product += lower * f.lu(k, j);
            }
            error = std::max(
                error, std::abs(input(rows[static_cast<std::size_t>(i - 1)], cols[static_cast<std::size_t>(j - 1)]) -
                                product));
        }
    }
    return largest > 0.0 ? error / largest : error;
}

// A random m by n block in which every fourth column is the sum of the two before it, so that
// rejections fall between accepted columns.
Block block_with_dependent_columns(int m, int n, std::uint64_t seed) {
    Block b = random_block(m, n, std::min(m, n), seed);
    for (int j = 4; j <= n; j += 4) {
        for (int i = 1; i <= m; ++i) b(i, j) = b(i, j - 1) + b(i, j - 2);
    }
    return b;
}

struct Shape {
    int m, n, rank;
    bool dependentColumns = false;
};

}  // namespace

// Every variant, at several panel widths, factorizes square, tall and wide blocks of full and
// deficient rank into the same factors, which reproduce the block.
TEST(FullFactor, VariantsAgreeAndReproduceTheBlock) {
    const Shape shapes[] = {{1, 1, 1},       {7, 7, 7},          {40, 40, 40},       {70, 45, 45},
                            {45, 70, 45},    {30, 30, 17},       {50, 35, 20},       {35, 50, 12},
                            {100, 100, 100}, {40, 40, 30, true}, {60, 41, 31, true}, {12, 40, 12, true}};
    const double tol = 1e-9;
    std::uint64_t seed = 11;
    for (const Shape& shape : shapes) {
        const Block input = shape.dependentColumns ? block_with_dependent_columns(shape.m, shape.n, seed++)
                                                   : random_block(shape.m, shape.n, shape.rank, seed++);
        const Factors reference = factorize(input, ks20_full_factor_level1, 0, tol);
        EXPECT_EQ(reference.rank, shape.rank) << shape.m << "x" << shape.n;
        EXPECT_LT(reconstruction_error(input, reference), 1e-12) << shape.m << "x" << shape.n;
        struct Run {
            Variant variant;
            int panel;
        };
        const Run runs[] = {
            {ks20_full_factor_level2, 1},  {ks20_full_factor_blocked, 2},  {ks20_full_factor_blocked, 3},
            {ks20_full_factor_blocked, 8}, {ks20_full_factor_blocked, 32}, {ks20_full_factor_blocked, 1000},
            {ks20_full_factor, 5},         {ks20_full_factor, 1},          {ks20_full_factor_small, 32}};
        for (const Run& run : runs) {
            const Factors f = factorize(input, run.variant, run.panel, tol);
            SCOPED_TRACE(testing::Message()
                         << shape.m << "x" << shape.n << " rank " << shape.rank << " panel " << run.panel);
            ASSERT_EQ(f.rank, reference.rank);
            EXPECT_EQ(f.ipiv, reference.ipiv);
            double difference = 0.0;
            for (int j = 1; j <= f.rank; ++j) {
                for (int i = 1; i <= shape.m; ++i)
                    difference = std::max(difference, std::abs(f.lu(i, j) - reference.lu(i, j)));
            }
            EXPECT_LT(difference, 1e-10);
            EXPECT_LT(reconstruction_error(input, f), 1e-12);
        }
    }
}

// Small blocks written out: the pivot record, the tolerance test, ties and the order of the
// rejected columns.
TEST(FullFactor, RecordsPivotsAndRejectionsExactly) {
    struct Case {
        const char* what;
        int m, n;
        std::vector<double> a;  // by columns
        double tol;
        int rank;
        std::vector<int> ipiv;
        std::vector<double> factors;  // expected block after the factorization, by columns
    };
    const Case cases[] = {
        {"zero block: every column rejected, final order 2, 3, 1",
         2,
         3,
         {0, 0, 0, 0, 0, 0},
         0.0,
         0,
         {-1, -1, -1},
         {0, 0, 0, 0, 0, 0}},
        {"a maximum equal to the tolerance is rejected", 2, 2, {1, 0, 0, 0.5}, 0.5, 1, {1, -2}, {1, 0, 0, 0}},
        {"ties go to the first row", 2, 1, {-2, 2}, 0.0, 1, {1}, {-2, -1}},
        {"wider than tall: columns beyond the last row are rejected uncleared",
         1,
         4,
         {5, 1, 2, 3},
         0.0,
         1,
         {1, -2, -2, -2},
         {5, 2, 3, 1}},
        {"row exchange and multiplier", 2, 2, {1, 4, 2, 2}, 0.0, 2, {2, 2}, {4, 0.25, 2, 1.5}},
        {"a NaN column is rejected", 2, 2, {NAN, NAN, 1, 1}, 0.0, 1, {1, -1}, {1, 1, 0, 0}},
    };
    const Variant variants[] = {ks20_full_factor_level1, ks20_full_factor_level2, ks20_full_factor_blocked,
                                ks20_full_factor_small};
    for (const Case& c : cases) {
        for (Variant variant : variants) {
            SCOPED_TRACE(c.what);
            Block input{c.m, c.n, c.a};
            const Factors f = factorize(input, variant, 2, c.tol);
            EXPECT_EQ(f.rank, c.rank);
            EXPECT_EQ(f.ipiv, c.ipiv);
            for (std::size_t k = 0; k < c.factors.size(); ++k) {
                if (f.rank == 0 || static_cast<int>(k) < c.m * f.rank || c.m == 1) {
                    EXPECT_DOUBLE_EQ(f.lu.a[k], c.factors[k]) << "entry " << k;
                }
            }
        }
    }
}
