// The choices made from cheap structural facts, before any factorization.
#include "tools/lib/frontend/engine_choice.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kelsparse/engine.hpp"
#include "ks30/ordering.hpp"

namespace kelsparse::command {
namespace {

// The engine rule, fitted on the benchmark's matrices through the server (kelsparse-bench, rows
// kelsparse-server and mumps-server; one-shot = analysis + factorization + solve, repeated =
// refactorization + solve; the figures are in docs/benchmarks.md). The multifrontal engine wins on
// meshes, whose pattern is (nearly) symmetric with lines of about the same length, once their order
// is large enough for its dense fronts to pay: the 3-D grids (6 or more entries per column) and the
// mesh-like matrices of many entries per column. Where one engine wins one-shot and the other
// repeated (the 2-D grids and the smaller 3-D grids, as MUMPS refactorizes from scratch where the
// native engine reuses its pivots), no choice made for the first solve alone suits both: the rule
// weighs the one-shot with the distributed engine's start, and a client that states how often it
// will repeat gets the engine faster over the whole run (the work models below). The native engine
// wins everywhere else: circuits (symmetric, but with hubs of hundreds of entries), arrow and
// dense-line matrices, many small blocks, unsymmetric patterns and the matrices of fewer than 2000
// rows.
constexpr double kMeshSymmetry = 0.9;               // share of entries mirrored
constexpr double kMeshLongestLinePerColumn = 4.0;   // longest line over entries per column
constexpr double kThreeDimensionalPerColumn = 6.0;  // entries per column of a 3-D mesh and more
constexpr std::int64_t kThreeDimensionalBlock = 2000;
constexpr std::int64_t kTwoDimensionalBlock = 10000;

// Expected seconds of a run on a mesh whose largest diagonal block has order n, as powers of n
// fitted on the generated grids through the server: the one-shot (analysis, factorization, solve)
// and each repetition a client states (refactorization and solve). The native engine's first
// factorization grows faster (its local ordering fills more than nested dissection on a mesh),
// while its repetitions reuse the pivot sequence; the distributed engine pays its job's start
// first and factorizes each repetition anew on its kept analysis. Only the engines' comparison is
// used, so the machine's speed cancels except against the start.
struct WorkModel {
    double seconds;  // at the reference order
    double order;    // the reference order
    double power;
    double at(std::int64_t n) const { return seconds * std::pow(static_cast<double>(n) / order, power); }
};
struct EngineModel {
    WorkModel oneShot, repetition;
    double at(std::int64_t n, std::int64_t repeats) const {
        return oneShot.at(n) + static_cast<double>(repeats) * repetition.at(n);
    }
};
constexpr EngineModel kNative2d{{0.20, 16384.0, 1.5}, {0.0174, 16384.0, 1.7}};
constexpr EngineModel kDistributed2d{{0.215, 16384.0, 0.75}, {0.030, 16384.0, 1.1}};
constexpr EngineModel kNative3d{{1.29, 8000.0, 2.0}, {0.104, 8000.0, 2.4}};
constexpr EngineModel kDistributed3d{{0.10, 8000.0, 1.3}, {0.031, 8000.0, 1.4}};

// The pattern by columns, each column's rows distinct (in the order of their first entry; rows and
// the column starts 1-based, as the graph routines take them). Made in passes over the entries,
// without sorting: a long line costs no more than its entries.
struct ColumnPattern {
    std::vector<int> rowIndex;  // ROWIND(1..NZ)
    std::vector<int> start;     // COLSTART(1..N)
    std::vector<int> count;     // COLCOUNT(1..N)
};

ColumnPattern column_pattern(int M, int N, int NE, const int* IRN, const int* JCN) {
    ColumnPattern p;
    std::vector<int> first(static_cast<std::size_t>(N) + 1, 0);
    const auto inRange = [&](int k) { return IRN[k] >= 1 && IRN[k] <= M && JCN[k] >= 1 && JCN[k] <= N; };
    for (int k = 0; k < NE; ++k) {
        if (inRange(k)) ++first[static_cast<std::size_t>(JCN[k])];
    }
    for (int j = 1; j <= N; ++j) first[static_cast<std::size_t>(j)] += first[static_cast<std::size_t>(j) - 1];
    std::vector<int> next(first.begin(), first.end() - 1);
    std::vector<int> rows(static_cast<std::size_t>(first.back()));
    for (int k = 0; k < NE; ++k) {
        if (inRange(k)) rows[static_cast<std::size_t>(next[static_cast<std::size_t>(JCN[k] - 1)]++)] = IRN[k];
    }
    // Duplicates dropped by a mark per row: seenIn[i] is the last column that had row i.
    std::vector<int> seenIn(static_cast<std::size_t>(M) + 1, 0);
    p.rowIndex.reserve(rows.size());
    p.start.resize(static_cast<std::size_t>(N));
    p.count.resize(static_cast<std::size_t>(N));
    for (int j = 1; j <= N; ++j) {
        p.start[static_cast<std::size_t>(j) - 1] = static_cast<int>(p.rowIndex.size()) + 1;
        for (int k = first[static_cast<std::size_t>(j) - 1]; k < first[static_cast<std::size_t>(j)]; ++k) {
            const int i = rows[static_cast<std::size_t>(k)];
            if (seenIn[static_cast<std::size_t>(i)] == j) continue;
            seenIn[static_cast<std::size_t>(i)] = j;
            p.rowIndex.push_back(i);
        }
        p.count[static_cast<std::size_t>(j) - 1] =
            static_cast<int>(p.rowIndex.size()) + 1 - p.start[static_cast<std::size_t>(j) - 1];
    }
    return p;
}

// The off-diagonal entries of the pattern whose mirror is an entry too: for each column j, its
// rows marked, then the entries (j, c) of row j looked up among them as (c, j).
std::int64_t mirrored_entries(const ColumnPattern& p, int M, int N) {
    // Row j's columns, from the columns' rows.
    std::vector<int> rowStart(static_cast<std::size_t>(M) + 2, 0);
    for (const int i : p.rowIndex) ++rowStart[static_cast<std::size_t>(i) + 1];
    for (int i = 1; i <= M + 1; ++i) rowStart[static_cast<std::size_t>(i)] += rowStart[static_cast<std::size_t>(i) - 1];
    std::vector<int> rowColumns(p.rowIndex.size()), next(rowStart.begin(), rowStart.end() - 1);
    for (int j = 1; j <= N; ++j) {
        const int from = p.start[static_cast<std::size_t>(j) - 1] - 1;
        for (int k = from; k < from + p.count[static_cast<std::size_t>(j) - 1]; ++k) {
            const int i = p.rowIndex[static_cast<std::size_t>(k)];
            rowColumns[static_cast<std::size_t>(next[static_cast<std::size_t>(i)]++)] = j;
        }
    }
    std::vector<int> inColumn(static_cast<std::size_t>(M) + 1, 0);  // inColumn[i] == j: (i, j) is an entry
    std::int64_t mirrored = 0;
    for (int j = 1; j <= std::min(M, N); ++j) {
        const int from = p.start[static_cast<std::size_t>(j) - 1] - 1;
        for (int k = from; k < from + p.count[static_cast<std::size_t>(j) - 1]; ++k) {
            inColumn[static_cast<std::size_t>(p.rowIndex[static_cast<std::size_t>(k)])] = j;
        }
        for (int k = rowStart[static_cast<std::size_t>(j)]; k < rowStart[static_cast<std::size_t>(j) + 1]; ++k) {
            const int c = rowColumns[static_cast<std::size_t>(k)];  // the entry (j, c), mirrored by (c, j)
            if (c != j && c <= M && inColumn[static_cast<std::size_t>(c)] == j) ++mirrored;
        }
    }
    return mirrored;
}

// The order of the largest diagonal block of the block triangular form of a square pattern, and
// the structural rank (when it is below the order the matrix is one block).
void block_triangular_facts(const ColumnPattern& p, int N, StructuralFacts& facts) {
    const int nz = static_cast<int>(p.rowIndex.size());
    std::vector<int> rowMatch(static_cast<std::size_t>(N)), work(4 * static_cast<std::size_t>(N));
    int matched = 0;
    ks30_max_transversal(N, p.rowIndex.data(), nz, p.start.data(), p.count.data(), rowMatch.data(), matched,
                         work.data());
    facts.structuralRank = matched;
    if (matched < N) {
        facts.largestBlock = N;
        return;
    }
    // Node k is row k with the column matched to it.
    std::vector<int> nodeStart(static_cast<std::size_t>(N)), nodeCount(static_cast<std::size_t>(N));
    for (std::size_t k = 0; k < static_cast<std::size_t>(N); ++k) {
        nodeStart[k] = p.start[static_cast<std::size_t>(rowMatch[k]) - 1];
        nodeCount[k] = p.count[static_cast<std::size_t>(rowMatch[k]) - 1];
    }
    std::vector<int> nodeAt(static_cast<std::size_t>(N)), compStart(static_cast<std::size_t>(N) + 1);
    int components = 0;
    ks30_strong_components(N, p.rowIndex.data(), nz, nodeStart.data(), nodeCount.data(), nodeAt.data(),
                           compStart.data(), components, work.data());
    for (int b = 1; b <= components; ++b) {
        const int end = b < components ? compStart[static_cast<std::size_t>(b)] : N + 1;
        facts.largestBlock =
            std::max<std::int64_t>(facts.largestBlock, end - compStart[static_cast<std::size_t>(b) - 1]);
    }
}

std::string figure(double value, const char* format = "%.1f") {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::int64_t dense_line_entries(std::int64_t order) {
    return std::max<std::int64_t>(50, static_cast<std::int64_t>(10.0 * std::sqrt(static_cast<double>(order))));
}

namespace {

// Whether symmetry and line lengths are a mesh's, the rule's first two tests.
bool mesh_like(const StructuralFacts& facts) {
    return facts.patternSymmetry >= kMeshSymmetry &&
           static_cast<double>(facts.longestLine) <= kMeshLongestLinePerColumn * facts.entriesPerColumn;
}

}  // namespace

StructuralFacts structural_facts(int M, int N, int NE, const int* IRN, const int* JCN, bool blocksOfMeshesOnly) {
    StructuralFacts facts;
    facts.rows = M;
    facts.columns = N;
    if (M < 1 || N < 1 || NE < 1) return facts;
    const ColumnPattern p = column_pattern(M, N, NE, IRN, JCN);
    facts.entries = static_cast<std::int64_t>(p.rowIndex.size());
    facts.entriesPerColumn = static_cast<double>(facts.entries) / N;

    std::vector<std::int64_t> rowCount(static_cast<std::size_t>(M), 0);
    std::int64_t offDiagonal = 0;
    for (int j = 1; j <= N; ++j) {
        const int first = p.start[static_cast<std::size_t>(j) - 1];
        const int count = p.count[static_cast<std::size_t>(j) - 1];
        facts.longestLine = std::max<std::int64_t>(facts.longestLine, count);
        for (int k = first; k < first + count; ++k) {
            const int i = p.rowIndex[static_cast<std::size_t>(k) - 1];
            ++rowCount[static_cast<std::size_t>(i) - 1];
            if (i != j) ++offDiagonal;
        }
    }
    const std::int64_t mirrored = mirrored_entries(p, M, N);
    facts.patternSymmetry = offDiagonal > 0 ? static_cast<double>(mirrored) / static_cast<double>(offDiagonal) : 1.0;
    const std::int64_t dense = dense_line_entries(std::max(M, N));
    for (int j = 0; j < N; ++j) facts.denseLines += p.count[static_cast<std::size_t>(j)] > dense ? 1 : 0;
    for (const std::int64_t count : rowCount) {
        facts.longestLine = std::max(facts.longestLine, count);
        facts.denseLines += count > dense ? 1 : 0;
    }
    if (M == N && (!blocksOfMeshesOnly || mesh_like(facts))) block_triangular_facts(p, N, facts);
    return facts;
}

EngineChoice choose_engine(const StructuralFacts& facts, double startSeconds, std::int64_t repeats) {
    const std::string order = std::to_string(facts.columns);
    if (facts.rows != facts.columns) {
        return {kEngineNative, "native: rectangular (" + std::to_string(facts.rows) + " x " + order + ")"};
    }
    const std::string perColumn = figure(facts.entriesPerColumn) + " entries per column";
    if (facts.patternSymmetry < kMeshSymmetry) {
        return {kEngineNative, "native: unsymmetric pattern (" + figure(100.0 * facts.patternSymmetry) +
                                   "% of the entries mirrored), order " + order};
    }
    if (static_cast<double>(facts.longestLine) > kMeshLongestLinePerColumn * facts.entriesPerColumn) {
        return {kEngineNative, "native: not a mesh, lines of very different lengths (the longest " +
                                   std::to_string(facts.longestLine) + " entries, " + perColumn + ", " +
                                   std::to_string(facts.denseLines) + " dense), order " + order};
    }
    const bool threeD = facts.entriesPerColumn >= kThreeDimensionalPerColumn;
    const std::int64_t least = threeD ? kThreeDimensionalBlock : kTwoDimensionalBlock;
    const std::string mesh = std::string(threeD ? "3-D" : "2-D") + " mesh pattern";
    if (facts.largestBlock < least) {
        return {kEngineNative, "native: " + mesh + ", largest diagonal block " + std::to_string(facts.largestBlock) +
                                   " below " + std::to_string(least) + ", order " + order + ", " + perColumn};
    }
    const std::string sizes = mesh + ", order " + order + ", " + perColumn + ", largest diagonal block " +
                              std::to_string(facts.largestBlock);
    const double native = (threeD ? kNative3d : kNative2d).at(facts.largestBlock, repeats);
    const double distributed =
        (threeD ? kDistributed3d : kDistributed2d).at(facts.largestBlock, repeats) + startSeconds;
    const std::string run = repeats > 0 ? " over the first run and " + std::to_string(repeats) + " repetitions" : "";
    const std::string expected = ", expected " + figure(native, "%.2f") + " s native against " +
                                 figure(distributed, "%.2f") + " s with the distributed engine's start of " +
                                 figure(startSeconds, "%.2f") + " s" + run;
    if (native <= distributed) return {kEngineNative, "native: " + sizes + expected};
    return {kEngineMumps, "mumps: " + sizes + expected};
}

EngineChoice choose_engine(int M, int N, int NE, const int* IRN, const int* JCN, double startSeconds,
                           std::int64_t repeats) {
    if (M == N && N < kThreeDimensionalBlock) {
        return {kEngineNative, "native: order " + std::to_string(N) + ", below the least diagonal block of order " +
                                   std::to_string(kThreeDimensionalBlock) + " the distributed engine is given"};
    }
    StructuralFacts shape;
    shape.rows = M;
    shape.columns = N;
    return choose_engine(M != N ? shape : structural_facts(M, N, NE, IRN, JCN, true), startSeconds, repeats);
}

}  // namespace kelsparse::command
