#include "service/methods/call_protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "kelsparse/kernel_status.hpp"
#include "platform/output_units.hpp"
#include "service/methods/co_kelsparse.hpp"
#include "tests/support/ks20_run.hpp"
#include "tests/support/service_clients.hpp"
#include "tests/support/temp_directory.hpp"
#include "tools/lib/generators.hpp"

using namespace kelsparse;
using namespace kelsparse::service;
using kelsparse::platform::MemoryRun;
using kelsparse::platform::PageState;
using kelsparse::platform::VirtualMemory;
using kelsparse::test::Ks20Client;
using kelsparse::test::Ks30Client;

namespace kelsparse::service {

// Read access to the object's state for the tests.
class CCoKelSparseProbe {
public:
    static int laRequest(IKelSparse* object) { return static_cast<CCoKelSparse*>(object)->laRequest; }
    static const Workspace& workspace(IKelSparse* object) { return static_cast<CCoKelSparse*>(object)->workspace; }
};

}  // namespace kelsparse::service

namespace {

// The process's memory with single operations made to fail on demand. With a cap, every free run
// of the address space shows only its first `cap` bytes as free (the rest as reserved), so that
// SetConfig reserves a small workspace in address space that really is free.
class StandInMemory final : public VirtualMemory {
public:
    std::optional<MemoryRun> query(std::uint64_t address) override {
        std::optional<MemoryRun> run = real().query(address);
        if (cap == 0 || !run || run->state != PageState::free || run->base == 0) return run;
        const std::uint64_t freeEnd = run->base + std::min(run->size, cap);
        if (address < freeEnd) return MemoryRun{run->base, freeEnd - run->base, PageState::free};
        return MemoryRun{freeEnd, run->base + run->size - freeEnd, PageState::reserved};
    }
    void* reserve(std::uint64_t address, std::uint64_t size) override {
        return failReserve ? nullptr : real().reserve(address, size);
    }
    bool commit(void* address, std::uint64_t size) override { return !failCommit && real().commit(address, size); }
    void release(void* base) override { real().release(base); }
    void* allocate(std::size_t bytes) override {
        if (allocationsLeft == 0) return nullptr;
        if (allocationsLeft > 0) --allocationsLeft;
        return real().allocate(bytes);
    }
    void free(void* pointer) override { real().free(pointer); }

    std::uint64_t cap = 0;  // 0: the address space as it is
    bool failReserve = false, failCommit = false;
    int allocationsLeft = -1;  // negative: no limit

private:
    static VirtualMemory& real() { return kelsparse::platform::process_virtual_memory(); }
};

class CallProtocol : public ::testing::Test {
protected:
    IKelSparse* create(VirtualMemory& memory = kelsparse::platform::process_virtual_memory()) {
        solvers.push_back(test::create_solver(serverLock, memory));
        return solvers.back();
    }
    IKelSparse* configured(int la, VirtualMemory& memory = kelsparse::platform::process_virtual_memory()) {
        IKelSparse* solver = create(memory);
        solver->SetConfig(directory.path().string(), 0.05, 0.75, la);
        return solver;
    }
    // A memory stand-in that outlives the objects of the test.
    StandInMemory& standInMemory() {
        memories.push_back(std::make_unique<StandInMemory>());
        return *memories.back();
    }
    // Releases an object before the end of the test, giving its address space back: each object
    // reserves most of what is free.
    void release(IKelSparse* solver) {
        solvers.erase(std::find(solvers.begin(), solvers.end(), solver));
        solver->Release();
    }
    void TearDown() override {
        for (IKelSparse* solver : solvers) solver->Release();
    }
    // The summary lines of the calls: the log without its configuration lines.
    std::string summaries() const { return test::summary_lines(directory.read(kLogFileName)); }

