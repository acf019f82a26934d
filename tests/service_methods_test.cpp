// End-to-end sequences of the solver methods through IKelSparse, in-process, on generated and real
// matrices: each family on its own, the two alternating in one object, and the calls the object
// refuses because the workspace does not hold what they would read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "kelsparse/rank.hpp"
#include "service/methods/co_kelsparse.hpp"
#include "tests/support/ks20_run.hpp"
#include "tests/support/ks30_run.hpp"
#include "tests/support/service_clients.hpp"
#include "tests/support/temp_directory.hpp"
#include "tests/support/test_matrices.hpp"
#include "tools/lib/generators.hpp"
#include "tools/lib/random.hpp"

using namespace kelsparse;
using namespace kelsparse::service;
using kelsparse::test::Ks20Client;
using kelsparse::test::Ks30Client;

namespace kelsparse::service {

// Read access to the object's workspace for the tests.
class CCoKelSparseProbe {
public:
    static const Workspace& workspace(IKelSparse* object) { return static_cast<CCoKelSparse*>(object)->workspace; }
};

}  // namespace kelsparse::service

namespace {

constexpr double kResidualLimit = 1e-13;
constexpr int kSmallRequest = 1000;  // far below every need: the object's retries find the space

// A 30 by 40 part of a convection-diffusion matrix: rectangular, of full row rank.
tools::CoordinateMatrix wide_matrix() {
    const tools::CoordinateMatrix square = tools::convection_diffusion_2d(7);
    tools::CoordinateMatrix wide;
    wide.m = 30;
    wide.n = 40;
    for (int k = 0; k < square.entries(); ++k) {
        const std::size_t e = static_cast<std::size_t>(k);
        if (square.rows[e] <= wide.m && square.cols[e] <= wide.n)
            wide.add(square.rows[e], square.cols[e], square.values[e]);
    }
    for (int i = 1; i <= wide.m; ++i) wide.add(i, wide.m + 1 + i % 10, 0.5);
    return wide;
}

std::vector<test::NamedMatrix> generated_matrices() {
    return {{"convdiff2d", tools::convection_diffusion_2d(30)},
            {"convdiff3d", tools::convection_diffusion_3d(8)},
            {"circuit", tools::circuit_like(2000, 3)},
            {"arrowhead", tools::arrowhead(300)},
            {"wide", wide_matrix()}};
}

// Whether `list` holds each of 1..count once.
bool is_permutation_of_1_to(std::vector<int> list, int count) {
    std::sort(list.begin(), list.end());
    std::vector<int> expected(static_cast<std::size_t>(count));
    std::iota(expected.begin(), expected.end(), 1);
    return list == expected;
}

// Calls on an object before the calls under test, with a name for the trace.
struct Sequence {
    const char* name;
    std::function<void(IKelSparse&)> calls;
};

// A client of the sparse LU family whose matrix `solver` has analysed and factorized.
Ks20Client factorized(IKelSparse& solver, const tools::CoordinateMatrix& a) {
    Ks20Client client(a);
    client.analyse(solver, 0);
    client.factorize(solver, 1);
    EXPECT_EQ(client.info[0], 0);
    return client;
}

// The same pattern with every value multiplied by a factor in [1 - spread, 1 + spread].
void change_values(Ks20Client& client, double spread, std::uint64_t seed) {
    tools::Random random(seed);
    for (double& value : client.a.values) value *= random.uniform(1.0 - spread, 1.0 + spread);
    client.coordinate = tools::CoordinateMatrix{client.a.m, client.a.n, {}, {}, {}, client.coordinate.name};
    for (int j = 1; j <= client.a.n; ++j) {
        for (int p = client.a.colStart[static_cast<std::size_t>(j - 1)];
             p < client.a.colStart[static_cast<std::size_t>(j)]; ++p) {
            const std::size_t e = static_cast<std::size_t>(p - 1);
            client.coordinate.add(client.a.rowIndex[e], j, client.a.values[e]);
        }
    }
}

class ServiceMethods : public ::testing::Test {
protected:
    IKelSparse* configured(int la = kSmallRequest) {
        IKelSparse* solver = test::create_solver(serverLock);
        solver->SetConfig(directory.path().string(), 0.05, 0.75, la);
        return solver;
    }
    // A client whose matrix another object has analysed: ready for a factorization, with nothing
    // of it in the objects of the test.
    Ks20Client analysedElsewhere(const tools::CoordinateMatrix& a) {
        Ks20Client client(a);
        IKelSparse* analyser = configured();
        client.analyse(*analyser, 0);
        analyser->Release();
        EXPECT_EQ(client.info[0], 0);
        return client;
    }
    // The summary lines in the log so far.
    int summaryLines() const {
        const std::string log = directory.read(kLogFileName);
        int count = 0;
        for (std::size_t at = log.find("KS"); at != std::string::npos; at = log.find("\nKS", at + 1)) ++count;
        return count;
    }

