// JOB 2 refactorization on the kernel's worker threads: with any thread count the factors, W, INFO,
// RINFO and the messages are bit for bit those of one thread, on success and on every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kelsparse/ks20.hpp"
#include "ks20/worker_pool.hpp"
#include "tests/support/ks20_run.hpp"
#include "tests/support/ks30_run.hpp"
#include "tests/support/test_matrices.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/random.hpp"

using namespace kelsparse;
using test::Ks20Run;

namespace {

constexpr int kTeamSizes[] = {2, 3};  // compared with one thread; 3 also on a machine with 2 cores
constexpr int kRepeats = 3;           // each team size runs a few times: the interleaving varies

// The thread count and the size above which a refactorization uses the team, for one test; both
// return to their defaults afterwards.
class ThreadSettings {
public:
    explicit ThreadSettings(std::int64_t threshold = -1) { ks20::set_refactor_team_threshold(threshold); }
    ~ThreadSettings() {
        ks20_set_thread_count(0);
        ks20::set_refactor_team_threshold(-1);
    }
    ThreadSettings(const ThreadSettings&) = delete;
    ThreadSettings& operator=(const ThreadSettings&) = delete;
};

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}
template <class T, std::size_t n>
bool same_bits(const std::array<T, n>& a, const std::array<T, n>& b) {
    return std::memcmp(a.data(), b.data(), n * sizeof(T)) == 0;
}

// A JOB 2 call on a copy of `factorized` with `threads` threads; what it printed at print level 1.
struct Refactorized {
    Ks20Run run;
    std::string messages;
};
Refactorized refactorize(const Ks20Run& factorized, int threads) {
    ks20_set_thread_count(threads);
    Refactorized result{factorized, {}};
    result.messages = test::captured_messages(result.run, 1, [&] { result.run.factorize(2); });
    return result;
}

// Everything a JOB 2 call leaves agrees bit for bit: the factor arrays, W, INFO, RINFO and the
// messages. After a failure at position `failedAt` only FACT up to the end of that position must
// agree: one thread stops there, a team may have gone further, and the caller factorizes again.
void expect_same_call(const Refactorized& one, const Refactorized& team, int failedAt = 0) {
    EXPECT_TRUE(same_bits(one.run.info, team.run.info)) << "INFO(1) " << one.run.info[0] << " and " << team.run.info[0];
    EXPECT_TRUE(same_bits(one.run.rinfo, team.run.rinfo))
        << "RINFO(1) " << one.run.rinfo[0] << " and " << team.run.rinfo[0];
    EXPECT_TRUE(same_bits(one.run.iptrl, team.run.iptrl));
    EXPECT_TRUE(same_bits(one.run.iptru, team.run.iptru));
    EXPECT_TRUE(same_bits(one.run.irnf, team.run.irnf));
    EXPECT_EQ(one.messages, team.messages);
    EXPECT_TRUE(std::all_of(team.run.w.begin(), team.run.w.end(), [](double v) { return v == 0.0; }))
        << "W is not zero on return";
    if (failedAt == 0) {
        EXPECT_TRUE(same_bits(one.run.fact, team.run.fact)) << "FACT";
        return;
    }
    const auto end = static_cast<std::ptrdiff_t>(one.run.iptrl[static_cast<std::size_t>(failedAt - 1)]);
    EXPECT_TRUE(std::equal(one.run.fact.begin(), one.run.fact.begin() + end, team.run.fact.begin(),
                           [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }))
        << "FACT up to position " << failedAt;
}

// KS20AD with LA doubled until it suffices, then KS20BD JOB 1 with LFACT grown as it asks.
Ks20Run analysed_and_factorized(const tools::ColumnMatrix& a) {
    Ks20Run run = test::analyse_growing(a);
    if (run.info[0] >= 0) run.factorize_growing(1);
    return run;
}

// Every value multiplied by a factor in [0.99, 1.01]: new values on the same pattern.
void change_values(Ks20Run& run, std::uint64_t seed) {
    tools::Random random(seed);
    for (double& v : run.a.values) v *= random.uniform(0.99, 1.01);
}

// The stored factor entries a JOB 2 call recomputes.
std::int64_t stored_entries(const Ks20Run& run) {
    return run.iptrl[static_cast<std::size_t>(run.a.n - 1)] - 2;
}

