// ks30_block_solve: one solve with the block upper triangular factorization, block by block. The
// stored off-diagonal entries carry the effect of every solved block to the others; triangular
// blocks are solved directly from the stored matrix and the others by KS20CD on their factors.
#include "kelsparse/diag.hpp"
#include "kelsparse/ks20.hpp"
#include "kelsparse/ks30.hpp"
#include "kelsparse/onebased.hpp"
#include "ks20/solve.hpp"

namespace kelsparse {

namespace {

constexpr int kNoColumnOrder[1] = {0};  // the columns of a block are already in pivot order

// The stored permuted matrix and the factors of its blocks.
struct BlockFactors {
    Vec1<const double> FACT, A;
    Vec1<const int> IRNF, IRN, IPTRD, IPTRO, BLOCKS, IPTRL, IPTRU;
    int LFACT;
    const int* ICNTL;
    bool silent;  // KS20CD with ICNTL prints nothing: its solve is called without its prints

    int NBLOCK(int k) const { return BLOCKS(3 * k - 2); }
    int MBLOCK(int k) const { return BLOCKS(3 * k - 1); }
    // Start of block k's factors: the KBLOCK slot of block 1 holds NB, and block 1's factors, when
    // it has any, always start at the beginning.
    int factorStart(int k) const { return k == 1 ? 1 : BLOCKS(3 * k); }

    // X(K..L) from B(K..L) with the factors of block k.
    void kernel_solve(int k, int K, int TRANS, Vec1<double> B, Vec1<double> X, double* W) const {
        const int e = factorStart(k);
        const int n = NBLOCK(k);
        if (silent && n >= 1) {
            ks20_solve_factors(n, n, ICNTL, kNoColumnOrder, MBLOCK(k), TRANS, FACT.at(e), IRNF.at(e), IPTRL.at(K),
                               IPTRU.at(K), B.at(K), X.at(K), W);
            return;
        }
        int info[kKs20InfoLength] = {};  // KS20CD reports only an empty block, which cannot occur
        KS20CD(n, n, ICNTL, kNoColumnOrder, MBLOCK(k), TRANS, LFACT - e + 1, FACT.at(e), IRNF.at(e), IPTRL.at(K),
               IPTRU.at(K), B.at(K), X.at(K), W, info);
    }
};

// B(row) -= a * x over the entries p = first..last of one column.
void subtract_column(const BlockFactors& f, int first, int last, double x, Vec1<double> B) {
    for (int p = first; p <= last; ++p) B(f.IRN(p)) -= f.A(p) * x;
}

// The sum of a * X(row) over the entries p = first..last of one column.
double column_dot(const BlockFactors& f, int first, int last, Vec1<const double> X) {
    double sum = 0.0;
    for (int p = first; p <= last; ++p) sum += f.A(p) * X(f.IRN(p));
    return sum;
}

// Blocks from the last to the first; each solved block updates the right-hand sides of the
// earlier blocks through its off-diagonal entries.
void solve_plain(const BlockFactors& f, int N, int NB, int TRANS, Vec1<double> B, Vec1<double> X, double* W) {
    int L = N;
    for (int k = NB; k >= 1; --k) {
        const int K = L - f.NBLOCK(k) + 1;
        if (f.MBLOCK(k) >= 0) {
            f.kernel_solve(k, K, TRANS, B, X, W);
        } else {  // upper triangular, diagonal entry first in each column
            for (int j = L; j >= K; --j) {
                X(j) = B(j) / f.A(f.IPTRD(j));
                subtract_column(f, f.IPTRD(j) + 1, f.IPTRD(j + 1) - 1, X(j), B);
            }
        }
        if (k > 1) {
            for (int j = K; j <= L; ++j) subtract_column(f, f.IPTRO(j), f.IPTRO(j + 1) - 1, X(j), B);
        }
        L = K - 1;
    }
}

// Blocks from the first to the last; each block first takes in the solved components of the
// earlier blocks through its off-diagonal entries.
void solve_transposed(const BlockFactors& f, int NB, int TRANS, Vec1<double> B, Vec1<double> X, double* W) {
    int K = 1;
    for (int k = 1; k <= NB; ++k) {
        const int L = K + f.NBLOCK(k) - 1;
        if (k > 1) {
            for (int j = K; j <= L; ++j) B(j) -= column_dot(f, f.IPTRO(j), f.IPTRO(j + 1) - 1, X);
        }
        if (f.MBLOCK(k) >= 0) {
            f.kernel_solve(k, K, TRANS, B, X, W);
        } else {
            for (int j = K; j <= L; ++j) {
                B(j) -= column_dot(f, f.IPTRD(j) + 1, f.IPTRD(j + 1) - 1, X);
                X(j) = B(j) / f.A(f.IPTRD(j));
            }
        }
        K = L + 1;
    }
}

}  // namespace

void ks30_block_solve(int N, int /*g0*/, int LFACT, const double* FACT, const double* A, const int* IRNF,
                      const int* IRN, const int* IPTRD, const int* IPTRO, int /*NB*/, const int* BLOCKS,
                      const int* IPTRL, const int* IPTRU, double* B, double* X, int TRANS, const int* ICNTL,
                      double* W) {
    // KS20CD prints from the summary level on (its exit print from a higher one).
    const bool silent = diag::diagnostic_unit(ICNTL, diag::kLevelSummary) == 0;
    const BlockFactors f{FACT, A, IRNF, IRN, IPTRD, IPTRO, BLOCKS, IPTRL, IPTRU, LFACT, ICNTL, silent};
    const int NB = f.BLOCKS(3);  // the KBLOCK slot of block 1
    if ((TRANS & 1) != 0) {
        solve_transposed(f, NB, TRANS, B, X, W);
    } else {
        solve_plain(f, N, NB, TRANS, B, X, W);
    }
}

}  // namespace kelsparse
