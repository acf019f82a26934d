// The service object's workspace: two reserved address ranges committed at their start as far as
// each call needs, three heap buffers sized from M and N, and the usable lengths derived from them.
//
// Address model: 32 bits. The survey covers the address space below 4 GiB, so bases and reserved
// sizes fit in 32 bits; reservations start and end on 64 KiB boundaries, commits are whole 4 KiB
// pages. Nothing shrinks before releaseWorkspace.
//
// Arrays between calls (all 1-based kernel arrays):
//   workA     realRegion, from its base       A / FACT: the stored matrix and its factors
//   workIRN   intRegion, from its base        IRN / IRNF
//   workJCN   intRegion, behind workIRN       placed by the methods: laAnalyse or laFactor entries in
//   workKEEP  keepBuffer, M+9N+7 ints         KEEP; its first 2N entries are workIPTRL and workIPTRU
//   workW     realBuffer, 3M+N reals
//   workIW    intBuffer, 6M+3N ints
//
// Decisions of this workspace where failures are concerned:
//   - A reservation that fails keeps its planned size with base 0 (so the log shows the failure),
//     and nothing is ever committed in a region whose base is 0. A region whose planned size is 0
//     is not reserved.
//   - A commit that fails leaves the committed size as it was; the usable lengths count only
//     committed memory, so the kernel never sees memory that is not there. sizeWorkspace says so
//     in regionsReady.
//   - A heap buffer that cannot be allocated is left null with allocated size 0 (the next sizing
//     tries again); sizeWorkspace says so in buffersReady, and the method must then not call the
//     kernel (kStatusWorkspaceUnavailable).
//   - Usable lengths are never negative: a factorization whose NE exceeds the committed integer
//     entries gets laFactor = 0, like a call before any reservation, and so no kernel call.
//   - Buffer sizes and targets are computed in 64 bits; negative counts ask for nothing.
//   - reserveRegions on a workspace that already holds committed memory keeps its regions (the
//     stored matrix and factors stay where they are); without committed memory it releases them and
//     reserves anew with the current oFrac and ratio.
//   - The copies a method makes into a region fit when NE <= the usable length it passes on.
//   - A work-array pointer is null until a sizing has allocated its buffer or, for workA and
//     workIRN, while the region is not reserved; workIPTRL and workIPTRU stay set (following the
//     keep buffer) once a sparse LU sizing has placed them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/virtual_memory.hpp"

namespace kelsparse::service {

class ServiceLog;

constexpr double kDefaultRatio = 0.75;  // integer bytes per real byte
constexpr double kDefaultOFrac = 0.05;  // fraction of the free address space left unreserved
constexpr std::uint64_t kAddressLimit = std::uint64_t{1} << 32;
constexpr std::uint64_t kReserveGranularity = 65536;
constexpr std::uint64_t kPageSize = 4096;

// The kernel family a sizing is for: it decides how laFactor shares the integer region.
enum class KernelFamily { ks30 = 0, ks20 = 1 };

struct HeapBuffer {
    void* pointer = nullptr;
    std::uint64_t requestedSize = 0;  // bytes
    std::uint64_t allocatedSize = 0;  // bytes, 0 when nothing is allocated
};

struct WorkRegion {
    std::uint64_t base = 0;
    std::uint64_t targetSize = 0;     // bytes the last sizing asked for
    std::uint64_t committedSize = 0;  // bytes committed from the base
    std::uint64_t reservedSize = 0;   // bytes reserved from the base
};

struct FreeRange {
    std::uint32_t base = 0;
    std::uint32_t size = 0;
};

// The free address space below 4 GiB: its total and its largest ranges, largest first.
struct AddressSurvey {
    std::uint32_t freeTotal = 0;
    std::vector<FreeRange> largest;
};

// The two ranges of a reservation; a base of 0 means that range is not reserved.
struct ReservedRanges {
    std::uint32_t realBase = 0;
    std::uint32_t realSize = 0;
    std::uint32_t intBase = 0;
    std::uint32_t intSize = 0;
};

// What a sizing achieved.
struct SizingResult {
    bool buffersReady = false;  // every heap buffer has its requested size
    bool regionsReady = false;  // both regions are committed as far as their targets
};

using MemoryQuery = std::function<std::optional<platform::MemoryRun>(std::uint64_t)>;

// The free total and the k largest free ranges below 4 GiB; equal sizes keep address order.
// The free run at address 0 and all reserved and committed runs are not counted.
AddressSurvey surveyAddressSpace(int k, const MemoryQuery& query);

// The part of the free space that stays unreserved: oFrac x F truncated, rounded up to 64 KiB.
std::uint32_t reservationMargin(std::uint32_t freeTotal, double oFrac);

// The real and integer ranges to reserve, from a survey with the two largest free ranges.
ReservedRanges planReservation(const AddressSurvey& survey, double oFrac, double ratio);

// Surveys the address space, plans and reserves. Sizes are returned even for a range whose
// reservation failed (its base is then 0).
ReservedRanges reserveWorkspace(double oFrac, double ratio, platform::VirtualMemory& memory);

class Workspace {
public:
    explicit Workspace(platform::VirtualMemory& memory = platform::process_virtual_memory());
    ~Workspace();  // frees whatever releaseWorkspace has not, without a log line
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // Reserves the two regions from oFrac and ratio (see the decisions above for a second call).
    void reserveRegions();

    // Sizes the heap buffers for M and N, commits the regions for LA and NE, and sets the usable
    // lengths and the work-array pointers (all but workJCN).
    SizingResult sizeWorkspace(int M, int N, int NE, int LA, KernelFamily family);

    // Frees the heap buffers, logs the "Used" line, releases the regions.
    void releaseWorkspace(const ServiceLog& log);

    // Grows realBuffer to at least `reals` entries for a solve that needs more W than 3M+N (the
    // buffer holds nothing between calls, so its contents are not kept) and points workW at it.
    // A buffer that cannot be had leaves the old one in place; returns whether workW has `reals`.
    bool growRealBuffer(std::int64_t reals);

    double ratio = kDefaultRatio;
    double oFrac = kDefaultOFrac;
    int laAnalyse = 0;  // LA of the analyses
    int laFactor = 0;   // LA / LFACT of the factorizations, solves and queries

    double* workA = nullptr;
    int* workIRN = nullptr;
    int* workJCN = nullptr;
    int* workKEEP = nullptr;
    double* workW = nullptr;
    int* workIW = nullptr;
    int* workIPTRL = nullptr;  // set only by sizings for the KS20 family
    int* workIPTRU = nullptr;

    HeapBuffer keepBuffer, realBuffer, intBuffer;
    WorkRegion realRegion, intRegion;

private:
    bool holdsCommittedMemory() const;
    bool sizeBuffer(HeapBuffer& buffer, std::int64_t count, std::uint64_t entryBytes);
    bool commitTo(WorkRegion& region, double targetBytes);
    void setUsableLengths(int NE, KernelFamily family);
    void pointWorkArrays(int N, KernelFamily family);
    void freeBuffers();
    void releaseRegions();

    platform::VirtualMemory* memory_;
    int ks20Columns_ = 0;  // N of the last sizing for the sparse LU family
};

}  // namespace kelsparse::service
