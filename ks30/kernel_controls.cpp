#include "ks30/kernel_controls.hpp"

#include "kelsparse/onebased.hpp"

namespace kelsparse {

namespace {

constexpr int kKernelSilent = 0;         // kernel print level: the driver does all reporting
constexpr int kModeMarkowitz = 0;        // kernel ICNTL(7): normal pivot choice
constexpr int kModeDiagonal = 1;         // kernel ICNTL(7): pivots on the diagonal only
constexpr int kModeGivenSequence = 2;    // kernel ICNTL(7): follow the given sequence
constexpr int kGivenSequenceSearch = 1;  // the search limit the given-sequence mode requires

}  // namespace

void ks30_kernel_controls(const double* cntl, const int* icntl, Ks20Controls& kernel) {
    Vec1<const double> CNTL(cntl);
    Vec1<const int> ICNTL(icntl);
    Vec1<double> kernelCntl(kernel.CNTL);
    Vec1<int> kernelIcntl(kernel.ICNTL);
    for (int k = 1; k <= kCntlLength; ++k) kernelCntl(k) = k <= 4 ? CNTL(k) : 0.0;
    for (int k = 1; k <= kIcntlLength; ++k) kernelIcntl(k) = 0;
    kernelIcntl(1) = ICNTL(1);
    kernelIcntl(2) = ICNTL(2);
    kernelIcntl(3) = kKernelSilent;
    kernelIcntl(4) = ICNTL(4);
    kernelIcntl(5) = ICNTL(5);
}

void ks30_analyse_kernel_controls(const double* CNTL, const int* ICNTL, int JOB, Ks20Controls& kernel) {
    ks30_kernel_controls(CNTL, ICNTL, kernel);
    Vec1<int> kernelIcntl(kernel.ICNTL);
    switch (JOB) {
        case 2:
            kernelIcntl(4) = kGivenSequenceSearch;
            kernelIcntl(7) = kModeGivenSequence;
            break;
        case 3:
            kernelIcntl(7) = kModeDiagonal;
            break;
        default:
            kernelIcntl(7) = kModeMarkowitz;
            break;
    }
}

}  // namespace kelsparse
