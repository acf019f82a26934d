// The messages of KS30AD: errors on the error unit, per-entry messages on the diagnostic unit.
#include "kelsparse/diag.hpp"
#include "ks30/analyse.hpp"

namespace kelsparse {

namespace {

constexpr int kErrorNumberWidth = 10;  // M, N, NE, JOB, LA, space needed
constexpr int kOrderWidth = 7;         // order and rank of the structural-singularity message
constexpr int kEntryWidth = 7;         // entry index of per-entry messages
constexpr int kIndexWidth = 6;         // row and column of per-entry messages
constexpr int kMessageLimit = 10;      // per-entry messages of each kind

constexpr const char* kErrorPrefix = " Error return from KS30A/AD because";

}  // namespace

void ks30_error_message(const Ks30Analysis& run, int usableEntries) {
    diag::Writer w(diag::error_unit(run.ICNTL.data()));
    if (!w.active()) return;
    w.text(kErrorPrefix);
    switch (run.INFO(1)) {
        case -1:
            w.text(" M =").integer(run.M, kErrorNumberWidth).text(" and N =").integer(run.N, kErrorNumberWidth);
            break;
        case -2:  // NE < 1, or no entry in range: the number of usable entries is shown
            w.text(" NE =").integer(run.NE < 1 ? run.NE : usableEntries, kErrorNumberWidth);
            break;
        case -3:
            w.text(" LA is").integer(run.LA, kErrorNumberWidth).end_line();
            w.text(" and must be at least").integer(run.INFO(3), kErrorNumberWidth);
            break;
        case -4:
            w.text(" matrix structurally  singular").end_line();
            w.text(" order is ").integer(run.N, kOrderWidth).text(" and structural rank");
            w.integer(run.INFO(10), kOrderWidth);
            break;
        case -5:
            w.text(" faulty permutations input when JOB = 2");
            break;
        case -6:
            w.text(" JOB = ").integer(run.JOB, kErrorNumberWidth);
            break;
        default:
            break;
    }
    w.end_line();
}

void ks30_out_of_range_message(const Ks30Analysis& run, int entry, int row, int column) {
    if (run.INFO(12) > kMessageLimit) return;
    diag::Writer w(diag::diagnostic_unit(run.ICNTL.data()));
    w.text(" Message from KS30A/AD .. indices for entry ").integer(entry, kEntryWidth).text(" are");
    w.integer(row, kIndexWidth).integer(column, kIndexWidth).end_line();
}

void ks30_duplicate_message(const Ks30Analysis& run, int position, int row, int column) {
    if (run.INFO(11) > kMessageLimit) return;
    diag::Writer w(diag::diagnostic_unit(run.ICNTL.data()));
    w.text(" Message from KS30A/AD .. duplicate in position ").integer(position, kEntryWidth).text(" with indices");
    w.integer(row, kIndexWidth).integer(column, kIndexWidth).end_line();
}

}  // namespace kelsparse
