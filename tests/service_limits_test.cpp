// The service object where the client asks for nothing or for far too much: calls without any
// space request, and declared orders beyond anything a workspace can serve.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kelsparse/service.hpp"
#include "platform/virtual_memory.hpp"
#include "service/methods/co_kelsparse.hpp"
#include "tests/support/service_clients.hpp"
#include "tests/support/temp_directory.hpp"
#include "tools/lib/generators.hpp"

using namespace kelsparse;
using kelsparse::platform::MemoryRun;
using kelsparse::platform::VirtualMemory;
using kelsparse::test::Ks20Client;
using kelsparse::test::Ks30Client;

namespace {

constexpr int kSentInfo = 7;  // what the client's INFO holds before a call

// The process's memory, recording the heap allocations asked for and refusing every one above
// `largestGranted` bytes (so that a test of huge orders never really takes that memory).
class RecordingMemory final : public VirtualMemory {
public:
    std::optional<MemoryRun> query(std::uint64_t address) override { return real().query(address); }
    void* reserve(std::uint64_t address, std::uint64_t size) override { return real().reserve(address, size); }
    bool commit(void* address, std::uint64_t size) override { return real().commit(address, size); }
    void release(void* base) override { real().release(base); }
    void* allocate(std::size_t bytes) override {
        ++allocations;
        largestAsked = std::max<std::uint64_t>(largestAsked, bytes);
        return bytes > largestGranted ? nullptr : real().allocate(bytes);
    }
    void free(void* pointer) override { real().free(pointer); }

    int allocations = 0;
    std::uint64_t largestAsked = 0;
    std::uint64_t largestGranted = std::uint64_t{64} << 20;

private:
    static VirtualMemory& real() { return kelsparse::platform::process_virtual_memory(); }
};

class ServiceLimits : public ::testing::Test {
protected:
    IKelSparse* configured(int la, VirtualMemory& memory = kelsparse::platform::process_virtual_memory()) {
        solvers.push_back(test::create_solver(serverLock, memory));
        solvers.back()->SetConfig(directory.path().string(), 0.05, 0.75, la);
        return solvers.back();
    }
    void TearDown() override {
        for (IKelSparse* solver : solvers) solver->Release();
    }
    // The summary lines of the calls so far.
    std::string summaries() const { return test::summary_lines(directory.read(service::kLogFileName)); }

    test::TemporaryWorkingDirectory directory;
    test::CountingServerLock serverLock;
    RecordingMemory recordingMemory;  // outlives the objects made with it: they are released in TearDown
    std::vector<IKelSparse*> solvers;
};

bool all_sent(const int* info, int count) {
    return std::all_of(info, info + count, [](int v) { return v == kSentInfo; });
}

}  // namespace

// SetConfig and the call both with LA = 0: no space was asked for, so nothing failed. The kernel is
// not called, INFO stays as sent and the line is built from it; once space is asked for, the same
// calls run.
TEST_F(ServiceLimits, NoSpaceRequestedLeavesInfoAsSent) {
    const tools::CoordinateMatrix a = tools::convection_diffusion_2d(5);
    IKelSparse* solver = configured(0);
    Ks30Client ks30(a);
    ks30.info.fill(kSentInfo);
    ks30.analyse(*solver, 1, 0);
    Ks20Client ks20(a);
    ks20.info.fill(kSentInfo);
    ks20.analyse(*solver, 0);
    EXPECT_EQ(ks20.iq, std::vector<int>(ks20.a.colStart.begin(), ks20.a.colStart.end() - 1)) << "IQ not touched";
    Ks20Client factorized(a);
    factorized.info.fill(kSentInfo);
    factorized.factorize(*solver, 1);
    EXPECT_TRUE(all_sent(ks30.info.data(), kKs30InfoLength));
    EXPECT_TRUE(all_sent(ks20.info.data(), kKs20InfoLength));
    EXPECT_TRUE(all_sent(factorized.info.data(), kKs20InfoLength));
    EXPECT_EQ(summaries(),
              "KS30AD: analyze min = 7,  factorize min = 7, Status = 7\n"
              "KS20AD: analyze min = 7,  factorize min = 7, Status = 7\n"
              "KS20BD: factorize min = 7,  rank deficient = 18, Status = 7\n");

    ks30.analyse(*solver, 1, 1000);
    EXPECT_EQ(ks30.info[0], 0);
    ks30.factorize(*solver, 1);
    EXPECT_EQ(ks30.info[0], 0);
}

