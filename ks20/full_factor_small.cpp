// Dense factorization of a small full part by plain loops, right-looking: on blocks of a few dozen
// rows and columns one BLAS call per column costs more than the arithmetic it does. Every active
// column is kept up to date after each pivot, so the column at position i is ready for its pivot
// search when its turn comes; the search is the same (the first row with the largest absolute
// value), so the pivots and rejections are those of the other variants, and only the rounding of
// the sums may differ in the last bits.
#include <cmath>
#include <utility>

#include "ks20/full_factor.hpp"
#include "ks20/full_factor_frame.hpp"

namespace kelsparse {
namespace {

// The first row of i..M with the largest absolute value in the column at position i.
int largest_row(Mat1<double> A, int M, int i) {
    int row = i;
    double largest = std::abs(A(i, i));
    for (int r = i + 1; r <= M; ++r) {
        const double magnitude = std::abs(A(r, i));
        if (magnitude > largest) {  // a NaN never wins, nor a tie
            largest = magnitude;
            row = r;
        }
    }
    return row;
}

// The Schur update of the pivot at position i: rows i+1..M of the active columns right of it lose
// their multiple of the pivot row.
void update_trailing(Mat1<double> A, int M, int i, int last) {
    const Vec1<const double> multipliers(A.at(1, i));
    for (int c = i + 1; c <= last; ++c) {
        const double u = A(i, c);
        const Vec1<double> column(A.at(1, c));
        for (int row = i + 1; row <= M; ++row) column(row) -= multipliers(row) * u;
    }
}

// The column at position i has no acceptable pivot: cleared below row i - 1, recorded at the last
// active position and exchanged with it, so that the next unprocessed column comes to position i.
void reject(Mat1<double> A, int M, int N, int i, int j, Vec1<int> IPIV) {
    const int last = full_factor::last_active(N, j, i);
    for (int row = i; row <= M; ++row) A(row, i) = 0.0;
    IPIV(last) = -i;
    if (j < N) {
        for (int row = 1; row <= M; ++row) std::swap(A(row, i), A(row, last));
    }
}

}  // namespace

void ks20_full_factor_small(int M, int N, double* a, int LDA, int /*PANEL*/, double TOL, int* ipiv, int& RANKF) {
    Mat1<double> A(a, LDA);
    Vec1<int> IPIV(ipiv);
    int i = 1;
    for (int j = 1; j <= N; ++j) {
        if (i > M) {  // no rows left to search
            reject(A, M, N, i, j, IPIV);
            continue;
        }
        const int pivotRow = largest_row(A, M, i);
        IPIV(i) = pivotRow;
        if (!(std::abs(A(pivotRow, i)) > TOL)) {  // a NaN maximum is never accepted
            reject(A, M, N, i, j, IPIV);
            continue;
        }
        const int last = full_factor::last_active(N, j, i);
        if (pivotRow != i) {
            for (int c = 1; c <= last; ++c) std::swap(A(i, c), A(pivotRow, c));
        }
        const double reciprocal = 1.0 / A(i, i);
        for (int row = i + 1; row <= M; ++row) A(row, i) *= reciprocal;
        update_trailing(A, M, i, last);
        ++i;
    }
    RANKF = i - 1;
}

}  // namespace kelsparse
