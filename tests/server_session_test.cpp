// Whole sessions through a real server process, compared bit for bit with an in-process object:
// arrays copied and arrays in memory the server maps, requests through the call channel, the
// connection and a shared region, and a declared order no workspace could hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <new>
#include <optional>
#include <span>
#include <sstream>
#include <thread>

#include "kelsparse/client.hpp"
#include "kelsparse/ks20.hpp"
#include "kelsparse/ks30.hpp"
#include "platform/frame_socket.hpp"
#include "platform/server_start.hpp"
#include "platform/shared_region.hpp"
#include "protocol/call_channel.hpp"
#include "protocol/interface_table.hpp"
#include "protocol/wire_codec.hpp"
#include "tests/support/ks20_run.hpp"
#include "tests/support/server_processes.hpp"
#include "tests/support/service_clients.hpp"
#include "tests/support/temp_directory.hpp"
#include "tests/support/test_matrices.hpp"
#include "tools/lib/generators.hpp"

namespace kelsparse {
namespace {

using namespace std::chrono_literals;
using test::PrivateServer;

// Everything a session returned to its client, in call order; reals compared bit for bit.
struct SessionRecord {
    std::vector<std::int64_t> ints;
    std::vector<std::uint64_t> realBits;

    template <class Range>
    void add(const Range& values) {
        for (const auto& v : values) {
            if constexpr (std::is_floating_point_v<std::decay_t<decltype(v)>>) {
                std::uint64_t bits;
                std::memcpy(&bits, &v, sizeof bits);
                realBits.push_back(bits);
            } else {
                ints.push_back(v);
            }
        }
    }
    bool operator==(const SessionRecord&) const = default;
};

void configure(IKelSparse& solver, const std::filesystem::path& workdir, int la) {
    ASSERT_EQ(solver.SetConfig(workdir.string(), 0.05, 0.75, la), S_OK);
}

// SetConfig, KS30ADX, KS30BDX JOB 1 and JOB 2 with new values, KS30CDX JOB 4 both ways, KS21ADX,
// and the workspace extension read back.
SessionRecord ks30_session(IKelSparse& solver, const tools::CoordinateMatrix& matrix,
                           const std::filesystem::path& workdir) {
    SessionRecord record;
    configure(solver, workdir, 4 * matrix.entries());
    test::Ks30Client client(matrix);
    client.analyse(solver, 1, 4 * matrix.entries());
    record.add(client.info);
    record.add(client.rinfo);
    client.factorize(solver, 1);
    record.add(client.info);
    record.add(client.rinfo);
    std::vector<double> values = client.a.values;
    for (double& v : values) v *= 1.5;
    client.factorize(solver, 2, values);
    record.add(client.info);
    record.add(client.rinfo);
    for (const bool transposed : {false, true}) {
        const int length = transposed ? client.a.n : client.a.m;
        record.add(client.solve(solver, test::random_vector(length, 7), transposed, 4));
        record.add(client.error);
        record.add(client.solveInfo);
    }
    const test::Ks30Client::Rank rank = client.rank(solver);
    record.add(std::vector<int>{rank.rank});
    record.add(rank.rows);
    record.add(rank.cols);
    IKelSparseWorkSpaceExt* extension = nullptr;
    EXPECT_EQ(solver.QueryInterface(IID_IKelSparseWorkSpaceExt, reinterpret_cast<void**>(&extension)), S_OK);
    if (extension != nullptr) {
        int flag = -1, count = -1, limit = -1;
        double factor = -1;
        EXPECT_EQ(extension->GetWorkSpace(&flag, &count, &limit, &factor), S_OK);
        record.add(std::vector<int>{flag, count, limit});
        record.add(std::vector<double>{factor});
        extension->Release();
    }
    return record;
}

// SetConfig, KS20ADX, KS20BDX, KS20CDX both ways, KS20_PIVX and KS21BDX.
SessionRecord ks20_session(IKelSparse& solver, const tools::CoordinateMatrix& matrix,
                           const std::filesystem::path& workdir) {
    SessionRecord record;
    configure(solver, workdir, 4 * matrix.entries());
    test::Ks20Client client(matrix);
    client.analyse(solver, 4 * matrix.entries());
    record.add(client.info);
    record.add(client.rinfo);
    record.add(client.iq);
    record.add(client.ip);
    record.add(std::vector<int>{client.np});
    client.factorize(solver, 1);
    record.add(client.info);
    record.add(client.rinfo);
    record.add(client.ip);
    for (const bool transposed : {false, true}) {
        const int length = transposed ? client.a.n : client.a.m;
        record.add(client.solve(solver, test::random_vector(length, 3), transposed));
        record.add(client.solveInfo);
    }
    const int m = client.a.m, n = client.a.n;
    int nzpvt = -1;
    std::vector<double> pivots(static_cast<std::size_t>(std::min(m, n)), -1.0);
    EXPECT_EQ(solver.KS20_PIVX(m, n, client.np, &nzpvt, pivots.data()), S_OK);
    record.add(std::vector<int>{nzpvt});
    record.add(pivots);
    int rank = -1;
    std::vector<int> rows(static_cast<std::size_t>(m), -1), cols(static_cast<std::size_t>(n), -1);
    EXPECT_EQ(solver.KS21BDX(m, n, client.iq.data(), client.np, &rank, rows.data(), cols.data()), S_OK);
    record.add(std::vector<int>{rank});
    record.add(rows);
    record.add(cols);
    return record;
}

struct NamedSession {
    const char* name;
    SessionRecord (*run)(IKelSparse&, const tools::CoordinateMatrix&, const std::filesystem::path&);
};
constexpr NamedSession kSessions[] = {{"KS30", ks30_session}, {"KS20", ks20_session}};

std::vector<test::NamedMatrix> session_matrices() {
    std::vector<test::NamedMatrix> list = {
        {"convection 2d", tools::convection_diffusion_2d(12)},
        {"circuit", tools::circuit_like(2000, 3)},
        {"arrowhead", tools::arrowhead(50)},
    };
    for (const char* name : {"west0479", "lp_afiro", "impcol_a"}) {
        if (!test::matrices_dir().empty()) list.push_back({name, test::real_matrix(name)});
    }
    return list;
}

// Every out-argument of a whole session through a server process equals the same calls on an
// in-process object, bit for bit; the server writes its log and process-id files in its working
// directory.
TEST(ServerSession, EverySessionMatchesAnInProcessObjectBitForBit) {
    if (test::matrices_dir().empty()) std::printf("real test matrices absent: generated matrices only\n");
    PrivateServer server;
    for (const NamedSession& session : kSessions) {
        for (const auto& [name, matrix] : session_matrices()) {
            SCOPED_TRACE(std::string(session.name).append(" on ").append(name));
            const std::filesystem::path serverDir = server.path() / std::string(session.name).append("_").append(name);
            std::filesystem::create_directory(serverDir);
            std::ofstream(serverDir / "KelSparseExePID.txt").close();

            IKelSparse* remote = server.activate();
            ASSERT_NE(remote, nullptr);
            const int pid = platform::server_process_id(remote);
            const SessionRecord throughServer = session.run(*remote, matrix, serverDir);
            remote->Release();

            test::CountingServerLock lock;
            IKelSparse* local = test::create_solver(lock);
            ASSERT_NE(local, nullptr);
            const SessionRecord inProcess = session.run(*local, matrix, server.path());
            local->Release();

            EXPECT_EQ(throughServer, inProcess);
            EXPECT_NE(throughServer.ints.size(), 0u);
            const std::string log = test::read_file((serverDir / "KelSparseExe.out").string());
            EXPECT_NE(log.find("Reserve"), std::string::npos) << log;
            EXPECT_NE(log.find(std::string(session.name).append("AD")), std::string::npos) << log;
            EXPECT_NE(test::read_file((serverDir / "KelSparseExePID.txt").string()).find(std::to_string(pid)),
                      std::string::npos);
            test::kill_process(pid);  // released, so it has nothing left to do but wait for its quiet time
        }
    }
}

// Arrays of doubles passed from memory the server maps: the same results bit for bit as an
// in-process object given ordinary arrays, and the arrays used where they lie, so that the solve
// with refinement leaves the right-hand side overwritten as it does in process (a copied one comes
// back unchanged). The memory stays the client's after the object is released, until it is freed.
TEST(ServerSession, SharedArraysAreUsedWhereTheyLie) {
    const tools::CoordinateMatrix matrix = tools::circuit_like(2000, 3);
    const int m = matrix.m, n = matrix.n, ne = matrix.entries();
    const std::vector<double> rhs = test::random_vector(m, 7);
    PrivateServer server;

    // KS30ADX, KS30BDX JOB 1 and, on values scaled in place, JOB 2, KS30CDX JOB 4; the arrays of
    // doubles are `values` (NE), `b` (M) and `x` (N) wherever they are. Returns what came back,
    // and with `b` what the solve left in it.
    const auto session = [&](IKelSparse& solver, double* values, double* b, double* x, bool withB) {
        test::Ks30Client client(matrix);
        configure(solver, server.path(), 4 * ne);
        std::copy(client.a.values.begin(), client.a.values.end(), values);
        EXPECT_EQ(solver.KS30ADX(m, n, ne, 1, 4 * ne, values, client.a.rows.data(), client.a.cols.data(),
                                 client.keep.data(), client.cntl.data(), client.icntl.data(), client.iw.data(),
                                 client.info.data(), client.rinfo.data()),
                  S_OK);
        SessionRecord record;
        for (const int job : {1, 2}) {
            if (job == 2) std::for_each(values, values + ne, [](double& v) { v *= 1.5; });
            EXPECT_EQ(solver.KS30BDX(m, n, ne, job, values, client.cntl.data(), client.icntl.data(), client.info.data(),
                                     client.rinfo.data()),
                      S_OK);
            record.add(client.info);
            record.add(client.rinfo);
        }
        std::copy(rhs.begin(), rhs.end(), b);
        std::fill(x, x + n, 0.0);
        EXPECT_EQ(solver.KS30CDX(m, n, 0, 4, client.cntl.data(), client.icntl.data(), b, client.error.data(),
                                 client.solveInfo.data(), x),
                  S_OK);
        record.add(client.solveInfo);
        record.add(client.error);
        record.add(std::span<const double>(x, static_cast<std::size_t>(n)));
        if (withB) record.add(std::span<const double>(b, static_cast<std::size_t>(m)));
        return record;
    };

    test::CountingServerLock lock;
    IKelSparse* local = test::create_solver(lock);
    ASSERT_NE(local, nullptr);
    std::vector<double> values(static_cast<std::size_t>(ne)), b(static_cast<std::size_t>(m)),
        x(static_cast<std::size_t>(n));
    const SessionRecord inProcess = session(*local, values.data(), b.data(), x.data(), true);
    EXPECT_NE(b, rhs);  // the refinement works on the right-hand side
    const SessionRecord inProcessResults = session(*local, values.data(), b.data(), x.data(), false);
    local->Release();

    IKelSparse* remote = server.activate();
    ASSERT_NE(remote, nullptr);
    void* shared[3] = {};
    const int counts[3] = {ne, m, n};
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(KelSparseSharedAlloc(remote, counts[k] * sizeof(double), &shared[k]), S_OK);
    }
    const auto array = [&](int k) { return static_cast<double*>(shared[k]); };
    EXPECT_EQ(session(*remote, array(0), array(1), array(2), true), inProcess);
    // Through copies the right-hand side comes back as it was; the results are the same.
    EXPECT_EQ(session(*remote, values.data(), b.data(), x.data(), false), inProcessResults);
    EXPECT_EQ(b, rhs);
    remote->Release();

