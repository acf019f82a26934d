// The entry dump and the exit print of KS30CD on the diagnostic unit: abbreviated at print level 3
// (the first column of at most 10 blocks, the first 10 entries of each list), in full from level 4.
#include <algorithm>
#include <cstdint>

#include "kelsparse/diag.hpp"
#include "ks20/factor_layout.hpp"
#include "ks30/solve.hpp"

namespace kelsparse {

namespace {

constexpr int kScalarWidth = 8;  // M, N, LA in the heading line
constexpr int kJobWidth = 2;
constexpr int kBlockCountWidth = 7;
constexpr int kControlWidth = 6;  // ICNTL entries
constexpr int kStatusWidth = 6;   // INFO(1) on exit
constexpr int kBlockNumberWidth = 6;
constexpr int kColumnNumberWidth = 5;
constexpr int kAbbreviatedBlocks = 10;  // blocks listed at print level 3
constexpr int kPermutationIndent = 1;   // continuation lines of the permutations
constexpr int kPointerIndent = 8;       // every line of the pointer and block lists
constexpr int kVectorIndent = 8;        // continuation lines of RHS and X

constexpr const char* kRowPermutationHeading = " Positions of original rows in the permuted matrix";
constexpr const char* kColumnPermutationHeading = " Positions of columns of permuted matrix in original matrix ";

struct Dump {
    const Ks30Solve& s;
    diag::Writer& w;
    bool full;  // print level 4 or more

    int limit(int count) const { return diag::list_limit(s.ICNTL(3), count); }
    int blocks() const { return full ? s.keep.NB() : std::min(s.keep.NB(), kAbbreviatedBlocks); }
    int lastColumn(int k, int first) const { return full ? first + s.keep.NBLOCK(k) - 1 : first; }

    // " Column" j and the (value, row) pairs of the stored entries first..last.
    void column_entries(int j, int first, int last) const {
        w.text(" Column").integer(j, kColumnNumberWidth).pairs(s.A.at(first), s.IRN.at(first), last - first + 1);
    }

    void integers(const int* values, int count, int indent) const {
        w.pad_to(indent + 1).int_list(values, limit(count), diag::kIntListWidth, diag::kIntListPerLine, indent);
    }

    void labelled_pointers(const char* label, Vec1<const int> values, int count) const {
        w.text(label).end_line();
        integers(values.data(), count, kPointerIndent);
    }

    // One entry of every block triple from `offset` on (0 NBLOCK, 1 MBLOCK, 2 KBLOCK).
    void labelled_triples(const char* label, int offset) const {
        w.text(label).end_line().pad_to(kPointerIndent + 1);
        const int count = limit(s.keep.NB());
        Vec1<const int> triples(s.keep.blocks());
        for (int k = 1; k <= count; ++k) {
            if (k > 1 && (k - 1) % diag::kIntListPerLine == 0) w.end_line().pad_to(kPointerIndent + 1);
            w.integer(triples(3 * k - 2 + offset), diag::kIntListWidth);
        }
        w.end_line();
    }

