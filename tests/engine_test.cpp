// IKelSparseEngine through real server processes: the native engine and MUMPS on one and two ranks
// solve, refactorize and report rank deficiency alike; bad arguments are refused; a killed rank
// fails the call and leaves no process of the job behind.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kelsparse/client.hpp"
#include "kelsparse/engine.hpp"
#include "mumps/engine.hpp"
#include "mumps/ordering.hpp"
#include "protocol/interface_table.hpp"
#include "protocol/wire_codec.hpp"
#include "server/stub.hpp"
#include "service/methods/co_kelsparse.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/server_processes.hpp"
#include "tests/support/service_clients.hpp"
#include "tools/lib/generators.hpp"

namespace kelsparse {
namespace {

using namespace std::chrono_literals;
using Einfo = std::array<int, kEngineInfoLength>;

// MPI refuses to start as root without these; they belong to the tests' environment only. The
// servers of these tests start MPI, whose libraries keep what they allocate at start-up to the end
// of the process (in a sanitizer build reported as leaks without a frame of ours): the servers'
// leak check is off; this process's own stays as it started.
class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
        ::setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        const std::string options = (sanitizer != nullptr ? std::string(sanitizer) + ":" : "") + "detect_leaks=0";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

IKelSparseEngine* engine_of(IUnknown* object) {
    IKelSparseEngine* engine = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_IKelSparseEngine, reinterpret_cast<void**>(&engine)), S_OK);
    return engine;
}

// The most entries in a row of `a`.
int widest_row(const tools::CoordinateMatrix& a) {
    std::vector<int> count(static_cast<std::size_t>(a.m) + 1, 0);
    for (const int row : a.rows) ++count[static_cast<std::size_t>(row)];
    return *std::max_element(count.begin(), count.end());
}

// ||b - op(A) x||inf / (||A||inf ||x||inf + ||b||inf) of one right-hand side.
double scaled_residual(const tools::CoordinateMatrix& a, bool transposed, const double* x, const double* b) {
    const auto n = static_cast<std::size_t>(a.n);
    std::vector<double> residual(b, b + n), rowNorm(n, 0.0);
    for (std::size_t k = 0; k < a.values.size(); ++k) {
        const auto row = static_cast<std::size_t>(transposed ? a.cols[k] : a.rows[k]) - 1;
        const auto col = static_cast<std::size_t>(transposed ? a.rows[k] : a.cols[k]) - 1;
        residual[row] -= a.values[k] * x[col];
        rowNorm[row] += std::abs(a.values[k]);
    }
    double r = 0, an = 0, xn = 0, bn = 0;
    for (std::size_t i = 0; i < n; ++i) {
        r = std::max(r, std::abs(residual[i]));
        an = std::max(an, rowNorm[i]);
        xn = std::max(xn, std::abs(x[i]));
        bn = std::max(bn, std::abs(b[i]));
    }
    return r / (an * xn + bn);
}

// The componentwise backward error of x for one right-hand side, max |b - A x|(i) / (|A| |x| + |b|)(i)
// over the rows whose denominator is not 0, as ERR(1) measures it.
double componentwise_backward_error(const tools::CoordinateMatrix& a, const double* x, const double* b) {
    const auto n = static_cast<std::size_t>(a.n);
    std::vector<double> residual(b, b + n), scale(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) scale[i] = std::abs(b[i]);
    for (std::size_t k = 0; k < a.values.size(); ++k) {
        const auto row = static_cast<std::size_t>(a.rows[k]) - 1;
        const auto col = static_cast<std::size_t>(a.cols[k]) - 1;
        residual[row] -= a.values[k] * x[col];
        scale[row] += std::abs(a.values[k] * x[col]);
    }
    double omega = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (scale[i] > 0.0) omega = std::max(omega, std::abs(residual[i]) / scale[i]);
    }
    return omega;
}

// A small unsymmetric matrix with entries far from the diagonal and no symmetric pattern.
tools::CoordinateMatrix small_unsymmetric() {
    tools::CoordinateMatrix a;
    a.m = a.n = 40;
    for (int i = 1; i <= a.n; ++i) {
        a.add(i, i, 4.0 + 0.1 * i);
        a.add(i, i % a.n + 1, -1.5);
        if (i % 3 == 0) a.add(i, (7 * i) % a.n + 1, 2.25);
        if (i % 5 == 0) a.add((11 * i) % a.n + 1, i, -0.75);
    }
    a.name = "small unsymmetric";
    return a;
}

struct EngineChoice {
    const char* what;
    int kind;
    int ranks;
    bool hostsFile = false;  // the ranks from a hosts file of slots on this machine
};
constexpr EngineChoice kChoices[] = {
    {"native", kEngineNative, 1},
    {"MUMPS on 1 rank", kEngineMumps, 1},
    {"MUMPS on 2 ranks", kEngineMumps, 2},
    {"MUMPS on 2 ranks from a hosts file", kEngineMumps, 2, true},
};

// A hosts file in the server's folder that gives this machine's slots.
std::string local_hosts_file(const test::PrivateServer& server) {
    const std::filesystem::path file = server.path() / "hosts";
    std::ofstream(file) << "localhost slots=4\n";
    return file.string();
}

