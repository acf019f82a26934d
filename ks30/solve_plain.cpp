// The solve itself: the right-hand side into the permuted numbering, one solve with the factors,
// and the solution back in the input numbering.
#include "kelsparse/ks20.hpp"
#include "ks20/solve.hpp"
#include "ks30/solve.hpp"

namespace kelsparse {

namespace {

constexpr int kNoColumnOrder[1] = {0};  // the columns of the single block are in pivot order

}  // namespace

// The permutation loops below take local views and sizes, so that nothing is read again from the
// solve's state on each pass, and go four places at a time: they are a fixed cost of every solve.
void ks30_permute_rhs(Ks30Solve& s) {
    const Vec1<double> w = s.W;
    const Vec1<const double> b = s.RHS;
    if (s.transposed) {  // b is indexed by the columns of A
        const Vec1<const int> columnAt = s.keep.columnAt();
        const int n = s.N;
#pragma GCC unroll 4
        for (int i = 1; i <= n; ++i) w(i) = b(columnAt(i));
    } else {
        const Vec1<const int> rowPosition = s.keep.rowPosition();
        const int m = s.M;
#pragma GCC unroll 4
        for (int i = 1; i <= m; ++i) w(rowPosition(i)) = b(i);
    }
}

void ks30_solve_once(const Ks30Solve& s, int trans, double* rhs, double* solution, double* work) {
    const int g0 = s.keep.IPTRO()(s.N + 1) - 1;  // the factor storage follows the stored matrix
    if (s.keep.NB() == 1 && s.keep.MBLOCK(1) >= 0) {
        // KS20CD itself without its checks and prints: M, N >= 1 here, and its controls are silent.
        ks20_solve_factors(s.M, s.N, s.kernelIcntl, kNoColumnOrder, s.keep.MBLOCK(1), trans, s.A.at(g0 + 1),
                           s.IRN.at(g0 + 1), s.keep.IPTRL().data(), s.keep.IPTRU().data(), rhs, solution, work);
    } else {
        ks30_block_solve(s.N, g0, s.LA - g0, s.A.at(g0 + 1), s.A.data(), s.IRN.at(g0 + 1), s.IRN.data(),
                         s.keep.IPTRD().data(), s.keep.IPTRO().data(), s.keep.NB(), &s.keep.NBLOCK(1),
                         s.keep.IPTRL().data(), s.keep.IPTRU().data(), rhs, solution, trans, s.kernelIcntl, work);
    }
}

void ks30_plain_solve(Ks30Solve& s) {
    ks30_solve_once(s, s.TRANS, s.W.data(), s.solveOutput().data(), s.solveWork().data());
}

void ks30_solve_finish(Ks30Solve& s) {
    // JOB 1 leaves the permuted solution where its solve wrote it; the refinement leaves it in X,
    // which is copied out of the way first.
    Vec1<const double> permuted = s.solveOutput();
    if (s.JOB >= 2) {
        for (int i = 1; i <= s.g; ++i) s.W(i) = s.X(i);
        permuted = s.W;
    }
    const Vec1<double> x = s.X;
    const Vec1<const double> solution = permuted;
    if (s.transposed) {  // x is indexed by the rows of A
        const Vec1<const int> rowPosition = s.keep.rowPosition();
        const int m = s.M;
#pragma GCC unroll 4
        for (int i = 1; i <= m; ++i) x(i) = solution(rowPosition(i));
    } else {
        const Vec1<const int> columnAt = s.keep.columnAt();
        const int n = s.N;
#pragma GCC unroll 4
        for (int j = 1; j <= n; ++j) x(columnAt(j)) = solution(j);
    }
    if (s.JOB >= 2) {
        s.ERROR(1) = s.omega1;
        s.ERROR(2) = s.omega2;
    }
    ks30_solve_exit_print(s);
}

}  // namespace kelsparse
