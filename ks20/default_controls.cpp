#include "kelsparse/ks20.hpp"
#include "kelsparse/onebased.hpp"

namespace kelsparse {

void ks20_default_controls(double* cntl, int* icntl) {
    Vec1<double> CNTL(cntl);
    Vec1<int> ICNTL(icntl);
    for (int k = 1; k <= kCntlLength; ++k) CNTL(k) = 0.0;
    for (int k = 1; k <= kIcntlLength; ++k) ICNTL(k) = 0;
    CNTL(1) = 0.5;  // density switch to full processing
    CNTL(2) = 0.1;  // threshold u
    ICNTL(1) = 6;   // error unit
    ICNTL(2) = 6;   // diagnostic unit
    ICNTL(3) = 1;   // print errors only
    ICNTL(4) = 3;   // search at most 3 columns once a pivot is known
    ICNTL(5) = 32;  // panel width of the blocked dense factorization
}

}  // namespace kelsparse
