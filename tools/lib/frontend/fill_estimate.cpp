/*
 * Estimates from the pattern alone how many entries an L U factorization will hold, by running AMD
 * on the pattern laid out column by column. analysis_request then combines that estimate with the
 * pattern's symmetry to size the space requested for the analysis.
 */
#include "tools/lib/frontend/fill_estimate.hpp"

#include <algorithm>
#include <vector>

#include <amd.h>

#include "service/workspace/space_requests.hpp"
#include "tools/lib/frontend/engine_choice.hpp"

namespace kelsparse::command {

std::int64_t estimated_factor_entries(const tools::CoordinateMatrix& a) {
    // A 2 by 3 pattern is ordered as 3 by 3, with its missing row left empty; an order of 0 or
    // less gives 0 without calling AMD.
    const int order = std::max(a.m, a.n);
    if (order <= 0) return 0;
    // The pattern column by column (0-based); AMD itself forms A + A^T and drops duplicates.
    std::vector<int> start(static_cast<std::size_t>(order) + 1, 0);
    const std::size_t count = a.rows.size();
    auto inside = [&](std::size_t k) { return a.rows[k] >= 1 && a.rows[k] <= a.m && a.cols[k] >= 1 && a.cols[k] <= a.n; };
    // Counts each in-range entry at start[col] rather than start[col-1], so the prefix sum below
    // leaves start[j] as the first slot of 0-based column j. Out-of-range entries are skipped in
    // both passes, so the counts and the fills agree.
    for (std::size_t k = 0; k < count; ++k) {
        if (inside(k)) ++start[static_cast<std::size_t>(a.cols[k])];
    }
    for (int j = 0; j < order; ++j) start[static_cast<std::size_t>(j) + 1] += start[static_cast<std::size_t>(j)];
    // Holds each column's next free slot, advanced as entries are placed.
    std::vector<int> next(start.begin(), start.end() - 1);
    std::vector<int> rowIndex(static_cast<std::size_t>(start.back()));
    for (std::size_t k = 0; k < count; ++k) {
        if (inside(k)) rowIndex[static_cast<std::size_t>(next[static_cast<std::size_t>(a.cols[k] - 1)]++)] = a.rows[k] - 1;
    }
    std::vector<int> permutation(static_cast<std::size_t>(order));
    double control[AMD_CONTROL];
    double info[AMD_INFO];
    amd_defaults(control);
    const int status = amd_order(order, start.data(), rowIndex.data(), permutation.data(), control, info);
    // A jumbled pattern (unsorted or duplicate rows in a column) is accepted because entries
    // arrive unordered; any other status gives 0. A diagonal 3 by 3 pattern has nothing below the
    // diagonal and yields 3.
    if (status != AMD_OK && status != AMD_OK_BUT_JUMBLED) return 0;
    // AMD_LNZ counts L below the diagonal; U has as many entries above it.
    return 2 * static_cast<std::int64_t>(info[AMD_LNZ]) + order;
}

int analysis_request(const tools::CoordinateMatrix& a) {
    const int NE = a.entries();
    const StructuralFacts facts = structural_facts(a.m, a.n, NE, a.rows.data(), a.cols.data(), true);
    return service::analysis_space(NE,
                                   service::expected_analysis_entries(estimated_factor_entries(a), facts.patternSymmetry));
}

}  // namespace kelsparse::command
