// The engine a front end's run is served by: the native block-triangular path of IKelSparse, or
// the distributed multifrontal engine of the server (IKelSparseEngine with MUMPS over MPI), chosen
// by the user or, with "auto", from the matrix's structural facts; and the calls of the distributed
// engine on one matrix.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelsparse/engine.hpp"
#include "tools/lib/frontend/json.hpp"
#include "tools/lib/frontend/session.hpp"
#include "tools/lib/matrix.hpp"

namespace kelsparse::command {

// What the user asked for: an engine ("native", "mumps" or "auto"), its ranks (0: not given) and a
// hosts file for the ranks after the first ("": this machine).
struct EngineRequest {
    std::string engine = "native";
    int ranks = 0;
    std::string hosts;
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

// Throws CommandError (usage) when the request cannot be served: an engine not known, ranks or
// hosts without the distributed engine, ranks out of range, the distributed engine asked for in
// process, on a rectangular matrix (`rows` != `columns`) or for a rank query. `what` names the
// options in the message ("--engine", "engine=").
void check_engine_request(const EngineRequest& request, bool inProcess, bool rankQuery, const std::string& what);

// The engine for `a`: the request's, or with "auto" the one the structural facts choose (native in
// process, for a rank query and for a rectangular matrix). The request must have passed
// check_engine_request.
EngineDecision decide_engine(const EngineRequest& request, const tools::CoordinateMatrix& a, bool inProcess,
                             bool rankQuery);

// The meaning of EINFO(1) (with MUMPS's INFOG(1..2) when the engine failed).
std::string engine_status_text(const int* einfo);

// The distributed engine of the session's object, chosen on the decision's ranks and hosts. The
// constructor throws CommandError (server unavailable) when the server has no engine interface or
// MPI and its ranks cannot be started, with EINFO's meaning.
class DistributedEngine {
public:
    using Info = std::array<int, kEngineInfoLength>;

    DistributedEngine(Session& session, const EngineDecision& decision);
    ~DistributedEngine();
    DistributedEngine(const DistributedEngine&) = delete;
    DistributedEngine& operator=(const DistributedEngine&) = delete;

    // EngineAnalyse of the square `a` with the ordering chosen by the server.
    Info analyse(const tools::CoordinateMatrix& a);
    // EngineFactorize: JOB 1 with the analysed matrix's values, JOB 2 with new values on its pattern.
    Info factorize(int job, const std::vector<double>& values);
    // EngineSolve of `nrhs` right-hand sides b (N each, one after another) into x; err gets three
    // figures per right-hand side (the backward errors and the forward error estimate).
    Info solve(int N, const double* b, int nrhs, bool transposed, int job, double* x, double* err);
    // EngineRank: the rank and the columns without a pivot (1-based).
    Info rank(int N, int& rank, std::vector<int>& nulls);
    // EngineStatistics as JSON: "factor_entries", "estimated_factor_entries", "ordering",
    // "null_pivots", "delayed_pivots", "memory_bytes_largest_rank", "memory_bytes_total",
    // "memory_bytes_per_rank", "operations".
    Json statistics();

private:
    Session& session_;
    IKelSparseEngine* engine_ = nullptr;
    int ranks_ = 1;
};

// The distributed engine of the decision started on the session's object; null for the native
// engine. With auto, a distributed engine that cannot start gives way to the native one and the
// decision's reason says so; asked for by name, it throws CommandError (server unavailable).
std::unique_ptr<DistributedEngine> start_engine(Session& session, EngineDecision& decision);

// The name of MUMPS's ordering ICNTL(7) plus one (ESTAT(7)): "AMD", "AMF", "SCOTCH", ...
std::string ordering_name(std::int64_t orderingPlusOne);

}  // namespace kelsparse::command
