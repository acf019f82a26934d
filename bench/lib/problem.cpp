/*
 * Builds every form of a benchmark matrix from one coordinate matrix: duplicates are summed first,
 * so the changed copy, the column form, its 0-based index arrays and both right-hand sides all see
 * the summed entries. The changed values come from a generator seeded the same on each call. Each
 * right-hand side is its matrix times a vector of ones.
 */
#include "bench/lib/problem.hpp"

#include <cstdint>
#include <utility>

#include "tools/lib/random.hpp"

namespace kelsparse::bench {
namespace {

constexpr double kChange = 0.01;                 // relative size of the value changes
constexpr std::uint64_t kChangeSeed = 20240611;  // the same changes on every run

tools::CoordinateMatrix change_values(const tools::CoordinateMatrix& matrix) {
    tools::CoordinateMatrix changed = matrix;
    tools::Random random(kChangeSeed);
    // Each value is scaled by a factor in [0.99, 1.01]; a draw of 0.5 turns 4.0 into 4.02. The
    // pattern is unchanged and a zero value stays zero.
    for (double& value : changed.values) value *= 1.0 + kChange * random.uniform(-1.0, 1.0);
    return changed;
}

std::vector<int> minus_one(const std::vector<int>& indices) {
    std::vector<int> shifted(indices.size());
    // Subtracts one from each index; 1-based column pointers {1, 3, 4} become {0, 2, 3}.
    for (std::size_t k = 0; k < indices.size(); ++k) shifted[k] = indices[k] - 1;
    return shifted;
}

std::vector<double> times_ones(const tools::CoordinateMatrix& matrix) {
    return tools::multiply(matrix, std::vector<double>(static_cast<std::size_t>(matrix.n), 1.0));
}

}  // namespace

Problem make_problem(tools::CoordinateMatrix matrix, bool generated) {
    Problem problem;
    problem.name = matrix.name;
    problem.generated = generated;
    tools::sum_duplicates(matrix);
    problem.matrix = std::move(matrix);
    problem.changed = change_values(problem.matrix);
    problem.columns = tools::to_columns(problem.matrix);
    problem.colStart0 = minus_one(problem.columns.colStart);
    problem.rowIndex0 = minus_one(problem.columns.rowIndex);
    // For a square non-singular matrix the exact solution of these systems is the vector of ones.
    problem.rhs = times_ones(problem.matrix);
    problem.changedRhs = times_ones(problem.changed);
    return problem;
}

}  // namespace kelsparse::bench
