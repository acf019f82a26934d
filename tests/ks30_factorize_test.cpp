// KS30BD: argument checks, placing the values through the MAP, triangular blocks, the block loop
// with its JOB modes and space modes, the messages and dumps, and solves with the factors it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kelsparse/ks20.hpp"
#include "kelsparse/ks30.hpp"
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

CoordinateMatrix from_triples(int m, int n, const std::vector<std::tuple<int, int, double>>& entries) {
    CoordinateMatrix x;
    x.m = m;
    x.n = n;
    for (const auto& [row, col, value] : entries) x.add(row, col, value);
    return x;
}

//     [ 2 1 0 ]
// A = [ 0 3 1 ]   upper triangular: one triangular block, no kernel call.
//     [ 0 0 4 ]
CoordinateMatrix upper_triangular() {
    return from_triples(3, 3, {{1, 1, 2.}, {1, 2, 1.}, {2, 2, 3.}, {2, 3, 1.}, {3, 3, 4.}});
}

//     [ 1 2 1 0 0 ]
//     [ 3 4 0 1 0 ]   three blocks in this order: {1,2} general, {3} triangular, {4,5} general,
// A = [ 0 0 9 0 1 ]   coupled upwards by the entries (1,3), (2,4) and (3,5).
//     [ 0 0 0 5 6 ]
//     [ 0 0 0 7 8 ]
CoordinateMatrix three_blocks() {
    return from_triples(5, 5,
                        {{1, 1, 1.},
                         {2, 1, 3.},
                         {1, 2, 2.},
                         {2, 2, 4.},
                         {1, 3, 1.},
                         {3, 3, 9.},
                         {2, 4, 1.},
                         {4, 4, 5.},
                         {5, 4, 7.},
                         {3, 5, 1.},
                         {4, 5, 6.},
                         {5, 5, 8.}});
}

