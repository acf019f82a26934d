// The phases of a run on one matrix, whichever engine serves them: each call is timed (with the
// terminal progress line) and described as a phase of the report, with "status" (below 0: failed)
// and "status_text".
#pragma once

#include <string>
#include <vector>

#include "tools/lib/frontend/json.hpp"

namespace kelsparse::command {

class SolverCalls {
public:
    virtual ~SolverCalls() = default;

    virtual Json analyse() = 0;
    // JOB 1 factorizes with `values` in the entry order of the analysed matrix, JOB 2 refactorizes;
    // `phase` names it in the report ("factorize", "refactorize"), `shownName` the matrix the values
    // come from.
    virtual Json factorize(int job, const std::vector<double>& values, const std::string& phase,
                           const std::string& shownName) = 0;
    // The solution of A x = b (A^T x = b) in `x`, with the backward errors ("backward_errors") after
    // JOB 2 and more, and the forward error estimate ("forward_error_estimate") after JOB 4.
    virtual Json solve(const std::vector<double>& b, bool transposed, int job, std::vector<double>& x) = 0;
};

}  // namespace kelsparse::command
