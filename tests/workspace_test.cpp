/*
 * Tests the service workspace in two layers. surveyAddressSpace and planReservation run against
 * synthetic address maps with known answers. Workspace's reserve, size and release steps run
 * against the process's real memory, wrapped in FlakyMemory, which can make a single operation
 * fail on demand and counts commits, releases and allocation requests. The Workspace tests call
 * reserveRegions, then sizeWorkspace, then releaseWorkspace. They also skip steps or make one
 * fail, and check what stays usable afterwards: committed memory, buffer pointers, and the
 * laAnalyse and laFactor limits.
 */
#include "service/workspace/workspace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "service/log/service_log.hpp"
#include "tests/support/temp_directory.hpp"

using namespace kelsparse::service;
using kelsparse::platform::MemoryRun;
using kelsparse::platform::PageState;
using kelsparse::platform::VirtualMemory;

namespace {

constexpr std::uint64_t kUnit = 65536;  // reservation granularity
constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

// A synthetic address map: consecutive pieces from address 0; the query fails past the last one.
struct Piece {
    std::uint64_t size;
    PageState state;
};

// Stands in for the query function. It answers with the piece that holds the address and records
// every address asked for, so a test can check that the survey never looked at 4 GiB or above.
class SyntheticMap {
public:
    explicit SyntheticMap(const std::vector<Piece>& pieces) {
        std::uint64_t base = 0;
        for (const Piece& piece : pieces) {
            runs_.push_back(MemoryRun{base, piece.size, piece.state});
            base += piece.size;
        }
    }
    std::optional<MemoryRun> operator()(std::uint64_t address) {
        queried.push_back(address);
        for (const MemoryRun& run : runs_)
            if (run.base <= address && address < run.base + run.size) return run;
        return std::nullopt;
    }
    std::vector<std::uint64_t> queried;

private:
    std::vector<MemoryRun> runs_;
};

constexpr PageState kFree = PageState::free;
constexpr PageState kReserved = PageState::reserved;
constexpr PageState kCommitted = PageState::committed;

AddressSurvey survey(const std::vector<Piece>& pieces) {
    SyntheticMap map(pieces);
    // std::ref makes the survey call this map itself rather than a copy, so its record of queried
    // addresses stays with it. The 2 asks for the two largest free ranges.
    return surveyAddressSpace(2, std::ref(map));
}

}  // namespace

