// Calling a kernel routine whose arrays may be too short: call it, and while it reports that LA (or
// LFACT) is too short, grow the arrays and call it again.
//
// The kernel allocates nothing, so whoever lends it the arrays grows them: the service object (its
// workspace), the front ends, the tests and the benchmarks all call through call_growing_space
// with their own ways of growing.
#pragma once

#include <climits>
#include <cstdint>

#include "kelsparse/kernel.hpp"
#include "kelsparse/kernel_status.hpp"

namespace kelsparse {

// How a call_growing_space ended.
struct SpaceRetry {
    int status = status::kSuccess;  // INFO(1) of the last call
    int calls = 0;                  // calls of the routine made
    bool outOfRoom = false;         // stopped at a shortage because the arrays could not grow
};

// Runs `call` (one call of the routine on the present arrays, returning its INFO(1)) until it
// reports anything but status::kShortOfSpace. After each shortage `grow` lengthens the arrays and
// puts back whatever the failed call changed that the next call reads; it returns false when the
// arrays cannot grow, which ends the sequence with the shortage standing. At most `maxCalls` calls
// are made; the arrays are still grown after the last one.
template <class Call, class Grow>
SpaceRetry call_growing_space(Call&& call, Grow&& grow, int maxCalls = INT_MAX) {
    SpaceRetry outcome;
    for (;;) {
        outcome.status = call();
        ++outcome.calls;
        if (outcome.status != status::kShortOfSpace) return outcome;
        if (!grow()) {
            outcome.outOfRoom = true;
            return outcome;
        }
        if (outcome.calls >= maxCalls) return outcome;
    }
}

// The length to call again with after a shortage: twice `length`, or `asked` (the routine's INFO(3)
// after an analysis, INFO(4) after a factorization) when that is more; at most the largest int.
constexpr int grown_length(int length, int asked) {
    const std::int64_t doubled = 2 * std::int64_t{length};
    return saturate_int(doubled > asked ? doubled : std::int64_t{asked});
}

}  // namespace kelsparse
