// The entry dump and the exit print of KS30CD on the diagnostic unit: abbreviated at print level 3
// (the first column of at most 10 blocks, the first 10 entries of each list), in full from level 4.
#include "kelsparse/diag.hpp"
#include "ks30/factorize_print.hpp"
#include "ks30/solve.hpp"

namespace kelsparse {

namespace {

constexpr int kScalarWidth = 8;  // M, N, LA in the heading line
constexpr int kJobWidth = 2;
constexpr int kBlockCountWidth = 7;
constexpr int kControlWidth = 6;  // ICNTL entries
constexpr int kStatusWidth = 6;   // INFO(1) on exit
constexpr int kVectorIndent = 8;  // continuation lines of RHS and X

Ks30Listing listing(const Ks30Solve& s) {
    return {s.M, s.N, s.keep.NB(), s.ICNTL(3), s.A.data(), s.IRN.data(), s.keep};
}

void heading(diag::Writer& w, const Ks30Solve& s) {
    w.end_line().text(" Entering KS30C/CD with").end_line();
    w.text(" M =").integer(s.M, kScalarWidth).text("     N =").integer(s.N, kScalarWidth);
    w.text("     LA =").integer(s.LA, kScalarWidth).text("      JOB =").integer(s.JOB, kJobWidth).end_line();
    w.text("   TRANS =").text(s.transposed ? " T" : " F");  // the letter in 2 places
    w.text("      No. of blocks =").integer(s.keep.NB(), kBlockCountWidth).end_line();
    w.text("   CNTL(5)    = ").real(s.CNTL(5)).end_line();
    w.text("   ICNTL(1:3) = ").int_list(s.ICNTL.data(), 3, kControlWidth);
    w.text("   ICNTL(5)   = ").integer(s.ICNTL(5), kControlWidth).end_line();
    w.text("   ICNTL(9)   = ").integer(s.ICNTL(9), kControlWidth).end_line();
}

// A label, then the first values (all of them from print level 4), five a line.
void vector(diag::Writer& w, const Ks30Solve& s, const char* label, Vec1<const double> values, int count) {
    w.text(label).real_list(values.data(), diag::list_limit(s.ICNTL(3), count), diag::kRealsPerLine, kVectorIndent);
}

}  // namespace

void ks30_solve_entry_dump(const Ks30Solve& s) {
    diag::Writer w(diag::diagnostic_unit(s.ICNTL.data(), diag::kLevelSummary));
    if (!w.active()) return;
    const Ks30Listing blocks = listing(s);
    heading(w, s);
    ks30_print_stored_matrix(w, blocks, " Permuted matrix by blocks");
    ks30_print_block_factors(w, blocks);
    ks30_print_permutations(w, blocks);
    ks30_print_keep_structure(w, blocks);
    vector(w, s, " RHS =  ", s.RHS, s.d);
}

void ks30_solve_exit_print(const Ks30Solve& s) {
    diag::Writer w(diag::diagnostic_unit(s.ICNTL.data(), diag::kLevelSummary));
    if (!w.active()) return;
    w.end_line().text(" Leaving KS30C/CD with INFO(1) =").integer(s.INFO(1), kStatusWidth).end_line();
    if (s.JOB >= 2) {
        const int shown = s.JOB == 4 && s.INFO(1) != -9 ? 3 : 2;
        w.text(" ERROR =").real_list(s.ERROR.data(), shown);
    }
    vector(w, s, " X =    ", s.X, s.g);
}

}  // namespace kelsparse
