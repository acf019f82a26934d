// The distributed engine across two hosts, the second one a network namespace with an sshd on this
// machine (tests/support/test_host.hpp): a job with a rank there solves as the native engine does and
// its processes listen only on loopback and the job's interface; a host that never answers fails the
// start within the start limit and names its line; and no process of a job is left on either host
// after the job and after the server. The tests need root; without it (or without `ip netns` and
// sshd) they are skipped. They run alone in a ctest run (label test_host: `ctest -L test_host`).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kelsparse/client.hpp"
#include "kelsparse/engine.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/server_processes.hpp"
#include "tests/support/test_host.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/matrix.hpp"

namespace kelsparse {
namespace {

using namespace std::chrono_literals;
using Einfo = std::array<int, kEngineInfoLength>;

constexpr auto kJobEndBound = 10s;     // every process of an ended job has gone, on both hosts
constexpr auto kServerEndBound = 15s;  // a server whose last object was released has ended
constexpr auto kStartMargin = 2s;      // beyond the start limit, for the failure to reach the client

// The bound on the scaled residual of a refined solution of a 2-D convection-diffusion matrix (five
// entries a row): refinement ends with a componentwise backward error of a few units of rounding per
// entry of a row, and the residual computed here adds at most (widest row + 1) units of its own.
constexpr double kRefinedBound = 4.0 * (5 + 2) * std::numeric_limits<double>::epsilon();

class EngineHostsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string unavailable = test::test_host_unavailable();
        if (!unavailable.empty()) GTEST_SKIP() << unavailable << "; skipped";
        host_ = std::make_unique<test::TestHost>();
        for (const auto& [name, value] : host_->clientEnvironment()) set(name, value);
        // The servers start MPI, whose libraries keep what they allocate at start-up to the end of
        // the process (in a sanitizer build reported as leaks without a frame of ours).
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        set("ASAN_OPTIONS", (sanitizer != nullptr ? std::string(sanitizer) + ":" : "") + "detect_leaks=0");
    }
    void TearDown() override {
        environment_.clear();
        host_.reset();
    }
    void set(const std::string& name, const std::string& value) {
        environment_.push_back(std::make_unique<test::ScopedEnvironment>(name.c_str(), value.c_str()));
    }

    // The processes of the jobs of `server` on this side: the marked ones and those below the server
    // (-1: the marked ones), the server itself included.
    std::vector<int> processesHere(int server) const {
        std::vector<int> found = host_->markedProcesses();
        if (server > 0) {
            for (const int pid : test::descendants_of(server)) {
                if (std::find(found.begin(), found.end(), pid) == found.end()) found.push_back(pid);
            }
        }
        return found;
    }

