// Elimination of one pivot (or of a zero column) in the active submatrix.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ks20/analyse.hpp"

namespace kelsparse {
namespace {

// The marks of the other rows of the pivot column d in IW, during a step. IW(q) = sign * (offset
// of row q's entry in d) while row q is still to be met in the column being updated, and -sign *
// offset once it has been met. A column that shares every row of d flips every mark: the sign
// flips instead of the marks, so that such a column costs no pass over d.
struct PivotMarks {
    int sign = 1;
    // The offset of row q in d when q is a row of d not yet met, else 0 or less.
    int unmet(Vec1<const int> IW, int q) const { return sign * IW(q); }
};

// Adds `multiplier` times column d to the rows that column h shares with it and flips their marks
// in IW; returns how many there are. An indexed column much longer than d is probed row by row of
// d instead of being walked.
int add_pivot_column_multiple(Analysis& an, const PivotMarks& marks, int d, int h, double multiplier) {
    ActiveStorage& s = an.store;
    const int pivotStart = s.IQ(d);
    const int pivotCount = s.COLLEN(d);
    const int start = s.IQ(h);
    int shared = 0;
    const int slot = s.column_slot(h);
    const long long walkCost = static_cast<long long>(s.longLines.scanRatio) * (pivotCount - 1);
    if (slot != LineIndex::kNone && s.COLLEN(h) > walkCost) {
        for (int k = 1; k < pivotCount; ++k) {
            const int q = s.IRN(pivotStart + k);
            const int offset = s.index.find(slot, q);
            if (offset == LineIndex::kNone) continue;
            s.A(start + offset) += multiplier * s.A(pivotStart + k);
            an.IW(q) = -an.IW(q);
            ++shared;
        }
        return shared;
    }
    // Local views and a fixed end: the marks written in IW could otherwise alias the counts.
    const Vec1<double> A = s.A;
    const Vec1<const int> IRN = s.IRN;
    const Vec1<int> IW = an.IW;
    const int sign = marks.sign;
    const int end = start + s.COLLEN(h);
    for (int k = start; k < end; ++k) {
        const int q = IRN(k);
        const int offset = sign * IW(q);
        if (offset <= 0) continue;
        A(k) += multiplier * A(pivotStart + offset);
        IW(q) = -IW(q);
        ++shared;
    }
    return shared;
}

// Updates column h, a column of pivot row r, with pivot column d: removes its entry in row r,
// adds the multiple of column d to the rows it shares with it and appends the fill-ins. IW holds
// the marks of the other rows of d. False when the storage runs short.
bool update_column(Analysis& an, PivotMarks& marks, int d, int r, int h) {
    ActiveStorage& s = an.store;
    const int rowEntry = s.find_in_column(h, r);
    const double a = s.A(rowEntry);
    s.remove_from_column(h, rowEntry);
    const int pivotCount = s.COLLEN(d);
    if (pivotCount == 1) return true;  // nothing to add: column h just loses its entry in row r

    const double multiplier = -a / s.A(s.IQ(d));
    const int shared = add_pivot_column_multiple(an, marks, d, h, multiplier);
    if (an.dropping()) {
        const int dropped = s.compact_column(h, an.dropTolerance);
        an.INFO(6) += dropped;
        an.nz -= dropped;
    }
    const int fill = (pivotCount - 1) - shared;
    an.nz += fill;
    if (fill == 0) {
        marks.sign = -marks.sign;  // every row of d met: all marks flipped
        s.index_column(h);         // back in the index after a compaction took it out
        return true;
    }
    if (!s.make_room_in_column(h, fill)) return false;
    const int pivotStart = s.IQ(d);  // re-read: making room may compress the column file
    const Vec1<int> IW = an.IW;
    for (int k = 1; k < pivotCount; ++k) {
        const int q = s.IRN(pivotStart + k);
        if (marks.unmet(IW, q) < 0) {  // shared row, already updated
            IW(q) = -IW(q);
            continue;
        }
        const double value = multiplier * s.A(pivotStart + k);
        if (an.dropping() && std::abs(value) < an.dropTolerance) {
            ++an.INFO(6);
            --an.nz;
            continue;
        }
        s.append_to_column(h, q, value);
        if (!s.append_to_row(q, h)) return false;
    }
    s.index_column(h);  // a column grown long enough enters the index
    return true;
}

// Takes the pivot and the columns of its row out of their lists; the pivot entry goes first in d.
void unlink_pivot_lines(Analysis& an, int d, int r, double cost) {
    ActiveStorage& s = an.store;
    an.RINFO(1) += s.ROWLEN(r) + 2.0 * cost;
    an.factorCount += s.ROWLEN(r) - 1;
    for (int k = s.IP(r); k < s.IP(r) + s.ROWLEN(r); ++k) s.unlink_column(s.JCN(k));
    const int first = s.IQ(d);
    const int pivotEntry = s.find_in_column(d, r);
    std::swap(s.A(first), s.A(pivotEntry));
    std::swap(s.IRN(first), s.IRN(pivotEntry));
}

// Puts the columns of the pivot row back in the lists for their new counts (placing the empty
// ones) and frees the pivot row.
void relink_pivot_row_columns(Analysis& an, int r) {
    ActiveStorage& s = an.store;
    const int start = s.IP(r);
    const int count = s.ROWLEN(r);
    for (int k = start; k < start + count; ++k) {
        const int h = s.JCN(k);
        if (s.COLLEN(h) > 0) {
            s.insert_column(h);
            an.minCount = std::min(an.minCount, s.COLLEN(h));
        } else if (an.mode != kModeGiven) {
            s.place_column(h);
        }
        s.JCN(k) = 0;
    }
    s.rowStored -= count;
    s.ROWLEN(r) = 0;
    an.IW(r) = 0;
    ++an.npiv;
    s.IP(r) = -an.npiv;
}

// Frees the slots of column d and gives its other rows back to the lists (or marks them empty).
void release_pivot_column(Analysis& an, int d, int firstOther) {
    ActiveStorage& s = an.store;
    const int start = s.IQ(d);
    const int count = s.COLLEN(d);
    for (int k = start; k < start + firstOther; ++k) s.IRN(k) = 0;  // the pivot entry
    for (int k = start + firstOther; k < start + count; ++k) {
        const int q = s.IRN(k);
        s.IRN(k) = 0;
        an.IW(q) = 0;
        if (s.ROWLEN(q) == 0) {
            s.IP(q) = an.emptyRows - an.M;  // empty rows take the last positions
            ++an.emptyRows;
        } else if (an.rowSearch) {
            s.insert_row(q);
            an.minCount = std::min(an.minCount, s.ROWLEN(q));
        }
    }
    s.colStored -= count;
}

}  // namespace

StepOutcome ks20_analyse_eliminate(Analysis& an, const PivotChoice& pivot) {
    ActiveStorage& s = an.store;
    const int d = pivot.column;
    const int r = pivot.row;  // 0: zero column
    const int position = s.take_position();
    const int pivotCount = s.COLLEN(d);
    const int rowCount = r != 0 ? s.ROWLEN(r) : 0;
    an.factorCount += pivotCount;
    // The pivot lines leave the active submatrix: their entries are only walked from here on.
    s.unindex_column(d);
    if (r != 0) s.unindex_row(r);

    if (an.rowSearch) {
        for (int k = s.IQ(d); k < s.IQ(d) + pivotCount; ++k) s.unlink_row(s.IRN(k));
    }
    if (r == 0) {
        if (an.dropping()) an.droppedZero += pivotCount;
        if (pivotCount > 0) s.unlink_column(d);  // an empty column (mode 2) is in no list
    } else {
        unlink_pivot_lines(an, d, r, pivot.cost);
    }

    // Mark the other rows of d with their offsets and take d out of every row.
    const int firstOther = r != 0 ? 1 : 0;
    for (int k = firstOther; k < pivotCount; ++k) an.IW(s.IRN(s.IQ(d) + k)) = k;
    for (int k = 0; k < pivotCount; ++k) s.remove_from_row(s.IRN(s.IQ(d) + k), d);

    if (r != 0) {
        // Columns of the pivot row, by offset: a compression of the row file may move the row.
        PivotMarks marks;
        for (int k = 0; k < s.ROWLEN(r); ++k) {
            if (!update_column(an, marks, d, r, s.JCN(s.IP(r) + k))) {
                ks20_analyse_fail_short_storage(an);
                return StepOutcome::kError;
            }
        }
        relink_pivot_row_columns(an, r);
        an.nz -= (rowCount - 1) + (pivotCount - 1) + 1;
    } else {
        an.nz -= pivotCount;
    }
    release_pivot_column(an, d, firstOther);
    s.IQ(d) = -position;
    return StepOutcome::kNext;
}

}  // namespace kelsparse
