#include "tools/lib/frontend/engine_session.hpp"

#include <chrono>

#include "service/engine_choice.hpp"
#include "tools/lib/frontend/errors.hpp"

namespace kelsparse::command {
namespace {

constexpr int kChosenOrdering = 0;  // ECNTL(1) = 0: the server chooses the ordering from the matrix

void usage(const std::string& message) {
    throw CommandError(ErrorKind::Usage, message);
}

}  // namespace

Json EngineDecision::describe() const {
    Json engine;
    engine["requested"] = requested;
    engine["engine"] = name();
    engine["ranks"] = ranks;
    if (mumps() && !hosts.empty()) engine["hosts"] = hosts;
    engine["reason"] = reason;
    if (requested == "auto") engine["facts_seconds"] = seconds;
    if (mumps()) engine["start_seconds"] = startSeconds;
    return engine;
}

void check_engine_request(const EngineRequest& request, bool inProcess, bool rankQuery, const std::string& what) {
    const std::string& engine = request.engine;
    if (engine != "native" && engine != "mumps" && engine != "auto") {
        usage(what + ": '" + engine + "' is not an engine (native, mumps or auto)");
    }
    if (engine == "native" && (request.ranks != 0 || !request.hosts.empty())) {
        usage("ranks and hosts choose the distributed engine's ranks: give them with " + what + " mumps or auto");
    }
    if (request.ranks < 0 || request.ranks > kEngineMostRanks) {
        usage("ranks must be 1 to " + std::to_string(kEngineMostRanks) + ", not " + std::to_string(request.ranks));
    }
    if (engine != "mumps") return;
    if (inProcess) {
        usage("the distributed engine (" + what +
              " mumps) runs in the server, where MPI starts its ranks: it "
              "cannot serve in process; use the server, or the native engine");
    }
    if (rankQuery) {
        usage(
            "the rank and the rows and columns that carry it come from the native engine's rank-revealing "
            "factorization: use " +
            what + " native or auto for a rank query");
    }
}

EngineDecision decide_engine(const EngineRequest& request, const tools::CoordinateMatrix& a, bool inProcess,
                             bool rankQuery) {
    EngineDecision decision;
    decision.requested = request.engine;
    decision.hosts = request.hosts;
    const int ranks = request.ranks > 0 ? request.ranks : 1;
    if (request.engine == "native") {
        decision.reason = "native: asked for";
    } else if (request.engine == "mumps") {
        if (a.m != a.n) {
            throw CommandError(ErrorKind::BadInput, "the distributed engine takes square matrices; A is " +
                                                        std::to_string(a.m) + " x " + std::to_string(a.n) +
                                                        ": use the native engine");
        }
        decision.kind = kEngineMumps;
        decision.ranks = ranks;
        decision.reason = "mumps: asked for";
    } else if (inProcess) {
        decision.reason = "native: in process (the distributed engine runs in the server)";
    } else if (rankQuery) {
        decision.reason = "native: rank queries are served by the native engine";
    } else {
        const auto start = std::chrono::steady_clock::now();
        const service::EngineChoice choice =
            service::choose_engine(a.m, a.n, a.entries(), a.rows.data(), a.cols.data());
        decision.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        decision.kind = choice.kind;
        decision.ranks = choice.kind == kEngineMumps ? ranks : 1;
        decision.reason = choice.reason;
    }
    return decision;
}

std::string engine_status_text(const int* einfo) {
    switch (einfo[0]) {
        case 0:
            return "success";
        case kEngineRankDeficient:
            return "warning: the matrix is rank deficient (null pivots were found)";
        case kEngineBadArgument:
            return "an argument is out of range (kind, ranks, order, counts, JOB or TRANS)";
        case kEngineNoAnalysis:
            return "called out of order (factorize before an analysis, solve or rank before a factorization)";
        case kEngineUnavailable:
            return "the server has no distributed engine (or lost it to a rank that ended before)";
        case kEngineStartFailed:
            return "MPI or its ranks could not be started (the worker program, the hosts file; as root OpenMPI "
                   "needs OMPI_ALLOW_RUN_AS_ROOT=1 and OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 in the environment)";
        case kEngineJobLost:
            return "a rank of the job ended during the call: the job has been ended";
        case kEngineFailed:
            return "MUMPS reported an error: INFOG(1) = " + std::to_string(einfo[1]) +
                   ", INFOG(2) = " + std::to_string(einfo[2]) +
                   (einfo[1] == -10 ? " (the matrix is numerically singular)" : "");
        default:
            return "status " + std::to_string(einfo[0]);
    }
}

DistributedEngine::DistributedEngine(Session& session, const EngineDecision& decision)
    : session_(session), ranks_(decision.ranks) {
    session_.check(session_.solver().QueryInterface(IID_IKelSparseEngine, reinterpret_cast<void**>(&engine_)),
                   "QueryInterface(IKelSparseEngine)");
    Info einfo{};
    session_.check(engine_->SelectEngine(kEngineMumps, decision.ranks, decision.hosts, einfo.data()), "SelectEngine");
    if (einfo[0] < 0) {
        throw CommandError(ErrorKind::ServerUnavailable, "the distributed engine on " + std::to_string(decision.ranks) +
                                                             (decision.ranks == 1 ? " rank" : " ranks") +
                                                             " cannot serve: " + engine_status_text(einfo.data()));
    }
}

DistributedEngine::~DistributedEngine() {
    if (engine_ != nullptr) engine_->Release();
}

DistributedEngine::Info DistributedEngine::analyse(const tools::CoordinateMatrix& a) {
    Info einfo{};
    std::array<int, kEngineControlLength> ecntl{kChosenOrdering};
    session_.check(engine_->EngineAnalyse(a.m, a.n, a.entries(), a.values.data(), a.rows.data(), a.cols.data(),
                                          ecntl.data(), einfo.data()),
                   "EngineAnalyse");
    return einfo;
}

DistributedEngine::Info DistributedEngine::factorize(int job, const std::vector<double>& values) {
    Info einfo{};
    session_.check(engine_->EngineFactorize(job, static_cast<int>(values.size()), values.data(), einfo.data()),
                   "EngineFactorize");
    return einfo;
}

DistributedEngine::Info DistributedEngine::solve(int N, const double* b, int nrhs, bool transposed, int job, double* x,
                                                 double* err) {
    Info einfo{};
    session_.check(engine_->EngineSolve(N, transposed ? 1 : 0, nrhs, job, b, x, err, einfo.data()), "EngineSolve");
    return einfo;
}

DistributedEngine::Info DistributedEngine::rank(int N, int& rank, std::vector<int>& nulls) {
    Info einfo{};
    nulls.assign(static_cast<std::size_t>(N), 0);
    rank = N;
    session_.check(engine_->EngineRank(N, &rank, nulls.data(), einfo.data()), "EngineRank");
    nulls.resize(static_cast<std::size_t>(N - rank));
    return einfo;
}

Json DistributedEngine::statistics() {
    Info einfo{};
    std::array<std::int64_t, kEngineStatisticsLength> estat{};
    std::array<double, kEngineRealStatisticsLength> rstat{};
    std::vector<std::int64_t> memory(static_cast<std::size_t>(ranks_), 0);
    session_.check(engine_->EngineStatistics(ranks_, estat.data(), rstat.data(), memory.data(), einfo.data()),
                   "EngineStatistics");
    Json stats;
    stats["factor_entries"] = estat[4];
    stats["estimated_factor_entries"] = estat[5];
    stats["ordering"] = ordering_name(estat[6]);
    stats["null_pivots"] = estat[7];
    stats["delayed_pivots"] = estat[8];
    stats["memory_bytes_largest_rank"] = estat[9];
    stats["memory_bytes_total"] = estat[10];
    stats["memory_bytes_per_rank"] = memory;
    stats["operations"] = rstat[0];
    return stats;
}

std::unique_ptr<DistributedEngine> start_engine(Session& session, EngineDecision& decision) {
    if (!decision.mumps()) return nullptr;
    try {
        return std::make_unique<DistributedEngine>(session, decision);
    } catch (const CommandError& error) {
        if (decision.requested != "auto" || error.kind != ErrorKind::ServerUnavailable) throw;
        decision.reason += "; " + std::string(error.what()) + ": native served";
        decision.kind = kEngineNative;
        decision.ranks = 1;
        return nullptr;
    }
}

std::string ordering_name(std::int64_t orderingPlusOne) {
    switch (orderingPlusOne) {
        case 1:
            return "AMD";
        case 2:
            return "given";
        case 3:
            return "AMF";
        case 4:
            return "SCOTCH";
        case 5:
            return "PORD";
        case 6:
            return "METIS";
        case 7:
            return "QAMD";
        default:
            return "none";
    }
}

}  // namespace kelsparse::command