class EngineSession {
public:
    explicit EngineSession(test::PrivateServer& server) : solver(server.activate()) {
        if (solver != nullptr) engine = engine_of(solver);
    }
    ~EngineSession() {
        if (engine != nullptr) engine->Release();
        if (solver != nullptr) solver->Release();
    }
    int select(int kind, int ranks, const std::string& hosts = "") {
        engine->SelectEngine(kind, ranks, hosts, einfo.data());
        return einfo[0];
    }
    int analyse(const tools::CoordinateMatrix& a) {
        const std::array<int, kEngineControlLength> ecntl{};
        engine->EngineAnalyse(a.m, a.n, a.entries(), a.values.data(), a.rows.data(), a.cols.data(), ecntl.data(),
                              einfo.data());
        return einfo[0];
    }
    int factorize(int job, const std::vector<double>& values) {
        engine->EngineFactorize(job, static_cast<int>(values.size()), values.data(), einfo.data());
        return einfo[0];
    }
    // Solves with right-hand sides b_k = op(A) (k, k, ..., k) + e_k; x and ERR kept.
    std::vector<double> rightHandSides(const tools::CoordinateMatrix& a, bool transposed, int count) const {
        const auto n = static_cast<std::size_t>(a.n);
        std::vector<double> b(n * static_cast<std::size_t>(count), 0.0);
        for (int k = 0; k < count; ++k) {
            double* bk = b.data() + static_cast<std::size_t>(k) * n;
            for (std::size_t e = 0; e < a.values.size(); ++e) {
                const int row = transposed ? a.cols[e] : a.rows[e];
                bk[row - 1] += a.values[e] * (k + 1);
            }
            bk[static_cast<std::size_t>(k) % n] += 1.0;
        }
        return b;
    }
    int solve(int n, bool transposed, int count, int job, const std::vector<double>& b) {
        x.assign(b.size(), 0.0);
        err.assign(3 * static_cast<std::size_t>(count), -1.0);
        engine->EngineSolve(n, transposed ? 1 : 0, count, job, b.data(), x.data(), err.data(), einfo.data());
        return einfo[0];
    }

    IKelSparse* solver = nullptr;
    IKelSparseEngine* engine = nullptr;
    Einfo einfo{};
    std::vector<double> x, err;
};

// The bound on the scaled residual of a refined solution: refinement ends with a componentwise
// backward error of a few units of rounding per entry of a row, and the residual computed here adds
// at most (widest row + 1) units of its own.
double refined_bound(const tools::CoordinateMatrix& a) {
    return 4.0 * (widest_row(a) + 2) * std::numeric_limits<double>::epsilon();
}

// Every engine solves A x = b and A^T x = b with three right-hand sides to the bound of refinement,
// reports backward errors within it, and does so again after a refactorization with new values.
TEST(EngineSolve, EveryEngineSolvesAndRefactorizes) {
    test::PrivateServer server;
    const tools::CoordinateMatrix matrices[] = {tools::convection_diffusion_2d(30), small_unsymmetric()};
    for (const EngineChoice& choice : kChoices) {
        SCOPED_TRACE(choice.what);
        EngineSession session(server);
        ASSERT_NE(session.engine, nullptr);
        ASSERT_EQ(session.select(choice.kind, choice.ranks, choice.hostsFile ? local_hosts_file(server) : ""), 0);
        EXPECT_EQ(session.einfo[3], choice.kind);
        EXPECT_EQ(session.einfo[4], choice.ranks);
        for (const tools::CoordinateMatrix& a : matrices) {
            SCOPED_TRACE(a.name);
            ASSERT_EQ(session.analyse(a), 0) << session.einfo[1];
            tools::CoordinateMatrix current = a;
            for (const int job : {1, 2}) {
                ASSERT_EQ(session.factorize(job, current.values), 0) << session.einfo[1];
                for (const bool transposed : {false, true}) {
                    const std::vector<double> b = session.rightHandSides(current, transposed, 3);
                    ASSERT_EQ(session.solve(a.n, transposed, 3, 4, b), 0) << session.einfo[1];
                    for (std::size_t k = 0; k < 3; ++k) {
                        const std::size_t at = k * static_cast<std::size_t>(a.n);
                        EXPECT_LE(scaled_residual(current, transposed, session.x.data() + at, b.data() + at),
                                  refined_bound(current));
                        EXPECT_GE(session.err[3 * k], 0.0);
                        EXPECT_LE(session.err[3 * k], refined_bound(current));
                    }
                    // One plain solve of all three at once agrees with the refined ones.
                    const std::vector<double> refined = session.x;
                    ASSERT_EQ(session.solve(a.n, transposed, 3, 1, b), 0);
                    for (std::size_t i = 0; i < refined.size(); ++i) {
                        EXPECT_NEAR(session.x[i], refined[i], 1e-8 * (1.0 + std::abs(refined[i])));
                    }
                }
                for (std::size_t k = 0; k < current.values.size(); ++k) {  // new values, the same pattern
                    current.values[k] *= 1.0 + 0.25 * static_cast<double>(k % 7) / 7.0;
                }
            }
            std::array<std::int64_t, kEngineStatisticsLength> estat{};
            std::array<double, kEngineRealStatisticsLength> rstat{};
            std::vector<std::int64_t> memory(3, -1);
            session.engine->EngineStatistics(3, estat.data(), rstat.data(), memory.data(), session.einfo.data());
            ASSERT_EQ(session.einfo[0], 0);
            EXPECT_EQ(estat[0], choice.kind);
            EXPECT_EQ(estat[1], choice.ranks);
            EXPECT_EQ(estat[2], a.n);
            EXPECT_EQ(estat[3], a.entries());
            EXPECT_GT(estat[4], 0) << "factor entries";
            EXPECT_EQ(estat[7], 0) << "null pivots";
            EXPECT_GT(rstat[0], 0.0) << "operations";
            if (choice.kind == kEngineMumps) {
                EXPECT_GT(estat[6], 0) << "ordering";
                for (int rank = 0; rank < choice.ranks; ++rank) {  // counted in millions of bytes
                    EXPECT_GE(memory[rank], a.n >= 900 ? 1000000 : 0) << rank;
                }
                EXPECT_EQ(memory[2], 0);
                EXPECT_EQ(estat[10], std::accumulate(memory.begin(), memory.end(), std::int64_t{0}));
            }
        }
    }
}