    test::TemporaryWorkingDirectory directory;
    test::CountingServerLock serverLock;
    std::vector<std::unique_ptr<StandInMemory>> memories;
    std::vector<IKelSparse*> solvers;
};

// Runs the analysis of one family on a matrix through `solver` with the space request `la`; returns
// INFO(1) and the summary line the call should have logged for `suffix`.
struct AnalysisCase {
    const char* name;
    std::function<int(IKelSparse&, const tools::CoordinateMatrix&, int la, std::string& line, const char* suffix)> run;
};

std::vector<AnalysisCase> analysisCases() {
    auto lineOf = [](const char* routine, const int* info, const char* suffix) {
        return std::string(routine) + ": analyze min = " + std::to_string(info[2]) +
               ",  factorize min = " + std::to_string(info[3]) + suffix + "\n";
    };
    return {
        {"KS20ADX",
         [lineOf](IKelSparse& solver, const tools::CoordinateMatrix& a, int la, std::string& line, const char* suffix) {
             Ks20Client client(a);
             client.analyse(solver, la);
             line = lineOf("KS20AD", client.info.data(), suffix);
             return client.info[0];
         }},
        {"KS30ADX",
         [lineOf](IKelSparse& solver, const tools::CoordinateMatrix& a, int la, std::string& line, const char* suffix) {
             Ks30Client client(a);
             client.analyse(solver, 1, la);
             line = lineOf("KS30AD", client.info.data(), suffix);
             return client.info[0];
         }},
    };
}

}  // namespace

TEST(DoubledRequest, DoublesUpToTheLargestInt) {
    EXPECT_EQ(doubledRequest(1000), 2000);
    EXPECT_EQ(doubledRequest(INT_MAX / 2), INT_MAX - 1);
    EXPECT_EQ(doubledRequest(INT_MAX / 2 + 1), INT_MAX);
    EXPECT_EQ(doubledRequest(INT_MAX), INT_MAX);
}

// Without SetConfig nothing is usable: no kernel call, INFO as the client sent it, and the line
// built from it.
TEST_F(CallProtocol, BeforeSetConfigTheKernelIsNotCalled) {
    IKelSparse* solver = create();
    Ks20Client ks20(tools::convection_diffusion_2d(5));
    ks20.info.fill(7);
    ks20.analyse(*solver, 1000);
    EXPECT_EQ(ks20.iq, std::vector<int>(ks20.a.colStart.begin(), ks20.a.colStart.end() - 1)) << "IQ not touched";
    ks20.factorize(*solver, 1);
    Ks30Client ks30(tools::convection_diffusion_2d(5));
    ks30.info.fill(7);
    ks30.analyse(*solver, 1, 1000);
    EXPECT_TRUE(std::all_of(ks20.info.begin(), ks20.info.end(), [](int v) { return v == 7; }));
    EXPECT_TRUE(std::all_of(ks30.info.begin(), ks30.info.end(), [](int v) { return v == 7; }));
    EXPECT_EQ(summaries(),
              "KS20AD: analyze min = 7,  factorize min = 7, Status = 7\n"
              "KS20BD: factorize min = 7,  rank deficient = 18, Status = 7\n"
              "KS30AD: analyze min = 7,  factorize min = 7, Status = 7\n");
}

// The sizing of a call through the object: LA = 1000 with NE = 300 and ratio 0.75 commits 8192
// bytes of each region, and the kernel gets LA = 1024 for the analysis and the factorization.
TEST_F(CallProtocol, SizingOfACallThroughTheObject) {
    tools::CoordinateMatrix a;
    a.m = a.n = 150;
    for (int i = 1; i <= 150; ++i) {
        a.add(i, i, 4.0);
        a.add(i % 150 + 1, i, -1.0);
    }
    ASSERT_EQ(a.entries(), 300);
    IKelSparse* solver = configured(1000);
    Ks30Client client(a);
    client.analyse(*solver, 1, 0);
    ASSERT_EQ(client.info[0], 0);
    const Workspace& w = CCoKelSparseProbe::workspace(solver);
    EXPECT_EQ(w.realRegion.committedSize, 8192u);
    EXPECT_EQ(w.intRegion.committedSize, 8192u);
    EXPECT_EQ(w.laAnalyse, 1024);
    EXPECT_EQ(w.laFactor, 1024);  // min(2048 - 300, 1024)
    EXPECT_EQ(w.workJCN, w.workIRN + 1024);
    EXPECT_EQ(CCoKelSparseProbe::laRequest(solver), 1000);
}

