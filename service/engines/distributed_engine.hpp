// The service's view of a distributed engine: what the engine interface of the service object asks
// of it, phase by phase. The server program installs the one it links (the MUMPS engine, which runs
// its jobs in processes of their own); a process without one (an in-process object of a front end)
// offers the native engine only. No process that loads this file runs MPI.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelsparse/engine.hpp"

namespace kelsparse::service {

// The outcome of one phase: EINFO(1..3) of the engine interface.
struct EngineOutcome {
    int status = 0;  // 0, kEngineRankDeficient or a negative code of kelsparse/engine.hpp
    int code = 0;    // the engine's own status
    int detail = 0;  // the engine's detail
};

// What the last phases left, in the units of EngineStatistics.
struct EngineFigures {
    std::int64_t factorEntries = 0;
    std::int64_t estimatedFactorEntries = 0;
    std::int64_t ordering = 0;  // the ordering used: kOrdering... of kelsparse/engine.hpp
    std::int64_t nullPivots = 0;
    std::int64_t delayedPivots = 0;
    std::int64_t lastCode = 0;
    double operations = 0.0;
    double estimatedOperations = 0.0;
    std::vector<std::int64_t> memoryPerRank;  // bytes, rank 0 first
};

class DistributedEngine {
public:
    virtual ~DistributedEngine() = default;

    // A job of `ranks` ranks, the ranks after the first on the hosts of `hostsFile` (empty: this
    // machine); the job before ends. A job that fails in any way (a status of ends_job) has been
    // ended when the call returns; the next start begins a new one.
    virtual EngineOutcome start(int ranks, const std::string& hostsFile) = 0;
    // The ranks of the running job (0 when none runs).
    virtual int ranks() const = 0;
    // The matrix of order n with `entries` entries (1-based indices, kept by the engine). `ordering`
    // is one of kOrdering... of kelsparse/engine.hpp (kOrderingChosen: the engine chooses).
    virtual EngineOutcome analyse(int n, std::int64_t entries, const int* rows, const int* columns,
                                  const double* values, int ordering) = 0;
    // The values of the analysed entries; `extraMemoryPercent` the extra working memory in percent
    // (ECNTL(3)), doubled on a shortage at most three times.
    virtual EngineOutcome factorize(const double* values, int extraMemoryPercent) = 0;
    // `count` right-hand sides of length n one after another, solved into x; err 3 per right-hand
    // side. `job` as KS30CD's; `refinementSteps` the most steps of refinement.
    virtual EngineOutcome solve(bool transposed, int count, int job, int refinementSteps, const double* rhs, double* x,
                                double* err) = 0;
    // The variables without a pivot after the last factorization, 1-based, increasing.
    virtual std::vector<int> nullPivots() const = 0;
    virtual EngineFigures figures() const = 0;
};

// Whether a phase that ended with `status` ended the job too (nothing of it is left).
constexpr bool ends_job(int status) {
    return status == kEngineJobLost || status == kEngineHostUnreachable || status == kEngineTimedOut ||
           status == kEngineCommunicationFailed;
}

// The distributed engine a server program offers: set once at start-up, before any object exists.
using DistributedEngineMaker = std::unique_ptr<DistributedEngine> (*)();
void offer_distributed_engine(DistributedEngineMaker maker);
// A new engine of the kind offered; null when the process offers none.
std::unique_ptr<DistributedEngine> make_distributed_engine();

}  // namespace kelsparse::service
