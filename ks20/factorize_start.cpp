// KS20BD start: the argument checks, the entry dump and the set-up of the work arrays.
#include <algorithm>
#include <cstdint>

#include "kelsparse/kernel.hpp"
#include "ks20/factorize.hpp"
#include "ks20/factorize_print.hpp"

namespace kelsparse::ks20bd {
namespace {

// FACT and IRNF must hold at least max(M, NE+2) entries before anything else is looked at.
std::int64_t entry_need(const Factorize& f) {
    return std::max<std::int64_t>(f.M, std::int64_t(f.NE) + 2);
}

// The column order and the column starts must stay inside the arrays they index: IQ(j) names a
// column, and each column's entries lie inside 1..NE after the previous column's start.
bool columns_well_formed(Factorize& f) {
    if (f.IQ(1) > 0) {
        for (int j = 1; j <= f.N; ++j) {
            if (f.IQ(j) < 1 || f.IQ(j) > f.N) {
                f.INFO(1) = kStatusBadColumn;
                report_bad_column_order(f, j);
                return false;
            }
        }
    }
    for (int c = 1; c <= f.N; ++c) {
        const std::int64_t start = f.IPTRA(c);
        const std::int64_t end = f.column_end_unchecked(c);
        if (start < 1 || end < start - 1 || end > f.NE) {
            f.INFO(1) = kStatusBadColumn;
            report_bad_column_start(f, c);
            return false;
        }
    }
    return true;
}

// The statuses that end the call before any work, in their order of precedence.
bool arguments_valid(Factorize& f) {
    f.INFO(4) = 0;
    if (f.M < 1 || f.N < 1) {
        f.INFO(1) = kStatusBadOrder;
    } else if (f.NE < 1) {
        f.INFO(1) = kStatusBadEntries;
    } else if (f.NP < 0 || f.NP > f.N) {
        f.INFO(1) = kStatusBadNp;
    } else if (f.LFACT < entry_need(f)) {
        f.INFO(1) = kStatusShortage;
        f.INFO(4) = saturate_int(entry_need(f));
    } else if (f.JOB != 1 && f.JOB != 2 && f.JOB != 3) {
        f.INFO(1) = kStatusBadJob;
    } else if (f.JOB != 1 && f.IRNF(1) != 0) {
        f.INFO(1) = kStatusDroppedBefore;
    } else {
        f.INFO(1) = 0;
        return true;
    }
    report_start_error(f);
    return false;
}

// A row preference of 0 or less would read as the mark of a pivotal row: all such rows are taken
// as equally most preferred.
void normalize_row_preference(Factorize& f) {
    for (int row = 1; row <= f.M; ++row) f.IP(row) = std::max(f.IP(row), 1);
}

}  // namespace

bool start(Factorize& f) {
    f.RINFO(1) = 0.0;
    f.INFO(5) = f.INFO(6) = f.INFO(7) = 0;
    if (!arguments_valid(f)) return false;
    if (!f.columnsChecked && !columns_well_formed(f)) return false;
    print_entry(f);

    const int trailing = f.ICNTL(6);
    f.kept = (f.JOB > 1 && trailing > 0 && trailing < f.N) ? std::min(f.N - trailing, f.NP) : 0;
    f.threshold = std::clamp(f.CNTL(2), 0.0, 1.0);
    f.dropTol = f.CNTL(3);
    f.zeroTol = f.CNTL(4);
    for (int row = 1; row <= f.M; ++row) {
        f.W(row) = 0.0;
        f.rowMark()(row) = 0;
    }
    for (int k = 1; k <= f.kept; ++k) f.colEnd()(k) = f.IPTRL(k);
    if (f.JOB == 1) normalize_row_preference(f);

    FactorStorage& store = f.store;
    store.lfact = f.LFACT;
    store.front = f.u_start(f.kept + 1) - 1;  // behind the kept positions
    store.fullStart = std::int64_t(f.LFACT) + 1;
    store.nf = f.N - f.NP;
    store.required = entry_need(f);
    return true;
}

void prefer_stored_pivots(Factorize& f) {
    // Rows are flagged in the row marks while the stored pivots are read, then cleared again.
    Vec1<int> flagged = f.rowMark();
    int keptPivots = 0;
    for (int k = 1; k <= f.NP; ++k) {
        if (!f.has_pivot(k)) continue;
        const int row = f.pivot_row(k);
        f.IP(row) = k <= f.kept ? -k : k;  // kept pivots stay pivotal; the others are preferred in order
        if (k <= f.kept) ++keptPivots;
        flagged(row) = 1;
    }
    // The rows of the stored full part (every other row, in increasing index) come after them.
    int fullRow = 0;
    for (int row = 1; row <= f.M; ++row) {
        if (flagged(row) == 0) f.IP(row) = f.NP + ++fullRow;
        flagged(row) = 0;
    }
    f.INFO(5) = keptPivots;
}

}  // namespace kelsparse::ks20bd
