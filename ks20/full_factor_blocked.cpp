// Blocked variant of the dense factorization: panels of PANEL columns are factorized with DGEMV and
// then applied to the rest of the block with DTRSM and DGEMM.
#include "ks20/full_factor.hpp"
#include "ks20/full_factor_frame.hpp"

namespace kelsparse {
namespace {

// The panel being factorized: columns first..last.
struct Panel {
    int first;
    int last;
};

// A column brought into the panel from its right has seen the earlier panels but not this one:
// give it this panel's row exchanges and its rows of U for the pivots found so far.
void catch_up_column(Mat1<double> A, Vec1<const int> IPIV, Panel panel, int i) {
    for (int k = panel.first; k < i; ++k) std::swap(A(k, i), A(IPIV(k), i));
    if (i > panel.first) {
        blas::dtrsv('L', 'N', 'U', i - panel.first, A.at(panel.first, panel.first), A.ld(), A.at(panel.first, i), 1);
    }
}

// The panel holds pivots at every one of its positions: carry its row exchanges to the columns left
// of it and to the active columns right of it, then its U rows and its Schur update to the right.
void complete_panel(Mat1<double> A, Vec1<const int> IPIV, int M, Panel panel, int activeRight) {
    const int lda = static_cast<int>(A.ld());
    for (int k = panel.first; k <= panel.last; ++k) {
        if (IPIV(k) == k) continue;
        blas::dswap(panel.first - 1, A.at(k, 1), lda, A.at(IPIV(k), 1), lda);
        if (activeRight > 0) blas::dswap(activeRight, A.at(k, panel.last + 1), lda, A.at(IPIV(k), panel.last + 1), lda);
    }
    if (activeRight < 1) return;
    const int width = panel.last - panel.first + 1;
    blas::dtrsm('L', 'L', 'N', 'U', width, activeRight, 1.0, A.at(panel.first, panel.first), lda,
                A.at(panel.first, panel.last + 1), lda);
    if (M > panel.last) {
        blas::dgemm('N', 'N', M - panel.last, activeRight, width, -1.0, A.at(panel.last + 1, panel.first), lda,
                    A.at(panel.first, panel.last + 1), lda, 1.0, A.at(panel.last + 1, panel.last + 1), lda);
    }
}

}  // namespace

void ks20_full_factor_blocked(int M, int N, double* a, int LDA, int PANEL, double TOL, int* ipiv, int& RANKF) {
    using namespace full_factor;
    Mat1<double> A(a, LDA);
    Vec1<int> IPIV(ipiv);
    const int width = std::max(PANEL, 1);
    Panel panel{1, std::min(N, width)};
    int i = 1;
    for (int j = 1; j <= N; ++j) {
        // Rows i..M of the column: subtract the part of this panel's pivots (earlier panels are
        // already applied).
        if (i <= M) {
            blas::dgemv('N', M - i + 1, i - panel.first, -1.0, A.at(i, panel.first), LDA, A.at(panel.first, i), 1, 1.0,
                        A.at(i, i), 1);
        }
        const int pivotRow = choose_pivot(A, M, i, TOL, IPIV);
        if (pivotRow != 0) {
            if (pivotRow != i) {
                blas::dswap(panel.last - panel.first + 1, A.at(i, panel.first), LDA, A.at(pivotRow, panel.first), LDA);
            }
            scale_multipliers(A, M, i);
            // Row i of U for the panel columns right of i.
            if (i < panel.last) {
                blas::dgemv('T', i - panel.first, panel.last - i, -1.0, A.at(panel.first, i + 1), LDA,
                            A.at(i, panel.first), LDA, 1.0, A.at(i, i + 1), LDA);
            }
            ++i;
        } else {
            const int last = last_active(N, j, i);
            reject_column(A, M, N, i, j, IPIV);
            if (last <= panel.last) {
                --panel.last;  // the rejected column left the panel from its end
            } else {
                catch_up_column(A, IPIV, panel, i);
            }
        }
        if (i > panel.last) {
            const int lastActive = last_active(N, j + 1, i);  // after column j
            complete_panel(A, IPIV, M, panel, j < N ? N - j : 0);
            panel = Panel{panel.last + 1, std::min(panel.last + width, lastActive)};
        }
    }
    RANKF = i - 1;
}

}  // namespace kelsparse
