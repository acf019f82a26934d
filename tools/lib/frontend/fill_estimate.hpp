// A cheap look at how much an elimination of a pattern fills in, made before the analysis so that
// the analysis is given the space it needs the first time.
#pragma once

#include <cstdint>

#include "tools/lib/matrix.hpp"

namespace kelsparse::command {

// The entries of L + U (diagonal counted once) of a minimum-degree ordering of the pattern of A + A^T
// (SuiteSparse's AMD), for the M by N pattern of `a` read as a square pattern of order max(M, N);
// duplicates and entries out of range are not counted. 0 when AMD cannot run (no memory).
std::int64_t estimated_factor_entries(const tools::CoordinateMatrix& a);

// The LA to give the analysis (KS30ADX) of `a`: twice its expected need, from the estimate above
// counted in the symmetric share of the pattern, so that it is not refused for want of space.
int analysis_request(const tools::CoordinateMatrix& a);

}  // namespace kelsparse::command
