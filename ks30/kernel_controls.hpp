// The private copy of the sparse LU kernel's controls that the block-triangular routines hand to
// the kernel for every block.
#pragma once

#include "kelsparse/kernel.hpp"

namespace kelsparse {

struct Ks20Controls {
    double CNTL[kCntlLength];
    int ICNTL[kIcntlLength];
};

// The entries every block-triangular routine passes on: CNTL(1..4), the two units, print level 0
// (the kernel prints nothing), the pivot search limit and the dense block size; all others 0.
void ks30_kernel_controls(const double* CNTL, const int* ICNTL, Ks20Controls& kernel);

// The kernel controls of the analysis: the common entries, the pivoting mode of JOB (1 normal,
// 2 the given sequence with a search limit of 1, 3 diagonal pivots). The number of trailing
// changed columns (kernel ICNTL(6)) is set per block.
void ks30_analyse_kernel_controls(const double* CNTL, const int* ICNTL, int JOB, Ks20Controls& kernel);

}  // namespace kelsparse