    test::TemporaryWorkingDirectory directory;
    test::CountingServerLock serverLock;
};

// The sparse LU family on one matrix: analysis and factorization with the object's retries, the
// pivots and the rank from the stored factors, the solves both ways, JOB 2 on the same values and
// JOB 3 on new ones; one log line per analysis and factorization, none for the solves and queries.
void check_ks20_sequence(IKelSparse& solver, Ks20Client client, const std::function<int()>& summaryLines) {
    const int m = client.a.m, n = client.a.n, fullRank = std::min(m, n);
    const int linesBefore = summaryLines();
    client.analyse(solver, 0);
    ASSERT_GE(client.info[0], 0);
    client.factorize(solver, 1);
    ASSERT_GE(client.info[0], 0);
    const int rank = client.info[4];

    int nzpvt = -1;
    std::vector<double> pivots(static_cast<std::size_t>(fullRank), 0.0);
    solver.KS20_PIVX(m, n, client.np, &nzpvt, pivots.data());
    EXPECT_EQ(nzpvt, rank);
    EXPECT_TRUE(std::all_of(pivots.begin(), pivots.begin() + std::max(nzpvt, 0),
                            [](double p) { return p != 0.0 && std::isfinite(p); }));
    int queriedRank = -1;
    std::vector<int> rows(static_cast<std::size_t>(m)), cols(static_cast<std::size_t>(n));
    solver.KS21BDX(m, n, client.iq.data(), client.np, &queriedRank, rows.data(), cols.data());
    EXPECT_EQ(queriedRank, rank);
    EXPECT_TRUE(is_permutation_of_1_to(rows, m));
    EXPECT_TRUE(is_permutation_of_1_to(cols, n));
    EXPECT_EQ(summaryLines(), linesBefore + 2) << "the solves and queries log nothing";
    if (rank < fullRank) return;

    auto [plain, transposed] = client.residuals(solver);
    EXPECT_EQ(client.solveInfo[0], 0);
    EXPECT_LT(plain, kResidualLimit);
    EXPECT_LT(transposed, kResidualLimit);

    const std::vector<double> b = test::random_vector(m, 5);
    const std::vector<double> before = client.solve(solver, b, false);
    client.factorize(solver, 2);
    ASSERT_EQ(client.info[0], 0);
    EXPECT_EQ(client.solve(solver, b, false), before) << "JOB 2 on the same values";

    change_values(client, 0.5, 4);
    client.factorize(solver, 3);
    ASSERT_GE(client.info[0], 0);
    EXPECT_EQ(summaryLines(), linesBefore + 4);
    if (client.info[4] < fullRank) return;
    std::tie(plain, transposed) = client.residuals(solver);
    EXPECT_LT(plain, kResidualLimit) << "JOB 3";
    EXPECT_LT(transposed, kResidualLimit) << "JOB 3";
}

}  // namespace

