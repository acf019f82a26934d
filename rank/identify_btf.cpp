// ks21_identify_btf: the rank of a block triangular factorization and the rows and columns that
// carry it, read block by block from what KS30BD left in IRN and KEEP.
#include <cstdint>

#include "kelsparse/ks30.hpp"
#include "kelsparse/rank.hpp"
#include "rank/rank_steps.hpp"

namespace kelsparse {

namespace {

// Whether the factors of a block (order columns, NP sparse steps) starting at IRN(start) lie inside
// IRN(1..LA): the header IRNF(1..2), and behind Q = IPTRL(order) the full part's MF rows and its
// pivot record. Anything else is not the factors of this block, and nothing of it is read.
bool factors_in_range(int LA, std::int64_t start, int order, int NP, Vec1<const int> IRN, Vec1<const int> IPTRL) {
    if (start < 1 || start + 1 > LA) return false;
    const std::int64_t q = IPTRL(order);
    const std::int64_t mf = IRN(start + 1);
    if (q < 2 || mf < 0) return false;
    return start - 1 + q + mf + (order - NP) <= LA;
}

// Flags of a block factorized by the kernel, at the block's own positions: ROWS(1..rows) and
// COLS(1..order). Returns the block's rank.
int flag_factorized_block(int rows, int order, int NP, Vec1<const int> IRNF, Vec1<const int> IPTRL,
                          Vec1<const int> IPTRU, Vec1<int> ROWS, Vec1<int> COLS, Vec1<int> IW) {
    const int mf = IRNF(2);
    if (mf < 0 || mf > rows) return 0;  // not the factors of this block: nothing to read
    const int q = IPTRL(order);
    const int fullRank = rank::flag_full_part(order, NP, IRNF, IPTRL, COLS, IW);
    // Every row outside the full part is the pivot row of a sparse step.
    for (int i = 1; i <= rows; ++i) ROWS(i) = 1;
    for (int i = mf; i >= 1; --i) {
        const int row = IRNF(q + i);
        if (row >= 1 && row <= rows) ROWS(row) = IW(i);
    }
    for (int j = 1; j <= NP; ++j) COLS(j) = IPTRU(j) < IPTRL(j) ? 1 : 0;
    return rows + fullRank - mf;
}

}  // namespace

void ks21_identify_btf(int M, int N, int LA, const int* irn, const int* keepArray, int& RANK, int* rows, int* cols,
                       int* iw) {
    const Ks30Keep keep(const_cast<int*>(keepArray), M, N);  // read only
    Vec1<const int> IRN(irn);
    Vec1<int> ROWS(rows), COLS(cols), IW(iw);
    const int NB = keep.NB();
    const int storageStart = keep.IPTRO()(N + 1);
    RANK = 0;
    // Flags at the permuted positions, block by block; a block that does not fit the matrix (a
    // triangular block must be square, a general one take at most its order of sparse steps) ends
    // the walk, and factors that do not lie inside IRN(1..LA) are not read.
    int offset = 0;
    for (int k = 1; k <= NB; ++k) {
        const int order = keep.NBLOCK(k);
        const int blockRows = NB == 1 ? M : order;
        if (order < 1 || order > N - offset || blockRows > M - offset) break;
        const int NP = keep.MBLOCK(k);
        if (NP < 0 ? blockRows != order : NP > order) break;
        if (NP < 0) {  // triangular: every diagonal entry is a pivot
            for (int i = offset + 1; i <= offset + order; ++i) ROWS(i) = COLS(i) = 1;
            RANK += order;
        } else {
            const std::int64_t start = std::int64_t{storageStart} + ks30_factor_start(keep, k) - 1;
            Vec1<const int> IPTRL = keep.IPTRL().from(offset + 1);
            if (factors_in_range(LA, start, order, NP, IRN, IPTRL)) {
                RANK +=
                    flag_factorized_block(blockRows, order, NP, IRN.from(start), IPTRL, keep.IPTRU().from(offset + 1),
                                          ROWS.from(offset + 1), COLS.from(offset + 1), IW);
            }
        }
        offset += order;
    }

    // The flag of each input row, and of each input column, then the lists.
    Vec1<const int> rowPosition = keep.rowPosition();
    Vec1<const int> columnAt = keep.columnAt();
    for (int i = 1; i <= M; ++i) {
        const int position = rowPosition(i);
        IW(i) = position >= 1 && position <= M ? ROWS(position) : 0;
    }
    for (int i = 1; i <= M; ++i) ROWS(i) = IW(i);
    rank::flags_to_list(M, ROWS, IW);
    for (int j = 1; j <= N; ++j) IW(j) = 0;
    for (int j = 1; j <= N; ++j) {
        const int column = columnAt(j);
        if (column >= 1 && column <= N) IW(column) = COLS(j);
    }
    for (int j = 1; j <= N; ++j) COLS(j) = IW(j);
    rank::flags_to_list(N, COLS, IW);
}

}  // namespace kelsparse
