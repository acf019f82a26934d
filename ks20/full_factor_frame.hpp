// The steps that the three dense factorization variants share: the pivot search of a column,
// the scaling of its multipliers and the rejection of a column without an acceptable pivot.
//
// Frame: i is the next pivot position; the columns are taken one at a time, j = 1..N, and the column
// being processed stands at position i. j - i columns have been rejected before it, so
// last = N - (j - i) is the last active position (rejected columns sit after it).
#pragma once

#include <algorithm>
#include <cmath>

#include "kelsparse/onebased.hpp"
#include "ks20/blas.hpp"

namespace kelsparse::full_factor {

// The last active position while column j is processed with i as the next pivot position.
inline int last_active(int N, int j, int i) {
    return N - (j - i);
}

// Searches rows i..M of the column at position i for its largest entry (the first one on ties),
// records it in IPIV(i) and returns its row when it exceeds TOL in absolute value, else 0. Beyond
// the last row there is nothing to search and the column is rejected.
inline int choose_pivot(Mat1<double> A, int M, int i, double TOL, Vec1<int> IPIV) {
    if (i > M) return 0;
    const int pivotRow = i - 1 + blas::idamax(M - i + 1, A.at(i, i), 1);
    IPIV(i) = pivotRow;
    return std::abs(A(pivotRow, i)) > TOL ? pivotRow : 0;  // a NaN maximum is never accepted
}

// Divides the entries below the pivot A(i,i) by it, giving the multipliers.
inline void scale_multipliers(Mat1<double> A, int M, int i) {
    if (i < M) blas::dscal(M - i, 1.0 / A(i, i), A.at(i + 1, i), 1);
}

// Rejects the column at position i: clears it below row i - 1, records where it came from at the
// last active position and, unless it is the last column, exchanges it with that position so that
// the next unprocessed column comes to position i.
inline void reject_column(Mat1<double> A, int M, int N, int i, int j, Vec1<int> IPIV) {
    const int last = last_active(N, j, i);
    for (int row = i; row <= M; ++row) A(row, i) = 0.0;
    IPIV(last) = -i;
    if (j < N && M > 0) blas::dswap(M, A.at(1, i), 1, A.at(1, last), 1);
}

// The unblocked variants: `update_column(i)` brings the column at position i up to date; an accepted
// pivot's row exchange reaches every active column, its multipliers are scaled and
// `update_row(i)` completes what the variant keeps of row i of U. Returns the rank.
template <class UpdateColumn, class UpdateRow>
int factorize_unblocked(Mat1<double> A, int M, int N, double TOL, Vec1<int> IPIV, UpdateColumn update_column,
                        UpdateRow update_row) {
    const int lda = static_cast<int>(A.ld());
    int i = 1;
    for (int j = 1; j <= N; ++j) {
        update_column(i);
        const int pivotRow = choose_pivot(A, M, i, TOL, IPIV);
        if (pivotRow == 0) {
            reject_column(A, M, N, i, j, IPIV);
            continue;
        }
        if (pivotRow != i) blas::dswap(last_active(N, j, i), A.at(i, 1), lda, A.at(pivotRow, 1), lda);
        scale_multipliers(A, M, i);
        update_row(i);
        ++i;
    }
    return i - 1;
}

}  // namespace kelsparse::full_factor
