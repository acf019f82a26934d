// KS30BD: argument checks, placing the values through the MAP, triangular blocks, the block loop
// with its JOB modes and space modes, the messages and dumps, and solves with the factors it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kelsparse/ks20.hpp"
#include "kelsparse/ks30.hpp"
#include "kelsparse/rank.hpp"
#include "tests/support/ks20_run.hpp"
#include "tests/support/ks30_run.hpp"
#include "tests/support/test_matrices.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/matrix_market.hpp"
#include "tools/lib/random.hpp"

using namespace kelsparse;
using kelsparse::test::Ks30Run;
using kelsparse::tools::CoordinateMatrix;

namespace {

constexpr int kUntouched = -99;  // INFO entries a call must not write

// Upper triangular: one triangular block, no kernel call.
CoordinateMatrix upper_triangular() {
    return test::from_dense({{2, 1, 0},  //
                             {0, 3, 1},
                             {0, 0, 4}});
}

// Three blocks in this order: {1,2} general, {3} triangular, {4,5} general, coupled upwards by the
// entries (1,3), (2,4) and (3,5). The entries are numbered column by column: entry 4 is (2,2),
// entry 8 is (4,4).
CoordinateMatrix three_blocks() {
    return test::from_dense({{1, 2, 1, 0, 0},  //
                             {3, 4, 0, 1, 0},
                             {0, 0, 9, 0, 1},
                             {0, 0, 0, 5, 6},
                             {0, 0, 0, 7, 8}});
}

// Three blocks in this order: two 3x3 cycles with a singleton between them, coupled upwards by
// (1,4), (2,5) and (4,6). With CNTL(1) = 1 the kernel takes sparse pivots in both cycles. The
// entries are numbered column by column: entry 8 is (4,4), entries 15 and 16 are (5,7), (7,7).
CoordinateMatrix two_cycles() {
    return test::from_dense({{2, 0, 1, 1, 0, 0, 0},  //
                             {1, 3, 0, 0, 1, 0, 0},
                             {0, 1, 4, 0, 0, 0, 0},
                             {0, 0, 0, 9, 0, 1, 0},
                             {0, 0, 0, 0, 5, 0, 1},
                             {0, 0, 0, 0, 1, 6, 0},
                             {0, 0, 0, 0, 0, 1, 7}});
}

// Grids of 16 and 9 nodes, a 6-cycle and singletons.
CoordinateMatrix scrambled_blocks(std::uint64_t seed) {
    CoordinateMatrix cycle;
    cycle.m = cycle.n = 6;
    for (int i = 1; i <= 6; ++i) {
        cycle.add(i, i, 3.0);
        cycle.add(i % 6 + 1, i, -1.0);
    }
    return test::coupled_blocks({tools::convection_diffusion_2d(4), test::from_dense({{2}}), cycle,
                                 test::from_dense({{-3}}), tools::convection_diffusion_2d(3), test::from_dense({{5}})},
                                seed);
}

// The entries of `a` in its leading m by n part.
CoordinateMatrix leading_part(const CoordinateMatrix& a, int m, int n) {
    CoordinateMatrix part;
    part.m = m;
    part.n = n;
    for (int e = 0; e < a.entries(); ++e) {
        const auto k = static_cast<std::size_t>(e);
        if (a.rows[k] <= m && a.cols[k] <= n) part.add(a.rows[k], a.cols[k], a.values[k]);
    }
    return part;
}

// The values of `a` each multiplied by a factor in [1 - spread, 1 + spread].
std::vector<double> perturbed(const CoordinateMatrix& a, double spread, std::uint64_t seed) {
    tools::Random random(seed);
    std::vector<double> values = a.values;
    for (double& v : values) v *= random.uniform(1.0 - spread, 1.0 + spread);
    return values;
}

CoordinateMatrix with_values(CoordinateMatrix a, const std::vector<double>& values) {
    a.values = values;
    return a;
}

// Solves A x = b with what KS30AD and KS30BD left: the blocks from the last to the first,
// triangular blocks by their columns (diagonal entry first), the others by KS20CD on their factors,
// each solved block passing its off-diagonal part to the right-hand sides of the earlier blocks.
std::vector<double> block_solve(Ks30Run& r, const std::vector<double>& b) {
    const int M = r.m, N = r.n;
    Ks30Keep keep = r.view();
    Vec1<const double> A(r.a.data());
    Vec1<const int> IRN(r.irn.data());
    Vec1<const int> IPTRD = keep.IPTRD();
    Vec1<const int> IPTRO = keep.IPTRO();
    const int places = std::max(M, N);
    std::vector<double> rhs(static_cast<std::size_t>(places)), y(static_cast<std::size_t>(places));
    std::vector<double> blockX(static_cast<std::size_t>(places)), work(static_cast<std::size_t>(places));
    Vec1<double> C(rhs.data()), Y(y.data());
    for (int i = 1; i <= M; ++i) C(keep.rowPosition()(i)) = b[static_cast<std::size_t>(i - 1)];
    int kernelIcntl[kIcntlLength] = {};
    kernelIcntl[4] = 1;
    const int inOrder[1] = {0};
    const int storage = IPTRO(N + 1) - 1;
    int l = N;
    for (int k = keep.NB(); k >= 1; --k) {
        const int f = l - keep.NBLOCK(k) + 1;
        if (keep.MBLOCK(k) < 0) {
            for (int j = l; j >= f; --j) {
                Y(j) = C(j) / A(IPTRD(j));
                for (int p = IPTRD(j) + 1; p < IPTRD(j + 1); ++p) C(IRN(p)) -= A(p) * Y(j);
            }
        } else {
            const int rows = keep.NB() == 1 ? M : keep.NBLOCK(k);
            const int start = storage + ks30_factor_start(keep, k);
            int info[kKs20InfoLength] = {};
            KS20CD(rows, keep.NBLOCK(k), kernelIcntl, inOrder, keep.MBLOCK(k), 0, r.la - start + 1, A.at(start),
                   IRN.at(start), keep.IPTRL().at(f), keep.IPTRU().at(f), C.at(f), blockX.data(), work.data(), info);
            for (int j = f; j <= l; ++j) Y(j) = blockX[static_cast<std::size_t>(j - f)];
        }
        for (int j = f; j <= l; ++j) {
            for (int p = IPTRO(j); p < IPTRO(j + 1); ++p) C(IRN(p)) -= A(p) * Y(j);
        }
        l = f - 1;
    }
    std::vector<double> x(static_cast<std::size_t>(N));
    for (int j = 1; j <= N; ++j) x[static_cast<std::size_t>(keep.columnAt()(j) - 1)] = Y(j);
    return x;
}

// The scaled residual of a solve with the factors for b = A x0 (consistent for a rectangular
// matrix of full rank too).
double residual(Ks30Run& r, const CoordinateMatrix& a) {
    const std::vector<double> b = tools::multiply(a, test::random_vector(a.n, 3));
    return tools::scaled_residual(a, block_solve(r, b), b);
}

// Analyses `a` and factorizes its values, growing LA as needed.
Ks30Run factorized(const CoordinateMatrix& a, int job = 1) {
    Ks30Run r = test::make_ks30_run(a);
    r.analyse();
    EXPECT_GE(r.INFO(1), 0) << "analysis";
    r.factorize_growing(job);
    return r;
}

// Everything KS30BD stored beyond the values: the factor pointers and block starts in KEEP, and
// the factors of every general block (the header counts, the U and L parts, the full part's rows,
// pivot record and values).
struct StoredFactors {
    std::vector<int> keepTail;  // KEEP from IPTRL on
    std::vector<int> indices;
    std::vector<double> values;
};

StoredFactors stored_factors(Ks30Run& r) {
    Ks30Keep keep = r.view();
    const int storage = keep.IPTRO()(r.n + 1) - 1;
    StoredFactors s;
    s.keepTail.assign(r.keep.begin() + r.m + r.n, r.keep.end());
    int l = 0;
    for (int k = 1; k <= keep.NB(); ++k) {
        l += keep.NBLOCK(k);
        if (keep.MBLOCK(k) < 0) continue;
        const auto start = static_cast<std::size_t>(storage + ks30_factor_start(keep, k) - 1);  // 0-based
        const int q = keep.IPTRL()(l);
        const int mf = r.irn[start + 1];
        const int nf = keep.NBLOCK(k) - keep.MBLOCK(k);
        const int indexEnd = q + (mf > 0 ? mf + nf : 0);
        s.indices.insert(s.indices.end(), r.irn.begin() + static_cast<std::ptrdiff_t>(start),
                         r.irn.begin() + static_cast<std::ptrdiff_t>(start) + indexEnd);
        // FACT(1..2) record the tolerances, not factors.
        s.values.insert(s.values.end(), r.a.begin() + static_cast<std::ptrdiff_t>(start) + 2,
                        r.a.begin() + static_cast<std::ptrdiff_t>(start) + q + mf * nf);
    }
    return s;
}

// What a caller does with a factorization that KS30BD accepted: solves of both kinds with every
// output KS30CD offers, and the rank query, each array exactly as long as the headers state.
void use_factors(Ks30Run& r) {
    const int M = r.m, N = r.n;
    for (int trans : {0, 1}) {
        const int d = trans == 0 ? M : N;
        const int g = trans == 0 ? N : M;
        std::vector<double> rhs(static_cast<std::size_t>(d), 1.0), x(static_cast<std::size_t>(g));
        std::vector<double> w(static_cast<std::size_t>(ks30_solve_work_length(M, N, trans, 4)));
        std::vector<int> iw(static_cast<std::size_t>(d));
        std::array<double, 3> error{};
        std::array<int, kKs30InfoLength> info{};
        KS30CD(M, N, trans, 4, r.la, r.a.data(), r.irn.data(), r.keep.data(), r.cntl.data(), r.icntl.data(), rhs.data(),
               x.data(), error.data(), w.data(), iw.data(), info.data());
    }
    int rank = 0;
    std::vector<int> rows(static_cast<std::size_t>(M)), cols(static_cast<std::size_t>(N));
    std::vector<int> work(static_cast<std::size_t>(std::max(M, N)));
    ks21_identify_btf(M, N, r.la, r.irn.data(), r.keep.data(), rank, rows.data(), cols.data(), work.data());
}

}  // namespace

