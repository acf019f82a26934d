// KS20BD, the sparse factorization, split into its steps. Every step works on one Factorize object:
// the arguments of the call seen through 1-based views, the derived parameters, and the storage
// offsets inside FACT/IRNF.
//
// Storage of FACT/IRNF while JOB 1 or 3 runs (all offsets live in FactorStorage below):
//
//   1, 2                         FACT: CNTL(3), CNTL(4) used; IRNF: entries dropped, MF
//   3 .. front                   factors of the columns processed so far: U part then L part of
//                                each column (IPTRL(j-1)+1..IPTRU(j) and IPTRU(j)+1..IPTRL(j))
//   front+1 .. stage-1           free gap, more than M positions before every column. While column j
//                                is processed: its U list (the earlier pivots it reaches, in
//                                post-order) and then its candidate rows, upward from front+1 (they
//                                become the stored U and L parts in place); the stack of the
//                                depth-first search, downward from stage-1
//   stage .. fullStart-1         IRNF: the row indices of the input column being processed
//   fullStart .. LFACT           the full part, once position NP+1 is reached: its values in FACT,
//                                column j-NP from fullStart + (j-NP-1)*MF, leading dimension MF;
//                                its row indices in IRNF(LFACT-MF+1..LFACT), increasing. The region
//                                has max(MF*(N-NP), MF+N-NP) positions, what the full part and its
//                                pivot record need once they are moved behind the factors. In
//                                counting mode the dense values are not stored: the region holds
//                                only the MF row indices, which the gathering still reads
//
// A column fits when the gap between front and its staged indices exceeds M, enough for the U and L
// parts of any column; so LFACT must be at least front + (held at the back) + (column entries) +
// M + 1. A run that stores everything holds the whole full part at the back, so the LFACT it needs
// is the largest over the columns of front + discarded + fullSize + (column entries) + M + 1, where
// front + discarded is where the front of a storing run stands (counting mode discards U parts).
//
// IW (M+2N): IW(1..N) search position in the L column of each position on the search stack;
// IW(N+1..N+M) row marks: -j while the row is staged for column j, j once column j's search has
// met it, -j again once it is listed as a candidate of column j;
// IW(N+M+1..2N+M) end of each L column as the search sees it, negative once pruned.
#pragma once

#include <cstdint>

#include "kelsparse/kernel.hpp"
#include "kelsparse/onebased.hpp"
#include "ks20/factor_layout.hpp"

namespace kelsparse::ks20bd {

// Statuses of KS20BD (INFO(1)).
constexpr int kStatusBadOrder = -1;        // M < 1 or N < 1
constexpr int kStatusBadEntries = -2;      // NE < 1
constexpr int kStatusShortage = -3;        // LFACT too small
constexpr int kStatusBadColumn = -4;       // a duplicate or out-of-range entry, or malformed columns
constexpr int kStatusBadJob = -5;          // JOB not 1, 2 or 3
constexpr int kStatusDroppedBefore = -6;   // JOB 2 or 3 after a factorization that dropped entries
constexpr int kStatusBadNp = -7;           // NP outside 0..N
constexpr int kStatusSmallPivotBase = -7;  // JOB 2: -(7+j) for a small pivot at position j
constexpr int kWarningRankDeficient = 1;   // fewer pivots than min(M, N)

// Positions inside FACT/IRNF (see above). 64-bit where a size may exceed the 32-bit range.
struct FactorStorage {
    int lfact = 0;
    int front = 2;               // last position in use at the front
    std::int64_t fullSize = 0;   // positions the full part takes in a storing run (0 before it exists)
    std::int64_t fullStart = 0;  // first position held at the back (LFACT+1 before the full part)
    int mf = 0;                  // rows of the full part
    int nf = 0;                  // columns of the full part, N - NP
    std::int64_t discarded = 0;  // U entries counted but not stored (counting mode)
    std::int64_t required = 0;   // the LFACT that sufficed or would have sufficed (INFO(4))
    bool counting = false;       // a shortage happened and ICNTL(8) = 0: count, do not store U

