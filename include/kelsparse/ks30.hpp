// The block-triangular sparse solver: analyse (KS30AD); factorize (KS30BD) and solve (KS30CD)
// follow the same conventions.
//
// Every argument that is an array is a pointer to its element 1; the arrays are indexed from 1.
// M rows, N columns, NE entries given in coordinate form: entry k has value A(k), row IRN(k) and
// column JCN(k). LA is the length of A, IRN and JCN.
//
// Controls CNTL(1..10):
//   CNTL(1)  density at which the sparse LU kernel switches to full processing (kernel CNTL(1)) 0.5
//   CNTL(2)  threshold pivoting parameter (kernel CNTL(2))                                     0.1
//   CNTL(3)  drop tolerance (kernel CNTL(3))                                                   0
//   CNTL(4)  zero-pivot tolerance (kernel CNTL(4)); a diagonal entry of a triangular block
//            counts as nonzero only when its absolute value exceeds max(0, CNTL(4))            0
//   CNTL(5)  convergence factor of iterative refinement (KS30CD)                               0.5
//   CNTL(6..10) not read by the analyse and factorize routines                                 0
// ICNTL(1..20):
//   ICNTL(1)  error unit; written when > 0 and ICNTL(3) >= 1                                   6
//   ICNTL(2)  warning and diagnostic unit (dumps, per-entry messages); written when > 0       6
//   ICNTL(3)  print level: <= 0 nothing, 1 errors, 2 also warnings and per-entry messages,
//             3 also abbreviated entry and exit dumps, >= 4 full dumps                       2
//   ICNTL(4)  pivot search limit of the sparse LU kernel (kernel ICNTL(4))                     3
//   ICNTL(5)  block size of the dense steps (kernel ICNTL(5))                                  32
//   ICNTL(6)  minimum block size: block triangular form is attempted only when
//             N > max(1, ICNTL(6)); a block smaller than that absorbs the blocks after it     1
//   ICNTL(7)  KS30AD: nonzero makes a structurally singular square matrix error -4; zero
//             analyses it as one block without block triangular form                         1
//   ICNTL(8)  changed-columns mode: nonzero means IW(1..N) flags on entry to KS30AD the
//             columns that change in later factorizations (IW(j) = 0: column j changes); the
//             changed columns of each block are ordered last and counted in LBLOCK          0
//   ICNTL(9)  maximum number of refinement steps (KS30CD)                                     10
//   ICNTL(10) KS30BD: 1 stops at the first block whose factors do not fit (kernel ICNTL(8))   0
//   ICNTL(11) KS30BD: 1 allows the switch from JOB = 2 to JOB = 1                              0
//   ICNTL(12..20) not read by the analyse and factorize routines                              0
//
// KS30AD hands each non-triangular diagonal block to KS20AD with its own private copy of the
// kernel controls, filled at every call: kernel CNTL(1..4) = CNTL(1..4); kernel ICNTL(1..2) =
// ICNTL(1..2); kernel ICNTL(3) = 0 (the kernel prints nothing); kernel ICNTL(4) = ICNTL(4), or 1
// when JOB = 2; kernel ICNTL(5) = ICNTL(5); kernel ICNTL(6) = LBLOCK of the block when
// ICNTL(8) != 0, else 0; kernel ICNTL(7) = 0, 2, 1 for JOB = 1, 2, 3; every other entry 0.
//
// JOB of KS30AD: 1 chooses the permutations (block triangular form when the matrix is square and
// larger than the minimum block size) and the pivot sequence; 2 takes the row and column
// permutations from KEEP(1..M+N) and the kernel follows them; 3 makes the whole matrix one block
// and the kernel restricts pivots to its diagonal. Any other JOB is error -6.
//
// Information INFO(1..20) after KS30AD:
//   INFO(1)  status: 0 success; negative error; positive warning flags added together
//   INFO(2)  compressions of the kernel's working storage, summed over the blocks
//   INFO(3)  minimum LA for the analysis (at least 2*NE)
//   INFO(4)  estimated minimum LA for KS30BD
//   INFO(5)  estimated rank
//   INFO(6)  entries dropped, summed over the blocks
//   INFO(7)  largest number of rows of a non-triangular block
//   INFO(8)  sum of the orders of the non-triangular blocks
//   INFO(9)  entries in the non-triangular diagonal blocks
//   INFO(10) structural rank when block triangular form was attempted, otherwise min(M, N)
//   INFO(11) duplicate entries
//   INFO(12) entries with an out-of-range index
//   INFO(13..20) zero
// RINFO(1) is the kernel's operation count summed over the blocks; RINFO(1..5) are zeroed.
// On an argument error (-1, -2, -3 at entry, -5, -6) only INFO(1) (and INFO(3) for -3) is written.
//
// INFO(1) of KS30AD:
//   -1 M < 1 or N < 1
//   -2 NE < 1, or no entry has both indices in range (the matrix has no entries to analyse)
//   -3 LA < 2*NE at entry (INFO(3) = 2*NE), or the kernel ran out of space in some block
//      (every block is still analysed; INFO(3) = the LA needed, or, for a block whose analysis
//      ran short, at least twice the space that block had, so that retries at least double it)
//   -4 square matrix, block triangular form attempted, structural rank < N and ICNTL(7) != 0
//   -5 JOB = 2 and KEEP(1..M) or KEEP(M+1..M+N) is not a permutation
//   -6 JOB not 1, 2 or 3
//   +1 duplicates or out-of-range entries were found
//   +2 some block is rank deficient, or the rank estimate exceeded the structural rank
//   +4 in some block the kernel found no suitable pivot and switched to full processing
//   (the warnings add up: 3, 5, 6, 7)
//
// KEEP, written by KS30AD, completed by KS30BD, read by KS30CD and the rank queries. NB is the
// number of diagonal blocks; the offsets depend on M, N and NB only (Ks30Keep below):
//   KEEP(1..M)          KEEP(i) = position of input row i in the permuted matrix
//   KEEP(M+1..M+N)      KEEP(M+j) = input column at position j (the opposite sense)
//   KEEP(M+N+1..M+2N)   IPTRL(j): end of the L part of column j in its block's factors, relative
//                       to the block's start (written by KS30BD; zero after KS30AD)
//   KEEP(M+2N+1..M+3N)  IPTRU(j): likewise the end of the U part
//   KEEP(M+3N+1..M+4N+1) IPTRD(j), j = 1..N+1: position in A/IRN of the first entry of column j
//                       inside its diagonal block; IPTRD(N+1) is one past the last such entry
//   KEEP(M+4N+2..M+5N+2) IPTRO(j), j = 1..N+1: position of the first off-diagonal entry of
//                       column j; IPTRO(1) = IPTRD(N+1); IPTRO(N+1) is one past the last and is
//                       the first position of the factor storage
//   KEEP(M+5N+3k), KEEP(M+5N+3k+1), KEEP(M+5N+3k+2), k = 1..NB: NBLOCK(k), MBLOCK(k), KBLOCK(k)
//                       NBLOCK = order of block k (for NB = 1 the block has all M rows);
//                       MBLOCK < 0 marks a triangular block (-order), otherwise the number of
//                       pivots the kernel takes in sparse mode (NP); KBLOCK = start of the block's
//                       factors in the factor storage (KS30BD; 0 for triangular blocks)
//   KEEP(M+5N+5)        the KBLOCK slot of block 1 holds NB between the calls
//   KEEP(M+5N+3NB+3..M+5N+4NB+2) LBLOCK(k), only when ICNTL(8) != 0: the number of trailing
//                       columns of block k that change
// KEEP needs M + 5N + 4NB + 2 entries after the analysis, and KS30AD uses KEEP(2N+1..6N) as
// scratch for the ordering of a square matrix: M + 9N + 2 entries always suffice.
//
// After KS30AD (the permuted numbering: rows and columns at their positions):
//   IRN(IPTRD(j)..IPTRD(j+1)-1)  rows of the entries of column j inside its diagonal block; in a
//                                column of a triangular block the diagonal entry comes first
//   IRN(IPTRO(j)..IPTRO(j+1)-1)  rows of the off-diagonal entries of column j, every one in a
//                                block before the block of column j (block upper triangular)
//   JCN(1..NE)  the MAP: JCN(k) is the position in A at which the value of input entry k must be
//               placed. A duplicate maps to the position of its first occurrence (KS30BD sums
//               the values); an entry with an out-of-range index maps to NE, a slot that is then
//               not part of the stored matrix. When duplicates were found JCN(1) is negated.
//   A           no useful values (scratch); the values are supplied again to KS30BD
//   IW          nothing a later call needs
// Work arrays of KS30AD: IW has 6M + 3N integers; A, IRN, JCN(NE+1..LA) are scratch (LA >= 2*NE).
//
// Array lengths of the three routines (in entries; CNTL kCntlLength = 10 reals, ICNTL kIcntlLength
// = 20 integers, INFO kKs30InfoLength = 20 integers, RINFO kRinfoLength = 10 reals throughout):
//   KS30AD  A, IRN, JCN LA; KEEP M + 9N + 2 (KEEP(1..M+N) read when JOB = 2); IW 6M + 3N
//           (IW(1..N) read when ICNTL(8) != 0)
//   KS30BD  A, IRN, JCN LA; KEEP M + 9N + 2; W M; IW 2M + 2N
//   KS30CD  A, IRN LA; KEEP M + 9N + 2; RHS d; X g; ERROR 3; W ks30_solve_work_length; IW d
//           (d, g below)
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelsparse/kernel.hpp"
#include "kelsparse/onebased.hpp"

