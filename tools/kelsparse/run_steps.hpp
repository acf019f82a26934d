// Steps that solve, rank and info share: reading the matrix, opening and configuring the solver,
// stopping at an error status, and turning the error that ends a run into the report's end.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tools/kelsparse/command.hpp"
#include "tools/kelsparse/ks30_calls.hpp"
#include "tools/kelsparse/matrix_source.hpp"
#include "tools/kelsparse/progress.hpp"
#include "tools/kelsparse/report.hpp"
#include "tools/kelsparse/solver_calls.hpp"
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

// Throws CommandError (numerical failure) when the phase just reported ended with INFO(1) < 0.
void require_success(const Json& phase, const MatrixInput& input);

// The analysis, then the factorization (JOB 1) on the matrix's values, each reported; the run stops
// at the first that fails.
void analyse_and_factorize(Report& report, SolverCalls& calls, const MatrixInput& a);

// The engine that serves the run, decided from the options (with auto, from the structure of `a`)
// and reported as the section "engine": null for the native engine, else the distributed engine
// started on the session's object. With auto, a distributed engine that cannot start gives way to
// the native one (the reason says so); asked for by name, it ends the run (server unavailable).
std::unique_ptr<DistributedEngine> open_engine(Report& report, Progress& progress, Session& session,
                                               const RunOptions& options, const MatrixInput& a, bool rankQuery);

}  // namespace kelsparse::command