// An LA far below the need: the request doubles until the analysis fits, and the call logs one
// line, without a status.
TEST_F(CallProtocol, AnalysisRetriesWithADoubledRequestUntilItFits) {
    const tools::CoordinateMatrix a = tools::convection_diffusion_2d(30);
    for (const AnalysisCase& c : analysisCases()) {
        SCOPED_TRACE(c.name);
        IKelSparse* solver = configured(0);
        const std::string before = summaries();
        std::string line;
        EXPECT_EQ(c.run(*solver, a, 100, line, ""), 0);
        EXPECT_EQ(summaries(), before + line);
        const int request = CCoKelSparseProbe::laRequest(solver);
        EXPECT_GT(request, 100);
        EXPECT_EQ(request % 100, 0) << "doubled from 100";
    }
}

// A workspace too small for the matrix: the retries stop once the reservation is committed, the -3
// stands and the line says so.
TEST_F(CallProtocol, NeedBeyondTheReservationEndsOutOfMemory) {
    StandInMemory& memory = standInMemory();
    memory.cap = 256 * 1024;
    const tools::CoordinateMatrix a = tools::convection_diffusion_2d(50);
    for (const AnalysisCase& c : analysisCases()) {
        SCOPED_TRACE(c.name);
        IKelSparse* solver = configured(1000, memory);
        const Workspace& workspace = CCoKelSparseProbe::workspace(solver);
        ASSERT_GT(workspace.intRegion.reservedSize, 0u);
        ASSERT_LT(workspace.intRegion.reservedSize + workspace.realRegion.reservedSize, 4 * 256 * 1024u);
        const std::string before = summaries();
        std::string line;
        EXPECT_EQ(c.run(*solver, a, 1000, line, ", Status = out_of_memory"), status::kShortOfSpace);
        EXPECT_EQ(summaries(), before + line);
        const auto full = [](const WorkRegion& region) { return region.committedSize == region.reservedSize; };
        EXPECT_TRUE(full(workspace.intRegion) || full(workspace.realRegion)) << "the binding region is committed";
    }
}

// KS20ADX with a given pivot sequence (ICNTL(7) = 2) whose first attempt runs out of space in the
// middle of the analysis: the retry must see IQ and the row preference IP as the client sent them,
// so the outcome is that of an object with space enough from the start.
TEST_F(CallProtocol, AnalysisRetrySeesTheClientsColumnStartsAndRowPreference) {
    const tools::CoordinateMatrix a = tools::arrowhead(200);  // eliminating the dense column first fills everything
    auto analyse = [&](IKelSparse* solver, int la) {
        Ks20Client client(a);
        client.icntl[3] = 1;  // ICNTL(4): one column searched, as the given sequence requires
        client.icntl[6] = 2;  // ICNTL(7): the sequence of IFIRST with the row preference of IP
        std::iota(client.ifirst.begin(), client.ifirst.end(), 1);
        for (int i = 1; i <= client.a.m; ++i) client.ip[static_cast<std::size_t>(i - 1)] = client.a.m + 1 - i;
        client.analyse(*solver, la);
        return client;
    };
    const Ks20Client roomy = analyse(configured(0), 1 << 20);
    IKelSparse* tight = configured(0);
    const Ks20Client retried = analyse(tight, a.entries());
    ASSERT_EQ(roomy.info[0], 0);
    EXPECT_GT(roomy.info[2], 2 * a.entries()) << "the first attempt of the tight object ran short inside the analysis";
    EXPECT_GT(CCoKelSparseProbe::laRequest(tight), a.entries()) << "retried";
    EXPECT_EQ(retried.info, roomy.info);
    EXPECT_EQ(retried.iq, roomy.iq);
    EXPECT_EQ(retried.ip, roomy.ip);
    EXPECT_EQ(retried.np, roomy.np);
}