    array(2)[n - 1] = 1.0;  // still the client's memory
    for (void* memory : shared) EXPECT_EQ(KelSparseSharedFree(memory), S_OK);
    EXPECT_EQ(KelSparseSharedFree(values.data()), E_INVALIDARG);  // not from KelSparseSharedAlloc
    void* none = nullptr;
    EXPECT_EQ(KelSparseSharedAlloc(nullptr, 8, &none), E_POINTER);
}

// The call regions ("kelsparse-call" memory files) that process `pid` has mapped.
int call_regions(int pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    int regions = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.find("memfd:kelsparse-call") != std::string::npos) ++regions;
    }
    return regions;
}

// A method's first request too large for the call channel travels through the connection (a
// fresh region would cost both processes a page fault on each of its pages); its later ones go
// through a shared region, which the server maps then. Every path gives the same results.
TEST(ServerSession, RepeatedLargeRequestsMoveToTheSharedRegion) {
    const tools::CoordinateMatrix matrix = tools::circuit_like(40000, 3);  // requests of megabytes
    PrivateServer server;
    IKelSparse* solver = server.activate();
    ASSERT_NE(solver, nullptr);
    const int pid = platform::server_process_id(solver);
    ASSERT_EQ(solver->SetConfig(server.path().string(), 0.05, 0.75, 0), S_OK);
    const int la = 6 * matrix.entries();
    test::Ks30Client client(matrix);
    using Outcome = std::pair<std::array<int, kKs30InfoLength>, std::array<double, kRinfoLength>>;
    // Each phase twice: the call regions mapped after each call (the call channel from the first
    // call on, then the shared region), and what the two calls gave.
    struct Phase {
        const char* what;
        std::function<void()> call;
        std::array<int, 2> regionsAfter;
    };
    const Phase phases[] = {
        {"analysis", [&] { client.analyse(*solver, 1, la); }, {1, 2}},
        {"factorization", [&] { client.factorize(*solver, 1); }, {2, 2}},
    };
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.what);
        std::array<Outcome, 2> outcomes;
        for (int time = 0; time < 2; ++time) {
            phase.call();
            EXPECT_EQ(client.info[0], 0);
            EXPECT_EQ(call_regions(pid), phase.regionsAfter[time]) << "after call " << time + 1;
            outcomes[time] = {client.info, client.rinfo};
        }
        EXPECT_EQ(outcomes[0], outcomes[1]);
    }
    const std::vector<double> x = client.solve(*solver, test::random_vector(matrix.m, 5), false, 1);
    EXPECT_EQ(client.solveInfo[0], 0);
    solver->Release();
    test::kill_process(pid);
}