// MUMPS keeps work arrays of the order of the matrix on the stack of the thread that calls it: on two
// ranks, the analysis of an arrow of order 46 500 (a full last row and column) overflowed a thread's
// default stack and ended the server.
TEST(EngineSolve, TwoRanksSolveALargeArrow) {
    test::PrivateServer server;
    const tools::CoordinateMatrix a = tools::arrow_last(46500);
    EngineSession session(server);
    ASSERT_NE(session.engine, nullptr);
    ASSERT_EQ(session.select(kEngineMumps, 2), 0);
    ASSERT_EQ(session.analyse(a), 0) << session.einfo[1];
    ASSERT_EQ(session.factorize(1, a.values), 0) << session.einfo[1];
    const std::vector<double> b = session.rightHandSides(a, false, 1);
    ASSERT_EQ(session.solve(a.n, false, 1, 4, b), 0) << session.einfo[1];
    EXPECT_LE(scaled_residual(a, false, session.x.data(), b.data()), refined_bound(a));
}

// Numerically singular matrices: the factorization warns, and the rank is the same on every engine.
// Row 2 of the 4x4 matrix is twice row 1 (an exact zero pivot; the null column is one of the pair);
// the 3x3 matrix of the entries 1..9 row by row is singular by a rounding error: its last pivot
// comes out at the rounding level of the elimination, far above MUMPS's own default threshold.
// A right-hand side outside the range of the 4x4 matrix (b(2) is not twice b(1)) has no solution:
// whatever x the refined solve returns, its backward error is far from 0, and ERR(1) is that of x.
TEST(EngineRank, SingularMatrixIsReportedRankDeficient) {
    struct Case {
        const char* what;
        int n;
        std::vector<std::tuple<int, int, double>> entries;
        int rank;
        std::vector<int> nullColumns;  // the columns the first null may be (empty: any)
        std::vector<double> inconsistent;  // a right-hand side outside the range (empty: none)
    };
    std::vector<std::tuple<int, int, double>> ninths;
    for (int row = 1; row <= 3; ++row) {
        for (int col = 1; col <= 3; ++col) ninths.emplace_back(row, col, 3.0 * (row - 1) + col);
    }
    const Case cases[] = {
        {"row 2 twice row 1",
         4,
         {{1, 1, 1.0}, {1, 2, 2.0}, {2, 1, 2.0}, {2, 2, 4.0}, {3, 3, 3.0}, {3, 4, 1.0}, {4, 3, -1.0}, {4, 4, 2.0}},
         3,
         {1, 2},
         {1.0, 3.0, 4.0, 1.0}},
        {"the entries 1..9", 3, ninths, 2, {}, {}},
    };
    test::PrivateServer server;
    for (const Case& c : cases) {
        tools::CoordinateMatrix a;
        a.m = a.n = c.n;
        for (const auto& [row, col, value] : c.entries) a.add(row, col, value);
        for (const EngineChoice& choice : kChoices) {
            SCOPED_TRACE(std::string(c.what) + ", " + choice.what);
            EngineSession session(server);
            ASSERT_EQ(session.select(choice.kind, choice.ranks, choice.hostsFile ? local_hosts_file(server) : ""), 0);
            ASSERT_EQ(session.analyse(a), 0);
            EXPECT_EQ(session.factorize(1, a.values), kEngineRankDeficient) << session.einfo[1];
            int rank = -1;
            std::vector<int> nulls(static_cast<std::size_t>(c.n), 0);
            session.engine->EngineRank(c.n, &rank, nulls.data(), session.einfo.data());
            EXPECT_EQ(session.einfo[0], 0);
            EXPECT_EQ(rank, c.rank);
            if (!c.nullColumns.empty()) {
                EXPECT_NE(std::find(c.nullColumns.begin(), c.nullColumns.end(), nulls[0]), c.nullColumns.end())
                    << nulls[0];
            }
            if (!c.inconsistent.empty()) {
                // Rows 1 and 2 ask for s = x(1) + 2 x(2) = 1 and 2 s = 3: no x meets both, so the
                // backward error of the returned x lies far above rounding (about 0.1 when one of x(1),
                // x(2) is 0), and ERR(1), which the wire returns as 0 when the engine does not write
                // it, must be that figure.
                EXPECT_GE(session.solve(c.n, false, 1, 4, c.inconsistent), 0) << session.einfo[1];
                const double omega = componentwise_backward_error(a, session.x.data(), c.inconsistent.data());
                ASSERT_TRUE(std::isfinite(omega)) << "x(1) = " << session.x[0] << ", x(2) = " << session.x[1];
                EXPECT_GT(omega, 1e-6);
                EXPECT_NEAR(session.err[0], omega, 1e-9 * omega) << "ERR(1) is not the backward error of x";
            }
        }
    }
}

