/*
 * Drives call_growing_space and grown_length through table cases. The first test scripts the
 * status of each call and a grow callback that succeeds a fixed number of times, then checks the
 * final status, the number of calls, whether room ran out and how often grow ran. The second test
 * checks how a length grows: it doubles or takes the demand, whichever is larger, and never goes
 * past INT_MAX.
 */
#include "kelsparse/space_retry.hpp"  // first: the header needs nothing before it

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "kelsparse/kernel_status.hpp"

namespace kelsparse {
namespace {

constexpr int kShort = status::kShortOfSpace;

// The statuses a routine returns call after call, and how often the arrays can grow.
struct RetryCase {
    std::string name;
    std::vector<int> statuses;  // the last one repeats
    int growths;                // grow succeeds this often, then refuses
    int maxCalls;
    SpaceRetry expected;
    int grown;  // calls of grow
};

TEST(SpaceRetry, CallsAgainOnlyAfterAShortageWhileTheArraysGrow) {
    // The two limits differ. With growths 2, the third grow is refused after the third call, so
    // outOfRoom is true. With maxCalls 3, the third grow is granted but no fourth call follows, so
    // outOfRoom stays false.
    const RetryCase cases[] = {
        {"success at once", {0}, 5, INT_MAX, {0, 1, false}, 0},
        {"a warning is no shortage", {2}, 5, INT_MAX, {2, 1, false}, 0},
        {"another error is not retried", {-4}, 5, INT_MAX, {-4, 1, false}, 0},
        {"shortages then success", {kShort, kShort, 0}, 5, INT_MAX, {0, 3, false}, 2},
        {"shortage then another error", {kShort, -6}, 5, INT_MAX, {-6, 2, false}, 1},
        {"arrays that cannot grow", {kShort}, 0, INT_MAX, {kShort, 1, true}, 1},
        {"growth refused after two", {kShort}, 2, INT_MAX, {kShort, 3, true}, 3},
        {"call limit: grown after the last call", {kShort}, 10, 3, {kShort, 3, false}, 3},
        {"call limit not reached", {kShort, 1}, 10, 3, {1, 2, false}, 1},
    };
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t next = 0;
        int grown = 0;
        const auto call = [&] { return c.statuses[std::min(next++, c.statuses.size() - 1)]; };
        // Grow answers true for the first `growths` calls and false after that. `grown` counts
        // every call of grow, refused ones included.
        const auto grow = [&] { return ++grown <= c.growths; };
        const SpaceRetry outcome = call_growing_space(call, grow, c.maxCalls);
        EXPECT_EQ(outcome.status, c.expected.status);
        EXPECT_EQ(outcome.calls, c.expected.calls);
        EXPECT_EQ(static_cast<int>(next), c.expected.calls);
        EXPECT_EQ(outcome.outOfRoom, c.expected.outOfRoom);
        EXPECT_EQ(grown, c.grown);
    }
}

// INT_MAX / 2 doubled is exactly INT_MAX - 1, and one more would pass the int range, so it is held
// at INT_MAX. A negative demand is ignored (100 gives 200), and length 0 takes the demand (8).
TEST(SpaceRetry, GrownLengthDoublesOrTakesTheDemandWithinTheIntRange) {
    struct Case {
        int length, asked, expected;
    } const cases[] = {
        {10, 0, 20},
        {10, 15, 20},
        {10, 35, 35},
        {0, 8, 8},
        {100, -3, 200},
        {INT_MAX / 2, 0, INT_MAX - 1},
        {INT_MAX / 2 + 1, 0, INT_MAX},
        {100, INT_MAX, INT_MAX},
        {INT_MAX, 0, INT_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(grown_length(c.length, c.asked), c.expected) << c.length << ", " << c.asked;
    }
}

}  // namespace
}  // namespace kelsparse
