// The malloc family of the benchmark programs: the C library's allocator, with the bytes in use and
// their peak counted (usable sizes, as the allocator hands them out).
#include "bench/lib/heap_meter.hpp"

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer (GCC's macro here, Clang's feature test below) the meter is off, and none
// of the replacement functions are defined.
#define KELSPARSE_HEAP_METER 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELSPARSE_HEAP_METER 0
#endif
#endif
#if !defined(KELSPARSE_HEAP_METER) && defined(__GLIBC__)
// Only glibc builds get the meter, since it calls glibc's __libc_* entry points and
// malloc_usable_size.
#define KELSPARSE_HEAP_METER 1
#endif
#if !defined(KELSPARSE_HEAP_METER)
#define KELSPARSE_HEAP_METER 0
#endif

#if KELSPARSE_HEAP_METER
#include <malloc.h>

extern "C" {
// glibc's own allocator. The replacements below forward to these names so that they do not call
// themselves.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
void __libc_free(void* block);
}

namespace {

// Relaxed order throughout: each counter is updated atomically on its own, with no ordering
// against other memory.
std::atomic<std::int64_t> inUse{0};
std::atomic<std::int64_t> peak{0};

// A null block is a failed allocation and counts nothing. The usable size counted can exceed the
// size asked for.
void* counted(void* block) {
    if (block == nullptr) return block;
    const auto size = static_cast<std::int64_t>(malloc_usable_size(block));
    const std::int64_t now = inUse.fetch_add(size, std::memory_order_relaxed) + size;
    std::int64_t seen = peak.load(std::memory_order_relaxed);
    // Raises peak to now unless another thread has already stored a higher value. A failed
    // exchange reloads seen, and the loop tests again.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return block;
}

// Must run before __libc_free, because the usable size cannot be read once the block is freed.
void uncount(void* block) {
    if (block != nullptr)
        inUse.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    return counted(__libc_malloc(size));
}
void* calloc(std::size_t count, std::size_t size) {
    return counted(__libc_calloc(count, size));
}
void free(void* block) {
    uncount(block);
    __libc_free(block);
}
void* realloc(void* block, std::size_t size) {
    if (block == nullptr) return malloc(size);
    // Read before the call, since the old block may be moved or released by it.
    const auto before = static_cast<std::int64_t>(malloc_usable_size(block));
    void* moved = __libc_realloc(block, size);
    // When the size is 0 and null comes back, glibc has freed the block, so its old size is still
    // subtracted below.
    if (moved == nullptr && size != 0) return nullptr;  // failed: the block stays as it was
    inUse.fetch_sub(before, std::memory_order_relaxed);
    return counted(moved);
}
void* memalign(std::size_t alignment, std::size_t size) {
    return counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return memalign(alignment, size);
}
int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    // Rejects alignments below pointer size or not a power of two with EINVAL, leaving *result
    // untouched.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* block = memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *result = block;
    return 0;
}
void* valloc(std::size_t size) {
    return counted(__libc_valloc(size));
}
void* pvalloc(std::size_t size) {
    return counted(__libc_pvalloc(size));
}

}  // extern "C"

namespace kelsparse::bench {

std::optional<std::int64_t> heap_in_use() {
    return inUse.load(std::memory_order_relaxed);
}
std::optional<std::int64_t> heap_peak() {
    return peak.load(std::memory_order_relaxed);
}
void reset_heap_peak() {
    // Peak restarts at the present use, so the next reading covers only the work done after the
    // reset.
    peak.store(inUse.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

}  // namespace kelsparse::bench

#else

namespace kelsparse::bench {

std::optional<std::int64_t> heap_in_use() {
    return std::nullopt;
}
std::optional<std::int64_t> heap_peak() {
    return std::nullopt;
}
void reset_heap_peak() {}

}  // namespace kelsparse::bench

#endif