// Arguments the object refuses (EINFO(1)), and calls out of order.
TEST(EngineArguments, ObjectRefusesBadArgumentsAndOrder) {
    test::PrivateServer server;
    EngineSession session(server);
    EXPECT_EQ(session.select(5, 1), kEngineBadArgument);
    EXPECT_EQ(session.select(kEngineMumps, 0), kEngineBadArgument);
    EXPECT_EQ(session.select(kEngineNative, 2), kEngineBadArgument);
    const tools::CoordinateMatrix a = small_unsymmetric();
    for (const int kind : {kEngineNative, kEngineMumps}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(session.select(kind, 1), 0);
        EXPECT_EQ(session.factorize(1, a.values), kEngineNoAnalysis);
        const std::vector<double> b(static_cast<std::size_t>(a.n), 1.0);
        EXPECT_EQ(session.solve(a.n, false, 1, 1, b), kEngineBadArgument);  // nothing analysed: no order yet
        tools::CoordinateMatrix rectangular = a;
        rectangular.m = a.n + 1;
        EXPECT_EQ(session.analyse(rectangular), kEngineBadArgument);
        ASSERT_EQ(session.analyse(a), 0);
        EXPECT_EQ(session.solve(a.n, false, 1, 1, b), kEngineNoAnalysis);
        EXPECT_EQ(session.factorize(3, a.values), kEngineBadArgument);
        const std::vector<double> fewer(a.values.begin(), a.values.end() - 1);
        EXPECT_EQ(session.factorize(1, fewer), kEngineBadArgument);
        ASSERT_EQ(session.factorize(1, a.values), 0);
        EXPECT_EQ(session.solve(a.n + 1, false, 1, 1, std::vector<double>(b.size() + 1, 1.0)), kEngineBadArgument);
        EXPECT_EQ(session.solve(a.n, false, 1, 5, b), kEngineBadArgument);
        EXPECT_EQ(session.solve(a.n, false, 1, 1, b), 0);
    }
}

// A class object for service objects in this process, for frames handed straight to a stub.
class LocalClassObject final : public IClassFactory {
public:
    HRESULT QueryInterface(const IID&, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
        return service::CCoKelSparse::CreateInstance(outer, iid, object, lock);
    }
    HRESULT LockServer(int) override { return S_OK; }
    test::CountingServerLock lock;
};

host::FrameWriter engine_request(std::uint32_t slot) {
    host::FrameWriter frame;
    frame.put(std::uint32_t{1});
    frame.put(static_cast<std::uint32_t>(host::InterfaceIndex::Engine));
    frame.put(slot);
    return frame;
}

template <class T>
void put_array(host::FrameWriter& frame, const std::vector<T>& entries) {
    frame.put(static_cast<std::uint32_t>(entries.size()));
    frame.putArray(entries.data(), entries.size() * sizeof(T));
}

// The HRESULT of a reply and whether the method ran.
std::pair<HRESULT, bool> outcome_of(const host::FrameWriter& reply) {
    const std::vector<std::byte> bytes = reply.flatten();
    host::FrameReader reader(bytes);
    std::int32_t result = 0;
    std::uint32_t ran = 0;
    EXPECT_TRUE(reader.get(result) && reader.get(ran));
    return {static_cast<HRESULT>(result), ran != 0};
}

