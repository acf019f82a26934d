// INFO(1) of the kernel's analyses, factorizations and solves, by name.
//
// 0 is success. A negative value is an error: the routine returned at once (KS30AD and KS30BD
// still size every block when they run short of space). A positive value is a warning made of
// flags added together: test a flag with &. The solver's methods (KS30ADX ... KS20CDX) return these
// values unchanged in INFO(1), beside the service's own statuses kStatusWorkspaceUnavailable,
// kStatusNoStoredData and kStatusExtensionLimit (kelsparse/service.hpp).
#pragma once

#include <climits>

namespace kelsparse::status {

constexpr int kSuccess = 0;

// Errors of every analysis and factorization (KS30AD, KS30BD, KS20AD, KS20BD).
constexpr int kBadOrder = -1;   // M < 1 or N < 1 (also the solves KS30CD and KS20CD)
constexpr int kNoEntries = -2;  // NE < 1 (KS30AD: also when no entry has both indices in range)
// LA (KS20BD: LFACT) is too short, at entry or for the work: INFO(3) of an analysis and INFO(4) of
// a factorization give the length to call again with.
constexpr int kShortOfSpace = -3;

// KS30AD, the block-triangular analysis.
namespace ks30ad {
constexpr int kStructurallySingular = -4;  // square, structural rank below N and ICNTL(7) != 0
constexpr int kBadPermutations = -5;       // JOB = 2 and KEEP(1..M) or KEEP(M+1..M+N) is no permutation
constexpr int kBadJob = -6;                // JOB not 1, 2 or 3
constexpr int kDuplicatesFlag = 1;         // duplicates (summed) or out-of-range entries (ignored) found
constexpr int kRankDeficientFlag = 2;      // some block is rank deficient
constexpr int kFullEarlyFlag = 4;          // some block had no suitable pivot and went to full processing
}  // namespace ks30ad

// KS30BD, the block-triangular factorization.
namespace ks30bd {
constexpr int kBadAnalysis = -5;       // KEEP, IRN and JCN hold no analysis of a matrix of this M, N, NE
constexpr int kBadJob = -6;            // JOB not 1, 2 or 3, or JOB > 1 after a factorization that dropped entries
constexpr int kIncompatible = -7;      // JOB = 2 and a block cannot be factorized on its stored pivots
constexpr int kSwitchedFlag = 1;       // switched from JOB = 2 to JOB = 1 (ICNTL(11) = 1)
constexpr int kRankDeficientFlag = 2;  // some block is rank deficient
}  // namespace ks30bd

// KS30CD, the block-triangular solve.
namespace ks30cd {
constexpr int kBadJob = -6;  // JOB not 1, 2, 3 or 4
// Iterative refinement did not converge within ICNTL(9) solves (or ICNTL(9) < 1): the last iterate
// and its backward errors ERROR(1..2) are returned.
constexpr int kNotConverged = -8;
// The forward error estimate could not be completed: the solution and ERROR(1..2) are returned.
constexpr int kEstimateIncomplete = -9;
}  // namespace ks30cd

// KS20AD, the sparse LU analysis.
namespace ks20ad {
constexpr int kDuplicate = -4;         // two entries in one place
constexpr int kBadSequence = -5;       // ICNTL(7) = 2 and IFIRST(k) out of 1..N or used twice
constexpr int kBadSearchLimit = -6;    // ICNTL(7) = 2 and ICNTL(4) != 1
constexpr int kBadIndex = -7;          // a column start IQ(j) out of order or a row index outside 1..M
constexpr int kRankDeficientFlag = 1;  // estimated rank below min(M, N)
constexpr int kFullEarlyFlag = 2;      // no acceptable pivot before the density switch: full processing
}  // namespace ks20ad

// KS20BD, the sparse LU factorization.
namespace ks20bd {
constexpr int kBadColumns = -4;        // a row index outside 1..M or twice in a column, IQ or IPTRA out of range
constexpr int kBadJob = -5;            // JOB not 1, 2 or 3
constexpr int kEntriesDropped = -6;    // JOB 2 or 3 after a factorization that dropped entries
constexpr int kBadPivotCount = -7;     // NP < 0 or NP > N
constexpr int kRankDeficientFlag = 1;  // fewer pivots than min(M, N)
// JOB = 2 and the stored pivot of position j is at most CNTL(4) in absolute value: -(7 + j), or
// INT_MIN when that is below the range of int.
constexpr int small_pivot(int position) {
    return position > INT_MAX - 7 ? INT_MIN : -7 - position;
}
constexpr bool is_small_pivot(int code) {
    return code <= small_pivot(1);
}
// The position j of a small-pivot status.
constexpr int small_pivot_position(int code) {
    return -7 - code;
}
}  // namespace ks20bd

}  // namespace kelsparse::status
