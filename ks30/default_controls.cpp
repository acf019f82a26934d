#include "kelsparse/ks30.hpp"
#include "kelsparse/onebased.hpp"

namespace kelsparse {

void ks30_default_controls(double* cntl, int* icntl) {
    Vec1<double> CNTL(cntl);
    Vec1<int> ICNTL(icntl);
    for (int k = 1; k <= kCntlLength; ++k) CNTL(k) = 0.0;
    for (int k = 1; k <= kIcntlLength; ++k) ICNTL(k) = 0;
    CNTL(1) = 0.5;  // density switch to full processing
    CNTL(2) = 0.1;  // threshold pivoting parameter
    CNTL(5) = 0.5;  // convergence factor of iterative refinement
    ICNTL(1) = 6;   // error unit
    ICNTL(2) = 6;   // warning and diagnostic unit
    ICNTL(3) = 2;   // errors, warnings and per-entry messages
    ICNTL(4) = 3;   // kernel pivot search limit
    ICNTL(5) = 32;  // block size of the dense steps
    ICNTL(6) = 1;   // minimum block size
    ICNTL(7) = 1;   // a structurally singular square matrix is an error
    ICNTL(9) = 10;  // refinement steps
}

}  // namespace kelsparse
