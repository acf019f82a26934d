// Rank and pivot queries on stored factors. They read the factors only, without arithmetic on the
// values, and every array is a pointer to its element 1.
//
// Output lists of the identifications (ROWS with M entries, COLS with N): positions 1, 2, ... hold
// the rows (columns) that carry a pivot, in increasing order; positions M, M-1, ... (N, N-1, ...)
// hold the others, the smallest index at the last position. The number of rows with a pivot is RANK.
#pragma once

namespace kelsparse {

// The pivots of the last KS20BD factorization held in FACT/IRNF/IPTRL/IPTRU (LFACT, LFACT, N and N
// entries; N columns, NP sparse steps), in pivot order: the sparse pivots (steps without a pivot
// skipped), then the pivots of the full part up to its rank. PIVOTS needs min(M, N) places; NZPVT
// is the number written. M and LFACT are not used; the factors are not checked.
void ks20_extract_pivots(int M, int N, int NP, int LFACT, const double* FACT, const int* IRNF, const int* IPTRL,
                         const int* IPTRU, int& NZPVT, double* PIVOTS);

// The rank of the last KS20BD factorization (IRNF of LFACT entries, IPTRL and IPTRU of N, as KS20BD
// left them; not checked) and the lists of rows and columns with and without a pivot: ROWS M
// entries, COLS N. IQ (N entries, or one when IQ(1) <= 0) is the column order of the factorization,
// used only when IQ(1) > 0 (then COLS names input columns, and every IQ(j) must lie in 1..N;
// otherwise pivot positions). IW is work of max(M, N) entries. LFACT is not used.
void ks21_identify_lu(int M, int N, const int* IQ, int NP, int LFACT, const int* IRNF, const int* IPTRL,
                      const int* IPTRU, int& RANK, int* ROWS, int* COLS, int* IW);

// The rank of the block triangular factorization that KS30BD left in IRN (LA entries) and KEEP
// (M + 9N + 2 entries; M rows, N columns) and the lists of rows and columns with and without a
// pivot, as above, in the input numbering. A triangular block counts all its diagonal entries as
// pivots; every other block is read from its kernel factors. IW is work of max(M, N) entries.
// Nothing KEEP or IRN holds leads it outside these arrays: the walk over the blocks ends at a block
// that does not fit the matrix (beyond N columns or M rows, a triangular block that is not square,
// more sparse steps than columns), a block whose factors would reach outside IRN(1..LA) is not
// read, and positions outside 1..M or 1..N are not followed; such data gives lists and a rank that
// mean nothing.
void ks21_identify_btf(int M, int N, int LA, const int* IRN, const int* KEEP, int& RANK, int* ROWS, int* COLS, int* IW);

}  // namespace kelsparse
