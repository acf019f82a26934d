// The engine chosen from a matrix's structural facts: the facts read from small patterns whose
// facts are known by construction, and the rule on a table of cases at its edges and on the
// benchmark's kinds of matrices.
#include <gtest/gtest.h>

#include <vector>

#include "kelsparse/engine.hpp"
#include "tools/lib/frontend/engine_choice.hpp"
#include "tools/lib/generators.hpp"

namespace kelsparse {
namespace {

using command::StructuralFacts;

struct Pattern {
    int m, n;
    std::vector<int> rows, cols;
};

StructuralFacts facts_of(const Pattern& p) {
    return command::structural_facts(p.m, p.n, static_cast<int>(p.rows.size()), p.rows.data(), p.cols.data());
}

StructuralFacts facts_of(const tools::CoordinateMatrix& a) {
    return command::structural_facts(a.m, a.n, a.entries(), a.rows.data(), a.cols.data());
}

// Each pattern is small enough to count its facts by hand.
TEST(StructuralFacts, CountedOnSmallPatterns) {
    struct Case {
        const char* what;
        Pattern pattern;
        std::int64_t entries;
        double symmetry;
        std::int64_t structuralRank, largestBlock, longestLine;
    };
    const Case cases[] = {
        // Upper bidiagonal of order 4: every block 1 by 1; no off-diagonal entry mirrored.
        {"upper bidiagonal", {4, 4, {1, 2, 3, 4, 1, 2, 3}, {1, 2, 3, 4, 2, 3, 4}}, 7, 0.0, 4, 1, 2},
        // A cycle 1 -> 2 -> 3 -> 1 with the diagonal, and a 4th row hanging below: one block of 3.
        {"a cycle of three and one more", {4, 4, {1, 2, 3, 1, 2, 3, 4, 4}, {1, 2, 3, 2, 3, 1, 4, 1}}, 8, 0.0, 4, 3, 3},
        // Tridiagonal of order 5, entries given twice and one out of range: all mirrored, one block.
        {"tridiagonal with a duplicate and an entry out of range",
         {5, 5, {1, 2, 3, 4, 5, 1, 2, 2, 3, 3, 4, 4, 5, 1, 9}, {1, 2, 3, 4, 5, 2, 1, 3, 2, 4, 3, 5, 4, 1, 1}},
         13,
         1.0,
         5,
         5,
         3},
        // A permuted diagonal: the transversal puts it on the diagonal, every block 1 by 1;
        // (1,2) and (2,1) mirror each other.
        {"permuted diagonal", {3, 3, {1, 2, 3}, {2, 1, 3}}, 3, 1.0, 3, 1, 1},
        // Column 2 empty: structurally singular, analysed as one block.
        {"empty column", {3, 3, {1, 2, 3, 3}, {1, 1, 3, 1}}, 4, 0.0, 2, 3, 3},
        // Four of the five off-diagonal entries mirrored.
        {"half mirrored", {3, 3, {1, 2, 3, 1, 2, 1, 3, 3}, {1, 2, 3, 2, 1, 3, 2, 1}}, 8, 0.8, 3, 3, 3},
    };
    for (const Case& c : cases) {
        const StructuralFacts facts = facts_of(c.pattern);
        EXPECT_EQ(facts.entries, c.entries) << c.what;
        EXPECT_DOUBLE_EQ(facts.patternSymmetry, c.symmetry) << c.what;
        EXPECT_EQ(facts.structuralRank, c.structuralRank) << c.what;
        EXPECT_EQ(facts.largestBlock, c.largestBlock) << c.what;
        EXPECT_EQ(facts.longestLine, c.longestLine) << c.what;
        EXPECT_DOUBLE_EQ(facts.entriesPerColumn, double(c.entries) / c.pattern.n) << c.what;
    }
}

// The choice makes the block triangular ordering only for a pattern whose symmetry and line
// lengths are a mesh's: the other facts are the same either way.
TEST(StructuralFacts, BlocksOnlyForMeshesWhenAsked) {
    const tools::CoordinateMatrix arrow = tools::arrow_last(400);             // lines of very different lengths
    const tools::CoordinateMatrix grid = tools::convection_diffusion_2d(20);  // a mesh
    for (const tools::CoordinateMatrix* a : {&arrow, &grid}) {
        const StructuralFacts all = facts_of(*a);
        const StructuralFacts cheap =
            command::structural_facts(a->m, a->n, a->entries(), a->rows.data(), a->cols.data(), true);
        const bool mesh = a == &grid;
        EXPECT_EQ(cheap.largestBlock, mesh ? all.largestBlock : 0);
        EXPECT_EQ(cheap.structuralRank, mesh ? all.structuralRank : 0);
        EXPECT_EQ(cheap.longestLine, all.longestLine);
        EXPECT_EQ(cheap.denseLines, all.denseLines);
        EXPECT_EQ(cheap.patternSymmetry, all.patternSymmetry);
        EXPECT_EQ(command::choose_engine(cheap).reason, command::choose_engine(all).reason);
    }
}

// Dense lines are counted in rows and columns; a rectangular pattern has no block triangular form.
TEST(StructuralFacts, DenseLinesAndRectangularPatterns) {
    const tools::CoordinateMatrix arrow = tools::arrow_last(400);  // the last row and column full
    const StructuralFacts arrowFacts = facts_of(arrow);
    EXPECT_EQ(arrowFacts.longestLine, 400);
    EXPECT_EQ(arrowFacts.denseLines, 2);  // above max(50, 10 sqrt(400)) = 200 entries
    EXPECT_EQ(arrowFacts.largestBlock, 400);
    EXPECT_EQ(command::dense_line_entries(400), 200);
    EXPECT_EQ(command::dense_line_entries(4), 50);

    const Pattern wide{2, 4, {1, 2, 1, 2}, {1, 2, 3, 4}};
    const StructuralFacts facts = facts_of(wide);
    EXPECT_EQ(facts.rows, 2);
    EXPECT_EQ(facts.columns, 4);
    EXPECT_EQ(facts.largestBlock, 0);
    EXPECT_EQ(command::choose_engine(facts).kind, kEngineNative);
    EXPECT_EQ(command::choose_engine(facts).reason, "native: rectangular (2 x 4)");
}

StructuralFacts square(std::int64_t n, double perColumn, double symmetry, std::int64_t block, std::int64_t longest) {
    StructuralFacts facts;
    facts.rows = facts.columns = n;
    facts.entries = static_cast<std::int64_t>(perColumn * static_cast<double>(n));
    facts.entriesPerColumn = perColumn;
    facts.patternSymmetry = symmetry;
    facts.structuralRank = n;
    facts.largestBlock = block;
    facts.longestLine = longest;
    return facts;
}

// The rule at each of its edges.
TEST(EngineRule, EdgesOfTheRule) {
    struct Case {
        const char* what;
        StructuralFacts facts;
        int kind;
    };
    const Case cases[] = {
        {"2-D mesh whose native time outweighs the start", square(60000, 5.0, 1.0, 60000, 5), kEngineMumps},
        {"2-D mesh at the least block, where the start outweighs", square(10000, 5.0, 1.0, 10000, 5), kEngineNative},
        {"2-D mesh in smaller blocks", square(60000, 5.0, 1.0, 9000, 5), kEngineNative},
        {"3-D mesh whose native time outweighs the start", square(8000, 6.0, 1.0, 8000, 7), kEngineMumps},
        {"3-D mesh at the least block, where the start outweighs", square(2000, 6.0, 1.0, 2000, 7), kEngineNative},
        {"just below 3-D density: a 2-D order is needed", square(8000, 5.99, 1.0, 8000, 6), kEngineNative},
        {"90% symmetric", square(60000, 5.0, 0.9, 60000, 5), kEngineMumps},
        {"just below", square(60000, 5.0, 0.8999, 60000, 5), kEngineNative},
        {"longest line 4 times the mean", square(60000, 5.0, 1.0, 60000, 20), kEngineMumps},
        {"longer: hubs of a circuit", square(60000, 5.0, 1.0, 60000, 21), kEngineNative},
        {"beyond 32-bit entry counts", square(400000000, 7.0, 1.0, 400000000, 7), kEngineMumps},
    };
    for (const Case& c : cases) {
        const command::EngineChoice choice = command::choose_engine(c.facts);
        EXPECT_EQ(choice.kind, c.kind) << c.what << ": " << choice.reason;
        EXPECT_EQ(choice.reason.rfind(c.kind == kEngineMumps ? "mumps: " : "native: ", 0), 0u) << choice.reason;
    }
}

// The start of the distributed engine is weighed: the same mesh goes to it without a start and stays
// native when the start is long; the reason gives both expected times.
TEST(EngineRule, WeighsTheStart) {
    const StructuralFacts grid3d = square(2197, 6.5, 1.0, 2197, 7);
    EXPECT_EQ(command::choose_engine(grid3d, 0.0).kind, kEngineMumps);
    EXPECT_EQ(command::choose_engine(grid3d).kind, kEngineNative);
    const StructuralFacts larger = square(8000, 6.5, 1.0, 8000, 7);
    EXPECT_EQ(command::choose_engine(larger).kind, kEngineMumps);
    const command::EngineChoice slowStart = command::choose_engine(larger, 5.0);
    EXPECT_EQ(slowStart.kind, kEngineNative);
    EXPECT_NE(slowStart.reason.find("with the distributed engine's start of 5.00 s"), std::string::npos)
        << slowStart.reason;
}

// Stated repetitions (each a refactorization and a solve) are weighed beside the one-shot: a mesh
// whose start outweighs one run goes to the engine whose repetitions are faster when enough of them
// follow, either way; none stated is the one-shot rule; the reason names them. The expected times
// grow linearly with the repetitions, so the choice changes at most once as they grow.
TEST(EngineRule, WeighsTheRepetitions) {
    struct Case {
        const char* what;
        StructuralFacts facts;
        double startSeconds;
        std::int64_t repeats;
        int kind;
    };
    const StructuralFacts grid3d = square(4096, 6.5, 1.0, 4096, 7), grid2d = square(20000, 5.0, 1.0, 20000, 5);
    const Case cases[] = {
        {"3-D mesh, one run: the start outweighs", grid3d, command::kEngineStartSeconds, 0, kEngineNative},
        {"3-D mesh, 100 repetitions, each faster distributed", grid3d, command::kEngineStartSeconds, 100,
         kEngineMumps},
        {"2-D mesh, one run without a start: faster distributed", grid2d, 0.0, 0, kEngineMumps},
        {"2-D mesh, 100 repetitions, each faster native", grid2d, 0.0, 100, kEngineNative},
    };
    for (const Case& c : cases) {
        const command::EngineChoice choice = command::choose_engine(c.facts, c.startSeconds, c.repeats);
        EXPECT_EQ(choice.kind, c.kind) << c.what << ": " << choice.reason;
        const bool named = choice.reason.find("and " + std::to_string(c.repeats) + " repetitions") != std::string::npos;
        EXPECT_EQ(named, c.repeats > 0) << choice.reason;
        if (c.repeats == 0) {
            EXPECT_EQ(choice.reason, command::choose_engine(c.facts, c.startSeconds).reason);
        }
        int changes = 0;
        int previous = command::choose_engine(c.facts, c.startSeconds, 0).kind;
        for (std::int64_t repeats = 1; repeats <= 100000; repeats *= 2) {
            const int kind = command::choose_engine(c.facts, c.startSeconds, repeats).kind;
            changes += kind != previous ? 1 : 0;
            previous = kind;
        }
        EXPECT_LE(changes, 1) << c.what;
    }
    const tools::CoordinateMatrix grid = tools::convection_diffusion_3d(16);
    EXPECT_EQ(command::choose_engine(grid.m, grid.n, grid.entries(), grid.rows.data(), grid.cols.data(),
                                     command::kEngineStartSeconds, 100)
                  .kind,
              kEngineMumps);
}

// From the pattern itself: the shape decides without reading the entries where it can, and
// otherwise the facts do, as choose_engine on them.
TEST(EngineRule, FromThePattern) {
    const auto choice = [](const tools::CoordinateMatrix& a) {
        return command::choose_engine(a.m, a.n, a.entries(), a.rows.data(), a.cols.data());
    };
    const tools::CoordinateMatrix small = tools::convection_diffusion_3d(12);  // order 1728, below 2000
    EXPECT_EQ(choice(small).kind, kEngineNative);
    EXPECT_EQ(choice(small).reason,
              "native: order 1728, below the least diagonal block of order 2000 the distributed engine is given");
    tools::CoordinateMatrix wide = small;
    wide.m = 1000;  // the rows beyond 1000 are out of range: not read
    EXPECT_EQ(choice(wide).reason, "native: rectangular (1000 x 1728)");
    const tools::CoordinateMatrix grid = tools::convection_diffusion_3d(20);
    EXPECT_EQ(choice(grid).kind, kEngineMumps);
    EXPECT_EQ(choice(grid).reason, command::choose_engine(facts_of(grid)).reason);
}

// The rule on the kinds of the benchmark's generated matrices, at small orders that keep each on its
// side of the rule.
TEST(EngineRule, GeneratedFamilies) {
    struct Case {
        const char* what;
        tools::CoordinateMatrix matrix;
        int kind;
        const char* reasonStart;
    };
    const Case cases[] = {
        {"2-D grid of order 62 500", tools::convection_diffusion_2d(250), kEngineMumps, "mumps: 2-D mesh pattern"},
        {"2-D grid of order 16 384: the start outweighs", tools::convection_diffusion_2d(128), kEngineNative,
         "native: 2-D mesh pattern"},
        {"2-D grid of order 4096", tools::convection_diffusion_2d(64), kEngineNative, "native: 2-D mesh pattern"},
        {"3-D grid of order 8000", tools::convection_diffusion_3d(20), kEngineMumps, "mumps: 3-D mesh pattern"},
        {"3-D grid of order 2197: the start outweighs", tools::convection_diffusion_3d(13), kEngineNative,
         "native: 3-D mesh pattern"},
        {"3-D grid of order 1000", tools::convection_diffusion_3d(10), kEngineNative, "native: 3-D mesh pattern"},
        {"circuit of order 10 000", tools::circuit_like(10000), kEngineNative, "native: not a mesh"},
        {"arrow of order 10 000", tools::arrow_last(10000), kEngineNative, "native: not a mesh"},
        {"dense lines", tools::dense_lines(3000, 4), kEngineNative, "native: unsymmetric pattern"},
        {"small blocks", tools::many_small_blocks(3000), kEngineNative, "native: unsymmetric pattern"},
    };
    for (const Case& c : cases) {
        const command::EngineChoice choice = command::choose_engine(facts_of(c.matrix));
        EXPECT_EQ(choice.kind, c.kind) << c.what << ": " << choice.reason;
        EXPECT_EQ(choice.reason.rfind(c.reasonStart, 0), 0u) << c.what << ": " << choice.reason;
    }
}

}  // namespace
}  // namespace kelsparse
