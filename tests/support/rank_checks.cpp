/*
 * Checks a rank-query list: it must be a permutation of 1..size whose first `flagged` entries rise
 * and whose other entries rise when read from the back. For example, {2, 5, 4, 3, 1} with flagged
 * 2 passes.
 */
#include "tests/support/rank_checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace kelsparse::test {

void expect_rank_lists(const std::vector<int>& list, int flagged) {
    std::vector<int> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> all(list.size());
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(sorted, all);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.begin() + flagged));
    EXPECT_TRUE(std::is_sorted(list.rbegin(), list.rend() - flagged));
}

}  // namespace kelsparse::test
