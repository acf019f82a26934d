// The entry and exit dumps of KS30BD on the diagnostic unit: abbreviated at print level 3, in
// full from level 4.
#include "kelsparse/diag.hpp"
#include "ks30/factorize.hpp"
#include "ks30/factorize_print.hpp"

namespace kelsparse::ks30bd {

namespace {

constexpr int kScalarWidth = 10;  // M, N, NE, JOB, LA in the heading line
constexpr int kRinfoWidth = 12;
constexpr int kRinfoDecimals = 1;
constexpr int kListIndent = 1;

// With withValues false the listing carries a null A, so the printers show row indices only; with
// true they show (value, row index) pairs. The print level is ICNTL(3).
Ks30Listing listing(const Ks30Factorization& run, bool withValues) {
    return Ks30Listing{run.M,          run.N,   run.NB, run.ICNTL(3), withValues ? run.A.data() : nullptr,
                       run.IRN.data(), run.keep};
}

}  // namespace

void entry_dump(const Ks30Factorization& run) {
    // When the writer is not active nothing at all is written, so nothing below needs its own
    // guard.
    diag::Writer w(diag::diagnostic_unit(run.ICNTL.data(), diag::kLevelSummary));
    if (!w.active()) return;
    const int level = run.ICNTL(3);
    w.end_line().text(" Entering KS30B/BD with").end_line();
    w.text(" M =").integer(run.M, kScalarWidth).text("     N =").integer(run.N, kScalarWidth);
    w.text("     NE =").integer(run.NE, kScalarWidth).text("     JOB =").integer(run.JOB, kScalarWidth);
    w.text("     LA =").integer(run.LA, kScalarWidth).end_line();
    // Three reals from CNTL(2) and three integers from ICNTL(1); of the other controls only
    // ICNTL(5) and ICNTL(8) are shown.
    w.text(" CNTL (2:4) =").real_list(run.CNTL.at(2), 3);
    w.text(" ICNTL(1:3) =").int_list(run.ICNTL.data(), 3);
    w.text(" ICNTL(5)   =").int_list(run.ICNTL.at(5), 1);
    w.text(" ICNTL(8)   =").int_list(run.ICNTL.at(8), 1);
    w.text(" A =").end_line().pad_to(kListIndent + 1);
    // diag::list_limit picks, from the print level, how many of the NE values are listed.
    w.real_list(run.A.data(), diag::list_limit(level, run.NE), diag::kRealsPerLine, kListIndent);

    // Indices only at entry; the values were listed just above, in the order A holds them.
    const Ks30Listing indices = listing(run, false);
    ks30_print_stored_matrix(w, indices, " Indices for permuted matrix by blocks");
    ks30_print_list(w, level, " JCN (MAP) =", run.JCN.data(), run.NE);
    ks30_print_permutations(w, indices);
    ks30_print_keep_structure(w, indices);
    if (run.ICNTL(8) != 0) {
        // LBLOCK(NB) gives the NB counts of changed columns, block k at position k: the same list
        // call_kernel reads for the kernel's ICNTL(6).
        ks30_print_list(w, level, " LBLOCK (number of changed columns) =", run.keep.LBLOCK(run.NB).data(), run.NB);
    }
}

void exit_dump(const Ks30Factorization& run) {
    diag::Writer w(diag::diagnostic_unit(run.ICNTL.data(), diag::kLevelSummary));
    if (!w.active()) return;
    const int level = run.ICNTL(3);
    w.end_line().text(" Leaving KS30B/BD with").end_line();
    w.text(" INFO(1)   = ").int_list(run.INFO.data(), 1);
    w.text(" INFO(4:6) = ").int_list(run.INFO.at(4), 3);
    w.text(" RINFO(1)     =").fixed(run.RINFO(1), kRinfoWidth, kRinfoDecimals).end_line();

    // With values: at exit A holds the stored matrix in the block layout and, after it, the block
    // factors.
    const Ks30Listing values = listing(run, true);
    ks30_print_stored_matrix(w, values, " Permuted matrix by blocks");
    ks30_print_block_factors(w, values);
    ks30_print_permutations(w, values);
    // Of KEEP only IPTRL, IPTRU and KBLOCK are listed again, the parts that the block loop and the
    // kernel write.
    w.text(" Pointer information from KEEP").end_line();
    ks30_print_list(w, level, " IPTRL =", run.keep.IPTRL().data(), run.N);
    ks30_print_list(w, level, " IPTRU =", run.keep.IPTRU().data(), run.N);
    w.text(" Block structure information from KEEP").end_line();
    ks30_print_block_values(w, values, " KBLOCK (position of beginning of block) =", Ks30BlockValue::KBLOCK);
}

}  // namespace kelsparse::ks30bd
