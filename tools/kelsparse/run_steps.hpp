// Steps that solve, rank and info share: reading the matrix, opening and configuring the solver,
// stopping at an error status, and turning the error that ends a run into the report's end.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tools/kelsparse/command.hpp"
#include "tools/kelsparse/matrix_source.hpp"
#include "tools/kelsparse/progress.hpp"
#include "tools/kelsparse/report.hpp"
#include "tools/lib/frontend/engine_session.hpp"
#include "tools/lib/frontend/session.hpp"

namespace kelsparse::command {

// Runs `body`; an error that ends it (CommandError, or any other exception as a failure) goes to
// the report. Returns the exit code.
int run_reported(Report& report, const std::function<void()>& body);

// The absolute form of `path` (relative to the current directory); "" stays "". A server works in
// the solver's working directory, so a file it reads by name (the hosts file) is named absolutely,
// and so is every other file of a run.
std::string absolute_path(const std::string& path);

// The matrix of the run (file or generated), timed on the terminal, and the report's "matrix".
MatrixInput read_matrix(Report& report, Progress& progress, const RunOptions& options);

// The solver, configured with its working directory, and the report's "server" section.
std::unique_ptr<Session> open_solver(Report& report, Progress& progress, const RunOptions& options);

// Throws CommandError (failure) when `file` ("" for none) cannot be written: checked before the
// solver runs, so that a run does not end, after all its work, on an output it cannot write.
void require_writable(const std::string& file);

// A call of the engine session, timed on the terminal, as a phase of the report: "phase",
// "method", "job", "engine", "status", "status_name", "status_text", "seconds" and the engine's
// figures of the call (a rank query has no status).
Json phase_json(const PhaseResult& result, double seconds);

// Throws CommandError (numerical failure) when the phase just reported ended with an error status;
// a factorization that found the matrix singular ends as a rank-deficient system without a solution.
void require_success(const PhaseResult& result, const MatrixInput& input);

// The analysis, then the factorization (JOB 1) on the matrix's values, each reported; the run stops
// at the first that fails.
void analyse_and_factorize(Report& report, Progress& progress, EngineSession& engine, const MatrixInput& a);

// The refactorization (JOB 2) with `values` on the pattern of the analysed matrix, reported with
// the name of `input`, the matrix the values come from; the run stops when it fails.
void refactorize(Report& report, Progress& progress, EngineSession& engine, const MatrixInput& input,
                 const std::vector<double>& values);

// The native engine's rank after the last factorization, reported.
RankResult rank_phase(Report& report, Progress& progress, EngineSession& engine);

// The engine session that serves the run on the matrix `a`: the engine decided from the options
// (with auto, from the structure of `a`), started, and reported as the section "engine". With
// auto, a distributed engine that cannot start gives way to the native one (the reason says so);
// asked for by name, it ends the run (server unavailable).
std::unique_ptr<EngineSession> open_engine(Report& report, Progress& progress, Session& session,
                                           const RunOptions& options, const MatrixInput& a, bool rankQuery,
                                           EngineDecision& decision);

}  // namespace kelsparse::command
