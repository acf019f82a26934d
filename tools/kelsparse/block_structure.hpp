// The block triangular structure of a matrix and the factors of each diagonal block, for
// `kelsparse info`. The solver's interface returns only totals (INFO) and keeps KEEP to itself, so
// the command runs the same analysis and factorization with the kernel in its own process and reads
// the blocks from KEEP and the factor storage.
#pragma once

#include "tools/kelsparse/report.hpp"
#include "tools/lib/matrix.hpp"

namespace kelsparse::command {

// KS30AD (JOB 1) and KS30BD (JOB 1) on `a` with the controls `CNTL`, `ICNTL` (printing off), and
// the report's "blocks" section: the number of blocks, the triangular part, the block orders, and
// for each general block its order, entries, sparse pivots, full part and factor storage. Throws
// CommandError (numerical failure) when either routine returns an error.
Json block_structure(const tools::CoordinateMatrix& a, const double* CNTL, const int* ICNTL);

}  // namespace kelsparse::command
