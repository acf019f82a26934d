/*
 * Carries out the steps that the run commands share. Each step does its work, times it through
 * `Progress` and hands a section or a phase to `Report`. A run goes through run_reported, which
 * turns the error that ends the body into the report's end and exit code. Inside the body, solve
 * calls read_matrix, open_solver and open_engine, then analyse_and_factorize, then refactorize for
 * each extra matrix, then an optional rank_phase. Each factorization reports its phase before
 * require_success can throw, so the phase that fails still appears in the report.
 */
#include "tools/kelsparse/run_steps.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include "tools/kelsparse/command.hpp"

namespace kelsparse::command {
namespace {

// The solver's working directory: `workdir`, or the default place of the log (`note` says when that
// had to fall back).
std::string solver_workdir(const std::string& workdir, std::string& note) {
    // Only default_workdir writes a fallback note; clearing it first keeps a caller's leftover
    // text out of "log_note" when --workdir is given.
    note.clear();
    if (workdir.empty()) return default_workdir(note);
    std::error_code error;
    // The directory is resolved against the current directory. A failure of either call, or a path
    // that is not a directory, is a usage error.
    const std::filesystem::path directory = std::filesystem::absolute(workdir, error);
    if (error || !std::filesystem::is_directory(directory, error)) {
        throw CommandError(ErrorKind::Usage, "--workdir: " + workdir + " is not a directory");
    }
    std::string path = directory.lexically_normal().string();
    // The limit is tested on the normalized absolute form, so "a/./b/../c" is measured as
    // ".../a/c".
    if (path.size() > kLongestWorkdir) {
        throw CommandError(ErrorKind::Usage, "--workdir: " + path + " is longer than " +
                                                 std::to_string(kLongestWorkdir) +
                                                 " bytes, which the solver does not take; give a shorter --workdir");
    }
    // log_write_problem gives an empty string when the log can be written, and otherwise the
    // reason, which is quoted in the error.
    if (const std::string problem = log_write_problem(path); !problem.empty()) {
        throw CommandError(ErrorKind::Usage, "--workdir: the solver cannot write its log " + log_path(path) + ": " +
                                                 problem + "; give a directory it may write to");
    }
    return path;
}

}  // namespace

// CommandError is caught first so that its own kind picks the exit code. bad_alloc is caught
// before the general std::exception so that it reports "out of memory" rather than its what()
// text. An exception of any other type is not caught here.
int run_reported(Report& report, const std::function<void()>& body) {
    try {
        body();
        return report.finish(kExitSuccess, nullptr);
    } catch (const CommandError& error) {
        return report.finish(exit_code(error.kind), &error);
    } catch (const std::bad_alloc&) {
        const CommandError error(ErrorKind::Failure, "out of memory");
        return report.finish(kExitFailure, &error);
    } catch (const std::exception& other) {
        const CommandError error(ErrorKind::Failure, other.what());
        return report.finish(kExitFailure, &error);
    }
}

// When the path cannot be made absolute, it is returned as given rather than raising an error.
std::string absolute_path(const std::string& path) {
    if (path.empty()) return path;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

MatrixInput read_matrix(Report& report, Progress& progress, const RunOptions& options) {
    progress.begin(options.generate.empty() ? "read " + options.matrix : "generate " + options.generate.at(0));
    // The reported "seconds" cover both the load and the description, because progress.end is read
    // after describe.
    MatrixInput input = load_matrix(options.matrix, options.generate);
    Json matrix = describe(input);
    matrix["seconds"] = progress.end();
    report.section("matrix", std::move(matrix));
    return input;
}

std::unique_ptr<Session> open_solver(Report& report, Progress& progress, const RunOptions& options) {
    std::string note;
    // The working directory is checked before anything starts, so a bad --workdir fails as a usage
    // error without activating a server.
    const std::string workdir = solver_workdir(options.workdir, note);
    progress.begin(options.inProcess ? "create the in-process object" : "start the server");
    auto session =
        std::make_unique<Session>(options.inProcess, options.timeout, engine_environment(options.engine));
    Json server = session->describe();
    server["seconds"] = progress.end();  // activation: the server started and its object created
    server["workdir"] = workdir;
    server["log"] = log_path(workdir);
    if (!note.empty()) server["log_note"] = note;
    progress.begin("configure (SetConfig)");
    // The "server" section is reported only after configure returns, so a configure that throws
    // leaves no "server" section.
    session->configure(workdir);
    progress.end();
    report.section("server", std::move(server));
    return session;
}

void require_writable(const std::string& file) {
    if (file.empty()) return;
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path path(file);
    if (fs::is_directory(path, error))
        throw CommandError(ErrorKind::Failure, file + ": cannot write: it is a directory");
    const bool exists = fs::exists(path, error);
    // An existing file is tested for write access itself. A missing one is tested through its
    // directory, or "." when it has none: for "out.txt" that is ".", and for a missing
    // "/tmp/r/out.txt" it is "/tmp/r". The filesystem calls fail quietly to false, so a file that
    // cannot be examined is also judged by its directory.
    const fs::path target = exists ? path : (path.has_parent_path() ? path.parent_path() : fs::path("."));
    if (::access(target.c_str(), W_OK) != 0) {
        throw CommandError(ErrorKind::Failure, file + ": cannot open for writing: " + std::strerror(errno));
    }
}

Json phase_json(const PhaseResult& result, double seconds) {
    Json phase;
    phase["phase"] = result.phase;
    phase["method"] = result.method;
    // "job" appears only for a positive job number.
    if (result.job > 0) phase["job"] = result.job;
    // rfind at position 0 tests for a prefix, so "EngineFactorize" gives "mumps" and any method
    // without that prefix gives "native".
    phase["engine"] = result.method.rfind("Engine", 0) == 0 ? "mumps" : "native";
    if (result.phase != "rank") {
        phase["status"] = result.status;
        phase["status_name"] = result.statusName;
        phase["status_text"] = result.statusText;
    }
    phase["seconds"] = seconds;
    // The figures are copied last, so a figure with the same key as a field above replaces it.
    for (const auto& [key, value] : result.figures.items()) phase[key] = value;
    return phase;
}

void require_success(const PhaseResult& result, const MatrixInput& input) {
    if (!result.failed) return;
    // For instance "factorize failed (Method NAME = -10): text"; the rank-deficient case adds the
    // "no solution" lead-in to the same text.
    const std::string failure = result.phase + " failed (" + result.method + " " + result.statusName + " = " +
                                std::to_string(result.status) + "): " + result.statusText;
    if (result.rankDeficient) {
        throw CommandError(ErrorKind::NumericalFailure,
                           input.shownName + ": no solution: A is rank deficient; " + failure);
    }
    throw CommandError(ErrorKind::NumericalFailure, input.shownName + ": " + failure);
}

namespace {

// A factorization of the values of `input`, reported with its name.
void factorization(Report& report, Progress& progress, EngineSession& engine, const MatrixInput& input,
                   const std::string& phase, const std::function<PhaseResult()>& call) {
    PhaseResult result;
    const double seconds = timed(progress, phase + " (" + engine.method(phase) + ")", [&] { result = call(); });
    Json json = phase_json(result, seconds);
    // Factorization phases carry the matrix name; the analysis phase is reported without one.
    json["matrix"] = input.shownName;
    report.phase(std::move(json));
    require_success(result, input);
}

}  // namespace

void analyse_and_factorize(Report& report, Progress& progress, EngineSession& engine, const MatrixInput& a) {
    PhaseResult analysis;
    const double seconds = timed(progress, "analyse (" + engine.method("analyse") + ")", [&] { analysis = engine.analyse(); });
    report.phase(phase_json(analysis, seconds));
    require_success(analysis, a);
    factorization(report, progress, engine, a, "factorize", [&] { return engine.factorize(a.matrix.values); });
}

void refactorize(Report& report, Progress& progress, EngineSession& engine, const MatrixInput& input,
                 const std::vector<double>& values) {
    factorization(report, progress, engine, input, "refactorize", [&] { return engine.refactorize(values); });
}

RankResult rank_phase(Report& report, Progress& progress, EngineSession& engine) {
    RankResult result;
    // The rank phase is reported without require_success, so its outcome is left to the caller
    // through the returned result.
    const double seconds = timed(progress, "rank (KS21ADX)", [&] { result = engine.rank(); });
    report.phase(phase_json(result.phase, seconds));
    return result;
}

std::unique_ptr<EngineSession> open_engine(Report& report, Progress& progress, Session& session,
                                           const RunOptions& options, const MatrixInput& a, bool rankQuery,
                                           EngineDecision& decision) {
    // The decision reaches the caller's out-parameter before the engine starts, and the "engine"
    // section is reported only once the start has returned.
    decision = decide_engine(options.engine, a.matrix, options.inProcess, rankQuery);
    std::unique_ptr<EngineSession> engine;
    const auto start = [&] {
        engine = std::make_unique<EngineSession>(session, a.matrix, decision, options.controls);
    };
    // Only a distributed start gets a progress line, worded "1 rank" or "N ranks"; the native
    // engine starts untimed.
    if (decision.mumps()) {
        timed(progress, "start the distributed engine on " + std::to_string(decision.ranks) +
                            (decision.ranks == 1 ? " rank" : " ranks"),
              start);
    } else {
        start();
    }
    report.section("engine", decision.describe());
    return engine;
}

}  // namespace kelsparse::command
