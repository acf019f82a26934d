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
    note.clear();
    if (workdir.empty()) return default_workdir(note);
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::absolute(workdir, error);
    if (error || !std::filesystem::is_directory(directory, error)) {
        throw CommandError(ErrorKind::Usage, "--workdir: " + workdir + " is not a directory");
    }
    std::string path = directory.lexically_normal().string();
    if (path.size() > kLongestWorkdir) {
        throw CommandError(ErrorKind::Usage, "--workdir: " + path + " is longer than " +
                                                 std::to_string(kLongestWorkdir) +
                                                 " bytes, which the solver does not take; give a shorter --workdir");
    }
    if (const std::string problem = log_write_problem(path); !problem.empty()) {
        throw CommandError(ErrorKind::Usage, "--workdir: the solver cannot write its log " + log_path(path) + ": " +
                                                 problem + "; give a directory it may write to");
    }
    return path;
}

}  // namespace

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

std::string absolute_path(const std::string& path) {
    if (path.empty()) return path;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

MatrixInput read_matrix(Report& report, Progress& progress, const RunOptions& options) {
    progress.begin(options.generate.empty() ? "read " + options.matrix : "generate " + options.generate.at(0));
    MatrixInput input = load_matrix(options.matrix, options.generate);
    Json matrix = describe(input);
    matrix["seconds"] = progress.end();
    report.section("matrix", std::move(matrix));
    return input;
}

std::unique_ptr<Session> open_solver(Report& report, Progress& progress, const RunOptions& options) {
    std::string note;
    const std::string workdir = solver_workdir(options.workdir, note);
    progress.begin(options.inProcess ? "create the in-process object" : "start the server");
    auto session = std::make_unique<Session>(options.inProcess, options.timeout);
    Json server = session->describe();
    server["seconds"] = progress.end();  // activation: the server started and its object created
    server["workdir"] = workdir;
    server["log"] = log_path(workdir);
    if (!note.empty()) server["log_note"] = note;
    progress.begin("configure (SetConfig)");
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
    const fs::path target = exists ? path : (path.has_parent_path() ? path.parent_path() : fs::path("."));
    if (::access(target.c_str(), W_OK) != 0) {
        throw CommandError(ErrorKind::Failure, file + ": cannot open for writing: " + std::strerror(errno));
    }
}

void require_success(const Json& phase, const MatrixInput& input) {
    const int status = phase["status"];
    if (status >= 0) return;
    throw CommandError(ErrorKind::NumericalFailure, input.shownName + ": " + phase["phase"].get<std::string>() +
                                                        " failed (" + phase["method"].get<std::string>() +
                                                        (phase.contains("engine") ? " EINFO(1) = " : " INFO(1) = ") +
                                                        std::to_string(status) +
                                                        "): " + phase["status_text"].get<std::string>());
}

void analyse_and_factorize(Report& report, SolverCalls& calls, const MatrixInput& a) {
    const Json analysis = calls.analyse();
    report.phase(analysis);
    require_success(analysis, a);
    const Json factorization = calls.factorize(1, a.matrix.values, "factorize", a.shownName);
    report.phase(factorization);
    require_success(factorization, a);
}

std::unique_ptr<DistributedEngine> open_engine(Report& report, Progress& progress, Session& session,
                                               const RunOptions& options, const MatrixInput& a, bool rankQuery) {
    EngineDecision decision = decide_engine(options.engine, a.matrix, options.inProcess, rankQuery);
    std::unique_ptr<DistributedEngine> engine;
    if (decision.mumps()) {
        const double seconds = timed(progress,
                                     "start the distributed engine on " + std::to_string(decision.ranks) +
                                         (decision.ranks == 1 ? " rank" : " ranks"),
                                     [&] { engine = start_engine(session, decision); });
        if (engine) decision.startSeconds = seconds;
    }
    report.section("engine", decision.describe());
    return engine;
}

}  // namespace kelsparse::command
