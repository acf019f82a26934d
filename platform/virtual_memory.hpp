// Virtual memory of the process: address-space query, reserve, commit, release, and the heap.
//
// The workspace reserves large address ranges without backing them and commits pages at their
// start as its arrays grow. These are the only operations it needs; a system that offers them
// can stand behind this interface. Tests put a stand-in of their own behind it to make single
// operations fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelsparse::platform {

enum class PageState {
    free,       // nothing mapped
    reserved,   // address space held without access or backing
    committed,  // accessible memory
};

// A run of pages of equal state.
struct MemoryRun {
    std::uint64_t base = 0;
    std::uint64_t size = 0;
    PageState state = PageState::free;
};

// First address past the user part of the address space.
constexpr std::uint64_t kUserSpaceTop = std::uint64_t{1} << 47;

class VirtualMemory {
public:
    // The run of equal state that contains `address`; nothing when the address is not a user address.
    virtual std::optional<MemoryRun> query(std::uint64_t address) = 0;
    // The runs query() gives from address 0 on, one after another, until one reaches `limit`. By
    // default made of query() calls; the process's memory reads its map once for all of them.
    virtual std::vector<MemoryRun> runs(std::uint64_t limit);
    // Reserves [address, address + size) without backing store; null when that exact range cannot be had.
    virtual void* reserve(std::uint64_t address, std::uint64_t size) = 0;
    // Backs pages of a reserved range with zero-filled readable and writable memory.
    virtual bool commit(void* address, std::uint64_t size) = 0;
    // Frees a whole reservation made by `reserve`, given its base.
    virtual void release(void* base) = 0;
    // Heap memory for the smaller work buffers.
    virtual void* allocate(std::size_t bytes) = 0;
    virtual void free(void* pointer) = 0;

protected:
    ~VirtualMemory() = default;
};

// The memory of this process.
VirtualMemory& process_virtual_memory();

}  // namespace kelsparse::platform
