// Argument checks of KS30AD, in the order the errors are reported. Only INFO(1) (and INFO(3) for
// a short LA) is written on these paths.
#include <algorithm>
#include <cstdint>

#include "ks30/analyse.hpp"

namespace kelsparse {

namespace {

constexpr int kRowMark = 1;     // a row position seen in the permutation check
constexpr int kColumnMark = 2;  // a column seen in the permutation check

// JOB = 2: KEEP(1..M) must be a permutation of 1..M and KEEP(M+1..M+N) of 1..N.
bool permutations_valid(const Ks30Analysis& run) {
    Vec1<int> mark = run.checkMark();
    for (int k = 1; k <= std::max(run.M, run.N); ++k) mark(k) = 0;
    for (int i = 1; i <= run.M; ++i) {
        const int position = run.KEEP(i);
        if (position < 1 || position > run.M || mark(position) == kRowMark) return false;
        mark(position) = kRowMark;
    }
    Vec1<int> columnAt = run.keep.columnAt();
    for (int j = 1; j <= run.N; ++j) {
        const int column = columnAt(j);
        if (column < 1 || column > run.N || mark(column) == kColumnMark) return false;
        mark(column) = kColumnMark;
    }
    return true;
}

}  // namespace

bool ks30_check_arguments(Ks30Analysis& run) {
    if (run.M < 1 || run.N < 1) {
        run.INFO(1) = -1;
    } else if (run.NE < 1) {
        run.INFO(1) = -2;
    } else if (run.LA < 2 * static_cast<std::int64_t>(run.NE)) {
        run.INFO(1) = -3;
        run.INFO(3) = saturate_int(2 * static_cast<std::int64_t>(run.NE));
    } else if (run.JOB < 1 || run.JOB > 3) {
        run.INFO(1) = -6;
    } else if (run.JOB == 2 && !permutations_valid(run)) {
        run.INFO(1) = -5;
    } else {
        return true;
    }
    ks30_error_message(run);
    return false;
}

}  // namespace kelsparse
