// ks21_identify_lu: the rank of one KS20 factorization and the rows and columns that carry it.
#include "kelsparse/rank.hpp"
#include "rank/rank_steps.hpp"

namespace kelsparse {

void ks21_identify_lu(int M, int N, const int* iq, int NP, int /*LFACT*/, const int* irnf, const int* iptrl,
                      const int* iptru, int& RANK, int* rows, int* cols, int* iw) {
    Vec1<const int> IQ(iq), IRNF(irnf), IPTRL(iptrl), IPTRU(iptru);
    Vec1<int> ROWS(rows), COLS(cols), IW(iw);
    const int q = IPTRL(N);
    const int mf = IRNF(2);
    const int fullRank = rank::flag_full_part(N, NP, IRNF, IPTRL, COLS, IW);
    // Every row outside the full part is the pivot row of a sparse step.
    for (int i = 1; i <= M; ++i) ROWS(i) = 1;
    for (int i = mf; i >= 1; --i) {
        const int row = IRNF(q + i);
        if (row >= 1 && row <= M) ROWS(row) = IW(i);
    }
    RANK = fullRank + M - mf;
    for (int j = 1; j <= NP; ++j) COLS(j) = IPTRU(j) < IPTRL(j) ? 1 : 0;
    // Column flags move from pivot positions to input columns.
    if (IQ(1) > 0 && N >= 1) {
        for (int j = 1; j <= N; ++j) IW(j) = COLS(j);
        for (int j = 1; j <= N; ++j) COLS(IQ(j)) = IW(j);
    }
    rank::flags_to_list(M, ROWS, IW);
    rank::flags_to_list(N, COLS, IW);
}

}  // namespace kelsparse
