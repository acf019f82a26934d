// KS20BD finish: after the last position the full part is moved behind the factors and factorized,
// the row positions and the header entries are written; at the end of every mode the rank warning
// and the exit dump.
#include <algorithm>
#include <cstdlib>

#include "kelsparse/kernel.hpp"
#include "ks20/factorize.hpp"

namespace kelsparse::ks20bd {
namespace {

// The full part moves from the back of FACT/IRNF to just behind the factors: row indices to
// IRNF(Q+1..Q+MF), values to FACT(Q+1..), leading dimension MF. Both move down, so a forward copy
// is safe.
void move_full_part_behind_factors(Factorize& f, int q) {
    const FactorStorage& store = f.store;
    const int firstRow = store.full_rows_start();
    for (int l = 1; l <= store.mf; ++l) f.IRNF(q + l) = f.IRNF(firstRow + l - 1);
    const std::int64_t values = std::int64_t(store.mf) * store.nf;
    for (std::int64_t v = 0; v < values; ++v) f.FACT(q + 1 + v) = f.FACT(store.fullStart + v);
}

// With NP = N there is no dense block: the rows without a pivot are listed behind the factors.
void list_rows_without_pivot(Factorize& f, int q) {
    for (int row = 1; row <= f.M; ++row) {
        if (f.IP(row) > f.NP) f.IRNF(q + f.IP(row) - f.NP) = row;
    }
}

}  // namespace

bool finish_structure(Factorize& f) {
    FactorStorage& store = f.store;
    if (f.NP == f.N) size_full_part(f);
    const int q = f.IPTRL(f.N);
    store.required = std::max(store.required, q + store.discarded + store.fullSize);
    if (store.counting || q + store.fullSize > f.LFACT) {
        // A run that ended in counting mode, or a full part that does not fit behind the factors.
        f.INFO(1) = kStatusShortage;
        f.INFO(4) = saturate_int(store.required);
        report_shortage(f);
        return false;
    }
    if (f.NP == f.N) {
        list_rows_without_pivot(f, q);
    } else if (store.mf >= 1) {
        move_full_part_behind_factors(f, q);
    }
    // A pivot row's position is its column's position; the others already hold NP+1, NP+2, ...
    for (int row = 1; row <= f.M; ++row) f.IP(row) = std::abs(f.IP(row));
    f.IRNF(1) = f.INFO(6);
    f.IRNF(2) = store.mf;
    f.INFO(7) = store.mf;
    f.FACT(1) = f.dropTol;
    f.FACT(2) = f.zeroTol;
    if (store.mf >= 1 && store.nf >= 1) factorize_full_part(f);
    f.INFO(4) = saturate_int(store.required);
    return true;
}

void finish(Factorize& f) {
    if (f.INFO(5) < std::min(f.M, f.N)) f.INFO(1) = kWarningRankDeficient;
    print_exit(f);
}

}  // namespace kelsparse::ks20bd
