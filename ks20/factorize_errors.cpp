// KS20BD error messages: a banner line, then one line of text with its numbers.
#include "kelsparse/diag.hpp"
#include "ks20/factorize.hpp"

namespace kelsparse::ks20bd {
namespace {

constexpr const char* kBanner = " **** Error return from KS20BD ****";
constexpr const char* kBannerSpaced = " **** Error return from KS20BD **** ";  // shortage, small pivot
constexpr const char* kBannerShort = " **** Error return from KS20BD ***";     // after dropped entries
constexpr int kNumberWidth = 8;                                                // M, N, NE, NP, JOB, LFACT and lengths
constexpr int kIndexWidth = 6;                                                 // row and column indices
constexpr int kJobWidth = 2;                                                   // JOB inside " Call with JOB="

// Writes the given banner as a whole line and returns the writer, so that the message line can be
// chained onto it.
diag::Writer& banner(diag::Writer& w, const char* text) {
    return w.text(text).end_line();
}

// " Entry in row" i " and column" j followed by what is wrong with the entry.
void report_entry(const Factorize& f, int row, int column, const char* fault) {
    diag::Writer w(diag::error_unit(f.icntl));
    banner(w, kBanner)
        .text(" Entry in row")
        .integer(row, kIndexWidth)
        .text(" and column")
        .integer(column, kIndexWidth)
        .text(fault)
        .end_line();
}

}  // namespace

void report_start_error(const Factorize& f) {
    // A shortage gets its own message, with the spaced banner and LFACT, so it returns before this
    // function opens its own writer.
    if (f.INFO(1) == kStatusShortage) {
        report_shortage(f);
        return;
    }
    diag::Writer w(diag::error_unit(f.icntl));
    // Nothing is written when the error unit is inactive.
    if (!w.active()) return;
    switch (f.INFO(1)) {
        case kStatusBadOrder:
            banner(w, kBanner).text(" M =").integer(f.M, kNumberWidth).text(" N =").integer(f.N, kNumberWidth);
            break;
        case kStatusBadEntries:
            banner(w, kBanner).text(" NE =").integer(f.NE, kNumberWidth);
            break;
        case kStatusBadNp:
            banner(w, kBanner).text(" NP =").integer(f.NP, kNumberWidth).text(" N =").integer(f.N, kNumberWidth);
            break;
        case kStatusBadJob:
            banner(w, kBanner).text(" JOB =").integer(f.JOB, kNumberWidth);
            break;
        case kStatusDroppedBefore:
            banner(w, kBannerShort)
                .text(" Call with JOB=")
                .integer(f.JOB, kJobWidth)
                .text(" follows JOB=1 call in which entries were dropped");
            break;
        // Any other INFO(1) value writes nothing, not even the banner, and the line is not ended.
        default:
            return;
    }
    // Ends the message line; no case ends it itself.
    w.end_line();
}

void report_shortage(const Factorize& f) {
    diag::Writer w(diag::error_unit(f.icntl));
    // Unlike the other messages, this one does not check whether the writer is active before
    // writing.
    banner(w, kBannerSpaced).text(" LFACT must be increased from").integer(f.LFACT, kNumberWidth);
    // The minimum LFACT, taken from INFO(4), is shown only when ICNTL(8) is 0; otherwise the line
    // gives the current LFACT alone.
    if (f.ICNTL(8) == 0) w.text(" to at least").integer(f.INFO(4), kNumberWidth);
    w.end_line();
}

void report_duplicate(const Factorize& f, int row, int column) {
    // Duplicate and out-of-range entries share one layout: the row and column in the index width,
    // then the fault text.
    report_entry(f, row, column, " duplicated");
}

void report_out_of_range(const Factorize& f, int row, int column) {
    report_entry(f, row, column, " out of range");
}

void report_bad_column_order(const Factorize& f, int j) {
    diag::Writer w(diag::error_unit(f.icntl));
    banner(w, kBanner)
        .text(" Column")
        .integer(f.IQ(j), kIndexWidth)
        .text(" at position")
        .integer(j, kIndexWidth)
        .text(" out of range")
        .end_line();
}

void report_bad_column_start(const Factorize& f, int c) {
    diag::Writer w(diag::error_unit(f.icntl));
    banner(w, kBanner)
        .text(" Column")
        .integer(c, kIndexWidth)
        .text(" spans entries")
        .integer(f.IPTRA(c), kNumberWidth)
        .text(" to")
        .integer(f.column_end_unchecked(c), kNumberWidth)
        .text(" out of order")
        .end_line();
}

void report_small_pivot(const Factorize& f, int j) {
    diag::Writer w(diag::error_unit(f.icntl));
    banner(w, kBannerSpaced)
        .text(" Small pivot found in column")
        .integer(j, kIndexWidth)
        .text(" of the permuted matrix.")
        .end_line();
}

}  // namespace kelsparse::ks20bd
