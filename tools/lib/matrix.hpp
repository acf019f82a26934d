// Matrices for tools, tests and benchmarks: coordinate form (as the kernel receives it) and the
// column-by-column form the sparse LU kernel takes. Indices are 1-based throughout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelsparse::tools {

struct CoordinateMatrix {
    int m = 0;
    int n = 0;
    std::vector<int> rows;        // row index of each entry, 1..m
    std::vector<double> values;   // value of each entry
    std::vector<int> cols;        // column index of each entry, 1..n
    std::string name;

    int entries() const { return static_cast<int>(values.size()); }
    void add(int row, int col, double value) {
        rows.push_back(row);
        cols.push_back(col);
        values.push_back(value);
    }
};

// Column-by-column form: the entries of column j are at positions colStart[j-1] .. colStart[j]-1
// (1-based positions into rowIndex/values, so colStart[0] = 1 and colStart[n] = entries + 1).
struct ColumnMatrix {
    int m = 0;
    int n = 0;
    std::vector<int> colStart;   // n + 1 entries
    std::vector<int> rowIndex;   // entries
    std::vector<double> values;  // entries
    int entries() const { return static_cast<int>(values.size()); }
};

// Sorts the entries by column (and by row inside a column) and sums duplicates.
ColumnMatrix to_columns(const CoordinateMatrix& a);
// Sums duplicate entries and sorts by column then row, in place.
void sum_duplicates(CoordinateMatrix& a);

// y = A x (transposed: y = A^T x); x and y are 0-based vectors of the right lengths.
std::vector<double> multiply(const CoordinateMatrix& a, const std::vector<double>& x, bool transposed = false);
// Largest row sum of absolute values (transposed: largest column sum).
double norm_inf(const CoordinateMatrix& a, bool transposed = false);
double norm_inf(const std::vector<double>& x);
// ||b - A x||inf / (||A||inf ||x||inf + ||b||inf)
double scaled_residual(const CoordinateMatrix& a, const std::vector<double>& x, const std::vector<double>& b,
                       bool transposed = false);
// The same with the values `values` (one per entry of `a`) on the pattern of `a`; x and b are given
// by their first entries (N and M of them, M and N when transposed).
double scaled_residual(const CoordinateMatrix& a, const double* values, const double* x, const double* b,
                       bool transposed = false);

}  // namespace kelsparse::tools
