// Matrix-vector variant of the dense factorization: Crout order with DGEMV.
#include "ks20/full_factor.hpp"
#include "ks20/full_factor_frame.hpp"

namespace kelsparse {

void ks20_full_factor_level2(int M, int N, double* a, int LDA, int /*PANEL*/, double TOL, int* IPIV, int& RANKF) {
    Mat1<double> A(a, LDA);
    // Rows i..M of the column at position i: subtract L(i:M, 1:i-1) times its U part, which the row
    // updates of the earlier pivots have already completed.
    auto updateColumn = [&](int i) {
        if (i <= M) blas::dgemv('N', M - i + 1, i - 1, -1.0, A.at(i, 1), LDA, A.at(1, i), 1, 1.0, A.at(i, i), 1);
    };
    // Row i of U for every column right of i.
    auto updateRow = [&](int i) {
        if (i < N) {
            blas::dgemv('T', i - 1, N - i, -1.0, A.at(1, i + 1), LDA, A.at(i, 1), LDA, 1.0, A.at(i, i + 1), LDA);
        }
    };
    RANKF = full_factor::factorize_unblocked(A, M, N, TOL, IPIV, updateColumn, updateRow);
}

}  // namespace kelsparse
