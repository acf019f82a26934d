// Dense factorization of the full part: the choice of variant.
#include "ks20/full_factor.hpp"

namespace kelsparse {

void ks20_full_factor(int M, int N, double* A, int LDA, int PANEL, double TOL, int* IPIV, int& RANKF) {
    // A block of up to 40 by 40 with PANEL >= 1 takes the plain loops; PANEL <= 0 always reaches
    // the vector variant, however small the block.
    if (PANEL >= 1 && M <= kSmallFullOrder && N <= kSmallFullOrder) {
        ks20_full_factor_small(M, N, A, LDA, PANEL, TOL, IPIV, RANKF);
        return;
    }
    // Only the BLAS variants reach this thread setup.
    ks20_configure_blas_threads();
    if (PANEL > 1) {
        ks20_full_factor_blocked(M, N, A, LDA, PANEL, TOL, IPIV, RANKF);
    } else if (PANEL == 1) {
        ks20_full_factor_level2(M, N, A, LDA, PANEL, TOL, IPIV, RANKF);
    } else {
        ks20_full_factor_level1(M, N, A, LDA, PANEL, TOL, IPIV, RANKF);
    }
}

}  // namespace kelsparse
