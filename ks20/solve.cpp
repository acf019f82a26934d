// KS20CD: solves A x = b or A^T x = b with the factors that KS20BD stored.
//
// The factorization has NP sparse steps taken column by column and a dense full part of MF rows and
// NF = N - NP columns. The plain solve runs the sparse forward stage with L, the dense solve, then
// back substitution with U; the transposed solve runs forward with U^T, the dense solve, then
// backward with L^T.
#include <algorithm>

#include "kelsparse/ks20.hpp"
#include "kelsparse/onebased.hpp"
#include "ks20/factor_layout.hpp"
#include "ks20/solve.hpp"

namespace kelsparse {
namespace {

constexpr int kStatusBadOrder = -1;

// The stored factors, seen through 1-based views.
struct Factors {
    int N, NP, MF, NF, Q;
    Vec1<const double> FACT;
    Vec1<const int> IRNF, IPTRL, IPTRU;

    int u_start(int j) const { return ks20::u_part_start(IPTRL, j); }
    bool has_pivot(int j) const { return IPTRU(j) < IPTRL(j); }
    const double* dense() const { return FACT.at(Q + 1); }
    const int* dense_record() const { return IRNF.at(Q + MF + 1); }
};

// x(k) += FACT(e) * x(j) over the U part of position j. Its rows are of earlier positions, so x(j)
// stays as it is.
void back_substitute_column(const Factors& f, int j, Vec1<double> X) {
    const double xj = X(j);
    for (int e = f.u_start(j); e <= f.IPTRU(j); ++e) X(f.IRNF(e)) += f.FACT(e) * xj;
}

// Both are inlined into the solve's two entries, as they were into KS20CD alone.
[[gnu::always_inline]] inline void solve_plain(const Factors& f, int nb, Vec1<const double> B, Vec1<double> X,
                                               Vec1<double> W, int M, Vec1<const int> IQ) {
    for (int i = 1; i <= M; ++i) W(i) = B(i);
    // Forward with L, one pivot column at a time; a zero component skips its column.
    for (int j = 1; j <= f.NP; ++j) {
        if (!f.has_pivot(j)) continue;
        const int first = f.IPTRU(j) + 1;
        const double xj = W(f.IRNF(first)) * f.FACT(first);
        X(j) = xj;
        if (xj == 0.0) continue;
        for (int p = first + 1; p <= f.IPTRL(j); ++p) W(f.IRNF(p)) -= f.FACT(p) * xj;
    }
    // The full part: its rows are gathered into the head of W (increasing indices, so each is read
    // before it is overwritten) and solved there.
    if (f.MF < 1 || f.NF < 1) {
        for (int j = f.NP + 1; j <= f.N; ++j) X(j) = 0.0;
    } else {
        for (int i = 1; i <= f.MF; ++i) W(i) = W(f.IRNF(f.Q + i));
        ks20_solve_full_part(0, f.MF, f.NF, f.dense(), f.MF, f.dense_record(), W.at(1), nb);
        for (int c = 1; c <= f.NF; ++c) X(f.NP + c) = W(c);
    }
    // Back substitution with U, the full part's columns first; steps without a pivot give 0.
    for (int j = f.N; j >= std::max(f.NP + 1, 2); --j) back_substitute_column(f, j, X);
    for (int j = f.NP; j >= 2; --j) {
        if (!f.has_pivot(j)) {
            X(j) = 0.0;
        } else {
            back_substitute_column(f, j, X);
        }
    }
    if (f.NP >= 1 && !f.has_pivot(1)) X(1) = 0.0;
    // From pivot order to the columns of A.
    if (IQ(1) > 0) {
        for (int k = 1; k <= f.N; ++k) W(k) = X(k);
        for (int k = 1; k <= f.N; ++k) X(IQ(k)) = W(k);
    }
}

[[gnu::always_inline]] inline void solve_transposed(const Factors& f, int nb, Vec1<const double> B, Vec1<double> X,
                                                    Vec1<double> W, int M, Vec1<const int> IQ) {
    for (int k = 1; k <= f.N; ++k) W(k) = IQ(1) <= 0 ? B(k) : B(IQ(k));
    for (int i = 1; i <= M; ++i) X(i) = 0.0;
    // Forward with U^T over every position.
    for (int j = 2; j <= f.N; ++j) {
        double sum = 0.0;
        for (int e = f.u_start(j); e <= f.IPTRU(j); ++e) sum += f.FACT(e) * W(f.IRNF(e));
        W(j) += sum;
    }
    // The full part, solved in the head of X, its results then moved to their rows (decreasing,
    // since each row index is at least its place).
    for (int c = 1; c <= f.NF; ++c) X(c) = W(f.NP + c);
    if (f.MF >= 1) {
        if (f.NF < 1) {
            for (int i = 1; i <= f.MF; ++i) X(i) = 0.0;
        } else {
            ks20_solve_full_part(1, f.MF, f.NF, f.dense(), f.MF, f.dense_record(), X.at(1), nb);
        }
        for (int i = f.MF; i >= 1; --i) {
            if (f.IRNF(f.Q + i) != i) X(f.IRNF(f.Q + i)) = X(i);
        }
    }
    // Backward with L^T: each pivot row's component from the later ones.
    for (int j = f.NP; j >= 1; --j) {
        if (!f.has_pivot(j)) continue;
        const int first = f.IPTRU(j) + 1;
        double sum = 0.0;
        for (int p = first + 1; p <= f.IPTRL(j); ++p) sum += f.FACT(p) * X(f.IRNF(p));
        X(f.IRNF(first)) = (W(j) - sum) * f.FACT(first);
    }
}

// The solve itself, for KS20CD and for ks20_solve_factors (inlined into both).
[[gnu::always_inline]] inline void solve_factors(int M, int N, const int* ICNTL, const int* IQ, int NP, int TRANS,
                                                 const double* FACT, const int* IRNF, const int* IPTRL,
                                                 const int* IPTRU, const double* B, double* X, double* W) {
    Vec1<const int> iptrl(IPTRL), irnf(IRNF);
    const Factors factors{N, NP, irnf(2), N - NP, iptrl(N), FACT, IRNF, IPTRL, IPTRU};
    const int nb = Vec1<const int>(ICNTL)(5);
    if ((TRANS & 1) != 0) {
        solve_transposed(factors, nb, B, X, W, M, IQ);
    } else {
        solve_plain(factors, nb, B, X, W, M, IQ);
    }
}

}  // namespace

void ks20_solve_factors(int M, int N, const int* ICNTL, const int* IQ, int NP, int TRANS, const double* FACT,
                        const int* IRNF, const int* IPTRL, const int* IPTRU, const double* B, double* X, double* W) {
    solve_factors(M, N, ICNTL, IQ, NP, TRANS, FACT, IRNF, IPTRL, IPTRU, B, X, W);
}

void KS20CD(int M, int N, const int* ICNTL, const int* IQ, int NP, int TRANS, int /*LFACT*/, const double* FACT,
            const int* IRNF, const int* IPTRL, const int* IPTRU, const double* B, double* X, double* W, int* INFO) {
    if (M < 1 || N < 1) {
        INFO[0] = kStatusBadOrder;
        ks20cd::report_bad_order(ICNTL, M, N);
        return;
    }
    const bool transposed = (TRANS & 1) != 0;
    ks20cd::print_entry(ICNTL, M, N, NP, transposed, FACT, IRNF, IPTRL, IPTRU, B);
    solve_factors(M, N, ICNTL, IQ, NP, TRANS, FACT, IRNF, IPTRL, IPTRU, B, X, W);
    ks20cd::print_exit(ICNTL, transposed ? M : N, X);
}

}  // namespace kelsparse
