// KS30BD checks: the arguments, then that KEEP, IRN and the MAP describe an analysis of a matrix of
// this order and number of entries, so that no index read from them leads outside the arrays, here
// or in the solves and rank queries that read what the factorization leaves. Only INFO(1) (and
// INFO(4) for a short LA) is written on these paths; the permutation check uses IW(1..max(M, N)).
#include <cstdint>
#include <cstdlib>

#include "ks30/factorize.hpp"

namespace kelsparse::ks30bd {

namespace {

// The blocks cover positions 1..N, each with a sparse pivot count not above its order, or marked
// triangular by minus its order; more than one block, or a triangular one, only for a square matrix.
bool blocks_valid(const Ks30Factorization& run) {
    const int NB = run.keep.NB();
    if (NB < 1 || NB > run.N || (NB > 1 && run.M != run.N)) return false;
    int covered = 0;
    for (int k = 1; k <= NB; ++k) {
        const int order = run.keep.NBLOCK(k);
        const int sparseSteps = run.keep.MBLOCK(k);
        if (order < 1 || order > run.N - covered || sparseSteps > order) return false;
        if (sparseSteps < 0 && (sparseSteps != -order || run.M != run.N)) return false;
        covered += order;
    }
    return covered == run.N;
}

// Column starts that never decrease: diagonal-block parts, then off-diagonal parts, all of them
// inside A(1..NE).
bool pointers_valid(const Ks30Factorization& run) {
    Vec1<const int> IPTRD = run.keep.IPTRD();
    Vec1<const int> IPTRO = run.keep.IPTRO();
    if (IPTRD(1) < 1 || IPTRO(1) < IPTRD(run.N + 1) || IPTRO(run.N + 1) > run.NE + 1) return false;
    // No early exit, so that the loop vectorises; only the answer is wanted.
    int decreasing = 0;
    for (int j = 1; j <= run.N; ++j) {
        decreasing |= static_cast<int>(IPTRD(j + 1) < IPTRD(j)) | static_cast<int>(IPTRO(j + 1) < IPTRO(j));
    }
    return decreasing == 0;
}

// Sets a bit of `outside` when some index(p), p = first..last, lies outside low..high (high >= low):
// one comparison per entry and no early exit, so that the loop vectorises; an empty range sets
// nothing. The unsigned test index - low > high - low (an index below low wraps round to a large
// number) is made as a signed one by moving both sides down by 2^31, folded into the subtraction:
// one subtraction and one comparison per entry, whose all-ones mask is gathered as it is.
inline void note_outside(Vec1<const int> index, int first, int last, int low, int high, unsigned& outside) {
    constexpr unsigned kSignBit = 0x80000000U;
    const unsigned shift = static_cast<unsigned>(low) + kSignBit;
    const int limit = static_cast<int>((static_cast<unsigned>(high) - static_cast<unsigned>(low)) ^ kSignBit);
    const Vec1<const int> entries = index.from(first);
    const int count = last - first + 1;
    int found = 0;
#pragma GCC unroll 4
    for (int p = 1; p <= count; ++p) {
        found |= static_cast<int>(static_cast<unsigned>(entries(p)) - shift) > limit ? -1 : 0;
    }
    outside |= static_cast<unsigned>(found);
}

// True when every index(p), p = first..last, lies in low..high, by note_outside; an empty range
// always passes.
bool indices_within(Vec1<const int> index, int first, int last, int low, int high) {
    if (first > last) return true;
    if (high < low) return false;
    unsigned outside = 0;
    note_outside(index, first, last, low, high, outside);
    return outside == 0;
}

// The stored row indices, block by block (positions f..l): in a general block a row of the block
// (all M rows when there is one block); in a triangular block the diagonal first, then rows of the
// block above it; off the diagonal blocks a row of an earlier block. The checks ask nothing about
// entries outside the ranges of their columns, so a block's columns are checked together. Only the
// answer is wanted, so the range tests of all blocks are gathered and looked at once at the end.
bool rows_valid(const Ks30Factorization& run) {
    Vec1<const int> IPTRD = run.keep.IPTRD();
    Vec1<const int> IPTRO = run.keep.IPTRO();
    const int NB = run.keep.NB();
    unsigned outside = 0;
    int l = 0;
    for (int k = 1; k <= NB; ++k) {
        const int f = l + 1;
        l += run.keep.NBLOCK(k);
        if (run.keep.MBLOCK(k) < 0) {
            for (int j = f; j <= l; ++j) {
                const int start = IPTRD(j);
                const int end = IPTRD(j + 1);
                if (end == start || run.IRN(start) != j) return false;
                note_outside(run.IRN, start + 1, end - 1, f, j, outside);
            }
        } else {
            const int lastRow = NB == 1 ? run.M : l;
            note_outside(run.IRN, IPTRD(f), IPTRD(l + 1) - 1, f, lastRow, outside);
        }
        if (f == 1) {
            if (IPTRO(l + 1) > IPTRO(f)) return false;  // off-diagonal entries with no earlier block
        } else {
            note_outside(run.IRN, IPTRO(f), IPTRO(l + 1) - 1, 1, f - 1, outside);
        }
    }
    return outside == 0;
}

// Every input entry goes to a place in A(1..NE); only entry 1 carries the sign of the duplicates.
bool map_valid(const Ks30Factorization& run) {
    const std::int64_t first = std::abs(std::int64_t{run.JCN(1)});
    return first >= 1 && first <= run.NE && indices_within(run.JCN, 2, run.NE, 1, run.NE);
}

// values(1..count) is a permutation of 1..count: each value in range and met once (marked in
// IW(1..count)).
bool is_permutation_by_marks(const Ks30Factorization& run, Vec1<const int> values, int count) {
    Vec1<int> seen = run.IW;
    for (int i = 1; i <= count; ++i) seen(i) = 0;
    for (int i = 1; i <= count; ++i) {
        const int value = values(i);
        if (value < 1 || value > count || seen(value) != 0) return false;
        seen(value) = 1;
    }
    return true;
}

// The same answer, and the same IW(1..count) when it is yes (every mark 1): with every value in
// range, the values are a permutation exactly when they mark every place, so each value sets its
// mark without a test, and one pass then looks for a place left unmarked. A no is found again by
// the marks above, which leave IW as they always have.
bool is_permutation(const Ks30Factorization& run, Vec1<const int> values, int count) {
    if (!indices_within(values, 1, count, 1, count)) return is_permutation_by_marks(run, values, count);
    Vec1<int> seen = run.IW;
    for (int i = 1; i <= count; ++i) seen(i) = 0;
#pragma GCC unroll 4
    for (int i = 1; i <= count; ++i) seen(values(i)) = 1;
    int unmarked = 0;
    for (int i = 1; i <= count; ++i) unmarked |= seen(i) ^ 1;
    if (unmarked == 0) return true;
    return is_permutation_by_marks(run, values, count);
}

bool permutations_valid(const Ks30Factorization& run) {
    return is_permutation(run, run.keep.rowPosition(), run.M) && is_permutation(run, run.keep.columnAt(), run.N);
}

}  // namespace

bool check_arguments(Ks30Factorization& run) {
    if (run.M < 1 || run.N < 1) {
        run.INFO(1) = kStatusBadOrder;
    } else if (run.NE < 1) {
        run.INFO(1) = kStatusBadEntries;
    } else if (run.LA < 2 * std::int64_t{run.NE}) {
        run.INFO(1) = kStatusShortage;
        run.INFO(4) = saturate_int(2 * std::int64_t{run.NE});
    } else if (run.JOB < 1 || run.JOB > 3) {
        run.INFO(1) = kStatusBadJob;
    } else {
        return true;
    }
    error_message(run);
    return false;
}

bool check_analysis(Ks30Factorization& run) {
    // In this order: each check relies on the ones before it for the indices it reads.
    if (blocks_valid(run) && pointers_valid(run) && rows_valid(run) && map_valid(run) && permutations_valid(run)) {
        return true;
    }
    run.INFO(1) = kStatusBadAnalysis;
    error_message(run);
    return false;
}

}  // namespace kelsparse::ks30bd
