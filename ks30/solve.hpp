// The steps of KS30CD and the state they share during one call.
//
// d is the length of the right-hand side and g that of the solution (d = M, g = N for A x = b;
// d = N, g = M for A^T x = b); mx = max(M, N). W is lent out as follows (lengths in ks30.hpp):
//   W(1..d)          the permuted b, then the residual of each iterate
//   W(d+1..2d)       per equation: the sum of |a x| over its entries
//   W(2d+1..3d)      per equation: the sum of |a| over its entries
//   W(3d+1..3d+g)    the previous iterate, kept for a restore
//   solve output     mx places: W(d+1..) for JOB 1 and for a square matrix, W(3d+g+1..) for the
//                    refinement of a rectangular one (clear of the previous iterate)
//   solve work       mx places right after the solve output
// During the forward error estimate (square matrices only, N = d = g):
//   W(1..N), W(N+1..2N)   the weights of the equations of the first and of the second kind
//   W(2N+1..3N)           the second vector of the estimator's solves
//   W(3N+1..4N)           the estimator's vector
//   W(4N+1..5N)           the work space of those solves (RHS holds the estimator's saved vector)
#pragma once

#include <cstddef>

#include "kelsparse/ks30.hpp"
#include "kelsparse/onebased.hpp"

namespace kelsparse {

struct Ks30Solve {
    Ks30Solve(int rows, int columns, int trans, int job, int length, const double* a, const int* irn, const int* keep,
              const double* cntl, const int* icntl, double* rhs, double* x, double* error, double* w, int* iw,
              int* info);

    int M, N, TRANS, JOB, LA;
    Vec1<const double> A;
    Vec1<const int> IRN;
    Ks30Keep keep;  // only read
    Vec1<const double> CNTL;
    Vec1<const int> ICNTL;
    Vec1<double> RHS, X, ERROR, W;
    Vec1<int> IW, INFO;

    bool transposed;                     // A^T x = b
    int d, g;                            // lengths of the right-hand side and of the solution
    double epsilon;                      // relative machine precision
    int kernelIcntl[kIcntlLength] = {};  // KS20CD controls: all zero (silent) but the dense solve choice

    // The backward errors of the current solution, and the measures of the last residual that the
    // forward error estimate reuses.
    double omega1 = 0.0, omega2 = 0.0;
    double xNorm = 0.0;  // max |X(i)| of the last iterate whose residual was computed

    std::ptrdiff_t mx() const { return M > N ? M : N; }
    Vec1<double> residual() const { return W; }
    Vec1<double> absProducts() const { return W.from(std::ptrdiff_t{d} + 1); }
    Vec1<double> absEntries() const { return W.from(2 * std::ptrdiff_t{d} + 1); }
    Vec1<double> previousIterate() const { return W.from(3 * std::ptrdiff_t{d} + 1); }
    Vec1<double> solveOutput() const;
    Vec1<double> solveWork() const { return solveOutput().from(mx() + 1); }
};

// Outcome of the refinement.
enum class Refinement { SingleStep, Converged, Stalled, NotConverged };

// The steps in call order; a step that returns false has ended the call with an error in INFO(1).
bool ks30_solve_check_arguments(Ks30Solve& s);
void ks30_solve_entry_dump(const Ks30Solve& s);
void ks30_permute_rhs(Ks30Solve& s);
// JOB 1: one solve, its permuted solution left in the solve output (ks30_solve_finish reads it there).
void ks30_plain_solve(Ks30Solve& s);
// JOB >= 2: the refinement loop with the backward errors and the stall and restore rules.
Refinement ks30_refine(Ks30Solve& s);
// The residual r = b - S x of the current X and, per equation, the sums of |a x| and of |a|.
void ks30_residual_and_sums(Ks30Solve& s);
// omega1, omega2, xNorm and the kind of each equation (IW) from the last residual.
void ks30_backward_errors(Ks30Solve& s);
// JOB 4, square matrix, after convergence or a stall: ERROR(3).
void ks30_forward_error_estimate(Ks30Solve& s);
// The permuted solution (JOB 1: in the solve output; JOB >= 2: in X) into X in the input numbering;
// ERROR(1..2) for JOB >= 2; the exit print.
void ks30_solve_finish(Ks30Solve& s);
void ks30_solve_exit_print(const Ks30Solve& s);

// One solve with the factors in the permuted numbering: KS20CD for a single factorized block,
// the block back-substitution otherwise. `rhs` may be overwritten; `solution` needs mx places and
// `work` mx places.
void ks30_solve_once(const Ks30Solve& s, int trans, double* rhs, double* solution, double* work);

// Messages of KS30CD on the error unit.
void ks30_solve_error_message(const Ks30Solve& s);

}  // namespace kelsparse