TEST_F(ServiceMethods, Ks20FamilyOnGeneratedMatrices) {
    for (const auto& [name, matrix] : generated_matrices()) {
        SCOPED_TRACE(name);
        IKelSparse* solver = configured();
        check_ks20_sequence(*solver, Ks20Client(matrix), [this] { return summaryLines(); });
        solver->Release();
    }
}

TEST_F(ServiceMethods, Ks20FamilyOnRealMatrices) {
    KELSPARSE_REQUIRE_REAL_MATRICES();
    for (const auto& [name, matrix] : test::real_matrices()) {
        SCOPED_TRACE(name);
        IKelSparse* solver = configured();
        check_ks20_sequence(*solver, Ks20Client(matrix), [this] { return summaryLines(); });
        solver->Release();
    }
}

namespace {

// The readers of the sparse LU factors on `client`'s matrix, each refused: the solve with
// kStatusNoStoredData and X untouched, the queries with zero counts and their lists untouched,
// the refactorizations with kStatusNoStoredData and a log line carrying it.
void expect_ks20_readers_refused(IKelSparse& solver, Ks20Client client, const std::function<std::string()>& log) {
    const int m = client.a.m, n = client.a.n;
    const std::string logBefore = log();
    const std::vector<double> x = client.solve(solver, test::random_vector(m, 1), false);
    EXPECT_EQ(client.solveInfo[0], kStatusNoStoredData);
    EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](double v) { return v == 0.0; }));

    int nzpvt = -1, rank = -1;
    std::vector<double> pivots(static_cast<std::size_t>(std::min(m, n)), -1.0);
    solver.KS20_PIVX(m, n, client.np, &nzpvt, pivots.data());
    EXPECT_EQ(nzpvt, 0);
    std::vector<int> rows(static_cast<std::size_t>(m), -5), cols(static_cast<std::size_t>(n), -5);
    solver.KS21BDX(m, n, client.iq.data(), client.np, &rank, rows.data(), cols.data());
    EXPECT_EQ(rank, 0);
    EXPECT_TRUE(std::all_of(pivots.begin(), pivots.end(), [](double v) { return v == -1.0; }));
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](int v) { return v == -5; }));
    EXPECT_EQ(log(), logBefore) << "solves and queries log nothing";

    for (int job : {2, 3}) {
        SCOPED_TRACE(job);
        client.info.fill(0);
        client.factorize(solver, job);
        EXPECT_EQ(client.info[0], kStatusNoStoredData);
    }
    const std::string line = summaryLine(LoggedRoutine::KS20BD, client.info.data(), m, n) + "\n";
    EXPECT_EQ(log(), logBefore + line + line);
}

}  // namespace

// After sequences that leave no sparse LU factors for the matrix (none made, an analysis since,
// the other family's analysis since, a failed factorization, factors of another matrix), the calls
// that would read them are refused.
TEST_F(ServiceMethods, Ks20ReadersNeedTheFactorsOfTheirFamilyAndMatrix) {
    const Ks20Client analysed = analysedElsewhere(tools::convection_diffusion_2d(6));
    auto factorize = [&](IKelSparse& solver) {
        Ks20Client client = analysed;
        client.factorize(solver, 1);
        ASSERT_EQ(client.info[0], 0);
    };
    const Sequence cases[] = {
        {"nothing factorized", [](IKelSparse&) {}},
        {"an analysis alone",
         [&](IKelSparse& solver) {
             Ks20Client client = analysed;
             client.analyse(solver, 0);
         }},
        {"factors, then a new analysis",
         [&](IKelSparse& solver) {
             factorize(solver);
             Ks20Client client = analysed;
             client.analyse(solver, 0);
         }},
        {"factors, then the other family's analysis",
         [&](IKelSparse& solver) {
             factorize(solver);
             Ks30Client(analysed.coordinate).analyse(solver, 1, 0);
         }},
        {"factors, then a failed factorization",
         [&](IKelSparse& solver) {
             factorize(solver);
             Ks20Client client = analysed;
             client.np = client.a.n + 1;  // rejected by the kernel
             client.factorize(solver, 1);
             EXPECT_LT(client.info[0], 0);
         }},
        {"factors of another matrix",
         [&](IKelSparse& solver) {
             Ks20Client other(tools::convection_diffusion_2d(7));
             other.analyse(solver, 0);
             other.factorize(solver, 1);
         }},
    };
    for (const Sequence& c : cases) {
        SCOPED_TRACE(c.name);
        IKelSparse* solver = configured();
        c.calls(*solver);
        expect_ks20_readers_refused(*solver, analysed, [this] { return directory.read(kLogFileName); });
        solver->Release();
    }
}