// KS20BDX whose first attempt runs short while it factorizes (counting on without storing): the
// retry sees the row preference as sent, and the factors are those of a roomy object.
TEST_F(CallProtocol, FactorizationRetrySeesTheClientsRowPreference) {
    const tools::CoordinateMatrix a = tools::convection_diffusion_2d(30);
    Ks20Client analysed(a);
    analysed.analyse(*configured(0), 1 << 20);
    ASSERT_EQ(analysed.info[0], 0);
    const int entryNeed = std::max(a.m, a.entries() + 2);  // what KS20BD checks before it starts
    ASSERT_GT(analysed.info[3], 2 * entryNeed);

    auto factorize = [&](IKelSparse* solver) {
        Ks20Client client = analysed;
        client.factorize(*solver, 1);
        return client;
    };
    IKelSparse* roomySolver = configured(1 << 20);
    const Ks20Client roomy = factorize(roomySolver);
    IKelSparse* tight = configured(entryNeed);
    const Ks20Client retried = factorize(tight);
    ASSERT_EQ(roomy.info[0], 0);
    EXPECT_GT(CCoKelSparseProbe::laRequest(tight), entryNeed) << "retried";
    EXPECT_EQ(retried.info, roomy.info);
    EXPECT_EQ(retried.ip, roomy.ip);
    Ks20Client solvedRoomy = roomy, solvedTight = retried;
    const std::vector<double> b = test::random_vector(a.m, 3);
    EXPECT_EQ(solvedTight.solve(*tight, b, false), solvedRoomy.solve(*roomySolver, b, false));
}

// When the memory a call needs cannot be had, the kernel is not called: INFO(1) says so and the
// line carries the status.
TEST_F(CallProtocol, UnavailableWorkspaceIsReportedWithoutAKernelCall) {
    const tools::CoordinateMatrix a = tools::convection_diffusion_2d(10);
    Ks20Client analysed(a);
    analysed.analyse(*configured(0), 1 << 16);
    ASSERT_EQ(analysed.info[0], 0);
    enum class Call { ks20Analysis, ks20Factorization, ks30Analysis };
    struct Case {
        const char* name;
        std::function<void(StandInMemory&)> fail;
        Call call;
    };
    const Case cases[] = {
        {"KS30ADX: heap buffer", [](StandInMemory& m) { m.allocationsLeft = 0; }, Call::ks30Analysis},
        {"KS20ADX: saved IQ", [](StandInMemory& m) { m.allocationsLeft = 0; }, Call::ks20Analysis},
        {"KS20ADX: heap buffer", [](StandInMemory& m) { m.allocationsLeft = 1; }, Call::ks20Analysis},
        {"KS20BDX: saved IP", [](StandInMemory& m) { m.allocationsLeft = 0; }, Call::ks20Factorization},
        {"KS20ADX: reservation", [](StandInMemory& m) { m.failReserve = true; }, Call::ks20Analysis},
        {"KS20ADX: nothing free to reserve", [](StandInMemory& m) { m.cap = 32 * 1024; }, Call::ks20Analysis},
        {"KS30ADX: commit", [](StandInMemory& m) { m.failCommit = true; }, Call::ks30Analysis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInMemory& memory = standInMemory();
        IKelSparse* solver = create(memory);
        c.fail(memory);
        solver->SetConfig(directory.path().string(), 0.05, 0.75, 1 << 16);
        const std::string before = summaries();
        std::string line;
        if (c.call == Call::ks30Analysis) {
            Ks30Client client(a);
            client.analyse(*solver, 1, 1 << 16);
            EXPECT_EQ(client.info[0], kStatusWorkspaceUnavailable);
            line = summaryLine(LoggedRoutine::KS30AD, client.info.data(), a.m, a.n);
        } else {
            Ks20Client client = analysed;
            if (c.call == Call::ks20Analysis) {
                client.info.fill(0);
                client.analyse(*solver, 1 << 16);
                EXPECT_EQ(client.iq, std::vector<int>(client.a.colStart.begin(), client.a.colStart.end() - 1));
            } else {
                client.factorize(*solver, 1);
            }
            EXPECT_EQ(client.info[0], kStatusWorkspaceUnavailable);
            line = summaryLine(c.call == Call::ks20Analysis ? LoggedRoutine::KS20AD : LoggedRoutine::KS20BD,
                               client.info.data(), a.m, a.n);
        }
        EXPECT_NE(line.find(", Status = -31"), std::string::npos);
        EXPECT_EQ(summaries(), before + line + "\n");
        release(solver);
    }
}

// KS30CDX needs a larger realBuffer than the sizing gives: when it cannot be had the solve is
// refused with INFO(1) = kStatusWorkspaceUnavailable, and the next solve that can have it works.
TEST_F(CallProtocol, SolveWithoutItsWorkSpaceIsReported) {
    StandInMemory& memory = standInMemory();
    IKelSparse* solver = configured(0, memory);
    const tools::CoordinateMatrix a = tools::circuit_like(300, 5);
    Ks30Client client(a);
    client.analyse(*solver, 1, 1 << 16);
    client.factorize(*solver, 1);
    ASSERT_EQ(client.info[0], 0);
    const std::vector<double> b = tools::multiply(a, test::random_vector(a.n, 4));
    memory.allocationsLeft = 0;
    std::vector<double> x = client.solve(*solver, b, false, 4);
    EXPECT_EQ(client.solveInfo[0], kStatusWorkspaceUnavailable);
    EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](double v) { return v == 0.0; }));
    memory.allocationsLeft = -1;
    x = client.solve(*solver, b, false, 4);
    EXPECT_EQ(client.solveInfo[0], 0);
    EXPECT_LT(tools::scaled_residual(a, x, b), 1e-13);
}

