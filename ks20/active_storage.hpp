// Active submatrix storage of the sparse analysis KS20AD.
//
// The active submatrix lives in the caller's arrays, nothing is allocated:
//
//   column file  A (values) and IRN (row indices), LA each. Column j holds IQ(j) .. IQ(j)+COLLEN(j)-1.
//                A slot whose IRN is 0 is free; slots from colFree on are unused (their content is
//                undefined until colFree passes them). A placed column has IQ(j) = -(its position).
//   row file     JCN (column indices only), LA. Row i holds IP(i) .. IP(i)+ROWLEN(i)-1; JCN 0 is a
//                free slot; slots from rowFree on are unused. A pivotal or empty row has IP(i) < 0.
//   count lists  columns of count k: COLHEAD(k), k = 1..M, linked by COLNEXT/COLPREV; rows of count
//                k (only with row searches): IFIRST(k), k = 1..N, linked by ROWNEXT/ROWPREV.
//                Insertion is at the head; 0 ends a list.
//
// Growth keeps every column and row contiguous: in place when the slots after it are free, shifted
// down when the slots before it are, otherwise moved to the end of its file, compressing the file
// first when the end is short. `largestDemand` records the most slots a file ever had to hold at
// once (entries stored plus the room asked for); a run succeeds exactly when LA is at least that.
#pragma once

#include "kelsparse/onebased.hpp"
#include "ks20/line_index.hpp"

namespace kelsparse {

// Compresses one file: the column file (IND = IRN, PTR = IQ, LEN = COLLEN, n = N, values moved) or
// the row file (IND = JCN, PTR = IP, LEN = ROWLEN, n = M, no values). Lists keep their order and
// their entries' order; every free slot is reclaimed and `free` becomes one past the last entry. A
// list with a positive pointer and no entries takes no part and afterwards points at `free`.
void ks20_compress(Vec1<double> A, Vec1<int> IND, Vec1<int> PTR, Vec1<const int> LEN, int n, int& free,
                   bool withValues);

// In a compressed file, opens `gap` free slots after position `last`: the slots last+1 .. free-1
// move up by `gap`, and so do the pointers of the lists that start behind `last`.
void ks20_open_gap(Vec1<double> A, Vec1<int> IND, Vec1<int> PTR, int n, int& free, int last, int gap, bool withValues);

struct ActiveStorage {
    int M = 0;
    int N = 0;
    int LA = 0;
    Vec1<double> A;
    Vec1<int> IRN;
    Vec1<int> JCN;
    Vec1<int> IQ;
    Vec1<int> IP;
    Vec1<int> COLLEN;
    Vec1<int> ROWLEN;
    Vec1<int> COLHEAD;
    Vec1<int> COLPREV;
    Vec1<int> COLNEXT;
    Vec1<int> IFIRST;
    Vec1<int> ROWPREV;
    Vec1<int> ROWNEXT;

    int colFree = 1;        // first unused slot of the column file
    int rowFree = 1;        // first unused slot of the row file
    int colStored = 0;      // entries held in the column file
    int rowStored = 0;      // entries held in the row file
    int compressions = 0;   // compressions of either file (INFO(2))
    int largestDemand = 0;  // most slots a file had to hold at once (INFO(3))
    int NLIM = 0;           // largest column index that may be a pivot column now
    int placed = 0;         // columns given a position so far
    int late = 0;           // held-back columns that became empty and went to trailing positions
    LongLinePolicy longLines;
    LineIndex index;  // entry offsets of the long lines; every operation below keeps it up to date

    // Count lists.
    void insert_column(int j);
    void unlink_column(int j);
    void insert_row(int i);
    void unlink_row(int i);

    // The next leading position; once the columns up to NLIM are all placed, the held-back columns
    // may be pivots too and the positions of the late ones are skipped.
    int take_position();
    // Gives empty column j its position: a leading one, or a trailing one when it is held back.
    void place_column(int j);

    // Position of the entry of row i in column j (the last slot when it is not found).
    int find_in_column(int j, int i) const;
    // Removes the entry at `position` of column j: the last entry moves into its slot.
    void remove_from_column(int j, int position);
    // Removes column j from row i: the row's last entry moves into its slot.
    void remove_from_row(int i, int j);
    // Drops the entries of column j whose absolute value is below `tolerance`, keeping the order of
    // the others and removing the dropped ones from their rows. Returns the number dropped.
    int compact_column(int j, double tolerance);

    // Makes `room` free slots follow column h. False when the column file cannot hold them.
    bool make_room_in_column(int h, int room);
    // Stores a new entry (row q, value) behind column h, in room made before.
    void append_to_column(int h, int q, double value);
    // Appends column h to row q. False when the row file cannot hold it.
    bool append_to_row(int q, int h);

    // The index slot of column j or row i, or LineIndex::kNone when the line is not indexed.
    int column_slot(int j) const { return index.slot_of(LineIndex::Kind::kColumn, j, COLLEN(j)); }
    int row_slot(int i) const { return index.slot_of(LineIndex::Kind::kRow, i, ROWLEN(i)); }
    // Indexes column j or row i when it is long enough and the index has room.
    void index_column(int j) {
        if (index.can_open(COLLEN(j))) index_line(LineIndex::Kind::kColumn, j, IQ(j), COLLEN(j), IRN);
    }
    void index_row(int i) {
        if (index.can_open(ROWLEN(i))) index_line(LineIndex::Kind::kRow, i, IP(i), ROWLEN(i), JCN);
    }
    // Takes column j or row i out of the index (nothing happens when it is not in it).
    void unindex_column(int j);
    void unindex_row(int i);

private:
    void index_line(LineIndex::Kind kind, int line, int start, int count, Vec1<const int> IND);
    void unindex_line(int slot, int start, int count, Vec1<const int> IND);
    void record_demand(long long slots);
    void move_column_down(int h, int by);
    void move_column_to_end(int h, int room);
    // Room for a line of `count` entries that moves to the end of a file (column or row: its free
    // position and entry count) with `need` slots: `count` more when the line is long and the file
    // has plenty of room, else 0.
    int growth_room(int count, long long need, int fileFree, int stored) const;
    // Moves row q to the end of the row file, appends column h and leaves `growth` free slots behind.
    void move_row_to_end(int q, int h, int growth);
};

}  // namespace kelsparse
