// Start of the sparse analysis: checks, entry dump, controls, dropping, row file and count lists.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ks20/analyse.hpp"

namespace kelsparse {
namespace {

bool fail(Analysis& an, int status, int first = 0, int second = 0) {
    an.INFO(1) = status;
    ks20_analyse_error(an, status, first, second);
    return false;
}

// Column starts must run from 1 without decreasing and end within the NE entries; every row index
// must name a row. The storage below relies on both.
bool check_indices(Analysis& an) {
    const ActiveStorage& s = an.store;
    for (int j = 1; j <= an.N; ++j) {
        const int start = s.IQ(j);
        const int previous = j == 1 ? 1 : s.IQ(j - 1);
        if (start < previous || start > std::int64_t{an.NE} + 1 || (j == 1 && start != 1)) {
            an.INFO(1) = kKs20adBadIndex;
            ks20_analyse_error_column_start(an, j);
            return false;
        }
    }
    for (int j = 1; j <= an.N; ++j) {
        const int end = j < an.N ? s.IQ(j + 1) : an.NE + 1;
        for (int k = s.IQ(j); k < end; ++k) {
            if (s.IRN(k) < 1 || s.IRN(k) > an.M) return fail(an, kKs20adBadIndex, s.IRN(k), j);
        }
    }
    return true;
}

void set_controls(Analysis& an) {
    const int heldBack = an.ICNTL(6);
    an.u = std::clamp(an.CNTL(2), 0.0, 1.0);
    an.dropTolerance = an.CNTL(3);
    an.zeroTolerance = an.CNTL(4);
    an.store.NLIM = (heldBack > 0 && heldBack < an.N) ? an.N - heldBack : an.N;
    an.LIMIT = an.ICNTL(4) != 0 ? an.ICNTL(4) : an.N;
    an.mode = an.ICNTL(7);
    an.rowSearch = an.ICNTL(4) <= 0;
}

void count_columns(Analysis& an) {
    ActiveStorage& s = an.store;
    for (int j = 1; j < an.N; ++j) s.COLLEN(j) = s.IQ(j + 1) - s.IQ(j);
    s.COLLEN(an.N) = an.NE - s.IQ(an.N) + 1;
}

// Drops the input entries below the drop tolerance, compacting the columns from the front.
void drop_small_entries(Analysis& an) {
    ActiveStorage& s = an.store;
    if (!an.dropping()) {
        an.nz = an.NE;
        return;
    }
    int kept = 0;
    for (int j = 1; j <= an.N; ++j) {
        const int start = s.IQ(j);
        const int count = s.COLLEN(j);
        s.IQ(j) = kept + 1;
        for (int k = start; k < start + count; ++k) {
            if (std::abs(s.A(k)) < an.dropTolerance) {
                ++an.INFO(6);
                continue;
            }
            ++kept;
            s.A(kept) = s.A(k);
            s.IRN(kept) = s.IRN(k);
        }
        s.COLLEN(j) = kept + 1 - s.IQ(j);
    }
    an.nz = kept;
}

// The position index of long lines lives in the row-list arrays (and IFIRST), which only a row
// search needs; in the given-sequence mode ROWNEXT holds the row preference and IFIRST the column
// sequence, so ROWPREV alone is free.
void bind_line_index(Analysis& an) {
    ActiveStorage& s = an.store;
    using Part = LineIndex::Part;
    const Part none{};
    const LineIndex::Lines lines{{s.IQ, s.IP}, {s.IRN, s.JCN}};  // by LineIndex::Kind: columns, rows
    // A column holds at most M entries and a row at most N: in a small matrix no line is ever long
    // enough, and the table is neither cleared nor looked at.
    const bool linesStayShort = std::max(an.M, an.N) < s.longLines.indexLength;
    if (an.rowSearch || linesStayShort) {
        s.index.bind({none, none, none}, lines, 0, s.longLines.indexLength);
    } else if (an.mode == kModeGiven) {
        s.index.bind({Part{s.ROWPREV, an.M}, none, none}, lines, std::max(an.M, an.N), s.longLines.indexLength);
    } else {
        s.index.bind({Part{s.ROWPREV, an.M}, Part{s.ROWNEXT, an.M}, Part{s.IFIRST, an.N}}, lines, std::max(an.M, an.N),
                     s.longLines.indexLength);
    }
    if (an.rowSearch || linesStayShort) return;  // nothing can be indexed
    for (int j = 1; j <= an.N; ++j) {
        if (s.COLLEN(j) > 0) s.index_column(j);
    }
    for (int i = 1; i <= an.M; ++i) {
        if (s.ROWLEN(i) > 0) s.index_row(i);
    }
}

}  // namespace

bool ks20_analyse_start(Analysis& an, const int* IFIRST) {
    an.INFO(2) = 0;
    an.INFO(4) = an.NE;
    an.INFO(5) = an.INFO(6) = an.INFO(7) = 0;
    an.RINFO(1) = 0.0;
    an.INFO(3) = an.NE;
    if (an.M < 1 || an.N < 1) return fail(an, kKs20adBadOrder);
    if (an.NE < 1) return fail(an, kKs20adNoEntries);
    if (an.LA < an.NE) return fail(an, kKs20adShortLA);
    an.INFO(1) = 0;
    if (!check_indices(an)) return false;
    ks20_analyse_print_entry(an, an.store.IP, IFIRST);

    set_controls(an);
    count_columns(an);
    drop_small_entries(an);
    if (an.mode == kModeGiven) {
        // The given row preference moves out of IP, which is about to hold the row file.
        for (int i = 1; i <= an.M; ++i) an.store.ROWNEXT(i) = an.store.IP(i);
        if (an.ICNTL(4) != 1) return fail(an, kKs20adBadSearchLimit);
    }
    return true;
}

bool ks20_analyse_build_lists(Analysis& an) {
    ActiveStorage& s = an.store;
    const int entries = an.nz;

    // Row file: each row ends where the next begins; filling from the ends downwards leaves the
    // columns of a row in decreasing order. IW(i) = j marks row i as met in column j.
    for (int i = 1; i <= an.M; ++i) s.ROWLEN(i) = 0;
    for (int k = 1; k <= entries; ++k) ++s.ROWLEN(s.IRN(k));
    s.IP(1) = s.ROWLEN(1) + 1;
    for (int i = 2; i <= an.M; ++i) s.IP(i) = s.IP(i - 1) + s.ROWLEN(i);
    for (int i = 1; i <= an.M; ++i) an.IW(i) = 0;
    for (int j = 1; j <= an.N; ++j) {
        for (int k = s.IQ(j); k < s.IQ(j) + s.COLLEN(j); ++k) {
            const int i = s.IRN(k);
            if (an.IW(i) == j) return fail(an, kKs20adDuplicate, i, j);
            an.IW(i) = j;
            s.JCN(--s.IP(i)) = j;
        }
    }
    for (int i = 1; i <= an.M; ++i) an.IW(i) = 0;
    s.colFree = s.rowFree = entries + 1;
    s.colStored = s.rowStored = entries;
    s.largestDemand = an.NE;

    // Count lists, built from the last line down so that each list starts in increasing order.
    for (int k = 1; k <= an.M; ++k) s.COLHEAD(k) = 0;
    if (an.rowSearch) {
        for (int k = 1; k <= an.N; ++k) s.IFIRST(k) = 0;
    }
    for (int i = an.M; i >= 1; --i) {
        if (s.ROWLEN(i) == 0) {
            s.IP(i) = an.emptyRows - an.M;  // empty rows take the last positions
            ++an.emptyRows;
        } else if (an.rowSearch) {
            s.insert_row(i);
        }
    }
    for (int j = an.N; j >= 1; --j) {
        if (s.COLLEN(j) > 0) {
            s.insert_column(j);
        } else if (an.mode != kModeGiven) {
            s.COLPREV(j) = s.COLNEXT(j) = 0;
            s.place_column(j);
        }
    }
    bind_line_index(an);
    return true;
}

}  // namespace kelsparse
