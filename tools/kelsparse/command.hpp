// What every subcommand of `kelsparse` shares: its exit codes, the error that ends a run, and the
// options of the subcommands that solve.
#pragma once

#include <string>
#include <vector>

#include "tools/lib/frontend/engine_session.hpp"
#include "tools/lib/frontend/errors.hpp"

namespace kelsparse::command {

// Exit codes, one per kind of failure (documented in docs/command.md).
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;            // an output file cannot be written, (un)registration failed
constexpr int kExitUsage = 2;              // bad command line
constexpr int kExitBadInput = 3;           // an input file is missing or malformed, or does not fit A
constexpr int kExitServerUnavailable = 4;  // the server is not registered, cannot be started or went away
constexpr int kExitNumericalFailure = 5;   // the engine returned an error status (INFO(1) < 0, EINFO(1) < 0),
                                           // or the system has no solution (b outside the range of A)

int exit_code(ErrorKind kind);
// The kind's name in the JSON document: "failure", "usage", "bad input", "server unavailable",
// "numerical failure".
const char* error_kind_name(ErrorKind kind);

// The controls a user may set, over the solver's defaults.
using ControlOptions = NativeControls;

// Options of solve, rank and info.
struct RunOptions {
    bool json = false;
    bool inProcess = false;
    double timeout = 0.0;               // seconds a call to the server may take (0: no limit)
    std::string workdir;                // the server's working directory ("" = the default place of the log)
    std::string matrix;                 // a Matrix Market file, or
    std::vector<std::string> generate;  // KIND SIZE
    ControlOptions controls;
    EngineRequest engine;  // --engine, --ranks, --hosts, --start-limit, --interface
};

struct SolveOptions {
    RunOptions run;
    std::string rhs;
    std::string output;
    std::vector<std::string> refactor;
    int job = 4;
    bool transposed = false;
    bool rank = false;  // also the rank (KS21ADX) after the solve
};

struct RankOptions {
    RunOptions run;
    std::string output;
};

struct InfoOptions {
    RunOptions run;
    std::string svg;  // where to draw the structure picture ("" = no picture)
};

struct RegistrationOptions {
    bool json = false;
    std::string server;  // the KelSparseExe to register ("" = the one beside this command)
};

int run_solve(const SolveOptions& options);
int run_rank(const RankOptions& options);
int run_info(const InfoOptions& options);
int run_register(const RegistrationOptions& options, bool unregister);
int run_status(bool json);

}  // namespace kelsparse::command
