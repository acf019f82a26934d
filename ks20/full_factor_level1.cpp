// Vector variant of the dense factorization: left-looking, one DAXPY per earlier column.
#include "ks20/full_factor.hpp"
#include "ks20/full_factor_frame.hpp"

namespace kelsparse {

void ks20_full_factor_level1(int M, int N, double* a, int LDA, int /*PANEL*/, double TOL, int* IPIV, int& RANKF) {
    Mat1<double> A(a, LDA);
    // The earlier columns of L, in order, update the column at position i; no row update is kept.
    auto updateColumn = [&](int i) {
        for (int l = 1; l <= std::min(i - 1, M - 1); ++l) {
            blas::daxpy(M - l, -A(l, i), A.at(l + 1, l), 1, A.at(l + 1, i), 1);
        }
    };
    RANKF = full_factor::factorize_unblocked(A, M, N, TOL, IPIV, updateColumn, [](int) {});
}

}  // namespace kelsparse