// Positions with a pivot, and the magnitude of each pivot, from the reciprocals stored in FACT.
std::vector<double> pivot_magnitudes(const Ks20Run& run) {
    std::vector<double> pivots;
    for (int j = 1; j <= run.np; ++j) {
        const int uEnd = run.iptru[static_cast<std::size_t>(j - 1)];
        if (run.iptrl[static_cast<std::size_t>(j - 1)] > uEnd) {
            pivots.push_back(1.0 / std::abs(run.fact[static_cast<std::size_t>(uEnd)]));
        }
    }
    return pivots;
}

// JOB 2 after JOB 1 and changed values: one thread against every team size, with all positions
// recomputed and with the leading ones kept (ICNTL(6)); then the solves agree too.
void check_refactorization(const tools::ColumnMatrix& a) {
    Ks20Run factorized = analysed_and_factorized(a);
    if (factorized.info[0] < 0 || factorized.irnf[0] != 0) return;  // nothing to refactorize
    change_values(factorized, 7);
    for (const int trailing : {0, a.n / 3}) {
        SCOPED_TRACE("ICNTL(6) = " + std::to_string(trailing));
        factorized.icntl[5] = trailing;
        const Refactorized one = refactorize(factorized, 1);
        ASSERT_GE(one.run.info[0], 0) << one.messages;
        const std::vector<double> b = test::random_vector(a.m, 3);
        const std::vector<double> c = test::random_vector(a.n, 4);
        for (const int threads : kTeamSizes) {
            for (int repeat = 0; repeat < kRepeats; ++repeat) {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                const Refactorized team = refactorize(factorized, threads);
                expect_same_call(one, team);
                EXPECT_TRUE(same_bits(one.run.solve(b, false), team.run.solve(b, false)));
                EXPECT_TRUE(same_bits(one.run.solve(c, true), team.run.solve(c, true)));
            }
        }
    }
}

// Small generated matrices of every shape the factors take: a dense full part, rank deficiency
// (the arrowhead's full part), many independent positions (the grids), long chains (circuit).
std::vector<test::NamedMatrix> small_generated() {
    return {{"convdiff2d", tools::convection_diffusion_2d(30)},
            {"convdiff3d", tools::convection_diffusion_3d(10)},
            {"circuit", tools::circuit_like(3000, 5)},
            {"arrowhead", tools::arrowhead(500)}};
}

}  // namespace

// Large matrices with the team on every refactorization; then the 3-D grid with the kernel's own
// choice, being of the heavy and wide kind it gives to the team.
TEST(Ks20Threads, LargeMatricesRefactorizeAsOnOneThread) {
    const test::NamedMatrix matrices[] = {{"circuit", tools::circuit_like(40000, 2)},
                                          {"convdiff2d", tools::convection_diffusion_2d(128)},
                                          {"convdiff3d", tools::convection_diffusion_3d(16)}};
    for (const std::int64_t threshold : {std::int64_t{0}, std::int64_t{-1}}) {
        ThreadSettings settings(threshold);
        for (const auto& [name, coordinate] : matrices) {
            if (threshold != 0 && name != "convdiff3d") continue;
            SCOPED_TRACE(name + (threshold == 0 ? ", the team always" : ", the kernel's choice"));
            const tools::ColumnMatrix a = tools::to_columns(coordinate);
            const Ks20Run factorized = analysed_and_factorized(a);
            ASSERT_EQ(factorized.info[0], 0);
            ASSERT_GE(stored_entries(factorized), ks20::refactor_team_threshold());
            check_refactorization(a);
        }
    }
}

// Every small generated and real matrix, with the team used whatever the size.
TEST(Ks20Threads, SmallAndRealMatricesRefactorizeAsOnOneThread) {
    ThreadSettings settings(0);
    std::vector<test::NamedMatrix> matrices = small_generated();
    for (test::NamedMatrix& real : test::real_matrices()) matrices.push_back(std::move(real));
    if (matrices.size() == small_generated().size()) {
        std::printf("real matrices not found: generated matrices only\n");
    }
    for (const auto& [name, coordinate] : matrices) {
        SCOPED_TRACE(name);
        check_refactorization(tools::to_columns(coordinate));
    }
}