// With the factors in place, a solve or query whose M, N or NP differ from them, or whose column
// order names a column outside 1..N, is refused; the matching call still works.
TEST_F(ServiceMethods, Ks20ReadersRefuseOtherDimensionsAndColumnsOutOfRange) {
    IKelSparse* solver = configured();
    Ks20Client client = factorized(*solver, tools::convection_diffusion_2d(6));
    const int m = client.a.m, n = client.a.n;
    struct Case {
        const char* name;
        int m, n, np, firstColumn;
    };
    const Case cases[] = {
        {"rows", m - 1, n, client.np, client.iq[0]},
        {"columns", m, n + 1, client.np, client.iq[0]},
        {"sparse steps", m, n, client.np - 1, client.iq[0]},
        {"column order", m, n, client.np, n + 1},
    };
    const std::vector<double> b = test::random_vector(n + 1, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> iq = client.iq;
        iq.resize(static_cast<std::size_t>(c.n), 1);
        iq[0] = c.firstColumn;
        std::vector<double> x(static_cast<std::size_t>(n + 1), 0.0);
        int info[kKs20InfoLength] = {}, nzpvt = -1, rank = -1;
        solver->KS20CDX(c.m, c.n, client.icntl.data(), iq.data(), c.np, 0, b.data(), info, x.data());
        EXPECT_EQ(info[0], kStatusNoStoredData);
        std::vector<double> pivots(static_cast<std::size_t>(n + 1));
        std::vector<int> rows(static_cast<std::size_t>(m + 1)), cols(static_cast<std::size_t>(n + 1));
        solver->KS20_PIVX(c.m, c.n, c.np, &nzpvt, pivots.data());
        const bool pivotsFit = c.m == m && c.n == n && c.np == client.np;  // KS20_PIVX takes no column order
        EXPECT_EQ(nzpvt, pivotsFit ? client.info[4] : 0);
        solver->KS21BDX(c.m, c.n, iq.data(), c.np, &rank, rows.data(), cols.data());
        EXPECT_EQ(rank, 0);
    }
    const auto [plain, transposed] = client.residuals(*solver);
    EXPECT_LT(plain, kResidualLimit);
    EXPECT_LT(transposed, kResidualLimit);
    solver->Release();
}

// A second SetConfig neither moves nor frees the stored factors.
TEST_F(ServiceMethods, SecondSetConfigKeepsTheStoredFactors) {
    IKelSparse* solver = configured();
    Ks20Client client = factorized(*solver, tools::convection_diffusion_2d(20));
    const std::vector<double> b = test::random_vector(client.a.m, 3);
    const std::vector<double> x = client.solve(*solver, b, false);
    solver->SetConfig(directory.path().string(), 0.2, 0.9, 1 << 20);
    EXPECT_EQ(client.solve(*solver, b, false), x);
    EXPECT_EQ(client.solveInfo[0], 0);
    solver->Release();
}

