// Position index of the long lines of the active submatrix.
//
// The column file and the row file keep no link from an entry to its slot in the other file, so
// finding row i in column j (or column j in row i) means a pass over the line. For most lines that
// pass is as short as the work done with the line anyway, but a few long ones (the dense rows and
// columns of a supply net, the border of an arrow) are met at almost every step and would make the
// analysis grow with their length times the number of steps. Those lines are indexed: an
// open-addressing hash table maps (line, index) to the entry's offset from the start of its line.
// Offsets survive moves and compressions, which keep every line contiguous and in order; only
// removals and appends change them, and the storage operations keep the table up to date.
//
// The table lives in work arrays that the analysis leaves idle when it searches columns only
// (the row count lists); without them nothing is indexed and every lookup is a pass, with the
// same result. The index changes no decision of the analysis: only the cost of finding entries.
//
// A record is one word of the arrays lent to it, taken one after the other: 0 for an empty record,
// otherwise offset * kSlots + line slot + 1. The index a record stands for is not stored: it is
// the entry of the line at that offset, read through the line starts and the files (`Lines`). So
// every record must point at the entry it stands for whenever the table is searched or changed;
// the storage operations change a line's entries and its records together, with no other table
// operation between the two.
#pragma once

#include <bit>
#include <climits>
#include <cstdint>

#include "kelsparse/onebased.hpp"

namespace kelsparse {

// How the analysis treats long lines. The defaults suit every matrix; tests change them to
// exercise the index and the growth room on small matrices.
struct LongLinePolicy {
    int indexLength = 512;  // a line at least this long is indexed while there is room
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

    // Where the entries of the lines stand: line l of kind k starts at start[k](l) in entries[k]
    // (columns: IQ and IRN; rows: IP and JCN).
    struct Lines {
        Vec1<const int> start[2];
        Vec1<const int> entries[2];
    };

    // Takes the arrays for the table; `largestLine` is the largest row or column number and lines
    // of `indexLength` entries or more are indexed. No words (or line numbers too large to pack)
    // switch the index off.
    void bind(const Part (&parts)[kParts], const Lines& lines, int largestLine, int indexLength);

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
        return capacity_ > 0 && length >= indexLength_ && length <= kLargestOffset + 1 && usedSlots_ != kAllSlots &&
               static_cast<std::int64_t>(stored_) + length <= openLimit_;
    }
    // Below this length an indexed line leaves the index.
    int keep_length() const { return keepLength_; }

    // A slot for a line whose entries the caller adds next with set().
    int open(Kind kind, int line);
    // Frees a slot whose entries the caller has erased.
    void close(int slot);

    // Offset of `index` in the line of `slot`, or kNone.
    int find(int slot, int index) const {
        const int value = record(locate(slot, index));
        return value != 0 ? offset_of_record(value) : kNone;
    }
    // Records (or moves) `index` of the line of `slot` at `offset`. False when the table is too
    // full for a new entry or the offset too large to pack: the caller then takes the line out of
    // the index. The entry at `offset` must hold `index` before the table is used again.
    bool set(int slot, int index, int offset);
    // Forgets `index` in the line of `slot`; nothing happens when it is not recorded.
    void erase(int slot, int index);

private:
    static constexpr int kLargestOffset = (INT_MAX - kSlots) / kSlots;
    // Fibonacci hashing spreads consecutive indices over the table.
    static constexpr std::uint32_t kHashMultiplier = 2654435769u;

    int home(int slot, int index) const {
        const std::uint32_t mixed = static_cast<std::uint32_t>(index * kSlots + slot) * kHashMultiplier;
        return 1 + static_cast<int>((static_cast<std::uint64_t>(mixed) * static_cast<std::uint64_t>(capacity_)) >> 32);
    }
    int next(int position) const { return position == capacity_ ? 1 : position + 1; }
    // Record of (slot, index), or the empty record ending its probe.
    int locate(int slot, int index) const {
        int position = home(slot, index);
        for (;; position = next(position)) {
            const int value = record(position);
            if (value == 0 || (slot_of_record(value) == slot && index_of_record(value) == index)) return position;
        }
    }

    // Record k.
    int& record(int k) const {
        const int part = k > lastRecord_[0] ? (k > lastRecord_[1] ? 2 : 1) : 0;
        const int local = k - (part == 0 ? 0 : lastRecord_[part - 1]);
        return parts_[part].words(local);
    }
    static int slot_of_record(int value) { return (value - 1) % kSlots; }
    static int offset_of_record(int value) { return (value - 1) / kSlots; }
    // The index that a record stands for: the entry of its line at its offset.
    int index_of_record(int value) const {
        const int slot = slot_of_record(value);
        return slotEntries_[slot](*slotStart_[slot] + offset_of_record(value));
    }

    Part parts_[kParts];
    Lines lines_;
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
    const int* slotStart_[kSlots] = {};    // the start of the line of each slot, where it is kept
    Vec1<const int> slotEntries_[kSlots];  // the file of the line of each slot
};

}  // namespace kelsparse
