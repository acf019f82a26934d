// The level-3 BLAS calls of one column, done as the level-2 operations they are. MUMPS solves a
// single right-hand side with DTRSM and DGEMM on one column at every node of its tree. OpenBLAS's
// level-3 routines (and its DTRSV) take a buffer from a pool guarded by a lock at every call, and
// its level-3 routines pack the matrix into it, which on the small fronts of a mesh costs more than
// the arithmetic. Defined in the rank programs and exported to the libraries they load, these take
// the place of the BLAS's own DGEMM and DTRSM for MUMPS: a product with one column goes to DGEMV
// (which reads the front where it lies), a triangular solve with one column (and the factor 1) is
// the substitution below, and every other call goes to the BLAS's routine unchanged. The results
// are those of the same operations in another order of summation, as between any two BLAS.
#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

using Length = std::size_t;  // the hidden length of a CHARACTER argument (gfortran's calling convention)

using Dgemm = void (*)(const char*, const char*, const int*, const int*, const int*, const double*, const double*,
                       const int*, const double*, const int*, const double*, double*, const int*, Length, Length);
using Dtrsm = void (*)(const char*, const char*, const char*, const char*, const int*, const int*, const double*,
                       const double*, const int*, double*, const int*, Length, Length, Length, Length);
using Dgemv = void (*)(const char*, const int*, const int*, const double*, const double*, const int*, const double*,
                       const int*, const double*, double*, const int*, Length);

// The BLAS routine `name` after this program (`next`: the one these definitions stand in front of).
template <class Function>
Function blas_routine(const char* name, bool next) {
    void* symbol = dlsym(next ? RTLD_NEXT : RTLD_DEFAULT, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "the BLAS routine %s is not loaded\n", name);
        std::abort();  // MUMPS, which brings the BLAS in, cannot have called without it
    }
    return reinterpret_cast<Function>(symbol);
}

bool is(const char* letter, char upper) {
    return *letter == upper || *letter == upper - 'A' + 'a';
}

// x := op(T)^-1 x for the n by n triangle T (lower or upper, in column-major order with leading
// dimension ld, its diagonal 1 when `unitDiagonal`); op(T) is T or its transpose. Without the
// transpose by columns (each solved entry taken out of the ones after it, none when it is 0), with
// it by rows (each entry less its dot product with the ones solved), as the reference DTRSV.
void substitute(bool lower, bool transposed, bool unitDiagonal, int n, const double* t, int ld, double* x) {
    const auto at = [&](int row, int column) { return t[static_cast<std::ptrdiff_t>(column) * ld + row]; };
    const bool forward = lower != transposed;  // op(T) lower: from the first entry on
    for (int pass = 0; pass < n; ++pass) {
        const int j = forward ? pass : n - 1 - pass;
        if (!transposed) {
            if (x[j] == 0.0) continue;
            if (!unitDiagonal) x[j] /= at(j, j);
            const double xj = x[j];
            const int first = lower ? j + 1 : 0, end = lower ? n : j;
            for (int i = first; i < end; ++i) x[i] -= xj * at(i, j);
        } else {
            double sum = x[j];
            const int first = lower ? j + 1 : 0, end = lower ? n : j;
            for (int i = first; i < end; ++i) sum -= at(i, j) * x[i];
            x[j] = unitDiagonal ? sum : sum / at(j, j);
        }
    }
}

}  // namespace

extern "C" {

// C = alpha op(A) op(B) + beta C; with one column of C, C(:,1) = alpha op(A) op(B)(:,1) + beta C(:,1).
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, Length transaLength, Length transbLength) {
    static const auto real = blas_routine<Dgemm>("dgemm_", true);
    if (*n != 1 || *m < 1 || *k < 1) {
        real(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, transaLength, transbLength);
        return;
    }
    static const auto dgemv = blas_routine<Dgemv>("dgemv_", false);
    const bool aTransposed = !is(transa, 'N');
    const int rowsOfA = aTransposed ? *k : *m, columnsOfA = aTransposed ? *m : *k;
    const int columnStep = is(transb, 'N') ? 1 : *ldb;  // op(B)(:,1): B's first column, or its first row
    const int one = 1;
    dgemv(transa, &rowsOfA, &columnsOfA, alpha, a, lda, b, &columnStep, beta, c, &one, transaLength);
}

// op(A) X = alpha B (side L) or X op(A) = alpha B (side R), X over B; with side L, one column of B
// and the factor 1, the substitution of one vector.
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb, Length sideLength,
            Length uploLength, Length transaLength, Length diagLength) {
    static const auto real = blas_routine<Dtrsm>("dtrsm_", true);
    if (!is(side, 'L') || *n != 1 || *m < 1 || *alpha != 1.0) {
        real(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, sideLength, uploLength, transaLength, diagLength);
        return;
    }
    substitute(is(uplo, 'L'), !is(transa, 'N'), is(diag, 'U'), *m, a, *lda, b);
}

}  // extern "C"
