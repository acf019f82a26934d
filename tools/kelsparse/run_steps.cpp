#include "tools/kelsparse/run_steps.hpp"

#include <filesystem>
#include <new>

#include "tools/kelsparse/command.hpp"

namespace kelsparse::command {
namespace {

constexpr const char* kLogFile = "KelSparseExe.out";  // the solver's log in its working directory
constexpr std::size_t kLongestWorkdir = 255;          // SetConfig keeps its directory for a longer one
constexpr double kOFrac = 0.05;                       // the object's defaults: free address space left
constexpr double kRatio = 0.75;                       // unreserved, integer bytes per real byte

// The solver's working directory: `workdir`, or the current directory.
std::string solver_workdir(const std::string& workdir) {
    std::error_code error;
    const std::filesystem::path directory =
        workdir.empty() ? std::filesystem::current_path(error) : std::filesystem::absolute(workdir, error);
    if (error || !std::filesystem::is_directory(directory, error)) {
        throw CommandError(
            workdir.empty() ? ErrorKind::Failure : ErrorKind::Usage,
            "--workdir: " + (workdir.empty() ? std::string("the current directory") : workdir) + " is not a directory");
    }
    std::string path = directory.lexically_normal().string();
    if (path.size() > kLongestWorkdir) {
        throw CommandError(ErrorKind::Usage, "--workdir: " + path + " is longer than " +
                                                 std::to_string(kLongestWorkdir) +
                                                 " bytes, which the solver does not take; give a shorter --workdir");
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
    const std::string workdir = solver_workdir(options.workdir);
    progress.begin(options.inProcess ? "create the in-process object" : "start the server");
    auto session = std::make_unique<Session>(options.inProcess);
    Json server = session->describe();
    server["seconds"] = progress.end();  // activation: the server started and its object created
    server["workdir"] = workdir;
    server["log"] = (std::filesystem::path(workdir) / kLogFile).string();
    progress.begin("configure (SetConfig)");
    const HRESULT configured = session->solver().SetConfig(workdir, kOFrac, kRatio, 0);
    progress.end();
    session->check(configured, "SetConfig");
    report.section("server", std::move(server));
    return session;
}

void require_success(const Json& phase, const MatrixInput& input) {
    const int status = phase["status"];
    if (status >= 0) return;
    throw CommandError(ErrorKind::NumericalFailure, input.shownName + ": " + phase["phase"].get<std::string>() +
                                                        " failed (" + phase["method"].get<std::string>() +
                                                        " INFO(1) = " + std::to_string(status) +
                                                        "): " + phase["status_text"].get<std::string>());
}

void analyse_and_factorize(Report& report, Ks30Calls& calls, const MatrixInput& a) {
    const Json analysis = calls.analyse();
    report.phase(analysis);
    require_success(analysis, a);
    const Json factorization = calls.factorize(1, a.matrix.values, "factorize", a.shownName);
    report.phase(factorization);
    require_success(factorization, a);
}

}  // namespace kelsparse::command
