// Rank and pivot queries on stored factors. They read the factors only, without arithmetic on the
// values, and every array is a pointer to its element 1.
//
// Output lists of the identifications (ROWS with M entries, COLS with N): positions 1, 2, ... hold
// the rows (columns) that carry a pivot, in increasing order; positions M, M-1, ... (N, N-1, ...)
// hold the others, the smallest index at the last position. The number of rows with a pivot is RANK.
#pragma once

namespace kelsparse {

// The pivots of the last KS20BD factorization held in FACT/IRNF/IPTRL/IPTRU (N columns, NP sparse
// steps), in pivot order: the sparse pivots (steps without a pivot skipped), then the pivots of the
// full part up to its rank. PIVOTS needs min(M, N) places; NZPVT is the number written. M and LFACT
// are not used.
void ks20_extract_pivots(int M, int N, int NP, int LFACT, const double* FACT, const int* IRNF, const int* IPTRL,
                         const int* IPTRU, int& NZPVT, double* PIVOTS);

// The rank of the last KS20BD factorization and the lists of rows and columns with and without a
// pivot. IQ (N entries) is the column order of the factorization, used only when IQ(1) > 0 (then
// COLS names input columns; otherwise pivot positions). IW is work of max(M, N) entries. LFACT is not
// used.
void ks21_identify_lu(int M, int N, const int* IQ, int NP, int LFACT, const int* IRNF, const int* IPTRL,
                      const int* IPTRU, int& RANK, int* ROWS, int* COLS, int* IW);

// The rank of the block triangular factorization that KS30BD left in IRN and KEEP (M rows, N
// columns) and the lists of rows and columns with and without a pivot, as above, in the input
// numbering. A triangular block counts all its diagonal entries as pivots; every other block is read
// from its kernel factors. IW is work of max(M, N) entries. LA is not used.
void ks21_identify_btf(int M, int N, int LA, const int* IRN, const int* KEEP, int& RANK, int* ROWS, int* COLS, int* IW);

}  // namespace kelsparse
