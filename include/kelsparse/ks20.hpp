// The sparse LU kernel: analyse (KS20AD), factorize (KS20BD), solve (KS20CD).
//
// Every argument that is an array is a pointer to its element 1; the arrays are indexed from 1.
//
// Controls CNTL(1..10) (the KS20 routines read 1..4):
//   CNTL(1)  density of the active submatrix at which KS20AD switches to full processing  0.5
//   CNTL(2)  threshold u of threshold pivoting, clamped to [0, 1]                          0.1
//   CNTL(3)  drop tolerance; entries below it are dropped when it is greater than 0        0
//   CNTL(4)  zero tolerance; a pivot must exceed it                                        0
// ICNTL(1..20) (the KS20 routines read 1..8):
//   ICNTL(1) error unit (LP)                                                               6
//   ICNTL(2) warning and diagnostic unit (MP)                                              6
//   ICNTL(3) print level: 0 none, 1 errors, 2 warnings, 3 summaries, 4 full dumps          1
//   ICNTL(4) KS20AD pivot search limit (> 0 columns only; <= 0 rows and columns)           3
//   ICNTL(5) full-part block size: > 1 blocked, 1 matrix-vector, <= 0 vector variant       32
//   ICNTL(6) number of trailing columns held back (KS20AD) or changed (KS20BD JOB 2, 3)    0
//   ICNTL(7) KS20AD mode: 1 diagonal pivots, 2 given sequence, otherwise Markowitz         0
//   ICNTL(8) KS20BD: not 0 stops at the first shortage of LFACT, 0 counts on               0
//
// Information INFO(1..15) (entries 1..7 written) and RINFO(1..10) (entry 1 written):
//   INFO(1) status: 0 success, negative error, positive warning flags added together
//   INFO(2) KS20AD: compressions of the column or row file
//   INFO(3) KS20AD: smallest LA that would have sufficed
//   INFO(4) KS20AD: estimated LFACT; KS20BD: LFACT that sufficed or would have sufficed
//   INFO(5) estimated rank (KS20AD); rank found (KS20BD)
//   INFO(6) entries dropped
//   INFO(7) rows of the full part
//   RINFO(1) operation count (estimated by KS20AD, counted by KS20BD)
//
// Permutations: IP(i) is the position of row i in the pivot order. On entry to KS20AD IQ(j) is the
// start of column j in A/IRN; on return IQ(k) is the column at position k. KS20BD and KS20CD read IQ
// in the second form, and IQ(1) <= 0 there means the columns are already in pivot order. NP is the
// number of leading positions treated sparsely; positions NP+1..N form the dense full part.
//
// Factor storage (FACT and IRNF of length LFACT, IPTRL and IPTRU of length N), columns numbered
// by their position j in the pivot order:
//   FACT(1), FACT(2)       CNTL(3) and CNTL(4) used by the factorization
//   IRNF(1)                entries dropped by the last JOB 1 or 3 (not 0 forbids JOB 2 and 3)
//   IRNF(2)                MF, rows of the full part
//   IPTRL(j-1)+1..IPTRU(j) U part of column j (IPTRL(0) taken as 2): IRNF = earlier pivot k,
//                          FACT = -u(k,j)/p(k)
//   IPTRU(j)+1..IPTRL(j)   L part of column j <= NP; empty means no pivot. First entry: FACT =
//                          1/p(j), IRNF = pivot row; others: IRNF = row, FACT = l(i,j)*p(j)
//   with Q = IPTRL(N):
//   IRNF(Q+1..Q+MF)        rows of the full part in increasing order
//   FACT(Q+1..Q+MF*(N-NP)) the full part by columns (leading dimension MF), overwritten by its
//                          dense LU factors
//   IRNF(Q+MF+1..Q+MF+N-NP) dense pivot record: row exchanged at step k up to the dense rank,
//                          then -i for a rejected column moved from position i
#pragma once

#include "kelsparse/kernel.hpp"

namespace kelsparse {

constexpr int kKs20InfoLength = 15;  // INFO(1..15) of the KS20 routines

// Fills CNTL(1..10) and ICNTL(1..20) with the defaults above; every unlisted entry is 0.
void ks20_default_controls(double* CNTL, int* ICNTL);

// Chooses a pivot sequence for the M by N matrix held column by column in A/IRN (NE entries,
// columns starting at IQ(j)). Work arrays: JCN (LA); COLHEAD, ROWLEN, ROWPREV, ROWNEXT, IW (M each);
// IFIRST, COLLEN, COLPREV, COLNEXT (N each). A and IRN are destroyed.
void KS20AD(int M, int N, int NE, int LA, double* A, int* IRN, int* JCN, int* IQ, const double* CNTL,
            const int* ICNTL, int* IP, int& NP, int* COLHEAD, int* ROWLEN, int* ROWPREV, int* ROWNEXT,
            int* IW, int* IFIRST, int* COLLEN, int* COLPREV, int* COLNEXT, int* INFO, double* RINFO);

// Factorizes the M by N matrix held column by column in AA/IRNA (columns start at IPTRA(j)) with
// the pivot sequence of KS20AD; JOB 1 new factors, 2 new values on the stored structure, 3 new
// factors preferring the stored pivots. W has M entries, IW M+2N.
void KS20BD(int M, int N, int NE, int JOB, const double* AA, const int* IRNA, const int* IPTRA,
            const double* CNTL, const int* ICNTL, int* IP, const int* IQ, int NP, int LFACT, double* FACT,
            int* IRNF, int* IPTRL, int* IPTRU, double* W, int* IW, int* INFO, double* RINFO);

// Solves A x = b (TRANS even) or A^T x = b (TRANS odd) with the stored factors. B has M entries
// (N when transposed); X needs max(M, N) places; W max(M, N). INFO(1) is written only on error.
void KS20CD(int M, int N, const int* ICNTL, const int* IQ, int NP, int TRANS, int LFACT, const double* FACT,
            const int* IRNF, const int* IPTRL, const int* IPTRU, const double* B, double* X, double* W,
            int* INFO);

}  // namespace kelsparse
