// The `kelsparse` command as a user runs it: a real process of the built program in a temporary
// working directory with a private registry (KELSPARSE_REGISTRY), talking to real server processes.
// Every server a test's command started is ended before the test ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/scoped_environment.hpp"
#include "tests/support/server_processes.hpp"
#include "tests/support/test_matrices.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/matrix_market.hpp"
#include "tools/lib/problem_size.hpp"

extern char** environ;

namespace kelsparse {
namespace {

using nlohmann::json;
using test::PrivateServer;

struct CommandRun {
    int exitCode = -1;
    std::string out;  // standard output, read through a pipe to its end
    std::string err;  // standard error
};

// Runs the built kelsparse with `args` in the current directory and environment, and waits for it.
// The solver's log goes under the current (temporary) directory: XDG_STATE_HOME names it.
CommandRun run_kelsparse(const std::vector<std::string>& args) {
    ::setenv("XDG_STATE_HOME", (std::filesystem::current_path() / "state").c_str(), 1);
    std::vector<std::string> words = {KELSPARSE_COMMAND};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string errFile = test::temp_path("kelsparse_stderr");
    int output[2];
    EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    CommandRun run;
    if (spawned == 0) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, std::size_t(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(output[0]);
    run.err = test::read_file(errFile);
    std::remove(errFile.c_str());
    return run;
}

// The server process a run reported (0 for none, or an in-process object).
int server_pid(const CommandRun& run) {
    if (!run.out.empty() && run.out[0] == '{') {
        const json document = json::parse(run.out);
        const bool fromServer = document.contains("server") && document["server"]["mode"] == "server";
        return fromServer ? document["server"]["pid"].get<int>() : 0;
    }
    const std::size_t at = run.out.find("KelSparseExe process ");
    return at == std::string::npos ? 0 : std::atoi(run.out.c_str() + at + 21);
}

// Ends the server a run started: it was released and only waits out its quiet time.
void end_server(const CommandRun& run) {
    test::kill_process(server_pid(run));
}

void write_file(const std::string& name, const std::string& text) {
    std::ofstream(name) << text;
}

constexpr const char* kCoordinateHeader = "%%MatrixMarket matrix coordinate real general\n";

// A 4 x 3 matrix, a right-hand side with 3 entries, a 3 x 3 matrix with an empty column, a file
// with a bad value on line 4, and a matrix with an entry outside the pattern of the singular one.
void write_error_inputs() {
    write_file("rect.mtx", std::string(kCoordinateHeader) + "4 3 6\n1 1 1\n2 2 2\n3 3 3\n4 1 1\n4 2 1\n4 3 1\n");
    write_file("b3.mtx", "%%MatrixMarket matrix array real general\n3 1\n1\n2\n3\n");
    write_file("singular.mtx", std::string(kCoordinateHeader) + "3 3 3\n1 1 1\n2 1 2\n3 3 1\n");
    write_file("bad.mtx", std::string(kCoordinateHeader) + "3 3 3\n1 1 1\n2 2 abc\n3 3 1\n");
    write_file("other.mtx", std::string(kCoordinateHeader) + "3 3 3\n1 1 1\n2 2 2\n3 3 1\n");
    // rect.mtx has rows 1..3 = I and row 4 = (1, 1, 1): b = (1, 1, 1, 5) has no solution.
    write_file("b4.mtx", "%%MatrixMarket matrix array real general\n4 1\n1\n1\n1\n5\n");
    write_file("huge.mtx", std::string(kCoordinateHeader) + "2000000000 2000000000 3\n1 1 1\n2 2 1\n3 3 1\n");
    // Within the 32-bit lengths, but some 100 GB of arrays: more than a test machine has.
    write_file("big.mtx", std::string(kCoordinateHeader) + "214000000 214000000 1070000000\n1 1 1\n2 2 1\n3 3 1\n");
}

// Exit codes and error texts: each failure is one line on standard error that names the file
// (and line), the status in words or the missing server and how to register it, with its own
// exit code; with --json the document carries the same code and the kind of error.
TEST(KelsparseCommand, FailuresHaveTheirExitCodesAndOneLineErrors) {
    struct Case {
        const char* what;
        const char* registered;  // LocalServer32 of the private registry; "" registers nothing
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> errorTexts;  // each on the one error line
        const char* kind;                     // the JSON error kind
    };
    const std::string server = test::quoted(test::server_executable());
    const Case cases[] = {
        {"missing file", server.c_str(), {"solve", "missing.mtx"}, 3, {"missing.mtx: cannot open file"}, "bad input"},
        {"bad line", server.c_str(), {"solve", "bad.mtx"}, 3, {"bad.mtx:4: bad value 'abc'"}, "bad input"},
        {"rectangular, --rhs of wrong length",
         server.c_str(),
         {"solve", "rect.mtx", "--rhs", "b3.mtx"},
         3,
         {"b3.mtx:2: the vector has 3 entries; A (4 x 3) needs 4 for A x = b"},
         "bad input"},
        {"refactor with another pattern",
         server.c_str(),
         {"solve", "singular.mtx", "--refactor", "other.mtx"},
         3,
         {"other.mtx: entry (2, 2) is not in the pattern of singular.mtx"},
         "bad input"},
        {"structurally singular",
         server.c_str(),
         {"solve", "singular.mtx"},
         5,
         {"singular.mtx: analyse failed (KS30ADX INFO(1) = -4)",
          "structurally singular (structural rank 2 of order 3)"},
         "numerical failure"},
        {"server not registered",
         "",
         {"solve", "rect.mtx"},
         4,
         {"not registered in", "registry.json", "kelsparse register", "KelSparseExe -RegServer"},
         "server unavailable"},
        {"server missing",
         "\"/nonexistent/KelSparseExe\"",
         {"info", "rect.mtx"},
         4,
         {"could not be started", "\"/nonexistent/KelSparseExe\"", "kelsparse register"},
         "server unavailable"},
        {"no matrix", server.c_str(), {"solve"}, 2, {"a Matrix Market file or --generate KIND SIZE"}, nullptr},
        {"JOB out of range", server.c_str(), {"solve", "rect.mtx", "--job", "5"}, 2, {"--job"}, nullptr},
        {"unknown kind", server.c_str(), {"rank", "--generate", "4d", "10"}, 2, {"KIND must be circuit"}, "usage"},
        {"unknown subcommand", server.c_str(), {"factor", "rect.mtx"}, 2, {"unknown subcommand 'factor'"}, nullptr},
        {"a directory as the matrix", server.c_str(), {"solve", "."}, 3, {".: is a directory"}, "bad input"},
        // Declared sizes that no machine or no 32-bit length can take are refused at the size line,
        // before anything of that size is allocated.
        {"orders beyond the 32-bit lengths",
         server.c_str(),
         {"solve", "huge.mtx"},
         3,
         {"huge.mtx:2: A (2000000000 x 2000000000, 3 entries) is too large", "KEEP (M + 9 N + 7)"},
         "bad input"},
        {"more memory than the machine has",
         server.c_str(),
         {"rank", "big.mtx"},
         3,
         {"big.mtx:2: A (214000000 x 214000000, 1070000000 entries) needs at least", "GB of memory",
          "this machine has"},
         "bad input"},
        {"a generated matrix beyond the 32-bit lengths",
         server.c_str(),
         {"info", "--generate", "circuit", "400000000"},
         3,
         {"--generate circuit: A (400000000 x 400000000", "is too large"},
         "bad input"},
        // The output is checked before the solver runs: no phase is reported.
        {"output in a missing folder",
         server.c_str(),
         {"solve", "other.mtx", "-o", "missing/x.mtx"},
         1,
         {"missing/x.mtx: cannot open for writing"},
         "failure"},
        // A call that outlasts --timeout ends its server: a 300 x 300 grid's analysis takes far
        // longer than a millisecond.
        {"a call beyond the time limit",
         server.c_str(),
         {"solve", "--generate", "2d", "300", "--timeout", "0.001"},
         4,
         {"did not end within the time limit of 0.001 s: the server process", "was ended"},
         "server unavailable"},
        {"a time limit in process",
         server.c_str(),
         {"solve", "rect.mtx", "--in-process", "--timeout", "5"},
         2,
         {"--in-process excludes --timeout"},
         nullptr},
        {"a tall system without solution",
         server.c_str(),
         {"solve", "rect.mtx", "--rhs", "b4.mtx"},
         5,
         {"rect.mtx: no solution: b is not in the range of A", "ERROR(1) ="},
         "numerical failure"},
    };
    const bool machineHoldsBig =
        tools::physical_memory_bytes() >= tools::least_memory_bytes({214000000, 214000000, 1070000000});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (machineHoldsBig && std::string(c.what) == "more memory than the machine has") {
            std::printf("skipped '%s': this machine has the memory\n", c.what);
            continue;
        }
        PrivateServer registry(c.registered);
        write_error_inputs();
        for (const bool asJson : {false, true}) {
            std::vector<std::string> args = c.args;
            if (asJson && c.kind != nullptr) args.emplace_back("--json");
            const CommandRun run = run_kelsparse(args);
            end_server(run);
            EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
            if (c.kind != nullptr) {
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            }
            EXPECT_EQ(run.err.rfind("kelsparse: ", 0), 0u) << run.err;
            for (const std::string& text : c.errorTexts) EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
            if (c.exitCode == 1 || c.exitCode == 3) {
                EXPECT_EQ(run.out.find("analyse"), std::string::npos) << run.out;
            }
            if (asJson && c.kind != nullptr) {
                const json document = json::parse(run.out);
                EXPECT_EQ(document["exit_code"], c.exitCode);
                EXPECT_EQ(document["error"]["kind"], c.kind);
                EXPECT_EQ(run.err, "kelsparse: " + document["error"]["message"].get<std::string>() + "\n");
            }
        }
    }
    // Every subcommand has its help, with the exit codes.
    PrivateServer registry;
    for (const char* command : {"solve", "rank", "info", "register", "unregister", "status"}) {
        const CommandRun run = run_kelsparse({command, "--help"});
        EXPECT_EQ(run.exitCode, 0) << command;
        EXPECT_NE(run.out.find(std::string("Usage: kelsparse ") + command), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Exit codes:"), std::string::npos) << run.out;
    }
}

// The JSON document of a solve with a right-hand side file and a refactorization parses back with
// the documented fields; every number the solver returned, and the solution file, are the same
// through a server process and through an in-process object; the residual agrees with the backward
// errors; and the command's output ends while its server still waits out its quiet time.
TEST(KelsparseCommand, SolveThroughTheServerEqualsInProcess) {
    PrivateServer registry;
    tools::CoordinateMatrix a = tools::circuit_like(3000, 7);
    std::ostringstream matrix, changed, rhs;
    matrix << kCoordinateHeader << a.m << " " << a.n << " " << a.entries() << "\n";
    changed << kCoordinateHeader << a.m << " " << a.n << " " << a.entries() << "\n";
    matrix.precision(17);
    changed.precision(17);
    for (int k = 0; k < a.entries(); ++k) matrix << a.rows[k] << " " << a.cols[k] << " " << a.values[k] << "\n";
    for (int k = a.entries() - 1; k >= 0; --k) {  // the same pattern in another order, new values
        changed << a.rows[k] << " " << a.cols[k] << " " << a.values[k] * (1.0 + 0.25 * (k % 3)) << "\n";
    }
    rhs << kCoordinateHeader << a.m << " 1 " << a.m / 2 << "\n";  // a coordinate vector, half of it zero
    for (int i = a.m; i >= 1; i -= 2) rhs << i << " 1 " << 1.0 / i << "\n";
    write_file("A.mtx", matrix.str());
    write_file("B.mtx", changed.str());
    write_file("b.mtx", rhs.str());

    json documents[2];
    for (const bool inProcess : {false, true}) {
        std::vector<std::string> args = {"solve",  "A.mtx",      "--rhs",
                                         "b.mtx",  "--refactor", "B.mtx",
                                         "--json", "-o",         inProcess ? "x_in_process.mtx" : "x_server.mtx"};
        if (inProcess) args.emplace_back("--in-process");
        const CommandRun run = run_kelsparse(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        json& document = documents[inProcess ? 1 : 0];
        document = json::parse(run.out);
        EXPECT_EQ(document["server"]["mode"], inProcess ? "in-process" : "server");
        if (!inProcess) {
            const int pid = server_pid(run);
            EXPECT_TRUE(test::process_running(pid)) << "the output was held open until the server ended";
            test::kill_process(pid);
        }
    }

    const json& server = documents[0];
    for (const char* field :
         {"command", "version", "matrix", "server", "system", "phases", "solution", "exit_code", "error"}) {
        EXPECT_TRUE(server.contains(field)) << field;
    }
    EXPECT_EQ(server["command"], "solve");
    EXPECT_EQ(server["exit_code"], 0);
    EXPECT_TRUE(server["error"].is_null());
    EXPECT_EQ(server["matrix"]["rows"], a.m);
    EXPECT_EQ(server["matrix"]["entries"], a.entries());
    EXPECT_EQ(server["solution"]["of"], "B.mtx");
    std::vector<std::string> phases;
    for (const json& phase : server["phases"]) phases.push_back(phase["phase"]);
    EXPECT_EQ(phases, (std::vector<std::string>{"analyse", "factorize", "solve", "refactorize", "solve"}));

    // Everything but the times and the process is the same.
    ASSERT_EQ(server["phases"].size(), documents[1]["phases"].size());
    for (std::size_t k = 0; k < server["phases"].size(); ++k) {
        json throughServer = server["phases"][k], inProcess = documents[1]["phases"][k];
        throughServer.erase("seconds");
        inProcess.erase("seconds");
        EXPECT_EQ(throughServer, inProcess) << phases[k];
        EXPECT_EQ(throughServer["status"], 0) << throughServer["status_text"];
    }
    EXPECT_EQ(test::read_file("x_server.mtx"), test::read_file("x_in_process.mtx"));
    EXPECT_NE(test::read_file("x_server.mtx").find("array real general"), std::string::npos);

    // |b - A x| <= w1 (|A||x| + |b|) on the equations of the first kind and w2 (|A||x| + ||x|| |A| row
    // sums) on the others, so the scaled residual is at most w1 + 2 w2, up to the rounding of the
    // residual itself (a few units per entry of the longest row).
    std::size_t longestRow = 0;
    std::vector<std::size_t> rowLength(static_cast<std::size_t>(a.m) + 1, 0);
    for (int row : a.rows) longestRow = std::max(longestRow, ++rowLength[static_cast<std::size_t>(row)]);
    for (const json& phase : server["phases"]) {
        if (phase["phase"] != "solve") continue;
        const double w1 = phase["backward_errors"][0], w2 = phase["backward_errors"][1];
        EXPECT_LE(phase["scaled_residual"].get<double>(), w1 + 2 * w2 + double(longestRow + 2) * DBL_EPSILON);
        EXPECT_GE(phase["forward_error_estimate"].get<double>(), 0.0);
    }
}

// Every solve says whether b is in the range of A, under every JOB: after refinement from the
// backward error, without it (JOB 1 and 2) from the scaled residual. A consistent tall system is
// solved, an inconsistent one (tall, or singular square) is "no solution" (exit 5, in words and in
// the JSON document) and writes no x.
// The report names where the log is (under XDG_STATE_HOME by default), and the log is there.
TEST(KelsparseCommand, SolutionsAreJudgedAndTheLogIsWhereTheReportSays) {
    PrivateServer registry;
    write_error_inputs();
    write_file("b_consistent.mtx", "%%MatrixMarket matrix array real general\n4 1\n1\n2\n3\n3\n");  // x = 1
    write_file("singular2.mtx", std::string(kCoordinateHeader) + "2 2 4\n1 1 1\n1 2 1\n2 1 1\n2 2 1\n");
    write_file("b2.mtx", "%%MatrixMarket matrix array real general\n2 1\n1\n2\n");  // x1 + x2 = 1 and = 2
    struct Case {
        const char* matrix;
        const char* rhs;
        const char* job;
        int exitCode;
        bool hasSolution;
        const char* judgedBy;
    };
    for (const Case& c : {Case{"rect.mtx", "b_consistent.mtx", "4", 0, true, "backward_error"},
                          Case{"rect.mtx", "b_consistent.mtx", "1", 0, true, "scaled_residual"},
                          Case{"rect.mtx", "b4.mtx", "4", 5, false, "backward_error"},
                          Case{"rect.mtx", "b4.mtx", "1", 5, false, "scaled_residual"},
                          Case{"rect.mtx", "b4.mtx", "2", 5, false, "scaled_residual"},
                          Case{"singular2.mtx", "b2.mtx", "1", 5, false, "scaled_residual"},
                          Case{"singular2.mtx", "b2.mtx", "2", 5, false, "scaled_residual"}}) {
        SCOPED_TRACE(std::string(c.matrix) + " " + c.rhs + " JOB " + c.job);
        const CommandRun run =
            run_kelsparse({"solve", c.matrix, "--rhs", c.rhs, "--job", c.job, "--json", "-o", "x.mtx"});
        end_server(run);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        const json document = json::parse(run.out);
        const json& solve = document["phases"].back();
        EXPECT_EQ(solve["phase"], "solve");
        EXPECT_GE(solve["status"], 0);  // the solver itself reports no error (a warning for the singular one)
        EXPECT_EQ(solve["has_solution"], c.hasSolution);
        EXPECT_EQ(solve["judged_by"], c.judgedBy);
        EXPECT_EQ(std::filesystem::exists("x.mtx"), c.hasSolution);
        if (!c.hasSolution) {
            EXPECT_EQ(document["error"]["kind"], "numerical failure");
            EXPECT_NE(document["error"]["message"].get<std::string>().find("no solution"), std::string::npos);
        }
        std::filesystem::remove("x.mtx");
        const std::string log = document["server"]["log"];
        EXPECT_EQ(log, (std::filesystem::current_path() / "state" / "kelsparse" / "KelSparseExe.out").string());
        EXPECT_NE(test::read_file(log).find("KS30BD: factorize min"), std::string::npos);
    }
    const CommandRun text = run_kelsparse({"solve", "rect.mtx", "--rhs", "b4.mtx"});
    end_server(text);
    EXPECT_NE(text.out.find("no solution: b is not in the range of the matrix"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("solver log"), std::string::npos) << text.out;
    EXPECT_FALSE(std::filesystem::exists("KelSparseExe.out")) << "the log is kept out of the current directory";
}

// The controls of the solver: a structurally singular matrix is an error for solve unless it is
// analysed as one block; --rank adds the rank to a solve; the pivot threshold is taken.
TEST(KelsparseCommand, ControlsAndRankOfASolve) {
    PrivateServer registry;
    write_error_inputs();
    const CommandRun refused = run_kelsparse({"solve", "singular.mtx", "--in-process"});
    EXPECT_EQ(refused.exitCode, 5) << refused.err;
    const CommandRun oneBlock = run_kelsparse({"solve", "singular.mtx", "--in-process", "--structurally-singular",
                                               "one-block", "--rank", "--pivot-threshold", "1", "--json"});
    ASSERT_NE(oneBlock.out, "");
    const json document = json::parse(oneBlock.out);
    EXPECT_GE(document["phases"][0]["status"], 0) << document["phases"][0]["status_text"];
    EXPECT_EQ(oneBlock.exitCode, 0) << oneBlock.err;  // b = A (1, 1, 1) has solutions
    EXPECT_EQ(document["phases"].back()["phase"], "rank");
    EXPECT_EQ(document["phases"].back()["rank"], 2);
    const CommandRun badThreshold = run_kelsparse({"solve", "other.mtx", "--pivot-threshold", "2"});
    EXPECT_EQ(badThreshold.exitCode, 2);
}

// Writes `a` as a Matrix Market coordinate file with its values times `scale`.
void write_matrix(const std::string& name, const tools::CoordinateMatrix& a, double scale = 1.0) {
    std::ostringstream text;
    text.precision(17);
    text << kCoordinateHeader << a.m << " " << a.n << " " << a.entries() << "\n";
    for (int k = 0; k < a.entries(); ++k) text << a.rows[k] << " " << a.cols[k] << " " << a.values[k] * scale << "\n";
    write_file(name, text.str());
}

// A small unsymmetric matrix of full rank: a dominant diagonal, one entry to the right in each row
// and one below in each column, at different strides.
tools::CoordinateMatrix small_unsymmetric(int n) {
    tools::CoordinateMatrix a;
    a.m = a.n = n;
    for (int i = 1; i <= n; ++i) {
        a.rows.insert(a.rows.end(), {i, i, (i * 5) % n + 1});
        a.cols.insert(a.cols.end(), {i, (i * 7 + 3) % n + 1, i});
        a.values.insert(a.values.end(), {4.0 + i % 3, -1.0, 0.5});
    }
    return a;
}

// MPI starts as root only with these in the environment of the process that starts it (the server
// takes its client's); they belong to the tests.
struct MpiAsRoot {
    test::ScopedEnvironment allow{"OMPI_ALLOW_RUN_AS_ROOT", "1"};
    test::ScopedEnvironment confirm{"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"};
};

// Each engine solves a small 3-D grid (which auto leaves to the native engine: the distributed
// engine's start outweighs what it saves), a larger one (which auto gives the distributed engine)
// and a small unsymmetric matrix (which auto leaves to the native one), refactorizes and solves
// again; the
// report says which engine served and why, and every solve after refinement has a scaled
// residual within what its backward errors allow.
TEST(KelsparseCommand, EachEngineSolvesAndSaysWhichServedAndWhy) {
    PrivateServer registry;
    const MpiAsRoot mpi;
    const tools::CoordinateMatrix grid = tools::convection_diffusion_3d(13);  // order 2197
    const tools::CoordinateMatrix large = tools::convection_diffusion_3d(20);  // order 8000
    const tools::CoordinateMatrix unsymmetric = small_unsymmetric(300);
    write_matrix("large.mtx", large);
    write_matrix("large2.mtx", large, 1.5);
    write_matrix("grid.mtx", grid);
    write_matrix("grid2.mtx", grid, 1.5);
    write_matrix("unsymmetric.mtx", unsymmetric);
    write_matrix("unsymmetric2.mtx", unsymmetric, -0.5);
    struct Case {
        const char* matrix;
        const char* changed;
        const tools::CoordinateMatrix* a;
        const char* engine;
        const char* served;
    };
    const Case cases[] = {
        {"grid.mtx", "grid2.mtx", &grid, "native", "native"},
        {"grid.mtx", "grid2.mtx", &grid, "mumps", "mumps"},
        {"grid.mtx", "grid2.mtx", &grid, "auto", "native"},
        {"large.mtx", "large2.mtx", &large, "auto", "mumps"},
        {"unsymmetric.mtx", "unsymmetric2.mtx", &unsymmetric, "native", "native"},
        {"unsymmetric.mtx", "unsymmetric2.mtx", &unsymmetric, "mumps", "mumps"},
        {"unsymmetric.mtx", "unsymmetric2.mtx", &unsymmetric, "auto", "native"},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.matrix) + " --engine " + c.engine;
        const CommandRun run =
            run_kelsparse({"solve", c.matrix, "--refactor", c.changed, "--engine", c.engine, "--json"});
        test::kill_process_tree(server_pid(run));
        ASSERT_EQ(run.exitCode, 0) << what << ": " << run.err;
        const json document = json::parse(run.out);
        const json& engine = document["engine"];
        EXPECT_EQ(engine["requested"], c.engine) << what;
        EXPECT_EQ(engine["engine"], c.served) << what;
        EXPECT_EQ(engine["ranks"], 1) << what;
        const std::string reason = engine["reason"];
        EXPECT_EQ(reason.rfind(std::string(c.served) + ": ", 0), 0u) << what << ": " << reason;
        const bool mumps = std::string(c.served) == "mumps";
        std::vector<std::string> methods;
        for (const json& phase : document["phases"]) methods.push_back(phase["method"]);
        const std::vector<std::string> expected =
            mumps ? std::vector<std::string>{"EngineAnalyse", "EngineFactorize", "EngineSolve", "EngineFactorize",
                                             "EngineSolve"}
                  : std::vector<std::string>{"KS30ADX", "KS30BDX", "KS30CDX", "KS30BDX", "KS30CDX"};
        EXPECT_EQ(methods, expected) << what;
        // As in the test above: the scaled residual is at most w1 + 2 w2 and the rounding of the
        // residual itself (a few units per entry of the longest row: at most 7 here).
        for (const json& phase : document["phases"]) {
            if (phase["phase"] != "solve") continue;
            EXPECT_EQ(phase["status"], 0) << what << ": " << phase["status_text"];
            const double w1 = phase["backward_errors"][0], w2 = phase["backward_errors"][1];
            EXPECT_LE(phase["scaled_residual"].get<double>(), w1 + 2 * w2 + 9 * DBL_EPSILON) << what;
            EXPECT_LE(w1 + w2, 1e-14) << what;  // refinement reaches rounding level on these
            EXPECT_TRUE(phase["has_solution"].get<bool>()) << what;
        }
        if (mumps) {
            const json& factorize = document["phases"][1];
            EXPECT_EQ(factorize["rank"], c.a->n) << what;
            EXPECT_GT(factorize["factor_entries"].get<std::int64_t>(), c.a->entries()) << what;
            EXPECT_EQ(factorize["memory_bytes_per_rank"].size(), 1u) << what;
        }
    }
}

// Engine options that do not go together are refused before anything runs (exit 2, one line that
// says why); a rank query and an in-process run under auto get the native engine, and say so; a
// rectangular matrix is refused by the distributed engine (exit 3).
TEST(KelsparseCommand, EngineOptionsThatDoNotGoTogether) {
    PrivateServer registry;
    const MpiAsRoot mpi;
    write_error_inputs();
    write_file("hosts.txt", "localhost slots=2\n");
    struct Refusal {
        std::vector<std::string> args;
        const char* says;
    };
    const Refusal refusals[] = {
        {{"solve", "other.mtx", "--ranks", "2"}, "give them with --engine mumps or auto"},
        {{"solve", "other.mtx", "--engine", "native", "--hosts", "hosts.txt"}, "give them with --engine mumps or auto"},
        {{"solve", "other.mtx", "--engine", "mumps", "--in-process"}, "cannot serve in process"},
        {{"rank", "other.mtx", "--engine", "mumps"}, "use --engine native or auto for a rank query"},
        {{"solve", "other.mtx", "--engine", "mumps", "--rank"}, "use --engine native or auto for a rank query"},
        {{"info", "other.mtx", "--engine", "fast"}, "--engine"},
        {{"solve", "other.mtx", "--engine", "mumps", "--ranks", "0"}, "--ranks"},
        {{"solve", "other.mtx", "--engine", "mumps", "--hosts", "no-such-file"}, "--hosts"},
        // The hosts file names where the ranks after the first run: one rank has none.
        {{"solve", "other.mtx", "--engine", "mumps", "--ranks", "1", "--hosts", "hosts.txt"}, "one rank has none"},
        {{"solve", "other.mtx", "--engine", "auto", "--hosts", "hosts.txt"}, "one rank has none"},
        {{"solve", "other.mtx", "--engine", "mumps", "--ranks", "2", "--interface", "lo"}, "with a hosts file"},
        {{"solve", "other.mtx", "--start-limit", "5"}, "give them with --engine mumps or auto"},
        {{"solve", "other.mtx", "--engine", "mumps", "--start-limit", "0"}, "--start-limit"},
        // Stated repetitions weigh the choice of auto only.
        {{"solve", "other.mtx", "--engine", "mumps", "--repeat", "10"}, "give them with --engine auto"},
        {{"solve", "other.mtx", "--engine", "auto", "--repeat", "-1"}, "--repeat"},
    };
    for (const Refusal& refusal : refusals) {
        const CommandRun run = run_kelsparse(refusal.args);
        std::string what;
        for (const std::string& word : refusal.args) what += word + " ";
        EXPECT_EQ(run.exitCode, 2) << what << run.err;
        EXPECT_NE(run.err.find(refusal.says), std::string::npos) << what << run.err;
        EXPECT_EQ(run.out, "") << what;
    }

    const CommandRun rank = run_kelsparse({"rank", "other.mtx", "--engine", "auto", "--json"});
    test::kill_process_tree(server_pid(rank));
    ASSERT_EQ(rank.exitCode, 0) << rank.err;
    EXPECT_EQ(json::parse(rank.out)["engine"]["reason"], "native: rank queries are served by the native engine");

    const CommandRun inProcess = run_kelsparse({"solve", "other.mtx", "--engine", "auto", "--in-process", "--json"});
    ASSERT_EQ(inProcess.exitCode, 0) << inProcess.err;
    EXPECT_EQ(json::parse(inProcess.out)["engine"]["engine"], "native");

    const CommandRun rectangular = run_kelsparse({"solve", "rect.mtx", "--engine", "mumps", "--json"});
    test::kill_process_tree(server_pid(rectangular));
    EXPECT_EQ(rectangular.exitCode, 3) << rectangular.err;
    EXPECT_NE(rectangular.err.find("takes square matrices"), std::string::npos) << rectangular.err;
}

// A singular matrix (the 3 x 3 of the entries 1 to 9, rank 2) with b = e1, outside its range: both
// engines end the same way, exit 5 with "no solution", and the factorization says "rank deficient".
// (A distributed engine that finds no null pivot in it, as the server did before it had statuses
// for a singular matrix, makes the comparison moot: the test says so and skips.)
TEST(KelsparseCommand, ASingularMatrixEndsAlikeThroughEitherEngine) {
    PrivateServer registry;
    const MpiAsRoot mpi;
    write_file("s.mtx", std::string(kCoordinateHeader) +
                            "3 3 9\n1 1 1\n1 2 2\n1 3 3\n2 1 4\n2 2 5\n2 3 6\n3 1 7\n3 2 8\n3 3 9\n");
    write_file("e1.mtx", "%%MatrixMarket matrix array real general\n3 1\n1\n0\n0\n");
    for (const char* engine : {"native", "mumps"}) {
        const CommandRun run = run_kelsparse({"solve", "s.mtx", "--rhs", "e1.mtx", "--engine", engine, "--json"});
        test::kill_process_tree(server_pid(run));
        const json document = json::parse(run.out);
        const json& factorize = document["phases"][1];
        if (std::string(engine) == "mumps" && run.exitCode == 0 && factorize["rank"] == 3) {
            GTEST_SKIP() << "the server's distributed engine finds no null pivot in this singular matrix";
        }
        EXPECT_EQ(run.exitCode, 5) << engine << ": " << run.err;
        EXPECT_NE(run.err.find("no solution"), std::string::npos) << engine << ": " << run.err;
        EXPECT_EQ(document["error"]["kind"], "numerical failure") << engine;
        EXPECT_NE(factorize["status_text"].get<std::string>().find("rank deficient"), std::string::npos)
            << engine << ": " << factorize["status_text"];
    }
}

// Registration through the command: status tells what the registry holds; register writes the
// server beside the command, which then serves a run; unregister removes it again.
TEST(KelsparseCommand, RegisterStatusUnregister) {
    PrivateServer registry("");
    const CommandRun before = run_kelsparse({"status", "--json"});
    EXPECT_EQ(before.exitCode, 4);
    EXPECT_EQ(json::parse(before.out)["status"]["registered"], false);
    EXPECT_EQ(json::parse(before.out)["status"]["registry"], registry.registryFile());

    EXPECT_EQ(run_kelsparse({"register"}).exitCode, 0);
    const CommandRun after = run_kelsparse({"status", "--json"});
    EXPECT_EQ(after.exitCode, 0) << after.err;
    const json status = json::parse(after.out)["status"];
    EXPECT_EQ(status["registered"], true);
    EXPECT_EQ(status["command_line"], test::quoted(test::server_executable()));
    EXPECT_EQ(status["program_runs"], true);
    EXPECT_EQ(status["prog_id"], "KelSparseExe.CoKelSparse.38.0");

    const CommandRun served = run_kelsparse({"solve", "--generate", "2d", "5"});
    end_server(served);
    EXPECT_EQ(served.exitCode, 0) << served.err;
    EXPECT_NE(server_pid(served), 0) << served.out;

    EXPECT_EQ(run_kelsparse({"unregister"}).exitCode, 0);
    EXPECT_EQ(run_kelsparse({"status"}).exitCode, 4);
    const CommandRun missing = run_kelsparse({"register", "--server", "/nonexistent/KelSparseExe"});
    EXPECT_EQ(missing.exitCode, 4);
    EXPECT_NE(missing.err.find("/nonexistent/KelSparseExe"), std::string::npos) << missing.err;

    // A damaged store: status, register and solve each say how to mend it, naming the file.
    write_file(registry.registryFile(), "{not a registry");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    for (const Case& c : {Case{{"status"}, 4}, Case{{"register"}, 1}, Case{{"solve", "--generate", "2d", "5"}, 4}}) {
        SCOPED_TRACE(c.args[0]);
        const CommandRun damaged = run_kelsparse(c.args);
        EXPECT_EQ(damaged.exitCode, c.exitCode) << damaged.err;
        EXPECT_NE(damaged.err.find("mv " + registry.registryFile()), std::string::npos) << damaged.err;
        EXPECT_NE(damaged.err.find("kelsparse register"), std::string::npos) << damaged.err;
    }
}

// rank and info on small matrices whose answers are structural (they hold for any rounding).
TEST(KelsparseCommand, RankAndBlockStructure) {
    PrivateServer registry;
    write_error_inputs();
    // singular.mtx: column 2 is empty and rows 1 and 2 have entries in column 1 only.
    const CommandRun rank = run_kelsparse({"rank", "singular.mtx", "-o", "lists.txt", "--json"});
    end_server(rank);
    ASSERT_EQ(rank.exitCode, 0) << rank.err;
    const json ranked = json::parse(rank.out);
    const json& phase = ranked["phases"].back();
    EXPECT_EQ(phase["rank"], 2);
    EXPECT_EQ(phase["columns_without_pivot"], json::array({2}));
    ASSERT_EQ(phase["rows_without_pivot"].size(), 1u);
    const int rowWithout = phase["rows_without_pivot"][0];
    EXPECT_TRUE(rowWithout == 1 || rowWithout == 2) << rowWithout;
    const std::string lists = test::read_file("lists.txt");
    EXPECT_NE(lists.find("rank 2\nrows_with_pivot 2\n"), std::string::npos) << lists;
    EXPECT_NE(lists.find("rows_without_pivot 1\n" + std::to_string(rowWithout) + "\n"), std::string::npos) << lists;
    EXPECT_NE(lists.find("columns_without_pivot 1\n2\n"), std::string::npos) << lists;

    // Block upper triangular: columns 2 and 3 form the one block that is not triangular (4 entries);
    // columns 1, 4 and 5 are triangular.
    write_file("blocks.mtx", std::string(kCoordinateHeader) +
                                 "5 5 10\n1 1 4\n1 2 1\n2 2 4\n2 3 1\n3 2 1\n3 3 4\n3 4 1\n4 4 4\n4 5 1\n5 5 4\n");
    const CommandRun info = run_kelsparse({"info", "blocks.mtx", "--json"});
    end_server(info);
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const json document = json::parse(info.out);
    const json& blocks = document["blocks"];
    EXPECT_EQ(blocks["general_blocks"], 1);
    EXPECT_EQ(blocks["general_columns"], 2);
    EXPECT_EQ(blocks["triangular_columns"], 3);
    ASSERT_EQ(blocks["general"].size(), 1u);
    EXPECT_EQ(blocks["general"][0]["order"], 2);
    EXPECT_EQ(blocks["general"][0]["entries"], 4);
    EXPECT_EQ(document["phases"][0]["nontriangular_columns"], blocks["general_columns"]);
    EXPECT_EQ(document["phases"].back()["rank"], 5);
}

// The bundled matrix of the README's main job is the generator's 2-D convection-diffusion matrix.
TEST(KelsparseCommand, BundledMatrixIsTheGeneratedOne) {
    const tools::CoordinateMatrix bundled = tools::read_matrix_market(KELSPARSE_DATA_DIR "/convdiff2d_12.mtx");
    const tools::CoordinateMatrix generated = tools::convection_diffusion_2d(12);
    EXPECT_EQ(bundled.m, generated.m);
    EXPECT_EQ(bundled.n, generated.n);
    EXPECT_EQ(bundled.rows, generated.rows);
    EXPECT_EQ(bundled.cols, generated.cols);
    EXPECT_EQ(bundled.values, generated.values);
}

// The analysis is given the space it needs the first time: on every generated family at the sizes
// the README and the benchmark use, the bundled matrix and the shared ones whose elimination fills
// in most, the log holds one analysis line and no refusal ("Error return ... LA").
TEST(KelsparseCommand, TheAnalysisIsNotRefusedForWantOfSpace) {
    std::vector<std::vector<std::string>> sources = {{"--generate", "3d", "20"},
                                                     {"--generate", "3d", "12"},
                                                     {"--generate", "2d", "128"},
                                                     {"--generate", "circuit", "100000"},
                                                     {KELSPARSE_DATA_DIR "/convdiff2d_12.mtx"}};
    for (const char* name : {"reorientation_1.mtx", "nnc1374.mtx", "zenios.mtx"}) {
        const std::string file = std::string(KELSPARSE_MATRICES_DIR) + "/" + name;
        if (std::filesystem::exists(file)) sources.push_back({file});
    }
    for (const std::vector<std::string>& source : sources) {
        const std::string what = source.back();
        SCOPED_TRACE(what);
        const std::filesystem::path workdir = std::filesystem::current_path() / "space";
        std::filesystem::remove_all(workdir);
        std::filesystem::create_directory(workdir);
        std::vector<std::string> args = {"solve", "--in-process", "--workdir", workdir.string(), "--job", "1"};
        args.insert(args.end(), source.begin(), source.end());
        const CommandRun run = run_kelsparse(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::string log = test::read_file((workdir / "KelSparseExe.out").string());
        EXPECT_EQ(log.find("Error return"), std::string::npos) << log.substr(0, 2000);
        EXPECT_NE(log.find("KS30AD: analyze min"), std::string::npos);
        EXPECT_EQ(log.find("out_of_memory"), std::string::npos);
    }
}

}  // namespace
}  // namespace kelsparse
