// The MUMPS engine as the service sees it (service/engines/distributed_engine.hpp): each phase is a request
// to rank 0 of the job (job.hpp) and its reply. MUMPS itself runs in rank 0 (rank_zero.hpp).
#pragma once

#include <memory>
#include <vector>

#include "mumps/job.hpp"
#include "service/engines/distributed_engine.hpp"

namespace kelsparse::mumps {

class MumpsEngine final : public service::DistributedEngine {
public:
    MumpsEngine() = default;
    ~MumpsEngine() override = default;

    service::EngineOutcome start(int ranks, const std::string& hostsFile) override;
    int ranks() const override { return job_ != nullptr ? job_->ranks() : 0; }
    service::EngineOutcome analyse(int n, std::int64_t entries, const int* rows, const int* columns,
                                   const double* values, int ordering) override;
    service::EngineOutcome factorize(const double* values, int extraMemoryPercent) override;
    service::EngineOutcome solve(bool transposed, int count, int job, int refinementSteps, const double* rhs, double* x,
                                 double* err) override;
    std::vector<int> nullPivots() const override { return nullPivots_; }
    service::EngineFigures figures() const override { return figures_; }

private:
    // Sends `request` to rank 0 and reads the outcome and the figures of its reply, the rest left
    // in `reply`. A job that failed is ended.
    service::EngineOutcome call(const MessageWriter& request, MessageReader& reply);

    std::unique_ptr<Job> job_;
    std::int64_t order_ = 0;
    std::int64_t entries_ = 0;
    std::vector<int> nullPivots_;
    service::EngineFigures figures_;
};

}  // namespace kelsparse::mumps