// The stub checks the lengths of the engine's arrays against the scalars before the object sees
// them: right-hand sides of N*NRHS, errors of 3*NRHS, per-rank memory of NRANKS 64-bit entries.
TEST(EngineArguments, StubRefusesArraysThatDisagreeWithTheirRules) {
    LocalClassObject classObject;
    host::ServerStub stub(&classObject);
    host::FrameWriter create;
    create.put(std::uint32_t{0});
    create.put(static_cast<std::uint32_t>(host::InterfaceIndex::ClassFactory));
    create.put(host::slot::CreateInstance);
    create.put(std::int32_t{0});
    create.put(IID_IKelSparseEngine);
    std::vector<std::byte> createBytes = create.flatten();
    ASSERT_EQ(outcome_of(stub.handleInPlace(createBytes)), std::make_pair(S_OK, true));

    const auto solve = [](int n, int nrhs, std::size_t rhs, std::size_t x, std::size_t err) {
        host::FrameWriter frame = engine_request(host::slot::EngineSolve);
        for (const std::int32_t scalar : {n, 0, nrhs, 1}) frame.put(scalar);
        put_array(frame, std::vector<double>(rhs, 1.0));
        put_array(frame, std::vector<double>(x, 0.0));
        put_array(frame, std::vector<double>(err, 0.0));
        put_array(frame, std::vector<int>(kEngineInfoLength, 0));
        return frame;
    };
    const auto statistics = [](int nranks, std::size_t estat, std::size_t memory) {
        host::FrameWriter frame = engine_request(host::slot::EngineStatistics);
        frame.put(std::int32_t{nranks});
        put_array(frame, std::vector<std::int64_t>(estat, 0));
        put_array(frame, std::vector<double>(kEngineRealStatisticsLength, 0.0));
        put_array(frame, std::vector<std::int64_t>(memory, 0));
        put_array(frame, std::vector<int>(kEngineInfoLength, 0));
        return frame;
    };
    struct Case {
        const char* what;
        host::FrameWriter frame;
        bool runs;
    };
    const Case cases[] = {
        {"solve as the rules say", solve(4, 2, 8, 8, 6), true},
        {"right-hand sides of one column", solve(4, 2, 4, 8, 6), false},
        {"solution too long", solve(4, 2, 8, 9, 6), false},
        {"errors of one right-hand side", solve(4, 2, 8, 8, 3), false},
        {"statistics as the rules say", statistics(2, kEngineStatisticsLength, 2), true},
        {"statistics short", statistics(2, kEngineStatisticsLength - 1, 2), false},
        {"memory of fewer ranks", statistics(3, kEngineStatisticsLength, 2), false},
        {"memory of a negative count", statistics(-1, kEngineStatisticsLength, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::byte> bytes = c.frame.flatten();
        EXPECT_EQ(outcome_of(stub.handleInPlace(bytes)), std::make_pair(c.runs ? S_OK : RPC_E_INVALID_DATA, c.runs));
    }
}

// An object in a process that offers no distributed engine (a front end's own) serves the native
// engine and refuses MUMPS without starting MPI.
TEST(EngineChoice, InProcessObjectOffersTheNativeEngineOnly) {
    test::CountingServerLock lock;
    IKelSparse* solver = test::create_solver(lock);
    ASSERT_NE(solver, nullptr);
    IKelSparseEngine* engine = engine_of(solver);
    ASSERT_NE(engine, nullptr);
    Einfo einfo{};
    engine->SelectEngine(kEngineMumps, 1, "", einfo.data());
    EXPECT_EQ(einfo[0], kEngineUnavailable);
    engine->SelectEngine(kEngineNative, 1, "", einfo.data());
    EXPECT_EQ(einfo[0], 0);
    engine->Release();
    solver->Release();
    EXPECT_EQ(lock.count, 0);
}

// The ordering chosen from the order and the entries: nested dissection (PORD) only for large
// matrices with many entries per column, minimum fill (AMF) otherwise.
TEST(EngineChoice, OrderingFollowsOrderAndEntriesPerColumn) {
    struct Case {
        const char* what;
        std::int64_t order, entries;
        int ordering;
    };
    const Case cases[] = {
        {"3-D grid of order 64 000", 64000, 438400, kOrderingPord},
        {"2-D grid of order 160 000", 160000, 798400, kOrderingAmf},
        {"3-D grid of order 27 000", 27000, 183600, kOrderingAmf},
        {"small dense-ish matrix", 100, 5000, kOrderingAmf},
        {"at the order and the density of the rule", 50000, 300000, kOrderingPord},
        {"just below the density", 50000, 299999, kOrderingAmf},
        {"beyond 32-bit entry counts", 400000000, std::int64_t{3000000000}, kOrderingPord},
    };
    for (const Case& c : cases) EXPECT_EQ(mumps::choose_ordering(c.order, c.entries), c.ordering) << c.what;
}

// A hosts file naming a host that cannot be resolved: the start fails with its status, no process of
// the job is left when the call returns, and the server still serves the native engine.
TEST(EngineFailure, UnreachableHostFailsTheStart) {
    test::PrivateServer server;
    const std::filesystem::path hosts = server.path() / "unreachable-hosts";
    std::ofstream(hosts) << "kelsparse-no-such-host.invalid slots=2\n";
    EngineSession session(server);
    ASSERT_NE(session.engine, nullptr);
    const int serverPid = platform::server_process_id(session.solver);
    const int status = session.select(kEngineMumps, 2, hosts.string());
    EXPECT_TRUE(status == kEngineStartFailed || status == kEngineHostUnreachable) << status;
    EXPECT_TRUE(test::descendants_of(serverPid).empty());
    ASSERT_EQ(session.select(kEngineNative, 1), 0);
    ASSERT_EQ(session.analyse(small_unsymmetric()), 0);
    EXPECT_TRUE(test::process_running(serverPid));
}

// A worker rank killed between calls: the next call fails with kEngineJobLost, every other process
// of the job ends within 6.5 s, a new job starts, the native engine still serves, and the server ends
// by its rules once released.
TEST(EngineFailure, KilledRankFailsTheCallAndLeavesNothing) {
    test::PrivateServer server;
    const tools::CoordinateMatrix a = tools::convection_diffusion_2d(40);
    EngineSession session(server);
    ASSERT_NE(session.engine, nullptr);
    const int serverPid = platform::server_process_id(session.solver);
    ASSERT_EQ(session.select(kEngineMumps, 2), 0);
    ASSERT_EQ(session.analyse(a), 0);
    ASSERT_EQ(session.factorize(1, a.values), 0);
    const std::vector<int> job = test::descendants_of(serverPid);  // the keeper, rank 0, the daemon, the worker
    std::vector<int> workers;
    for (const int pid : job) {
        if (test::process_name(pid) == "KelSparseMumpsW") workers.push_back(pid);  // the name cut to 15 letters
    }
    ASSERT_EQ(workers.size(), 1u);
    const auto killed = std::chrono::steady_clock::now();
    ::kill(workers[0], SIGKILL);
    const std::vector<double> b = session.rightHandSides(a, false, 1);
    EXPECT_EQ(session.solve(a.n, false, 1, 4, b), kEngineJobLost);
    for (const int pid : job) {
        const auto left =
            6500ms - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
        EXPECT_LT(test::wait_for_exit(pid, std::max(left, 0ms)), std::max(left, 1ms)) << pid;
    }
    EXPECT_TRUE(test::descendants_of(serverPid).empty());
    EXPECT_EQ(session.select(kEngineMumps, 1), 0);  // a new job starts
    ASSERT_EQ(session.select(kEngineNative, 1), 0);
    ASSERT_EQ(session.analyse(a), 0);
    ASSERT_EQ(session.factorize(1, a.values), 0);
    EXPECT_EQ(session.solve(a.n, false, 1, 4, b), 0);
    session.engine->Release();
    session.engine = nullptr;
    session.solver->Release();
    session.solver = nullptr;
    EXPECT_LT(test::wait_for_exit(serverPid, 15s), 15s);
}

// The processes of a server's job (the keeper and everything below it) at one moment, killed when
// the test ends however it ends.
class JobProcesses {
public:
    explicit JobProcesses(int serverPid) : pids(test::descendants_of(serverPid)) {}
    ~JobProcesses() {
        for (const int pid : pids) ::kill(pid, SIGKILL);
    }
    JobProcesses(const JobProcesses&) = delete;
    JobProcesses& operator=(const JobProcesses&) = delete;
    // The processes still running after waiting at most `limit` for all of them.
    std::vector<int> leftAfter(std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::vector<int> left;
        for (const int pid : pids) {
            const auto now = std::chrono::steady_clock::now();
            const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            if (test::wait_for_exit(pid, std::max(rest, 0ms)) >= std::max(rest, 0ms) && test::process_running(pid)) {
                left.push_back(pid);
            }
        }
        return left;
    }
    int named(const std::string& name) const {
        for (const int pid : pids) {
            if (test::process_name(pid) == name) return pid;
        }
        return -1;
    }

    std::vector<int> pids;
};

// A private base of the job's session folders (the server takes this process's environment).
class SessionFolders {
public:
    SessionFolders() : setting_("OMPI_MCA_orte_tmpdir_base", directory_.path().c_str()) {}
    bool empty() const { return std::filesystem::is_empty(directory_.path()); }

private:
    test::TemporaryWorkingDirectory directory_;
    test::ScopedEnvironment setting_;
};

// How long the end of a job may take: the server's bound on the keeper's end, which includes the
// keeper's own bound on killing what is below it.
constexpr auto kJobEnd = 5000ms;

// A large enough factorization on two ranks that a fault can strike while it runs.
const tools::CoordinateMatrix& long_matrix() {
    static const tools::CoordinateMatrix a = tools::convection_diffusion_2d(400);
    return a;
}

// A server with a two-rank job started, its session folders private and the job's processes known.
struct TwoRankJob {
    TwoRankJob() : session(server) {
        if (session.engine == nullptr) return;
        serverPid = platform::server_process_id(session.solver);
        started = session.select(kEngineMumps, 2) == 0;
        job = std::make_unique<JobProcesses>(serverPid);
    }
    SessionFolders folders;
    test::PrivateServer server;
    EngineSession session;
    int serverPid = -1;
    bool started = false;
    std::unique_ptr<JobProcesses> job;
};

// A two-rank job between calls holds no core: after a solve, its processes (the keeper, rank 0, the
// MPI daemon, the worker) together use far less than a core's time while the job waits for the next
// call. A rank that polled for the next command would use the whole 2 s; the bound leaves room for
// a loaded machine's scheduling and the polls of a waiting rank. The next call is served.
TEST(EngineJob, IdleTwoRankJobUsesNearlyNoCpu) {
    TwoRankJob run;
    ASSERT_TRUE(run.started);
    EngineSession& session = run.session;
    const tools::CoordinateMatrix a = small_unsymmetric();
    const std::vector<double> b = session.rightHandSides(a, false, 1);
    ASSERT_EQ(session.analyse(a), 0);
    ASSERT_EQ(session.factorize(1, a.values), 0);
    ASSERT_EQ(session.solve(a.n, false, 1, 1, b), 0);
    const auto used = [&] {
        double seconds = 0.0;
        for (const int pid : run.job->pids) seconds += test::cpu_seconds(pid);
        return seconds;
    };
    const double before = used();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const double idle = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(used() - before, 0.1 * idle) << "CPU seconds of the job in " << idle << " idle seconds";
    ASSERT_EQ(session.solve(a.n, false, 1, 4, b), 0);
    EXPECT_LT(scaled_residual(a, false, session.x.data(), b.data()), refined_bound(a));
}

// kill -9 of the worker while a two-rank factorization runs: the call fails with kEngineJobLost,
// every process of the job ends, the server goes on serving the native engine and starts a new job.
TEST(EngineJob, WorkerKilledDuringACallLosesTheJobOnly) {
    TwoRankJob run;
    ASSERT_TRUE(run.started);
    EngineSession& session = run.session;
    const JobProcesses& job = *run.job;
    const int serverPid = run.serverPid;
    const int worker = job.named("KelSparseMumpsW");  // the name cut to 15 letters
    ASSERT_GT(worker, 0);
    const tools::CoordinateMatrix& a = long_matrix();
    ASSERT_EQ(session.analyse(a), 0);
    std::thread killer([worker] {
        std::this_thread::sleep_for(200ms);
        ::kill(worker, SIGKILL);
    });
    const int status = session.factorize(1, a.values);
    killer.join();
    EXPECT_EQ(status, kEngineJobLost);
    EXPECT_TRUE(job.leftAfter(kJobEnd).empty());
    EXPECT_TRUE(run.folders.empty());
    EXPECT_TRUE(test::process_running(serverPid));
    const tools::CoordinateMatrix small = small_unsymmetric();
    const std::vector<double> b = session.rightHandSides(small, false, 1);
    for (const auto& [kind, ranks] : {std::pair{kEngineNative, 1}, std::pair{kEngineMumps, 2}}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(session.select(kind, ranks), 0);
        ASSERT_EQ(session.analyse(small), 0);
        ASSERT_EQ(session.factorize(1, small.values), 0);
        ASSERT_EQ(session.solve(small.n, false, 1, 4, b), 0);
        EXPECT_LE(scaled_residual(small, false, session.x.data(), b.data()), refined_bound(small));
    }
    const JobProcesses second(serverPid);
    ASSERT_EQ(session.select(kEngineNative, 1), 0);
    EXPECT_TRUE(second.leftAfter(kJobEnd).empty());
}

// The server ends during a two-rank call, killed or by its client's time limit: the client's call
// fails at once (the client's connection reaches no process of the job), and every process of the
// job and its session folder go within the bound of a job's end.
TEST(EngineJob, ServerEndedDuringACallLeavesNothing) {
    for (const bool timeLimit : {false, true}) {
        SCOPED_TRACE(timeLimit ? "the client's time limit" : "kill -9 of the server");
        TwoRankJob run;
        ASSERT_TRUE(run.started);
        EngineSession& session = run.session;
        const JobProcesses& job = *run.job;
        const int serverPid = run.serverPid;
        ASSERT_GT(job.named("KelSparseMumpsH"), 0);
        ASSERT_GT(job.named("KelSparseMumpsW"), 0);
        const tools::CoordinateMatrix& a = long_matrix();
        ASSERT_EQ(session.analyse(a), 0);
        std::chrono::steady_clock::time_point killed{};
        std::thread killer;
        if (timeLimit) {
            ASSERT_EQ(KelSparseSetCallTimeLimit(session.engine, 0.2), S_OK);
        } else {
            killer = std::thread([&] {
                std::this_thread::sleep_for(200ms);
                killed = std::chrono::steady_clock::now();
                ::kill(serverPid, SIGKILL);
            });
        }
        const auto called = std::chrono::steady_clock::now();
        const HRESULT result = session.engine->EngineFactorize(1, a.entries(), a.values.data(), session.einfo.data());
        const auto returned = std::chrono::steady_clock::now();
        if (killer.joinable()) killer.join();
        EXPECT_NE(result, S_OK);
        if (timeLimit) {
            EXPECT_LT(returned - called, 1200ms);
        } else {
            EXPECT_LT(returned - killed, 500ms);
        }
        EXPECT_LT(test::wait_for_exit(serverPid, kJobEnd), kJobEnd);
        EXPECT_TRUE(job.leftAfter(kJobEnd).empty());
        EXPECT_TRUE(run.folders.empty());
    }
}

// Whether a listening socket's local address (as /proc/net/tcp{,6} prints it) is on loopback.
bool loopback_address(const std::string& hex) {
    if (hex.size() == 8) return hex.substr(6, 2) == "7F";  // 127.0.0.0/8, little-endian
    return hex == "00000000000000000000000001000000";     // ::1
}

// The local addresses of the listening TCP sockets of process `pid`.
std::vector<std::string> listening_addresses(int pid) {
    std::vector<std::string> inodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.rfind("socket:[", 0) == 0) inodes.push_back(target.substr(8, target.size() - 9));
    }
    std::vector<std::string> addresses;
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        std::ifstream file("/proc/" + std::to_string(pid) + table);
        std::string line;
        std::getline(file, line);
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state != "0A") continue;  // LISTEN
            if (std::find(inodes.begin(), inodes.end(), inode) != inodes.end()) {
                addresses.push_back(local.substr(0, local.find(':')));
            }
        }
    }
    return addresses;
}

