// KS30BD checks: the arguments, then that KEEP and the MAP describe an analysis of a matrix of this
// order and number of entries, so that no index read from them leads outside the arrays. Only
// INFO(1) (and INFO(4) for a short LA) is written on these paths.
#include <cstdint>
#include <cstdlib>

#include "ks30/factorize.hpp"

namespace kelsparse::ks30bd {

namespace {

// The blocks cover positions 1..N, each with a sparse pivot count not above its order; more than
// one block only for a square matrix.
bool blocks_valid(const Ks30Factorization& run) {
    const int NB = run.keep.NB();
    if (NB < 1 || NB > run.N || (NB > 1 && run.M != run.N)) return false;
    int covered = 0;
    for (int k = 1; k <= NB; ++k) {
        const int order = run.keep.NBLOCK(k);
        if (order < 1 || order > run.N - covered || run.keep.MBLOCK(k) > order) return false;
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
    for (int j = 1; j <= run.N; ++j) {
        if (IPTRD(j + 1) < IPTRD(j) || IPTRO(j + 1) < IPTRO(j)) return false;
    }
    return true;
}

// Every input entry goes to a place in A(1..NE); only entry 1 carries the sign of the duplicates.
bool map_valid(const Ks30Factorization& run) {
    for (int e = 1; e <= run.NE; ++e) {
        const int position = e == 1 ? std::abs(run.JCN(1)) : run.JCN(e);
        if (position < 1 || position > run.NE) return false;
    }
    return true;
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
    if (blocks_valid(run) && pointers_valid(run) && map_valid(run)) return true;
    run.INFO(1) = kStatusBadAnalysis;
    error_message(run);
    return false;
}

}  // namespace kelsparse::ks30bd
