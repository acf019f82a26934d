// The solve itself: the right-hand side into the permuted numbering, one solve with the factors,
// and the solution back in the input numbering.
#include "kelsparse/ks20.hpp"
#include "ks30/solve.hpp"

namespace kelsparse {

namespace {

constexpr int kNoColumnOrder[1] = {0};  // the columns of the single block are in pivot order

}  // namespace

void ks30_permute_rhs(Ks30Solve& s) {
    if (s.transposed) {  // b is indexed by the columns of A
        Vec1<const int> columnAt = s.keep.columnAt();
        for (int i = 1; i <= s.N; ++i) s.W(i) = s.RHS(columnAt(i));
    } else {
        Vec1<const int> rowPosition = s.keep.rowPosition();
        for (int i = 1; i <= s.M; ++i) s.W(rowPosition(i)) = s.RHS(i);
    }
}

void ks30_solve_once(const Ks30Solve& s, int trans, double* rhs, double* solution, double* work) {
    const int g0 = s.keep.IPTRO()(s.N + 1) - 1;  // the factor storage follows the stored matrix
    if (s.keep.NB() == 1 && s.keep.MBLOCK(1) >= 0) {
        int info[kKs20InfoLength] = {};  // KS20CD reports only an empty matrix, which cannot occur
        KS20CD(s.M, s.N, s.kernelIcntl, kNoColumnOrder, s.keep.MBLOCK(1), trans, s.LA - g0, s.A.at(g0 + 1),
               s.IRN.at(g0 + 1), s.keep.IPTRL().data(), s.keep.IPTRU().data(), rhs, solution, work, info);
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
    if (s.transposed) {  // x is indexed by the rows of A
        Vec1<const int> rowPosition = s.keep.rowPosition();
        for (int i = 1; i <= s.M; ++i) s.X(i) = permuted(rowPosition(i));
    } else {
        Vec1<const int> columnAt = s.keep.columnAt();
        for (int j = 1; j <= s.N; ++j) s.X(columnAt(j)) = permuted(j);
    }
    if (s.JOB >= 2) {
        s.ERROR(1) = s.omega1;
        s.ERROR(2) = s.omega2;
    }
    ks30_solve_exit_print(s);
}

}  // namespace kelsparse