    void vector(const char* label, Vec1<const double> values, int count) const {
        w.text(label).real_list(values.data(), limit(count), diag::kRealsPerLine, kVectorIndent);
    }
};

void heading(const Dump& dump) {
    const Ks30Solve& s = dump.s;
    diag::Writer& w = dump.w;
    w.end_line().text(" Entering KS30C/CD with").end_line();
    w.text(" M =").integer(s.M, kScalarWidth).text("     N =").integer(s.N, kScalarWidth);
    w.text("     LA =").integer(s.LA, kScalarWidth).text("      JOB =").integer(s.JOB, kJobWidth).end_line();
    w.text("   TRANS =").text(s.transposed ? " T" : " F");
    w.text("      No. of blocks =").integer(s.keep.NB(), kBlockCountWidth).end_line();
    w.text("   CNTL(5)    = ").real(s.CNTL(5)).end_line();
    w.text("   ICNTL(1:3) = ").int_list(s.ICNTL.data(), 3, kControlWidth);
    w.text("   ICNTL(5)   = ").integer(s.ICNTL(5), kControlWidth).end_line();
    w.text("   ICNTL(9)   = ").integer(s.ICNTL(9), kControlWidth).end_line();
}

void permuted_matrix(const Dump& dump) {
    const Ks30Solve& s = dump.s;
    Vec1<const int> IPTRD = s.keep.IPTRD(), IPTRO = s.keep.IPTRO();
    dump.w.text(" Permuted matrix by blocks").end_line();
    if (!dump.full) dump.w.text(" Only first column of up to 10 blocks printed").end_line();
    dump.w.text(" Diagonal blocks").end_line();
    for (int k = 1, first = 1; k <= dump.blocks(); first += s.keep.NBLOCK(k), ++k) {
        dump.w.text(" Block").integer(k, kBlockNumberWidth).end_line();
        for (int j = first; j <= dump.lastColumn(k, first); ++j) dump.column_entries(j, IPTRD(j), IPTRD(j + 1) - 1);
    }
    if (IPTRD(s.N + 1) >= IPTRO(s.N + 1)) return;  // no off-diagonal entries
    dump.w.text(" Off-diagonal entries").end_line();
    for (int k = 1, first = 1; k <= dump.blocks(); first += s.keep.NBLOCK(k), ++k) {
        for (int j = first; j <= dump.lastColumn(k, first); ++j) {
            if (IPTRO(j + 1) > IPTRO(j)) dump.column_entries(j, IPTRO(j), IPTRO(j + 1) - 1);
        }
    }
}

// The factors of one non-triangular block whose columns are first..first+n-1: its L and U parts
// by column (numbered as in the permuted matrix), then its full part.
void block_factors(const Dump& dump, int k, int first) {
    const Ks30Solve& s = dump.s;
    diag::Writer& w = dump.w;
    const int g0 = s.keep.IPTRO()(s.N + 1) - 1;
    const int start = g0 + (k == 1 ? 1 : s.keep.KBLOCK(k));
    Vec1<const double> FACT = s.A.from(start);
    Vec1<const int> IRNF = s.IRN.from(start);
    Vec1<const int> IPTRL = s.keep.IPTRL().from(first), IPTRU = s.keep.IPTRU().from(first);
    const int n = s.keep.NBLOCK(k);
    auto part = [&](int local, const char* which, int from, int to, bool always) {
        if (to < from && !always) return;
        w.text(" Column").integer(first + local - 1, kColumnNumberWidth).text(which);
        w.pairs(FACT.at(from), IRNF.at(from), std::max(to - from + 1, 0));
    };
    w.text(" Block").integer(k, kBlockNumberWidth).end_line();
    part(1, " of L", IPTRU(1) + 1, IPTRL(1), true);
    for (int local = 2; dump.full && local <= n; ++local) {
        part(local, " of U", ks20::u_part_start(IPTRL, local), IPTRU(local), false);
        part(local, " of L", IPTRU(local) + 1, IPTRL(local), false);
    }
    const int q = IPTRL(n);
    const int rows = IRNF(2);
    const int columns = n - s.keep.MBLOCK(k);
    const std::int64_t values = std::int64_t{rows} * columns;
    w.text(" Full block").end_line();
    w.text(" Row indices").end_line();
    dump.integers(IRNF.at(q + 1), rows, 0);
    w.text(" Column pivoting information").end_line();
    dump.integers(IRNF.at(q + rows + 1), columns, 0);
    w.text(" Reals by columns").end_line();
    w.real_list(FACT.at(q + 1), dump.limit(saturate_int(values)));
}

void factorized_matrix(const Dump& dump) {
    dump.w.text(" Factorized matrix by blocks").end_line();
    for (int k = 1, first = 1; k <= dump.blocks(); first += dump.s.keep.NBLOCK(k), ++k) {
        if (dump.s.keep.MBLOCK(k) >= 0) block_factors(dump, k, first);
    }
}

void keep_contents(const Dump& dump) {
    const Ks30Solve& s = dump.s;
    diag::Writer& w = dump.w;
    w.text(" Contents of KEEP array").end_line();
    w.text(kRowPermutationHeading).end_line();
    dump.integers(s.keep.rowPosition().data(), s.M, kPermutationIndent);
    w.text(kColumnPermutationHeading).end_line();
    dump.integers(s.keep.columnAt().data(), s.N, kPermutationIndent);
    w.text(" Pointer information from KEEP").end_line();
    dump.labelled_pointers(" IPTRD =", s.keep.IPTRD(), s.N + 1);
    dump.labelled_pointers(" IPTRO =", s.keep.IPTRO(), s.N + 1);
    dump.labelled_pointers(" IPTRL =", s.keep.IPTRL(), s.N);
    dump.labelled_pointers(" IPTRU =", s.keep.IPTRU(), s.N);
    w.text(" Block structure information from KEEP").end_line();
    dump.labelled_triples(" NBLOCK (order blocks) =", 0);
    dump.labelled_triples(" MBLOCK (triangular flag and number packed rows) =", 1);
    dump.labelled_triples(" KBLOCK (position of beginning of block) =", 2);
}

}  // namespace

void ks30_solve_entry_dump(const Ks30Solve& s) {
    diag::Writer w(diag::diagnostic_unit(s.ICNTL.data(), diag::kLevelSummary));
    if (!w.active()) return;
    const Dump dump{s, w, s.ICNTL(3) >= diag::kLevelFull};
    heading(dump);
    permuted_matrix(dump);
    factorized_matrix(dump);
    keep_contents(dump);
    dump.vector(" RHS =  ", s.RHS, s.d);
}

void ks30_solve_exit_print(const Ks30Solve& s) {
    diag::Writer w(diag::diagnostic_unit(s.ICNTL.data(), diag::kLevelSummary));
    if (!w.active()) return;
    const Dump dump{s, w, s.ICNTL(3) >= diag::kLevelFull};
    w.end_line().text(" Leaving KS30C/CD with INFO(1) =").integer(s.INFO(1), kStatusWidth).end_line();
    if (s.JOB >= 2) {
        const int shown = s.JOB == 4 && s.INFO(1) != -9 ? 3 : 2;
        w.text(" ERROR =").real_list(s.ERROR.data(), shown);
    }
    dump.vector(" X =    ", s.X, s.g);
}

}  // namespace kelsparse
