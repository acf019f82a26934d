// Steps shared by the rank identifications of one factorization (ks21_identify_lu) and of the
// diagonal blocks of the block triangular form.
#pragma once

#include "kelsparse/onebased.hpp"

namespace kelsparse::rank {

// Full-part rank scan: from the pivot record F(1..NF) of a dense factorization of MF rows, sets the
// flags RF(1..MF) of the rows and CF(1..NF) of the columns that carry a pivot, at the full part's
// own row and column positions (the exchanges undone). Returns the rank of the full part: the
// number of steps before the first negative record value.
int full_part_rank_scan(int MF, int NF, Vec1<const int> F, Vec1<int> RF, Vec1<int> CF);

// Flags of the full part of one KS20 factorization (N columns, NP sparse steps, stored at Q with MF
// rows): column flags into COLS(NP+1..N), row flags into IW(1..MF). Returns the rank of the full part.
int flag_full_part(int N, int NP, Vec1<const int> IRNF, Vec1<const int> IPTRL, Vec1<int> COLS, Vec1<int> IW);

// Rewrites FLAGS(1..count) (1 for a pivot, else 0; copied to IW first) as the list: flagged indices
// in increasing order from the front, the others from the back.
void flags_to_list(int count, Vec1<int> FLAGS, Vec1<int> IW);

}  // namespace kelsparse::rank
