// The messages of KS30BD: errors and the switch warning on the error unit.
#include "kelsparse/diag.hpp"
#include "ks30/factorize.hpp"

namespace kelsparse::ks30bd {

namespace {

constexpr int kErrorNumberWidth = 10;  // M, N, NE, JOB, LA, space needed
constexpr int kBlockWidth = 4;         // block number and block count

constexpr const char* kErrorPrefix = " Error return from KS30B/BD";

}  // namespace

// Picks the reason from INFO(1); a status not listed below prints only the prefix and " because".
// For a short LA the least length printed is INFO(4), which check_arguments sets to 2*NE before
// calling this.
void error_message(const Ks30Factorization& run) {
    diag::Writer w(diag::error_unit(run.ICNTL.data()));
    if (!w.active()) return;
    w.text(kErrorPrefix).text(" because");
    switch (run.INFO(1)) {
        case kStatusBadOrder:
            w.text(" M =").integer(run.M, kErrorNumberWidth).text(" and N =").integer(run.N, kErrorNumberWidth);
            break;
        case kStatusBadEntries:
            w.text(" NE =").integer(run.NE, kErrorNumberWidth);
            break;
        case kStatusShortage:
            w.text(" LA is").integer(run.LA, kErrorNumberWidth).end_line();
            w.text(" and must be at least").integer(run.INFO(4), kErrorNumberWidth);
            break;
        case kStatusBadAnalysis:
            w.text(" KEEP, IRN and JCN do not hold an analysis of this matrix");
            break;
        case kStatusBadJob:
            w.text(" JOB = ").integer(run.JOB, kErrorNumberWidth);
            break;
        default:
            break;
    }
    w.end_line();
}

// Called when a block needs JOB = 1 under JOB = 2 but ICNTL(11) does not allow the switch; INFO(1)
// already holds kStatusIncompatible.
void incompatible_message(const Ks30Factorization& run) {
    diag::Writer w(diag::error_unit(run.ICNTL.data()));
    w.text(kErrorPrefix).text(" with JOB=2 because ").end_line();
    w.text(" the matrix is incompatible with expectations").end_line();
}

// Reported when the kernel returns kKernelDroppedBefore for a block; INFO(1) then holds
// kStatusDroppedBefore.
void dropped_message(const Ks30Factorization& run) {
    diag::Writer w(diag::error_unit(run.ICNTL.data()));
    w.text(kErrorPrefix).text(" with JOB greater than 1").end_line();
    w.text(" and entries dropped during previous factorization").end_line();
}

// Only when ICNTL(10) = 1 stops the call at block k; the least LA found, INFO(4), is not printed
// here.
void block_shortage_message(const Ks30Factorization& run, int k) {
    diag::Writer w(diag::error_unit(run.ICNTL.data()));
    w.text(kErrorPrefix).text(" because LA is too small.");
    w.text(" In block").integer(k, kBlockWidth).text(" of ").integer(run.NB, kBlockWidth).end_line();
}

void switch_warning(const Ks30Factorization& run, int k) {
    // The one warning of the factorization goes to the error unit, from print level 2.
    if (run.ICNTL(3) < diag::kLevelWarnings) return;
    diag::Writer w(diag::error_unit(run.ICNTL.data()));
    // switch_to_job1 sets blockJob to 1, and later blocks then never ask to switch, so this is
    // printed at most once a call, with k the first block switched.
    w.text(" Warning from KS30B/BD. Switched from JOB=2 to JOB=1");
    w.text(" in block").integer(k, kBlockWidth).text(" of ").integer(run.NB, kBlockWidth).end_line();
}

}  // namespace kelsparse::ks30bd