// The buffers that go with an order: KEEP, the real work array (the larger of the factorization's
// and the block-triangular solve's) and the integer work array; the limit lies at 4 GiB of them.
TEST(ServiceBufferLimit, BytesOfTheBuffersAndTheLargestOrders) {
    struct Case {
        int m, n;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {100, 100, (100 + 900 + 7) * 4 + 500 * 8 + 900 * 4},  // the solve needs 5N reals
        {10, 40, (10 + 360 + 7) * 4 + 210 * 8 + 180 * 4},     // 5 max + min
        {400, 10, (400 + 90 + 7) * 4 + 2010 * 8 + 2430 * 4},  // 5 max + min
        {0, -5, 7 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m << " by " << c.n);
        EXPECT_EQ(workspaceBufferBytes(c.m, c.n), c.bytes);
    }
    // A square order n takes 116 n + 28 bytes.
    const int largest = static_cast<int>((kWorkspaceBufferLimitBytes - 28) / 116);
    EXPECT_TRUE(workspaceBuffersFit(largest, largest));
    EXPECT_FALSE(workspaceBuffersFit(largest + 1, largest + 1));
    EXPECT_FALSE(workspaceBuffersFit(200000000, 200000000));
    EXPECT_FALSE(workspaceBuffersFit(200000000, 1));
    EXPECT_TRUE(workspaceBuffersFit(1000000, 1000000));
}

// A declared order of 2e8 with a handful of entries: every analysis and factorization method refuses
// it with kStatusWorkspaceUnavailable and its line, without allocating anything (the temporary
// copies of IQ and IP included) and without touching what the workspace holds; the object goes on
// serving its matrix.
TEST_F(ServiceLimits, AnOrderBeyondAnyWorkspaceIsRefusedWithoutAllocating) {
    IKelSparse* solver = configured(1 << 16, recordingMemory);
    const tools::CoordinateMatrix served = tools::circuit_like(200, 4);
    Ks30Client client(served);
    client.analyse(*solver, 1, 0);
    client.factorize(*solver, 1);
    ASSERT_EQ(client.info[0], 0);
    const std::vector<double> b = tools::multiply(served, std::vector<double>(200, 1.0));
    const std::vector<double> before = client.solve(*solver, b, false, 1);
    ASSERT_EQ(client.solveInfo[0], 0);

    const int huge = 200000000;
    constexpr int kEntries = 58;
    std::vector<double> values(kEntries, 1.0);
    std::vector<int> rows(kEntries), cols(kEntries);
    for (int e = 0; e < kEntries; ++e) rows[static_cast<std::size_t>(e)] = cols[static_cast<std::size_t>(e)] = e + 1;
    // The order-long arrays of the KS20 methods are declared, not read: the call is refused first.
    std::vector<int> iq(kEntries + 1, 1), ip(kEntries, 1), ifirst(kEntries, 1), iptra(kEntries + 1, 1);
    std::array<double, kCntlLength> cntl{};
    std::array<int, kIcntlLength> icntl{};
    std::array<double, kRinfoLength> rinfo{};
    std::array<int, kKs30InfoLength> info{};
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* line;
    };
    const Case cases[] = {
        {"KS30ADX",
         [&] {
             solver->KS30ADX(huge, huge, kEntries, 1, 1 << 16, values.data(), rows.data(), cols.data(), nullptr,
                             cntl.data(), icntl.data(), nullptr, info.data(), rinfo.data());
         },
         "KS30AD: analyze min = 7,  factorize min = 7, Status = -31\n"},
        {"KS30ADX, a wide matrix",
         [&] {
             solver->KS30ADX(kEntries, huge, kEntries, 1, 1 << 16, values.data(), rows.data(), cols.data(), nullptr,
                             cntl.data(), icntl.data(), nullptr, info.data(), rinfo.data());
         },
         "KS30AD: analyze min = 7,  factorize min = 7, Status = -31\n"},
        {"KS20ADX",
         [&] {
             int np = 0;
             solver->KS20ADX(huge, huge, kEntries, 1 << 16, values.data(), rows.data(), nullptr, iq.data(), cntl.data(),
                             icntl.data(), ip.data(), &np, ifirst.data(), info.data(), rinfo.data());
         },
         "KS20AD: analyze min = 7,  factorize min = 7, Status = -31\n"},
        {"KS20BDX",
         [&] {
             solver->KS20BDX(huge, huge, kEntries, 1, values.data(), rows.data(), iptra.data(), cntl.data(),
                             icntl.data(), ip.data(), iq.data(), huge, info.data(), rinfo.data());
         },
         "KS20BD: factorize min = 7,  rank deficient = 199999993, Status = -31\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        info.fill(kSentInfo);
        const std::string logged = summaries();
        recordingMemory.allocations = 0;
        c.call();
        EXPECT_EQ(info[0], kStatusWorkspaceUnavailable);
        EXPECT_TRUE(
            std::all_of(info.begin() + 1, info.begin() + kKs20InfoLength, [](int v) { return v == kSentInfo; }));
        EXPECT_EQ(recordingMemory.allocations, 0) << "largest asked for: " << recordingMemory.largestAsked << " bytes";
        EXPECT_EQ(summaries(), logged + c.line);
    }

    // What the workspace held is still there.
    EXPECT_EQ(client.solve(*solver, b, false, 1), before);
    EXPECT_EQ(client.solveInfo[0], 0);
}