// Kernel messages reach the log through unit 91 whatever units the client names, each call's
// summary line after its messages; the client's controls are not changed.
TEST_F(CallProtocol, KernelMessagesGoToTheLogBeforeTheSummaryLine) {
    IKelSparse* solver = configured(1 << 16);
    Ks20Client client(tools::convection_diffusion_2d(5));
    client.a.rowIndex[1] = client.a.rowIndex[0];  // column 1 names its first row twice
    client.icntl[0] = client.icntl[1] = kelsparse::platform::kStandardOutputUnit;
    client.icntl[2] = 2;
    const auto controls = client.icntl;
    testing::internal::CaptureStdout();
    client.analyse(*solver, 1 << 16);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(client.info[0], -4);
    EXPECT_EQ(client.icntl, controls);
    const std::string log = directory.read(kLogFileName);
    const std::string line = summaryLine(LoggedRoutine::KS20AD, client.info.data(), 25, 25) + "\n";
    const std::size_t banner = log.find(" **** Error return from KS20AD ****");
    ASSERT_NE(banner, std::string::npos);
    EXPECT_EQ(log.substr(log.size() - line.size()), line);
    EXPECT_LT(banner, log.size() - line.size());
}

// An unwritable log loses the lines and silences the kernel (its units become -91), and the calls
// still work.
TEST_F(CallProtocol, UnwritableLogSilencesTheKernelAndTheCallsStillWork) {
    std::filesystem::create_directory(directory.path() / kLogFileName);  // not even root appends to a directory
    IKelSparse* solver = configured(0);
    Ks20Client ks20(tools::convection_diffusion_2d(20));
    Ks30Client ks30(tools::convection_diffusion_2d(20));
    for (auto* icntl : {ks20.icntl.data(), ks30.icntl.data()}) {
        icntl[0] = icntl[1] = kelsparse::platform::kStandardOutputUnit;
        icntl[2] = 4;  // everything, dumps included
    }
    testing::internal::CaptureStdout();
    ks20.analyse(*solver, 1000);
    ks20.factorize(*solver, 1);
    const auto [plain, transposed] = ks20.residuals(*solver);
    ks30.analyse(*solver, 1, 1000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ks20.info[0], 0);
    EXPECT_LT(plain, 1e-13);
    EXPECT_LT(transposed, 1e-13);
    EXPECT_EQ(ks30.info[0], 0);
    EXPECT_TRUE(std::filesystem::is_directory(directory.path() / kLogFileName));
}

