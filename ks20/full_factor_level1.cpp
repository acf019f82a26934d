// Vector variant of the dense factorization: left-looking, one DAXPY per earlier column.
#include "ks20/full_factor.hpp"
#include "ks20/full_factor_frame.hpp"

namespace kelsparse {

void ks20_full_factor_level1(int M, int N, double* a, int LDA, int /*PANEL*/, double TOL, int* ipiv, int& RANKF) {
    using namespace full_factor;
    Mat1<double> A(a, LDA);
    Vec1<int> IPIV(ipiv);
    int i = 1;
    for (int j = 1; j <= N; ++j) {
        // Apply the earlier columns of L to the column at position i, in order.
        for (int l = 1; l <= std::min(i - 1, M - 1); ++l) {
            blas::daxpy(M - l, -A(l, i), A.at(l + 1, l), 1, A.at(l + 1, i), 1);
        }
        const int pivotRow = choose_pivot(A, M, i, TOL, IPIV);
        if (pivotRow == 0) {
            reject_column(A, M, N, i, j, IPIV);
            continue;
        }
        // The row exchange reaches every active column: the multipliers left of i and the columns
        // still to come.
        if (pivotRow != i) blas::dswap(last_active(N, j, i), A.at(i, 1), LDA, A.at(pivotRow, 1), LDA);
        scale_multipliers(A, M, i);
        ++i;
    }
    RANKF = i - 1;
}

}  // namespace kelsparse