    // One above the last position of the staged row indices.
    std::int64_t stage_end() const { return fullStart; }
    // Positions held at the back now: the whole full part, or in counting mode its row indices only.
    std::int64_t held() const { return std::int64_t(lfact) + 1 - fullStart; }
    // The part of the full part held at the back, once it exists.
    std::int64_t held_size() const { return counting ? mf : fullSize; }
    // LFACT this call needs to process a column of `entries` staged indices with the current front.
    std::int64_t room_need(int entries, int m) const { return front + held() + entries + m + 1; }
    // LFACT a run that stores every factor needs for the same column.
    std::int64_t storing_need(int entries, int m) const { return front + discarded + fullSize + entries + m + 1; }
    // First position of the full part's row indices in IRNF.
    int full_rows_start() const { return lfact - mf + 1; }
    // Position in FACT of entry (row l, column c) of the full part at the back.
    std::int64_t full_value(int l, int c) const { return fullStart + (l - 1) + std::int64_t(c - 1) * mf; }
};

// The lists built for one column by the symbolic step, upward from front+1: uCount earlier pivot
// positions (post-order), then candCount candidate rows.
struct ColumnLists {
    int first = 0;  // position of the first U list entry (front+1)
    int uCount = 0;
    int candCount = 0;
    int stage = 0;  // first staged row index
    int stageCount = 0;
};

struct Factorize {
    Factorize(int m, int n, int ne, int job, const double* aa, const int* irna, const int* iptra, const double* cntl,
              const int* icntlArg, int* ip, const int* iq, int np, int lfact, double* fact, int* irnf, int* iptrl,
              int* iptru, double* w, int* iw, int* info, double* rinfo)
        : M(m),
          N(n),
          NE(ne),
          JOB(job),
          NP(np),
          LFACT(lfact),
          AA(aa),
          IRNA(irna),
          IPTRA(iptra),
          IQ(iq),
          CNTL(cntl),
          ICNTL(icntlArg),
          IP(ip),
          FACT(fact),
          IRNF(irnf),
          IPTRL(iptrl),
          IPTRU(iptru),
          W(w),
          IW(iw),
          INFO(info),
          RINFO(rinfo),
          icntl(icntlArg) {}

    // Arguments.
    int M, N, NE, JOB, NP, LFACT;
    Vec1<const double> AA;
    Vec1<const int> IRNA, IPTRA, IQ;
    Vec1<const double> CNTL;
    Vec1<const int> ICNTL;
    Vec1<int> IP;
    Vec1<double> FACT;
    Vec1<int> IRNF, IPTRL, IPTRU;
    Vec1<double> W;
    Vec1<int> IW, INFO;
    Vec1<double> RINFO;

    // Parameters of this call.
    const int* icntl;            // ICNTL(1), for the unit choice
    double threshold = 0.0;      // u, CNTL(2) clamped to [0, 1]
    double dropTol = 0.0;        // CNTL(3)
    double zeroTol = 0.0;        // CNTL(4)
    int kept = 0;                // leading positions whose stored factors are reused (JOB 2, 3)
    bool columnDropped = false;  // the L part of the current column dropped entries
    // The caller has made sure that IQ and the column starts are sound: start() does not check them.
    bool columnsChecked = false;

    FactorStorage store;

    // The parts of IW.
    Vec1<int> searchPos() const { return IW; }
    Vec1<int> rowMark() const { return IW.from(N + 1); }
    Vec1<int> colEnd() const { return IW.from(N + M + 1); }

