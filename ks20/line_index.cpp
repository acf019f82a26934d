// Open-addressing hash table of entry offsets in the long lines of the active submatrix.
#include "ks20/line_index.hpp"

#include <algorithm>
#include <climits>

namespace kelsparse {

namespace {

// Linear probing stays short while the table is at most this full (in eighths): lines are indexed
// up to the first limit, and indexed lines may grow up to the second.
constexpr int kOpenEighths = 5;
constexpr int kGrowEighths = 7;
// Fibonacci hashing spreads consecutive indices over the table.
constexpr std::uint32_t kHashMultiplier = 2654435769u;
static_assert(LineIndex::kSlots == 32, "one bit of a 32-bit word per slot");

}  // namespace

void LineIndex::bind(const Part (&parts)[kParts], int largestLine, int indexLength) {
    indexLength_ = std::max(indexLength, 1);
    keepLength_ = std::max(indexLength / 2, 1);
    stored_ = 0;
    usedSlots_ = 0;
    // A key packs the line slot below the index: the largest key must stay an int.
    const bool packable = largestLine <= (INT_MAX - kSlots) / kSlots;
    std::int64_t records = 0;
    for (int p = 0; p < kParts; ++p) {
        parts_[p] = parts[p];
        if (packable && parts[p].length > 0) records += parts[p].length / 2;
        lastRecord_[p] = static_cast<int>(std::min<std::int64_t>(records, INT_MAX / 2));
    }
    capacity_ = lastRecord_[kParts - 1];
    openLimit_ = static_cast<int>(static_cast<std::int64_t>(capacity_) * kOpenEighths / 8);
    growLimit_ = static_cast<int>(static_cast<std::int64_t>(capacity_) * kGrowEighths / 8);
    for (int k = 1; k <= capacity_; ++k) key(k) = 0;
}

int LineIndex::open(Kind kind, int line) {
    const int slot = std::countr_zero(~usedSlots_);  // can_open() made sure that one is free
    usedSlots_ |= std::uint32_t{1} << slot;
    slotLine_[slot] = line;
    slotKind_[slot] = kind;
    return slot;
}

void LineIndex::close(int slot) {
    usedSlots_ &= ~(std::uint32_t{1} << slot);
}

int LineIndex::home(int key) const {
    const std::uint32_t mixed = static_cast<std::uint32_t>(key) * kHashMultiplier;
    return 1 + static_cast<int>((static_cast<std::uint64_t>(mixed) * static_cast<std::uint64_t>(capacity_)) >> 32);
}

int LineIndex::locate(int key) const {
    int position = home(key);
    while (this->key(position) != 0 && this->key(position) != key) position = next(position);
    return position;
}

int LineIndex::find(int slot, int index) const {
    const int position = locate(index * kSlots + slot);
    return key(position) != 0 ? offset(position) : kNone;
}

bool LineIndex::set(int slot, int index, int offset) {
    const int wanted = index * kSlots + slot;
    const int position = locate(wanted);
    if (key(position) == 0) {
        if (stored_ >= growLimit_) return false;
        key(position) = wanted;
        ++stored_;
    }
    this->offset(position) = offset;
    return true;
}

void LineIndex::erase(int slot, int index) {
    int hole = locate(index * kSlots + slot);
    if (key(hole) == 0) return;
    --stored_;
    // Close the hole: move back every later entry of the probe run whose home does not lie
    // cyclically in (hole, position], so that every probe still reaches its key.
    for (int position = next(hole); key(position) != 0; position = next(position)) {
        const int wanted = home(key(position));
        const bool reachable =
            hole <= position ? (hole < wanted && wanted <= position) : (hole < wanted || wanted <= position);
        if (reachable) continue;
        key(hole) = key(position);
        offset(hole) = offset(position);
        hole = position;
    }
    key(hole) = 0;
}

}  // namespace kelsparse
