// The server's promises under faults: a log that cannot be written, a file-size limit reached while
// logging, a log and a process-id file that are FIFOs, a client that configures again and again,
// many activations one after another, and several servers appending to one log at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/ks20_run.hpp"
#include "tests/support/server_processes.hpp"
#include "tests/support/service_clients.hpp"
#include "tests/support/test_matrices.hpp"
#include "tools/lib/generators.hpp"

namespace kelsparse {
namespace {

using namespace std::chrono_literals;
using test::PrivateServer;

// A whole KS30 session through `solver` in `workdir`: configuration, analysis, factorization and a
// refined solve; whether every call succeeded and the solution is accurate.
bool solves_correctly(IKelSparse& solver, const std::filesystem::path& workdir, const tools::CoordinateMatrix& matrix) {
    if (solver.SetConfig(workdir.string(), 0.05, 0.75, 4 * matrix.entries()) != S_OK) return false;
    test::Ks30Client client(matrix);
    client.analyse(solver, 1, 4 * matrix.entries());
    client.factorize(solver, 1);
    const std::vector<double> b = tools::multiply(matrix, test::random_vector(matrix.n, 5));
    const std::vector<double> x = client.solve(solver, b, false, 3);
    return client.info[0] == 0 && client.solveInfo[0] == 0 && tools::scaled_residual(matrix, x, b) < 1e-12;
}

std::filesystem::path fresh_directory(const PrivateServer& server, const char* name) {
    const std::filesystem::path directory = server.path() / name;
    std::filesystem::create_directory(directory);
    return directory;
}

// Logging that fails loses lines, never a call: with the log's name taken by a directory, and with a
// file-size limit that the log reaches (the writes past it fail instead of ending the process).
TEST(ServerFaults, FailedLoggingLosesLinesOnly) {
    PrivateServer server;
    const tools::CoordinateMatrix matrix = tools::convection_diffusion_2d(20);

    const std::filesystem::path blocked = fresh_directory(server, "blocked");
    std::filesystem::create_directory(blocked / "KelSparseExe.out");
    IKelSparse* solver = server.activate();
    ASSERT_NE(solver, nullptr);
    EXPECT_TRUE(solves_correctly(*solver, blocked, matrix));
    EXPECT_TRUE(test::process_running(platform::server_process_id(solver)));
    solver->Release();

    // The server is started under the limit (a process inherits it); this process keeps its own.
    const std::filesystem::path limited = fresh_directory(server, "limited");
    constexpr rlim_t kLogLimit = 150;  // bytes: the configuration line fits, the later ones do not
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    small.rlim_cur = kLogLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    solver = server.activate();
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ASSERT_NE(solver, nullptr);
    const int pid = platform::server_process_id(solver);
    for (int round = 0; round < 3; ++round) EXPECT_TRUE(solves_correctly(*solver, limited, matrix));
    EXPECT_TRUE(test::process_running(pid));
    EXPECT_LE(std::filesystem::file_size(limited / "KelSparseExe.out"), kLogLimit);
    solver->Release();
    test::kill_process(pid);
}

// A log and a process-id file that are FIFOs: the server neither waits for them nor writes to them,
// and every call is served. With nobody at the other end, an open that waits would wait for ever
// (the call time limit turns that into a failed call); with the test at both ends, it would not wait
// but write.
TEST(ServerFaults, LogAndProcessIdFilesThatAreNoRegularFiles) {
    PrivateServer server;
    const tools::CoordinateMatrix matrix = tools::convection_diffusion_2d(20);
    struct Case {
        const char* what;
        std::vector<const char*> fifos;
        bool heldOpen;  // by the test, at both ends
    };
    const Case cases[] = {
        {"log nobody reads", {"KelSparseExe.out"}, false},
        {"process-id file nobody writes", {"KelSparseExePID.txt"}, false},
        {"both held open", {"KelSparseExe.out", "KelSparseExePID.txt"}, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path directory = fresh_directory(server, ("fifos" + std::to_string(round++)).c_str());
        std::vector<int> held;
        for (const char* name : c.fifos) {
            ASSERT_EQ(::mkfifo((directory / name).c_str(), 0644), 0);
            if (c.heldOpen) held.push_back(::open((directory / name).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        }
        IKelSparse* solver = server.activate();
        ASSERT_NE(solver, nullptr);
        const int pid = platform::server_process_id(solver);
        ASSERT_EQ(KelSparseSetCallTimeLimit(solver, 20.0), S_OK);
        EXPECT_TRUE(solves_correctly(*solver, directory, matrix));
        EXPECT_TRUE(test::process_running(pid));
        for (const int fd : held) {
            char byte = 0;
            EXPECT_EQ(::read(fd, &byte, 1), -1) << "written into a FIFO";
            ::close(fd);
        }
        solver->Release();
        test::kill_process(pid);
    }
}

// A client configures its server again for every larger space request: the process-id file still
// gets the server's id once, and the log the server creates is its owner's alone.
TEST(ServerFaults, ProcessIdIsRecordedOncePerRun) {
    PrivateServer server;
    const tools::CoordinateMatrix matrix = tools::convection_diffusion_2d(20);
    const std::filesystem::path directory = fresh_directory(server, "collected");
    std::ofstream(directory / "KelSparseExePID.txt").flush();
    IKelSparse* solver = server.activate();
    ASSERT_NE(solver, nullptr);
    const int pid = platform::server_process_id(solver);
    EXPECT_TRUE(solves_correctly(*solver, directory, matrix));
    EXPECT_EQ(solver->SetConfig(directory.string(), 0.05, 0.75, 8 * matrix.entries()), S_OK);
    EXPECT_TRUE(solves_correctly(*solver, directory, matrix));
    EXPECT_EQ(test::read_file((directory / "KelSparseExePID.txt").string()), std::to_string(pid) + "\n");
    struct stat status {};
    ASSERT_EQ(::stat((directory / "KelSparseExe.out").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    solver->Release();
    test::kill_process(pid);
}

// The data size of process `pid` (VmData of /proc/PID/status), in bytes; 0 when unknown.
std::uint64_t data_size(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmData:")) return std::stoull(line.substr(7)) * 1024;  // in kB
    }
    return 0;
}

// A server whose memory cannot grow to what the analysis needs (a data limit set on the running
// server, some tens of megabytes above what it uses, stops the commits): the retries end with -3
// and the log says so; the server goes on serving.
TEST(ServerFaults, WorkspaceTooSmallEndsInOutOfSpace) {
    constexpr std::uint64_t kHeadroom = std::uint64_t{48} << 20;
    PrivateServer server;
    IKelSparse* solver = server.activate();
    ASSERT_NE(solver, nullptr);
    const int pid = platform::server_process_id(solver);
    const std::uint64_t used = data_size(pid);
    ASSERT_GT(used, 0u);
    const rlimit limit{used + kHeadroom, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(pid, RLIMIT_DATA, &limit, nullptr), 0);

    const tools::CoordinateMatrix large = tools::convection_diffusion_3d(28);  // its factors need far more
    ASSERT_EQ(solver->SetConfig(server.path().string(), 0.05, 0.75, 2 * large.entries()), S_OK);
    test::Ks30Client client(large);
    client.analyse(*solver, 1, 2 * large.entries());
    EXPECT_EQ(client.info[0], -3);
    EXPECT_NE(test::read_file((server.path() / "KelSparseExe.out").string()).find(", Status = out_of_memory"),
              std::string::npos);
    // Still serving. (No dense solve here: under this data limit OpenBLAS cannot allocate its buffers.)
    const tools::CoordinateMatrix modest = tools::convection_diffusion_2d(10);
    test::Ks30Client modestClient(modest);
    modestClient.analyse(*solver, 1, 4 * modest.entries());
    EXPECT_EQ(modestClient.info[0], 0);
    EXPECT_TRUE(test::process_running(pid));
    solver->Release();
    test::kill_process(pid);
}

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Activations one after another leave no descriptor open in the client, and every server they
// started ends by itself.
TEST(ServerFaults, ManySequentialActivationsLeaveNothingBehind) {
    constexpr int kActivations = 1000;
    PrivateServer server;
    const std::size_t descriptorsBefore = open_descriptors();
    std::vector<int> pids;
    for (int k = 0; k < kActivations; ++k) {
        HRESULT result = S_OK;
        IKelSparse* solver = server.activate(&result);
        ASSERT_NE(solver, nullptr) << "activation " << k << ": " << std::hex << result;
        int flag = -1, count = -1, limit = -1;
        double factor = -1;
        IKelSparseWorkSpaceExt* extension = nullptr;
        ASSERT_EQ(solver->QueryInterface(IID_IKelSparseWorkSpaceExt, reinterpret_cast<void**>(&extension)), S_OK);
        EXPECT_EQ(extension->GetWorkSpace(&flag, &count, &limit, &factor), S_OK);
        EXPECT_EQ(flag, 0);
        pids.push_back(platform::server_process_id(solver));
        extension->Release();
        solver->Release();
    }
    EXPECT_EQ(open_descriptors(), descriptorsBefore);
    std::size_t stillRunning = 0;
    for (const int pid : pids) {
        if (test::wait_for_exit(pid, 15s) >= 15s) ++stillRunning;
    }
    EXPECT_EQ(stillRunning, 0u);
    for (const int pid : pids) test::kill_process(pid);
}

// Whether `line` is one whole line of the kinds the sessions below write: a configuration's empty
// line, its "Reserve" line, the release's "Used" line, an analysis or a factorization line.
bool whole_log_line(const std::string& line) {
    if (line.empty()) return true;
    int used = -1, a = 0, b = 0;
    unsigned base1 = 0, base2 = 0;
    char word[16] = {};
    if (std::sscanf(line.c_str(), "KelSparseExe:  %15s %d Mb @ 0x%8x, %d Mb @ 0x%8x%n", word, &a, &base1, &b, &base2,
                    &used) == 5) {
        return used == static_cast<int>(line.size()) && (std::string(word) == "Reserve" || std::string(word) == "Used");
    }
    if (std::sscanf(line.c_str(), "KS30AD: analyze min = %d,  factorize min = %d%n", &a, &b, &used) == 2) {
        return used == static_cast<int>(line.size());
    }
    if (std::sscanf(line.c_str(), "KS30BD: factorize min = %d%n", &a, &used) == 1) {
        return used == static_cast<int>(line.size());
    }
    return false;
}

// Servers appending to one log at once: every line is whole, none cut into another.
TEST(ServerFaults, ServersShareOneLogWithoutTornLines) {
    constexpr int kServers = 4;
    constexpr int kRounds = 25;
    PrivateServer server;
    const std::filesystem::path shared = fresh_directory(server, "shared");
    const tools::CoordinateMatrix matrix = tools::circuit_like(400, 2);
    std::vector<IKelSparse*> solvers;
    for (int s = 0; s < kServers; ++s) {
        solvers.push_back(server.activate());
        ASSERT_NE(solvers.back(), nullptr);
    }
    std::vector<std::thread> clients;
    for (IKelSparse* solver : solvers) {
        clients.emplace_back([&, solver] {
            for (int round = 0; round < kRounds; ++round) EXPECT_TRUE(solves_correctly(*solver, shared, matrix));
        });
    }
    for (std::thread& client : clients) client.join();
    std::vector<int> pids;
    for (IKelSparse* solver : solvers) {
        pids.push_back(platform::server_process_id(solver));
        solver->Release();
    }

    std::istringstream log(test::read_file((shared / "KelSparseExe.out").string()));
    std::string line;
    int analyses = 0, factorizations = 0;
    while (std::getline(log, line)) {
        EXPECT_TRUE(whole_log_line(line)) << line;
        analyses += line.starts_with("KS30AD:");
        factorizations += line.starts_with("KS30BD:");
    }
    EXPECT_EQ(analyses, kServers * kRounds);
    EXPECT_EQ(factorizations, kServers * kRounds);
    for (const int pid : pids) test::kill_process(pid);
}

}  // namespace
}  // namespace kelsparse