    // Waits at most `bound` until no process of a job is left: on this side none but `server` (-1:
    // none at all), on the test host none but its sshd. What is left, when it fails.
    ::testing::AssertionResult jobProcessesEnd(int server, std::chrono::milliseconds bound) const {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            std::ostringstream left;
            for (const int pid : processesHere(server)) {
                if (pid != server) left << ' ' << test::process_name(pid) << " (" << pid << ", here)";
            }
            for (const int pid : host_->processes()) {
                left << ' ' << test::process_name(pid) << " (" << pid << ", on the test host)";
            }
            if (left.str().empty()) return ::testing::AssertionSuccess();
            if (std::chrono::steady_clock::now() >= deadline) {
                return ::testing::AssertionFailure() << "left after " << bound.count() << " ms:" << left.str();
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    std::unique_ptr<test::TestHost> host_;
    std::vector<std::unique_ptr<test::ScopedEnvironment>> environment_;
};

// A hosts file in the server's folder.
std::string write_hosts(const test::PrivateServer& server, const std::string& lines) {
    const std::filesystem::path file = server.path() / "hosts";
    std::ofstream(file) << lines;
    return file.string();
}

// A client of one server's engine.
struct EngineClient {
    explicit EngineClient(test::PrivateServer& server) : solver(server.activate()) {
        if (solver == nullptr) return;
        serverPid = platform::server_process_id(solver);
        if (solver->QueryInterface(IID_IKelSparseEngine, reinterpret_cast<void**>(&engine)) != S_OK) engine = nullptr;
    }
    ~EngineClient() { release(); }
    void release() {
        if (engine != nullptr) engine->Release();
        if (solver != nullptr) solver->Release();
        engine = nullptr;
        solver = nullptr;
    }
    int select(int kind, int ranks, const std::string& hosts = "") {
        engine->SelectEngine(kind, ranks, hosts, einfo.data());
        return einfo[0];
    }
    // Analyses and factorizes `a`: the first status that is not 0.
    int factorize(const tools::CoordinateMatrix& a) {
        const std::array<int, kEngineControlLength> ecntl{};
        engine->EngineAnalyse(a.m, a.n, a.entries(), a.values.data(), a.rows.data(), a.cols.data(), ecntl.data(),
                              einfo.data());
        if (einfo[0] != 0) return einfo[0];
        engine->EngineFactorize(1, a.entries(), a.values.data(), einfo.data());
        return einfo[0];
    }
    // One right-hand side with iterative refinement and the error estimates (ERR in `err`).
    std::vector<double> solve(const std::vector<double>& b, bool transposed) {
        std::vector<double> x(b.size(), 0.0);
        engine->EngineSolve(static_cast<int>(b.size()), transposed ? 1 : 0, 1, 4, b.data(), x.data(), err.data(),
                            einfo.data());
        return x;
    }

    IKelSparse* solver = nullptr;
    IKelSparseEngine* engine = nullptr;
    int serverPid = -1;
    Einfo einfo{};
    std::array<double, 3> err{};
};

// The listening sockets of a process, read from its namespace's tables, with their addresses decoded;
// and which of them count as loopback or the job's own. Needs no test host.
TEST(ListeningAddresses, AreReadAndJudgedRight) {
    const auto listen_on = [](int family, const char* address) {
        const int socket = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&storage);
            in->sin_family = AF_INET;
            ::inet_pton(AF_INET, address, &in->sin_addr);
            length = sizeof *in;
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, address, &in6->sin6_addr);
            length = sizeof *in6;
        }
        EXPECT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&storage), length), 0) << address;
        EXPECT_EQ(::listen(socket, 1), 0);
        EXPECT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length), 0);
        const int port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                                 : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
        return std::make_pair(socket, port);
    };
    const auto [four, fourPort] = listen_on(AF_INET, "127.0.0.1");
    const auto [six, sixPort] = listen_on(AF_INET6, "::1");
    const std::vector<std::string> listening = test::listening_addresses(static_cast<int>(::getpid()));
    for (const std::string& expected : {"127.0.0.1:" + std::to_string(fourPort), "[::1]:" + std::to_string(sixPort)}) {
        EXPECT_NE(std::find(listening.begin(), listening.end(), expected), listening.end()) << expected;
    }
    ::close(four);
    ::close(six);

    const std::vector<std::string> own = {"10.213.44.1", "[fe80::1]"};
    struct Case {
        const char* listening;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1:1024", true},       {"127.1.2.3:5", true},         {"[::1]:1024", true},
        {"[::ffff:127.0.0.1]:7", true}, {"10.213.44.1:1024", true},    {"[::ffff:10.213.44.1]:9", true},
        {"[fe80::1]:22", true},         {"0.0.0.0:1024", false},       {"[::]:1024", false},
        {"10.213.44.2:1024", false},    {"[::ffff:0.0.0.0]:3", false}, {"192.0.2.2:22", false},
    };
    for (const Case& c : cases) EXPECT_EQ(test::listens_only_on(c.listening, own), c.allowed) << c.listening;
}

