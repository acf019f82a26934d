// The engine's choices made from cheap structural facts of a matrix, known before any
// factorization: which engine serves a matrix when the client leaves it to us ("auto").
#pragma once

#include <cstdint>
#include <string>

namespace kelsparse::command {

// What the engine choice reads of a matrix: its pattern only, in one pass over the entries and one
// block triangular ordering (a maximum transversal and the strongly connected components).
struct StructuralFacts {
    std::int64_t rows = 0;
    std::int64_t columns = 0;
    std::int64_t entries = 0;         // distinct positions in range
    double entriesPerColumn = 0.0;    // entries / columns
    double patternSymmetry = 0.0;     // share of the off-diagonal entries whose mirror is an entry
    std::int64_t structuralRank = 0;  // matched columns of the maximum transversal (square only)
    std::int64_t largestBlock = 0;    // order of the largest diagonal block of the block triangular form
    std::int64_t longestLine = 0;     // entries of the fullest row or column
    std::int64_t denseLines = 0;      // rows and columns with more than dense_line_entries(order) entries
};

// A row or column is dense when it holds more than 10 times the square root of the order of
// entries, and at least 50.
std::int64_t dense_line_entries(std::int64_t order);

// The facts of the M by N pattern of NE entries at IRN(k), JCN(k) (1-based; duplicates counted
// once, entries out of range ignored). With `blocksOfMeshesOnly` the block triangular ordering, the
// dearest fact, is made only for a pattern whose symmetry and line lengths are a mesh's (the rule
// needs it for nothing else); the structural rank and the largest block are 0 otherwise.
StructuralFacts structural_facts(int M, int N, int NE, const int* IRN, const int* JCN, bool blocksOfMeshesOnly = false);

// The engine for a matrix: kEngineNative or kEngineMumps, with the reason in words (the rule that
// decided and the facts it read), such as "mumps: 2-D mesh pattern, order 160000, 5.0 entries per
// column, largest diagonal block 160000". The distributed engine serves square matrices whose pattern
// is a mesh's (at least 90% symmetric, no line longer than 4 times the entries per column) with a
// diagonal block of order 2000 and more (6 entries per column and more: 3-D) or 10 000 and more
// (2-D), and only where its expected time, `startSeconds` of starting it included, is below the
// native engine's expected time for that block; the native engine everything else. The expected
// time is the one-shot's (analysis, factorization, solve) and, where the client states that it will
// repeat, `repeats` times that of a repetition (a refactorization with new values and a solve) on
// top: the engine that is faster over the whole run. Rank queries are the native engine's in any
// case.
struct EngineChoice {
    int kind = 0;
    std::string reason;
};
// The start of the distributed engine's job (MPI and its ranks) the rule weighs by default.
inline constexpr double kEngineStartSeconds = 0.5;
EngineChoice choose_engine(const StructuralFacts& facts, double startSeconds = kEngineStartSeconds,
                           std::int64_t repeats = 0);

// The engine for the M by N pattern of NE entries at IRN(k), JCN(k): as choose_engine on its
// facts, without reading the pattern where the shape alone decides (rectangular, or an order below
// the least diagonal block the distributed engine takes), so that small matrices pay nothing for
// the choice, and without the block triangular ordering where symmetry and line lengths decide.
EngineChoice choose_engine(int M, int N, int NE, const int* IRN, const int* JCN,
                           double startSeconds = kEngineStartSeconds, std::int64_t repeats = 0);

}  // namespace kelsparse::command
