#include "tools/lib/frontend/structure_picture.hpp"

#include <algorithm>

#include "kelsparse/ks30.hpp"

namespace kelsparse::command {
namespace {

// One general block's factors in the kernel's layout, with its columns and rows numbered locally.
struct BlockFactors {
    Vec1<const int> IRNF, IPTRL, IPTRU;
    int order, sparsePivots;

    // Position after the end of the U part of column j (IPTRL(0) is taken as 2).
    int uStart(int j) const { return (j == 1 ? 2 : IPTRL(j - 1)) + 1; }
    bool hasPivot(int j) const { return j <= sparsePivots && IPTRU(j) < IPTRL(j); }
    // The local row of the pivot of column j; a column without pivot keeps its own position.
    int pivotRow(int j) const { return hasPivot(j) ? IRNF(IPTRU(j) + 1) : j; }
};

// Marks the rows of one column: a stamp per row, so nothing is cleared between columns.
class ColumnMarks {
public:
    explicit ColumnMarks(int rows) : stamp_(static_cast<std::size_t>(rows) + 1, 0) {}
    void next() { ++current_; }
    // True the first time `row` is marked in the current column.
    bool mark(int row) {
        int& s = stamp_[static_cast<std::size_t>(row)];
        if (s == current_) return false;
        s = current_;
        return true;
    }

private:
    std::vector<int> stamp_;
    int current_ = 0;
};

// The full part of a block: its rows (local, increasing) against its last order - NP columns,
// as rectangles of consecutive rows.
void add_full_part(const BlockFactors& f, int rowOffset, int columnOffset, int fullRows,
                   std::vector<PictureRectangle>& rectangles) {
    const int Q = f.IPTRL(f.order);
    const int firstColumn = columnOffset + f.sparsePivots + 1, lastColumn = columnOffset + f.order;
    int i = 1;
    while (i <= fullRows) {
        int last = i;
        while (last < fullRows && f.IRNF(Q + last + 1) == f.IRNF(Q + last) + 1) ++last;
        rectangles.push_back({rowOffset + f.IRNF(Q + i), rowOffset + f.IRNF(Q + last), firstColumn, lastColumn});
        i = last + 1;
    }
}

}  // namespace

std::int64_t block_factor_entries(int lastIPTRL, int fullRows, int fullColumns) {
    return lastIPTRL - 2 + std::int64_t{fullRows} * fullColumns;
}

StructurePicture structure_picture(Ks30Arrays& k30, const std::string& name) {
    StructurePicture picture;
    picture.name = name;
    const int M = k30.M, N = k30.N;
    picture.M = M;
    picture.N = N;
    Ks30Keep keep(k30.KEEP.data(), M, N);
    const int NB = keep.NB();
    const Vec1<const int> IPTRD = keep.IPTRD(), IPTRO = keep.IPTRO(), IPTRL = keep.IPTRL(), IPTRU = keep.IPTRU();
    const Vec1<const int> IRN(k30.IRN.data());
    const int g0 = IPTRO(N + 1) - 1;  // the factor storage follows the stored matrix

    // The entries of the matrix: the stored structure holds every column's rows at their positions.
    for (int j = 1; j <= N; ++j) {
        for (int p = IPTRD(j); p < IPTRD(j + 1); ++p) {
            picture.entryRows.push_back(IRN(p));
            picture.entryColumns.push_back(j);
        }
        for (int p = IPTRO(j); p < IPTRO(j + 1); ++p) {
            picture.entryRows.push_back(IRN(p));
            picture.entryColumns.push_back(j);
        }
    }

    ColumnMarks marks(M);
    int offset = 0;  // rows and columns of the blocks before block k
    for (int k = 1; k <= NB; ++k) {
        const int order = keep.NBLOCK(k), np = keep.MBLOCK(k);
        const int rows = NB == 1 ? M : order;
        picture.blocks.push_back({offset + 1, offset + 1, rows, order, np < 0, np < 0 ? order : np});
        if (np >= 0) {
            const BlockFactors f{IRN.from(g0 + ks30_factor_start(keep, k)), IPTRL.from(offset + 1),
                                 IPTRU.from(offset + 1), order, np};
            const int fullRows = order > np ? f.IRNF(2) : 0;
            picture.factorEntries += block_factor_entries(f.IPTRL(order), fullRows, order - np);
            if (fullRows > 0) add_full_part(f, offset, offset, fullRows, picture.fullParts);
            for (int j = 1; j <= order; ++j) {
                // A factor position is fill-in when the column of the matrix has no entry there.
                marks.next();
                const int column = offset + j;
                for (int p = IPTRD(column); p < IPTRD(column + 1); ++p) marks.mark(IRN(p));
                for (int p = f.uStart(j); p <= f.IPTRU(j); ++p) {  // U: the rows of earlier pivots
                    const int row = offset + f.pivotRow(f.IRNF(p));
                    if (marks.mark(row)) {
                        picture.fillRows.push_back(row);
                        picture.fillColumns.push_back(column);
                    }
                }
                if (!f.hasPivot(j)) continue;
                for (int p = f.IPTRU(j) + 1; p <= f.IPTRL(j); ++p) {  // L: the pivot row and below
                    const int row = offset + f.IRNF(p);
                    if (marks.mark(row)) {
                        picture.fillRows.push_back(row);
                        picture.fillColumns.push_back(column);
                    }
                }
            }
        }
        offset += order;
    }
    return picture;
}

}  // namespace kelsparse::command
