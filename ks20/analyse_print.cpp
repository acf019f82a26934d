// Messages of the sparse analysis: errors, the switch warning, and the entry and exit dumps.
#include "kelsparse/diag.hpp"
#include "ks20/analyse.hpp"

namespace kelsparse {
namespace {

// Field widths in characters for the integers and headings of the dumps, and counts of the control
// and information entries shown.
constexpr int kScalarWidth = 10;       // M, N, NE, LA, NP and the space needed
constexpr int kIndexWidth = 6;         // row and column indices in per-entry messages
constexpr int kHeadingWidth = 5;       // column number after " Column"
constexpr int kListIndent = 4;         // continuation lines of labelled lists
constexpr int kShownControls = 4;      // CNTL(1:4)
constexpr int kShownIntControls = 7;   // ICNTL(1:7)
constexpr int kShownInfo = 7;          // INFO(1:7)
constexpr int kOperationDecimals = 1;  // RINFO(1) in the exit dump

// A labelled integer list: the label alone on its line, the values from the next line on.
void labelled_list(diag::Writer& w, const char* label, Vec1<const int> values, int count) {
    // The label ends its own line; values follow, kIntListPerLine to a line, and continuation
    // lines are indented by kListIndent.
    w.text(label).end_line().int_list(values.data(), count, diag::kIntListWidth, diag::kIntListPerLine, kListIndent);
}

}  // namespace

// Writes to the error unit taken from ICNTL and prints nothing when that writer is inactive. The
// meaning of `first` and `second` depends on the status.
void ks20_analyse_error(const Analysis& an, int status, int first, int second) {
    diag::Writer w(diag::error_unit(an.ICNTL.data()));
    if (!w.active()) return;
    w.text(" **** Error return from KS20AD ****").end_line();
    switch (status) {
        case kKs20adBadOrder:
            w.text(" M =").integer(an.M, kScalarWidth).text(" N =").integer(an.N, kScalarWidth);
            break;
        case kKs20adNoEntries:
            w.text(" NE =").integer(an.NE, kScalarWidth);
            break;
        case kKs20adShortLA:
            // Prints INFO(3), so the caller must set it first; ks20_analyse_fail_short_storage
            // does so before calling.
            w.text(" LA  must be increased from").integer(an.LA, kScalarWidth);
            w.text(" to at least").integer(an.INFO(3), kScalarWidth);
            break;
        case kKs20adDuplicate:  // first = row, second = column
            w.text(" Entry in row").integer(first, kIndexWidth).text(" and column").integer(second, kIndexWidth);
            w.text(" duplicated");
            break;
        case kKs20adBadSequence:  // first = step
            w.text(" Fault in component ").integer(first, kIndexWidth);
            w.text(" of column permutation given in IFIRST");
            break;
        case kKs20adBadIndex:  // first = row, second = column
            w.text(" Entry in row").integer(first, kIndexWidth).text(" and column").integer(second, kIndexWidth);
            w.text(" out of range");
            break;
        // Any other status, -6 included, prints only the banner line.
        default:  // status -6: the banner alone
            break;
    }
    w.finish_line();
}

// Reports a column start in IQ that breaks the order, with the offending value IQ(j).
void ks20_analyse_error_column_start(const Analysis& an, int j) {
    diag::Writer w(diag::error_unit(an.ICNTL.data()));
    w.text(" **** Error return from KS20AD ****").end_line();
    w.text(" Start of column")
        .integer(j, kIndexWidth)
        .text(" out of order in IQ:")
        .integer(an.store.IQ(j), kScalarWidth);
}

void ks20_analyse_warn_no_pivot(const Analysis& an) {
    // The warning goes to the diagnostic unit, not the error unit.
    diag::Writer w(diag::diagnostic_unit(an.ICNTL.data()));
    w.text(" Warning message from KS20AD: no suitable diagonal pivot").end_line();
    w.text(" found, so switched to full matrix processing.").end_line();
}

void ks20_analyse_print_entry(const Analysis& an, Vec1<const int> IP, Vec1<const int> IFIRST) {
    // The writer is opened with the summary level; when it is inactive, no dump is written.
    diag::Writer w(diag::diagnostic_unit(an.ICNTL.data(), diag::kLevelSummary));
    if (!w.active()) return;
    const int level = an.ICNTL(3);
    const ActiveStorage& s = an.store;
    w.end_line();
    w.text(" Entering KS20AD with M =").integer(an.M, kScalarWidth).text(" N =").integer(an.N, kScalarWidth);
    w.text(" NE =").integer(an.NE, kScalarWidth).text(" LA =").integer(an.LA, kScalarWidth).end_line();
    w.text(" CNTL =").real_list(an.CNTL.data(), kShownControls);
    w.text(" ICNTL =").int_list(an.ICNTL.data(), kShownIntControls);
    // At the full level every column is printed, otherwise only column 1 (all of them when N is
    // 1). With N = 5 below full level, only column 1 appears.
    const int shownColumns = (an.N == 1 || level >= diag::kLevelFull) ? an.N : 1;
    for (int j = 1; j <= shownColumns; ++j) {
        const int start = s.IQ(j);
        // A column ends where the next one starts, and the last one at NE+1. With IQ(1) = 1 and
        // IQ(2) = 4, column 1 shows 3 entries. Columns with end <= start are skipped.
        const int end = j < an.N ? s.IQ(j + 1) : an.NE + 1;
        if (end <= start) continue;
        w.text(" Column").integer(j, kHeadingWidth);
        // Values and row indices are printed in pairs; list_limit caps how many, depending on the
        // level.
        w.pairs(s.A.at(start), s.IRN.at(start), diag::list_limit(level, end - start));
    }
    // IP and IFIRST are printed only in mode 2.
    if (an.mode == kModeGiven) {
        labelled_list(w, " IP = ", IP, diag::list_limit(level, an.M));
        labelled_list(w, " IFIRST = ", IFIRST, diag::list_limit(level, an.N));
    }
}

void ks20_analyse_print_exit(const Analysis& an, int NP, Vec1<const int> IP) {
    diag::Writer w(diag::diagnostic_unit(an.ICNTL.data(), diag::kLevelSummary));
    if (!w.active()) return;
    w.end_line();
    w.text(" Leaving KS20AD with NP =").integer(NP, kScalarWidth);
    // RINFO(1) is printed in fixed form with one decimal.
    w.text(" RINFO(1) =").fixed(an.RINFO(1), diag::kRealWidth, kOperationDecimals).end_line();
    w.text(" INFO =").int_list(an.INFO.data(), kShownInfo);
    // By now finish_rows and finish_columns have turned IP and IQ into the final permutations; at
    // the full level they are printed whole, with no list limit.
    if (an.ICNTL(3) >= diag::kLevelFull) {
        labelled_list(w, " IP = ", IP, an.M);
        labelled_list(w, " IQ = ", an.store.IQ, an.N);
    }
}

}  // namespace kelsparse