// OpenMPI alone reaches the test host through the private ssh configuration, and leaves nothing
// there: what the engine's tests below build on.
TEST_F(EngineHostsTest, OpenMpiReachesTheHostThroughItsSshConfiguration) {
    EXPECT_EQ(test::listening_addresses(host_->sshdPid()),
              std::vector<std::string>{std::string(test::TestHost::kAddress) + ":22"});
    // A shell there has the host's name and the settings the configuration sends along.
    const test::CommandResult shell =
        test::run_command({"ssh", "-F", host_->sshConfig(), test::TestHost::kAddress,
                           "hostname; printenv OMPI_ALLOW_RUN_AS_ROOT_CONFIRM ASAN_OPTIONS"},
                          30s);
    EXPECT_EQ(shell.status, 0) << shell.output;
    EXPECT_EQ(shell.output, std::string(test::TestHost::kHostName) + "\n1\n" + std::getenv("ASAN_OPTIONS") + "\n");
    const test::CommandResult mpi = test::run_command({"mpirun", "--host", test::TestHost::kAddress, "hostname"}, 60s);
    EXPECT_EQ(mpi.status, 0) << mpi.output;
    EXPECT_NE(mpi.output.find(test::TestHost::kHostName), std::string::npos) << mpi.output;
    EXPECT_TRUE(jobProcessesEnd(-1, kJobEndBound));
}

// Two ranks, the second on the test host, solve a 2-D convection-diffusion matrix (order 900) and its
// transpose to the bound of refinement and agree with the native engine. While the job runs, its
// processes on either host listen only on loopback or on that host's address on the job's
// interface, never on every address. The job's processes and its session folder end with the job,
// and the server's with it.
TEST_F(EngineHostsTest, TwoRanksAcrossHostsSolveAsNativeAndListenOnlyOnTheInterface) {
    const tools::CoordinateMatrix a = tools::convection_diffusion_2d(30);
    std::vector<double> solution(static_cast<std::size_t>(a.n));
    for (std::size_t i = 0; i < solution.size(); ++i) solution[i] = 1.0 + static_cast<double>(i % 7) / 7.0;

    test::PrivateServer server;
    // A private base of the job's session folders (the server takes this process's environment);
    // the daemon on the test host shares this file system and puts its own folder there too.
    const std::filesystem::path sessions = server.path() / "sessions";
    std::filesystem::create_directory(sessions);
    set("OMPI_MCA_orte_tmpdir_base", sessions.string());
    EngineClient client(server);
    ASSERT_NE(client.engine, nullptr);
    std::vector<double> native[2];
    ASSERT_EQ(client.select(kEngineNative, 1), 0);
    ASSERT_EQ(client.factorize(a), 0) << client.einfo[1];
    for (const bool transposed : {false, true}) {
        native[transposed] = client.solve(tools::multiply(a, solution, transposed), transposed);
        ASSERT_EQ(client.einfo[0], 0);
    }

    const std::string hosts = write_hosts(server, std::string(test::TestHost::kAddress) + " slots=1\n");
    ASSERT_EQ(client.select(kEngineMumps, 2, hosts), 0) << client.einfo[2];
    EXPECT_EQ(client.einfo[3], kEngineMumps);
    EXPECT_EQ(client.einfo[4], 2);
    ASSERT_EQ(client.factorize(a), 0) << client.einfo[1];

    // The job's processes: here the server and those it started, there every process but the sshd;
    // a worker runs there, so the job does span both hosts.
    const std::vector<int> here = processesHere(client.serverPid), there = host_->processes();
    bool workerThere = false;
    for (const int pid : there) workerThere |= test::process_name(pid).rfind("KelSparseMumps", 0) == 0;
    EXPECT_TRUE(workerThere) << "no worker on the test host";
    EXPECT_GE(here.size(), 2u) << "no process of the job here but the server";
    struct Side {
        const char* where;
        const std::vector<int>& processes;
        std::vector<std::string> addresses;  // of the job's interface
    };
    for (const Side& side : {Side{"here", here, host_->interfaceAddresses(false)},
                             Side{"on the test host", there, host_->interfaceAddresses(true)}}) {
        ASSERT_FALSE(side.addresses.empty()) << side.where;
        for (const int pid : side.processes) {
            for (const std::string& listening : test::listening_addresses(pid)) {
                EXPECT_TRUE(test::listens_only_on(listening, side.addresses))
                    << test::process_name(pid) << " (" << pid << ") " << side.where << " listens on " << listening;
            }
        }
    }

    for (const bool transposed : {false, true}) {
        SCOPED_TRACE(transposed ? "A^T x = b" : "A x = b");
        const std::vector<double> b = tools::multiply(a, solution, transposed);
        const std::vector<double> x = client.solve(b, transposed);
        ASSERT_EQ(client.einfo[0], 0) << client.einfo[1];
        EXPECT_LE(tools::scaled_residual(a, x, b, transposed), kRefinedBound);
        EXPECT_LE(client.err[0], kRefinedBound);
        // Both solutions have backward errors of rounding level; the matrix's condition number (of
        // the order of its order) keeps them far closer than this.
        for (std::size_t i = 0; i < x.size(); ++i) {
            EXPECT_NEAR(x[i], native[transposed][i], 1e-8 * std::abs(native[transposed][i])) << i;
        }
    }

    // A new choice ends the job: nothing of it is left on either host, the server goes on.
    ASSERT_EQ(client.select(kEngineNative, 1), 0);
    EXPECT_TRUE(jobProcessesEnd(client.serverPid, kJobEndBound));
    EXPECT_TRUE(std::filesystem::is_empty(sessions));
    const int serverPid = client.serverPid;
    client.release();
    EXPECT_LT(test::wait_for_exit(serverPid, kServerEndBound), kServerEndBound);
    EXPECT_TRUE(jobProcessesEnd(-1, kJobEndBound));
}

