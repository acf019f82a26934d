// KS30AD: argument checks, input cleaning and the MAP, the block triangular ordering, the per-block
// analysis and the structure it leaves for the factorization.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kelsparse/diag.hpp"
#include "kelsparse/ks30.hpp"
#include "ks30/analyse.hpp"
#include "ks30/kernel_controls.hpp"
#include "tests/support/test_matrices.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/matrix_market.hpp"
#include "tools/lib/random.hpp"

using namespace kelsparse;
using kelsparse::tools::CoordinateMatrix;

namespace {

// Each call starts with every INFO entry set to this value, so a test can tell which entries an
// early error return left alone, such as INFO(2) and INFO(12) in the argument tests.
constexpr int kUntouched = -99;  // INFO entries a call must not write

// One call of KS30AD with its arrays, built from a coordinate matrix. Entries are 1-based through
// the accessors.
struct Analysis {
    // The call's arrays are refilled from this copy on every run, so retries with a larger LA
    // start from the original entries. expect_valid_analysis also reads its rows and columns to
    // check the MAP.
    CoordinateMatrix input;
    // m, n and ne start from the input, but a test may overwrite them to pass faulty arguments. la
    // starts as laPerEntry * ne, so a 3x3 diagonal with the default 3 gets LA = 9.
    int m, n, ne, job = 1, la;
    std::vector<double> a;
    std::vector<int> irn, jcn, keep, iw;
    std::vector<int> info = std::vector<int>(kKs30InfoLength, kUntouched);
    std::vector<double> rinfo = std::vector<double>(kRinfoLength, 0.0);
    // Filled by ks30_default_controls in the constructor; tests then change single entries through
    // CNTL() and ICNTL().
    double cntl[kCntlLength];
    int icntl[kIcntlLength];

    // KEEP gets m + 9n + 7 entries and IW gets 6m + 3n. m and n are taken as at least 1, so the
    // argument tests that later set M = 0 or N = -1 still hand over non-empty arrays.
    explicit Analysis(CoordinateMatrix x, int laPerEntry = 3)
        : input(std::move(x)), m(input.m), n(input.n), ne(input.entries()), la(laPerEntry * ne) {
        ks30_default_controls(cntl, icntl);
        // Print level 0, so a plain run writes nothing; tests that check messages raise it.
        ICNTL(3) = 0;
        const int rows = std::max(m, 1);
        const int cols = std::max(n, 1);
        keep.assign(static_cast<std::size_t>(rows + 9 * cols + 7), 0);
        // IW starts as all 1. The changed-column test copies its flags over the first n entries,
        // where 0 marks a change.
        iw.assign(static_cast<std::size_t>(6 * rows + 3 * cols), 1);
    }

    int& ICNTL(int k) { return icntl[k - 1]; }
    double& CNTL(int k) { return cntl[k - 1]; }
    int INFO(int k) const { return info[static_cast<std::size_t>(k - 1)]; }
    // After the call JCN holds the MAP. JCN(1) is negative exactly when duplicates were found (see
    // expect_valid_analysis), so the absolute value removes that sign before it is read as a
    // position.
    int MAP(int k) const { return std::abs(jcn[static_cast<std::size_t>(k - 1)]); }
    // The view is built from the current m and n fields, so it must be taken after any test has
    // changed them.
    Ks30Keep view() { return Ks30Keep(keep.data(), m, n); }

    // A, IRN and JCN are rebuilt at length max(la, 1), with zeros past the input entries. This
    // keeps data() usable when LA is 0 or less, and keeps earlier output from leaking into a
    // retry.
    void run() {
        const std::size_t length = static_cast<std::size_t>(std::max(la, 1));
        a.assign(length, 0.0);
        irn.assign(length, 0);
        jcn.assign(length, 0);
        std::copy(input.values.begin(), input.values.end(), a.begin());
        std::copy(input.rows.begin(), input.rows.end(), irn.begin());
        std::copy(input.cols.begin(), input.cols.end(), jcn.begin());
        KS30AD(m, n, ne, job, la, a.data(), irn.data(), jcn.data(), keep.data(), cntl, icntl, iw.data(), info.data(),
               rinfo.data());
    }

    // Runs with both units on a temporary file and returns what was written there.
    std::string run_captured() {
        // The captured text is everything KS30AD printed during this run, at the print level set
        // in ICNTL(3).
        return test::captured_units(icntl, 93, [this] { run(); });
    }

    // Retries while the analysis runs out of space, with LA = INFO(3) or twice the last LA,
    // whichever is larger (INFO(3) is the demand met before the space ran out).
    void run_with_enough_space() {
        run();
        // The growth is at least doubling. For example, LA = 9 with INFO(3) = 12 retries with 18.
        // The cap of 20 retries ends the loop even if INFO(1) stays -3, and callers then assert on
        // INFO(1).
        for (int retry = 0; retry < 20 && INFO(1) == -3; ++retry) {
            la = std::max(INFO(3), 2 * la);
            run();
        }
    }
};

// Sorts a copy and requires the k-th smallest value to be k + 1. A repeated value, or one outside
// 1..count, fails. A count of 0 passes.
bool is_permutation_of_1_to(const int* values, int count) {
    std::vector<int> sorted(values, values + count);
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < count; ++k) {
        if (sorted[static_cast<std::size_t>(k)] != k + 1) return false;
    }
    return true;
}

