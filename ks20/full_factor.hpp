// Dense LU factorization of the full part, with partial (row) pivoting and column rejection.
//
// The M by N block A (by columns, leading dimension LDA) is overwritten by its factors. For the
// first RANKF positions k: A(k,k) is the pivot, A(k+1..M,k) the multipliers of the unit lower
// triangle, A(1..k-1,k) the column of U, and IPIV(k) the row exchanged with row k at step k.
// A column whose largest remaining entry is not above TOL in absolute value is rejected: cleared
// below the current row and moved to the end. Positions RANKF+1..N hold the rejected columns in the
// reverse order of rejection, with IPIV(k) = -i where i is the position the column had when it was
// rejected. The rejected columns are not read by the solve.
#pragma once

namespace kelsparse {

// Chooses the variant by the panel width: PANEL > 1 the blocked variant with panels of PANEL
// columns, PANEL = 1 the matrix-vector variant, PANEL <= 0 the vector variant; a small block with
// PANEL >= 1 goes to the plain loops of ks20_full_factor_small.
void ks20_full_factor(int M, int N, double* A, int LDA, int PANEL, double TOL, int* IPIV, int& RANKF);

// Right-looking by panels: DGEMV inside a panel, DTRSM and DGEMM on what lies right of it.
void ks20_full_factor_blocked(int M, int N, double* A, int LDA, int PANEL, double TOL, int* IPIV, int& RANKF);

// Crout order with DGEMV: the column below the diagonal, then the row of U right of it.
void ks20_full_factor_level2(int M, int N, double* A, int LDA, int PANEL, double TOL, int* IPIV, int& RANKF);

// Left-looking with DAXPY: each column is updated by the earlier columns one at a time.
void ks20_full_factor_level1(int M, int N, double* A, int LDA, int PANEL, double TOL, int* IPIV, int& RANKF);

// Right-looking with plain loops instead of BLAS calls, for blocks small enough that a call per
// column costs more than its arithmetic; the same pivots as the other variants.
void ks20_full_factor_small(int M, int N, double* A, int LDA, int PANEL, double TOL, int* IPIV, int& RANKF);

// Blocks of at most this many rows and columns are factorized by ks20_full_factor_small unless the
// vector variant is asked for: below it the loops beat the blocked variant (docs/benchmarks.md).
inline constexpr int kSmallFullOrder = 40;

// Chooses how many threads the BLAS uses for the dense kernels, once per process: one thread,
// unless the user chose a count through OPENBLAS_NUM_THREADS or OMP_NUM_THREADS.
void ks20_configure_blas_threads();

}  // namespace kelsparse