// A square matrix of order 100 of rank 97: each family's factorization line carries the
// rank-deficient part and its warning.
TEST_F(CallProtocol, RankDeficientFactorizationLineText) {
    tools::CoordinateMatrix a;
    a.m = a.n = 100;
    for (int i = 1; i <= 97; ++i) {
        a.add(i, i, 4.0);
        if (i > 1) a.add(i - 1, i, -1.0);
    }
    a.add(100, 1, 1.0);  // rows 98, 99 and columns 98..100 stay empty
    IKelSparse* solver = configured(1 << 16);

    Ks20Client ks20(a);
    ks20.analyse(*solver, 1 << 16);
    std::string before = summaries();
    ks20.factorize(*solver, 1);
    ASSERT_EQ(ks20.info[4], 97);
    EXPECT_EQ(summaries(), before + "KS20BD: factorize min = " + std::to_string(ks20.info[3]) +
                               ",  rank deficient = 3, Status = 1\n");

    Ks30Client ks30(a);
    ks30.icntl[6] = 0;  // ICNTL(7): the structurally singular matrix is analysed as one block
    ks30.analyse(*solver, 1, 0);
    before = summaries();
    ks30.factorize(*solver, 1);
    ASSERT_EQ(ks30.info[4], 97);
    EXPECT_EQ(summaries(), before + "KS30BD: factorize min = " + std::to_string(ks30.info[3]) +
                               ",  rank deficient = 3, Status = 2\n");
}

// The workspace extension caps the factor storage of KS30BDX: with its flag set, a factorization
// that needs more than count x factor entries, or more than the usable length, ends with -33 and
// is not retried; with the flag 0 the same factorization is retried as usual. The limit is
// computed at every factorization, with the defaults when the extension was never set.
TEST_F(CallProtocol, WorkspaceExtensionLimitsTheFactorization) {
    const tools::CoordinateMatrix a = tools::convection_diffusion_2d(40);
    struct Case {
        const char* name;
        bool set;
        int flag, count;
        double factor;
        int status;
        int flagAfter;  // a factor below 2 (or not a number) or a count below 2 switches the check off
    };
    const double notANumber = std::nan("");
    const Case cases[] = {
        {"never set", false, 0, 0, 0.0, 0, 0},
        {"flag 0", true, 0, 1000, 15.0, 0, 0},
        {"flag 1: count x factor", true, 1, 1000, 15.0, kStatusExtensionLimit, 1},
        {"flag 1: usable length", true, 1, 1000000, 15.0, kStatusExtensionLimit, 1},
        {"flag 1: factor below 2", true, 1, 1000, 1.5, 0, 0},
        {"flag 1: factor not a number", true, 1, 1000, notANumber, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IKelSparse* solver = configured(3 * a.entries());
        void* found = nullptr;
        ASSERT_EQ(solver->QueryInterface(IID_IKelSparseWorkSpaceExt, &found), S_OK);
        auto* extension = static_cast<IKelSparseWorkSpaceExt*>(found);
        if (c.set) extension->SetWorkSpace(c.flag, c.count, 0, c.factor);
        Ks30Client client(a);
        client.analyse(*solver, 1, 0);
        ASSERT_EQ(client.info[0], 0);
        const int usable = CCoKelSparseProbe::workspace(solver).laFactor;
        const int request = CCoKelSparseProbe::laRequest(solver);
        ASSERT_GT(usable, 15000);
        ASSERT_GT(client.info[3], usable) << "the first attempt runs short";

        const std::string before = summaries();
        client.factorize(*solver, 1);
        EXPECT_EQ(client.info[0], c.status);
        EXPECT_EQ(CCoKelSparseProbe::laRequest(solver) > request, c.status == 0) << "retried";
        const std::string line = summaryLine(LoggedRoutine::KS30BD, client.info.data(), a.m, a.n);
        EXPECT_EQ(summaries(), before + line + "\n");
        EXPECT_EQ(line.find(", Status = -33") != std::string::npos, c.status == kStatusExtensionLimit);

        int flag = -1, count = -1, limit = -1;
        double factor = -1.0;
        extension->GetWorkSpace(&flag, &count, &limit, &factor);
        EXPECT_EQ(flag, c.flagAfter);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(limit, std::min(usable, 15 * c.count));
        EXPECT_EQ(factor, 15.0);
        extension->Release();
        release(solver);
    }
}
