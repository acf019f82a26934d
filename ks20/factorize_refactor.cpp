// KS20BD, JOB 2: new values on the structure of the previous factorization. No search, no pivot
// choice and no index handling: the stored U and L parts are recomputed in place.
#include <algorithm>
#include <cmath>

#include "kelsparse/kernel.hpp"
#include "ks20/factorize.hpp"

namespace kelsparse::ks20bd {
namespace {

// The values of input column c into W; a later duplicate overwrites an earlier one.
bool scatter_values(Factorize& f, int c) {
    for (int p = f.IPTRA(c); p <= f.column_end(c); ++p) {
        const int row = f.IRNA(p);
        if (row < 1 || row > f.M) {
            f.INFO(1) = kStatusBadColumn;
            report_out_of_range(f, row, c);
            return false;
        }
        f.W(row) = f.AA(p);
    }
    return true;
}

// The stored U part of position j, from the last entry to the first (topological order): each entry
// is recomputed and its L column updates W.
void recompute_u_part(Factorize& f, int j) {
    const int uStart = f.u_start(j);
    for (int e = f.IPTRU(j); e >= uStart; --e) {
        const int k = f.IRNF(e);
        const int pivotRow = f.pivot_row(k);
        const double multiplier = -f.FACT(f.IPTRU(k) + 1) * f.W(pivotRow);
        f.FACT(e) = multiplier;
        f.W(pivotRow) = 0.0;
        for (int p = f.IPTRU(k) + 2; p <= f.IPTRL(k); ++p) f.W(f.IRNF(p)) += f.FACT(p) * multiplier;
        f.RINFO(1) += 2.0 * (f.IPTRL(k) - f.IPTRU(k)) - 1.0;
    }
}

// A position without a pivot kept nothing of its column: clear every row it reached.
void clear_discarded_column(Factorize& f, int j, int c) {
    for (int p = f.IPTRA(c); p <= f.column_end(c); ++p) f.W(f.IRNA(p)) = 0.0;
    const int uStart = f.u_start(j);
    for (int e = uStart; e <= f.IPTRU(j); ++e) {
        const int k = f.IRNF(e);
        for (int p = f.IPTRU(k) + 2; p <= f.IPTRL(k); ++p) f.W(f.IRNF(p)) = 0.0;
    }
}

// Gathers the stored L rows of position j from W and checks its pivot. False on a small pivot.
bool recompute_l_part(Factorize& f, int j) {
    const int lStart = f.IPTRU(j) + 1;
    for (int p = lStart; p <= f.IPTRL(j); ++p) {
        f.FACT(p) = f.W(f.IRNF(p));
        f.W(f.IRNF(p)) = 0.0;
    }
    if (std::abs(f.FACT(lStart)) <= f.zeroTol) {
        f.INFO(1) = saturate_int(std::int64_t(kStatusSmallPivotBase) - j);
        report_small_pivot(f, j);
        return false;
    }
    f.FACT(lStart) = 1.0 / f.FACT(lStart);
    ++f.INFO(5);
    f.RINFO(1) += 1.0;
    return true;
}

// The full-part rows, in their stored order, become dense column j-NP behind the factors.
void gather_stored_dense_column(Factorize& f, int j, int q, int mf) {
    const std::int64_t column = q + std::int64_t(j - f.NP - 1) * mf;
    for (int l = 1; l <= mf; ++l) {
        const int row = f.IRNF(q + l);
        f.FACT(column + l) = f.W(row);
        f.W(row) = 0.0;
    }
}

}  // namespace

bool refactorize(Factorize& f) {
    int keptPivots = 0;
    for (int k = 1; k <= f.kept; ++k) keptPivots += f.has_pivot(k) ? 1 : 0;
    f.INFO(5) = keptPivots;

    const int q = f.IPTRL(f.N);
    const int mf = f.IRNF(2);
    const int nf = f.N - f.NP;
    // The stored factors and the full part behind them must lie inside FACT/IRNF.
    const std::int64_t need = q + std::max(std::int64_t(mf) * nf, std::int64_t(mf) + nf);
    if (need > f.LFACT) {
        f.INFO(1) = kStatusShortage;
        f.INFO(4) = saturate_int(need);
        report_shortage(f);
        return false;
    }
    for (int j = f.kept + 1; j <= f.N; ++j) {
        const int c = f.column_at(j);
        if (!scatter_values(f, c)) return false;
        recompute_u_part(f, j);
        if (j > f.NP) {
            gather_stored_dense_column(f, j, q, mf);
        } else if (f.has_pivot(j)) {
            if (!recompute_l_part(f, j)) return false;
        } else {
            clear_discarded_column(f, j, c);
        }
    }
    f.INFO(4) = saturate_int(need);
    if (mf >= 1 && nf >= 1) factorize_full_part(f);
    return true;
}

}  // namespace kelsparse::ks20bd