// A square matrix of several irreducible blocks (grids of 16 and 9 nodes, a 6-cycle) and
// singletons, coupled upwards and with rows and columns scrambled, so that the analysis has to find
// the blocks again.
CoordinateMatrix scrambled_blocks(std::uint64_t seed) {
    tools::Random random(seed);
    CoordinateMatrix blocks;
    int order = 0;
    std::vector<int> starts;
    auto append = [&](const CoordinateMatrix& block) {
        starts.push_back(order + 1);
        for (int k = 0; k < block.entries(); ++k) {
            blocks.add(order + block.rows[static_cast<std::size_t>(k)], order + block.cols[static_cast<std::size_t>(k)],
                       block.values[static_cast<std::size_t>(k)]);
        }
        order += block.n;
    };
    CoordinateMatrix cycle = from_triples(6, 6, {});
    for (int i = 1; i <= 6; ++i) {
        cycle.add(i, i, 3.0);
        cycle.add(i % 6 + 1, i, -1.0);
    }
    append(tools::convection_diffusion_2d(4));
    append(from_triples(1, 1, {{1, 1, 2.}}));
    append(cycle);
    append(from_triples(1, 1, {{1, 1, -3.}}));
    append(tools::convection_diffusion_2d(3));
    append(from_triples(1, 1, {{1, 1, 5.}}));
    // Couplings from every block up into the rows of earlier blocks.
    for (std::size_t b = 1; b < starts.size(); ++b) {
        for (int c = 0; c < 4; ++c) {
            const int row = 1 + static_cast<int>(random.below(static_cast<std::uint64_t>(starts[b] - 1)));
            const int end = b + 1 < starts.size() ? starts[b + 1] : order + 1;
            const int col = starts[b] + static_cast<int>(random.below(static_cast<std::uint64_t>(end - starts[b])));
            blocks.add(row, col, random.uniform(-1.0, 1.0));
        }
    }
    std::vector<int> rowOf(static_cast<std::size_t>(order)), colOf(static_cast<std::size_t>(order));
    for (int k = 0; k < order; ++k) rowOf[static_cast<std::size_t>(k)] = colOf[static_cast<std::size_t>(k)] = k + 1;
    for (int k = order - 1; k > 0; --k) {
        std::swap(rowOf[static_cast<std::size_t>(k)], rowOf[random.below(static_cast<std::uint64_t>(k) + 1)]);
        std::swap(colOf[static_cast<std::size_t>(k)], colOf[random.below(static_cast<std::uint64_t>(k) + 1)]);
    }
    CoordinateMatrix x;
    x.m = x.n = order;
    for (int k = 0; k < blocks.entries(); ++k) {
        x.add(rowOf[static_cast<std::size_t>(blocks.rows[static_cast<std::size_t>(k)] - 1)],
              colOf[static_cast<std::size_t>(blocks.cols[static_cast<std::size_t>(k)] - 1)],
              blocks.values[static_cast<std::size_t>(k)]);
    }
    return x;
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
    // Each fault would send an index read from KEEP or the MAP outside the arrays.
    struct Case {
        const char* what;
        int position;  // 1-based into KEEP (or JCN when negative)
        int value;
    };
    Ks30Run ok = factorized(three_blocks());
    ASSERT_EQ(ok.NB(), 3);
    const int M = 5, N = 5;
    const int nbSlot = M + 5 * N + 5;
    const Case cases[] = {
        {"NB above N", nbSlot, N + 1},
        {"NB of 0", nbSlot, 0},
        {"a block order beyond N", M + 5 * N + 3 * 2, 4},
        {"an empty block", M + 5 * N + 3 * 3, 0},
        {"sparse pivots beyond the order", M + 5 * N + 3 * 3 + 1, 3},
        {"IPTRD decreasing", M + 3 * N + 3, 0},
        {"IPTRO past NE", M + 4 * N + 2 + N, 14},
        {"a MAP place past NE", -3, 13},
        {"a MAP place of 0", -12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ks30Run r = ok;
        if (c.position > 0) {
            r.keep[static_cast<std::size_t>(c.position - 1)] = c.value;
        } else {
            r.jcn[static_cast<std::size_t>(-c.position - 1)] = c.value;
        }
        const std::vector<int> keepBefore = r.keep;
        r.factorize(1);
        EXPECT_EQ(r.INFO(1), -5);
        EXPECT_EQ(r.keep, keepBefore);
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
        from_triples(3, 3, {{2, 2, 1.}, {1, 1, 2.}, {4, 1, 9.}, {1, 2, 1.}, {2, 2, 2.}, {2, 3, 1.}, {3, 3, 4.}});
    const CoordinateMatrix reordered =
        from_triples(3, 3, {{3, 3, 4.}, {2, 2, 2.}, {2, 3, 1.}, {1, 0, 9.}, {1, 2, 1.}, {1, 1, 2.}, {2, 2, 1.}});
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
            const double value = std::abs(r.a[static_cast<std::size_t>(std::abs(r.jcn[e - 1]) - 1)]);
            if (row > 3 || col < 1) {
                EXPECT_EQ(std::abs(r.jcn[e - 1]), r.ne);
            } else if (row == 2 && col == 2) {
                EXPECT_EQ(value, 3.0);
            } else {
                EXPECT_EQ(value, std::abs(input.values[static_cast<std::size_t>(e - 1)]));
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
        {"rectangular", tools::convection_diffusion_2d(8)},
    };
    matrices.back().second.m = 60;  // keep the rows 1..60 only: more columns than rows
    {
        CoordinateMatrix& wide = matrices.back().second;
        CoordinateMatrix cut;
        cut.m = 60;
        cut.n = wide.n;
        for (int k = 0; k < wide.entries(); ++k) {
            if (wide.rows[static_cast<std::size_t>(k)] <= 60) {
                cut.add(wide.rows[static_cast<std::size_t>(k)], wide.cols[static_cast<std::size_t>(k)],
                        wide.values[static_cast<std::size_t>(k)]);
            }
        }
        wide = cut;
    }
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
