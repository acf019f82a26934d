// Virtual memory on Linux: /proc/self/maps for the query, mmap/mprotect/munmap for the rest.
//
// A gap between mappings is free, a mapping without any access is reserved and any other mapping
// is committed. The pages below the lowest address a process may map form the free run at 0.
#include "platform/virtual_memory.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace kelsparse::platform {
namespace {

constexpr std::uint64_t kDefaultMinimumAddress = 65536;

// The lowest address the process may map.
std::uint64_t minimum_map_address() {
    static const std::uint64_t minimum = [] {
        unsigned long long value = kDefaultMinimumAddress;
        if (std::FILE* file = std::fopen("/proc/sys/vm/mmap_min_addr", "re")) {
            if (std::fscanf(file, "%llu", &value) != 1) value = kDefaultMinimumAddress;
            std::fclose(file);
        }
        return static_cast<std::uint64_t>(value);
    }();
    return minimum;
}

struct Mapping {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    PageState state = PageState::committed;
};

// The lines of a file opened through stdio with close-on-exec ("e"), which a stream of the standard
// library cannot ask for.
class LineReader {
public:
    explicit LineReader(const char* path) : file_(std::fopen(path, "re")) {}
    ~LineReader() {
        std::free(text_);
        if (file_ != nullptr) std::fclose(file_);
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line (its line feed included) in `line`; false at the end or when the file did not open.
    bool next(std::string& line) {
        if (file_ == nullptr) return false;
        const ssize_t length = ::getline(&text_, &capacity_, file_);
        if (length <= 0) return false;
        line.assign(text_, static_cast<std::size_t>(length));
        return true;
    }

private:
    std::FILE* file_;
    char* text_ = nullptr;
    std::size_t capacity_ = 0;
};

// Reads "start-end perms ..." of one line of /proc/self/maps.
bool parse_mapping(const std::string& line, Mapping& mapping) {
    unsigned long long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &start, &end, perms) != 3) return false;
    mapping.start = start;
    mapping.end = end;
    const bool noAccess = perms[0] == '-' && perms[1] == '-' && perms[2] == '-';
    mapping.state = noAccess ? PageState::reserved : PageState::committed;
    return true;
}

// The runs of the address space from address 0 until one reaches `limit`, from one reading of the
// map: the gaps, and the mappings merged with their neighbours of the same state.
std::vector<MemoryRun> process_map_runs(std::uint64_t limit) {
    const std::uint64_t minimum = minimum_map_address();
    std::vector<MemoryRun> runs{MemoryRun{0, minimum, PageState::free}};
    const auto end = [](const MemoryRun& run) { return run.base + run.size; };
    LineReader maps("/proc/self/maps");
    std::string line;
    std::optional<MemoryRun> run;  // the last run of adjacent mappings of one state
    Mapping mapping;
    while (end(runs.back()) < limit && maps.next(line)) {
        if (!parse_mapping(line, mapping) || mapping.end <= minimum) continue;
        if (mapping.start >= kUserSpaceTop) break;
        if (run && mapping.start == end(*run) && mapping.state == run->state) {
            run->size = mapping.end - run->base;
            continue;
        }
        if (run) runs.push_back(*run);
        const std::uint64_t gapStart = run ? end(*run) : minimum;
        if (gapStart < mapping.start) runs.push_back(MemoryRun{gapStart, mapping.start - gapStart, PageState::free});
        run = MemoryRun{mapping.start, mapping.end - mapping.start, mapping.state};
    }
    if (end(runs.back()) >= limit) return runs;
    if (run) runs.push_back(*run);
    const std::uint64_t gapStart = run ? end(*run) : minimum;
    if (gapStart < kUserSpaceTop) runs.push_back(MemoryRun{gapStart, kUserSpaceTop - gapStart, PageState::free});
    return runs;
}

// The run around `address`: the gap it lies in, or the mapping it lies in merged with its
// neighbours of the same state.
std::optional<MemoryRun> query_process_map(std::uint64_t address) {
    if (address >= kUserSpaceTop) return std::nullopt;
    const std::vector<MemoryRun> runs = process_map_runs(address + 1);
    return *std::find_if(runs.rbegin(), runs.rend(), [&](const MemoryRun& run) { return run.base <= address; });
}

class ProcessVirtualMemory final : public VirtualMemory {
public:
    std::optional<MemoryRun> query(std::uint64_t address) override { return query_process_map(address); }
    std::vector<MemoryRun> runs(std::uint64_t limit) override { return process_map_runs(limit); }

    void* reserve(std::uint64_t address, std::uint64_t size) override {
        if (size == 0) return nullptr;
        void* wanted = reinterpret_cast<void*>(address);
        void* base =
            ::mmap(wanted, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        if (base == MAP_FAILED) return nullptr;
        if (base != wanted) {  // a kernel that treats the address as a hint placed it elsewhere
            ::munmap(base, size);
            return nullptr;
        }
        std::lock_guard<std::mutex> guard(lock_);
        reservations_[base] = size;
        return base;
    }

    bool commit(void* address, std::uint64_t size) override {
        if (::mprotect(address, size, PROT_READ | PROT_WRITE) != 0) return false;
        // The workspace is tens of megabytes touched once by a fresh process: on transparent huge
        // pages that is one fault per 2 MiB instead of 512. Advice only: a kernel without them
        // gives small pages.
        ::madvise(address, size, MADV_HUGEPAGE);
        return true;
    }

    void release(void* base) override {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = reservations_.find(base);
        if (it == reservations_.end()) return;
        ::munmap(base, it->second);
        reservations_.erase(it);
    }

    void* allocate(std::size_t bytes) override { return std::malloc(bytes); }
    void free(void* pointer) override { std::free(pointer); }

private:
    std::mutex lock_;
    std::map<void*, std::uint64_t> reservations_;  // base -> reserved size
};

}  // namespace

std::vector<MemoryRun> VirtualMemory::runs(std::uint64_t limit) {
    std::vector<MemoryRun> found;
    std::uint64_t address = 0;
    while (address < limit) {
        const std::optional<MemoryRun> run = query(address);
        if (!run || run->base + run->size <= address) break;
        found.push_back(*run);
        address = run->base + run->size;
    }
    return found;
}

VirtualMemory& process_virtual_memory() {
    static ProcessVirtualMemory memory;
    return memory;
}

}  // namespace kelsparse::platform
