// The engine a front end's run is served by, and the one session every front end (the command, the
// Python module) talks to whichever engine serves: the native block-triangular path of IKelSparse,
// or the server's distributed engine (IKelSparseEngine), chosen by the user or, with "auto", from
// the matrix's structural facts. The session's results have the same shape for both engines; what
// only one engine reports travels as data (`figures`).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelsparse/engine.hpp"
#include "kelsparse/kernel.hpp"
#include "tools/lib/frontend/json.hpp"
#include "tools/lib/frontend/session.hpp"
#include "tools/lib/matrix.hpp"

namespace kelsparse::command {

// What the user asked for: an engine ("native", "mumps" or "auto"), its ranks (0: not given), a
// hosts file for the ranks after the first ("": this machine), and the settings the server reads
// from its environment when a job starts: the bound on the start in seconds (0: the server's
// default) and the network interface of a job with other hosts ("": the server's choice); and the
// repetitions the client states it will make after the first solve (each a refactorization with new
// values and a solve), which auto weighs beside the one-shot (0: not stated).
struct EngineRequest {
    std::string engine = "native";
    int ranks = 0;
    std::string hosts;
    double startLimit = 0.0;
    std::string interface;
    std::int64_t repeats = 0;
};

// The engine that serves a run and why.
struct EngineDecision {
    std::string requested;  // "native", "mumps" or "auto"
    int kind = kEngineNative;
    int ranks = 1;
    std::string hosts;
    std::string reason;         // "native: ...", "mumps: ..."
    double seconds = 0.0;       // reading the structural facts (auto only)
    double startSeconds = 0.0;  // starting MPI and the ranks (the distributed engine only)

    bool mumps() const { return kind == kEngineMumps; }
    const char* name() const { return mumps() ? "mumps" : "native"; }
    // "requested", "engine", "ranks", "hosts" (with mumps), "reason", "facts_seconds" (auto) and
    // "start_seconds" (mumps).
    Json describe() const;
};

// Throws CommandError (usage) when the request cannot be served: an engine not known; ranks, hosts
// or the start settings without the distributed engine; repetitions stated without auto, or
// negative; ranks out of range; hosts with one rank
// (the hosts file names where the ranks after the first run); an interface without hosts (a job on
// this machine talks through loopback); a start limit that is not a positive number; the distributed
// engine asked for in process or for a rank query. `what` names the options in the message
// ("--engine", "engine=").
void check_engine_request(const EngineRequest& request, bool inProcess, bool rankQuery, const std::string& what);

// The settings of the request for the server's environment, set while the server is started
// (Session's `environment`): KELSPARSE_ENGINE_START_SECONDS and KELSPARSE_ENGINE_INTERFACE, each
// only when given.
std::vector<std::pair<std::string, std::string>> engine_environment(const EngineRequest& request);

// The engine for `a`: the request's, or with "auto" native in process and for a rank query, else
// the one choose_engine takes from the structural facts (native for a rectangular matrix, by its
// shape alone). The request must have passed check_engine_request. Throws CommandError (bad input)
// when the distributed engine is asked for on a rectangular matrix: the front ends refuse it here,
// before any job starts (the service object's EngineAnalyse would refuse it too, with
// kEngineBadArgument, only after the job's start).
EngineDecision decide_engine(const EngineRequest& request, const tools::CoordinateMatrix& a, bool inProcess,
                             bool rankQuery);

// The controls of the native engine over its defaults (the distributed engine chooses its own).
struct NativeControls {
    double pivotThreshold = 0.1;      // CNTL(2): threshold u of threshold pivoting
    double zeroTolerance = 0.0;       // CNTL(4): a pivot must exceed it
    bool singularAsOneBlock = false;  // ICNTL(7) = 0: a structurally singular square matrix is one block
};

// How one call of the session ended.
struct PhaseResult {
    std::string phase;       // "analyse", "factorize", "refactorize", "solve", "rank"
    std::string method;      // the method that ran: "KS30ADX", "EngineAnalyse", ...
    int job = 0;             // its JOB (0: none)
    int status = 0;          // the engine's status: INFO(1), or EINFO(1) of the distributed engine
    std::string statusName;  // "INFO(1)" or "EINFO(1)"
    std::string statusText;  // the status in words
    bool failed = false;     // an error: the call has no result
    // A factorization that found the matrix rank deficient: null pivots (a warning; the factors
    // solve the equations that have a pivot), or singular without factors (a failure).
    bool rankDeficient = false;
    int rank = -1;  // after a factorization or a rank query: the numerical rank (-1: not known)
    Json figures;   // what the engine reports of the call, as the command's JSON document gives it
};

// A solve of NRHS right-hand sides.
struct SolveResult {
    PhaseResult phase;
    std::vector<double> x;    // the solutions, one after another (N each; M when transposed)
    std::vector<double> err;  // ERROR(1..3) of each: the backward errors and the forward error estimate
    bool solutionReturned = false;  // x holds solutions (also after a refinement that did not converge)
    bool backwardErrors = false;    // err holds the backward errors
    bool forwardError = false;      // err holds the forward error estimate
    // Whether each solution returned solves its system: after refinement (JOB 3 and 4) judged from
    // the backward error ERROR(1), without it (JOB 1 and 2) from the scaled residual against the
    // limit of tools/lib/solution_check.hpp.
    std::vector<double> residuals;  // ||b - A x|| / (||A|| ||x|| + ||b||) of each (infinity norms)
    std::vector<int> unsolved;      // the right-hand sides (0-based) whose b is not in the range of A
    bool judgedByResidual = false;  // the judgement came from the residuals, not from ERROR(1)
};

// The rank and the rows and columns that carry it (1-based): those with a pivot first, in
// increasing order, the others after them in decreasing order.
struct RankResult {
    PhaseResult phase;
    std::vector<int> rows, columns;
};

// One matrix on the session's object, served by the decided engine. With the distributed engine
// the object's IKelSparseEngine is held by the session from its start to its end (or close()), on
// every path; the native engine serves the rank queries in any case.
class EngineSession {
public:
    // Starts the decided engine on `session`'s object for `matrix` (both must outlive this one). The
    // distributed engine: asked for by name and unable to start, it throws CommandError (server
    // unavailable) with the status in words; with auto, the native engine serves instead and the
    // decision's reason says why. `decision.startSeconds` gets the start's time.
    EngineSession(Session& session, const tools::CoordinateMatrix& matrix, EngineDecision& decision,
                  const NativeControls& controls);
    ~EngineSession();
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    const EngineDecision& decision() const { return decision_; }
    // The native engine's controls CNTL and ICNTL, as its calls take them.
    const double* cntl() const { return cntl_.data(); }
    const int* icntl() const { return icntl_.data(); }
    // The method each phase runs on the serving engine: "KS30ADX", "EngineFactorize", ...
    std::string method(const std::string& phase) const;