// What the factorization and the solve read: two permutations, a block upper triangular structure
// in the final order, and a MAP that sends every input entry to a stored position holding its row.
void expect_valid_analysis(Analysis& r) {
    const int M = r.m, N = r.n, NE = r.ne;
    Ks30Keep keep = r.view();
    // rowPosition maps an input row to its position, and columnAt maps a position to an input
    // column. The loop below inverts columnAt.
    ASSERT_TRUE(is_permutation_of_1_to(keep.rowPosition().data(), M));
    ASSERT_TRUE(is_permutation_of_1_to(keep.columnAt().data(), N));
    std::vector<int> positionOfColumn(static_cast<std::size_t>(N) + 1);
    for (int p = 1; p <= N; ++p) positionOfColumn[static_cast<std::size_t>(keep.columnAt()(p))] = p;

    // Blocks cover the positions; the block of each position.
    const int NB = keep.NB();
    ASSERT_GE(NB, 1);
    // Indexed by position and sized for the larger dimension, so the rows of a rectangular matrix
    // fit.
    std::vector<int> blockOf(static_cast<std::size_t>(std::max(M, N)) + 1, 0);
    int l = 0;
    for (int k = 1; k <= NB; ++k) {
        ASSERT_GE(keep.NBLOCK(k), 1);
        // A negative MBLOCK marks a triangular block and must equal minus its order. Otherwise
        // MBLOCK counts the block's sparse pivots, which cannot exceed its order.
        if (keep.MBLOCK(k) < 0) {
            EXPECT_EQ(keep.MBLOCK(k), -keep.NBLOCK(k));
        } else {
            EXPECT_LE(keep.MBLOCK(k), keep.NBLOCK(k)) << "sparse pivots of block " << k;
        }
        // Only block 1 may hold a non-zero KBLOCK after the analysis.
        if (k > 1) {
            EXPECT_EQ(keep.KBLOCK(k), 0);
        }
        // Positions are given to blocks in order. For example, orders 3 and 1 put positions 1 to 3
        // in block 1 and position 4 in block 2.
        for (int p = l + 1; p <= l + keep.NBLOCK(k); ++p) blockOf[static_cast<std::size_t>(p)] = k;
        l += keep.NBLOCK(k);
    }
    ASSERT_EQ(l, N);
    // With one block, rows past N (when M > N) also belong to it. With several blocks the same
    // positions serve for rows and columns.
    if (NB == 1) {
        for (int i = 1; i <= M; ++i) blockOf[static_cast<std::size_t>(i)] = 1;  // one block has all rows
    }

    // IPTRD(p) starts column p's entries inside its diagonal block in IRN, and IPTRO(p) starts its
    // entries above the block. The off-diagonal region begins where the diagonal region ends, at
    // IPTRD(N + 1).
    Vec1<int> IPTRD = keep.IPTRD();
    Vec1<int> IPTRO = keep.IPTRO();
    EXPECT_EQ(IPTRD(1), 1);
    EXPECT_EQ(IPTRO(1), IPTRD(N + 1));
    for (int p = 1; p <= N; ++p) {
        ASSERT_LE(IPTRD(p), IPTRD(p + 1));
        ASSERT_LE(IPTRO(p), IPTRO(p + 1));
        // The checked final state leaves IPTRL and IPTRU zero at every position.
        EXPECT_EQ(keep.IPTRL()(p), 0);
        EXPECT_EQ(keep.IPTRU()(p), 0);
        const int block = blockOf[static_cast<std::size_t>(p)];
        const bool triangular = keep.MBLOCK(block) < 0;
        // Rows stored for a diagonal block stay in that block. In a triangular block, the first
        // entry of column p is its pivot in row p, and the rest lie above it.
        for (int q = IPTRD(p); q < IPTRD(p + 1); ++q) {
            const int row = r.irn[static_cast<std::size_t>(q - 1)];
            ASSERT_TRUE(row >= 1 && row <= M);
            EXPECT_EQ(blockOf[static_cast<std::size_t>(row)], block) << "diagonal-block entry outside its block";
            if (triangular) {
                EXPECT_TRUE(q == IPTRD(p) ? row == p : row < p) << "triangular block";
            }
        }
        // Off-diagonal entries must sit in rows of earlier blocks; this is the block upper
        // triangular form.
        for (int q = IPTRO(p); q < IPTRO(p + 1); ++q) {
            const int row = r.irn[static_cast<std::size_t>(q - 1)];
            ASSERT_TRUE(row >= 1 && row <= M);
            EXPECT_LT(blockOf[static_cast<std::size_t>(row)], block) << "not block upper triangular";
        }
    }

    // The MAP.
    std::map<std::pair<int, int>, int> positionOfPair;
    std::map<int, std::pair<int, int>> pairAtPosition;
    // Out-of-range entries are sent to slot NE. Each other entry must point to a stored position
    // whose IRN is its row's position, inside its column's diagonal or off-diagonal range.
    for (int k = 1; k <= NE; ++k) {
        const int row = r.input.rows[static_cast<std::size_t>(k - 1)];
        const int col = r.input.cols[static_cast<std::size_t>(k - 1)];
        if (row < 1 || row > M || col < 1 || col > N) {
            EXPECT_EQ(r.MAP(k), NE) << "out-of-range entry " << k;
            continue;
        }
        const int position = r.MAP(k);
        ASSERT_TRUE(position >= 1 && position < IPTRO(N + 1)) << "entry " << k;
        EXPECT_EQ(r.irn[static_cast<std::size_t>(position - 1)], keep.rowPosition()(row)) << "entry " << k;
        const int p = positionOfColumn[static_cast<std::size_t>(col)];
        EXPECT_TRUE((position >= IPTRD(p) && position < IPTRD(p + 1)) ||
                    (position >= IPTRO(p) && position < IPTRO(p + 1)))
            << "entry " << k << " outside its column";
        // Duplicates of a (row, column) pair must share one position, and distinct pairs must
        // never share one.
        const auto [known, inserted] = positionOfPair.emplace(std::make_pair(row, col), position);
        EXPECT_EQ(known->second, position) << "duplicates of entry " << k << " map apart";
        if (inserted) {
            EXPECT_TRUE(pairAtPosition.emplace(position, known->first).second) << "two entries, one place";
        }
    }
    // The stored matrix holds exactly one place per distinct in-range pair, so duplicates and
    // out-of-range entries take no space.
    EXPECT_EQ(IPTRO(N + 1) - 1, static_cast<int>(positionOfPair.size()));
    EXPECT_EQ(r.jcn[0]<0, r.INFO(11)> 0);
    // In the cleaning test, NE = 7 with 4 places stored, so IPTRO(N + 1) = 5 ≤ 7. Slot 7 then does
    // not collide with a stored entry.
    if (IPTRO(N + 1) - 1 < NE) {
        EXPECT_LE(IPTRO(N + 1), NE) << "slot NE must lie outside the stored matrix";
    }
}

