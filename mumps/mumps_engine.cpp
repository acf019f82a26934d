/*
 * Implements the distributed engine by messages: each phase packs its arguments into a request,
 * the job carries it to rank 0 and back, and call reads the outcome and the figures before the
 * phase reads what remains of the reply. analyse records the order and the entry count that
 * factorize and solve use to size their arrays, so it must come before them. Once job_ is null,
 * every phase returns kEngineJobLost until start runs again.
 */
#include "mumps/mumps_engine.hpp"

#include <algorithm>

#include "kelsparse/engine.hpp"
#include "mumps/engine.hpp"

namespace kelsparse::mumps {
namespace {

std::unique_ptr<service::DistributedEngine> make_engine() {
    return std::make_unique<MumpsEngine>();
}

}  // namespace

void offer_engine() {
    service::offer_distributed_engine(make_engine);
}

service::EngineOutcome MumpsEngine::start(int ranks, const std::string& hostsFile) {
    // The previous job's figures and null pivots are cleared as well, so none of them show in the
    // new job's results.
    job_.reset();  // the job before ends first
    figures_ = {};
    nullPivots_.clear();
    service::EngineOutcome outcome;
    job_ = Job::start(ranks, hostsFile, outcome);
    return outcome;
}

service::EngineOutcome MumpsEngine::call(const MessageWriter& request, MessageReader& reply) {
    if (job_ == nullptr) return {kEngineJobLost, 0, 0};
    // A failed exchange may leave the stream partway through a message, so the job is dropped
    // rather than reused.
    if (!job_->call(request, reply)) {
        job_.reset();
        return {kEngineJobLost, 0, 0};
    }
    const service::EngineOutcome outcome = get_outcome(reply);
    figures_ = get_figures(reply);
    // A status that ends the job drops it here, after its outcome and figures were read.
    if (service::ends_job(outcome.status)) job_.reset();
    return outcome;
}

service::EngineOutcome MumpsEngine::analyse(int n, std::int64_t entries, const int* rows, const int* columns,
                                            const double* values, int ordering) {
    const auto count = static_cast<std::size_t>(entries);
    MessageWriter request(MessageKind::Analyse);
    request.put<std::int32_t>(n);
    request.put<std::int32_t>(ordering);
    // The arrays are sent from the caller's memory; they stay valid because the send happens
    // inside call, before this method returns.
    request.putArray(std::span<const int>(rows, count));
    request.putArray(std::span<const int>(columns, count));
    request.putArray(std::span<const double>(values, count));
    MessageReader reply;
    order_ = n;
    entries_ = entries;
    return call(request, reply);
}

service::EngineOutcome MumpsEngine::factorize(const double* values, int extraMemoryPercent) {
    MessageWriter request(MessageKind::Factorize);
    request.put<std::int32_t>(extraMemoryPercent);
    request.putArray(std::span<const double>(values, static_cast<std::size_t>(entries_)));
    MessageReader reply;
    const service::EngineOutcome outcome = call(request, reply);
    // The pivots are read only after a non-negative status; a failure leaves the list empty.
    nullPivots_ = outcome.status >= 0 ? reply.getArray<int>() : std::vector<int>();
    return outcome;
}

service::EngineOutcome MumpsEngine::solve(bool transposed, int count, int job, int refinementSteps, const double* rhs,
                                          double* x, double* err) {
    // One column of order_ entries per right-hand side; e.g. order 1000 and 2 right-hand sides
    // send and expect 2000 doubles, with 6 error entries (3 per right-hand side).
    const auto length = static_cast<std::size_t>(order_) * static_cast<std::size_t>(count);
    MessageWriter request(MessageKind::Solve);
    request.put<std::int32_t>(transposed ? 1 : 0);
    request.put<std::int32_t>(count);
    request.put<std::int32_t>(job);
    request.put<std::int32_t>(refinementSteps);
    request.putArray(std::span<const double>(rhs, length));
    MessageReader reply;
    service::EngineOutcome outcome = call(request, reply);
    if (outcome.status < 0) return outcome;
    // getArrayInto refuses an array longer than the caller's buffer, so x and err are never
    // overrun.
    if (!reply.getArrayInto(x, length) || !reply.getArrayInto(err, 3 * static_cast<std::size_t>(count))) {
        job_.reset();  // a reply that is not what was asked for: the job cannot be trusted
        return {kEngineJobLost, 0, 0};
    }
    return outcome;
}

}  // namespace kelsparse::mumps
