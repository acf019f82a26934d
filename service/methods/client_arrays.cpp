/*
 * Keeps a heap copy of a client's in/out int array to put back before retries, and checks that
 * every entry of a column order lies in 1..N.
 */
#include "service/methods/client_arrays.hpp"

namespace kelsparse::service {

SavedArray::SavedArray(platform::VirtualMemory& memory, int* array, int count)
    : memory_(memory), array_(array), count_(std::max(count, 0)) {
    if (count_ == 0) return;
    copy_ = static_cast<int*>(memory_.allocate(static_cast<std::size_t>(count_) * sizeof(int)));
    // A failed allocation leaves copy_ null, so ready() is false for any positive count.
    if (copy_ != nullptr) copyEntries(copy_, array_, count_);
}

SavedArray::~SavedArray() {
    if (copy_ != nullptr) memory_.free(copy_);
}

bool columnOrderInRange(const int* IQ, int N) {
    // With N below 1, or IQ(1) of 0 or less (no order), nothing further is read.
    if (N < 1 || IQ[0] <= 0) return true;
    return std::all_of(IQ, IQ + N, [N](int column) { return column >= 1 && column <= N; });
}

}  // namespace kelsparse::service
