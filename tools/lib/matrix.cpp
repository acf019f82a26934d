/*
 * Converts and measures coordinate matrices. sum_duplicates sorts the entry indices by (column,
 * row) and copies them into a new matrix, adding each repeat into the entry before it. to_columns
 * runs it on a copy and turns the per-column counts into 1-based start positions. multiply,
 * norm_inf and scaled_residual each walk the coordinate entries once, converting 1-based indices
 * to 0-based vector places.
 */
#include "tools/lib/matrix.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kelsparse::tools {

void sum_duplicates(CoordinateMatrix& a) {
    const std::size_t count = a.values.size();
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    // A stable sort keeps equal positions in input order, so repeats are added in the order they
    // were given.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return a.cols[x] != a.cols[y] ? a.cols[x] < a.cols[y] : a.rows[x] < a.rows[y];
    });
    CoordinateMatrix merged;
    merged.m = a.m;
    merged.n = a.n;
    merged.name = a.name;
    merged.rows.reserve(count);
    merged.cols.reserve(count);
    merged.values.reserve(count);
    for (std::size_t k : order) {
        // After the sort, equal positions are adjacent, so comparing with the last kept entry
        // finds every repeat.
        if (!merged.values.empty() && merged.rows.back() == a.rows[k] && merged.cols.back() == a.cols[k]) {
            merged.values.back() += a.values[k];
        } else {
            merged.add(a.rows[k], a.cols[k], a.values[k]);
        }
    }
    a = std::move(merged);
}

ColumnMatrix to_columns(const CoordinateMatrix& input) {
    CoordinateMatrix a = input;
    sum_duplicates(a);
    ColumnMatrix c;
    c.m = a.m;
    c.n = a.n;
    c.colStart.assign(static_cast<std::size_t>(a.n) + 1, 0);
    // Counts column c at index c (1..n), leaving index 0 free for the first start.
    for (int col : a.cols) ++c.colStart[static_cast<std::size_t>(col)];
    c.colStart[0] = 1;
    // A running sum turns counts into starts. For example, counts 2, 0 and 3 give colStart 1, 3,
    // 3, 6.
    for (int j = 1; j <= a.n; ++j) c.colStart[static_cast<std::size_t>(j)] += c.colStart[static_cast<std::size_t>(j) - 1];
    c.rowIndex = std::move(a.rows);
    c.values = std::move(a.values);
    return c;
}

std::vector<double> multiply(const CoordinateMatrix& a, const std::vector<double>& x, bool transposed) {
    std::vector<double> y(static_cast<std::size_t>(transposed ? a.n : a.m), 0.0);
    for (std::size_t k = 0; k < a.values.size(); ++k) {
        const std::size_t i = static_cast<std::size_t>(a.rows[k]) - 1;
        const std::size_t j = static_cast<std::size_t>(a.cols[k]) - 1;
        if (transposed) {
            y[j] += a.values[k] * x[i];
        } else {
            y[i] += a.values[k] * x[j];
        }
    }
    return y;
}

double norm_inf(const CoordinateMatrix& a, bool transposed) {
    std::vector<double> sums(static_cast<std::size_t>(transposed ? a.n : a.m), 0.0);
    for (std::size_t k = 0; k < a.values.size(); ++k) {
        // Sums by row, or by column when transposed, so the result matches the row sums of the
        // matrix being applied.
        const int line = transposed ? a.cols[k] : a.rows[k];
        sums[static_cast<std::size_t>(line) - 1] += std::abs(a.values[k]);
    }
    return norm_inf(sums);
}

double norm_inf(const std::vector<double>& x) {
    double largest = 0.0;
    for (double v : x) largest = std::max(largest, std::abs(v));
    return largest;
}

double scaled_residual(const CoordinateMatrix& a, const std::vector<double>& x, const std::vector<double>& b,
                       bool transposed) {
    return scaled_residual(a, a.values.data(), x.data(), b.data(), transposed);
}

double scaled_residual(const CoordinateMatrix& a, const double* values, const double* x, const double* b,
                       bool transposed) {
    // d is the length of r and b, and g is the length of x. They swap when the matrix is
    // transposed.
    const std::size_t d = static_cast<std::size_t>(transposed ? a.n : a.m);
    const std::size_t g = static_cast<std::size_t>(transposed ? a.m : a.n);
    std::vector<double> r(b, b + d), lineSums(d, 0.0);
    for (std::size_t k = 0; k < a.rows.size(); ++k) {
        const std::size_t row = static_cast<std::size_t>(transposed ? a.cols[k] : a.rows[k]) - 1;
        const std::size_t col = static_cast<std::size_t>(transposed ? a.rows[k] : a.cols[k]) - 1;
        r[row] -= values[k] * x[col];
        lineSums[row] += std::abs(values[k]);
    }
    auto largest = [](const double* v, std::size_t length) {
        double most = 0.0;
        for (std::size_t i = 0; i < length; ++i) most = std::max(most, std::abs(v[i]));
        return most;
    };
    // The scale uses the given values, not a.values, so it measures the same matrix as the
    // residual.
    const double scale = norm_inf(lineSums) * largest(x, g) + largest(b, d);
    // When A, x and b give a zero scale, returns the unscaled residual norm instead of dividing by
    // zero.
    return scale > 0.0 ? norm_inf(r) / scale : norm_inf(r);
}

}  // namespace kelsparse::tools