TEST(SurveyAddressSpace, CountsFreeRunsAndKeepsTheTwoLargest) {
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        std::uint64_t freeTotal;
        FreeRange first, second;
    };
    const std::uint32_t M = kMiB;
    // Each piece starts where the previous one ends, so bases are running sums. In the first case
    // the free runs start at 64 KiB + 1 MiB = 0x110000, then at 0x1210000 and 0x2310000. The third
    // 16 MiB run, though equal, displaces neither earlier one. In the fifth case the query at
    // 0x300000 fails after the 2 MiB run.
    const Case cases[] = {
        {"equal sizes keep address order; a third equal one replaces neither",
         {{64 * 1024, kFree},
          {M, kCommitted},
          {16 * M, kFree},
          {M, kCommitted},
          {16 * M, kFree},
          {M, kReserved},
          {16 * M, kFree},
          {M, kCommitted}},
         48 * M,
         {0x110000, 16 * M},
         {0x1210000, 16 * M}},
        {"a smaller run goes between; the smallest drops out",
         {{64 * 1024, kFree}, {8 * M, kFree}, {M, kCommitted}, {32 * M, kFree}, {M, kCommitted}, {16 * M, kFree}},
         56 * M,
         {0x910000, 32 * M},
         {0x2A10000, 16 * M}},
        {"the free run at address 0 and reserved and committed runs are not counted",
         {{512 * M, kFree}, {1024 * M, kReserved}, {1024 * M, kCommitted}, {M, kFree}},
         M,
         {0xA0000000, M},
         {0, 0}},
        {"a run past 4 GiB counts up to 4 GiB and ends the survey",
         {{4096, kFree}, {3072 * M - 4096, kCommitted}, {3072 * M, kFree}},
         1024 * M,
         {0xC0000000, 1024 * M},
         {0, 0}},
        {"a failing query ends the survey",
         {{4096, kFree}, {M - 4096, kCommitted}, {2 * M, kFree}},
         2 * M,
         {0x100000, 2 * M},
         {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticMap map(c.pieces);
        const AddressSurvey result = surveyAddressSpace(2, std::ref(map));
        EXPECT_EQ(result.freeTotal, c.freeTotal);
        ASSERT_EQ(result.largest.size(), 2u);
        EXPECT_EQ(result.largest[0].base, c.first.base);
        EXPECT_EQ(result.largest[0].size, c.first.size);
        EXPECT_EQ(result.largest[1].base, c.second.base);
        EXPECT_EQ(result.largest[1].size, c.second.size);
        // No query may reach 4 GiB. In the fourth case the survey must stop in the run that
        // crosses 4 GiB rather than query where it ends.
        EXPECT_LT(*std::max_element(map.queried.begin(), map.queried.end()), k4GiB);
    }
}

// The fraction of the size is truncated to whole bytes, then rounded up to whole 64 KiB units.
// 0.05 of 100 units is exactly 5 units, so nothing is added, and a size of 0 gives 0.
TEST(ReserveWorkspace, MarginIsTheTruncatedFractionRoundedUp) {
    EXPECT_EQ(reservationMargin(0x80000000u, 0.05), 1639 * kUnit);  // 0.05 x 2 GiB = 1638.4 units
    EXPECT_EQ(reservationMargin(100 * kUnit, 0.05), 5 * kUnit);
    EXPECT_EQ(reservationMargin(0, 0.05), 0u);
}

TEST(ReserveWorkspace, PlansTheTwoRegions) {
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        ReservedRanges expected;  // in bytes
    };
    const std::uint32_t U = kUnit;
    const Case cases[] = {
        // F = 701 units, margin 36 units: the largest range keeps 665 units, the integer region
        // takes its tail, 3/7 of it rounded up.
        {"a small second range: the largest range is split",
         {{U, kFree}, {700 * U, kFree}, {U, kCommitted}, {U, kFree}, {U, kCommitted}},
         {U, 380 * U, 381 * U, 285 * U}},
        // The usual Linux map: one free range from 4 KiB to past 4 GiB. F - S0 comes out just under
        // the margin after the margin cut, and the integer region must still be carved from the tail.
        {"one free range up to 4 GiB", {{4096, kFree}, {k4GiB, kFree}}, {U, 35576 * U, 35577 * U, 26683 * U}},
        {"two ranges and enough free space elsewhere: taken whole",
         {{U, kFree},
          {1000 * U, kFree},
          {U, kCommitted},
          {500 * U, kFree},
          {U, kCommitted},
          {100 * U, kFree},
          {U, kCommitted},
          {100 * U, kFree},
          {U, kCommitted}},
         {U, 1000 * U, 1002 * U, 500 * U}},
        // F = 1940 units, margin 97 units, 57 missing: the integer range is the one out of proportion.
        {"two ranges, margin short: the disproportionate one gives up the missing part",
         {{U, kFree},
          {1000 * U, kFree},
          {U, kCommitted},
          {900 * U, kFree},
          {U, kCommitted},
          {40 * U, kFree},
          {U, kCommitted}},
         {U, 1000 * U, 1002 * U, 843 * U}},
        // F = 1800 units, margin 90 units: the integer range shrinks to 750, then both scale by
        // (1710 units - 1) / 1750 units.
        {"two ranges, margin still short: both scale down",
         {{U, kFree}, {1000 * U, kFree}, {U, kCommitted}, {800 * U, kFree}, {U, kCommitted}},
         {U, 977 * U, 1002 * U, 732 * U}},
        {"a range smaller than one aligned unit gives nothing",
         {{U + 256, kFree}, {U / 2, kFree}, {U, kCommitted}},
         {0, 0, 0, 0}},
    };
    // Each survey keeps the two largest ranges. The expected values show the real region at the
    // start of the largest range and the integer region either in that range's tail (first two
    // cases) or at the start of the second range. Third case: the 200 units free elsewhere cover
    // the margin, so neither range is cut. Last case: the free run at 0 is not used, and the
    // half-unit run from U+256 holds no aligned unit, so every field is 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReservedRanges plan = planReservation(survey(c.pieces), kDefaultOFrac, kDefaultRatio);
        EXPECT_EQ(plan.realBase, c.expected.realBase);
        EXPECT_EQ(plan.realSize, c.expected.realSize);
        EXPECT_EQ(plan.intBase, c.expected.intBase);
        EXPECT_EQ(plan.intSize, c.expected.intSize);
    }
}

