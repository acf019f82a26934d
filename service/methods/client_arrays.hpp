// What the methods do with the client's arrays: copies into the workspace, a saved copy of an
// in/out array for the retries, and the check of a column order before it is used as an index.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/virtual_memory.hpp"

namespace kelsparse::service {

// Copies entries 1..count; a count of 0 or less copies nothing.
template <class T>
void copyEntries(T* to, const T* from, std::int64_t count) {
    if (count > 0) std::copy(from, from + count, to);
}

// Whether the copies of an attempt fit: NE entries into arrays of the usable length, M- and N-long
// arrays into the heap buffers sized for M and N. The kernel rejects every call for which they do
// not (M or N below 1, NE below 1, LA below NE) at entry, without reading its arrays.
inline bool copiesFit(int M, int N, int NE, int usableLength) {
    return M >= 1 && N >= 1 && NE >= 1 && NE <= usableLength;
}

// A temporary copy of the client's in/out array, put back before each retry. The copy lives in
// heap memory of the object's memory interface; ready() is false when it could not be had.
class SavedArray {
public:
    SavedArray(platform::VirtualMemory& memory, int* array, int count);
    ~SavedArray();
    SavedArray(const SavedArray&) = delete;
    SavedArray& operator=(const SavedArray&) = delete;

    bool ready() const { return count_ == 0 || copy_ != nullptr; }
    void restore() const { copyEntries(array_, copy_, count_); }

private:
    platform::VirtualMemory& memory_;
    int* array_;
    int count_;
    int* copy_ = nullptr;
};

// A column order the solves and queries index with: IQ(1) <= 0 means none; otherwise every IQ(j),
// j = 1..N, must name a column.
bool columnOrderInRange(const int* IQ, int N);

}  // namespace kelsparse::service
