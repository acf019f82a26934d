// KS20BD L part and pivot choice for a position j <= NP: the candidate rows are stored after the U
// part, and the pivot is the most preferred row (smallest IP) among those that pass the threshold
// test u * (largest candidate) and exceed the zero tolerance.
#include <algorithm>
#include <cmath>
#include <utility>

#include "ks20/factorize.hpp"

namespace kelsparse::ks20bd {
namespace {

// Drops the candidates below the drop tolerance and moves the others behind the U part. Returns
// the end of the L part and the largest absolute value left.
std::pair<int, double> keep_candidates(Factorize& f, int j, const ColumnLists& lists) {
    const int firstCandidate = lists.first + lists.uCount;
    int write = f.IPTRU(j);
    double largest = 0.0;
    for (int t = 0; t < lists.candCount; ++t) {
        const int row = f.IRNF(firstCandidate + t);
        const double magnitude = std::abs(f.W(row));
        if (f.dropTol > 0.0 && magnitude < f.dropTol) {
            ++f.INFO(6);
            f.W(row) = 0.0;
            f.columnDropped = true;
            continue;
        }
        f.IRNF(++write) = row;
        largest = std::max(largest, magnitude);
    }
    return {write, largest};
}

}  // namespace

void store_l_part(Factorize& f, int j, const ColumnLists& lists) {
    const auto [lEnd, largest] = keep_candidates(f, j, lists);
    const double threshold = f.threshold * largest;
    const int lStart = f.IPTRU(j) + 1;
    int pivotPos = 0;
    for (int p = lStart; p <= lEnd; ++p) {
        const int row = f.IRNF(p);
        const double value = f.W(row);
        f.FACT(p) = value;
        f.W(row) = 0.0;
        const double magnitude = std::abs(value);
        if (magnitude >= threshold && magnitude > f.zeroTol && (pivotPos == 0 || f.IP(row) < f.IP(f.IRNF(pivotPos)))) {
            pivotPos = p;
        }
    }
    if (pivotPos == 0) {
        // No acceptable pivot: the column keeps no L part; its entries count as dropped when
        // dropping is on.
        if (f.dropTol > 0.0) f.INFO(6) += lEnd - lStart + 1;
        f.IPTRL(j) = f.IPTRU(j);
    } else {
        std::swap(f.FACT(pivotPos), f.FACT(lStart));
        std::swap(f.IRNF(pivotPos), f.IRNF(lStart));
        const int pivotRow = f.IRNF(lStart);
        f.FACT(lStart) = 1.0 / f.FACT(lStart);
        ++f.INFO(5);
        f.RINFO(1) += 1.0;
        f.IP(pivotRow) = -j;
        f.IPTRL(j) = lEnd;
    }
    f.colEnd()(j) = f.IPTRL(j);
    f.store.front = f.IPTRL(j);
}

}  // namespace kelsparse::ks20bd
