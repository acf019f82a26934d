// ks30_norm_estimator against the exact 1-norms of small explicit matrices: the stages of the
// search, the alternating-vector check, the bound on the products and the reverse communication.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kelsparse/ks30.hpp"
#include "tools/lib/random.hpp"

using namespace kelsparse;

namespace {

constexpr int kAskProduct = 1;
constexpr int kAskTransposeProduct = 2;

// A dense N by N matrix given by rows.
struct Dense {
    Dense(int order, std::vector<double> byRows = {}) : n(order), rows(std::move(byRows)) {}

    int n;
    std::vector<double> rows;  // row-major

    double at(int i, int j) const { return rows[static_cast<std::size_t>((i - 1) * n + (j - 1))]; }

    std::vector<double> times(const std::vector<double>& x, bool transposed) const {
        std::vector<double> y(static_cast<std::size_t>(n), 0.0);
        for (int i = 1; i <= n; ++i) {
            for (int j = 1; j <= n; ++j) {
                y[static_cast<std::size_t>(i - 1)] +=
                    (transposed ? at(j, i) : at(i, j)) * x[static_cast<std::size_t>(j - 1)];
            }
        }
        return y;
    }

    double one_norm() const {
        double largest = 0.0;
        for (int j = 1; j <= n; ++j) {
            double sum = 0.0;
            for (int i = 1; i <= n; ++i) sum += std::abs(at(i, j));
            largest = std::max(largest, sum);
        }
        return largest;
    }
};

// One estimation driven to its end, with every request the estimator made.
struct Estimation {
    double estimate = -1.0;
    std::vector<double> v;
    std::vector<int> requests;  // the IREQ of every return, the final 0 included
    int products = 0, transposeProducts = 0;
};

Estimation estimate(const Dense& b) {
    Estimation e;
    const std::size_t n = static_cast<std::size_t>(b.n);
    std::vector<double> x(n);
    e.v.assign(n, 0.0);
    std::vector<int> signs(n);
    int state[4] = {7, 7, 7, 7};  // stale state is ignored by a start
    int request = 0;
    for (int call = 0; call < 100; ++call) {
        ks30_norm_estimator(b.n, request, x.data(), e.estimate, e.v.data(), signs.data(), state);
        e.requests.push_back(request);
        if (request == kAskProduct) {
            x = b.times(x, false);
            ++e.products;
        } else if (request == kAskTransposeProduct) {
            x = b.times(x, true);
            ++e.transposeProducts;
        } else {
            break;
        }
    }
    return e;
}

double sum_of_magnitudes(const std::vector<double>& v) {
    double sum = 0.0;
    for (double value : v) sum += std::abs(value);
    return sum;
}

// The inverse of the tridiagonal matrix (-1, 2, -1): min(i,j) (n+1-max(i,j)) / (n+1).
Dense tridiagonal_inverse(int n) {
    Dense b(n);
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) b.rows.push_back(std::min(i, j) * (n + 1.0 - std::max(i, j)) / (n + 1.0));
    }
    return b;
}

// The inverse of the upper bidiagonal matrix (1 on the diagonal, -2 above): 2^(j-i) for i <= j;
// column n has the largest sum, 2^n - 1.
Dense bidiagonal_inverse(int n) {
    Dense b(n);
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) b.rows.push_back(j >= i ? std::ldexp(1.0, j - i) : 0.0);
    }
    return b;
}

}  // namespace