// A two-rank job on this machine: the server, the keeper, rank 0, the MPI daemon (its channel to the
// ranks and its PMIx server) and the worker listen on no interface but loopback (the ranks talk
// through shared memory).
TEST(EngineJob, TwoRankJobListensOnLoopbackOnly) {
    TwoRankJob run;
    ASSERT_TRUE(run.started);
    std::vector<int> processes = run.job->pids;
    processes.push_back(run.serverPid);
    for (const int pid : processes) {
        const std::string name = test::process_name(pid);
        SCOPED_TRACE(name);
        const std::vector<std::string> addresses = listening_addresses(pid);
        if (name == "orted") {
            EXPECT_FALSE(addresses.empty());  // its channel to the ranks, its PMIx server
        }
        for (const std::string& address : addresses) EXPECT_TRUE(loopback_address(address)) << address;
    }
    ASSERT_EQ(run.session.select(kEngineNative, 1), 0);
    EXPECT_TRUE(run.job->leftAfter(kJobEnd).empty());
    EXPECT_TRUE(run.folders.empty());
}

// The library preloaded into a job's processes binds a socket asked for every address of its family
// to the named interface's address of that family, or to loopback (no interface, "lo", an interface
// that does not exist); any other bind is left as asked.
TEST(EngineJob, BindLibraryNarrowsOnlyBindsToEveryAddress) {
    const std::filesystem::path library = std::filesystem::path(KELSPARSE_SERVER_EXE).parent_path() / mumps::kBindLibrary;
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    using Bind = int (*)(int, const sockaddr*, socklen_t);
    const auto narrowed = reinterpret_cast<Bind>(::dlsym(handle, "bind"));
    ASSERT_NE(narrowed, nullptr);
    struct Case {
        int family;
        std::string asked;
        std::optional<std::string> interface;  // none: unset
        std::string bound;
    };
    std::vector<Case> cases = {
        {AF_INET, "0.0.0.0", {}, "127.0.0.1"},   {AF_INET, "0.0.0.0", "lo", "127.0.0.1"},
        {AF_INET, "0.0.0.0", "ks-none", "127.0.0.1"}, {AF_INET6, "::", {}, "::1"},
        {AF_INET6, "::", "ks-none", "::1"},           {AF_INET6, "::ffff:0.0.0.0", "lo", "::1"},
        {AF_INET, "127.0.0.2", {}, "127.0.0.2"}, {AF_INET6, "::1", "ks-none", "::1"},
    };
    // An interface of this machine with an IPv4 address, when there is one: its address.
    ifaddrs* all = nullptr;
    ASSERT_EQ(::getifaddrs(&all), 0);
    for (const ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || std::string(entry->ifa_name) == "lo")
            continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
        cases.push_back({AF_INET, "0.0.0.0", entry->ifa_name, text});
        break;
    }
    ::freeifaddrs(all);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked + " with " + c.interface.value_or("(unset)"));
        const test::ScopedEnvironment interface("KELSPARSE_BIND_INTERFACE", c.interface ? c.interface->c_str() : nullptr);
        const int socket = ::socket(c.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(socket, 0);
        sockaddr_storage address{};
        address.ss_family = static_cast<sa_family_t>(c.family);
        void* at = c.family == AF_INET ? static_cast<void*>(&reinterpret_cast<sockaddr_in*>(&address)->sin_addr)
                                       : static_cast<void*>(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr);
        ASSERT_EQ(::inet_pton(c.family, c.asked.c_str(), at), 1);
        socklen_t length = c.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        EXPECT_EQ(narrowed(socket, reinterpret_cast<const sockaddr*>(&address), length), 0) << errno;
        ASSERT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(c.family, at, text, sizeof text);
        EXPECT_EQ(text, c.bound);
        ::close(socket);
    }
    ::dlclose(handle);
}

