// The dense solve of KS20CD: the full part's LU factors with their row and column exchanges.
#include <algorithm>
#include <utility>

#include "kelsparse/onebased.hpp"
#include "ks20/blas.hpp"
#include "ks20/solve.hpp"

namespace kelsparse {
namespace {

// The rank of the dense factorization: the pivot record is positive up to it.
int recorded_rank(int M, int N, Vec1<const int> IPIV) {
    int rank = std::min(M, N);
    while (rank >= 1 && IPIV(rank) <= 0) --rank;
    return rank;
}

// Triangles up to this order are solved by plain loops: below it a BLAS call (and the lock that some
// BLAS libraries take in DTRSV) costs more than the arithmetic (docs/benchmarks.md).
constexpr int kSmallTriangleOrder = 40;

// y(1..n) += alpha x(1..n), skipping a zero alpha as the BLAS does.
void axpy(int n, double alpha, const double* x, double* y, bool small) {
    if (!small) {
        blas::daxpy(n, alpha, x, 1, y, 1);
        return;
    }
    if (alpha == 0.0) return;
    for (int k = 0; k < n; ++k) y[k] += alpha * x[k];
}

double dot(int n, const double* x, const double* y, bool small) {
    if (!small) return blas::ddot(n, x, 1, y, 1);
    double sum = 0.0;
    for (int k = 0; k < n; ++k) sum += x[k] * y[k];
    return sum;
}

// L U x = b on the leading rank-by-rank triangles, x overwriting b: column loops that skip zero
// components (the unit lower triangle forward, then the upper one backward).
void solve_triangles_by_columns(Mat1<const double> A, int rank, Vec1<double> X, bool small) {
    for (int j = 1; j < rank; ++j) {
        if (X(j) != 0.0) axpy(rank - j, -X(j), A.at(j + 1, j), X.at(j + 1), small);
    }
    for (int j = rank; j >= 2; --j) {
        if (X(j) == 0.0) continue;
        X(j) /= A(j, j);
        axpy(j - 1, -X(j), A.at(1, j), X.at(1), small);
    }
    X(1) /= A(1, 1);
}

// U^T L^T x = b on the leading rank-by-rank triangles, by inner products.
void solve_transposed_triangles_by_columns(Mat1<const double> A, int rank, Vec1<double> X, bool small) {
    X(1) /= A(1, 1);
    for (int j = 2; j <= rank; ++j) X(j) = (X(j) - dot(j - 1, A.at(1, j), X.at(1), small)) / A(j, j);
    for (int j = rank - 1; j >= 1; --j) X(j) -= dot(rank - j, A.at(j + 1, j), X.at(j + 1), small);
}

// L U x = b, or U^T L^T x = b when transposed, on the leading rank-by-rank triangles, x overwriting b.
void solve_triangles(Mat1<const double> A, int rank, Vec1<double> X, int NB, bool transposed) {
    if (rank < 1) return;
    const bool small = rank <= kSmallTriangleOrder;
    if (NB < 1 || small) {
        if (transposed) {
            solve_transposed_triangles_by_columns(A, rank, X, small);
        } else {
            solve_triangles_by_columns(A, rank, X, small);
        }
        return;
    }
    const int lda = static_cast<int>(A.ld());
    if (transposed) {
        blas::dtrsv('U', 'T', 'N', rank, A.at(1, 1), lda, X.at(1), 1);
        blas::dtrsv('L', 'T', 'U', rank, A.at(1, 1), lda, X.at(1), 1);
    } else {
        blas::dtrsv('L', 'N', 'U', rank, A.at(1, 1), lda, X.at(1), 1);
        blas::dtrsv('U', 'N', 'N', rank, A.at(1, 1), lda, X.at(1), 1);
    }
}

}  // namespace

void ks20_solve_full_part(int TRANS, int M, int N, const double* a, int LDA, const int* ipiv, double* x, int NB) {
    Mat1<const double> A(a, LDA);
    Vec1<const int> IPIV(ipiv);
    Vec1<double> X(x);
    const int rank = recorded_rank(M, N, IPIV);
    if ((TRANS & 1) == 0) {
        for (int i = 1; i <= rank; ++i) std::swap(X(i), X(IPIV(i)));  // row exchanges
        solve_triangles(A, rank, X, NB, false);
        for (int i = rank + 1; i <= N; ++i) X(i) = 0.0;                    // columns beyond the rank
        for (int i = rank + 1; i <= N; ++i) std::swap(X(i), X(-IPIV(i)));  // rejected columns back
    } else {
        for (int i = N; i >= rank + 1; --i) std::swap(X(i), X(-IPIV(i)));
        solve_triangles(A, rank, X, NB, true);
        for (int i = rank + 1; i <= M; ++i) X(i) = 0.0;
        for (int i = rank; i >= 1; --i) std::swap(X(i), X(IPIV(i)));
    }
}

}  // namespace kelsparse