// Failures: a pivot at most CNTL(4) (the smallest pivot of all, the 10th smallest, the median, so
// that one or many positions fail) and a row index out of range in a middle column. The first
// failing position, INFO, RINFO and the message are those of one thread.
TEST(Ks20Threads, FirstFailureIsReportedAsOnOneThread) {
    ThreadSettings settings(0);
    for (const auto& [name, coordinate] : small_generated()) {
        SCOPED_TRACE(name);
        const tools::ColumnMatrix a = tools::to_columns(coordinate);
        Ks20Run factorized = analysed_and_factorized(a);
        ASSERT_GE(factorized.info[0], 0);
        change_values(factorized, 11);
        std::vector<double> pivots = pivot_magnitudes(refactorize(factorized, 1).run);
        std::sort(pivots.begin(), pivots.end());
        ASSERT_GE(pivots.size(), 10u);
        for (const std::size_t rank : {std::size_t{0}, std::size_t{9}, pivots.size() / 2}) {
            Ks20Run tight = factorized;
            tight.cntl[3] = pivots[rank] * (1.0 + 1e-12);  // CNTL(4): a pivot must exceed it
            const Refactorized one = refactorize(tight, 1);
            ASSERT_LE(one.run.info[0], -8) << "a small pivot expected";
            const int failedAt = -7 - one.run.info[0];
            for (const int threads : kTeamSizes) {
                SCOPED_TRACE(std::to_string(threads) + " threads, pivot " + std::to_string(rank + 1));
                expect_same_call(one, refactorize(tight, threads), failedAt);
            }
        }
        Ks20Run badRow = factorized;
        const int column = a.n / 2;  // its first entry gets a row beyond M
        badRow.a.rowIndex[static_cast<std::size_t>(a.colStart[static_cast<std::size_t>(column - 1)] - 1)] = a.m + 1;
        const int position =
            static_cast<int>(std::find(badRow.iq.begin(), badRow.iq.end(), column) - badRow.iq.begin()) + 1;
        const Refactorized one = refactorize(badRow, 1);
        ASSERT_EQ(one.run.info[0], -4);
        for (const int threads : kTeamSizes) {
            SCOPED_TRACE(std::to_string(threads) + " threads, row out of range");
            expect_same_call(one, refactorize(badRow, threads), std::max(position - 1, 1));
        }
    }
}

// The whole block-triangular path: KS30BD JOB 2 hands every diagonal block to KS20BD, and the
// stored factors of all blocks, INFO and RINFO are those of one thread.
TEST(Ks20Threads, BlockTriangularRefactorizationIsAsOnOneThread) {
    ThreadSettings settings(0);
    std::vector<tools::CoordinateMatrix> blocks;
    for (const auto& named : small_generated()) blocks.push_back(named.coordinate);
    test::Ks30Run run = test::make_ks30_run(test::coupled_blocks(blocks, 5));
    ASSERT_GE(run.analyse(), 1);
    ASSERT_EQ(run.INFO(1), 0);
    run.factorize_growing(1);
    ASSERT_EQ(run.INFO(1), 0);
    std::vector<double> changed = run.input.values;
    tools::Random random(13);
    for (double& v : changed) v *= random.uniform(0.99, 1.01);

    const auto refactorized = [&](int threads) {
        ks20_set_thread_count(threads);
        test::Ks30Run copy = run;
        copy.factorize(2, changed);
        return copy;
    };
    const test::Ks30Run one = refactorized(1);
    ASSERT_EQ(one.INFO(1), 0);
    for (const int threads : kTeamSizes) {
        for (int repeat = 0; repeat < kRepeats; ++repeat) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const test::Ks30Run team = refactorized(threads);
            EXPECT_TRUE(same_bits(one.a, team.a)) << "the stored factors";
            EXPECT_TRUE(same_bits(one.irn, team.irn));
            EXPECT_TRUE(same_bits(one.info, team.info));
            EXPECT_TRUE(same_bits(one.rinfo, team.rinfo));
        }
    }
}

// One thread (set by the function, as OMP_NUM_THREADS=1 would) keeps the call on the caller; the
// count reads back as set, and 0 returns to the default of at least one thread.
TEST(Ks20Threads, ThreadCountCanBeSet) {
    ThreadSettings settings;
    ks20_set_thread_count(1);
    EXPECT_EQ(ks20_thread_count(), 1);
    ks20_set_thread_count(2);
    EXPECT_EQ(ks20_thread_count(), 2);
    ks20_set_thread_count(0);
    EXPECT_GE(ks20_thread_count(), 1);
}
