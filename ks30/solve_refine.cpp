// Iterative refinement: solve for a correction from the residual, add it, and measure the
// componentwise backward errors, until they are at the level of rounding, stop decreasing by the
// factor CNTL(5), or ICNTL(9) solves have been made.
#include "ks30/solve.hpp"

namespace kelsparse {

namespace {

// The iterate and its backward errors kept for a restore.
struct Kept {
    double omega1 = 0.0, omega2 = 0.0;
    double sum = 0.0;
};

void add_correction(Ks30Solve& s) {
    Vec1<const double> correction = s.solveOutput();
    for (int i = 1; i <= s.g; ++i) s.X(i) += correction(i);
}

void keep_iterate(Ks30Solve& s, Kept& kept) {
    Vec1<double> previous = s.previousIterate();
    for (int i = 1; i <= s.g; ++i) previous(i) = s.X(i);
    kept.omega1 = s.omega1;
    kept.omega2 = s.omega2;
    kept.sum = s.omega1 + s.omega2;
}

void restore_iterate(Ks30Solve& s, const Kept& kept) {
    Vec1<const double> previous = s.previousIterate();
    for (int i = 1; i <= s.g; ++i) s.X(i) = previous(i);
    s.omega1 = kept.omega1;
    s.omega2 = kept.omega2;
}

Refinement fail_to_converge(Ks30Solve& s) {
    s.INFO(1) = -8;
    ks30_solve_error_message(s);
    return Refinement::NotConverged;
}

}  // namespace

Refinement ks30_refine(Ks30Solve& s) {
    for (int i = 1; i <= s.g; ++i) s.X(i) = 0.0;
    for (int i = 1; i <= s.d; ++i) s.RHS(i) = s.W(i);  // RHS holds the permuted b from here on
    if (s.ICNTL(9) < 1) return fail_to_converge(s);

    Kept kept;
    for (int step = 1;;) {
        ks30_solve_once(s, s.TRANS, s.residual().data(), s.solveOutput().data(), s.solveWork().data());
        add_correction(s);
        ks30_residual_and_sums(s);
        ks30_backward_errors(s);
        if (s.JOB == 2) return Refinement::SingleStep;

        const double sum = s.omega1 + s.omega2;
        if (sum <= s.epsilon) return Refinement::Converged;
        if (step > 1 && sum > s.CNTL(5) * kept.sum) {  // too little gained: stalled
            if (sum > kept.sum) restore_iterate(s, kept);
            return Refinement::Stalled;
        }
        keep_iterate(s, kept);
        ++step;
        if (step > s.ICNTL(9)) return fail_to_converge(s);
    }
}

}  // namespace kelsparse
