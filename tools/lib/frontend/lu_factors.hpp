// The factors of a square matrix as one L and one U: Pr A Pc = L U, L unit lower triangular, U upper
// triangular, read from the block-triangular factorization (KEEP and the factor storage) that
// factorize_here made. The diagonal blocks give the diagonal blocks of L and U; a column's entries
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

// Throws CommandError (numerical failure) when the matrix is not square or not of full rank: its
// factors then are no L U of the whole matrix.
LuFactors lu_factors(Ks30Arrays& factorized);

}  // namespace kelsparse::command
