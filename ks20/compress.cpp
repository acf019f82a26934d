// Compression (garbage collection) of the column file or the row file of the active storage.
#include "ks20/active_storage.hpp"

namespace kelsparse {

void ks20_compress(Vec1<double> A, Vec1<int> IND, Vec1<int> PTR, Vec1<const int> LEN, int n, int& free,
                   bool withValues) {
    // Mark the first slot of every list with -(list), keeping the index it held in the pointer.
    for (int j = 1; j <= n; ++j) {
        if (PTR(j) <= 0 || LEN(j) <= 0) continue;  // placed, pivotal or empty: owns no slot
        const int first = PTR(j);
        PTR(j) = IND(first);
        IND(first) = -j;
    }
    // Slide every occupied slot down over the free ones; a marked slot gives its list the new start.
    int kept = 0;
    for (int k = 1; k < free; ++k) {
        if (IND(k) == 0) continue;
        ++kept;
        if (withValues) A(kept) = A(k);
        if (IND(k) < 0) {
            const int j = -IND(k);
            IND(k) = PTR(j);
            PTR(j) = kept;
        }
        IND(kept) = IND(k);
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
