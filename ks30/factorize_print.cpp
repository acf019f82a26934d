// Listings of the stored block triangular form and of the block factors.
#include "ks30/factorize_print.hpp"

#include <algorithm>
#include <cstdint>

#include "ks20/factor_layout.hpp"

namespace kelsparse {

namespace {

constexpr int kListIndent = 1;           // every line of a list starts with a blank
constexpr int kBlockNumberWidth = 6;     // " Block" k
constexpr int kColumnNumberWidth = 5;    // " Column" j
constexpr int kColumnValuesIndent = 12;  // the row indices after " Column" j start in column 13
// Abbreviated listings show at most this many blocks, each by its first column only.
constexpr int kAbbreviatedBlocks = 10;

// Full listings start at diag::kLevelFull; below it for_listed_blocks abbreviates.
bool full(const Ks30Listing& listing) {
    return listing.level >= diag::kLevelFull;
}

// Calls visit(k, f, last) for every block listed, f being the block's first position and last the
// last of its positions listed (all of them in a full listing, else only the first).
template <class Visit>
void for_listed_blocks(const Ks30Listing& listing, Visit visit) {
    // Example: NB = 25 below the full level visits blocks 1..10, each with last = f; l still adds
    // up every listed block's order, so f stays right.
    const int blocks = full(listing) ? listing.NB : std::min(listing.NB, kAbbreviatedBlocks);
    int l = 0;
    for (int k = 1; k <= blocks; ++k) {
        const int f = l + 1;
        l += listing.keep.NBLOCK(k);
        visit(k, f, full(listing) ? l : f);
    }
}

// Positions first..last-1 of column j: row indices, or (value, index) pairs when values are known.
void column_entries(diag::Writer& w, const Ks30Listing& listing, int j, int first, int last) {
    w.text(" Column").integer(j, kColumnNumberWidth);
    // IRN and A are raw pointers, so position first is at offset first - 1; last is one past the
    // column's end, giving last - first entries.
    if (listing.A == nullptr) {
        w.int_list(listing.IRN + first - 1, last - first, diag::kIntListWidth, diag::kIntListPerLine,
                   kColumnValuesIndent);
    } else {
        w.pairs(listing.A + first - 1, listing.IRN + first - 1, last - first);
    }
}

// Part `which` (" of U" or " of L") of a column of the block factors, when not empty.
void factor_part(diag::Writer& w, int j, const char* which, Vec1<const double> FACT, Vec1<const int> IRNF, int first,
                 int last) {
    // The IPTRL and IPTRU ranges are inclusive here, so last < first marks an empty part.
    if (last < first) return;
    w.text(" Column")
        .integer(j, kColumnNumberWidth)
        .text(which)
        .pairs(FACT.at(first), IRNF.at(first), last - first + 1);
}

// The full part of one block: its rows, its pivot record and its values by columns.
void full_block(diag::Writer& w, const Ks30Listing& listing, Vec1<const double> FACT, Vec1<const int> IRNF, int q,
                int nf) {
    // mf is read from IRNF(2) of the block's factor area, not relative to q; then rows are at
    // IRNF(q+1..q+mf), nf pivoting entries follow, and mf*nf reals by columns start at FACT(q+1).
    // A negative mf lists nothing; mf = 3, nf = 2 gives 3 rows, 2 pivot entries and 6 reals.
    const int mf = IRNF(2);
    const std::int64_t values = std::max(std::int64_t{0}, std::int64_t{mf} * nf);
    w.text(" Full block").end_line();
    ks30_print_list(w, listing.level, " Row indices", IRNF.at(q + 1), std::max(mf, 0));
    ks30_print_list(w, listing.level, " Column pivoting information", IRNF.at(q + mf + 1), mf > 0 ? nf : 0);
    w.text(" Reals by columns").end_line().pad_to(kListIndent + 1);
    w.real_list(FACT.at(q + 1), diag::list_limit(listing.level, saturate_int(values)), diag::kRealsPerLine,
                kListIndent);
}

}  // namespace

void ks30_print_list(diag::Writer& w, int level, const char* label, const int* values, int count) {
    w.text(label).end_line().pad_to(kListIndent + 1);
    w.int_list(values, diag::list_limit(level, count), diag::kIntListWidth, diag::kIntListPerLine, kListIndent);
}

void ks30_print_stored_matrix(diag::Writer& w, const Ks30Listing& listing, const char* heading) {
    Vec1<const int> IPTRD = listing.keep.IPTRD();
    Vec1<const int> IPTRO = listing.keep.IPTRO();
    w.text(heading).end_line();
    if (!full(listing)) w.text(" Only first column of up to 10 blocks printed").end_line();
    w.text(" Diagonal blocks").end_line();
    for_listed_blocks(listing, [&](int k, int f, int last) {
        w.text(" Block").integer(k, kBlockNumberWidth).end_line();
        for (int j = f; j <= last; ++j) column_entries(w, listing, j, IPTRD(j), IPTRD(j + 1));
    });
    // Equal first and last off-diagonal starts mean no off-diagonal entries at all, and the
    // section is left out.
    if (IPTRO(listing.N + 1) == IPTRO(1)) return;
    w.text(" Off-diagonal entries").end_line();
    for_listed_blocks(listing, [&](int, int f, int last) {
        for (int j = f; j <= last; ++j) {
            // Empty off-diagonal columns are skipped, unlike diagonal-block columns, which are
            // listed even when empty.
            if (IPTRO(j + 1) > IPTRO(j)) column_entries(w, listing, j, IPTRO(j), IPTRO(j + 1));
        }
    });
}

void ks30_print_block_factors(diag::Writer& w, const Ks30Listing& listing) {
    // The factors are read from after the stored matrix: IPTRO(N+1) is one past its last
    // off-diagonal entry, and ks30_factor_start gives block k's offset from there.
    const int storageStart = listing.keep.IPTRO()(listing.N + 1);
    w.text(" Factorized matrix by blocks").end_line();
    for_listed_blocks(listing, [&](int k, int f, int last) {
        // Triangular blocks (MBLOCK < 0) have no factors, as settle_triangular_block leaves their
        // IPTRL and IPTRU at 0.
        if (listing.keep.MBLOCK(k) < 0) return;  // triangular: no factors
        const int order = listing.keep.NBLOCK(k);
        const std::int64_t start = std::int64_t{storageStart} + ks30_factor_start(listing.keep, k) - 1;
        // 1-based views starting at the block's factor area, so IPTRL and IPTRU positions index
        // them directly.
        Vec1<const double> FACT(listing.A + (start - 1));
        Vec1<const int> IRNF(listing.IRN + (start - 1));
        Vec1<const int> IPTRL = listing.keep.IPTRL().from(f);
        Vec1<const int> IPTRU = listing.keep.IPTRU().from(f);
        w.text(" Block").integer(k, kBlockNumberWidth).end_line();
        for (int c = 1; c <= last - f + 1; ++c) {
            // Each column c lists its U part, ending at IPTRU(c), from the second column on, then
            // its L part IPTRU(c)+1..IPTRL(c).
            if (c >= 2) factor_part(w, f - 1 + c, " of U", FACT, IRNF, ks20::u_part_start(IPTRL, c), IPTRU(c));
            factor_part(w, f - 1 + c, " of L", FACT, IRNF, IPTRU(c) + 1, IPTRL(c));
        }
        // The full part starts after the last column's L part, at IPTRL(order), and has order -
        // MBLOCK(k) columns: those beyond the block's sparse pivot count.
        full_block(w, listing, FACT, IRNF, IPTRL(order), order - listing.keep.MBLOCK(k));
    });
}

void ks30_print_permutations(diag::Writer& w, const Ks30Listing& listing) {
    w.text(" Contents of KEEP array").end_line();
    ks30_print_list(w, listing.level, " Positions of original rows in the permuted matrix",
                    listing.keep.rowPosition().data(), listing.M);
    ks30_print_list(w, listing.level, " Positions of columns of permuted matrix in original matrix ",
                    listing.keep.columnAt().data(), listing.N);
}

void ks30_print_block_values(diag::Writer& w, const Ks30Listing& listing, const char* label, Ks30BlockValue which) {
    w.text(label).end_line().pad_to(kListIndent + 1);
    // list_limit caps the number of blocks by the print level, as for every other list.
    const int count = diag::list_limit(listing.level, listing.NB);
    for (int k = 1; k <= count; ++k) {
        // A new indented line every diag::kIntListPerLine values.
        if (k > 1 && (k - 1) % diag::kIntListPerLine == 0) w.end_line().pad_to(kListIndent + 1);
        const int value = which == Ks30BlockValue::NBLOCK   ? listing.keep.NBLOCK(k)
                          : which == Ks30BlockValue::MBLOCK ? listing.keep.MBLOCK(k)
                                                            : listing.keep.KBLOCK(k);
        w.integer(value, diag::kIntListWidth);
    }
    w.end_line();
}

// The entry dump's view of KEEP: IPTRD and IPTRO with N+1 starts, IPTRL and IPTRU with N entries
// each, then NBLOCK, MBLOCK and KBLOCK by block.
void ks30_print_keep_structure(diag::Writer& w, const Ks30Listing& listing) {
    const Ks30Keep& keep = listing.keep;
    w.text(" Pointer information from KEEP").end_line();
    ks30_print_list(w, listing.level, " IPTRD =", keep.IPTRD().data(), listing.N + 1);
    ks30_print_list(w, listing.level, " IPTRO =", keep.IPTRO().data(), listing.N + 1);
    ks30_print_list(w, listing.level, " IPTRL =", keep.IPTRL().data(), listing.N);
    ks30_print_list(w, listing.level, " IPTRU =", keep.IPTRU().data(), listing.N);
    w.text(" Block structure information from KEEP").end_line();
    ks30_print_block_values(w, listing, " NBLOCK (order blocks) =", Ks30BlockValue::NBLOCK);
    ks30_print_block_values(w, listing, " MBLOCK (triangular flag and number packed rows) =", Ks30BlockValue::MBLOCK);
    ks30_print_block_values(w, listing, " KBLOCK (position of beginning of block) =", Ks30BlockValue::KBLOCK);
}

}  // namespace kelsparse