TEST(Ks30bdArguments, ErrorsReturnAtOnceWithTheirMessage) {
    struct Case {
        const char* what;
        int m, n, ne, job, laShort;
        int status, info4;
        const char* message;
    };
    const Case cases[] = {
        {"no rows", 0, 3, 5, 1, 0, -1, kUntouched,
         " Error return from KS30B/BD because M =         0 and N =         3\n"},
        {"no columns", 3, -1, 5, 1, 0, -1, kUntouched,
         " Error return from KS30B/BD because M =         3 and N =        -1\n"},
        {"no entries", 3, 3, 0, 1, 0, -2, kUntouched, " Error return from KS30B/BD because NE =         0\n"},
        {"LA one short", 3, 3, 5, 9, 1, -3, 10,
         " Error return from KS30B/BD because LA is         9\n and must be at least        10\n"},
        {"JOB out of range", 3, 3, 5, 0, 0, -6, kUntouched, " Error return from KS30B/BD because JOB =          0\n"},
        {"more entries than analysed", 3, 3, 6, 1, 0, -5, kUntouched,
         " Error return from KS30B/BD because KEEP, IRN and JCN do not hold an analysis of this matrix\n"},
        {"more columns than analysed", 3, 4, 5, 1, 0, -5, kUntouched,
         " Error return from KS30B/BD because KEEP, IRN and JCN do not hold an analysis of this matrix\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ks30Run r = test::make_ks30_run(upper_triangular(), 4);
        r.analyse();
        ASSERT_EQ(r.INFO(1), 0);
        r.jcn[5] = 77;  // what the analysis left behind the MAP: no place in A(1..6)
        const std::vector<int> keepBefore = r.keep;
        const std::vector<int> irnBefore = r.irn;
        const std::vector<double> aBefore = r.a;
        std::vector<double> values = r.input.values;
        values.resize(static_cast<std::size_t>(std::max(c.ne, 5)), 1.0);
        r.m = c.m;
        r.n = c.n;
        r.ne = c.ne;
        if (c.laShort > 0) r.la = 2 * c.ne - c.laShort;
        r.info.fill(kUntouched);
        const std::string text = test::captured_messages(r, 1, [&] { r.factorize(c.job, values); });
        EXPECT_EQ(r.INFO(1), c.status);
        EXPECT_EQ(r.INFO(4), c.info4);
        EXPECT_EQ(r.INFO(5), kUntouched);
        EXPECT_EQ(text, c.message);
        EXPECT_EQ(r.keep, keepBefore);  // KEEP and the stored matrix untouched
        EXPECT_EQ(r.irn, irnBefore);
        EXPECT_EQ(std::vector<double>(r.a.begin() + 6, r.a.end()),
                  std::vector<double>(aBefore.begin() + 6, aBefore.end()));

        EXPECT_EQ(test::captured_messages(r, 0, [&] { r.factorize(c.job, values); }), "");  // level 0: silent
    }
}

TEST(Ks30bdArguments, AKeepThatDoesNotDescribeTheMatrixIsRefused) {
    // Each fault would send an index read from KEEP, IRN or the MAP outside the arrays, here or in
    // the solves and the rank query that read the factorization, or make a check overflow; the last
    // ones break the analysis without that. KS30BD refuses them all with -5 and touches nothing.
    enum class Array { keep, irn, jcn };
    struct Case {
        const char* what;
        Array array;
        int position;  // 1-based
        int value;
        bool rectangular = false;  // the 3 by 5 matrix (one block) instead of the three blocks
    };
    Ks30Run square = factorized(three_blocks());
    ASSERT_EQ(square.NB(), 3);
    Ks30Run wide = factorized(test::from_dense({{1, 2, 0, 3, 0},  //
                                                {0, 4, 5, 0, 0},
                                                {6, 0, 0, 7, 8}}));
    ASSERT_EQ(wide.INFO(1), 0);
    ASSERT_EQ(wide.NB(), 1);
    // The three blocks: columns 1-2 (stored rows at 1..4), 3 (triangular, its diagonal at 5) and
    // 4-5 (rows at 6..9); the off-diagonal rows of columns 3, 4, 5 at 10, 11, 12.
    const int M = 5, N = 5;
    const int nbSlot = M + 5 * N + 5;
    const int far = 1 << 20;
    const Case cases[] = {
        {"NB above N", Array::keep, nbSlot, N + 1},
        {"NB of 0", Array::keep, nbSlot, 0},
        {"a block order beyond N", Array::keep, M + 5 * N + 3 * 2, 4},
        {"an empty block", Array::keep, M + 5 * N + 3 * 3, 0},
        {"sparse pivots beyond the order", Array::keep, M + 5 * N + 3 * 3 + 1, 3},
        {"IPTRD decreasing", Array::keep, M + 3 * N + 3, 0},
        {"IPTRO past NE", Array::keep, M + 4 * N + 2 + N, 14},
        {"a MAP place past NE", Array::jcn, 3, 13},
        {"a MAP place of 0", Array::jcn, 12, 0},
        {"a duplicates mark of the lowest int", Array::jcn, 1, INT_MIN},
        {"a row position beyond M", Array::keep, 2, far},
        {"a column beyond N", Array::keep, M + 3, far},
        {"an off-diagonal row beyond M", Array::irn, 10, far},
        {"an off-diagonal row of 0", Array::irn, 11, 0},
        {"a row of a triangular block beyond M", Array::irn, 5, far},
        {"a row index of the lowest int in a later general block", Array::irn, 8, INT_MIN},
        {"a triangular block in a rectangular matrix", Array::keep, 3 + 5 * 5 + 3 + 1, -5, true},
        {"a row position twice", Array::keep, 2, 2},
        {"a column twice", Array::keep, M + 5, 1},
        {"an off-diagonal row in its own block", Array::irn, 12, 4},
        {"a triangular column without its diagonal first", Array::irn, 5, 2},
        {"a triangular mark that is not minus the order", Array::keep, M + 5 * N + 3 * 2 + 1, -2},
        // The range tests at their edges: one past either end of a block, and the largest int.
        {"a row of the first block one past its last row", Array::irn, 2, 3},
        {"a row of the last block one before its first row", Array::irn, 7, 3},
        {"a row of the first block of -1", Array::irn, 1, -1},
        {"an off-diagonal row of the largest int", Array::irn, 10, INT_MAX},
        {"a MAP place of the largest int", Array::jcn, 4, INT_MAX},
        {"a column of the largest int", Array::keep, M + 2, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ks30Run r = c.rectangular ? wide : square;
        std::vector<int>& array = c.array == Array::keep ? r.keep : c.array == Array::irn ? r.irn : r.jcn;
        array[static_cast<std::size_t>(c.position - 1)] = c.value;
        const std::vector<int> keepBefore = r.keep;
        const std::vector<int> irnBefore = r.irn;
        r.factorize(1);
        EXPECT_EQ(r.INFO(1), -5);
        EXPECT_EQ(r.keep, keepBefore);
        EXPECT_EQ(r.irn, irnBefore);
        if (r.INFO(1) >= 0) use_factors(r);
    }
}

TEST(Ks30bdTriangular, ASoundTriangularBlockNeedsNoKernel) {
    Ks30Run r = factorized(upper_triangular());
    ASSERT_EQ(r.INFO(1), 0);
    Ks30Keep keep = r.view();
    EXPECT_EQ(keep.NB(), 1);
    EXPECT_EQ(keep.MBLOCK(1), -3);
    EXPECT_EQ(r.INFO(4), 2 * r.ne);
    EXPECT_EQ(r.INFO(5), 3);
    EXPECT_EQ(r.INFO(6), 0);
    EXPECT_EQ(r.rinfo[0], 0.0);
    for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(keep.IPTRL()(j), 0);
        EXPECT_EQ(keep.IPTRU()(j), 0);
    }
    // The values in the stored layout: every MAP place holds its entry's value.
    for (int e = 1; e <= r.ne; ++e) EXPECT_EQ(r.a[static_cast<std::size_t>(r.jcn[e - 1] - 1)], r.input.values[e - 1]);
    EXPECT_LT(residual(r, r.input), 1e-15);
}

TEST(Ks30bdTriangular, ASmallDiagonalEntryTurnsTheBlockIntoAGeneralOne) {
    // The middle diagonal entry of the triangular matrix falls to (or below) the zero tolerance.
    struct Case {
        const char* what;
        double middle, zeroTolerance;
    };
    for (const Case c : {Case{"zero", 0.0, 0.0}, Case{"below the tolerance", 1e-14, 1e-12}}) {
        SCOPED_TRACE(c.what);
        Ks30Run r = test::make_ks30_run(upper_triangular());
        r.CNTL(4) = c.zeroTolerance;
        r.analyse();
        ASSERT_EQ(r.view().MBLOCK(1), -3);
        std::vector<double> values = r.input.values;
        values[2] = c.middle;

        // JOB = 2 expects the block to stay triangular.
        const std::string text = test::captured_messages(r, 2, [&] { r.factorize(2, values); });
        EXPECT_EQ(r.INFO(1), -7);
        EXPECT_EQ(text,
                  " Error return from KS30B/BD with JOB=2 because \n"
                  " the matrix is incompatible with expectations\n");
        EXPECT_EQ(r.view().MBLOCK(1), -3);
        EXPECT_EQ(r.NB(), 1);

        // JOB = 1 hands it to the kernel with every column sparse, for good.
        r.factorize_growing(1, values);
        EXPECT_EQ(r.INFO(1), 2);  // rank deficient
        EXPECT_EQ(r.INFO(5), 2);
        EXPECT_EQ(r.view().MBLOCK(1), 3);
        EXPECT_EQ(r.NB(), 1);
        EXPECT_GE(r.view().IPTRL()(3), 2);

        // JOB = 2 keeps that structure (the column without pivot stays without); JOB = 1 on a sound
        // diagonal factorizes the block with the kernel again, and JOB = 2 then follows it.
        r.factorize(2);
        EXPECT_EQ(r.INFO(1), 2);
        EXPECT_EQ(r.INFO(5), 2);
        r.factorize_growing(1);
        EXPECT_EQ(r.INFO(1), 0);
        EXPECT_EQ(r.view().MBLOCK(1), 3);
        r.factorize(2, perturbed(r.input, 0.1, 1));
        EXPECT_EQ(r.INFO(1), 0);
        EXPECT_EQ(r.INFO(5), 3);
        EXPECT_EQ(r.view().MBLOCK(1), 3);
        EXPECT_LT(residual(r, with_values(r.input, perturbed(r.input, 0.1, 1))), 1e-15);
    }
}

TEST(Ks30bdValues, DuplicatesAreSummedAndOutOfRangeEntriesIgnored) {
    // The 3x3 upper triangular matrix given with its (2,2) entry split in two parts (3 = 1 + 2) and
    // an entry outside it; the order of the entries must not matter.
    const CoordinateMatrix plain = upper_triangular();
    const CoordinateMatrix split =
        test::from_triples(3, 3, {{2, 2, 1.}, {1, 1, 2.}, {4, 1, 9.}, {1, 2, 1.}, {2, 2, 2.}, {2, 3, 1.}, {3, 3, 4.}});
    const CoordinateMatrix reordered =
        test::from_triples(3, 3, {{3, 3, 4.}, {2, 2, 2.}, {2, 3, 1.}, {1, 0, 9.}, {1, 2, 1.}, {1, 1, 2.}, {2, 2, 1.}});
    for (const CoordinateMatrix& input : {split, reordered}) {
        Ks30Run r = factorized(input);
        ASSERT_EQ(r.INFO(1), 0);
        ASSERT_LT(r.jcn[0], 0);  // duplicates present
        const int stored = r.view().IPTRO()(4) - 1;
        ASSERT_EQ(stored, 5);
        // The stored values are those of the plain matrix; the (2,2) place holds the sum.
        for (int e = 1; e <= input.entries(); ++e) {
            const int row = input.rows[static_cast<std::size_t>(e - 1)];
            const int col = input.cols[static_cast<std::size_t>(e - 1)];
            const double value = r.a[static_cast<std::size_t>(std::abs(r.jcn[e - 1]) - 1)];
            if (row > 3 || col < 1) {
                EXPECT_EQ(std::abs(r.jcn[e - 1]), r.ne);
            } else if (row == 2 && col == 2) {
                EXPECT_EQ(value, 3.0);
            } else {
                EXPECT_EQ(value, input.values[static_cast<std::size_t>(e - 1)]);
            }
        }
        EXPECT_LT(residual(r, plain), 1e-15);
    }
}

TEST(Ks30bdBlocks, RankDeficientBlocksRaiseTheFlagOnce) {
    // Both general blocks of the three-block matrix singular: the flag 2 is set once.
    struct Case {
        const char* what;
        std::vector<std::pair<int, double>> changes;  // entry index (1-based), new value
        int status, rank;
    };
    const Case cases[] = {
        {"non-singular", {}, 0, 5},
        {"first block singular", {{4, 6.}}, 2, 4},
        {"both general blocks singular", {{4, 6.}, {8, 6. * 7. / 8.}}, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoordinateMatrix a = three_blocks();
        for (const auto& [entry, value] : c.changes) a.values[static_cast<std::size_t>(entry - 1)] = value;
        Ks30Run r = factorized(a);
        EXPECT_EQ(r.INFO(1), c.status);
        EXPECT_EQ(r.INFO(5), c.rank);
        EXPECT_EQ(r.NB(), 3);
        if (c.status == 0) {
            EXPECT_LT(residual(r, a), 1e-14);
        }
    }
}

TEST(Ks30bdBlocks, FactorsArePackedOneAfterAnother) {
    Ks30Run r = factorized(three_blocks());
    ASSERT_EQ(r.INFO(1), 0);
    Ks30Keep keep = r.view();
    ASSERT_EQ(keep.NB(), 3);
    ASSERT_GE(keep.MBLOCK(1), 0);
    ASSERT_LT(keep.MBLOCK(2), 0);
    ASSERT_GE(keep.MBLOCK(3), 0);
    EXPECT_EQ(keep.KBLOCK(2), 0);
    // Block 3 starts right behind block 1: IPTRL of its last column plus its full part.
    const int storage = keep.IPTRO()(6) - 1;
    const int mf = r.irn[static_cast<std::size_t>(storage + 1)];
    const int nf = 2 - keep.MBLOCK(1);
    EXPECT_EQ(keep.KBLOCK(3), 1 + keep.IPTRL()(2) + std::max(mf * nf, mf + nf));
    EXPECT_EQ(keep.IPTRL()(3), 0);
    EXPECT_EQ(keep.IPTRU()(3), 0);
    EXPECT_LT(residual(r, r.input), 1e-15);
}

TEST(Ks30bdRefactorize, Job2AndJob3AfterValueChanges) {
    // JOB = 2 on new values gives the factors JOB = 1 computes on them where the pivots stay valid;
    // JOB = 3 gives sound factors.
    std::vector<std::pair<std::string, CoordinateMatrix>> matrices = {
        {"three blocks", three_blocks()},
        {"scrambled blocks", scrambled_blocks(11)},
        {"grid", tools::convection_diffusion_2d(12)},
        {"more columns than rows", leading_part(tools::convection_diffusion_2d(8), 60, 64)},
        {"more rows than columns", leading_part(tools::convection_diffusion_2d(8), 64, 57)},
    };
    if (!test::matrices_dir().empty()) matrices.emplace_back("west0479", test::real_matrix("west0479"));
    for (const auto& [name, a] : matrices) {
        SCOPED_TRACE(name);
        const std::vector<double> changed = perturbed(a, 1e-6, 5);
        Ks30Run first = factorized(a);
        ASSERT_EQ(first.INFO(1), 0);

        Ks30Run fresh = first;  // the same analysis, JOB = 1 on the new values
        fresh.factorize(1, changed);
        ASSERT_EQ(fresh.INFO(1), 0);
        Ks30Run again = first;
        again.factorize(2, changed);
        ASSERT_EQ(again.INFO(1), 0);
        const StoredFactors expected = stored_factors(fresh);
        const StoredFactors actual = stored_factors(again);
        EXPECT_EQ(actual.keepTail, expected.keepTail);
        EXPECT_EQ(actual.indices, expected.indices);
        EXPECT_EQ(actual.values, expected.values);
        EXPECT_EQ(again.INFO(5), fresh.INFO(5));
        EXPECT_LT(residual(again, with_values(a, changed)), 1e-13);

        Ks30Run preferring = first;
        preferring.factorize(3, changed);
        EXPECT_EQ(preferring.INFO(1), 0);
        EXPECT_LT(residual(preferring, with_values(a, changed)), 1e-13);
    }
}

TEST(Ks30bdRefactorize, Job3WithTheFactorStorageTight) {
    // Two grid blocks that fill in, LA just what JOB = 1 needed: the factorization of the first
    // block uses the storage behind it as working space, over the previous factors of the second.
    const CoordinateMatrix a = test::coupled_blocks(
        {tools::convection_diffusion_2d(8), tools::convection_diffusion_2d(2), tools::convection_diffusion_2d(2)}, 3);
    Ks30Run r = test::make_ks30_run(a);
    r.CNTL(1) = 0.0;  // full parts from the start: the largest use of the storage behind each block
    r.analyse();
    ASSERT_EQ(r.NB(), 3);
    r.factorize_growing(1);
    ASSERT_EQ(r.INFO(1), 0);
    r.resize(r.INFO(4));
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const std::vector<double> changed = perturbed(a, 0.3, static_cast<std::uint64_t>(round));
        r.factorize_growing(3, changed);
        ASSERT_EQ(r.INFO(1), 0);
        EXPECT_LT(residual(r, with_values(a, changed)), 1e-13);
        r.resize(r.INFO(4));
    }
}

TEST(Ks30bdRefactorize, ChangedColumnsOnlyRecomputeWhatChanged) {
    // Changed-columns mode: the flagged columns end their blocks, and a refactorization after a change
    // of their values gives the factors of a factorization from scratch.
    for (std::uint64_t seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        const CoordinateMatrix a = seed == 1 ? tools::convection_diffusion_2d(6) : scrambled_blocks(seed);
        Ks30Run first = test::make_ks30_run(a);
        first.ICNTL(8) = 1;
        tools::Random random(seed);
        for (int j = 0; j < a.n; ++j) first.iw[static_cast<std::size_t>(j)] = random.below(4) == 0 ? 0 : 1;
        const std::vector<int> flags(first.iw.begin(), first.iw.begin() + a.n);
        first.analyse();
        ASSERT_EQ(first.INFO(1), 0);
        first.factorize_growing(1);
        ASSERT_EQ(first.INFO(1), 0);
        first.resize(2 * first.la);  // room behind 2*NE for some blocks to keep their leading factors

        std::vector<double> changed = a.values;
        for (int e = 0; e < a.entries(); ++e) {
            if (flags[static_cast<std::size_t>(a.cols[static_cast<std::size_t>(e)] - 1)] == 0) {
                changed[static_cast<std::size_t>(e)] *= 1.0 + 1e-3 * (e % 7);
            }
        }
        Ks30Run fresh = first;
        fresh.factorize(1, changed);
        ASSERT_EQ(fresh.INFO(1), 0);
        for (int job : {2, 3}) {
            SCOPED_TRACE(job);
            Ks30Run again = first;
            again.factorize(job, changed);
            ASSERT_EQ(again.INFO(1), 0);
            EXPECT_LT(residual(again, with_values(a, changed)), 1e-14);
            if (job == 2) {
                const StoredFactors expected = stored_factors(fresh);
                const StoredFactors actual = stored_factors(again);
                EXPECT_EQ(actual.indices, expected.indices);
                ASSERT_EQ(actual.values.size(), expected.values.size());
                for (std::size_t p = 0; p < actual.values.size(); ++p) {
                    EXPECT_NEAR(actual.values[p], expected.values[p], 1e-12 * std::abs(expected.values[p])) << p;
                }
            }
        }
    }
}

TEST(Ks30bdRefactorize, Job2NeedsPreviousFactors) {
    // Right after the analysis, and after a call that ran out of space, no block has factors that
    // a JOB = 2 could reuse: error -7, or the switch to JOB = 1 when allowed.
    for (const bool afterShortage : {false, true}) {
        SCOPED_TRACE(afterShortage ? "after a shortage" : "after the analysis");
        Ks30Run r = test::make_ks30_run(scrambled_blocks(4));
        r.analyse();
        ASSERT_EQ(r.INFO(1), 0);
        if (afterShortage) {
            r.factorize_growing(1);
            ASSERT_EQ(r.INFO(1), 0);
            const int enough = r.la;
            r.resize(2 * r.ne + 5);
            r.factorize(1);
            ASSERT_EQ(r.INFO(1), -3);
            r.resize(enough);
        }
        r.factorize(2);
        EXPECT_EQ(r.INFO(1), -7);
        r.ICNTL(11) = 1;
        r.factorize(2);
        EXPECT_EQ(r.INFO(1), 1);
        EXPECT_LT(residual(r, r.input), 1e-14);
    }
}

namespace {

// The input entry that holds the pivot of the first position of general block k.
int first_pivot_entry(Ks30Run& r, int k) {
    Ks30Keep keep = r.view();
    int f = 1;
    for (int b = 1; b < k; ++b) f += keep.NBLOCK(b);
    const int start = keep.IPTRO()(r.n + 1) - 1 + ks30_factor_start(keep, k);  // IRNF(1) of the block
    const int pivotRow = f - 1 + r.irn[static_cast<std::size_t>(start - 1 + keep.IPTRU()(f))];
    for (int e = 1; e <= r.ne; ++e) {
        const int row = r.input.rows[static_cast<std::size_t>(e - 1)];
        const int col = r.input.cols[static_cast<std::size_t>(e - 1)];
        if (keep.rowPosition()(row) == pivotRow && keep.columnAt()(f) == col) return e;
    }
    return 0;
}

// The two-cycle matrix analysed with sparse pivots, factorized once.
Ks30Run two_cycles_factorized() {
    Ks30Run r = test::make_ks30_run(two_cycles(), 6);
    r.CNTL(1) = 1.0;
    r.analyse();
    EXPECT_EQ(r.INFO(1), 0);
    EXPECT_EQ(r.NB(), 3);
    EXPECT_GE(r.view().MBLOCK(1), 1);
    EXPECT_LT(r.view().MBLOCK(2), 0);
    EXPECT_GE(r.view().MBLOCK(3), 1);
    r.factorize(1);
    EXPECT_EQ(r.INFO(1), 0);
    return r;
}

}  // namespace

TEST(Ks30bdSwitch, AStoredPivotThatBecameTooSmall) {
    // The first pivot of both cycles falls to 0. Without the switch: -7 at the first cycle. With it:
    // one warning, and the second cycle, already on JOB = 1, chooses its pivots afresh.
    Ks30Run base = two_cycles_factorized();
    std::vector<double> values = base.input.values;
    values[static_cast<std::size_t>(first_pivot_entry(base, 1) - 1)] = 0.0;
    values[static_cast<std::size_t>(first_pivot_entry(base, 3) - 1)] = 0.0;

    Ks30Run r = base;
    std::string text = test::captured_messages(r, 2, [&] { r.factorize(2, values); });
    EXPECT_EQ(r.INFO(1), -7);
    EXPECT_EQ(text,
              " Error return from KS30B/BD with JOB=2 because \n"
              " the matrix is incompatible with expectations\n");
    EXPECT_EQ(r.NB(), 3);

    r.ICNTL(11) = 1;
    text = test::captured_messages(r, 2, [&] { r.factorize(2, values); });
    EXPECT_EQ(r.INFO(1), 1);
    EXPECT_EQ(text, " Warning from KS30B/BD. Switched from JOB=2 to JOB=1 in block   1 of    3\n");
    EXPECT_EQ(r.INFO(5), 7);
    EXPECT_LT(residual(r, with_values(r.input, values)), 1e-15);
    // The switch lasts for one call; at print level 1 the warning is not written.
    values = perturbed(r.input, 0.1, 2);
    EXPECT_EQ(test::captured_messages(r, 1, [&] { r.factorize(2, values); }), "");
    EXPECT_EQ(r.INFO(1), 0);
    EXPECT_LT(residual(r, with_values(r.input, values)), 1e-15);

    // A rank-deficient block after the switch: flags 1 and 2 together.
    values = base.input.values;
    values[static_cast<std::size_t>(first_pivot_entry(base, 1) - 1)] = 0.0;
    values[14] = values[15] = 0.0;  // (5,7) and (7,7): the last column of the second cycle empty
    r = base;
    r.ICNTL(11) = 1;
    r.factorize(2, values);
    EXPECT_EQ(r.INFO(1), 3);
    EXPECT_EQ(r.INFO(5), 6);
}

TEST(Ks30bdSwitch, ASmallDiagonalOfATriangularBlockSwitchesToo) {
    // The singleton between the cycles loses its diagonal: under JOB = 2 the block cannot stay
    // triangular; with the switch it becomes a general block for this and later calls.
    Ks30Run r = two_cycles_factorized();
    std::vector<double> values = r.input.values;
    values[7] = 0.0;  // (4,4)
    r.ICNTL(11) = 1;
    const std::string text = test::captured_messages(r, 2, [&] { r.factorize(2, values); });
    EXPECT_EQ(r.INFO(1), 3);  // switched, and the singleton is singular
    EXPECT_EQ(text, " Warning from KS30B/BD. Switched from JOB=2 to JOB=1 in block   2 of    3\n");
    EXPECT_EQ(r.view().MBLOCK(2), 1);
    EXPECT_EQ(r.INFO(5), 6);
    r.factorize(2);  // the former singleton through the kernel on its stored structure
    EXPECT_EQ(r.INFO(1), 2);
}

TEST(Ks30bdSpace, StopOrCountWhenTheFactorsDoNotFit) {
    // LA leaves room for the factors of the first cycle but not for those of the second.
    Ks30Run base = two_cycles_factorized();
    const int needed = base.INFO(4);
    const int secondStart = base.view().IPTRO()(8) - 1 + base.view().KBLOCK(3);
    base.resize(std::max(2 * base.ne, secondStart + 3));
    ASSERT_GE(base.la, 2 * base.ne);
    ASSERT_LT(base.la, needed);

    Ks30Run stop = base;
    stop.ICNTL(10) = 1;
    std::string text = test::captured_messages(stop, 1, [&] { stop.factorize(1); });
    EXPECT_EQ(stop.INFO(1), -3);
    EXPECT_EQ(text, " Error return from KS30B/BD because LA is too small. In block   3 of    3\n");
    EXPECT_GT(stop.INFO(4), stop.la);  // at least what the block showed it needs
    EXPECT_EQ(stop.NB(), 3);
    EXPECT_EQ(stop.factorize_growing(1), 2);
    EXPECT_EQ(stop.INFO(1), 0);

    Ks30Run count = base;
    text = test::captured_messages(count, 1, [&] { count.factorize(1); });
    EXPECT_EQ(count.INFO(1), -3);
    EXPECT_GE(count.INFO(4), needed);
    EXPECT_EQ(text, " Error return from KS30B/BD because LA is" +
                        std::string(10 - std::to_string(count.la).size(), ' ') + std::to_string(count.la) +
                        "\n and must be at least" + std::string(10 - std::to_string(count.INFO(4)).size(), ' ') +
                        std::to_string(count.INFO(4)) + "\n");
    EXPECT_EQ(count.NB(), 3);
    count.resize(count.INFO(4));  // INFO(4) lets the next call succeed
    count.factorize(1);
    EXPECT_EQ(count.INFO(1), 0);
    EXPECT_LT(residual(count, count.input), 1e-15);
}

TEST(Ks30bdBlocks, NbIsBackInKeepAfterEveryReturn) {
    // Returns from inside the block loop, then a JOB = 1 call that must see all three blocks.
    Ks30Run base = two_cycles_factorized();
    std::vector<double> smallPivot = base.input.values;
    smallPivot[static_cast<std::size_t>(first_pivot_entry(base, 3) - 1)] = 0.0;
    std::vector<double> smallDiagonal = base.input.values;
    smallDiagonal[7] = 0.0;
    struct Case {
        const char* what;
        int job;
        std::vector<double> values;
        int la;
        int stopOnShortage;
        double dropTolerance;
        int status;
    };
    const Case cases[] = {
        {"success", 2, base.input.values, base.la, 0, 0.0, 0},
        {"small pivot in the last block", 2, smallPivot, base.la, 0, 0.0, -7},
        {"small diagonal of the triangular block", 2, smallDiagonal, base.la, 0, 0.0, -7},
        {"stop at a shortage", 1, base.input.values, 2 * base.ne, 1, 0.0, -3},
        {"count after a shortage", 1, base.input.values, 2 * base.ne, 0, 0.0, -3},
        {"JOB 2 after entries were dropped", 2, base.input.values, base.la, 0, 1.5, -6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ks30Run r = base;
        if (c.dropTolerance > 0.0) {  // a factorization that drops entries first
            r.CNTL(3) = c.dropTolerance;
            r.factorize(1);
            ASSERT_GE(r.INFO(1), 0);
            ASSERT_GT(r.INFO(6), 0);
        }
        const int la = r.la;
        r.resize(c.la);
        r.ICNTL(10) = c.stopOnShortage;
        r.factorize(c.job, c.values);
        EXPECT_EQ(r.INFO(1), c.status);
        EXPECT_EQ(r.NB(), 3);
        r.resize(la);
        r.CNTL(3) = 0.0;
        r.factorize(1);
        EXPECT_EQ(r.INFO(1), 0);
        EXPECT_EQ(r.INFO(5), 7);
        EXPECT_LT(residual(r, r.input), 1e-15);
    }
}

TEST(Ks30bdMessages, DroppedEntriesForbidJob2And3) {
    Ks30Run r = two_cycles_factorized();
    r.CNTL(3) = 1.5;  // drops the couplings inside the cycles
    r.factorize(1);
    ASSERT_GT(r.INFO(6), 0);
    for (int job : {2, 3}) {
        SCOPED_TRACE(job);
        const std::string text = test::captured_messages(r, 1, [&] { r.factorize(job); });
        EXPECT_EQ(r.INFO(1), -6);
        EXPECT_EQ(text,
                  " Error return from KS30B/BD with JOB greater than 1\n"
                  " and entries dropped during previous factorization\n");
    }
}

TEST(Ks30bdMessages, EntryAndExitDumps) {
    // One general block, rows taken in the order 2, 1, factorized as a dense full part.
    Ks30Run small = test::make_ks30_run(test::from_dense({{2, 1}, {1, 3}}), 8);
    small.analyse();
    ASSERT_EQ(small.view().MBLOCK(1), 0);
    const std::string text = test::captured_messages(small, 4, [&] { small.factorize(1); });
    ASSERT_EQ(small.INFO(1), 0);
    EXPECT_EQ(text, test::golden_file("ks30bd_dump_small.txt"));

    // Twelve singletons and the couplings of a chain at level 3: ten values of each list, the first
    // column of up to ten blocks; at level 2 no dump.
    CoordinateMatrix chain;
    chain.m = chain.n = 12;
    for (int i = 1; i <= 12; ++i) chain.add(i, i, 2.0);
    Ks30Run large = test::make_ks30_run(chain);
    large.analyse();
    const std::string abbreviated = test::captured_messages(large, 3, [&] { large.factorize(1); });
    EXPECT_NE(abbreviated.find(" Only first column of up to 10 blocks printed\n"), std::string::npos);
    EXPECT_NE(abbreviated.find(" A =\n   2.0000E+00  2.0000E+00  2.0000E+00  2.0000E+00  2.0000E+00\n"
                               "   2.0000E+00  2.0000E+00  2.0000E+00  2.0000E+00  2.0000E+00\n Indices"),
              std::string::npos)
        << abbreviated;
    EXPECT_NE(abbreviated.find(" IPTRD =\n      1     2     3     4     5     6     7     8     9    10\n IPTRO"),
              std::string::npos);
    EXPECT_EQ(test::captured_messages(large, 2, [&] { large.factorize(1); }), "");
}

TEST(Ks30bdRealMatrices, FactorsSolveTheMatrix) {
    KELSPARSE_REQUIRE_REAL_MATRICES();
    for (const std::string& file : test::real_matrix_files()) {
        SCOPED_TRACE(file);
        const CoordinateMatrix a = tools::read_matrix_market(file);
        Ks30Run r = test::make_ks30_run(a);
        r.ICNTL(7) = 0;  // structurally singular matrices as one block
        r.analyse();
        ASSERT_GE(r.INFO(1), 0);
        r.factorize_growing(1);
        ASSERT_GE(r.INFO(1), 0);
        EXPECT_EQ(r.NB(), r.view().NB());
        if (r.INFO(5) < std::min(a.m, a.n)) continue;  // singular: no unique solution to check
        EXPECT_EQ(r.INFO(1) & 2, 0);
        const double first = residual(r, a);
        EXPECT_LT(first, 1e-13);
        r.factorize(2);  // the same values again on the stored structure
        EXPECT_EQ(r.INFO(1), 0);
        EXPECT_EQ(residual(r, a), first);
    }
}
