// Open-addressing hash table of entry offsets in the long lines of the active submatrix.
#include "ks20/line_index.hpp"

#include <algorithm>
#include <climits>

namespace kelsparse {

namespace {

// Linear probing stays short while the table is at most this full (in eighths): lines are indexed
// up to the first limit, and indexed lines may grow up to the second.
constexpr int kOpenEighths = 6;
constexpr int kGrowEighths = 7;
static_assert(LineIndex::kSlots == 32, "one bit of a 32-bit word per slot");

}  // namespace

void LineIndex::bind(const Part (&parts)[kParts], const Lines& lines, int largestLine, int indexLength) {
    lines_ = lines;
    indexLength_ = std::max(indexLength, 1);
    keepLength_ = std::max(indexLength / 2, 1);
    stored_ = 0;
    usedSlots_ = 0;
    // A key packs the line slot below the index: the largest key must stay an int.
    const bool packable = largestLine <= (INT_MAX - kSlots) / kSlots;
    std::int64_t records = 0;
    for (int p = 0; p < kParts; ++p) {
        parts_[p] = parts[p];
        if (packable && parts[p].length > 0) records += parts[p].length;
        lastRecord_[p] = static_cast<int>(std::min<std::int64_t>(records, INT_MAX / 2));
    }
    capacity_ = lastRecord_[kParts - 1];
    openLimit_ = static_cast<int>(static_cast<std::int64_t>(capacity_) * kOpenEighths / 8);
    growLimit_ = static_cast<int>(static_cast<std::int64_t>(capacity_) * kGrowEighths / 8);
    for (int k = 1; k <= capacity_; ++k) record(k) = 0;
}

int LineIndex::open(Kind kind, int line) {
    const int slot = std::countr_zero(~usedSlots_);  // can_open() made sure that one is free
    usedSlots_ |= std::uint32_t{1} << slot;
    slotLine_[slot] = line;
    slotKind_[slot] = kind;
    const int k = static_cast<int>(kind);
    slotStart_[slot] = lines_.start[k].at(line);
    slotEntries_[slot] = lines_.entries[k];
    return slot;
}

void LineIndex::close(int slot) {
    usedSlots_ &= ~(std::uint32_t{1} << slot);
}

bool LineIndex::set(int slot, int index, int offset) {
    if (offset > kLargestOffset) return false;
    const int position = locate(slot, index);
    if (record(position) == 0) {
        if (stored_ >= growLimit_) return false;
        ++stored_;
    }
    record(position) = offset * kSlots + slot + 1;
    return true;
}

void LineIndex::erase(int slot, int index) {
    int hole = locate(slot, index);
    if (record(hole) == 0) return;
    --stored_;
    // Close the hole: move back every later record of the probe run whose home does not lie
    // cyclically in (hole, position], so that every probe still reaches its record.
    for (int position = next(hole); record(position) != 0; position = next(position)) {
        const int value = record(position);
        const int wanted = home(slot_of_record(value), index_of_record(value));
        const bool reachable =
            hole <= position ? (hole < wanted && wanted <= position) : (hole < wanted || wanted <= position);
        if (reachable) continue;
        record(hole) = value;
        hole = position;
    }
    record(hole) = 0;
}

}  // namespace kelsparse