namespace {

// The process's memory with single operations made to fail on demand, and calls counted.
class FlakyMemory final : public VirtualMemory {
public:
    std::optional<MemoryRun> query(std::uint64_t address) override { return real().query(address); }
    void* reserve(std::uint64_t address, std::uint64_t size) override {
        return failReserve ? nullptr : real().reserve(address, size);
    }
    bool commit(void* address, std::uint64_t size) override {
        ++commits;
        // The short circuit means a commit made to fail never reaches the real memory.
        return !failCommit && real().commit(address, size);
    }
    void release(void* base) override {
        ++releases;
        real().release(base);
    }
    void* allocate(std::size_t bytes) override {
        requested.push_back(bytes);
        return failAllocate ? nullptr : real().allocate(bytes);
    }
    void free(void* pointer) override { real().free(pointer); }

    bool failReserve = false, failCommit = false, failAllocate = false;
    int commits = 0, releases = 0;
    std::vector<std::size_t> requested;

private:
    static VirtualMemory& real() { return kelsparse::platform::process_virtual_memory(); }
};

// Each test gets a fresh Workspace over its own FlakyMemory. memory is declared first, so it is
// built before the Workspace that refers to it and destroyed after it.
class WorkspaceSizing : public ::testing::Test {
protected:
    FlakyMemory memory;
    Workspace workspace{memory};
};

}  // namespace

TEST_F(WorkspaceSizing, ReservationLiesBelow4GiBInFreeSpace) {
    workspace.reserveRegions();
    const WorkRegion& real = workspace.realRegion;
    const WorkRegion& integer = workspace.intRegion;
    ASSERT_NE(real.base, 0u);
    ASSERT_NE(integer.base, 0u);
    EXPECT_EQ(real.base % kUnit, 0u);
    EXPECT_EQ(integer.base % kUnit, 0u);
    EXPECT_GT(real.reservedSize, 0u);
    EXPECT_GT(integer.reservedSize, 0u);
    EXPECT_LE(real.base + real.reservedSize, k4GiB);
    EXPECT_LE(integer.base + integer.reservedSize, k4GiB);
    // The two regions must not overlap: one ends at or before the other begins.
    EXPECT_TRUE(real.base + real.reservedSize <= integer.base || integer.base + integer.reservedSize <= real.base);
    EXPECT_EQ(memory.query(real.base)->state, PageState::reserved);
    EXPECT_EQ(memory.query(integer.base)->state, PageState::reserved);
    // Reserving commits nothing.
    EXPECT_EQ(real.committedSize + integer.committedSize, 0u);
}

