/*
 * Tests the process's virtual memory interface against the live address map. query maps each
 * address to a run of free, reserved or committed pages, and runs() must agree with a walk of
 * successive queries. reserve, commit and release must place, grow and free a range at an exact
 * address. freeTrialAddress finds a 64 KiB-aligned free megabyte below 4 GiB by walking the runs,
 * so each reservation test works in space nothing else holds and releases it at the end.
 */
#include "platform/virtual_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using kelsparse::platform::kUserSpaceTop;
using kelsparse::platform::MemoryRun;
using kelsparse::platform::PageState;
using kelsparse::platform::process_virtual_memory;

namespace {

// Trial addresses are rounded up to kGranularity; kTrialSize is the one megabyte each reservation
// test takes.
constexpr std::uint64_t kGranularity = 65536;
constexpr std::uint64_t kTrialSize = 1 << 20;
constexpr std::uint64_t kBelow4GiB = std::uint64_t{1} << 32;

// A 64 KiB-aligned free stretch of kTrialSize bytes below 4 GiB, or 0.
std::uint64_t freeTrialAddress() {
    // The walk starts at 64 KiB, not 0, and each step jumps to the end of the run found, so the
    // next query lands on the start of the next run.
    std::uint64_t address = kGranularity;
    while (address < kBelow4GiB) {
        const auto run = process_virtual_memory().query(address);
        if (!run) return 0;
        // Rounds the run's base up to the granularity: a free run based at 0x12345000 gives start
        // 0x12350000. The run fits only when kTrialSize bytes remain after that start.
        const std::uint64_t start = (run->base + kGranularity - 1) / kGranularity * kGranularity;
        if (run->state == PageState::free && run->base + run->size >= start + kTrialSize) return start;
        address = run->base + run->size;
    }
    return 0;
}

bool runContains(const MemoryRun& run, std::uint64_t address) {
    return run.base <= address && address < run.base + run.size;
}

}  // namespace

TEST(VirtualMemoryQuery, ClassifiesTheProcessMap) {
    auto& memory = process_virtual_memory();
    // Address 0 is unmapped, so the run holding it must start at 0 and be free.
    const auto lowest = memory.query(0);
    ASSERT_TRUE(lowest);
    EXPECT_EQ(lowest->base, 0u);
    EXPECT_GT(lowest->size, 0u);
    EXPECT_EQ(lowest->state, PageState::free);

    int onTheStack = 0;
    const auto stack = memory.query(reinterpret_cast<std::uint64_t>(&onTheStack));
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->state, PageState::committed);
    EXPECT_TRUE(runContains(*stack, reinterpret_cast<std::uint64_t>(&onTheStack)));

    const auto next = memory.query(lowest->size);  // the runs tile the address space
    ASSERT_TRUE(next);
    EXPECT_EQ(next->base, lowest->size);

    // Queries at or above kUserSpaceTop, up to the largest 64-bit value, give no run.
    EXPECT_FALSE(memory.query(kUserSpaceTop));
    EXPECT_FALSE(memory.query(~std::uint64_t{0}));
}

TEST(VirtualMemoryQuery, RunsFromOneReadingAreTheQueriesOneAfterAnother) {
    auto& memory = process_virtual_memory();
    // A reserved range between committed ones, so that the map has runs of every state to tell.
    const std::uint64_t trial = freeTrialAddress();
    ASSERT_NE(trial, 0u);
    ASSERT_EQ(memory.reserve(trial, kTrialSize), reinterpret_cast<void*>(trial));
    ASSERT_TRUE(memory.commit(reinterpret_cast<void*>(trial), kGranularity));
    const auto same = [](const std::vector<MemoryRun>& a, const std::vector<MemoryRun>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const MemoryRun& x, const MemoryRun& y) {
            return x.base == y.base && x.size == y.size && x.state == y.state;
        });
    };
    // Checked twice: once below 4 GiB, where the reservation tests work, and once for the whole
    // user space.
    for (const std::uint64_t limit : {kBelow4GiB, kUserSpaceTop}) {
        // The process may map memory while the queries run (its allocator, a sanitizer's): compare
        // only a walk between two readings that agree, so that the map held still meanwhile.
        std::vector<MemoryRun> runs, queried;
        bool still = false;
        for (int attempt = 0; attempt < 50 && !still; ++attempt) {
            runs = memory.runs(limit);
            queried.clear();
            queried.reserve(runs.size());  // asked for before anything is compared or reported
            // The walk stops once it has as many runs as runs() gave, so a changed map cannot make
            // it go on without end. The size comparison below then catches a walk that ended
            // early.
            for (std::uint64_t address = 0; queried.size() < runs.size() && address < limit;) {
                const auto run = memory.query(address);
                if (!run) break;
                queried.push_back(*run);
                address = run->base + run->size;
            }
            // A second reading equal to the first shows the map held still during the walk.
            // Otherwise the walk is tried again, up to 50 times.
            still = same(runs, memory.runs(limit));
        }
        if (!still) GTEST_SKIP() << "the address space changed during every one of 50 walks";
        ASSERT_FALSE(runs.empty());
        ASSERT_EQ(runs.size(), queried.size());
        for (std::size_t k = 0; k < runs.size(); ++k) {
            EXPECT_EQ(runs[k].base, queried[k].base) << "run " << k;
            EXPECT_EQ(runs[k].size, queried[k].size) << "run " << k;
            EXPECT_EQ(runs[k].state, queried[k].state) << "run " << k;
        }
        // The last run must reach the limit, so runs() does not stop short of it.
        EXPECT_GE(runs.back().base + runs.back().size, limit) << "the runs reach the limit";
    }
    memory.release(reinterpret_cast<void*>(trial));
}

