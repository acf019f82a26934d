// One benchmark matrix in every form the solvers take, with the right-hand sides and the changed
// values used for refactorization.
#pragma once

#include <string>
#include <vector>

#include "tools/lib/matrix.hpp"

namespace kelsparse::bench {

struct Problem {
    std::string name;
    bool generated = false;  // from a generator family rather than a file

    // Duplicates summed; entries sorted by column, then row, so that the coordinate entries and
    // the column form below list the values in the same order.
    tools::CoordinateMatrix matrix;
    tools::CoordinateMatrix changed;  // same pattern, every value scaled by 1 + 0.01 * noise

    tools::ColumnMatrix columns;  // 1-based column form of matrix (our kernel)
    std::vector<int> colStart0;   // 0-based column pointers, n + 1 of them (the peers)
    std::vector<int> rowIndex0;   // 0-based row indices

    std::vector<double> rhs;         // matrix * (1, ..., 1)
    std::vector<double> changedRhs;  // changed * (1, ..., 1)

    int m() const { return matrix.m; }
    int n() const { return matrix.n; }
    int entries() const { return matrix.entries(); }
    bool square() const { return matrix.m == matrix.n; }
    const std::vector<double>& values() const { return matrix.values; }
    const std::vector<double>& changedValues() const { return changed.values; }
};

// Builds every form from a coordinate matrix (duplicates are summed).
Problem make_problem(tools::CoordinateMatrix matrix, bool generated);

}  // namespace kelsparse::bench
