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

// True when ERROR(1) after refinement shows that b is not in the range of A.
constexpr bool has_no_solution(double backwardError) {
    return !(backwardError <= kNoSolutionBackwardError);
}

}  // namespace kelsparse::tools