namespace kelsparse {

constexpr int kKs30InfoLength = 20;  // INFO(1..20) of the KS30 routines

// Fills CNTL(1..10) and ICNTL(1..20) with the defaults above; every unlisted entry is 0.
void ks30_default_controls(double* CNTL, int* ICNTL);

// Analyses the M by N matrix (A, IRN, JCN) of NE entries: block triangular ordering (or the
// permutations of JOB = 2), the stored structure in IRN, the MAP in JCN and everything KS30BD and
// KS30CD need in KEEP. With ICNTL(8) != 0, IW(1..N) holds the changed-column flags on entry.
void KS30AD(int M, int N, int NE, int JOB, int LA, double* A, int* IRN, int* JCN, int* KEEP, const double* CNTL,
            const int* ICNTL, int* IW, int* INFO, double* RINFO);

// ---- KS30BD: factorize ----------------------------------------------------------------------------
//
// KS30BD factorizes a matrix whose pattern KS30AD analysed, as often as the values change. The
// caller puts the new values into A(1..NE) in the input entry order; KS30BD places them through the
// MAP in JCN (summing duplicates when JCN(1) < 0), checks every triangular block and factorizes every
// other diagonal block with KS20BD. JOB is handed to the kernel per block: 1 chooses pivots afresh in
// the analysed column order, 2 redoes the arithmetic on the structure and pivots of the previous
// factorization, 3 chooses pivots again preferring the previous ones. JOB = 2 ends with -7 when a
// block does not allow it, or with ICNTL(11) = 1 switches that block and all later ones to JOB = 1.
//
// A triangular block whose diagonal has an entry of absolute value at most max(0, CNTL(4)) becomes a
// general block for good (MBLOCK = its order) and is factorized by the kernel; under JOB = 2 this is
// an incompatibility like a small stored pivot.
//
// Previous factors are reused only where they are intact. The kernel's JOB 1 and 3 use the factor
// storage behind their block as working space, so once a block has been factorized that way in a
// call, the later blocks' previous factors are gone: under JOB = 3 the first non-triangular block
// prefers its previous pivots and the later ones choose afresh as with JOB = 1 (JOB = 2 moves to
// JOB = 1 only through the switch). A block without previous factors (after the analysis, after a
// shortage, a block just turned general) takes JOB = 1 under JOB = 3 and is incompatible under
// JOB = 2. With ICNTL(8) != 0 the kernel keeps the factors of a block's leading columns (JOB 2 and
// 3) only when the block's factors lie behind A(2*NE): the new values and their copy overwrite
// A(1..2*NE).
//
// INFO after KS30BD (INFO(1) = 0 once the checks pass; nothing else is written):
//   INFO(4)  minimum LA for this factorization; after -3 the LA to retry with
//   INFO(5)  rank found
//   INFO(6)  entries dropped, summed over the blocks
//   RINFO(1) operation count, summed over the blocks
// INFO(1) of KS30BD:
//   -1 M < 1 or N < 1          -2 NE < 1          -6 JOB not 1, 2 or 3 (nothing else changed)
//   -3 LA < 2*NE at entry (INFO(4) = 2*NE), or the factors do not fit: with ICNTL(10) = 1 the call
//      stops at the first block that does not fit (INFO(4) is at least what that block showed it
//      needs), otherwise every block is still sized, from the start of the factor storage, and
//      INFO(4) is the LA with which a second call succeeds, unless the kernel could not size some
//      block even from the start of the factor storage (shorter than what its entry check asks,
//      max(rows, block entries + 2), or too short for its counting, see KS20BD): then INFO(4) is
//      what the blocks showed they need, still above LA (for a block whose counting ran short, at
//      least twice the space it had). The stored factors are then incomplete
//      and none of them serves a later JOB = 2 or 3 (IPTRL and IPTRU are cleared).
//   -5 KEEP, IRN and JCN do not hold an analysis of a matrix of this order and number of entries.
//      Checked before anything is written, in one pass without allocation (IW(1..max(M, N)) marks
//      the permutations): the blocks cover 1..N, each general block with 0..order sparse steps, a
//      triangular one (MBLOCK = -order) only in a square matrix; IPTRD and IPTRO never decrease and
//      stay inside A(1..NE); in a general block every row index is a row of the block (of 1..M when
//      there is one block); in a triangular block every column starts with its diagonal entry, the
//      others in rows of the block above it; every off-diagonal row lies in an earlier block; the
//      MAP places lie in 1..NE; KEEP(1..M) and KEEP(M+1..M+N) are permutations. Whatever passes
//      leads no index of this call, or of the KS30CD and rank queries after it, outside the arrays.
//      Not checked: for JOB 2 and 3, the previous factors in KEEP (IPTRL, IPTRU, KBLOCK) and behind
//      the stored matrix must be what the last KS30BD on these arrays left.
//   -6 JOB > 1 after a factorization that dropped entries (kernel status -6)
//   -7 JOB = 2 and a block cannot be factorized on the stored pivot sequence: a small pivot, a
//      small diagonal entry of a triangular block, or no previous factors of the block
//   +1 switched from JOB = 2 to JOB = 1 (ICNTL(11) = 1)   +2 some block is rank deficient   +3 both
//
// Arrays after KS30BD:
//   A(1..IPTRO(N+1)-1)  the values of the permuted matrix in the layout of IRN (diagonal blocks, then
//                       the off-diagonal parts), duplicates summed
//   A, IRN from IPTRO(N+1) on: the factor storage. The factors of the non-triangular blocks lie one
//                       after another, block k from IPTRO(N+1)+KBLOCK(k)-1 on (KBLOCK(1) is taken
//                       as 1: its slot holds NB), each in the kernel's layout (kelsparse/ks20.hpp)
//                       with the block's rows and columns numbered locally from 1 and its IPTRL,
//                       IPTRU in KEEP relative to its start. A block occupies
//                       IPTRL(last column) + max(MF*nf, MF+nf) places, nf = NBLOCK - MBLOCK, MF the
//                       block's IRNF(2). Triangular blocks keep their entries in the stored matrix
//                       and have KBLOCK = 0 and IPTRL = IPTRU = 0.
//   KEEP                IPTRL, IPTRU, KBLOCK and MBLOCK of converted triangular blocks written; NB
//                       back in KEEP(M+5N+5) on every return.
// Work arrays of KS30BD: IW(1..M) the row order of each block, IW(M+1..2M+2N) the kernel's integer
// work; W (M reals) the kernel's real work. A(NE+1..2*NE) receives a copy of the input values while
// they are placed (LA >= 2*NE).
void KS30BD(int M, int N, int NE, int JOB, int LA, double* A, int* IRN, const int* JCN, int* KEEP, const double* CNTL,
            const int* ICNTL, double* W, int* IW, int* INFO, double* RINFO);

// Named views of the KEEP sections for a matrix of M rows and N columns.
class Ks30Keep {
public:
    Ks30Keep(int* keep, int m, int n) : KEEP_(keep), M_(m), N_(n) {}

