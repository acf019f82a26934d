/*
 * Checks a user's engine request, decides which engine serves a matrix, and drives that engine
 * through analysis, factorization, refactorization, solve, rank and statistics calls.
 * decide_engine produces an EngineDecision that EngineSession's constructor may still change,
 * falling back to native when an auto-chosen distributed engine fails to start. After
 * construction, a non-null engine_ selects the distributed path in every method, and a null one
 * selects the native KS30 calls through Session. values_ holds the last factorized values, which
 * the residual checks and the rank query reuse. nativeFactorized_ records whether the native
 * engine holds factors of those values, and closed_ makes every later call throw.
 */
#include "tools/lib/frontend/engine_session.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "kelsparse/kernel_status.hpp"
#include "kelsparse/ks30.hpp"
#include "tools/lib/frontend/engine_choice.hpp"
#include "tools/lib/frontend/engine_status.hpp"
#include "tools/lib/frontend/errors.hpp"
#include "tools/lib/frontend/status_text.hpp"
#include "tools/lib/solution_check.hpp"

namespace kelsparse::command {
namespace {

// Also the JOB of the native factorization that rank() runs before a rank query.
constexpr int kFreshPivots = 1;  // JOB of a factorization
constexpr int kSamePivots = 2;   // JOB of a refactorization on the same pattern
// JOB 2 and above fill the backward errors in err, and JOB 4 also fills the forward error
// estimate.
constexpr int kFirstJobWithBackwardErrors = 2;
constexpr int kJobWithForwardError = 4;
// check_engine_request rejects an interface name longer than this or one containing a slash or
// whitespace.
constexpr std::size_t kLongestInterfaceName = 15;  // the kernel's IFNAMSIZ less its terminating zero

// Always throws, so a caller's code after a failed check never runs.
void usage(const std::string& message) {
    throw CommandError(ErrorKind::Usage, message);
}

// What the native analysis's INFO says of the block triangular form, of order n.
void block_figures(const std::array<int, kKs30InfoLength>& info, int n, Json& figures) {
    figures["structural_rank"] = info[9];
    figures["triangular_columns"] = n - info[7];
    figures["nontriangular_columns"] = info[7];
    figures["nontriangular_entries"] = info[8];
    figures["largest_block_rows"] = info[6];
    figures["duplicates"] = info[10];
}

// The deleter of engine_, which gives the session's reference back through Release.
void release(IKelSparseEngine* engine) {
    if (engine != nullptr) engine->Release();
}

// The scaled residual of each solution returned, and which of them solve nothing: after refinement
// its backward error tells, without it the residual.
void judge_solutions(SolveResult& result, const tools::CoordinateMatrix& pattern, const std::vector<double>& values,
                     const double* b, int nrhs, bool transposed, int job) {
    // Without a solution, residuals and unsolved stay empty.
    if (!result.solutionReturned) return;
    // d is the length of each right-hand side and g the length of each solution; transposing swaps
    // them. For a 3 by 5 matrix not transposed, d = 3 and g = 5.
    const std::size_t d = static_cast<std::size_t>(transposed ? pattern.n : pattern.m);
    const std::size_t g = static_cast<std::size_t>(transposed ? pattern.m : pattern.n);
    // The residual decides for the jobs below tools::kFirstRefiningJob and wherever err holds no
    // backward errors.
    result.judgedByResidual = job < tools::kFirstRefiningJob || !result.backwardErrors;
    for (int k = 0; k < nrhs; ++k) {
        const std::size_t at = static_cast<std::size_t>(k);
        const double residual =
            tools::scaled_residual(pattern, values.data(), result.x.data() + at * g, b + at * d, transposed);
        result.residuals.push_back(residual);
        // ERROR(1) of right-hand side k sits at err[3k].
        const bool none = result.judgedByResidual ? tools::residual_shows_no_solution(residual)
                                                  : tools::has_no_solution(result.err[3 * at]);
        if (none) result.unsolved.push_back(k);
    }
}

// For example "1 rank" or "4 ranks", used in the start failure message.
std::string ranks_text(int ranks) {
    return std::to_string(ranks) + (ranks == 1 ? " rank" : " ranks");
}

}  // namespace

// hosts appears only for mumps with a hosts file, and facts_seconds for every auto request. It
// stays 0 when auto went native without reading facts (in process or a rank query).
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

// The engine name is checked first, so the later messages can name a known engine. The checks that
// only the distributed engine needs come last, after the early return.
void check_engine_request(const EngineRequest& request, bool inProcess, bool rankQuery, const std::string& what) {
    const std::string& engine = request.engine;
    if (engine != "native" && engine != "mumps" && engine != "auto") {
        usage(what + ": '" + engine + "' is not an engine (native, mumps or auto)");
    }
    // Either a nonzero start limit or an interface counts as a setting of the distributed engine.
    const bool settings = request.startLimit != 0.0 || !request.interface.empty();
    if (engine == "native" && (request.ranks != 0 || !request.hosts.empty() || settings)) {
        usage("ranks, hosts, the start limit and the interface are the distributed engine's: give them with " + what +
              " mumps or auto");
    }
    if (request.repeats != 0 && engine != "auto") {
        usage("the repetitions are weighed by the choice of auto: give them with " + what + " auto");
    }
    if (request.repeats < 0) usage("the repetitions must be 0 or more, not " + std::to_string(request.repeats));
    // Zero means the ranks were not given and passes this check.
    if (request.ranks < 0 || request.ranks > kEngineMostRanks) {
        usage("ranks must be 1 to " + std::to_string(kEngineMostRanks) + ", not " + std::to_string(request.ranks));
    }
    if (!request.hosts.empty() && request.ranks < 2) {
        usage("the hosts file names where the ranks after the first run, and one rank has none: give ranks of 2 or "
              "more with the hosts, or leave the hosts out");
    }
    if (!request.interface.empty() && request.hosts.empty()) {
        usage("the interface is the one the ranks of a job with other hosts talk through; a job on this machine "
              "talks through loopback: give it with a hosts file");
    }
    if (!request.interface.empty() &&
        (request.interface.size() > kLongestInterfaceName ||
         request.interface.find_first_of("/ \t\n") != std::string::npos)) {
        usage("interface: '" + request.interface + "' is not a network interface name");
    }
    // A negative, infinite or NaN limit is refused; 0 means the server's default.
    if (request.startLimit < 0.0 || !std::isfinite(request.startLimit)) {
        usage("the start limit must be a positive number of seconds");
    }
    // auto in process or for a rank query is not refused here; decide_engine routes it to native
    // instead.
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

// Only given settings are returned, so the server keeps its own defaults for the others.
std::vector<std::pair<std::string, std::string>> engine_environment(const EngineRequest& request) {
    std::vector<std::pair<std::string, std::string>> settings;
    if (request.startLimit > 0.0) {
        char seconds[32];
        // %.17g prints enough digits for the value to read back unchanged; 0.5 prints as "0.5".
        std::snprintf(seconds, sizeof seconds, "%.17g", request.startLimit);
        settings.emplace_back("KELSPARSE_ENGINE_START_SECONDS", seconds);
    }
    if (!request.interface.empty()) settings.emplace_back("KELSPARSE_ENGINE_INTERFACE", request.interface);
    return settings;
}

EngineDecision decide_engine(const EngineRequest& request, const tools::CoordinateMatrix& a, bool inProcess,
                             bool rankQuery) {
    EngineDecision decision;
    decision.requested = request.engine;
    decision.hosts = request.hosts;
    // Ranks not given (0) become one rank.
    const int ranks = request.ranks > 0 ? request.ranks : 1;
    if (request.engine == "native") {
        decision.reason = "native: asked for";
    } else if (request.engine == "mumps") {
        // Refused here, before any job starts, rather than after the start by EngineAnalyse.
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
        // Only the time spent reading the facts is timed, and it is stored as decision.seconds.
        const auto start = std::chrono::steady_clock::now();
        const command::EngineChoice choice =
            command::choose_engine(a.m, a.n, a.entries(), a.rows.data(), a.cols.data(), command::kEngineStartSeconds,
                                   request.repeats);
        decision.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        decision.kind = choice.kind;
        // The requested ranks apply only when the distributed engine is chosen; native always runs
        // on 1.
        decision.ranks = choice.kind == kEngineMumps ? ranks : 1;
        decision.reason = choice.reason;
    }
    return decision;
}

// values_ starts as the matrix's own values, so rank() before any factorization factorizes those.
EngineSession::EngineSession(Session& session, const tools::CoordinateMatrix& matrix, EngineDecision& decision,
                             const NativeControls& controls)
    : session_(session), matrix_(matrix), decision_(decision), engine_(nullptr, release), values_(matrix.values) {
    // The defaults are filled first, then overridden at 0-based indices: cntl_[1] is CNTL(2).
    ks30_default_controls(cntl_.data(), icntl_.data());
    cntl_[1] = controls.pivotThreshold;               // CNTL(2)
    cntl_[3] = controls.zeroTolerance;                // CNTL(4)
    icntl_[6] = controls.singularAsOneBlock ? 0 : 1;  // ICNTL(7)
    // For native, no engine interface is queried and engine_ stays null, which sends every later
    // call down the native path.
    if (!decision_.mumps()) return;
    const auto start = std::chrono::steady_clock::now();
    IKelSparseEngine* engine = nullptr;
    const HRESULT queried = session_.solver().QueryInterface(IID_IKelSparseEngine, reinterpret_cast<void**>(&engine));
    // Taken into engine_ before the status check, so the reference is released even when check
    // throws.
    engine_.reset(engine);  // held from here on, whatever happens next
    session_.check(queried, "QueryInterface(IKelSparseEngine)");
    std::array<int, kEngineInfoLength> einfo{};
    session_.check(engine_->SelectEngine(kEngineMumps, decision_.ranks, decision_.hosts, einfo.data()),
                   "SelectEngine");
    // A non-negative EINFO(1) means the job started. startSeconds then covers both the query and
    // SelectEngine.
    if (einfo[0] >= 0) {
        decision_.startSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return;
    }
    // Released before anything can throw below, so the failed job's engine is not held.
    engine_.reset();  // the server's object keeps no reference of ours to the engine that did not start
    const std::string why =
        "the distributed engine on " + ranks_text(decision_.ranks) + " cannot serve: " +
        engine_status_text(einfo.data(), decision_.hosts);
    // A mumps request fails outright. With auto, the reference to the caller's decision is amended
    // so the caller sees native, one rank and the reason.
    if (decision_.requested != "auto") throw CommandError(ErrorKind::ServerUnavailable, why);
    decision_.reason += "; " + why + ": native served";
    decision_.kind = kEngineNative;
    decision_.ranks = 1;
}

EngineSession::~EngineSession() = default;

void EngineSession::close() {
    engine_.reset();
    closed_ = true;
}

// Any phase other than rank, analyse and solve, that is factorize and refactorize, gets the
// factorization method.
std::string EngineSession::method(const std::string& phase) const {
    if (phase == "rank") return "KS21ADX";
    if (phase == "analyse") return decision_.mumps() ? "EngineAnalyse" : "KS30ADX";
    if (phase == "solve") return decision_.mumps() ? "EngineSolve" : "KS30CDX";
    return decision_.mumps() ? "EngineFactorize" : "KS30BDX";
}

// Shared by the distributed paths: failed means a negative EINFO(1), and the whole EINFO array
// goes into the figures.
PhaseResult EngineSession::engine_result(const std::string& phase, const char* method, int job,
                                         const int* einfo) const {
    PhaseResult result;
    result.phase = phase;
    result.method = method;
    result.job = job;
    result.status = einfo[0];
    result.statusName = "EINFO(1)";
    result.statusText = engine_status_text(einfo, decision_.hosts);
    result.failed = einfo[0] < 0;
    result.figures["einfo"] = std::vector<int>(einfo, einfo + kEngineInfoLength);
    return result;
}

PhaseResult EngineSession::analyse() {
    require_open();
    // Native factors from an earlier analysis no longer count, so a later rank() factorizes again.
    nativeFactorized_ = false;
    if (engine_) {
        std::array<int, kEngineInfoLength> einfo{};
        // The first control asks the server to choose the ordering; the others stay 0.
        std::array<int, kEngineControlLength> ecntl{kOrderingChosen};
        const tools::CoordinateMatrix& a = matrix_;
        session_.check(engine_->EngineAnalyse(a.m, a.n, a.entries(), a.values.data(), a.rows.data(), a.cols.data(),
                                              ecntl.data(), einfo.data()),
                       "EngineAnalyse");
        PhaseResult result = engine_result("analyse", "EngineAnalyse", 0, einfo.data());
        // Statistics are only asked for after a successful analysis.
        if (!result.failed) {
            const Json stats = engine_statistics();
            result.figures["ordering"] = stats["ordering"];
            result.figures["estimated_factor_entries"] = stats["estimated_factor_entries"];
        }
        return result;
    }
    // Cleared so that a failing call leaves no figures of an earlier analysis, which statistics()
    // reads.
    analyseInfo_.fill(0);
    analyseRinfo_.fill(0.0);
    session_.analyse(matrix_, cntl_.data(), icntl_.data(), analyseInfo_.data(), analyseRinfo_.data());
    const auto& info = analyseInfo_;
    PhaseResult result;
    result.phase = "analyse";
    result.method = "KS30ADX";
    result.job = 1;
    result.status = info[0];
    result.statusName = "INFO(1)";
    result.statusText = ks30_status_text(Ks30Routine::Analyse, info.data(), matrix_.n);
    result.failed = info[0] < 0;
    Json& f = result.figures;
    if (!result.failed) {
        block_figures(info, matrix_.n, f);
        f["estimated_rank"] = info[4];
        f["out_of_range"] = info[11];
        f["estimated_storage"] = info[3];
        f["operations"] = analyseRinfo_[0];
    }
    // INFO and RINFO are reported even on failure, for the status's details.
    f["info"] = info;
    f["rinfo"] = analyseRinfo_;
    return result;
}

void EngineSession::require_open() const {
    if (closed_) throw CommandError(ErrorKind::Failure, "the solver has been closed");
}

PhaseResult EngineSession::factorize(const std::vector<double>& values) {
    require_open();
    const std::string phase = "factorize";
    // A non-null engine_ means the distributed engine serves; the same holds in refactorize.
    return engine_ ? engine_factorize(kFreshPivots, values, phase) : native_factorize(kFreshPivots, values, phase);
}

PhaseResult EngineSession::refactorize(const std::vector<double>& values) {
    require_open();
    const std::string phase = "refactorize";
    return engine_ ? engine_factorize(kSamePivots, values, phase) : native_factorize(kSamePivots, values, phase);
}

// On success, values_ and nativeFactorized_ are updated, which lets rank() skip its own
// factorization. Rank deficiency is judged against min(M, N): for a 4 by 6 matrix with INFO(5) =
// 3, the rank 3 is below 4.
PhaseResult EngineSession::native_factorize(int job, const std::vector<double>& values, const std::string& phase) {
    // Cleared so a failure leaves no earlier factorization's figures for statistics().
    factorizeInfo_.fill(0);
    factorizeRinfo_.fill(0.0);
    session_.factorize(matrix_, job, values.data(), cntl_.data(), icntl_.data(), factorizeInfo_.data(),
                       factorizeRinfo_.data());
    const auto& info = factorizeInfo_;
    PhaseResult result;
    result.phase = phase;
    result.method = "KS30BDX";
    result.job = job;
    result.status = info[0];
    result.statusName = "INFO(1)";
    result.statusText = ks30_status_text(Ks30Routine::Factorize, info.data(), matrix_.n);
    result.failed = info[0] < 0;
    Json& f = result.figures;
    if (!result.failed) {
        values_ = values;
        nativeFactorized_ = true;
        result.rank = info[4];
        result.rankDeficient = info[4] < std::min(matrix_.m, matrix_.n);
        f["rank"] = info[4];
        f["storage"] = info[3];
        f["storage_per_entry"] = static_cast<double>(info[3]) / matrix_.entries();
        f["dropped"] = info[5];
        f["operations"] = factorizeRinfo_[0];
    }
    f["info"] = info;
    f["rinfo"] = factorizeRinfo_;
    return result;
}

PhaseResult EngineSession::engine_factorize(int job, const std::vector<double>& values, const std::string& phase) {
    std::array<int, kEngineInfoLength> einfo{};
    session_.check(engine_->EngineFactorize(job, static_cast<int>(values.size()), values.data(), einfo.data()),
                   "EngineFactorize");
    PhaseResult result = engine_result(phase, "EngineFactorize", job, einfo.data());
    // Set before the failure return: a singular status fails, yet still marks the matrix rank
    // deficient.
    if (einfo[0] == kEngineSingular) result.rankDeficient = true;
    if (result.failed) return result;
    values_ = values;
    // The distributed engine's factors are not the native engine's, so rank() must factorize
    // natively.
    nativeFactorized_ = false;
    const Json stats = engine_statistics();
    // The rank is the order less the null pivots: n = 1000 with 3 null pivots gives 997.
    result.rank = matrix_.n - static_cast<int>(stats["null_pivots"].get<std::int64_t>());
    result.rankDeficient = result.rank < matrix_.n || einfo[0] == kEngineRankDeficient;
    result.figures["rank"] = result.rank;
    for (const auto& [key, value] : stats.items()) result.figures[key] = value;
    return result;
}

SolveResult EngineSession::solve(const double* b, int nrhs, bool transposed, int job) {
    require_open();
    const int M = matrix_.m, N = matrix_.n;
    const std::size_t d = static_cast<std::size_t>(transposed ? N : M);
    const std::size_t g = static_cast<std::size_t>(transposed ? M : N);
    // A negative nrhs counts as no right-hand sides, so x and err are empty.
    const std::size_t count = static_cast<std::size_t>(std::max(nrhs, 0));
    SolveResult result;
    result.x.assign(g * count, 0.0);
    result.err.assign(3 * count, 0.0);
    if (engine_) {
        std::array<int, kEngineInfoLength> einfo{};
        // The distributed engine takes all right-hand sides in one call, with N as the order
        // (decide_engine admits only square matrices to it).
        session_.check(engine_->EngineSolve(N, transposed ? 1 : 0, nrhs, job, b, result.x.data(), result.err.data(),
                                            einfo.data()),
                       "EngineSolve");
        result.phase = engine_result("solve", "EngineSolve", job, einfo.data());
        result.solutionReturned = !result.phase.failed;
        result.backwardErrors = result.solutionReturned && job >= kFirstJobWithBackwardErrors;
        result.forwardError = result.solutionReturned && job == kJobWithForwardError;
        judge_solutions(result, matrix_, values_, b, nrhs, transposed, job);
        return result;
    }
    // The native engine solves one right-hand side at a time. It stops at the first negative
    // INFO(1), which info keeps for the status, and the later solutions stay zero.
    std::array<int, kKs30InfoLength> info{};
    for (std::size_t k = 0; k < count; ++k) {
        std::array<double, 3> error{};
        info.fill(0);
        session_.solve(matrix_, b + k * d, transposed, job, cntl_.data(), icntl_.data(), error, info.data(),
                       result.x.data() + k * g);
        std::copy(error.begin(), error.end(), result.err.begin() + static_cast<std::ptrdiff_t>(3 * k));
        if (info[0] < 0) break;
    }
    PhaseResult& phase = result.phase;
    phase.phase = "solve";
    phase.method = "KS30CDX";
    phase.job = job;
    phase.status = info[0];
    phase.statusName = "INFO(1)";
    phase.statusText = ks30_status_text(Ks30Routine::Solve, info.data(), N);
    phase.failed = info[0] < 0;
    phase.figures["info"] = info;
    // A refinement that did not converge or an incomplete estimate still leaves solutions in x.
    result.solutionReturned =
        info[0] >= 0 || info[0] == status::ks30cd::kNotConverged || info[0] == status::ks30cd::kEstimateIncomplete;
    result.backwardErrors = result.solutionReturned && job >= kFirstJobWithBackwardErrors;
    // The estimate is made for square matrices only.
    result.forwardError = result.solutionReturned && job == kJobWithForwardError &&
                          info[0] != status::ks30cd::kNotConverged && M == N;
    // count rather than nrhs is passed, so a negative nrhs judges nothing.
    judge_solutions(result, matrix_, values_, b, static_cast<int>(count), transposed, job);
    return result;
}

RankResult EngineSession::rank() {
    require_open();
    RankResult result;
    // The native analysis and factorization here write into local arrays, so analyseInfo_ and
    // factorizeInfo_, and with them statistics(), keep the last phases' figures.
    if (!nativeFactorized_) {
        // The native engine's factorization of the last values, on the same object.
        std::array<int, kKs30InfoLength> info{};
        std::array<double, kRinfoLength> rinfo{};
        session_.analyse(matrix_, cntl_.data(), icntl_.data(), info.data(), rinfo.data());
        if (info[0] >= 0) {
            session_.factorize(matrix_, kFreshPivots, values_.data(), cntl_.data(), icntl_.data(), info.data(),
                               rinfo.data());
        }
        if (info[0] < 0) {
            throw CommandError(ErrorKind::NumericalFailure,
                               "the native engine's factorization for the rank failed (INFO(1) = " +
                                   std::to_string(info[0]) + ")");
        }
        nativeFactorized_ = true;
    }
    const int M = matrix_.m, N = matrix_.n;
    // Fills rows and columns: those with a pivot first, the others after them in decreasing order.
    const int rank = session_.rank(matrix_, result.rows, result.columns);
    PhaseResult& phase = result.phase;
    phase.phase = "rank";
    phase.method = "KS21ADX";
    phase.statusName = "INFO(1)";
    phase.statusText = "success";
    phase.rank = rank;
    Json& f = phase.figures;
    f["rank"] = rank;
    f["rows"] = M;
    f["columns"] = N;
    // Those without a pivot follow in decreasing order, and are reported in increasing order.
    Json rowsWithout = Json::array(), colsWithout = Json::array();
    // Walking from the end down to the rank reverses the decreasing tail into increasing order.
    // For M = 5 and rank 3, this visits rows[4] and then rows[3]. std::max guards against a
    // negative rank.
    for (int k = M - 1; k >= std::max(rank, 0); --k) rowsWithout.push_back(result.rows[static_cast<std::size_t>(k)]);
    for (int k = N - 1; k >= std::max(rank, 0); --k) {
        colsWithout.push_back(result.columns[static_cast<std::size_t>(k)]);
    }
    f["rows_without_pivot"] = std::move(rowsWithout);
    f["columns_without_pivot"] = std::move(colsWithout);
    return result;
}

Json EngineSession::engine_statistics() {
    std::array<int, kEngineInfoLength> einfo{};
    std::array<std::int64_t, kEngineStatisticsLength> estat{};
    std::array<double, kEngineRealStatisticsLength> rstat{};
    // The engine writes one memory figure per rank, so the vector is sized by the decision's
    // ranks.
    std::vector<std::int64_t> memory(static_cast<std::size_t>(decision_.ranks), 0);
    session_.check(
        engine_->EngineStatistics(decision_.ranks, estat.data(), rstat.data(), memory.data(), einfo.data()),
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

// Reports the last phases' figures: for the distributed engine from the server, and for the native
// engine from the stored INFO arrays, which are all zero before any analysis or factorization.
Json EngineSession::statistics() {
    require_open();
    Json stats;
    stats["engine"] = decision_.name();
    stats["ranks"] = decision_.ranks;
    if (engine_) {
        const Json figures = engine_statistics();
        // As in engine_factorize, the order less the null pivots.
        stats["rank"] = matrix_.n - figures["null_pivots"].get<std::int64_t>();
        stats["factor_storage"] = figures["factor_entries"];
        for (const auto& [key, value] : figures.items()) stats[key] = value;
        return stats;
    }
    const auto& a = analyseInfo_;
    const auto& f = factorizeInfo_;
    const int entries = matrix_.entries();
    block_figures(a, matrix_.n, stats);
    stats["rank"] = f[4];
    stats["storage"] = f[3];
    stats["storage_per_entry"] = static_cast<double>(f[3]) / entries;
    // INFO(4), the length of the solver's arrays, less the matrix stored before the factors.
    stats["factor_storage"] = std::max(f[3] - entries, 0);
    stats["dropped"] = f[5];
    stats["compressions"] = a[1];
    stats["analyse_operations"] = analyseRinfo_[0];
    stats["factorize_operations"] = factorizeRinfo_[0];
    return stats;
}

}  // namespace kelsparse::command
