// What a picture of the solver's work on a matrix shows: the matrix in the order the analysis chose
// (rows and columns at their positions in the block triangular form, each block in its pivot
// order), the diagonal blocks, the entries of the matrix, the fill-in of the factors L and U, and
// the dense full part of each block. Read from KEEP and the factor storage of a factorization made
// in this process (Ks30Arrays). `kelsparse info --svg` draws it as SVG, the Python module with
// Matplotlib.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lib/frontend/ks30_arrays.hpp"

namespace kelsparse::command {

// Positions are 1-based: row i and column j of the permuted matrix.
struct PictureBlock {
    int firstRow, firstColumn, rows, columns;
    bool triangular;
    int sparsePivots;  // pivots the kernel took in sparse mode (the order for a triangular block)
};

// Rows firstRow..lastRow and columns firstColumn..lastColumn of a full part, held dense.
struct PictureRectangle {
    int firstRow, lastRow, firstColumn, lastColumn;
};

struct StructurePicture {
    std::string name;
    int M = 0, N = 0;
    std::vector<PictureBlock> blocks;
    std::vector<PictureRectangle> fullParts;
    // Entries of the matrix (duplicates counted once, out-of-range ones left out) and the positions
    // the factors fill in outside the full parts: parallel row and column lists.
    std::vector<int> entryRows, entryColumns;
    std::vector<int> fillRows, fillColumns;
    std::int64_t factorEntries = 0;  // stored entries of L and U, full parts included
};

// The entries of L and U of one general block whose last column's L part ends at `lastIPTRL` in
// its factor storage: the sparse part at positions 3..lastIPTRL (the first two hold the full part's
// size) and the dense full part of `fullRows` by `fullColumns`. Its storage is two positions more,
// and the room of a full part of one row or column.
std::int64_t block_factor_entries(int lastIPTRL, int fullRows, int fullColumns);

// The picture of arrays that KS30AD and KS30BD have processed without error.
StructurePicture structure_picture(Ks30Arrays& factorized, const std::string& name);

}  // namespace kelsparse::command