TEST_F(WorkspaceSizing, CommitsWholePagesForTheRequest) {
    workspace.reserveRegions();
    ASSERT_NE(workspace.realRegion.base, 0u);
    ASSERT_NE(workspace.intRegion.base, 0u);
    for (KernelFamily family : {KernelFamily::ks30, KernelFamily::ks20}) {
        const SizingResult result = workspace.sizeWorkspace(10, 10, 300, 1000, family);
        EXPECT_TRUE(result.buffersReady);
        EXPECT_TRUE(result.regionsReady);
        EXPECT_EQ(workspace.realRegion.targetSize, 8000u);
        EXPECT_EQ(workspace.intRegion.targetSize, 6000u);  // max(1300 x 4, 2 x 0.75 x 1000 x 4)
        // Each target is rounded up to whole 4 KiB pages: 8000 and 6000 bytes both give two pages.
        EXPECT_EQ(workspace.realRegion.committedSize, 8192u);
        EXPECT_EQ(workspace.intRegion.committedSize, 8192u);
        // laAnalyse is half the ints the committed integer region holds: 8192 / 4 = 2048 ints, so
        // 1024.
        EXPECT_EQ(workspace.laAnalyse, 1024);
        EXPECT_EQ(workspace.laFactor, 1024);  // min(2048 - 300, 1024) for the block triangular family
    }
    EXPECT_EQ(memory.commits, 2) << "the second sizing of the same size commits nothing";
    EXPECT_EQ(workspace.keepBuffer.allocatedSize, (10u + 90 + 7) * 4);
    EXPECT_EQ(workspace.realBuffer.allocatedSize, (30u + 10) * 8);
    EXPECT_EQ(workspace.intBuffer.allocatedSize, (60u + 30) * 4);
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(workspace.workA), workspace.realRegion.base);
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(workspace.workIRN), workspace.intRegion.base);
    EXPECT_EQ(workspace.workIPTRL, workspace.workKEEP);
    EXPECT_EQ(workspace.workIPTRU, workspace.workKEEP + 10);
    // The last element of each committed range (1024 reals, 2048 ints) reads as zero, so the whole
    // commit is usable.
    EXPECT_EQ(workspace.workA[1023], 0.0);
    EXPECT_EQ(workspace.workIRN[2047], 0);
}

TEST_F(WorkspaceSizing, GrowsInPlaceAndNeverShrinks) {
    workspace.reserveRegions();
    ASSERT_NE(workspace.realRegion.base, 0u);
    workspace.sizeWorkspace(10, 10, 300, 1000, KernelFamily::ks30);
    workspace.workA[0] = 42.0;
    workspace.workIRN[0] = 7;
    void* const keep = workspace.keepBuffer.pointer;
    workspace.workKEEP[0] = 5;

    workspace.sizeWorkspace(5, 5, 10, 100, KernelFamily::ks30);  // smaller: nothing moves
    EXPECT_EQ(workspace.realRegion.committedSize, 8192u);
    EXPECT_EQ(workspace.keepBuffer.pointer, keep);
    EXPECT_EQ(workspace.workKEEP[0], 5);

    workspace.sizeWorkspace(10, 10, 300, 100000, KernelFamily::ks30);  // a retry's doubled request
    // Rounded up to pages: 800000 / 4096 = 195.3 gives 196 pages, and 600000 / 4096 = 146.5 gives
    // 147.
    EXPECT_EQ(workspace.realRegion.committedSize, 196u * 4096);        // 800000 bytes in whole pages
    EXPECT_EQ(workspace.intRegion.committedSize, 147u * 4096);         // 600000 bytes
    // Values written before growing are still there, so both regions grew in place.
    EXPECT_EQ(workspace.workA[0], 42.0);
    EXPECT_EQ(workspace.workIRN[0], 7);
    EXPECT_EQ(workspace.laAnalyse, 75264);  // 150528 ints / 2
    // 196 pages hold 196 x 4096 / 8 = 100352 reals, fewer than the 150528 - 300 ints, so the reals
    // set laFactor.
    EXPECT_EQ(workspace.laFactor, 100352);  // the 100352 reals bind
}

