// Argument checks and error messages of KS30CD.
#include "kelsparse/diag.hpp"
#include "ks30/solve.hpp"

namespace kelsparse {

namespace {

constexpr int kErrorNumberWidth = 10;  // M, N, JOB, ICNTL(9)
constexpr int kStatusWidth = 2;        // INFO(1) in the nonconvergence message

constexpr const char* kErrorPrefix = " Error return from KS30C/CD because";

}  // namespace

// Checks M and N before JOB, so only the first failure is recorded: INFO(1) becomes -1 or -6, the
// message is printed, and false is returned.
bool ks30_solve_check_arguments(Ks30Solve& s) {
    if (s.M < 1 || s.N < 1) {
        s.INFO(1) = -1;
    } else if (s.JOB < 1 || s.JOB > 4) {
        s.INFO(1) = -6;
    } else {
        return true;
    }
    ks30_solve_error_message(s);
    return false;
}

void ks30_solve_error_message(const Ks30Solve& s) {
    diag::Writer w(diag::error_unit(s.ICNTL.data()));
    // When the error unit is inactive, nothing is printed at all.
    if (!w.active()) return;
    w.text(kErrorPrefix);
    switch (s.INFO(1)) {
        case -1:
            w.text(" M =").integer(s.M, kErrorNumberWidth).text(" and N =").integer(s.N, kErrorNumberWidth);
            break;
        case -6:
            w.text(" JOB = ").integer(s.JOB, kErrorNumberWidth);
            break;
        // Takes two lines: the cause, then INFO(1) and the ICNTL(9) limit on refinement solves
        // that was reached.
        case -8:
            w.text(" of nonconvergence of iterative refinement").end_line();
            w.text(" Error INFO(1) = ").integer(s.INFO(1), kStatusWidth);
            w.text("  with ICNTL(9) = ").integer(s.ICNTL(9), kErrorNumberWidth);
            break;
        case -9:
            w.text(" of error in KS31A/AD").end_line();
            w.text(" ERROR(3) not calculated");
            break;
        // Any other INFO(1) value prints only the prefix, which the final end_line still closes.
        default:
            break;
    }
    w.end_line();
}

}  // namespace kelsparse
