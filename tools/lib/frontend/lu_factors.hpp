// The factors of a square matrix as one L and one U: Pr A Pc = L U, L unit lower triangular, U upper
// triangular, read from a block-triangular factorization (KEEP and the factor storage): the one
// factorize_here made, or the one a solver object in this process keeps between its calls. The diagonal blocks give the diagonal blocks of L and U; a column's entries
// in the blocks before its own become the column of U solved with those blocks' L, so that the
// product is the whole permuted matrix.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/lib/frontend/ks30_arrays.hpp"

namespace kelsparse::command {

struct LuFactors {
    // Entries of L and of U: 0-based positions in the pivot order, and values.
    std::vector<int> lRows, lColumns, uRows, uColumns;
    std::vector<double> lValues, uValues;
    std::vector<int> rowPosition;     // rowPosition[i]: position of row i of A (0-based)
    std::vector<int> columnPosition;  // columnPosition[j]: position of column j of A (0-based)
};

// The arrays of a KS30 factorization of an M by N matrix, as KS30BD left them: KEEP, and IRN and A
// with the stored matrix followed by the factors. Only read.
struct Ks30Factorization {
    int M = 0, N = 0;
    const int* KEEP = nullptr;
    const int* IRN = nullptr;
    const double* A = nullptr;
};

// Throws CommandError (numerical failure) when the matrix is not square or not of full rank: its
// factors then are no L U of the whole matrix.
LuFactors lu_factors(const Ks30Factorization& factorization);
LuFactors lu_factors(const Ks30Arrays& factorized);

}  // namespace kelsparse::command
