// The MUMPS engine as the service sees it (service/distributed_engine.hpp), one file per phase:
// analyse.cpp, factorize.cpp, solve.cpp; the job and the instance in mumps_engine.cpp.
#pragma once

#include <dmumps_c.h>

#include <vector>

#include "mumps/job.hpp"
#include "service/distributed_engine.hpp"

namespace kelsparse::mumps {

class MumpsEngine final : public service::DistributedEngine {
public:
    MumpsEngine();
    ~MumpsEngine() override;

    service::EngineOutcome start(int ranks, const std::string& hostsFile) override;
    int ranks() const override { return job_.ranks(); }
    bool lost() const override { return job_.lost(); }
    service::EngineOutcome analyse(int n, std::int64_t entries, const int* rows, const int* columns,
                                   const double* values, int ordering) override;
    service::EngineOutcome factorize(const double* values, int extraMemoryPercent) override;
    service::EngineOutcome solve(bool transposed, int count, int job, int refinementSteps, const double* rhs, double* x,
                                 double* err) override;
    std::vector<int> nullPivots() const override;
    service::EngineFigures figures() const override { return figures_; }

private:
    // Runs `job` of MUMPS with `command`'s controls on every rank. The outcome: success, the
    // job lost, or MUMPS's error in INFOG(1..2).
    service::EngineOutcome run(Command command);
    // The controls every call starts from: MUMPS's defaults, silent, null pivots detected.
    Command controls(int job) const;
    // Ends the MUMPS instance (when there is one).
    void endInstance();

    Job& job_;
    DMUMPS_STRUC_C id_{};
    bool instance_ = false;  // id_ has been initialised on the job
    std::array<MUMPS_INT, 60> defaults_{};
    std::array<double, 15> defaultReals_{};
    int ordering_ = 7;
    // The matrix, kept on rank 0 for the factorizations: MUMPS reads the pattern from here.
    std::vector<MUMPS_INT> rows_, columns_;
    std::vector<double> values_;
    service::EngineFigures figures_;
};

}  // namespace kelsparse::mumps
