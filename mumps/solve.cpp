// Solution with the distributed factors: the right-hand sides are on rank 0 and the solutions come
// back there. MUMPS refines and analyses the error of one right-hand side at a time, so a solve that
// asks for either runs once per right-hand side.
#include <algorithm>
#include <limits>

#include "kelsparse/engine.hpp"
#include "mumps/rank_zero.hpp"

namespace kelsparse::mumps {
namespace {

constexpr int kErrorAnalysisFull = 1;      // ICNTL(11): backward errors, forward error estimate
constexpr int kErrorAnalysisBackward = 2;  // ICNTL(11): backward errors only

}  // namespace

bool RankZero::solve(MessageReader& request) {
    const bool transposed = request.get<std::int32_t>() != 0;
    const int count = request.get<std::int32_t>();
    const int job = request.get<std::int32_t>();
    const int refinementSteps = request.get<std::int32_t>();
    std::vector<double> x = request.getArray<double>();  // MUMPS solves in place
    const auto n = static_cast<std::size_t>(id_.n);
    if (!request.ok() || count < 1 || x.size() != n * static_cast<std::size_t>(count)) return false;
    std::vector<double> err(3 * static_cast<std::size_t>(count), 0.0);
    Command command = controls(kMumpsSolve);
    command.icntl[8] = transposed ? 0 : 1;               // ICNTL(9): 1 solves A x = b
    command.icntl[9] = job >= 3 ? refinementSteps : 0;   // ICNTL(10): most refinement steps
    command.icntl[10] = job >= 4   ? kErrorAnalysisFull  // ICNTL(11)
                        : job >= 2 ? kErrorAnalysisBackward
                                   : 0;
    command.cntl[1] = std::numeric_limits<double>::epsilon();  // CNTL(2): refine while the backward error improves
    const bool oneAtATime = job >= 2;
    const int batches = oneAtATime ? count : 1;
    id_.lrhs = id_.n;
    id_.nrhs = oneAtATime ? 1 : count;
    service::EngineOutcome outcome;
    for (int batch = 0; batch < batches && outcome.status >= 0; ++batch) {
        id_.rhs = x.data() + static_cast<std::size_t>(batch) * n;
        outcome = run(command);
        if (oneAtATime && outcome.status >= 0) {
            err[3 * batch] = id_.rinfog[6];                       // RINFOG(7): omega 1
            err[3 * batch + 1] = id_.rinfog[7];                   // RINFOG(8): omega 2
            err[3 * batch + 2] = job >= 4 ? id_.rinfog[8] : 0.0;  // RINFOG(9): forward error estimate
        }
    }
    id_.rhs = nullptr;
    return reply(outcome, [&](MessageWriter& message) {
        message.putArray(std::span<const double>(x));
        message.putArray(std::span<const double>(err));
    });
}

}  // namespace kelsparse::mumps