    Vec1<int> rowPosition() const { return KEEP_; }            // KEEP(i): position of input row i
    Vec1<int> columnAt() const { return KEEP_.from(M_ + 1); }  // column at position j
    Vec1<int> IPTRL() const { return KEEP_.from(M_ + N_ + 1); }
    Vec1<int> IPTRU() const { return KEEP_.from(M_ + 2 * N_ + 1); }
    Vec1<int> IPTRD() const { return KEEP_.from(M_ + 3 * N_ + 1); }  // N+1 entries
    Vec1<int> IPTRO() const { return KEEP_.from(M_ + 4 * N_ + 2); }  // N+1 entries
    int& NBLOCK(int k) const { return KEEP_(blockTriple(k)); }
    int& MBLOCK(int k) const { return KEEP_(blockTriple(k) + 1); }
    int& KBLOCK(int k) const { return KEEP_(blockTriple(k) + 2); }
    int& NB() const { return KBLOCK(1); }  // between the calls
    Vec1<int> LBLOCK(int nb) const { return KEEP_.from(blockTriple(nb) + 3); }

private:
    std::ptrdiff_t blockTriple(int k) const { return M_ + 5 * N_ + 3 * std::ptrdiff_t{k}; }

    Vec1<int> KEEP_;
    std::ptrdiff_t M_;  // offsets are formed in the pointer range, never in 32 bits
    std::ptrdiff_t N_;
};

// ---- KS30CD: solve, refinement and error estimates -----------------------------------------------
//
// KS30CD solves A x = b (TRANS even) or A^T x = b (TRANS odd) with the factors KS30BD left in A,
// IRN and KEEP, which it only reads. They must be what the last KS30BD on these arrays, for this M
// and N, left after a call that ended with INFO(1) >= 0 (that call checked the analysis and wrote
// the factors itself); KS30CD does not check them again. d is the length of the right-hand side and
// g that of the solution: d = M, g = N for A x = b; d = N, g = M for A^T x = b. Everything is done
// in the permuted numbering; RHS is permuted on entry and the solution back on exit.
//
// JOB 1 one solve (ERROR(3) = 0 only); 2 one solve, then the residual and the componentwise
// backward errors ERROR(1) (equations of the first kind) and ERROR(2) (second kind); 3 iterative
// refinement until the backward errors stop improving, returning those of the solution; 4 as 3,
// then for a square matrix ERROR(3), an estimate of ||x - xhat||inf / ||xhat||inf (0 when M != N).
// Controls read: CNTL(5) (required decrease of the refinement), ICNTL(1..3) (units and print
// level), ICNTL(5) (the sign selects the BLAS triangular solve of dense parts), ICNTL(9) (most
// solves of the refinement).
//
// Arrays:
//   RHS    d entries; unchanged for JOB 1, work space (no longer b) for JOB >= 2
//   X      the solution, g entries (every solve writes into W, never beyond X(g))
//   ERROR  3 reals
//   IW     d integers: the kind of each equation, then the signs of the norm estimator
//   W      reals, ks30_solve_work_length(M, N, TRANS, JOB) entries, with mx = max(M, N):
//            M = N:  JOB 1: 3N;  JOB 2, 3: 4N;  JOB 4: 5N
//            M != N: JOB 1: d + 2mx;  JOB >= 2: 3d + g + 2mx
//          W(1..d) the permuted b, then the residual; W(d+1..2d) the sums |a||x| of each equation;
//          W(2d+1..3d) the sums |a| of each equation; W(3d+1..3d+g) the previous iterate. Each solve
//          writes its solution to an area of mx places and works in a separate area of mx places:
//          W(d+1..) and W(d+mx+1..) for JOB 1 and for every solve of a square matrix (whose sums
//          are recomputed after each solve); W(3d+g+1..) and W(3d+g+mx+1..) for the refinement of
//          a rectangular one. The forward error estimate keeps its weights in W(1..2N), the two
//          vectors of the estimator in W(2N+1..4N), works in W(4N+1..5N) and keeps the estimator's
//          saved vector in RHS.
//
// INFO(1) (the only entry written):
//   -1 M < 1 or N < 1;  -6 JOB not 1..4 (nothing else written on these two)
//   -8 JOB >= 2 and ICNTL(9) < 1 (X = 0), or ICNTL(9) solves without convergence or stall: the last
//      iterate and its ERROR(1..2) are returned, ERROR(3) = 0
//   -9 the norm estimator still asked for a product after 40 calls; ERROR(3) as far as summed
void KS30CD(int M, int N, int TRANS, int JOB, int LA, const double* A, const int* IRN, const int* KEEP,
            const double* CNTL, const int* ICNTL, double* RHS, double* X, double* ERROR, double* W, int* IW, int* INFO);

// The length of W that KS30CD needs for this shape, TRANS and JOB (see above).
std::int64_t ks30_solve_work_length(int M, int N, int TRANS, int JOB);

// One solve with the block triangular factors, in the permuted numbering: blocks from the last to
// the first for the matrix (TRANS even), from the first to the last for its transpose. Triangular
// blocks are solved from the stored matrix, the others by KS20CD on their factors at
// FACT(KBLOCK(k)) (block 1 at FACT(1)), with the kernel controls ICNTL. BLOCKS points at NBLOCK(1)
// of the block triples in KEEP; NB is read from them (g0 and NB are not used). B (N entries) is
// the right-hand side and is overwritten; X (N entries) receives the solution; W is KS20CD's work
// space, as long as the largest block.
void ks30_block_solve(int N, int g0, int LFACT, const double* FACT, const double* A, const int* IRNF, const int* IRN,
                      const int* IPTRD, const int* IPTRO, int NB, const int* BLOCKS, const int* IPTRL, const int* IPTRU,
                      double* B, double* X, int TRANS, const int* ICNTL, double* W);

// Estimates the 1-norm of an N by N matrix B known only through products with B and B^T, by
// reverse communication. Start with IREQ = 0; on return IREQ = 1 asks for X := B X, IREQ = 2 for
// X := B^T X, after which the caller calls again with everything else unchanged; IREQ = 0 means
// RNORM holds the estimate (a lower bound) and V the product it was taken from; IREQ = -1 means
// N < 1. V (N reals), KSIGN (N integers) and ISTATE (4 integers: stage, iteration, current and
// previous index) carry the state between the calls. At most 11 products are asked for.
void ks30_norm_estimator(int N, int& IREQ, double* X, double& RNORM, double* V, int* KSIGN, int* ISTATE);

// Machine constants by the first letter of `letter` (upper case): "E" 2^-52, "T" the smallest
// normalised double, "H" the largest double, "R" the radix 2; any other letter gives 0.
double ks30_machine_constant(const char* letter);

}  // namespace kelsparse

namespace kelsparse {

// Start of the factors of block k within the factor storage (1 for the first position): KBLOCK(k),
// except that block 1, whose slot holds NB between the calls, always starts at 1.
inline int ks30_factor_start(const Ks30Keep& keep, int k) {
    return k == 1 ? 1 : keep.KBLOCK(k);
}

}  // namespace kelsparse
