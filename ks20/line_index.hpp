// Position index of the long lines of the active submatrix.
//
// The column file and the row file keep no link from an entry to its slot in the other file, so
// finding row i in column j (or column j in row i) means a pass over the line. For most lines that
// pass is as short as the work done with the line anyway, but a few long ones (the dense rows and
// columns of a supply net, say) are met at almost every step and would make the analysis grow with
// their length times the number of steps. Those lines are indexed: an open-addressing hash table
// maps (line, index) to the entry's offset from the start of its line. Offsets survive moves and
// compressions, which keep every line contiguous and in order; only removals and appends change
// them, and the storage operations keep the table up to date.
//
// The table lives in work arrays that the analysis leaves idle when it searches columns only
// (the row count lists); without them nothing is indexed and every lookup is a pass, with the
// same result. The index changes no decision of the analysis: only the cost of finding entries.
//
// Record k of the table is a pair of words in one of up to three arrays lent to it, taken one
// after the other:
//   key     0 for an empty record, otherwise index * kSlots + line slot (index >= 1)
//   offset  offset of the entry from the start of its line
#pragma once

#include <bit>
#include <cstdint>

#include "kelsparse/onebased.hpp"

namespace kelsparse {

// How the analysis treats long lines. The defaults suit every matrix; tests change them to
// exercise the index and the growth room on small matrices.
struct LongLinePolicy {
    int indexLength = 256;  // a line at least this long is indexed while there is room
    int scanRatio = 16;     // walk the pivot column instead of column h when h is this many times longer
    int roomLength = 256;   // a line at least this long that moves to the end of its file takes room
                            // to grow as long again, so that it is not moved again at every fill-in
};

class LineIndex {
public:
    static constexpr int kSlots = 32;  // lines indexed at once: one bit each in usedSlots_
    static constexpr int kNone = -1;

    enum class Kind { kColumn, kRow };

    static constexpr int kParts = 3;

    // An array lent to the table: `length` words from element 1 of `words`.
    struct Part {
        Vec1<int> words;
        int length = 0;
    };

    // Takes the arrays for the table; `largestLine` is the largest row or column number and lines
    // of `indexLength` entries or more are indexed. No words (or line numbers too large to pack)
    // switch the index off.
    void bind(const Part (&parts)[kParts], int largestLine, int indexLength);

    // The slot of an indexed line of `length` entries, or kNone.
    int slot_of(Kind kind, int line, int length) const {
        if (length < keepLength_) return kNone;
        for (std::uint32_t used = usedSlots_; used != 0; used &= used - 1) {
            const int slot = std::countr_zero(used);
            if (slotLine_[slot] == line && slotKind_[slot] == kind) return slot;
        }
        return kNone;
    }
    // True when a line of `length` entries should be and can be indexed now.
    bool can_open(int length) const {
        return capacity_ > 0 && length >= indexLength_ && usedSlots_ != kAllSlots &&
               static_cast<std::int64_t>(stored_) + length <= openLimit_;
    }
    // Below this length an indexed line leaves the index.
    int keep_length() const { return keepLength_; }

    // A slot for a line whose entries the caller adds next with set().
    int open(Kind kind, int line);
    // Frees a slot whose entries the caller has erased.
    void close(int slot);

    // Offset of `index` in the line of `slot`, or kNone.
    int find(int slot, int index) const;
    // Records (or moves) `index` of the line of `slot` at `offset`. False when the table is too
    // full for a new entry: the caller then takes the line out of the index.
    bool set(int slot, int index, int offset);
    // Forgets `index` in the line of `slot`; nothing happens when it is not recorded.
    void erase(int slot, int index);

private:
    int home(int key) const;
    int next(int position) const { return position == capacity_ ? 1 : position + 1; }
    int locate(int key) const;  // record holding `key`, or the empty record ending its probe

    // Word 1 (the key) or 2 (the offset) of record k.
    int& word(int k, int which) const {
        const int part = k > lastRecord_[0] ? (k > lastRecord_[1] ? 2 : 1) : 0;
        const int local = k - (part == 0 ? 0 : lastRecord_[part - 1]);
        return parts_[part].words(2 * local - 2 + which);
    }
    int& key(int k) const { return word(k, 1); }
    int& offset(int k) const { return word(k, 2); }

    Part parts_[kParts];
    int lastRecord_[kParts] = {};  // the last record held by each part
    int capacity_ = 0;             // records
    int openLimit_ = 0;            // entries held at most when a line is indexed
    int growLimit_ = 0;            // entries held at most, so that probes stay short
    int stored_ = 0;               // entries held
    int keepLength_ = 1;
    int indexLength_ = 1;

    static constexpr std::uint32_t kAllSlots = ~std::uint32_t{0};
    std::uint32_t usedSlots_ = 0;  // bit s set: slot s holds a line
    int slotLine_[kSlots] = {};
    Kind slotKind_[kSlots] = {};
};

}  // namespace kelsparse
