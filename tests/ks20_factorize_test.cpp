#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kelsparse/diag.hpp"
#include "kelsparse/ks20.hpp"
#include "kelsparse/ks30.hpp"
#include "tests/support/ks20_run.hpp"
#include "tests/support/ks30_run.hpp"
#include "tests/support/test_matrices.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/random.hpp"

using namespace kelsparse;
using test::Ks20Run;

namespace {

// FACT(from..to) and IRNF(from..to).
std::vector<double> facts(const Ks20Run& run, int from, int to) {
    return {run.fact.begin() + (from - 1), run.fact.begin() + to};
}
std::vector<int> indices(const Ks20Run& run, int from, int to) {
    return {run.irnf.begin() + (from - 1), run.irnf.begin() + to};
}

// Every stored factor entry of two runs agrees exactly: the sparse factors, the full part's rows
// and pivot record in IRNF, its values in FACT.
void expect_same_factors(const Ks20Run& expected, const Ks20Run& actual) {
    ASSERT_EQ(expected.iptrl, actual.iptrl);
    ASSERT_EQ(expected.iptru, actual.iptru);
    ASSERT_EQ(expected.irnf[1], actual.irnf[1]);
    const int q = expected.iptrl[static_cast<std::size_t>(expected.a.n - 1)];
    const int mf = expected.irnf[1];
    const int nf = expected.a.n - expected.np;
    const int recordEnd = mf > 0 ? q + mf + nf : q;
    EXPECT_EQ(indices(expected, 1, recordEnd), indices(actual, 1, recordEnd));
    EXPECT_EQ(facts(expected, 1, q + mf * nf), facts(actual, 1, q + mf * nf));
    EXPECT_EQ(expected.info[4], actual.info[4]);
}

// The stored parts of positions 1..last, each L part after its pivot sorted by row: what pruning
// may reorder does not count.
std::vector<std::pair<int, double>> canonical_factors(const Ks20Run& run, int last) {
    std::vector<std::pair<int, double>> entries;
    int start = 3;
    for (int k = 1; k <= last; ++k) {
        const int uEnd = run.iptru[static_cast<std::size_t>(k - 1)];
        const int lEnd = run.iptrl[static_cast<std::size_t>(k - 1)];
        for (int p = start; p <= lEnd; ++p)
            entries.emplace_back(run.irnf[static_cast<std::size_t>(p - 1)], run.fact[static_cast<std::size_t>(p - 1)]);
        if (lEnd > uEnd + 1) std::sort(entries.end() - (lEnd - uEnd - 1), entries.end());
        start = lEnd + 1;
    }
    return entries;
}

// The same pattern with every value multiplied by a factor in [1 - spread, 1 + spread].
tools::ColumnMatrix perturbed(const tools::ColumnMatrix& a, double spread, std::uint64_t seed) {
    tools::ColumnMatrix b = a;
    tools::Random random(seed);
    for (double& v : b.values) v *= random.uniform(1.0 - spread, 1.0 + spread);
    return b;
}

std::vector<test::NamedMatrix> generated_matrices() {
    return {{"convdiff2d", tools::convection_diffusion_2d(12)},
            {"convdiff3d", tools::convection_diffusion_3d(6)},
            {"circuit", tools::circuit_like(600, 3)},
            {"arrowhead", tools::arrowhead(60)}};
}

}  // namespace

