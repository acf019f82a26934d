// The entry and exit dumps of KS30AD on the diagnostic unit: abbreviated at print level 3, in
// full from level 4.
#include <algorithm>

#include "kelsparse/diag.hpp"
#include "ks30/analyse.hpp"

namespace kelsparse {

namespace {

constexpr int kScalarWidth = 10;     // M, N, NE, JOB, LA in the heading line
constexpr int kEntryIndexWidth = 6;  // row and column of a listed entry
constexpr int kEntriesPerLine = 3;
constexpr int kAbbreviatedEntries = 9;  // entries listed at print level 3
constexpr int kInfoPerLine = 12;        // INFO(1:12) on one line
constexpr int kRinfoWidth = 12;
constexpr int kRinfoDecimals = 1;
constexpr int kBlockNumberWidth = 6;
constexpr int kColumnNumberWidth = 5;
constexpr int kColumnValuesIndent = 12;  // values after " Column" j start in column 13
constexpr int kAbbreviatedBlocks = 10;   // blocks listed at print level 3
constexpr int kListIndent = 1;           // every line of a list starts with a blank

constexpr const char* kRowPermutationHeading = " Positions of original rows in the permuted matrix";
constexpr const char* kColumnPermutationHeading = " Positions of columns of permuted matrix in original matrix ";

int level(const Ks30Analysis& run) {
    // ICNTL(3) is the print level: the abbreviated dumps apply at level 3 and the full dumps from
    // diag::kLevelFull on.
    return run.ICNTL(3);
}

// A label line, then the first values of the list (all of them from print level 4).
void labelled_list(diag::Writer& w, const Ks30Analysis& run, const char* label, const int* values, int count,
                   int perLine = diag::kIntListPerLine) {
    w.text(label).end_line();
    // The first value starts one column after the list indent, matching the indent that int_list
    // gives each continuation line.
    w.pad_to(kListIndent + 1);
    w.int_list(values, diag::list_limit(level(run), count), diag::kIntListWidth, perLine, kListIndent);
}

// The same for every third entry of KEEP from `first` on (the block triples).
void labelled_triple_list(diag::Writer& w, const Ks30Analysis& run, const char* label, const int* first) {
    w.text(label).end_line();
    // The count is capped by the print level the same way labelled_list caps its lists, but it
    // counts blocks (NB), not array entries.
    const int count = diag::list_limit(level(run), run.NB);
    w.pad_to(kListIndent + 1);
    for (int k = 0; k < count; ++k) {
        if (k > 0 && k % diag::kIntListPerLine == 0) w.end_line().pad_to(kListIndent + 1);
        // A block triple takes three consecutive KEEP places, so stride 3 from `first` reaches the
        // same field of every block. For example, k = 2 reads first[6], the field of block 3.
        w.integer(first[3 * k], diag::kIntListWidth);
    }
    w.end_line();
}

void permutation_lists(diag::Writer& w, const Ks30Analysis& run) {
    // KEEP(1..M) holds the position of each original row, so the row permutation is listed
    // straight from the start of KEEP.
    labelled_list(w, run, kRowPermutationHeading, run.KEEP.data(), run.M);
    labelled_list(w, run, kColumnPermutationHeading, run.keep.columnAt().data(), run.N);
}

void column_rows(diag::Writer& w, int j, const int* rows, int count) {
    w.text(" Column").integer(j, kColumnNumberWidth);
    w.int_list(rows, count, diag::kIntListWidth, diag::kIntListPerLine, kColumnValuesIndent);
}

// The stored structure block by block; at print level 3 only the first column of the first ten
// blocks.
void block_listing(diag::Writer& w, const Ks30Analysis& run) {
    // The full listing applies from print level 4. Below that, at most kAbbreviatedBlocks blocks
    // are shown, one column each.
    const bool full = level(run) >= diag::kLevelFull;
    const int blocks = full ? run.NB : std::min(run.NB, kAbbreviatedBlocks);
    Vec1<const int> IPTRD = run.keep.IPTRD();
    Vec1<const int> IPTRO = run.keep.IPTRO();
    w.text(" Permuted matrix by blocks (IRN)").end_line();
    if (!full) w.text(" Only first column of up to 10 blocks printed").end_line();
    w.text(" Diagonal blocks").end_line();
    // l ends as the last position of the previous block, so block k covers positions f..l. For
    // example, NBLOCK = 3, 2 gives block 1 positions 1..3 and block 2 positions 4..5.
    int l = 0;
    for (int k = 1; k <= blocks; ++k) {
        const int f = l + 1;
        l += run.keep.NBLOCK(k);
        w.text(" Block").integer(k, kBlockNumberWidth).end_line();
        // Column j's rows in its diagonal block lie at IRN(IPTRD(j)) to IRN(IPTRD(j+1)-1). The
        // upper bound f in abbreviated mode limits this to the first column.
        for (int j = f; j <= (full ? l : f); ++j) column_rows(w, j, run.IRN.at(IPTRD(j)), IPTRD(j + 1) - IPTRD(j));
    }
    // When IPTRO(N+1) equals IPTRO(1), no column stores off-diagonal entries, so the heading is
    // omitted as well.
    if (IPTRO(run.N + 1) == IPTRO(1)) return;
    w.text(" Off-diagonal entries").end_line();
    l = 0;
    for (int k = 1; k <= blocks; ++k) {
        const int f = l + 1;
        l += run.keep.NBLOCK(k);
        for (int j = f; j <= (full ? l : f); ++j) {
            // Columns with no off-diagonal entries are skipped, so no empty " Column" lines
            // appear.
            if (IPTRO(j + 1) > IPTRO(j)) column_rows(w, j, run.IRN.at(IPTRO(j)), IPTRO(j + 1) - IPTRO(j));
        }
    }
}

}  // namespace

void ks30_entry_dump(const Ks30Analysis& run) {
    // The writer is active only when the diagnostic unit prints at the summary level; otherwise
    // the dump returns before writing anything.
    diag::Writer w(diag::diagnostic_unit(run.ICNTL.data(), diag::kLevelSummary));
    if (!w.active()) return;
    w.end_line().text(" Entering KS30A/AD with").end_line();
    w.text(" M =").integer(run.M, kScalarWidth).text("     N =").integer(run.N, kScalarWidth);
    w.text("     NE =").integer(run.NE, kScalarWidth).text("     JOB =").integer(run.JOB, kScalarWidth);
    w.text("     LA =").integer(run.LA, kScalarWidth).end_line();
    w.text(" CNTL (1:4) =").real_list(run.CNTL.data(), 4);
    w.text(" ICNTL(1:4) = ").int_list(run.ICNTL.data(), 4);
    w.text(" ICNTL(6:8) = ").int_list(run.ICNTL.at(6), 3);

    w.text(" Entries:").end_line();
    // Below the full level, at most kAbbreviatedEntries (A, IRN, JCN) triples are printed.
    const int entries = level(run) >= diag::kLevelFull ? run.NE : std::min(run.NE, kAbbreviatedEntries);
    for (int k = 1; k <= entries; ++k) {
        w.real(run.A(k)).integer(run.IRN(k), kEntryIndexWidth).integer(run.JCN(k), kEntryIndexWidth);
        // Three triples go on each line, and the last line is closed even when it holds fewer.
        if (k % kEntriesPerLine == 0 || k == entries) w.end_line();
    }
    // Only JOB = 2 takes the permutations from the caller, so only then are they part of the input
    // worth showing.
    if (run.JOB == 2) {
        w.text(" Permutations input (JOB=2)").end_line();
        permutation_lists(w, run);
    }
    // A nonzero ICNTL(8) means IW(1..N) carries the caller's per-column flags, so they are dumped
    // as well.
    if (run.ICNTL(8) != 0) {
        w.text(" Value of IW entries on call with ICNTL(8) =").integer(run.ICNTL(8), diag::kIntListWidth).end_line();
        w.pad_to(kListIndent + 1);
        w.int_list(run.IW.data(), diag::list_limit(level(run), run.N), diag::kIntListWidth, diag::kIntListPerLine,
                   kListIndent);
    }
}

void ks30_exit_dump(const Ks30Analysis& run) {
    diag::Writer w(diag::diagnostic_unit(run.ICNTL.data(), diag::kLevelSummary));
    if (!w.active()) return;
    w.end_line().text(" Leaving KS30A/AD with").end_line();
    w.text(" INFO(1:12)  =").end_line();
    // INFO(1:12) goes on a single line, because kInfoPerLine equals the twelve values printed.
    w.pad_to(kListIndent + 1).int_list(run.INFO.data(), 12, diag::kIntListWidth, kInfoPerLine, kListIndent);
    w.text(" RINFO(1) =").fixed(run.RINFO(1), kRinfoWidth, kRinfoDecimals).end_line();
    block_listing(w, run);
    labelled_list(w, run, " JCN (MAP) =", run.JCN.data(), run.NE);
    w.text(" Contents of KEEP array").end_line();
    permutation_lists(w, run);
    w.text(" Pointer information from KEEP").end_line();
    labelled_list(w, run, " IPTRD =", run.keep.IPTRD().data(), run.N + 1);
    labelled_list(w, run, " IPTRO =", run.keep.IPTRO().data(), run.N + 1);
    w.text(" Block structure information from KEEP").end_line();
    // The address of block 1's NBLOCK gives labelled_triple_list the start of the triples. MBLOCK
    // on the next line starts one place later.
    labelled_triple_list(w, run, " NBLOCK (order blocks) =", &run.keep.NBLOCK(1));
    labelled_triple_list(w, run, " MBLOCK (triangular flag and number packed rows) =", &run.keep.MBLOCK(1));
    if (run.ICNTL(8) != 0) {
        // The LBLOCK list holds one count per block, hence NB values.
        labelled_list(w, run, " LBLOCK (number of changed columns) =", run.keep.LBLOCK(run.NB).data(), run.NB);
    }
}

}  // namespace kelsparse
