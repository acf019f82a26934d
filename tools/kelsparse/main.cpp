// kelsparse: solve sparse systems through the KelSparse server.
//
//   kelsparse solve  (A.mtx | --generate KIND SIZE) [--rhs b.mtx] [--trans] [--job 1..4] [-o x.mtx]
//                    [--refactor B.mtx ...] [--rank]
//   kelsparse rank   (A.mtx | --generate KIND SIZE) [-o lists.txt]
//   kelsparse info   (A.mtx | --generate KIND SIZE) [--svg picture.svg]
//   kelsparse register [--server PATH] | unregister [--server PATH] | status
//
// solve, rank and info take --json, --in-process, --timeout SECONDS, --workdir DIR, the engine --engine
// native|mumps|auto with --repeat N (auto), --ranks N, --hosts FILE, --start-limit SECONDS and --interface NAME,
// and the controls --pivot-threshold, --zero-tolerance and --structurally-singular; register, unregister and
// status take --json. The exit codes are in command.hpp and docs/command.md.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "tools/kelsparse/command.hpp"
#include "tools/kelsparse/run_steps.hpp"

using namespace kelsparse::command;

namespace kelsparse::command {

// Maps each ErrorKind to its exit status; Failure, and any value outside the listed cases, gives
// 1.
int exit_code(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Usage:
            return kExitUsage;
        case ErrorKind::BadInput:
            return kExitBadInput;
        case ErrorKind::ServerUnavailable:
            return kExitServerUnavailable;
        case ErrorKind::NumericalFailure:
            return kExitNumericalFailure;
        case ErrorKind::Failure:
            break;
    }
    return kExitFailure;
}

// The same mapping, to the names used in the JSON document, with "failure" as the fall-back.
const char* error_kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Usage:
            return "usage";
        case ErrorKind::BadInput:
            return "bad input";
        case ErrorKind::ServerUnavailable:
            return "server unavailable";
        case ErrorKind::NumericalFailure:
            return "numerical failure";
        case ErrorKind::Failure:
            break;
    }
    return "failure";
}

}  // namespace kelsparse::command

