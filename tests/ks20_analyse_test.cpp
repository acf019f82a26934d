/*
 * Tests the sparse LU analysis KS20AD, mostly through ks20_analyse and once by calling KS20AD
 * directly. The helpers build a column-compressed matrix and give it default controls with
 * printing off. They size every array the routine takes and collect its permutations, NP, INFO and
 * RINFO in an Outcome. When no length is given, analyse retries with doubled LA while the status
 * is -3. The tests cover error and warning statuses and their texts, print-level dumps and pivot
 * choice. They also cover the switch to full processing, empty and held-back lines, dropping,
 * offsets into larger arrays, int overflow in large counts, exact storage demand, and long-line
 * policies that must not change the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "kelsparse/diag.hpp"
#include "kelsparse/ks20.hpp"
#include "ks20/analyse.hpp"
#include "tests/support/test_matrices.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/matrix_market.hpp"

using namespace kelsparse;
using kelsparse::tools::ColumnMatrix;

namespace {

// A matrix written out column by column: each column a list of (row, value).
ColumnMatrix columns(int m, const std::vector<std::vector<std::pair<int, double>>>& cols) {
    ColumnMatrix c;
    c.m = m;
    c.n = static_cast<int>(cols.size());
    // Column starts are 1-based, and one start past the last column closes the list: for
    // tridiagonal3 the starts are 1, 3, 6, 8.
    c.colStart.push_back(1);
    for (const auto& column : cols) {
        for (const auto& [row, value] : column) {
            c.rowIndex.push_back(row);
            c.values.push_back(value);
        }
        c.colStart.push_back(c.entries() + 1);
    }
    return c;
}

// Owns the two control arrays KS20AD reads, filled by ks20_default_controls; tests change entries
// by 0-based index, so ICNTL[3] is ICNTL(4) and CNTL[0] is CNTL(1).
struct Controls {
    double CNTL[kCntlLength];
    int ICNTL[kIcntlLength];
    Controls() {
        ks20_default_controls(CNTL, ICNTL);
        ICNTL[2] = 0;  // silent unless a test asks for messages
    }
};

// Collects what one analysis returns; info(k) takes the routine's 1-based numbering, so info(1) is
// INFO[0].
struct Outcome {
    int LA = 0;
    int NP = -1;
    std::vector<int> IP, IQ;
    int INFO[kKs20InfoLength] = {};
    double RINFO[kRinfoLength] = {};
    int info(int k) const { return INFO[k - 1]; }
};

// Runs KS20AD on `c` with length `la`; `ip` and `ifirst` are the mode 2 inputs. With a `policy`
// for long lines the analysis runs with it instead of the default one.
Outcome analyse_with(const ColumnMatrix& c, const Controls& controls, int la = 0, std::vector<int> ip = {},
                     std::vector<int> ifirst = {}, const LongLinePolicy* policy = nullptr) {
    Outcome run;
    const int m = c.m, n = c.n, ne = c.entries();
    run.LA = la;
    // The arrays hold max(LA, NE) + 1 elements, so the entries fit even when a test passes an LA
    // below NE, and the arrays stay nonempty when both are zero.
    std::vector<double> a(static_cast<std::size_t>(std::max(run.LA, ne)) + 1, 0.0);
    std::vector<int> irn(a.size(), 0), jcn(a.size(), 0);
    std::copy(c.values.begin(), c.values.end(), a.begin());
    std::copy(c.rowIndex.begin(), c.rowIndex.end(), irn.begin());
    // IQ goes in holding the column starts and comes back as the column order; max(n, 1) keeps one
    // element when a test sets N to 0.
    run.IQ.assign(c.colStart.begin(), c.colStart.begin() + std::max(n, 1));
    // Without given row positions IP starts as zeros; the mode 2 tests pass their own.
    run.IP = ip.empty() ? std::vector<int>(static_cast<std::size_t>(std::max(m, 1)), 0) : ip;
    // IFIRST is padded to N so that cases giving none still pass a buffer of full length.
    ifirst.resize(static_cast<std::size_t>(std::max(n, 1)));
    const std::size_t ms = static_cast<std::size_t>(std::max(m, 1)), ns = static_cast<std::size_t>(std::max(n, 1));
    // The row work arrays get max(M, 1) elements and the column ones max(N, 1), so none is empty
    // when M or N is 0.
    std::vector<int> colhead(ms), rowlen(ms), rowprev(ms), rownext(ms), iw(ms), collen(ns), colprev(ns), colnext(ns);
    // A null policy means the default LongLinePolicy.
    ks20_analyse(policy != nullptr ? *policy : LongLinePolicy{}, m, n, ne, run.LA, a.data(), irn.data(), jcn.data(),
                 run.IQ.data(), controls.CNTL, controls.ICNTL, run.IP.data(), run.NP, colhead.data(), rowlen.data(),
                 rowprev.data(), rownext.data(), iw.data(), ifirst.data(), collen.data(), colprev.data(),
                 colnext.data(), run.INFO, run.RINFO);
    return run;
}

// Runs KS20AD with a generous LA when `la` is 0, doubling it while the analysis asks for more.
Outcome analyse(const ColumnMatrix& c, const Controls& controls, int la = 0, const std::vector<int>& ip = {},
                const std::vector<int>& ifirst = {}, const LongLinePolicy* policy = nullptr) {
    // A positive la is used once, unchanged, so a test can set a length and observe a shortage.
    if (la > 0) return analyse_with(c, controls, la, ip, ifirst, policy);
    // The first guess is 3 NE + 2 (M + N), for tridiagonal3 21 + 12 = 33, doubled after each -3;
    // any other status ends the loop.
    la = 3 * c.entries() + 2 * (c.m + c.n);
    for (;;) {
        Outcome run = analyse_with(c, controls, la, ip, ifirst, policy);
        if (run.info(1) != -3) return run;
        la *= 2;
    }
}

// True when the first size entries are 1 to size, each once; p must hold at least size entries.
bool is_permutation(const std::vector<int>& p, int size) {
    std::vector<int> sorted(p.begin(), p.begin() + size);
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < size; ++k) {
        if (sorted[static_cast<std::size_t>(k)] != k + 1) return false;
    }
    return true;
}

// What KS20AD writes to its units while `body` runs, with both units on one temporary file.
template <class Body>
std::string messages(Controls& controls, int level, Body body) {
    // The print level goes into ICNTL(3) before body runs, so a body that reuses these controls
    // prints at that level.
    controls.ICNTL[2] = level;
    return test::captured_units(controls.ICNTL, 95, body);
}

// The 3x3 tridiagonal matrix with 4 on the diagonal and 1 beside it.
ColumnMatrix tridiagonal3() {
    return columns(3, {{{1, 4.0}, {2, 1.0}}, {{1, 1.0}, {2, 4.0}, {3, 1.0}}, {{2, 1.0}, {3, 4.0}}});
}

// Checks what every successful analysis must give, whatever the matrix.
void expect_sound_result(const ColumnMatrix& c, const Outcome& run, const std::string& what) {
    ASSERT_GE(run.info(1), 0) << what;
    EXPECT_TRUE(is_permutation(run.IP, c.m)) << what;
    EXPECT_TRUE(is_permutation(run.IQ, c.n)) << what;
    // Bit 1 of INFO(1) is the rank-deficiency flag and must be set exactly when the rank INFO(5)
    // falls below min(M, N).
    EXPECT_EQ(run.info(1) & 1, run.info(5) < std::min(c.m, c.n) ? 1 : 0) << what;
    EXPECT_LE(run.info(5), std::min(c.m, c.n)) << what;
    EXPECT_GE(run.NP, 0) << what;
    EXPECT_LE(run.NP, c.n) << what;
    EXPECT_LE(run.info(7), c.m) << what;
}

// A successful run reports in INFO(3) exactly the LA it needed: one less fails with -3.
void expect_exact_storage_demand(const ColumnMatrix& c, const Controls& controls, const std::string& what) {
    const Outcome generous = analyse(c, controls);
    ASSERT_GE(generous.info(1), 0) << what;
    const int needed = generous.info(3);
    // Rerunning with exactly the reported length must succeed with the same orders and the same
    // INFO(4) as the generous run.
    const Outcome exact = analyse(c, controls, needed);
    EXPECT_GE(exact.info(1), 0) << what;
    EXPECT_EQ(exact.info(3), needed) << what;
    EXPECT_EQ(exact.IQ, generous.IQ) << what;
    EXPECT_EQ(exact.IP, generous.IP) << what;
    EXPECT_EQ(exact.info(4), generous.info(4)) << what;
    // One element less must fail, and the shortage must not report a demand below what a run
    // needs.
    const Outcome shortRun = analyse(c, controls, needed - 1);
    EXPECT_EQ(shortRun.info(1), -3) << what;
    EXPECT_GE(shortRun.info(3), needed) << what;
}

}  // namespace

TEST(KS20AD, StatusesOnFaultyInput) {
    const ColumnMatrix good = tridiagonal3();
    const ColumnMatrix diagonal = columns(3, {{{1, 1.0}}, {{2, 2.0}}, {{3, 3.0}}});
    ColumnMatrix duplicate = columns(3, {{{1, 1.0}, {2, 1.0}, {1, 2.0}}, {{2, 1.0}}, {{3, 1.0}}});
    ColumnMatrix badRow = columns(3, {{{1, 1.0}}, {{4, 1.0}}, {{3, 1.0}}});
    ColumnMatrix badStart = good;
    badStart.colStart[2] = 2;  // column 3 would start before column 2
    struct Case {
        const char* name;
        const ColumnMatrix* matrix;
        int m, n, ne, la;
        int mode, searchLimit;
        std::vector<int> ifirst;
        int status;
        int info3;
    };
    // Each case overrides M, N and NE of its matrix. INFO(3) is expected to equal NE in every
    // case, so it is 0 for the no-entries case. In the IFIRST cases, 4 exceeds N = 3 and 2 appears
    // twice.
    const Case cases[] = {
        {"no rows", &good, 0, 3, 7, 30, 0, 3, {}, -1, 7},
        {"no columns", &good, 3, 0, 7, 30, 0, 3, {}, -1, 7},
        {"no entries", &good, 3, 3, 0, 30, 0, 3, {}, -2, 0},
        {"LA below NE", &good, 3, 3, 7, 6, 0, 3, {}, -3, 7},
        {"duplicate", &duplicate, 3, 3, 5, 30, 0, 3, {}, -4, 5},
        {"mode 2 needs search limit 1", &good, 3, 3, 7, 30, 2, 3, {1, 2, 3}, -6, 7},
        {"IFIRST out of range", &diagonal, 3, 3, 3, 30, 2, 1, {1, 4, 2}, -5, 3},
        {"IFIRST repeats a column", &diagonal, 3, 3, 3, 30, 2, 1, {2, 2, 1}, -5, 3},
        {"row index out of range", &badRow, 3, 3, 3, 30, 0, 3, {}, -7, 3},
        {"column starts out of order", &badStart, 3, 3, 7, 30, 0, 3, {}, -7, 7},
    };
    for (const Case& c : cases) {
        ColumnMatrix input = *c.matrix;
        input.m = c.m;
        input.n = c.n;
        // A smaller NE cuts the entry lists, so the no-entries case passes empty value and row
        // lists.
        if (c.ne != input.entries()) {
            input.values.resize(static_cast<std::size_t>(c.ne));
            input.rowIndex.resize(static_cast<std::size_t>(c.ne));
        }
        Controls controls;
        // CNTL(1) = 1.0 keeps the elimination sparse; the density tests use 0.0 to switch to full
        // processing at once.
        controls.CNTL[0] = 1.0;
        // ICNTL(4) is the search limit and ICNTL(7) the mode; mode 2 takes the column order from
        // IFIRST.
        controls.ICNTL[3] = c.searchLimit;
        controls.ICNTL[6] = c.mode;
        std::vector<int> ip = {1, 2, 3};
        const Outcome run = analyse(input, controls, c.la, ip, c.ifirst);
        EXPECT_EQ(run.info(1), c.status) << c.name;
        EXPECT_EQ(run.info(3), c.info3) << c.name;
    }
}

TEST(KS20AD, ErrorAndWarningTextsAndPrintLevels) {
    const ColumnMatrix good = tridiagonal3();
    const ColumnMatrix duplicate = columns(3, {{{1, 1.0}}, {{3, 1.0}, {2, 1.0}, {3, 2.0}}, {{3, 1.0}}});
    const ColumnMatrix noDiagonal = columns(3, {{{2, 1.0}}, {{3, 1.0}}, {{1, 1.0}}});
    const std::string banner = " **** Error return from KS20AD ****\n";
    struct Case {
        const char* name;
        const ColumnMatrix* matrix;
        int m, la, mode, searchLimit, level;
        std::string expected;
    };
    // Texts must match exactly, field widths included. The -4 text names row 3 and column 2
    // because column 2 lists row 3 twice. The -5 text names component 1 because IFIRST is passed
    // as 4, 1, 2, and 4 exceeds N. The warning appears at level 2 but not at level 1.
    const Case cases[] = {
        {"-1", &good, 0, 30, 0, 3, 1, banner + " M =         0 N =         3\n"},
        {"-3 at entry", &good, 3, 5, 0, 3, 1, banner + " LA  must be increased from         5 to at least         7\n"},
        {"-4", &duplicate, 3, 30, 0, 3, 1, banner + " Entry in row     3 and column     2 duplicated\n"},
        {"-5", &good, 3, 30, 2, 1, 1, banner + " Fault in component      1 of column permutation given in IFIRST\n"},
        {"-6", &good, 3, 30, 2, 0, 1, banner},
        {"level 0 silences errors", &good, 0, 30, 0, 3, 0, ""},
        {"+2 at level 2", &noDiagonal, 3, 30, 1, 3, 2,
         " Warning message from KS20AD: no suitable diagonal pivot\n found, so switched to full matrix "
         "processing.\n"},
        {"+2 at level 1 is silent", &noDiagonal, 3, 30, 1, 3, 1, ""},
    };
    for (const Case& c : cases) {
        ColumnMatrix input = *c.matrix;
        input.m = c.m;
        Controls controls;
        controls.CNTL[0] = 1.0;
        controls.ICNTL[3] = c.searchLimit;
        controls.ICNTL[6] = c.mode;
        Outcome run;
        const std::string text = messages(controls, c.level, [&] {
            run = analyse(input, controls, c.la, {1, 2, 3}, {4, 1, 2});
        });
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST(KS20AD, EntryAndExitDumps) {
    const ColumnMatrix c = columns(2, {{{1, 2.0}, {2, 1.0}}, {{2, 3.0}}});
    Controls controls;
    controls.CNTL[0] = 1.0;
    Outcome run;
    // At level 3 the dump shows the sizes, the controls, only the first column and the exit
    // summary; level 4 adds later columns and the final IP and IQ.
    const std::string summary = messages(controls, 3, [&] { run = analyse(c, controls, 20); });
    EXPECT_EQ(summary,
              "\n"
              " Entering KS20AD with M =         2 N =         2 NE =         3 LA =        20\n"
              " CNTL =  1.0000E+00  1.0000E-01  0.0000E+00  0.0000E+00\n"
              " ICNTL =    95    95     3     3    32     0     0\n"
              " Column    1  2.0000E+00    1  1.0000E+00    2\n"
              "\n"
              " Leaving KS20AD with NP =         1 RINFO(1) =         3.0\n"
              " INFO =     0     0     3    10     2     0     1\n");
    const std::string full = messages(controls, 4, [&] { run = analyse(c, controls, 20); });
    EXPECT_NE(full.find(" Column    2  3.0000E+00    2\n"), std::string::npos);
    EXPECT_NE(full.find(" IP = \n     2     1\n IQ = \n     2     1\n"), std::string::npos) << full;
}

TEST(KS20AD, ChoosesByCostThenRatioInColumnsAndFirstFoundInRows) {
    // Every candidate costs 1; column 1 holds 0.5 in row 1 and 1.0 in row 2.
    const ColumnMatrix c = columns(3, {{{1, 0.5}, {2, 1.0}}, {{2, 1.0}, {3, 1.0}}, {{1, 1.0}, {3, 1.0}}});
    struct Case {
        int searchLimit;
        int pivotRow;
    };
    // Every candidate costs 1. With limit 3 the tie is broken by the larger ratio, so row 2 with
    // 1.0 beats row 1 with 0.5; with limit 0 or -1 the first row found, row 1, is taken. Either
    // way column 1 comes first, and its pivot row gets position 1.
    for (const Case& k : {Case{3, 2}, Case{0, 1}, Case{-1, 1}}) {
        Controls controls;
        controls.CNTL[0] = 1.0;
        controls.ICNTL[3] = k.searchLimit;
        const Outcome run = analyse(c, controls);
        ASSERT_EQ(run.info(1), 0) << k.searchLimit;
        EXPECT_EQ(run.IQ[0], 1) << k.searchLimit;
        EXPECT_EQ(run.IP[static_cast<std::size_t>(k.pivotRow - 1)], 1) << k.searchLimit;
    }
}

TEST(KS20AD, DensitySwitchEmptyLinesZeroColumnsAndHeldBackColumns) {
    // 4x5: column 2 empty, row 3 empty; column 5 tiny.
    const ColumnMatrix c =
        columns(4, {{{1, 2.0}, {2, 1.0}}, {}, {{2, 3.0}, {4, 1.0}}, {{1, 1.0}, {4, 5.0}}, {{1, 1e-9}}});
    struct Case {
        const char* name;
        double density, zeroTolerance;
        int heldBack, mode;
        int status, np, fullRows, rank;
        std::vector<int> iq;  // expected IQ, empty: not checked
        std::vector<int> ip;
    };
    // Row 3 is empty, so the rank is at most 3 of min(4, 5) = 4, and INFO(1) carries the rank bit
    // 1. The diagonal-mode case adds the switch warning 2, for 3. With CNTL(4) = 1e-6, the entry
    // 1e-9 counts as zero, so column 5 joins the empty column 2 at the front.
    const Case cases[] = {
        {"switch at once", 0.0, 0.0, 0, 0, 1, 1, 4, 3, {2, 1, 3, 4, 5}, {1, 2, 4, 3}},
        {"held-back columns come last", 1.0, 0.0, 2, 0, 1, 5, 1, 3, {}, {}},
        {"tiny column without pivot", 1.0, 1e-6, 0, 0, 1, 5, 1, 3, {2, 5, 1, 4, 3}, {}},
        {"diagonal mode runs out of diagonal pivots", 1.0, 0.0, 0, 1, 3, 3, 2, 3, {}, {}},
    };
    for (const Case& k : cases) {
        Controls controls;
        controls.CNTL[0] = k.density;
        controls.CNTL[3] = k.zeroTolerance;
        controls.ICNTL[5] = k.heldBack;
        controls.ICNTL[6] = k.mode;
        const Outcome run = analyse(c, controls);
        EXPECT_EQ(run.info(1), k.status) << k.name;
        EXPECT_EQ(run.NP, k.np) << k.name;
        EXPECT_EQ(run.info(7), k.fullRows) << k.name;
        EXPECT_EQ(run.info(5), k.rank) << k.name;
        // IQ lists columns by position, while IP gives each row its position, so these check that
        // column 2 comes first and row 3 last.
        EXPECT_EQ(run.IP[2], 4) << k.name << ": the empty row takes the last position";
        EXPECT_EQ(run.IQ[0], 2) << k.name << ": the empty column takes the first position";
        if (!k.iq.empty()) {
            EXPECT_EQ(run.IQ, k.iq) << k.name;
        }
        if (!k.ip.empty()) {
            EXPECT_EQ(run.IP, k.ip) << k.name;
        }
        if (k.heldBack > 0) {
            // Columns 4 and 5 are the only pair from 1 to 5 that sums to 9, so this checks that
            // they fill the last two positions in either order.
            EXPECT_EQ(run.IQ[3] + run.IQ[4], 9) << k.name << ": columns 4 and 5 at the last positions";
        }
        // The switch, held-back columns and zero tolerance must still leave both orders as full
        // permutations.
        EXPECT_TRUE(is_permutation(run.IQ, 5) && is_permutation(run.IP, 4)) << k.name;
    }
}

TEST(KS20AD, DiagonalModeWithoutDiagonalWarnsAndLeavesAllToTheFullPart) {
    const ColumnMatrix c = columns(4, {{{2, 1.0}}, {{3, 1.0}, {1, 2.0}}, {}, {{1, 1.0}}});
    Controls controls;
    controls.CNTL[0] = 1.0;
    controls.ICNTL[6] = 1;
    const Outcome run = analyse(c, controls);
    EXPECT_EQ(run.info(1), 2 + 1);  // no diagonal pivot; the empty column also costs rank
    EXPECT_EQ(run.NP, 1);
    EXPECT_EQ(run.info(7), 4);
    // Only the empty column 3 is taken before the switch, so NP is 1 and all four rows go to the
    // full part, with the remaining columns in their original order.
    EXPECT_EQ(run.IQ, (std::vector<int>{3, 1, 2, 4}));
}

TEST(KS20AD, GivenSequenceAndRowPreference) {
    const ColumnMatrix c = columns(3, {{{1, 1.0}, {2, 1.0}, {3, 1.0}}, {{1, 2.0}, {2, 1.0}}, {{2, 1.0}, {3, 3.0}}});
    Controls controls;
    controls.CNTL[0] = 1.0;
    controls.ICNTL[3] = 1;
    controls.ICNTL[6] = 2;
    // IP = 3, 1, 2 gives each row a preferred position, and IFIRST = 3, 1, 2 gives the column
    // order, which IQ must repeat.
    const Outcome run = analyse(c, controls, 0, {3, 1, 2}, {3, 1, 2});
    ASSERT_EQ(run.info(1), 0);
    EXPECT_EQ(run.IQ, (std::vector<int>{3, 1, 2}));
    // Step 1, column 3: rows 2 and 3 pass the threshold; row 2 is preferred (given position 1).
    EXPECT_EQ(run.IP[1], 1);
}

TEST(KS20AD, GivenSequenceTakesAnEmptyColumnAtItsTurn) {
    const ColumnMatrix c = columns(3, {{{1, 1.0}}, {}, {{2, 1.0}, {3, 1.0}}});
    Controls controls;
    controls.CNTL[0] = 1.0;
    controls.ICNTL[3] = 1;
    controls.ICNTL[6] = 2;
    // Column 3 takes row 2, which has the earlier given position, and column 2, being empty, takes
    // no row. Column 1 then takes row 1, and row 3 is left last, so IP = 2, 1, 3 and the rank is
    // 2.
    const Outcome run = analyse(c, controls, 0, {1, 2, 3}, {3, 2, 1});
    EXPECT_EQ(run.info(1), 1);  // rank 2
    EXPECT_EQ(run.info(5), 2);
    EXPECT_EQ(run.IQ, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(run.IP, (std::vector<int>{2, 1, 3}));
}

TEST(KS20AD, DroppingCountsEntriesBelowTheTolerance) {
    const ColumnMatrix c =
        columns(3, {{{1, 1.0}, {2, 1e-3}, {3, 1.0}}, {{1, 1.0}, {2, 1.0}}, {{1, -1.0}, {2, 1.0}, {3, 2.0}}});
    Controls controls;
    controls.CNTL[0] = 1.0;
    // CNTL(3) = 0.01 sets the drop tolerance; the 1e-3 in column 1 is below it, so INFO(6) must
    // count at least that one entry.
    controls.CNTL[2] = 0.01;
    const Outcome run = analyse(c, controls);
    ASSERT_GE(run.info(1), 0);
    EXPECT_GE(run.info(6), 1);
    EXPECT_TRUE(is_permutation(run.IQ, 3) && is_permutation(run.IP, 3));
}

TEST(KS20AD, WorksOnSubArraysOfLargerArrays) {
    const ColumnMatrix c = tools::to_columns(tools::convection_diffusion_2d(12));
    Controls controls;
    const Outcome alone = analyse(c, controls, 4 * c.entries());
    ASSERT_EQ(alone.info(1), 0);

    // The same call on arrays that start at offset 7 of larger ones, with guards on both sides.
    const int offset = 7, guard = 11, la = 4 * c.entries(), m = c.m, n = c.n;
    const int marker = -12345;
    std::vector<double> a(static_cast<std::size_t>(offset + la + guard), 99.0);
    std::vector<int> irn(a.size(), marker), jcn(a.size(), marker);
    std::copy(c.values.begin(), c.values.end(), a.begin() + offset);
    std::copy(c.rowIndex.begin(), c.rowIndex.end(), irn.begin() + offset);
    // The buffer holds the eleven integer arrays back to back in 6M + 5N + 3 elements, with one
    // spare slot after IQ, IP and IW, then guard space.
    std::vector<int> work(static_cast<std::size_t>(offset + 6 * m + 5 * n + guard + 4), marker);
    int* base = work.data() + offset;
    int* iq = base;
    int* ip = iq + n + 1;
    int* colhead = ip + m + 1;
    int* rowlen = colhead + m;
    int* rowprev = rowlen + m;
    int* rownext = rowprev + m;
    int* iw = rownext + m;
    int* ifirst = iw + m + 1;
    int* collen = ifirst + n;
    int* colprev = collen + n;
    int* colnext = colprev + n;
    // IQ gets only the N column starts, leaving the closing start out as analyse_with does.
    std::copy(c.colStart.begin(), c.colStart.end() - 1, iq);
    int NP = 0, INFO[kKs20InfoLength] = {};
    double RINFO[kRinfoLength] = {};
    KS20AD(m, n, c.entries(), la, a.data() + offset, irn.data() + offset, jcn.data() + offset, iq, controls.CNTL,
           controls.ICNTL, ip, NP, colhead, rowlen, rowprev, rownext, iw, ifirst, collen, colprev, colnext, INFO,
           RINFO);
    EXPECT_EQ(INFO[0], 0);
    EXPECT_EQ(NP, alone.NP);
    // The offset call must reproduce the orders of the standalone run.
    EXPECT_EQ(std::vector<int>(iq, iq + n), alone.IQ);
    EXPECT_EQ(std::vector<int>(ip, ip + m), alone.IP);
    // Markers must be untouched before the offset, past LA in IRN and JCN, in the spare slots and
    // at the buffer's end.
    for (int k = 0; k < offset; ++k) {
        EXPECT_EQ(irn[static_cast<std::size_t>(k)], marker);
        EXPECT_EQ(jcn[static_cast<std::size_t>(k)], marker);
        EXPECT_EQ(work[static_cast<std::size_t>(k)], marker);
    }
    for (std::size_t k = static_cast<std::size_t>(offset + la); k < a.size(); ++k) {
        EXPECT_EQ(irn[k], marker);
        EXPECT_EQ(jcn[k], marker);
    }
    EXPECT_EQ(iq[n], marker);
    EXPECT_EQ(ip[m], marker);
    EXPECT_EQ(iw[m], marker);
    EXPECT_EQ(work.back(), marker);
}

TEST(KS20AD, LargeArrowheadKeepsCountsOutOfThe32BitRange) {
    const int n = 50000;
    const ColumnMatrix c = tools::to_columns(tools::arrowhead(n));
    Controls controls;
    controls.CNTL[0] = 0.0;  // switch at once: the full part is n by n
    const Outcome dense = analyse(c, controls);
    ASSERT_EQ(dense.info(1), 0);
    EXPECT_EQ(dense.info(4), INT_MAX);  // n*n does not fit: the largest int, not a wrapped number
    EXPECT_EQ(dense.info(7), n);
    // 2/3 n^3 is the usual operation count of a dense LU of order n, about 8.3e13 for n = 50000.
    const double expected = 2.0 / 3.0 * n * static_cast<double>(n) * n;
    EXPECT_NEAR(dense.RINFO[0] / expected, 1.0, 0.01);

    controls.CNTL[0] = 0.5;  // sparse to the end: the first cost bound M*N exceeds the int range
    for (int searchLimit : {3, 0}) {
        controls.ICNTL[3] = searchLimit;
        const Outcome sparse = analyse(c, controls);
        ASSERT_EQ(sparse.info(1), 0) << searchLimit;
        EXPECT_EQ(sparse.info(5), n) << searchLimit;
        EXPECT_GT(sparse.info(4), 0) << searchLimit;
        // With CNTL(1) = 0.5 at least n - 10 pivots are expected before any switch, for both
        // search limits.
        EXPECT_GE(sparse.NP, n - 10) << searchLimit;
    }
}

TEST(KS20AD, GeneratedMatricesGivePermutationsAndExactStorageDemand) {
    const ColumnMatrix matrices[] = {
        tools::to_columns(tools::convection_diffusion_2d(20)),
        tools::to_columns(tools::convection_diffusion_3d(6)),
        tools::to_columns(tools::circuit_like(3000)),
    };
    for (const ColumnMatrix& c : matrices) {
        for (int searchLimit : {3, 0}) {
            // Each matrix runs with both search limits, without and with dropping; every run must
            // give sound output and an exact INFO(3).
            for (double drop : {0.0, 1e-3}) {
                Controls controls;
                controls.ICNTL[3] = searchLimit;
                controls.CNTL[2] = drop;
                const std::string what =
                    std::to_string(c.n) + " limit " + std::to_string(searchLimit) + " drop " + std::to_string(drop);
                expect_sound_result(c, analyse(c, controls), what);
                expect_exact_storage_demand(c, controls, what);
            }
        }
    }
}

// A caller that starts from the least LA and retries with exactly the INFO(3) of each shortage
// needs a number of retries logarithmic in the length the analysis needs (each retry may hold at
// least twice as much as the one before), and ends with the result of a run with ample space.
TEST(KS20AD, RetriesWithTheReportedLengthAreFewAndEndAsWithAmpleSpace) {
    const ColumnMatrix matrices[] = {
        tools::to_columns(tools::tall(10592, 3016)),           tools::to_columns(tools::convection_diffusion_2d(40)),
        tools::to_columns(tools::convection_diffusion_3d(10)), tools::to_columns(tools::circuit_like(5000)),
        tools::to_columns(tools::dense_lines(2000, 2)),
    };
    for (const ColumnMatrix& c : matrices) {
        for (int searchLimit : {3, 0}) {
            Controls controls;
            controls.ICNTL[3] = searchLimit;
            controls.CNTL[0] = 1.0;  // sparse elimination to the end: all the fill needs room
            SCOPED_TRACE(testing::Message() << c.m << " x " << c.n << ", limit " << searchLimit);
            const Outcome ample = analyse(c, controls);
            ASSERT_GE(ample.info(1), 0);
            const int needed = ample.info(3);
            // Starting from LA = NE, each retry uses the INFO(3) of the last shortage, which must
            // exceed the length just tried; 64 calls end the loop.
            int la = c.entries();
            Outcome run = analyse(c, controls, la);
            int calls = 1;
            for (; run.info(1) == -3 && calls < 64; ++calls) {
                ASSERT_GT(run.info(3), la);
                la = run.info(3);
                run = analyse(c, controls, la);
            }
            ASSERT_GE(run.info(1), 0);
            // For needed = 8 NE the bound is 2 + ceil(log2 8) = 5 calls.
            EXPECT_LE(calls, 2 + static_cast<int>(std::ceil(std::log2(static_cast<double>(needed) / c.entries()))));
            EXPECT_EQ(run.IP, ample.IP);
            EXPECT_EQ(run.IQ, ample.IQ);
            EXPECT_EQ(run.NP, ample.NP);
            // The retried run must match the ample one in every INFO entry but INFO(2), and in
            // RINFO(1).
            for (int k : {1, 3, 4, 5, 6, 7}) EXPECT_EQ(run.info(k), ample.info(k)) << "INFO(" << k << ")";
            EXPECT_EQ(run.RINFO[0], ample.RINFO[0]);
        }
    }
}

TEST(KS20AD, RealMatrices) {
    KELSPARSE_REQUIRE_REAL_MATRICES();
    for (const std::string& file : test::real_matrix_files()) {
        const ColumnMatrix c = tools::to_columns(tools::read_matrix_market(file));
        for (int searchLimit : {3, 0}) {
            Controls controls;
            controls.ICNTL[3] = searchLimit;
            const std::string what = file + " limit " + std::to_string(searchLimit);
            expect_sound_result(c, analyse(c, controls), what);
            expect_exact_storage_demand(c, controls, what);
        }
        if (c.m == c.n) {  // diagonal mode and given sequence on square matrices
            Controls diagonal;
            diagonal.ICNTL[6] = 1;
            expect_sound_result(c, analyse(c, diagonal), file + " diagonal");
            Controls given;
            given.ICNTL[3] = 1;
            given.ICNTL[6] = 2;
            // The given sequence uses the identity both as row positions and as column order.
            std::vector<int> order(static_cast<std::size_t>(c.n));
            std::iota(order.begin(), order.end(), 1);
            expect_sound_result(c, analyse(c, given, 0, order, order), file + " given");
        }
    }
}

// How long lines are handled (indexed, given room to grow) changes where lines stand in the files
// and how fast the analysis runs, never its result: every output but the compression count INFO(2)
// matches an analysis that indexes nothing and gives no room, with generous and with exact storage.
TEST(KS20AD, LongLineHandlingLeavesTheResultUnchanged) {
    const LongLinePolicy plain{INT_MAX, 0, INT_MAX};
    struct Variant {
        const char* name;
        LongLinePolicy policy;
    };
    const Variant variants[] = {
        {"index every line, always probe", {2, 0, INT_MAX}},
        {"room for every line", {INT_MAX, 0, 2}},
        {"both", {3, 1, 3}},
        {"defaults", {}},
    };
    struct Setting {
        const char* name;
        int searchLimit, mode, heldBack;
        double drop;
    };
    const Setting settings[] = {
        {"column search", 3, 0, 0, 0.0}, {"diagonal", 3, 1, 0, 0.0},  {"given sequence", 1, 2, 0, 0.0},
        {"dropping", 3, 0, 0, 1e-2},     {"held back", 2, 0, 5, 0.0},
    };
    const ColumnMatrix matrices[] = {
        tools::to_columns(tools::circuit_like(3000)),  // supply nets: long rows and columns
        tools::to_columns(tools::arrowhead(400)),      // one full row and column
        tools::to_columns(tools::convection_diffusion_2d(16)),
    };
    for (const ColumnMatrix& c : matrices) {
        std::vector<int> order(static_cast<std::size_t>(c.n));
        std::iota(order.begin(), order.end(), 1);
        for (const Setting& setting : settings) {
            Controls controls;
            controls.ICNTL[3] = setting.searchLimit;
            controls.ICNTL[5] = setting.heldBack;
            controls.ICNTL[6] = setting.mode;
            controls.CNTL[2] = setting.drop;
            // Every setting passes the identity as IP and IFIRST; the given-sequence setting is
            // the one in mode 2.
            const Outcome reference = analyse(c, controls, 0, order, order, &plain);
            ASSERT_GE(reference.info(1), 0) << setting.name;
            // Each variant runs once from a generous, doubling LA and once with exactly the
            // reference's INFO(3), which must then suffice for it too.
            for (const int la : {0, reference.info(3)}) {
                for (const Variant& variant : variants) {
                    const std::string what =
                        std::to_string(c.n) + " " + setting.name + ", " + variant.name + (la > 0 ? ", exact LA" : "");
                    const Outcome run = analyse(c, controls, la, order, order, &variant.policy);
                    EXPECT_EQ(run.IP, reference.IP) << what;
                    EXPECT_EQ(run.IQ, reference.IQ) << what;
                    EXPECT_EQ(run.NP, reference.NP) << what;
                    // INFO(2) is the only INFO entry not compared.
                    for (int k : {1, 3, 4, 5, 6, 7}) EXPECT_EQ(run.info(k), reference.info(k)) << what << " INFO " << k;
                    EXPECT_EQ(run.RINFO[0], reference.RINFO[0]) << what;
                }
            }
        }
    }
}
