// Entering and leaving the position index of long lines.
#include "ks20/active_storage.hpp"

namespace kelsparse {

// Opens a slot and records each entry's offset under its index, 0 for the first entry. It returns
// unchanged when can_open refuses `count` or the line already has a slot, so a second call on an
// indexed line does nothing.
void ActiveStorage::index_line(LineIndex::Kind kind, int line, int start, int count, Vec1<const int> IND) {
    if (!index.can_open(count) || index.slot_of(kind, line, count) != LineIndex::kNone) return;
    const int slot = index.open(kind, line);
    for (int k = 0; k < count; ++k) index.set(slot, IND(start + k), k);  // within the room can_open() saw
}

// Each current entry is erased before the slot closes. The entries from `start` must therefore
// still be the ones the index holds, which holds because every storage operation keeps the index
// up to date.
void ActiveStorage::unindex_line(int slot, int start, int count, Vec1<const int> IND) {
    for (int k = 0; k < count; ++k) index.erase(slot, IND(start + k));
    index.close(slot);
}

// The slot lookup takes the column's current length COLLEN(j).
void ActiveStorage::unindex_column(int j) {
    const int slot = column_slot(j);
    if (slot != LineIndex::kNone) unindex_line(slot, IQ(j), COLLEN(j), IRN);
}

void ActiveStorage::unindex_row(int i) {
    const int slot = row_slot(i);
    if (slot != LineIndex::kNone) unindex_line(slot, IP(i), ROWLEN(i), JCN);
}

}  // namespace kelsparse
