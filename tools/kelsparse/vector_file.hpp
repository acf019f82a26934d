// Vectors in Matrix Market files: the right-hand side read from an array or a coordinate vector,
// the solution written as an array.
#pragma once

#include <string>
#include <vector>

namespace kelsparse::command {

// Reads a vector of `length` entries from a Matrix Market file: "matrix array" (real or integer,
// general) or "matrix coordinate" (real or integer, general; missing entries are 0, repeated ones
// summed) of shape length x 1 (or 1 x length). `needed` says what length is needed and why, for the
// error (e.g. "A (5 x 3) needs 5"). Throws CommandError (bad input) naming the file and the line.
std::vector<double> read_vector(const std::string& file, int length, const std::string& needed);

// Writes `x` as a Matrix Market array (one column, every value with 17 significant digits).
// Throws CommandError (failure) when the file cannot be written.
void write_vector(const std::string& file, const std::vector<double>& x, const std::string& comment);

}  // namespace kelsparse::command