// Entries keep the given order, so entry k in the tests is the k-th triple.
CoordinateMatrix from_triples(int m, int n, const std::vector<std::tuple<int, int, double>>& entries) {
    CoordinateMatrix x;
    x.m = m;
    x.n = n;
    for (const auto& [row, col, value] : entries) x.add(row, col, value);
    return x;
}

CoordinateMatrix diagonal(int n, double value = 2.0) {
    CoordinateMatrix x;
    x.m = x.n = n;
    for (int i = 1; i <= n; ++i) x.add(i, i, value);
    return x;
}

// An upper triangular matrix with a full diagonal, rows and columns scrambled.
CoordinateMatrix permuted_triangular(int n, std::uint64_t seed) {
    tools::Random random(seed);
    std::vector<int> rowOf(static_cast<std::size_t>(n)), colOf(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) rowOf[static_cast<std::size_t>(k)] = colOf[static_cast<std::size_t>(k)] = k + 1;
    for (int k = n - 1; k > 0; --k) {
        std::swap(rowOf[static_cast<std::size_t>(k)], rowOf[random.below(static_cast<std::uint64_t>(k) + 1)]);
        std::swap(colOf[static_cast<std::size_t>(k)], colOf[random.below(static_cast<std::uint64_t>(k) + 1)]);
    }
    CoordinateMatrix x;
    x.m = x.n = n;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i <= j; ++i) {
            if (i == j || random.below(4) == 0) {
                x.add(rowOf[static_cast<std::size_t>(i)], colOf[static_cast<std::size_t>(j)], i == j ? 4.0 : 1.0);
            }
        }
    }
    return x;
}

int count_of(const std::string& text, const std::string& piece) {
    int count = 0;
    // The search restarts one character after each match, so overlapping occurrences are counted
    // too.
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

}  // namespace