// KS30ADX hands KS30AD the client's input as sent, for every JOB and with the changed-column flags:
// what the object keeps (structure, MAP, KEEP) and reports is what the kernel gives on the same
// input and LA. With JOB 1 the client's KEEP is not read.
TEST_F(ServiceMethods, Ks30AnalysisMatchesTheBareKernel) {
    const tools::CoordinateMatrix a = tools::circuit_like(400, 7);
    struct Case {
        const char* name;
        int job;
        bool changedColumns;
    };
    const Case cases[] = {{"JOB 1", 1, false}, {"JOB 2", 2, false}, {"JOB 3", 3, false}, {"changed columns", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ks30Client client(a);
        const int m = a.m, n = a.n, ne = a.entries();
        if (c.job == 2) {  // rows and columns in reverse
            for (int i = 1; i <= m; ++i) client.keep[static_cast<std::size_t>(i - 1)] = m + 1 - i;
            for (int j = 1; j <= n; ++j) client.keep[static_cast<std::size_t>(m + j - 1)] = n + 1 - j;
        } else {
            std::fill(client.keep.begin(), client.keep.end(), -7);  // would be a fault if it were read
        }
        if (c.changedColumns) {
            client.icntl[7] = 1;
            for (int j = 1; j <= n; j += 3) client.iw[static_cast<std::size_t>(j - 1)] = 0;
        }
        IKelSparse* solver = configured();
        client.analyse(*solver, c.job, 0);
        ASSERT_GE(client.info[0], 0);
        const Workspace& w = CCoKelSparseProbe::workspace(solver);

        const int la = w.laAnalyse;
        std::vector<double> values(static_cast<std::size_t>(la));
        std::vector<int> rows(static_cast<std::size_t>(la)), cols(static_cast<std::size_t>(la));
        std::copy(a.values.begin(), a.values.end(), values.begin());
        std::copy(a.rows.begin(), a.rows.end(), rows.begin());
        std::copy(a.cols.begin(), a.cols.end(), cols.begin());
        std::vector<int> keep(static_cast<std::size_t>(m + 9 * n + 7));
        std::copy(client.keep.begin(), client.keep.end(), keep.begin());
        std::vector<int> iw(static_cast<std::size_t>(6 * m + 3 * n));
        std::copy(client.iw.begin(), client.iw.end(), iw.begin());
        std::array<int, kKs30InfoLength> info{};
        std::array<double, kRinfoLength> rinfo{};
        KS30AD(m, n, ne, c.job, la, values.data(), rows.data(), cols.data(), keep.data(), client.cntl.data(),
               client.icntl.data(), iw.data(), info.data(), rinfo.data());

        EXPECT_EQ(client.info, info);
        EXPECT_EQ(client.rinfo, rinfo);
        const Ks30Keep sections(keep.data(), m, n);
        const int structureEnd = sections.IPTRO()(n + 1) - 1;
        const int nb = sections.NB();
        const int keepUsed = m + 5 * n + (c.changedColumns ? 4 : 3) * nb + 2;  // LBLOCK only with the flags
        EXPECT_TRUE(std::equal(keep.begin(), keep.begin() + keepUsed, w.workKEEP));
        EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + structureEnd, w.workIRN));
        EXPECT_TRUE(std::equal(cols.begin(), cols.begin() + ne, w.workJCN)) << "the MAP";
        solver->Release();
    }
}

// With JOB 2 the client's permutations are copied in before every attempt: a retry after an
// attempt that ran short inside the analysis (and used KEEP as scratch) ends as a roomy call does.
TEST_F(ServiceMethods, Ks30AnalysisRetryCopiesTheGivenPermutationsAgain) {
    const tools::CoordinateMatrix a = tools::arrowhead(150);  // the dense row and column first: full fill
    auto analyse = [&](int la) {
        Ks30Client client(a);
        std::iota(client.keep.begin(), client.keep.begin() + a.m, 1);
        std::iota(client.keep.begin() + a.m, client.keep.end(), 1);
        IKelSparse* solver = configured(0);
        client.analyse(*solver, 2, la);
        solver->Release();
        return client;
    };
    const Ks30Client roomy = analyse(1 << 20);
    ASSERT_EQ(roomy.info[0], 0);
    ASSERT_GT(roomy.info[2], 4 * a.entries()) << "a first attempt with LA = 4 NE runs short inside the analysis";
    const Ks30Client retried = analyse(4 * a.entries());
    EXPECT_EQ(retried.info, roomy.info);
}