TEST_F(WorkspaceSizing, WithoutReservationNothingIsUsable) {
    for (KernelFamily family : {KernelFamily::ks30, KernelFamily::ks20}) {
        const SizingResult result = workspace.sizeWorkspace(10, 10, 300, 1000, family);
        EXPECT_TRUE(result.buffersReady);
        EXPECT_EQ(workspace.laAnalyse, 0);
        EXPECT_EQ(workspace.laFactor, 0) << "never negative, so the kernel is not called";
        EXPECT_EQ(workspace.workA, nullptr);
        EXPECT_EQ(workspace.workIRN, nullptr);
    }
    // No region was reserved, so nothing is committed for either family.
    EXPECT_EQ(memory.commits, 0);
}

TEST_F(WorkspaceSizing, FailedReservationIsNeverCommittedInto) {
    memory.failReserve = true;
    workspace.reserveRegions();
    EXPECT_EQ(workspace.realRegion.base, 0u);
    EXPECT_GT(workspace.realRegion.reservedSize, 0u) << "the planned size stays, to show in the log";
    const SizingResult result = workspace.sizeWorkspace(10, 10, 300, 1000, KernelFamily::ks20);
    EXPECT_FALSE(result.regionsReady);
    EXPECT_EQ(memory.commits, 0);
    EXPECT_EQ(workspace.laAnalyse, 0);
    EXPECT_EQ(workspace.laFactor, 0);
    // The release test reads its log line from kLogFileName in this directory, so the log from
    // this release lands in a temporary folder.
    kelsparse::test::TemporaryWorkingDirectory directory;
    workspace.releaseWorkspace(ServiceLog());
    // Nothing was reserved, so release frees nothing.
    EXPECT_EQ(memory.releases, 0);
}

TEST_F(WorkspaceSizing, FailedCommitLeavesOnlyCommittedMemoryUsable) {
    workspace.reserveRegions();
    ASSERT_NE(workspace.realRegion.base, 0u);
    memory.failCommit = true;
    SizingResult result = workspace.sizeWorkspace(10, 10, 300, 1000, KernelFamily::ks30);
    EXPECT_FALSE(result.regionsReady);
    // The failed commit leaves nothing committed and both limits at 0. Once commits work again,
    // the same request succeeds.
    EXPECT_EQ(workspace.realRegion.committedSize, 0u);
    EXPECT_EQ(workspace.laAnalyse, 0);
    EXPECT_EQ(workspace.laFactor, 0);

    memory.failCommit = false;
    result = workspace.sizeWorkspace(10, 10, 300, 1000, KernelFamily::ks30);
    EXPECT_TRUE(result.regionsReady);
    EXPECT_EQ(workspace.laAnalyse, 1024);
}

TEST_F(WorkspaceSizing, FailedAllocationIsReportedAndRetried) {
    memory.failAllocate = true;
    SizingResult result = workspace.sizeWorkspace(10, 10, 300, 1000, KernelFamily::ks20);
    EXPECT_FALSE(result.buffersReady);
    EXPECT_EQ(workspace.keepBuffer.pointer, nullptr);
    // A failed allocation leaves the buffer and every pointer derived from it null rather than
    // half set. The next sizing allocates again.
    EXPECT_EQ(workspace.keepBuffer.allocatedSize, 0u);
    EXPECT_EQ(workspace.workKEEP, nullptr);
    EXPECT_EQ(workspace.workIPTRL, nullptr);
    EXPECT_EQ(workspace.workIPTRU, nullptr);

    memory.failAllocate = false;
    result = workspace.sizeWorkspace(10, 10, 300, 1000, KernelFamily::ks20);
    EXPECT_TRUE(result.buffersReady);
    EXPECT_NE(workspace.workKEEP, nullptr);
    EXPECT_EQ(workspace.workIPTRU, workspace.workKEEP + 10);
}