TEST(Ks30Controls, DefaultsAndTheKernelCopy) {
    double cntl[kCntlLength];
    int icntl[kIcntlLength];
    // Filling with -1 first shows that the defaults write every entry.
    std::fill(cntl, cntl + kCntlLength, -1.0);
    std::fill(icntl, icntl + kIcntlLength, -1);
    ks30_default_controls(cntl, icntl);
    EXPECT_EQ(std::vector<double>(cntl, cntl + kCntlLength), (std::vector<double>{0.5, 0.1, 0, 0, 0.5, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<int>(icntl, icntl + kIcntlLength),
              (std::vector<int>{6, 6, 2, 3, 32, 1, 1, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // The copy handed to the kernel: JOB decides the pivoting mode and, for JOB = 2, the search.
    const double given[kCntlLength] = {0.7, 0.2, 1e-9, 1e-12, 9, 9, 9, 9, 9, 9};
    const int controls[kIcntlLength] = {91, 92, 4, 5, 16, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    struct Case {
        int job, search, mode;
    };
    // The JOB cases expect search 5 and mode 0 for JOB 1, search 1 and mode 2 for JOB 2, and
    // search 5 and mode 1 for JOB 3, in ICNTL(4) and ICNTL(7) of the copy.
    for (const Case c : {Case{1, 5, 0}, Case{2, 1, 2}, Case{3, 5, 1}}) {
        SCOPED_TRACE(c.job);
        Ks20Controls kernel;
        std::fill(kernel.ICNTL, kernel.ICNTL + kIcntlLength, -1);
        ks30_analyse_kernel_controls(given, controls, c.job, kernel);
        EXPECT_EQ(std::vector<double>(kernel.CNTL, kernel.CNTL + kCntlLength),
                  (std::vector<double>{0.7, 0.2, 1e-9, 1e-12, 0, 0, 0, 0, 0, 0}));
        std::vector<int> expected(kIcntlLength, 0);
        expected[0] = 91;
        expected[1] = 92;
        expected[3] = c.search;
        expected[4] = 16;
        expected[6] = c.mode;
        EXPECT_EQ(std::vector<int>(kernel.ICNTL, kernel.ICNTL + kIcntlLength), expected);
    }
}

TEST(Ks30adArguments, ErrorsReturnAtOnceWithTheirMessage) {
    struct Case {
        const char* what;
        int m, n, ne, job, laShort;
        // With JOB = 2, KEEP holds the row positions in its first 3 entries and the column order
        // in the next 3. The fault alters one of them.
        int permutationFault;  // JOB = 2: 1 repeats a row position, 2 names column 4 of 3
        int status, info3;
        const char* message;
    };
    const Case cases[] = {
        {"no rows", 0, 3, 0, 1, 0, 0, -1, kUntouched,
         " Error return from KS30A/AD because M =         0 and N =         3\n"},
        {"no columns", 3, -1, 3, 1, 0, 0, -1, kUntouched,
         " Error return from KS30A/AD because M =         3 and N =        -1\n"},
        {"no entries", 3, 3, 0, 1, 0, 0, -2, kUntouched, " Error return from KS30A/AD because NE =         0\n"},
        {"LA one short", 3, 3, 3, 9, 1, 0, -3, 6,
         " Error return from KS30A/AD because LA is         5\n and must be at least         6\n"},
        {"JOB out of range", 3, 3, 3, 4, 0, 0, -6, kUntouched,
         " Error return from KS30A/AD because JOB =          4\n"},
        {"JOB 2 with a repeated row position", 3, 3, 3, 2, 0, 1, -5, kUntouched,
         " Error return from KS30A/AD because faulty permutations input when JOB = 2\n"},
        {"JOB 2 with a column out of range", 3, 3, 3, 2, 0, 2, -5, kUntouched,
         " Error return from KS30A/AD because faulty permutations input when JOB = 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Analysis r(diagonal(3));
        r.m = c.m;
        r.n = c.n;
        r.ne = c.ne;
        r.job = c.job;
        if (c.job == 2) {
            // Without a fault, the row positions are 1, 2, 3 and the column order is 3, 1, 2.
            // Fault 1 gives rows 1, 2, 1, and fault 2 gives columns 3, 1, 4.
            const int positions[] = {1, 2, c.permutationFault == 1 ? 1 : 3, 3, 1, c.permutationFault == 2 ? 4 : 2};
            std::copy(positions, positions + 6, r.keep.begin());
        }
        // For the short case, LA = 2*3 - 1 = 5, one less than the 6 = 2*NE that INFO(3) reports.
        // Every other case gets LA = 6.
        r.la = c.laShort > 0 ? 2 * c.ne - c.laShort : 6;
        // Level 1 prints error messages, and only those are expected here.
        r.ICNTL(3) = 1;
        const std::string text = r.run_captured();
        EXPECT_EQ(r.INFO(1), c.status);
        EXPECT_EQ(r.INFO(3), c.info3);
        EXPECT_EQ(r.INFO(2), kUntouched);
        EXPECT_EQ(r.INFO(12), kUntouched);
        EXPECT_EQ(std::vector<int>(r.irn.begin(), r.irn.begin() + 3), r.input.rows);  // IRN, JCN untouched
        EXPECT_EQ(std::vector<int>(r.jcn.begin(), r.jcn.begin() + 3), r.input.cols);
        EXPECT_EQ(text, c.message);

        r.ICNTL(3) = 0;  // print level 0 silences errors
        EXPECT_EQ(r.run_captured(), "");
    }
}

TEST(Ks30adTriangular, OneTriangularBlockNeedsNoKernel) {
    struct Case {
        const char* what;
        CoordinateMatrix matrix;
        double zeroTolerance;
        int rank;
        std::vector<int> rowPositions;  // empty: not checked
    };
    // The diagonal values become 2, 2, 0 and 1e-3. Tolerance 0 drops only the zero, giving rank 3.
    // Tolerance 1e-2 also drops 1e-3, giving rank 2.
    CoordinateMatrix withZero = diagonal(4);
    withZero.values[2] = 0.0;
    withZero.values[3] = 1e-3;
    const Case cases[] = {
        {"diagonal with a zero", withZero, 0.0, 3, {1, 2, 3, 4}},
        {"diagonal below the zero tolerance", withZero, 1e-2, 2, {1, 2, 3, 4}},
        {"upper triangular keeps its order",
         from_triples(3, 3, {{1, 1, 1.}, {1, 2, 1.}, {2, 2, 1.}, {1, 3, 1.}, {3, 3, 1.}}),
         0.0,
         3,
         {1, 2, 3}},
        {"lower triangular is reversed",
         from_triples(3, 3, {{1, 1, 1.}, {2, 1, 1.}, {3, 1, 1.}, {2, 2, 1.}, {3, 3, 1.}}),
         0.0,
         3,
         {3, 2, 1}},
        {"scrambled triangular", permuted_triangular(40, 7), 0.0, 40, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Analysis r(c.matrix);
        // CNTL(4) is used here as the size below which a diagonal value lowers INFO(5).
        r.CNTL(4) = c.zeroTolerance;
        r.run();
        ASSERT_EQ(r.INFO(1), 0);
        Ks30Keep keep = r.view();
        EXPECT_EQ(keep.NB(), 1);
        EXPECT_EQ(keep.MBLOCK(1), -r.n);
        EXPECT_EQ(r.INFO(5), c.rank);  // a small diagonal lowers the rank silently
        // With no kernel call, the expected factor space INFO(4) is twice NE. INFO(7) to INFO(9)
        // stay 0, and INFO(10), the structural rank, is the full order.
        EXPECT_EQ(r.INFO(4), 2 * r.ne);
        EXPECT_EQ(r.INFO(7), 0);
        EXPECT_EQ(r.INFO(8), 0);
        EXPECT_EQ(r.INFO(9), 0);
        EXPECT_EQ(r.INFO(10), r.n);
        if (!c.rowPositions.empty()) {
            // The row positions are the first m entries of KEEP. A lower triangular matrix must
            // come out with its rows in reverse.
            EXPECT_EQ(std::vector<int>(r.keep.begin(), r.keep.begin() + r.m), c.rowPositions);
        }
        expect_valid_analysis(r);
    }
}

TEST(Ks30adCleaning, DuplicatesAndOutOfRangeEntriesFollowTheMap) {
    // A lower triangular 3x3 matrix; entry 4 repeats entry 2, entries 5 and 6 lie outside.
    Analysis r(
        from_triples(3, 3, {{1, 1, 1.}, {2, 1, 1.}, {2, 2, 1.}, {2, 1, 5.}, {4, 1, 1.}, {3, 0, 1.}, {3, 3, 1.}}));
    // Level 2 prints warnings as well as errors, so the cleaning messages appear.
    r.ICNTL(3) = 2;
    const std::string text = r.run_captured();
    // INFO(1) = 1 is the warning; INFO(11) counts duplicates and INFO(12) counts out-of-range
    // entries.
    EXPECT_EQ(r.INFO(1), 1);
    EXPECT_EQ(r.INFO(11), 1);
    EXPECT_EQ(r.INFO(12), 2);
    EXPECT_LT(r.jcn[0], 0);
    EXPECT_EQ(r.MAP(2), r.MAP(4));
    EXPECT_EQ(r.MAP(5), r.ne);
    EXPECT_EQ(r.MAP(6), r.ne);
    // Seven entries less one duplicate and two out-of-range leave 4 stored places.
    EXPECT_EQ(r.view().IPTRO()(r.n + 1) - 1, r.ne - 3);
    expect_valid_analysis(r);
    // The pattern pass meets entry 4 first (the latest entry of its column comes first), so
    // entry 2 is the duplicate, reported at the place it would have taken in the pattern.
    EXPECT_EQ(text,
              " Message from KS30A/AD .. indices for entry       5 are     4     1\n"
              " Message from KS30A/AD .. indices for entry       6 are     3     0\n"
              " Message from KS30A/AD .. duplicate in position       2 with indices     2     1\n"
              " Message from KS30A/AD ..       1 duplicates found\n"
              " Message from KS30A/AD ..       2 out-of-range indices found\n");
}

TEST(Ks30adCleaning, TenMessagesOfEachKindThenTotals) {
    CoordinateMatrix x = diagonal(3);
    // Rows 4 to 14 of column 1 give 11 out-of-range entries. Eleven more copies of (2, 2) on top
    // of the diagonal give 11 duplicates.
    for (int k = 0; k < 11; ++k) x.add(4 + k, 1, 1.0);
    for (int k = 0; k < 11; ++k) x.add(2, 2, 1.0);
    Analysis r(x);
    r.ICNTL(3) = 2;
    const std::string text = r.run_captured();
    EXPECT_EQ(r.INFO(1), 1);
    EXPECT_EQ(r.INFO(11), 11);
    EXPECT_EQ(r.INFO(12), 11);
    // Each kind of message stops after 10 lines, while the totals still report all 11.
    EXPECT_EQ(count_of(text, "indices for entry"), 10);
    EXPECT_EQ(count_of(text, "duplicate in position"), 10);
    EXPECT_NE(text.find(" Message from KS30A/AD ..      11 duplicates found\n"), std::string::npos);
    EXPECT_NE(text.find(" Message from KS30A/AD ..      11 out-of-range indices found\n"), std::string::npos);
    expect_valid_analysis(r);
}

TEST(Ks30adCleaning, NoEntryInRangeIsAnError) {
    // Both entries lie outside the 2x2 matrix. Cleaning leaves no entry, so the call fails as if
    // NE were 0, while INFO(12) still counts the two it dropped.
    Analysis r(from_triples(2, 2, {{3, 1, 1.}, {1, 5, 1.}}));
    r.ICNTL(3) = 1;
    const std::string text = r.run_captured();
    EXPECT_EQ(r.INFO(1), -2);
    EXPECT_EQ(r.INFO(12), 2);
    EXPECT_EQ(text, " Error return from KS30A/AD because NE =         0\n");
}

TEST(Ks30adOrdering, StructurallySingularMatrixIsAnErrorWhenAsked) {
    // Columns 1 and 2 have entries in row 1 only: structural rank 2.
    Analysis r(from_triples(3, 3, {{1, 1, 1.}, {1, 2, 1.}, {2, 3, 1.}, {3, 3, 1.}}));
    // The default ICNTL(7) = 1 makes structural singularity error -4. With 0, the matrix is
    // analysed as one block (see StructurallySingularMatrixAsOneBlock).
    r.ICNTL(3) = 1;
    const std::string text = r.run_captured();
    EXPECT_EQ(r.INFO(1), -4);
    EXPECT_EQ(r.INFO(10), 2);
    EXPECT_EQ(text,
              " Error return from KS30A/AD because matrix structurally  singular\n"
              " order is       3 and structural rank      2\n");
}

TEST(Ks30adBlocks, KernelStatusesMerge) {
    struct Case {
        std::vector<int> kernelStatuses;  // in the order the blocks are analysed
        int status;
    };
    // Per the table: kernel status 1 adds 2 and status 2 adds 4, so both give 6, as does 3. A
    // status of -3 ends the merge at -3 whatever follows. Statuses -2, -4, 0 and 5 leave the
    // merged value as it was.
    const Case cases[] = {
        {{1, 2}, 6},   {{2, 1}, 6},      {{1, 1}, 2}, {{2, 2}, 4},  {{3}, 6},    {{0, 3, 1}, 6},
        {{-3, 1}, -3}, {{1, -3, 2}, -3}, {{-2}, 0},   {{-4, 1}, 2}, {{5, 0}, 0},
    };
    for (const Case& c : cases) {
        int status = 0;
        for (int s : c.kernelStatuses) ks30_merge_kernel_status(status, s);
        EXPECT_EQ(status, c.status) << testing::PrintToString(c.kernelStatuses);
    }
}

TEST(Ks30adBlocks, FactorizationEstimateFollowsTheBlockOrder) {
    // Two general blocks of 2 and 3 rows whose analyses asked for 10 and 7 places, NE = 5: the
    // factors of the first keep 10 - 2*2 = 6 places while the second needs 7 more.
    std::vector<int> keep(64, 0), iw(64, 0), info(kKs30InfoLength, 0);
    double rinfo[kRinfoLength] = {};
    double cntl[kCntlLength];
    int icntl[kIcntlLength];
    ks30_default_controls(cntl, icntl);
    // A 5x5 call with NE = 5 and LA = 10, built only so the estimate can read its KEEP and write
    // its INFO.
    Ks30Analysis run(5, 5, 5, 1, 10, nullptr, nullptr, nullptr, keep.data(), cntl, icntl, iw.data(), info.data(),
                     rinfo);
    // Kept in the order of analysis, the last block first.
    run.keep.IPTRL()(1) = 7;
    // Each IPTRU holds the asked-for length less twice the block's rows. For example, 7 - 2*3 = 1
    // for the 3-row block.
    run.keep.IPTRU()(1) = 7 - 6;
    run.keep.IPTRL()(2) = 10;
    run.keep.IPTRU()(2) = 10 - 4;
    ks30_estimate_factor_space(run, 2);
    // The expected 18 equals NE 5 plus the first block's 6 kept places plus the second block's 7.
    EXPECT_EQ(run.INFO(4), 18);
    ks30_estimate_factor_space(run, 0);
    EXPECT_EQ(run.INFO(4), 10);  // no general block: the stored matrix and its copy
}

TEST(Ks30adDumps, EntryAndExitDumpsAbbreviatedAndFull) {
    Analysis small(from_triples(2, 2, {{2, 2, 3.}, {1, 1, -1.5}}));
    // Level 4 is the full dump on entry and exit, matched against a golden file.
    small.ICNTL(3) = 4;
    EXPECT_EQ(small.run_captured(), test::golden_file("ks30ad_dump_small.txt"));

    // Two blocks: an off-diagonal entry in row 1 of column 3 is listed under its column.
    Analysis twoBlocks(from_triples(3, 3, {{1, 1, 2.}, {2, 1, 1.}, {1, 2, 1.}, {2, 2, 2.}, {1, 3, 1.}, {3, 3, 2.}}));
    twoBlocks.ICNTL(3) = 4;
    const std::string withOffDiagonal = twoBlocks.run_captured();
    ASSERT_EQ(twoBlocks.view().NB(), 2);
    EXPECT_NE(withOffDiagonal.find(" Block     2\n Column    3     3\n Off-diagonal entries\n Column    3     "),
              std::string::npos)
        << withOffDiagonal;

    // Twelve diagonal entries at level 3: 9 entries, 10 values of each list, and a note on blocks.
    Analysis large(diagonal(12));
    // At level 3, the dump is cut short to 9 values, the first 10 MAP entries and only the first
    // column of each block.
    large.ICNTL(3) = 3;
    const std::string abbreviated = large.run_captured();
    EXPECT_EQ(count_of(abbreviated, "2.0000E+00"), 9);
    EXPECT_NE(abbreviated.find(" Only first column of up to 10 blocks printed\n"), std::string::npos);
    EXPECT_NE(
        abbreviated.find(" JCN (MAP) =\n      1     2     3     4     5     6     7     8     9    10\n Contents"),
        std::string::npos);
    EXPECT_EQ(count_of(abbreviated, " Column"), 1);
    // Level 4 lists all 12 values and every column, and prints IPTRD's 13 entries ten to a line.
    large.ICNTL(3) = 4;
    const std::string full = large.run_captured();
    EXPECT_EQ(count_of(full, "2.0000E+00"), 12);
    EXPECT_NE(
        full.find(" IPTRD =\n      1     2     3     4     5     6     7     8     9    10\n     11    12    13\n"),
        std::string::npos);
    EXPECT_EQ(count_of(full, " Column"), 12);
    // Level 2 prints only warnings and errors, and this diagonal matrix raises none.
    large.ICNTL(3) = 2;
    EXPECT_EQ(large.run_captured(), "");
}

// ---- Cases with general blocks: the sparse LU kernel analyses them. ----

TEST(Ks30adSingleBlock, SmallestAndRectangularMatrices) {
    Analysis one(from_triples(1, 1, {{1, 1, 5.}}));
    one.run();
    ASSERT_EQ(one.INFO(1), 0);
    EXPECT_EQ(one.view().NB(), 1);
    EXPECT_EQ(one.view().IPTRD()(1), 1);
    EXPECT_EQ(one.view().IPTRD()(2), 2);
    // IPTRD(2) = 2 means one stored entry. IPTRO(1) = IPTRO(2) means no off-diagonal entries.
    EXPECT_EQ(one.view().IPTRO()(1), 2);
    EXPECT_EQ(one.view().IPTRO()(2), 2);
    expect_valid_analysis(one);

    // More columns than rows and more rows than columns: one block of all rows, nothing off it.
    for (const auto& [m, n] : {std::pair{4, 7}, std::pair{7, 4}}) {
        CoordinateMatrix x;
        x.m = m;
        x.n = n;
        for (int j = 1; j <= n; ++j) {
            // Column j gets rows 1 + (j - 1) mod m and 1 + (j + 1) mod m. For example, m = 4, j =
            // 3 gives rows 3 and 1.
            x.add(1 + (j - 1) % m, j, 2.0);
            x.add(1 + (j + 1) % m, j, -1.0);
        }
        Analysis r(x);
        r.run_with_enough_space();
        SCOPED_TRACE(m);
        ASSERT_GE(r.INFO(1), 0);
        EXPECT_EQ(r.view().NB(), 1);
        EXPECT_EQ(r.view().NBLOCK(1), n);
        EXPECT_EQ(r.view().IPTRO()(1), r.view().IPTRO()(n + 1));
        // INFO(7) is expected to equal m, and the structural rank INFO(10) to equal the smaller
        // dimension.
        EXPECT_EQ(r.INFO(7), m);
        EXPECT_EQ(r.INFO(10), std::min(m, n));
        expect_valid_analysis(r);
    }
}

TEST(Ks30adSingleBlock, DiagonalPivotsOnlyReportTheSwitchToFullProcessing) {
    // JOB = 3 restricts pivots to a diagonal this matrix does not have.
    Analysis r(from_triples(4, 4, {{4, 1, 1.}, {3, 2, 1.}, {2, 3, 1.}, {1, 4, 1.}}));
    r.job = 3;
    r.run_with_enough_space();
    // INFO(1) = 4 with MBLOCK(1) = 0: no sparse pivots are chosen, yet the structural rank is
    // full.
    EXPECT_EQ(r.INFO(1), 4);
    EXPECT_EQ(r.view().NB(), 1);
    EXPECT_EQ(r.view().MBLOCK(1), 0);
    EXPECT_EQ(r.INFO(10), 4);
    expect_valid_analysis(r);
}

TEST(Ks30adOrdering, BlocksFollowTheComponentsAndMerge) {
    // Components {1,2,3}, {4}, {5}, {6,7,8,9} coupled upwards: sizes 3, 1, 1, 4.
    CoordinateMatrix x;
    x.m = x.n = 9;
    for (int i = 1; i <= 9; ++i) x.add(i, i, 4.0);
    // The first three pairs close the cycle 1-2-3 and the next four close 6-7-8-9. The last four
    // couple the groups without joining them.
    for (const auto& [row, col] :
         {std::pair{1, 2}, {2, 3}, {3, 1}, {6, 7}, {7, 8}, {8, 9}, {9, 6}, {3, 4}, {4, 5}, {5, 6}, {1, 9}}) {
        x.add(row, col, -1.0);
    }
    struct Case {
        int minBlock;
        std::vector<int> orders, triangular;
    };
    // ICNTL(6) sets the least block order. With 1, the singletons 4 and 5 merge into one
    // triangular block of 2. With 4, they merge with the group of 3 into a general block of 5.
    // With 10, everything is one block.
    for (const Case& c : {Case{1, {3, 2, 4}, {0, 1, 0}}, Case{4, {5, 4}, {0, 0}}, Case{10, {9}, {0}}}) {
        SCOPED_TRACE(c.minBlock);
        Analysis r(x);
        r.ICNTL(6) = c.minBlock;
        r.run_with_enough_space();
        ASSERT_EQ(r.INFO(1), 0);
        Ks30Keep keep = r.view();
        ASSERT_EQ(keep.NB(), static_cast<int>(c.orders.size()));
        for (int k = 1; k <= keep.NB(); ++k) {
            EXPECT_EQ(keep.NBLOCK(k), c.orders[static_cast<std::size_t>(k - 1)]);
            EXPECT_EQ(keep.MBLOCK(k) < 0, c.triangular[static_cast<std::size_t>(k - 1)] != 0);
        }
        int generalOrders = 0;
        for (int k = 1; k <= keep.NB(); ++k) generalOrders += keep.MBLOCK(k) >= 0 ? keep.NBLOCK(k) : 0;
        // INFO(8) is checked against the summed orders of the non-triangular blocks.
        EXPECT_EQ(r.INFO(8), generalOrders);
        EXPECT_EQ(r.INFO(10), 9);
        EXPECT_EQ(r.INFO(5), 9);
        expect_valid_analysis(r);
    }
}

TEST(Ks30adOrdering, StructurallySingularMatrixAsOneBlock) {
    Analysis r(from_triples(3, 3, {{1, 1, 1.}, {1, 2, 1.}, {2, 3, 1.}, {3, 3, 1.}}));
    r.ICNTL(7) = 0;
    r.run_with_enough_space();
    // Bit 2 of INFO(1) flags the rank deficiency, which is a warning here rather than an error.
    EXPECT_EQ(r.INFO(1) & 2, 2);  // rank deficient
    EXPECT_EQ(r.INFO(10), 2);
    EXPECT_LE(r.INFO(5), 2);
    EXPECT_EQ(r.view().NB(), 1);
    EXPECT_GE(r.view().MBLOCK(1), 0);
    expect_valid_analysis(r);
}

TEST(Ks30adChangedColumns, FlaggedColumnsEndTheirBlock) {
    struct Case {
        const char* what;
        int job;
        std::vector<int> flags;        // per input column; 0: changes
        std::vector<int> columnOrder;  // JOB = 2: the given column order
        int trailing;
    };
    const Case cases[] = {
        {"JOB 2 counts from the first changing position", 2, {1, 1, 0, 1}, {1, 2, 3, 4}, 2},
        {"JOB 2 follows the given order, not the column numbers", 2, {1, 1, 0, 1}, {4, 3, 2, 1}, 3},
        {"JOB 2 without changes", 2, {1, 1, 1, 1}, {1, 2, 3, 4}, 0},
        {"JOB 3 keeps an order that ends with the change", 3, {1, 0}, {}, 1},
        {"JOB 3 all columns change", 3, {0, 0, 0}, {}, 3},
        {"JOB 3 moves a change to the back", 3, {0, 1}, {}, 1},
        {"JOB 1 in one irreducible block", 1, {0, 1, 1, 0, 1}, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = static_cast<int>(c.flags.size());
        // A full diagonal and a cycle through all columns: one irreducible block.
        CoordinateMatrix x;
        x.m = x.n = n;
        for (int j = 1; j <= n; ++j) {
            x.add(j, j, 4.0);
            if (n > 1) x.add(j % n + 1, j, 1.0);
        }
        Analysis r(x);
        r.job = c.job;
        // ICNTL(8) = 1 makes the analysis read the change flags from the first n entries of IW.
        r.ICNTL(8) = 1;
        std::copy(c.flags.begin(), c.flags.end(), r.iw.begin());
        // JOB 2 takes identity row positions and the case's column order from KEEP. With order 4,
        // 3, 2, 1, the changing column 3 sits at position 2, so 3 positions trail.
        if (c.job == 2) {
            for (int i = 1; i <= n; ++i) r.keep[static_cast<std::size_t>(i - 1)] = i;
            std::copy(c.columnOrder.begin(), c.columnOrder.end(), r.keep.begin() + n);
        }
        r.run_with_enough_space();
        ASSERT_EQ(r.INFO(1), 0);
        Ks30Keep keep = r.view();
        ASSERT_EQ(keep.NB(), 1);
        // LBLOCK(1)(1) counts the trailing positions from the first changing column to the end of
        // the block.
        EXPECT_EQ(keep.LBLOCK(1)(1), c.trailing);
        if (c.job != 2) {  // the changing columns take the last positions
            for (int p = n - c.trailing + 1; p <= n; ++p) {
                EXPECT_EQ(c.flags[static_cast<std::size_t>(keep.columnAt()(p) - 1)], 0) << "position " << p;
            }
        }
        expect_valid_analysis(r);
    }
}

TEST(Ks30adSpace, ShortSpaceIsReportedWithTheDemandFromTheBlockStart) {
    // A triangular block of 5 before a 64-node 3-D grid block that fills in: the kernel works
    // from the second block's first entry, and INFO(3) counts from the start of the arrays.
    const CoordinateMatrix grid = tools::convection_diffusion_3d(4);
    // Rows 1 to 5 are a triangular lead. Their entries in columns 6 to 10 couple them to the grid
    // block, which is shifted by 5.
    constexpr int kLead = 5;
    CoordinateMatrix x;
    x.m = x.n = kLead + grid.n;
    for (int i = 1; i <= kLead; ++i) x.add(i, i, 1.0);
    for (int i = 1; i <= kLead; ++i) x.add(i, kLead + i, 0.5);  // couplings up into the grid block
    for (int k = 0; k < grid.entries(); ++k) {
        x.add(kLead + grid.rows[static_cast<std::size_t>(k)], kLead + grid.cols[static_cast<std::size_t>(k)],
              grid.values[static_cast<std::size_t>(k)]);
    }
    // The doubled entry sets the duplicate warning, and the status must still come out -3.
    x.add(4, 2, 1.0);  // a duplicate: the warning flag must not hide the error
    x.add(4, 2, 1.0);
    // Two places per entry, so the grid block's fill-in cannot fit.
    Analysis r(x, 2);
    r.CNTL(1) = 1.0;  // sparse elimination to the end: fill-in needs room
    r.ICNTL(3) = 1;
    const std::string text = r.run_captured();
    ASSERT_EQ(r.INFO(1), -3);
    EXPECT_GT(r.INFO(3), r.la);
    // Level 1 prints only the two-line LA error, which must start the text.
    EXPECT_EQ(text.rfind(" Error return from KS30A/AD because LA is", 0), 0u);
    EXPECT_EQ(count_of(text, "\n"), 2);

    // Every retry with LA = INFO(3) gets further; enough space gives a usable analysis.
    int demand = r.INFO(3);
    for (int retry = 0; retry < 3; ++retry) {
        r.la = demand;
        r.ICNTL(3) = 0;
        r.run();
        if (r.INFO(1) != -3) break;
        // Each short retry must report a larger demand than the LA it was given.
        EXPECT_GT(r.INFO(3), demand);
        demand = r.INFO(3);
    }
    r.run_with_enough_space();
    // With room enough, the status is the duplicate warning 1, and the lead stays a triangular
    // block of 5.
    EXPECT_EQ(r.INFO(1), 1);
    EXPECT_EQ(r.view().NB(), 2);
    EXPECT_EQ(r.view().MBLOCK(1), -kLead);
    expect_valid_analysis(r);
}

// A caller that starts from the least LA and retries with exactly the INFO(3) of each shortage
// needs a number of retries logarithmic in the length the analysis needs, and ends with the
// analysis of a run with ample space.
TEST(Ks30adSpace, RetriesWithTheReportedLengthAreFewAndEndAsWithAmpleSpace) {
    const CoordinateMatrix matrices[] = {tools::tall(10592, 3016), tools::convection_diffusion_2d(40),
                                         tools::many_small_blocks(300), tools::circuit_like(5000)};
    for (const CoordinateMatrix& x : matrices) {
        SCOPED_TRACE(x.name);
        // Forty places per entry, grown further if needed, give the reference analysis.
        Analysis ample(x, 40);
        ample.CNTL(1) = 1.0;  // sparse elimination to the end: all the fill needs room
        ample.ICNTL(7) = 0;
        ample.run_with_enough_space();
        ASSERT_GE(ample.INFO(1), 0);
        Analysis r(x, 2);
        r.CNTL(1) = 1.0;
        r.ICNTL(7) = 0;
        r.run();
        int calls = 1;
        for (; r.INFO(1) == -3 && calls < 64; ++calls) {
            // Each shortage must demand more than the LA it was given, so the loop always grows
            // LA.
            ASSERT_GT(r.INFO(3), r.la);
            r.la = r.INFO(3);
            r.run();
        }
        ASSERT_GE(r.INFO(1), 0);
        // The bound is 2 + ceil(log2(ample demand / 2NE)). For example, a demand of 16 times 2NE
        // allows at most 6 calls.
        EXPECT_LE(calls, 2 + static_cast<int>(std::ceil(std::log2(static_cast<double>(ample.INFO(3)) / (2 * r.ne)))));
        // Apart from INFO(2), the retried run must match the ample run in KEEP, the first NE
        // entries of IRN and JCN, INFO and RINFO(1).
        EXPECT_EQ(r.keep, ample.keep);
        EXPECT_EQ(std::vector<int>(r.irn.begin(), r.irn.begin() + r.ne),
                  std::vector<int>(ample.irn.begin(), ample.irn.begin() + r.ne));
        EXPECT_EQ(std::vector<int>(r.jcn.begin(), r.jcn.begin() + r.ne),
                  std::vector<int>(ample.jcn.begin(), ample.jcn.begin() + r.ne));
        for (int k : {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) EXPECT_EQ(r.INFO(k), ample.INFO(k)) << "INFO(" << k << ")";
        EXPECT_EQ(r.rinfo[0], ample.rinfo[0]);
    }
}

TEST(Ks30adRealMatrices, StoredStructureIsBlockUpperTriangularWithAMap) {
    KELSPARSE_REQUIRE_REAL_MATRICES();
    for (const std::string& file : test::real_matrix_files()) {
        SCOPED_TRACE(file);
        Analysis r(tools::read_matrix_market(file));
        // ICNTL(7) = 0 keeps structurally singular files from failing, so every file yields an
        // analysis to check.
        r.ICNTL(7) = 0;  // structurally singular matrices are analysed as one block
        r.run_with_enough_space();
        ASSERT_GE(r.INFO(1), 0);
        // The numerical rank estimate INFO(5) may not exceed the structural rank INFO(10).
        EXPECT_LE(r.INFO(5), r.INFO(10));
        expect_valid_analysis(r);
    }
}
