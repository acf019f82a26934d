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
// Every routine takes CNTL of kCntlLength (10) reals and ICNTL of kIcntlLength (20) integers
// (KS20CD: ICNTL only); KS20AD and KS20BD fill INFO of kKs20InfoLength (15) integers and RINFO of
// kRinfoLength (10) reals.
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

// Threads of the sparse LU kernel. A JOB 2 refactorization of a large matrix spreads its columns
// over a pool of worker threads kept for the process (created on the first call that needs them);
// the factors, INFO and RINFO are bit for bit those of a run on one thread. The count is the one
// set here, else the first number of OMP_NUM_THREADS, else the hardware's. A count of 1 keeps every
// call on the calling thread; 0 or less returns to the default.
void ks20_set_thread_count(int count);
int ks20_thread_count();

// Chooses a pivot sequence for the M by N matrix held column by column in A/IRN (NE entries,
// columns starting at IQ(j)). A and IRN are destroyed.
//
// Arrays (lengths in entries):
//   A, IRN           LA   in: the matrix by columns in A(1..NE), IRN(1..NE); then work
//   JCN              LA   work (the row file)
//   IQ               N    in: IQ(j) = first entry of column j (IQ(1) = 1, never decreasing, at most
//                         NE+1); out: IQ(k) = the column at position k
//   IP               M    in (ICNTL(7) = 2): the row preference; out: the position of each row
//   COLHEAD, ROWLEN, ROWPREV, ROWNEXT, IW    M each, work
//   IFIRST           N    in (ICNTL(7) = 2): the column of each step; otherwise work
//   COLLEN, COLPREV, COLNEXT                 N each, work
//   NP                    out: positions treated sparsely
// INFO(1) of KS20AD:
//   -1 M < 1 or N < 1    -2 NE < 1    -3 LA < NE (INFO(3) = NE), or the column or row file
//      overflows after compression: the run stops there, and INFO(3) is the larger of the most it
//      had to hold and 2*LA, so that retries with INFO(3) at least double the length
//   -4 two entries in one place    -5 ICNTL(7) = 2 and IFIRST(k) out of 1..N or used twice
//   -6 ICNTL(7) = 2 and ICNTL(4) != 1
//   -7 a column start IQ(j) out of order (IQ(1) not 1, decreasing, beyond NE+1) or a row index
//      IRN(k) outside 1..M: the arrays would be read outside their entries
//   +1 estimated rank below min(M, N)    +2 no acceptable pivot before the density switch: full
//      processing started early (+3 both)
void KS20AD(int M, int N, int NE, int LA, double* A, int* IRN, int* JCN, int* IQ, const double* CNTL, const int* ICNTL,
            int* IP, int& NP, int* COLHEAD, int* ROWLEN, int* ROWPREV, int* ROWNEXT, int* IW, int* IFIRST, int* COLLEN,
            int* COLPREV, int* COLNEXT, int* INFO, double* RINFO);

// Factorizes the M by N matrix held column by column in AA/IRNA (columns start at IPTRA(j)) with
// the pivot sequence of KS20AD; JOB 1 new factors, 2 new values on the stored structure, 3 new
// factors preferring the stored pivots.
//
// Arrays (lengths in entries):
//   AA, IRNA         NE   the values and row indices, column by column
//   IPTRA            N    IPTRA(j) = first entry of column j; column j ends before IPTRA(j+1), the
//                         last one at NE. The columns must lie inside 1..NE in order (else -4).
//   IP               M    JOB 1 in: row preference (smaller preferred; 0 or less counts as 1);
//                         JOB 3 sets it from the stored pivots; out (JOB 1, 3): the position of
//                         each row, or work values after an error past the checks; JOB 2 leaves it
//   IQ               N    IQ(k) = the column at position k, each in 1..N (else -4); only IQ(1) is
//                         read (one entry suffices) when IQ(1) <= 0, the columns being in order
//   FACT, IRNF       LFACT  the factors (out; in for JOB 2 and 3, as the last successful JOB 1 or 3
//                         with this pattern left them: they are not checked)
//   IPTRL, IPTRU     N    likewise
//   W                M    work, all zero on return
//   IW               M+2N work
// INFO(1) of KS20BD:
//   -1 M < 1 or N < 1    -2 NE < 1    -7 NP < 0 or NP > N
//   -3 LFACT < max(M, NE+2) at entry (INFO(4) = max(M, NE+2)), or the factors do not fit. With
//      ICNTL(8) != 0 the call stops at the first shortage (INFO(4) = the need of the columns
//      handled); with ICNTL(8) = 0 it counts on without storing U parts and dense columns, and
//      INFO(4) is the LFACT with which a second call succeeds, unless even counting ran short (the
//      L parts so far, the full part's row indices, the column and M more places did not fit):
//      then INFO(4) is the larger of the need of the columns handled and 2*LFACT, so that retries
//      with INFO(4) at least double the length. JOB 2: the stored
//      factors reach beyond LFACT (INFO(4) = their length).
//   -5 JOB not 1, 2 or 3    -6 JOB 2 or 3 after a factorization that dropped entries (IRNF(1) != 0)
//   -4 a row index outside 1..M, or twice in a column (JOB 1, 3), an IQ(j) outside 1..N (IQ(1) >
//      0), or column starts IPTRA that are not in order inside 1..NE
//   -(7+j) JOB = 2 and the stored pivot of position j is at most CNTL(4) in absolute value
//   +1 fewer pivots than min(M, N)
// FACT, IRNF stay untouched on -1, -2, -3 at entry, -5, -6, -7 and -4 found by the checks before
// the factorization (IQ, IPTRA); other errors leave them partly overwritten.
void KS20BD(int M, int N, int NE, int JOB, const double* AA, const int* IRNA, const int* IPTRA, const double* CNTL,
            const int* ICNTL, int* IP, const int* IQ, int NP, int LFACT, double* FACT, int* IRNF, int* IPTRL,
            int* IPTRU, double* W, int* IW, int* INFO, double* RINFO);

// Solves A x = b (TRANS even) or A^T x = b (TRANS odd) with the factors the last successful KS20BD
// left in FACT, IRNF, IPTRL, IPTRU (LFACT, LFACT, N, N entries; read only, not checked), with its
// NP and column order IQ (N entries, or one when IQ(1) <= 0). B has M entries (N when transposed)
// and is not changed; X needs max(M, N) places (the solution in its first N, or M when
// transposed); W max(M, N). Controls read: ICNTL(1..3) and ICNTL(5).
// INFO(1) (the only entry, written only on error): -1 M < 1 or N < 1.
void KS20CD(int M, int N, const int* ICNTL, const int* IQ, int NP, int TRANS, int LFACT, const double* FACT,
            const int* IRNF, const int* IPTRL, const int* IPTRU, const double* B, double* X, double* W, int* INFO);

}  // namespace kelsparse