TEST_F(WorkspaceSizing, BufferSizesDoNotWrapForLargeOrders) {
    memory.failAllocate = true;  // sizes are asked for, nothing is handed out
    workspace.sizeWorkspace(300000000, 300000000, 0, 0, KernelFamily::ks30);
    // 3000000007 ints are already past 2^31, and times 4 they pass 2^32, as do 1200000000 reals
    // times 8. These products must be formed in 64 bits.
    EXPECT_EQ(workspace.keepBuffer.requestedSize, 3000000007ull * 4);
    EXPECT_EQ(workspace.realBuffer.requestedSize, 1200000000ull * 8);
    EXPECT_EQ(workspace.intBuffer.requestedSize, 2700000000ull * 4);
    // Negative orders and counts give sizes of 0, not huge unsigned values.
    workspace.sizeWorkspace(-5, -5, 0, -1, KernelFamily::ks30);
    EXPECT_EQ(workspace.realBuffer.requestedSize, 0u);
    EXPECT_EQ(workspace.realRegion.targetSize, 0u);
}

TEST_F(WorkspaceSizing, RowPointersFollowALargerKeepBuffer) {
    workspace.sizeWorkspace(10, 10, 0, 0, KernelFamily::ks20);
    workspace.sizeWorkspace(100, 100, 0, 0, KernelFamily::ks30);  // replaces the keep buffer
    // After the keep buffer is replaced, both row pointers point into the new buffer, not the old
    // one.
    EXPECT_EQ(workspace.workIPTRL, workspace.workKEEP);
    EXPECT_EQ(workspace.workIPTRU, workspace.workKEEP + 10);
}

TEST_F(WorkspaceSizing, SecondReservationKeepsRegionsThatHoldData) {
    workspace.reserveRegions();
    const std::uint64_t firstBase = workspace.realRegion.base;
    ASSERT_NE(firstBase, 0u);
    workspace.oFrac = 0.2;
    workspace.reserveRegions();  // nothing committed yet: reserved anew with the new fraction
    // Two releases: the real and integer regions of the first reservation.
    EXPECT_EQ(memory.releases, 2);
    ASSERT_NE(workspace.realRegion.base, 0u);

    workspace.sizeWorkspace(10, 10, 300, 1000, KernelFamily::ks30);
    workspace.workA[0] = 3.5;
    const WorkRegion real = workspace.realRegion, integer = workspace.intRegion;
    // Once a region holds committed data, a further reservation keeps both regions: no release,
    // the same bases and committed sizes, and the data intact.
    workspace.reserveRegions();
    EXPECT_EQ(memory.releases, 2);
    EXPECT_EQ(workspace.realRegion.base, real.base);
    EXPECT_EQ(workspace.realRegion.committedSize, real.committedSize);
    EXPECT_EQ(workspace.intRegion.base, integer.base);
    EXPECT_EQ(workspace.laAnalyse, 1024);
    EXPECT_EQ(workspace.workA[0], 3.5);
}

TEST_F(WorkspaceSizing, ReleaseLogsUseAndFreesEverything) {
    kelsparse::test::TemporaryWorkingDirectory directory;
    workspace.reserveRegions();
    ASSERT_NE(workspace.realRegion.base, 0u);
    workspace.sizeWorkspace(10, 10, 300, 300000, KernelFamily::ks30);
    const WorkRegion real = workspace.realRegion, integer = workspace.intRegion;
    workspace.releaseWorkspace(ServiceLog());
    // Release writes one "Used" line with the committed size and base of each region.
    EXPECT_EQ(directory.read(kLogFileName),
              regionsLine("Used", real.committedSize, real.base, integer.committedSize, integer.base) + "\n");
    // 300000 reals are 2400000 bytes, rounded up to 586 pages (2400256 bytes), which is 2 whole
    // MiB.
    EXPECT_EQ(real.committedSize >> 20, 2u);
    EXPECT_EQ(memory.releases, 2);
    EXPECT_EQ(memory.query(real.base)->state, PageState::free);
    // Release also resets the workspace's state: the region base, the keep buffer, the work
    // pointers and laFactor.
    EXPECT_EQ(workspace.realRegion.base, 0u);
    EXPECT_EQ(workspace.keepBuffer.pointer, nullptr);
    EXPECT_EQ(workspace.workA, nullptr);
    EXPECT_EQ(workspace.laFactor, 0);
}
