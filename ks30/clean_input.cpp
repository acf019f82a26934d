// Input cleaning: entries with an out-of-range index are counted, reported and left out; the
// others are chained by column. The summary at the end reports what was cleaned and marks the MAP
// for summing when duplicates were found.
#include "kelsparse/diag.hpp"
#include "ks30/analyse.hpp"

namespace kelsparse {

namespace {

constexpr int kSummaryCountWidth = 8;
constexpr int kCleanedFlag = 1;  // INFO(1) warning: duplicates or out-of-range entries
constexpr int kNoEntry = 0;      // end of a column chain; MAP of an out-of-range entry until the end

}  // namespace

bool ks30_clean_input(Ks30Analysis& run) {
    Vec1<int> chainHead = run.chainHead();
    for (int j = 1; j <= run.N; ++j) chainHead(j) = kNoEntry;
    // Each column's chain starts at its most recent entry: the chains list entries by decreasing
    // input position.
    for (int k = 1; k <= run.NE; ++k) {
        const int row = run.IRN(k);
        const int column = run.JCN(k);
        if (row < 1 || row > run.M || column < 1 || column > run.N) {
            ++run.INFO(12);
            ks30_out_of_range_message(run, k, row, column);
            run.JCN(k) = kNoEntry;
        } else {
            run.JCN(k) = chainHead(column);
            chainHead(column) = k;
        }
    }
    if (run.INFO(12) < run.NE) return true;
    // No entry lies in the matrix: there is nothing to analyse.
    run.INFO(1) = -2;
    ks30_error_message(run, run.NE - run.INFO(12));
    return false;
}

void ks30_report_cleaning(Ks30Analysis& run) {
    const int duplicates = run.INFO(11);
    const int outOfRange = run.INFO(12);
    if (duplicates == 0 && outOfRange == 0) return;
    run.INFO(1) += kCleanedFlag;
    diag::Writer w(diag::diagnostic_unit(run.ICNTL.data()));
    if (duplicates > 0) {
        w.text(" Message from KS30A/AD ..")
            .integer(duplicates, kSummaryCountWidth)
            .text(" duplicates found")
            .end_line();
    }
    if (outOfRange > 0) {
        w.text(" Message from KS30A/AD ..").integer(outOfRange, kSummaryCountWidth);
        w.text(" out-of-range indices found").end_line();
    }
    if (duplicates > 0) run.JCN(1) = -run.JCN(1);  // tells the factorization to sum
}

}  // namespace kelsparse
