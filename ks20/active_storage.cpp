// Operations on the active submatrix storage: count lists, placing, removal, dropping and growth.
#include "ks20/active_storage.hpp"
#include "ks20/line_search.hpp"

#include <algorithm>
#include <cmath>

namespace kelsparse {

namespace {

// A long line moving to the end of its file takes room to grow only while the file stays at most
// 1/kRoomShare full with it: in a file filling up, room that goes unused would bring the next
// compression forward, and a compression costs a pass over the whole file.
constexpr long long kRoomShare = 2;

// A doubly linked list of the lines of one count: head(count) first, then next/prev links.
void list_insert(Vec1<int> head, Vec1<int> prev, Vec1<int> next, int item, int count) {
    const int first = head(count);
    prev(item) = 0;
    next(item) = first;
    if (first != 0) prev(first) = item;
    head(count) = item;
}

void list_unlink(Vec1<int> head, Vec1<int> prev, Vec1<int> next, int item, int count) {
    if (prev(item) != 0) {
        next(prev(item)) = next(item);
    } else {
        head(count) = next(item);  // the item was first in the list of its count
    }
    if (next(item) != 0) prev(next(item)) = prev(item);
}

}  // namespace

void ActiveStorage::insert_column(int j) {
    list_insert(COLHEAD, COLPREV, COLNEXT, j, COLLEN(j));
}
void ActiveStorage::unlink_column(int j) {
    list_unlink(COLHEAD, COLPREV, COLNEXT, j, COLLEN(j));
}
void ActiveStorage::insert_row(int i) {
    list_insert(IFIRST, ROWPREV, ROWNEXT, i, ROWLEN(i));
}
void ActiveStorage::unlink_row(int i) {
    list_unlink(IFIRST, ROWPREV, ROWNEXT, i, ROWLEN(i));
}

int ActiveStorage::take_position() {
    const int position = ++placed;
    if (placed == NLIM) {  // every leading column placed: the held-back ones are free to go
        NLIM = N;
        placed += late;
        late = 0;
    }
    return position;
}

void ActiveStorage::place_column(int j) {
    if (j <= NLIM) {
        IQ(j) = -take_position();
    } else {
        ++late;
        IQ(j) = -(NLIM + late);
    }
}

int ActiveStorage::find_in_column(int j, int i) const {
    const int start = IQ(j);
    const int last = start + COLLEN(j) - 1;
    const int slot = column_slot(j);
    if (slot != LineIndex::kNone) {
        const int offset = index.find(slot, i);
        return offset != LineIndex::kNone ? start + offset : last;
    }
    const int offset = find_index(IRN.at(start), COLLEN(j), i);
    return offset >= 0 ? start + offset : last;
}

void ActiveStorage::remove_from_column(int j, int position) {
    const int last = IQ(j) + COLLEN(j) - 1;
    const int slot = column_slot(j);
    if (slot != LineIndex::kNone) {
        index.erase(slot, IRN(position));
        if (position != last) index.set(slot, IRN(last), position - IQ(j));
    }
    A(position) = A(last);
    IRN(position) = IRN(last);
    IRN(last) = 0;
    --COLLEN(j);
    --colStored;
    if (slot != LineIndex::kNone && COLLEN(j) < index.keep_length()) unindex_line(slot, IQ(j), COLLEN(j), IRN);
}

void ActiveStorage::remove_from_row(int i, int j) {
    const int start = IP(i);
    const int last = start + ROWLEN(i) - 1;
    int slot = last;  // absent among the others: it is the last one
    const int indexSlot = row_slot(i);
    if (indexSlot != LineIndex::kNone) {
        const int offset = index.find(indexSlot, j);
        if (offset != LineIndex::kNone) slot = start + offset;
        index.erase(indexSlot, JCN(slot));
        if (slot != last) index.set(indexSlot, JCN(last), slot - start);
    } else {
        const int offset = find_index(JCN.at(start), ROWLEN(i), j);
        if (offset >= 0) slot = start + offset;
    }
    JCN(slot) = JCN(last);
    JCN(last) = 0;
    --ROWLEN(i);
    --rowStored;
    if (indexSlot != LineIndex::kNone && ROWLEN(i) < index.keep_length()) {
        unindex_line(indexSlot, start, ROWLEN(i), JCN);
    }
}

int ActiveStorage::compact_column(int j, double tolerance) {
    unindex_column(j);  // the kept entries move: the caller indexes the column again when it is done
    const int start = IQ(j);
    const int count = COLLEN(j);
    int kept = 0;
    for (int k = start; k < start + count; ++k) {
        if (std::abs(A(k)) < tolerance) {
            remove_from_row(IRN(k), j);
            continue;
        }
        A(start + kept) = A(k);
        IRN(start + kept) = IRN(k);
        ++kept;
    }
    for (int k = start + kept; k < start + count; ++k) IRN(k) = 0;
    COLLEN(j) = kept;
    colStored -= count - kept;
    return count - kept;
}

void ActiveStorage::record_demand(long long slots) {
    if (slots > largestDemand) largestDemand = static_cast<int>(std::min<long long>(slots, 0x7fffffff));
}

void ActiveStorage::move_column_down(int h, int by) {
    const int start = IQ(h);
    const int count = COLLEN(h);
    for (int k = start; k < start + count; ++k) {
        A(k - by) = A(k);
        IRN(k - by) = IRN(k);
    }
    for (int k = std::max(start, start + count - by); k < start + count; ++k) IRN(k) = 0;
    IQ(h) = start - by;
}

void ActiveStorage::move_column_to_end(int h, int room) {
    const int start = IQ(h);
    const int count = COLLEN(h);
    for (int k = 0; k < count; ++k) {
        A(colFree + k) = A(start + k);
        IRN(colFree + k) = IRN(start + k);
        IRN(start + k) = 0;
    }
    for (int k = colFree + count; k < colFree + count + room; ++k) IRN(k) = 0;
    IQ(h) = colFree;
    colFree += count + room;
}

bool ActiveStorage::make_room_in_column(int h, int room) {
    record_demand(static_cast<long long>(colStored) + room);
    const int start = IQ(h);
    const int count = COLLEN(h);
    const int last = start + count - 1;
    const long long wanted = static_cast<long long>(last) + room;  // last slot after growing

    // The free run after the column, looked at no further than the room asked for.
    int k = last + 1;
    while (k < colFree && k <= wanted && IRN(k) == 0) ++k;
    if (k > wanted) return true;  // free slots follow the column
    int firstOccupied = k;
    if (k == colFree) {  // the column ends the used part of the file
        if (wanted <= LA) {
            for (int s = colFree; s <= wanted; ++s) IRN(s) = 0;
            colFree = static_cast<int>(wanted) + 1;
            return true;
        }
        for (int s = colFree; s <= LA; ++s) IRN(s) = 0;
        colFree = LA + 1;
        firstOccupied = LA + 1;  // the end of the file counts as occupied
    }

    // A long column moves to the end with room to grow as long again, when the file has it.
    const int growth = growth_room(count, count + room, colFree, colStored);
    if (growth > 0) {
        move_column_to_end(h, room + growth);
        return true;
    }

    // Enough free slots just before the column: shift it down.
    const int lack = static_cast<int>(wanted - firstOccupied + 1);
    if (start - lack >= 1) {
        bool freeBefore = true;
        for (int s = start - lack; s < start && freeBefore; ++s) freeBefore = IRN(s) == 0;
        if (freeBefore) {
            move_column_down(h, lack);
            return true;
        }
    }

    // Move the column to the end of the file, compressing it first when the end is short.
    if (static_cast<long long>(colFree) + count + room > static_cast<long long>(LA) + 1) {
        ks20_compress(A, IRN, IQ, COLLEN, N, colFree, true);
        ++compressions;
        if (static_cast<long long>(colFree) + count + room > static_cast<long long>(LA) + 1) {
            // No room for a second copy: when the entries fit, open the room right behind the column.
            if (static_cast<long long>(colStored) + room > LA) return false;
            ks20_open_gap(A, IRN, IQ, N, colFree, IQ(h) + count - 1, room, true);
            return true;
        }
    }
    move_column_to_end(h, room + growth_room(count, count + room, colFree, colStored));
    return true;
}

void ActiveStorage::append_to_column(int h, int q, double value) {
    const int indexSlot = column_slot(h);
    if (indexSlot != LineIndex::kNone && !index.set(indexSlot, q, COLLEN(h))) {
        unindex_line(indexSlot, IQ(h), COLLEN(h), IRN);  // the index is full
    }
    const int slot = IQ(h) + COLLEN(h);
    A(slot) = value;
    IRN(slot) = q;
    ++COLLEN(h);
    ++colStored;
}

int ActiveStorage::growth_room(int count, long long need, int fileFree, int stored) const {
    if (count < longLines.roomLength) return 0;
    const long long endAfterMove = static_cast<long long>(LA) + 1 - fileFree - need - count;
    const long long heldAfterMove = static_cast<long long>(stored) + (need - count) + count;
    return endAfterMove >= 0 && heldAfterMove * kRoomShare <= LA ? count : 0;
}

void ActiveStorage::move_row_to_end(int q, int h, int growth) {
    const int from = IP(q);
    const int count = ROWLEN(q);
    const int moved = rowFree;
    for (int k = 0; k < count; ++k) {
        JCN(moved + k) = JCN(from + k);
        JCN(from + k) = 0;
    }
    JCN(moved + count) = h;
    for (int k = moved + count + 1; k <= moved + count + growth; ++k) JCN(k) = 0;
    IP(q) = moved;
    rowFree += count + 1 + growth;
}

bool ActiveStorage::append_to_row(int q, int h) {
    record_demand(static_cast<long long>(rowStored) + 1);
    const int indexSlot = row_slot(q);
    const int start = IP(q);
    const int count = ROWLEN(q);
    const int next = start + count;
    const int growth = growth_room(count, count + 1, rowFree, rowStored);
    if (next < rowFree && JCN(next) == 0) {
        JCN(next) = h;
    } else if (next == rowFree && rowFree <= LA) {
        JCN(next) = h;
        ++rowFree;
    } else if (growth > 0) {
        move_row_to_end(q, h, growth);              // a long row takes room to grow as long again
    } else if (start > 1 && JCN(start - 1) == 0) {  // one free slot before: shift the row down by one
        for (int k = start; k < next; ++k) JCN(k - 1) = JCN(k);
        IP(q) = start - 1;
        JCN(next - 1) = h;
    } else {
        if (static_cast<long long>(rowFree) + count > LA) {
            ks20_compress(Vec1<double>(), JCN, IP, ROWLEN, M, rowFree, false);
            ++compressions;
        }
        if (static_cast<long long>(rowFree) + count > LA) {
            // No room for a second copy: when the entries fit, open one slot right behind the row.
            if (static_cast<long long>(rowStored) + 1 > LA) return false;
            ks20_open_gap(Vec1<double>(), JCN, IP, M, rowFree, IP(q) + count - 1, 1, false);
            JCN(IP(q) + count) = h;
        } else {
            move_row_to_end(q, h, growth_room(count, count + 1, rowFree, rowStored));
        }
    }
    ++ROWLEN(q);
    ++rowStored;
    if (indexSlot == LineIndex::kNone) {
        index_row(q);
    } else if (!index.set(indexSlot, h, ROWLEN(q) - 1)) {
        unindex_line(indexSlot, IP(q), ROWLEN(q) - 1, JCN);  // the index is full
    }
    return true;
}

}  // namespace kelsparse
