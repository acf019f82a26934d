// Checks shared by the tests of the rank queries.
#pragma once

#include <vector>

namespace kelsparse::test {

// A row or column list of a rank query holds every index once: the `flagged` ones increasing from
// the front, the others increasing from the back.
void expect_rank_lists(const std::vector<int>& list, int flagged);

}  // namespace kelsparse::test
