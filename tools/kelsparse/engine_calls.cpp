/*
 * Serves the SolverCalls phases with the distributed engine. Each of analyse, factorize and solve
 * runs its engine call inside timed, which shows it on the progress line and returns the seconds,
 * then builds the report phase with phase_head. The engine's statistics are read and added only
 * when EINFO(1) is not negative, after the analysis or a factorization; a solve adds error figures
 * according to its JOB. The engine, progress and input are held by reference, so they must outlive
 * the object.
 */
#include "tools/kelsparse/engine_calls.hpp"

namespace kelsparse::command {
namespace {

constexpr int kFirstJobWithBackwardErrors = 2;
constexpr int kJobWithForwardError = 4;

Json phase_head(const std::string& phase, const char* method, int job, const DistributedEngine::Info& einfo,
                double seconds) {
    Json head;
    head["phase"] = phase;
    head["method"] = method;
    // analyse passes job 0, so its phase carries no job field.
    if (job > 0) head["job"] = job;
    head["engine"] = "mumps";
    head["status"] = einfo[0];
    head["status_text"] = engine_status_text(einfo.data());
    head["seconds"] = seconds;
    head["einfo"] = einfo;
    return head;
}

}  // namespace

EngineCalls::EngineCalls(DistributedEngine& engine, Progress& progress, const MatrixInput& input)
    : engine_(engine), progress_(progress), input_(input) {}

Json EngineCalls::analyse() {
    DistributedEngine::Info einfo{};
    const double seconds = timed(progress_, "analyse (EngineAnalyse)", [&] { einfo = engine_.analyse(input_.matrix); });
    Json phase = phase_head("analyse", "EngineAnalyse", 0, einfo, seconds);
    if (einfo[0] >= 0) {
        const Json stats = engine_.statistics();
        phase["ordering"] = stats["ordering"];
        phase["estimated_factor_entries"] = stats["estimated_factor_entries"];
    }
    return phase;
}

Json EngineCalls::factorize(int job, const std::vector<double>& values, const std::string& phaseName,
                            const std::string& shownName) {
    DistributedEngine::Info einfo{};
    const double seconds = timed(progress_, phaseName + " (EngineFactorize JOB " + std::to_string(job) + ")",
                                 [&] { einfo = engine_.factorize(job, values); });
    Json phase = phase_head(phaseName, "EngineFactorize", job, einfo, seconds);
    phase["matrix"] = shownName;
    if (einfo[0] >= 0) {
        const Json stats = engine_.statistics();
        // Rank is the order minus the null pivots: n = 1000 with 3 null pivots gives 997; a
        // statistic named rank among those copied next would replace it.
        phase["rank"] = input_.matrix.n - stats["null_pivots"].get<std::int64_t>();
        for (const auto& [key, value] : stats.items()) phase[key] = value;
    }
    return phase;
}

Json EngineCalls::solve(const std::vector<double>& b, bool transposed, int job, std::vector<double>& x) {
    const int N = input_.matrix.n;
    std::array<double, 3> error{};
    DistributedEngine::Info einfo{};
    // x is sized N and zeroed before the call, whether transposed or not.
    x.assign(static_cast<std::size_t>(N), 0.0);
    const double seconds = timed(progress_, "solve (EngineSolve JOB " + std::to_string(job) + ")", [&] {
        einfo = engine_.solve(N, b.data(), 1, transposed, job, x.data(), error.data());
    });
    Json phase = phase_head("solve", "EngineSolve", job, einfo, seconds);
    phase["transposed"] = transposed;
    // Backward errors are reported only from JOB 2 up, and the forward estimate only for JOB 4, in
    // both cases only when the solve did not fail.
    if (einfo[0] >= 0 && job >= kFirstJobWithBackwardErrors) phase["backward_errors"] = {error[0], error[1]};
    if (einfo[0] >= 0 && job == kJobWithForwardError) phase["forward_error_estimate"] = error[2];
    return phase;
}

}  // namespace kelsparse::command
