// Listings of the stored block triangular form and its factors, shared by the dumps of the
// factorization and of the solve. At print level 3 every list stops after 10 values and block
// listings show the first column of at most 10 blocks; from level 4 on everything is listed.
#pragma once

#include "kelsparse/diag.hpp"
#include "kelsparse/ks30.hpp"

namespace kelsparse {

struct Ks30Listing {
    int M, N, NB, level;
    const double* A;  // the stored matrix and the factor storage; null lists row indices only
    const int* IRN;
    Ks30Keep keep;
};

// A label line, then the list on the following lines, ten integers a line.
void ks30_print_list(diag::Writer& w, int level, const char* label, const int* values, int count);

// The stored matrix block by block, announced by `heading`: " Diagonal blocks" and, when there are
// any, " Off-diagonal entries"; each column with its row indices, or (value, row index) pairs.
void ks30_print_stored_matrix(diag::Writer& w, const Ks30Listing& listing, const char* heading);

// " Factorized matrix by blocks": the kernel factors of every non-triangular block, column by
// column (U part, then L part), then its full part.
void ks30_print_block_factors(diag::Writer& w, const Ks30Listing& listing);

// " Contents of KEEP array": the row and the column permutation under their headings.
void ks30_print_permutations(diag::Writer& w, const Ks30Listing& listing);

// NBLOCK(k), MBLOCK(k) or KBLOCK(k) of every block under `label`.
enum class Ks30BlockValue { NBLOCK, MBLOCK, KBLOCK };
void ks30_print_block_values(diag::Writer& w, const Ks30Listing& listing, const char* label, Ks30BlockValue which);

// " Pointer information from KEEP" (IPTRD, IPTRO, IPTRL, IPTRU) and " Block structure information
// from KEEP" (NBLOCK, MBLOCK, KBLOCK).
void ks30_print_keep_structure(diag::Writer& w, const Ks30Listing& listing);

}  // namespace kelsparse
