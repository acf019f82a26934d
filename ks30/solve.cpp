// KS30CD: solves A x = b or A^T x = b with the block triangular factors; optionally refines the
// solution, measures its componentwise backward errors and estimates its forward error.
#include "ks30/solve.hpp"
#include "kelsparse/ks30.hpp"

namespace kelsparse {

namespace {

constexpr int kDenseSolveControl = 5;  // the one kernel control KS20CD receives: ICNTL(5)

}  // namespace

Ks30Solve::Ks30Solve(int rows, int columns, int trans, int job, int length, const double* a, const int* irn,
                     const int* keepArray, const double* cntl, const int* icntl, double* rhs, double* x, double* error,
                     double* w, int* iw, int* info)
    : M(rows),
      N(columns),
      TRANS(trans),
      JOB(job),
      LA(length),
      A(a),
      IRN(irn),
      keep(const_cast<int*>(keepArray), rows, columns),  // KS30CD only reads KEEP
      CNTL(cntl),
      ICNTL(icntl),
      RHS(rhs),
      X(x),
      ERROR(error),
      W(w),
      IW(iw),
      INFO(info),
      transposed((trans & 1) != 0),
      d(transposed ? columns : rows),
      g(transposed ? rows : columns),
      epsilon(ks30_machine_constant("E")) {
    Vec1<int> kernelControls(kernelIcntl);
    kernelControls(kDenseSolveControl) = ICNTL(kDenseSolveControl);
}

Vec1<double> Ks30Solve::solveOutput() const {
    // A rectangular matrix's refinement keeps its solves clear of the previous iterate.
    if (JOB >= 2 && M != N) return W.from(3 * std::ptrdiff_t{d} + g + 1);
    return W.from(std::ptrdiff_t{d} + 1);
}

std::int64_t ks30_solve_work_length(int M, int N, int TRANS, int JOB) {
    const std::int64_t d = (TRANS & 1) != 0 ? N : M;
    const std::int64_t g = (TRANS & 1) != 0 ? M : N;
    const std::int64_t mx = M > N ? M : N;
    if (M == N) return (JOB <= 1 ? 3 : JOB <= 3 ? 4 : 5) * std::int64_t{N};
    return JOB <= 1 ? d + 2 * mx : 3 * d + g + 2 * mx;
}

void KS30CD(int M, int N, int TRANS, int JOB, int LA, const double* A, const int* IRN, const int* KEEP,
            const double* CNTL, const int* ICNTL, double* RHS, double* X, double* ERROR, double* W, int* IW,
            int* INFO) {
    Ks30Solve s(M, N, TRANS, JOB, LA, A, IRN, KEEP, CNTL, ICNTL, RHS, X, ERROR, W, IW, INFO);
    if (!ks30_solve_check_arguments(s)) return;
    s.INFO(1) = 0;
    s.ERROR(3) = 0.0;
    ks30_solve_entry_dump(s);
    ks30_permute_rhs(s);
    if (JOB == 1) {
        ks30_plain_solve(s);
    } else {
        const Refinement outcome = ks30_refine(s);
        const bool settled = outcome == Refinement::Converged || outcome == Refinement::Stalled;
        if (JOB == 4 && M == N && settled) ks30_forward_error_estimate(s);
    }
    ks30_solve_finish(s);
}

}  // namespace kelsparse