// More ranks than the machine has cores (and than the singleton's slots) start and solve.
TEST(EngineJob, MoreRanksThanCoresStartAndSolve) {
    const int ranks = static_cast<int>(std::thread::hardware_concurrency()) + 1;
    test::PrivateServer server;
    EngineSession session(server);
    ASSERT_NE(session.engine, nullptr);
    const int serverPid = platform::server_process_id(session.solver);
    ASSERT_EQ(session.select(kEngineMumps, ranks), 0) << session.einfo[2];
    EXPECT_EQ(session.einfo[4], ranks);
    const JobProcesses job(serverPid);
    const tools::CoordinateMatrix a = tools::convection_diffusion_2d(30);
    ASSERT_EQ(session.analyse(a), 0);
    ASSERT_EQ(session.factorize(1, a.values), 0);
    const std::vector<double> b = session.rightHandSides(a, false, 2);
    ASSERT_EQ(session.solve(a.n, false, 2, 4, b), 0);
    for (std::size_t k = 0; k < 2; ++k) {
        const std::size_t at = k * static_cast<std::size_t>(a.n);
        EXPECT_LE(scaled_residual(a, false, session.x.data() + at, b.data() + at), refined_bound(a));
    }
    ASSERT_EQ(session.select(kEngineNative, 1), 0);
    EXPECT_TRUE(job.leftAfter(kJobEnd).empty());
}

