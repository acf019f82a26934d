// The standard double-precision BLAS interface (Fortran calling convention), as used by the dense
// kernels, the full-part solve, the pivot searches and the norm estimator. Character arguments
// carry their hidden lengths at the end.
#pragma once

#include <cstddef>

extern "C" {
// Returns a 1-based position of the largest magnitude, as in standard BLAS; the wrapper below
// returns 0 for an empty vector without calling it.
int idamax_(const int* n, const double* x, const int* incx);
void dswap_(const int* n, double* x, const int* incx, double* y, const int* incy);
void dscal_(const int* n, const double* alpha, double* x, const int* incx);
void daxpy_(const int* n, const double* alpha, const double* x, const int* incx, double* y, const int* incy);
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
// The one trailing std::size_t is the hidden length of `trans`.
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y, const int* incy, std::size_t);
// Three hidden lengths follow, for `uplo`, `trans` and `diag` in that order.
void dtrsv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* a, const int* lda,
            double* x, const int* incx, std::size_t, std::size_t, std::size_t);
// Four hidden lengths follow, one for each character argument from `side` to `diag`.
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb, std::size_t,
            std::size_t, std::size_t, std::size_t);
// Two hidden lengths follow, for `transa` and `transb`.
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, std::size_t, std::size_t);
}

namespace kelsparse::blas {

// Thin by-value wrappers so that kernel code reads like the BLAS call it makes.
inline int idamax(int n, const double* x, int incx) { return n < 1 ? 0 : idamax_(&n, x, &incx); }
// For n below 1 nothing is called, so x and y may then be any pointers.
inline void dswap(int n, double* x, int incx, double* y, int incy) {
    if (n > 0) dswap_(&n, x, &incx, y, &incy);
}
inline void dscal(int n, double alpha, double* x, int incx) {
    if (n > 0) dscal_(&n, &alpha, x, &incx);
}
// When alpha is 0 the call is skipped, so y is left exactly as it was, even where x holds NaN or
// Inf.
inline void daxpy(int n, double alpha, const double* x, int incx, double* y, int incy) {
    if (n > 0 && alpha != 0.0) daxpy_(&n, &alpha, x, &incx, y, &incy);
}
// An empty product is 0.0 without a call.
inline double ddot(int n, const double* x, int incx, const double* y, int incy) {
    return n > 0 ? ddot_(&n, x, &incx, y, &incy) : 0.0;
}
// With m or n below 1, y is left unchanged whatever beta is.
inline void dgemv(char trans, int m, int n, double alpha, const double* a, int lda, const double* x, int incx,
                  double beta, double* y, int incy) {
    // The trailing 1 is the hidden length of the single character `trans`.
    if (m > 0 && n > 0) dgemv_(&trans, &m, &n, &alpha, a, &lda, x, &incx, &beta, y, &incy, 1);
}
inline void dtrsv(char uplo, char trans, char diag, int n, const double* a, int lda, double* x, int incx) {
    if (n > 0) dtrsv_(&uplo, &trans, &diag, &n, a, &lda, x, &incx, 1, 1, 1);
}
inline void dtrsm(char side, char uplo, char transa, char diag, int m, int n, double alpha, const double* a,
                  int lda, double* b, int ldb) {
    // Any of m or n below 1 leaves b untouched; each character argument is passed with length 1.
    if (m > 0 && n > 0) dtrsm_(&side, &uplo, &transa, &diag, &m, &n, &alpha, a, &lda, b, &ldb, 1, 1, 1, 1);
}
inline void dgemm(char transa, char transb, int m, int n, int k, double alpha, const double* a, int lda,
                  const double* b, int ldb, double beta, double* c, int ldc) {
    // If any of m, n or k is below 1, c is left unchanged whatever beta is.
    if (m > 0 && n > 0 && k > 0) {
        dgemm_(&transa, &transb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
    }
}

}  // namespace kelsparse::blas
