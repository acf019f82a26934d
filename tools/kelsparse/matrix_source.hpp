// The matrix of a run: a Matrix Market file or a generated family, and the values of a matrix of
// the same pattern (for refactorization).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/lib/matrix.hpp"

namespace kelsparse::command {

struct MatrixInput {
    tools::CoordinateMatrix matrix;
    std::string shownName;  // the file as given on the command line, or "generated circuit 100000"
    std::string file;       // the file as given; "" for a generated matrix
    std::string generated;  // "circuit 100000"; "" for a file
};

// Reads `file`, or generates KIND SIZE (`generate` holds the two words): circuit (order SIZE), 2d
// (a SIZE x SIZE grid) or 3d (SIZE^3). Throws CommandError: bad input for a file that cannot be
// read (naming the file and line) or has no entries, bad usage for an unknown kind or size.
MatrixInput load_matrix(const std::string& file, const std::vector<std::string>& generate);

// The report's "matrix" section.
nlohmann::ordered_json describe(const MatrixInput& input);

// The values of `next` in the entry order of `base`, for a factorization on the pattern `base` was
// analysed with: `next` must have the same order and the same positions, in any entry order
// (duplicates summed). Throws CommandError (bad input) naming the first position that differs.
std::vector<double> values_on_pattern(const MatrixInput& base, const MatrixInput& next);

}  // namespace kelsparse::command