// The two families alternate in one object: each works as in an object of its own, and the calls
// of one family that would read what the other family's calls overwrote are refused.
TEST_F(ServiceMethods, FamiliesAlternateInOneObject) {
    IKelSparse* solver = configured();
    Ks20Client ks20(tools::convection_diffusion_2d(25));
    Ks30Client ks30(tools::circuit_like(900, 2));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ks20.analyse(*solver, 0);
        ks20.factorize(*solver, 1);
        ASSERT_EQ(ks20.info[0], 0);
        const auto [plain, transposed] = ks20.residuals(*solver);
        EXPECT_LT(plain, kResidualLimit);
        EXPECT_LT(transposed, kResidualLimit);
        EXPECT_EQ(ks30.rank(*solver).rank, 0) << "the KS20 calls overwrote the block factors";
        ks30.solve(*solver, test::random_vector(ks30.a.m, 1), false, 4);
        EXPECT_EQ(ks30.solveInfo[0], kStatusNoStoredData);

        ks30.analyse(*solver, 1, 0);
        ks30.factorize(*solver, 1);
        ASSERT_EQ(ks30.info[0], 0);
        EXPECT_EQ(ks30.rank(*solver).rank, ks30.a.n);
        const std::vector<double> b = tools::multiply(ks30.a, test::random_vector(ks30.a.n, 3));
        const std::vector<double> x = ks30.solve(*solver, b, false, 4);
        EXPECT_EQ(ks30.solveInfo[0], 0);
        EXPECT_LT(tools::scaled_residual(ks30.a, x, b), kResidualLimit);
        ks20.solve(*solver, test::random_vector(ks20.a.m, 1), false);
        EXPECT_EQ(ks20.solveInfo[0], kStatusNoStoredData) << "the KS30 calls overwrote the factors";
    }
    solver->Release();
}

