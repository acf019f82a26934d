// Solution with the distributed factors: the right-hand sides are gathered on rank 0 and the
// solutions come back there. MUMPS refines and analyses the error of one right-hand side at a time,
// so a solve that asks for either runs once per right-hand side.
#include <algorithm>
#include <limits>

#include "kelsparse/engine.hpp"
#include "mumps/mumps_engine.hpp"

namespace kelsparse::mumps {
namespace {

constexpr int kErrorAnalysisFull = 1;      // ICNTL(11): backward errors, forward error estimate
constexpr int kErrorAnalysisBackward = 2;  // ICNTL(11): backward errors only

}  // namespace

service::EngineOutcome MumpsEngine::solve(bool transposed, int count, int job, int refinementSteps, const double* rhs,
                                          double* x, double* err) {
    const auto n = static_cast<std::size_t>(id_.n);
    std::copy(rhs, rhs + n * static_cast<std::size_t>(count), x);  // MUMPS solves in place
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
    for (int batch = 0; batch < batches; ++batch) {
        id_.rhs = x + static_cast<std::size_t>(batch) * n;
        const service::EngineOutcome outcome = run(command);
        if (outcome.status < 0) return outcome;
        if (oneAtATime) {
            err[3 * batch] = id_.rinfog[6];                       // RINFOG(7): omega 1
            err[3 * batch + 1] = id_.rinfog[7];                   // RINFOG(8): omega 2
            err[3 * batch + 2] = job >= 4 ? id_.rinfog[8] : 0.0;  // RINFOG(9): forward error estimate
        }
    }
    id_.rhs = nullptr;
    return {0, id_.infog[0], id_.infog[1]};
}

}  // namespace kelsparse::mumps
