// Sizing a run before anything of its size is allocated: the refusals name their figure, and the
// space of the analysis and the factorization follows what the analysis needs and estimates.
#include "tools/lib/problem_size.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace kelsparse {
namespace {

using tools::ProblemSize;

TEST(ProblemSize, RefusalsNameTheFigure) {
    constexpr std::uint64_t kMachine = 8ull << 30;  // 8 GiB
    struct Case {
        const char* what;
        ProblemSize size;
        const char* expected;  // part of the refusal; "" when the size fits
    };
    const Case cases[] = {
        {"small", {1000, 1000, 5000}, ""},
        {"rectangular", {10, 20000, 40000}, ""},
        {"KEEP beyond 32 bits", {1, 238609294, 1}, "KEEP (M + 9 N + 7) has 2147483654 entries"},
        {"IW beyond 32 bits", {357913942, 1, 1}, "the integer work array (6 M + 3 N) has 2147483655 entries"},
        {"analysis space beyond 32 bits", {1000, 1000, 1073741824}, "the analysis space (2 NE) has 2147483648"},
        {"more than the machine", {100000000, 100000000, 3}, "needs at least 18.8 GB of memory"},
        {"entries more than the machine", {1000, 1000, 200000000}, "this machine has 8.6 GB"},
        {"no rows", {0, 3, 0}, "has no rows or no columns"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string refusal = tools::size_refusal(c.size, kMachine);
        if (*c.expected == '\0') {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_NE(refusal.find(c.expected), std::string::npos) << refusal;
        }
    }
    // The least memory grows with each figure, and the machine's own is read.
    EXPECT_LT(tools::least_memory_bytes({10, 10, 10}), tools::least_memory_bytes({10, 10, 11}));
    EXPECT_LT(tools::least_memory_bytes({10, 10, 10}), tools::least_memory_bytes({11, 10, 10}));
    EXPECT_LT(tools::least_memory_bytes({10, 10, 10}), tools::least_memory_bytes({10, 11, 10}));
    EXPECT_GT(tools::physical_memory_bytes(), 0u);
}

// The analysis is asked for enough that the object hands it twice its least need (2 NE), and the
// factorization gets the analysis's estimate with a margin when that is more than the analysis had.
TEST(ProblemSize, SpaceFollowsTheAnalysis) {
    constexpr int kEntries = 300000;
    const int analysis = tools::analysis_space(kEntries);
    EXPECT_GE(0.75 * analysis, 4.0 * kEntries);  // the object gives the analysis 3/4 of the request
    EXPECT_LE(analysis, 6 * kEntries);
    EXPECT_EQ(tools::factorization_space(kEntries, analysis, 3 * kEntries), 0);  // the analysis space suffices
    EXPECT_GE(tools::factorization_space(kEntries, analysis, 10 * kEntries), 10 * kEntries);
    EXPECT_EQ(tools::analysis_space(INT_MAX), INT_MAX);  // clamped to the interface's integer
    EXPECT_EQ(tools::factorization_space(kEntries, analysis, INT_MAX), INT_MAX);
}

// An analysis whose elimination is expected to hold more than its least need is asked for twice
// that expectation (the object hands it 3/4 of the request); the fill of A + A^T counts in the share
// of the pattern that is symmetric only.
TEST(ProblemSize, AnalysisSpaceFollowsTheExpectedFill) {
    constexpr std::int64_t kEntries = 100000;
    struct Case {
        std::int64_t symmetricFill;
        double symmetry;
        std::int64_t expected;
    };
    for (const Case& c : {Case{5000000, 1.0, 5000000}, Case{5000000, 0.5, 2500000}, Case{5000000, 0.0, 0},
                          Case{5000000, 1.5, 5000000}, Case{-1, 1.0, 0}}) {
        SCOPED_TRACE(std::to_string(c.symmetricFill) + " at symmetry " + std::to_string(c.symmetry));
        EXPECT_EQ(tools::expected_analysis_entries(c.symmetricFill, c.symmetry), c.expected);
    }
    const int least = tools::analysis_space(kEntries);
    EXPECT_EQ(tools::analysis_space(kEntries, kEntries), least);  // below the least need: no change
    const int filled = tools::analysis_space(kEntries, 50 * kEntries);
    EXPECT_GE(0.75 * filled, 2.0 * 50 * kEntries);
    EXPECT_LE(filled, 3 * 50 * kEntries);
    EXPECT_EQ(tools::analysis_space(kEntries, std::int64_t{1} << 40), INT_MAX);
}

}  // namespace
}  // namespace kelsparse