    // The analysis of the matrix (KS30ADX with JOB 1, EngineAnalyse with the ordering the server
    // chooses).
    PhaseResult analyse();
    // The factorization with `values` in the entry order of the matrix (JOB 1), and the
    // refactorization with new values on the same pattern (JOB 2).
    PhaseResult factorize(const std::vector<double>& values);
    PhaseResult refactorize(const std::vector<double>& values);
    // `nrhs` right-hand sides one after another (M entries each; N when transposed); JOB 1 one
    // solve, 2 with the backward errors, 3 with refinement, 4 also the forward error estimate.
    SolveResult solve(const double* b, int nrhs, bool transposed, int job);
    // The numerical rank from the native engine's rank-revealing factorization (KS21ADX); when the
    // distributed engine serves, the native engine analyses and factorizes the last values first.
    RankResult rank();
    // The figures of the last analysis and factorization: "engine", "ranks", "rank" and
    // "factor_storage" (entries of the factors) for both engines, and each engine's own.
    Json statistics();

    // Gives the distributed engine back (its job ends); later calls throw CommandError.
    void close();

private:
    void require_open() const;
    PhaseResult native_factorize(int job, const std::vector<double>& values, const std::string& phase);
    PhaseResult engine_factorize(int job, const std::vector<double>& values, const std::string& phase);
    PhaseResult engine_result(const std::string& phase, const char* method, int job, const int* einfo) const;
    Json engine_statistics();

    Session& session_;
    const tools::CoordinateMatrix& matrix_;
    EngineDecision& decision_;
    std::array<double, kCntlLength> cntl_{};
    std::array<int, kIcntlLength> icntl_{};
    std::unique_ptr<IKelSparseEngine, void (*)(IKelSparseEngine*)> engine_;
    std::vector<double> values_;     // the values of the last factorization
    bool nativeFactorized_ = false;  // the native engine has factorized values_
    bool closed_ = false;
    std::array<int, kKs30InfoLength> analyseInfo_{}, factorizeInfo_{};
    std::array<double, kRinfoLength> analyseRinfo_{}, factorizeRinfo_{};
};

}  // namespace kelsparse::command