// The written-out 3x3 matrix, factorized with the identity order: the whole factor storage, the
// row positions and the counts, for a sparse-only, a mixed and a dense-only factorization.
TEST(Ks20bdStorage, ThreeByThreeFactorsExactly) {
    struct Case {
        int np;
        std::vector<int> iptru, iptrl, irnf;  // IRNF(3..)
        std::vector<double> fact;             // FACT(3..)
        int mf, info4;
    };
    const Case cases[] = {
        {3, {2, 4, 8}, {4, 6, 9}, {1, 2, 2, 3, 2, 1, 3}, {0.5, 1, 1.0 / 3, 1, 1.0 / 6, -0.5, 0.24}, 0, 12},
        {1, {2, 4, 5}, {4, 4, 5}, {1, 2, 1, 2, 3, 1, 2}, {0.5, 1, -0.5, 3, 1.0 / 3, -0.5, 25.0 / 6}, 2, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "NP = " << c.np);
        Ks20Run run = test::make_ks20_run(test::three_by_three(), c.np, 20);
        run.factorize(1);
        EXPECT_EQ(run.info[0], 0);
        EXPECT_EQ(run.info[3], c.info4);
        EXPECT_EQ(run.info[4], 3);
        EXPECT_EQ(run.info[6], c.mf);
        EXPECT_DOUBLE_EQ(run.rinfo[0], 9.0);
        EXPECT_EQ(run.iptru, c.iptru);
        EXPECT_EQ(run.iptrl, c.iptrl);
        EXPECT_EQ(run.ip, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(indices(run, 1, 2), (std::vector<int>{0, c.mf}));
        const int end = 2 + static_cast<int>(c.irnf.size());
        EXPECT_EQ(indices(run, 3, end), c.irnf);
        const std::vector<double> stored = facts(run, 3, end);
        for (std::size_t k = 0; k < c.fact.size(); ++k)
            EXPECT_NEAR(stored[k], c.fact[k], 1e-15) << "FACT(" << k + 3 << ")";
    }
}

// NP = 0 puts the whole matrix into the dense block, listed behind IPTRL(N) = 2 with all rows.
TEST(Ks20bdStorage, NoSparseStepsMakesTheWholeMatrixDense) {
    Ks20Run run = test::make_ks20_run(test::three_by_three(), 0, 20);
    run.factorize(1);
    EXPECT_EQ(run.info[0], 0);
    EXPECT_EQ(run.iptrl, (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(run.iptru, (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(indices(run, 3, 5), (std::vector<int>{1, 2, 3}));  // the rows, then the pivot record
    EXPECT_EQ(run.irnf[5], 1);                                   // |2| is the largest in column 1
    EXPECT_EQ(run.info[6], 3);
    EXPECT_EQ(run.ip, (std::vector<int>{1, 2, 3}));
    // Dense count: sum over k of (4 - k) + 2 (3 - k)^2.
    EXPECT_DOUBLE_EQ(run.rinfo[0], (3 + 8) + (2 + 2) + 1);
}

// A column whose candidates do not exceed the zero tolerance gets no pivot: empty L part, rank
// warning, and its rows keep positions after NP.
TEST(Ks20bdStorage, ColumnWithoutPivotKeepsAnEmptyLPart) {
    tools::ColumnMatrix a = test::three_by_three();
    a.values[2] = 1e-3;  // column 2 becomes (0, 1e-3, 1e-3)
    a.values[3] = 1e-3;
    Ks20Run run = test::make_ks20_run(a, 3, 20);
    run.cntl[3] = 0.01;  // zero tolerance
    run.factorize(1);
    EXPECT_EQ(run.info[0], 1);
    EXPECT_EQ(run.info[4], 2);
    EXPECT_EQ(run.iptrl[1], run.iptru[1]);
    EXPECT_EQ(run.info[6], 1);  // one row left without a pivot
    EXPECT_EQ(run.irnf[1], 1);
    // Column 3 takes row 2 (preferred, and above u times its largest entry 4 after the update
    // -0.5); row 3 is left and listed after NP.
    EXPECT_EQ(run.ip, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(run.irnf[static_cast<std::size_t>(run.iptrl[2])], 3);
}

// JOB 2 on new values of the same pattern recomputes exactly the factors that JOB 1 computes on
// them with the same pivots (forced by preferring the previous pivot rows with u = 0), and JOB 3
// exactly those of JOB 1 with the previous pivot rows preferred. Generated matrices, and real ones
// where present.
TEST(Ks20bdRefactorize, Job2AndJob3MatchAFreshFactorization) {
    std::vector<test::NamedMatrix> matrices = generated_matrices();
    for (const char* name : {"west0479", "bp_1200", "lp_e226", "Groebner_id2003_aug"}) {
        if (!test::matrices_dir().empty()) matrices.push_back({name, test::real_matrix(name)});
    }
    for (const test::NamedMatrix& m : matrices) {
        const tools::ColumnMatrix a = tools::to_columns(m.coordinate);
        const tools::ColumnMatrix changed = perturbed(a, 0.2, 5);
        // A dense part of up to 300 columns (the whole matrix when it is smaller), a small one, none.
        for (int np : {std::max(0, a.n - 300), a.n - std::min(a.n, 40), a.n}) {
            SCOPED_TRACE(testing::Message() << m.name << " NP = " << np);
            Ks20Run first = test::make_ks20_run(a, np);
            first.factorize_growing(1);
            ASSERT_GE(first.info[0], 0);

            Ks20Run samePivots = test::make_ks20_run(changed, np);
            samePivots.ip = first.ip;
            samePivots.cntl[1] = 0.0;
            samePivots.factorize_growing(1);
            Ks20Run job2 = first;
            job2.a = changed;
            job2.factorize(2);
            ASSERT_GE(job2.info[0], 0);
            expect_same_factors(samePivots, job2);
            EXPECT_EQ(job2.info[6], 0);  // JOB 2 leaves INFO(7) at 0
            EXPECT_DOUBLE_EQ(job2.rinfo[0], samePivots.rinfo[0]);

            Ks20Run preferred = test::make_ks20_run(changed, np);
            preferred.ip = first.ip;
            preferred.factorize_growing(1);
            Ks20Run job3 = first;
            job3.a = changed;
            job3.ip.assign(job3.ip.size(), 0);  // not read: JOB 3 takes the preference from the factors
            job3.factorize_growing(3);
            ASSERT_GE(job3.info[0], 0);
            expect_same_factors(preferred, job3);
            EXPECT_EQ(job3.ip, preferred.ip);
            EXPECT_EQ(job3.info[3], preferred.info[3]);
        }
    }
}

// With ICNTL(6) = k only the last k columns changed: JOB 2 and JOB 3 keep the stored factors of the
// leading positions and give the factors of a full refactorization.
TEST(Ks20bdRefactorize, KeptLeadingColumnsStayAsStored) {
    const tools::ColumnMatrix a = tools::to_columns(tools::circuit_like(400, 9));
    const int trailing = 50;
    tools::ColumnMatrix changed = a;
    tools::Random random(3);
    for (int p = a.colStart[static_cast<std::size_t>(a.n - trailing)]; p <= a.entries(); ++p) {
        changed.values[static_cast<std::size_t>(p - 1)] *= random.uniform(0.9, 1.1);
    }
    for (int np : {a.n, a.n - 30, a.n - 80}) {
        SCOPED_TRACE(testing::Message() << "NP = " << np);
        Ks20Run first = test::make_ks20_run(a, np);
        first.factorize_growing(1);
        const int kept = std::min(a.n - trailing, np);
        const int keptEnd = first.iptrl[static_cast<std::size_t>(kept - 1)];

        Ks20Run whole = first;
        whole.a = changed;
        whole.factorize(2);
        for (int job : {2, 3}) {
            SCOPED_TRACE(testing::Message() << "JOB = " << job);
            Ks20Run partial = first;
            partial.a = changed;
            partial.icntl[5] = trailing;
            partial.factorize_growing(job);
            ASSERT_EQ(partial.info[0], 0);
            EXPECT_EQ(partial.info[4], a.n);
            EXPECT_EQ(canonical_factors(partial, kept), canonical_factors(first, kept));
            EXPECT_EQ(partial.iptrl[static_cast<std::size_t>(kept - 1)], keptEnd);
            // The same solution as the full refactorization.
            const std::vector<double> b = test::random_vector(a.m, 4);
            const std::vector<double> x = partial.solve(b, false);
            const std::vector<double> y = whole.solve(b, false);
            for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], y[i], 1e-12 * (1 + std::abs(y[i])));
        }
    }
}

// A shortage of LFACT: with ICNTL(8) = 0 the run counts on and returns in INFO(4) the length a
// successful call reports; a second call with it gives the same factors. With ICNTL(8) != 0 it
// stops at the first shortage.
TEST(Ks20bdShortage, CountingModeReturnsALengthThatSuffices) {
    std::vector<test::NamedMatrix> matrices = generated_matrices();
    if (!test::matrices_dir().empty()) matrices.push_back({"west0479", test::real_matrix("west0479")});
    for (const test::NamedMatrix& m : matrices) {
        const tools::ColumnMatrix a = tools::to_columns(m.coordinate);
        for (int np : {a.n / 3, a.n}) {
            SCOPED_TRACE(testing::Message() << m.name << " NP = " << np);
            Ks20Run roomy = test::make_ks20_run(a, np);
            roomy.factorize_growing(1);
            ASSERT_EQ(roomy.info[0], 0);
            const int sufficient = roomy.info[3];

            Ks20Run tight = test::make_ks20_run(a, np);
            tight.resize(sufficient - 1);
            tight.factorize(1);
            EXPECT_EQ(tight.info[0], -3);
            EXPECT_EQ(tight.info[3], sufficient);

            Ks20Run exact = test::make_ks20_run(a, np);
            exact.resize(tight.info[3]);
            exact.factorize(1);
            EXPECT_EQ(exact.info[0], 0);
            expect_same_factors(roomy, exact);

            Ks20Run stopping = test::make_ks20_run(a, np);
            stopping.resize(sufficient - 1);
            stopping.icntl[7] = 1;
            stopping.factorize(1);
            EXPECT_EQ(stopping.info[0], -3);
            EXPECT_LE(stopping.info[3], sufficient);
        }
    }
}

// When counting runs short too (the L parts alone exceed LFACT), a caller that starts from the
// least LFACT and retries with exactly the INFO(4) of each shortage needs a number of retries
// logarithmic in the length the factors need, and ends with the factors of a roomy call: on a tall
// matrix whose L parts are long and on grids, for KS20BD and for KS30BD, which passes the kernel's
// figure on.
TEST(Ks20bdShortage, RetriesWithTheReportedLengthAreFew) {
    const tools::CoordinateMatrix matrices[] = {tools::tall(10592, 3016), tools::convection_diffusion_2d(40),
                                                tools::convection_diffusion_3d(10)};
    for (const tools::CoordinateMatrix& coordinate : matrices) {
        SCOPED_TRACE(coordinate.name);
        const tools::ColumnMatrix a = tools::to_columns(coordinate);
        const Ks20Run analysed = test::analyse_growing(a);
        ASSERT_GE(analysed.info[0], 0);
        Ks20Run roomy = analysed;
        roomy.factorize_growing(1);
        ASSERT_GE(roomy.info[0], 0);
        Ks20Run retry = analysed;
        const int least = std::max(a.m, a.entries() + 2);
        retry.resize(least);
        retry.factorize(1);
        int calls = 1;
        for (; retry.info[0] == -3 && calls < 64; ++calls) {
            ASSERT_GT(retry.info[3], retry.lfact);
            retry.resize(retry.info[3]);
            retry.ip = analysed.ip;  // the failed call wrote row positions into IP
            retry.factorize(1);
        }
        ASSERT_GE(retry.info[0], 0);
        EXPECT_LE(calls, 2 + static_cast<int>(std::ceil(std::log2(static_cast<double>(roomy.info[3]) / least))));
        expect_same_factors(roomy, retry);
        EXPECT_EQ(retry.info[3], roomy.info[3]);

        test::Ks30Run blocks = test::make_ks30_run(coordinate, 10);
        blocks.ICNTL(7) = 0;
        blocks.analyse();
        ASSERT_GE(blocks.INFO(1), 0);
        test::Ks30Run roomyBlocks = blocks;
        roomyBlocks.factorize_growing(1);
        ASSERT_GE(roomyBlocks.INFO(1), 0);
        test::Ks30Run retryBlocks = blocks;
        const int leastLa = 2 * coordinate.entries() + 2;
        retryBlocks.resize(leastLa);
        retryBlocks.factorize(1);
        calls = 1;
        for (; retryBlocks.INFO(1) == -3 && calls < 64; ++calls) {
            ASSERT_GT(retryBlocks.INFO(4), retryBlocks.la);
            retryBlocks.resize(retryBlocks.INFO(4));
            retryBlocks.factorize(1);
        }
        ASSERT_GE(retryBlocks.INFO(1), 0);
        EXPECT_LE(calls,
                  2 + static_cast<int>(std::ceil(std::log2(static_cast<double>(roomyBlocks.INFO(4)) / leastLa))));
        EXPECT_EQ(retryBlocks.info, roomyBlocks.info);
    }
}

// After a shortage in the middle of the factorization, a second call with the reported INFO(4)
// succeeds with the factors of a roomy call: for KS20BD on a matrix with a full part, and for KS30BD,
// which passes the kernel's count on, on the same matrix. The short lengths run from the least the
// entry check accepts up to one below the need. (Counting keeps the L parts and, once the full part
// exists, its row indices; when even those do not fit, the count covers only the columns handled.
// On this matrix they always fit.)
TEST(Ks20bdShortage, RetryWithTheReportedLengthSucceeds) {
    const double shortFractions[] = {0.0, 0.05, 0.15, 0.3, 0.5, 0.7, 0.85, 1.0};  // from the least to the need - 1
    const tools::CoordinateMatrix coordinate = tools::circuit_like(30, 7);
    const tools::ColumnMatrix a = tools::to_columns(coordinate);
    auto shortLength = [](int least, int need, double fraction) {
        return least + static_cast<int>(fraction * (need - 1 - least));
    };

    const int np = a.n / 3;
    Ks20Run roomy = test::make_ks20_run(a, np);
    roomy.factorize_growing(1);
    ASSERT_EQ(roomy.info[0], 0);
    const int least = std::max(a.m, a.entries() + 2);
    for (double fraction : shortFractions) {
        const int lfact = shortLength(least, roomy.info[3], fraction);
        SCOPED_TRACE(testing::Message() << "KS20BD, LFACT = " << lfact);
        Ks20Run tight = test::make_ks20_run(a, np);
        tight.resize(lfact);
        tight.factorize(1);
        ASSERT_EQ(tight.info[0], -3);
        EXPECT_GT(tight.info[3], lfact);
        Ks20Run retry = test::make_ks20_run(a, np);
        retry.resize(tight.info[3]);
        retry.factorize(1);
        EXPECT_EQ(retry.info[0], 0);
        expect_same_factors(roomy, retry);
    }

    test::Ks30Run analysed = test::make_ks30_run(coordinate, 10);
    analysed.analyse();
    ASSERT_EQ(analysed.INFO(1), 0);
    ASSERT_EQ(analysed.NB(), 1);
    ASSERT_LT(analysed.view().MBLOCK(1), a.n) << "the block has a full part";
    test::Ks30Run roomyBlocks = analysed;
    roomyBlocks.factorize_growing(1);
    ASSERT_EQ(roomyBlocks.INFO(1), 0);
    // Below 2*NE + 2 the kernel is not even given the length its entry check asks for.
    const int leastLa = 2 * coordinate.entries() + 2;
    for (double fraction : shortFractions) {
        const int la = shortLength(leastLa, roomyBlocks.INFO(4), fraction);
        SCOPED_TRACE(testing::Message() << "KS30BD, LA = " << la);
        test::Ks30Run tight = analysed;
        tight.resize(la);
        tight.factorize(1);
        ASSERT_EQ(tight.INFO(1), -3);
        EXPECT_GT(tight.INFO(4), la);
        test::Ks30Run retry = analysed;
        retry.resize(tight.INFO(4));
        retry.factorize(1);
        EXPECT_EQ(retry.INFO(1), 0);
        EXPECT_EQ(retry.info, roomyBlocks.info);
        EXPECT_EQ(retry.keep, roomyBlocks.keep);
        // The block's factors behind the stored matrix: indices through the pivot record, values
        // through the dense block.
        Ks30Keep keep = retry.view();
        const int stored = keep.IPTRO()(a.n + 1) - 1;
        const int q = keep.IPTRL()(a.n);
        const int mf = retry.irn[static_cast<std::size_t>(stored + 1)];
        const int nf = a.n - keep.MBLOCK(1);
        const auto indexEnd = static_cast<std::ptrdiff_t>(stored + q + mf + nf);
        const auto valueEnd = static_cast<std::ptrdiff_t>(stored + q + mf * nf);
        EXPECT_EQ(std::vector<int>(retry.irn.begin(), retry.irn.begin() + indexEnd),
                  std::vector<int>(roomyBlocks.irn.begin(), roomyBlocks.irn.begin() + indexEnd));
        EXPECT_EQ(std::vector<double>(retry.a.begin() + stored + 2, retry.a.begin() + valueEnd),
                  std::vector<double>(roomyBlocks.a.begin() + stored + 2, roomyBlocks.a.begin() + valueEnd));
    }
}

// Every status of KS20BD on small cases, with its exact message on the error unit.
TEST(Ks20bdStatus, ErrorsAndTheirMessages) {
    struct Case {
        const char* what;
        int job;
        void (*change)(Ks20Run&);
        int status;
        int info4;
        const char* message;
    };
    const Case cases[] = {
        {"no rows", 1, [](Ks20Run& r) { r.a.m = 0; }, -1, 0,
         " **** Error return from KS20BD ****\n M =       0 N =       3\n"},
        {"no entries", 1, [](Ks20Run& r) { r.a.values.clear(); }, -2, 0,
         " **** Error return from KS20BD ****\n NE =       0\n"},
        {"NP beyond N", 1, [](Ks20Run& r) { r.np = 4; }, -7, 0,
         " **** Error return from KS20BD ****\n NP =       4 N =       3\n"},
        {"LFACT below max(M, NE+2)", 1, [](Ks20Run& r) { r.resize(7); }, -3, 8,
         " **** Error return from KS20BD **** \n LFACT must be increased from       7 to at least       8\n"},
        {"LFACT short, stopping", 1, [](Ks20Run& r) { r.resize(7), r.icntl[7] = 1; }, -3, 8,
         " **** Error return from KS20BD **** \n LFACT must be increased from       7\n"},
        {"JOB 4", 4, [](Ks20Run&) {}, -5, 0, " **** Error return from KS20BD ****\n JOB =       4\n"},
        {"JOB 2 after dropped entries", 2, [](Ks20Run& r) { r.irnf[0] = 1; }, -6, 0,
         " **** Error return from KS20BD ***\n Call with JOB= 2 follows JOB=1 call in which entries were dropped\n"},
        {"duplicate", 1, [](Ks20Run& r) { r.a.rowIndex[5] = 1; }, -4, 12,
         " **** Error return from KS20BD ****\n Entry in row     1 and column     3 duplicated\n"},
        {"row out of range", 1, [](Ks20Run& r) { r.a.rowIndex[3] = 9; }, -4, 10,
         " **** Error return from KS20BD ****\n Entry in row     9 and column     2 out of range\n"},
        {"column starts out of order", 1, [](Ks20Run& r) { r.a.colStart[2] = 2; }, -4, 0,
         " **** Error return from KS20BD ****\n Column     2 spans entries       3 to       1 out of order\n"},
        {"a column beyond NE", 1, [](Ks20Run& r) { r.a.colStart[2] = 8; }, -4, 0,
         " **** Error return from KS20BD ****\n Column     2 spans entries       3 to       7 out of order\n"},
        {"a column start of the lowest int", 1, [](Ks20Run& r) { r.a.colStart[2] = INT_MIN; }, -4, 0,
         " **** Error return from KS20BD ****\n Column     2 spans entries       3 to-2147483649 out of order\n"},
        {"column order out of range", 1,
         [](Ks20Run& r) {
             r.iq = {1, 5, 2};
         },
         -4, 0, " **** Error return from KS20BD ****\n Column     5 at position     2 out of range\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ks20Run run = test::make_ks20_run(test::three_by_three(), 3, 20);
        c.change(run);
        const std::string text = test::captured_messages(run, 1, [&] { run.factorize(c.job); });
        EXPECT_EQ(run.info[0], c.status);
        EXPECT_EQ(run.info[3], c.info4);
        EXPECT_EQ(text, c.message);
    }
}

// JOB 2 with new values that make a stored pivot vanish stops with status -(7+j) and its message;
// a row index out of range stops with status -4 before W is written there; an LFACT that no longer
// holds the stored factors (here 9 positions) stops with status -3 before they are touched.
TEST(Ks20bdStatus, Job2StopsOnFaults) {
    Ks20Run run = test::make_ks20_run(test::three_by_three(), 3, 20);
    run.factorize(1);
    ASSERT_EQ(run.info[0], 0);
    Ks20Run smallPivot = run;
    smallPivot.a.values[2] = 0.0;  // A(2,2): column 2 meets no earlier pivot, so its stored pivot is this
    std::string text = test::captured_messages(smallPivot, 1, [&] { smallPivot.factorize(2); });
    EXPECT_EQ(smallPivot.info[0], -9);
    EXPECT_EQ(text,
              " **** Error return from KS20BD **** \n Small pivot found in column     2 of the permuted matrix.\n");

    Ks20Run badRow = run;
    badRow.a.rowIndex[4] = 0;
    text = test::captured_messages(badRow, 1, [&] { badRow.factorize(2); });
    EXPECT_EQ(badRow.info[0], -4);
    EXPECT_EQ(text, " **** Error return from KS20BD ****\n Entry in row     0 and column     3 out of range\n");

    Ks20Run shrunk = run;
    shrunk.resize(8);
    text = test::captured_messages(shrunk, 1, [&] { shrunk.factorize(2); });
    EXPECT_EQ(shrunk.info[0], -3);
    EXPECT_EQ(shrunk.info[3], 9);
    EXPECT_EQ(text,
              " **** Error return from KS20BD **** \n LFACT must be increased from       8 to at least       9\n");
}

// Row preferences of 0 or less count as the strongest preference, all equal: the factorization
// goes on as with positive ones instead of reading them as pivotal rows.
TEST(Ks20bdStatus, NonPositivePreferencesAreTheStrongest) {
    Ks20Run run = test::make_ks20_run(test::three_by_three(), 3, 20);
    run.ip = {-3, 0, 2};
    run.factorize(1);
    EXPECT_EQ(run.info[0], 0);
    EXPECT_EQ(run.ip, (std::vector<int>{1, 2, 3}));
    const std::vector<double> x = run.solve({3, 4, 5}, false);
    for (double v : x) EXPECT_NEAR(v, 1.0, 1e-15);
}

// Dropping: entries below CNTL(3) are counted in INFO(6) and IRNF(1); the factors then forbid
// JOB 2 and 3, and a print level of 0 keeps the refusal silent.
TEST(Ks20bdStatus, DroppedEntriesAreCountedAndForbidRefactorization) {
    tools::ColumnMatrix a = test::three_by_three();
    a.values[1] = 1e-9;  // A(2,1)
    Ks20Run run = test::make_ks20_run(a, 3, 20);
    run.cntl[2] = 1e-6;
    run.factorize(1);
    EXPECT_EQ(run.info[0], 0);
    EXPECT_EQ(run.info[5], 1);
    EXPECT_EQ(run.irnf[0], 1);
    EXPECT_DOUBLE_EQ(run.fact[0], 1e-6);
    const std::string text = test::captured_messages(run, 0, [&] { run.factorize(2); });
    EXPECT_EQ(run.info[0], -6);
    EXPECT_EQ(text, "");
}

// The entry and exit dumps: summaries at level 3, and at level 4 the input, the row positions and
// the factors.
TEST(Ks20bdMessages, EntryAndExitDumps) {
    Ks20Run run = test::make_ks20_run(test::three_by_three(), 1, 20);
    const std::string full = test::captured_messages(run, 4, [&] { run.factorize(1); });
    EXPECT_EQ(full,
              "\n"
              " Entering KS20BD with M =       3 N =       3 NE =       6 JOB =       1 LFACT =      28 NP =       1\n"
              " CNTL =  5.0000E-01  1.0000E-01  0.0000E+00  0.0000E+00\n"
              " ICNTL =    92    92     4     3    32     0     0\n"
              " IP = \n"
              "     1     2     3\n"
              " IQ = \n"
              "     0\n"
              " Column    1  2.0000E+00    1  1.0000E+00    2\n"
              " Column    2  3.0000E+00    2  1.0000E+00    3\n"
              " Column    3  1.0000E+00    1  4.0000E+00    3\n"
              "\n"
              " Leaving KS20BD with IRNF(2) =       2 RINFO(1) =         9.0 INFO(1) =       0 INFO(4:7) =    14     3"
              "     0     2\n"
              " IP = \n"
              "     1     2     3\n"
              " Column    1 of L  5.0000E-01    1  1.0000E+00    2\n"
              " Column    3 of U -5.0000E-01    1\n"
              " Full part\n"
              "           1           2\n"
              "   2  3.0000E+00 -5.0000E-01\n"
              "   3  3.3333E-01  4.1667E+00\n");
    const std::string summary = test::captured_messages(run, 3, [&] { run.factorize(2); });
    EXPECT_EQ(summary,
              "\n"
              " Entering KS20BD with M =       3 N =       3 NE =       6 JOB =       2 LFACT =      28 NP =       1\n"
              " CNTL =  5.0000E-01  1.0000E-01  0.0000E+00  0.0000E+00\n"
              " ICNTL =    92    92     3     3    32     0     0\n"
              "\n"
              " Leaving KS20BD with IRNF(2) =       2 RINFO(1) =         9.0 INFO(1) =       0 INFO(4:7) =     9     3"
              "     0     0\n");
}
