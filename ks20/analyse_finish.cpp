// End of the sparse analysis: rank and storage estimates, final permutations, exit dump.
#include <algorithm>
#include <cstdint>

#include "kelsparse/kernel.hpp"
#include "ks20/analyse.hpp"

namespace kelsparse {
namespace {

// Operations of the dense factorization of the rows x cols full part. The product of the update
// is formed in single precision, as the estimate has always been.
double full_part_operations(int rows, int cols) {
    double operations = 0.0;
    for (int k = 1; k <= std::min(rows, cols); ++k) {
        const float update = 2.0f * static_cast<float>(rows - k) * static_cast<float>(cols - k);
        operations += static_cast<double>(rows + 1 - k) + static_cast<double>(update);
    }
    return operations;
}

// Pivot rows keep their steps and empty rows their trailing positions; the rest follow the pivots
// in increasing index.
void finish_rows(Analysis& an) {
    Vec1<int> IP = an.store.IP;
    int next = an.npiv;
    for (int i = 1; i <= an.M; ++i) IP(i) = IP(i) < 0 ? -IP(i) : ++next;
}

// Placed columns keep their positions; the rest take the next ones in increasing index, jumping
// over the positions of the late held-back columns. Then IQ(position) = column.
void finish_columns(Analysis& an) {
    ActiveStorage& s = an.store;
    int next = s.placed;
    for (int j = 1; j <= an.N; ++j) {
        if (s.IQ(j) < 0) {
            s.IQ(j) = -s.IQ(j);
            continue;
        }
        if (next == s.NLIM) {
            next += s.late;
            s.late = 0;
        }
        s.IQ(j) = ++next;
    }
    Vec1<int> column = s.COLNEXT;  // free now: holds the inverse for a moment
    for (int j = 1; j <= an.N; ++j) column(s.IQ(j)) = j;
    for (int k = 1; k <= an.N; ++k) s.IQ(k) = column(k);
}

}  // namespace

void ks20_analyse_fail_short_storage(Analysis& an) {
    an.INFO(1) = kKs20adShortLA;
    an.INFO(2) = an.store.compressions;
    // The largest demand met is only as far as this run got: a retry with it would get a few steps
    // further and run short again. Twice the length lets the next run hold twice as much, so a
    // caller that retries with INFO(3) needs a number of retries logarithmic in the length.
    an.INFO(3) = saturate_int(std::max<std::int64_t>(an.store.largestDemand, 2 * static_cast<std::int64_t>(an.LA)));
    an.INFO(4) = saturate_int(static_cast<std::int64_t>(an.nz) + an.factorCount);
    an.INFO(6) += an.droppedZero;
    ks20_analyse_error(an, kKs20adShortLA);
}

void ks20_analyse_finish(Analysis& an, int& NP) {
    const ActiveStorage& s = an.store;
    const int rows = an.rows();
    const int cols = an.cols();
    an.INFO(5) = an.npiv + std::min(an.M - an.emptyRows - an.npiv, an.N - s.late - s.placed);
    an.RINFO(1) += full_part_operations(rows, cols);
    NP = s.placed;
    an.INFO(2) = s.compressions;
    an.INFO(3) = s.largestDemand;
    an.INFO(6) += an.droppedZero;
    an.INFO(7) = rows;
    const std::int64_t fullPart =
        std::max(static_cast<std::int64_t>(rows) * cols, static_cast<std::int64_t>(rows) + cols);
    an.INFO(4) = saturate_int(an.factorCount + 2 * static_cast<std::int64_t>(an.M) + fullPart + 2);
    finish_rows(an);
    finish_columns(an);
    if (an.INFO(5) < std::min(an.M, an.N)) an.INFO(1) += kKs20adRankDeficient;
    ks20_analyse_print_exit(an, NP, an.store.IP);
}

}  // namespace kelsparse
