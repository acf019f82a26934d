// Whether a solve found a solution: the backward error after iterative refinement tells a system
// that has one from one whose right-hand side lies outside the range of A.
#pragma once

namespace kelsparse::tools {

// Refinement stops when the componentwise backward error ERROR(1) reaches the machine epsilon or
// can no longer be halved; for a system that has a solution, it leaves a modest multiple of
// epsilon. A right-hand side outside the range of A leaves, in the equations that cannot hold, a
// residual of the size of b itself, and ERROR(1) of order 1. The limit between the two is the
// square root of epsilon (2^-26): some 10^7 times what refinement leaves, and far below what an
// inconsistent system shows.
constexpr double kNoSolutionBackwardError = 1.4901161193847656e-08;

// The solve JOBs that refine (3 and 4), after which ERROR(1) can be judged.
constexpr int kFirstRefiningJob = 3;

// Without refinement (JOB 1 and 2) the normwise scaled residual w = ||b - A x|| / (||A|| ||x|| + ||b||)
// (infinity norms) judges the solution. An LU factorization with threshold pivoting is backward
// stable up to its growth factor g: the x it returns for a system that has a solution leaves
// w <= c n eps g for a small constant c, the length n of the longest row of the factors and
// eps = 2^-52, which stays far below the square root of eps (2^-26) unless n g exceeds some 10^7.
// A right-hand side outside the range of A leaves in the equations that cannot hold a residual of
// the size of the part of b outside that range: w of order 1 for a b of general direction.
constexpr double kNoSolutionScaledResidual = 1.4901161193847656e-08;

// True when ERROR(1) after refinement shows that b is not in the range of A.
constexpr bool has_no_solution(double backwardError) {
    return !(backwardError <= kNoSolutionBackwardError);
}

// True when the scaled residual of an unrefined solution shows that b is not in the range of A.
constexpr bool residual_shows_no_solution(double scaledResidual) {
    return !(scaledResidual <= kNoSolutionScaledResidual);
}

}  // namespace kelsparse::tools