namespace {

// The same values, each scaled by a factor in [1 - spread, 1 + spread].
std::vector<double> scaled_values(const std::vector<double>& values, double spread, std::uint64_t seed) {
    tools::Random random(seed);
    std::vector<double> scaled = values;
    for (double& value : scaled) value *= random.uniform(1.0 - spread, 1.0 + spread);
    return scaled;
}

// The block-triangular family through the object beside the bare kernel on arrays of its own: the
// analysis, the factorization, the refactorization with new values (JOB 2), the solves and the
// rank query give the same figures; the MAP kept behind the structure follows the usable length.
void check_ks30_sequence(IKelSparse& solver, const tools::CoordinateMatrix& a) {
    Ks30Client client(a);
    test::Ks30Run bare = test::make_ks30_run(a);
    client.analyse(solver, 1, 0);
    bare.analyse(1);
    bare.info[1] = client.info[1];  // INFO(2): compressions of the kernel's storage, which depend on LA
    ASSERT_EQ(client.info, bare.info);
    if (bare.INFO(1) < 0) return;
    const Workspace& w = CCoKelSparseProbe::workspace(&solver);

    auto expect_same_rank = [&] {
        const Ks30Client::Rank ours = client.rank(solver);
        Ks30Client::Rank theirs{-1, std::vector<int>(static_cast<std::size_t>(a.m)),
                                std::vector<int>(static_cast<std::size_t>(a.n))};
        std::vector<int> work(static_cast<std::size_t>(std::max(a.m, a.n)));
        ks21_identify_btf(a.m, a.n, bare.la, bare.irn.data(), bare.keep.data(), theirs.rank, theirs.rows.data(),
                          theirs.cols.data(), work.data());
        EXPECT_EQ(ours.rank, theirs.rank);
        EXPECT_EQ(ours.rows, theirs.rows);
        EXPECT_EQ(ours.cols, theirs.cols);
    };
    // Solves with refinement and error estimates (JOB 4), both ways, for consistent right-hand
    // sides: the same solution and errors as the bare kernel's, and small residuals at full rank.
    auto expect_same_solves = [&](const tools::CoordinateMatrix& matrix) {
        for (bool transposed : {false, true}) {
            SCOPED_TRACE(transposed ? "transposed" : "plain");
            const std::vector<double> b =
                tools::multiply(matrix, test::random_vector(transposed ? a.m : a.n, 6), transposed);
            const std::vector<double> x = client.solve(solver, b, transposed, 4);
            std::vector<double> rhs = b, xBare(static_cast<std::size_t>(std::max(a.m, a.n)));
            std::vector<double> work(static_cast<std::size_t>(ks30_solve_work_length(a.m, a.n, transposed, 4)));
            std::vector<int> iw(static_cast<std::size_t>(std::max(a.m, a.n)));
            std::array<double, 3> error{};
            std::array<int, kKs30InfoLength> info{};
            KS30CD(a.m, a.n, transposed, 4, bare.la, bare.a.data(), bare.irn.data(), bare.keep.data(), bare.cntl.data(),
                   bare.icntl.data(), rhs.data(), xBare.data(), error.data(), work.data(), iw.data(), info.data());
            xBare.resize(x.size());
            EXPECT_EQ(client.solveInfo[0], info[0]);
            EXPECT_EQ(x, xBare);
            EXPECT_EQ(client.error, error);
            if (client.info[4] == std::min(a.m, a.n) && info[0] == 0) {
                EXPECT_LT(tools::scaled_residual(matrix, x, b, transposed), kResidualLimit);
            }
        }
    };
    client.factorize(solver, 1);
    bare.factorize_growing(1);
    EXPECT_EQ(client.info, bare.info);
    EXPECT_EQ(client.rinfo, bare.rinfo);
    EXPECT_EQ(w.workJCN, w.workIRN + w.laFactor) << "the MAP behind the factorization's IRN";
    if (bare.INFO(1) < 0) return;
    expect_same_rank();
    expect_same_solves(a);

    tools::CoordinateMatrix changed = a;
    changed.values = scaled_values(a.values, 0.01, 9);
    client.factorize(solver, 2, changed.values);
    bare.factorize_growing(2, changed.values);
    EXPECT_EQ(client.info, bare.info);
    EXPECT_EQ(client.rinfo, bare.rinfo);
    if (bare.INFO(1) < 0) return;
    expect_same_rank();
    expect_same_solves(changed);
}

std::vector<test::NamedMatrix> block_matrices() {
    std::vector<test::NamedMatrix> list = generated_matrices();
    list.push_back({"coupled blocks",
                    test::coupled_blocks(
                        {tools::convection_diffusion_2d(8), tools::arrowhead(40), tools::circuit_like(300, 4)}, 11)});
    return list;
}

}  // namespace

TEST_F(ServiceMethods, Ks30FamilyOnGeneratedMatrices) {
    for (const auto& [name, matrix] : block_matrices()) {
        SCOPED_TRACE(name);
        IKelSparse* solver = configured();
        check_ks30_sequence(*solver, matrix);
        solver->Release();
    }
}

TEST_F(ServiceMethods, Ks30FamilyOnRealMatrices) {
    KELSPARSE_REQUIRE_REAL_MATRICES();
    for (const auto& [name, matrix] : test::real_matrices()) {
        SCOPED_TRACE(name);
        IKelSparse* solver = configured();
        check_ks30_sequence(*solver, matrix);
        solver->Release();
    }
}

