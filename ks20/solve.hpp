// Internal parts of KS20CD: the dense solve with the factors of the full part, and the dumps.
#pragma once

namespace kelsparse {

// Solves with the dense factors of an M by N block (ks20_full_factor): A (leading dimension LDA) and
// its pivot record IPIV. TRANS odd solves the transposed system. X holds M entries on entry and N on
// return for the plain system, N on entry and M on return for the transposed one, and needs
// max(M, N) places. Only the leading R by R triangles are used, R being the rank recorded in IPIV;
// the components beyond R are zero. Triangles of order up to 40 are solved by plain column loops
// whatever NB; larger ones with DTRSV when NB >= 1, and with column loops on DAXPY (plain) or DDOT
// (transposed) when NB <= 0.
void ks20_solve_full_part(int TRANS, int M, int N, const double* A, int LDA, const int* IPIV, double* X, int NB);

// The solve of KS20CD without its checks and prints (M, N >= 1): the same operations in the same
// order. For callers whose KS20CD controls ICNTL print nothing.
void ks20_solve_factors(int M, int N, const int* ICNTL, const int* IQ, int NP, int TRANS, const double* FACT,
                        const int* IRNF, const int* IPTRL, const int* IPTRU, const double* B, double* X, double* W);

namespace ks20cd {

// Print level 3 and above: the summary lines on entry; level 4 also the factors and B.
void print_entry(const int* ICNTL, int M, int N, int NP, bool transposed, const double* FACT, const int* IRNF,
                 const int* IPTRL, const int* IPTRU, const double* B);
// Print level 4: the solution.
void print_exit(const int* ICNTL, int count, const double* X);
// Status -1.
void report_bad_order(const int* ICNTL, int M, int N);

}  // namespace ks20cd
}  // namespace kelsparse
