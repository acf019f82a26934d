// The default controls of the block-triangular methods of IKelSparse (KS30ADX, KS30BDX, KS30CDX),
// for a client to fill CNTL and ICNTL with before it changes what it needs:
//
//     double CNTL[kelsparse::kCntlLength];
//     int ICNTL[kelsparse::kIcntlLength];
//     kelsparse::default_ks30_controls(CNTL, ICNTL);
//     CNTL[1] = 0.5;  // CNTL(2): a stricter threshold of threshold pivoting, say
//
// CNTL(1) 0.5: density at which a block switches to dense processing; CNTL(2) 0.1: threshold u of
// threshold pivoting; CNTL(3) 0: drop tolerance; CNTL(4) 0: zero tolerance (a pivot must exceed
// it); CNTL(5) 0.5: the decrease each refinement step must make. ICNTL(1), ICNTL(2) 6: message
// units (the object writes its kernel's messages to its log whatever they are); ICNTL(3) 2: print
// level (errors and warnings); ICNTL(4) 3: pivot search limit; ICNTL(5) 32: block size of the
// dense steps; ICNTL(6) 1: smallest block of the block triangular form; ICNTL(7) 1: a structurally
// singular square matrix is an error (0: it is analysed as one block); ICNTL(8) 0: no changed-
// columns mode; ICNTL(9) 10: most refinement steps. Every other entry is 0.
#pragma once

#include <algorithm>

#include "kelsparse/kernel.hpp"

namespace kelsparse {

inline void default_ks30_controls(double* CNTL, int* ICNTL) {
    std::fill(CNTL, CNTL + kCntlLength, 0.0);
    std::fill(ICNTL, ICNTL + kIcntlLength, 0);
    CNTL[0] = 0.5;  // CNTL(1)
    CNTL[1] = 0.1;  // CNTL(2)
    CNTL[4] = 0.5;  // CNTL(5)
    ICNTL[0] = 6;   // ICNTL(1)
    ICNTL[1] = 6;   // ICNTL(2)
    ICNTL[2] = 2;   // ICNTL(3)
    ICNTL[3] = 3;   // ICNTL(4)
    ICNTL[4] = 32;  // ICNTL(5)
    ICNTL[5] = 1;   // ICNTL(6)
    ICNTL[6] = 1;   // ICNTL(7)
    ICNTL[8] = 10;  // ICNTL(9)
}

}  // namespace kelsparse
