#include "tools/lib/frontend/lu_factors.hpp"

#include <algorithm>
#include <functional>
#include <queue>
#include <string>

#include "kelsparse/ks30.hpp"
#include "tools/lib/frontend/errors.hpp"

namespace kelsparse::command {
namespace {

[[noreturn]] void not_of_full_rank(const std::string& why) {
    throw CommandError(ErrorKind::NumericalFailure, "the matrix has no L U factors of full rank: " + why);
}

// L by columns in the pivot order, kept to solve with it for the entries outside the blocks.
struct LowerColumns {
    std::vector<std::vector<int>> rows;
    std::vector<std::vector<double>> values;
    void add(int row, int column, double value) {
        rows[static_cast<std::size_t>(column)].push_back(row);
        values[static_cast<std::size_t>(column)].push_back(value);
    }
};

// One general block's factors (kernel layout, local numbering) turned into entries of L and U at
// the block's `offset`; `position` receives the final place (local, 1-based) of each local row.
void add_general_block(const Vec1<const int>& IRNF, const Vec1<const double>& FACT, const Vec1<const int>& IPTRL,
                       const Vec1<const int>& IPTRU, int order, int np, int offset, std::vector<int>& position,
                       LuFactors& lu, LowerColumns& lower) {
    std::vector<double> pivot(static_cast<std::size_t>(order) + 1, 0.0);
    position.assign(static_cast<std::size_t>(order) + 1, 0);
    for (int j = 1; j <= np; ++j) {
        if (IPTRL(j) == IPTRU(j)) not_of_full_rank("column " + std::to_string(offset + j) + " has no pivot");
        pivot[static_cast<std::size_t>(j)] = 1.0 / FACT(IPTRU(j) + 1);  // stored as 1/p(j)
        position[static_cast<std::size_t>(IRNF(IPTRU(j) + 1))] = j;
    }
    // The full part: its rows in increasing order, then the dense pivoting's row exchanges.
    const int Q = IPTRL(order), nf = order - np;
    const int MF = nf > 0 ? IRNF(2) : 0;
    if (MF != nf) not_of_full_rank("its full part is " + std::to_string(MF) + " x " + std::to_string(nf));
    std::vector<int> fullRows(static_cast<std::size_t>(MF) + 1, 0);
    for (int a = 1; a <= MF; ++a) fullRows[static_cast<std::size_t>(a)] = IRNF(Q + a);
    for (int s = 1; s <= nf; ++s) {
        const int exchanged = IRNF(Q + MF + s);
        if (exchanged < 1) not_of_full_rank("its full part is rank deficient");
        std::swap(fullRows[static_cast<std::size_t>(s)], fullRows[static_cast<std::size_t>(exchanged)]);
    }
    for (int a = 1; a <= MF; ++a) position[static_cast<std::size_t>(fullRows[static_cast<std::size_t>(a)])] = np + a;

    for (int j = 1; j <= order; ++j) {
        const int column = offset + j - 1;  // 0-based
        const int uStart = (j == 1 ? 2 : IPTRL(j - 1)) + 1;
        for (int p = uStart; p <= IPTRU(j); ++p) {  // u(k, j) = -FACT p(k)
            const int k = IRNF(p);
            lu.uRows.push_back(offset + k - 1);
            lu.uColumns.push_back(column);
            lu.uValues.push_back(-FACT(p) * pivot[static_cast<std::size_t>(k)]);
        }
        if (j > np) continue;
        lu.uRows.push_back(column);
        lu.uColumns.push_back(column);
        lu.uValues.push_back(pivot[static_cast<std::size_t>(j)]);
        lower.add(column, column, 1.0);
        const double inversePivot = FACT(IPTRU(j) + 1);
        for (int p = IPTRU(j) + 2; p <= IPTRL(j); ++p) {  // l(i, j) = FACT / p(j)
            lower.add(offset + position[static_cast<std::size_t>(IRNF(p))] - 1, column, FACT(p) * inversePivot);
        }
    }
    // The dense factors of the full part, by columns with leading dimension MF: unit L below the
    // diagonal, U on and above it, rows in their final order.
    for (int c = 1; c <= nf; ++c) {
        const int column = offset + np + c - 1;
        lower.add(column, column, 1.0);
        for (int a = 1; a <= MF; ++a) {
            const double value = FACT(Q + a + (c - 1) * MF);
            const int row = offset + np + a - 1;
            if (a > c) {
                lower.add(row, column, value);
            } else {
                lu.uRows.push_back(row);
                lu.uColumns.push_back(column);
                lu.uValues.push_back(value);
            }
        }
    }
}

}  // namespace

LuFactors lu_factors(const Ks30Arrays& factorized) {
    return lu_factors(Ks30Factorization{factorized.M, factorized.N, factorized.KEEP.data(), factorized.IRN.data(),
                                        factorized.A.data()});
}

LuFactors lu_factors(const Ks30Factorization& k30) {
    const int M = k30.M, N = k30.N;
    if (M != N) not_of_full_rank("it is " + std::to_string(M) + " x " + std::to_string(N) + ", not square");
    // Ks30Keep's accessors hand out writable views; nothing here writes through them.
    Ks30Keep keep(const_cast<int*>(k30.KEEP), M, N);
    const int NB = keep.NB();
    const Vec1<const int> IPTRD = keep.IPTRD(), IPTRO = keep.IPTRO(), IPTRL = keep.IPTRL(), IPTRU = keep.IPTRU();
    const Vec1<const int> IRN(k30.IRN);
    const Vec1<const double> A(k30.A);
    const int g0 = IPTRO(N + 1) - 1;  // the factor storage follows the stored matrix

    LuFactors lu;
    LowerColumns lower{std::vector<std::vector<int>>(static_cast<std::size_t>(N)),
                       std::vector<std::vector<double>>(static_cast<std::size_t>(N))};
    std::vector<int> finalRow(static_cast<std::size_t>(N) + 1, 0);  // of each row of the permuted matrix
    std::vector<int> position;
    int offset = 0;
    for (int k = 1; k <= NB; ++k) {
        const int order = keep.NBLOCK(k), np = keep.MBLOCK(k);
        if (np < 0) {  // triangular: L = I, U the block as stored
            for (int j = offset + 1; j <= offset + order; ++j) {
                lower.add(j - 1, j - 1, 1.0);
                for (int p = IPTRD(j); p < IPTRD(j + 1); ++p) {
                    lu.uRows.push_back(IRN(p) - 1);
                    lu.uColumns.push_back(j - 1);
                    lu.uValues.push_back(A(p));
                }
            }
            position.resize(static_cast<std::size_t>(order) + 1);
            for (int i = 1; i <= order; ++i) position[static_cast<std::size_t>(i)] = i;
        } else {
            const int start = g0 + ks30_factor_start(keep, k);
            add_general_block(IRN.from(start), A.from(start), IPTRL.from(offset + 1), IPTRU.from(offset + 1), order, np,
                              offset, position, lu, lower);
        }
        for (int i = 1; i <= order; ++i) {
            finalRow[static_cast<std::size_t>(offset + i)] = offset + position[static_cast<std::size_t>(i)];
        }
        offset += order;
    }

    // The entries above the diagonal blocks: U(:, j) there is L^-1 times the column, solved in a
    // dense work column. L is block diagonal and each of its columns reaches only later places, so
    // the places are taken smallest first from a heap as the substitution touches them.
    std::vector<double> work(static_cast<std::size_t>(N), 0.0);
    std::vector<char> touched(static_cast<std::size_t>(N), 0);
    std::priority_queue<int, std::vector<int>, std::greater<>> pending;
    for (int j = 1; j <= N; ++j) {
        const auto touch = [&](int place) {
            if (touched[static_cast<std::size_t>(place)]) return;
            touched[static_cast<std::size_t>(place)] = 1;
            pending.push(place);
        };
        for (int p = IPTRO(j); p < IPTRO(j + 1); ++p) {
            const int place = finalRow[static_cast<std::size_t>(IRN(p))] - 1;
            touch(place);
            work[static_cast<std::size_t>(place)] += A(p);
        }
        while (!pending.empty()) {
            const int c = pending.top();
            pending.pop();
            const double x = work[static_cast<std::size_t>(c)];
            const auto& rows = lower.rows[static_cast<std::size_t>(c)];
            const auto& values = lower.values[static_cast<std::size_t>(c)];
            for (std::size_t e = 0; e < rows.size() && x != 0.0; ++e) {
                if (rows[e] == c) continue;
                touch(rows[e]);
                work[static_cast<std::size_t>(rows[e])] -= values[e] * x;
            }
            lu.uRows.push_back(c);
            lu.uColumns.push_back(j - 1);
            lu.uValues.push_back(x);
            work[static_cast<std::size_t>(c)] = 0.0;
            touched[static_cast<std::size_t>(c)] = 0;
        }
    }

    for (int c = 0; c < N; ++c) {
        const auto& rows = lower.rows[static_cast<std::size_t>(c)];
        for (std::size_t e = 0; e < rows.size(); ++e) {
            lu.lRows.push_back(rows[e]);
            lu.lColumns.push_back(c);
            lu.lValues.push_back(lower.values[static_cast<std::size_t>(c)][e]);
        }
    }
    const Vec1<const int> rowPosition = keep.rowPosition(), columnAt = keep.columnAt();
    lu.rowPosition.resize(static_cast<std::size_t>(M));
    lu.columnPosition.resize(static_cast<std::size_t>(N));
    for (int i = 1; i <= M; ++i) {
        lu.rowPosition[static_cast<std::size_t>(i) - 1] = finalRow[static_cast<std::size_t>(rowPosition(i))] - 1;
    }
    for (int j = 1; j <= N; ++j) lu.columnPosition[static_cast<std::size_t>(columnAt(j)) - 1] = j - 1;
    return lu;
}

}  // namespace kelsparse::command