// A declared order whose work buffers could never fit is refused with the workspace status before
// anything is allocated, through the server as in process; the server goes on serving.
TEST(ServerSession, HugeDeclaredOrderIsRefused) {
    PrivateServer server;
    IKelSparse* solver = server.activate();
    ASSERT_NE(solver, nullptr);
    const int pid = platform::server_process_id(solver);
    configure(*solver, server.path(), 1000);
    constexpr int kHugeOrder = 200000000;
    ASSERT_FALSE(workspaceBuffersFit(kHugeOrder, kHugeOrder));
    test::Ks30Client client(tools::arrowhead(20));
    client.analyse(*solver, 1, 1000);
    EXPECT_EQ(client.info[0], 0);
    std::array<int, kKs30InfoLength> info{};
    std::array<double, kRinfoLength> rinfo{};
    EXPECT_EQ(solver->KS30ADX(kHugeOrder, kHugeOrder, client.a.entries(), 1, 1000, client.a.values.data(),
                              client.a.rows.data(), client.a.cols.data(), nullptr, client.cntl.data(),
                              client.icntl.data(), nullptr, info.data(), rinfo.data()),
              S_OK);
    EXPECT_EQ(info[0], kStatusWorkspaceUnavailable);
    client.factorize(*solver, 1);  // the stored analysis is still there
    EXPECT_EQ(client.info[0], 0);
    solver->Release();
    test::kill_process(pid);
}

}  // namespace
}  // namespace kelsparse