TEST(VirtualMemoryReservation, CommitsAPrefixAndReleasesTheWhole) {
    auto& memory = process_virtual_memory();
    const std::uint64_t address = freeTrialAddress();
    if (address == 0) GTEST_SKIP() << "no free megabyte below 4 GiB in this process";

    char* base = static_cast<char*>(memory.reserve(address, kTrialSize));
    ASSERT_EQ(reinterpret_cast<std::uint64_t>(base), address);
    EXPECT_EQ(memory.reserve(address, kTrialSize), nullptr) << "a reservation never replaces another";
    auto run = memory.query(address);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->state, PageState::reserved);
    // One reserved run covers the whole megabyte, up to its last byte.
    EXPECT_TRUE(runContains(*run, address + kTrialSize - 1));

    // 8192 bytes are two 4 KiB pages. The committed run must end exactly there, and the rest of
    // the megabyte must stay reserved.
    ASSERT_TRUE(memory.commit(base, 8192));
    run = memory.query(address);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->state, PageState::committed);
    EXPECT_EQ(run->base + run->size, address + 8192);
    EXPECT_EQ(memory.query(address + 8192)->state, PageState::reserved);
    const char zeros[8192] = {};
    EXPECT_EQ(std::memcmp(base, zeros, sizeof zeros), 0) << "committed pages read as zero";
    // A byte at the end of the committed part, so the next commit can be checked to keep it.
    base[8191] = 'x';

    ASSERT_TRUE(memory.commit(base + 8192, 4096));  // growing keeps what is there
    EXPECT_EQ(base[8191], 'x');

    memory.release(base);
    run = memory.query(address);
    ASSERT_TRUE(run);
    // After release, one free run covers the whole former reservation.
    EXPECT_EQ(run->state, PageState::free);
    EXPECT_TRUE(runContains(*run, address + kTrialSize - 1));
}

TEST(VirtualMemoryReservation, RefusesARangeItCannotHaveExactly) {
    auto& memory = process_virtual_memory();
    int onTheStack = 0;
    // Rounds down to the 4 KiB page that holds a local variable, which is already mapped as stack,
    // so an exact reservation there must fail.
    const std::uint64_t stackPage = reinterpret_cast<std::uint64_t>(&onTheStack) & ~std::uint64_t{4095};
    EXPECT_EQ(memory.reserve(stackPage, 4096), nullptr);
    EXPECT_EQ(memory.reserve(0, kTrialSize), nullptr);  // below the lowest mappable address
    // A size of zero is refused as well.
    EXPECT_EQ(memory.reserve(kGranularity * 16, 0), nullptr);
    memory.release(&onTheStack);  // not a reservation: nothing happens
}

// The workspace is touched once by a fresh process: committed memory asks for transparent huge
// pages, which the process map shows as the "hg" flag of the committed range.
TEST(VirtualMemoryReservation, CommittedMemoryAsksForHugePages) {
    if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "no transparent huge pages";
    auto& memory = process_virtual_memory();
    const std::uint64_t address = freeTrialAddress();
    if (address == 0) GTEST_SKIP() << "no free megabyte below 4 GiB in this process";
    char* base = static_cast<char*>(memory.reserve(address, kTrialSize));
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(memory.commit(base, kTrialSize / 2));

    // VmFlags of the mapping that starts at `base`, from /proc/self/smaps.
    std::ifstream smaps("/proc/self/smaps");
    std::string line, flags;
    bool inRange = false;
    while (std::getline(smaps, line)) {
        unsigned long long start = 0, end = 0;
        // Each mapping's header line begins with "start-end ". inRange holds from the header of
        // the mapping at `address` until the next header, so only that mapping's VmFlags line is
        // kept.
        if (std::sscanf(line.c_str(), "%llx-%llx ", &start, &end) == 2) inRange = start == address;
        if (inRange && line.rfind("VmFlags:", 0) == 0) flags = line;
    }
    // Released before the check, so a failing expectation does not leave the reservation behind.
    memory.release(base);
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
}
