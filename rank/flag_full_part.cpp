// The flags of the full part of one KS20 factorization.
#include "rank/rank_steps.hpp"

namespace kelsparse::rank {

int flag_full_part(int N, int NP, Vec1<const int> IRNF, Vec1<const int> IPTRL, Vec1<int> COLS, Vec1<int> IW) {
    const int q = IPTRL(N);
    const int mf = IRNF(2);
    const int nf = N - NP;
    if (mf < 1) {
        for (int j = NP + 1; j <= N; ++j) COLS(j) = 0;
        return 0;
    }
    if (nf < 1) {
        for (int i = 1; i <= mf; ++i) IW(i) = 0;
        return 0;
    }
    return full_part_rank_scan(mf, nf, IRNF.from(q + mf + 1), IW, COLS.from(NP + 1));
}

}  // namespace kelsparse::rank