    // The input column at pivot position j.
    int column_at(int j) const { return IQ(1) <= 0 ? j : IQ(j); }
    // Entries of input column c: IPTRA(c) .. column_end(c), once the column starts are checked.
    int column_end(int c) const { return c < N ? IPTRA(c + 1) - 1 : NE; }
    // The same for any column starts (the check itself, its message): never overflows.
    std::int64_t column_end_unchecked(int c) const { return c < N ? std::int64_t{IPTRA(c + 1)} - 1 : NE; }
    // The pivot row of position k (first entry of its L part).
    int pivot_row(int k) const { return IRNF(IPTRU(k) + 1); }
    bool has_pivot(int k) const { return IPTRU(k) < IPTRL(k); }
    // First position of the U part of position j.
    int u_start(int j) const { return ks20::u_part_start(IPTRL, j); }
};

// KS20BD for a caller that has already made sure of what the column check at the start looks at:
// IQ(1) <= 0 and column starts that never decrease, the first at least 1, the last at most NE+1.
// Everything else, the other checks included, as KS20BD.
void factorize_checked_columns(int M, int N, int NE, int JOB, const double* AA, const int* IRNA, const int* IPTRA,
                               const double* CNTL, const int* ICNTL, int* IP, const int* IQ, int NP, int LFACT,
                               double* FACT, int* IRNF, int* IPTRL, int* IPTRU, double* W, int* IW, int* INFO,
                               double* RINFO);

// Start and checks: statuses -1, -2, -7, -3 (at entry), -5, -6 and the malformed columns; the entry
// dump; the work arrays cleared and the kept columns prepared. False when the call must end.
bool start(Factorize& f);

// JOB 3: the pivot rows of the stored factors become the preferred rows, those of the kept
// positions stay pivotal.
void prefer_stored_pivots(Factorize& f);

// JOB 1 and 3: every position from kept+1 to N. False when the call ended with an error.
bool factorize_columns(Factorize& f);

// One position j of JOB 1 or 3, through its steps. False when the call ended with an error.
bool factorize_column(Factorize& f, int j);

// Full-part set-up at position NP+1 (or after the last position when NP = N): the rows without a
// pivot are numbered NP+1, NP+2, ... and the region at the back is sized.
void size_full_part(Factorize& f);
// Writes the full part's row indices at the back, once the room check has passed.
void place_full_rows(Factorize& f);
// For a position j > NP: the values of the full-part rows become column j-NP of the dense block.
void gather_dense_column(Factorize& f, int j);

// Room for position j, whose input column has `entries` entries: on a shortage sets status -3,
// then stops (ICNTL(8) != 0) or switches to counting mode. False when the call must end.
bool make_room(Factorize& f, int j, int entries);
// Counting mode: discards the U parts of positions first..last, moving their L parts down.
void discard_u_parts(Factorize& f, int first, int last);

// Scatter: stages the row indices of input column c and puts its values into W. False on a
// duplicate or out-of-range row (status -4).
bool scatter(Factorize& f, int j, int c, ColumnLists& lists);

// Symbolic step: the earlier pivots that column j reaches (U list, post-order) and its candidate rows.
void symbolic(Factorize& f, int j, ColumnLists& lists);

// Numeric step: applies the L columns of the U list to W in topological order.
void numeric(Factorize& f, const ColumnLists& lists);

// U part: stores (or drops) the U entries; sets IPTRU(j).
void store_u_part(Factorize& f, int j, const ColumnLists& lists);

// L part and pivot choice for a position j <= NP; sets IPTRL(j).
void store_l_part(Factorize& f, int j, const ColumnLists& lists);

// Pruning of the L columns that column j makes partly redundant for later searches.
void prune(Factorize& f, int j);

// After the last position: the full part when NP = N, the row positions and the header entries,
// the dense factorization. False when the call ended with an error.
bool finish_structure(Factorize& f);

// JOB 2: new values on the stored structure. False when the call ended with an error.
bool refactorize(Factorize& f);

// Dense factorization of the full part stored at IPTRL(N): rank and operation count.
void factorize_full_part(Factorize& f);

// End of every mode: the rank warning and the exit dump.
void finish(Factorize& f);

// Error messages on the error unit, each a banner line and one line of text.
// Statuses -1, -2, -3 (at entry), -5, -6 and -7, from INFO(1):
void report_start_error(const Factorize& f);
// Status -3 during the factorization (with INFO(4) when ICNTL(8) = 0):
void report_shortage(const Factorize& f);
// Status -4: a row index twice in input column `column`, or outside 1..M:
void report_duplicate(const Factorize& f, int row, int column);
void report_out_of_range(const Factorize& f, int row, int column);
// Status -4: IQ(j) outside 1..N, or the entries of input column c (IPTRA(c) up to the next start)
// not a range inside 1..NE:
void report_bad_column_order(const Factorize& f, int j);
void report_bad_column_start(const Factorize& f, int c);
// Status -(7+j) of JOB 2:
void report_small_pivot(const Factorize& f, int j);

// Entry and exit dumps on the diagnostic unit (print level 3 and above).
void print_entry(const Factorize& f);
void print_exit(const Factorize& f);

}  // namespace kelsparse::ks20bd