// Small matrices whose norm the search finds exactly; the estimate is then the sum of |V|.
TEST(NormEstimator, ExactOnSmallExplicitMatrices) {
    struct Case {
        std::string name;
        Dense b;
        double norm;
        std::vector<int> requests;
    };
    const std::vector<Case> cases = {
        {"order 1", {1, {-4.0}}, 4.0, {1, 0}},
        {"identity 2", {2, {1, 0, 0, 1}}, 1.0, {1, 2, 1, 1, 0}},
        {"diagonal", {3, {3, 0, 0, 0, 7, 0, 0, 0, 5}}, 7.0, {1, 2, 1, 1, 0}},
        {"tridiagonal inverse 5", tridiagonal_inverse(5), 4.5, {1, 2, 1, 1, 0}},
        {"tridiagonal inverse 8", tridiagonal_inverse(8), 10.0, {1, 2, 1, 1, 0}},
        {"bidiagonal inverse 8", bidiagonal_inverse(8), 255.0, {1, 2, 1, 1, 0}},
        // Signs change after the first column, then the gradient points at the same column again.
        {"same column twice", {2, {-2, 1, -1, 1}}, 3.0, {1, 2, 1, 2, 1, 0}},
        // Four columns tried: the iteration limit ends the search after 6 + 5 products.
        {"iteration limit",
         {5, {3, -6, -5, 0, 3, 9, -8, 1, 3, 1, -2, 3, 8, 5, 6, 9, -4, 0, 1, 8, 2, -5, -2, -8, 0}},
         26.0,
         {1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_DOUBLE_EQ(c.b.one_norm(), c.norm);
        const Estimation e = estimate(c.b);
        EXPECT_EQ(e.estimate, c.norm);
        EXPECT_EQ(sum_of_magnitudes(e.v), c.norm);
        EXPECT_EQ(e.requests, c.requests);
    }
    // B = I of order 2: the estimate comes from B e_1, and the alternating vector (1, -2) gives
    // 2 * 3 / 6 = 1, not more, so V stays e_1. Order 1: V is the product itself.
    EXPECT_EQ(estimate(Dense{2, {1, 0, 0, 1}}).v, (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(estimate(Dense{1, {-4.0}}).v, (std::vector<double>{-4.0}));
}

// The search stops at column 1 with 3; the alternating vector (1, -3/2, 2) has the image
// (10.5, -1, 4), whose 2 * 15.5 / 9 is larger and becomes the estimate, with V that image.
TEST(NormEstimator, AlternatingVectorCatchesWhatTheSearchMissed) {
    const Dense b{3, {2, -3, 2, 1, 0, -1, 0, 0, 2}};
    const Estimation e = estimate(b);
    EXPECT_DOUBLE_EQ(e.estimate, 31.0 / 9.0);
    EXPECT_EQ(e.v, (std::vector<double>{10.5, -1.0, 4.0}));
    EXPECT_LT(e.estimate, b.one_norm());
}

// Whatever the matrix, NaN entries included: a lower bound, from at most 6 products with B and 5
// with B^T in at most 12 calls.
TEST(NormEstimator, LowerBoundFromAtMostElevenProducts) {
    tools::Random random(11);
    for (int trial = 0; trial < 3000; ++trial) {
        const int n = 2 + static_cast<int>(random.below(11));
        Dense b(n);
        for (int k = 0; k < n * n; ++k) b.rows.push_back(random.uniform(-3.0, 3.0));
        const Estimation e = estimate(b);
        ASSERT_EQ(e.requests.back(), 0);
        ASSERT_LE(e.products, 6);
        ASSERT_LE(e.transposeProducts, 5);
        ASSERT_LE(e.requests.size(), 12u);
        ASSERT_LE(e.estimate, b.one_norm() * (1 + 1e-14));
        ASSERT_GE(e.estimate, 0.0);
    }

    Dense withNaN = tridiagonal_inverse(4);
    withNaN.rows[5] = std::nan("");
    const Estimation e = estimate(withNaN);
    EXPECT_EQ(e.requests.back(), 0);
    EXPECT_LE(e.requests.size(), 12u);
}

// N < 1 asks for nothing and leaves X alone on every call; a new start ignores any stale stage.
TEST(NormEstimator, ReverseCommunicationEdges) {
    double x[2] = {5.0, 6.0}, v[2] = {}, estimate = -1.0;
    int signs[2] = {}, state[4] = {}, request = 0;
    ks30_norm_estimator(0, request, x, estimate, v, signs, state);
    EXPECT_EQ(request, -1);
    ks30_norm_estimator(0, request, x, estimate, v, signs, state);
    EXPECT_EQ(request, -1);
    EXPECT_EQ(x[0], 5.0);
    EXPECT_EQ(estimate, -1.0);

    // A stage outside 1..5 acts as stage 1: X = B (1/2, 1/2) for B = diag(2, 4) -> signs, then B^T.
    request = 0;
    ks30_norm_estimator(2, request, x, estimate, v, signs, state);
    EXPECT_EQ(request, kAskProduct);
    EXPECT_EQ(x[0], 0.5);
    x[0] = -1.0;
    x[1] = 2.0;
    state[0] = 42;
    ks30_norm_estimator(2, request, x, estimate, v, signs, state);
    EXPECT_EQ(request, kAskTransposeProduct);
    EXPECT_EQ(x[0], -1.0);
    EXPECT_EQ(x[1], 1.0);
    EXPECT_EQ(signs[0], -1);
    EXPECT_EQ(signs[1], 1);
}