// A host that accepts the connection and never answers fails the start with kEngineHostUnreachable
// and its line of the hosts file, within the start limit and a small margin, whether it is the only
// host or comes after one that answers (whose daemon must end as well). Nothing of the job is left,
// the server still serves the native engine, and it ends as usual.
TEST_F(EngineHostsTest, SilentHostFailsTheStartWithinTheLimitAndNamesItsLine) {
    set("KELSPARSE_ENGINE_START_SECONDS", "3");
    const auto limit = 3s;
    const std::string silent = std::string(test::TestHost::kSilentAddress) + " slots=1\n";
    const std::string answering = std::string(test::TestHost::kAddress) + " slots=1\n";
    struct Case {
        const char* what;
        std::string hosts;
        int ranks;
        int line;
    };
    const Case cases[] = {
        {"the only host silent", silent, 2, 1},
        {"a silent host after one that answers", answering + silent, 3, 2},
    };
    const tools::CoordinateMatrix a = tools::convection_diffusion_2d(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::PrivateServer server;
        EngineClient client(server);
        ASSERT_NE(client.engine, nullptr);
        const std::string hosts = write_hosts(server, c.hosts);
        const auto start = std::chrono::steady_clock::now();
        const int status = client.select(kEngineMumps, c.ranks, hosts);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(status, kEngineHostUnreachable) << "EINFO(3) " << client.einfo[2];
        EXPECT_EQ(client.einfo[2], c.line);
        EXPECT_LE(took, limit + kStartMargin)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_GE(host_->silentConnections(), 1) << "the silent host was never asked";
        EXPECT_TRUE(jobProcessesEnd(client.serverPid, kJobEndBound));

        ASSERT_EQ(client.select(kEngineNative, 1), 0);
        ASSERT_EQ(client.factorize(a), 0);
        const std::vector<double> b(static_cast<std::size_t>(a.n), 1.0);
        const std::vector<double> x = client.solve(b, false);
        ASSERT_EQ(client.einfo[0], 0);
        EXPECT_LE(tools::scaled_residual(a, x, b), kRefinedBound);
        const int serverPid = client.serverPid;
        client.release();
        EXPECT_LT(test::wait_for_exit(serverPid, kServerEndBound), kServerEndBound);
        EXPECT_TRUE(jobProcessesEnd(-1, kJobEndBound));
    }
}

}  // namespace
}  // namespace kelsparse
