// The phases of a run served by the server's distributed engine (IKelSparseEngine, MUMPS over MPI):
// EngineAnalyse, EngineFactorize and EngineSolve, with the engine's statistics after the analysis
// and each factorization.
#pragma once

#include "tools/kelsparse/matrix_source.hpp"
#include "tools/kelsparse/progress.hpp"
#include "tools/kelsparse/solver_calls.hpp"
#include "tools/lib/frontend/engine_session.hpp"

namespace kelsparse::command {

class EngineCalls final : public SolverCalls {
public:
    EngineCalls(DistributedEngine& engine, Progress& progress, const MatrixInput& input);

    Json analyse() override;
    Json factorize(int job, const std::vector<double>& values, const std::string& phase,
                   const std::string& shownName) override;
    Json solve(const std::vector<double>& b, bool transposed, int job, std::vector<double>& x) override;

private:
    DistributedEngine& engine_;
    Progress& progress_;
    const MatrixInput& input_;
};

}  // namespace kelsparse::command
