// The block triangular structure of a matrix and the factors of each diagonal block, for
// `kelsparse info`. The solver's interface returns only totals (INFO) and keeps KEEP to itself, so
// the command runs the same analysis and factorization with the kernel in its own process and reads
// the blocks from KEEP and the factor storage.
#pragma once

#include "tools/lib/frontend/json.hpp"
#include "tools/lib/frontend/ks30_arrays.hpp"
#include "tools/lib/matrix.hpp"

namespace kelsparse::command {

// KS30AD (JOB 1) and KS30BD (JOB 1) on `a` in this process with the controls `CNTL`, `ICNTL`
// (printing off). Throws CommandError (numerical failure) when either routine returns an error.
// The arrays refer to `a`.
Ks30Arrays factorize_here(const tools::CoordinateMatrix& a, const double* CNTL, const int* ICNTL);
// The report's "blocks" section from arrays that factorize_here returned: the number of blocks, the
// triangular part, the block orders, and for each general block its order, entries, sparse pivots,
// full part and factor storage.
Json block_structure(Ks30Arrays& factorized);

}  // namespace kelsparse::command
