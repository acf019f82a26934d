// Pivot choice of the sparse analysis: the density switch, the given sequence of mode 2 and the
// Markowitz search with threshold pivoting.
#include <algorithm>
#include <cmath>

#include "ks20/analyse.hpp"

namespace kelsparse {
namespace {

// One scan of column j: its largest |value| (first occurrence) and the position of row `row` in
// it (0 when absent or when `row` is 0).
struct ColumnScan {
    double amax = 0.0;
    int rowPosition = 0;
};

ColumnScan scan_column(const Analysis& an, int j, int row) {
    const ActiveStorage& s = an.store;
    ColumnScan scan;
    const int start = s.IQ(j);
    for (int k = start; k < start + s.COLLEN(j); ++k) {
        const double magnitude = std::abs(s.A(k));
        if (magnitude > scan.amax) scan.amax = magnitude;
        if (s.IRN(k) == row) scan.rowPosition = k;
    }
    return scan;
}

// An entry may be a pivot when it passes the threshold; a zero entry never may.
bool acceptable(double magnitude, double threshold) {
    return magnitude >= threshold && magnitude > 0.0;
}

// The state of one Markowitz search: the best candidate so far, its cost w and ratio b.
struct Search {
    PivotChoice best;
    double w = 0.0;
    double b = 0.0;
    int searched = 0;   // columns searched
    bool done = false;  // take `best` now

    void offer(int column, int row, double cost, double ratio) {
        best = {column, row, cost};
        w = cost;
        b = ratio;
    }
    void take(int column, int row, double cost) {
        best = {column, row, cost};
        done = true;
    }
};

// The columns of count e, in list order.
void search_columns(Analysis& an, Search& search, int e) {
    const ActiveStorage& s = an.store;
    const double others = e - 1;
    int visits = 0;
    for (int j = s.COLHEAD(e); j != 0 && visits < an.N; j = s.COLNEXT(j), ++visits) {
        if (j > s.NLIM) continue;  // held back until the other columns are placed
        const ColumnScan scan = scan_column(an, j, an.mode == kModeDiagonal ? j : 0);
        if (scan.amax <= an.zeroTolerance) return search.take(j, 0, 0.0);
        const double threshold = std::max(an.u * scan.amax, an.zeroTolerance);
        const int start = s.IQ(j);
        int first = start;
        int last = start + e - 1;
        if (an.mode == kModeDiagonal) {
            if (scan.rowPosition == 0) continue;  // no diagonal entry: not counted
            first = last = scan.rowPosition;
        }
        for (int k = first; k <= last; ++k) {
            const double magnitude = std::abs(s.A(k));
            if (!acceptable(magnitude, threshold)) continue;
            const int row = s.IRN(k);
            const double cost = (s.ROWLEN(row) - 1) * others;
            const double ratio = magnitude / scan.amax;
            if (cost < search.w || (cost == search.w && ratio > search.b)) {
                search.offer(j, row, cost, ratio);
                if (an.rowSearch && cost <= others * others) return search.take(j, row, cost);
            }
        }
        ++search.searched;
        if (search.searched >= an.LIMIT && search.b > 0.0) {
            search.done = true;
            return;
        }
    }
}

// The rows of count e, in list order; a candidate must beat the best cost to be looked at.
void search_rows(Analysis& an, Search& search, int e) {
    const ActiveStorage& s = an.store;
    const double others = e - 1;
    int visits = 0;
    for (int r = s.IFIRST(e); r != 0 && visits < an.M; r = s.ROWNEXT(r), ++visits) {
        const int start = s.IP(r);
        for (int k = start; k < start + e; ++k) {
            const int j = s.JCN(k);
            if (an.mode == kModeDiagonal && j != r) continue;
            if (j > s.NLIM) continue;
            const double cost = (s.COLLEN(j) - 1) * others;
            if (!(cost < search.w)) continue;
            const ColumnScan scan = scan_column(an, j, r);
            if (scan.amax <= an.zeroTolerance) return search.take(j, 0, 0.0);
            if (scan.rowPosition == 0) continue;  // the row file and the column file always agree
            const double magnitude = std::abs(s.A(scan.rowPosition));
            if (!acceptable(magnitude, an.u * scan.amax)) continue;
            search.offer(j, r, cost, magnitude / scan.amax);
            if (cost <= e * others) return search.take(j, r, cost);
        }
    }
}

}  // namespace

bool ks20_analyse_density_switch(const Analysis& an) {
    const double density = std::min(an.CNTL(1), 1.0);
    return static_cast<double>(an.nz) >= density * static_cast<double>(an.cols()) * static_cast<double>(an.rows());
}

PivotChoice ks20_analyse_given_pivot(Analysis& an, Vec1<const int> IFIRST, int step) {
    const ActiveStorage& s = an.store;
    const int d = IFIRST(step);
    if (d < 1 || d > an.N || s.IQ(d) < 0) {
        an.INFO(1) = kKs20adBadSequence;
        ks20_analyse_error(an, kKs20adBadSequence, step);
        return {};
    }
    if (s.COLLEN(d) == 0) return {d, 0, 0.0};
    const ColumnScan scan = scan_column(an, d, 0);
    if (scan.amax <= an.zeroTolerance) return {d, 0, 0.0};
    const double threshold = std::max(an.u * scan.amax, an.zeroTolerance);
    // Among the acceptable entries, the row the caller prefers (smallest given position) wins.
    int pivotRow = 0;
    const int start = s.IQ(d);
    for (int k = start; k < start + s.COLLEN(d); ++k) {
        if (!acceptable(std::abs(s.A(k)), threshold)) continue;
        const int row = s.IRN(k);
        if (pivotRow == 0 || s.ROWNEXT(row) < s.ROWNEXT(pivotRow)) pivotRow = row;
    }
    if (pivotRow == 0) return {d, 0, 0.0};
    return {d, pivotRow, static_cast<double>(s.ROWLEN(pivotRow) - 1) * (s.COLLEN(d) - 1)};
}

PivotChoice ks20_analyse_markowitz_search(Analysis& an) {
    const ActiveStorage& s = an.store;
    const int rows = an.rows();
    const int cols = an.cols();
    auto rowListHolds = [&](int e) { return an.rowSearch && e <= cols && s.IFIRST(e) != 0; };

    // The smallest count with a column or a row to look at.
    int e = an.minCount;
    while (e <= rows && s.COLHEAD(e) == 0 && !rowListHolds(e)) ++e;
    if (e > rows) return {};
    an.minCount = e;

    Search search;
    search.w = static_cast<double>(an.M) * static_cast<double>(an.N);
    for (; e <= rows; ++e) {
        const double others = e - 1;
        if (an.rowSearch && others * others >= search.w) break;  // no cheaper pivot is left
        search_columns(an, search, e);
        if (search.done) return search.best;
        if (an.rowSearch) {
            if (e * others >= search.w) break;
            if (e <= cols) search_rows(an, search, e);
            if (search.done) return search.best;
        }
    }
    if (search.b == 0.0) return {};  // no candidate was accepted
    return search.best;
}

}  // namespace kelsparse