// After sequences that leave no block-triangular analysis of the matrix (none made, the other
// family's calls since, a failed analysis, the analysis of another matrix), KS30BDX is refused
// with a log line, KS30CDX without one, and KS21ADX returns RANK = 0.
TEST_F(ServiceMethods, Ks30CallsNeedTheAnalysisOfTheirFamilyAndMatrix) {
    const tools::CoordinateMatrix a = tools::circuit_like(300, 5);
    const Ks20Client ks20 = analysedElsewhere(tools::convection_diffusion_2d(6));
    auto factorized = [&](IKelSparse& solver) {
        Ks30Client client(a);
        client.analyse(solver, 1, 0);
        client.factorize(solver, 1);
        ASSERT_EQ(client.info[0], 0);
    };
    const Sequence cases[] = {
        {"nothing analysed", [](IKelSparse&) {}},
        {"factors, then the other family's analysis",
         [&](IKelSparse& solver) {
             factorized(solver);
             Ks20Client(ks20).analyse(solver, 0);
         }},
        {"factors, then the other family's factorization",
         [&](IKelSparse& solver) {
             factorized(solver);
             Ks20Client(ks20).factorize(solver, 1);
         }},
        {"factors, then a failed analysis",
         [&](IKelSparse& solver) {
             factorized(solver);
             Ks30Client client(a);
             client.analyse(solver, 7, 0);
             EXPECT_EQ(client.info[0], -6);
         }},
        {"factors of another matrix",
         [&](IKelSparse& solver) {
             Ks30Client other(tools::circuit_like(301, 5));
             other.analyse(solver, 1, 0);
             other.factorize(solver, 1);
         }},
    };
    for (const Sequence& c : cases) {
        SCOPED_TRACE(c.name);
        IKelSparse* solver = configured();
        c.calls(*solver);
        Ks30Client client(a);
        const std::string before = directory.read(kLogFileName);
        EXPECT_EQ(client.rank(*solver).rank, 0);
        const std::vector<double> x = client.solve(*solver, test::random_vector(a.m, 1), false, 4);
        EXPECT_EQ(client.solveInfo[0], kStatusNoStoredData);
        EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](double v) { return v == 0.0; }));
        client.factorize(*solver, 1);
        EXPECT_EQ(client.info[0], kStatusNoStoredData);
        EXPECT_EQ(directory.read(kLogFileName),
                  before + summaryLine(LoggedRoutine::KS30BD, client.info.data(), a.m, a.n) + "\n");
        solver->Release();
    }
}

// The solve and the rank query need a factorization that succeeded: after the analysis alone, or
// after a factorization that failed, they are refused; a factorization with JOB 1 still works then.
TEST_F(ServiceMethods, Ks30SolveAndRankQueryNeedAFactorization) {
    const tools::CoordinateMatrix a = tools::circuit_like(300, 5);
    IKelSparse* solver = configured();
    Ks30Client client(a);
    const std::vector<double> b = test::random_vector(a.m, 2);
    client.analyse(*solver, 1, 0);
    EXPECT_EQ(client.rank(*solver).rank, 0);
    client.solve(*solver, b, false, 1);
    EXPECT_EQ(client.solveInfo[0], kStatusNoStoredData);
    client.factorize(*solver, 2);  // no previous factors to reuse
    EXPECT_EQ(client.info[0], -7);
    EXPECT_EQ(client.rank(*solver).rank, 0);
    client.solve(*solver, b, false, 1);
    EXPECT_EQ(client.solveInfo[0], kStatusNoStoredData);
    client.factorize(*solver, 1);
    ASSERT_EQ(client.info[0], 0);
    const Ks30Client::Rank rank = client.rank(*solver);
    EXPECT_EQ(rank.rank, a.n);
    EXPECT_TRUE(is_permutation_of_1_to(rank.rows, a.m));
    const std::vector<double> x = client.solve(*solver, b, false, 1);
    EXPECT_EQ(client.solveInfo[0], 0);
    EXPECT_LT(tools::scaled_residual(a, x, b), kResidualLimit);
    solver->Release();
}
