// Compression (garbage collection) of the column file or the row file of the active storage.
#include <cstring>

#include "ks20/active_storage.hpp"
#include "ks20/line_search.hpp"

namespace kelsparse {

void ks20_compress(Vec1<double> A, Vec1<int> IND, Vec1<int> PTR, Vec1<const int> LEN, int n, int& free,
                   bool withValues) {
    // Nothing moves before the first free slot: the sweep starts there, and the lists before it
    // keep their pointers.
    const int used = free - 1;
    const int offset = used > 0 ? find_index(IND.at(1), used, 0) : -1;
    const int firstFree = offset >= 0 ? offset + 1 : free;
    // Mark the first slot of every other list with -(list), keeping the index it held in the pointer.
    for (int j = 1; j <= n; ++j) {
        if (PTR(j) <= 0 || LEN(j) <= 0) continue;  // placed, pivotal or empty: owns no slot
        const int first = PTR(j);
        if (first < firstFree) continue;
        PTR(j) = IND(first);
        IND(first) = -j;
    }
    // Slide every occupied slot down over the free ones; a marked slot gives its list the new start.
    int kept = firstFree - 1;
    int k = firstFree;
    while (k < free) {
        const int index = IND(k);
        if (index == 0) {
            ++k;
            continue;
        }
        if (index < 0) {  // first slot of list -index: it gets its new start
            ++kept;
            if (withValues) A(kept) = A(k);
            const int j = -index;
            IND(k) = PTR(j);
            PTR(j) = kept;
            IND(kept) = IND(k);
            ++k;
            continue;
        }
        // A run of ordinary entries up to the next free or first slot moves down in one piece.
        const int end = find_nonpositive(IND.at(k), free - k);
        const int run = end >= 0 ? end : free - k;
        if (kept + 1 != k) {
            std::memmove(IND.at(kept + 1), IND.at(k), sizeof(int) * static_cast<std::size_t>(run));
            if (withValues) std::memmove(A.at(kept + 1), A.at(k), sizeof(double) * static_cast<std::size_t>(run));
        }
        kept += run;
        k += run;
    }
    free = kept + 1;
    // Lists without entries own no slot: they point at the free end, where growth finds room.
    for (int j = 1; j <= n; ++j) {
        if (PTR(j) > 0 && LEN(j) <= 0) PTR(j) = free;
    }
}

void ks20_open_gap(Vec1<double> A, Vec1<int> IND, Vec1<int> PTR, int n, int& free, int last, int gap, bool withValues) {
    for (int k = free - 1; k > last; --k) {
        IND(k + gap) = IND(k);
        if (withValues) A(k + gap) = A(k);
    }
    for (int k = last + 1; k <= last + gap; ++k) IND(k) = 0;
    for (int j = 1; j <= n; ++j) {
        if (PTR(j) > last) PTR(j) += gap;
    }
    free += gap;
}

}  // namespace kelsparse