// A host that accepts the connection and never speaks (a silent listener on 127.0.0.3:22): the start
// fails within its bound with kEngineHostUnreachable naming the host's line, and no ssh or MPI daemon
// is left.
TEST(EngineJob, SilentHostFailsTheStartWithinItsBound) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(22);
    address.sin_addr.s_addr = htonl(0x7F000003);  // 127.0.0.3
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << errno;
    ASSERT_EQ(::listen(listener, 16), 0);
    const test::ScopedEnvironment bound("KELSPARSE_ENGINE_START_SECONDS", "3");
    test::PrivateServer server;
    const std::filesystem::path hosts = server.path() / "silent-hosts";
    std::ofstream(hosts) << "# a host that never answers\n127.0.0.3 slots=2\n";
    EngineSession session(server);
    ASSERT_NE(session.engine, nullptr);
    const int serverPid = platform::server_process_id(session.solver);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(session.select(kEngineMumps, 2, hosts.string()), kEngineHostUnreachable);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(session.einfo[2], 2);  // the host's line in the file
    EXPECT_LT(took, 3s + kJobEnd);
    EXPECT_GE(took, 3s);
    EXPECT_TRUE(test::descendants_of(serverPid).empty());
    ::close(listener);
}

}  // namespace
}  // namespace kelsparse
