// Matrix-vector variant of the dense factorization: Crout order with DGEMV.
#include "ks20/full_factor.hpp"
#include "ks20/full_factor_frame.hpp"

namespace kelsparse {

void ks20_full_factor_level2(int M, int N, double* a, int LDA, int /*PANEL*/, double TOL, int* ipiv, int& RANKF) {
    using namespace full_factor;
    Mat1<double> A(a, LDA);
    Vec1<int> IPIV(ipiv);
    int i = 1;
    for (int j = 1; j <= N; ++j) {
        // Rows i..M of the column at position i: subtract L(i:M, 1:i-1) times its U part, which the
        // row updates of the earlier pivots have already completed.
        if (i <= M) blas::dgemv('N', M - i + 1, i - 1, -1.0, A.at(i, 1), LDA, A.at(1, i), 1, 1.0, A.at(i, i), 1);
        const int pivotRow = choose_pivot(A, M, i, TOL, IPIV);
        if (pivotRow == 0) {
            reject_column(A, M, N, i, j, IPIV);
            continue;
        }
        if (pivotRow != i) blas::dswap(last_active(N, j, i), A.at(i, 1), LDA, A.at(pivotRow, 1), LDA);
        scale_multipliers(A, M, i);
        // Complete row i of U for every column right of i.
        if (i < N) {
            blas::dgemv('T', i - 1, N - i, -1.0, A.at(1, i + 1), LDA, A.at(i, 1), LDA, 1.0, A.at(i, i + 1), LDA);
        }
        ++i;
    }
    RANKF = i - 1;
}

}  // namespace kelsparse