namespace {

// Footer of the top-level help and of each subcommand's help, so every --help lists the exit
// statuses.
constexpr const char* kExitCodes =
    "Exit codes: 0 success (warnings included), 1 other failure (output not written, (un)registration failed),\n"
    "2 bad usage, 3 bad input file, 4 server unavailable, 5 numerical failure: the engine returned an error\n"
    "status (the native engine INFO(1) < 0, the distributed engine EINFO(1) < 0, a singular matrix included), or a\n"
    "solve shows that the system has no solution (b is not in the range of A).";

// The matrix, the report form, the solver and its controls of solve, rank and info.
void add_run_options(CLI::App& command, RunOptions& run, bool singularAsOneBlock) {
    // Set before the options are added: the --structurally-singular help names this default, and a
    // --structurally-singular on the command line later replaces it.
    run.controls.singularAsOneBlock = singularAsOneBlock;
    // MATRIX is positional; --generate excludes it, so giving both is a parse error, and giving
    // neither is caught in check_run_options.
    CLI::Option* file =
        command.add_option("MATRIX", run.matrix, "Matrix Market file of A (coordinate format)")->type_name("FILE");
    // --generate takes exactly two words, KIND and SIZE; they are stored as strings and not
    // checked here.
    command.add_option("--generate", run.generate, "a generated A: circuit (order SIZE), 2d (SIZE x SIZE grid) or 3d")
        ->expected(2)
        ->type_name("KIND SIZE")
        ->excludes(file);
    command.add_flag("--json", run.json, "print one JSON document instead of the report");
    // Kept as a pointer so --timeout can exclude it: the timeout applies only to calls to the
    // server.
    CLI::Option* inProcess =
        command.add_flag("--in-process", run.inProcess, "use a solver object in this process instead of the server");
    command
        .add_option("--timeout", run.timeout,
                    "end the server and fail (exit 4) when one call takes longer than SECONDS (default: no limit)")
        ->check(CLI::PositiveNumber)
        ->type_name("SECONDS")
        ->excludes(inProcess);
    command
        .add_option("--workdir", run.workdir,
                    "the solver's working directory, where it appends its log KelSparseExe.out "
                    "(default: $XDG_STATE_HOME/kelsparse, else ~/.local/state/kelsparse)")
        ->type_name("DIR");
    // Out-of-range values are refused at parse time; capture_default_str puts the field's starting
    // value into the help.
    command
        .add_option("--pivot-threshold", run.controls.pivotThreshold,
                    "CNTL(2): threshold u of threshold pivoting, 0 to 1 (larger is stabler, sparser is smaller)")
        ->check(CLI::Range(0.0, 1.0))
        ->capture_default_str();
    command
        .add_option("--zero-tolerance", run.controls.zeroTolerance,
                    "CNTL(4): a pivot must exceed it in absolute value (set it above the rounding noise for "
                    "a rank that does not depend on the BLAS)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    // Only "error" or "one-block" passes the check, so the callback sets one-block to true and
    // error to false; it writes through the captured run, which lives in main.
    command
        .add_option_function<std::string>(
            "--structurally-singular",
            [&run](const std::string& how) { run.controls.singularAsOneBlock = how == "one-block"; },
            std::string("ICNTL(7): a structurally singular square matrix is an error, or analysed as one block "
                        "without block triangular form (default: ") +
                (singularAsOneBlock ? "one-block" : "error") + ")")
        ->check(CLI::IsMember({"error", "one-block"}))
        ->type_name("error|one-block");
    // The three engine names are checked here; whether the engine options fit together is checked
    // later by check_engine_request.
    command
        .add_option("--engine", run.engine.engine,
                    "the engine: native (the block-triangular solver; the controls above are its own), mumps "
                    "(the server's distributed multifrontal engine, MUMPS over MPI) or auto (chosen from the "
                    "structure of A: see docs/engines.md)")
        ->check(CLI::IsMember({"native", "mumps", "auto"}))
        ->capture_default_str()
        ->type_name("native|mumps|auto");
    // --repeat counts the refactorize-and-solve rounds after the first solve; 0, the default named
    // in its help, means a single run.
    command
        .add_option("--repeat", run.engine.repeats,
                    "with auto: the client will refactorize with new values and solve N times after the first "
                    "solve; auto then picks the engine faster over the whole run (default 0: one-shot)")
        ->check(CLI::NonNegativeNumber)
        ->type_name("N");
    command
        .add_option("--ranks", run.engine.ranks,
                    "MPI ranks of the distributed engine (mumps or auto; default 1): rank 0 beside the server and N - 1 "
                    "workers it spawns")
        ->check(CLI::Range(1, kelsparse::kEngineMostRanks))
        ->type_name("N");
    // The file must exist when the command line is parsed; check_run_options later turns its path
    // into an absolute one.
    command
        .add_option("--hosts", run.engine.hosts,
                    "OpenMPI hosts file for the ranks after the first (mumps or auto; default: this machine)")
        ->check(CLI::ExistingFile)
        ->type_name("FILE");
    command
        .add_option("--start-limit", run.engine.startLimit,
                    "seconds the server may take to start the distributed engine's job, reaching every host "
                    "included (mumps or auto; sets KELSPARSE_ENGINE_START_SECONDS for the server; default 15)")
        ->check(CLI::PositiveNumber)
        ->type_name("SECONDS");
    command
        .add_option("--interface", run.engine.interface,
                    "the network interface the ranks of a job with other hosts talk through (with --hosts; sets "
                    "KELSPARSE_ENGINE_INTERFACE for the server; default: the one that leads to the hosts)")
        ->type_name("NAME");
}

// The matrix is required; the engine options must go together (CommandError, usage).
void check_run_options(RunOptions& run, bool rankQuery) {
    // RequiredError is a CLI11 parse error, so main reports it with status 2 like any other bad
    // command line.
    if (run.matrix.empty() && run.generate.empty()) {
        throw CLI::RequiredError("a Matrix Market file or --generate KIND SIZE");
    }
    // rankQuery is true for rank and for solve with --rank, and false for info; the in-process
    // flag and the rank query are passed in so the engine options can be checked against them.
    check_engine_request(run.engine, run.inProcess, rankQuery, "--engine");
    // Stored as an absolute path in the options handed to the run.
    run.engine.hosts = absolute_path(run.engine.hosts);
}

}  // namespace

// Builds the command line with CLI11, checks the chosen subcommand's options, and hands them to
// its run_* function; command-line errors end here before any run starts.
int main(int argc, char** argv) {
    CLI::App app{"kelsparse: solve sparse linear systems through the KelSparse server", "kelsparse"};
    app.set_version_flag("--version", std::string("kelsparse ") + KELSPARSE_VERSION);
    // Exactly one subcommand must be given, so after parsing, one of the branches at the end
    // always applies.
    app.require_subcommand(1);
    app.footer(kExitCodes);

    SolveOptions solve;
    CLI::App* solveCommand = app.add_subcommand(
        "solve",
        "analyse, factorize and solve A x = b (b = A (1, ..., 1) unless --rhs), with iterative refinement, "
        "backward errors, a forward error estimate and the true scaled residual; each --refactor matrix of the "
        "same pattern is refactorized (JOB 2) and solved again");
    // solve and info treat a structurally singular square matrix as an error by default; rank
    // passes true below, so it analyses such a matrix as one block.
    add_run_options(*solveCommand, solve.run, false);
    solveCommand->add_option("--rhs", solve.rhs, "right-hand side b: a Matrix Market array or coordinate vector")
        ->type_name("FILE");
    solveCommand->add_flag("--trans", solve.transposed, "solve A^T x = b");
    // JOB is 4 by default, the fullest solve; the Range check refuses anything outside 1 to 4.
    solveCommand
        ->add_option("--job", solve.job,
                     "JOB of the solve: 1 one solve, 2 with backward errors, 3 iterative "
                     "refinement, 4 refinement and forward error estimate")
        ->check(CLI::Range(1, 4))
        ->capture_default_str();
    solveCommand
        ->add_option("-o,--output", solve.output, "write the solution (of the last system) as a Matrix Market array")
        ->type_name("FILE");
    // --refactor may be repeated or given several files; each is refactorized and solved in turn.
    solveCommand->add_option("--refactor", solve.refactor, "matrices with the pattern of A and new values")
        ->type_name("FILE");
    solveCommand->add_flag("--rank", solve.rank, "also the numerical rank (KS21ADX) after the solve");
    solveCommand->footer(kExitCodes);

    RankOptions rank;
    CLI::App* rankCommand = app.add_subcommand(
        "rank",
        "the numerical rank of A and the rows and columns that carry it (structurally singular matrices "
        "are analysed without block triangular form)");
    add_run_options(*rankCommand, rank.run, true);
    rankCommand->add_option("-o,--output", rank.output, "write the lists of rows and columns with and without pivot")
        ->type_name("FILE");
    rankCommand->footer(kExitCodes);

    InfoOptions info;
    CLI::App* infoCommand = app.add_subcommand(
        "info",
        "the block triangular structure of A: blocks and their orders, the triangular part, the pivots "
        "and the factor storage of each block, the rank; --svg draws it");
    add_run_options(*infoCommand, info.run, false);
    infoCommand
        ->add_option("--svg", info.svg,
                     "draw the matrix as the analysis permuted it into FILE (SVG): the diagonal blocks, the "
                     "entries of A, the fill-in of L and U and the dense full parts")
        ->type_name("FILE");
    infoCommand->footer(kExitCodes);

    RegistrationOptions registration;
    // register and unregister share one RegistrationOptions; only one subcommand is parsed per
    // run, so their options do not mix. The leading 'u' tells the two apart.
    for (const char* name : {"register", "unregister"}) {
        const bool unregister = name[0] == 'u';
        CLI::App* command = app.add_subcommand(
            name, unregister ? "remove CoKelSparse from the registry (KelSparseExe -UnregServer)"
                             : "register the server in the registry (KelSparseExe -RegServer): the file "
                               "KELSPARSE_REGISTRY names, else ~/.local/share/kelsparse/registry.json");
        command
            ->add_option("--server", registration.server,
                         "the KelSparseExe to run (default: the one beside this program)")
            ->type_name("PATH");
        command->add_flag("--json", registration.json, "print one JSON document");
        command->footer(kExitCodes);
    }
    // status has only --json, kept in its own flag.
    bool statusJson = false;
    CLI::App* statusCommand = app.add_subcommand(
        "status", "what the registry holds for CoKelSparse, which executable, where the registry is");
    statusCommand->add_flag("--json", statusJson, "print one JSON document");
    statusCommand->footer(kExitCodes);

    // A first word that names no subcommand: CLI11 would only say that a subcommand is required.
    if (argc > 1 && argv[1][0] != '-') {
        const auto commands =
            app.get_subcommands([&](const CLI::App* command) { return command->check_name(argv[1]); });
        if (commands.empty()) {
            std::fprintf(stderr,
                         "kelsparse: unknown subcommand '%s' (solve, rank, info, register, unregister or status)\n"
                         "Run with --help for more information.\n",
                         argv[1]);
            return kExitUsage;
        }
    }
    // The option checks run inside the try, so a CommandError from check_engine_request leaves
    // with its own exit status instead of 2.
    try {
        app.parse(argc, argv);
        if (solveCommand->parsed()) check_run_options(solve.run, solve.rank);
        if (rankCommand->parsed()) check_run_options(rank.run, true);
        if (infoCommand->parsed()) check_run_options(info.run, false);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        // Any other parse error, including an unknown option or a value refused by a check, is
        // printed with a hint and gives status 2.
        std::fprintf(stderr, "kelsparse: %s\nRun with --help for more information.\n", error.what());
        return kExitUsage;
    } catch (const CommandError& error) {
        std::fprintf(stderr, "kelsparse: %s\nRun with --help for more information.\n", error.what());
        return exit_code(error.kind);
    }

    // Each run_* returns the exit status of the run.
    if (solveCommand->parsed()) return run_solve(solve);
    if (rankCommand->parsed()) return run_rank(rank);
    if (infoCommand->parsed()) return run_info(info);
    if (statusCommand->parsed()) return run_status(statusJson);
    // With one subcommand required and the others handled above, only register or unregister is
    // left; got_subcommand tells which.
    return run_register(registration, app.got_subcommand("unregister"));
}
