// The session every front end shares (the command, the Python module) judges each solution it
// returns: after refinement from the backward error, without it from the scaled residual.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/support/temp_directory.hpp"
#include "tools/lib/frontend/engine_session.hpp"
#include "tools/lib/frontend/session.hpp"
#include "tools/lib/solution_check.hpp"

namespace kelsparse {
namespace {

tools::CoordinateMatrix matrix(int m, int n, const std::vector<std::array<double, 3>>& entries) {
    tools::CoordinateMatrix a;
    a.m = m;
    a.n = n;
    for (const auto& [row, col, value] : entries) a.add(static_cast<int>(row), static_cast<int>(col), value);
    return a;
}

// Two right-hand sides a solve: the first consistent, the second not. Under every JOB the second,
// and only it, is named unsolved; JOB 1 and 2 judge from the residual, JOB 3 and 4 from ERROR(1).
TEST(SolveJudgement, EveryJobNamesTheRightHandSidesWithoutSolution) {
    test::TemporaryWorkingDirectory directory;
    struct Case {
        const char* name;
        tools::CoordinateMatrix a;
        std::vector<double> b;  // both right-hand sides, one after another
    };
    const Case cases[] = {
        // Singular 2 x 2 of ones: b = (2, 2) has solutions, (1, 2) none.
        {"singular", matrix(2, 2, {{1, 1, 1}, {1, 2, 1}, {2, 1, 1}, {2, 2, 1}}), {2, 2, 1, 2}},
        // Tall: rows 1..3 = I, row 4 = (1, 1, 1); b = (1, 2, 3, 6) is A (1, 2, 3), (1, 1, 1, 5) is not.
        {"tall", matrix(4, 3, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 1, 1}, {4, 2, 1}, {4, 3, 1}}),
         {1, 4, 9, 6, 1, 1, 1, 5}},
    };
    for (const Case& c : cases) {
        for (int job = 1; job <= 4; ++job) {
            SCOPED_TRACE(std::string(c.name) + " JOB " + std::to_string(job));
            command::Session session(true);
            session.configure(directory.path().string());
            command::EngineDecision decision;
            command::NativeControls controls;
            controls.singularAsOneBlock = true;
            command::EngineSession engine(session, c.a, decision, controls);
            ASSERT_FALSE(engine.analyse().failed);
            ASSERT_FALSE(engine.factorize(c.a.values).failed);
            const command::SolveResult solved = engine.solve(c.b.data(), 2, false, job);
            ASSERT_TRUE(solved.solutionReturned);
            EXPECT_EQ(solved.judgedByResidual, job < tools::kFirstRefiningJob);
            ASSERT_EQ(solved.residuals.size(), 2u);
            EXPECT_LE(solved.residuals[0], tools::kNoSolutionScaledResidual);
            EXPECT_GT(solved.residuals[1], 0.01);  // a residual of the order of b, not of rounding
            EXPECT_EQ(solved.unsolved, std::vector<int>{1});
        }
    }
}

}  // namespace
}  // namespace kelsparse
