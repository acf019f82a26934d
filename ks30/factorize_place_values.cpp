// KS30BD: the new values, given in the input entry order, go to their places in the permuted layout
// through the MAP. A copy in A(NE+1..2*NE) frees A(1..NE) for the stored matrix.
#include <algorithm>

#include "ks30/factorize.hpp"

namespace kelsparse::ks30bd {

void place_values(Ks30Factorization& run) {
    const int NE = run.NE;
    Vec1<double> A = run.A;
    Vec1<double> input = A.from(NE + 1);
    std::copy_n(A.data(), NE, input.data());
    if (run.JCN(1) < 0) {  // duplicates: their values are summed in the place of the first one
        std::fill_n(A.data(), NE, 0.0);
        A(-run.JCN(1)) = input(1);
        for (int e = 2; e <= NE; ++e) A(run.JCN(e)) += input(e);
    } else {
        // Four entries a pass on one counter: the loop is a fixed cost of every factorization.
        const Vec1<const int> place = run.JCN;
        int e = 1;
        for (; e + 3 <= NE; e += 4) {
            A(place(e)) = input(e);
            A(place(e + 1)) = input(e + 1);
            A(place(e + 2)) = input(e + 2);
            A(place(e + 3)) = input(e + 3);
        }
        for (; e <= NE; ++e) A(place(e)) = input(e);
    }
    // Entries with an out-of-range index all land in A(NE), outside the stored matrix.
}

}  // namespace kelsparse::ks30bd
